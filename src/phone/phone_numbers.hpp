#pragma once
// Phone numbers as the user's region reads them: the normalised form stored beside each number
// (E.164), and whether a number searched for is the same number as a stored one. The one door
// to the phone-number library; nothing else includes its headers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kinroll::phone {

// How many of a number's last digits pick the stored numbers it is compared with.
inline constexpr std::size_t kTailDigits = 7;

// The form of a number the library cannot place: its ASCII digits, after a "+" when it starts
// with one ("+49 (30) 123-4567" -> "+49301234567"); empty without digits.
std::string digits_form(std::string_view number);

// Whether the library knows `region` (an upper-case ISO 3166 code such as "DE").
bool is_known_region(std::string_view region);

// How well a searched number matches a stored one. Same: the same number, or the same
// national number where one side has no country code. Short: one national number ends the
// other (dialled without its area code, say). Extensions play no part.
enum class Match { None, Short, Same };

class PhoneNumbers {
 public:
  // Numbers without a country code are read as numbers of `region`; none when it is empty or
  // unknown to the library.
  explicit PhoneNumbers(std::string region = {});

  // The region numbers are read in; empty when there is none.
  const std::string& region() const { return region_; }

  // E.164 ("+4930123456") when the library places the number in a numbering plan; otherwise
  // digits_form(), without the digits of an extension the library finds. Extensions are left
  // out: the number dialled does not end with them.
  std::string normalize(std::string_view number) const;

 private:
  friend class PhoneQuery;
  std::string region_;
};

// A number searched for, read once and matched against any number of stored ones.
class PhoneQuery {
 public:
  PhoneQuery(const PhoneNumbers& numbers, std::string_view text);
  ~PhoneQuery();
  PhoneQuery(const PhoneQuery&) = delete;
  PhoneQuery& operator=(const PhoneQuery&) = delete;

  // The digits every stored number that can match ends with: the last seven (or all, when
  // fewer) of its national number (without country code, trunk prefix or extension) when the
  // library reads it, else of its ASCII digits.
  const std::string& tail_digits() const { return tail_; }

  Match match(std::string_view stored) const;

  // Whether a short match is worth naming at all: not when the number searched for is itself a
  // short number of the region (an emergency or service number), which ends many others.
  bool allows_short_matches() const { return short_matches_; }

 private:
  struct Parsed;
  const PhoneNumbers& numbers_;
  std::string text_;
  std::unique_ptr<Parsed> parsed_;
  std::string tail_;
  bool short_matches_ = true;
};

}  // namespace kinroll::phone
