#include "launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "app_bundle.h"
#include "launch_lock.h"
#include "process_scan.h"
#include "system_call.h"

namespace platform::os::backend {

namespace {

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

// The descriptor the program is run from in the child, kept there for a
// script's interpreter, which is handed /dev/fd/<it>.
constexpr int kProgramFd = STDERR_FILENO + 1;

// Closes every descriptor from `first` on.
bool CloseFrom(int first) {
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return true;
  if (errno != ENOSYS) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < limit.rlim_cur; ++fd) close(static_cast<int>(fd));
  return true;
}

// In the child: tells the parent errno, and ends.
[[noreturn]] void ReportFailure(int report) {
  const int error = errno;
  while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// In the forked child: async-signal-safe calls only. Reports errno on
// `report` when the program cannot be started.
[[noreturn]] void StartInChild(int programFd, int report, char* const argv[]) {
  const auto fail = [&report] { ReportFailure(report); };
  if (setsid() < 0) fail();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);  // some refuse: fine
  // Both descriptors just above the standard ones, by way of higher ones so
  // that neither overwrites the other.
  const int program = fcntl(programFd, F_DUPFD_CLOEXEC, kProgramFd + 2);
  if (program < 0) fail();
  const int reportCopy = fcntl(report, F_DUPFD_CLOEXEC, kProgramFd + 2);
  if (reportCopy < 0) fail();
  report = reportCopy;
  if (dup3(program, kProgramFd, O_CLOEXEC) < 0 || dup3(reportCopy, kProgramFd + 1, O_CLOEXEC) < 0) fail();
  report = kProgramFd + 1;
  if (!CloseFrom(kProgramFd + 2)) fail();
  const int null = open("/dev/null", O_RDWR);  // stays open when it lands on a standard descriptor
  if (null < 0) fail();
  for (int standardFd = STDIN_FILENO; standardFd <= STDERR_FILENO; ++standardFd) {
    if (null != standardFd && dup2(null, standardFd) < 0) fail();
  }
  if (null > STDERR_FILENO) close(null);
  if (chdir("/") != 0) fail();
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();

  syscall(SYS_execveat, kProgramFd, "", argv, environ, AT_EMPTY_PATH);
  // A script's interpreter reads it through /dev/fd: that descriptor must
  // outlive the exec, which the kernel says with ENOENT.
  if (errno == ENOENT && fcntl(kProgramFd, F_SETFD, 0) == 0) {
    syscall(SYS_execveat, kProgramFd, "", argv, environ, AT_EMPTY_PATH);
  }
  ReportFailure(report);
}

// Starts the file open at `bundle.executable` itself, never looked up again
// by name, in a clean state: argv is only its path, the environment passes
// through, a session of its own, default signal dispositions and an empty
// mask, /dev/null for the standard descriptors, no other descriptor (a
// script's own aside), working directory "/". Returns once the new program
// has replaced the child, which the report pipe closing at exec tells; false
// when it is no program.
bool Start(const ApplicationBundle& bundle) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) ThrowSystemError("pipe2");
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  std::string argument = bundle.executablePath;
  char* argv[] = {argument.data(), nullptr};

  // No handler of ours may run in the child before it resets them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) ThrowSystemError("pthread_sigmask");
  const pid_t pid = fork();
  if (pid == 0) StartInChild(bundle.executable.get(), writer.get(), argv);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) ThrowSystemError("fork", forkError);
  writer.reset();

  int error = 0;
  ssize_t got;
  while ((got = read(reader.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == 0) return true;  // closed by a successful exec
  const int readError = errno;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got < 0) ThrowSystemError("read", readError);
  if (got != sizeof error) ThrowSystemError("read", EIO);
  if (IsUnfitProgramError(error)) return false;
  ThrowSystemError("execveat", error);
}

}  // namespace

bool Launcher::Open(std::string_view path) const {
  const uid_t user = getuid();
  const UniqueFd folder = OpenFolderAboveExecutable(path, places_.executableLink);
  if (!folder) return false;
  const auto bundle = OpenApplicationBundle(folder.get(), path, user);
  if (!bundle) return false;

  std::optional<LaunchLock> lock;
  try {
    const UniqueFd locks = OpenLockFolder(places_.tempDir, user);
    lock.emplace(locks.get(), bundle->identifier, user, lockPatience_);
  } catch (const SystemError&) {
    // No safe lock to be had: the check below still keeps a running
    // application from a second copy, short of a race.
  }
  const ProcessScanner scanner(places_.procRoot);
  if (!scanner.Find(bundle->identifier, user, getpid()).empty()) return true;
  return Start(*bundle);
}

}  // namespace platform::os::backend
