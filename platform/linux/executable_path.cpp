// The running executable's path, from /proc.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/os.h"
#include "system_call.h"

namespace platform::os {

std::optional<std::string> ExecutablePath() {
  constexpr std::string_view kLink = "/proc/self/exe";
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path(PATH_MAX, '\0');  // not on the stack
  const ssize_t length = readlink(kLink.data(), path.data(), path.size());
  if (length < 0) {
    if (backend::IsUnfitPathError(errno)) return std::nullopt;
    backend::ThrowSystemError("readlink");
  }
  if (static_cast<std::size_t>(length) == path.size()) return std::nullopt;  // cut short
  path.resize(static_cast<std::size_t>(length));

  // A program replaced while it runs shows as "<path> (deleted)"; its path
  // is still where its bundle is.
  struct stat status {};
  if (stat(kLink.data(), &status) != 0) backend::ThrowSystemError("stat");
  if (status.st_nlink == 0 && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (!path.starts_with('/')) return std::nullopt;
  return path;
}

}  // namespace platform::os
