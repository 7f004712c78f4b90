#include "dbus/batch.hpp"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "db/cache_limit.hpp"
#include "db/data.hpp"
#include "db/raw_contacts.hpp"
#include "db/store_error.hpp"
#include "db/sync_state.hpp"
#include "dbus/raw_contact_args.hpp"
#include "dbus/service_error.hpp"
#include "dbus/wire.hpp"
#include "model/data_fields.hpp"
#include "platform/clock.hpp"
#include "platform/decimal.hpp"
#include "platform/quoted.hpp"

namespace kinroll::dbus {

namespace {

// What one batch has done to one raw contact.
struct RawContactMarks {
  bool deleted = false;  // soft-deleted by the batch
  // Created by the batch and not deleted since: its new rows need no owner check.
  bool created_live = false;
  // Data rows added to it. Their owner touches are applied once per raw contact at the end:
  // every touch of a batch writes the same time and only adds to the version, so the final
  // rows are the same as touching after each row, and nothing outside the transaction sees
  // the order.
  std::int64_t added_rows = 0;
};

// What one batch has done so far.
struct BatchState {
  std::int64_t now = 0;
  std::vector<std::int64_t> inserted;  // raw contacts created, for back-references
  // One entry per raw contact the batch touched, in id order for the change log.
  std::map<std::int64_t, RawContactMarks> touched;

  RawContactMarks& touch(std::int64_t raw_contact_id) { return touched[raw_contact_id]; }

  bool created_live(std::int64_t raw_contact_id) const {
    const auto found = touched.find(raw_contact_id);
    return found != touched.end() && found->second.created_live;
  }
};

constexpr const char* kMimetype = "mimetype";

class OpContext {
 public:
  OpContext(std::size_t index, const BatchOp& op) : index_(index), op_(op) {}

  std::string prefix() const { return "operation #" + std::to_string(index_) + ": "; }

  [[noreturn]] void fail(const std::string& message) const {
    throw ServiceError::invalid_argument(prefix() + message);
  }

  std::int64_t plain_id(const std::string& target) const {
    const auto id = parse_plain_id(target);
    if (!id) fail("invalid id " + platform::quoted(target));
    return *id;
  }

  std::int64_t raw_contact_target(const BatchState& state) const {
    const std::string& target = op_.target;
    const auto parsed = parse_raw_contact_target(target);
    if (!parsed) {
      fail((target.starts_with('@') ? "invalid back-reference " : "invalid id ") +
           platform::quoted(target));
    }
    const auto* reference = std::get_if<BackReference>(&*parsed);
    if (reference == nullptr) return std::get<std::int64_t>(*parsed);
    if (reference->index >= state.inserted.size()) {
      fail("back-reference @" + std::to_string(reference->index) + " but only " +
           std::to_string(state.inserted.size()) + " insert_raw ops have run");
    }
    return state.inserted[reference->index];
  }

  // The string value of a string argument; any other value fails.
  std::string text_of(const std::string& key, DecodedValue value) const {
    return text_or_fail(prefix() + "key " + platform::quoted(key), std::move(value));
  }

  // Takes every "mimetype" entry out of `args`. A key given more than once resolves as in
  // a field map (each value decoded, the last one counts), so AddData and add_data agree.
  std::string take_mimetype(DecodedEntries& args) const {
    const auto named = std::stable_partition(
        args.begin(), args.end(), [](const auto& entry) { return entry.first != kMimetype; });
    DecodedEntries given(std::make_move_iterator(named), std::make_move_iterator(args.end()));
    args.erase(named, args.end());
    if (given.empty()) fail("missing required arg " + platform::quoted(kMimetype));
    auto by_key = to_field_map(std::move(given));
    return text_of(kMimetype, std::move(by_key.at(kMimetype)));
  }

  RawContactTexts raw_contact_texts_of(DecodedEntries args) const {
    return raw_contact_texts(std::move(args), [this](const std::string& key, DecodedValue value) {
      return text_of(key, std::move(value));
    });
  }

 private:
  std::size_t index_;
  const BatchOp& op_;
};

BatchOpResult apply_one(db::Connection& conn, BatchState& state, const OpContext& op_context,
                        BatchOp& op) {
  if (op.kind == "insert_raw") {
    const auto fresh = new_raw_contact(op_context.raw_contact_texts_of(std::move(op.args)));
    const auto raw_id = db::raw_contacts::insert(conn, fresh, state.now).first;
    state.inserted.push_back(raw_id);
    state.touch(raw_id).created_live = true;
    return {true, raw_id};
  }
  if (op.kind == "update_raw") {
    const auto target = op_context.raw_contact_target(state);
    const auto patch = raw_contact_patch(op_context.raw_contact_texts_of(std::move(op.args)));
    db::raw_contacts::update(conn, target, patch, state.now);
    state.touch(target);
    return {};
  }
  if (op.kind == "delete_raw") {
    const auto target = op_context.raw_contact_target(state);
    if (!db::raw_contacts::mark_deleted(conn, target, state.now)) throw db::StoreError::not_found();
    auto& marks = state.touch(target);
    marks.deleted = true;
    marks.created_live = false;
    return {};
  }
  if (op.kind == "add_data") {
    const auto target = op_context.raw_contact_target(state);
    const auto mimetype = op_context.take_mimetype(op.args);
    auto fields = to_field_map(std::move(op.args));
    const auto fresh =
        resolved([&] { return model::build_new_row(target, mimetype, std::move(fields)); });
    if (!state.created_live(target)) db::data::require_live_owner(conn, target);
    const auto data_id = db::data::insert_row(conn, fresh, state.now);
    ++state.touch(target).added_rows;
    return {true, data_id};
  }
  if (op.kind == "update_data") {
    const auto id = op_context.plain_id(op.target);
    const auto mimetype = db::data::mimetype_of(conn, id);
    auto fields = to_field_map(std::move(op.args));
    const auto patch = resolved([&] { return model::build_patch(mimetype, std::move(fields)); });
    state.touch(db::data::update(conn, id, patch, state.now));
    return {};
  }
  if (op.kind == "delete_data") {
    const auto id = op_context.plain_id(op.target);
    state.touch(db::data::delete_row(conn, id, state.now));
    return {};
  }
  op_context.fail("unknown kind " + platform::quoted(op.kind));
}

// Store failures inside an operation name the operation; validation errors pass unchanged.
BatchOpResult apply_named(db::Connection& conn, BatchState& state, std::size_t index, BatchOp& op) {
  const OpContext op_context(index, op);
  // Built only on failure: a big batch would otherwise build one per operation.
  const auto name = [&] { return "operation #" + std::to_string(index) + " (" + op.kind + "): "; };
  try {
    return apply_one(conn, state, op_context, op);
  } catch (const db::StoreError& error) {
    if (error.kind() == db::StoreError::Kind::NotFound) {
      throw ServiceError::not_found(name() + "target row not found");
    }
    throw ServiceError::internal(name() + error.what());
  } catch (const SQLite::Exception& error) {
    throw ServiceError::internal(name() + "sqlite: " + error.what());
  }
}

void record_batch(db::Connection& conn, const BatchState& state) {
  for (const auto& [raw_contact_id, marks] : state.touched) {
    if (marks.added_rows > 0)
      db::data::touch_owners(conn, raw_contact_id, state.now, marks.added_rows);
  }
  const auto counter = db::sync_state::bump_counter(conn);
  if (state.touched.empty()) return;
  const auto happened_at = platform::now_millis();
  auto insert = conn.prepare(db::sync_state::kInsertChangeLogSql);
  for (const auto& [raw_contact_id, marks] : state.touched) {
    insert->bind(1, counter);
    insert->bind(2, raw_contact_id);
    insert->bind(3, std::string(db::change_log_kind_text(marks.deleted ? db::ChangeLogKind::Delete
                                                                       : db::ChangeLogKind::Put)));
    insert->bind(4, happened_at);
    insert->exec();
    insert->reset();
  }
}

}  // namespace

namespace {

BatchOp decode_op(platform::MessageReader& reader) {
  BatchOp op;
  op.kind = reader.read_string();
  op.target = reader.read_string();
  op.args = decode_entries(reader);
  reader.exit();
  return op;
}

// From this many operations on, a batch works with a page cache of kBigBatchCacheKib. Less
// than 16 MiB makes it slower than no limit at all: index pages it keeps changing are then
// spilled to the log again and again.
constexpr std::size_t kBigBatchOps = 1000;
constexpr std::int64_t kBigBatchCacheKib = 16 * 1024;

// Runs the operations that `next` hands out one by one (nothing when there are no more),
// all or nothing.
template <class NextOp>
std::vector<BatchOpResult> run_batch(db::Connection& conn, NextOp next) {
  BatchState state;
  state.now = platform::now_millis();
  std::vector<BatchOpResult> results;
  // Declared before the transaction so that the old cache size returns after it has ended.
  std::optional<db::ScopedCacheLimit> cache_limit;
  std::optional<db::DeferredTransaction> transaction;
  try {
    transaction.emplace(conn);
  } catch (const SQLite::Exception& error) {
    throw ServiceError::internal(std::string("sqlite: ") + error.what());
  }
  for (std::size_t i = 0;; ++i) {
    auto op = next();
    if (!op) break;
    if (i == kBigBatchOps) {
      try {
        cache_limit.emplace(conn, kBigBatchCacheKib);
      } catch (const SQLite::Exception& error) {
        throw ServiceError::internal(std::string("sqlite: ") + error.what());
      }
    }
    results.push_back(apply_named(conn, state, i, *op));
  }
  try {
    record_batch(conn, state);
    transaction->commit();
  } catch (const SQLite::Exception& error) {
    throw ServiceError::internal(std::string("sqlite: ") + error.what());
  }
  return results;
}

}  // namespace

std::optional<RawContactTarget> parse_raw_contact_target(std::string_view target) {
  if (target.starts_with('@')) {
    const auto index = platform::parse_u64(target.substr(1));
    if (!index) return std::nullopt;
    return BackReference{*index};
  }
  return parse_plain_id(target);
}

std::optional<std::int64_t> parse_plain_id(std::string_view target) {
  return platform::parse_i64(target);
}

std::vector<BatchOp> decode_batch(platform::MessageReader& reader) {
  std::vector<BatchOp> ops;
  if (!reader.enter_array("(ssa{sv})")) throw platform::BusError(ENXIO);
  while (reader.enter_struct("ssa{sv}")) ops.push_back(decode_op(reader));
  reader.exit();
  return ops;
}

std::vector<BatchOpResult> apply_batch(db::Connection& conn, std::vector<BatchOp> ops) {
  std::size_t next = 0;
  return run_batch(conn, [&]() -> std::optional<BatchOp> {
    if (next == ops.size()) return std::nullopt;
    return std::move(ops[next++]);
  });
}

std::vector<BatchOpResult> apply_batch(db::Connection& conn, platform::MessageReader& reader) {
  if (!reader.enter_array("(ssa{sv})")) throw platform::BusError(ENXIO);
  auto results = run_batch(conn, [&]() -> std::optional<BatchOp> {
    if (!reader.enter_struct("ssa{sv}")) return std::nullopt;
    return decode_op(reader);
  });
  reader.exit();
  return results;
}

void write_batch_results(platform::MessageWriter& writer,
                         const std::vector<BatchOpResult>& results) {
  writer.open_array("(sa{sv})");
  for (const auto& result : results) {
    writer.open_struct("sa{sv}").append(result.created ? "id" : "ok").open_array("{sv}");
    if (result.created) {
      writer.open_dict_entry("sv").append("id").append_variant("u", wire_id(result.id)).close();
    }
    writer.close().close();
  }
  writer.close();
}

}  // namespace kinroll::dbus
