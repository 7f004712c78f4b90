/*
 * Finds a fenced code block in the README by its language and the start of its text.
 */
#include "readme.hpp"

#include <filesystem>

#include "temp_dir.hpp"

namespace kinroll::testing {

std::string readme_block(const std::string& language, const std::string& first_line) {
  const auto readme = read_file(std::filesystem::path(KINROLL_SOURCE_DIR) / "README.md");
  const std::string open = "```" + language + "\n";
  // A block that does not match is passed over by searching again one character further on.
  for (auto start = readme.find(open); start != std::string::npos;
       start = readme.find(open, start + 1)) {
    const auto body = start + open.size();
    const auto end = readme.find("```\n", body);
    // An unclosed fence ends the search with an empty result.
    if (end == std::string::npos) break;
    if (readme.compare(body, first_line.size(), first_line) == 0) {
      return readme.substr(body, end - body);
    }
  }
  return {};
}

}  // namespace kinroll::testing
