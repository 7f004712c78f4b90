/*
 * Fills an address book with made-up contacts by sending ApplyBatch calls through the harness's
 * bus client. person() derives a contact's text from its number alone, and the write functions
 * turn it into one insert_raw operation followed by add_data operations, inside an array the
 * caller has opened. A reply that is not ok throws; add_contacts also counts the rows in the
 * reply, while the other two entry points rely on its status.
 */
#include "fill.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dict_entry.hpp"

namespace kinroll::bench_carddav {

namespace {

using testing::append_entry;

// 500 contacts of 7 operations each: 3,500 operations per call.
constexpr int kContactsPerBatch = 500;
// Must equal the operations write_contact writes: insert_raw, name, two phones, e-mail, postal
// address and note make 7. add_contacts checks the reply against it, so an operation added there
// without changing this makes the fill throw.
constexpr int kOpsPerContact = 7;

constexpr const char* kNameMime = "vnd.android.cursor.item/name";
constexpr const char* kPhoneMime = "vnd.android.cursor.item/phone_v2";
constexpr const char* kEmailMime = "vnd.android.cursor.item/email_v2";
constexpr const char* kPostalMime = "vnd.android.cursor.item/postal-address_v2";
constexpr const char* kNoteMime = "vnd.android.cursor.item/note";
constexpr const char* kPhotoMime = "vnd.android.cursor.item/photo";

struct Person {
  std::string given, family, mobile, home, email, street, city, postcode, note;
};

// Pads with leading zeros, so digits(7, 7919) gives "0007919". The width is a minimum: a longer
// value is kept whole.
std::string digits(int width, long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*ld", width, value);
  return text;
}

Person person(int i) {
  static constexpr const char* kGiven[] = {"Anna",  "Ben",  "Carla", "David", "Eva", "Finn",
                                           "Greta", "Hugo", "Ida",   "Jonas", "Kim", "Lena"};
  static constexpr const char* kFamily[] = {"Becker",  "Fischer", "Hoffmann", "Koch",  "Meyer",
                                            "Richter", "Schmidt", "Wagner",   "Weber", "Wolf"};
  static constexpr const char* kCity[] = {"Berlin", "Hamburg", "München", "Köln", "Leipzig"};
  Person p;
  p.given = kGiven[(i * 7) % 12];
  p.family = kFamily[(i * 13) % 10];
  // The L makes the product a long: as an int it would overflow from person 20,506 on.
  p.mobile = "+49 171 " + digits(7, (i * 104729L) % 10000000);
  p.home = "+49 30 " + digits(7, (i * 7919L) % 10000000);
  p.email = p.given + "." + p.family + "." + std::to_string(i) + "@example.org";
  p.street = "Hauptstraße " + std::to_string(1 + i % 180);
  p.city = kCity[i % 5];
  p.postcode = digits(5, 10000 + (i * 31L) % 89999);
  p.note = "Met at the meetup, table " + std::to_string(i % 40) + "; call back after 6 pm";
  return p;
}

// Opens an add_data operation on the raw contact inserted by operation `target`.
void open_add_data(platform::MessageWriter& writer, const std::string& target, const char* mime) {
  writer.open_struct("ssa{sv}").append("add_data").append(target).open_array("{sv}");
  append_entry(writer, "mimetype", std::string(mime));
}

// Closes the a{sv} array and then the operation's struct, the reverse of how they were opened; an
// operation needs this before the next one opens.
void close_op(platform::MessageWriter& writer) {
  writer.close().close();
}

// A raw contact with p's name; `target` refers to it in the operations after it.
void write_named_raw(platform::MessageWriter& writer, const Person& p, const std::string& target) {
  writer.open_struct("ssa{sv}").append("insert_raw").append("").open_array("{sv}");
  append_entry(writer, "display_name", p.given + " " + p.family);
  close_op(writer);

  open_add_data(writer, target, kNameMime);
  append_entry(writer, "given_name", p.given);
  append_entry(writer, "family_name", p.family);
  close_op(writer);
}

void write_contact(platform::MessageWriter& writer, const Person& p, int back_reference) {
  const std::string target = "@" + std::to_string(back_reference);
  write_named_raw(writer, p, target);

  open_add_data(writer, target, kPhoneMime);
  append_entry(writer, "number", p.mobile);
  append_entry(writer, "type", std::int32_t{2});
  close_op(writer);

  open_add_data(writer, target, kPhoneMime);
  append_entry(writer, "number", p.home);
  append_entry(writer, "type", std::int32_t{1});
  close_op(writer);

  open_add_data(writer, target, kEmailMime);
  append_entry(writer, "address", p.email);
  close_op(writer);

  open_add_data(writer, target, kPostalMime);
  append_entry(writer, "street", p.street);
  append_entry(writer, "city", p.city);
  append_entry(writer, "postcode", p.postcode);
  append_entry(writer, "country", std::string("Germany"));
  close_op(writer);

  open_add_data(writer, target, kNoteMime);
  append_entry(writer, "note", p.note);
  close_op(writer);
}

void write_photo_contact(platform::MessageWriter& writer, const Person& p,
                         std::span<const std::uint8_t> photo) {
  write_named_raw(writer, p, "@0");
  open_add_data(writer, "@0", kPhotoMime);
  append_entry(writer, "photo", photo);
  close_op(writer);
}

// Expects one struct per operation and checks its string, skipping the dictionary beside it.
// Anything but "id" throws, so the count covers only operations that report a created row.
std::size_t count_created(const testing::BusClient::Reply& reply) {
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("(sa{sv})")) throw std::runtime_error("ApplyBatch replied oddly");
  std::size_t count = 0;
  while (reader.enter_struct("sa{sv}")) {
    if (reader.read_string() != "id") throw std::runtime_error("an operation created no row");
    reader.skip();
    reader.exit();
    ++count;
  }
  return count;
}

}  // namespace

double add_one_contact(testing::ServiceHarness& harness, int i) {
  const auto call = harness.new_call("ApplyBatch", [&](platform::MessageWriter& writer) {
    writer.open_array("(ssa{sv})");
    write_contact(writer, person(i), 0);
    writer.close();
  });
  // The message is already built here, so the time leaves out writing the operations.
  const auto begin = std::chrono::steady_clock::now();
  const auto reply = harness.client().call(call, std::chrono::minutes(1));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  if (!reply.ok()) throw std::runtime_error("ApplyBatch failed: " + testing::outcome(reply));
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

void add_photo_contacts(testing::ServiceHarness& harness, int count, std::size_t photo_bytes) {
  // The fixed seed gives the same photo bytes in every run; the generator runs on from one contact
  // to the next, so each call gets newly drawn bytes.
  std::mt19937 random(20240611u);
  std::vector<std::uint8_t> photo(photo_bytes);
  for (int i = 0; i < count; ++i) {
    for (auto& byte : photo) byte = static_cast<std::uint8_t>(random());
    const auto call = harness.new_call("ApplyBatch", [&](platform::MessageWriter& writer) {
      writer.open_array("(ssa{sv})");
      write_photo_contact(writer, person(i), photo);
      writer.close();
    });
    const auto reply = harness.client().call(call, std::chrono::minutes(1));
    if (!reply.ok()) throw std::runtime_error("ApplyBatch failed: " + testing::outcome(reply));
  }
}

int add_contacts(testing::ServiceHarness& harness, int count) {
  int batches = 0;
  for (int first = 0; first < count; first += kContactsPerBatch) {
    // The last batch may be short: a count of 1,200 goes out as 500, 500 and 200 contacts, whose
    // replies must hold 3,500, 3,500 and 1,400 results, and 3 is returned. A count of 0 sends
    // nothing.
    const int last = std::min(count, first + kContactsPerBatch);
    const auto call = harness.new_call("ApplyBatch", [&](platform::MessageWriter& writer) {
      writer.open_array("(ssa{sv})");
      for (int i = first; i < last; ++i) write_contact(writer, person(i), i - first);
      writer.close();
    });
    const auto reply = harness.client().call(call, std::chrono::minutes(5));
    if (!reply.ok()) {
      throw std::runtime_error("ApplyBatch failed: " + testing::outcome(reply));
    }
    if (count_created(reply) != static_cast<std::size_t>((last - first) * kOpsPerContact)) {
      throw std::runtime_error("ApplyBatch returned too few results");
    }
    ++batches;
  }
  return batches;
}

}  // namespace kinroll::bench_carddav
