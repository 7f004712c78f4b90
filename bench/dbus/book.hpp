#pragma once
// The address book the bench's daemon finds when it starts.

#include <filesystem>

namespace kinroll::bench_dbus {

// `contacts` contacts, each with a name, a phone and an e-mail row, written before the daemon
// starts through the same batch executor that ApplyBatch runs, so the rows are exactly what the
// daemon itself writes. Raw contact i (from 1) belongs to contact i.
void fill_home(const std::filesystem::path& home, int contacts);

}  // namespace kinroll::bench_dbus
