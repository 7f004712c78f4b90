#pragma once
// Files that must never be seen half-written: written beside the target, flushed to disk,
// then renamed over it.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kinroll::platform {

// How the new file's permission bits come from `mode`.
enum class ModeRule {
  // Exactly `mode`, whatever the umask or a default ACL would make of it: for private files.
  Exact,
  // `mode` as creating a file applies it: masked by the umask (or a default ACL), so that a
  // user's umask of 077 keeps a file meant to be readable by others private.
  Masked,
};

// `temporary` created afresh (never through a symlink, never reusing an old file) with
// `contents` and `mode`, fsync, rename over `target`. Failures are operating-system errors;
// with `step_contexts`, a failed creation carries "creating <temporary>" and a failed rename
// "renaming <temporary> -> <target>".
void write_file_atomically(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view contents,
                           mode_t mode, bool step_contexts, ModeRule rule = ModeRule::Exact);

}  // namespace kinroll::platform
