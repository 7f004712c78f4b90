/*
 * Judges whether an existing token file belongs to the effective user alone, and replaces it with
 * a fresh random token. The two functions share no state and create_token does not consult
 * foreign_token_file, so a caller that wants the check must make it first.
 */
#include "main/token.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/crypto.hpp"
#include "platform/error_chain.hpp"
#include "platform/path_text.hpp"
#include "platform/private_dirs.hpp"

namespace kinroll {

std::optional<std::string> foreign_token_file(const std::filesystem::path& token_path) {
  struct stat st {};
  // lstat describes a link itself; stat would follow it and the S_ISLNK test below could not
  // match.
  if (::lstat(token_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return "it cannot be examined (" + std::generic_category().message(errno) + ")";
  }
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != ::geteuid()) return "it is owned by uid " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
  return std::nullopt;
}

std::string create_token(const std::filesystem::path& token_path) {
  const auto dir = token_path.parent_path();
  platform::with_context("creating " + platform::display_path(dir),
                         [&] { platform::create_private_dirs(dir); });
  // 32 bytes are 256 bits, which at 6 bits a character give 43 characters without padding.
  const std::string token = platform::base64url_nopad(platform::random_bytes(32));
  auto temporary = token_path;
  // Only the extension changes, so the temporary stays in the directory the rename needs.
  temporary.replace_extension("token.tmp");
  // The temporary is created afresh (never through a symlink) and the rename replaces a
  // symlink at the token path rather than following it.
  platform::write_file_atomically(token_path, temporary, token + "\n", 0600, true);
  return token;
}

}  // namespace kinroll
