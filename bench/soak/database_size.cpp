/*
 * Adds up the bytes of both files and converts them to MiB; a file whose size cannot be read, such
 * as an absent log, counts as zero.
 */
#include "database_size.hpp"

#include <system_error>

namespace kinroll::soak {

double database_mib(const std::filesystem::path& database) {
  std::uintmax_t bytes = 0;
  for (const auto& file : {database, std::filesystem::path(database.string() + "-wal")}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error) bytes += size;
  }
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace kinroll::soak
