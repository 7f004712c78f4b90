/*
 * Builds D-Bus ApplyBatch calls from parsed cards and decodes the ids in their replies.
 * read_one_card turns a card's text into rows, which creation_batch and replacement_batch write
 * out as operations; sending the call is left to the caller. The ids that created_ids reads from a
 * creation's reply fill the FloorContact that a later replacement needs, so creation has to come
 * first.
 */
#include "floor_batches.hpp"

#include <stdexcept>
#include <string>
#include <variant>

#include "carddav/contact_writes.hpp"
#include "dict_entry.hpp"

namespace kinroll::bench_carddav_writes {

namespace {

using platform::MessageWriter;
using testing::append_entry;

// Leaves the struct and its a{sv} array open: the caller appends the entries, if there are any,
// and must then call close_op before opening the next operation.
void open_op(MessageWriter& writer, const char* kind, const std::string& target) {
  writer.open_struct("ssa{sv}").append(kind).append(target).open_array("{sv}");
}

void close_op(MessageWriter& writer) {
  writer.close().close();
}

void append_name(MessageWriter& writer, const vcard::ReadCard& card) {
  if (card.display_name) append_entry(writer, "display_name", *card.display_name);
}

// Writes one add_data per row. std::visit passes each field on with the type its variant holds, so
// numbers are not turned into text on the way.
void append_rows(MessageWriter& writer, const vcard::ReadCard& card, const std::string& target) {
  for (const auto& row : card.rows) {
    open_op(writer, "add_data", target);
    append_entry(writer, "mimetype", row.mimetype);
    for (const auto& [key, value] : row.fields) {
      std::visit([&writer, &key](const auto& v) { append_entry(writer, key.c_str(), v); }, value);
    }
    close_op(writer);
  }
}

platform::MessagePtr batch(testing::ServiceHarness& harness,
                           const std::function<void(MessageWriter&)>& operations) {
  return harness.new_call("ApplyBatch", [&](MessageWriter& writer) {
    writer.open_array("(ssa{sv})");
    operations(writer);
    writer.close();
  });
}

}  // namespace

platform::MessagePtr creation_batch(testing::ServiceHarness& harness, const vcard::ReadCard& card) {
  return batch(harness, [&](MessageWriter& writer) {
    open_op(writer, "insert_raw", "");
    append_entry(writer, "account_type", std::string(carddav::kCardDavAccountType));
    append_entry(writer, "account_name", std::string(carddav::kCardDavAccountName));
    append_name(writer, card);
    close_op(writer);
    // "@0" stands for the contact that insert_raw above creates, whose id is not known while the
    // message is built; that operation therefore comes first.
    append_rows(writer, card, "@0");
  });
}

// Makes 1 + old rows + new rows operations: 7 old and 7 new rows give 15, the count created_ids
// must be told. `contact.row_ids` has to name the current rows, and `contact` is not updated, so
// it needs the new ids before another replacement is built from it.
platform::MessagePtr replacement_batch(testing::ServiceHarness& harness,
                                       const FloorContact& contact, const vcard::ReadCard& card) {
  const auto target = std::to_string(contact.raw_contact_id);
  return batch(harness, [&](MessageWriter& writer) {
    open_op(writer, "update_raw", target);
    append_name(writer, card);
    close_op(writer);
    for (const auto id : contact.row_ids) {
      open_op(writer, "delete_data", std::to_string(id));
      close_op(writer);
    }
    append_rows(writer, card, target);
  });
}

platform::MessagePtr deletion_batch(testing::ServiceHarness& harness,
                                    std::uint32_t raw_contact_id) {
  return batch(harness, [&](MessageWriter& writer) {
    open_op(writer, "delete_raw", std::to_string(raw_contact_id));
    close_op(writer);
  });
}

// For a created card of 7 rows the reply has 8 ids, the raw contact's first and then those of its
// rows. Operations that create nothing add no id but still count as results, so the returned
// vector can be shorter than `operations`.
std::vector<std::uint32_t> created_ids(const testing::BusClient::Reply& reply,
                                       std::size_t operations) {
  if (!reply.ok()) throw std::runtime_error("floor ApplyBatch: " + testing::outcome(reply));
  platform::MessageReader reader(reply.message.get());
  const auto odd = [] { return std::runtime_error("ApplyBatch replied oddly"); };
  if (!reader.enter_array("(sa{sv})")) throw odd();
  std::vector<std::uint32_t> ids;
  std::size_t results = 0;
  while (reader.enter_struct("sa{sv}")) {
    ++results;
    const bool created = reader.read_string() == "id";
    if (!reader.enter_array("{sv}")) throw odd();
    if (created) {  // {"id": <u>}; an "ok" result has no entries
      if (!reader.enter_dict_entry("sv")) throw odd();
      reader.read_string();
      if (!reader.enter_variant("u")) throw odd();
      // The two exits below leave the variant and the dict entry; the two after the block leave
      // the result's array and struct, so the reader stands at the next result.
      ids.push_back(reader.read<std::uint32_t>());
      reader.exit();
      reader.exit();
    }
    reader.exit();
    reader.exit();
  }
  if (results != operations) {
    throw std::runtime_error("floor ApplyBatch gave " + std::to_string(results) + " results for " +
                             std::to_string(operations) + " operations");
  }
  return ids;
}

vcard::ReadCard read_one_card(const std::string& text) {
  auto cards = vcard::read_cards(text);
  // The size is tested first because front() on an empty vector is undefined.
  if (cards.size() != 1 || !std::holds_alternative<vcard::ReadCard>(cards.front())) {
    throw std::runtime_error("a bench card does not read as one card");
  }
  return std::get<vcard::ReadCard>(std::move(cards.front()));
}

}  // namespace kinroll::bench_carddav_writes
