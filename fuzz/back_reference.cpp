// Batch targets as ApplyBatch receives them: parse_raw_contact_target (update_raw, delete_raw,
// add_data) and parse_plain_id (update_data, delete_data) on any text must follow the target
// grammar and read the number it spells, and the quoted form that the invalid-target errors
// show must be safe and faithful.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dbus/batch.hpp"
#include "fuzz_input.hpp"
#include "platform/quoted.hpp"
#include "promise.hpp"
#include "quoted_check.hpp"

namespace {

using namespace kinroll;
using fuzz::require;

// The decimal digits of `text` after one optional sign from `signs`, without leading zeros
// ("0" for zero); nothing unless the rest is one or more ASCII digits.
KINROLL_FUZZ_HARNESS std::optional<std::string> canonical_digits(std::string_view text,
                                                                 std::string_view signs,
                                                                 bool* negative) {
  *negative = false;
  if (!text.empty() && signs.find(text.front()) != std::string_view::npos) {
    *negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return std::string(text);
}

// Whether decimal digits without leading zeros stay within `max` (also without).
KINROLL_FUZZ_HARNESS bool within(const std::string& digits, std::string_view max) {
  return digits.size() < max.size() || (digits.size() == max.size() && digits <= max);
}

// The plain-id grammar written out.
KINROLL_FUZZ_HARNESS std::optional<std::string> expected_plain_id(std::string_view text) {
  bool negative = false;
  const auto digits = canonical_digits(text, "+-", &negative);
  if (!digits) return std::nullopt;
  if (!within(*digits, negative ? "9223372036854775808" : "9223372036854775807"))
    return std::nullopt;
  return negative && *digits != "0" ? "-" + *digits : *digits;
}

// The back-reference grammar written out, for the text after "@".
KINROLL_FUZZ_HARNESS std::optional<std::string> expected_back_reference(std::string_view rest) {
  bool negative = false;
  const auto digits = canonical_digits(rest, "+", &negative);
  if (!digits || !within(*digits, "18446744073709551615")) return std::nullopt;
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target = fuzz::input_text(data, size);

  const auto plain = dbus::parse_plain_id(target);
  const auto expected_plain = expected_plain_id(target);
  require(plain.has_value() == expected_plain.has_value(), "parse_plain_id follows the grammar");
  if (plain) require(std::to_string(*plain) == *expected_plain, "a plain id reads its number");

  const auto parsed = dbus::parse_raw_contact_target(target);
  if (target.starts_with('@')) {
    require(!plain, "a back-reference is never a plain id");
    const auto expected = expected_back_reference(target.substr(1));
    require(parsed.has_value() == expected.has_value(), "back-references follow the grammar");
    if (parsed) {
      const auto* reference = std::get_if<dbus::BackReference>(&*parsed);
      require(reference != nullptr && std::to_string(reference->index) == *expected,
              "a back-reference reads its index");
    }
  } else {
    require(parsed.has_value() == plain.has_value(), "other targets are plain ids");
    if (parsed) {
      const auto* id = std::get_if<std::int64_t>(&*parsed);
      require(id != nullptr && *id == *plain, "a plain raw contact target reads its id");
    }
  }

  // Invalid targets are named in the error by their quoted form.
  fuzz::check_quoted(target, platform::quoted(target));
  return 0;
}
