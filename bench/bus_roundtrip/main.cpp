// Round trip of one method call (u -> u) through a plain sd-bus service on a thread of its
// own, and through the same method on a BusConnection, answered on the strand and after a
// job on the blocking pool. Prints the median time per call of each and the ratios.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bus_client.hpp"
#include "platform/bus_connection.hpp"
#include "platform/bus_open.hpp"
#include "platform/executors.hpp"
#include "private_bus.hpp"

using namespace kinroll;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

constexpr const char* kPath = "/org/example/Bench";
constexpr const char* kInterface = "org.example.Bench";
// Keep this odd: median_usec_per_call returns the sorted element at kRounds / 2, here 7 / 2 = 3,
// which has three rounds on either side.
constexpr int kRounds = 7;
constexpr int kCallsPerRound = 5000;

// Sends the reply itself on success. A negative result goes back to sd-bus, which turns it into an
// error reply to the caller.
int bare_echo(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  std::uint32_t value = 0;
  const int result = sd_bus_message_read_basic(call, 'u', &value);
  if (result < 0) return result;
  return sd_bus_reply_method_return(call, "u", value);
}

const sd_bus_vtable kBareVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "u", "u", bare_echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The baseline: sd-bus with its own poll loop, the way a hand-written C service runs.
class BareService {
 public:
  // The constructing thread finishes its own use of the bus, including the lookup of the unique
  // name, before the loop starts. An sd_bus object must not be used from two threads at once, so
  // from then on only the loop touches bus_, and name() returns the stored copy.
  explicit BareService(const std::string& address) : bus_(platform::open_bus_at(address)) {
    sd_bus_slot* slot = nullptr;
    platform::check_bus(
        sd_bus_add_object_vtable(bus_.get(), &slot, kPath, kInterface, kBareVtable, nullptr));
    slot_ = platform::SlotPtr::adopt(slot);
    name_ = unique_name(bus_.get());
    thread_ = std::thread([this] {
      while (!stop_) {
        // A positive result means something was processed and more may be pending, so the loop
        // tries again at once and waits only when nothing is left.
        if (sd_bus_process(bus_.get(), nullptr) > 0) continue;
        // The timeout is in microseconds: an idle loop wakes after at most 50 ms and then sees
        // stop_.
        sd_bus_wait(bus_.get(), 50'000);
      }
    });
  }
  // The join has to come before the members are destroyed, because the loop uses bus_ and stop_
  // until it ends. After it, slot_ is released before bus_, the reverse of their declaration
  // order.
  ~BareService() {
    stop_ = true;
    thread_.join();
  }
  const std::string& name() const { return name_; }

  static std::string unique_name(sd_bus* bus) {
    const char* name = nullptr;
    platform::check_bus(sd_bus_get_unique_name(bus, &name));
    return name;
  }

 private:
  platform::BusPtr bus_;
  platform::SlotPtr slot_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each round gives a mean, and the median of those means keeps one disturbed round from shifting
// the figure. Building the message is timed along with the call. For example, 5000 calls in 400 ms
// give 400,000 / 5000 = 80 us per call.
double median_usec_per_call(testing::BusClient& client, const std::string& destination,
                            const char* member) {
  const auto one_call = [&] {
    auto call = client.new_call(destination.c_str(), kPath, kInterface, member);
    platform::MessageWriter(call.get()).append(std::uint32_t{7});
    const auto reply = client.call(call);
    if (!reply.ok()) {
      std::fprintf(stderr, "%s failed: %s\n", member, reply.error_message.c_str());
      std::exit(1);
    }
  };
  // These calls are not timed; they let both ends warm up before the first round.
  for (int i = 0; i < 500; ++i) one_call();
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto begin = Clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) one_call();
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count() /
                     kCallsPerRound);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  testing::PrivateBus bus;
  platform::Executors executors(2, 2);

  BareService bare(bus.address());

  auto layered = platform::BusConnection::create(executors.shared().get_executor(),
                                                 platform::open_bus_at(bus.address()));
  const auto layered_name = layered->unique_name();
  auto& pool = executors.blocking();
  platform::BusInterface interface(kInterface);
  interface.method("Echo", "u", "u",
                   [](platform::MethodCall call) -> asio::awaitable<platform::MessagePtr> {
                     co_return call.make_return(call.reader().read<std::uint32_t>());
                   });
  interface.method("EchoPool", "u", "u",
                   [&pool](platform::MethodCall call) -> asio::awaitable<platform::MessagePtr> {
                     // The argument is read before the job is handed over and captured by value,
                     // so the pool job does not touch the message.
                     const auto value = call.reader().read<std::uint32_t>();
                     co_return call.make_return(
                         co_await platform::run_blocking(pool, [value] { return value; }));
                   });
  layered->add_interface(kPath, std::move(interface));
  layered->start();

  testing::BusClient client(bus.address());
  const double bare_usec = median_usec_per_call(client, bare.name(), "Echo");
  const double layered_usec = median_usec_per_call(client, layered_name, "Echo");
  const double pool_usec = median_usec_per_call(client, layered_name, "EchoPool");

  std::printf("round trip, median of %d rounds of %d calls\n", kRounds, kCallsPerRound);
  std::printf("  plain sd-bus service      %8.1f us\n", bare_usec);
  std::printf("  BusConnection, strand     %8.1f us  (%.2fx)\n", layered_usec,
              layered_usec / bare_usec);
  std::printf("  BusConnection, pool job   %8.1f us  (%.2fx)\n", pool_usec, pool_usec / bare_usec);
  layered->close();
  return 0;
}
