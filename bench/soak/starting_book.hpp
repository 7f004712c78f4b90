#pragma once
// The address book the soak starts from, read back with the ids and CardDAV uids the readers
// ask for. Writers may change these contacts but never delete them or the rows they started
// with, so every read of them has a known answer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kinroll::soak {

struct BookContact {
  std::int64_t raw_contact_id = 0;
  std::int64_t contact_id = 0;
  std::int64_t phone_row_id = 0;
  std::int64_t version = 0;  // of the raw contact when the soak starts
  std::string display_name;  // of the aggregated contact, which keeps it for good
  std::string number;        // of its first phone row
  std::string uid;           // its CardDAV resource id
};

struct StartingBook {
  std::vector<BookContact> contacts;
  std::int64_t counter = 0;  // the change counter before the soak's first write
};

// Reads the book from the daemon's database, after a CardDAV listing has handed out every
// contact's uid; throws when a contact has no uid or no phone row.
StartingBook read_starting_book(const std::filesystem::path& database);

}  // namespace kinroll::soak
