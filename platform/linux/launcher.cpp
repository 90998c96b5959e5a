#include "launcher.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "app_bundle.h"
#include "launch_lock.h"
#include "process_scan.h"
#include "system_call.h"

namespace platform::os::backend {

namespace {

void Check(int error, const char* call) {
  if (error != 0) ThrowSystemError(call, error);
}

class FileActions {
 public:
  FileActions() { Check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init"); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { Check(posix_spawnattr_init(&attributes_), "posix_spawnattr_init"); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// What exec fails with when the file is no program this system can run.
bool IsUnfitProgramError(int error) {
  switch (error) {
    case ENOEXEC:
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case ENOENT:  // e.g. its interpreter is missing
    case ELOOP:
    case ENOTDIR:
    case EISDIR:
    case ELIBBAD:
      return true;
    default:
      return false;
  }
}

// Starts the bundle's executable in a clean state: argv is only its path,
// the environment passes through, a session of its own, default signal
// dispositions and an empty mask, /dev/null for the standard descriptors, no
// other descriptor, working directory "/". The file run is the one opened,
// reached through /proc/self/fd. nullopt when it is no program.
std::optional<pid_t> Spawn(const ApplicationBundle& bundle, const char* procRoot) {
  int fd = bundle.executable.get();
  UniqueFd raised;
  if (fd <= STDERR_FILENO) {  // the standard descriptors are replaced below
    raised.reset(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!raised) ThrowSystemError("fcntl");
    fd = raised.get();
  }
  const std::string program = std::string(procRoot) + "/self/fd/" + std::to_string(fd);

  // The executable's descriptor stays open until exec, which closes it.
  FileActions actions;
  Check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "posix_spawn_file_actions_addopen");
  Check(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
        "posix_spawn_file_actions_addopen");
  Check(posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO),
        "posix_spawn_file_actions_adddup2");
  for (int other = STDERR_FILENO + 1; other < fd; ++other) {
    Check(posix_spawn_file_actions_addclose(actions.get(), other), "posix_spawn_file_actions_addclose");
  }
  Check(posix_spawn_file_actions_addclosefrom_np(actions.get(), fd + 1),
        "posix_spawn_file_actions_addclosefrom_np");
  Check(posix_spawn_file_actions_addchdir_np(actions.get(), "/"), "posix_spawn_file_actions_addchdir_np");

  SpawnAttributes attributes;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  Check(posix_spawnattr_setsigdefault(attributes.get(), &all), "posix_spawnattr_setsigdefault");
  Check(posix_spawnattr_setsigmask(attributes.get(), &none), "posix_spawnattr_setsigmask");
  Check(posix_spawnattr_setflags(attributes.get(),
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
        "posix_spawnattr_setflags");

  std::string argument = bundle.executablePath;
  char* argv[] = {argument.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ);
  if (error == 0) return pid;
  if (IsUnfitProgramError(error)) return std::nullopt;
  ThrowSystemError("posix_spawn", error);
}

// glibc's posix_spawn returns once the child has let go of our memory, which
// the kernel does a moment before it installs the new program: until then the
// child's exe is still our own, and a re-check by the next holder of the lock
// would miss it. Waits, briefly, for the switch.
void AwaitNewProgram(const char* procRoot, pid_t pid, int executableFd) {
  const UniqueFd proc(open(procRoot, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!proc) ThrowSystemError("open");
  struct stat own {};
  struct stat started {};
  if (fstatat(proc.get(), "self/exe", &own, 0) != 0) ThrowSystemError("fstatat");
  if (fstat(executableFd, &started) != 0) ThrowSystemError("fstat");
  if (own.st_dev == started.st_dev && own.st_ino == started.st_ino) return;  // cannot tell apart

  const std::string exe = std::to_string(pid) + "/exe";
  for (int attempt = 0; attempt < 100000; ++attempt) {
    struct stat child {};
    // Failing means the child is gone already (or a zombie): nothing to see.
    if (fstatat(proc.get(), exe.c_str(), &child, 0) != 0) return;
    if (child.st_dev != own.st_dev || child.st_ino != own.st_ino) return;
    sched_yield();
  }
}

}  // namespace

bool Launcher::Open(std::string_view path) const {
  const auto bundle = OpenApplicationBundle(path);
  if (!bundle) return false;

  const UniqueFd folder = OpenLockFolder(places_.runtimeDir, places_.tempDir);
  const LaunchLock lock(folder.get(), bundle->identifier);
  const ProcessScanner scanner(places_.procRoot);
  if (!scanner.Find(bundle->identifier, getuid(), getpid()).empty()) return true;

  const auto pid = Spawn(*bundle, places_.procRoot);
  if (!pid) return false;
  AwaitNewProgram(places_.procRoot, *pid, bundle->executable.get());
  return true;
}

}  // namespace platform::os::backend
