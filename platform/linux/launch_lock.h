// Per-user locks that keep two launches of one application apart.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace platform::os::backend {

// The folder for the user's launch locks: `runtimeDir` when it is the user's
// own folder closed to others (mode 0700), else "<tempDir>/openitem-<uid>",
// made 0700 when missing. Throws SystemError when that one cannot be made or
// opened, or is not the user's own closed folder (something planted there).
UniqueFd OpenLockFolder(const char* runtimeDir, const char* tempDir);

// The lock file's name for `bundleIdentifier`: one entry of the lock folder,
// never "." or "..", without '/', at most NAME_MAX bytes, whatever the
// identifier holds; distinct identifiers get distinct names unless long.
std::string LockFileName(std::string_view bundleIdentifier);

// Holds the lock of one bundle identifier while it lives.
class LaunchLock {
 public:
  // Waits until this process holds the lock. A holder only checks and
  // starts a program, so a lock held far longer is stuck (or held on
  // purpose): after `patience` the wait ends with SystemError(EWOULDBLOCK)
  // rather than hang a login.
  LaunchLock(int folderFd, std::string_view bundleIdentifier, std::chrono::milliseconds patience = kPatience);

  static constexpr std::chrono::milliseconds kPatience{10'000};

 private:
  UniqueFd fd_;
};

}  // namespace platform::os::backend
