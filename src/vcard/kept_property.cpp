#include "vcard/kept_property.hpp"

#include <algorithm>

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

// A "data:" URI of Base64 (RFC 2397): "data:image/png;base64,...".
bool is_base64_data_uri(std::string_view value) {
  if (value.size() < 5 || !iequals(value.substr(0, 5), "data:")) return false;
  const std::size_t comma = value.find(',');
  return comma != std::string_view::npos && upper(value.substr(5, comma - 5)).ends_with(";BASE64");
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

const std::string& column(const ImportedRow& row, std::string_view key) {
  static const std::string kNone;
  const auto it = row.fields.find(std::string(key));
  return it == row.fields.end() ? kNone : std::get<std::string>(it->second);
}

// The line the writer makes of a kept row, unfolded.
std::string line_of(const ImportedRow& row) {
  const std::string& group = column(row, kKeptGroup);
  return (group.empty() ? "" : group + ".") + column(row, kKeptName) + column(row, kKeptParams) +
         ":" + column(row, kKeptValue);
}

std::optional<ImportedRow> keep_once(const ContentLine& line) {
  const bool binary = has_encoding(line, {"B", "BASE64"});
  const auto charset = line.param("CHARSET");
  // A 3.0 card carries neither 2.1's encoding nor other character sets: such values are kept as
  // the UTF-8 text they stand for.
  const bool decoded = !binary && (has_encoding(line, {"QUOTED-PRINTABLE"}) ||
                                   (charset && !is_utf8_charset(*charset)));

  if (!binary && is_base64_data_uri(line.value) && !binary_value(line)) return std::nullopt;

  std::string value;
  if (binary) {
    const auto bytes = decode_base64(line.value);
    if (!bytes) return std::nullopt;
    platform::append_base64(value, *bytes);
  } else if (decoded) {
    // A value in a character set that cannot be decoded is reported as a skipped line.
    value = column_text(raw_text_value(line), "\\n");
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

}  // namespace

std::optional<ImportedRow> kept_row(const ContentLine& line) {
  // Cleaning may make a text mean something else when read (parameters whose dropped NUL joins
  // the name CHARSET): what is kept is the row its own line gives, once that gives itself.
  std::optional<ImportedRow> row = keep_once(line);
  for (int round = 0; row && round < 2; ++round) {
    const auto again = parse_content_line(line_of(*row), line.line);
    std::optional<ImportedRow> next = again ? keep_once(*again) : std::nullopt;
    if (next == row) return row;
    row = std::move(next);
  }
  return std::nullopt;
}

std::optional<ContentLine> rewritten_line(const ContentLine& line, const ImportedRow& row) {
  auto written = parse_content_line(line_of(row), line.line);
  if (!written) return std::nullopt;  // cannot be: the row is the one its own line gives
  const auto same_params = [&] {
    return std::equal(
        line.params.begin(), line.params.end(), written->params.begin(), written->params.end(),
        [](const Param& a, const Param& b) { return a.name == b.name && a.value == b.value; });
  };
  if (written->group == line.group && written->name == line.name && written->value == line.value &&
      same_params()) {
    return std::nullopt;
  }
  return written;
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
