#pragma once
// Reads values from a received (sealed) sd-bus message.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/bus_error.hpp"
#include "platform/bus_types.hpp"

namespace kinroll::platform {

// The next value's type code and, for a container, its contents signature ("sv" for a
// dict entry of a{sv}, "a{sv}" for a variant holding one).
struct PeekedType {
  char type;
  std::string_view contents;
};

// A view over one message's read position; failures throw BusError (a type mismatch is
// ENXIO, "No such device or address"). Strings and byte arrays point into the message and
// live as long as it does.
class MessageReader {
 public:
  explicit MessageReader(sd_bus_message* message) noexcept : message_(message) {}

  template <BusNumber T>
  T read() {
    if constexpr (std::is_same_v<T, bool>) {
      int wire = 0;
      read_basic(SD_BUS_TYPE_BOOLEAN, &wire);
      return wire != 0;
    } else {
      T value{};
      read_basic(BusTypeCode<T>::value, &value);
      return value;
    }
  }
  std::string_view read_string() { return read_text(SD_BUS_TYPE_STRING); }
  std::string_view read_object_path() { return read_text(SD_BUS_TYPE_OBJECT_PATH); }
  std::string_view read_signature() { return read_text(SD_BUS_TYPE_SIGNATURE); }

  // `ay` without a copy.
  std::span<const std::uint8_t> read_bytes();
  // `as`.
  std::vector<std::string> read_strings();

  // Enter a container whose contents signature is `contents`. False at the end of the
  // enclosing array (no more elements); throws when the next value is of another type.
  [[nodiscard]] bool enter_array(const char* contents) {
    return enter(SD_BUS_TYPE_ARRAY, contents);
  }
  [[nodiscard]] bool enter_struct(const char* contents) {
    return enter(SD_BUS_TYPE_STRUCT, contents);
  }
  [[nodiscard]] bool enter_dict_entry(const char* contents) {
    return enter(SD_BUS_TYPE_DICT_ENTRY, contents);
  }
  [[nodiscard]] bool enter_variant(const char* contents) {
    return enter(SD_BUS_TYPE_VARIANT, contents);
  }
  [[nodiscard]] bool enter(char type, const char* contents);
  void exit();

  // The next value's type; nothing at the end of the current container.
  std::optional<PeekedType> peek();
  // The complete signature of the next value: "x", "as", "a{sv}", "(ss)", "v".
  std::string peek_signature();
  // The signature of the value inside the variant that comes next: "s", "ay", "v", "(ss)".
  // Throws BusError(ENXIO) when the next value is not a variant.
  std::string variant_signature();
  // Skips the next complete value, whatever its type.
  void skip();
  // No values left in the current container.
  bool at_end();

  sd_bus_message* message() const noexcept { return message_; }

 private:
  void read_basic(char type, void* out);
  std::string_view read_text(char type);

  sd_bus_message* message_;
};

}  // namespace kinroll::platform
