// Finds the running processes of application bundles by reading /proc.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace platform::os::backend {

// The bundle folder ".../X.app" of an executable at
// ".../X.app/Contents/MacOS/<name>"; nullopt for any other path.
std::optional<std::string_view> BundleOfExecutable(std::string_view executable);

class ProcessScanner {
 public:
  // `procRoot` is where the proc file system is mounted; it must outlive us.
  explicit ProcessScanner(const char* procRoot) : procRoot_(procRoot) {}

  // Processes of real user `user`, other than `self`, that run an executable
  // of a bundle whose Info.plist gives `bundleIdentifier`; the bundle folder,
  // its Contents and Info.plist must belong to `user` or root. A process of
  // the user's whose exe link cannot be read is judged by a live thread's
  // link or by its first argument (see Find). Processes that are gone,
  // hidden, kernel threads or zombies are skipped. Throws SystemError when
  // /proc cannot be read.
  std::vector<int> Find(std::string_view bundleIdentifier, uid_t user, pid_t self) const;

 private:
  const char* procRoot_;
};

}  // namespace platform::os::backend
