// The file queries of os.h, for every POSIX system.
#include <sys/stat.h>

#include <cerrno>

#include "os/os.h"
#include "os/posix.h"

namespace platform::os {
namespace {

// stat(2) with symlinks followed; false when nothing usable is at `path`.
bool StatPath(const std::string& path, struct stat& status) {
  if (!IsUsablePath(path)) return false;
  if (::stat(path.c_str(), &status) == 0) return true;
  const int error = errno;
  if (IsNothingThereError(error)) return false;
  throw SystemError("stat", error);
}

}  // namespace

bool IsUsablePath(const std::string& path) noexcept {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

bool IsNothingThereError(int error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
      return true;
    default:
      return false;
  }
}

bool Exists(const std::string& path) {
  struct stat status {};
  return StatPath(path, status);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return StatPath(path, status) && S_ISDIR(status.st_mode);
}

}  // namespace platform::os
