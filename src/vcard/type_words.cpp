/*
 * Maps stored type codes to the fixed TYPE words of each property, returned as views of string
 * literals that stay valid for the whole run. The words alone do not identify a code: phone codes
 * 0, 7 and 15 all give VOICE, and phone_type() needs the code line to tell them apart.
 */
#include "vcard/type_words.hpp"

namespace kinroll::vcard {

std::string_view email_words(std::int32_t code) {
  switch (code) {
    case 1:
      return "HOME,INTERNET";
    case 2:
      return "WORK,INTERNET";
    case 4:
      return "INTERNET,X-MOBILE";
    default:
      return "INTERNET";
  }
}

std::string_view phone_words(std::int32_t code) {
  static constexpr std::array<std::string_view, 21> kWords = {
      "VOICE",                      // 0 custom
      "HOME,VOICE",                 // 1 home
      "CELL,VOICE",                 // 2 mobile
      "WORK,VOICE",                 // 3 work
      "WORK,FAX",                   // 4 work fax
      "HOME,FAX",                   // 5 home fax
      "PAGER",                      // 6 pager
      "VOICE",                      // 7 other
      "VOICE,X-CALLBACK",           // 8 callback
      "CAR,VOICE",                  // 9 car
      "WORK,VOICE,X-COMPANY-MAIN",  // 10 company main
      "ISDN",                       // 11 ISDN
      "VOICE,PREF",                 // 12 main
      "FAX",                        // 13 other fax
      "VOICE,X-RADIO",              // 14 radio
      "VOICE",                      // 15 telex
      "VOICE,X-TTY",                // 16 TTY/TDD
      "WORK,CELL",                  // 17 work mobile
      "WORK,PAGER",                 // 18 work pager
      "VOICE,X-ASSISTANT",          // 19 assistant
      "MSG,X-MMS",                  // 20 MMS
  };
  // Negative codes and those past 20 get the general word instead of reading outside the table.
  return code >= 0 && code < static_cast<std::int32_t>(kWords.size()) ? kWords[code] : "VOICE";
}

std::string_view address_words(std::int32_t code) {
  switch (code) {
    case 1:
      return "HOME";
    case 2:
      return "WORK";
    default:
      return "";
  }
}

std::string_view website_words(std::int32_t code) {
  switch (code) {
    case 2:
      return "X-BLOG";
    case 3:
      return "X-PROFILE";
    case 4:
      return "HOME";
    case 5:
      return "WORK";
    case 6:
      return "X-FTP";
    // Codes 1 and 7 both end here; a website read back without type words or a label gets 7.
    default:
      return "";
  }
}

}  // namespace kinroll::vcard
