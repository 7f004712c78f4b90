/*
 * Answers PROPFIND by path: fixed documents for the discovery URLs, and store reads for the
 * address book and single contacts. The book without its members needs only the current counter,
 * so one store job is enough. With its members it first waits for a build slot, then gives
 * stream_answer a planning step and an assembly step. In that case the sync token is made from the
 * plan's own counter, so the token and the listed contacts come from the same plan.
 */
#include "carddav/propfind.hpp"

#include "carddav/carddav_error.hpp"
#include "carddav/contact_blocks.hpp"
#include "carddav/contact_writes.hpp"
#include "carddav/identifiers.hpp"
#include "carddav/multistatus.hpp"
#include "carddav/snapshot.hpp"
#include "carddav/urls.hpp"

namespace kinroll::carddav {

namespace {

constexpr std::string_view kAddressBookHref = "/addressbook/main/";
constexpr std::string_view kCollection =
    "        <D:resourcetype><D:collection/></D:resourcetype>\n";
constexpr std::string_view kPrincipalUrl =
    "        <D:principal-URL><D:href>/principals/quorvel/</D:href></D:principal-URL>\n";
constexpr std::string_view kCurrentUserPrincipal =
    "        <D:current-user-principal><D:href>/principals/quorvel/</D:href>"
    "</D:current-user-principal>\n";
constexpr std::string_view kHomeSet =
    "        <CARD:addressbook-home-set><D:href>/addressbook/</D:href>"
    "</CARD:addressbook-home-set>\n";
// Shared by the home listing and the book's own block, so both show the same type and name.
constexpr std::string_view kAddressBookShort =
    "        <D:resourcetype><D:collection/><CARD:addressbook/></D:resourcetype>\n"
    "        <D:displayname>Quorvel Contacts</D:displayname>\n";

// The parts are only viewed, so they must live until the call returns. Temporaries written inside
// the argument list do, as they last to the end of the full expression.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out.append(part);
  return out;
}

std::string root_document() {
  return multistatus_document(
      propstat_block("/", concat({kCollection, "        <D:displayname>Quorvel</D:displayname>\n",
                                  kCurrentUserPrincipal, kPrincipalUrl, kHomeSet})));
}

std::string principals_document() {
  return multistatus_document(
      propstat_block("/principals/",
                     concat({kCollection, "        <D:displayname>Principals</D:displayname>\n"})));
}

std::string principal_document() {
  return multistatus_document(propstat_block(
      "/principals/quorvel/",
      concat({"        <D:resourcetype><D:collection/><D:principal/></D:resourcetype>\n",
              "        <D:displayname>quorvel</D:displayname>\n", kPrincipalUrl,
              kCurrentUserPrincipal, kHomeSet})));
}

// Holds two blocks, the home itself and the book in its short form. The book is listed whatever
// depth was asked for, since propfind passes no depth on to here.
std::string home_document() {
  return multistatus_document(
      propstat_block(
          "/addressbook/",
          concat({kCollection, "        <D:displayname>Quorvel address books</D:displayname>\n",
                  kCurrentUserPrincipal})) +
      propstat_block(kAddressBookHref, kAddressBookShort));
}

// A book that takes writes says so in its privileges (EDS reads it from them alone) and names
// the largest card it takes; a read-only one keeps the fixed form.
constexpr std::string_view kReadOnlyLimits =
    "        <CARD:max-resource-size>1048576</CARD:max-resource-size>\n";
constexpr std::string_view kWritableLimits =
    "        <CARD:max-resource-size>16777216</CARD:max-resource-size>\n";
// Ties the number spelled out in the text above to the limit in the code: changing
// kMaxResourceBytes alone stops the build instead of announcing a stale size.
static_assert(kMaxResourceBytes == 16777216);
constexpr std::string_view kWritePrivilege = "          <D:privilege><D:write/></D:privilege>\n";

// The counter goes out twice, bare as the ctag and wrapped as the sync token: 42 gives "42" and
// "data:,42", so both change together. `writable` switches two places, the size limit and the
// write privilege, and an empty view leaves the privilege line out.
void append_address_book_block(std::string& out, std::int64_t counter, bool writable) {
  const auto c = std::to_string(counter);
  append_propstat_block(
      out, kAddressBookHref,
      concat({kAddressBookShort,
              "        <CARD:addressbook-description>Quorvel unified contacts"
              "</CARD:addressbook-description>\n"
              "        <CARD:supported-address-data>\n"
              "          <CARD:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>\n"
              "        </CARD:supported-address-data>\n",
              writable ? kWritableLimits : kReadOnlyLimits, "        <CS:getctag>", c,
              "</CS:getctag>\n        <D:sync-token>", format_sync_token(counter),
              "</D:sync-token>\n"
              "        <D:supported-report-set>\n"
              "          <D:supported-report><D:report><CARD:addressbook-query/></D:report>"
              "</D:supported-report>\n"
              "          <D:supported-report><D:report><CARD:addressbook-multiget/></D:report>"
              "</D:supported-report>\n"
              "          <D:supported-report><D:report><D:sync-collection/></D:report>"
              "</D:supported-report>\n"
              "        </D:supported-report-set>\n"
              "        <D:current-user-privilege-set>\n"
              "          <D:privilege><D:read/></D:privilege>\n",
              writable ? kWritePrivilege : std::string_view(),
              "          <D:privilege><D:read-current-user-privilege-set/></D:privilege>\n"
              "          <D:privilege><D:read-acl/></D:privilege>\n"
              "        </D:current-user-privilege-set>\n"}));
}

}  // namespace

// `path` is held by value and so survives each suspension, but `state` is a reference that the
// caller must keep alive until the coroutine has finished.
boost::asio::awaitable<AnswerText> propfind(std::string path, bool deep,
                                            const CardDavState& state) {
  while (!path.empty() && path.back() == '/') path.pop_back();

  if (path.empty()) co_return AnswerText(root_document());
  if (path == "/principals") co_return AnswerText(principals_document());
  if (path == "/principals/quorvel") co_return AnswerText(principal_document());
  if (path == "/addressbook") co_return AnswerText(home_document());
  if (path == "/addressbook/main") {
    // Without members no contact is read and no build slot is taken.
    if (!deep) {
      auto reading =
          run_store_job(state, [](db::ContactStore& store) { return current_counter(store); });
      const auto counter = co_await std::move(reading);
      auto out = multistatus_begin();
      append_address_book_block(out, counter, state.writable);
      multistatus_end(out);
      co_return AnswerText(std::move(out));
    }
    // The slot is obtained before anything is planned, so a request waiting here does not hold a
    // plan of the whole book.
    auto waiting = build_slot_for(state, AnswerSize::Large);
    auto slot = co_await std::move(waiting);
    auto answer = stream_answer(
        state, std::move(slot), ContactBlock::Propfind,
        [](db::ContactStore& store) { return plan_book(store); },
        [writable = state.writable](const ReadPlan& plan, const WrittenBlocks& blocks) {
          // The book's own block stands before its members but needs plan.counter, so it can only
          // be written once the plan exists.
          auto before = multistatus_begin();
          append_address_book_block(before, plan.counter, writable);
          return assemble_answer(std::move(before), blocks, plan.target_of_slot, {},
                                 kMultistatusEnd);
        });
    co_return co_await std::move(answer);
  }
  if (const auto uid = vcard_uid_of(path)) {
    // The job gets its own copy of the uid, so it does not depend on the storage behind the view.
    auto loading = run_store_job(state, [uid = std::string(*uid)](db::ContactStore& store) {
      return load_resource(store, uid);
    });
    const auto resource = co_await std::move(loading);
    auto out = multistatus_begin();
    append_contact_block(out, resource, ContactBlock::Propfind);
    multistatus_end(out);
    co_return AnswerText(std::move(out));
  }
  throw CardDavError::not_found();
}

}  // namespace kinroll::carddav
