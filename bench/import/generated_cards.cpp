/*
 * Builds the same generated people in two forms: vCard 3.0 text written to a file, and finished
 * D-Bus messages that are returned unsent. Both writers ask person() for index i and keep nothing
 * between cards, so card i of the file and item i of the batches agree as long as both take their
 * values from there. The file side wraps its long lines with folded(); the message side nests its
 * containers through add_entry() and add_data().
 */
#include "generated_cards.hpp"

#include <fstream>

#include "dbus/codec.hpp"
#include "model/data_fields.hpp"
#include "platform/bus_messages.hpp"
#include "platform/crypto.hpp"

namespace kinroll::bench {
namespace {

constexpr std::size_t kPhotoBytes = 20 * 1024;

struct Person {
  std::string given;
  std::string family;
  std::string mobile;
  std::string work;
  std::string email;
  std::string street;
  std::string city;
  std::string postcode;
  std::string note;
  model::Bytes photo;
};

// Everything is derived from i, so repeated calls with one index give equal people. The moduli
// make some values recur: person 1000 is of Family23, lives at 1 Long Street in City0 with
// postcode 11000, and has a photo.
Person person(std::size_t i) {
  Person p;
  p.given = "Given" + std::to_string(i);
  p.family = "Family" + std::to_string(i % 977);
  p.mobile = "+49 151 " + std::to_string(1000000 + i);
  p.work = "+49 30 " + std::to_string(2000000 + i);
  p.email = "person" + std::to_string(i) + "@example.org";
  p.street = std::to_string(i % 200 + 1) + " Long Street";
  p.city = "City" + std::to_string(i % 50);
  p.postcode = std::to_string(10000 + i % 9000);
  p.note = "Met at event " + std::to_string(i) + ", likes tea";
  if (i % 10 == 0) {
    // The cast keeps the low eight bits of the index, so person 260's photo is filled with the
    // byte 4.
    p.photo.assign(kPhotoBytes, static_cast<std::uint8_t>(i));
    const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    // The JPEG opening bytes replace the first four filler bytes, so the photo stays at 20,480
    // bytes.
    std::copy(std::begin(jpeg), std::end(jpeg), p.photo.begin());
  }
  return p;
}

// Wraps a content line at 75 bytes: the first piece takes 75, each later one a space and 74 more.
// A line of 160 bytes becomes pieces of 75, 74 and 11. The CRLF is added here, so callers pass the
// line without one; an empty line yields nothing at all.
std::string folded(const std::string& line) {
  std::string out;
  for (std::size_t at = 0; at < line.size(); at += at == 0 ? 75 : 74) {
    if (at > 0) out += ' ';
    out += line.substr(at, at == 0 ? 75 : 74) + "\r\n";
  }
  return out;
}

// Needs an open a{sv} in the writer, since it adds just one entry to it.
void add_entry(platform::MessageWriter& w, const char* key, const model::FieldValue& value) {
  w.open_dict_entry("sv").append(key);
  dbus::encode_field_value(w, value);
  w.close();
}

// Writes one complete add_data operation into the open operation array. The two closes at the end
// shut the a{sv} and then the struct, so the next operation can follow directly.
void add_data(platform::MessageWriter& w, const std::string& target, std::string_view mimetype,
              const std::vector<std::pair<const char*, model::FieldValue>>& fields) {
  w.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
  add_entry(w, "mimetype", std::string(mimetype));
  for (const auto& [key, value] : fields) add_entry(w, key, value);
  w.close().close();
}

}  // namespace

void write_cards(const std::filesystem::path& file, std::size_t count) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < count; ++i) {
    const auto p = person(i);
    // FN puts the given name first, N the family name. The empty places between semicolons hold
    // the position of unused parts, such as the region between city and postcode.
    out << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-" << i << "\r\nFN:" << p.given << ' '
        << p.family << "\r\nN:" << p.family << ';' << p.given << ";;;\r\n"
        << "TEL;TYPE=CELL:" << p.mobile << "\r\nTEL;TYPE=WORK:" << p.work
        << "\r\nEMAIL;TYPE=HOME:" << p.email << "\r\nADR;TYPE=HOME:;;" << p.street << ';' << p.city
        << ";;" << p.postcode << ";Germany\r\n"
        << folded("NOTE:" + p.note);
    if (!p.photo.empty()) {
      out << folded("PHOTO;ENCODING=b;TYPE=JPEG:" +
                    platform::base64_encode(std::string_view(
                        reinterpret_cast<const char*>(p.photo.data()), p.photo.size())));
    }
    out << "END:VCARD\r\n";
  }
}

// Splits the people into consecutive messages: 1,200 cards at 500 each give batches of 500, 500
// and 200, and a count of 0 gives none. per_batch must be above zero, because the loop advances by
// it.
std::vector<platform::MessagePtr> batch_calls(sd_bus* bus, std::size_t count,
                                              std::size_t per_batch) {
  std::vector<platform::MessagePtr> calls;
  for (std::size_t first = 0; first < count; first += per_batch) {
    auto call = platform::new_method_call(bus, "org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                          "org.quorvel.Contacts1", "ApplyBatch");
    platform::MessageWriter w(call.get());
    w.open_array("(ssa{sv})");
    const std::size_t last = std::min(count, first + per_batch);
    for (std::size_t i = first; i < last; ++i) {
      const auto p = person(i);
      const auto name = p.given + " " + p.family;
      w.open_struct("ssa{sv}").append("insert_raw").append("").open_array("{sv}");
      add_entry(w, "account_type", std::string("org.quorvel.vcard-import"));
      add_entry(w, "account_name", std::string("import"));
      add_entry(w, "sourceid", "bench-" + std::to_string(i));
      add_entry(w, "display_name", name);
      w.close().close();
      // The reference counts the cards inserted by this message, not its operations, of which a
      // card has seven, or eight with a photo. It starts again at @0 in each message: with batches
      // of 500, card 501 is @1 of the second.
      const auto target = "@" + std::to_string(i - first);
      add_data(w, target, model::kMimeName,
               {{"display_name", name}, {"given_name", p.given}, {"family_name", p.family}});
      // The type numbers go with the labels in write_cards(): 2 with CELL, 3 with WORK, and 1 with
      // HOME for the e-mail and the address. Change both sides together.
      add_data(w, target, model::kMimePhone, {{"number", p.mobile}, {"type", 2}});
      add_data(w, target, model::kMimePhone, {{"number", p.work}, {"type", 3}});
      add_data(w, target, model::kMimeEmail, {{"address", p.email}, {"type", 1}});
      add_data(w, target, model::kMimePostal,
               {{"street", p.street},
                {"city", p.city},
                {"postcode", p.postcode},
                {"country", std::string("Germany")},
                {"type", 1}});
      add_data(w, target, model::kMimeNote, {{"note", p.note}});
      if (!p.photo.empty()) add_data(w, target, model::kMimePhoto, {{"photo", p.photo}});
    }
    w.close();
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace kinroll::bench
