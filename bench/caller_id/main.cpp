// Caller ID on a German user's book of 100,000 contacts (numbers typed as people type them:
// national forms with area codes, mobile numbers, some foreign ones, some with extensions; the
// same subscriber number under several area codes, so that most lookups have strangers among
// their candidates):
//   - SearchByPhoneNumber's round trip over the bus, median and p99, against a floor: a minimal
//     service on plain sd-bus answering a string with an empty array of ids, called by the same
//     client on the same bus, the two measured in alternating blocks;
//   - the store's search alone (no bus), median and p99.
// The lookups: a contact's number in international form, in national form, and numbers of no
// contact whose last seven digits are those of several contacts'.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "bus_client.hpp"
#include "db/contact_store.hpp"
#include "db/normalized_phones.hpp"
#include "db/schema.hpp"
#include "dbus/batch.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "service_fixture.hpp"

using namespace kinroll;
using kinroll::testing::load_average;
using kinroll::testing::median;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kContacts = 100000;
constexpr int kSubscribers = 30000;  // each subscriber number is some three contacts'
constexpr int kLookups = 3000;
constexpr int kRounds = 10;  // blocks of kLookups / kRounds, alternating with the floor
constexpr int kStoreSamples = 3000;

constexpr const char* kFloorPath = "/org/example/CallerFloor";
constexpr const char* kFloorInterface = "org.example.CallerFloor";

constexpr const char* kAreaCodes[] = {"30", "40", "89", "221", "69", "711", "211", "351"};
constexpr const char* kMobileCodes[] = {"151", "160", "171", "176"};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_caller_id: %s\n", what.c_str());
  std::exit(1);
}

// Contact i's number: national digits (after the 0 trunk prefix) and how it was typed.
struct Number {
  std::string national;  // "301234567"
  std::string typed;     // "030 1234567", "+49 30 1234567", "0171 1234567 ext. 12", ...
};

Number number_of(int i) {
  char subscriber[8];
  std::snprintf(subscriber, sizeof subscriber, "%07d", ((i % kSubscribers) * 7919) % 10000000);
  // The contacts that share a subscriber number have different codes: no two numbers are one.
  const int sharer = i / kSubscribers;
  const bool mobile = i % 5 == 0;
  const std::string code = mobile ? kMobileCodes[(sharer + i) % 4] : kAreaCodes[(sharer + i) % 8];
  Number n{code + subscriber, {}};
  switch (i % 4) {
    case 0:
      n.typed = "0" + code + " " + subscriber;
      break;
    case 1:
      n.typed = "+49 " + code + " " + subscriber;
      break;
    case 2:
      n.typed = "(0" + code + ") " + std::string(subscriber, 3) + "-" + (subscriber + 3);
      break;
    default:
      n.typed = "0049 " + code + " " + subscriber + (i % 8 == 3 ? " ext. 12" : "");
  }
  return n;
}

// The book as the daemon itself writes it (the batch executor, phone region DE, without
// normalised numbers from the writer), completed as the daemon completes old rows, so that
// nothing is left for it to do at start.
void fill_home(const std::filesystem::path& home, std::vector<double>& store_usec,
               const std::vector<std::string>& lookups) {
  const auto dir = home / "data/quorvel/contacts";
  std::filesystem::create_directories(dir);
  db::ContactStore store(db::open_database(dir / "contacts.db"));
  store.use_phone_region("DE");
  const auto text = [](std::string value) {
    return dbus::DecodedValue(model::FieldValue(std::move(value)));
  };
  std::vector<dbus::BatchOp> ops;
  ops.reserve(2 * static_cast<std::size_t>(kContacts));
  for (int i = 0; i < kContacts; ++i) {
    const std::string name = "Person " + std::to_string(i);
    ops.push_back({"insert_raw", "", {{"display_name", text(name)}}});
    ops.push_back({"add_data",
                   "@" + std::to_string(i),
                   {{"mimetype", text("vnd.android.cursor.item/phone_v2")},
                    {"number", text(number_of(i).typed)}}});
  }
  store.locked([&](db::Connection& conn) { dbus::apply_batch(conn, std::move(ops)); });
  db::complete_normalized_phones(store);

  for (int i = 0; i < kStoreSamples; ++i) {
    const auto& number = lookups[static_cast<std::size_t>(i) % lookups.size()];
    const auto begin = Clock::now();
    const auto ids = store.search_by_phone_number(number);
    store_usec.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    (void)ids;
  }
}

// Two of three: a contact's number, international or national; one of three: a number of no
// contact (an area code the book lacks) ending like several contacts' numbers.
std::vector<std::string> lookups() {
  std::vector<std::string> out;
  for (int k = 0; k < kLookups; ++k) {
    const int i = (k * 40503) % kContacts;
    const auto number = number_of(i);
    switch (k % 3) {
      case 0:
        out.push_back("+49" + number.national);
        break;
      case 1:
        out.push_back("0" + number.national);
        break;
      default:
        out.push_back("+49 341 " + number.national.substr(number.national.size() - 7));
    }
  }
  return out;
}

int empty_ids(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  const char* number = nullptr;
  const int result = sd_bus_message_read_basic(call, 's', &number);
  if (result < 0) return result;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'u', nullptr, 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

const sd_bus_vtable kFloorVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Search", "s", "au", empty_ids, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// One call timed from send to reply; the ids it named.
std::size_t timed_search(kinroll::testing::BusClient& client, const char* destination,
                         const char* path, const char* interface, const char* member,
                         const std::string& number, std::vector<double>& usec) {
  auto call = client.new_call(destination, path, interface, member);
  platform::MessageWriter(call.get()).append(number);
  const auto begin = Clock::now();
  auto reply = client.call(call);
  usec.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  if (!reply.ok()) fail(std::string(member) + ": " + reply.error_name + ": " + reply.error_message);
  platform::MessageReader reader(reply.message.get());
  if (!reader.enter_array("u")) fail(std::string(member) + " replied without ids");
  std::size_t ids = 0;
  while (!reader.at_end()) {
    reader.read<std::uint32_t>();
    ++ids;
  }
  return ids;
}

void print(const char* label, const std::vector<double>& usec) {
  std::printf("  %-26s median %8.1f us   p99 %8.1f us   max %8.1f us\n", label, median(usec),
              percentile(usec, 0.99), *std::max_element(usec.begin(), usec.end()));
}

}  // namespace

int main() {
  std::printf("bench_caller_id: %u CPUs online, load average %s\n",
              static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)), load_average().c_str());
  std::fflush(stdout);
  const auto numbers = lookups();
  std::vector<double> store_usec;
  const auto fill_begin = Clock::now();
  kinroll::testing::ServiceHarness harness(
      [&](const std::filesystem::path& home) { fill_home(home, store_usec, numbers); },
      {{"LANG", "de_DE.UTF-8"}});
  const double fill_s = std::chrono::duration<double>(Clock::now() - fill_begin).count();
  kinroll::testing::PlainBusService floor(harness.bus().address(), kFloorPath, kFloorInterface,
                                          kFloorVtable, nullptr);
  auto& client = harness.client();

  std::vector<double> daemon_usec;
  std::vector<double> floor_usec;
  std::vector<double> ignored;
  std::size_t named = 0;
  std::size_t misnamed = 0;  // a known number not naming its one contact, or a stranger named
  const auto search = [&](const std::string& number, std::vector<double>& into) {
    return timed_search(client, "org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                        "org.quorvel.Contacts1", "SearchByPhoneNumber", number, into);
  };
  for (int k = 0; k < 300; ++k) search(numbers[static_cast<std::size_t>(k)], ignored);  // warm-up
  const int block = kLookups / kRounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto run_daemon = [&] {
      for (int k = round * block; k < (round + 1) * block; ++k) {
        const auto ids = search(numbers[static_cast<std::size_t>(k)], daemon_usec);
        named += ids;
        if (k % 3 != 2 && ids != 1) ++misnamed;
        if (k % 3 == 2 && ids != 0) ++misnamed;
      }
    };
    const auto run_floor = [&] {
      for (int k = round * block; k < (round + 1) * block; ++k) {
        timed_search(client, floor.name().c_str(), kFloorPath, kFloorInterface, "Search",
                     numbers[static_cast<std::size_t>(k)], floor_usec);
      }
    };
    // Which goes first alternates, so neither always follows the other's cache state.
    if (round % 2 == 0) {
      run_daemon();
      run_floor();
    } else {
      run_floor();
      run_daemon();
    }
  }
  if (misnamed > 0) fail(std::to_string(misnamed) + " lookups named the wrong contacts");

  std::printf(
      "book of %d contacts (%d subscriber numbers under several area codes), filled "
      "in %.1f s\n",
      kContacts, kSubscribers, fill_s);
  std::printf(
      "SearchByPhoneNumber, %d lookups in alternating blocks of %d, %zu contacts named "
      "(each known number its own, no stranger)\n",
      kLookups, block, named);
  print("floor: plain sd-bus s->au", floor_usec);
  print("SearchByPhoneNumber", daemon_usec);
  std::printf("  target: median <= 2000 us\n");
  std::printf("the store's search alone, %d lookups\n", kStoreSamples);
  print("search_by_phone_number", store_usec);
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
