#pragma once
// Reading small files that anyone could have replaced with something else.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kinroll::platform {

// The bytes of the regular file at `path` (a symlink to one counts) of at most `limit` bytes.
// Nothing for any failure, for a file of another kind (a FIFO or a device is never waited on
// nor read) and for a larger file, also one that grows while it is read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace kinroll::platform
