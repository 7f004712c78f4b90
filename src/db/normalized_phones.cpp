#include "db/normalized_phones.hpp"

#include <optional>
#include <string>
#include <vector>

#include "db/column_io.hpp"
#include "phone/phone_numbers.hpp"

namespace kinroll::db {

namespace {

// The region the rows were last completed for.
constexpr const char* kDoneKey = "normalized_phones_region";

struct Completion {
  std::int64_t id;
  std::int64_t raw_contact_id;
  std::string normalized;
};

// One step: the rows after `after`; the last id looked at, nothing when there were none.
std::optional<std::int64_t> complete_step(Connection& conn, std::int64_t after,
                                          std::int64_t& changed) {
  std::vector<Completion> completions;
  std::optional<std::int64_t> last;
  {
    auto rows = conn.prepare(
        "SELECT _id, data1, data4, raw_contact_id FROM data"
        " WHERE mimetype = 'vnd.android.cursor.item/phone_v2' "
        "AND _id > ?1 ORDER BY _id LIMIT ?2");
    rows->bind(1, after);
    rows->bind(2, kNormalizedPhonesStep);
    while (rows->executeStep()) {
      last = rows->getColumn(0).getInt64();
      const auto number = optional_text(*rows, 1);
      if (!number) continue;
      const auto stored = optional_text(*rows, 2);
      // Any other value is the writer's own.
      if (stored && *stored != phone::digits_form(*number)) continue;
      auto normalized = conn.phone_numbers().normalize(*number);
      if (!normalized.empty() && normalized != stored) {
        completions.push_back({*last, rows->getColumn(3).getInt64(), std::move(normalized)});
      }
    }
  }
  if (!completions.empty()) {
    ContactStore::in_transaction(conn, [&] {
      auto update = conn.prepare("UPDATE data SET data4 = ?2 WHERE _id = ?1");
      // The served card shows the normalised number, so its contact's version moves: what
      // CardDAV keeps of a card (its ETag) is kept by version. Nothing else of it changed.
      auto bump = conn.prepare("UPDATE raw_contacts SET version = version + 1 WHERE _id = ?1");
      std::optional<std::int64_t> bumped;
      for (const auto& completion : completions) {
        update->bind(1, completion.id);
        update->bind(2, completion.normalized);
        update->exec();
        update->reset();
        // The rows come in id order, a contact's mostly together: bumped once per run of them.
        if (bumped != completion.raw_contact_id) {
          bump->bind(1, completion.raw_contact_id);
          bump->exec();
          bump->reset();
          bumped = completion.raw_contact_id;
        }
      }
    });
    changed += static_cast<std::int64_t>(completions.size());
  }
  return last;
}

}  // namespace

std::int64_t complete_normalized_phones(ContactStore& store) {
  const auto region = store.locked([](Connection& conn) {
    const auto& wanted = conn.phone_numbers().region();
    return sync_state::get(conn, kDoneKey) == wanted ? std::nullopt
                                                     : std::optional<std::string>(wanted);
  });
  if (!region) return 0;
  std::int64_t changed = 0;
  std::optional<std::int64_t> after = 0;
  while (after) {
    after = store.locked([&](Connection& conn) { return complete_step(conn, *after, changed); });
  }
  store.locked([&](Connection& conn) { sync_state::set(conn, kDoneKey, *region); });
  return changed;
}

}  // namespace kinroll::db
