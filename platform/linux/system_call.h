// Small helpers for checking system calls.
#pragma once

#include <fcntl.h>

#include <cerrno>

#include "os/os.h"
#include "os/posix.h"
#include "unique_fd.h"

namespace platform::os::backend {

[[noreturn]] inline void ThrowSystemError(const char* call, int error = errno) {
  throw SystemError(call, error);
}

// Errors that say a path leads to nothing usable: what stat calls nothing
// there, and, for opening, an entry of the wrong kind or not ours to open.
// They make a plain "no", never an error.
inline bool IsUnfitPathError(int error) noexcept {
  if (IsNothingThereError(error)) return true;
  switch (error) {
    case EPERM:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EWOULDBLOCK:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

// openat() with O_CLOEXEC added; an empty descriptor when the path is unfit
// (see above), SystemError for any other failure.
inline UniqueFd OpenUnlessUnfit(int folderFd, const char* path, int flags) {
  UniqueFd fd(openat(folderFd, path, flags | O_CLOEXEC));
  if (!fd && !IsUnfitPathError(errno)) ThrowSystemError("openat");
  return fd;
}

}  // namespace platform::os::backend
