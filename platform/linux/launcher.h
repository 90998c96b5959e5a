// Opening items the way LaunchServices does: an application bundle is
// launched unless an application with its identifier already runs.
#pragma once

#include <string_view>

namespace platform::os::backend {

// Everything the launcher finds in the file system; the strings must outlive
// the launcher.
struct LaunchPlaces {
  const char* procRoot;    // where the proc file system is mounted
  const char* runtimeDir;  // $XDG_RUNTIME_DIR, or nullptr
  const char* tempDir;     // where a per-user lock folder may be made
};

class Launcher {
 public:
  explicit Launcher(LaunchPlaces places) : places_(places) {}

  // Launches the application bundle at absolute `path` unless an application
  // of the user with its identifier runs; returns true when one runs now.
  // False, starting nothing, for anything that is not an application bundle
  // fit to launch. SystemError on an unexpected failure.
  //
  // The check and the launch happen under the user's lock for the
  // identifier, held until the new program has replaced the child, so
  // concurrent calls start at most one copy.
  bool Open(std::string_view path) const;

 private:
  LaunchPlaces places_;
};

}  // namespace platform::os::backend
