/*
 * Tracks the offset a message body has reached as it is marshalled. Sizes and padding all pass
 * through grow(), which checks both limits before it moves offset_. open() and close() keep a
 * stack of containers, from which grow() learns where the outermost array began. Calls must follow
 * append order, since padding depends on the offset.
 */
#include "platform/bus_limits.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

#include "platform/bus_error.hpp"

namespace kinroll::platform {

namespace {

// Alignment of a value whose signature starts with `type`, as the D-Bus marshalling has it.
std::size_t alignment_of(char type) {
  switch (type) {
    case SD_BUS_TYPE_INT16:
    case SD_BUS_TYPE_UINT16:
      return 2;
    case SD_BUS_TYPE_BOOLEAN:
    case SD_BUS_TYPE_INT32:
    case SD_BUS_TYPE_UINT32:
    case SD_BUS_TYPE_UNIX_FD:
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_ARRAY:
      return 4;
    case SD_BUS_TYPE_INT64:
    case SD_BUS_TYPE_UINT64:
    case SD_BUS_TYPE_DOUBLE:
    case SD_BUS_TYPE_STRUCT:
    case SD_BUS_TYPE_STRUCT_BEGIN:
    case SD_BUS_TYPE_DICT_ENTRY:
    case SD_BUS_TYPE_DICT_ENTRY_BEGIN:
      return 8;
    default:  // y, g, v
      return 1;
  }
}

std::uint64_t aligned(std::uint64_t offset, std::size_t alignment) {
  // Rounds up to a multiple: offset 5 with alignment 4 gives 8, and 8 stays 8.
  return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace

void BodySize::grow(std::size_t alignment, std::uint64_t size) {
  const std::uint64_t end = aligned(offset_, alignment) + size;
  if (end > kBusMaxBodyBytes) {
    throw BusError(EMSGSIZE, "message over the bus's limit of 128 MiB");
  }
  // The outermost open array is the longest.
  for (const auto& container : open_) {
    if (container.type != SD_BUS_TYPE_ARRAY) continue;
    if (end - container.start > kBusMaxArrayBytes) {
      throw BusError(EMSGSIZE, "message over the bus's limit of 64 MiB per array");
    }
    break;
  }
  offset_ = end;
}

void BodySize::basic(char type, std::size_t length) {
  switch (type) {
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
      // Length field, text and terminating NUL: "abc" at offset 0 ends at 8.
      grow(4, 4 + std::uint64_t{length} + 1);
      break;
    case SD_BUS_TYPE_SIGNATURE:
      grow(1, 1 + std::uint64_t{length} + 1);
      break;
    case SD_BUS_TYPE_BOOLEAN:
      grow(4, 4);
      break;
    default:
      // The remaining fixed-size types are as wide as their alignment.
      grow(alignment_of(type), alignment_of(type));
  }
}

void BodySize::byte_array(std::size_t count) {
  open(SD_BUS_TYPE_ARRAY, "y");
  grow(1, count);
  close();
}

void BodySize::open(char type, std::string_view contents) {
  if (type == SD_BUS_TYPE_VARIANT) {
    // No padding follows the signature here; the contained value adds its own when it is appended.
    basic(SD_BUS_TYPE_SIGNATURE, contents.size());
    open_.push_back({type, offset_});
    return;
  }
  if (type == SD_BUS_TYPE_ARRAY) {
    grow(4, 4);  // the length
    // The elements start aligned, even when there are none.
    grow(contents.empty() ? 1 : alignment_of(contents.front()), 0);
  } else {
    grow(8, 0);  // structs and dict entries
  }
  // For an array of "x" opened at offset 0, the length ends at 4 and start is 8, so neither length
  // nor padding counts towards the array limit.
  open_.push_back({type, offset_});
}

void BodySize::close() {
  if (!open_.empty()) open_.pop_back();
}

}  // namespace kinroll::platform
