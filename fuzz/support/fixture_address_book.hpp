#pragma once
// A small address book for the fuzz targets: a database in a temporary directory, filled once
// per process with a few contacts of varied data. Uids and modification times are fixed, so
// that contact paths and ETags are the same in every run and can stand in seeds and
// dictionaries.

#include <array>
#include <filesystem>
#include <string_view>

#include "db/contact_store.hpp"

namespace kinroll::fuzz {

// The fixture's access token, 43 characters like the ones the daemon creates.
inline constexpr std::string_view kFixtureToken = "kinrollFuzzFixtureToken_0123456789abcdefghi";

// The uids of the live contacts, by ascending raw contact id, then the deleted one.
inline constexpr std::array<std::string_view, 4> kLiveUids = {
    "6f1c2b9e-3d4a-4e5f-8a7b-9c0d1e2f3a4b",  // full card: every kind of row, folded lines
    "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d",  // "&", "<", ">", CR and non-ASCII in its values
    "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",  // a JPEG photo, modified before the epoch
    "c3d4e5f6-a7b8-4c9d-8e0f-2a3b4c5d6e7f",  // no name and no rows, modified in year 9999
};
inline constexpr std::string_view kDeletedUid = "d4e5f6a7-b8c9-4d0e-9f1a-3b4c5d6e7f80";

// A directory under the system's temporary directory, removed with its contents at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FixtureAddressBook {
 public:
  FixtureAddressBook();
  FixtureAddressBook(const FixtureAddressBook&) = delete;
  FixtureAddressBook& operator=(const FixtureAddressBook&) = delete;

  const db::StoreHandle& store() const { return store_; }

 private:
  ScratchDirectory directory_;  // declared first: it goes after the database has closed
  db::StoreHandle store_;
};

// The process's address book, built on first use and removed at exit.
const FixtureAddressBook& fixture_address_book();

}  // namespace kinroll::fuzz
