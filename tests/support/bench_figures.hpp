#pragma once
// Small helpers the benchmark programs share for their printed figures.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kinroll::testing {

double median(std::vector<double> samples);

// "0.42 0.51 0.60", the machine's load over 1, 5 and 15 minutes.
std::string load_average();

// A "VmRSS"-style field of /proc/<pid>/status in MiB, or nothing when it cannot be read.
std::optional<double> process_status_mib(pid_t pid, const std::string& field);

}  // namespace kinroll::testing
