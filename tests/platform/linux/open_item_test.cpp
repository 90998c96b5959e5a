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
#include <system_error>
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

// Where a bundle holds the stand-in for the running helper: the launcher
// opens only a bundle above the running executable.
bool IsFolder(const std::string& path) {
  struct stat status {};
  // stat follows symlinks, so a link to a folder counts as one; any stat failure counts as no
  // folder.
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Each test gets a fresh root_ holding a sticky shared tmp and a bundle built from SAMPLE_PARENT.
// TearDown kills processes run from under root_, so copies a test started do not outlive it.
class OpenItemTest : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(temp_, 01777);
    // The returned bundle path is what every test opens or alters.
    bundle_ = backend_test::MakeBundle(root_.path(), "Varnello", identifier_, SAMPLE_PARENT);
  }
  void TearDown() override { backend_test::KillProcessesUnder(root_.path()); }

  // Opens `path` as a helper would that runs from inside it: the launcher's
  // link to the running executable leads to a helper file there (made when
  // the folder has none).
  bool Open(const std::string& path, std::chrono::milliseconds patience = LaunchLock::kPatience) const {
    // The link must lead to the helper before Launch, because the Launcher is handed link_ as its
    // running-executable link.
    RunFrom(PlaceHelper(path));
    return Launch(path, patience);
  }
  bool OpenRunningFrom(const std::string& path, const std::string& helper) const {
    RunFrom(helper);
    return Launch(path);
  }
  std::string PlaceHelper(const std::string& path) const {
    std::string helperFolder = path;
    while (helperFolder.ends_with('/')) helperFolder.pop_back();
    helperFolder += "/Helpers";
    // A helper file is made only for an absolute path to an existing folder with no Helpers yet.
    // Relative, missing or non-folder paths just yield a path for the link to point at.
    if (path.starts_with('/') && IsFolder(path) && !IsFolder(helperFolder)) {
      MakeFolder(helperFolder);
      WriteFile(helperFolder + "/LoginHelper", "helper\n", 0755);
    }
    return helperFolder + "/LoginHelper";
  }
  // Points the link to the running executable at `helper`.
  void RunFrom(const std::string& helper) const {
    // A symlink cannot be made over an existing name, so the old link is removed first; the
    // unlink's failure when no link exists is ignored.
    unlink(link_.c_str());
    backend_test::MakeSymlink(helper, link_);
  }
  bool Launch(const std::string& path, std::chrono::milliseconds patience = LaunchLock::kPatience) const {
    // A new Launcher on each call, given link_ and temp_, so no object state carries from one open
    // to the next.
    return Launcher({"/proc", link_.c_str(), temp_.c_str()}, patience).Open(path);
  }
  std::string Executable() const { return bundle_ + "/Contents/MacOS/Varnello"; }
  // getuid, since the fixture runs as itself; with the "openitem-" prefix, this matches the name
  // the lock tests expect.
  std::string LockFolder() const { return temp_ + "/openitem-" + std::to_string(getuid()); }

  backend_test::TempDir root_;
  const std::string temp_ = root_ / "tmp";
  const std::string link_ = root_ / "running-executable";
  // A unique identifier keeps lock files of separate tests apart.
  const std::string identifier_ = backend_test::UniqueIdentifier();
  std::string bundle_;
};

TEST_F(OpenItemTest, StartsTheApplicationOnce) {
  ASSERT_TRUE(Open(bundle_));
  const auto started = ProcessesUnder(root_.path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(backend_test::ExecutableOf(started[0]), Executable());
  // A trailing slash names the same bundle: the open still succeeds, and the process list, pids
  // included, is unchanged.
  EXPECT_TRUE(Open(bundle_ + "/"));
  EXPECT_EQ(ProcessesUnder(root_.path()), started);
}

TEST_F(OpenItemTest, StartsNothingWhenTheApplicationRuns) {
  // Started straight from the executable with no Open, yet Open must notice it and succeed without
  // starting another.
  const backend_test::Child parent(Executable());
  EXPECT_TRUE(Open(bundle_));
  EXPECT_EQ(ProcessesUnder(root_.path()), std::vector<pid_t>{parent.pid()});
}

TEST_F(OpenItemTest, ConcurrentOpensStartOneCopy) {
  constexpr int kOpeners = 20;
  // The helper is placed once, before the threads start, since RunFrom unlinks and relinks the
  // shared link_ and would race across threads.
  RunFrom(PlaceHelper(bundle_));
  // The latch frees all 20 threads together, so their opens overlap as much as possible.
  std::latch start(kOpeners);
  // -1 marks a thread that never stored a result, -2 one that threw, and 1 and 0 the bool; all 20
  // are expected to be 1.
  std::vector<int> results(kOpeners, -1);
  std::vector<std::thread> openers;
  for (int i = 0; i < kOpeners; ++i) {
    openers.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        results[i] = Launch(bundle_);
      } catch (...) {
        results[i] = -2;
      }
    });
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(results, std::vector<int>(kOpeners, 1));
  EXPECT_EQ(ProcessesUnder(root_.path()).size(), 1u);
}

// Names the parent lookup takes for a bundle: ".app" in any letter case, or
// alone. The launch and the scan must agree, or each helper run would start
// another copy.
struct BundleName {
  const char* name;
  const char* folder;
};

void PrintTo(const BundleName& value, std::ostream* out) { *out << value.name; }

class BundleNameTest : public OpenItemTest, public testing::WithParamInterface<BundleName> {};

TEST_P(BundleNameTest, StartsOnceToo) {
  // For the case ".app", the bundle becomes <root>/.app.
  const std::string renamed = root_ / GetParam().folder;
  ASSERT_EQ(rename(bundle_.c_str(), renamed.c_str()), 0);
  ASSERT_TRUE(Open(renamed));
  EXPECT_TRUE(Open(renamed));
  const auto started = ProcessesUnder(root_.path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(backend_test::ExecutableOf(started[0]), renamed + "/Contents/MacOS/Varnello");
}

INSTANTIATE_TEST_SUITE_P(Names, BundleNameTest,
                         testing::Values(BundleName{"UpperCaseExtension", "Varnello.APP"},
                                         BundleName{"OnlyTheExtension", ".app"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenItemTest, FallsBackToTheBundleNameForTheExecutable) {
  // The plist is rewritten through the one-argument XmlInfoPlist; a bundle <root>/<name>.app is
  // then expected to start Contents/MacOS/<name>.
  WriteFile(bundle_ + "/Contents/Info.plist", backend_test::XmlInfoPlist(identifier_));
  ASSERT_TRUE(Open(bundle_));
  const auto started = ProcessesUnder(root_.path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(backend_test::ExecutableOf(started[0]), Executable());
}

// The caller's ignored and blocked signals, open descriptors and standard
// streams must not reach the application.
TEST_F(OpenItemTest, StartsTheApplicationInACleanState) {
  // The probe bundle's program writes a report to the path passed in LINUX_BACKEND_PROBE_REPORT,
  // and the test reads it back.
  const std::string probe =
      backend_test::MakeBundle(root_.path(), "Probe", backend_test::UniqueIdentifier(), PROBE_PROGRAM);
  const std::string reportPath = root_ / "report";
  ASSERT_EQ(setenv("LINUX_BACKEND_PROBE_REPORT", reportPath.c_str(), 1), 0);
  // This variable is expected to come back unchanged: the environment passes through while the
  // other state does not.
  ASSERT_EQ(setenv("LINUX_BACKEND_PROBE_MARK", "passed-through", 1), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // Ignored dispositions survive exec, so the launched program would inherit an ignored SIGUSR1
  // unless it is reset.
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  // A blocked mask also survives exec; this blocks SIGUSR2 on the calling thread.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  // A descriptor without O_CLOEXEC stays open across exec unless the launch closes it; the report
  // must list only 0, 1 and 2.
  const int inherited = open("/dev/zero", O_RDONLY);  // without O_CLOEXEC

  const bool opened = Open(probe);

  // Restored before any ASSERT, since a failing ASSERT returns at once and would leave this
  // process altered for later tests.
  close(inherited);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  unsetenv("LINUX_BACKEND_PROBE_MARK");
  unsetenv("LINUX_BACKEND_PROBE_REPORT");

  ASSERT_TRUE(opened);
  // The application runs on its own, so the report may appear only after Open has returned.
  ASSERT_TRUE(backend_test::WaitFor([&] { return access(reportPath.c_str(), F_OK) == 0; }));
  auto report = ParseReport(backend_test::ReadFile(reportPath));
  EXPECT_EQ(report["argc"], "1");
  EXPECT_EQ(report["argv0"], probe + "/Contents/MacOS/Probe");
  // Session leader, root working folder and /dev/null streams together show the program was
  // detached from the caller.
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
  // Set for cases that chown to kOtherSpareUser.
  bool needsRoot = false;  // to give a file to another user
};

void PrintTo(const UnfitCase& value, std::ostream* out) { *out << value.name; }

std::string WithExecutableKey(const std::string& bundle, const std::string& value) {
  // A fresh identifier plus the given executable value; the bundle path is returned unchanged for
  // opening.
  WriteFile(bundle + "/Contents/Info.plist",
            backend_test::XmlInfoPlist(backend_test::UniqueIdentifier(), value));
  return bundle;
}

// Gives `path` to another user; returns `bundle`.
std::string GiveTo(const std::string& path, const std::string& bundle) {
  // Throws instead of using ASSERT, because gtest ASSERTs need a void function and this one
  // returns a string. lchown changes a symlink's own owner.
  if (lchown(path.c_str(), backend_test::kOtherSpareUser, backend_test::kOtherSpareUser) != 0) {
    throw std::system_error(errno, std::generic_category(), "lchown " + path);
  }
  return bundle;
}

// A runnable copy of the parent outside the bundle, at <root>/outside.
std::string Outside(const std::string& root) {
  // A working program, so refusal comes from where it lies, not from its being unrunnable.
  MakeFolder(root + "/outside");
  backend_test::CopyFile(SAMPLE_PARENT, root + "/outside/Varnello");
  return root + "/outside";
}

// Each case is expected to make Open return false and start no process.
const UnfitCase kUnfitCases[] = {
    {"ExecutableDotDot", [](auto& b, auto&) { return WithExecutableKey(b, ".."); }},
    {"ExecutableDot", [](auto& b, auto&) { return WithExecutableKey(b, "."); }},
    {"ExecutableWithSlash",
     [](auto& b, auto&) {
       // "a/b" names a real runnable file, so the slash alone must cause refusal.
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
       // A link to a file in the same folder is refused too.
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
       // Everything moves outside and Contents links back to it, so the contents stay fit and only
       // the link's leaving the bundle differs.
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
       // 0644 clears every execute bit.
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
       // A FIFO with execute bits; Open is expected to report false rather than hang on it.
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
       // The identifier is an integer, not a string.
       WriteFile(b + "/Contents/Info.plist",
                 "<plist><dict><key>CFBundleIdentifier</key><integer>1</integer></dict></plist>");
       return b;
     }},
    {"NotNamedApp",
     [](auto& b, auto& r) {
       // Same contents, but the folder has no extension.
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
    {"ScriptWithoutItsInterpreter",
     [](auto& b, auto&) {
       // The file is marked executable, but exec fails because the interpreter does not exist, and
       // Open must report that as false.
       WriteFile(b + "/Contents/MacOS/Varnello", "#!/nonexistent/interpreter\n", 0755);
       return b;
     }},
    // Another user could have put them in a shared folder.
    {"BundleOfAnotherUser", [](auto& b, auto&) { return GiveTo(b, b); }, true},
    {"ContentsOfAnotherUser", [](auto& b, auto&) { return GiveTo(b + "/Contents", b); }, true},
    {"InfoPlistOfAnotherUser", [](auto& b, auto&) { return GiveTo(b + "/Contents/Info.plist", b); }, true},
    {"MacOSOfAnotherUser", [](auto& b, auto&) { return GiveTo(b + "/Contents/MacOS", b); }, true},
    {"ExecutableOfAnotherUser", [](auto& b, auto&) { return GiveTo(b + "/Contents/MacOS/Varnello", b); }, true},
};

class UnfitBundleTest : public OpenItemTest, public testing::WithParamInterface<UnfitCase> {};

TEST_P(UnfitBundleTest, StartsNothing) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // The bundle is altered before Open, so PlaceHelper sees the altered layout; for a path that is
  // not a folder, no helper file is made.
  const std::string path = GetParam().make(bundle_, root_.path());
  EXPECT_FALSE(Open(path));
  EXPECT_EQ(ProcessesUnder(root_.path()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Bundles, UnfitBundleTest, testing::ValuesIn(kUnfitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through os.h, from the running test program: a bundle that does not hold
// it is not opened, however fit.
TEST_F(OpenItemTest, PublicFunctionOpensOnlyTheBundleOfTheRunningProgram) {
  // No RunFrom here: the running program is the test binary, which does not lie inside bundle_.
  EXPECT_FALSE(OpenItem(bundle_));
  EXPECT_EQ(ProcessesUnder(root_.path()), std::vector<pid_t>{});
}

// The bundle asked for must be the one the running executable lies in, as
// the folders are now; the request's path alone proves nothing.
TEST_F(OpenItemTest, OpensOnlyAFolderAboveTheRunningExecutable) {
  // "Other" shares identifier_, so only the helper's location tells the two bundles apart.
  const std::string other = backend_test::MakeBundle(root_.path(), "Other", identifier_, SAMPLE_PARENT);
  MakeFolder(other + "/Helpers");
  WriteFile(other + "/Helpers/LoginHelper", "helper\n", 0755);
  EXPECT_FALSE(OpenRunningFrom(bundle_, other + "/Helpers/LoginHelper")) << "another bundle's helper";
  EXPECT_FALSE(OpenRunningFrom(bundle_, root_ / "gone/Helpers/LoginHelper")) << "a helper that is gone";
  // The ".." steps lead back to bundle_ itself, yet the request must still be refused.
  EXPECT_FALSE(OpenRunningFrom(bundle_ + "/Contents/../../Varnello.app", bundle_ + "/Helpers/LoginHelper"))
      << "a path with \"..\" steps";
  // The helper file is no folder above itself.
  EXPECT_FALSE(OpenRunningFrom(bundle_ + "/Helpers/LoginHelper", bundle_ + "/Helpers/LoginHelper"))
      << "the executable itself";
  EXPECT_EQ(ProcessesUnder(root_.path()), std::vector<pid_t>{});
}

// The interpreter reads the script through a descriptor that must still be
// open after exec.
TEST_F(OpenItemTest, StartsAScriptExecutable) {
  const std::string mark = root_ / "mark";
  // The path is quoted inside the script; the mark file's appearance shows the interpreter ran it.
  WriteFile(bundle_ + "/Contents/MacOS/Varnello", "#!/bin/sh\necho started > '" + mark + "'\n", 0755);
  ASSERT_TRUE(Open(bundle_));
  EXPECT_TRUE(backend_test::WaitFor([&] { return access(mark.c_str(), F_OK) == 0; }));
}

// Nothing in the lock's place, nor a lock never let go, keeps the
// application from starting.
struct LockTroubleCase {
  const char* name;
  bool needsRoot;
  std::function<void(const std::string& lockFolder, const std::string& identifier)> make;
};

void PrintTo(const LockTroubleCase& value, std::ostream* out) { *out << value.name; }

// Each case spoils the user's lock folder place; unlike the lock tests, the launch must go ahead
// anyway.
const LockTroubleCase kLockTroubles[] = {
    {"FolderSymlink", false, [](auto& f, auto&) { backend_test::MakeSymlink("/", f); }},
    {"FolderIsAFile", false, [](auto& f, auto&) { WriteFile(f, ""); }},
    {"FolderOfAnotherUser", true,
     [](auto& f, auto&) {
       MakeFolder(f, 0700);
       // The returned path is ignored; only the chown matters.
       GiveTo(f, f);
     }},
    {"LockFileOfAnotherUser", true,
     [](auto& f, auto& identifier) {
       MakeFolder(f, 0777);
       WriteFile(f + "/" + LockFileName(identifier), "", 0666);
       GiveTo(f + "/" + LockFileName(identifier), f);
     }},
};

class LockTroubleTest : public OpenItemTest, public testing::WithParamInterface<LockTroubleCase> {};

TEST_P(LockTroubleTest, StillStartsTheApplicationOnce) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  GetParam().make(LockFolder(), identifier_);
  EXPECT_TRUE(Open(bundle_));
  // The second open must still find the first copy running, though the lock could not be used.
  EXPECT_TRUE(Open(bundle_));
  EXPECT_EQ(ProcessesUnder(root_.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Places, LockTroubleTest, testing::ValuesIn(kLockTroubles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenItemTest, StartsTheApplicationWhenTheLockIsNeverLetGo) {
  MakeFolder(LockFolder(), 0700);
  const int folder = open(LockFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Held by this process for the whole test, so the launch's lock attempt can never succeed.
  const LaunchLock stuck(folder, identifier_, getuid());
  close(folder);
  // 100 ms patience lets the wait give up quickly, after which the application is expected to
  // start once anyway.
  EXPECT_TRUE(Open(bundle_, std::chrono::milliseconds(100)));
  EXPECT_EQ(ProcessesUnder(root_.path()).size(), 1u);
}

}  // namespace
}  // namespace platform::os::backend
