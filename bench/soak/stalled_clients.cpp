/*
 * Occupies connections without ever completing a request and counts how each hold ends. Both entry
 * points only prepare the bytes to send; stall() then opens one connection after another through
 * hold_connection() until the end time or a stop request. A hold that times out counts as a
 * request answered as expected, and everything else as an error of the same kind.
 */
#include "stalled_clients.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "dav_requests.hpp"

namespace kinroll::soak {

namespace {

constexpr auto kHold = std::chrono::seconds(15);
constexpr auto kShortestHold = std::chrono::seconds(1);
// Compared with the exception's whole text, so it must match the message of the HTTP client
// exactly; otherwise each quiet hold would count as an error.
constexpr const char* kTimedOut = "timed out waiting for the server";

// Holds one connection after sending `bytes`: expected is silence until the client gives up.
void hold_connection(const DavEndpoint& endpoint, const std::string& bytes,
                     std::chrono::milliseconds hold, const std::string& kind, Tally& tally) {
  try {
    testing::HttpConnection connection(endpoint.port);
    if (!bytes.empty()) connection.send(bytes);
    const auto response = connection.read_response(false, hold);
    tally.error(kind, "answered with status " + std::to_string(response.status));
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()) == kTimedOut) {
      tally.request(kind);
    } else {
      tally.error(kind, e.what());
    }
  }
}

// Holds connections one after another until the soak ends, each with the next of `sends`.
void stall(const DavEndpoint& endpoint, std::span<const std::string> sends, const std::string& kind,
           SteadyTime end, Tally& tally, const std::stop_token& stop) {
  // The stop token is looked at only between holds, so a stop can take up to kHold to show. With
  // 40 s left, the holds last 15, 15 and about 10 s.
  for (std::size_t n = 0; !stop.stop_requested(); ++n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left < kShortestHold) return;
    hold_connection(endpoint, sends[n % sends.size()],
                    std::min<std::chrono::milliseconds>(left, kHold), kind, tally);
  }
}

}  // namespace

void run_idle_client(const DavEndpoint& endpoint, SteadyTime end, Tally& tally,
                     std::stop_token stop) {
  const std::string nothing;
  stall(endpoint, {&nothing, 1}, "idle connection", end, tally, stop);
}

void run_half_request_client(const DavEndpoint& endpoint, const StartingBook& book, SteadyTime end,
                             Tally& tally, std::stop_token stop) {
  const testing::DavRequests requests(endpoint.authorization);
  std::vector<std::string> uids;
  for (std::size_t i = 0; i < std::min<std::size_t>(book.contacts.size(), 10); ++i) {
    uids.push_back(book.contacts[i].uid);
  }
  const auto request = requests.multiget(uids);
  // Offset just past the blank line that ends the head. With a head of 200 bytes and a body of
  // 100, the two halves are the first 100 and the first 250 bytes.
  const auto head_end = request.find("\r\n\r\n") + 4;
  const std::vector<std::string> halves{
      request.substr(0, head_end / 2),
      request.substr(0, head_end + (request.size() - head_end) / 2),
  };
  stall(endpoint, halves, "half request", end, tally, stop);
}

}  // namespace kinroll::soak
