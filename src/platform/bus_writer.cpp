/*
 * Appends values to a message in two steps: size_ accounts for the value first, then sd-bus builds
 * it. With this order a value that is too large throws while the message is still untouched. Both
 * sides follow the container nesting, so each open and close has to reach both.
 */
#include "platform/bus_writer.hpp"

#include <cstring>

namespace kinroll::platform {

MessageWriter& MessageWriter::append(const char* text) {
  // Counts bytes, not characters, and leaves out the NUL: "é" in UTF-8 counts 2. A null text is
  // not allowed, since strlen reads it before sd-bus sees it.
  size_.basic(SD_BUS_TYPE_STRING, std::strlen(text));
  check_bus(sd_bus_message_append_basic(message_, SD_BUS_TYPE_STRING, text));
  return *this;
}

MessageWriter& MessageWriter::append_object_path(const char* path) {
  size_.basic(SD_BUS_TYPE_OBJECT_PATH, std::strlen(path));
  check_bus(sd_bus_message_append_basic(message_, SD_BUS_TYPE_OBJECT_PATH, path));
  return *this;
}

MessageWriter& MessageWriter::append_signature(const char* signature) {
  size_.basic(SD_BUS_TYPE_SIGNATURE, std::strlen(signature));
  check_bus(sd_bus_message_append_basic(message_, SD_BUS_TYPE_SIGNATURE, signature));
  return *this;
}

MessageWriter& MessageWriter::append_bytes(std::span<const std::uint8_t> bytes) {
  size_.byte_array(bytes.size());
  check_bus(sd_bus_message_append_array(message_, SD_BUS_TYPE_BYTE, bytes.data(), bytes.size()));
  return *this;
}

MessageWriter& MessageWriter::open(char type, const char* contents) {
  size_.open(type, contents);
  check_bus(sd_bus_message_open_container(message_, type, contents));
  return *this;
}

MessageWriter& MessageWriter::close() {
  size_.close();
  check_bus(sd_bus_message_close_container(message_));
  return *this;
}

}  // namespace kinroll::platform
