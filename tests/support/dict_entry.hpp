#pragma once
// One entry of an a{sv} dictionary being written: the key, then the value in a variant.

#include <cstdint>
#include <span>
#include <string>

#include "platform/bus_writer.hpp"

namespace kinroll::testing {

void append_entry(platform::MessageWriter& writer, const char* key, const std::string& value);
void append_entry(platform::MessageWriter& writer, const char* key, std::int32_t value);
void append_entry(platform::MessageWriter& writer, const char* key,
                  std::span<const std::uint8_t> value);

}  // namespace kinroll::testing
