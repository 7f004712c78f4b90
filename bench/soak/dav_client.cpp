/*
 * Each client runs a loop that builds a request together with the check its answer must pass,
 * exchanges it over HTTP and books the outcome in the shared tally. A counter decides which kind
 * of request comes next, while the contacts are drawn from a random generator of the client's own.
 * A WrongAnswer leaves a kept connection in use; any other exception also makes the loop drop it,
 * and the next exchange opens a new one.
 */
#include "dav_client.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "dav_requests.hpp"

namespace kinroll::soak {

namespace {

using testing::HttpResponse;

constexpr std::size_t kMultigetHrefs = 10;
// Of every ten requests: seven GETs, two multigets, one PROPFIND.
constexpr unsigned kRequestCycle = 10;
constexpr auto kAnswerTimeout = std::chrono::seconds(30);
constexpr auto kCloseTimeout = std::chrono::seconds(5);

// An answer that is not the one the request must get.
struct WrongAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void expect_status(const HttpResponse& response, int status) {
  if (response.status != status) throw WrongAnswer("status " + std::to_string(response.status));
}

struct Request {
  const char* name;
  std::string bytes;
  // Throws when the answer is wrong and returns quietly otherwise. It runs after the function that
  // built the request has returned, so it must hold its own copies of local values.
  std::function<void(const HttpResponse&)> check;
};

class DavClient {
 public:
  // The seed depends on the client number alone, so clients draw different contacts but each draws
  // the same sequence in every run.
  DavClient(int client, bool keep_alive, const DavEndpoint& endpoint, const StartingBook& book)
      : keep_alive_(keep_alive),
        port_(endpoint.port),
        requests_(endpoint.authorization, !keep_alive),
        book_(book),
        random_(15485863u * static_cast<unsigned>(client + 1)) {
    for (const auto& contact : book.contacts) all_uids_.insert(contact.uid);
  }

  // The last digit of n decides: 0 to 6 give a GET, 7 and 8 a multiget, 9 a PROPFIND, so n = 27 is
  // a multiget.
  Request next(unsigned n) {
    const auto step = n % kRequestCycle;
    if (step < 7) return get();
    if (step < 9) return multiget();
    return propfind();
  }

  // Sends one request and reads its answer on the kept connection or on a new one; throws
  // what the exchange or the check of the answer failed with.
  void exchange(const Request& request) {
    if (!connection_) connection_ = std::make_unique<testing::HttpConnection>(port_);
    connection_->send(request.bytes);
    const auto response = connection_->read_response(false, kAnswerTimeout);
    // The client lets go of its own end before it throws, because the caller does not drop the
    // connection after a WrongAnswer.
    if (!keep_alive_) {
      const bool closed = connection_->closed_by_peer(kCloseTimeout);
      connection_.reset();
      if (!closed) throw WrongAnswer("connection left open after Connection: close");
    }
    // The answer has been read by now, so a kept connection can carry the next request even if
    // this throws WrongAnswer.
    request.check(response);
  }

  void drop_connection() { connection_.reset(); }

 private:
  const BookContact& any_contact() {
    // The bounds are inclusive, hence the minus one, and the book must hold at least one contact.
    return book_.contacts[std::uniform_int_distribution<std::size_t>(
        0, book_.contacts.size() - 1)(random_)];
  }

  Request get() {
    const auto uid = any_contact().uid;
    return {"GET", requests_.get(uid), [uid](const HttpResponse& response) {
              testing::check_vcard(response);
              // The line end in the search text makes the uid match to its end, not just as the
              // beginning of a longer value.
              if (response.body.find("UID:urn:uuid:" + uid + "\r\n") == std::string::npos) {
                throw WrongAnswer("vCard of another contact");
              }
            }};
  }

  Request multiget() {
    std::vector<std::string> uids;
    // Contacts are drawn with repeats, so the same uid may be asked for twice.
    for (std::size_t i = 0; i < kMultigetHrefs; ++i) uids.push_back(any_contact().uid);
    return {
        "multiget", requests_.multiget(uids), [uids](const HttpResponse& response) {
          expect_status(response, 207);
          // Vectors compare by length and position, so a uid drawn twice must be found twice, and
          // in the order of the request.
          if (testing::uids_in(response.body) != uids) {
            throw WrongAnswer("multiget lacks a contact it asked for");
          }
          if (testing::count_of(response.body, "<CARD:address-data>BEGIN:VCARD") != uids.size()) {
            throw WrongAnswer("multiget lacks a vCard");
          }
        }};
  }

  // The listing holds every starting contact (and whatever the writers keep alive).
  Request propfind() {
    // The check reads all_uids_ through this, so the request must not outlive the client.
    return {"PROPFIND", requests_.propfind_addressbook("1"), [this](const HttpResponse& response) {
              expect_status(response, 207);
              const auto listed = testing::uids_in(response.body);
              const std::unordered_set<std::string> found(listed.begin(), listed.end());
              if (!std::all_of(all_uids_.begin(), all_uids_.end(),
                               [&](const std::string& uid) { return found.count(uid) != 0; })) {
                throw WrongAnswer("PROPFIND lacks a starting contact");
              }
            }};
  }

  bool keep_alive_;
  std::uint16_t port_;
  testing::DavRequests requests_;
  // Held by reference: the book must outlive the client.
  const StartingBook& book_;
  std::unordered_set<std::string> all_uids_;
  std::mt19937 random_;
  std::unique_ptr<testing::HttpConnection> connection_;
};

}  // namespace

void run_dav_client(int client, bool keep_alive, const DavEndpoint& endpoint,
                    const StartingBook& book, Tally& tally, std::stop_token stop) {
  DavClient dav(client, keep_alive, endpoint, book);
  const std::string mode = keep_alive ? " keep-alive" : " close";
  // Starting at the client's number staggers the cycle: client 0 opens with a GET, client 7 with a
  // multiget, client 9 with a PROPFIND.
  for (unsigned n = static_cast<unsigned>(client); !stop.stop_requested(); ++n) {
    const auto request = dav.next(n);
    const std::string kind = request.name + mode;
    try {
      dav.exchange(request);
      tally.request(kind);
    } catch (const WrongAnswer& e) {
      tally.error(kind, e.what());
    } catch (const std::exception& e) {
      // Timeouts, resets, refused connections: start again on a new connection.
      tally.error(kind, e.what());
      // After a timeout, a late answer on the old connection could be taken for the answer to the
      // next request.
      dav.drop_connection();
    }
  }
}

}  // namespace kinroll::soak
