#include "main/token.hpp"

#include <optional>

#include "main/directories.hpp"
#include "platform/atomic_file.hpp"
#include "platform/bounded_read.hpp"
#include "platform/crypto.hpp"
#include "platform/error_chain.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

namespace kinroll {

namespace {

// Far above a token with generous white space around it; a bigger file is no token file.
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

std::optional<std::string> read_existing_token(const std::filesystem::path& path) {
  // Unreadable (also a FIFO, a device or a directory), not UTF-8 or only white space: a new
  // token replaces it.
  const auto text = platform::read_regular_file(path, kMaxTokenFileBytes);
  if (!text || !platform::valid_utf8(*text)) return std::nullopt;
  const auto token = platform::trim_unicode_space(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace

std::string load_or_create_token(const std::filesystem::path& token_path) {
  if (auto existing = read_existing_token(token_path)) return *existing;

  const auto dir = token_path.parent_path();
  platform::with_context("creating " + platform::display_path(dir),
                         [&] { create_private_dir(dir); });
  const std::string token = platform::base64url_nopad(platform::random_bytes(32));
  auto temporary = token_path;
  temporary.replace_extension("token.tmp");
  platform::write_file_atomically(token_path, temporary, token + "\n", 0600, true);
  return token;
}

}  // namespace kinroll
