#include "vcard/kept_property.hpp"

#include "model/data_fields.hpp"
#include "platform/crypto.hpp"
#include "vcard/charset.hpp"
#include "vcard/value_decoding.hpp"

namespace kinroll::vcard {

namespace {

bool has_encoding(const ContentLine& line, std::initializer_list<std::string_view> names) {
  const auto encoding = line.param("ENCODING");
  if (!encoding) return false;
  for (std::string_view name : names) {
    if (iequals(*encoding, name)) return true;
  }
  return false;
}

// A text as a column holds it: valid UTF-8 without NUL. No unfolded line can hold a line break:
// each one becomes `line_break`.
std::string column_text(std::string text, std::string_view line_break) {
  const std::string clean = clean_text(std::move(text));  // breaks as LF
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    if (c == '\n') {
      out.append(line_break);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<ImportedRow> kept_row(const ContentLine& line) {
  const bool binary = has_encoding(line, {"B", "BASE64"});
  const auto charset = line.param("CHARSET");
  // A 3.0 card carries neither 2.1's encoding nor other character sets: such values are kept as
  // the UTF-8 text they stand for.
  const bool decoded = !binary && (has_encoding(line, {"QUOTED-PRINTABLE"}) ||
                                   (charset && !is_utf8_charset(*charset)));

  std::string value;
  if (binary) {
    const auto bytes = decode_base64(line.value);
    if (!bytes) return std::nullopt;
    platform::append_base64(value, *bytes);
  } else if (decoded) {
    try {
      value = column_text(raw_text_value(line), "\\n");
    } catch (const ValueError&) {
      return std::nullopt;
    }
  } else {
    value = column_text(line.value, "\\n");
  }

  std::string params;
  for (const Param& param : line.params) {
    if (decoded && (param.name == "ENCODING" || param.name == "CHARSET")) continue;
    params += ';';
    params += param.name;
    params += '=';
    params += binary && param.name == "ENCODING" ? std::string_view("b") : param.value;
  }
  params = column_text(std::move(params), "");

  // Readers join the next line to a value that ends in "=" when the text before the value says
  // QUOTED-PRINTABLE, whatever says it: written back, this line would swallow the next one.
  if (value.ends_with('=') &&
      upper(line.group + "." + line.name + params).find("QUOTED-PRINTABLE") != std::string::npos) {
    return std::nullopt;
  }

  ImportedRow row;
  row.mimetype = std::string(model::kMimeVcardProperty);
  if (!line.group.empty()) row.fields[std::string(kKeptGroup)] = line.group;
  row.fields[std::string(kKeptName)] = line.name;
  if (!params.empty()) row.fields[std::string(kKeptParams)] = std::move(params);
  row.fields[std::string(kKeptValue)] = std::move(value);
  return row;
}

bool is_uid_name(std::string_view name) noexcept {
  return iequals(name, "UID");
}

bool is_uid_row(const ImportedRow& row) {
  if (row.mimetype != model::kMimeVcardProperty) return false;
  const auto name = row.fields.find(std::string(kKeptName));
  if (name == row.fields.end()) return false;
  const auto* text = std::get_if<std::string>(&name->second);
  return text != nullptr && is_uid_name(*text);
}

bool is_uid_row(const model::DataRow& row) {
  // data2 holds the name.
  return row.mimetype == model::kMimeVcardProperty && row.data[1] && is_uid_name(*row.data[1]);
}

}  // namespace kinroll::vcard
