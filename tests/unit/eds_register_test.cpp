/*
 * Runs the registration against a temporary configuration tree and checks what it leaves on disk,
 * which paths it reports, what it logs and which error chain it throws. The fixture only computes
 * paths; a test first puts the sources directory, stale files, a marker or an obstacle in place
 * and then calls the fixture's run, which captures standard error and returns the result. Repeated
 * runs inside one test work on the same directory, so later ones meet the files of earlier ones.
 * Inode and modification time are compared to tell an untouched file from one rewritten with the
 * same bytes.
 */
#include "eds_register/eds_register.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/error_chain.hpp"
#include "platform/logging.hpp"
#include "temp_dir.hpp"

namespace kinroll::eds_register {
namespace {

namespace fs = std::filesystem;
using kinroll::testing::file_mode;
using kinroll::testing::read_file;
using kinroll::testing::TempDir;
using kinroll::testing::write_file;

// clang-format off
// The two files line by line; "Method=plain/password" closes the collection's
// [Authentication] section, as in the address book's.
std::string expected_collection(const std::string& port) {
  // Only the port varies. The tests compare the whole text byte for byte, so key order, blank
  // lines and the final line feed all count.
  return "[Data Source]\n"
         "DisplayName=Quorvel\n"
         "Enabled=true\n"
         "\n"
         "[Authentication]\n"
         "Host=127.0.0.1\n"
         "Port=" + port + "\n"
         "ProxyUid=system-proxy\n"
         "RememberPassword=true\n"
         "User=quorvel\n"
         "Method=plain/password\n"
         "\n"
         "[Collection]\n"
         "BackendName=webdav\n"
         "Identity=quorvel@local\n"
         "ContactsEnabled=true\n"
         "CalendarEnabled=false\n"
         "MailEnabled=false\n";
}

std::string expected_address_book(const std::string& port) {
  // The Parent value is the collection's file name without ".source", so the two must change
  // together.
  return "[Data Source]\n"
         "DisplayName=Quorvel Contacts\n"
         "Enabled=true\n"
         "Parent=quorvel-contacts-collection\n"
         "\n"
         "[Authentication]\n"
         "Host=127.0.0.1\n"
         "Port=" + port + "\n"
         "ProxyUid=system-proxy\n"
         "RememberPassword=true\n"
         "User=quorvel\n"
         "Method=plain/password\n"
         "\n"
         "[Security]\n"
         "Method=none\n"
         "\n"
         "[WebDAV Backend]\n"
         "ResourcePath=/addressbook/main/\n"
         "EmailAddress=\n"
         "DisplayName=Quorvel Contacts\n"
         "Order=0\n"
         "\n"
         "[Offline]\n"
         "StaySynchronized=true\n"
         "IncludeMe=true\n"
         "\n"
         "[Address Book]\n"
         "BackendName=carddav\n"
         "Order=0\n";
}
// clang-format on

struct FileIdentity {
  // A file replaced through a rename gets another inode, and one written in place gets another
  // modification time, so comparing both notices either kind of write.
  ino_t inode = 0;
  timespec mtime{};
  // timespec has no equality operator of its own, hence the comparison field by field.
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};

FileIdentity identity(const fs::path& path) {
  struct stat st {};
  // A fatal assertion would need a void function, so a failed stat is recorded as a non-fatal
  // failure and the zeroed values are returned.
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << path;
  return {st.st_ino, st.st_mtim};
}

// Moves the modification time far into the past, so that any rewrite shows.
void age(const fs::path& path) {
  // The first entry is the access time and the second the modification time. Without this step, a
  // rewrite soon after the first write could land on the same timestamp where the file system's
  // clock is coarse, and go unnoticed.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Directory iteration has no defined order, so the names are sorted before they are compared. The
// collection file comes first: after "quorvel-contacts" it has '-' (0x2d), which is less than the
// '.' (0x2e) of the address book.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the messages of whatever the step throws, outermost context first, and an empty list if it
// throws nothing. Tests therefore assert the size before they index into the result.
std::vector<std::string> chain_of(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    return platform::chain_messages(std::current_exception());
  }
  return {};
}

// Sets the process umask for its lifetime.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is kept for the destructor. Nested objects undo each
  // other correctly because they are destroyed in reverse order.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would restore the old mask a second time, possibly while another mask is meant to be in
  // force.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Gives each test its own directory tree and the paths expected inside it. The expected paths are
// spelled out here rather than taken from paths_, so a wrong result of build_app_paths shows up as
// a failure.
class EdsRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::init_logging();
    // This computes paths without creating them. The configuration directory stays absent until a
    // test makes it, and the test for a missing EDS depends on that.
    paths_ = build_app_paths(BaseDirs{dir_.path() / "data", dir_.path() / "config", std::nullopt});
    sources_ = dir_.path() / "config/evolution/sources";
    address_book_ = sources_ / "quorvel-contacts.source";
    collection_ = sources_ / "quorvel-contacts-collection.source";
  }

  // The existence of this directory is what makes EDS count as present, so a test that leaves this
  // call out exercises the skipped case.
  void make_sources_dir() { fs::create_directories(sources_); }

  // Runs the registration with standard error captured into `log_`.
  Registration run(std::uint16_t port) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one capture of standard error at a time, so it has to be ended on the
    // throwing path as well; otherwise the next run would abort, and later output would stay
    // hidden.
    Registration result;
    try {
      result = register_eds_sources(paths_, port);
    } catch (...) {
      log_ = ::testing::internal::GetCapturedStderr();
      throw;
    }
    log_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Declared first, so it is in force before the temporary directory is created and is restored
  // only after that directory is gone.
  ScopedUmask umask_{022};  // the usual one, whatever the test runner's
  TempDir dir_;
  AppPaths paths_;
  fs::path sources_;
  fs::path address_book_;
  fs::path collection_;
  // Holds the output of the latest run only; each run replaces it, also when it throws.
  std::string log_;
};

TEST_F(EdsRegisterTest, PathsComeFromAppPaths) {
  EXPECT_EQ(paths_.eds_sources_dir, sources_);
  EXPECT_EQ(paths_.opt_out_marker, dir_.path() / "config/quorvel/contacts/no-eds-autoregister");
}

TEST_F(EdsRegisterTest, FreshDirectoryGetsBothFilesByteForByte) {
  make_sources_dir();
  const auto registration = run(4123);

  // The lists are compared in order: the address book is handled before the collection.
  EXPECT_EQ(registration.written, (std::vector<fs::path>{address_book_, collection_}));
  EXPECT_TRUE(registration.unchanged.empty());
  EXPECT_EQ(read_file(address_book_), expected_address_book("4123"));
  EXPECT_EQ(read_file(collection_), expected_collection("4123"));
  EXPECT_EQ(file_mode(address_book_), 0644u);
  EXPECT_EQ(file_mode(collection_), 0644u);
  EXPECT_EQ(names_in(sources_), (std::vector<std::string>{"quorvel-contacts-collection.source",
                                                          "quorvel-contacts.source"}));
  // The module's own records are only for the skipped cases; the caller logs the lists.
  EXPECT_EQ(log_, "");
}

// The files get mode 0644 as creating a file does: masked by the umask, when first written
// and when rewritten.
struct UmaskCase {
  const char* name;
  mode_t umask;
  unsigned mode;
};

class EdsSourceModeTest : public EdsRegisterTest,
                          public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(EdsSourceModeTest, WrittenFilesGet0644MaskedByTheUmask) {
  make_sources_dir();
  // Overrides the fixture's 022 for the rest of the test and puts it back before the fixture is
  // destroyed.
  const ScopedUmask umask(GetParam().umask);
  run(4123);
  EXPECT_EQ(file_mode(address_book_), GetParam().mode);
  EXPECT_EQ(file_mode(collection_), GetParam().mode);

  // The other port changes the content and so forces a rewrite. Its new files must be masked just
  // as the first ones were.
  run(4124);
  EXPECT_EQ(read_file(collection_), expected_collection("4124"));
  EXPECT_EQ(file_mode(address_book_), GetParam().mode);
  EXPECT_EQ(file_mode(collection_), GetParam().mode);
}

// The mask removes bits from 0644: 027 clears write for the group and everything for others,
// giving 0640, and 077 leaves 0600. A mask of 0 still gives 0644, as a mask never adds bits.
INSTANTIATE_TEST_SUITE_P(
    Umasks, EdsSourceModeTest,
    ::testing::Values(UmaskCase{"Umask022", 022, 0644}, UmaskCase{"Umask077", 077, 0600},
                      UmaskCase{"Umask027", 027, 0640}, UmaskCase{"Umask000", 0, 0644}),
    [](const ::testing::TestParamInfo<UmaskCase>& param) { return std::string(param.param.name); });

TEST_F(EdsRegisterTest, UnchangedFilesKeepTheirModeUnderAnotherUmask) {
  make_sources_dir();
  run(4123);
  const ScopedUmask umask(077);
  // The same port gives the same content, so nothing is created and the stricter mask has nothing
  // to act on. A needless rewrite would show as mode 0600.
  const auto registration = run(4123);
  EXPECT_EQ(registration.unchanged, (std::vector<fs::path>{address_book_, collection_}));
  EXPECT_EQ(file_mode(address_book_), 0644u);
  EXPECT_EQ(file_mode(collection_), 0644u);
}

TEST_F(EdsRegisterTest, PortExtremesAreWrittenInDecimal) {
  make_sources_dir();
  // Port 0 is not rejected here; it is written as a plain "0". The second run then replaces these
  // files in the same directory.
  run(0);
  EXPECT_EQ(read_file(address_book_), expected_address_book("0"));
  run(65535);
  EXPECT_EQ(read_file(address_book_), expected_address_book("65535"));
  EXPECT_EQ(read_file(collection_), expected_collection("65535"));
}

TEST_F(EdsRegisterTest, SecondRunOnTheSamePortLeavesBothFilesUntouched) {
  make_sources_dir();
  run(4123);
  // Both files are aged before their identities are taken, so that a rewrite of equal content
  // would be seen in the modification time as well as in the inode.
  age(address_book_);
  age(collection_);
  const auto book_before = identity(address_book_);
  const auto collection_before = identity(collection_);

  const auto registration = run(4123);
  EXPECT_TRUE(registration.written.empty());
  EXPECT_EQ(registration.unchanged, (std::vector<fs::path>{address_book_, collection_}));
  EXPECT_EQ(identity(address_book_), book_before);
  EXPECT_EQ(identity(collection_), collection_before);
  EXPECT_EQ(names_in(sources_).size(), 2u);
}

TEST_F(EdsRegisterTest, DifferentPortRewritesBothFilesThroughARename) {
  make_sources_dir();
  run(4123);
  const auto book_before = identity(address_book_);

  const auto registration = run(4124);
  EXPECT_EQ(registration.written, (std::vector<fs::path>{address_book_, collection_}));
  EXPECT_TRUE(registration.unchanged.empty());
  EXPECT_EQ(read_file(address_book_), expected_address_book("4124"));
  EXPECT_EQ(read_file(collection_), expected_collection("4124"));
  // The new file exists beside the old one until the rename, so its inode must differ. Truncating
  // and writing in place would have kept the inode.
  EXPECT_NE(identity(address_book_).inode, book_before.inode);
  EXPECT_EQ(file_mode(collection_), 0644u);
  EXPECT_EQ(names_in(sources_).size(), 2u);
}

TEST_F(EdsRegisterTest, EditedFileIsRewrittenAndTheOtherLeftAlone) {
  make_sources_dir();
  run(4123);
  // The right content with an extra trailing line feed counts as different.
  write_file(address_book_, expected_address_book("4123") + "\n");
  // The narrower mode shows that a rewrite does not carry over the old file's permissions: the
  // file is back at 0644 afterwards.
  chmod(address_book_.c_str(), 0600);
  age(collection_);
  const auto collection_before = identity(collection_);

  const auto registration = run(4123);
  EXPECT_EQ(registration.written, (std::vector<fs::path>{address_book_}));
  EXPECT_EQ(registration.unchanged, (std::vector<fs::path>{collection_}));
  EXPECT_EQ(read_file(address_book_), expected_address_book("4123"));
  EXPECT_EQ(file_mode(address_book_), 0644u);
  EXPECT_EQ(identity(collection_), collection_before);

  // The same check with the roles swapped: each file is judged by its own content, so a stale
  // collection does not cause the address book to be rewritten.
  write_file(collection_, "[Data Source]\nDisplayName=Edited\n");
  const auto again = run(4123);
  EXPECT_EQ(again.written, (std::vector<fs::path>{collection_}));
  EXPECT_EQ(again.unchanged, (std::vector<fs::path>{address_book_}));
  EXPECT_EQ(read_file(collection_), expected_collection("4123"));
}

TEST_F(EdsRegisterTest, WriteIfChangedReportsWhetherItWrote) {
  make_sources_dir();
  const auto path = sources_ / "other.source";
  // A missing file counts as changed. The calls build on each other: each pair writes a text once
  // and then finds it already there.
  EXPECT_TRUE(write_if_changed(path, "a\n"));
  EXPECT_FALSE(write_if_changed(path, "a\n"));
  EXPECT_TRUE(write_if_changed(path, "b\n"));
  EXPECT_EQ(read_file(path), "b\n");
  // Empty content is a real value: it replaces "b\n", and an existing empty file then matches it
  // instead of being taken for a missing one.
  EXPECT_TRUE(write_if_changed(path, ""));
  EXPECT_FALSE(write_if_changed(path, ""));
  EXPECT_EQ(read_file(path), "");
  EXPECT_FALSE(fs::exists(sources_ / "other.source.tmp"));
}

TEST_F(EdsRegisterTest, OversizedExistingFileCountsAsChangedAndIsReplaced) {
  make_sources_dir();
  // Starts with the right bytes, then runs past the read bound.
  std::string big = expected_address_book("4123");
  // Line feeds pad the text to one byte past the bound. Comparing only the leading bytes would
  // take this file for the right one.
  big.resize(kMaxExistingSourceBytes + 1, '\n');
  write_file(address_book_, big);
  const auto registration = run(4123);
  EXPECT_EQ(registration.written, (std::vector<fs::path>{address_book_, collection_}));
  EXPECT_EQ(read_file(address_book_), expected_address_book("4123"));

  // A file at exactly the bound is still read and compared.
  const auto path = sources_ / "bounded.source";
  const std::string at_bound(kMaxExistingSourceBytes, 'x');
  write_file(path, at_bound);
  // False means that the content was read whole and found equal. If the bound were exclusive, this
  // file would be rewritten and the call would return true.
  EXPECT_FALSE(write_if_changed(path, at_bound));
}

TEST_F(EdsRegisterTest, FifoInPlaceOfAFileIsReplacedWithoutBlocking) {
  make_sources_dir();
  // Opening a FIFO for reading normally blocks until a writer appears. No writer ever does here,
  // so a plain open of the existing file would hang the test.
  ASSERT_EQ(::mkfifo(address_book_.c_str(), 0644), 0);
  const auto registration = run(4123);
  EXPECT_EQ(registration.written, (std::vector<fs::path>{address_book_, collection_}));
  EXPECT_TRUE(fs::is_regular_file(address_book_));
  EXPECT_EQ(read_file(address_book_), expected_address_book("4123"));
}

TEST_F(EdsRegisterTest, EdsAbsentWritesNothingAndSaysSo) {
  const auto registration = run(4123);
  EXPECT_TRUE(registration.written.empty());
  EXPECT_TRUE(registration.unchanged.empty());
  // The message is searched for instead of comparing the whole log, so text in front of it on the
  // line does not matter. It names the directory that was looked for.
  EXPECT_NE(log_.find("info kinroll::eds_register: EDS not detected (" + sources_.string() +
                      " missing); skipping address book auto-registration\n"),
            std::string::npos)
      << log_;
  // Not even parent directories may appear: creating them would make EDS look present on a later
  // run.
  EXPECT_FALSE(fs::exists(dir_.path() / "config/evolution"));
  EXPECT_FALSE(fs::exists(dir_.path() / "config"));
}

TEST_F(EdsRegisterTest, EdsAbsentWinsOverTheOptOutMarker) {
  // Both reasons to skip hold now, the marker and the absent sources directory. Only the absent
  // directory may be reported, which fixes the order of the two checks.
  write_file(paths_.opt_out_marker, "");
  run(4123);
  EXPECT_NE(log_.find("EDS not detected ("), std::string::npos) << log_;
  EXPECT_EQ(log_.find("opt-out"), std::string::npos) << log_;
}

TEST_F(EdsRegisterTest, OptOutMarkerLeavesExistingFilesAsTheyAre) {
  make_sources_dir();
  // Neither text matches what would be generated, so without the marker both files would be
  // rewritten.
  write_file(address_book_, "stale book\n");
  write_file(collection_, "stale collection\n");
  age(address_book_);
  age(collection_);
  const auto book_before = identity(address_book_);
  const auto collection_before = identity(collection_);
  write_file(paths_.opt_out_marker, "");  // even empty

  const auto registration = run(4123);
  EXPECT_TRUE(registration.written.empty());
  EXPECT_TRUE(registration.unchanged.empty());
  EXPECT_NE(log_.find("info kinroll::eds_register: EDS auto-registration opt-out present at " +
                      paths_.opt_out_marker.string() + "; leaving existing .source files alone\n"),
            std::string::npos)
      << log_;
  EXPECT_EQ(read_file(address_book_), "stale book\n");
  EXPECT_EQ(read_file(collection_), "stale collection\n");
  EXPECT_EQ(identity(address_book_), book_before);
  EXPECT_EQ(identity(collection_), collection_before);
}

TEST_F(EdsRegisterTest, OptOutMarkerOfAnyTypeCounts) {
  make_sources_dir();
  // A directory stands where the marker file would be; existence alone decides, not type or
  // content.
  fs::create_directories(paths_.opt_out_marker);
  const auto registration = run(4123);
  EXPECT_TRUE(registration.written.empty());
  EXPECT_NE(log_.find("opt-out present at " + paths_.opt_out_marker.string()), std::string::npos)
      << log_;
  EXPECT_TRUE(names_in(sources_).empty());
}

TEST_F(EdsRegisterTest, DirectoryInPlaceOfTheAddressBookFailsOnTheRename) {
  make_sources_dir();
  // Renaming a file onto a directory fails with EISDIR, so the temporary file is written first and
  // the error comes at the last step. The inner directory shows that the obstacle is not cleared
  // away to make room.
  fs::create_directories(address_book_ / "inner");
  const auto messages = chain_of([&] { run(4123); });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "renaming " + (sources_ / "quorvel-contacts.source.tmp").string() +
                             " -> " + address_book_.string());
  EXPECT_EQ(messages[1], "Is a directory");
  // The collection file is not attempted, and no temporary file is left.
  EXPECT_EQ(names_in(sources_), (std::vector<std::string>{"quorvel-contacts.source"}));
  EXPECT_TRUE(fs::is_directory(address_book_ / "inner"));
}

TEST_F(EdsRegisterTest, DirectoryInPlaceOfTheCollectionFailsAfterTheAddressBookIsWritten) {
  make_sources_dir();
  fs::create_directories(collection_ / "inner");
  const auto messages = chain_of([&] { run(4123); });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "renaming " +
                             (sources_ / "quorvel-contacts-collection.source.tmp").string() +
                             " -> " + collection_.string());
  EXPECT_EQ(messages[1], "Is a directory");
  // There is no rollback: the address book written before the failure stays, while the
  // collection's temporary file is removed.
  EXPECT_EQ(read_file(address_book_), expected_address_book("4123"));
  EXPECT_EQ(names_in(sources_), (std::vector<std::string>{"quorvel-contacts-collection.source",
                                                          "quorvel-contacts.source"}));
}

TEST_F(EdsRegisterTest, UncreatableTemporaryFileFailsWithTheCreatingContext) {
  make_sources_dir();
  const auto temporary = sources_ / "quorvel-contacts.source.tmp";
  // A directory under the temporary name makes opening it for writing fail, so the error carries
  // the "creating" context and not the "renaming" one. As this is the first file, neither target
  // comes into being.
  fs::create_directories(temporary);
  const auto messages = chain_of([&] { run(4123); });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "creating " + temporary.string());
  EXPECT_EQ(messages[1], "Is a directory");
  EXPECT_FALSE(fs::exists(address_book_));
  EXPECT_FALSE(fs::exists(collection_));
}

TEST_F(EdsRegisterTest, ReadOnlySourceDirectoryFailsOnTheFirstTemporaryFile) {
  // Root can create files in spite of the missing write permission, so the expected failure would
  // not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  make_sources_dir();
  // Read and search permission remain, so the directory can still be detected and listed; only
  // creating an entry in it is refused.
  fs::permissions(sources_, fs::perms::owner_read | fs::perms::owner_exec);
  const auto messages = chain_of([&] { run(4123); });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "creating " + (sources_ / "quorvel-contacts.source.tmp").string());
  EXPECT_EQ(messages[1], "Permission denied");
  EXPECT_TRUE(names_in(sources_).empty());
}

TEST_F(EdsRegisterTest, SourcesPathThatIsAFileIsDetectedAndFailsToWrite) {
  // The directory's status can be read, so EDS counts as present; writing then fails.
  write_file(sources_, "not a directory");
  const auto messages = chain_of([&] { run(4123); });
  ASSERT_EQ(messages.size(), 2u);
  // The failure comes when the temporary file is opened, because a path component that has to be a
  // directory is a regular file.
  EXPECT_EQ(messages[0], "creating " + (sources_ / "quorvel-contacts.source.tmp").string());
  EXPECT_EQ(messages[1], "Not a directory");
}

}  // namespace
}  // namespace kinroll::eds_register
