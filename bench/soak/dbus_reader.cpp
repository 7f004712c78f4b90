/*
 * Goes round a table of read methods, calling one per turn for a randomly picked contact and
 * judging the reply with the function the table pairs with that method. An error reply, a wrong
 * value and an answer of the wrong shape are each tallied as an error, and the loop goes on. Any
 * other exception, such as a failure to connect, ends the reader with one last tally entry. The
 * book is only read here, so the readers can share it.
 */
#include "dbus_reader.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>

#include "bus_client.hpp"
#include "contact_change.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"

namespace kinroll::soak {

namespace {

using platform::MessageReader;
using platform::MessageWriter;

constexpr auto kReadTimeout = std::chrono::seconds(30);

// One read method: its arguments for a contact, and whether its answer is right for it.
struct Probe {
  const char* method;
  std::function<void(MessageWriter&, const BookContact&)> arguments;
  // Reads the fields in the order of the signature and may stop as soon as the verdict is clear.
  // It may also throw on an unexpected shape, which the caller counts as a wrong answer.
  std::function<bool(MessageReader&, const BookContact&)> answer_is_right;
};

// Ids have 64 bits in the book but travel as D-Bus type u, so what is sent and what is compared
// both go through this narrowing.
std::uint32_t wire(std::int64_t id) {
  return static_cast<std::uint32_t>(id);
}

// Walks an array of structs of `contents`; true when `matches` holds for one of them.
bool any_entry(MessageReader& reader, const char* array, const char* contents,
               const std::function<bool(MessageReader&)>& matches) {
  // A reply that does not open as the expected array holds no match.
  if (!reader.enter_array(array)) return false;
  bool found = false;
  while (reader.enter_struct(contents)) {
    // The match may leave fields unread, as when the id alone decides. A container can only be
    // left at its end, so the loop below skips what remains before the exit.
    found = matches(reader) || found;
    while (!reader.at_end()) reader.skip();
    reader.exit();
  }
  return found;
}

std::vector<Probe> probes() {
  return {
      {"GetRawContact",
       [](MessageWriter& w, const BookContact& c) { w.append(wire(c.raw_contact_id)); },
       [](MessageReader& r, const BookContact& c) {
         // Only the first two of the nine fields are compared. The && operator evaluates from left
         // to right, which keeps the reads in the order of the message.
         return r.enter_struct("uussssuxx") && r.read<std::uint32_t>() == wire(c.raw_contact_id) &&
                r.read<std::uint32_t>() == wire(c.contact_id);
       }},
      {"GetContact", [](MessageWriter& w, const BookContact& c) { w.append(wire(c.contact_id)); },
       [](MessageReader& r, const BookContact& c) {
         return r.enter_struct("usubuxx") && r.read<std::uint32_t>() == wire(c.contact_id) &&
                r.read_string() == c.display_name;
       }},
      {"GetData", [](MessageWriter& w, const BookContact& c) { w.append(wire(c.phone_row_id)); },
       [](MessageReader& r, const BookContact& c) {
         return r.enter_struct("usua{sv}bbu") && r.read<std::uint32_t>() == wire(c.phone_row_id) &&
                r.read_string() == kPhoneMime && r.read<std::uint32_t>() == wire(c.raw_contact_id);
       }},
      {"QueryData",
       [](MessageWriter& w, const BookContact& c) {
         w.append(wire(c.raw_contact_id)).append(kPhoneMime);
       },
       [](MessageReader& r, const BookContact& c) {
         return any_entry(r, "(usua{sv}bbu)", "usua{sv}bbu", [&](MessageReader& e) {
           // One matching row is enough: other phone rows of the same raw contact do not make the
           // answer wrong.
           return e.read<std::uint32_t>() == wire(c.phone_row_id);
         });
       }},
      // The display name as a filter finds this contact and only a few others ("Person 12" also
      // finds "Person 120"); aggregated contacts keep the name they were created with.
      {"QueryContacts", [](MessageWriter& w, const BookContact& c) { w.append(c.display_name); },
       [](MessageReader& r, const BookContact& c) {
         return any_entry(r, "(uss)", "uss", [&](MessageReader& e) {
           return e.read<std::uint32_t>() == wire(c.contact_id);
         });
       }},
      // The starting phone row has the lowest id of the contact's phones, so it is the one
      // listed even after writers added more.
      {"QueryContactsFull",
       [](MessageWriter& w, const BookContact& c) { w.append(c.display_name); },
       [](MessageReader& r, const BookContact& c) {
         return any_entry(r, "(ussbsis)", "ussbsis", [&](MessageReader& e) {
           // Entries of other contacts are given up after the id; any_entry skips the rest of
           // them.
           if (e.read<std::uint32_t>() != wire(c.contact_id)) return false;
           // In ussbsis two strings and a flag stand between the id and the number, and they must
           // be read to reach it.
           e.read_string();
           e.read_string();
           e.read<bool>();
           return e.read_string() == c.number;
         });
       }},
      {"SearchByPhoneNumber", [](MessageWriter& w, const BookContact& c) { w.append(c.number); },
       [](MessageReader& r, const BookContact& c) {
         if (!r.enter_array("u")) return false;
         // The read stands before "|| found" so that it runs for every element. The other way
         // round, nothing would move the reader on after the first hit and the loop would never
         // end.
         bool found = false;
         while (!r.at_end()) found = r.read<std::uint32_t>() == wire(c.raw_contact_id) || found;
         return found;
       }},
  };
}

}  // namespace

void run_reader(int reader, const std::string& bus_address, const StartingBook& book, Tally& tally,
                std::stop_token stop) {
  try {
    testing::BusClient client(bus_address);
    const auto all = probes();
    // A fixed seed for each reader gives it the same sequence of contacts in every run, different
    // from that of the others.
    std::mt19937 random(104729u * static_cast<unsigned>(reader + 1));
    // Inclusive bounds: the book must not be empty.
    std::uniform_int_distribution<std::size_t> pick(0, book.contacts.size() - 1);
    // Readers start at different methods: reader 3 begins with QueryData, and with seven probes
    // reader 7 begins with GetRawContact again, as reader 0 does.
    for (std::size_t n = static_cast<std::size_t>(reader); !stop.stop_requested(); ++n) {
      const auto& probe = all[n % all.size()];
      const auto& contact = book.contacts[pick(random)];
      const std::string kind = std::string("read ") + probe.method;
      auto call = contacts_call(client, probe.method);
      {
        MessageWriter writer(call.get());
        probe.arguments(writer, contact);
      }
      const auto reply = client.call(call, kReadTimeout);
      if (!reply.ok()) {
        tally.error(kind, reply.error_name, reply.error_message);
        continue;
      }
      MessageReader answer(reply.message.get());
      bool right = false;
      // Caught here because the outer handler would end the whole reader over one odd answer.
      try {
        right = probe.answer_is_right(answer, contact);
      } catch (const std::exception&) {
        // An answer of the wrong shape is as wrong as one about another contact.
      }
      if (!right) {
        tally.error(kind, "wrong answer", "raw contact " + std::to_string(contact.raw_contact_id));
        continue;
      }
      // Only right answers get here, so a call counts either as a request or as an error.
      tally.request(kind);
    }
  } catch (const std::exception& e) {
    tally.error("read thread", "ended", e.what());
  }
}

}  // namespace kinroll::soak
