#pragma once
// Owners of the reference-counted sd-bus objects. A connection and a slot have one owner
// (releasing either one ends what it stands for); a message may be shared.
//
// None of these is thread-safe: sd-bus counts references without atomics, so every object
// that belongs to a connection is used and released on that connection's strand.

#include <systemd/sd-bus.h>

#include <type_traits>
#include <utility>

namespace kinroll::platform {

// `Ref` is the library's ref function, or nullptr for an object with a single owner.
template <class T, auto Ref, T* (*Unref)(T*)>
class SdRef {
  static constexpr bool kShared = !std::is_null_pointer_v<decltype(Ref)>;

 public:
  SdRef() = default;
  // Takes over a reference the caller already holds.
  static SdRef adopt(T* raw) noexcept {
    SdRef owner;
    owner.raw_ = raw;
    return owner;
  }
  // Takes a reference of its own.
  static SdRef ref(T* raw) noexcept requires kShared { return adopt(raw ? Ref(raw) : nullptr); }

  ~SdRef() { reset(); }
  SdRef(const SdRef& other) noexcept requires kShared
      : raw_(other.raw_ ? Ref(other.raw_) : nullptr) {}
  SdRef& operator=(const SdRef& other) noexcept requires kShared {
    SdRef copy(other);
    std::swap(raw_, copy.raw_);
    return *this;
  }
  SdRef(SdRef&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  SdRef& operator=(SdRef&& other) noexcept {
    if (this != &other) {
      reset();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }

  T* get() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(raw_, nullptr); }
  void reset() noexcept {
    if (raw_) Unref(std::exchange(raw_, nullptr));
  }

 private:
  T* raw_ = nullptr;
};

// The connection: flushed, closed and released when the owner goes.
using BusPtr = SdRef<sd_bus, nullptr, sd_bus_flush_close_unref>;
using MessagePtr = SdRef<sd_bus_message, sd_bus_message_ref, sd_bus_message_unref>;
// A registration (vtable, object callback, match, pending call): releasing it undoes it.
using SlotPtr = SdRef<sd_bus_slot, nullptr, sd_bus_slot_unref>;

}  // namespace kinroll::platform
