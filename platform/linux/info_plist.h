// What a bundle's Contents/Info.plist says about it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform::os::backend {

// A larger Info.plist is not read: real ones are a few KiB.
inline constexpr std::size_t kMaxInfoPlistSize = 256 * 1024;

struct BundleInfo {
  std::string identifier;                 // CFBundleIdentifier, never empty
  std::optional<std::string> executable;  // CFBundleExecutable, when given
};

// Parses an XML or binary property list. nullopt unless it is a dictionary
// whose CFBundleIdentifier is a non-empty string. A key whose value is not a
// string counts as absent.
std::optional<BundleInfo> ParseInfoPlist(const std::string& bytes);

// Reads "Info.plist" in the folder open at `contentsFd` without following a
// symlink, blocking on a FIFO or device, or reading more than
// kMaxInfoPlistSize. nullopt when the file is missing or unfit, or belongs
// to neither `owner` nor root; throws SystemError on an unexpected failure.
std::optional<BundleInfo> ReadInfoPlist(int contentsFd, uid_t owner);

}  // namespace platform::os::backend
