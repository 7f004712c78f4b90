#include "carddav/contact_writes.hpp"

#include <span>
#include <variant>
#include <vector>

#include "carddav/carddav_error.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/responses.hpp"
#include "carddav/snapshot.hpp"
#include "carddav/urls.hpp"
#include "carddav/write_preconditions.hpp"
#include "db/card_writes.hpp"
#include "db/data.hpp"
#include "db/raw_contacts.hpp"
#include "platform/clock.hpp"

namespace kinroll::carddav {

namespace {

namespace card_writes = db::card_writes;

constexpr std::string_view kContactsPath = "/addressbook/main/";

enum class Outcome {
  Created,
  Replaced,
  Unchanged,  // a replacement by what is stored already: nothing written
  Deleted,
  NotFound,
  PreconditionFailed,
  UidConflict,
  Unreadable
};

struct WriteResult {
  Outcome outcome = Outcome::NotFound;
  std::optional<std::string> etag;  // of the card now served, when it is the body sent
  std::string conflicting_name;     // of the contact that has the UID
  std::int64_t contact_id = 0;
};

WriteResult just(Outcome outcome) {
  WriteResult result;
  result.outcome = outcome;
  return result;
}

WriteResult uid_conflict(std::string name) {
  WriteResult result = just(Outcome::UidConflict);
  result.conflicting_name = std::move(name);
  return result;
}

// The card of a PUT body: exactly one card that reads.
std::optional<vcard::ReadCard> card_of(const std::string& body) {
  auto cards = vcard::read_cards(body);
  if (cards.size() != 1) return std::nullopt;
  auto* card = std::get_if<vcard::ReadCard>(&cards.front());
  if (card == nullptr) return std::nullopt;
  return std::move(*card);
}

// What the store is given of a card, from the rows it would be stored as.
card_writes::CardContent content_of(const vcard::ReadCard& card,
                                    std::span<const model::DataRow> rows) {
  card_writes::CardContent content;
  content.display_name = card.display_name;
  content.rows.reserve(rows.size());
  for (const auto& row : rows) {
    content.rows.push_back(model::NewDataRow{0, row.mimetype, row.data, row.data15, row.is_primary,
                                             row.is_super_primary});
  }
  return content;
}

std::string served_card(db::Connection& conn, std::int64_t raw_contact_id,
                        const std::string& name) {
  std::vector<vcard::RowView> views;
  return write_vcard(read_contact(conn, raw_contact_id, name), views);
}

// Whether storing the card would serve the card served now: then nothing is written, so that
// a client putting back what it read moves no counter, ETag or REV. The rows are those the
// store would write: `rows`, the card's rows as read, get their normalised numbers here.
bool serves_the_same(db::Connection& conn, const ContactRows& current, const vcard::ReadCard& card,
                     std::vector<model::DataRow>& rows, const std::string& served) {
  db::RawContact raw = current.raw;
  raw.display_name = card.display_name;
  for (auto& row : rows)
    row.data[3] = db::data::written_normalized_number(conn, row.mimetype, row.data);
  return vcard::serialize_vcard(current.uid, raw, rows) == served;
}

// Everything of a PUT that needs the store, in one transaction under the store lock.
WriteResult store_card(db::Connection& conn, const std::string& name, const vcard::ReadCard& card,
                       std::vector<model::DataRow> rows, card_writes::CardContent content,
                       const std::string& body, const WritePreconditions& conditions) {
  const auto& uid = card.uid;
  return db::ContactStore::in_transaction(conn, [&]() -> WriteResult {
    const auto holder = card_writes::holder_of(conn, name);
    const bool live = holder && !holder->deleted;
    std::optional<ContactRows> current;
    std::string served;
    std::optional<std::string> etag;
    if (live) {
      current = read_contact(conn, holder->raw_contact_id, name);
      std::vector<vcard::RowView> views;
      served = write_vcard(*current, views);
      etag = make_etag(served);
    }
    if (!preconditions_hold(conditions, etag)) return just(Outcome::PreconditionFailed);
    if (uid) {
      // A resource keeps its UID, and no two resources share one (RFC 6352 5.1).
      if (live && card_writes::served_uid(conn, holder->raw_contact_id, name) != *uid) {
        return uid_conflict(name);
      }
      if (auto other = card_writes::uid_holder(conn, *uid, name)) {
        return uid_conflict(std::move(*other));
      }
    }
    if (current && serves_the_same(conn, *current, card, rows, served)) {
      WriteResult same = just(Outcome::Unchanged);
      if (served == body) same.etag = etag;
      return same;
    }
    const auto now = platform::now_millis();
    std::int64_t raw_id = 0;
    if (holder) {
      raw_id = holder->raw_contact_id;
      card_writes::replace(conn, raw_id, std::move(content), now);
    } else {
      raw_id = card_writes::create(conn, name, kCardDavAccountType, kCardDavAccountName,
                                   std::move(content), now);
    }
    WriteResult result = just(live ? Outcome::Replaced : Outcome::Created);
    // With an ETag the client keeps its body as the resource; only when the server stores it
    // unchanged may it (RFC 6352 6.3.2.3).
    const auto now_served = served_card(conn, raw_id, name);
    if (now_served == body) result.etag = make_etag(now_served);
    result.contact_id = db::raw_contacts::contact_id_of(conn, raw_id);
    return result;
  });
}

WriteResult remove_card(db::Connection& conn, const std::string& name,
                        const WritePreconditions& conditions) {
  return db::ContactStore::in_transaction(conn, [&]() -> WriteResult {
    const auto holder = card_writes::holder_of(conn, name);
    if (!holder || holder->deleted) return just(Outcome::NotFound);
    const auto etag = make_etag(served_card(conn, holder->raw_contact_id, name));
    if (!preconditions_hold(conditions, etag)) return just(Outcome::PreconditionFailed);
    card_writes::remove(conn, holder->raw_contact_id, platform::now_millis());
    WriteResult result = just(Outcome::Deleted);
    result.contact_id = db::raw_contacts::contact_id_of(conn, holder->raw_contact_id);
    return result;
  });
}

template <class Job>
boost::asio::awaitable<WriteResult> run_write(const CardDavState& state, Job job) {
  auto writing = run_store_job(state, [job = std::move(job)](db::ContactStore& store) {
    return map_store_errors([&] { return job(store); });
  });
  co_return co_await std::move(writing);
}

Response answer(const WriteResult& result, const CardDavState& state) {
  switch (result.outcome) {
    case Outcome::Created:
    case Outcome::Replaced:
    case Outcome::Deleted: {
      const bool created = result.outcome == Outcome::Created;
      if (state.changed_hook) {
        state.changed_hook(result.contact_id, created                              ? "added"
                                              : result.outcome == Outcome::Deleted ? "deleted"
                                                                                   : "updated");
      }
      return written_response(created, result.etag);
    }
    case Outcome::Unchanged:
      return written_response(false, result.etag);
    case Outcome::NotFound:
      return not_found_response();
    case Outcome::PreconditionFailed:
      return precondition_failed_response();
    case Outcome::UidConflict: {
      std::string condition = "<CARD:no-uid-conflict><D:href>";
      append_xml_text(condition, kContactsPath);
      append_xml_text(condition, result.conflicting_name);
      condition += ".vcf</D:href></CARD:no-uid-conflict>";
      return dav_error_response(http::status::conflict, condition);
    }
    case Outcome::Unreadable:
      break;
  }
  return dav_error_response(http::status::bad_request, "<CARD:valid-address-data/>");
}

Response refusal_of_name() {
  return bad_request_response(
      "A contact's name must be one path segment: /addressbook/main/NAME.vcf, with NAME made of "
      "letters, digits, -._~!$&'()*+,;=:@ and %-escapes.");
}

}  // namespace

boost::asio::awaitable<Response> put_contact(const Request& request, std::string name,
                                             const CardDavState& state) {
  if (!is_resource_name(name)) co_return refusal_of_name();
  if (!declares_vcard(request)) {
    co_return dav_error_response(http::status::unsupported_media_type,
                                 "<CARD:supported-address-data/>");
  }
  if (request.body().size() > kMaxResourceBytes) {
    co_return dav_error_response(http::status::payload_too_large, "<CARD:max-resource-size/>");
  }
  // The card is read on the pool, before the store lock is taken.
  auto writing = run_write(state, [&name, &body = request.body(),
                                   conditions =
                                       read_write_preconditions(request)](db::ContactStore& store) {
    auto card = card_of(body);
    if (!card) return just(Outcome::Unreadable);
    // Rows built here, out of the lock; the store is read for their normalised numbers only.
    auto rows = vcard::stored_rows(*card, 0);
    auto content = content_of(*card, rows);
    return store.locked([&](db::Connection& conn) {
      return store_card(conn, name, *card, std::move(rows), std::move(content), body, conditions);
    });
  });
  co_return answer(co_await std::move(writing), state);
}

boost::asio::awaitable<Response> delete_contact(const Request& request, std::string name,
                                                const CardDavState& state) {
  if (!is_resource_name(name)) co_return refusal_of_name();
  auto writing = run_write(state, [&name, conditions = read_write_preconditions(request)](
                                      db::ContactStore& store) {
    return store.locked([&](db::Connection& conn) { return remove_card(conn, name, conditions); });
  });
  co_return answer(co_await std::move(writing), state);
}

}  // namespace kinroll::carddav
