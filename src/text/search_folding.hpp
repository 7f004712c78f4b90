#pragma once
// The forms in which a search compares people's names, e-mail addresses and organisations with
// what a user typed: canonically composed (NFC) with full case folding, and that form again
// without accents; and the NFKC case folded form in which two contacts' details are the same.
// All the Unicode work is ICU's.

#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

U_NAMESPACE_BEGIN
class Transliterator;
class UnicodeSet;
U_NAMESPACE_END

namespace kinroll::text {

// NFC of the full case folding of `text` (well-formed UTF-8), so that "SCHÄFER", "schäfer" and
// "scha\u0308fer" all read "schäfer" and "Straße" reads "strasse".
std::string fold_case(std::string_view text);

// `text` with the ASCII letters lowered and every other byte as it is.
std::string fold_ascii_case(std::string_view text);

// The form in which two details of contacts are the same detail: NFKC case folding
// (compatibility forms made plain, full case folding), white space collapsed to single spaces
// and trimmed. Should ICU fail, the ASCII letters alone are lowered.
std::string fold_for_identity(std::string_view text);

// ICU's Latin-ASCII transliteration, which spells ø, ł, æ and the like in ASCII. Building it
// takes some 8 ms (ICU sets up all its transliterations first), so it is built in a thread of
// its own while a search reads the book; shared by the threads of the search.
class LatinSpelling {
 public:
  LatinSpelling();
  ~LatinSpelling();
  LatinSpelling(const LatinSpelling&) = delete;
  LatinSpelling& operator=(const LatinSpelling&) = delete;

  // A transliterator for one thread; null when `wait` is false and it is not built yet. Throws
  // std::runtime_error when ICU cannot build it.
  std::unique_ptr<icu::Transliterator> instance(bool wait) const;

 private:
  std::shared_future<std::shared_ptr<const icu::Transliterator>> built_;
};

// Takes the accents off text that fold_case gave: the nonspacing marks of its canonical
// decomposition, then Latin letters such as ø, ł and æ spelt as ASCII ("Øystein" folded and
// stripped is "oystein"). Not thread-safe: one per thread.
class AccentFolder {
 public:
  explicit AccentFolder(const LatinSpelling& spelling);
  ~AccentFolder();
  AccentFolder(const AccentFolder&) = delete;
  AccentFolder& operator=(const AccentFolder&) = delete;

  std::string strip(std::string_view folded) { return *strip(folded, true); }
  // Nothing when `folded` holds a letter of that kind and `wait` is false while the Latin
  // spelling is still being built.
  std::optional<std::string> strip(std::string_view folded, bool wait);

 private:
  // The letters of plain_latin_ in `text` spelt as Latin-ASCII spells them, one at a time: a
  // book holds few such letters many times over, and the transliteration of a whole text is
  // slow (and serialised between threads).
  std::optional<icu::UnicodeString> spelt_in_ascii(const icu::UnicodeString& text, bool wait);

  const LatinSpelling& spelling_;
  std::unique_ptr<icu::UnicodeSet> ascii_;
  std::unique_ptr<icu::UnicodeSet> marks_;
  std::unique_ptr<icu::UnicodeSet> plain_latin_;
  std::unique_ptr<icu::Transliterator> latin_ascii_;
  std::unordered_map<std::int32_t, icu::UnicodeString> ascii_spelling_;
};

// One word of a query, folded. A word typed with accents matches only that spelling; a word
// without them also matches the accented ones.
struct QueryWord {
  std::string folded;
  bool accented = false;
};

// The words of `query` (split at Unicode white space), folded; empty when it has none.
std::vector<QueryWord> query_words(std::string_view query, AccentFolder& folder);

// Whether every word occurs in `folded` (several fields of one person, folded with fold_case and
// separated by line feeds); the accents are taken off only when some word asks for that.
class WordMatcher {
 public:
  explicit WordMatcher(std::vector<QueryWord> words);

  bool matches(std::string_view folded, AccentFolder& folder) const {
    return *matches(folded, folder, true);
  }
  // Nothing when the answer needs the Latin spelling, `wait` is false and it is not built yet.
  std::optional<bool> matches(std::string_view folded, AccentFolder& folder, bool wait) const;

 private:
  std::vector<std::string> accented_;
  std::vector<std::string> plain_;
};

}  // namespace kinroll::text
