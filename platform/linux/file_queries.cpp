// The file questions of os.h.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/os.h"
#include "system_call.h"

namespace platform::os {

namespace {

// stat() of an absolute path; false when nothing usable is there.
bool StatPath(const std::string& path, struct stat& status) {
  // A relative path would depend on the working directory, and an embedded
  // NUL would make the system see a shorter path.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return false;
  if (stat(path.c_str(), &status) == 0) return true;
  if (IsNothingThereError(errno)) return false;
  backend::ThrowSystemError("stat");
}

}  // namespace

std::optional<std::string> ExecutablePath() {
  constexpr std::string_view kLink = "/proc/self/exe";
  constexpr std::string_view kDeleted = " (deleted)";
  char target[PATH_MAX];
  const ssize_t length = readlink(kLink.data(), target, sizeof target);
  if (length < 0) {
    if (backend::IsUnfitPathError(errno)) return std::nullopt;
    backend::ThrowSystemError("readlink");
  }
  if (static_cast<std::size_t>(length) == sizeof target) return std::nullopt;  // cut short
  std::string path(target, static_cast<std::size_t>(length));

  // A program replaced while it runs shows as "<path> (deleted)"; its path
  // is still where its bundle is.
  struct stat status {};
  if (stat(kLink.data(), &status) != 0) backend::ThrowSystemError("stat");
  if (status.st_nlink == 0 && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (!path.starts_with('/')) return std::nullopt;
  return path;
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
