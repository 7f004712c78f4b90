#pragma once
// The size of the daemon's database on disk, write-ahead log included: the page cache may
// grow with it, so memory figures are read beside it.

#include <filesystem>

namespace kinroll::soak {

double database_mib(const std::filesystem::path& database);

}  // namespace kinroll::soak
