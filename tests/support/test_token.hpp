#pragma once
// The access token the CardDAV unit tests configure; a colon in it keeps Basic auth honest.

namespace kinroll::testing {

inline constexpr const char* kTestToken = "s3cret:token";

}  // namespace kinroll::testing
