// The raw keys of mimetypes outside the catalogue, as AddData, UpdateData and the batch's data
// operations receive them: raw_key_slot on any text must follow the key grammar, and resolve
// with each kind of value under that key must succeed or fail exactly as the key and the kind
// allow, with an error text that names the key safely.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "model/data_fields.hpp"
#include "platform/quoted.hpp"
#include "promise.hpp"
#include "quoted_check.hpp"

namespace {

using namespace kinroll;
using fuzz::require;
using model::DataSlot;
using model::FieldKind;

constexpr std::string_view kOutsideCatalogue = "vnd.example.cursor.item/custom";

// The key grammar written out: "blob", or "data", one optional "+", digits only, of value 1
// to 14 whatever the leading zeros.
KINROLL_FUZZ_HARNESS std::optional<DataSlot> grammar_slot(std::string_view key) {
  if (key == "blob") return DataSlot::blob();
  if (!key.starts_with("data")) return std::nullopt;
  std::string_view digits = key.substr(4);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  for (int n = 1; n <= 14; ++n) {
    if (digits == std::to_string(n)) return DataSlot::data(n);
  }
  return std::nullopt;
}

KINROLL_FUZZ_HARNESS void check_resolve(std::string_view key, const std::optional<DataSlot>& slot,
                                        const model::FieldValue& value) {
  const FieldKind given = model::kind_of(value);
  const bool fits = slot && (slot->is_blob() == (given == FieldKind::Bytes));
  try {
    const auto pairs = model::resolve(kOutsideCatalogue, {{std::string(key), value}});
    require(fits, "resolve accepts only a valid raw key with a value of its kind");
    require(pairs.size() == 1 && pairs[0].first == *slot && pairs[0].second == value,
            "resolve places the value in the key's slot unchanged");
  } catch (const model::ResolveError& error) {
    require(!fits, "resolve rejects only a bad key or a value of the wrong kind");
    require(error.key() == key, "the error names the key");
    const std::string text = error.what();
    if (!slot) {
      require(error.kind() == model::ResolveError::Kind::InvalidRawKey,
              "a bad key is an InvalidRawKey");
      require(text == "invalid raw fallback key " + platform::quoted(key) +
                          " (must be data1..data14 or blob)",
              "InvalidRawKey text");
      return;
    }
    const FieldKind expected = slot->is_blob() ? FieldKind::Bytes : FieldKind::Text;
    require(error.kind() == model::ResolveError::Kind::TypeMismatch &&
                error.expected() == expected && error.given() == given,
            "a wrong kind is a TypeMismatch naming the expected and the given kind");
    require(text == "type mismatch for key " + std::string(key) + ": expected " +
                        std::string(model::field_kind_name(expected)) + ", got " +
                        std::string(model::field_kind_name(given)),
            "TypeMismatch text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view key = fuzz::input_text(data, size);
  const auto slot = model::raw_key_slot(key);
  require(slot == grammar_slot(key), "raw_key_slot follows the raw-key grammar");
  check_resolve(key, slot, model::FieldValue(std::string("x")));
  check_resolve(key, slot, model::FieldValue(std::int32_t{-7}));
  check_resolve(key, slot, model::FieldValue(model::Bytes{0xFF, 0x00}));
  // The key as the InvalidRawKey text shows it.
  if (!slot) fuzz::check_quoted(key, platform::quoted(key));
  return 0;
}
