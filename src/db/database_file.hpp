#pragma once
// The contacts database file as start-up opens it: private to the user, and writable.

#include <SQLiteCpp/Database.h>

#include <filesystem>

namespace kinroll::db {

// `open_database(path)`, with two guarantees on top. A database created here is created
// with mode 0600; SQLite gives its -wal and -shm files the same mode. And a file SQLite can
// open only for reading is refused with SQLite's read-only error, where SQLite alone would
// open it read-only without a word and fail every later write.
SQLite::Database open_private_database(const std::filesystem::path& path);

}  // namespace kinroll::db
