// The /proc scan over a fake proc tree, where every odd entry can be laid out.
#include "process_scan.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "os/os.h"
#include "support/backend_test_support.h"

namespace platform::os::backend {
namespace {

using backend_test::MakeFolder;
using backend_test::MakeSymlink;
using backend_test::WriteFile;

struct BundleCase {
  const char* name;
  const char* executable;
  std::optional<std::string_view> bundle;
};

void PrintTo(const BundleCase& value, std::ostream* out) { *out << value.executable; }

class BundleOfExecutableTest : public testing::TestWithParam<BundleCase> {};

TEST_P(BundleOfExecutableTest, FindsTheBundleFolder) {
  EXPECT_EQ(BundleOfExecutable(GetParam().executable), GetParam().bundle);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BundleOfExecutableTest,
    testing::Values(BundleCase{"Installed", "/Applications/Varnello.app/Contents/MacOS/Varnello",
                               "/Applications/Varnello.app"},
                    BundleCase{"Short", "/A.app/Contents/MacOS/a", "/A.app"},
                    // Letter case as the parent lookup and the launcher see it.
                    BundleCase{"UpperCaseExtension", "/x/Varnello.APP/Contents/MacOS/Varnello", "/x/Varnello.APP"},
                    BundleCase{"Deleted", "/x/Varnello.app/Contents/MacOS/Varnello (deleted)", "/x/Varnello.app"},
                    BundleCase{"NoName", "/x/Varnello.app/Contents/MacOS/", std::nullopt},
                    BundleCase{"InASubfolder", "/x/Varnello.app/Contents/MacOS/sub/Varnello", std::nullopt},
                    BundleCase{"OutsideMacOS", "/x/Varnello.app/Contents/Varnello", std::nullopt},
                    BundleCase{"NoExtension", "/x/Varnello/Contents/MacOS/Varnello", std::nullopt},
                    BundleCase{"OnlyAnExtension", "/x/.app/Contents/MacOS/Varnello", "/x/.app"},
                    BundleCase{"NoBundle", "/Contents/MacOS/Varnello", std::nullopt},
                    BundleCase{"Relative", "x/Varnello.app/Contents/MacOS/Varnello", std::nullopt},
                    BundleCase{"Plain", "/usr/bin/varnello", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A fake /proc beside two bundles; entries are added per test.
class FakeProcTest : public testing::Test {
 protected:
  void SetUp() override {
    // Readable by the spare user some tests scan as.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    MakeFolder(proc_);
    for (const char* name : {"Varnello", "Other", "Extra"}) {
      const std::string bundle = root_ / (std::string(name) + ".app");
      MakeFolder(bundle);
      MakeFolder(bundle + "/Contents");
      MakeFolder(bundle + "/Contents/MacOS");
      WriteFile(bundle + "/Contents/MacOS/" + name, "");
    }
    WriteFile(root_ / "Varnello.app/Contents/Info.plist", backend_test::XmlInfoPlist(kIdentifier));
    WriteFile(root_ / "Other.app/Contents/Info.plist", backend_test::XmlInfoPlist("com.example.Other"));
    WriteFile(root_ / "Extra.app/Contents/Info.plist",
              backend_test::XmlInfoPlist(std::string(kIdentifier) + ".Extra"));
  }

  // A process entry whose exe links to `exe` and whose status names `user`.
  void AddProcess(const std::string& pid, const std::string& exe, uid_t user) {
    MakeFolder(proc_ + "/" + pid);
    MakeSymlink(exe, proc_ + "/" + pid + "/exe");
    WriteFile(proc_ + "/" + pid + "/status", "Name:\tVarnello\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t" +
                                                 pid + "\nUid:\t" + std::to_string(user) +
                                                 "\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
  }

  // In pid order: a fake tree lists its entries in any order.
  std::vector<int> Find(pid_t self = 1) const {
    auto found = ProcessScanner(proc_.c_str()).Find(kIdentifier, user_, self);
    std::sort(found.begin(), found.end());
    return found;
  }

  static constexpr std::string_view kIdentifier = "com.pemdarix.Varnello";
  // Not root, which owns the tree when we run as root; else ourselves, who
  // own it: either way the tree is trusted for this user's processes.
  const uid_t user_ = geteuid() == 0 ? 1234 : geteuid();
  backend_test::TempDir root_;
  const std::string proc_ = root_ / "proc";
  const std::string varnello_ = root_ / "Varnello.app/Contents/MacOS/Varnello";
};

TEST_F(FakeProcTest, CountsOnlyTheUsersOtherProcessesOfTheBundle) {
  AddProcess("100", varnello_, user_);
  AddProcess("101", varnello_ + " (deleted)", user_);  // replaced while running
  AddProcess("102", root_ / "Other.app/Contents/MacOS/Other", user_);
  AddProcess("106", root_ / "Extra.app/Contents/MacOS/Extra", user_);  // identifier extends the parent's
  AddProcess("103", "/usr/bin/varnello", user_);
  AddProcess("104", varnello_, user_ + 1);
  AddProcess("105", varnello_, user_);  // the caller
  AddProcess("self", varnello_, user_);
  AddProcess("99999999999", varnello_, user_);
  EXPECT_EQ(Find(105), (std::vector<int>{100, 101}));
}

TEST_F(FakeProcTest, SkipsEntriesThatAreGoneOrUnreadable) {
  AddProcess("100", varnello_, user_);
  MakeFolder(proc_ + "/200");  // kernel thread, zombie or vanished: no exe
  MakeFolder(proc_ + "/201");
  MakeFolder(proc_ + "/201/exe");  // not a link
  WriteFile(proc_ + "/202", "");   // not a folder
  MakeFolder(proc_ + "/203");      // vanished before its status was read
  MakeSymlink(varnello_, proc_ + "/203/exe");
  AddProcess("204", varnello_, user_);  // status without a Uid line
  WriteFile(proc_ + "/204/status", "Name:\tVarnello\n");
  AddProcess("205", root_ / "Gone.app/Contents/MacOS/Gone", user_);  // bundle deleted
  AddProcess("206", varnello_, user_);
  ASSERT_EQ(chmod((proc_ + "/206").c_str(), 0), 0);  // another user's process, as a normal user sees it
  // Root could read 206: scan as the normal user the helper runs as.
  EXPECT_EQ(backend_test::RunAsNormalUser([&] { return Find() == std::vector<int>{100} ? 0 : 1; }), 0);
}

// A bundle counts for a user's process only when the user or root owns its
// folder, Contents and Info.plist: another user may remake a deleted one.
struct OwnerCase {
  const char* name;
  const char* path;  // below the bundle, given to another user; nullptr: all the user's
  bool counts;
};

void PrintTo(const OwnerCase& value, std::ostream* out) { *out << value.name; }

class BundleOwnerTest : public FakeProcTest, public testing::WithParamInterface<OwnerCase> {};

TEST_P(BundleOwnerTest, DecidesWhetherTheBundleCounts) {
  if (GetParam().path != nullptr && geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::string bundle = root_ / "Varnello.app";
  for (const char* path : {"", "/Contents", "/Contents/Info.plist"}) {
    ASSERT_EQ(lchown((bundle + path).c_str(), user_, user_), 0);
  }
  if (GetParam().path != nullptr) {
    ASSERT_EQ(lchown((bundle + GetParam().path).c_str(), user_ + 1, user_ + 1), 0);
  }
  AddProcess("100", varnello_ + " (deleted)", user_);
  EXPECT_EQ(Find(), GetParam().counts ? std::vector<int>{100} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Owners, BundleOwnerTest,
                         testing::Values(OwnerCase{"AllTheUsers", nullptr, true},
                                         OwnerCase{"BundleOfAnotherUser", "", false},
                                         OwnerCase{"ContentsOfAnotherUser", "/Contents", false},
                                         OwnerCase{"InfoPlistOfAnotherUser", "/Contents/Info.plist", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeProcTest, MissingProcRootIsAnError) {
  EXPECT_THROW(ProcessScanner((root_ / "none").c_str()).Find(kIdentifier, user_, 1), SystemError);
}

// Info.plist opens, counted by inotify: one per bundle, none for processes
// that are not in a bundle or not the user's.
TEST_F(FakeProcTest, ReadsEachBundlesInfoPlistOnceAndOnlyForTheUsersBundles) {
  MakeFolder(root_ / "Plain");
  MakeFolder(root_ / "Plain/Contents");
  MakeFolder(root_ / "Plain/Contents/MacOS");
  WriteFile(root_ / "Plain/Contents/Info.plist", backend_test::XmlInfoPlist(kIdentifier));
  for (const char* pid : {"100", "101", "102"}) AddProcess(pid, varnello_, user_);
  AddProcess("103", root_ / "Plain/Contents/MacOS/Varnello", user_);
  AddProcess("104", root_ / "Other.app/Contents/MacOS/Other", user_ + 1);

  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  for (const char* folder : {"Varnello.app/Contents", "Plain/Contents", "Other.app/Contents"}) {
    ASSERT_GE(inotify_add_watch(watcher, (root_ / folder).c_str(), IN_OPEN), 0);
  }
  EXPECT_EQ(Find(), (std::vector<int>{100, 101, 102}));

  std::vector<std::string> opened;  // "<watch>:<name>"
  alignas(inotify_event) char events[4096];
  ssize_t length;
  while ((length = read(watcher, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::strcmp(event->name, "Info.plist") == 0) {
        opened.push_back(std::to_string(event->wd));
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watcher);
  EXPECT_EQ(opened, std::vector<std::string>{"1"});  // Varnello.app's, once
}

}  // namespace
}  // namespace platform::os::backend
