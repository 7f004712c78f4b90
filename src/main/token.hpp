#pragma once
// The CardDAV access token file, mode 0600. A new token is made at every start, so that a
// token anyone but the running daemon's own clients could have seen (one a stopped daemon's
// old port handed out, say) is dead by the time the daemon serves again.

#include <filesystem>
#include <optional>
#include <string>

namespace kinroll {

// Why what stands at `token_path` is not a token file of this user's own (a regular file
// owned by the user, not writable by group or others), or nothing when it is one or nothing
// is there. Never follows a symlink.
std::optional<std::string> foreign_token_file(const std::filesystem::path& token_path);

// A new 43-character URL-safe token, stored at `token_path` (beside it first, then renamed
// over whatever is there). Throws with the step contexts; the caller adds
// "loading token at <path>".
std::string create_token(const std::filesystem::path& token_path);

}  // namespace kinroll
