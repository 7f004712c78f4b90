// Where kinrollctl's output goes: `export -o` into each kind of file as `>` would take it but
// never left half-written, and every command's standard output on a device that refuses it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "carddav_fixture.hpp"
#include "ctl_process.hpp"
#include "platform/unique_fd.hpp"
#include "temp_dir.hpp"

namespace kinroll::testing {
namespace {

namespace fs = std::filesystem;

// Three cards, one with a long note, so that an export is some kilobytes long.
std::string three_cards() {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-ann\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
         "TEL;TYPE=CELL:+1 555 0100\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-bob\r\nFN:Bob Ng\r\nN:Ng;Bob;;;\r\n"
         "NOTE:" +
         std::string(3000, 'x') +
         "\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-cid\r\nFN:Cid Ray\r\nN:Ray;Cid;;;\r\n"
         "EMAIL:cid@example.org\r\nEND:VCARD\r\n";
}

std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// What the symbolic link `path` holds; empty when it is none.
std::string link_text(const fs::path& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

// A default ACL that gives new files rw-r----- whatever the umask; false where the file
// system has no ACLs.
bool set_default_acl_0640(const fs::path& directory) {
  constexpr std::uint32_t kAnyone = 0xffffffff;
  struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  struct Acl {
    std::uint32_t version = 2;
    std::array<Entry, 3> entries{
        {{0x01, 6, kAnyone}, {0x04, 4, kAnyone}, {0x20, 0, kAnyone}}};  // user, group, other
  } acl;
  return ::setxattr(directory.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

bool has_default_acl(const fs::path& directory) {
  return ::getxattr(directory.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
}

class CtlOutputTest : public CardDavTest {
 protected:
  void SetUp() override {
    const auto imported = shell({}, {"import", "-"}, "", three_cards());
    ASSERT_EQ(imported.status, 0) << imported.output;
    const auto exported = shell({}, {"export"});
    ASSERT_EQ(exported.status, 0) << exported.output;
    export_ = exported.output;
    ASSERT_GT(export_.size(), 3000u);
  }

  // kinrollctl with `args` from a shell that first runs `before` and redirects its standard
  // output with `redirect`.
  CtlResult shell(const std::string& before, const std::vector<std::string>& args,
                  const std::string& redirect = "", const std::string& input = {}) {
    std::vector<std::string> argv{"/bin/sh", "-c", before + " exec \"$0\" \"$@\" " + redirect,
                                  KINROLLCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess process(argv, daemon_environment(harness_.home().path(), harness_.bus().address()),
                         input);
    const auto status = process.wait_exit(std::chrono::minutes(2));
    return {status.value_or(-1), process.output()};
  }

  TempDir files_;
  std::string export_;  // what `export` writes to standard output
};

struct TargetCase {
  const char* name;
  // Makes the target in a directory of its own; returns the argument of -o.
  std::function<std::string(const fs::path& directory)> prepare;
  const char* before;  // shell commands before kinrollctl runs
  int status;
  const char* message;  // the whole output, "@" standing for the argument of -o
  // What the directory holds afterwards.
  std::function<void(const fs::path& directory, const std::string& exported)> check;
};

std::string with_target(std::string message, const std::string& target) {
  for (auto at = message.find('@'); at != std::string::npos; at = message.find('@', at)) {
    message.replace(at, 1, target);
    at += target.size();
  }
  return message;
}

TEST_F(CtlOutputTest, ExportTakesEachKindOfTargetAsItIsAndLeavesNothingHalfWritten) {
  const std::vector<TargetCase> cases = {
      {"a private file is replaced and stays private",
       [](const fs::path& d) {
         write_file(d / "backup.vcf", "old");
         fs::permissions(d / "backup.vcf", fs::perms(0600));
         return (d / "backup.vcf").string();
       },
       "", 0, "",
       [](const fs::path& d, const std::string& exported) {
         EXPECT_EQ(read_file(d / "backup.vcf"), exported);
         EXPECT_EQ(file_mode(d / "backup.vcf"), 0600u);
         EXPECT_EQ(entries(d), (std::set<std::string>{"backup.vcf"}));
       }},
      {"a new file gets the mode of any new file there (default ACL over umask)",
       [](const fs::path& d) {
         set_default_acl_0640(d);
         return (d / "new.vcf").string();
       },
       "umask 022;", 0, "",
       [](const fs::path& d, const std::string& exported) {
         EXPECT_EQ(read_file(d / "new.vcf"), exported);
         EXPECT_EQ(file_mode(d / "new.vcf"), has_default_acl(d) ? 0640u : 0644u);
         EXPECT_EQ(entries(d), (std::set<std::string>{"new.vcf"}));
       }},
      {"a chain of relative symbolic links is written through and stays",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         write_file(d / "real.vcf", "old");
         fs::permissions(d / "real.vcf", fs::perms(0640));
         fs::create_symlink("sub/next", d / "link.vcf");
         fs::create_symlink("../real.vcf", d / "sub" / "next");
         return (d / "link.vcf").string();
       },
       "", 0, "",
       [](const fs::path& d, const std::string& exported) {
         EXPECT_EQ(link_text(d / "link.vcf"), "sub/next");
         EXPECT_EQ(link_text(d / "sub" / "next"), "../real.vcf");
         EXPECT_EQ(read_file(d / "real.vcf"), exported);
         EXPECT_EQ(file_mode(d / "real.vcf"), 0640u);
         EXPECT_EQ(entries(d), (std::set<std::string>{"link.vcf", "real.vcf", "sub"}));
       }},
      {"a file that cannot grow (a full disk) is kept and nothing is left beside it",
       [](const fs::path& d) {
         write_file(d / "book.vcf", "old");
         fs::permissions(d / "book.vcf", fs::perms(0600));
         return (d / "book.vcf").string();
       },
       // No file may grow past 512 bytes; the write fails with EFBIG instead of a signal.
       "trap '' XFSZ; ulimit -f 1;", 1, "kinrollctl: writing @ failed: File too large\n",
       [](const fs::path& d, const std::string&) {
         EXPECT_EQ(read_file(d / "book.vcf"), "old");
         EXPECT_EQ(file_mode(d / "book.vcf"), 0600u);
         EXPECT_EQ(entries(d), (std::set<std::string>{"book.vcf"}));
       }},
      {"/dev/full is written into, fails with its reason and stays a device",
       [](const fs::path&) { return std::string("/dev/full"); }, "", 1,
       "kinrollctl: writing @ failed: No space left on device\n",
       [](const fs::path&, const std::string&) {
         EXPECT_TRUE(fs::is_character_file("/dev/full"));
       }},
      {"a directory is refused",
       [](const fs::path& d) {
         fs::create_directory(d / "exports");
         return (d / "exports").string();
       },
       "", 1,
       "kinrollctl: cannot export to @: it is a directory; give a file name "
       "(@/contacts.vcf, say)\n",
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_empty(d / "exports"));
         EXPECT_EQ(entries(d), (std::set<std::string>{"exports"}));
       }},
      {"a socket is refused",
       [](const fs::path& d) {
         const auto path = d / "socket";
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         const platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         return path.string();
       },
       "", 1, "kinrollctl: cannot export to @: it is a socket; give a file name\n",
       [](const fs::path& d, const std::string&) {
         EXPECT_TRUE(fs::is_socket(d / "socket"));
         EXPECT_EQ(entries(d), (std::set<std::string>{"socket"}));
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto directory = files_.path() / std::to_string(index++);
    fs::create_directory(directory);
    const auto target = c.prepare(directory);
    const auto result = shell(c.before, {"export", "-o", target});
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_EQ(result.output, with_target(c.message, target));
    c.check(directory, export_);
  }
}

TEST_F(CtlOutputTest, AFifoWithAReaderGetsTheExportAndStaysAFifo) {
  const auto fifo = files_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader waits before kinrollctl starts; the export fits the pipe's 64 KiB.
  const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const auto result = shell("", {"export", "-o", fifo.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  std::string received;
  std::array<char, 4096> chunk{};
  for (ssize_t n; (n = ::read(reader.get(), chunk.data(), chunk.size())) > 0;) {
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, export_);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(files_.path()), (std::set<std::string>{"pipe"}));
}

// The state letter of process `pid` in /proc ('T' stopped, 'Z' ended).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 'Z';
}

// In a directory another user can write, that user swaps the export's new file for a
// symbolic link to a victim's private file while the export runs: kinrollctl is stopped as
// soon as the new file appears, so the swap lands before the rename (unless the whole export
// was quicker than the stop, when there is nothing left to swap).
TEST_F(CtlOutputTest, ASymbolicLinkSwappedInForTheNewFileNeverReachesWhatItNames) {
  const auto shared = files_.path() / "shared";
  const auto victim = files_.path() / "victim.vcf";
  fs::create_directory(shared);
  write_file(victim, "the victim's own");
  fs::permissions(victim, fs::perms(0600));
  write_file(shared / "book.vcf", "old");

  const platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), shared.c_str(), IN_CREATE), 0);
  ChildProcess ctl({KINROLLCTL_BINARY, "export", "-o", (shared / "book.vcf").string()},
                   daemon_environment(harness_.home().path(), harness_.bus().address()));
  // The first file to appear is the export's new one.
  pollfd ready{watch.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "no new file appeared: " << ctl.output();
  alignas(inotify_event) std::array<char, 4096> events{};
  ASSERT_GT(::read(watch.get(), events.data(), events.size()), 0);
  const auto temporary = shared / reinterpret_cast<const inotify_event*>(events.data())->name;
  ::kill(ctl.pid(), SIGSTOP);
  while (process_state(ctl.pid()) != 'T' && process_state(ctl.pid()) != 'Z') {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Too late when the new file was renamed already; then there is nothing to swap.
  const bool swapped = fs::remove(temporary);
  if (swapped) fs::create_symlink(victim, temporary);
  ::kill(ctl.pid(), SIGCONT);
  const auto status = ctl.wait_exit(std::chrono::minutes(2));

  EXPECT_EQ(read_file(victim), "the victim's own");
  EXPECT_EQ(file_mode(victim), 0600u);
  if (swapped) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ctl.output().find("kinrollctl: cannot export to " + (shared / "book.vcf").string() +
                                ": its new file was replaced by another one "),
              0u)
        << ctl.output();
  } else {
    EXPECT_EQ(status, 0) << ctl.output();
  }
}

struct StdoutCase {
  const char* name;
  std::vector<std::string> args;
};

TEST_F(CtlOutputTest, EveryCommandWhoseOutputIsRefusedFailsWithTheReason) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::vector<StdoutCase> cases = {
      {"list", {"list"}},
      {"list --json", {"list", "--json"}},
      {"search", {"search", "Ann"}},
      {"show", {"show", "1"}},
      {"show --json", {"show", "--json", "1"}},
      {"status", {"status"}},
      {"status --json", {"status", "--json"}},
      {"export", {"export"}},
      {"export -o -", {"export", "-o", "-"}},
      {"help", {"list", "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = shell("", c.args, "> /dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "kinrollctl: writing to standard output failed: No space left on device\n");
  }
}

}  // namespace
}  // namespace kinroll::testing
