// The application questions of os.h, on the real /proc and lock places.
#include <unistd.h>

#include "launcher.h"
#include "os/os.h"
#include "process_scan.h"

namespace platform::os {

std::vector<int> RunningApplications(std::string_view bundleIdentifier) {
  return backend::ProcessScanner("/proc").Find(bundleIdentifier, getuid(), getpid());
}

bool OpenItem(const std::string& path) {
  // Nothing here comes from the environment: every helper of the user has to
  // find the same lock, and open the bundle it runs from.
  return backend::Launcher({"/proc", "/proc/self/exe", "/tmp"}).Open(path);
}

}  // namespace platform::os
