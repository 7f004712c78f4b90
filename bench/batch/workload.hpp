#pragma once
// The contacts every batch of this benchmark carries, and the ApplyBatch message built from
// them.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "bus_client.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::bench {

inline constexpr const char* kNameMime = "vnd.android.cursor.item/name";
inline constexpr const char* kPhoneMime = "vnd.android.cursor.item/phone_v2";
inline constexpr const char* kEmailMime = "vnd.android.cursor.item/email_v2";

// Each contact becomes four operations: insert_raw, then add_data of its name, phone and e-mail.
inline constexpr int kOpsPerContact = 4;

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what);

double millis_since(Clock::time_point begin);

struct Person {
  std::string given, family, display, number, normalized, email;
};

std::vector<Person> people(int count);

// The a(ssa{sv}) argument of ApplyBatch for `all`.
void write_ops(platform::MessageWriter& writer, const std::vector<Person>& all);

// The number of results in an ApplyBatch reply, each checked to name a created row.
std::size_t count_results(const testing::BusClient::Reply& reply);

}  // namespace kinroll::bench
