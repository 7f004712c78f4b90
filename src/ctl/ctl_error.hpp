#pragma once
// The one failure type of kinrollctl's commands: a message for the user that says what went
// wrong and, where there is something to do about it, what to do.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kinroll::ctl {

class CtlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that cannot be carried out as written (exit status 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline CtlError no_such_contact(std::int64_t id) {
  return CtlError("no contact with id " + std::to_string(id) + "; `kinrollctl list` shows the ids");
}

}  // namespace kinroll::ctl
