// What the POSIX backends share: the file queries of os.h are the same on
// Linux and macOS.
#pragma once

#include <string>

namespace platform::os {

// Only an absolute path free of NUL can name an item: a NUL would silently
// cut the path short at the system call, and a relative one would depend on
// a working directory the helper never chose.
bool IsUsablePath(const std::string& path) noexcept;

// Whether stat(2) failing with `error` says only that nothing usable is at
// the path (missing, not reachable, not ours to see).
bool IsNothingThereError(int error) noexcept;

}  // namespace platform::os
