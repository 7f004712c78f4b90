/*
 * Builds real nested exceptions from a list of messages and checks how they are rendered, as a
 * report with causes and as a single line.
 */
#include "platform/error_chain.hpp"

#include <gtest/gtest.h>

namespace kinroll::platform {
namespace {

std::exception_ptr chain(std::vector<std::string> messages) {
  try {
    // The innermost call throws the last message as the root cause and each outer level adds its
    // context, so messages[0] ends up outermost. The list must not be empty, since the first level
    // already reads messages[0].
    std::function<void(std::size_t)> level = [&](std::size_t i) {
      if (i + 1 == messages.size()) throw std::runtime_error(messages[i]);
      with_context(messages[i], [&] { level(i + 1); });
    };
    level(0);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorChainTest, FatalReportListsCausesNumberedOnlyWhenThereAreSeveral) {
  EXPECT_EQ(fatal_report(chain({"not found"})), "Error: not found\n");
  EXPECT_EQ(fatal_report(chain({"resolving XDG paths", "no XDG base dirs available"})),
            "Error: resolving XDG paths\n\nCaused by:\n    no XDG base dirs available\n");
  EXPECT_EQ(fatal_report(
                chain({"ensuring data/config/runtime dirs", "creating /d", "Permission denied"})),
            "Error: ensuring data/config/runtime dirs\n\nCaused by:\n    0: creating /d\n"
            "    1: Permission denied\n");
}

TEST(ErrorChainTest, OneLineFormJoinsWithColons) {
  EXPECT_EQ(chain_one_line(chain({"a", "b", "c"})), "a: b: c");
}

}  // namespace
}  // namespace kinroll::platform
