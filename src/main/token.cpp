#include "main/token.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/crypto.hpp"
#include "platform/error_chain.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace kinroll {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> read_existing_token(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // unreadable (a directory, say): a new token replaces it
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!platform::valid_utf8(text)) return std::nullopt;
  const auto token = trim(text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace

std::string load_or_create_token(const std::filesystem::path& token_path) {
  if (auto existing = read_existing_token(token_path)) return *existing;

  const auto dir = token_path.parent_path();
  platform::with_context("creating " + dir.string(), [&] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) platform::throw_os_error(ec);
  });
  const std::string token = platform::base64url_nopad(platform::random_bytes(32));
  auto temporary = token_path;
  temporary.replace_extension("token.tmp");
  platform::write_file_atomically(token_path, temporary, token + "\n", 0600, true);
  return token;
}

}  // namespace kinroll
