// export: vCard 3.0 of every contact or of those named, to a file or standard output.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ctl/book_view.hpp"
#include "ctl/card_export.hpp"
#include "ctl/commands.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"

namespace kinroll::ctl {

namespace {

// The export is written beside the file it replaces and renamed over it when complete, so a
// failed export leaves the old file (or none) rather than part of a book.
class PartialFile {
 public:
  explicit PartialFile(const std::string& target) : target_(target) {
    std::string name = target + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw CtlError("cannot write " + target + ": " + std::strerror(errno));
    ::close(fd);
    path_ = name;
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }

  // Mode as a newly created file gets it (mkstemp makes it private), then the rename.
  void commit() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(path_.c_str(), 0666 & ~mask) != 0 ||
        ::rename(path_.c_str(), target_.c_str()) != 0) {
      throw CtlError("cannot write " + target_ + ": " + std::strerror(errno));
    }
    path_.clear();
  }

 private:
  std::string target_;
  std::string path_;
};

}  // namespace

int run_export(const ExportOptions& options) {
  auto client = ContactsClient::connect();
  client.start_daemon();
  auto book = BookView::open();
  const std::vector<std::int64_t> ids(options.ids.begin(), options.ids.end());
  if (options.output.empty() || options.output == "-") {
    write_cards(book, ids, std::cout);
    std::cout.flush();
    if (!std::cout) throw CtlError("writing to standard output failed");
    return 0;
  }
  PartialFile partial(options.output);
  std::ofstream file(partial.path(), std::ios::binary | std::ios::trunc);
  if (!file) throw CtlError("cannot write " + options.output);
  write_cards(book, ids, file);
  file.close();
  if (!file) throw CtlError("writing " + options.output + " failed");
  partial.commit();
  return 0;
}

}  // namespace kinroll::ctl
