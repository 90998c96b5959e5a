// The helper as shipped, started inside its parent bundle: it launches the
// parent once, never a second copy, and nothing from the wrong place.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "isolation.h"
#include "scene.h"
#include "support/backend_test_support.h"

namespace e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class LaunchTest : public testing::Test {
 protected:
  backend_test::TempDir root_;
};

TEST_F(LaunchTest, LaunchesTheParentOnceAndNeverASecondCopy) {
  RunScenario([&] {
    const Scene scene(root_.path());
    const HelperRun first = RunHelper(scene);
    EXPECT_TRUE(Clean(first)) << Describe(first);
    const std::vector<pid_t> started = OnlyRunning(IdOf(scene.executable));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(backend_test::ExecutableOf(started[0]), scene.executable);

    const HelperRun second = RunHelper(scene);
    EXPECT_TRUE(Clean(second)) << Describe(second);
    EXPECT_EQ(OnlyRunning(IdOf(scene.executable)), started);
  });
}

// A copy of the parent that already runs, from this bundle or another one
// with the identifier, keeps the helper from starting one.
struct RunningCopy {
  const char* name;
  bool fromThisBundle;
};

void PrintTo(const RunningCopy& value, std::ostream* out) { *out << value.name; }

class RunningParentTest : public LaunchTest, public testing::WithParamInterface<RunningCopy> {};

TEST_P(RunningParentTest, StartsNothing) {
  const bool fromThisBundle = GetParam().fromThisBundle;
  RunScenario([&] {
    const Scene scene(root_.path());
    std::string running = scene.executable;
    if (!fromThisBundle) {
      backend_test::MakeFolder(scene.root + "/Elsewhere");
      running = backend_test::MakeBundle(scene.root + "/Elsewhere", "Varnello", kParentIdentifier, SAMPLE_PARENT) +
                "/Contents/MacOS/Varnello";
    }
    const backend_test::Child parent(running);
    const HelperRun run = RunHelper(scene);
    EXPECT_TRUE(Clean(run)) << Describe(run);
    EXPECT_EQ(OnlyRunning(IdOf(running)), std::vector<pid_t>{parent.pid()});
    // The helper's own check must find it: a launch, even one that checks
    // again and starts nothing, is never tried. The lock shows one.
    if (scene.privateTmp) {
      EXPECT_NE(access(LockPlaceOf(geteuid()).c_str(), F_OK), 0) << "the helper went as far as the launch lock";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Copies, RunningParentTest,
                         testing::Values(RunningCopy{"FromThisBundle", true}, RunningCopy{"FromAnotherBundle", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the helper bundle lies in the parent: only seven levels below a
// folder named *.app (any letter case) is that folder the parent.
struct Placement {
  const char* name;
  const char* bundleName;
  const char* itemsFolder;  // inside the parent bundle, holding LoginHelper.app
  bool launches;
};

void PrintTo(const Placement& value, std::ostream* out) { *out << value.name; }

const Placement kPlacements[] = {
    {"AsShipped", "Varnello.app", "Contents/Library/LoginItems", true},
    {"UpperCaseSuffix", "Varnello.APP", "Contents/Library/LoginItems", true},
    {"MixedCaseSuffix", "Varnello.aPp", "Contents/Library/LoginItems", true},
    {"OneFolderTooShallow", "Varnello.app", "Contents/Library", false},
    {"OneFolderTooDeep", "Varnello.app", "Contents/Library/LoginItems/Nested", false},
    {"ParentNotNamedApp", "Varnello", "Contents/Library/LoginItems", false},
    {"SuffixNotAtTheEnd", "Varnello.app.old", "Contents/Library/LoginItems", false},
    {"NamedOnlyTheSuffix", ".app", "Contents/Library/LoginItems", true},
};

class PlacementTest : public LaunchTest, public testing::WithParamInterface<Placement> {};

TEST_P(PlacementTest, LaunchesOnlyTheParentSevenLevelsUp) {
  const Placement& placement = GetParam();
  RunScenario([&] {
    Scene scene(root_.path());
    const std::filesystem::path bundle = scene.root + "/" + placement.bundleName;
    std::filesystem::rename(scene.bundle, bundle);
    const std::filesystem::path items = bundle / placement.itemsFolder;
    std::filesystem::create_directories(items);
    std::filesystem::rename(bundle / "Contents/Library/LoginItems/LoginHelper.app", items / "LoginHelper.app");
    scene.executable = bundle / "Contents/MacOS/Varnello";
    scene.helper = items / "LoginHelper.app/Contents/MacOS/LoginHelper";

    const HelperRun run = RunHelper(scene);
    EXPECT_TRUE(Clean(run)) << Describe(run);
    EXPECT_EQ(OnlyRunning(IdOf(scene.executable)).size(), placement.launches ? 1u : 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Bundles, PlacementTest, testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// Helpers of one user started from different sessions (a desktop beside
// cron, ssh, su) see different environments; they must still take the same
// lock. Pairs are started at once, one with $XDG_RUNTIME_DIR and one
// without.
TEST_F(LaunchTest, HelpersOfTwoEnvironmentsStartOneParent) {
  constexpr int kTrials = 20;
  RunScenario([&] {
    const Scene scene(root_.path());
    const std::optional<FileId> parent = IdOf(scene.executable);
    const std::string runtime = scene.root + "/run";
    backend_test::MakeFolder(runtime, 0700);
    std::vector<std::string> without;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string_view(*variable).starts_with("XDG_RUNTIME_DIR=")) without.emplace_back(*variable);
    }
    std::vector<std::string> with = without;
    with.push_back("XDG_RUNTIME_DIR=" + runtime);
    const std::vector<HelperStart> pair = {HelperStart{std::nullopt, with}, HelperStart{std::nullopt, without}};
    for (int trial = 1; trial <= kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      for (const HelperRun& run : RunHelpers(scene.helper, AT_FDCWD, pair)) {
        EXPECT_TRUE(Clean(run)) << Describe(run);
      }
      EXPECT_EQ(OnlyRunning(parent).size(), 1u);
      KillChildren();
    }
  });
}

// The helper's work needs little stack: a login may start it under a tight
// limit, and a buffer of the /proc scan or the walk on the stack overflowed
// 24 KiB once.
TEST_F(LaunchTest, LaunchesTheParentOnASmallStack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' run time alone needs more stack";
  constexpr rlim_t kStack = 24 * 1024;
  RunScenario([&] {
    const Scene scene(root_.path());
    for (int run = 1; run <= 2; ++run) {  // the launch, then the scan that finds the parent
      SCOPED_TRACE("run " + std::to_string(run));
      const HelperRun helperRun = RunHelpers(scene.helper, AT_FDCWD, {HelperStart{{}, {}, kStack}})[0];
      EXPECT_TRUE(Clean(helperRun)) << Describe(helperRun);
      EXPECT_EQ(OnlyRunning(IdOf(scene.executable)).size(), 1u);
    }
  });
}

// What another user or an earlier run left in the launch lock's place must
// not keep the helper from launching the parent, ever. The helper runs as a
// user (a spare one when the test runs as root), in the scenario's own /tmp.
struct LockPlaceCase {
  const char* name;
  bool needsRoot;  // to make files of another user
  void (*prepare)(const Scene& scene, uid_t user);
};

void PrintTo(const LockPlaceCase& value, std::ostream* out) { *out << value.name; }

HelperRun RunHelperAs(const Scene& scene, uid_t user) {
  return RunHelpers(scene.helper, AT_FDCWD, {HelperStart{user, std::nullopt}})[0];
}

void GiveToAnotherUser(const std::string& path) {
  ASSERT_EQ(lchown(path.c_str(), backend_test::kOtherSpareUser, backend_test::kOtherSpareUser), 0) << path;
}

const LockPlaceCase kLockPlaces[] = {
    {"AnotherUsersFolder", true,
     [](const Scene&, uid_t user) {
       backend_test::MakeFolder(LockPlaceOf(user), 0700);
       GiveToAnotherUser(LockPlaceOf(user));
     }},
    {"AnotherUsersFolderOpenToAll", true,
     [](const Scene&, uid_t user) {
       backend_test::MakeFolder(LockPlaceOf(user), 0777);
       GiveToAnotherUser(LockPlaceOf(user));
     }},
    {"AnotherUsersSymlink", true,
     [](const Scene& s, uid_t user) {
       backend_test::MakeFolder(s.root + "/elsewhere", 0777);
       backend_test::MakeSymlink(s.root + "/elsewhere", LockPlaceOf(user));
       GiveToAnotherUser(LockPlaceOf(user));
     }},
    {"AnotherUsersFile", true,
     [](const Scene&, uid_t user) {
       backend_test::WriteFile(LockPlaceOf(user), "", 0666);
       GiveToAnotherUser(LockPlaceOf(user));
     }},
    // Not one more file fits in /tmp (another user may have filled it).
    {"TmpFull", false,
     [](const Scene&, uid_t) {
       struct statvfs tmp {};
       ASSERT_EQ(statvfs("/tmp", &tmp), 0);
       const std::string options = "mode=1777,nr_inodes=" + std::to_string(tmp.f_files - tmp.f_ffree);
       ASSERT_EQ(mount(nullptr, "/tmp", "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()), 0)
           << std::strerror(errno);
       ASSERT_NE(mkdir("/tmp/probe", 0700), 0);
       EXPECT_EQ(errno, ENOSPC);
     }},
    // Each earlier run with that umask starts the parent too; it is then
    // stopped, so that the next run has to launch again.
    {"LeftByRunsWithUmask0277", false,
     [](const Scene& s, uid_t user) {
       const mode_t previous = umask(0277);
       for (int run = 1; run <= 2; ++run) {
         const HelperRun earlier = RunHelperAs(s, user);
         EXPECT_TRUE(Clean(earlier)) << Describe(earlier);
         EXPECT_EQ(OnlyRunning(IdOf(s.executable)).size(), 1u) << "earlier run " << run;
         KillChildren();
       }
       umask(previous);
     }},
};

class LockPlaceTest : public LaunchTest, public testing::WithParamInterface<LockPlaceCase> {};

TEST_P(LockPlaceTest, HelperStillLaunchesTheParentOnce) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  if (CurrentIsolation() != Isolation::kNamespaces) GTEST_SKIP() << "needs a /tmp of the scenario's own";
  RunScenario([&] {
    const Scene scene(root_.path());
    ASSERT_TRUE(scene.privateTmp);
    ASSERT_EQ(chmod(scene.root.c_str(), 0755), 0);
    const uid_t user = backend_test::WorkingUser();
    GetParam().prepare(scene, user);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const HelperRun helperRun = RunHelperAs(scene, user);
      EXPECT_TRUE(Clean(helperRun)) << Describe(helperRun);
      EXPECT_EQ(OnlyRunning(IdOf(scene.executable)).size(), 1u);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Places, LockPlaceTest, testing::ValuesIn(kLockPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

// The helper starts with its output on a file, in a folder of its own and
// holding a descriptor it does not know of; none of that reaches the parent.
TEST_F(LaunchTest, StartsTheParentInACleanState) {
  RunScenario([&] {
    const Scene scene(root_.path());
    ASSERT_EQ(chdir(scene.root.c_str()), 0);
    const UniqueFd stray(open("/dev/zero", O_RDONLY));  // inherited: no O_CLOEXEC
    ASSERT_TRUE(stray);

    const HelperRun run = RunHelper(scene);
    EXPECT_TRUE(Clean(run)) << Describe(run);
    const std::vector<pid_t> started = OnlyRunning(IdOf(scene.executable));
    ASSERT_EQ(started.size(), 1u);
    const pid_t parent = started[0];
    const std::string proc = "/proc/" + std::to_string(parent);

    // The kernel closes the helper's report pipe at exec a moment before it
    // publishes the new program's arguments.
    std::string arguments;
    backend_test::WaitFor([&] { return !(arguments = backend_test::ReadFile(proc + "/cmdline")).empty(); });
    EXPECT_EQ(arguments, scene.executable + '\0') << "argv is its path alone";
    EXPECT_EQ(LinkTarget(proc + "/cwd"), "/");
    EXPECT_EQ(getsid(parent), parent) << "a session of its own";
    // The dynamic loader may still hold a library open at first; a
    // descriptor handed down stays.
    const std::vector<std::string> clean = {"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"};
    std::vector<std::string> descriptors;
    backend_test::WaitFor([&] {
      descriptors.clear();
      for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        descriptors.push_back(entry.path().filename().string() + " -> " + LinkTarget(entry.path()));
      }
      std::sort(descriptors.begin(), descriptors.end());
      return descriptors == clean;
    });
    EXPECT_EQ(descriptors, clean);
  });
}

}  // namespace
}  // namespace e2e
