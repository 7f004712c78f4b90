/*
 * Checks that a port written by remember_port can be read back by read_remembered_port, and that
 * the reader gives no value for a missing path, a directory or contents that are not one port from
 * 1024 to 65535.
 */
#include <gtest/gtest.h>

#include <optional>

#include "carddav/listener.hpp"
#include "temp_dir.hpp"

namespace kinroll::carddav {
namespace {

using kinroll::testing::file_mode;
using kinroll::testing::read_file;
using kinroll::testing::TempDir;
using kinroll::testing::write_file;

TEST(RememberedPortTest, IsWrittenAsThePortFileIsAndReadBack) {
  TempDir dir;
  const auto file = dir.path() / "last-port";
  remember_port(file, 4123);
  EXPECT_EQ(read_file(file), "4123\n");
  EXPECT_EQ(file_mode(file), 0600u);
  // No file with the .tmp suffix may be left beside the result.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "last-port.tmp"));
  EXPECT_EQ(read_remembered_port(file), 4123);
  EXPECT_EQ(read_remembered_port(dir.path() / "missing"), std::nullopt);
}

struct PortCase {
  const char* name;
  std::string contents;
  std::optional<std::uint16_t> port;
};

// Printing the name alone keeps the 100000 digits of the Huge case out of the test output.
void PrintTo(const PortCase& port_case, std::ostream* out) {
  *out << port_case.name;
}

class RememberedPortFileTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(RememberedPortFileTest, OnlyAPortOf1024OrAboveIsBoundAgain) {
  TempDir dir;
  write_file(dir.path() / "last-port", GetParam().contents);
  EXPECT_EQ(read_remembered_port(dir.path() / "last-port"), GetParam().port);
}

// The accepted range is tested at both edges: 1024 and 65535 are read, 1023 and 65536 are not.
// White space around the number is allowed, yet a second number after it makes the contents
// invalid.
INSTANTIATE_TEST_SUITE_P(
    Files, RememberedPortFileTest,
    ::testing::Values(
        PortCase{"WithWhiteSpace", " 40000 \n\n", 40000}, PortCase{"Lowest", "1024\n", 1024},
        PortCase{"Highest", "65535\n", 65535}, PortCase{"Privileged", "1023\n", std::nullopt},
        PortCase{"Zero", "0\n", std::nullopt}, PortCase{"TooLarge", "65536\n", std::nullopt},
        PortCase{"Negative", "-4123\n", std::nullopt},
        PortCase{"NotANumber", "http\n", std::nullopt},
        PortCase{"TwoPorts", "4123\n4124\n", std::nullopt}, PortCase{"Empty", "", std::nullopt},
        PortCase{"Huge", std::string(100000, '1'), std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(RememberedPortTest, ADirectoryInItsPlaceIsNoPort) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "last-port");
  EXPECT_EQ(read_remembered_port(dir.path() / "last-port"), std::nullopt);
}

}  // namespace
}  // namespace kinroll::carddav
