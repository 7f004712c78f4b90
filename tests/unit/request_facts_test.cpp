/*
 * Checks how read_request_facts turns an HTTP request into a depth flag, an optional If-None-Match
 * text, a path and a method name. The header and path suites build one request per table row, read
 * its facts and compare a single field, so a failure points at one rule. Both header suites build
 * their requests through request_with, which can send a header several times. The method test
 * reuses one request and changes its method between reads.
 */
#include "carddav/request_facts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kinroll::carddav {
namespace {

Request request_with(http::field field, const std::vector<std::string>& values) {
  Request request(http::verb::propfind, "/addressbook/main/", 11);
  // insert appends another header of the same name where set would replace the earlier one, so the
  // first-header cases really carry two; an empty list sends no header.
  for (const auto& value : values) request.insert(field, value);
  return request;
}

struct DepthCase {
  const char* name;
  std::vector<std::string> depth;  // every Depth header, in order
  bool deep;
};

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

// Blanks and tabs around the value are trimmed; then exactly "0" is shallow, and so is a first
// header that holds a control character or a byte above 7F. Other readable text is deep, even "00"
// or an empty value.
TEST_P(DepthTest, OnlyZeroOrNoReadableDepthIsShallow) {
  const auto facts = read_request_facts(request_with(http::field::depth, GetParam().depth));
  EXPECT_EQ(facts.deep, GetParam().deep);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DepthTest,
    ::testing::Values(DepthCase{"Missing", {}, false}, DepthCase{"Zero", {"0"}, false},
                      DepthCase{"ZeroWithSpaceAndTab", {" \t0 \t"}, false},
                      DepthCase{"One", {"1"}, true}, DepthCase{"Infinity", {"infinity"}, true},
                      DepthCase{"DoubleZero", {"00"}, true}, DepthCase{"Empty", {""}, true},
                      DepthCase{"OneWithControlCharacter", {"1\x01"}, false},
                      DepthCase{"OneWithByteAbove7F", {"1\xc2\xa0"}, false},
                      DepthCase{"FirstHeaderZero", {"0", "1"}, false},
                      DepthCase{"FirstHeaderOne", {"1", "0"}, true}),
    [](const auto& test) { return std::string(test.param.name); });

struct IfNoneMatchCase {
  const char* name;
  std::vector<std::string> if_none_match;  // every If-None-Match header, in order
  // nullopt means no usable header, while an empty string is a header sent without a value; the
  // two must stay apart.
  std::optional<std::string> expected;
};

class IfNoneMatchTest : public ::testing::TestWithParam<IfNoneMatchCase> {};

// A tab inside the text is kept, but another control character, DEL or a byte above 7F turns the
// whole value into nullopt. A readable second header does not step in for an unreadable first one.
TEST_P(IfNoneMatchTest, FirstHeaderIsKeptExactlyWhenItIsText) {
  const auto facts =
      read_request_facts(request_with(http::field::if_none_match, GetParam().if_none_match));
  EXPECT_EQ(facts.if_none_match, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IfNoneMatchTest,
    ::testing::Values(
        IfNoneMatchCase{"Missing", {}, std::nullopt},
        IfNoneMatchCase{
            "Etag", {"\"quorvel-1-0123456789abcdef\""}, "\"quorvel-1-0123456789abcdef\""},
        IfNoneMatchCase{"Star", {"*"}, "*"},
        IfNoneMatchCase{"ListWithSpaceAndTabKeptWhole", {"\"a\",\t W/\"b\""}, "\"a\",\t W/\"b\""},
        IfNoneMatchCase{"Empty", {""}, ""},
        IfNoneMatchCase{"ControlCharacter", {"\"a\x01\""}, std::nullopt},
        IfNoneMatchCase{"DeleteCharacter", {"\"a\x7f\""}, std::nullopt},
        IfNoneMatchCase{"ByteAbove7F", {"\"\xc3\xa4\""}, std::nullopt},
        IfNoneMatchCase{"OnlyTheFirstHeader", {"\"a\"", "\"b\""}, "\"a\""},
        IfNoneMatchCase{"FirstHeaderUnreadable", {"\"a\x01\"", "\"b\""}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

struct PathCase {
  const char* name;
  std::string target;
  std::string path;
};

class PathTest : public ::testing::TestWithParam<PathCase> {};

// The target is cut at its first question mark, an absolute form loses its scheme and authority,
// and an empty rest becomes "/", so "?x=1" gives "/". Escapes, double slashes and ".." stay as
// sent, and code that uses the path must expect them.
TEST_P(PathTest, IsTheTargetPathAsSent) {
  const Request request(http::verb::get, GetParam().target, 11);
  EXPECT_EQ(read_request_facts(request).path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PathTest,
    ::testing::Values(
        PathCase{"Root", "/", "/"},
        PathCase{"Contact", "/addressbook/main/abc.vcf", "/addressbook/main/abc.vcf"},
        PathCase{"QueryDropped", "/addressbook/main/abc.vcf?x=1?y", "/addressbook/main/abc.vcf"},
        PathCase{"NotDecodedOrNormalised", "/addressbook//main/../a%20b.vcf",
                 "/addressbook//main/../a%20b.vcf"},
        PathCase{"Empty", "", "/"}, PathCase{"QueryOnly", "?x=1", "/"},
        PathCase{"Asterisk", "*", "*"},
        PathCase{"AbsoluteForm", "http://127.0.0.1:8080/addressbook/main/?x", "/addressbook/main/"},
        PathCase{"AbsoluteFormWithoutPath", "http://127.0.0.1:8080", "/"},
        PathCase{"SchemeLikeTextInsideAPath", "/a/http://b/c", "/a/http://b/c"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RequestFactsTest, MethodIsItsNameAsSent) {
  Request request(http::verb::get, "/", 11);
  EXPECT_EQ(read_request_facts(request).method, "GET");
  request.method(http::verb::propfind);
  EXPECT_EQ(read_request_facts(request).method, "PROPFIND");
  // HTTP method names are case-sensitive, so "get" must not turn into GET; it is kept as text,
  // like the unknown name below.
  request.method_string("get");
  EXPECT_EQ(read_request_facts(request).method, "get");
  request.method_string("FROBNICATE");
  EXPECT_EQ(read_request_facts(request).method, "FROBNICATE");
}

}  // namespace
}  // namespace kinroll::carddav
