#pragma once
// Context chains built from standard nested exceptions, and their two printed forms.

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kinroll::platform {

// One context message in a chain; the cause is the nested exception.
class ContextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `step`; if it throws, rethrows with `context` in front of the failure.
template <class Step>
decltype(auto) with_context(const std::string& context, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (...) {
    std::throw_with_nested(ContextError(context));
  }
}

// An operating-system failure reported by its message only ("Permission denied").
[[noreturn]] void throw_os_error(std::error_code ec);
[[noreturn]] void throw_os_error(int errno_value);

// The messages of a chain, outermost first.
std::vector<std::string> chain_messages(const std::exception_ptr& error);

// "outer: cause: cause" for log lines.
std::string chain_one_line(const std::exception_ptr& error);

// The fatal form: "Error: outer", then a "Caused by:" list when there are causes.
std::string fatal_report(const std::exception_ptr& error);

}  // namespace kinroll::platform
