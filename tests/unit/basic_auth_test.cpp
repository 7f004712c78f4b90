/*
 * Checks which Authorization headers are accepted for a given token. Each case puts its header
 * values into a request in order, calls check_basic_auth and compares the yes or no answer. The
 * cases cover the scheme, the strictness of the Base64 decoding, the split into user and password,
 * UTF-8 validity and repeated headers.
 */
#include "carddav/basic_auth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinroll::carddav {
namespace {

constexpr const char* kToken = "secret-token-1";

// Base64 texts below were made with `printf '...' | base64`.
constexpr const char* kGood = "cXBbdrWeaFcnEYBzNIYpbX3qQJ8kMV==";  // quorvel:secret-token-1

struct AuthCase {
  const char* name;
  std::vector<std::string> authorization;  // every Authorization header, in order
  bool accepted;
  // Cases that leave this out are checked against kToken; those about special characters or
  // invalid UTF-8 bring their own.
  std::string token = kToken;
};

class BasicAuthTest : public ::testing::TestWithParam<AuthCase> {};

TEST_P(BasicAuthTest, AcceptsOnlyTheUserWithTheToken) {
  Request request(http::verb::options, "/", 11);
  // insert adds a further field of the same name, where set would replace the earlier one and
  // leave the repeated-header cases with a single header.
  for (const auto& value : GetParam().authorization)
    request.insert(http::field::authorization, value);
  EXPECT_EQ(check_basic_auth(request, GetParam().token), GetParam().accepted);
}

std::string basic(const std::string& encoded) {
  return "Basic " + encoded;
}

// The scheme must be exactly "Basic" and a space, though spaces and tabs around the Base64 are
// allowed. In NonZeroTrailingBits the last character changes from Q (010000) to R (010001); only
// its top two bits carry data, so a lenient decoder would yield the same bytes. The password is
// all that follows the first colon: pa:ss:word matches as a whole and ss:word does not. Among the
// UTF-8 cases, ed a0 80 works out to U+D800, a surrogate, and f4 90 80 80 to 0x110000, one past
// the last code point. With two headers the first one decides.
INSTANTIATE_TEST_SUITE_P(
    Headers, BasicAuthTest,
    ::testing::Values(
        AuthCase{"UserAndToken", {basic(kGood)}, true}, AuthCase{"Missing", {}, false},
        AuthCase{"Empty", {""}, false},
        AuthCase{"SchemeInLowerCase", {std::string("basic ") + kGood}, false},
        AuthCase{"SchemeInUpperCase", {std::string("BASIC ") + kGood}, false},
        AuthCase{"BearerScheme", {std::string("Bearer ") + kToken}, false},
        AuthCase{"SchemeWithoutSpace", {std::string("Basic") + kGood}, false},
        AuthCase{"SchemeFollowedByTab", {std::string("Basic\t") + kGood}, false},
        AuthCase{"SchemeAlone", {"Basic "}, false},
        AuthCase{"SpaceAndTabAroundTheBase64", {basic(std::string(" \t ") + kGood + "\t  ")}, true},
        AuthCase{"PaddingMissing", {basic("cXEvhtSwkQqyGFItVJFuaY2nSG9pMQ")}, false},
        AuthCase{"PaddingHalfMissing", {basic("cXEvhtSwkQqyGFItVJFuaY2nSG9pMQ=")}, false},
        AuthCase{"PaddingOneTooMany", {basic(std::string(kGood) + "=")}, false},
        AuthCase{"NonZeroTrailingBits", {basic("cXEvhtSwkQqyGFItVJFuaY2nSG9pMR==")}, false},
        AuthCase{"PlusAndSlash", {basic("cXVvcnZlbDp0b2t+ZW4/Pw==")}, true, "tok~en??"},
        AuthCase{"UrlSafeAlphabet", {basic("cXVvcnZlbDp0b2t-ZW4_Pw==")}, false, "tok~en??"},
        AuthCase{"SpaceInsideTheBase64", {basic("cXVvcnZl bDpzZWNyZXQtdG9rZW4tMQ==")}, false},
        AuthCase{"NoColon", {basic("cXVvcnZlbHNlY3JldC10b2tlbi0x")}, false},
        AuthCase{"UserWithCapitalQ", {basic("UXVvcnZlbDpzZWNyZXQtdG9rZW4tMQ==")}, false},
        AuthCase{"PasswordOneByteLonger", {basic("cXBnbsVrxPcxUGAgSKIohV2bPU7iMCt=")}, false},
        AuthCase{"PasswordOneByteShorter", {basic("cXEvhtSwkQqyGFItVJFuaY2nSG9p")}, false},
        AuthCase{"PasswordLastByteOff", {basic("cXOteaYcnGzkPGHhHPSznW3xGX8kKy==")}, false},
        AuthCase{"PasswordFirstByteOff", {basic("cXSmrrHhmEeCBJDuWIFcmL8qFS7bEV==")}, false},
        AuthCase{"PasswordWithColonsComparedWhole",
                 {basic("cXVvcnZlbDpwYTpzczp3b3Jk")},  // quorvel:pa:ss:word
                 true,
                 "pa:ss:word"},
        AuthCase{"PasswordIsOnlyWhatFollowsTheFirstColon",
                 {basic("cXVvcnZlbDpwYTpzczp3b3Jk")},
                 false,
                 "ss:word"},
        AuthCase{"MultiByteUtf8Password",
                 {basic("cXVvcnZlbDpwdy3DpOKCrPCfmIA=")},  // "pw-" U+00E4 U+20AC U+1F600
                 true,
                 "pw-\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
        // The token holds the same bytes, so only the UTF-8 check can refuse these.
        AuthCase{"OverlongTwoByteSequence", {basic("cXVvcnZlbDpwdy3Arw==")}, false, "pw-\xc0\xaf"},
        AuthCase{
            "OverlongThreeByteSequence", {basic("cXVvcnZlbDpwdy3ggK8=")}, false, "pw-\xe0\x80\xaf"},
        AuthCase{"OverlongFourByteSequence",
                 {basic("cXVvcnZlbDpwdy3wgICv")},
                 false,
                 "pw-\xf0\x80\x80\xaf"},
        AuthCase{"Surrogate", {basic("cXVvcnZlbDpwdy3toIA=")}, false, "pw-\xed\xa0\x80"},
        AuthCase{"StrayContinuationByte", {basic("cXVvcnZlbDpwdy2A")}, false, "pw-\x80"},
        AuthCase{"TruncatedSequence", {basic("cXVvcnZlbDpwdy3igg==")}, false, "pw-\xe2\x82"},
        AuthCase{"AboveU10FFFF", {basic("cXVvcnZlbDpwdy30kICA")}, false, "pw-\xf4\x90\x80\x80"},
        AuthCase{"ControlCharacterAfterTheBase64", {basic(std::string(kGood) + "\x0b")}, false},
        AuthCase{"DeleteCharacterAfterTheBase64", {basic(std::string(kGood) + "\x7f")}, false},
        AuthCase{"ByteAbove7FAfterTheBase64", {basic(std::string(kGood) + "\xa0")}, false},
        AuthCase{"FirstHeaderWrongSecondRight", {"Bearer x", basic(kGood)}, false},
        AuthCase{"FirstHeaderRightSecondWrong", {basic(kGood), "Bearer x"}, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kinroll::carddav
