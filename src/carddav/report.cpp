/*
 * Turns a REPORT body into a response: it is parsed, a build slot is obtained, and the coroutine
 * for its kind writes the answer. Each of the three kinds gives stream_answer a planning step that
 * reads the store and an assembly step that joins the written blocks into a document. They take
 * the request by reference, which holds because report keeps it in its own frame and awaits them
 * to the end. Whether the slot comes before or after parsing depends on the length of the body.
 */
#include "carddav/report.hpp"

#include "carddav/contact_blocks.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/responses.hpp"
#include "carddav/urls.hpp"
#include "platform/logging.hpp"

namespace kinroll::carddav {

namespace {

// A multiget of more hrefs than this is a large answer; one of this many never waits for the
// answer budget.
constexpr std::size_t kSmallMultigetHrefs = 16;
// A body this long can only be a multiget of many hrefs: it waits for the budget before it is
// parsed, so that a waiting request holds its body alone and not its hrefs too.
constexpr std::size_t kLargeBody = 4096;

// Sixteen hrefs are still Small, seventeen are Large. For a sync, "data:,7" is Small, while a
// missing token, "data:,0" or one that cannot be read counts as 0 and is Large. Other kinds read
// no contacts, hence Small.
AnswerSize answer_size(const ReportRequest& request) {
  switch (request.kind) {
    case ReportKind::AddressbookMultiget:
      return request.hrefs.size() > kSmallMultigetHrefs ? AnswerSize::Large : AnswerSize::Small;
    case ReportKind::SyncCollection:
      // From no token it lists the whole book; from a token, usually the few changes since.
      return request.sync_token && parse_sync_token(*request.sync_token) > 0 ? AnswerSize::Small
                                                                             : AnswerSize::Large;
    case ReportKind::AddressbookQuery:
      return AnswerSize::Large;
    case ReportKind::Other:
      break;
  }
  return AnswerSize::Small;
}

ContactBlock entry_form(bool want_address_data) {
  return want_address_data ? ContactBlock::ReportWithAddressData : ContactBlock::Report;
}

// append_contact_href escapes the uid and append_not_found_block writes the href as given, so it
// is escaped exactly once.
void append_missing_contact(std::string& out, std::string_view uid) {
  std::string href;
  append_contact_href(href, uid);
  append_not_found_block(out, href);
}

boost::asio::awaitable<AnswerText> addressbook_query(const ReportRequest& request,
                                                     const CardDavState& state,
                                                     BuildSlot build_slot) {
  auto answer = stream_answer(
      state, std::move(build_slot), entry_form(request.want_address_data),
      [](db::ContactStore& store) { return plan_book(store); },
      [](const ReadPlan& plan, const WrittenBlocks& blocks) {
        return assemble_answer(multistatus_begin(), blocks, plan.target_of_slot, {},
                               kMultistatusEnd);
      });
  co_return co_await std::move(answer);
}

boost::asio::awaitable<AnswerText> addressbook_multiget(const ReportRequest& request,
                                                        const CardDavState& state,
                                                        BuildSlot build_slot) {
  // The uid each href names, or nothing when it names no contact; only named ones are loaded.
  std::vector<std::string> uids;
  // One entry per href, while `uids` holds only the named ones. Hrefs for a, for no contact and
  // for b give uids {a, b} and slots {0, none, 1}. A repeated href gets a slot of its own each
  // time, so it is answered each time.
  std::vector<std::optional<std::size_t>> slot_of_href;
  for (const auto& href : request.hrefs) {
    const auto path = href_path(href);
    const auto uid = path ? vcard_uid_of(*path) : std::nullopt;
    if (uid) {
      // Has to come before the uid is added: the size is then the index the uid is about to take.
      slot_of_href.emplace_back(uids.size());
      uids.emplace_back(*uid);
    } else {
      slot_of_href.emplace_back();
    }
  }
  // The planning step owns the uids, but the assembly step refers to `request` and `slot_of_href`.
  // Both stay valid because this coroutine is suspended on the answer until it is complete.
  auto answer = stream_answer(
      state, std::move(build_slot), entry_form(request.want_address_data),
      [uids = std::move(uids)](db::ContactStore& store) { return plan_named(store, uids); },
      [&request, &slot_of_href](const ReadPlan& plan, const WrittenBlocks& blocks) {
        // Slots in href order: an href naming no contact, or one not found, gets a 404 block.
        std::vector<std::optional<std::size_t>> by_href;
        by_href.reserve(slot_of_href.size());
        for (const auto& slot : slot_of_href) {
          by_href.push_back(slot ? plan.target_of_slot[*slot] : std::nullopt);
        }
        return assemble_answer(
            multistatus_begin(), blocks, by_href,
            [&request](std::string& to, std::size_t href) {
              // The parser has already resolved character references in the href, so it must be
              // escaped again. Sending back the client's own spelling, not a rebuilt path, lets it
              // match the block to what it asked for.
              append_not_found_block(to, xml_text(request.hrefs[href]));
            },
            kMultistatusEnd);
      });
  co_return co_await std::move(answer);
}

boost::asio::awaitable<AnswerText> sync_collection(const ReportRequest& request,
                                                   const CardDavState& state,
                                                   BuildSlot build_slot) {
  // A missing token and an unreadable one both give 0, so such a client gets the whole book rather
  // than an error.
  const auto since = request.sync_token ? parse_sync_token(*request.sync_token) : 0;
  auto answer = stream_answer(
      state, std::move(build_slot), entry_form(request.want_address_data),
      [since](db::ContactStore& store) { return plan_changes(store, since); },
      [](const ReadPlan& plan, const WrittenBlocks& blocks) {
        // The new sync token belongs inside the multistatus element, after the blocks, so this
        // tail carries both the token and the closing tag in place of kMultistatusEnd.
        std::string after = "  <D:sync-token>";
        after.append(format_sync_token(plan.counter)).append("</D:sync-token>\n");
        multistatus_end(after);
        return assemble_answer(
            multistatus_begin(), blocks, plan.target_of_slot,
            [&plan](std::string& to, std::size_t slot) {
              // A slot without a target is a deleted contact. Its 404 block is how a
              // sync-collection answer tells the client to drop it.
              append_missing_contact(to, deleted_uid(plan, slot));
            },
            after);
      });
  co_return co_await std::move(answer);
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

// `body`, `body_error` and `state` are not copied, and the body may be parsed only after a wait,
// so the caller must keep all three alive until the coroutine has finished.
boost::asio::awaitable<Response> report(std::string_view body,
                                        const std::optional<std::string>& body_error,
                                        const CardDavState& state) {
  const auto log = platform::logger(platform::kLogCardDav);
  if (body_error) {
    log->warn("carddav: failed to read REPORT body: {}", *body_error);
    co_return bad_request_response("could not read request body");
  }
  // Stays empty unless the body is over kLargeBody. The test after parsing fills it in the other
  // case, so a request asks for a slot only once. A long body keeps its Large slot even if the
  // parsed request would have counted as Small.
  BuildSlot slot;
  if (body.size() > kLargeBody) {
    auto waiting = build_slot_for(state, AnswerSize::Large);
    slot = co_await std::move(waiting);
  }
  ReportRequest request;
  // Only parse errors become a 400 here; other exceptions go on to the caller. The detail is
  // logged, and the client gets a fixed text.
  try {
    request = parse_report_body(body);
  } catch (const ReportParseError& e) {
    log->debug("carddav: malformed REPORT body: {}", e.what());
    co_return bad_request_response("malformed REPORT body");
  }
  if (!slot) {
    auto waiting = build_slot_for(state, answer_size(request));
    slot = co_await std::move(waiting);
  }
  switch (request.kind) {
    case ReportKind::AddressbookQuery: {
      auto answer = addressbook_query(request, state, std::move(slot));
      co_return multistatus_response(co_await std::move(answer));
    }
    case ReportKind::AddressbookMultiget: {
      auto answer = addressbook_multiget(request, state, std::move(slot));
      co_return multistatus_response(co_await std::move(answer));
    }
    case ReportKind::SyncCollection: {
      auto answer = sync_collection(request, state, std::move(slot));
      co_return multistatus_response(co_await std::move(answer));
    }
    // A well-formed body whose root element is none of the three reports ends up here, not in the
    // malformed answer above.
    case ReportKind::Other:
      break;
  }
  co_return unsupported_report_response();
}

}  // namespace kinroll::carddav
