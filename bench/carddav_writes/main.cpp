// Figures of CardDAV writes against the store's own work, on the daemon with a fresh home on a
// private bus, its book holding 5,000 contacts:
//   - PUT of a typical card (FN, N, two TEL, EMAIL, ADR, NOTE, UID) and of the same with a
//     20 KB JPEG photo, one after another over one kept-alive connection: creations
//     (If-None-Match: *), then replacements of those resources, then DELETEs of them. Each
//     request's time is from its first byte sent to its answer read, on loopback; requests per
//     second are the requests over the sum of their times;
//   - the floor of each: the same change as one ApplyBatch over D-Bus (the store's own work),
//     built before the clock starts, timed in the same run and interleaved with the requests
//     one by one, which of the two goes first alternating; medians are compared;
//   - 5,000 cards uploaded as vdirsyncer uploads them (upload.hpp), on a daemon of its own with
//     an empty book: the total time, and the size of the write-ahead log after it.
// Every answer is checked (status, the ids the batch made, the rows stored) before it counts.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "carddav_fixture.hpp"
#include "cards.hpp"
#include "contact_fill.hpp"
#include "dav_requests.hpp"
#include "floor_batches.hpp"
#include "service_fixture.hpp"
#include "upload.hpp"
#include "write_requests.hpp"

namespace kinroll::bench_carddav_writes {

namespace {

using testing::median;
using Clock = std::chrono::steady_clock;

struct Plan {
  int writes;         // timed of each kind
  int upload_trials;  // each on a daemon of its own
};
constexpr Plan kFull = {1000, 3};
constexpr Plan kQuick = {40, 1};
constexpr int kWarmUp = 10;  // pairs of each kind run before the timed ones
constexpr int kBookContacts = 5000;
constexpr int kUploadCards = 5000;
constexpr std::size_t kPhotoBytes = 20 * 1024;
constexpr double kRatioGoal = 1.3;
constexpr double kUploadGoalMs = 2000;

double millis(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double p99(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double per_second(const std::vector<double>& ms) {
  return static_cast<double>(ms.size()) * 1000 / std::accumulate(ms.begin(), ms.end(), 0.0);
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

// One kind of write: its requests' times and its floor's.
struct Figure {
  std::string name;
  std::vector<double> request_ms, floor_ms;
};

void print_header() {
  std::printf("  %-50s %5s %9s %9s %7s | %9s %9s | %s\n", "write", "n", "median", "p99", "req/s",
              "floor med", "floor p99", "ratio of medians");
}

void print(const Figure& figure) {
  const double ratio = median(figure.request_ms) / median(figure.floor_ms);
  std::printf(
      "  %-50s %5zu %6.3f ms %6.3f ms %7.0f | %6.3f ms %6.3f ms | %5.2fx (goal <= %.1fx: %s)\n",
      figure.name.c_str(), figure.request_ms.size(), median(figure.request_ms),
      p99(figure.request_ms), per_second(figure.request_ms), median(figure.floor_ms),
      p99(figure.floor_ms), ratio, kRatioGoal, verdict(ratio <= kRatioGoal));
  std::fflush(stdout);
}

// Runs `count` writes after kWarmUp untimed ones, each once over CardDAV (`request(i)`) and
// once as its floor (`floor(i)`), the two in turn first; each returns its time in ms.
Figure interleave(std::string name, int count, const std::function<double(int)>& request,
                  const std::function<double(int)>& floor) {
  Figure figure{std::move(name), {}, {}};
  for (int i = 0; i < kWarmUp + count; ++i) {
    double request_ms = 0;
    double floor_ms = 0;
    if (i % 2 == 0) {
      request_ms = request(i);
      floor_ms = floor(i);
    } else {
      floor_ms = floor(i);
      request_ms = request(i);
    }
    if (i < kWarmUp) continue;
    figure.request_ms.push_back(request_ms);
    figure.floor_ms.push_back(floor_ms);
  }
  return figure;
}

// The daemon, its CardDAV connection and the bus client that makes the floor's calls.
class Writer {
 public:
  explicit Writer(testing::ServiceHarness& harness)
      : harness_(harness),
        endpoint_(harness),
        authorization_(testing::basic_authorization("quorvel", endpoint_.token)),
        connection_(endpoint_.port) {}

  testing::ServiceHarness& harness() { return harness_; }
  const std::string& authorization() const { return authorization_; }

  double request(const std::string& bytes, int status, const std::string& what) {
    const auto timed = testing::exchange(connection_, bytes);
    expect_status(timed.response, status, what);
    return timed.ms;
  }

  // The call's round trip; the ids it made, of `operations` results, into `ids`.
  double floor(const platform::MessagePtr& call, std::size_t operations,
               std::vector<std::uint32_t>& ids) {
    const auto begin = Clock::now();
    const auto reply = harness_.client().call(call, std::chrono::seconds(30));
    const double ms = millis(Clock::now() - begin);
    ids = created_ids(reply, operations);
    return ms;
  }

 private:
  testing::ServiceHarness& harness_;
  testing::CardDavEndpoint endpoint_;
  std::string authorization_;
  testing::HttpConnection connection_;
};

std::int64_t db_count(const testing::ServiceHarness& harness, const std::string& sql) {
  return harness.open_db()->execAndGet(sql).getInt64();
}

// The rows a PUT stored and the rows the floor stored must be as many: the same change.
void require_same_rows(const testing::ServiceHarness& harness, const std::string& name,
                       std::uint32_t floor_raw_contact_id, const std::string& what) {
  const auto put_rows = db_count(harness,
                                 "SELECT count(*) FROM data JOIN raw_contacts r ON r._id = "
                                 "raw_contact_id WHERE r.carddav_uid = '" +
                                     name + "'");
  const auto floor_rows = db_count(harness, "SELECT count(*) FROM data WHERE raw_contact_id = " +
                                                std::to_string(floor_raw_contact_id));
  if (put_rows != floor_rows || put_rows == 0) {
    throw std::runtime_error(what + ": the PUT stored " + std::to_string(put_rows) +
                             " rows, the floor " + std::to_string(floor_rows));
  }
}

// Creations, replacements and deletions of one shape of card, each against its floor.
std::vector<Figure> measure_shape(Writer& writer, const std::string& shape, unsigned series,
                                  std::span<const std::uint8_t> photo, int count) {
  const int total = kWarmUp + count;
  const auto& authorization = writer.authorization();
  std::vector<std::string> names, creations, replacements, deletions;
  std::vector<vcard::ReadCard> floor_created, floor_replaced;
  for (int i = 0; i < total; ++i) {
    names.push_back(resource_name(series, i));
    // A client that read the card from us sends back the UID we served.
    const auto uid = "urn:uuid:" + names.back();
    creations.push_back(
        put_request(authorization, names.back(), card_text(i, 0, uid, photo), PutKind::Create));
    replacements.push_back(
        put_request(authorization, names.back(), card_text(i, 1, uid, photo), PutKind::Replace));
    deletions.push_back(delete_request(authorization, names.back()));
    // The floor writes the same cards to contacts of its own.
    const auto floor_uid = "urn:uuid:" + resource_name(series + 100, i);
    floor_created.push_back(read_one_card(card_text(i, 0, floor_uid, photo)));
    floor_replaced.push_back(read_one_card(card_text(i, 1, floor_uid, photo)));
  }

  auto& harness = writer.harness();
  std::vector<platform::MessagePtr> calls;
  for (const auto& card : floor_created) calls.push_back(creation_batch(harness, card));
  std::vector<FloorContact> contacts(static_cast<std::size_t>(total));
  std::vector<Figure> figures;
  const auto ops = [](const vcard::ReadCard& card) { return card.rows.size() + 1; };

  figures.push_back(interleave(
      "PUT " + shape + ", new (If-None-Match: *)", count,
      [&](int i) { return writer.request(creations[i], 201, "PUT creating"); },
      [&](int i) {
        std::vector<std::uint32_t> ids;
        const double ms = writer.floor(calls[i], ops(floor_created[i]), ids);
        contacts[i].raw_contact_id = ids.front();
        contacts[i].row_ids.assign(ids.begin() + 1, ids.end());
        return ms;
      }));
  require_same_rows(harness, names.back(), contacts.back().raw_contact_id, shape + " creation");

  calls.clear();
  for (int i = 0; i < total; ++i) {
    calls.push_back(replacement_batch(harness, contacts[i], floor_replaced[i]));
  }
  figures.push_back(interleave(
      "PUT " + shape + ", replacing", count,
      [&](int i) { return writer.request(replacements[i], 204, "PUT replacing"); },
      [&](int i) {
        std::vector<std::uint32_t> ids;
        const auto& contact = contacts[i];
        const double ms =
            writer.floor(calls[i], contact.row_ids.size() + ops(floor_replaced[i]), ids);
        if (ids.size() != floor_replaced[i].rows.size()) {
          throw std::runtime_error("floor replacement added " + std::to_string(ids.size()) +
                                   " rows");
        }
        return ms;
      }));
  require_same_rows(harness, names.back(), contacts.back().raw_contact_id, shape + " replacement");

  calls.clear();
  for (const auto& contact : contacts) {
    calls.push_back(deletion_batch(harness, contact.raw_contact_id));
  }
  figures.push_back(interleave(
      "DELETE " + shape, count, [&](int i) { return writer.request(deletions[i], 204, "DELETE"); },
      [&](int i) {
        std::vector<std::uint32_t> ids;
        return writer.floor(calls[i], 1, ids);
      }));
  const auto live = db_count(harness,
                             "SELECT count(*) FROM raw_contacts WHERE deleted = 0 AND "
                             "account_type = 'org.quorvel.carddav'");
  if (live != 0) throw std::runtime_error(std::to_string(live) + " written contacts not deleted");
  return figures;
}

void measure_writes(const Plan& plan) {
  testing::ServiceHarness harness(
      [](const std::filesystem::path& home) { testing::fill_contacts(home, kBookContacts); });
  try {
    Writer writer(harness);
    const auto photo = jpeg_photo(kPhotoBytes, 20240611u);
    std::printf(
        "CardDAV writes against ApplyBatch, a book of %d contacts, %d of each kind after "
        "%d untimed\n",
        kBookContacts, plan.writes, kWarmUp);
    print_header();
    for (const auto& figure : measure_shape(writer, "typical card", 1, {}, plan.writes)) {
      print(figure);
    }
    for (const auto& figure :
         measure_shape(writer, "card with a 20 KB JPEG", 2, photo, plan.writes)) {
      print(figure);
    }
  } catch (...) {
    const auto& output = harness.daemon().output();
    std::fprintf(stderr, "daemon output (last part):\n%s\n",
                 output.substr(output.size() > 4000 ? output.size() - 4000 : 0).c_str());
    throw;
  }
}

void measure_upload(const Plan& plan) {
  std::printf(
      "\n%d cards uploaded as vdirsyncer uploads them (one PUT each, If-None-Match: *), "
      "empty book, fresh daemon each trial\n",
      kUploadCards);
  std::vector<double> totals;
  for (int trial = 0; trial < plan.upload_trials; ++trial) {
    const auto upload = upload_like_vdirsyncer(kUploadCards);
    std::printf(
        "  trial %d: total %8.1f ms   PUT median %.3f ms, p99 %.3f ms, %.0f req/s   "
        "write-ahead log after it %.1f MiB\n",
        trial + 1, upload.total_ms, median(upload.each_ms), p99(upload.each_ms),
        per_second(upload.each_ms), static_cast<double>(upload.log_bytes) / (1 << 20));
    std::fflush(stdout);
    totals.push_back(upload.total_ms);
  }
  const double total = median(totals);
  std::printf("  total (median of %zu)  %8.1f ms   (goal <= %.0f ms: %s)\n", totals.size(), total,
              kUploadGoalMs, verdict(total <= kUploadGoalMs));
}

int run(const Plan& plan) {
  std::printf("bench_carddav_writes: %ld CPUs online, load average %s\n",
              sysconf(_SC_NPROCESSORS_ONLN), testing::load_average().c_str());
  std::fflush(stdout);
  const auto begin = Clock::now();
  try {
    measure_writes(plan);
    measure_upload(plan);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_carddav_writes: %s\n", e.what());
    return 1;
  }
  std::printf("total %.0f s, load average at the end %s\n", millis(Clock::now() - begin) / 1000,
              testing::load_average().c_str());
  return 0;
}

}  // namespace

}  // namespace kinroll::bench_carddav_writes

int main(int argc, char** argv) {
  using namespace kinroll::bench_carddav_writes;
  if (argc == 1) return run(kFull);
  if (argc == 2 && std::string(argv[1]) == "--quick") return run(kQuick);
  std::fprintf(stderr,
               "usage: %s [--quick]\n"
               "  --quick  %d writes of each kind instead of %d, and one upload trial\n",
               argv[0], kQuick.writes, kFull.writes);
  return 2;
}
