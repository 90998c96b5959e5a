// Per-user locks that keep two launches of one application apart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace platform::os::backend {

// The folder for the launch locks of real user `user`: "<tempDir>/openitem-<uid>",
// made when missing. It depends on nothing but the user, so every helper of
// the user, from whatever session or environment, takes the same lock. Its
// mode is made private (0700) when it is not, whatever the umask left.
// Throws SystemError when no safe folder can be had: the name is taken by
// something that is not the user's own folder (a file, a symlink, another
// user's folder), or the system refuses (a full disk, no /tmp).
//
// Why /tmp: every session, cron and ssh alike, has it, at the same place.
// /run/user/<uid> exists only while the user has a login session, so helpers
// on either side of a login would lock in different places; an abstract
// socket name is per network namespace, and anyone may take it first.
// Another user can take this name first too: then there is no lock, and the
// launch still happens after its check (see Launcher).
UniqueFd OpenLockFolder(const char* tempDir, uid_t user);

// The lock file's name for `bundleIdentifier`: one entry of the lock folder,
// never "." or "..", without '/', at most NAME_MAX bytes, whatever the
// identifier holds; distinct identifiers get distinct names unless long.
std::string LockFileName(std::string_view bundleIdentifier);

// Holds the lock of one bundle identifier while it lives.
class LaunchLock {
 public:
  // Waits until this process holds the lock, in the folder open at
  // `folderFd`, which belongs to `user`. The lock file is opened read-only
  // and made 0600. A holder only checks and starts a program, so a lock held
  // far longer is stuck (or held on purpose): after `patience` the wait ends
  // with SystemError(EWOULDBLOCK) rather than hang a login. SystemError too
  // when the name is taken by something else than the user's regular file.
  LaunchLock(int folderFd, std::string_view bundleIdentifier, uid_t user,
             std::chrono::milliseconds patience = kPatience);

  static constexpr std::chrono::milliseconds kPatience{10'000};

 private:
  UniqueFd fd_;
};

}  // namespace platform::os::backend
