// The helper as shipped, started inside its parent bundle: it launches the
// parent once, never a second copy, and nothing from the wrong place.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "isolation.h"
#include "scene.h"
#include "support/backend_test_support.h"

namespace e2e {
namespace {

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
class RunningParentTest : public LaunchTest, public testing::WithParamInterface<bool> {};

TEST_P(RunningParentTest, StartsNothing) {
  const bool fromThisBundle = GetParam();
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
  });
}

INSTANTIATE_TEST_SUITE_P(Copies, RunningParentTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "FromThisBundle" : "FromAnotherBundle"; });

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

    EXPECT_EQ(backend_test::ReadFile(proc + "/cmdline"), scene.executable + '\0') << "argv is its path alone";
    EXPECT_EQ(LinkTarget(proc + "/cwd"), "/");
    EXPECT_EQ(getsid(parent), parent) << "a session of its own";
    std::vector<std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
      descriptors.push_back(entry.path().filename().string() + " -> " + LinkTarget(entry.path()));
    }
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"}));
  });
}

}  // namespace
}  // namespace e2e
