// The ETags a listing serves are kept from one listing to the next: every kind of change of what
// a vCard is written from, made through a D-Bus method, a batch or a CardDAV write, must show in
// the next listing exactly as a fresh GET of each contact shows it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "batch_ops.hpp"
#include "carddav_fixture.hpp"
#include "http_client.hpp"
#include "model/data_fields.hpp"

namespace kinroll::testing {
namespace {

using batch::Op;
using batch::Value;

// What a listing says of one contact.
struct Listed {
  std::string etag;
  std::string length;
  bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, Listed>;  // by uid

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const auto begin = text.find(open);
  if (begin == std::string::npos) return {};
  const auto from = begin + open.size();
  return text.substr(from, text.find(close, from) - from);
}

std::string unquoted(std::string etag) {
  for (std::size_t at; (at = etag.find("&quot;")) != std::string::npos;) etag.replace(at, 6, "\"");
  return etag;
}

// The contact blocks of a multistatus answer; 404 blocks are left out.
Listing listing_of(const HttpResponse& response) {
  EXPECT_EQ(response.status, 207);
  Listing listing;
  const std::string& body = response.body;
  for (auto at = body.find("<D:response>"); at != std::string::npos;) {
    const auto next = body.find("<D:response>", at + 1);
    const auto block = body.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    const auto href = between(block, "<D:href>/addressbook/main/", ".vcf</D:href>");
    if (href.empty() || block.find("<D:getetag>") == std::string::npos) continue;
    listing[href] = {unquoted(between(block, "<D:getetag>", "</D:getetag>")),
                     between(block, "<D:getcontentlength>", "</D:getcontentlength>")};
  }
  return listing;
}

void append_dict(platform::MessageWriter& w,
                 const std::vector<std::pair<std::string, Value>>& fields) {
  w.open_array("{sv}");
  for (const auto& [key, value] : fields) {
    w.open_dict_entry("sv").append(key);
    value(w);
    w.close();
  }
  w.close();
}

std::vector<std::uint8_t> png(std::uint8_t last) {
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, last};
}

const Headers kCardType = {{"Content-Type", "text/vcard; charset=utf-8"}};

class CardDavServedEtagsTest : public CardDavTest {
 public:
  CardDavServedEtagsTest() : CardDavTest(BookAccess::Writable) {}
  using CardDavTest::request;
  using CardDavTest::uid_of;

  // Ann Lee (a name row, a phone), Bo (a display name only) and Cy Oz (a name row, a photo).
  void SetUp() override {
    ann = add_contact("Ann", "Lee");
    ann_phone = add_data(ann, testing::kPhone, {{"number", batch::text("+49 30 1234567")}});
    bo = insert("Bo");
    cy = add_contact("Cy", "Oz");
    cy_photo = add_data(cy, std::string(model::kMimePhoto), {{"photo", batch::bytes(png(1))}});
    ASSERT_EQ(request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}}).status, 207);
    ann_name = static_cast<std::uint32_t>(
        db_int("SELECT _id FROM data WHERE mimetype = 'vnd.android.cursor.item/name' AND "
               "raw_contact_id = " +
               std::to_string(ann)));
  }

  std::uint32_t insert(const std::string& name) {
    auto reply = call("InsertRawContact", [&](platform::MessageWriter& w) {
      append_text_dict(w, {{"display_name", name}});
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return platform::MessageReader(reply.message.get()).read<std::uint32_t>();
  }
  std::uint32_t add_data(std::uint32_t raw, const std::string& mimetype,
                         const std::vector<std::pair<std::string, Value>>& fields) {
    auto reply = call("AddData", [&](platform::MessageWriter& w) {
      w.append(raw).append(mimetype);
      append_dict(w, fields);
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
    return platform::MessageReader(reply.message.get()).read<std::uint32_t>();
  }
  void update_data(std::uint32_t id, const std::vector<std::pair<std::string, Value>>& fields) {
    auto reply = call("UpdateData", [&](platform::MessageWriter& w) {
      w.append(id);
      append_dict(w, fields);
    });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
  }
  void expect_ok(const char* method, std::uint32_t id,
                 const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    auto reply = call(method, [&](platform::MessageWriter& w) {
      w.append(id);
      if (std::string(method) == "UpdateRawContact") append_text_dict(w, texts);
    });
    EXPECT_TRUE(reply.ok()) << method << ": " << outcome(reply);
  }
  void apply(const std::vector<Op>& ops) {
    auto reply = call("ApplyBatch", [&](platform::MessageWriter& w) { batch::append_ops(w, ops); });
    EXPECT_TRUE(reply.ok()) << outcome(reply);
  }
  int put(const std::string& name, const std::string& card) {
    return request("PUT", "/addressbook/main/" + name + ".vcf", kCardType, card).status;
  }
  int remove(std::uint32_t raw) {
    return request("DELETE", "/addressbook/main/" + uid_of(raw) + ".vcf").status;
  }
  // The card a GET serves, with one more line before its end.
  std::string served_with(std::uint32_t raw, const std::string& line) {
    auto card = request("GET", "/addressbook/main/" + uid_of(raw) + ".vcf").body;
    card.insert(card.rfind("END:VCARD"), line + "\r\n");
    return card;
  }

  // The listing of every ETag, the same in a PROPFIND, a sync-collection without vCards and a
  // multiget of every contact with vCards, and each contact's ETag and length as a GET gives
  // them.
  Listing checked_listing() {
    const auto listing = listing_of(request("PROPFIND", "/addressbook/main/", {{"Depth", "1"}}));
    EXPECT_EQ(listing_of(request("REPORT", "/addressbook/main/", {},
                                 "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/>"
                                 "<D:prop><D:getetag/></D:prop></D:sync-collection>")),
              listing)
        << "sync-collection";
    std::string hrefs;
    for (const auto& [uid, listed] : listing) {
      hrefs += "<D:href>/addressbook/main/" + uid + ".vcf</D:href>";
      const auto got = request("GET", "/addressbook/main/" + uid + ".vcf");
      EXPECT_EQ(got.status, 200) << uid;
      EXPECT_EQ(listed, (Listed{got.header("ETag").value_or(""), std::to_string(got.body.size())}))
          << uid;
    }
    EXPECT_EQ(
        listing_of(request(
            "REPORT", "/addressbook/main/", {},
            "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
            "<D:prop><D:getetag/><C:address-data/></D:prop>" +
                hrefs + "</C:addressbook-multiget>")),
        listing)
        << "multiget";
    return listing;
  }

  std::uint32_t ann = 0, ann_name = 0, ann_phone = 0, bo = 0, cy = 0, cy_photo = 0;
};

// What a change does to the listing.
enum class Effect { Changed, Gone, Added };

struct Change {
  const char* name;
  Effect effect;
  // The raw contact changed (nothing for an added one); run between two listings.
  std::function<std::uint32_t(CardDavServedEtagsTest&)> change;
  // Run before the first listing.
  std::function<void(CardDavServedEtagsTest&)> prepare = {};
};

void PrintTo(const Change& change, std::ostream* out) {
  *out << change.name;
}

class CardDavServedEtagsTableTest : public CardDavServedEtagsTest,
                                    public ::testing::WithParamInterface<Change> {};

TEST_P(CardDavServedEtagsTableTest, TheNextListingShowsTheChangeAsAGetDoes) {
  const auto& change = GetParam();
  if (change.prepare) change.prepare(*this);
  const auto before = checked_listing();
  const auto raw = change.change(*this);
  const auto after = checked_listing();
  switch (change.effect) {
    case Effect::Changed: {
      const auto uid = uid_of(raw);
      ASSERT_TRUE(before.count(uid) && after.count(uid)) << uid;
      EXPECT_NE(after.at(uid).etag, before.at(uid).etag);
      EXPECT_EQ(after.size(), before.size());
      break;
    }
    case Effect::Gone:
      EXPECT_EQ(before.count(uid_of(raw)), 1u);
      EXPECT_EQ(after.count(uid_of(raw)), 0u);
      EXPECT_EQ(after.size() + 1, before.size());
      break;
    case Effect::Added:
      EXPECT_EQ(after.size(), before.size() + 1);
      break;
  }
  // Every other contact keeps its ETag.
  std::size_t kept = 0;
  for (const auto& [uid, listed] : before) kept += after.count(uid) && after.at(uid) == listed;
  EXPECT_EQ(kept, before.size() - (change.effect == Effect::Added ? 0 : 1));
}

using T = CardDavServedEtagsTest;
const std::string kNote(model::kMimeNote);

INSTANTIATE_TEST_SUITE_P(
    Changes, CardDavServedEtagsTableTest,
    ::testing::Values(
        // D-Bus methods, one change each.
        Change{"UpdateRawContactDisplayName", Effect::Changed,
               [](T& book) {
                 book.expect_ok("UpdateRawContact", book.bo, {{"display_name", "Bo Renamed"}});
                 return book.bo;
               }},
        Change{"AddDataNote", Effect::Changed,
               [](T& book) {
                 book.add_data(book.ann, kNote, {{"note", batch::text("met <at> work & home")}});
                 return book.ann;
               }},
        Change{"UpdateDataName", Effect::Changed,
               [](T& book) {
                 book.update_data(book.ann_name, {{"given_name", batch::text("Anna")}});
                 return book.ann;
               }},
        Change{"DeleteDataPhone", Effect::Changed,
               [](T& book) {
                 book.expect_ok("DeleteData", book.ann_phone);
                 return book.ann;
               }},
        Change{"AddDataPhoto", Effect::Changed,
               [](T& book) {
                 book.add_data(book.bo, std::string(model::kMimePhoto),
                               {{"photo", batch::bytes(png(7))}});
                 return book.bo;
               }},
        Change{"UpdateDataPhotoBytes", Effect::Changed,
               [](T& book) {
                 book.update_data(book.cy_photo, {{"photo", batch::bytes(png(2))}});
                 return book.cy;
               }},
        Change{"AddDataKeptProperty", Effect::Changed,
               [](T& book) {
                 book.add_data(book.cy, std::string(model::kMimeVcardProperty),
                               {{"data2", batch::text("X-ABLABEL")}, {"data4", batch::text("x")}});
                 return book.cy;
               }},
        Change{"AddDataKeptUid", Effect::Changed,
               [](T& book) {
                 book.add_data(
                     book.cy, std::string(model::kMimeVcardProperty),
                     {{"data2", batch::text("UID")}, {"data4", batch::text("cy-card-1")}});
                 return book.cy;
               }},
        Change{"DeleteRawContact", Effect::Gone,
               [](T& book) {
                 book.expect_ok("DeleteRawContact", book.cy);
                 return book.cy;
               }},
        Change{"InsertRawContactWithData", Effect::Added,
               [](T& book) {
                 book.add_data(book.insert("Di"), kNote, {{"note", batch::text("new")}});
                 return 0u;
               }},
        // Batches.
        Change{"BatchUpdateRaw", Effect::Changed,
               [](T& book) {
                 book.apply({{"update_raw",
                              std::to_string(book.bo),
                              {{"display_name", batch::text("Bo Batched")}}}});
                 return book.bo;
               }},
        Change{"BatchAddData", Effect::Changed,
               [](T& book) {
                 book.apply(
                     {{"add_data",
                       std::to_string(book.ann),
                       {{"mimetype", batch::text(kNote)}, {"note", batch::text("batched")}}}});
                 return book.ann;
               }},
        Change{"BatchUpdateData", Effect::Changed,
               [](T& book) {
                 book.apply({{"update_data",
                              std::to_string(book.ann_phone),
                              {{"number", batch::text("+49 30 7654321")}}}});
                 return book.ann;
               }},
        Change{"BatchDeleteData", Effect::Changed,
               [](T& book) {
                 book.apply({{"delete_data", std::to_string(book.cy_photo)}});
                 return book.cy;
               }},
        Change{"BatchDeleteRaw", Effect::Gone,
               [](T& book) {
                 book.apply({{"delete_raw", std::to_string(book.ann)}});
                 return book.ann;
               }},
        Change{"BatchInsertRawWithData", Effect::Added,
               [](T& book) {
                 book.apply({{"insert_raw", "", {{"display_name", batch::text("Ed")}}},
                             {"add_data",
                              "@0",
                              {{"mimetype", batch::text(kNote)}, {"note", batch::text("new")}}}});
                 return 0u;
               }},
        // CardDAV writes.
        Change{"PutReplacing", Effect::Changed,
               [](T& book) {
                 const auto card = book.served_with(book.ann, "NOTE:put over CardDAV");
                 EXPECT_EQ(book.put(book.uid_of(book.ann), card), 204);
                 return book.ann;
               }},
        Change{"PutCreating", Effect::Added,
               [](T& book) {
                 EXPECT_EQ(book.put("new-card-1",
                                    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:new-card-1\r\nFN:Fay\r\n"
                                    "N:;Fay;;;\r\nEND:VCARD\r\n"),
                           201);
                 return 0u;
               }},
        Change{"DeleteOverCardDav", Effect::Gone,
               [](T& book) {
                 EXPECT_EQ(book.remove(book.bo), 204);
                 return book.bo;
               }},
        Change{"PutRevivingADeletedCard", Effect::Added,
               [](T& book) {
                 EXPECT_EQ(book.put(book.uid_of(book.bo),
                                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Back\r\n"
                                    "N:;Bo;;;\r\nEND:VCARD\r\n"),
                           201);
                 return 0u;
               },
               [](T& book) { EXPECT_EQ(book.remove(book.bo), 204); }}),
    [](const ::testing::TestParamInfo<Change>& tested) { return tested.param.name; });

}  // namespace
}  // namespace kinroll::testing
