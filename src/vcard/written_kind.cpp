/*
 * Converts between Kind and mimetype through one table, searched in one direction and indexed in
 * the other.
 */
#include "vcard/written_kind.hpp"

#include <array>
#include <utility>

#include "model/data_fields.hpp"

namespace kinroll::vcard {

namespace {

// Indexed by Kind.
constexpr std::array<std::string_view, 12> kMimetypes = {
    model::kMimeName,  model::kMimeNickname, model::kMimeOrganization, model::kMimeEmail,
    model::kMimePhone, model::kMimePostal,   model::kMimeIm,           model::kMimeWebsite,
    model::kMimeEvent, model::kMimeNote,     model::kMimePhoto,        model::kMimeVcardProperty,
};
// Compares only the size, 11 + 1 = 12 with Kept last; entries in the wrong order would still
// compile.
static_assert(kMimetypes.size() == static_cast<std::size_t>(Kind::Kept) + 1);

}  // namespace

std::optional<Kind> kind_of(std::string_view mimetype) noexcept {
  for (std::size_t i = 0; i < kMimetypes.size(); ++i) {
    if (kMimetypes[i] == mimetype) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

std::string_view mimetype_of(Kind kind) noexcept {
  // Unchecked index: a value cast from outside the enumerators would read past the table.
  return kMimetypes[static_cast<std::size_t>(kind)];
}

}  // namespace kinroll::vcard
