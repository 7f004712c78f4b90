/*
 * Turns phone numbers into a form to store and compares a searched number with stored ones, on top
 * of the phone-number library. PhoneNumbers holds the region, either empty or known to the
 * library, that numbers without a country code are read in. A PhoneQuery parses its text once and
 * takes the tail digits from the result; match() then parses the stored number and picks a
 * comparison by which of the two sides could be read. The query keeps a reference to its
 * PhoneNumbers, which must outlive it.
 */
#include "phone/phone_numbers.hpp"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <phonenumbers/shortnumberinfo.h>

namespace kinroll::phone {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr const char* kNoRegion = "ZZ";

const PhoneNumberUtil& util() {
  return *PhoneNumberUtil::GetInstance();
}

// The result refers to the argument or to the static, so the argument must live as long as the
// result is used.
const std::string& region_or_none(const std::string& region) {
  static const std::string none(kNoRegion);
  return region.empty() ? none : region;
}

// normalize() calls the library directly instead, since it needs the extension that is cleared
// here.
PhoneNumberUtil::ErrorType parse(std::string_view text, const std::string& region,
                                 PhoneNumber& out) {
  const auto error = util().Parse(std::string(text), region_or_none(region), &out);
  // Extensions play no part in matching, and E.164 has none.
  out.clear_extension();
  return error;
}

// NSN_MATCH means that the national numbers agree while a country code is missing, so it counts as
// Same; the default takes in both NO_MATCH and INVALID_NUMBER.
Match match_of(PhoneNumberUtil::MatchType type) {
  switch (type) {
    case PhoneNumberUtil::EXACT_MATCH:
    case PhoneNumberUtil::NSN_MATCH:
      return Match::Same;
    case PhoneNumberUtil::SHORT_NSN_MATCH:
      return Match::Short;
    default:
      return Match::None;
  }
}

// `placed` has a country code and `other` (text) has none: `other` is read as a number of the
// country of `placed`, as the library's own one-sided match does. Equal then, they are the same
// national number.
Match match_one_sided(const PhoneNumber& placed, std::string_view other) {
  // Country code 49 gives "DE", for example, so "030 1234567" is then read as +49 30 1234567.
  std::string region;
  util().GetRegionCodeForCountryCode(placed.country_code(), &region);
  if (region.empty() || region == kNoRegion) return Match::None;
  PhoneNumber read;
  if (parse(other, region, read) != PhoneNumberUtil::NO_PARSING_ERROR) return Match::None;
  return match_of(util().IsNumberMatch(placed, read));
}

// "301234567" has nine digits, so the first two go and "1234567" is left; seven or fewer stay as
// they are.
std::string last_digits(std::string digits) {
  if (digits.size() > kTailDigits) digits.erase(0, digits.size() - kTailDigits);
  return digits;
}

}  // namespace

struct PhoneQuery::Parsed {
  PhoneNumber number;
  PhoneNumberUtil::ErrorType error = PhoneNumberUtil::NOT_A_NUMBER;
};

std::string digits_form(std::string_view number) {
  std::string out;
  const auto first = number.find_first_not_of(" \t");
  // Only a "+" that comes first after blanks is kept: "(+49) 30" gives "4930".
  if (first != std::string_view::npos && number[first] == '+') out += '+';
  bool digits = false;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      out += c;
      digits = true;
    }
  }
  // The flag is needed because a lone "+" would otherwise come back as a number.
  return digits ? out : std::string();
}

bool is_known_region(std::string_view region) {
  return !region.empty() && util().GetCountryCodeForRegion(std::string(region)) != 0;
}

PhoneNumbers::PhoneNumbers(std::string region) {
  if (is_known_region(region)) region_ = std::move(region);
}

std::string PhoneNumbers::normalize(std::string_view number) const {
  PhoneNumber parsed;
  if (util().Parse(std::string(number), region_or_none(region_), &parsed) !=
      PhoneNumberUtil::NO_PARSING_ERROR) {
    return digits_form(number);
  }
  if (util().IsValidNumber(parsed)) {
    std::string e164;
    util().Format(parsed, PhoneNumberUtil::E164, &e164);
    return e164;
  }
  // Read but in no plan: the digits, without those of an extension, which the number never
  // ends with when it is dialled.
  auto digits = digits_form(number);
  const auto& extension = parsed.extension();
  // With the digits "12345" and the extension "45", "123" is left.
  if (!extension.empty() && digits.size() > extension.size() && digits.ends_with(extension)) {
    digits.erase(digits.size() - extension.size());
  }
  return digits;
}

PhoneQuery::PhoneQuery(const PhoneNumbers& numbers, std::string_view text)
    : numbers_(numbers), text_(text), parsed_(std::make_unique<Parsed>()) {
  parsed_->error = parse(text_, numbers_.region_, parsed_->number);
  if (parsed_->error == PhoneNumberUtil::NO_PARSING_ERROR) {
    std::string national;
    util().GetNationalSignificantNumber(parsed_->number, &national);
    tail_ = last_digits(std::move(national));
    static const i18n::phonenumbers::ShortNumberInfo short_numbers;
    short_matches_ = !short_numbers.IsValidShortNumber(parsed_->number);
  } else {
    // The text was not read, so there is no national number to take; a trunk prefix or country
    // code among the last seven digits stays in.
    std::string digits;
    for (const char c : text_) {
      if (c >= '0' && c <= '9') digits += c;
    }
    tail_ = last_digits(std::move(digits));
  }
}

// Defined here because unique_ptr can destroy a Parsed only where the type is complete.
PhoneQuery::~PhoneQuery() = default;

Match PhoneQuery::match(std::string_view stored) const {
  PhoneNumber number;
  const auto error = parse(stored, numbers_.region_, number);
  const auto searched = parsed_->error;
  constexpr auto kRead = PhoneNumberUtil::NO_PARSING_ERROR;
  // Without a region, a number without a country code reads as none.
  constexpr auto kNoCountry = PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR;
  if (searched == kRead && error == kRead) {
    return match_of(util().IsNumberMatch(parsed_->number, number));
  }
  if (searched == kRead && error == kNoCountry) return match_one_sided(parsed_->number, stored);
  if (searched == kNoCountry && error == kRead) return match_one_sided(number, text_);
  // Neither side has a usable country code, so the library gets both texts rather than the parsed
  // numbers.
  if (searched == kNoCountry && error == kNoCountry) {
    return match_of(util().IsNumberMatchWithTwoStrings(text_, std::string(stored)));
  }
  // Any other parse error on either side means no match, even when the two texts are identical.
  return Match::None;
}

}  // namespace kinroll::phone
