// The operating system as the framework sees it: the few operations that the
// file items and the wrapper kit need. One backend per OS implements them
// (linux/, macos/); the build picks one.
//
// Contract shared by every backend:
// - A missing or unfit file is a plain answer (false, nullopt, empty list).
// - An unexpected failure of a system call throws SystemError, naming the
//   call and keeping errno; the framework turns it into its own exception.
// - Nothing here logs, and nothing reads the helper's command line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::os {

class SystemError : public std::runtime_error {
 public:
  SystemError(const char* call, int error);
  const char* call() const noexcept { return call_; }
  int error() const noexcept { return error_; }

 private:
  const char* call_;
  int error_;
};

// Absolute, symlink-free path of the running program's executable file;
// nullopt when the system cannot tell.
std::optional<std::string> ExecutablePath();

// Whether something is present at an absolute path (symlinks followed).
bool Exists(const std::string& path);

// Whether an absolute path names a folder (symlinks followed, so a symlink to
// a folder counts as one).
bool IsFolder(const std::string& path);

// Process identifiers of the applications now running, of the current user,
// whose bundle identifier is `bundleIdentifier`; the calling process is never
// listed. Empty when none runs.
std::vector<int> RunningApplications(std::string_view bundleIdentifier);

// Has the system open the item at an absolute path. For an application bundle
// that launches the application, unless one with the bundle's identifier
// already runs. Returns whether the request was carried out.
bool OpenItem(const std::string& path);

}  // namespace platform::os
