/*
 * Times a complete first upload of contacts against a fresh daemon, then checks the result in the
 * database. The requests are all built before the connection opens and the clock starts, so
 * generating cards costs no measured time. They are then sent strictly in sequence, and the first
 * unexpected status ends the run with an exception.
 */
#include "upload.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "carddav_fixture.hpp"
#include "cards.hpp"
#include "dav_requests.hpp"
#include "service_fixture.hpp"
#include "write_requests.hpp"

namespace kinroll::bench_carddav_writes {

namespace {

// The series of resource names of uploaded cards.
constexpr unsigned kUploadSeries = 9;

}  // namespace

Upload upload_like_vdirsyncer(int cards) {
  testing::ServiceHarness harness;
  const testing::CardDavEndpoint endpoint(harness);
  const auto authorization = testing::basic_authorization("quorvel", endpoint.token);
  std::vector<std::string> requests;
  requests.reserve(static_cast<std::size_t>(cards));
  for (int i = 0; i < cards; ++i) {
    // vdirsyncer names a resource after its card's UID when the UID is a safe path segment.
    const auto uid = resource_name(kUploadSeries, i);
    requests.push_back(put_request(authorization, uid, card_text(i, 0, uid), PutKind::Create));
  }

  testing::HttpConnection connection(endpoint.port);
  Upload upload;
  upload.each_ms.reserve(requests.size());
  const auto begin = std::chrono::steady_clock::now();
  for (const auto& request : requests) {
    const auto timed = testing::exchange(connection, request);
    expect_status(timed.response, 201, "upload PUT");
    upload.each_ms.push_back(timed.ms);
  }
  // Wall time of the whole loop, including the status checks between requests, so it is not simply
  // the sum of `each_ms`.
  upload.total_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();

  // Measured while the harness is alive and before open_db adds a connection: when the last SQLite
  // connection closes, it normally checkpoints and deletes the log, and file_size throws on a
  // missing file.
  upload.log_bytes = std::filesystem::file_size(harness.db_path().string() + "-wal");
  const auto stored =
      harness.open_db()
          ->execAndGet(
              "SELECT count(*) FROM raw_contacts WHERE deleted = 0 AND carddav_uid IS NOT NULL")
          .getInt64();
  if (stored != cards) {
    throw std::runtime_error("upload: " + std::to_string(stored) + " contacts stored of " +
                             std::to_string(cards));
  }
  return upload;
}

}  // namespace kinroll::bench_carddav_writes
