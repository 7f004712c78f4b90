#include "carddav/report.hpp"

#include "carddav/identifiers.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/responses.hpp"
#include "carddav/urls.hpp"
#include "platform/logging.hpp"

namespace kinroll::carddav {

namespace {

// Room for one contact block with its vCard, so that large answers grow their buffer rarely.
constexpr std::size_t kBlockEstimate = 600;

ContactBlock entry_form(bool want_address_data) {
  return want_address_data ? ContactBlock::ReportWithAddressData : ContactBlock::Report;
}

boost::asio::awaitable<std::string> addressbook_query(const ReportRequest& request,
                                                      const CardDavState& state) {
  auto loading = run_store_job(state, [](db::ContactStore& store) { return load_snapshot(store); });
  const auto snapshot = co_await std::move(loading);
  auto out = multistatus_begin(snapshot.resources.size() *
                               (kBlockEstimate * (request.want_address_data ? 2 : 1)));
  for (const auto& resource : snapshot.resources) {
    append_report_entry(out, resource, request.want_address_data);
  }
  multistatus_end(out);
  co_return out;
}

boost::asio::awaitable<std::string> addressbook_multiget(const ReportRequest& request,
                                                         const CardDavState& state) {
  // The uid each href names, or nothing when it names no contact; only named ones are loaded.
  std::vector<std::string> uids;
  std::vector<std::optional<std::size_t>> slot_of_href;
  for (const auto& href : request.hrefs) {
    const auto path = href_path(href);
    const auto uid = path ? vcard_uid_of(*path) : std::nullopt;
    if (uid) {
      slot_of_href.emplace_back(uids.size());
      uids.emplace_back(*uid);
    } else {
      slot_of_href.emplace_back();
    }
  }
  auto loading = run_store_job(state, [uids = std::move(uids)](db::ContactStore& store) {
    return load_resources(store, uids);
  });
  const auto resources = co_await std::move(loading);
  auto out = multistatus_begin(request.hrefs.size() * kBlockEstimate * 2);
  for (std::size_t i = 0; i < request.hrefs.size(); ++i) {
    const auto& resource = slot_of_href[i] ? resources[*slot_of_href[i]] : std::nullopt;
    if (resource) {
      append_report_entry(out, *resource, request.want_address_data);
    } else {
      append_not_found_block(out, xml_text(request.hrefs[i]));
    }
  }
  multistatus_end(out);
  co_return out;
}

boost::asio::awaitable<std::string> sync_collection(const ReportRequest& request,
                                                    const CardDavState& state) {
  const auto since = request.sync_token ? parse_sync_token(*request.sync_token) : 0;
  auto loading = run_store_job(
      state, [since](db::ContactStore& store) { return load_changes_since(store, since); });
  const auto listing = co_await std::move(loading);
  auto out = multistatus_begin(listing.entries.size() * kBlockEstimate *
                               (request.want_address_data ? 2 : 1));
  for (const auto& [change, resource] : listing.entries) {
    if (resource) {
      append_report_entry(out, *resource, request.want_address_data);
    } else {
      std::string href;
      append_contact_href(href, change.carddav_uid);
      append_not_found_block(out, href);
    }
  }
  out.append("  <D:sync-token>")
      .append(format_sync_token(listing.counter))
      .append("</D:sync-token>\n");
  multistatus_end(out);
  co_return out;
}

}  // namespace

void append_report_entry(std::string& out, const ContactResource& resource,
                         bool want_address_data) {
  append_contact_block(out, resource, entry_form(want_address_data));
}

std::string report_entry(const ContactResource& resource, bool want_address_data) {
  std::string out;
  append_report_entry(out, resource, want_address_data);
  return out;
}

boost::asio::awaitable<Response> report(std::string_view body,
                                        const std::optional<std::string>& body_error,
                                        const CardDavState& state) {
  const auto log = platform::logger(platform::kLogCardDav);
  if (body_error) {
    log->warn("carddav: failed to read REPORT body: {}", *body_error);
    co_return bad_request_response("could not read request body");
  }
  ReportRequest request;
  try {
    request = parse_report_body(body);
  } catch (const ReportParseError& e) {
    log->debug("carddav: malformed REPORT body: {}", e.what());
    co_return bad_request_response("malformed REPORT body");
  }
  switch (request.kind) {
    case ReportKind::AddressbookQuery: {
      auto answer = addressbook_query(request, state);
      co_return multistatus_response(co_await std::move(answer));
    }
    case ReportKind::AddressbookMultiget: {
      auto answer = addressbook_multiget(request, state);
      co_return multistatus_response(co_await std::move(answer));
    }
    case ReportKind::SyncCollection: {
      auto answer = sync_collection(request, state);
      co_return multistatus_response(co_await std::move(answer));
    }
    case ReportKind::Other:
      break;
  }
  co_return unsupported_report_response();
}

}  // namespace kinroll::carddav
