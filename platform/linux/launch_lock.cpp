#include "launch_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "system_call.h"

namespace platform::os::backend {

namespace {

// Gives the entry open at O_PATH descriptor `fd` the mode `mode`: through
// /proc, since fchmod takes no O_PATH descriptor, and a folder or file the
// umask left without read permission can be opened no other way.
void SetMode(int fd, mode_t mode) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (chmod(self.c_str(), mode) != 0) ThrowSystemError("chmod");
}

// Opens `name` in the folder at `folderFd` with O_PATH, never through a
// symlink, and checks that it is of `kind` and belongs to `user`; gives it
// `mode` when it lacks one of those bits or is open to anyone else.
UniqueFd OpenOwnEntry(int folderFd, const char* name, mode_t kind, uid_t user, mode_t mode) {
  UniqueFd fd(openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) ThrowSystemError("openat");
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) ThrowSystemError("fstat");
  if ((status.st_mode & S_IFMT) != kind || status.st_uid != user) ThrowSystemError("lock place", EPERM);
  if ((status.st_mode & 0777 & ~mode) != 0 || (status.st_mode & mode) != mode) SetMode(fd.get(), mode);
  return fd;
}

}  // namespace

UniqueFd OpenLockFolder(const char* tempDir, uid_t user) {
  const UniqueFd temp(open(tempDir, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!temp) ThrowSystemError("open");
  char name[32];
  std::snprintf(name, sizeof name, "openitem-%u", static_cast<unsigned>(user));
  if (mkdirat(temp.get(), name, 0700) != 0 && errno != EEXIST) ThrowSystemError("mkdirat");
  // Whoever made it, it must be the user's folder, and is made private now.
  return OpenOwnEntry(temp.get(), name, S_IFDIR, user, 0700);
}

std::string LockFileName(std::string_view bundleIdentifier) {
  constexpr std::string_view kPrefix = "openitem-";
  constexpr std::string_view kSuffix = ".lock";
  constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPrefix);
  for (const char c : bundleIdentifier) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        byte == '.' || byte == '-' || byte == '_') {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  if (name.size() + kSuffix.size() > NAME_MAX) {
    // Too long to spell out: an FNV-1a hash; '#' never appears above.
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char c : bundleIdentifier) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    }
    name = std::string(kPrefix) + '#';
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  }
  return name += kSuffix;
}

LaunchLock::LaunchLock(int folderFd, std::string_view bundleIdentifier, uid_t user,
                       std::chrono::milliseconds patience) {
  const std::string name = LockFileName(bundleIdentifier);
  // flock needs no write access: read-only, the lock works whatever mode an
  // earlier run's umask gave the file.
  fd_.reset(openat(folderFd, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd_ && errno != EACCES) ThrowSystemError("openat");
  const UniqueFd entry = OpenOwnEntry(folderFd, name.c_str(), S_IFREG, user, 0600);
  if (!fd_) {  // a mode without read permission, repaired above
    fd_.reset(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) ThrowSystemError("openat");
  }
  struct stat opened {};
  struct stat checked {};
  if (fstat(fd_.get(), &opened) != 0 || fstat(entry.get(), &checked) != 0) ThrowSystemError("fstat");
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) ThrowSystemError("lock file", EPERM);

  constexpr std::chrono::milliseconds kPoll{2};
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) ThrowSystemError("flock");
    if (std::chrono::steady_clock::now() >= deadline) ThrowSystemError("flock", EWOULDBLOCK);
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace platform::os::backend
