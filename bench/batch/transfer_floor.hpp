#pragma once
// The bus half of the batch floor: a plain sd-bus service whose one method takes the same
// a(ssa{sv}) message as ApplyBatch, reads all of it (every string and every variant value) and
// replies with nothing.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "bus_client.hpp"
#include "workload.hpp"

namespace kinroll::bench {

class TransferFloor {
 public:
  explicit TransferFloor(const std::string& address);

  // A call carrying `all` exactly as ApplyBatch gets it, to send from `client`.
  platform::MessagePtr new_call(testing::BusClient& client, const std::vector<Person>& all) const;

  // What the last call delivered: the operations read and the size of the message body on the
  // wire, in bytes.
  struct Taken {
    std::uint64_t ops = 0;
    std::uint64_t body_bytes = 0;
  };
  Taken last() const;

 private:
  static int take(sd_bus_message* call, void* userdata, sd_bus_error* error);
  static const sd_bus_vtable kVtable[];

  std::atomic<std::uint64_t> ops_{0};
  std::atomic<std::uint64_t> body_bytes_{0};
  testing::PlainBusService service_;  // last, so that its thread stops before the rest goes
};

}  // namespace kinroll::bench
