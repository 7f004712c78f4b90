/*
 * Turns the TYPE items of a property line and the label of its group into one stored type code, an
 * optional label and a preferred flag. type_info gathers the items; email, address and website
 * then share one table-driven path, choose, while phones have their own because their words
 * combine. Events go by their label alone. Wherever words and a label compete, a word that names a
 * code wins, then a label that is a known name, and only a label of no known meaning is stored,
 * with the custom code.
 */
#include "vcard/type_params.hpp"

#include <algorithm>
#include <span>

#include "platform/utf8.hpp"
#include "vcard/type_words.hpp"

namespace kinroll::vcard {

namespace {

struct WordCode {
  std::string_view word;  // upper case
  std::int32_t code;
};

// The words a property knows: those that choose a code, and those that carry nothing the store
// keeps. Anything else is a custom label.
struct Vocabulary {
  std::span<const WordCode> codes;
  // Listed so that they are dropped: without the entry, INTERNET in TYPE=INTERNET would end up as
  // a custom label.
  std::span<const std::string_view> ignored;
  std::span<const WordCode> labels;  // spelled-out label names (Apple's), compared compacted
  std::int32_t default_code;
};

constexpr WordCode kEmailCodes[] = {{"HOME", 1},     {"WORK", 2}, {"OTHER", 3},
                                    {"X-MOBILE", 4}, {"CELL", 4}, {"MOBILE", 4}};
constexpr std::string_view kEmailIgnored[] = {"INTERNET", "X400",       "AOL",     "APPLELINK",
                                              "ATTMAIL",  "CIS",        "EWORLD",  "IBMMAIL",
                                              "MCIMAIL",  "POWERSHARE", "PRODIGY", "TLX"};
constexpr WordCode kEmailLabels[] = {{"HOME", 1}, {"WORK", 2}, {"OTHER", 3}, {"MOBILE", 4}};

constexpr WordCode kAddressCodes[] = {{"HOME", 1}, {"WORK", 2}, {"OTHER", 3}};
constexpr std::string_view kAddressIgnored[] = {"POSTAL", "PARCEL", "DOM", "INTL"};
constexpr WordCode kAddressLabels[] = {{"HOME", 1}, {"WORK", 2}, {"OTHER", 3}};

// The writer has no word for the home page (1): it comes back as "other", so it is read as such.
constexpr WordCode kWebsiteCodes[] = {{"HOMEPAGE", 7}, {"X-BLOG", 2}, {"BLOG", 2}, {"X-PROFILE", 3},
                                      {"PROFILE", 3},  {"HOME", 4},   {"WORK", 5}, {"X-FTP", 6},
                                      {"FTP", 6},      {"OTHER", 7}};
constexpr std::string_view kWebsiteIgnored[] = {"INTERNET"};
constexpr WordCode kWebsiteLabels[] = {{"HOMEPAGE", 7}, {"BLOG", 2}, {"PROFILE", 3}, {"HOME", 4},
                                       {"WORK", 5},     {"FTP", 6},  {"OTHER", 7}};

// A word that phone_code_of_words tests must be listed here too, or it would be taken for a label.
// Some entries, such as VOICE and VIDEO, name no code; listing them keeps them from becoming
// labels, so TYPE=VOICE alone gives the default code 7.
constexpr std::string_view kPhoneWords[] = {
    "HOME",  "WORK",      "CELL",        "MOBILE", "IPHONE",         "VOICE",      "FAX",
    "PAGER", "CAR",       "ISDN",        "MSG",    "X-MMS",          "X-CALLBACK", "X-RADIO",
    "X-TTY", "TEXTPHONE", "X-ASSISTANT", "MAIN",   "X-COMPANY-MAIN", "TEXT",       "VIDEO",
    "BBS",   "MODEM",     "PCS",         "OTHER",  "INTERNET"};
// Keys are in the form compact gives, without spaces, "_" or "-": "Home Fax" is looked up as
// HOMEFAX and gives 5.
constexpr WordCode kPhoneLabels[] = {{"MOBILE", 2},
                                     {"IPHONE", 2},
                                     {"CELL", 2},
                                     {"HOME", 1},
                                     {"WORK", 3},
                                     {"MAIN", 12},
                                     {"HOMEFAX", 5},
                                     {"WORKFAX", 4},
                                     {"OTHERFAX", 13},
                                     {"FAX", 13},
                                     {"PAGER", 6},
                                     {"OTHER", 7},
                                     {"ASSISTANTPHONE", 19},
                                     {"ASSISTANT", 19},
                                     {"CAR", 9},
                                     {"RADIO", 14},
                                     {"CALLBACK", 8},
                                     {"COMPANYMAIN", 10},
                                     {"ISDN", 11},
                                     {"TELEX", 15},
                                     {"TTY", 16},
                                     {"TTYTDD", 16},
                                     {"MMS", 20},
                                     {"WORKMOBILE", 17},
                                     {"WORKPAGER", 18},
                                     // Evolution's words, which it writes quoted
                                     {"XEVOLUTIONASSISTANT", 19},
                                     {"XEVOLUTIONCALLBACK", 8},
                                     {"XEVOLUTIONCOMPANY", 10},
                                     {"XEVOLUTIONRADIO", 14},
                                     {"XEVOLUTIONTELEX", 15},
                                     {"XEVOLUTIONTTYTDD", 16}};

constexpr WordCode kEventLabels[] = {{"ANNIVERSARY", 1}, {"OTHER", 2}, {"BIRTHDAY", 3}};

// Upper case without spaces, "_" and "-": "Company Main" and "COMPANY_MAIN" meet.
std::string compact(std::string_view text) {
  std::string out;
  for (char c : upper(text)) {
    if (c != ' ' && c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

// The comparison is exact, so callers pass text already put through upper, or through compact for
// the label tables. A table entry in another form would never match.
std::optional<std::int32_t> find_code(std::span<const WordCode> table, std::string_view word) {
  for (const WordCode& entry : table) {
    if (entry.word == word) return entry.code;
  }
  return std::nullopt;
}

// A quoted "PREF" is the text of a label and does not mark the row as preferred.
bool is_pref(const ParamItem& item) {
  return !item.quoted && iequals(item.text, "PREF");
}

// What a label names: a code from the label table, else (when its text is a word the property
// knows) that word's code or nothing, else the label itself.
struct LabelMeaning {
  // Empty while is_word is true: the label is known but chooses no code, and the default code
  // applies.
  std::optional<std::int32_t> code;
  bool is_word = false;
};

LabelMeaning label_meaning(const Vocabulary& vocabulary, std::string_view label) {
  // The label table comes first, with the compacted text. The later lookups use the plain
  // upper-case text because the code words keep their hyphens: for an email, "x-mobile" misses the
  // label table as XMOBILE and then matches X-MOBILE, code 4.
  if (const auto code = find_code(vocabulary.labels, compact(label))) return {code, true};
  const std::string word = upper(label);
  if (word == "PREF") return {std::nullopt, true};
  if (const auto code = find_code(vocabulary.codes, word)) return {code, true};
  if (std::find(vocabulary.ignored.begin(), vocabulary.ignored.end(), word) !=
      vocabulary.ignored.end()) {
    return {std::nullopt, true};
  }
  return {};
}

// Collects a code and a label in one pass over the items and weighs them afterwards. For an email,
// TYPE=Garage,HOME gives code 1 and drops "Garage"; TYPE=Garage alone gives code 0 with that
// label.
TypeChoice choose(const Vocabulary& vocabulary, const TypeInfo& type,
                  const std::optional<std::string>& group_label) {
  TypeChoice choice;
  choice.preferred = type.pref_param;
  std::optional<std::int32_t> code;
  std::optional<std::string> label;
  for (const ParamItem& item : type.items) {
    if (is_pref(item)) {
      choice.preferred = true;
      continue;
    }
    // A quoted item skips both word tables and becomes a label candidate. It can still end as a
    // plain code: a quoted "Work" with no code word beside it is resolved by label_meaning.
    if (!item.quoted) {
      if (const auto found = find_code(vocabulary.codes, upper(item.text))) {
        // The first code word decides: WORK,HOME on an email gives 2.
        if (!code) code = found;
        continue;
      }
      if (std::find(vocabulary.ignored.begin(), vocabulary.ignored.end(), upper(item.text)) !=
          vocabulary.ignored.end()) {
        continue;
      }
    }
    // The last usable label wins; an item with nothing left after cleaning does not erase an
    // earlier one.
    if (auto cleaned = clean_label(item.text)) label = std::move(cleaned);
  }
  // The group's label replaces one from TYPE, but it does not override a code word found above.
  if (group_label) label = group_label;
  if (!code && label) {
    const LabelMeaning meaning = label_meaning(vocabulary, *label);
    if (meaning.is_word) {
      // May still be empty, for a label such as "PREF"; value_or below then supplies the default.
      code = meaning.code;
    } else {
      choice.code = kCustomCode;
      choice.label = label;
      return choice;
    }
  }
  choice.code = code.value_or(vocabulary.default_code);
  return choice;
}

// The parts are views into `words`, so its text must outlive them. Empty input gives no parts.
std::vector<std::string_view> split_words(std::string_view words) {
  std::vector<std::string_view> out;
  while (!words.empty()) {
    const std::size_t comma = words.find(',');
    out.push_back(words.substr(0, comma));
    if (comma == std::string_view::npos) break;
    words.remove_prefix(comma + 1);
  }
  return out;
}

bool has(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A phone's code from the TYPE words of programs that do not write the stored code.
std::optional<std::int32_t> phone_code_of_words(const std::vector<std::string>& words) {
  // HOME and WORK only refine a fax, pager or mobile number, so they are tested alone near the
  // end; tested first they would hide the kind of device. WORK,CELL gives 17, WORK,FAX gives 4 and
  // WORK alone 3. The order of the tests is the precedence, whatever the order of the words in the
  // line.
  const bool home = has(words, "HOME");
  const bool work = has(words, "WORK");
  if (has(words, "FAX")) return home ? 5 : work ? 4 : 13;
  if (has(words, "PAGER")) return work ? 18 : 6;
  if (has(words, "CELL") || has(words, "MOBILE") || has(words, "IPHONE")) return work ? 17 : 2;
  if (has(words, "X-COMPANY-MAIN")) return 10;
  if (has(words, "CAR")) return 9;
  if (has(words, "ISDN")) return 11;
  if (has(words, "MSG") || has(words, "X-MMS")) return 20;
  if (has(words, "X-CALLBACK")) return 8;
  if (has(words, "X-RADIO")) return 14;
  if (has(words, "X-TTY") || has(words, "TEXTPHONE")) return 16;
  if (has(words, "X-ASSISTANT")) return 19;
  if (has(words, "MAIN")) return 12;
  if (home) return 1;
  if (work) return 3;
  if (has(words, "OTHER")) return kPhoneDefaultCode;
  // Empty rather than the default code, so that phone_type can still let a label decide.
  return std::nullopt;
}

// The TYPE words of a phone that say what kind of number it is, upper case, PREF left out.
std::vector<std::string> kind_words(const TypeInfo& type) {
  std::vector<std::string> words;
  for (const ParamItem& item : type.items) {
    if (item.quoted || is_pref(item)) continue;
    std::string word = upper(item.text);
    if (std::find(std::begin(kPhoneWords), std::end(kPhoneWords), word) != std::end(kPhoneWords)) {
      words.push_back(std::move(word));
    }
  }
  return words;
}

// Whether the stored code after a TEL still holds: the TEL's words mean what the writer's words
// for that code mean. A program that changes a number's type (EDS, GNOME Contacts) keeps the
// code line it does not know, which then names the old type, or another number's.
bool code_holds(TypeInfo type, std::int32_t code) {
  // This return also keeps pop_back below from running on an empty vector. `type` is a copy, so
  // removing its last item leaves the caller's list whole.
  if (type.items.empty()) return true;  // a TEL without TYPE says nothing against it
  // A custom number's label comes last, and may be any word ("Cell").
  if (code == kCustomCode) type.items.pop_back();
  std::vector<std::string> written;
  for (std::string_view word : split_words(phone_words(code))) {
    if (word != "PREF") written.emplace_back(word);
  }
  // Compares the codes the two word lists lead to, not the words, so order and words without a
  // code, such as VOICE, make no difference. Two lists that both name no code count as equal, and
  // the stored code holds.
  return phone_code_of_words(kind_words(type)) == phone_code_of_words(written);
}

}  // namespace

TypeInfo type_info(const ContentLine& line, bool version4) {
  TypeInfo info;
  for (const Param& param : line.params) {
    if (param.name == "TYPE") {
      for (ParamItem& item : param_items(param.value, version4)) {
        // In 4.0 the quotes only enclose a list of words and do not mark a label. Clearing the
        // flag lets those words reach the word tables and PREF be recognised.
        if (version4) item.quoted = false;
        info.items.push_back(std::move(item));
      }
    } else if (param.name == "PREF") {
      // Only the exact value 1 marks a preference; PREF=2 does not. With several PREF parameters
      // the last one counts.
      info.pref_param = param.value == "1";
    }
  }
  return info;
}

std::optional<std::string> clean_label(std::string_view text) {
  constexpr std::string_view kOpen = "_$!<";
  constexpr std::string_view kClose = ">!$_";
  std::string out;
  for (char c : text) {
    if (c != '"' && c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  if (!platform::valid_utf8(out)) out = platform::lossy_utf8(out);  // parameters are raw bytes
  // Unwrapped after the line breaks are gone and until no wrapper is left, so that a label
  // written back reads as the same label.
  while (out.size() >= kOpen.size() + kClose.size() && out.starts_with(kOpen) &&
         out.ends_with(kClose)) {
    // "_$!<Home>!$_" becomes "Home"; a label wrapped twice takes two turns, and a wrapper around
    // nothing leaves an empty text, reported as no label.
    out = out.substr(kOpen.size(), out.size() - kOpen.size() - kClose.size());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

TypeChoice email_type(const TypeInfo& type, const std::optional<std::string>& group_label) {
  static constexpr Vocabulary kVocabulary{kEmailCodes, kEmailIgnored, kEmailLabels,
                                          kEmailDefaultCode};
  return choose(kVocabulary, type, group_label);
}

TypeChoice address_type(const TypeInfo& type, const std::optional<std::string>& group_label) {
  static constexpr Vocabulary kVocabulary{kAddressCodes, kAddressIgnored, kAddressLabels,
                                          kAddressDefaultCode};
  return choose(kVocabulary, type, group_label);
}

TypeChoice website_type(const TypeInfo& type, const std::optional<std::string>& group_label) {
  static constexpr Vocabulary kVocabulary{kWebsiteCodes, kWebsiteIgnored, kWebsiteLabels,
                                          kWebsiteDefaultCode};
  return choose(kVocabulary, type, group_label);
}

// Works in two ways. A stored code that still fits the TYPE words is taken as it is, and the words
// serve only to find the preference and the label. Otherwise the words are read afresh, with the
// label as fallback.
TypeChoice phone_type(const TypeInfo& type, std::optional<std::int32_t> code_line,
                      const std::optional<std::string>& group_label) {
  TypeChoice choice;
  choice.preferred = type.pref_param;
  if (code_line && code_holds(type, *code_line)) {
    // The writer's own card: its words, then PREF, then the label of a custom number.
    std::vector<ParamItem> rest = type.items;
    // Each expected word removes at most one item, so a custom label that repeats a word survives.
    // A word that is not there is skipped, since code_holds compares meanings, not spellings.
    for (std::string_view word : split_words(phone_words(*code_line))) {
      const auto it = std::find_if(rest.begin(), rest.end(), [&](const ParamItem& item) {
        return !item.quoted && iequals(item.text, word);
      });
      if (it != rest.end()) rest.erase(it);
    }
    // Only a PREF at the front is the mark, which is why the code's own words have to be removed
    // first.
    if (!rest.empty() && is_pref(rest.front())) {
      choice.preferred = true;
      rest.erase(rest.begin());
    }
    choice.code = *code_line;
    if (choice.code == kCustomCode) {
      // Here the group's label is used only when TYPE has nothing left, whereas in the word path
      // below it replaces the label from TYPE.
      choice.label = rest.empty() ? group_label : clean_label(rest.back().text);
      // A label reading "PREF" is dropped, whichever source it came from; the code stays custom.
      if (choice.label && iequals(*choice.label, "PREF")) choice.label.reset();
    }
    return choice;
  }

  std::vector<std::string> words;
  std::optional<std::string> label;
  for (const ParamItem& item : type.items) {
    if (is_pref(item)) {
      choice.preferred = true;
      continue;
    }
    const std::string word = upper(item.text);
    // Quoted text is not counted as a word even when it spells one. It becomes the label, so a
    // quoted "HOME" beside CELL leaves the code at 2, while alone it gives 1 through the label
    // table.
    if (!item.quoted &&
        std::find(std::begin(kPhoneWords), std::end(kPhoneWords), word) != std::end(kPhoneWords)) {
      words.push_back(word);
    } else if (auto cleaned = clean_label(item.text)) {
      label = std::move(cleaned);
    }
  }
  std::optional<std::int32_t> code = phone_code_of_words(words);
  if (group_label) label = group_label;
  // The label matters only if the words chose nothing: CELL with the group label "Boat" gives 2
  // and no label.
  if (!code && label) {
    if (const auto named = find_code(kPhoneLabels, compact(*label))) {
      code = named;
    } else if (std::find(std::begin(kPhoneWords), std::end(kPhoneWords), upper(*label)) !=
                   std::end(kPhoneWords) ||
               iequals(*label, "PREF")) {
      // Catches words that compacting alters: "X-Callback" is not in the label table as XCALLBACK
      // but gives 8 here. Words without a code, and "PREF", leave the code empty and lead to the
      // default.
      code = phone_code_of_words({upper(*label)});
    } else {
      choice.code = kCustomCode;
      choice.label = label;
      return choice;
    }
  }
  choice.code = code.value_or(kPhoneDefaultCode);
  return choice;
}

TypeChoice event_type(const std::optional<std::string>& label) {
  TypeChoice choice;
  choice.code = kEventDefaultCode;
  if (!label) return choice;
  // The writer puts CUSTOM for a custom event without a label, so it reads back as code 0 with no
  // label instead of a label "CUSTOM".
  if (iequals(*label, "CUSTOM")) {
    choice.code = kCustomCode;
    return choice;
  }
  if (const auto named = find_code(kEventLabels, compact(*label))) {
    choice.code = *named;
    return choice;
  }
  choice.code = kCustomCode;
  // Stored as passed in; unlike the labels taken from TYPE items, it does not go through
  // clean_label here.
  choice.label = label;
  return choice;
}

}  // namespace kinroll::vcard
