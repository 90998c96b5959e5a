#include "app_bundle.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include "info_plist.h"
#include "system_call.h"

namespace platform::os::backend {

bool HasApplicationExtension(std::string_view name) {
  constexpr std::string_view kExtension = ".app";
  if (name.size() <= kExtension.size()) return false;
  const auto extension = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    const char c = extension[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kExtension[i]) return false;
  }
  return true;
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<ApplicationBundle> OpenApplicationBundle(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto name = path.substr(path.rfind('/') + 1);
  if (!HasApplicationExtension(name)) return std::nullopt;

  const std::string bundlePath(path);
  const UniqueFd bundle = OpenUnlessUnfit(AT_FDCWD, bundlePath.c_str(), O_PATH | O_DIRECTORY);
  if (!bundle) return std::nullopt;
  const UniqueFd contents = OpenUnlessUnfit(bundle.get(), "Contents", O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!contents) return std::nullopt;
  auto info = ReadInfoPlist(contents.get());
  if (!info) return std::nullopt;

  const std::string executableName =
      info->executable.value_or(std::string(name.substr(0, name.size() - std::string_view(".app").size())));
  if (!IsPlainFileName(executableName)) return std::nullopt;
  const UniqueFd folder = OpenUnlessUnfit(contents.get(), "MacOS", O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) return std::nullopt;
  // With O_PATH, O_NOFOLLOW opens a symlink itself; fstat then rejects it.
  UniqueFd executable = OpenUnlessUnfit(folder.get(), executableName.c_str(), O_PATH | O_NOFOLLOW);
  if (!executable) return std::nullopt;
  struct stat status {};
  if (fstat(executable.get(), &status) != 0) ThrowSystemError("fstat");
  if (!S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0) return std::nullopt;

  return ApplicationBundle{std::move(info->identifier), bundlePath + "/Contents/MacOS/" + executableName,
                           std::move(executable)};
}

}  // namespace platform::os::backend
