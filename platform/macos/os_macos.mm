// macOS backend of os.h: AppKit for running and opening applications, dyld
// for the executable's path (the file queries are the shared POSIX ones).
//
// Manual retain/release (see CMakeLists.txt). Nothing here is owned: every
// object comes back autoreleased and goes with the pool of the call that made
// it. An Objective-C exception never leaves a function; a C++ one (only
// std::bad_alloc or SystemError) may, as the contract allows.
#include "os/os.h"
#include "os/posix.h"

#import <AppKit/AppKit.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The one place where AppKit and GNUstep differ: GNUstep has no dyld. The
// Linux compile check declares dyld's documented function itself and links a
// stand-in for it.
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
#endif

namespace platform::os {
namespace {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

// nullopt when dyld has no path or the file is no longer reachable there
// (moved, deleted); SystemError("realpath") for any other failure.
std::optional<std::string> ExecutablePath() {
  // dyld's path may run through symlinks and past PATH_MAX; when it does not
  // fit, dyld says how much room it needs.
  std::string path(PATH_MAX, '\0');
  uint32_t size = static_cast<uint32_t>(path.size());
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    path.assign(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  }
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    const int error = errno;
    if (IsNothingThereError(error)) return std::nullopt;
    throw SystemError("realpath", error);
  }
  return std::string(resolved.get());
}

// Empty for an empty identifier, one with a NUL or invalid UTF-8, a nil
// answer, and an Objective-C exception. Reading a failed query as "none runs"
// is safe: OpenItem's workspace call never starts a second instance.
std::vector<int> RunningApplications(std::string_view bundleIdentifier) {
  std::vector<int> pids;
  if (bundleIdentifier.empty() || bundleIdentifier.find('\0') != std::string_view::npos) {
    return pids;
  }
  const std::string identifier(bundleIdentifier);
  const pid_t self = ::getpid();
  @autoreleasepool {
    @try {
      NSString* name = [NSString stringWithUTF8String:identifier.c_str()];
      NSArray* apps =
          name != nil ? [NSRunningApplication runningApplicationsWithBundleIdentifier:name] : nil;
      for (NSRunningApplication* app in apps) {
        // An application without a process reports -1.
        const pid_t pid = [app processIdentifier];
        if (pid > 0 && pid != self) pids.push_back(pid);
      }
    } @catch (id) {
      pids.clear();
    }
  }
  return pids;
}

// false for a relative path, one with a NUL or with no string form, the
// workspace declining, and an Objective-C exception.
bool OpenItem(const std::string& path) {
  if (!IsUsablePath(path)) return false;
  bool opened = false;
  @autoreleasepool {
    @try {
      NSString* item = [[NSFileManager defaultManager] stringWithFileSystemRepresentation:path.data()
                                                                                    length:path.size()];
      // -openFile: launches a bundle, reuses a running instance and reaches
      // back to 10.10; its successor needs 10.15, so its deprecation in 11
      // must not fail a build that raises the deployment target.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
      if (item != nil) opened = [[NSWorkspace sharedWorkspace] openFile:item];
#pragma clang diagnostic pop
    } @catch (id) {
      opened = false;
    }
  }
  return opened;
}

}  // namespace platform::os
