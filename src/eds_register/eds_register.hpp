#pragma once
// EDS source registration: the WebDAV collection source and the CardDAV address
// book source under it, written to the user's EDS source directory at every start so that
// Evolution Data Server finds the loopback CardDAV server on the port just bound.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "main/app_paths.hpp"

namespace kinroll::eds_register {

// The collection source's uid also names the keyring item that holds the token ("e-source-uid").
inline constexpr std::string_view kCollectionUid = "quorvel-contacts-collection";
inline constexpr std::string_view kAddressBookUid = "quorvel-contacts";

// An existing source file larger than this is not read; it counts as changed.
inline constexpr std::size_t kMaxExistingSourceBytes = std::size_t{1} << 20;

// Together both file paths after a registration (address book first in either list), both
// empty when EDS is absent or the user opted out (the reason has then been logged).
struct Registration {
  std::vector<std::filesystem::path> written;
  std::vector<std::filesystem::path> unchanged;
};

// Writes the address book source, then the collection source, each only when its bytes
// differ. Skips with an info record (target kinroll::eds_register) when
// `paths.eds_sources_dir` cannot be examined or `paths.opt_out_marker` exists. Throws the
// first failed write's error chain ("creating <tmp>" or "renaming <tmp> -> <path>" > OS
// error); the collection file is then not attempted.
Registration register_eds_sources(const AppPaths& paths, std::uint16_t port);

// Leaves `path` alone when it already holds exactly `contents` (false); otherwise writes
// `contents` to `path` with the extension replaced by "source.tmp", mode 0644 masked by the
// umask (022 gives 0644, 077 gives 0600; an unchanged file keeps its mode), fsync, and
// renames it over `path` (true). An unreadable, non-regular or oversized existing file
// counts as changed.
bool write_if_changed(const std::filesystem::path& path, std::string_view contents);

}  // namespace kinroll::eds_register
