/*
 * Appends one key and its value to an open a{sv} array, wrapping the value in a variant whose
 * signature follows from the C++ type of the argument.
 */
#include "dict_entry.hpp"

namespace kinroll::testing {

void append_entry(platform::MessageWriter& writer, const char* key, const std::string& value) {
  writer.open_dict_entry("sv").append(key).append_variant("s", value).close();
}

void append_entry(platform::MessageWriter& writer, const char* key, std::int32_t value) {
  writer.open_dict_entry("sv").append(key).append_variant("i", value).close();
}

void append_entry(platform::MessageWriter& writer, const char* key,
                  std::span<const std::uint8_t> value) {
  // The first close ends the variant, the second the entry.
  writer.open_dict_entry("sv").append(key).open_variant("ay").append_bytes(value).close().close();
}

}  // namespace kinroll::testing
