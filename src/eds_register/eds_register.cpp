/*
 * Builds two EDS source files as text and puts them in the user's EDS source directory, rewriting
 * a file only when its bytes would change. The public entry first looks at the directory and then
 * at the opt-out marker, and either check can end the call with an empty result before anything is
 * written. The port is the only input to the text, so a later start on the same port finds both
 * files as they should be, while a new port changes both.
 */
#include "eds_register/eds_register.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/bounded_read.hpp"
#include "platform/logging.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"

namespace kinroll::eds_register {

namespace {

constexpr std::string_view kSourceExtension = ".source";
// Readable by EDS and anyone the user's umask allows, as any file the user creates.
constexpr mode_t kSourceMode = 0644;

// The same in both files: EDS takes the collection as the credential source of the address
// book only when host, user and method match.
std::string authentication_section(std::uint16_t port) {
  std::string text;
  text += "[Authentication]\n";
  text += "Host=127.0.0.1\n";
  text += "Port=" + std::to_string(port) + "\n";
  text += "ProxyUid=system-proxy\n";
  text += "RememberPassword=true\n";
  text += "User=quorvel\n";
  text += "Method=plain/password\n";
  return text;
}

std::string collection_source(std::uint16_t port) {
  std::string text;
  text += "[Data Source]\n";
  text += "DisplayName=Quorvel\n";
  text += "Enabled=true\n";
  text += "\n";
  text += authentication_section(port);
  text += "\n";
  text += "[Collection]\n";
  text += "BackendName=webdav\n";
  text += "Identity=quorvel@local\n";
  text += "ContactsEnabled=true\n";
  text += "CalendarEnabled=false\n";
  text += "MailEnabled=false\n";
  return text;
}

std::string address_book_source(std::uint16_t port) {
  std::string text;
  text += "[Data Source]\n";
  text += "DisplayName=Quorvel Contacts\n";
  text += "Enabled=true\n";
  // Built from the same constant that names the collection's file, so the parent link and the file
  // name cannot drift apart.
  text += "Parent=" + std::string(kCollectionUid) + "\n";
  text += "\n";
  text += authentication_section(port);
  text += "\n";
  text += "[Security]\n";
  text += "Method=none\n";
  text += "\n";
  text += "[WebDAV Backend]\n";
  text += "ResourcePath=/addressbook/main/\n";
  text += "EmailAddress=\n";
  text += "DisplayName=Quorvel Contacts\n";
  text += "Order=0\n";
  text += "\n";
  text += "[Offline]\n";
  text += "StaySynchronized=true\n";
  text += "IncludeMe=true\n";
  text += "\n";
  text += "[Address Book]\n";
  text += "BackendName=carddav\n";
  text += "Order=0\n";
  return text;
}

// Follows symbolic links, and any stat failure counts as absent: a missing file, a dangling link
// or a directory on the way that may not be searched.
bool status_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The extension is appended, not replaced, so "quorvel-contacts" gives "quorvel-contacts.source"
// and a dot in a uid would survive.
std::filesystem::path source_path(const std::filesystem::path& dir, std::string_view uid) {
  return dir / (std::string(uid) + std::string(kSourceExtension));
}

}  // namespace

bool write_if_changed(const std::filesystem::path& path, std::string_view contents) {
  if (const auto existing = platform::read_regular_file(path, kMaxExistingSourceBytes);
      existing && *existing == contents) {
    return false;
  }
  // "x.source" becomes "x.source.tmp": the old extension goes and the missing dot is put in. The
  // temporary file thus sits beside its target, which keeps the rename within one directory.
  auto temporary = path;
  temporary.replace_extension("source.tmp");
  platform::write_file_atomically(path, temporary, contents, kSourceMode, true,
                                  platform::ModeRule::Masked);
  return true;
}

Registration register_eds_sources(const AppPaths& paths, std::uint16_t port) {
  const auto log = platform::logger(platform::kLogEdsRegister);
  if (!status_readable(paths.eds_sources_dir)) {
    log->info("EDS not detected ({} missing); skipping address book auto-registration",
              platform::display_path(paths.eds_sources_dir));
    return {};
  }
  if (status_readable(paths.opt_out_marker)) {
    log->info("EDS auto-registration opt-out present at {}; leaving existing .source files alone",
              platform::display_path(paths.opt_out_marker));
    return {};
  }

  // Both texts are complete before the first write. The array order is the write order and also
  // the order in the result lists. If a write throws, the result is lost with it, even for a file
  // already replaced.
  const struct {
    std::filesystem::path path;
    std::string contents;
  } sources[] = {
      {source_path(paths.eds_sources_dir, kAddressBookUid), address_book_source(port)},
      {source_path(paths.eds_sources_dir, kCollectionUid), collection_source(port)},
  };
  Registration registration;
  for (const auto& source : sources) {
    if (write_if_changed(source.path, source.contents)) {
      registration.written.push_back(source.path);
    } else {
      registration.unchanged.push_back(source.path);
    }
  }
  return registration;
}

}  // namespace kinroll::eds_register
