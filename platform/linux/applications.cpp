// The application questions of os.h, on the real /proc and lock places.
#include <stdlib.h>
#include <unistd.h>

#include "launcher.h"
#include "os/os.h"
#include "process_scan.h"

namespace platform::os {

std::vector<int> RunningApplications(std::string_view bundleIdentifier) {
  return backend::ProcessScanner("/proc").Find(bundleIdentifier, getuid(), getpid());
}

bool OpenItem(const std::string& path) {
  // The lock folder must not depend on TMPDIR: every helper of the user has
  // to find the same one.
  return backend::Launcher({"/proc", getenv("XDG_RUNTIME_DIR"), "/tmp"}).Open(path);
}

}  // namespace platform::os
