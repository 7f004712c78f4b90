// The request handler as a function from request to response, on a real store and without a
// socket: authentication first, routing, GET validators, and failures turned into statuses.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "carddav/handler.hpp"
#include "carddav/snapshot.hpp"
#include "platform/crypto.hpp"
#include "platform/logging.hpp"
#include "respond_now.hpp"
#include "store_fixture.hpp"
#include "test_token.hpp"

namespace kinroll::carddav {
namespace {

using kinroll::testing::kTestToken;

// Tests build a request with make, pass it to run, and inspect the response object directly. Each
// test gets its own store, so one may delete contacts or even drop a table.
class CardDavHandlerTest : public kinroll::testing::StoreTest {
 protected:
  // body_error stands for a failure while the request body was being read; without a value the
  // body counts as read. The request is taken by value, so the caller's copy stays usable.
  Response run(Request request, const std::optional<std::string>& body_error = std::nullopt) {
    return kinroll::testing::respond_now(request, state_, body_error);
  }

  Request make(http::verb verb, const std::string& target, bool authorised = true) {
    Request request{verb, target, 11};
    // An unauthorised request carries no Authorization header at all, rather than a wrong
    // password.
    if (authorised) {
      request.set(http::field::authorization,
                  "Basic " + platform::base64_encode(std::string("quorvel:") + kTestToken));
    }
    return request;
  }

  // Joins the header names in the order the response holds them, for example "ETag, Last-Modified,
  // Content-Length". Comparing this text catches a missing, an extra and a misplaced header alike.
  static std::string names(const Response& response) {
    std::string out;
    for (const auto& field : response) {
      out += (out.empty() ? "" : ", ") + std::string(field.name_string());
    }
    return out;
  }

  // A thread pool cannot be copied, so state_ refers to this one; declared first, it is also
  // destroyed last.
  boost::asio::thread_pool pool_{1};
  CardDavState state_{kTestToken, store_, pool_, nullptr};
};

TEST_F(CardDavHandlerTest, CredentialsComeBeforeEverything) {
  // The same PUT gives 401 without credentials and 403 with them, so the refusal of the method
  // shows only to a client that has logged in.
  const auto response = run(make(http::verb::put, "/anything", false));
  EXPECT_EQ(response.result_int(), 401);
  EXPECT_EQ(names(response), "WWW-Authenticate, DAV, Content-Length");
  EXPECT_EQ(run(make(http::verb::put, "/anything")).result_int(), 403);
}

TEST_F(CardDavHandlerTest, GetOfAContactWithValidators) {
  const auto raw = add_raw("Ann");
  // A new contact has no uid until it is loaded, so the snapshot has to come before the path is
  // built.
  const auto uid = load_snapshot(*store_).resources.at(0).uid;
  const auto path = "/addressbook/main/" + uid + ".vcf";
  const auto got = run(make(http::verb::get, path));
  EXPECT_EQ(got.result_int(), 200);
  EXPECT_EQ(names(got), "Content-Type, ETag, Last-Modified, Content-Length, DAV");
  EXPECT_EQ(got.body().joined(), load_resource(*store_, uid).vcard);
  EXPECT_EQ(got[http::field::etag], load_resource(*store_, uid).etag);

  auto conditional = make(http::verb::get, path);
  // Sending back the ETag just received means the client's copy is current: the answer is 304 with
  // an empty body, and it drops Content-Type and DAV from the headers.
  conditional.set(http::field::if_none_match, got[http::field::etag]);
  const auto unchanged = run(conditional);
  EXPECT_EQ(unchanged.result_int(), 304);
  EXPECT_EQ(names(unchanged), "ETag, Last-Modified, Content-Length");
  EXPECT_EQ(unchanged.body().joined(), "");

  // Deleting the contact turns the same path from 200 into 404, although its uid was served
  // before.
  store_->delete_raw_contact(raw);
  const auto gone = run(make(http::verb::get, path));
  EXPECT_EQ(gone.result_int(), 404);
  EXPECT_EQ(names(gone), "Content-Length");
}

TEST_F(CardDavHandlerTest, StoreFailureAnswers500AndLogsAWarning) {
  platform::init_logging();
  // Without its table the lookup fails inside SQLite, so the test sees a real store error travel
  // up to the handler.
  exec("DROP TABLE raw_contacts");
  ::testing::internal::CaptureStderr();
  const auto response = run(make(http::verb::get, "/addressbook/main/x.vcf"));
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.result_int(), 500);
  EXPECT_EQ(names(response), "Content-Length");
  // The client gets an empty body; the cause appears only in the log.
  EXPECT_EQ(response[http::field::content_length], "0");
  // The expected text stops after "sqlite: ", which leaves the wording of SQLite's own message
  // open.
  EXPECT_NE(log.find("warning kinroll::carddav::server: carddav handler error: db: sqlite: "),
            std::string::npos)
      << log;
}

TEST_F(CardDavHandlerTest, UnreadableReportBodyIsABadRequest) {
  platform::init_logging();
  ::testing::internal::CaptureStderr();
  // The request itself has no body; the second argument alone reports the failed read. The client
  // gets a fixed sentence, while the given reason goes to the log.
  const auto response = run(make(http::verb::report, "/"), "http: body limit exceeded");
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.result_int(), 400);
  EXPECT_EQ(response.body().joined(), "could not read request body\n");
  EXPECT_NE(
      log.find("warning kinroll::carddav: carddav: failed to read REPORT body: http: body limit "
               "exceeded"),
      std::string::npos)
      << log;
}

// The well-known entry point redirects every method but GET and HEAD to the root, once the
// credentials are checked; paths below it and near misses keep their own answers.
struct WellKnownCase {
  const char* name;
  http::verb verb;
  const char* target;
  bool authorised;
  int status;
  // Header names as names() joins them, so their order counts too.
  const char* headers;
  // The exact body, or "" for none. The HEAD case expects the full text here, because the
  // handler's response object still holds it.
  const char* body;
};

class WellKnownTest : public CardDavHandlerTest,
                      public ::testing::WithParamInterface<WellKnownCase> {};

constexpr const char* kEndpointText =
    "Quorvel CardDAV endpoint. PROPFIND /addressbook/main/ to discover.\n";

TEST_P(WellKnownTest, Answers) {
  const auto& c = GetParam();
  const auto response = run(make(c.verb, c.target, c.authorised));
  EXPECT_EQ(response.result_int(), c.status);
  EXPECT_EQ(names(response), c.headers);
  EXPECT_EQ(response.body().joined(), c.body);
  // Beast gives an empty string for a header that is not set, so this line also checks that
  // answers other than 301 carry no Location.
  EXPECT_EQ(response[http::field::location], c.status == 301 ? "/" : "");
}

// The first eight cases redirect: one trailing slash, a query or an absolute URL still count as
// the entry point, whatever the method. The rest are the exceptions: GET and HEAD get the text,
// missing credentials give 401 before any redirect, and a second slash, a longer name or a deeper
// path gives 404.
INSTANTIATE_TEST_SUITE_P(
    Routing, WellKnownTest,
    ::testing::Values(
        WellKnownCase{"PropfindRedirects", http::verb::propfind, "/.well-known/carddav", true, 301,
                      "Location, Content-Length", ""},
        WellKnownCase{"PropfindWithTrailingSlashRedirects", http::verb::propfind,
                      "/.well-known/carddav/", true, 301, "Location, Content-Length", ""},
        WellKnownCase{"PropfindWithQueryRedirects", http::verb::propfind,
                      "/.well-known/carddav?x=1", true, 301, "Location, Content-Length", ""},
        WellKnownCase{"AbsoluteFormRedirects", http::verb::propfind,
                      "http://127.0.0.1:5232/.well-known/carddav", true, 301,
                      "Location, Content-Length", ""},
        WellKnownCase{"OptionsRedirects", http::verb::options, "/.well-known/carddav", true, 301,
                      "Location, Content-Length", ""},
        WellKnownCase{"ReportRedirects", http::verb::report, "/.well-known/carddav", true, 301,
                      "Location, Content-Length", ""},
        WellKnownCase{"PutRedirects", http::verb::put, "/.well-known/carddav", true, 301,
                      "Location, Content-Length", ""},
        WellKnownCase{"PostRedirects", http::verb::post, "/.well-known/carddav", true, 301,
                      "Location, Content-Length", ""},
        WellKnownCase{"GetKeepsTheEndpointText", http::verb::get, "/.well-known/carddav", true, 200,
                      "Content-Type, Content-Length", kEndpointText},
        WellKnownCase{"HeadKeepsTheEndpointText", http::verb::head, "/.well-known/carddav/", true,
                      200, "Content-Type, Content-Length", kEndpointText},
        WellKnownCase{"CredentialsComeFirst", http::verb::propfind, "/.well-known/carddav", false,
                      401, "WWW-Authenticate, DAV, Content-Length", ""},
        WellKnownCase{"PathBelowItIsNotRedirected", http::verb::propfind,
                      "/.well-known/carddav/principals/", true, 404, "Content-Length", ""},
        WellKnownCase{"DoubleSlashIsNotRedirected", http::verb::propfind, "/.well-known/carddav//",
                      true, 404, "Content-Length", ""},
        WellKnownCase{"LongerNameIsNotRedirected", http::verb::propfind, "/.well-known/carddavx",
                      true, 404, "Content-Length", ""},
        WellKnownCase{"OtherWellKnownNameIsNotRedirected", http::verb::propfind,
                      "/.well-known/caldav", true, 404, "Content-Length", ""}),
    [](const ::testing::TestParamInfo<WellKnownCase>& param) {
      // Becomes the last part of the test's name, so each case needs a distinct name made of
      // letters, digits or underscores.
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace kinroll::carddav
