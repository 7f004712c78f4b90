#pragma once
// The C++ types of the fixed-size D-Bus basic types and their type codes.

#include <systemd/sd-bus.h>

#include <cstdint>

namespace kinroll::platform {

template <class T>
struct BusTypeCode;

template <>
struct BusTypeCode<std::uint8_t> {
  static constexpr char value = SD_BUS_TYPE_BYTE;
};
template <>
struct BusTypeCode<bool> {
  static constexpr char value = SD_BUS_TYPE_BOOLEAN;
};
template <>
struct BusTypeCode<std::int16_t> {
  static constexpr char value = SD_BUS_TYPE_INT16;
};
template <>
struct BusTypeCode<std::uint16_t> {
  static constexpr char value = SD_BUS_TYPE_UINT16;
};
template <>
struct BusTypeCode<std::int32_t> {
  static constexpr char value = SD_BUS_TYPE_INT32;
};
template <>
struct BusTypeCode<std::uint32_t> {
  static constexpr char value = SD_BUS_TYPE_UINT32;
};
template <>
struct BusTypeCode<std::int64_t> {
  static constexpr char value = SD_BUS_TYPE_INT64;
};
template <>
struct BusTypeCode<std::uint64_t> {
  static constexpr char value = SD_BUS_TYPE_UINT64;
};
template <>
struct BusTypeCode<double> {
  static constexpr char value = SD_BUS_TYPE_DOUBLE;
};

// y b n q i u x t d. Nothing converts implicitly: 5 is `i`, 5u is `u`, true is `b`.
template <class T>
concept BusNumber = requires {
  BusTypeCode<T>::value;
};

}  // namespace kinroll::platform
