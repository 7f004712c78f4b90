/*
 * Turns failures into text. OS error codes become plain runtime_errors that keep only the message,
 * while chain_messages unwinds nested exceptions for both the one-line and the fatal form.
 */
#include "platform/error_chain.hpp"

#include <cerrno>

namespace kinroll::platform {

void throw_os_error(std::error_code ec) {
  throw std::runtime_error(ec.message());
}

void throw_os_error(int errno_value) {
  throw_os_error(std::error_code(errno_value, std::generic_category()));
}

std::vector<std::string> chain_messages(const std::exception_ptr& error) {
  std::vector<std::string> messages;
  std::exception_ptr current = error;
  // A null pointer ends the walk, so a null error gives an empty list.
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      messages.emplace_back(e.what());
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      // The handler keeps the exception behind e alive while current moves on to its cause.
      current = nested ? nested->nested_ptr() : nullptr;
    } catch (...) {
      // A type outside std::exception offers no text or cause to follow, so the chain stops here.
      messages.emplace_back("unknown error");
      current = nullptr;
    }
  }
  return messages;
}

std::string chain_one_line(const std::exception_ptr& error) {
  std::string line;
  for (const auto& message : chain_messages(error)) {
    if (!line.empty()) line += ": ";
    line += message;
  }
  return line;
}

std::string fatal_report(const std::exception_ptr& error) {
  const auto messages = chain_messages(error);
  std::string report = "Error: " + (messages.empty() ? std::string() : messages.front()) + "\n";
  if (messages.size() > 1) {
    report += "\nCaused by:\n";
    // A single cause is printed bare; two causes are numbered "0: " and "1: ", counting from the
    // first cause rather than the outer message.
    const bool numbered = messages.size() > 2;
    for (std::size_t i = 1; i < messages.size(); ++i) {
      report += "    ";
      if (numbered) report += std::to_string(i - 1) + ": ";
      report += messages[i] + "\n";
    }
  }
  return report;
}

}  // namespace kinroll::platform
