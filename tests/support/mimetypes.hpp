#pragma once
// The mimetypes the tests write rows with, spelled as clients send them.

namespace kinroll::testing {

inline constexpr const char* kPhone = "vnd.android.cursor.item/phone_v2";
inline constexpr const char* kEmail = "vnd.android.cursor.item/email_v2";

}  // namespace kinroll::testing
