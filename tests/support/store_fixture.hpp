#pragma once
// A contact store on a fresh database file, with two readers, and another connection to the same
// file that reads back (and, to stage odd states, writes) what the store committed.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/contact_store.hpp"
#include "model/data_row.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {

inline constexpr const char* kPhoneMime = "vnd.android.cursor.item/phone_v2";
inline constexpr const char* kEmailMime = "vnd.android.cursor.item/email_v2";
inline constexpr const char* kNameMime = "vnd.android.cursor.item/name";

class StoreTest : public ::testing::Test {
 protected:
  StoreTest();

  // The rows of `sql` as "a|b;c|d", NULL written as "NULL" and BLOBs as "x'hex'".
  std::string rows(const std::string& sql);
  std::int64_t integer(const std::string& sql);
  void exec(const std::string& sql);

  std::int64_t counter() {
    return integer("SELECT value FROM sync_state WHERE key = 'change_counter'");
  }
  // change_log as "counter:raw_contact_id:kind" in insertion order.
  std::string log();

  // Creates a raw contact through the store; returns its id.
  std::int64_t add_raw(const std::string& display_name);
  // Adds a phone row (number in data1, normalised number in data4) through the store.
  std::int64_t add_phone(std::int64_t raw_contact_id, const std::string& number,
                         const std::string& normalized);

  // Makes the next change_log insert fail, so that the surrounding write must roll back.
  void break_change_log();

  TempDir dir_;
  db::StoreHandle store_;
  SQLite::Database reader_;
};

model::NewDataRow new_row(std::int64_t raw_contact_id, const std::string& mimetype);

// Runs `call` and expects it to throw a StoreError of `kind` whose text is `text`.
void expect_store_error(db::StoreError::Kind kind, const char* text,
                        const std::function<void()>& call);
inline void expect_not_found(const std::function<void()>& call) {
  expect_store_error(db::StoreError::Kind::NotFound, "not found", call);
}

}  // namespace kinroll::testing
