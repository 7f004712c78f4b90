/*
 * Folds text into comparable forms and decides whether a person's text holds the words of a query.
 * query_words marks the typed words that stripping would change; WordMatcher looks for those in
 * the folded text and for the others in its stripped form, so the text must have gone through
 * fold_case too. The slow transliterator is built once, in LatinSpelling's background thread, and
 * an AccentFolder takes its own clone when it first meets a letter that needs it. A LatinSpelling
 * must outlive the folders that refer to it.
 */
#include "text/search_folding.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <chrono>
#include <stdexcept>

namespace kinroll::text {
namespace {

void check_icu(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU cannot ") + what + ": " + u_errorName(status));
  }
}

icu::StringPiece utf8_piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()));
}

icu::UnicodeString utf16_of(std::string_view text) {
  return icu::UnicodeString::fromUTF8(utf8_piece(text));
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The instances are ICU's own shared singletons: callers must not delete them.
const icu::Normalizer2& icu_normalizer(bool composed) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* instance = composed ? icu::Normalizer2::getNFCInstance(status)
                                  : icu::Normalizer2::getNFDInstance(status);
  check_icu(status, "load its normalisation data");
  return *instance;
}

std::unique_ptr<icu::UnicodeSet> frozen_icu_set(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  auto set = std::make_unique<icu::UnicodeSet>(icu::UnicodeString(pattern, -1, US_INV), status);
  check_icu(status, "build a character set");
  set->freeze();
  return set;
}

bool holds_any_of(const icu::UnicodeSet& set, const icu::UnicodeString& text) {
  return set.span(text, 0, USET_SPAN_NOT_CONTAINED) < text.length();
}

}  // namespace

std::string fold_case(std::string_view text) {
  // UTF-8 to UTF-8 throughout: a search folds every person of the book.
  UErrorCode status = U_ZERO_ERROR;
  std::string folded;
  icu::StringByteSink<std::string> folded_sink(&folded, static_cast<std::int32_t>(text.size()));
  icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, utf8_piece(text), folded_sink, nullptr, status);
  check_icu(status, "fold text");
  const auto& composed = icu_normalizer(true);
  if (composed.isNormalizedUTF8(folded, status) && U_SUCCESS(status)) return folded;
  // ICU calls do nothing when handed a failed status, so an error from the check above must be
  // cleared before the full normalisation.
  status = U_ZERO_ERROR;
  std::string normalized;
  icu::StringByteSink<std::string> normalized_sink(&normalized);
  composed.normalizeUTF8(0, folded, normalized_sink, nullptr, status);
  check_icu(status, "normalise text");
  return normalized;
}

std::string fold_ascii_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string fold_for_identity(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
  std::string normal;
  if (U_SUCCESS(status)) {
    const auto unicode = normalizer->normalize(utf16_of(text), status);
    if (U_SUCCESS(status)) normal = utf8_of(unicode);
  }
  if (U_FAILURE(status)) normal = fold_ascii_case(text);
  // White space collapsed: NFKC has made the other spaces U+0020 already.
  std::string out;
  out.reserve(normal.size());
  bool space = false;
  for (const char c : normal) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A run of white space is only remembered here and written as one space before the next
      // other character, so none appears at either end: " Ann \t Lee " becomes "ann lee".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// An error thrown in the thread is held by the future and rethrown by get() in instance(), not
// here.
LatinSpelling::LatinSpelling()
    : built_(std::async(std::launch::async, [] {
               UErrorCode status = U_ZERO_ERROR;
               std::shared_ptr<const icu::Transliterator> built(
                   icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
               check_icu(status, "load its Latin-ASCII transliteration");
               return built;
             }).share()) {}

LatinSpelling::~LatinSpelling() {
  // The thread may still be building; its result is not wanted, but it must end first.
  built_.wait();
}

std::unique_ptr<icu::Transliterator> LatinSpelling::instance(bool wait) const {
  if (!wait && built_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
  // A transliterator is not to be used by several threads at once, so the shared one is only
  // cloned, never run.
  return std::unique_ptr<icu::Transliterator>(built_.get()->clone());
}

AccentFolder::AccentFolder(const LatinSpelling& spelling)
    : spelling_(spelling),
      ascii_(frozen_icu_set("[\\u0000-\\u007F]")),
      marks_(frozen_icu_set("[:Mn:]")),
      plain_latin_(frozen_icu_set("[[:Latin:]-[\\u0000-\\u007F]]")) {}

AccentFolder::~AccentFolder() = default;

// Text that is all ASCII returns at once and never needs the transliterator. Otherwise the loop
// copies the stretches between marks: "schäfer" decomposes to 8 units with the mark at 4, so units
// 0 to 3 and then 5 to 7 are kept, giving "schafer".
std::optional<std::string> AccentFolder::strip(std::string_view folded, bool wait) {
  const auto size = static_cast<std::int32_t>(folded.size());
  if (ascii_->spanUTF8(folded.data(), size, USET_SPAN_CONTAINED) == size) {
    return std::string(folded);
  }
  UErrorCode status = U_ZERO_ERROR;
  const auto decomposed = icu_normalizer(false).normalize(utf16_of(folded), status);
  check_icu(status, "normalise text");
  icu::UnicodeString bare;
  for (std::int32_t at = 0; at < decomposed.length();) {
    const auto marks = marks_->span(decomposed, at, USET_SPAN_NOT_CONTAINED);
    bare.append(decomposed, at, marks - at);
    at = marks_->span(decomposed, marks, USET_SPAN_CONTAINED);
  }
  // Letters such as ø have no decomposition, so they are still here after the marks are gone.
  if (holds_any_of(*plain_latin_, bare)) {
    auto spelt = spelt_in_ascii(bare, wait);
    if (!spelt) return std::nullopt;
    bare = std::move(*spelt);
  }
  // Decomposing also took apart characters that lose no mark, such as Hangul syllables; composing
  // puts them back into the form fold_case gives.
  const auto composed = icu_normalizer(true).normalize(bare, status);
  check_icu(status, "normalise text");
  return utf8_of(composed);
}

// Copies the text between such letters unchanged and looks each letter up in ascii_spelling_,
// transliterating it only the first time. Giving up for want of the transliterator discards the
// output but keeps the spellings already learnt.
std::optional<icu::UnicodeString> AccentFolder::spelt_in_ascii(const icu::UnicodeString& text,
                                                               bool wait) {
  icu::UnicodeString out;
  for (std::int32_t at = 0; at < text.length();) {
    const auto end = plain_latin_->span(text, at, USET_SPAN_NOT_CONTAINED);
    out.append(text, at, end - at);
    if (end == text.length()) break;
    const auto letter = text.char32At(end);
    auto known = ascii_spelling_.find(letter);
    if (known == ascii_spelling_.end()) {
      if (!latin_ascii_) latin_ascii_ = spelling_.instance(wait);
      if (!latin_ascii_) return std::nullopt;
      icu::UnicodeString spelling(letter);
      latin_ascii_->transliterate(spelling);
      known = ascii_spelling_.emplace(letter, std::move(spelling)).first;
    }
    out.append(known->second);
    at = text.moveIndex32(end, 1);
  }
  return out;
}

std::vector<QueryWord> query_words(std::string_view query, AccentFolder& folder) {
  const auto text = utf16_of(query);
  std::vector<QueryWord> words;
  std::int32_t start = 0;
  auto take = [&](std::int32_t end) {
    if (end > start) {
      QueryWord word;
      // Through UTF-16 and back: an ill-formed sequence typed becomes U+FFFD.
      word.folded = fold_case(utf8_of(text.tempSubStringBetween(start, end)));
      // This strip waits for the Latin spelling if the word needs it. The folded word is what
      // counts: "Øystein" is accented because "øystein" strips to "oystein", but "Straße" is not,
      // as folding alone made it "strasse".
      word.accented = folder.strip(word.folded) != word.folded;
      words.push_back(std::move(word));
    }
  };
  for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
    if (u_isUWhiteSpace(text.char32At(at))) {
      take(at);
      start = text.moveIndex32(at, 1);
    }
  }
  // The last word has no white space after it to end it.
  take(text.length());
  return words;
}

WordMatcher::WordMatcher(std::vector<QueryWord> words) {
  for (auto& word : words) {
    (word.accented ? accented_ : plain_).push_back(std::move(word.folded));
  }
}

// Accented words go first because they need no stripping, and a miss there settles the answer. For
// "schäfer ann", "schäfer" must occur in the folded text and "ann" in the stripped one. Words
// match anywhere, even inside longer ones, and a matcher without words accepts every text.
std::optional<bool> WordMatcher::matches(std::string_view folded, AccentFolder& folder,
                                         bool wait) const {
  for (const auto& word : accented_) {
    if (folded.find(word) == std::string_view::npos) return false;
  }
  if (plain_.empty()) return true;
  const auto bare = folder.strip(folded, wait);
  if (!bare) return std::nullopt;
  for (const auto& word : plain_) {
    if (bare->find(word) == std::string::npos) return false;
  }
  return true;
}

}  // namespace kinroll::text
