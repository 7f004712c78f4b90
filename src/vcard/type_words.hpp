#pragma once
// The TYPE words of each stored type code, as the vCard writer writes them and the reader reads
// them back, and the instant-messaging services by protocol code. One table serves both ways.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kinroll::vcard {

// The fixed TYPE words of a code, joined with ",", in the order they are written.
std::string_view email_words(std::int32_t code);
std::string_view phone_words(std::int32_t code);
std::string_view address_words(std::int32_t code);
std::string_view website_words(std::int32_t code);

// The code written when a row has no type of its own.
inline constexpr std::int32_t kEmailDefaultCode = 3;    // other
inline constexpr std::int32_t kPhoneDefaultCode = 7;    // other
inline constexpr std::int32_t kAddressDefaultCode = 3;  // other
inline constexpr std::int32_t kWebsiteDefaultCode = 7;  // other
inline constexpr std::int32_t kEventDefaultCode = 2;    // other
inline constexpr std::int32_t kCustomCode = 0;          // the label says what it is
inline constexpr std::int32_t kImCustomProtocol = -1;

// Event codes.
inline constexpr std::int32_t kEventAnniversary = 1;
inline constexpr std::int32_t kEventBirthday = 3;

struct ImService {
  std::string_view service;  // X-SERVICE-TYPE
  std::string_view scheme;   // URI scheme of the IMPP value
};

// Protocol codes 0 .. 8.
inline constexpr std::array<ImService, 9> kImServices = {{
    {"AIM", "aim"},
    {"MSN", "msnim"},
    {"Yahoo", "ymsgr"},
    {"Skype", "skype"},
    {"QQ", "x-apple"},
    {"GoogleTalk", "xmpp"},
    {"ICQ", "aim"},
    {"Jabber", "xmpp"},
    {"NetMeeting", "x-apple"},
}};
inline constexpr std::string_view kImOtherService = "Other";
inline constexpr std::string_view kImOtherScheme = "x-apple";

}  // namespace kinroll::vcard
