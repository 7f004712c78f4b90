#include "ctl/suggestion.hpp"

#include <algorithm>
#include <limits>

namespace kinroll::ctl {
namespace {

// Command and option names are short; a longer word is no typo of one.
constexpr std::size_t kLongestCompared = 64;

// Edits from `a` to `b`, each insertion, deletion, substitution or swap of neighbours one.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::optional<std::string> closest(const std::string& word,
                                   const std::vector<std::string>& candidates) {
  if (word.empty() || word.size() > kLongestCompared) return std::nullopt;
  const std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 2);
  std::optional<std::string> best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  std::vector<const std::string*> extending;
  for (const auto& candidate : candidates) {
    if (candidate.size() > kLongestCompared) continue;
    if (candidate.size() > word.size() && candidate.starts_with(word)) {
      extending.push_back(&candidate);
    }
    const auto distance = edit_distance(word, candidate);
    if (distance <= allowed && distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  if (best) return best;
  // "imp" for "import"; "--" begins every long option and says nothing.
  if (extending.size() == 1 && word.find_first_not_of('-') != std::string::npos) {
    return *extending.front();
  }
  return std::nullopt;
}

}  // namespace kinroll::ctl
