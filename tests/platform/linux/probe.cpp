// A program for the tests to launch: it reports the state it started in to
// the file named by $LINUX_BACKEND_PROBE_REPORT, again on SIGUSR1, and exits 0
// on SIGTERM.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "os/os.h"

namespace {

// readlink does not end the buffer with a NUL, so the string is built from the returned length; a
// failed read gives "?".
std::string Link(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

// Lists the numbers of this process's open descriptors, separated by spaces, or "?" when
// /proc/self/fd cannot be opened.
std::string OpenDescriptors() {
  std::string list;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return "?";
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // opendir holds a descriptor of its own while listing; it is skipped so the list shows only
    // what the process had before.
    if (name == "." || name == ".." || std::stoi(name) == dirfd(folder)) continue;
    list += (list.empty() ? "" : " ") + name;
  }
  closedir(folder);
  return list;
}

// startMask and usr1Ignored are taken by main before it blocks signals, so the report shows the
// state the launcher gave, not the probe's own.
std::string Report(int argc, char** argv, const sigset_t& startMask, bool usr1Ignored) {
  std::string report;
  const auto line = [&](const std::string& key, const std::string& value) {
    report += key + "=" + value + "\n";
  };
  line("argc", std::to_string(argc));
  line("argv0", argv[0]);
  line("session_leader", getsid(0) == getpid() ? "yes" : "no");
  char cwd[PATH_MAX];
  line("cwd", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  line("fds", OpenDescriptors());
  line("stdin", Link("/proc/self/fd/0"));
  line("stdout", Link("/proc/self/fd/1"));
  line("stderr", Link("/proc/self/fd/2"));
  int blocked = 0;
  // sigismember returns -1 for a number it rejects, so comparing with 1 counts only real members.
  for (int signal = 1; signal < NSIG; ++signal) blocked += sigismember(&startMask, signal) == 1;
  line("blocked_signals", std::to_string(blocked));
  line("usr1_ignored", usr1Ignored ? "yes" : "no");
  const char* mark = getenv("LINUX_BACKEND_PROBE_MARK");
  line("mark", mark != nullptr ? mark : "");
  line("pid", std::to_string(getpid()));
  const auto path = platform::os::ExecutablePath();
  line("executable", path.value_or("?"));
  if (const char* identifier = getenv("LINUX_BACKEND_PROBE_IDENTIFIER")) {
    std::string running;
    for (const int pid : platform::os::RunningApplications(identifier)) {
      running += (running.empty() ? "" : " ") + std::to_string(pid);
    }
    line("running", running);
  }
  return report;
}

// The report is written to "<path>.part" and then renamed, so a test waiting for the path never
// reads it half-written; it fails when the variable is unset.
bool Publish(const std::string& report) {
  const char* path = getenv("LINUX_BACKEND_PROBE_REPORT");
  if (path == nullptr) return false;
  const std::string temporary = std::string(path) + ".part";
  FILE* file = fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = fputs(report.c_str(), file) >= 0;
  return fclose(file) == 0 && written && rename(temporary.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t startMask;
  struct sigaction usr1 {};
  // Both must be read before the blocking below changes the mask.
  if (sigprocmask(SIG_SETMASK, nullptr, &startMask) != 0 || sigaction(SIGUSR1, nullptr, &usr1) != 0) return 1;
  const bool usr1Ignored = usr1.sa_handler == SIG_IGN;

  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGUSR1);
  // Blocked before the first report, so a signal sent once the report appears stays pending for
  // sigwait instead of ending the process.
  if (sigprocmask(SIG_BLOCK, &wanted, nullptr) != 0) return 1;
  if (!Publish(Report(argc, argv, startMask, usr1Ignored))) return 1;
  for (;;) {
    int signal = 0;
    if (sigwait(&wanted, &signal) != 0) return 1;
    if (signal == SIGTERM) return 0;
    if (!Publish(Report(argc, argv, startMask, usr1Ignored))) return 1;
  }
}
