#pragma once
// TYPE parameters in every spelling (TYPE=HOME,WORK; TYPE=home;TYPE=work; 2.1's bare HOME;
// vCard 4.0's quoted lists and PREF=1) and custom labels (a TYPE word of no known meaning, or
// the X-ABLabel of the property's group) to the stored type code, label and preference.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcard/content_line.hpp"

namespace kinroll::vcard {

struct TypeInfo {
  std::vector<ParamItem> items;  // every TYPE item in order, PREF included
  bool pref_param = false;       // PREF=1
};

// The TYPE items of a line; in vCard 4.0 quoted lists are split into words.
TypeInfo type_info(const ContentLine& line, bool version4);

struct TypeChoice {
  std::int32_t code = 0;
  std::optional<std::string> label;  // only with the custom code 0
  bool preferred = false;
};

// A label as stored: without Apple's "_$!<" ">!$_" wrapping, double quotes, line breaks and NUL,
// valid UTF-8; nothing when empty.
std::optional<std::string> clean_label(std::string_view text);

TypeChoice email_type(const TypeInfo& type, const std::optional<std::string>& group_label);
TypeChoice address_type(const TypeInfo& type, const std::optional<std::string>& group_label);
TypeChoice website_type(const TypeInfo& type, const std::optional<std::string>& group_label);

// `code_line` is the stored code the writer puts after each TEL; without it, or when the TYPE
// words no longer mean that code (another program changed the type), the TYPE words decide.
TypeChoice phone_type(const TypeInfo& type, std::optional<std::int32_t> code_line,
                      const std::optional<std::string>& group_label);

// The event code of a custom event type: the writer's OTHER and CUSTOM, Apple's labels
// (Anniversary, Other), or a label of its own.
TypeChoice event_type(const std::optional<std::string>& label);

}  // namespace kinroll::vcard
