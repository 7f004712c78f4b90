/*
 * Keeps a ledger in step with what the daemon acknowledges, so that the database can be held
 * against it later. Each change is planned from the ledger and sent, and then it is applied to the
 * ledger, left out because the error proves a rollback, or marked unsure because its outcome is
 * unknown. A writer adopts its share of the contacts before its first call.
 */
#include "dbus_writer.hpp"

#include <chrono>
#include <exception>
#include <set>

#include "change_planner.hpp"

namespace kinroll::soak {

namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr unsigned kBatchEvery = 5;

// Errors after which the daemon has certainly rolled the change back.
bool rolled_back(const testing::BusClient::Reply& reply) {
  // Any other error, a timeout for one, leaves open whether the change was committed.
  return reply.error_name == "org.quorvel.Contacts1.Error.NotFound" ||
         reply.error_name == "org.quorvel.Contacts1.Error.InvalidArgument";
}

class Writer {
 public:
  Writer(int writer, const std::string& bus_address, WriteLedger& ledger, Tally& tally)
      : client_(bus_address), planner_(writer), ledger_(ledger), tally_(tally) {}

  void single() {
    const auto change = planner_.next_single(ledger_);
    const std::string kind = std::string("write ") + method_name(change.kind);
    const auto reply = client_.call(single_call(client_, change), kWriteTimeout);
    if (!reply.ok()) return failed(kind, reply, {&change, 1});
    try {
      // The ids of new rows are known only from the reply. If it cannot be read, the write may
      // stand under ids the ledger does not have, so it is marked unsure.
      ledger_.apply(change, created_by_call(change.kind, reply));
    } catch (const std::exception& e) {
      tally_.error(kind, "unreadable reply", e.what());
      ledger_.unsure({&change, 1});
      return;
    }
    ledger_.committed(1);
    tally_.request(kind);
  }

  void batch() {
    const std::string kind = "batch ApplyBatch";
    const auto changes = planner_.next_batch(ledger_);
    // One change-log row per raw contact the batch touches; 0 stands for its new one.
    std::set<std::int64_t> touched;
    // The set merges changes to one raw contact: targets 0, 0 and 7 make two log rows. It is
    // filled while the ledger still stands as it did when the batch was planned.
    for (const auto& change : changes) touched.insert(ledger_.raw_contact_of(change, 0));
    const auto reply = client_.call(batch_call(client_, changes), kWriteTimeout);
    if (!reply.ok()) return failed(kind, reply, changes);
    std::vector<std::optional<std::int64_t>> created;
    try {
      created = created_by_batch(reply);
    } catch (const std::exception& e) {
      tally_.error(kind, "unreadable reply", e.what());
      ledger_.unsure(changes);
      return;
    }
    // The first result must be an id, because the changes marked on_new_raw are pointed at it
    // below.
    if (created.size() != changes.size() || !created.front()) {
      tally_.error(kind, "wrong number of results");
      ledger_.unsure(changes);
      return;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
      auto change = changes[i];
      if (change.on_new_raw) change.target = *created.front();
      ledger_.apply(change, created[i]);
    }
    ledger_.committed(touched.size());
    tally_.request(kind);
  }

 private:
  void failed(const std::string& kind, const testing::BusClient::Reply& reply,
              std::span<const ContactChange> changes) {
    tally_.error(kind, reply.error_name, reply.error_message);
    if (!rolled_back(reply)) ledger_.unsure(changes);
  }

  testing::BusClient client_;
  ChangePlanner planner_;
  WriteLedger& ledger_;
  Tally& tally_;
};

}  // namespace

void run_writer(int writer, const std::string& bus_address, const StartingBook& book,
                WriteLedger& ledger, Tally& tally, std::stop_token stop) {
  // With eight writers, writer 3 takes contacts 3, 11, 19 and so on, so no starting contact has
  // two writers.
  for (std::size_t i = static_cast<std::size_t>(writer); i < book.contacts.size(); i += kWriters) {
    const auto& contact = book.contacts[i];
    ledger.adopt(contact.raw_contact_id, contact.version);
  }
  try {
    Writer client(writer, bus_address, ledger, tally);
    // Counting from 1 makes the fifth call the first batch.
    for (unsigned call = 1; !stop.stop_requested(); ++call) {
      if (call % kBatchEvery == 0) {
        client.batch();
      } else {
        client.single();
      }
    }
  } catch (const std::exception& e) {
    tally.error("write thread", "ended", e.what());
  }
}

}  // namespace kinroll::soak
