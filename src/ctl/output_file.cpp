#include "ctl/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "ctl/ctl_error.hpp"
#include "platform/crypto.hpp"

namespace kinroll::ctl {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows before ELOOP.
constexpr int kMaxLinks = 40;
// Random names tried before giving up; a clash is already unlikely once.
constexpr int kMaxNameAttempts = 16;
// Room for the temporary name's dot and suffix within a file name's 255 bytes.
constexpr std::size_t kMaxStemBytes = 200;

std::string reason(int error) {
  return std::strerror(error);
}

struct Resolved {
  fs::path path;
  std::optional<struct stat> status;  // nothing when no file is there
};

// `name` with each symbolic link that it ends in replaced by what the link names.
Resolved resolve(const std::string& name) {
  fs::path path = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return {path, std::nullopt};
      throw CtlError("cannot export to " + name + ": " + reason(errno));
    }
    if (!S_ISLNK(status.st_mode)) return {path, status};
    std::error_code error;
    const auto link = fs::read_symlink(path, error);
    if (error) throw CtlError("cannot export to " + name + ": " + error.message());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  throw CtlError("cannot export to " + name + ": " + reason(ELOOP));
}

// A new file beside `target` under a random name, created only where nothing is: O_EXCL
// also refuses a symbolic link planted at the name, so nothing else is ever written.
OutputFile::Destination create_beside(const std::string& name, const fs::path& target, mode_t mode,
                                      bool replacing) {
  const fs::path directory = target.parent_path();
  const auto stem = "." + target.filename().string().substr(0, kMaxStemBytes) + ".";
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto temporary = directory / (stem + platform::base64url_nopad(platform::random_bytes(9)));
    platform::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return {target, std::move(temporary), std::move(fd)};
    if (errno == EEXIST) continue;
    const int error = errno;
    const std::string where = directory.empty() ? "." : directory.string();
    std::string hint;
    if (error == EACCES) {
      hint = replacing ? "; `kinrollctl export > " + name + "` writes into the file as it stands"
                       : "; give a file in a directory you may write";
    }
    throw CtlError("cannot export to " + name + ": cannot create a file in " + where + ": " +
                   reason(error) + hint);
  }
  throw CtlError("cannot export to " + name + ": no free temporary name beside it");
}

// The permission bits the new file takes over. Its owner and group are the old file's where
// they may be (when run as root, or the group is one of ours); a group it cannot keep gets
// no access, so that the old group's rights never pass to another one.
mode_t take_over(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 0777;
  struct stat now {};
  if (::fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) return mode;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return mode;
  if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    mode &= ~mode_t{S_IRWXG};
  }
  return mode;
}

OutputFile::Destination open_destination(const std::string& name) {
  const auto [target, status] = resolve(name);
  if (!status) {
    // Created with the mode any new file gets here (umask, default ACL).
    return create_beside(name, target, 0666, false);
  }
  const mode_t kind = status->st_mode & S_IFMT;
  if (kind == S_IFREG) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw CtlError("cannot export to " + name + ": " + reason(errno));
    }
    // Private until the old file's mode is set on it, through the descriptor.
    auto destination = create_beside(name, target, 0600, true);
    if (::fchmod(destination.fd.get(), take_over(destination.fd.get(), *status)) != 0) {
      const int error = errno;
      ::unlink(destination.temporary.c_str());
      throw CtlError("cannot export to " + name + ": " + reason(error));
    }
    return destination;
  }
  if (kind == S_IFCHR || kind == S_IFIFO) {
    platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) throw CtlError("cannot export to " + name + ": " + reason(errno));
    return {target, {}, std::move(fd)};
  }
  if (kind == S_IFDIR) {
    throw CtlError("cannot export to " + name + ": it is a directory; give a file name (" +
                   (fs::path(name) / "contacts.vcf").string() + ", say)");
  }
  if (kind == S_IFBLK) {
    throw CtlError("cannot export to " + name +
                   ": it is a block device, which the export would overwrite; give a file name");
  }
  throw CtlError("cannot export to " + name + ": it is a socket; give a file name");
}

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

// Whether `path` names the file `id` itself (not a link to it).
bool names(const fs::path& path, const FileId& id) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && FileId{status.st_dev, status.st_ino} == id;
}

}  // namespace

OutputFile::OutputFile(const std::string& name)
    : name_(name),
      destination_(open_destination(name)),
      buffer_(destination_.fd.get()),
      stream_(&buffer_) {}

OutputFile::~OutputFile() {
  if (!destination_.temporary.empty()) ::unlink(destination_.temporary.c_str());
}

void OutputFile::commit() {
  auto fail = [&](int error) { throw CtlError("writing " + name_ + " failed: " + reason(error)); };
  if (const int error = buffer_.finish()) fail(error);
  if (destination_.temporary.empty()) {
    if (destination_.fd.close() != 0) fail(errno);
    return;
  }
  const auto id = file_id(destination_.fd.get());
  if (!id) fail(errno);
  while (::fsync(destination_.fd.get()) != 0) {
    if (errno != EINTR) fail(errno);
  }
  if (destination_.fd.close() != 0) fail(errno);
  // In a directory others may write, the new file can be swapped for another under its name;
  // what is not ours is never renamed over the target (nor removed).
  if (!names(destination_.temporary, *id)) {
    destination_.temporary.clear();
    throw CtlError("cannot export to " + name_ + ": its new file was replaced by another one " +
                   "meanwhile; " + name_ + " is unchanged");
  }
  if (std::rename(destination_.temporary.c_str(), destination_.target.c_str()) != 0) {
    throw CtlError("cannot replace " + name_ + ": " + reason(errno));
  }
  destination_.temporary.clear();
  if (!names(destination_.target, *id)) {
    throw CtlError("cannot export to " + name_ + ": its new file was replaced by another one " +
                   "before it was put in place; the export is not in " + name_);
  }
}

}  // namespace kinroll::ctl
