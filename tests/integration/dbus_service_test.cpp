/*
 * Runs the daemon on a bus and checks how it describes its interface, how it ends when start-up
 * fails and how it serves several clients at once. The registration tests use the shared fixture's
 * harness, with its daemon, client and database, and add further daemons or connections to it
 * where they need them. The busy tests fill the book with 40000 contacts instead, so that one
 * query lasts long enough for other calls to arrive meanwhile. Daemon failures are compared by
 * exit status and by the text from "Error: " on.
 */
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "contact_fill.hpp"
#include "service_fixture.hpp"

namespace kinroll::testing {
namespace {

using Writer = platform::MessageWriter;
using Reader = platform::MessageReader;

class ServiceRegistrationTest : public ServiceTest {};

TEST_F(ServiceRegistrationTest, IntrospectionListsTheInterfaceInOrderWithItsDocumentation) {
  auto& client = harness_.client();
  auto reply = client.call(client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                           "org.freedesktop.DBus.Introspectable", "Introspect"));
  ASSERT_TRUE(reply.ok()) << outcome(reply);
  const std::string xml(Reader(reply.message.get()).read_string());
  const auto start = xml.find("<interface name=\"org.quorvel.Contacts1\">");
  ASSERT_NE(start, std::string::npos) << xml;
  // Only this interface's element is searched for members, since the standard interfaces in the
  // same XML have methods of their own.
  const std::string contacts = xml.substr(start, xml.find("</interface>", start) - start);

  std::vector<std::string> members;
  // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
  // string, hence the re delimiter.
  const std::regex member(R"re(<(method|signal) name="(\w+)")re");
  for (std::sregex_iterator it(contacts.begin(), contacts.end(), member), end; it != end; ++it) {
    members.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  // Comparing whole vectors checks order and number too, so a member added, removed or moved fails
  // here.
  EXPECT_EQ(
      members,
      (std::vector<std::string>{
          "method GetRawContact", "method InsertRawContact", "method UpdateRawContact",
          "method DeleteRawContact", "method GetData", "method AddData", "method UpdateData",
          "method DeleteData", "method QueryData", "method GetContact", "method QueryContacts",
          "method QueryContactsFull", "method SearchByPhoneNumber", "method ApplyBatch",
          "method GetPhoneRegion", "signal Changed", "signal BatchChanged"}));
  // Compared as literal text, so indentation and the order of attributes count. The returned id is
  // an argument without a name.
  EXPECT_NE(contacts.find("<method name=\"AddData\">\n"
                          "   <arg name=\"raw_contact_id\" type=\"u\" direction=\"in\"/>\n"
                          "   <arg name=\"mimetype\" type=\"s\" direction=\"in\"/>\n"
                          "   <arg name=\"fields\" type=\"a{sv}\" direction=\"in\"/>\n"
                          "   <arg type=\"u\" direction=\"out\"/>\n"
                          "  </method>"),
            std::string::npos);
  EXPECT_NE(contacts.find("<signal name=\"Changed\">\n"
                          "   <arg name=\"contact_id\" type=\"u\"/>\n"
                          "   <arg name=\"change_kind\" type=\"s\"/>\n"
                          "  </signal>\n  <signal name=\"BatchChanged\"/>"),
            std::string::npos);
  // The closing quote is part of each name; without it, QueryContacts would also match
  // QueryContactsFull.
  for (const char* documented :
       {"QueryContacts\"", "QueryContactsFull\"", "SearchByPhoneNumber\""}) {
    const auto method = contacts.find(std::string("<method name=\"") + documented);
    ASSERT_NE(method, std::string::npos) << documented;
    // The comment must end on the line just above the method: three characters of "-->", a newline
    // and two spaces of indentation make 6. With the method at 100, the last "-->" before it has
    // to start at 94.
    EXPECT_EQ(contacts.rfind("-->", method), method - 6) << documented << " has no comment block";
  }
  EXPECT_NE(contacts.find("\"quorvel-contacts:///data/<data_id>\""), std::string::npos);
  EXPECT_EQ(xml.find("<property"), std::string::npos);
  for (const char* standard : {"org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Introspectable",
                               "org.freedesktop.DBus.Properties"}) {
    EXPECT_NE(xml.find(std::string("<interface name=\"") + standard + "\">"), std::string::npos);
  }

  auto properties = client.call([&] {
    auto call = client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                "org.freedesktop.DBus.Properties", "GetAll");
    Writer(call.get()).append("org.quorvel.Contacts1");
    return call;
  }());
  ASSERT_TRUE(properties.ok()) << outcome(properties);
  Reader props(properties.message.get());
  // The interface has no properties, so GetAll must succeed with an empty dictionary rather than
  // fail.
  ASSERT_TRUE(props.enter_array("{sv}"));
  EXPECT_TRUE(props.at_end());
}

TEST_F(ServiceRegistrationTest, SecondDaemonForTheSameNameEndsWithTheRegistrationError) {
  // The second daemon has its own home but the first one's bus, so the two compete for the bus
  // name and not for files.
  TempDir other_home;
  ChildProcess second(daemon_command(),
                      daemon_environment(other_home.path(), harness_.bus().address()));
  EXPECT_EQ(second.wait_exit(), 1);
  const auto& out = second.output();
  // Whatever was printed before the error is cut off. If "Error: " is missing, find() returns npos
  // and substr() throws, which fails the test.
  EXPECT_EQ(out.substr(out.find("Error: ")),
            "Error: registering D-Bus service\n\nCaused by:\n    File exists\n");
  EXPECT_FALSE(second.wait_exit(std::chrono::milliseconds(0)) == std::nullopt);
  // A wait of zero only looks: nullopt means that the process is still running.
  EXPECT_EQ(harness_.daemon().wait_exit(std::chrono::milliseconds(0)), std::nullopt)
      << "the first daemon keeps serving";
  EXPECT_EQ(outcome(call("QueryContacts", [](Writer& w) { w.append(""); })), "ok");
}

// The EDS refresh connection is the first to reach the bus, so its step names the failure.
TEST(ServiceStartupTest, UnreachableBusEndsWithTheEdsConnectionError) {
  // The socket path lies in a fresh directory where nothing listens, which gives "No such file or
  // directory".
  TempDir home;
  ChildProcess daemon(
      daemon_command(),
      daemon_environment(home.path(), "unix:path=" + (home.path() / "no-bus").string()));
  EXPECT_EQ(daemon.wait_exit(), 1);
  const auto& out = daemon.output();
  EXPECT_EQ(out.substr(out.find("Error: ")),
            "Error: opening session bus for EDS push\n\nCaused by:\n    No such file or "
            "directory\n");
}

TEST_F(ServiceRegistrationTest, ConcurrentClientsAreAllServedAndEveryChangeIsCounted) {
  constexpr int kClients = 4;
  constexpr int kCallsEach = 50;
  // Sized before the threads start and not resized later; each thread appends only to its own
  // list, so no lock is needed.
  std::vector<std::vector<std::uint32_t>> ids(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The index is captured by value because the loop changes c while earlier threads are already
    // running.
    clients.emplace_back([&, c] {
      BusClient client(harness_.bus().address());
      for (int i = 0; i < kCallsEach; ++i) {
        auto call = client.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                    "org.quorvel.Contacts1", "InsertRawContact");
        Writer writer(call.get());
        append_text_dict(writer, {{"display_name", "c" + std::to_string(c)}});
        auto reply = client.call(call);
        // A failed call just leaves its list short, which the size check after the join reports.
        if (reply.ok()) ids[c].push_back(Reader(reply.message.get()).read<std::uint32_t>());
      }
    });
  }
  // The lists may be read only after every thread has ended.
  for (auto& client : clients) client.join();
  std::set<std::uint32_t> distinct;
  for (const auto& list : ids) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kCallsEach));
    distinct.insert(list.begin(), list.end());
  }
  // 4 clients with 50 calls each must give 200 different ids; an id handed out twice would shrink
  // the set.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kClients * kCallsEach));
  EXPECT_EQ(db_int("SELECT value FROM sync_state WHERE key = 'change_counter'"),
            kClients * kCallsEach);
  // No two inserts may share a counter value in the log, even when they come in at the same time.
  EXPECT_EQ(db_int("SELECT COUNT(DISTINCT counter) FROM change_log"), kClients * kCallsEach);
}

class BusyServiceTest : public ::testing::Test {
 protected:
  // Big enough that QueryContactsFull takes a noticeable while.
  ServiceHarness harness_{[](const std::filesystem::path& home) { fill_contacts(home, 40000); }};
};

TEST_F(BusyServiceTest, ASlowQueryDoesNotHoldUpTheDecodingOfAnotherCall) {
  auto& client = harness_.client();
  // Both calls go out before any reply is awaited, the slow one first.
  client.send(harness_.new_call("QueryContactsFull", [](Writer& w) { w.append(""); }));
  client.send(harness_.new_call("AddData", [](Writer& w) {
    w.append(1u).append("vnd.android.cursor.item/phone_v2").open_array("{sv}");
    // The boolean is a value type the daemon refuses, so this call ends in an error that is easy
    // to tell from the query's reply.
    w.open_dict_entry("sv").append("type").append_variant("b", true).close().close();
  }));
  const auto& replies = client.wait_for(2, std::chrono::seconds(30));
  ASSERT_EQ(replies.size(), 2u);
  // The error belongs to the call sent second. Were the calls handled strictly in turn, the
  // query's "return" would come first.
  EXPECT_EQ(describe(replies[0].get()),
            "error org.quorvel.Contacts1.Error.InvalidArgument: unsupported D-Bus value type: b");
  EXPECT_EQ(describe(replies[1].get()), "return");
}

TEST_F(BusyServiceTest, AClientThatLeavesBeforeItsReplyDisturbsNoOneElse) {
  {
    // The block destroys this client right after its three queries are sent, without any reply
    // being read.
    BusClient leaving(harness_.bus().address());
    for (int i = 0; i < 3; ++i) {
      auto call = leaving.new_call("org.quorvel.Contacts1", "/org/quorvel/Contacts1",
                                   "org.quorvel.Contacts1", "QueryContactsFull");
      Writer(call.get()).append("");
      leaving.send(call);
    }
  }
  auto reply = harness_.call("InsertRawContact", [](Writer& w) { append_text_dict(w, {}); });
  EXPECT_EQ(outcome(reply), "ok");
  EXPECT_EQ(harness_.daemon().wait_exit(std::chrono::milliseconds(0)), std::nullopt);
  // The book was filled with 40000 contacts, so the next id is 40001.
  EXPECT_EQ(Reader(reply.message.get()).read<std::uint32_t>(), 40001u);
}

}  // namespace
}  // namespace kinroll::testing
