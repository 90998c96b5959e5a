/*
 * Lays out a scenario's parent bundle with the built helper inside, runs helpers as forked
 * children, and reports how each ended and what it wrote. The Scene constructor makes the marks
 * folder and exports it through E2E_TRAP_MARKS before building the bundle, so every child started
 * later inherits that variable through environ; TrapMarks reads back what traps wrote there.
 * RunHelpers builds every argv and environment before forking, holds each child at a pipe barrier
 * until all exist, polls them for up to 30 s, kills the rest, and then reads each child's memfd.
 * ExecutableIdOf and OnlyRunning tell processes apart by the device and inode of the file they
 * run, not by path.
 */
#include "scene.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <system_error>
#include <thread>

#include "isolation.h"
#include "support/backend_test_support.h"

namespace e2e {

// fstatat with flags 0 follows a symlink at `path`, so the id is that of its target; a relative
// path resolves from `folder`. Any failure, not only absence, gives nullopt.
std::optional<FileId> IdOf(const std::string& path, int folder) {
  struct stat status {};
  if (fstatat(folder, path.c_str(), &status, 0) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

// stat follows the /proc exe link to the running file itself, so the result equals IdOf of that
// file by any path; it fails once the process has been reaped.
std::optional<FileId> ExecutableIdOf(pid_t pid) {
  struct stat status {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  if (stat(link.c_str(), &status) != 0) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

void InstallHelper(const std::string& folder) {
  // LOGIN_HELPER is <build>/LoginHelper.app/Contents/MacOS/LoginHelper.
  const std::filesystem::path bundle = std::filesystem::path(LOGIN_HELPER).parent_path().parent_path().parent_path();
  // Copies the whole bundle recursively, keeping the LoginHelper.app name that kHelperInBundle
  // expects.
  std::filesystem::copy(bundle, std::filesystem::path(folder) / "LoginHelper.app",
                        std::filesystem::copy_options::recursive);
}

void PlaceTrap(const std::string& path) { backend_test::CopyFile(TRAP_PROGRAM, path); }

// root is declared before privateTmp, so it is already set when the initializer list reaches
// privateTmp.
Scene::Scene(const std::string& rootFolder) : root(rootFolder), privateTmp(GivePrivateTmp({rootFolder, BUILD_TREE})) {
  // Mode 01777 is world-writable with the sticky bit, so a trap running as another user
  // (HelperStart::user) can still add its mark without removing anyone else's.
  backend_test::MakeFolder(root + "/marks", 01777);
  // Overwrites any inherited value; children get it through environ unless their HelperStart
  // replaces the whole environment.
  if (setenv("E2E_TRAP_MARKS", (root + "/marks").c_str(), 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "setenv");
  }
  bundle = backend_test::MakeBundle(root, "Varnello", kParentIdentifier, SAMPLE_PARENT);
  executable = bundle + "/Contents/MacOS/Varnello";
  backend_test::MakeFolder(bundle + "/Contents/Library");
  backend_test::MakeFolder(bundle + "/Contents/Library/LoginItems");
  InstallHelper(bundle + "/Contents/Library/LoginItems");
  // InstallHelper put LoginHelper.app in LoginItems, so this path matches kHelperInBundle.
  helper = bundle + "/" + kHelperInBundle;
}

void Scene::WriteInfoPlist(std::string_view content) const {
  backend_test::WriteFile(bundle + "/Contents/Info.plist", content);
}

// Each file holds one trap's argv[0], in readdir order, which is unspecified. If the folder cannot
// be opened, the test gets a non-fatal failure and an empty list.
std::vector<std::string> Scene::TrapMarks() const {
  std::vector<std::string> marks;
  DIR* folder = opendir((root + "/marks").c_str());
  if (folder == nullptr) {
    ADD_FAILURE() << "opendir " << root << "/marks: " << std::strerror(errno);
    return marks;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") marks.push_back(backend_test::ReadFile(root + "/marks/" + name));
  }
  closedir(folder);
  return marks;
}

std::string Describe(const HelperRun& run) {
  std::string text;
  // A missing status only ever comes from RunHelpers killing the child at its deadline, so it is
  // reported as a timeout.
  if (!run.status) {
    text = "killed after running for 30 s";
  } else if (WIFEXITED(*run.status)) {
    text = "exit status " + std::to_string(WEXITSTATUS(*run.status));
  } else if (WIFSIGNALED(*run.status)) {
    text = std::string("signal ") + strsignal(WTERMSIG(*run.status));
  } else {
    text = "wait status " + std::to_string(*run.status);
  }
  if (!run.output.empty()) text += ", output: " + run.output;
  return text;
}

bool Clean(const HelperRun& run) {
  // What a sanitizer's run time says when the helper's path is too long for
  // it to read is about the test's setting, not about the helper.
  static const std::regex kSanitizerNotice("==[0-9]+==WARNING: reading executable name failed with errno [0-9]+, "
                                           "some stack frames may not be symbolized\n");
  // The run is clean only when it exited normally with status 0 and its output is empty once every
  // sanitizer notice is removed; output made of just one such notice line still counts as clean.
  return run.status && WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0 &&
         std::regex_replace(run.output, kSanitizerNotice, "").empty();
}

// User 1000 gives "/tmp/openitem-1000"; under a private /tmp this path belongs to the scenario
// alone.
std::string LockPlaceOf(uid_t user) { return "/tmp/openitem-" + std::to_string(user); }

std::vector<HelperRun> RunHelpers(const std::string& path, int folder, int count, int flags) {
  // Default HelperStarts: the same user, the inherited environ and no stack limit.
  return RunHelpers(path, folder, std::vector<HelperStart>(static_cast<std::size_t>(count)), flags);
}

std::vector<HelperRun> RunHelpers(const std::string& path, int folder, const std::vector<HelperStart>& starts,
                                  int flags) {
  const int count = static_cast<int>(starts.size());
  std::vector<HelperRun> runs(starts.size());
  int barrier[2];
  // Children block reading the read end; once the parent closes the last write end, every read
  // returns 0 at EOF together. O_CLOEXEC keeps both ends out of the helper.
  if (pipe2(barrier, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return runs;
  }
  UniqueFd gate(barrier[0]);
  UniqueFd opener(barrier[1]);
  std::vector<UniqueFd> outputs;
  for (int i = 0; i < count; ++i) {
    // The children's writes move the shared file offset, which is why the output is read back
    // later with pread from offset 0. dup2 gives the child copies that are not close-on-exec, so
    // the helper keeps its streams.
    outputs.emplace_back(memfd_create("helper-output", MFD_CLOEXEC));
    if (!outputs.back()) {
      ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
      return runs;
    }
  }
  // Ready before fork: the scenario may have other threads, so the children
  // make only async-signal-safe calls.
  std::string argument = path;
  // The helper gets only its path, as argv[0].
  char* argv[] = {argument.data(), nullptr};
  std::vector<std::vector<std::string>> environments;
  std::vector<std::vector<char*>> envps;
  for (const HelperStart& start : starts) {
    environments.push_back(start.environment.value_or(std::vector<std::string>{}));
    envps.emplace_back();
    // Moving an inner vector while `environments` grows keeps its element buffer, so these
    // pointers into its strings stay valid.
    for (std::string& variable : environments.back()) envps.back().push_back(variable.data());
    envps.back().push_back(nullptr);
  }
  // A static constant, so a failed child can write it without allocating.
  static constexpr char kExecFailed[] = "the test could not execute the helper\n";

  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      // Children already forked are still released and waited for; runs past pids.size() keep a
      // nullopt status.
      break;
    }
    if (pid == 0) {
      // The child must drop its copy of the write end, or the pipe would never reach EOF and its
      // own read would block forever.
      close(opener.get());
      char byte;
      // Retries only on EINTR; any other result, including EOF, lets the child go on.
      while (read(gate.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      const int output = outputs[static_cast<std::size_t>(i)].get();
      // The memfd also becomes stdin, so the helper reads its own output file if it reads stdin.
      // Exit status 126 marks setup failures.
      if (dup2(output, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
        _exit(126);
      }
      const HelperStart& start = starts[static_cast<std::size_t>(i)];
      if (start.user && *start.user != geteuid()) {
        const uid_t user = *start.user;
        // Order matters: supplementary groups and gid change first, because once the uid is
        // dropped the process may no longer change them.
        if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) {
          _exit(126);
        }
      }
      if (start.stackLimit) {
        // Soft and hard limits are both set, so the helper cannot raise its stack again.
        const rlimit limit{*start.stackLimit, *start.stackLimit};
        if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
      }
      // execveat returns only on failure. Without a given environment the child passes environ,
      // which carries E2E_TRAP_MARKS.
      execveat(folder, path.c_str(), argv, start.environment ? envps[static_cast<std::size_t>(i)].data() : environ,
               flags);
      if (write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1) < 0) _exit(126);
      _exit(127);
    }
    pids.push_back(pid);
  }
  opener.reset();  // all go

  // The loop polls with WNOHANG every 200 µs. Past the deadline, each child still running gets
  // SIGKILL and a blocking wait, and its status stays nullopt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t finished = 0;
  std::vector<bool> done(pids.size(), false);
  while (finished < pids.size()) {
    const bool late = std::chrono::steady_clock::now() > deadline;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (done[i]) continue;
      if (late) kill(pids[i], SIGKILL);
      int status = 0;
      const pid_t got = waitpid(pids[i], &status, late ? 0 : WNOHANG);
      if (got == 0) continue;
      done[i] = true;
      ++finished;
      // A failed wait also counts as finished, so the loop cannot wait on that pid forever.
      if (got < 0) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      } else if (!late) {
        runs[i].status = status;
      }
    }
    if (finished < pids.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  for (std::size_t i = 0; i < pids.size(); ++i) {
    char chunk[4096];
    off_t offset = 0;
    ssize_t got;
    // pread reads from offset 0 and ignores the shared offset, which the children's writes left at
    // the end of the file.
    while ((got = pread(outputs[i].get(), chunk, sizeof chunk, offset)) > 0) {
      runs[i].output.append(chunk, static_cast<std::size_t>(got));
      offset += got;
    }
  }
  return runs;
}

// Starts from helperFolder when the scene has one, else from the absolute path.
HelperRun RunHelper(const Scene& scene) { return RunHelpers(scene.helper, scene.HelperFolder(), 1)[0]; }

// Pids in `others` are skipped. With `executable` nullopt, every other live child fails the test;
// a child that exits between listing and checking gives nullopt and fails too.
std::vector<pid_t> OnlyRunning(const std::optional<FileId>& executable, const std::vector<pid_t>& others) {
  std::vector<pid_t> matching;
  for (const pid_t pid : LiveChildren()) {
    if (std::find(others.begin(), others.end(), pid) != others.end()) continue;
    if (executable && ExecutableIdOf(pid) == executable) {
      matching.push_back(pid);
    } else {
      ADD_FAILURE() << "a process that should not run: pid " << pid << ", " << backend_test::ExecutableOf(pid);
    }
  }
  return matching;
}

}  // namespace e2e
