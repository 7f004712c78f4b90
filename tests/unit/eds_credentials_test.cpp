/*
 * Checks how source_names_port decides whether a key-file text names a given port, here 4123. Each
 * case pairs a text with the expected answer, and one parameterised test runs them all. Only a
 * Port entry under [Authentication] counts, and the last one wins.
 */
#include "eds_push/eds_credentials.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kinroll::eds_push {
namespace {

// The Data of the daemon's book as EDS's registry shows it (keys EDS adds included).
constexpr const char* kRegistryData =
    "[Data Source]\nDisplayName=Quorvel Contacts\nEnabled=true\nParent=quorvel-contacts-"
    "collection\n\n[Authentication]\nHost=127.0.0.1\nPort=4123\nProxyUid=system-proxy\n"
    "RememberPassword=true\nUser=quorvel\nMethod=plain/password\nCredentialName=\n"
    "IsExternal=false\n\n[WebDAV Backend]\nResourcePath=/addressbook/main/\n";

struct DataCase {
  const char* name;
  std::string data;
  bool names_4123;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DataCase. Failures then show the case name.
void PrintTo(const DataCase& data_case, std::ostream* out) {
  *out << data_case.name;
}

class SourceDataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(SourceDataTest, OnlyThePortOfTheAuthenticationGroupCounts) {
  EXPECT_EQ(source_names_port(GetParam().data, 4123), GetParam().names_4123);
}

// 41234 starts with 4123, so the whole value must be compared, not a prefix. With 4123 followed by
// 4124 the answer is false, and a repeated group overrides the earlier one in the same way.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceDataTest,
    ::testing::Values(
        DataCase{"AsTheRegistryShowsIt", kRegistryData, true},
        DataCase{"AnotherPort", "[Authentication]\nPort=4124\n", false},
        DataCase{"PortWithMoreDigits", "[Authentication]\nPort=41234\n", false},
        DataCase{"SpacesAroundTheEqualsSign", "[Authentication]\nPort = 4123 \n", true},
        DataCase{"CarriageReturns", "[Authentication]\r\nPort=4123\r\n", true},
        DataCase{"PortInAnotherGroup", "[Proxy]\nPort=4123\n[Authentication]\nHost=x\n", false},
        DataCase{"LaterPortWins", "[Authentication]\nPort=4123\nPort=4124\n", false},
        DataCase{"LaterGroupWins", "[Authentication]\nPort=4124\n[Authentication]\nPort=4123\n",
                 true},
        DataCase{"NoPort", "[Authentication]\nHost=127.0.0.1\n", false},
        DataCase{"Empty", "", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kinroll::eds_push
