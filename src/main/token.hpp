#pragma once
// The CardDAV access token file: created once per installation, mode 0600.

#include <filesystem>
#include <string>

namespace kinroll {

// The trimmed token of the file, or a new 43-character URL-safe token stored there.
// Throws with the step contexts; the caller adds "loading token at <path>".
std::string load_or_create_token(const std::filesystem::path& token_path);

}  // namespace kinroll
