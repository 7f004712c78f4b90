#pragma once
// What dbus-daemon accepts: messages of at most 128 MiB and arrays of at most 64 MiB. sd-bus
// builds and sends larger messages without complaint, and the bus answers one by dropping
// the sender's connection for good, so every message body is measured as it is written.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kinroll::platform {

inline constexpr std::uint64_t kBusMaxArrayBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kBusMaxMessageBytes = 128 * 1024 * 1024;
// Room kept for the header, which the bus extends with the sender's name when it passes a
// message on; the headers of this daemon's messages stay far below it.
inline constexpr std::uint64_t kBusHeaderReserve = 64 * 1024;
inline constexpr std::uint64_t kBusMaxBodyBytes = kBusMaxMessageBytes - kBusHeaderReserve;

// The marshalled size of a message body, followed value by value in the order the values
// are appended (alignment included). Each step throws BusError(EMSGSIZE) when the body or
// one of its arrays would grow past the limits, before the value is built.
class BodySize {
 public:
  // A basic value of type `type`; `length` is the byte length of a string, object path or
  // signature and unused otherwise.
  void basic(char type, std::size_t length = 0);
  // An array of `count` bytes appended in one piece.
  void byte_array(std::size_t count);
  // A container (a, r, e or v) holding `contents`.
  void open(char type, std::string_view contents);
  void close();

  // The body so far.
  std::uint64_t bytes() const noexcept { return offset_; }

 private:
  struct Container {
    char type;
    std::uint64_t start;  // for arrays: where the elements begin, after the padding
  };

  // Pads to `alignment`, then adds `size` bytes.
  void grow(std::size_t alignment, std::uint64_t size);

  std::uint64_t offset_ = 0;
  std::vector<Container> open_;
};

}  // namespace kinroll::platform
