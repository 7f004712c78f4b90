#include <variant>

#include "vcard/card_reader.hpp"
#include "vcard/vcard_serialize.hpp"

namespace kinroll::vcard {

ReadCard read_back(const db::RawContact& raw_contact, std::span<const model::DataRow> rows) {
  // The UID is not compared; any will do.
  const std::string text = serialize_vcard("read-back", raw_contact, rows);
  std::vector<CardResult> cards = read_cards(text);
  // The writer's card always reads; anything else would be a fault of the reader.
  if (cards.size() == 1) {
    if (auto* card = std::get_if<ReadCard>(&cards.front())) {
      card->uid.reset();
      return std::move(*card);
    }
  }
  return ReadCard{};
}

}  // namespace kinroll::vcard
