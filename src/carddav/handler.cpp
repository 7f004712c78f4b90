/*
 * Turns one request into one response. respond checks the credentials, then runs handle_request,
 * which reads the request's facts once and picks a branch by method; a CardDavError thrown
 * anywhere below becomes a 404 or 500 in respond. The order of the tests in handle_request
 * matters, as an earlier one hides those after it. Reads and writes go to the store through
 * coroutines that borrow the request and state, so both must outlive the answer.
 */
#include "carddav/handler.hpp"

#include "carddav/basic_auth.hpp"
#include "carddav/carddav_error.hpp"
#include "carddav/contact_writes.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/propfind.hpp"
#include "carddav/report.hpp"
#include "carddav/request_facts.hpp"
#include "carddav/responses.hpp"
#include "carddav/snapshot.hpp"
#include "carddav/urls.hpp"
#include "platform/logging.hpp"

namespace kinroll::carddav {

namespace {

bool is_root_text_path(std::string_view path) {
  // A prefix match for the well-known path, so a trailing slash is taken too.
  return path == "/" || path.starts_with("/.well-known/carddav");
}

boost::asio::awaitable<Response> get_contact(const RequestFacts& facts, std::string uid,
                                             const CardDavState& state) {
  auto loading = run_store_job(
      state, [uid = std::move(uid)](db::ContactStore& store) { return load_vcard(store, uid); });
  auto loaded = co_await std::move(loading);
  // The ETag is a digest of the vCard's text, so the vCard is loaded even when the answer is 304:
  // a match saves the sending, not the read.
  const auto etag = make_etag(loaded.vcard);
  const auto modified = http_date(loaded.updated_at);
  if (facts.if_none_match && (*facts.if_none_match == etag || *facts.if_none_match == "*")) {
    co_return not_modified_response(etag, modified);
  }
  co_return vcard_response(std::move(loaded.vcard), etag, modified);
}

}  // namespace

boost::asio::awaitable<Response> handle_request(const Request& request,
                                                const std::optional<std::string>& body_error,
                                                const CardDavState& state) {
  auto facts = read_request_facts(request);
  const auto& method = facts.method;
  // Clients given the well-known URL (RFC 6764) follow the redirect to the root and discover
  // from there; a browser's GET keeps the endpoint text.
  if (method != "GET" && method != "HEAD" && is_well_known_carddav(facts.path)) {
    co_return moved_to_root_response();
  }
  // Comes after the redirect, so OPTIONS on the well-known URL is redirected too.
  if (method == "OPTIONS") co_return options_response(state.writable);
  if (method == "GET" || method == "HEAD") {
    if (const auto uid = vcard_uid_of(facts.path)) {
      auto answer = get_contact(facts, std::string(*uid), state);
      co_return co_await std::move(answer);
    }
    co_return is_root_text_path(facts.path) ? root_text_response() : not_found_response();
  }
  if (method == "PROPFIND") {
    // The path can be moved out since nothing reads it afterwards; `method` refers to another
    // member.
    auto answer = propfind(std::move(facts.path), facts.deep, state);
    co_return multistatus_response(co_await std::move(answer));
  }
  if (method == "REPORT") {
    auto answer = report(request.body(), body_error, state);
    co_return co_await std::move(answer);
  }
  if (method == "PUT" || method == "DELETE") {
    // Tested before the path, so a read-only server gives this answer for every PUT and DELETE.
    if (!state.writable) co_return read_only_response();
    const auto name = vcard_uid_of(facts.path);
    if (!name) co_return method_not_allowed_response(true);
    if (method == "PUT") {
      auto answer = put_contact(request, std::string(*name), state);
      co_return co_await std::move(answer);
    }
    auto answer = delete_contact(request, std::string(*name), state);
    co_return co_await std::move(answer);
  }
  co_return method_not_allowed_response(state.writable);
}

boost::asio::awaitable<Response> respond(const Request& request,
                                         const std::optional<std::string>& body_error,
                                         const CardDavState& state) {
  if (!check_basic_auth(request, state.token)) co_return unauthorized_response();
  if (state.authorized_hook) state.authorized_hook();
  std::optional<CardDavError> failure;
  try {
    auto answer = handle_request(request, body_error, state);
    co_return co_await std::move(answer);
  } catch (const CardDavError& e) {
    failure = e;
  }
  // `failure` is set here: the try block either returned or threw a CardDavError. Exceptions of
  // other types leave respond. NotFound is answered without a log line.
  if (failure->kind() == CardDavError::Kind::NotFound) co_return not_found_response();
  platform::logger(platform::kLogCardDavServer)->warn("carddav handler error: {}", failure->what());
  co_return server_error_response();
}

}  // namespace kinroll::carddav
