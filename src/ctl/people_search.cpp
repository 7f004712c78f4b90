#include "ctl/people_search.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "ctl/book_view.hpp"
#include "ctl/contacts_client.hpp"
#include "ctl/ctl_error.hpp"
#include "text/name_collation.hpp"
#include "text/search_folding.hpp"

namespace kinroll::ctl {
namespace {

// Reading and folding a book of 100,000 people takes one core some 400 ms; a share of this
// many raw contact ids is worth a thread of its own.
constexpr std::int64_t kIdsPerThread = 1024;
constexpr unsigned kMaxThreads = 8;
constexpr std::size_t kReadOneByOne = 256;

struct FoundPerson {
  std::string sort_key;
  PersonRecord person;
};

// Scans one share of the book on a connection of its own.
struct BookShare {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::vector<FoundPerson> found;
  std::exception_ptr failure;

  void scan(const text::WordMatcher& matcher, const text::LatinSpelling& spelling,
            const std::string& locale) {
    try {
      auto book = BookView::open();
      text::AccentFolder folder(spelling);
      const text::NameCollator collator(locale);
      // People whose answer needs the Latin spelling before it is ready wait for it here.
      std::vector<std::pair<std::string, PersonRecord>> undecided;
      auto take = [&](const PersonRecord& person) {
        found.push_back({collator.sort_key(person.display_name), person});
      };
      book.visit_people(first, last, [&](const PersonRecord& person) {
        auto folded = text::fold_case(person.searchable);
        const auto hit = matcher.matches(folded, folder, false);
        if (!hit) {
          undecided.emplace_back(std::move(folded), person);
        } else if (*hit) {
          take(person);
        }
      });
      for (const auto& [folded, person] : undecided) {
        if (matcher.matches(folded, folder)) take(person);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

// Adds the live raw contacts of `ids` that are not in `found` yet.
void add_by_number(std::vector<FoundPerson>& found, std::set<std::int64_t> ids, BookView& book,
                   std::pair<std::int64_t, std::int64_t> span, const std::string& locale) {
  for (const auto& person : found) ids.erase(person.person.raw_id);
  if (ids.empty()) return;
  const text::NameCollator collator(locale);
  auto take = [&](const PersonRecord& person) {
    if (ids.contains(person.raw_id)) {
      found.push_back({collator.sort_key(person.display_name), person});
    }
  };
  // A few are read one by one; a number that many share, in a second pass over the book.
  if (ids.size() > kReadOneByOne) return book.visit_people(span.first, span.second, take);
  for (const auto id : ids) book.visit_people(id, id, take);
}

unsigned share_count(std::int64_t span) {
  const auto wanted =
      static_cast<unsigned>(std::min<std::int64_t>(span / kIdsPerThread + 1, kMaxThreads));
  return std::clamp(wanted, 1u, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

bool looks_like_number(const std::string& text) {
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (std::string_view(" +-()./").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digits >= 3;
}

std::vector<PersonRecord> find_people(const std::string& query,
                                      std::future<std::set<std::int64_t>> by_number,
                                      const text::LatinSpelling& spelling) {
  text::AccentFolder folder(spelling);
  auto words = text::query_words(query, folder);
  if (words.empty()) throw UsageError("give a word to look for");
  auto book = BookView::open();
  const auto span = book.raw_id_span();
  if (!span) return {};
  const text::WordMatcher matcher(std::move(words));
  const auto locale = text::collation_locale_from_environment();

  const auto [low, high] = *span;
  const unsigned threads = share_count(high - low);
  std::vector<BookShare> shares(threads);
  const std::int64_t step = (high - low) / threads + 1;
  for (unsigned i = 0; i < threads; ++i) {
    shares[i].first = low + step * i;
    shares[i].last = i + 1 == threads ? high : low + step * (i + 1) - 1;
  }
  {
    std::vector<std::jthread> running;
    for (std::size_t i = 1; i < shares.size(); ++i) {
      running.emplace_back([&, i] { shares[i].scan(matcher, spelling, locale); });
    }
    shares[0].scan(matcher, spelling, locale);
  }
  std::vector<FoundPerson> all;
  for (auto& share : shares) {
    if (share.failure) std::rethrow_exception(share.failure);
    std::move(share.found.begin(), share.found.end(), std::back_inserter(all));
  }
  if (by_number.valid()) add_by_number(all, by_number.get(), book, *span, locale);
  std::sort(all.begin(), all.end(), [](const FoundPerson& a, const FoundPerson& b) {
    return a.sort_key != b.sort_key ? a.sort_key < b.sort_key : a.person.raw_id < b.person.raw_id;
  });
  // One line a contact, though several of its raw contacts match.
  std::unordered_set<std::int64_t> listed;
  std::vector<PersonRecord> people;
  for (auto& found : all) {
    if (listed.insert(found.person.contact_id).second) people.push_back(std::move(found.person));
  }
  return people;
}

std::vector<PersonRecord> people_matching(const std::vector<std::string>& words) {
  // Built while the daemon answers.
  const text::LatinSpelling spelling;
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  auto client = ContactsClient::connect();
  // The daemon keeps the book up to date (and creates it); then it matches the number while the
  // book is read.
  client.start_daemon();
  std::future<std::set<std::int64_t>> by_number;
  if (looks_like_number(text)) {
    by_number = std::async(std::launch::async, [owner = std::move(client), text]() mutable {
      std::set<std::int64_t> ids;
      for (const auto id : owner.search_by_phone_number(text)) ids.insert(id);
      return ids;
    });
  }
  return find_people(text, std::move(by_number), spelling);
}

}  // namespace kinroll::ctl
