#include "transfer_floor.hpp"

#include <cerrno>
#include <cstring>

namespace kinroll::bench {

namespace {

constexpr const char* kPath = "/org/example/TransferFloor";
constexpr const char* kInterface = "org.example.TransferFloor";

struct BadMessage {};

// Reads a message body front to back with plain sd-bus calls, keeping the wire offset (with
// the marshalling's alignment) so that the body's size comes out of the same pass.
class BodyReader {
 public:
  explicit BodyReader(sd_bus_message* message) : message_(message) {}

  // Enters an array, struct ('r') or dict entry ('e'); false at the end of the enclosing array.
  bool enter(char type, const char* contents) {
    const int result = check(sd_bus_message_enter_container(message_, type, contents));
    if (result == 0) return false;
    if (type == 'a') {
      align(4);
      offset_ += 4;
    }
    align(8);  // an array's elements here are structs or dict entries
    return true;
  }
  void exit() { check(sd_bus_message_exit_container(message_)); }

  void string() {
    const char* text = nullptr;
    check(sd_bus_message_read_basic(message_, 's', &text));
    align(4);
    offset_ += 4 + std::strlen(text) + 1;
  }

  // A variant holding a string or a 32-bit integer, the two kinds the batch carries.
  void variant() {
    char type = 0;
    const char* contents = nullptr;
    check(sd_bus_message_peek_type(message_, &type, &contents));
    if (type != 'v' || contents == nullptr) throw BadMessage{};
    check(sd_bus_message_enter_container(message_, 'v', contents));
    offset_ += 1 + std::strlen(contents) + 1;  // the signature
    if (std::strcmp(contents, "s") == 0) {
      string();
    } else if (std::strcmp(contents, "i") == 0) {
      std::int32_t value = 0;
      check(sd_bus_message_read_basic(message_, 'i', &value));
      align(4);
      offset_ += 4;
    } else {
      throw BadMessage{};
    }
    exit();
  }

  std::uint64_t offset() const { return offset_; }

 private:
  static int check(int result) {
    if (result < 0) throw BadMessage{};
    return result;
  }
  void align(std::uint64_t to) { offset_ = (offset_ + to - 1) / to * to; }

  sd_bus_message* message_;
  std::uint64_t offset_ = 0;
};

}  // namespace

const sd_bus_vtable TransferFloor::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Take", "a(ssa{sv})", "", &TransferFloor::take, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TransferFloor::TransferFloor(const std::string& address)
    : service_(address, kPath, kInterface, kVtable, this) {}

int TransferFloor::take(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
  auto& self = *static_cast<TransferFloor*>(userdata);
  BodyReader body(call);
  std::uint64_t ops = 0;
  try {
    body.enter('a', "(ssa{sv})");
    while (body.enter('r', "ssa{sv}")) {
      body.string();
      body.string();
      body.enter('a', "{sv}");
      while (body.enter('e', "sv")) {
        body.string();
        body.variant();
        body.exit();
      }
      body.exit();
      body.exit();
      ++ops;
    }
    body.exit();
  } catch (const BadMessage&) {
    return -EBADMSG;
  }
  self.ops_.store(ops, std::memory_order_relaxed);
  self.body_bytes_.store(body.offset(), std::memory_order_release);
  return sd_bus_reply_method_return(call, "");
}

platform::MessagePtr TransferFloor::new_call(testing::BusClient& client,
                                             const std::vector<Person>& all) const {
  auto call = client.new_call(service_.name().c_str(), kPath, kInterface, "Take");
  platform::MessageWriter writer(call.get());
  write_ops(writer, all);
  return call;
}

TransferFloor::Taken TransferFloor::last() const {
  Taken taken;
  taken.body_bytes = body_bytes_.load(std::memory_order_acquire);
  taken.ops = ops_.load(std::memory_order_relaxed);
  return taken;
}

}  // namespace kinroll::bench
