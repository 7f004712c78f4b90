#pragma once
// The database after the daemon has stopped: every acknowledged write is in it, the change
// counter moved once per committed call or batch with one change-log row per raw contact each
// touched, and SQLite finds the file intact.

#include <cstdint>
#include <filesystem>
#include <span>

#include "checks.hpp"
#include "write_ledger.hpp"

namespace kinroll::soak {

void check_database(const std::filesystem::path& database, std::int64_t start_counter,
                    std::span<const WriteLedger> ledgers, Checks& checks);

}  // namespace kinroll::soak
