#pragma once
// The floor of the CardDAV answers: reading the rows they are written from with plain sqlite3,
// and SHA-256 of the vCards they carry, with nothing of the daemon in the way.

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kinroll::bench_carddav {

class Floor {
 public:
  // Opens `db_file` read-only; `vcards` are the vCards of the book, as served.
  Floor(const std::filesystem::path& db_file, std::vector<std::string> vcards);

  // Every live contact's rows: data in rowid order, grouped by contact in memory.
  std::size_t rows_by_scan();
  // The same rows walked through the raw_contact_id index, already grouped.
  std::size_t rows_by_index();
  // The rows of the contacts `ids` (raw contact ids), one index lookup each.
  std::size_t rows_of(std::span<const std::int64_t> ids);
  // SHA-256 of every vCard, or of those at `indexes`.
  std::size_t hash_all() const;
  std::size_t hash_some(std::span<const std::size_t> indexes) const;

  std::size_t size() const { return vcards_.size(); }

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_;
  std::vector<std::string> vcards_;
  // Fetched once, as the fastest way to call it: EVP_sha256() is fetched again by every digest.
  std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> sha256_;
};

}  // namespace kinroll::bench_carddav
