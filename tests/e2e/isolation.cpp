/*
 * Runs a test scenario in a forked process and replays its GoogleTest failures in the test that
 * asked for it. The forked child either enters new mount and PID namespaces, where a forked init
 * runs the scenario, or becomes a subreaper. It then swaps the result printer for a listener that
 * writes each failure as a frame on a pipe, which the test process reads until the pipe closes or
 * a deadline passes. The mode is decided once per process by a probe run, and the serialised mode
 * holds a per-user file lock around each scenario. LiveChildren, KillChildren and GivePrivateTmp
 * work from inside a scenario, reading /proc and changing mounts.
 */
#include "isolation.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "unique_fd.h"

namespace e2e {

namespace {

using platform::os::backend::UniqueFd;
using Clock = std::chrono::steady_clock;

// What the scenario process tells the test, as frames on a pipe: the
// failures GoogleTest records there, a failure to set the process up, and
// that it finished.
enum class FrameKind : char { kFailure = 'F', kSetupFailure = 'S', kDone = 'D' };

// One failure as it arrives from the scenario process; RunScenario reports it at this file and
// line rather than at its own.
struct Failure {
  std::string file;
  int line;
  std::string message;
};

// Writes the value's bytes in host order. Both ends are processes forked from one binary on one
// machine, so TakeNumber reads them back unchanged.
void AppendNumber(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Callers must have checked that at least four bytes remain, as TakeFrames does with kHeader.
// memcpy avoids an unaligned read from the middle of the buffer.
std::uint32_t TakeNumber(std::string_view& in) {
  std::uint32_t value = 0;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return value;
}

// In the scenario process: a pipe that will not take the frame means the
// test is gone, and so is any point in going on.
void SendFrame(int fd, FrameKind kind, std::string_view file = {}, int line = 0,
               std::string_view message = {}) {
  std::string frame(1, static_cast<char>(kind));
  AppendNumber(frame, static_cast<std::uint32_t>(line));
  AppendNumber(frame, static_cast<std::uint32_t>(file.size()));
  AppendNumber(frame, static_cast<std::uint32_t>(message.size()));
  frame.append(file);
  frame.append(message);
  // Partial writes are resumed, and EINTR is retried.
  for (std::string_view rest = frame; !rest.empty();) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(1);
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void SetupFailed(int fd, const char* what) {
  // Sends errno of the call that failed, e.g. "unshare: " followed by its strerror text. It exits
  // without a done frame, so the test sees a setup error.
  SendFrame(fd, FrameKind::kSetupFailure, {}, 0, std::string(what) + ": " + std::strerror(errno));
  _exit(1);
}

class FailureForwarder : public testing::EmptyTestEventListener {
 public:
  explicit FailureForwarder(int fd) : fd_(fd) {}
  // Skipped and passing parts report failed() as false, so only real failures, fatal or not, cross
  // the pipe.
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    SendFrame(fd_, FrameKind::kFailure, result.file_name() != nullptr ? result.file_name() : "",
              result.line_number(), result.message());
  }

 private:
  int fd_;
};

// Dies with the process that forked us; `parent` guards against its having
// died before the request took effect.
void DieWithParent(pid_t parent) {
  // The death signal does not fire for a parent that exited before the prctl. The child would by
  // then have been reparented, so getppid() no longer matches.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
}

void WriteProcFile(int fd, const char* path, const std::string& content) {
  const UniqueFd file(open(path, O_WRONLY | O_CLOEXEC));
  // A short write counts as a failure too, since each map line has to be written whole.
  if (!file || write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    SetupFailed(fd, path);
  }
}

// In the forked child: makes new namespaces and forks their init, which
// returns; the child itself waits for the init and exits with it.
void EnterNamespaces(int fd) {
  const uid_t user = geteuid();
  const gid_t group = getegid();
  // Root can make mount and PID namespaces directly; anyone else needs a new user namespace first
  // to hold the capabilities for them.
  const int flags = CLONE_NEWNS | CLONE_NEWPID | (user == 0 ? 0 : CLONE_NEWUSER);
  if (unshare(flags) != 0) SetupFailed(fd, "unshare");
  // The kernel refuses an unprivileged gid_map write until setgroups is denied, which is why that
  // file is written first.
  if ((flags & CLONE_NEWUSER) != 0) {
    // The same ids inside, so that what the helper sees in /proc and on
    // files matches what it is.
    WriteProcFile(fd, "/proc/self/setgroups", "deny");
    WriteProcFile(fd, "/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1");
    WriteProcFile(fd, "/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
  }
  // unshare(CLONE_NEWPID) leaves the caller in its old PID namespace; only its next child becomes
  // pid 1 of the new one.
  const pid_t init = fork();
  if (init < 0) SetupFailed(fd, "fork");
  if (init > 0) {
    // Exits 0 whatever the init's status, so a scenario that dies shows up as a missing done frame
    // and "exit status 0".
    while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  // The parent is outside the new namespace, so getppid() says 0.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) SetupFailed(fd, "prctl");
  // Recursively private, so the /proc and /tmp mounts made below do not propagate to the test's
  // mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) SetupFailed(fd, "mount /");
  // A new procfs lists only the processes of the new PID namespace.
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    SetupFailed(fd, "mount /proc");
  }
}

[[noreturn]] void RunAsScenarioProcess(int fd, const std::function<void()>& scenario) {
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  // Without the default printer, a failure is printed once, by the test process replaying it, and
  // not also here.
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new FailureForwarder(fd));
  try {
    scenario();
  } catch (const std::exception& error) {
    // An exception becomes a failure frame, and the done frame still follows.
    ADD_FAILURE() << "the scenario threw: " << error.what();
  } catch (...) {
    ADD_FAILURE() << "the scenario threw";
  }
  // Everything the scenario started is killed and reaped before the test hears that it finished.
  KillChildren();
  SendFrame(fd, FrameKind::kDone);
  // No exit handlers: they belong to the test process this was forked from.
  _exit(0);
}

struct ChildOutcome {
  std::vector<Failure> failures;
  std::optional<std::string> setupError;
  bool done = false;
  bool timedOut = false;
  int status = 0;
};

// Takes the complete frames at the front of `buffer`.
void TakeFrames(std::string& buffer, ChildOutcome& outcome) {
  // 13 bytes: the kind byte and three numbers.
  constexpr std::size_t kHeader = 1 + 3 * sizeof(std::uint32_t);
  for (;;) {
    if (buffer.size() < kHeader) return;
    std::string_view in(buffer);
    const auto kind = static_cast<FrameKind>(in[0]);
    in.remove_prefix(1);
    const auto line = static_cast<int>(TakeNumber(in));
    const std::size_t fileSize = TakeNumber(in);
    const std::size_t messageSize = TakeNumber(in);
    // An incomplete frame stays in the buffer until more bytes arrive.
    if (in.size() < fileSize + messageSize) return;
    std::string file(in.substr(0, fileSize));
    std::string message(in.substr(fileSize, messageSize));
    buffer.erase(0, kHeader + fileSize + messageSize);
    switch (kind) {
      case FrameKind::kFailure:
        outcome.failures.push_back({std::move(file), line, std::move(message)});
        break;
      case FrameKind::kSetupFailure:
        outcome.setupError = std::move(message);
        break;
      case FrameKind::kDone:
        outcome.done = true;
        break;
    }
  }
}

ChildOutcome RunChild(Isolation isolation, const std::function<void()>& scenario,
                      std::chrono::seconds timeout) {
  ChildOutcome outcome;
  // Whatever the scenario's processes leave when it is killed comes to us.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    outcome.setupError = std::string("prctl: ") + std::strerror(errno);
    return outcome;
  }
  int ends[2];
  // O_CLOEXEC keeps the pipe ends out of programs the scenario executes. Otherwise one outliving
  // the scenario would hold the write end and the read loop would never see end of file.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    outcome.setupError = std::string("pipe2: ") + std::strerror(errno);
    return outcome;
  }
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  const pid_t test = getpid();
  const pid_t child = fork();
  if (child < 0) {
    outcome.setupError = std::string("fork: ") + std::strerror(errno);
    return outcome;
  }
  if (child == 0) {
    // The child keeps only the write end.
    reader.reset();
    DieWithParent(test);
    if (isolation == Isolation::kNamespaces) {
      EnterNamespaces(writer.get());
    } else if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      SetupFailed(writer.get(), "prctl");
    }
    RunAsScenarioProcess(writer.get(), scenario);
  }
  // The parent must drop its write end, or read never returns 0 once the child is gone.
  writer.reset();

  const auto deadline = Clock::now() + timeout;
  std::string buffer;
  for (;;) {
    // Recomputed on each turn, so interrupted polls and many small reads do not stretch the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd ready{reader.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      kill(child, SIGKILL);
      break;
    }
    // A timeout or EINTR goes back to the deadline check.
    if (polled <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(reader.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Processes forked from the scenario without an exec also hold the write end until they exit.
    if (got <= 0) break;  // every writer has gone
    buffer.append(chunk, static_cast<std::size_t>(got));
    TakeFrames(buffer, outcome);
  }
  // The child exits right after its last frame, or has been killed.
  while (waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

struct Decision {
  Isolation isolation;
  std::string detail;
};

Decision Decide() {
  const char* forced = getenv("LOGINHELPER_E2E_NO_NAMESPACES");
  // Any non-empty value other than "0" forces the serialised mode.
  if (forced != nullptr && forced[0] != '\0' && std::strcmp(forced, "0") != 0) {
    return {Isolation::kSerialised, "LOGINHELPER_E2E_NO_NAMESPACES is set"};
  }
  // An empty scenario sends its done frame only if unshare, the id maps and both mounts succeeded.
  // Otherwise the setup error becomes the detail that is printed.
  const ChildOutcome probe = RunChild(Isolation::kNamespaces, [] {}, std::chrono::seconds(10));
  if (probe.done) return {Isolation::kNamespaces, geteuid() == 0 ? "as root" : "in a user namespace"};
  return {Isolation::kSerialised, probe.setupError.value_or("the probe failed")};
}

// One path per effective user and none per build, e.g. uid 1000 gives
// /tmp/loginhelper-e2e-1000.lock.
std::string SerialLockPath() { return "/tmp/loginhelper-e2e-" + std::to_string(geteuid()) + ".lock"; }

// Taken by the test process around a scenario when it cannot be isolated;
// every e2e test of the user, of any build, takes the same one.
class SerialLock {
 public:
  SerialLock() {
    const std::string path = SerialLockPath();
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link.
    fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) {
      ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(100);
    // Polled every 10 ms, so a holder that never lets go fails the test after 100 s instead of
    // hanging it. The lock lasts until fd_ is closed when this object is destroyed.
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        ADD_FAILURE() << "flock " << path << ": " << std::strerror(errno);
        return;
      }
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "waited 100 s for " << path;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    held_ = true;
  }
  bool held() const { return held_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

std::string DescribeStatus(int status) {
  // E.g. "exit status 1", or "signal Killed" for SIGKILL.
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  char state;
};

// A snapshot of /proc, which inside a namespace scenario is the scenario's own. Processes that
// vanish between readdir and the read are skipped.
std::vector<ProcessEntry> Processes() {
  std::vector<ProcessEntry> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    ADD_FAILURE() << "opendir /proc: " << std::strerror(errno);
    return found;
  }
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Rejects names such as "self", where strtol stops before the end.
    if (*end != '\0' || pid <= 0) continue;
    const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;  // gone
    char stat[512];
    // The state and parent fields follow the name, which the kernel keeps short, so 511 bytes
    // reach them.
    const ssize_t got = read(fd.get(), stat, sizeof stat - 1);
    if (got <= 0) continue;
    stat[got] = '\0';
    // "pid (name) S ppid ...": the name may hold anything, ")" included.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    int parent = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
    found.push_back({static_cast<pid_t>(pid), parent, state});
  }
  closedir(proc);
  return found;
}

}  // namespace

Isolation CurrentIsolation() {
  // A function-local static initialises once even across threads, so the probe and the printed
  // line happen once per process.
  static const Decision decision = [] {
    const Decision made = Decide();
    if (made.isolation == Isolation::kNamespaces) {
      std::printf("[ ISOLATION] each scenario runs in its own PID namespace with its own /proc (%s)\n",
                  made.detail.c_str());
    } else {
      std::printf(
          "[ ISOLATION] no namespaces (%s): scenarios run unisolated, one at a time under %s; a "
          "\"com.pemdarix.Varnello\" started by anything else disturbs them\n",
          made.detail.c_str(), SerialLockPath().c_str());
    }
    std::fflush(stdout);
    return made;
  }();
  return decision.isolation;
}

void RunScenario(const std::function<void()>& scenario, std::chrono::seconds timeout) {
  const Isolation isolation = CurrentIsolation();
  testing::Test::RecordProperty("isolation", isolation == Isolation::kNamespaces ? "pid-namespace" : "serialised");
  std::optional<SerialLock> lock;
  if (isolation == Isolation::kSerialised) {
    lock.emplace();
    // The lock constructor has already recorded the failure, so the scenario is not run.
    if (!lock->held()) return;
  }
  // Text still buffered here would otherwise be copied into the child and could be printed twice.
  std::fflush(stdout);
  const ChildOutcome outcome = RunChild(isolation, scenario, timeout);
  for (const Failure& failure : outcome.failures) {
    ADD_FAILURE_AT(failure.file.c_str(), failure.line) << failure.message;
  }
  // A setup error takes precedence over a timeout, and a timeout over an early end, because a
  // timed-out child also lacks a done frame.
  if (outcome.setupError) {
    ADD_FAILURE() << "could not set the scenario up: " << *outcome.setupError;
  } else if (outcome.timedOut) {
    ADD_FAILURE() << "the scenario did not finish within " << timeout.count() << " s";
  } else if (!outcome.done) {
    ADD_FAILURE() << "the scenario process ended early: " << DescribeStatus(outcome.status);
  }
  // This kills every child of the test process, not only the scenario's leftovers.
  KillChildren();  // what a killed scenario left to us
}

bool GivePrivateTmp(const std::vector<std::string>& keep) {
  if (CurrentIsolation() != Isolation::kNamespaces) return false;
  // The folders under /tmp, outermost first, each held open before /tmp is
  // covered; one inside another comes back with it.
  std::vector<std::string> folders;
  for (const std::string& folder : keep) {
    // weakly_canonical resolves symbolic links, so a folder reached through a link into /tmp still
    // counts.
    const std::string path = std::filesystem::weakly_canonical(folder).string();
    if (path.starts_with("/tmp/")) folders.push_back(path);
  }
  // Sorting puts an enclosing folder right before what it holds: /tmp/a then /tmp/a/b skips the
  // second, since its contents come back with the first bind.
  std::sort(folders.begin(), folders.end());
  std::vector<std::pair<std::string, UniqueFd>> kept;
  for (const std::string& folder : folders) {
    if (!kept.empty() && folder.starts_with(kept.back().first + "/")) continue;
    // O_PATH keeps a reference to the original folder that stays usable after tmpfs hides its
    // path.
    UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "open " + folder);
    kept.emplace_back(folder, std::move(fd));
  }
  // This happens in the scenario's private mount namespace. Mode 1777 gives the usual sticky,
  // world-writable /tmp.
  if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    throw std::system_error(errno, std::generic_category(), "mount /tmp");
  }
  for (const auto& [folder, fd] : kept) {
    // Mount points in the empty tmpfs.
    std::filesystem::create_directories(folder);
    // Through the descriptor: the path now leads into the new /tmp.
    const std::string source = "/proc/self/fd/" + std::to_string(fd.get());
    // MS_REC also brings back any mounts below the kept folder.
    if (mount(source.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "mount " + folder);
    }
  }
  return true;
}

std::vector<pid_t> LiveChildren() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  for (const ProcessEntry& process : Processes()) {
    // Zombies ('Z') and dead entries ('X') are left out, since they are no longer running.
    if (process.parent == self && process.state != 'Z' && process.state != 'X') children.push_back(process.pid);
  }
  std::sort(children.begin(), children.end());
  return children;
}

// Repeats because each killed child's own children are handed to this process and appear in the
// next scan. It ends only when waitpid says no children remain.
void KillChildren() {
  const pid_t self = getpid();
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    for (const ProcessEntry& process : Processes()) {
      if (process.parent == self && process.state != 'Z') kill(process.pid, SIGKILL);
    }
    pid_t reaped;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    // A return of 0 means children remain but none has exited yet, so the loop goes on.
    if (reaped < 0 && errno == ECHILD) return;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "children still running 15 s after being killed";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace e2e
