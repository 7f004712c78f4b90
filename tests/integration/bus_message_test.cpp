// MessageWriter and MessageReader over sealed messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <vector>

#include "bus_client.hpp"
#include "platform/bus_reader.hpp"
#include "platform/bus_writer.hpp"
#include "private_bus.hpp"

namespace kinroll::testing {
namespace {

using platform::BusError;
using platform::MessagePtr;
using platform::MessageReader;
using platform::MessageWriter;

class BusMessageTest : public ::testing::Test {
 protected:
  // The client serves only to create messages, as sd-bus ties each message to a bus. The tests on
  // this fixture never send one; they seal it and read it back in place.
  MessagePtr new_message() {
    return client_.new_call("org.example.Peer", "/org/example/Peer", "org.example.Peer", "Take");
  }
  // Seals `message` as if sent, and puts the read position at its start.
  static MessagePtr sealed(MessagePtr message) {
    // sd-bus refuses to read a message that is not sealed, and refuses to append to one that is,
    // so writing must be finished here. The 1 is an arbitrary cookie, and the 0 leaves the timeout
    // at its default. Rewinding with 1 goes to the start of the whole message, not just of the
    // current container.
    platform::check_bus(sd_bus_message_seal(message.get(), 1, 0));
    platform::check_bus(sd_bus_message_rewind(message.get(), 1));
    return message;
  }

  // Declared before client_, whose initializer asks it for the address.
  PrivateBus bus_;
  BusClient client_{bus_.address()};
};

TEST_F(BusMessageTest, EveryBasicTypeReadsBackAsWritten) {
  auto message = new_message();
  // Several values sit at the edge of their type, so a wrong width or sign would show: 65535 read
  // as a signed 16-bit number would be -1, and 4,000,000,000 does not fit a signed 32-bit one.
  // Object path and signature have methods of their own, since as C++ strings they would be
  // written as plain s.
  MessageWriter(message.get())
      .append(std::uint8_t{255})
      .append(true)
      .append(std::int16_t{-32768})
      .append(std::uint16_t{65535})
      .append(std::int32_t{-7})
      .append(std::uint32_t{4'000'000'000u})
      .append(std::numeric_limits<std::int64_t>::min())
      .append(std::numeric_limits<std::uint64_t>::max())
      .append(-0.5)
      .append("Zoë ☎")
      .append_object_path("/org/example/Peer/1")
      .append_signature("a{sv}");
  message = sealed(std::move(message));
  // One code per append, in the order written. The std::string on the right makes this a
  // comparison of text, not of pointers.
  EXPECT_EQ(sd_bus_message_get_signature(message.get(), 1), std::string("ybnqiuxtdsog"));

  MessageReader reader(message.get());
  EXPECT_EQ(reader.read<std::uint8_t>(), 255);
  EXPECT_TRUE(reader.read<bool>());
  EXPECT_EQ(reader.read<std::int16_t>(), -32768);
  EXPECT_EQ(reader.read<std::uint16_t>(), 65535);
  EXPECT_EQ(reader.read<std::int32_t>(), -7);
  EXPECT_EQ(reader.read<std::uint32_t>(), 4'000'000'000u);
  EXPECT_EQ(reader.read<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(reader.read<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(reader.read<double>(), -0.5);
  EXPECT_EQ(reader.read_string(), "Zoë ☎");
  EXPECT_EQ(reader.read_object_path(), "/org/example/Peer/1");
  EXPECT_EQ(reader.read_signature(), "a{sv}");
  EXPECT_TRUE(reader.at_end());
}

TEST_F(BusMessageTest, ContainersReadBackAsWritten) {
  // The leading 0 shows that the array is carried by length and not ended at a zero byte; 255
  // shows that the bytes stay unsigned.
  const std::vector<std::uint8_t> photo{0, 1, 255};
  auto message = new_message();
  MessageWriter writer(message.get());
  writer.open_array("{sv}");
  // append_variant closes its own container, so the single close here ends the entry.
  writer.open_dict_entry("sv").append("name").append_variant("s", "Ada").close();
  // Here the variant is opened by hand and needs a close of its own, before the one for the entry.
  writer.open_dict_entry("sv")
      .append("photo")
      .open_variant("ay")
      .append_bytes(photo)
      .close()
      .close();
  writer.close();
  writer.open_struct("ss").append("a").append("b").close();
  writer.open_array("s").append("x").append("y").close();
  // An empty array still adds its type to the signature, the final "ay" checked below, and has to
  // be consumed by a read like any other.
  writer.append_bytes({});
  message = sealed(std::move(message));
  EXPECT_EQ(sd_bus_message_get_signature(message.get(), 1), std::string("a{sv}(ss)asay"));

  MessageReader reader(message.get());
  EXPECT_EQ(reader.peek_signature(), "a{sv}");
  ASSERT_TRUE(reader.enter_array("{sv}"));
  std::vector<std::string> seen;
  // Entering fails at the end of the array, which ends the loop; the exit after it then leaves the
  // array itself.
  while (reader.enter_dict_entry("sv")) {
    const std::string key(reader.read_string());
    // Asking for the signature does not move the read position, so the variant can be entered
    // afterwards with exactly the type it reported.
    const auto inner = reader.variant_signature();
    ASSERT_TRUE(reader.enter_variant(inner.c_str()));
    if (inner == "s") {
      seen.push_back(key + "=" + std::string(reader.read_string()));
    } else {
      // back() needs at least one byte. The only entry that comes here is photo with its three
      // bytes, giving "photo=3 bytes, last 255".
      const auto bytes = reader.read_bytes();
      seen.push_back(key + "=" + std::to_string(bytes.size()) + " bytes, last " +
                     std::to_string(bytes.back()));
    }
    // Leaves the variant, then the entry; each needs its contents read to the end first.
    reader.exit();
    reader.exit();
  }
  reader.exit();
  EXPECT_EQ(seen, (std::vector<std::string>{"name=Ada", "photo=3 bytes, last 255"}));

  EXPECT_EQ(reader.peek_signature(), "(ss)");
  ASSERT_TRUE(reader.enter_struct("ss"));
  EXPECT_EQ(reader.read_string(), "a");
  EXPECT_EQ(reader.read_string(), "b");
  reader.exit();
  EXPECT_EQ(reader.read_strings(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(reader.read_bytes().empty());
  EXPECT_TRUE(reader.at_end());
  // At the end of the message there is no next type, so peek gives an empty optional and does not
  // throw.
  EXPECT_FALSE(reader.peek().has_value());
}

TEST_F(BusMessageTest, MismatchesAndInvalidTextFailWithTheErrno) {
  try {
    // The temporary message lives until the end of the full expression, long enough for the writer
    // that borrows it. Neither 0xff nor 0xfe can occur in UTF-8, so the string is refused at its
    // first byte.
    MessageWriter(new_message().get()).append("\xff\xfe not UTF-8");
    ADD_FAILURE() << "invalid UTF-8 was appended";
  } catch (const BusError& error) {
    EXPECT_EQ(error.error(), EINVAL);
  }

  auto message = new_message();
  MessageWriter(message.get()).append(std::uint32_t{5});
  message = sealed(std::move(message));

  MessageReader reader(message.get());
  // Runs one read and requires ENXIO with the system's text for it. A read that succeeds is
  // recorded as a failure without ending the test, so the reads after it are still tried.
  const auto expect_enxio = [](const std::function<void()>& read, const char* what) {
    try {
      read();
      ADD_FAILURE() << what << " succeeded";
    } catch (const BusError& error) {
      EXPECT_EQ(error.error(), ENXIO) << what;
      EXPECT_STREQ(error.what(), "No such device or address") << what;
    }
  };
  // Neither of these two failing reads may move the position: the u behind them is read correctly
  // afterwards. Only then is the message used up, and the next two calls fail because nothing is
  // left.
  expect_enxio([&] { reader.read_string(); }, "reading s from u");
  expect_enxio([&] { reader.variant_signature(); }, "a variant signature of u");
  EXPECT_EQ(reader.read<std::uint32_t>(), 5u);
  expect_enxio([&] { reader.read<std::uint32_t>(); }, "reading past the end");
  expect_enxio([&] { reader.skip(); }, "skipping past the end");
}

// Writes through sd-bus directly, under the names MessageWriter uses, so that one shape can
// be built both ways.
class RawSink {
 public:
  // Borrows the message without taking a reference, so the message must outlive the sink.
  explicit RawSink(sd_bus_message* message) : message_(message) {}
  RawSink& open(char type, const char* contents) {
    platform::check_bus(sd_bus_message_open_container(message_, type, contents));
    return *this;
  }
  RawSink& close() {
    platform::check_bus(sd_bus_message_close_container(message_));
    return *this;
  }
  RawSink& append(const char* text) {
    platform::check_bus(sd_bus_message_append_basic(message_, 's', text));
    return *this;
  }
  // sd-bus takes basic values other than strings by address; the parameter is copied into the
  // message during the call.
  RawSink& append(std::int64_t value) {
    platform::check_bus(sd_bus_message_append_basic(message_, 'x', &value));
    return *this;
  }
  // Writes a complete ay, length included, so no container has to be opened around it.
  RawSink& append_bytes(std::span<const std::uint8_t> bytes) {
    platform::check_bus(sd_bus_message_append_array(message_, 'y', bytes.data(), bytes.size()));
    return *this;
  }

 private:
  sd_bus_message* message_;
};

// a(ay) of 5 bytes and `tail` bytes. Array: 4 + 5, padding to 8, 4 + tail.
template <class Sink>
void bytes_in_structs(Sink& sink, std::uint32_t tail) {
  sink.open('a', "(ay)");
  // The first struct takes 4 + 5 = 9 bytes and is padded to 16, because structs start at multiples
  // of 8. The second adds 4 + tail, so the array is 20 + tail bytes long and reaches 64 MiB with a
  // tail of 64 MiB - 20.
  sink.open('r', "ay").append_bytes(std::vector<std::uint8_t>(5, 1)).close();
  sink.open('r', "ay").append_bytes(std::vector<std::uint8_t>(tail, 2)).close();
  sink.close();
}

// a{sv} of k = x 1 and blob = ay of `tail` bytes. Array: 4 + "k" 2, signature 3, padding to
// 8, 8; then 4 + "blob" 5, signature 4, padding to 4, 4 + tail.
template <class Sink>
void dictionary(Sink& sink, std::uint32_t tail) {
  sink.open('a', "{sv}");
  // This entry ends at byte 24: 4 + 2 for the key and its terminator, 3 for the signature with its
  // length and terminator, which makes 9, then padding to 16 and the 8-byte number.
  sink.open('e', "sv").append("k").open('v', "x").append(std::int64_t{1}).close().close();
  // Starts at 24, already a multiple of 8. Key and signature bring it to 24 + 9 + 4 = 37, padding
  // to 40, and the length to 44, so the whole array is 44 + tail bytes.
  sink.open('e', "sv").append("blob").open('v', "ay");
  sink.append_bytes(std::vector<std::uint8_t>(tail, 3)).close().close();
  sink.close();
}

// One array layout, built by the same template through either sink, so that both see identical
// contents and differ only in who checks the size.
struct ArrayShape {
  const char* name;
  const char* contents;
  std::function<void(RawSink&, std::uint32_t)> raw;
  std::function<void(MessageWriter&, std::uint32_t)> written;
  std::uint32_t tail_at_limit;  // the array is exactly 64 MiB long
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; otherwise it
// would dump the bytes of the struct.
void PrintTo(const ArrayShape& shape, std::ostream* out) {
  *out << shape.name;
}

class BusArrayLimitTest : public BusMessageTest,
                          public ::testing::WithParamInterface<ArrayShape> {};

// sd-bus's own reader refuses an array over 64 MiB, as the bus does; the writer, which counts
// the marshalled bytes as it goes, refuses the same shapes at the same byte.
TEST_P(BusArrayLimitTest, WriterRefusesAnArrayAtTheByteWhereSdBusStopsReadingIt) {
  const auto tail = GetParam().tail_at_limit;
  // The raw sink writes both sizes and sealing accepts both, so the refusal checked below comes
  // from sd-bus's reader. Entering gives 1 when the array is exactly 64 MiB long and -EBADMSG when
  // it is one byte longer.
  for (const std::uint32_t size : {tail, tail + 1}) {
    auto message = new_message();
    RawSink sink(message.get());
    GetParam().raw(sink, size);
    message = sealed(std::move(message));
    EXPECT_EQ(sd_bus_message_enter_container(message.get(), 'a', GetParam().contents),
              size == tail ? 1 : -EBADMSG)
        << "tail of " << size << " bytes";
  }

  auto fits = new_message();
  MessageWriter writer(fits.get());
  GetParam().written(writer, tail);
  // The sealed message is a temporary that lives to the end of this statement, which keeps the
  // signature pointer valid during the comparison.
  EXPECT_EQ(sd_bus_message_get_signature(sealed(std::move(fits)).get(), 1),
            "a" + std::string(GetParam().contents));

  try {
    auto over = new_message();
    MessageWriter over_writer(over.get());
    // The exception has to come while the array is being written: the message is never sealed
    // here, so no later step could raise it.
    GetParam().written(over_writer, tail + 1);
    ADD_FAILURE() << "an array over 64 MiB was written";
  } catch (const BusError& error) {
    EXPECT_EQ(error.error(), EMSGSIZE);
    EXPECT_STREQ(error.what(), "message over the bus's limit of 64 MiB per array");
  }
}

// The tails are 64 MiB less the fixed bytes of each layout: 20 for the two structs, 44 for the
// dictionary. A change to either template changes these numbers.
INSTANTIATE_TEST_SUITE_P(Shapes, BusArrayLimitTest,
                         ::testing::Values(ArrayShape{"BytesInStructs", "(ay)",
                                                      bytes_in_structs<RawSink>,
                                                      bytes_in_structs<MessageWriter>, k64MiB - 20},
                                           ArrayShape{"Dictionary", "{sv}", dictionary<RawSink>,
                                                      dictionary<MessageWriter>, k64MiB - 44}),
                         [](const auto& param) { return std::string(param.param.name); });

struct VariantCase {
  const char* name;
  const char* signature;
  // Has to append exactly one variant; the test puts its sentinel right behind it.
  std::function<void(sd_bus_message*)> append;
};

void PrintTo(const VariantCase& variant, std::ostream* out) {
  *out << variant.name;
}

class BusVariantTest : public BusMessageTest, public ::testing::WithParamInterface<VariantCase> {};

// Each variant is built with sd-bus itself, followed by a sentinel `u`.
TEST_P(BusVariantTest, ReaderReportsTheExactInnerSignatureAndSkipsTheWholeValue) {
  auto message = new_message();
  GetParam().append(message.get());
  MessageWriter(message.get()).append(std::uint32_t{0xC0FFEE});
  message = sealed(std::move(message));

  MessageReader reader(message.get());
  // The outer type is v whatever the variant holds; only variant_signature looks inside. Since it
  // consumes nothing, skip still finds the whole variant in front of it. If skip took too little
  // or too much, the sentinel would not be read back.
  EXPECT_EQ(reader.peek_signature(), "v");
  EXPECT_EQ(reader.variant_signature(), GetParam().signature);
  reader.skip();
  EXPECT_EQ(reader.read<std::uint32_t>(), 0xC0FFEEu);
}

void append_nested_variant(sd_bus_message* m) {
  // The outer variant's content is itself a variant, so the signature to report is "v" and not the
  // "s" one level further in.
  platform::check_bus(sd_bus_message_open_container(m, 'v', "v"));
  platform::check_bus(sd_bus_message_open_container(m, 'v', "s"));
  platform::check_bus(sd_bus_message_append_basic(m, 's', "deep"));
  platform::check_bus(sd_bus_message_close_container(m));
  platform::check_bus(sd_bus_message_close_container(m));
}

void append_byte_array(sd_bus_message* m) {
  const std::uint8_t bytes[] = {1, 2, 3};
  platform::check_bus(sd_bus_message_open_container(m, 'v', "ay"));
  platform::check_bus(sd_bus_message_append_array(m, 'y', bytes, sizeof bytes));
  platform::check_bus(sd_bus_message_close_container(m));
}

// For a v, sd_bus_message_append takes the content's signature and then its values, with a count
// before the elements of an array: "a{sv}", 1, "k", "u", 9u is one entry whose own variant holds a
// u. INT64_C matters because a variadic call does not widen a plain 5 to 64 bits. Names such as
// "asv" stand for signatures with brackets, which a test name cannot contain.
INSTANTIATE_TEST_SUITE_P(
    Signatures, BusVariantTest,
    ::testing::Values(
        VariantCase{"s", "s", [](sd_bus_message* m) { sd_bus_message_append(m, "v", "s", "t"); }},
        VariantCase{"i", "i", [](sd_bus_message* m) { sd_bus_message_append(m, "v", "i", 3); }},
        VariantCase{"ay", "ay", append_byte_array},
        VariantCase{"x", "x",
                    [](sd_bus_message* m) { sd_bus_message_append(m, "v", "x", INT64_C(5)); }},
        VariantCase{"b", "b", [](sd_bus_message* m) { sd_bus_message_append(m, "v", "b", 1); }},
        VariantCase{"v", "v", append_nested_variant},
        VariantCase{"as", "as",
                    [](sd_bus_message* m) { sd_bus_message_append(m, "v", "as", 2, "a", "b"); }},
        VariantCase{
            "asv", "a{sv}",
            [](sd_bus_message* m) { sd_bus_message_append(m, "v", "a{sv}", 1, "k", "u", 9u); }},
        VariantCase{"ss", "(ss)",
                    [](sd_bus_message* m) { sd_bus_message_append(m, "v", "(ss)", "a", "b"); }}),
    [](const ::testing::TestParamInfo<VariantCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace kinroll::testing
