#include "process_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "app_bundle.h"
#include "info_plist.h"
#include "system_call.h"
#include "unique_fd.h"

namespace platform::os::backend {

namespace {

constexpr std::size_t kMaxPidDigits = 10;  // INT_MAX

// What reading a process's entry fails with once it has exited, when it is
// not ours to inspect, or when it has no executable (kernel thread, zombie).
bool IsProcessGone(int error) {
  return error == ENOENT || error == ESRCH || error == EACCES || error == EPERM || error == ENOTDIR ||
         error == EINVAL;
}

// A /proc entry name as a process id, with the name's length; pid 0 for
// anything else. Runs for every entry, so it reads each byte once.
struct PidName {
  pid_t pid;
  std::size_t length;
};
PidName ParsePid(const char* name) {
  std::int64_t pid = 0;
  std::size_t length = 0;
  for (; name[length] >= '0' && name[length] <= '9'; ++length) {
    if (length == kMaxPidDigits) return {0, 0};
    pid = pid * 10 + (name[length] - '0');
  }
  if (length == 0 || name[length] != '\0' || pid > INT_MAX) return {0, 0};
  return {static_cast<pid_t>(pid), length};
}

// "<pid>/<file>" in `path`, which has room for any pid and our file names.
void FormatEntryPath(char (&path)[32], const char* pid, std::size_t pidLength, const char* file) {
  std::memcpy(path, pid, pidLength);
  path[pidLength] = '/';
  std::strcpy(path + pidLength + 1, file);
}

// The real user id on the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> RealUser(int procFd, const char* pid, std::size_t pidLength) {
  char path[32];
  FormatEntryPath(path, pid, pidLength, "status");
  const UniqueFd fd(openat(procFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (IsProcessGone(errno)) return std::nullopt;
    ThrowSystemError("openat");
  }
  // The Uid line comes early; the name before it is at most 64 escaped bytes.
  char status[1024];
  std::size_t filled = 0;
  while (filled < sizeof status - 1) {
    const ssize_t got = read(fd.get(), status + filled, sizeof status - 1 - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (IsProcessGone(errno)) return std::nullopt;
      ThrowSystemError("read");
    }
    filled += static_cast<std::size_t>(got);
  }
  status[filled] = '\0';
  const char* line = std::strstr(status, "\nUid:");
  if (line == nullptr) return std::nullopt;
  line += std::strlen("\nUid:");
  while (*line == '\t' || *line == ' ') ++line;
  uid_t user = 0;
  const auto [next, error] = std::from_chars(line, status + filled, user);
  if (error != std::errc() || next == line) return std::nullopt;
  return user;
}

// Whether the bundle at `bundle` has identifier `identifier` and can be
// trusted to speak for a process of `user`: the bundle folder, its Contents
// and Contents/Info.plist belong to that user or to root. Anyone may create
// a folder of that name once the real one is gone (in /tmp, say); a process
// running a deleted executable still shows the old path.
bool BundleHasIdentifier(const std::string& bundle, std::string_view identifier, uid_t user) {
  const auto trusted = [user](int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) ThrowSystemError("fstat");
    return IsOwnedByUserOrRoot(status, user);
  };
  const UniqueFd bundleFd = OpenUnlessUnfit(AT_FDCWD, bundle.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!bundleFd || !trusted(bundleFd.get())) return false;
  const UniqueFd contents = OpenUnlessUnfit(bundleFd.get(), "Contents", O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!contents || !trusted(contents.get())) return false;
  const auto info = ReadInfoPlist(contents.get(), user);
  return info && info->identifier == identifier;
}

// The first argument of /proc/<pid>/cmdline in `buffer`; empty when it is
// missing or does not fit.
std::string_view FirstArgument(int procFd, const char* pid, std::size_t pidLength, std::span<char> buffer) {
  char path[32];
  FormatEntryPath(path, pid, pidLength, "cmdline");
  const UniqueFd fd(openat(procFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (IsProcessGone(errno)) return {};
    ThrowSystemError("openat");
  }
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (IsProcessGone(errno)) return {};
      ThrowSystemError("read");
    }
    filled += static_cast<std::size_t>(got);
    if (std::memchr(buffer.data(), '\0', filled) != nullptr) break;
  }
  const void* end = std::memchr(buffer.data(), '\0', filled);
  if (end == nullptr) return {};
  return {buffer.data(), static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data())};
}

// The exe link of a live thread of process `pid` other than its leader, read
// into `link`: a leader that has exited shows no executable while the rest
// of the process runs on.
std::string_view ThreadExecutable(int procFd, const char* pid, std::size_t pidLength, std::span<char> link,
                                  std::span<char> entries) {
  char path[32];
  FormatEntryPath(path, pid, pidLength, "task");
  const UniqueFd tasks(openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tasks) {
    if (IsProcessGone(errno)) return {};
    ThrowSystemError("openat");
  }
  for (;;) {
    const ssize_t size = getdents64(tasks.get(), entries.data(), entries.size());
    if (size < 0) {
      if (IsProcessGone(errno)) return {};
      ThrowSystemError("getdents64");
    }
    if (size == 0) return {};
    for (ssize_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
      at += entry->d_reclen;
      const auto [thread, threadLength] = ParsePid(entry->d_name);
      if (thread <= 0 || std::strcmp(entry->d_name, pid) == 0) continue;
      char exe[32];
      FormatEntryPath(exe, entry->d_name, threadLength, "exe");
      const ssize_t length = readlinkat(tasks.get(), exe, link.data(), link.size());
      if (length < 0) {
        if (IsProcessGone(errno) || errno == ENAMETOOLONG) continue;
        ThrowSystemError("readlinkat");
      }
      if (static_cast<std::size_t>(length) == link.size()) continue;
      return {link.data(), static_cast<std::size_t>(length)};
    }
  }
}

}  // namespace

std::optional<std::string_view> BundleOfExecutable(std::string_view executable) {
  constexpr std::string_view kExecutables = "/Contents/MacOS/";
  if (!executable.starts_with('/')) return std::nullopt;
  const void* last = memrchr(executable.data(), '/', executable.size());
  const auto slash = static_cast<std::size_t>(static_cast<const char*>(last) - executable.data());
  if (slash + 1 == executable.size()) return std::nullopt;
  const auto folder = executable.substr(0, slash + 1);
  if (!folder.ends_with(kExecutables)) return std::nullopt;
  const auto bundle = folder.substr(0, folder.size() - kExecutables.size());
  const auto name = bundle.substr(bundle.rfind('/') + 1);
  if (!HasApplicationExtension(name)) return std::nullopt;
  return bundle;
}

std::vector<int> ProcessScanner::Find(std::string_view bundleIdentifier, uid_t user, pid_t self) const {
  std::vector<int> found;
  if (bundleIdentifier.empty()) return found;

  const UniqueFd proc(open(procRoot_, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) ThrowSystemError("open");

  // Bundle folder -> whether it has the identifier and is trusted for
  // `user`; each Info.plist is read once per scan, and only for a user's
  // process that runs from a bundle. One user per scan keeps this sound.
  std::map<std::string, bool, std::less<>> bundles;

  // Off the stack, which may be small; one allocation for the whole scan.
  struct Buffers {
    alignas(dirent64) char entries[16 * 1024];
    alignas(dirent64) char tasks[4 * 1024];
    char link[PATH_MAX];
  };
  const auto buffers = std::make_unique<Buffers>();
  const std::span<char> link(buffers->link);

  char path[32];
  for (;;) {
    const ssize_t size = getdents64(proc.get(), buffers->entries, sizeof buffers->entries);
    if (size < 0) ThrowSystemError("getdents64");
    if (size == 0) break;
    for (ssize_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffers->entries + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      const auto [pid, pidLength] = ParsePid(entry->d_name);
      if (pid <= 0 || pid == self) continue;

      FormatEntryPath(path, entry->d_name, pidLength, "exe");
      std::optional<std::string_view> bundle;
      const ssize_t length = readlinkat(proc.get(), path, link.data(), link.size());
      if (length >= 0) {
        if (static_cast<std::size_t>(length) == link.size()) continue;  // cut short
        bundle = BundleOfExecutable({link.data(), static_cast<std::size_t>(length)});
        if (!bundle) continue;
        if (RealUser(proc.get(), entry->d_name, pidLength) != user) continue;
      } else {
        const int error = errno;
        if (error == ENAMETOOLONG) continue;  // a path too long to read
        if (!IsProcessGone(error)) ThrowSystemError("readlinkat", error);
        // Unreadable is not gone. What the kernel still shows of a process of
        // the user's may say it runs from a bundle:
        // - no executable (ENOENT) while other threads run: the leader has
        //   exited, a live thread's link names the executable;
        // - not ours to inspect (EACCES, EPERM: it made itself non-dumpable,
        //   or its executable may not be read): its first argument, when
        //   that is an absolute path to a bundle's Contents/MacOS/<name>.
        // The bundle must still pass the owner rule below; the first argument
        // is the user's to choose, but only for the user's own processes.
        // The cheap tests come first: most such processes are other users'
        // or kernel threads.
        if (error == ENOENT) {
          struct stat tasks {};
          FormatEntryPath(path, entry->d_name, pidLength, "task");
          if (fstatat(proc.get(), path, &tasks, 0) != 0) {
            if (IsProcessGone(errno)) continue;
            ThrowSystemError("fstatat");
          }
          if (tasks.st_nlink <= 3) continue;  // ".", ".." and the leader alone
          if (RealUser(proc.get(), entry->d_name, pidLength) != user) continue;
          bundle = BundleOfExecutable(
              ThreadExecutable(proc.get(), entry->d_name, pidLength, link, buffers->tasks));
          if (!bundle) continue;
        } else if (error == EACCES || error == EPERM) {
          bundle = BundleOfExecutable(FirstArgument(proc.get(), entry->d_name, pidLength, link));
          if (!bundle) continue;
          if (RealUser(proc.get(), entry->d_name, pidLength) != user) continue;
        } else {
          continue;
        }
      }

      auto known = bundles.find(*bundle);
      if (known == bundles.end()) {
        std::string folder(*bundle);
        const bool matches = BundleHasIdentifier(folder, bundleIdentifier, user);
        known = bundles.emplace(std::move(folder), matches).first;
      }
      if (known->second) found.push_back(pid);
    }
  }
  return found;
}

}  // namespace platform::os::backend
