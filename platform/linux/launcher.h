// Opening items the way LaunchServices does: an application bundle is
// launched unless an application with its identifier already runs.
#pragma once

#include <chrono>
#include <string_view>

#include "launch_lock.h"

namespace platform::os::backend {

// Everything the launcher finds in the file system; the strings must outlive
// the launcher.
struct LaunchPlaces {
  const char* procRoot;        // where the proc file system is mounted
  const char* executableLink;  // a symlink to the running executable: "<procRoot>/self/exe"
  const char* tempDir;         // where the user's lock folder is made: "/tmp"
};

class Launcher {
 public:
  explicit Launcher(LaunchPlaces places, std::chrono::milliseconds lockPatience = LaunchLock::kPatience)
      : places_(places), lockPatience_(lockPatience) {}

  // Launches the application bundle at absolute `path` unless an application
  // of the user with its identifier runs; returns true when one runs now.
  // Only the bundle that holds the running executable is opened, reached
  // from that executable (see OpenFolderAboveExecutable), and the file
  // started is the one checked. False, starting nothing, for anything else
  // and for anything that is not an application bundle fit to launch.
  // SystemError on an unexpected failure.
  //
  // The check and the launch happen under the user's lock for the
  // identifier, held until the new program has replaced the child, so
  // concurrent calls start at most one copy. When no lock can be had (its
  // place taken by another user, a holder that never lets go), the check
  // and launch go ahead without it: a lock is never a reason to start
  // nothing.
  bool Open(std::string_view path) const;

 private:
  LaunchPlaces places_;
  std::chrono::milliseconds lockPatience_;
};

}  // namespace platform::os::backend
