#include "launch_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <cstdio>

#include "system_call.h"

namespace platform::os::backend {

namespace {

bool IsClosedFolderOfUser(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) ThrowSystemError("fstat");
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 0777) == 0700;
}

}  // namespace

UniqueFd OpenLockFolder(const char* runtimeDir, const char* tempDir) {
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    UniqueFd runtime = OpenUnlessUnfit(AT_FDCWD, runtimeDir, O_PATH | O_DIRECTORY);
    if (runtime && IsClosedFolderOfUser(runtime.get())) return runtime;
  }

  const UniqueFd temp(open(tempDir, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!temp) ThrowSystemError("open");
  char name[32];
  std::snprintf(name, sizeof name, "openitem-%u", static_cast<unsigned>(geteuid()));
  if (mkdirat(temp.get(), name, 0700) != 0 && errno != EEXIST) ThrowSystemError("mkdirat");
  // Whoever made it, it must be ours and closed now; a symlink is refused.
  UniqueFd folder(openat(temp.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) ThrowSystemError("openat");
  if (!IsClosedFolderOfUser(folder.get())) ThrowSystemError("lock folder", EPERM);
  return folder;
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

LaunchLock::LaunchLock(int folderFd, std::string_view bundleIdentifier, std::chrono::milliseconds patience) {
  const std::string name = LockFileName(bundleIdentifier);
  fd_.reset(openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) ThrowSystemError("openat");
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
