#pragma once

#include <filesystem>
#include <string>

namespace kinroll::testing {

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);
// The permission bits of a file or directory (for example 0600).
unsigned file_mode(const std::filesystem::path& path);

}  // namespace kinroll::testing
