#include "vcard/read_back.hpp"

#include <algorithm>
#include <variant>

#include "vcard/card_reader.hpp"
#include "vcard/kept_property.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::vcard {

ReadCard read_back(const db::RawContact& raw_contact, std::span<const model::DataRow> rows) {
  // The UID is not compared; any will do. A kept one is written instead of it and read back;
  // the one given here must not read as a kept UID of the contact.
  const std::string text = serialize_vcard("read-back", raw_contact, rows);
  std::vector<CardResult> cards = read_cards(text);
  // The writer's card always reads; anything else would be a fault of the reader.
  if (cards.size() == 1) {
    if (auto* card = std::get_if<ReadCard>(&cards.front())) {
      card->uid.reset();
      if (std::none_of(rows.begin(), rows.end(), [](const auto& row) { return is_uid_row(row); })) {
        std::erase_if(card->rows, [](const ImportedRow& row) { return is_uid_row(row); });
      }
      return std::move(*card);
    }
  }
  return ReadCard{};
}

model::DataRow stored_row(const ImportedRow& imported, std::int64_t raw_contact_id,
                          std::int64_t id) {
  model::NewDataRow fresh =
      model::build_new_row(raw_contact_id, imported.mimetype, imported.fields);
  model::DataRow row;
  row.id = id;
  row.raw_contact_id = raw_contact_id;
  row.mimetype = std::move(fresh.mimetype);
  row.data = std::move(fresh.data);
  row.data15 = std::move(fresh.data15);
  row.is_primary = row.is_super_primary = imported.is_primary;
  return row;
}

std::vector<model::DataRow> stored_rows(const ReadCard& card, std::int64_t raw_contact_id) {
  std::vector<model::DataRow> rows;
  rows.reserve(card.rows.size());
  for (const ImportedRow& imported : card.rows) {
    rows.push_back(
        stored_row(imported, raw_contact_id, static_cast<std::int64_t>(rows.size()) + 1));
  }
  return rows;
}

}  // namespace kinroll::vcard
