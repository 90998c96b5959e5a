// Application bundles opened for launching.
#pragma once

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

// Whether a folder name marks an application bundle: something before an
// ".app" extension, in any letter case, as on the Mac's default file system.
bool HasApplicationExtension(std::string_view name);

// Whether `name` names an entry directly inside a folder: not empty, "." or
// "..", without '/' or NUL, at most NAME_MAX bytes.
bool IsPlainFileName(std::string_view name);

// Opens the application bundle at absolute `path`: a folder named *.app
// whose Contents/Info.plist gives a CFBundleIdentifier, with a regular,
// executable file Contents/MacOS/<CFBundleExecutable, else the bundle's name
// without ".app">. Contents, MacOS and the executable are opened one by one
// without following a symlink, so the file cannot lie outside the bundle.
// nullopt for anything else; SystemError on an unexpected failure.
std::optional<ApplicationBundle> OpenApplicationBundle(std::string_view path);

}  // namespace platform::os::backend
