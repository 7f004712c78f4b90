#pragma once

#include <filesystem>

namespace kinroll::testing {

// Writes `count` contacts straight into the database of `home` (created if needed), each
// with one raw contact holding a name, a phone and an e-mail row, and sets the change
// counter to `count`. Fast set-up for tests and benchmarks that need a large address book.
void fill_contacts(const std::filesystem::path& home, int count);

std::filesystem::path database_in(const std::filesystem::path& home);

}  // namespace kinroll::testing
