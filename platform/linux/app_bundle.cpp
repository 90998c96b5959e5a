/*
 * Checks that a path names an application bundle laid out as Name.app/Contents/MacOS/executable,
 * and opens its parts as descriptors. Paths are split into names without resolving any of them.
 * Each folder is opened relative to the one before it, without following symlinks, and must be a
 * directory owned by the given user or root. OpenFolderAboveExecutable returns a folder only if it
 * is an ancestor of the running executable. OpenApplicationBundle reads the bundle's info through
 * ReadInfoPlist and returns the identifier, the executable's path and an open descriptor for it.
 */
#include "app_bundle.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "info_plist.h"
#include "system_call.h"

namespace platform::os::backend {

namespace {

constexpr std::string_view kExtension = ".app";

// The names of an absolute path, empty ones ("//", a trailing '/') skipped.
// nullopt for a relative path, a NUL, or a "." or ".." step, which only a
// lookup by name could follow.
std::optional<std::vector<std::string_view>> Names(std::string_view path) {
  // For example, "/a//b/" gives {"a","b"}, "/" gives an empty vector, and "a/b" or "/a/../b" give
  // nullopt.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::nullopt;
    names.push_back(name);
  }
  return names;
}

// A failing fstat throws SystemError through ThrowSystemError. Otherwise the descriptor must be a
// directory owned by `user` or root.
bool IsTrustedFolder(int fd, uid_t user) {
  struct stat status {};
  if (fstat(fd, &status) != 0) ThrowSystemError("fstat");
  return S_ISDIR(status.st_mode) && IsOwnedByUserOrRoot(status, user);
}

// Returns an empty UniqueFd when the name cannot be opened or the folder fails IsTrustedFolder.
UniqueFd OpenTrustedFolder(int at, const char* name, uid_t user) {
  UniqueFd folder = OpenUnlessUnfit(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!folder || !IsTrustedFolder(folder.get(), user)) return {};
  return folder;
}

}  // namespace

// Compares ".app" case-insensitively, so "Foo.APP" matches, and so does ".app" alone.
bool HasApplicationExtension(std::string_view name) {
  if (name.size() < kExtension.size()) return false;
  const auto extension = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    const char c = extension[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kExtension[i]) return false;
  }
  return true;
}

// A single component of at most NAME_MAX bytes, containing neither '/' nor NUL.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsOwnedByUserOrRoot(const struct stat& status, uid_t user) {
  return status.st_uid == user || status.st_uid == 0;
}

UniqueFd OpenFolderAboveExecutable(std::string_view path, const char* executableLink) {
  const auto wanted = Names(path);
  if (!wanted) return {};

  std::string target(PATH_MAX, '\0');  // not on the stack
  const ssize_t length = readlink(executableLink, target.data(), target.size());
  if (length < 0) {
    if (IsUnfitPathError(errno) || errno == EINVAL) return {};
    ThrowSystemError("readlink");
  }
  // readlink writes no terminator and stops at the buffer size, so a result that fills the buffer
  // may be cut short.
  if (static_cast<std::size_t>(length) == target.size()) return {};  // cut short
  target.resize(static_cast<std::size_t>(length));
  const auto names = Names(target);
  // The executable's folder, and `path` that folder or one above it.
  if (!names || names->size() < 2 || wanted->size() > names->size() - 1) return {};
  for (std::size_t i = 0; i < wanted->size(); ++i) {
    if ((*wanted)[i] != (*names)[i]) return {};
  }

  struct stat running {};
  // stat follows the link, which gives the running executable's device and inode for the
  // comparison below.
  if (stat(executableLink, &running) != 0) {
    if (IsUnfitPathError(errno)) return {};
    ThrowSystemError("stat");
  }
  // Name by name without following a symlink: one put in the path's way
  // since it was read is not gone through.
  UniqueFd folder = OpenUnlessUnfit(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  if (!folder) return {};
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string name((*names)[i]);
    folder = OpenUnlessUnfit(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) return {};
  }
  // The folder found must hold the executable that runs, not one put in
  // its place; a deleted executable has no folder.
  const std::string name(names->back());
  struct stat entry {};
  if (fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (IsUnfitPathError(errno)) return {};
    ThrowSystemError("fstatat");
  }
  if (entry.st_dev != running.st_dev || entry.st_ino != running.st_ino) return {};

  // Climbs from the executable's folder back to `path`. In the example above, up = 5 - 1 - 2 = 2,
  // going from MacOS to Contents to X.app.
  for (std::size_t up = names->size() - 1 - wanted->size(); up > 0; --up) {
    // ".." is resolved against the open descriptor, not the path text, so each step reaches the
    // real parent of the folder already checked.
    folder = OpenUnlessUnfit(folder.get(), "..", O_PATH | O_DIRECTORY);
    if (!folder) return {};
  }
  return folder;
}

// `bundleFd` is the open bundle folder. `path` supplies only its name and the returned path text.
std::optional<ApplicationBundle> OpenApplicationBundle(int bundleFd, std::string_view path, uid_t user) {
  const auto names = Names(path);
  if (!names || names->empty()) return std::nullopt;
  const std::string_view name = names->back();
  if (!HasApplicationExtension(name)) return std::nullopt;

  if (!IsTrustedFolder(bundleFd, user)) return std::nullopt;
  const UniqueFd contents = OpenTrustedFolder(bundleFd, "Contents", user);
  if (!contents) return std::nullopt;
  auto info = ReadInfoPlist(contents.get(), user);
  if (!info) return std::nullopt;

  // The executable name defaults to the bundle name minus its extension, so "Foo.app" gives "Foo".
  const std::string executableName =
      info->executable.value_or(std::string(name.substr(0, name.size() - kExtension.size())));
  if (!IsPlainFileName(executableName)) return std::nullopt;
  const UniqueFd folder = OpenTrustedFolder(contents.get(), "MacOS", user);
  if (!folder) return std::nullopt;
  // With O_PATH, O_NOFOLLOW opens a symlink itself; fstat then rejects it.
  UniqueFd executable = OpenUnlessUnfit(folder.get(), executableName.c_str(), O_PATH | O_NOFOLLOW);
  if (!executable) return std::nullopt;
  struct stat status {};
  if (fstat(executable.get(), &status) != 0) ThrowSystemError("fstat");
  // The executable must be a regular file with at least one execute bit set, owned by `user` or
  // root.
  if (!S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0 || !IsOwnedByUserOrRoot(status, user)) {
    return std::nullopt;
  }

  std::string bundlePath;
  // Rebuilds the path from its names, so "/opt//X.app/" becomes "/opt/X.app".
  for (const std::string_view step : *names) (bundlePath += '/') += step;
  return ApplicationBundle{std::move(info->identifier), bundlePath + "/Contents/MacOS/" + executableName,
                           std::move(executable)};
}

}  // namespace platform::os::backend
