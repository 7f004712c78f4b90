#pragma once
// Appends values to an sd-bus message that is being built.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/bus_error.hpp"
#include "platform/bus_limits.hpp"
#include "platform/bus_types.hpp"

namespace kinroll::platform {

// Writes the body of one message under construction, from its first value on (one writer
// per message). Failures throw BusError, after which the message is unusable (sd-bus may
// have recorded part of the value) and must be dropped. A value that would take the body
// past what the bus accepts (see bus_limits.hpp) throws BusError(EMSGSIZE) before it is
// built. Containers are opened with their contents signature ("s" for as, "{sv}" for a{sv},
// "ss" for (ss)) and closed in reverse order.
class MessageWriter {
 public:
  explicit MessageWriter(sd_bus_message* message) noexcept : message_(message) {}
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  template <BusNumber T>
  MessageWriter& append(T value) {
    size_.basic(BusTypeCode<T>::value);
    if constexpr (std::is_same_v<T, bool>) {
      const int wire = value ? 1 : 0;
      check_bus(sd_bus_message_append_basic(message_, SD_BUS_TYPE_BOOLEAN, &wire));
    } else {
      check_bus(sd_bus_message_append_basic(message_, BusTypeCode<T>::value, &value));
    }
    return *this;
  }
  // `s`; the text must be valid UTF-8 without NUL bytes (EINVAL otherwise).
  MessageWriter& append(const char* text);
  MessageWriter& append(const std::string& text) { return append(text.c_str()); }
  MessageWriter& append(std::string_view text) { return append(std::string(text)); }
  MessageWriter& append_object_path(const char* path);
  MessageWriter& append_signature(const char* signature);

  // `ay` in one copy.
  MessageWriter& append_bytes(std::span<const std::uint8_t> bytes);

  MessageWriter& open_array(const char* contents) { return open(SD_BUS_TYPE_ARRAY, contents); }
  MessageWriter& open_struct(const char* contents) { return open(SD_BUS_TYPE_STRUCT, contents); }
  MessageWriter& open_dict_entry(const char* contents) {
    return open(SD_BUS_TYPE_DICT_ENTRY, contents);
  }
  MessageWriter& open_variant(const char* contents) { return open(SD_BUS_TYPE_VARIANT, contents); }
  MessageWriter& open(char type, const char* contents);
  MessageWriter& close();

  // A variant holding one value: append_variant("s", "text").
  template <class T>
  MessageWriter& append_variant(const char* contents, const T& value) {
    open_variant(contents);
    append(value);
    return close();
  }

  sd_bus_message* message() const noexcept { return message_; }
  // The marshalled size of the body written so far.
  std::uint64_t body_bytes() const noexcept { return size_.bytes(); }

 private:
  sd_bus_message* message_;
  BodySize size_;
};

}  // namespace kinroll::platform
