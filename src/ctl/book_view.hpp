#pragma once
// A read-only look at the daemon's database, for what the D-Bus API has no call for: the raw
// contact of an aggregated contact, raw contacts by source id or CardDAV resource id, e-mail
// search, and whole raw contacts with their rows for the vCard writer. Opened read-only, so
// kinrollctl can never write the address book except through the daemon.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ctl/people_records.hpp"
#include "db/connection.hpp"
#include "db/raw_contacts.hpp"
#include "model/data_row.hpp"

namespace kinroll::ctl {

// One raw contact as the vCard writer needs it.
struct StoredContact {
  db::RawContact raw;
  std::optional<std::string> carddav_uid;
  std::vector<model::DataRow> rows;  // by ascending id
};

class BookView {
 public:
  // Opens the database where the daemon keeps it; the daemon should have been reached first,
  // so that it exists and is up to date. Throws CtlError.
  static BookView open();

  // A consistent view over several reads, while the daemon goes on writing.
  class ReadScope {
   public:
    explicit ReadScope(BookView& view);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    db::Connection& conn_;
  };

  // Aggregated contact id -> its live raw contact.
  std::unordered_map<std::int64_t, std::int64_t> live_raw_by_contact();
  // The live raw contacts, by ascending id.
  std::vector<std::int64_t> live_raw_ids();
  bool is_live(std::int64_t raw_contact_id);
  // The e-mail addresses of each live raw contact, by ascending row id.
  std::unordered_map<std::int64_t, std::vector<TypedValue>> live_emails();
  // Source id -> live raw contact of one account.
  std::unordered_map<std::string, std::int64_t> live_by_sourceid(const std::string& account_type,
                                                                 const std::string& account_name);
  // CardDAV resource id -> live raw contact.
  std::unordered_map<std::string, std::int64_t> live_by_carddav_uid();
  // Whether some of these live raw contacts have no CardDAV resource id yet.
  bool missing_carddav_uids(const std::vector<std::int64_t>& raw_contact_ids);
  // Nothing when it is deleted or does not exist.
  std::optional<StoredContact> load(std::int64_t raw_contact_id);
  // Every live raw contact by ascending id, with its rows of `mimetypes` only and without their
  // blobs: what a look over the whole book needs, read in two queries.
  std::vector<StoredContact> live_contacts(std::span<const std::string_view> mimetypes);

  // The lowest and the highest raw contact id, deleted ones too; nothing when there is none.
  std::optional<std::pair<std::int64_t, std::int64_t>> raw_id_span();
  // Each live raw contact with an id from `first` to `last`, in id order, all read in one
  // snapshot. The record passed to `visit` is reused for the next one.
  void visit_people(std::int64_t first, std::int64_t last,
                    const std::function<void(const PersonRecord&)>& visit);

 private:
  explicit BookView(db::Connection conn) : conn_(std::move(conn)) {}

  db::Connection conn_;
};

}  // namespace kinroll::ctl
