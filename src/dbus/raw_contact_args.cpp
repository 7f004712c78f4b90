/*
 * Turns the decoded entries of a caller's dictionary into a new raw contact or a patch. Both start
 * from raw_contact_texts, where an unset optional means that the key was absent, and differ in
 * what they make of that absence.
 */
#include "dbus/raw_contact_args.hpp"

namespace kinroll::dbus {

namespace {
constexpr const char* kLocalAccountType = "org.quorvel.local";

// An empty string is still a given value: "" becomes set(""), and only nullopt becomes unchanged.
model::ColumnPatch<std::string> patch_of(std::optional<std::string> text) {
  return text ? model::ColumnPatch<std::string>::set(std::move(*text))
              : model::ColumnPatch<std::string>::unchanged();
}
}  // namespace

RawContactTexts raw_contact_texts(DecodedEntries entries, const TextOf& text_of) {
  RawContactTexts texts;
  for (auto& [key, decoded] : entries) {
    std::string text = text_of(key, std::move(decoded));
    // Plain assignment, so when a key appears twice the later entry wins.
    if (key == "account_name") {
      texts.account_name = std::move(text);
    } else if (key == "account_type") {
      texts.account_type = std::move(text);
    } else if (key == "display_name") {
      texts.display_name = std::move(text);
    } else if (key == "sourceid") {
      texts.sourceid = std::move(text);
    }
  }
  return texts;
}

db::NewRawContact new_raw_contact(RawContactTexts texts) {
  // The default depends on presence, not content: an account type given as "" is kept.
  return db::NewRawContact{std::move(texts.account_name),
                           texts.account_type ? std::move(texts.account_type)
                                              : std::optional<std::string>(kLocalAccountType),
                           std::move(texts.display_name), std::move(texts.sourceid)};
}

db::RawContactPatch raw_contact_patch(RawContactTexts texts) {
  return db::RawContactPatch{
      patch_of(std::move(texts.account_name)), patch_of(std::move(texts.account_type)),
      patch_of(std::move(texts.display_name)), patch_of(std::move(texts.sourceid))};
}

}  // namespace kinroll::dbus
