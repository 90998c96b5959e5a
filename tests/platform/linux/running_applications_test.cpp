// RunningApplications() over real processes started from fixture bundles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "os/os.h"
#include "support/backend_test_support.h"

namespace platform::os {
namespace {

using backend_test::Child;
using backend_test::kOtherSpareUser;
using backend_test::kSpareUser;

class RunningApplicationsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Readable by everyone, for the test that runs a process as another user.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    varnello_ = backend_test::MakeBundle(root_.path(), "Varnello", identifier_, SAMPLE_PARENT) +
                "/Contents/MacOS/Varnello";
    other_ = backend_test::MakeBundle(root_.path(), "Other", otherIdentifier_, SAMPLE_PARENT) +
             "/Contents/MacOS/Other";
    backend_test::MakeFolder(root_ / "plain");
    plain_ = root_ / "plain/Varnello";
    backend_test::CopyFile(SAMPLE_PARENT, plain_);
  }
  void TearDown() override { backend_test::KillProcessesUnder(root_.path()); }

  backend_test::TempDir root_;
  const std::string identifier_ = backend_test::UniqueIdentifier();
  const std::string otherIdentifier_ = backend_test::UniqueIdentifier();
  std::string varnello_;
  std::string other_;
  std::string plain_;
};

TEST_F(RunningApplicationsTest, FindsOnlyProcessesOfBundlesWithTheIdentifier) {
  EXPECT_TRUE(RunningApplications(identifier_).empty());
  const Child parent(varnello_);
  const Child other(other_);
  const Child plain(plain_);
  EXPECT_EQ(RunningApplications(identifier_), std::vector<int>{parent.pid()});
  EXPECT_EQ(RunningApplications(otherIdentifier_), std::vector<int>{other.pid()});
  EXPECT_TRUE(RunningApplications("").empty());
}

TEST_F(RunningApplicationsTest, IgnoresOtherUsersProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const Child foreign(varnello_, {}, 65534);
  EXPECT_TRUE(RunningApplications(identifier_).empty());
}

bool CatchesSigusr1(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1) & 1;
  }
  return false;
}

// The query as a normal user makes it, while the row's processes run: as
// root, both run as spare users, since root may read every exe link.
class RunningScene : public RunningApplicationsTest {
 public:
  // The user whose processes the query looks for.
  uid_t user() const { return geteuid() == 0 ? kSpareUser : geteuid(); }

  // Starts `program` as `user` (as ourselves when we cannot change user).
  pid_t Start(const std::string& program, uid_t user, const std::vector<std::string>& environment = {}) {
    children_.push_back(
        std::make_unique<Child>(program, environment, geteuid() == 0 ? std::optional(user) : std::nullopt));
    return children_.back()->pid();
  }

  // Starts the subject program from `executable` as `user` (default: the
  // user) and waits until it has taken `shape`.
  pid_t StartSubject(const std::string& executable, const std::string& shape,
                     std::optional<uid_t> as = std::nullopt, std::vector<std::string> environment = {}) {
    backend_test::CopyFile(SCAN_SUBJECT, executable);
    const std::string ready = marks_ + "/" + std::to_string(children_.size());
    environment.push_back("SCAN_SUBJECT_SHAPE=" + shape);
    environment.push_back("SCAN_SUBJECT_READY=" + ready);
    const pid_t pid = Start(executable, as.value_or(user()), environment);
    // Once it waits for the signal: before, the signal would end it.
    EXPECT_TRUE(backend_test::WaitFor([&] { return CatchesSigusr1(pid); }));
    EXPECT_EQ(kill(pid, SIGUSR1), 0);
    EXPECT_TRUE(backend_test::WaitFor([&] { return access(ready.c_str(), F_OK) == 0; }));
    return pid;
  }

  // RunningApplications() as the user: what it found, or nullopt when it threw.
  std::optional<std::vector<int>> Query() {
    const std::string result = root_ / "result";
    const int status = backend_test::RunAsNormalUser([&] {
      std::string pids;
      for (const int pid : platform::os::RunningApplications(identifier_)) pids += std::to_string(pid) + " ";
      backend_test::WriteFile(result, pids);
      return 0;
    });
    if (status != 0) return std::nullopt;
    std::vector<int> found;
    std::istringstream pids(backend_test::ReadFile(result));
    for (int pid; pids >> pid;) found.push_back(pid);
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string varnello() const { return varnello_; }
  const std::string& identifier() const { return identifier_; }
  std::string Root() const { return root_.path(); }

 protected:
  void SetUp() override {
    RunningApplicationsTest::SetUp();
    // Where the users' processes leave marks and the query its answer.
    backend_test::MakeFolder(marks_, 0777);
    ASSERT_EQ(chmod(root_.path().c_str(), 0777), 0);
  }
  void TearDown() override {
    children_.clear();
    RunningApplicationsTest::TearDown();
  }

 private:
  std::string marks_ = root_ / "marks";
  std::vector<std::unique_ptr<Child>> children_;
};

struct RunningCase {
  const char* name;
  bool needsRoot;  // to run a process as a second user
  // Lays out and starts the row's processes; gives those the query must find.
  std::vector<int> (*start)(RunningScene& scene);
};

void PrintTo(const RunningCase& value, std::ostream* out) { *out << value.name; }

// Gives every file of the tree at `path` to `user`.
void GiveAway(const std::string& path, uid_t user) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

const RunningCase kRunningCases[] = {
    // Its own user may not read its exe link; the command line still says.
    {"ParentMadeItselfNonDumpable", false,
     [](RunningScene& s) { return std::vector<int>{s.StartSubject(s.varnello(), "undumpable")}; }},
    // No exe link on the leader; its other thread still has one.
    {"ParentWhoseMainThreadExited", false,
     [](RunningScene& s) { return std::vector<int>{s.StartSubject(s.varnello(), "leaderless")}; }},
    // The parent's bundle in a shared sticky folder is deleted while it runs;
    // another user makes one of the same name that claims its identifier.
    {"ParentBundleRemadeByAnotherUser", true,
     [](RunningScene& s) {
       const std::string shared = s.Root() + "/shared";
       backend_test::MakeFolder(shared, 01777);
       const std::string bundle = shared + "/Varnello.app";
       backend_test::MakeBundle(shared, "Varnello", s.identifier(), SAMPLE_PARENT);
       GiveAway(bundle, kSpareUser);
       s.Start(bundle + "/Contents/MacOS/Varnello", kSpareUser);
       std::filesystem::remove_all(bundle);
       backend_test::MakeBundle(shared, "Varnello", s.identifier(), SAMPLE_PARENT);
       GiveAway(bundle, kOtherSpareUser);
       return std::vector<int>{};
     }},
    // Another user may name anything as a process's first argument.
    {"AnotherUsersProcessNamingTheParent", true,
     [](RunningScene& s) {
       backend_test::MakeFolder(s.Root() + "/tools");
       s.StartSubject(s.Root() + "/tools/Tool", "", kOtherSpareUser, {"SCAN_SUBJECT_ARGV0=" + s.varnello()});
       return std::vector<int>{};
     }},
    // Another of the user's bundles holds an Info.plist far larger than
    // memory: it is not read, and the parent is still found.
    {"BesideABundleWithA1TiBInfoPlist", false,
     [](RunningScene& s) {
       const std::string big = backend_test::MakeBundle(s.Root(), "Big", s.identifier(), SAMPLE_PARENT);
       const int fd = open((big + "/Contents/Info.plist").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
       EXPECT_GE(fd, 0);
       // Sparse: 1 TiB, or as large as the file system allows beyond 1 GiB.
       bool grown = false;
       for (int shift = 40; !grown && shift > 30; --shift) grown = ftruncate(fd, off_t{1} << shift) == 0;
       EXPECT_TRUE(grown);
       close(fd);
       s.Start(big + "/Contents/MacOS/Big", s.user());
       return std::vector<int>{s.Start(s.varnello(), s.user())};
     }},
};

class RunningProcessTest : public RunningScene, public testing::WithParamInterface<RunningCase> {};

TEST_P(RunningProcessTest, QueryFindsExactlyTheParent) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two users";
  const std::vector<int> expected = GetParam().start(*this);
  if (HasFailure()) return;
  EXPECT_EQ(Query(), std::optional(expected));
}

INSTANTIATE_TEST_SUITE_P(Shapes, RunningProcessTest, testing::ValuesIn(kRunningCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The helper may start with a small stack; the scan keeps its buffers off it.
TEST_F(RunningApplicationsTest, AnswersOnA24KiBStack) {
  const Child parent(varnello_, {}, geteuid() == 0 ? std::optional(kSpareUser) : std::nullopt);
  struct Work {
    std::string identifier;
    std::vector<int> found;
  } work{identifier_, {}};
  // In a child of ours: an overflow kills it, not the test.
  const int status = backend_test::RunAsNormalUser([&] {
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, 24 * 1024) != 0 ||
        pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
              auto* w = static_cast<Work*>(argument);
              w->found = RunningApplications(w->identifier);
              return nullptr;
            },
            &work) != 0 ||
        pthread_join(thread, nullptr) != 0) {
      return 2;
    }
    return work.found == std::vector<int>{parent.pid()} ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// An update replaces the binary of a running application; it still runs.
struct Replacement {
  const char* name;
  void (*replace)(const std::string& executable);
};

void PrintTo(const Replacement& value, std::ostream* out) { *out << value.name; }

class ReplacedBinaryTest : public RunningApplicationsTest, public testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedBinaryTest, StillCounts) {
  const Child parent(varnello_);
  GetParam().replace(varnello_);
  EXPECT_NE(backend_test::ExecutableOf(parent.pid()), varnello_);
  EXPECT_EQ(RunningApplications(identifier_), std::vector<int>{parent.pid()});
}

INSTANTIATE_TEST_SUITE_P(
    Updates, ReplacedBinaryTest,
    testing::Values(Replacement{"Deleted", [](const std::string& exe) { ASSERT_EQ(unlink(exe.c_str()), 0); }},
                    Replacement{"Renamed",
                                [](const std::string& exe) {
                                  ASSERT_EQ(rename(exe.c_str(), (exe + ".old").c_str()), 0);
                                }},
                    Replacement{"Overwritten",
                                [](const std::string& exe) {
                                  backend_test::CopyFile(SAMPLE_PARENT, exe + ".new");
                                  ASSERT_EQ(rename((exe + ".new").c_str(), exe.c_str()), 0);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe asks from inside a bundle with the identifier: it sees the
// parent, never itself; and its own path survives its binary's removal.
TEST_F(RunningApplicationsTest, FromInsideABundleSeesOthersButNotItself) {
  const std::string probe =
      backend_test::MakeBundle(root_.path(), "Probe", identifier_, PROBE_PROGRAM) + "/Contents/MacOS/Probe";
  const std::string reportPath = root_ / "report";
  const Child parent(varnello_);
  const Child prober(
      probe, {"LINUX_BACKEND_PROBE_REPORT=" + reportPath, "LINUX_BACKEND_PROBE_IDENTIFIER=" + identifier_});
  ASSERT_TRUE(backend_test::WaitFor([&] { return access(reportPath.c_str(), F_OK) == 0; }));
  auto report = backend_test::ParseReport(backend_test::ReadFile(reportPath));
  EXPECT_EQ(report["running"], std::to_string(parent.pid()));
  EXPECT_EQ(report["executable"], probe);

  ASSERT_EQ(unlink(reportPath.c_str()), 0);
  ASSERT_EQ(unlink(probe.c_str()), 0);
  ASSERT_EQ(kill(prober.pid(), SIGUSR1), 0);
  ASSERT_TRUE(backend_test::WaitFor([&] { return access(reportPath.c_str(), F_OK) == 0; }));
  report = backend_test::ParseReport(backend_test::ReadFile(reportPath));
  EXPECT_EQ(report["executable"], probe);
  EXPECT_EQ(report["running"], std::to_string(parent.pid()));
}

}  // namespace
}  // namespace platform::os
