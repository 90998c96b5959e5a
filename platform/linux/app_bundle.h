// Application bundles opened for launching.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace platform::os::backend {

struct ApplicationBundle {
  std::string identifier;
  std::string executablePath;  // "<bundle>/Contents/MacOS/<name>"
  UniqueFd executable;         // O_PATH descriptor of that very file
};

// Whether a folder name marks an application bundle: it ends in ".app", in
// any letter case, as on the Mac's default file system; ".app" alone too, as
// the parent lookup takes it.
bool HasApplicationExtension(std::string_view name);

// Whether `name` names an entry directly inside a folder: not empty, "." or
// "..", without '/' or NUL, at most NAME_MAX bytes.
bool IsPlainFileName(std::string_view name);

// Whether a bundle's file may speak for a process of `user`: another user
// could have put anything in a shared folder, root cannot be helped.
bool IsOwnedByUserOrRoot(const struct stat& status, uid_t user);

// The folder named by absolute `path` when it holds, some levels down, the
// running executable that `executableLink` (a link such as /proc/self/exe)
// leads to: found from that executable's own folder by going up "..", as
// the tree is now, so a path renamed or swapped for a symlink since cannot
// lead elsewhere. The executable's folder is reached without following a
// symlink and must still hold the executable itself. An empty descriptor
// when `path` is no ancestor of its path, or the executable is gone;
// SystemError on an unexpected failure.
UniqueFd OpenFolderAboveExecutable(std::string_view path, const char* executableLink);

// Opens the application bundle open at `bundleFd`, whose absolute path is
// `path`: a folder named *.app whose Contents/Info.plist gives a
// CFBundleIdentifier, with a regular, executable file
// Contents/MacOS/<CFBundleExecutable, else the bundle's name without
// ".app">. The bundle folder, Contents, Info.plist, MacOS and the executable
// belong to `user` or root.
// Contents, MacOS and the executable are opened one by one without following
// a symlink, so the file cannot lie outside the bundle. nullopt for anything
// else; SystemError on an unexpected failure.
std::optional<ApplicationBundle> OpenApplicationBundle(int bundleFd, std::string_view path, uid_t user);

}  // namespace platform::os::backend
