// RunningApplications() over real processes started from fixture bundles.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "os/os.h"
#include "support/backend_test_support.h"

namespace platform::os {
namespace {

using backend_test::Child;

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
