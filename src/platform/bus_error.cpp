/*
 * Builds the bus layer's exceptions; a bare errno gets its text from std::generic_category, which
 * reads it as a POSIX value, hence the positive sign.
 */
#include "platform/bus_error.hpp"

#include <system_error>
#include <utility>

namespace kinroll::platform {

BusError::BusError(int error)
    : BusError(error, std::error_code(error, std::generic_category()).message()) {}

BusError::BusError(int error, const std::string& text) : std::runtime_error(text), error_(error) {}

ErrorReply::ErrorReply(std::string name, const std::string& message)
    : std::runtime_error(message), name_(std::move(name)) {}

}  // namespace kinroll::platform
