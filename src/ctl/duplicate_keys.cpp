/*
 * Derives the keys by which two contacts are taken for one person. KeyCollector goes through the
 * rows: e-mail addresses and long enough phone numbers become keys by themselves, while weaker
 * details are held back and become keys only in combination with the folded display name. Stored
 * contacts and read cards pass through the same collector, so their keys can be compared with each
 * other. Parts of a key are separated by \x1f, with the kind of detail first. detail_identity is a
 * separate, stricter comparison of single rows.
 */
#include "ctl/duplicate_keys.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "phone/phone_numbers.hpp"
#include "platform/utf8.hpp"
#include "text/search_folding.hpp"
#include "vcard/kept_property.hpp"

namespace kinroll::ctl {
namespace {

// Android's event type of a birthday and of an anniversary.
constexpr std::int32_t kBirthdayEventType = 3;
constexpr std::int32_t kAnniversaryEventType = 1;

// A missing field and one of another type both read as empty, so callers test for emptiness only.
std::string text_field_of(const model::FieldMap& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return {};
  const auto* text = std::get_if<std::string>(&found->second);
  return text ? *text : std::string();
}

std::optional<std::int32_t> code_field_of(const model::FieldMap& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  const auto* code = std::get_if<std::int32_t>(&found->second);
  return code ? std::optional(*code) : std::nullopt;
}

// Counts ASCII digits only; a leading + or any other sign adds nothing.
std::size_t digits_in(std::string_view number) {
  return static_cast<std::size_t>(
      std::count_if(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Text shown in a reason on one line.
std::string reason_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// A detail that tells a person only together with the same name.
struct NameDetail {
  std::string key;
  std::string shown;  // "birthday 1990-05-17"
};

// Prefers the formatted address; otherwise joins the parts that are filled, so street "Main St 1"
// and city "Berlin" give "Main St 1, Berlin".
std::string postal_key_text(const model::FieldMap& fields) {
  auto text = text_field_of(fields, "formatted_address");
  if (!text.empty()) return text;
  for (const char* part : {"street", "pobox", "city", "postcode", "region", "country"}) {
    const auto value = text_field_of(fields, part);
    if (value.empty()) continue;
    if (!text.empty()) text += ", ";
    text += value;
  }
  return text;
}

class KeyCollector {
 public:
  void add_row(std::string_view mimetype, const model::FieldMap& fields) {
    if (mimetype == model::kMimeEmail) {
      const auto address =
          std::string(platform::trim_unicode_space(text_field_of(fields, "address")));
      if (!address.empty()) add("email\x1f" + email_key(address), "same e-mail address " + address);
    } else if (mimetype == model::kMimePhone) {
      const auto key = phone_key(fields);
      const auto number = text_field_of(fields, "number");
      if (key.empty()) return;
      // A short number, such as an extension, may belong to many people, so it counts only
      // together with the same name.
      if (digits_in(key) >= kMinIdentifyingDigits) {
        add("phone\x1f" + key, "same phone number " + number);
      } else {
        detail("phone\x1f" + key, "phone number " + number);
      }
    } else if (mimetype == model::kMimeEvent) {
      const auto date = text_field_of(fields, "start_date");
      if (date.empty()) return;
      // An event without a type is treated as type 0. The type is part of the key, so a birthday
      // and an anniversary on the same day do not match.
      const auto type = code_field_of(fields, "type").value_or(0);
      const char* word = type == kBirthdayEventType      ? "birthday "
                         : type == kAnniversaryEventType ? "anniversary "
                                                         : "date ";
      detail("event\x1f" + std::to_string(type) + '\x1f' + text::fold_for_identity(date),
             word + date);
    } else if (mimetype == model::kMimePostal) {
      const auto postal = postal_key_text(fields);
      if (!postal.empty())
        detail("postal\x1f" + text::fold_for_identity(postal), "address " + postal);
    } else if (mimetype == model::kMimeOrganization) {
      const auto company = text_field_of(fields, "company");
      const auto key = text::fold_for_identity(company);
      if (!key.empty()) detail("organisation\x1f" + key, "organisation " + company);
    } else if (mimetype == model::kMimeWebsite) {
      const auto url = text_field_of(fields, "url");
      auto key = text::fold_for_identity(url);
      while (key.ends_with('/')) key.pop_back();
      if (!key.empty()) detail("website\x1f" + key, "website " + url);
    } else if (mimetype == model::kMimeIm) {
      const auto handle = text_field_of(fields, "data");
      const auto key = text::fold_for_identity(handle);
      if (key.empty()) return;
      // The same handle on two services may be two people, so the protocol goes into the key: its
      // code, or the custom name when there is no code.
      const auto protocol = code_field_of(fields, "protocol");
      detail("im\x1f" +
                 (protocol ? std::to_string(*protocol) : text_field_of(fields, "custom_protocol")) +
                 '\x1f' + key,
             "IM " + handle);
    }
  }

  // The keys once every row is in: those of the rows, then the name's with each detail.
  std::vector<DuplicateKey> keys(const std::optional<std::string>& display_name) && {
    // Details are combined with the name only here, since the name is not known to add_row.
    // Without a name they are dropped, and only the keys that stand by themselves remain.
    const auto name = text::fold_for_identity(display_name.value_or(""));
    if (!name.empty()) {
      for (auto& [key, shown] : details_) {
        add("name\x1f" + name + '\x1f' + key,
            reason_line("same name " + *display_name + " and " + shown));
      }
    }
    // Hands the list over, which is why this can be called on an expiring collector only.
    return std::move(keys_);
  }

 private:
  void add(std::string key, std::string reason) {
    // The key is copied into seen_ before it is moved into the list; the order matters. For a
    // repeated key the first reason stays.
    if (seen_.insert(key).second) keys_.push_back({std::move(key), reason_line(std::move(reason))});
  }
  void detail(std::string key, std::string shown) {
    details_.push_back({std::move(key), std::move(shown)});
  }

  std::vector<DuplicateKey> keys_;
  std::unordered_set<std::string> seen_;
  std::vector<NameDetail> details_;
};

}  // namespace

// The row types that add_row makes keys from. Keep both in step: a type handled there but not
// listed here would be unknown to callers that rely on this list.
std::vector<std::string_view> duplicate_key_mimetypes() {
  return {model::kMimeEmail,        model::kMimePhone,   model::kMimeEvent, model::kMimePostal,
          model::kMimeOrganization, model::kMimeWebsite, model::kMimeIm};
}

std::vector<DuplicateKey> duplicate_keys(const StoredContact& contact) {
  KeyCollector collector;
  // Stored rows hold columns, so they are first turned into the named fields a read card already
  // has.
  for (const auto& row : contact.rows) collector.add_row(row.mimetype, model::row_to_fields(row));
  return std::move(collector).keys(contact.raw.display_name);
}

std::vector<DuplicateKey> duplicate_keys(const vcard::ReadCard& card) {
  KeyCollector collector;
  for (const auto& row : card.rows) collector.add_row(row.mimetype, row.fields);
  return std::move(collector).keys(card.display_name);
}

std::string email_key(std::string_view address) {
  address = platform::trim_unicode_space(address);
  // The last @ separates the domain, as a quoted local part may contain one: "a@b"@example.org
  // splits before example.org.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return text::fold_for_identity(address);
  const auto local = address.substr(0, at);
  const bool ascii = std::all_of(local.begin(), local.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Case is folded in a purely ASCII local part only; one with other characters is kept byte for
  // byte. The domain is folded either way.
  return (ascii ? text::fold_ascii_case(local) : std::string(local)) + '@' +
         text::fold_for_identity(address.substr(at + 1));
}

std::string phone_key(const model::FieldMap& fields) {
  auto normalized = text_field_of(fields, "normalized_number");
  // The daemon fills it in; a row it has not reached yet is compared by its digits.
  if (normalized.empty()) normalized = phone::digits_form(text_field_of(fields, "number"));
  return normalized;
}

// Builds a string that is equal for two rows holding the same detail, whatever their labels. It
// starts with the mimetype, so rows of different types never compare equal.
std::string detail_identity(std::string_view mimetype, const model::FieldMap& fields) {
  std::string identity(mimetype);
  identity += '\x1f';
  if (mimetype == model::kMimeEmail) return identity + email_key(text_field_of(fields, "address"));
  if (mimetype == model::kMimePhone) {
    const auto key = phone_key(fields);
    // A number that yields no key is compared by its text; the "text" mark keeps that apart from a
    // real number key.
    return identity + (key.empty()
                           ? "text\x1f" + text::fold_for_identity(text_field_of(fields, "number"))
                           : key);
  }
  if (mimetype == model::kMimeNickname)
    return identity + text::fold_for_identity(text_field_of(fields, "name"));
  // For known row types, label and type only say how a detail is filed, so the same address as
  // home and as work is one detail. Events are the exception, as there the type gives the date its
  // meaning. Unknown types keep both fields, because nothing is known about their role.
  const bool catalogue = model::fields_for_mimetype(mimetype).has_value();
  for (const auto& [key, value] : fields) {
    if (catalogue && key == "label") continue;
    if (catalogue && key == "type" && mimetype != model::kMimeEvent) continue;
    // The group name only ties properties together within one card and says nothing about the
    // value.
    if (mimetype == model::kMimeVcardProperty && key == vcard::kKeptGroup) continue;
    std::string text;
    if (const auto* words = std::get_if<std::string>(&value)) {
      text = *words;
    } else if (const auto* code = std::get_if<std::int32_t>(&value)) {
      text = std::to_string(*code);
    } else {
      // Bytes are the one kind left; std::get would throw for any other, so a new kind of field
      // value needs its own branch above.
      const auto& bytes = std::get<model::Bytes>(value);
      text.assign(bytes.begin(), bytes.end());
    }
    // An empty column is no column; the length keeps one value from reading as two.
    if (!text.empty()) identity += key + '=' + std::to_string(text.size()) + ':' + text;
  }
  // Each filled field has been added as key=length:text, for example city=6:Berlin.
  return identity;
}

}  // namespace kinroll::ctl
