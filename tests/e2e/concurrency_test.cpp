// The helper among other processes: many helpers at once, processes that
// come and go around the scan, and odd processes the scan meets.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "isolation.h"
#include "os/os.h"
#include "scene.h"
#include "support/backend_test_support.h"

namespace e2e {
namespace {

// Fixture whose temporary folder holds each test's scene, so every test builds its bundles in its
// own fresh folder.
class ConcurrencyTest : public testing::Test {
 protected:
  backend_test::TempDir root_;
};

// Five trials each start 30 helpers at once from the current folder (AT_FDCWD); every helper must
// end cleanly, and together they must leave exactly one running parent.
TEST_F(ConcurrencyTest, ThirtyHelpersAtOnceStartOneParent) {
  constexpr int kTrials = 5;
  constexpr int kHelpers = 30;
  RunScenario([&] {
    const Scene scene(root_.path());
    // The parent's file identity is taken once and compared in every trial.
    const std::optional<FileId> parent = IdOf(scene.executable);
    for (int trial = 1; trial <= kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      for (const HelperRun& run : RunHelpers(scene.helper, AT_FDCWD, kHelpers)) {
        EXPECT_TRUE(Clean(run)) << Describe(run);
      }
      EXPECT_EQ(OnlyRunning(parent).size(), 1u);
      // Kills the parent that was launched, so the next trial's helpers must launch it again
      // rather than find it running.
      KillChildren();
    }
  });
}

// Forks a process that, until killed, forks children that exit at once or
// run `program` (which exits at once), counting them in `started`.
pid_t StartChurn(const std::string& program, std::atomic<long>* started) {
  // A writable copy is made because execv takes non-const char pointers.
  std::string argument = program;
  char* argv[] = {argument.data(), nullptr};
  const pid_t churn = fork();
  // The caller gets the churn's pid, or -1 if fork failed, which the caller's ASSERT_GT catches.
  // The churn child never returns from the loop below and ends only when killed.
  if (churn != 0) return churn;
  for (long round = 0;; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      // Even rounds exec the program; odd rounds, and any failed exec, end at once through
      // _exit(0). Half of the children thus appear briefly under the fleeting bundle's executable.
      if (round % 2 == 0) execv(argv[0], argv);
      _exit(0);
    }
    // A failed fork is not counted; the loop simply tries again.
    if (child > 0) {
      // Retries on EINTR, so a child is counted only once it has been reaped.
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      ++*started;
    }
  }
}

// Thousands of scans while processes start, exec from a bundle and exit
// around them: the steady parent is found every time, and an identifier
// nobody runs never.
TEST_F(ConcurrencyTest, ScanStaysRightAmidChurn) {
  constexpr int kChurns = 2;
  constexpr int kScans = 2000;
  RunScenario([&] {
    const std::string identifier = backend_test::UniqueIdentifier();
    const std::string nobodysIdentifier = backend_test::UniqueIdentifier();
    const std::string steady =
        backend_test::MakeBundle(root_.path(), "Steady", identifier, SAMPLE_PARENT) + "/Contents/MacOS/Steady";
    const std::string fleeting =
        backend_test::MakeBundle(root_.path(), "Fleeting", backend_test::UniqueIdentifier(), SHORT_LIVED_PROGRAM) +
        "/Contents/MacOS/Fleeting";
    // The steady parent from its own bundle; its pid must be the only answer for `identifier`.
    const backend_test::Child parent(steady);

    // Shared with the churn processes, which count what they start.
    void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED) << std::strerror(errno);
    // The atomic is built in the shared anonymous page, so increments made by the forked churn
    // processes reach the object the test reads.
    auto* started = new (shared) std::atomic<long>(0);
    for (int churn = 0; churn < kChurns; ++churn) ASSERT_GT(StartChurn(fleeting, started), 0);

    int missed = 0;
    int falsePositives = 0;
    std::string firstWrong;
    for (int scan = 0; scan < kScans; ++scan) {
      try {
        // The answer must equal {parent.pid()} exactly: a missing pid and an extra pid both count
        // as missed.
        const std::vector<int> found = platform::os::RunningApplications(identifier);
        if (found != std::vector<int>{parent.pid()}) {
          ++missed;
          // Only the first wrong answer is kept, for the failure message.
          if (firstWrong.empty()) firstWrong = testing::PrintToString(found);
        }
        // No process carries `nobodysIdentifier`, so any non-empty answer is a false positive.
        if (!platform::os::RunningApplications(nobodysIdentifier).empty()) ++falsePositives;
      } catch (const std::exception& error) {
        ADD_FAILURE() << "scan " << scan << " threw: " << error.what();
        // Stops after the first exception rather than reporting up to 2000 of them.
        break;
      }
    }
    EXPECT_EQ(missed, 0) << "first wrong answer: " << firstWrong << " instead of " << parent.pid();
    EXPECT_EQ(falsePositives, 0);
    // A zero count would mean the scans never overlapped any churn, which would make the checks
    // above prove nothing.
    EXPECT_GT(started->load(), 0) << "the churn never ran";
    KillChildren();
    munmap(shared, sizeof(std::atomic<long>));
  });
}

// Processes the scan meets on its way that must not stop the helper from
// launching the parent. Their bundles carry the parent's identifier, or
// nearly, so that counting one by mistake keeps the parent from starting.
struct Neighbour {
  // Used as the test name through PrintTo and the INSTANTIATE name generator, so it must be a
  // valid gtest name.
  const char* name;
  bool needsRoot;
  // Builds and starts the neighbour process and returns its pid; the test leaves that pid out of
  // its count.
  pid_t (*start)(const Scene& scene);
};

void PrintTo(const Neighbour& value, std::ostream* out) { *out << value.name; }

void Check(int result, const std::string& what) {
  // Any nonzero result throws with errno, so callers map pointer or descriptor checks onto 0 or
  // -1.
  if (result != 0) throw std::system_error(errno, std::generic_category(), what);
}

// Starts the program at `path` from `folder`, as `user` when given, and
// waits until it runs.
pid_t StartAt(int folder, const std::string& path, std::optional<uid_t> user = std::nullopt) {
  // The program's identity is resolved relative to `folder` before forking; it is what the wait
  // below compares against.
  const std::optional<FileId> program = IdOf(path, folder);
  if (!program) throw std::system_error(ENOENT, std::generic_category(), path);
  std::string argument = path;
  char* argv[] = {argument.data(), nullptr};
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // Supplementary groups and the gid are dropped before the uid, because once setuid succeeds
    // the process may no longer change them. The same number serves as both uid and gid; 126 marks
    // a failed switch.
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) _exit(126);
    // Exec relative to the folder descriptor works even where the full path is too long to name.
    execveat(folder, path.c_str(), argv, environ, 0);
    _exit(127);
  }
  // Waits until the child's executable is the program, meaning the exec has happened. A child that
  // ended through _exit(126) or _exit(127) never matches, so the wait times out and ECHILD is
  // thrown.
  if (!backend_test::WaitFor([&] { return ExecutableIdOf(pid) == program; })) {
    throw std::system_error(ECHILD, std::generic_category(), "start " + path);
  }
  return pid;
}

// A bundle of the parent's identifier in root/Neighbour, with `infoPlist`
// made by `make` (when given); returns its executable's path.
std::string NeighbourBundle(const Scene& scene, void (*make)(const std::string& infoPlist) = nullptr) {
  const std::string folder = scene.root + "/Neighbour";
  backend_test::MakeFolder(folder);
  const std::string bundle = backend_test::MakeBundle(folder, "Varnello", kParentIdentifier, SAMPLE_PARENT);
  if (make != nullptr) {
    // MakeBundle's Info.plist is removed first, since mkfifo and symlink fail on an existing path.
    Check(remove((bundle + "/Contents/Info.plist").c_str()), "remove");
    make(bundle + "/Contents/Info.plist");
  }
  return bundle + "/Contents/MacOS/Varnello";
}

std::string NestedBinaryInfo(std::size_t depth) {
  backend_test::BinaryPlistWriter writer;
  std::size_t nested = writer.Array({});
  // The innermost array is empty and each pass wraps the previous one, so `depth` 25000 gives
  // 25000 nested arrays.
  for (std::size_t level = 1; level < depth; ++level) nested = writer.Array({nested});
  return writer.Write(writer.Dict({{writer.String("CFBundleIdentifier"), writer.String(kParentIdentifier)},
                                   {writer.String("Nested"), nested}}));
}

const Neighbour kNeighbours[] = {
    // Its /proc/<pid>/exe is longer than the system will read out.
    {"ExecutablePathBeyondPathMax", false,
     [](const Scene& s) {
       UniqueFd folder(open(s.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
       Check(folder ? 0 : -1, "open " + s.root);
       // Twenty levels of NAME_MAX-byte names plus slashes come to over 5000 bytes when NAME_MAX
       // is 255. Each level is opened from the previous descriptor because the whole path cannot
       // be used.
       for (int level = 0; level < 20; ++level) {
         const std::string name(NAME_MAX, 'd');
         Check(mkdirat(folder.get(), name.c_str(), 0755), "mkdirat");
         folder.reset(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
         Check(folder ? 0 : -1, "openat");
       }
       // The copy is made at a short path, then moved into the deep folder through its descriptor.
       backend_test::CopyFile(SAMPLE_PARENT, s.root + "/Neighbour");
       Check(renameat(AT_FDCWD, (s.root + "/Neighbour").c_str(), folder.get(), "Neighbour"), "renameat");
       return StartAt(folder.get(), "Neighbour");
     }},
    {"BundleWithAFifoInfoPlist", false,
     [](const Scene& s) {
       return StartAt(AT_FDCWD, NeighbourBundle(s, [](const std::string& path) {
                        // A fifo blocks any reader that opens it until a writer comes.
                        Check(mkfifo(path.c_str(), 0644), "mkfifo");
                      }));
     }},
    {"BundleWithA30MBInfoPlist", false,
     [](const Scene& s) {
       return StartAt(AT_FDCWD, NeighbourBundle(s, [](const std::string& path) {
                        // The padding string is 30 << 20 = 31457280 bytes.
                        backend_test::WriteFile(
                            path, backend_test::XmlInfoPlist(kParentIdentifier, {},
                                                             "<key>Padding</key><string>" +
                                                                 std::string(30 << 20, 'x') + "</string>"));
                      }));
     }},
    {"BundleWithADeeplyNestedInfoPlist", false,
     [](const Scene& s) {
       return StartAt(AT_FDCWD, NeighbourBundle(s, [](const std::string& path) {
                        backend_test::WriteFile(path, NestedBinaryInfo(25000));
                      }));
     }},
    {"BundleWithASymlinkLoopForInfoPlist", false,
     [](const Scene& s) {
       return StartAt(AT_FDCWD, NeighbourBundle(s, [](const std::string& path) {
                        // The symlink Info.plist points to "Info.plist", which is itself, so
                        // resolving it loops.
                        backend_test::MakeSymlink("Info.plist", path);
                      }));
     }},
    // Another application, whose identifier only begins like the parent's.
    {"BundleWithANulInItsIdentifier", false,
     [](const Scene& s) {
       return StartAt(AT_FDCWD, NeighbourBundle(s, [](const std::string& path) {
                        backend_test::BinaryPlistWriter writer;
                        // Cut at the NUL, this identifier would read as the parent's.
                        const std::string identifier = kParentIdentifier + std::string(1, '\0') + "Other";
                        backend_test::WriteFile(
                            path, writer.Write(writer.Dict({{writer.String("CFBundleIdentifier"),
                                                             writer.String(identifier)}})));
                      }));
     }},
    // A copy of the parent that has exited but is not reaped yet.
    {"ParentThatHasExited", false,
     [](const Scene& s) {
       const pid_t pid = StartAt(AT_FDCWD, NeighbourBundle(s));
       Check(kill(pid, SIGTERM), "kill");
       if (!backend_test::WaitFor([&] {
             siginfo_t info{};
             // WNOWAIT leaves the exited process unreaped, so it stays a zombie. While the process
             // still runs, WNOHANG returns 0 with si_pid still 0, which is why si_pid is checked.
             return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid;
           })) {
         throw std::system_error(ETIMEDOUT, std::generic_category(), "waitid");
       }
       return pid;
     }},
    {"ParentOfAnotherUser", true,
     [](const Scene& s) {
       // Lets user 65534 reach the bundle through the scene's root.
       Check(chmod(s.root.c_str(), 0755), "chmod");
       return StartAt(AT_FDCWD, NeighbourBundle(s), 65534);
     }},
};

class NeighbourTest : public testing::TestWithParam<Neighbour> {
 protected:
  backend_test::TempDir root_;
};

TEST_P(NeighbourTest, HelperStillLaunchesTheParentOnce) {
  const Neighbour& neighbour = GetParam();
  if (neighbour.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  RunScenario([&] {
    const Scene scene(root_.path());
    // The neighbour is started before any helper runs, so every scan meets it.
    const pid_t other = neighbour.start(scene);
    // The second run also faces the parent that the first run launched, and must not launch
    // another.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const HelperRun helperRun = RunHelper(scene);
      EXPECT_TRUE(Clean(helperRun)) << Describe(helperRun);
      EXPECT_EQ(OnlyRunning(IdOf(scene.executable), {other}).size(), 1u);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Processes, NeighbourTest, testing::ValuesIn(kNeighbours),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
