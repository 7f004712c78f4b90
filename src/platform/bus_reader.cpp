#include "platform/bus_reader.hpp"

#include <cerrno>

namespace kinroll::platform {

namespace {

// sd-bus reports "nothing left here" with 0; reading a value that is not there is a
// mismatch between the message and what the caller expects.
void require_value(int result) {
  if (check_bus(result) == 0) throw BusError(ENXIO);
}

}  // namespace

void MessageReader::read_basic(char type, void* out) {
  require_value(sd_bus_message_read_basic(message_, type, out));
}

std::string_view MessageReader::read_text(char type) {
  const char* text = nullptr;
  read_basic(type, &text);
  return text;
}

std::span<const std::uint8_t> MessageReader::read_bytes() {
  const void* data = nullptr;
  std::size_t size = 0;
  require_value(sd_bus_message_read_array(message_, SD_BUS_TYPE_BYTE, &data, &size));
  return {static_cast<const std::uint8_t*>(data), size};
}

std::vector<std::string> MessageReader::read_strings() {
  std::vector<std::string> strings;
  if (!enter_array("s")) throw BusError(ENXIO);
  while (!at_end()) strings.emplace_back(read_string());
  exit();
  return strings;
}

bool MessageReader::enter(char type, const char* contents) {
  return check_bus(sd_bus_message_enter_container(message_, type, contents)) > 0;
}

void MessageReader::exit() {
  check_bus(sd_bus_message_exit_container(message_));
}

std::optional<PeekedType> MessageReader::peek() {
  char type = 0;
  const char* contents = nullptr;
  if (check_bus(sd_bus_message_peek_type(message_, &type, &contents)) == 0) return std::nullopt;
  return PeekedType{type, contents ? std::string_view(contents) : std::string_view()};
}

std::string MessageReader::peek_signature() {
  const auto next = peek();
  if (!next) throw BusError(ENXIO);
  switch (next->type) {
    case SD_BUS_TYPE_ARRAY:
      return "a" + std::string(next->contents);
    case SD_BUS_TYPE_STRUCT:
      return "(" + std::string(next->contents) + ")";
    case SD_BUS_TYPE_DICT_ENTRY:
      return "{" + std::string(next->contents) + "}";
    default:
      return std::string(1, next->type);
  }
}

std::string MessageReader::variant_signature() {
  const auto next = peek();
  if (!next || next->type != SD_BUS_TYPE_VARIANT) throw BusError(ENXIO);
  return std::string(next->contents);
}

void MessageReader::skip() {
  // sd-bus reports a skip past the end as a bad message; it is the same mismatch as a read.
  if (at_end()) throw BusError(ENXIO);
  require_value(sd_bus_message_skip(message_, nullptr));
}

bool MessageReader::at_end() {
  return check_bus(sd_bus_message_at_end(message_, 0)) > 0;
}

}  // namespace kinroll::platform
