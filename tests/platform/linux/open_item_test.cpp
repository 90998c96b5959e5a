// Opening bundles: one copy at most, started clean, and nothing started from
// a bundle unfit to launch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <map>
#include <thread>

#include "launch_lock.h"
#include "launcher.h"
#include "os/os.h"
#include "support/backend_test_support.h"

namespace platform::os::backend {
namespace {

using backend_test::MakeFolder;
using backend_test::ProcessesUnder;
using backend_test::ParseReport;
using backend_test::WriteFile;

class OpenItemTest : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(temp_);
    bundle_ = backend_test::MakeBundle(root_.path(), "Varnello", identifier_, SAMPLE_PARENT);
  }
  void TearDown() override { backend_test::KillProcessesUnder(root_.path()); }

  bool Open(const std::string& path) const { return Launcher({"/proc", nullptr, temp_.c_str()}).Open(path); }
  std::string Executable() const { return bundle_ + "/Contents/MacOS/Varnello"; }

  backend_test::TempDir root_;
  const std::string temp_ = root_ / "tmp";
  const std::string identifier_ = backend_test::UniqueIdentifier();
  std::string bundle_;
};

TEST_F(OpenItemTest, StartsTheApplicationOnce) {
  ASSERT_TRUE(Open(bundle_));
  const auto started = ProcessesUnder(root_.path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(backend_test::ExecutableOf(started[0]), Executable());
  EXPECT_TRUE(Open(bundle_ + "/"));
  EXPECT_EQ(ProcessesUnder(root_.path()), started);
}

TEST_F(OpenItemTest, StartsNothingWhenTheApplicationRuns) {
  const backend_test::Child parent(Executable());
  EXPECT_TRUE(Open(bundle_));
  EXPECT_EQ(ProcessesUnder(root_.path()), std::vector<pid_t>{parent.pid()});
}

TEST_F(OpenItemTest, ConcurrentOpensStartOneCopy) {
  constexpr int kOpeners = 20;
  std::latch start(kOpeners);
  std::vector<int> results(kOpeners, -1);
  std::vector<std::thread> openers;
  for (int i = 0; i < kOpeners; ++i) {
    openers.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        results[i] = Open(bundle_);
      } catch (...) {
        results[i] = -2;
      }
    });
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(results, std::vector<int>(kOpeners, 1));
  EXPECT_EQ(ProcessesUnder(root_.path()).size(), 1u);
}

// The parent lookup takes ".APP" for a bundle; the launch and the scan must
// agree, or each helper run would start another copy.
TEST_F(OpenItemTest, UpperCaseExtensionStartsOnceToo) {
  const std::string upper = root_ / "Varnello.APP";
  ASSERT_EQ(rename(bundle_.c_str(), upper.c_str()), 0);
  ASSERT_TRUE(Open(upper));
  EXPECT_TRUE(Open(upper));
  const auto started = ProcessesUnder(root_.path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(backend_test::ExecutableOf(started[0]), upper + "/Contents/MacOS/Varnello");
}

TEST_F(OpenItemTest, FallsBackToTheBundleNameForTheExecutable) {
  WriteFile(bundle_ + "/Contents/Info.plist", backend_test::XmlInfoPlist(identifier_));
  ASSERT_TRUE(Open(bundle_));
  const auto started = ProcessesUnder(root_.path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(backend_test::ExecutableOf(started[0]), Executable());
}

// The caller's ignored and blocked signals, open descriptors and standard
// streams must not reach the application.
TEST_F(OpenItemTest, StartsTheApplicationInACleanState) {
  const std::string probe =
      backend_test::MakeBundle(root_.path(), "Probe", backend_test::UniqueIdentifier(), PROBE_PROGRAM);
  const std::string reportPath = root_ / "report";
  ASSERT_EQ(setenv("LINUX_BACKEND_PROBE_REPORT", reportPath.c_str(), 1), 0);
  ASSERT_EQ(setenv("LINUX_BACKEND_PROBE_MARK", "passed-through", 1), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  const int inherited = open("/dev/zero", O_RDONLY);  // without O_CLOEXEC

  const bool opened = Open(probe);

  close(inherited);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  unsetenv("LINUX_BACKEND_PROBE_MARK");
  unsetenv("LINUX_BACKEND_PROBE_REPORT");

  ASSERT_TRUE(opened);
  ASSERT_TRUE(backend_test::WaitFor([&] { return access(reportPath.c_str(), F_OK) == 0; }));
  auto report = ParseReport(backend_test::ReadFile(reportPath));
  EXPECT_EQ(report["argc"], "1");
  EXPECT_EQ(report["argv0"], probe + "/Contents/MacOS/Probe");
  EXPECT_EQ(report["session_leader"], "yes");
  EXPECT_EQ(report["cwd"], "/");
  EXPECT_EQ(report["fds"], "0 1 2");
  EXPECT_EQ(report["stdin"], "/dev/null");
  EXPECT_EQ(report["stdout"], "/dev/null");
  EXPECT_EQ(report["stderr"], "/dev/null");
  EXPECT_EQ(report["blocked_signals"], "0");
  EXPECT_EQ(report["usr1_ignored"], "no");
  EXPECT_EQ(report["mark"], "passed-through");
}

// Bundles that must not be launched: each differs from a good one in one way.
struct UnfitCase {
  const char* name;
  // Alters the good bundle; returns the path to open.
  std::function<std::string(const std::string& bundle, const std::string& root)> make;
};

void PrintTo(const UnfitCase& value, std::ostream* out) { *out << value.name; }

std::string WithExecutableKey(const std::string& bundle, const std::string& value) {
  WriteFile(bundle + "/Contents/Info.plist",
            backend_test::XmlInfoPlist(backend_test::UniqueIdentifier(), value));
  return bundle;
}

// A runnable copy of the parent outside the bundle, at <root>/outside.
std::string Outside(const std::string& root) {
  MakeFolder(root + "/outside");
  backend_test::CopyFile(SAMPLE_PARENT, root + "/outside/Varnello");
  return root + "/outside";
}

const UnfitCase kUnfitCases[] = {
    {"ExecutableDotDot", [](auto& b, auto&) { return WithExecutableKey(b, ".."); }},
    {"ExecutableDot", [](auto& b, auto&) { return WithExecutableKey(b, "."); }},
    {"ExecutableWithSlash",
     [](auto& b, auto&) {
       MakeFolder(b + "/Contents/MacOS/a");
       backend_test::CopyFile(SAMPLE_PARENT, b + "/Contents/MacOS/a/b");
       return WithExecutableKey(b, "a/b");
     }},
    {"ExecutableAbsolute", [](auto& b, auto& r) { return WithExecutableKey(b, Outside(r) + "/Varnello"); }},
    {"ExecutableEmpty", [](auto& b, auto&) { return WithExecutableKey(b, ""); }},
    {"ExecutableNameTooLong",
     [](auto& b, auto&) { return WithExecutableKey(b, std::string(NAME_MAX + 1, 'a')); }},
    {"ExecutableSymlinkLeavingBundle",
     [](auto& b, auto& r) {
       unlink((b + "/Contents/MacOS/Varnello").c_str());
       backend_test::MakeSymlink(Outside(r) + "/Varnello", b + "/Contents/MacOS/Varnello");
       return b;
     }},
    {"ExecutableSymlinkInsideBundle",
     [](auto& b, auto&) {
       rename((b + "/Contents/MacOS/Varnello").c_str(), (b + "/Contents/MacOS/Real").c_str());
       backend_test::MakeSymlink("Real", b + "/Contents/MacOS/Varnello");
       return b;
     }},
    {"MacOSSymlinkLeavingBundle",
     [](auto& b, auto& r) {
       unlink((b + "/Contents/MacOS/Varnello").c_str());
       rmdir((b + "/Contents/MacOS").c_str());
       backend_test::MakeSymlink(Outside(r), b + "/Contents/MacOS");
       return b;
     }},
    {"ContentsSymlinkLeavingBundle",
     [](auto& b, auto& r) {
       const std::string outside = Outside(r);
       MakeFolder(outside + "/Contents");
       rename((b + "/Contents/Info.plist").c_str(), (outside + "/Contents/Info.plist").c_str());
       rename((b + "/Contents/MacOS").c_str(), (outside + "/Contents/MacOS").c_str());
       rmdir((b + "/Contents").c_str());
       backend_test::MakeSymlink(outside + "/Contents", b + "/Contents");
       return b;
     }},
    {"NotExecutable",
     [](auto& b, auto&) {
       chmod((b + "/Contents/MacOS/Varnello").c_str(), 0644);
       return b;
     }},
    {"ExecutableIsAFolder",
     [](auto& b, auto&) {
       unlink((b + "/Contents/MacOS/Varnello").c_str());
       MakeFolder(b + "/Contents/MacOS/Varnello");
       return b;
     }},
    {"ExecutableMissing",
     [](auto& b, auto&) {
       unlink((b + "/Contents/MacOS/Varnello").c_str());
       return b;
     }},
    {"ExecutableIsNoProgram",
     [](auto& b, auto&) {
       WriteFile(b + "/Contents/MacOS/Varnello", "not a program\n", 0755);
       return b;
     }},
    {"ExecutableIsAFifo",
     [](auto& b, auto&) {
       unlink((b + "/Contents/MacOS/Varnello").c_str());
       mkfifo((b + "/Contents/MacOS/Varnello").c_str(), 0755);
       return b;
     }},
    {"NoInfoPlist",
     [](auto& b, auto&) {
       unlink((b + "/Contents/Info.plist").c_str());
       return b;
     }},
    {"NonStringIdentifier",
     [](auto& b, auto&) {
       WriteFile(b + "/Contents/Info.plist",
                 "<plist><dict><key>CFBundleIdentifier</key><integer>1</integer></dict></plist>");
       return b;
     }},
    {"NotNamedApp",
     [](auto& b, auto& r) {
       rename(b.c_str(), (r + "/Varnello").c_str());
       return r + "/Varnello";
     }},
    {"AFileNamedApp",
     [](auto&, auto& r) {
       backend_test::CopyFile(SAMPLE_PARENT, r + "/Single.app");
       return r + "/Single.app";
     }},
    {"RelativePath", [](auto&, auto&) { return std::string("Varnello.app"); }},
    {"Missing", [](auto&, auto& r) { return r + "/Missing.app"; }},
};

class UnfitBundleTest : public OpenItemTest, public testing::WithParamInterface<UnfitCase> {};

TEST_P(UnfitBundleTest, StartsNothing) {
  const std::string path = GetParam().make(bundle_, root_.path());
  EXPECT_FALSE(Open(path));
  EXPECT_EQ(ProcessesUnder(root_.path()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Bundles, UnfitBundleTest, testing::ValuesIn(kUnfitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through os.h, which takes its lock folder from $XDG_RUNTIME_DIR.
TEST_F(OpenItemTest, PublicFunctionStartsOnceAndThenFindsTheApplication) {
  const std::string runtime = root_ / "run";
  MakeFolder(runtime, 0700);
  const char* previous = getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);

  const bool first = OpenItem(bundle_);
  const bool second = OpenItem(bundle_);
  const bool folder = OpenItem(root_.path());

  if (saved) {
    setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_FALSE(folder);
  const auto running = RunningApplications(identifier_);
  EXPECT_EQ(running.size(), 1u);
  EXPECT_EQ(std::vector<pid_t>(running.begin(), running.end()), ProcessesUnder(root_.path()));
  EXPECT_EQ(access((runtime + "/" + LockFileName(identifier_)).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace platform::os::backend
