/*
 * Steps through the data rows of contacts with plain sqlite3 and hashes vCards held in memory,
 * building no answer from either. The constructor opens the connection and fetches the digest that
 * later calls share. The row methods prepare their statements anew on each call, pass rows to
 * touch() and return a number of contacts for the caller to compare; the hash methods do not use
 * the database.
 */
#include "floor.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
#include <unordered_map>

namespace kinroll::bench_carddav {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("floor statement: ") + sqlite3_errmsg(db));
  }
  return Statement(statement, sqlite3_finalize);
}

constexpr const char* kColumns =
    "SELECT _id, raw_contact_id, mimetype, data1, data2, data3, data4, data5, data6, data7, "
    "data8, data9, data10, data15, is_primary, is_super_primary FROM data ";

// One row's bytes, touched as the vCard writer touches them.
std::size_t touch(sqlite3_stmt* statement) {
  std::size_t bytes = 0;
  // The numbers follow the order in kColumns: 2 is mimetype, 3 to 12 are data1 to data10, 13 is
  // data15, and 14, read below, is is_primary. A change to that list must change them too.
  for (int column = 2; column < 14; ++column) {
    if (sqlite3_column_blob(statement, column) != nullptr) {
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    }
  }
  return bytes + static_cast<std::size_t>(sqlite3_column_int64(statement, 14));
}

std::unordered_map<std::int64_t, std::size_t> live_contacts(sqlite3* db) {
  auto live = prepare(db, "SELECT _id FROM raw_contacts WHERE deleted = 0 ORDER BY _id");
  std::unordered_map<std::int64_t, std::size_t> bytes_of;
  while (sqlite3_step(live.get()) == SQLITE_ROW) bytes_of[sqlite3_column_int64(live.get(), 0)] = 0;
  return bytes_of;
}

}  // namespace

Floor::Floor(const std::filesystem::path& db_file, std::vector<std::string> vcards)
    : db_(nullptr, sqlite3_close),
      vcards_(std::move(vcards)),
      sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_free) {
  if (!sha256_) throw std::runtime_error("fetching SHA-256");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can leave a handle behind even when it fails, and db_ does not own it yet.
    sqlite3_close(db);
    throw std::runtime_error("opening the floor's connection");
  }
  db_.reset(db);
  // A negative cache_size counts KiB, so this is 64 MiB.
  sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
}

std::size_t Floor::rows_by_scan() {
  auto bytes_of = live_contacts(db_.get());
  auto data = prepare(db_.get(), (std::string(kColumns) + "ORDER BY _id").c_str());
  // Rows come in the order of _id, so a contact's rows can lie far apart and the map gathers them;
  // rows of deleted contacts find no entry.
  while (sqlite3_step(data.get()) == SQLITE_ROW) {
    const auto at = bytes_of.find(sqlite3_column_int64(data.get(), 1));
    if (at != bytes_of.end()) at->second += touch(data.get());
  }
  return bytes_of.size();
}

std::size_t Floor::rows_by_index() {
  const auto bytes_of = live_contacts(db_.get());
  auto data = prepare(db_.get(), (std::string(kColumns) + "ORDER BY raw_contact_id, _id").c_str());
  std::size_t bytes = 0;
  while (sqlite3_step(data.get()) == SQLITE_ROW) {
    if (bytes_of.count(sqlite3_column_int64(data.get(), 1))) bytes += touch(data.get());
  }
  return bytes == 0 ? 0 : bytes_of.size();
}

std::size_t Floor::rows_of(std::span<const std::int64_t> ids) {
  auto data = prepare(db_.get(),
                      (std::string(kColumns) + "WHERE raw_contact_id = ?1 ORDER BY _id").c_str());
  std::size_t found = 0;
  for (const auto id : ids) {
    // A statement that has been stepped refuses a new binding until it is reset; on the first pass
    // the reset changes nothing.
    sqlite3_reset(data.get());
    sqlite3_bind_int64(data.get(), 1, id);
    std::size_t bytes = 0;
    while (sqlite3_step(data.get()) == SQLITE_ROW) bytes += touch(data.get());
    found += bytes > 0 ? 1 : 0;
  }
  return found;
}

std::size_t Floor::hash_all() const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  std::size_t sum = 0;
  for (const auto& vcard : vcards_) {
    EVP_Digest(vcard.data(), vcard.size(), digest.data(), nullptr, sha256_.get(), nullptr);
    sum += digest[0];
  }
  return sum;
}

std::size_t Floor::hash_some(std::span<const std::size_t> indexes) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  std::size_t sum = 0;
  for (const auto index : indexes) {
    // These are positions in vcards_, not the raw contact ids rows_of takes; at() throws for one
    // past the end.
    const auto& vcard = vcards_.at(index);
    EVP_Digest(vcard.data(), vcard.size(), digest.data(), nullptr, sha256_.get(), nullptr);
    sum += digest[0];
  }
  return sum;
}

}  // namespace kinroll::bench_carddav
