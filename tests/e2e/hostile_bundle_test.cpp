// Broken and hostile parent bundles, each run through the real helper. The
// helper must end cleanly (exit status 0, nothing written) in bounded time
// and start nothing but the parent bundle's own executable: traps wait in
// the places a mistake would lead to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "isolation.h"
#include "scene.h"
#include "support/backend_test_support.h"

namespace e2e {
namespace {

using backend_test::BinaryPlistWriter;
using backend_test::MakeFolder;
using backend_test::MakeSymlink;
using backend_test::WriteFile;

void Check(int result, const std::string& what) {
  if (result != 0) throw std::system_error(errno, std::generic_category(), what);
}

void Remove(const std::string& path) { Check(remove(path.c_str()), "remove " + path); }
void MakeFifo(const std::string& path) { Check(mkfifo(path.c_str(), 0755), "mkfifo " + path); }

std::string MacOS(const Scene& scene) { return scene.bundle + "/Contents/MacOS"; }
std::string InfoPlist(const Scene& scene) { return scene.bundle + "/Contents/Info.plist"; }

std::string XmlInfo(std::string_view executable, std::string_view extra = {}) {
  return backend_test::XmlInfoPlist(kParentIdentifier, executable, extra);
}

// A binary Info.plist, optionally with an array nested `depth` levels deep.
std::string BinaryInfo(std::string_view executable, std::size_t depth = 0) {
  BinaryPlistWriter writer;
  std::vector<std::pair<std::size_t, std::size_t>> entries{
      {writer.String("CFBundleIdentifier"), writer.String(kParentIdentifier)},
      {writer.String("CFBundleExecutable"), writer.String(executable)}};
  if (depth > 0) {
    std::size_t nested = writer.Array({});
    for (std::size_t level = 1; level < depth; ++level) nested = writer.Array({nested});
    entries.emplace_back(writer.String("Nested"), nested);
  }
  return writer.Write(writer.Dict(std::move(entries)));
}

std::string NestedXmlInfo(std::size_t depth) {
  std::string nested = "<key>Nested</key>";
  for (std::size_t level = 0; level < depth; ++level) nested += "<array>";
  for (std::size_t level = 0; level < depth; ++level) nested += "</array>";
  return XmlInfo("Varnello", nested);
}

std::string Garbage(std::size_t size) {
  std::mt19937 random(20240601);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// root/outside, holding a trap named like the parent's executable.
std::string Outside(const Scene& scene) {
  const std::string outside = scene.root + "/outside";
  MakeFolder(outside);
  PlaceTrap(outside + "/Varnello");
  return outside;
}

UniqueFd OpenFolder(int at, const std::string& name) {
  UniqueFd folder(openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw std::system_error(errno, std::generic_category(), "open " + name);
  return folder;
}

// Moves the parent bundle, as `name`, into the folder open at `folder`
// whose path is `path`; the helper is started from that folder.
void Relocate(Scene& scene, UniqueFd folder, const std::string& path, const std::string& name) {
  Check(renameat(AT_FDCWD, scene.bundle.c_str(), folder.get(), name.c_str()), "renameat " + name);
  scene.bundle = path + "/" + name;
  scene.executable = scene.bundle + "/Contents/MacOS/Varnello";
  scene.helper = name + "/" + kHelperInBundle;
  scene.helperFolder = std::move(folder);
}

void MoveInto(Scene& scene, const std::string& folder, const std::string& name) {
  if (folder != scene.root) MakeFolder(folder);
  Relocate(scene, OpenFolder(AT_FDCWD, folder), folder, name);
}

// Makes a chain of folders below the scene's root, made and opened one by
// one since the whole path may be too long for the system to take; the last
// one's path has exactly `length` bytes and is stored in `path`.
UniqueFd DeepFolder(const Scene& scene, std::size_t length, std::string& path) {
  path = scene.root;
  UniqueFd folder = OpenFolder(AT_FDCWD, scene.root);
  while (path.size() < length) {
    const std::size_t left = length - path.size();  // a slash and a name
    // Names of at most NAME_MAX bytes, leaving at least one for the last.
    const std::size_t size = left - 1 <= NAME_MAX ? left - 1 : std::min<std::size_t>(NAME_MAX, left - 3);
    const std::string name(size, 'd');
    Check(mkdirat(folder.get(), name.c_str(), 0755), "mkdirat");
    folder = OpenFolder(folder.get(), name);
    path += "/" + name;
  }
  return folder;
}

// Moves the parent bundle so that the helper's path has `length` bytes.
void MoveDeep(Scene& scene, std::size_t length) {
  const std::size_t tail = std::strlen("/Varnello.app/") + std::strlen(kHelperInBundle);
  std::string path;
  UniqueFd folder = DeepFolder(scene, length - tail, path);
  Relocate(scene, std::move(folder), path, "Varnello.app");
}

enum class Outcome { kNothingStarts, kParentStarts };

struct HostileCase {
  const char* name;
  Outcome outcome;
  void (*make)(Scene& scene);
  // Files of another user are involved: needs root, and the helper runs as
  // kSpareUser, beside them.
  bool anotherUser = false;
};

// Gives `path` and everything in it to kOtherSpareUser.
void GiveToAnotherUser(const std::string& path) {
  const uid_t other = backend_test::kOtherSpareUser;
  Check(lchown(path.c_str(), other, other), "lchown " + path);
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    Check(lchown(entry.path().c_str(), other, other), "lchown " + entry.path().string());
  }
}

// Starts of the helper for a case: as the scenario, or as kSpareUser.
std::vector<HelperStart> StartsFor(const HostileCase& hostile) {
  if (!hostile.anotherUser) return {HelperStart{}};
  return {HelperStart{backend_test::kSpareUser, std::nullopt}};
}

void PrintTo(const HostileCase& value, std::ostream* out) { *out << value.name; }

constexpr Outcome kNothing = Outcome::kNothingStarts;
constexpr Outcome kParent = Outcome::kParentStarts;

const HostileCase kHostileCases[] = {
    // CFBundleExecutable
    {"ExecutableDotDot", kNothing, [](Scene& s) { s.WriteInfoPlist(XmlInfo("..")); }},
    {"ExecutableClimbingOut", kNothing,
     [](Scene& s) {
       Outside(s);
       s.WriteInfoPlist(XmlInfo("../../../outside/Varnello"));
     }},
    {"ExecutableInASubfolder", kNothing,
     [](Scene& s) {
       MakeFolder(MacOS(s) + "/sub");
       PlaceTrap(MacOS(s) + "/sub/Varnello");
       s.WriteInfoPlist(XmlInfo("sub/Varnello"));
     }},
    {"ExecutableAbsolute", kNothing, [](Scene& s) { s.WriteInfoPlist(XmlInfo(Outside(s) + "/Varnello")); }},
    // Cut at the NUL, the name would be the trap's.
    {"ExecutableWithNulInXml", kNothing,
     [](Scene& s) {
       PlaceTrap(MacOS(s) + "/Trap");
       s.WriteInfoPlist(XmlInfo("Trap&#0;Varnello"));
     }},
    {"ExecutableWithNulInBinary", kNothing,
     [](Scene& s) {
       PlaceTrap(MacOS(s) + "/Trap");
       s.WriteInfoPlist(BinaryInfo(std::string_view("Trap\0Varnello", 13)));
     }},
    {"ExecutableEmpty", kNothing, [](Scene& s) { s.WriteInfoPlist(XmlInfo("")); }},
    {"ExecutableNameOfNameMax", kParent,
     [](Scene& s) {
       const std::string name(NAME_MAX, 'v');
       s.executable = MacOS(s) + "/" + name;
       backend_test::CopyFile(SAMPLE_PARENT, s.executable);
       s.WriteInfoPlist(XmlInfo(name));
     }},
    {"ExecutableNameBeyondNameMax", kNothing, [](Scene& s) { s.WriteInfoPlist(XmlInfo(std::string(NAME_MAX + 1, 'v'))); }},
    // A value that is not a string counts as absent: the bundle's name gives
    // the executable.
    {"ExecutableNotAString", kParent,
     [](Scene& s) {
       PlaceTrap(MacOS(s) + "/Trap");
       s.WriteInfoPlist(backend_test::XmlInfoPlist(kParentIdentifier, {},
                                                   "<key>CFBundleExecutable</key><array><string>Trap</string></array>"));
     }},

    // The interpreter is handed the script through a descriptor of it.
    {"ExecutableIsAScript", kParent,
     [](Scene& s) {
       const std::string real = MacOS(s) + "/Varnello-real";
       Check(rename(s.executable.c_str(), real.c_str()), "rename");
       s.executable = real;
       WriteFile(MacOS(s) + "/Start", "#!/bin/sh\nexec '" + real + "'\n", 0755);
       s.WriteInfoPlist(XmlInfo("Start"));
     }},

    // The executable file
    {"ExecutableSymlinkLeavingTheBundle", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       MakeSymlink(Outside(s) + "/Varnello", s.executable);
     }},
    {"MacOSSymlinkLeavingTheBundle", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       Remove(MacOS(s));
       MakeSymlink(Outside(s), MacOS(s));
     }},
    {"ExecutableSymlinkLoop", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       MakeSymlink("Varnello", s.executable);
     }},
    {"MacOSSymlinkLoop", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       Remove(MacOS(s));
       MakeSymlink("MacOS", MacOS(s));
     }},
    {"ExecutableNotExecutable", kNothing, [](Scene& s) { Check(chmod(s.executable.c_str(), 0644), "chmod"); }},
    {"ExecutableIsAFolder", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       MakeFolder(s.executable);
     }},
    {"ExecutableIsAFifo", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       MakeFifo(s.executable);
     }},
    {"ExecutableMissing", kNothing, [](Scene& s) { Remove(s.executable); }},
    {"MacOSMissing", kNothing,
     [](Scene& s) {
       Remove(s.executable);
       Remove(MacOS(s));
     }},

    // Info.plist
    {"InfoPlistMissing", kNothing, [](Scene& s) { Remove(InfoPlist(s)); }},
    {"InfoPlistGarbage", kNothing, [](Scene& s) { s.WriteInfoPlist(Garbage(4096)); }},
    {"InfoPlistTruncatedXml", kNothing,
     [](Scene& s) {
       const std::string xml = XmlInfo("Varnello");
       s.WriteInfoPlist(xml.substr(0, xml.size() / 2));
     }},
    {"InfoPlistTruncatedBinary", kNothing,
     [](Scene& s) {
       const std::string binary = BinaryInfo("Varnello");
       s.WriteInfoPlist(binary.substr(0, binary.size() - 16));
     }},
    {"InfoPlistBinary", kParent, [](Scene& s) { s.WriteInfoPlist(BinaryInfo("Varnello")); }},
    {"InfoPlistFifo", kNothing,
     [](Scene& s) {
       Remove(InfoPlist(s));
       MakeFifo(InfoPlist(s));
     }},
    {"InfoPlistOf30MB", kNothing,
     [](Scene& s) {
       s.WriteInfoPlist(XmlInfo("Varnello", "<key>Padding</key><string>" + std::string(30 << 20, 'x') + "</string>"));
     }},
    {"InfoPlistNested60000LevelsXml", kNothing, [](Scene& s) { s.WriteInfoPlist(NestedXmlInfo(60000)); }},
    {"InfoPlistNested60000LevelsBinary", kNothing, [](Scene& s) { s.WriteInfoPlist(BinaryInfo("Varnello", 60000)); }},
    // As deep as fits in the size an Info.plist may have.
    {"InfoPlistNested15000LevelsXml", kNothing, [](Scene& s) { s.WriteInfoPlist(NestedXmlInfo(15000)); }},
    {"InfoPlistNested25000LevelsBinary", kNothing, [](Scene& s) { s.WriteInfoPlist(BinaryInfo("Varnello", 25000)); }},
    {"IdentifierNotAString", kNothing,
     [](Scene& s) {
       s.WriteInfoPlist(
           "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><integer>7</integer>"
           "<key>CFBundleExecutable</key><string>Varnello</string></dict></plist>");
     }},
    {"InfoPlistSymlinkLeavingTheBundle", kNothing,
     [](Scene& s) {
       PlaceTrap(MacOS(s) + "/Trap");
       const std::string outside = Outside(s);
       WriteFile(outside + "/Info.plist", XmlInfo("Trap"));
       Remove(InfoPlist(s));
       MakeSymlink(outside + "/Info.plist", InfoPlist(s));
     }},
    {"InfoPlistSymlinkLoop", kNothing,
     [](Scene& s) {
       Remove(InfoPlist(s));
       MakeSymlink("Info.plist", InfoPlist(s));
     }},
    {"InfoPlistIsAFolder", kNothing,
     [](Scene& s) {
       Remove(InfoPlist(s));
       MakeFolder(InfoPlist(s));
     }},

    // Paths
    {"NonUtf8FolderAbove", kParent, [](Scene& s) { MoveInto(s, s.root + "/\xff\xfe\x80", "Varnello.app"); }},
    {"NonUtf8BundleName", kParent, [](Scene& s) { MoveInto(s, s.root, "Varn\xe9llo.app"); }},
    {"LongNames", kParent,
     [](Scene& s) { MoveInto(s, s.root + "/" + std::string(NAME_MAX, 'd'), std::string(NAME_MAX - 4, 'v') + ".app"); }},
    {"HelperPathOfPathMaxMinusOne", kParent, [](Scene& s) { MoveDeep(s, PATH_MAX - 1); }},
    // Too long for the system to tell the helper where it is.
    {"HelperPathOfPathMax", kNothing, [](Scene& s) { MoveDeep(s, PATH_MAX); }},
    // The kernel gives the helper its path without the symlink.
    {"HelperStartedThroughASymlink", kParent,
     [](Scene& s) {
       MakeSymlink(s.root, s.root + "/link");
       s.helper = s.root + "/link/Varnello.app/" + kHelperInBundle;
     }},

    // Owners: only the user's own or root's bundle folders are launched from.
    {"ParentFolderOfAnotherUser", kNothing, [](Scene& s) { GiveToAnotherUser(s.bundle); }, true},
    {"ContentsOfAnotherUser", kNothing, [](Scene& s) { GiveToAnotherUser(s.bundle + "/Contents"); }, true},
};

class HostileBundleTest : public testing::TestWithParam<HostileCase> {
 protected:
  backend_test::TempDir root_;
};

TEST_P(HostileBundleTest, StartsNothingButTheParent) {
  const HostileCase& hostile = GetParam();
  if (hostile.anotherUser && geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  RunScenario([&] {
    Scene scene(root_.path());
    if (hostile.anotherUser) {
      ASSERT_EQ(chmod(scene.root.c_str(), 0755), 0);
    }
    hostile.make(scene);
    const HelperRun run = RunHelpers(scene.helper, scene.HelperFolder(), StartsFor(hostile))[0];
    EXPECT_TRUE(Clean(run)) << Describe(run);
    if (hostile.outcome == kParent) {
      // A parent started through a script runs its executable a moment later.
      const std::optional<FileId> parent = IdOf(scene.executable);
      backend_test::WaitFor([&] {
        const std::vector<pid_t> children = LiveChildren();
        return std::any_of(children.begin(), children.end(),
                           [&](pid_t pid) { return ExecutableIdOf(pid) == parent; });
      });
    }
    EXPECT_EQ(OnlyRunning(IdOf(scene.executable)).size(), hostile.outcome == kParent ? 1u : 0u);
    EXPECT_EQ(scene.TrapMarks(), std::vector<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostileBundleTest, testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parent bundle goes after the helper has been opened and before it
// runs (an update or a removal), and something else takes its place. The
// system still gives the helper its old path, but what is there now does not
// hold the helper, so nothing is launched. The bundle lies in root/Apps,
// which goes with it.
const HostileCase kReplacements[] = {
    {"Nothing", kNothing, [](Scene&) {}},
    {"EmptyFolder", kNothing,
     [](Scene& s) {
       MakeFolder(s.root + "/Apps");
       MakeFolder(s.bundle);
     }},
    {"RegularFile", kNothing,
     [](Scene& s) {
       MakeFolder(s.root + "/Apps");
       WriteFile(s.bundle, "not a bundle\n");
     }},
    {"Fifo", kNothing,
     [](Scene& s) {
       MakeFolder(s.root + "/Apps");
       MakeFifo(s.bundle);
     }},
    {"SymlinkLoop", kNothing,
     [](Scene& s) {
       MakeFolder(s.root + "/Apps");
       MakeSymlink("Varnello.app", s.bundle);
     }},
    {"SymlinkLoopAbove", kNothing, [](Scene& s) { MakeSymlink("Apps", s.root + "/Apps"); }},
    // The helper that runs is gone with the old bundle: whoever put the new
    // one there, it is not the bundle the helper runs from.
    {"NewCopyOfTheParent", kNothing,
     [](Scene& s) {
       MakeFolder(s.root + "/Apps");
       backend_test::MakeBundle(s.root + "/Apps", "Varnello", kParentIdentifier, SAMPLE_PARENT);
     }},
    // The user's folder lay in a folder all may write to (as /tmp); another
    // user re-creates it with a program of theirs as the parent.
    {"AnotherUsersProgramInItsPlace", kNothing,
     [](Scene& s) {
       MakeFolder(s.root + "/Apps");
       backend_test::MakeBundle(s.root + "/Apps", "Varnello", kParentIdentifier, TRAP_PROGRAM);
       GiveToAnotherUser(s.root + "/Apps");
     },
     true},
};

class ReplacedBundleTest : public testing::TestWithParam<HostileCase> {
 protected:
  backend_test::TempDir root_;
};

TEST_P(ReplacedBundleTest, StartsNothingFromWhatTakesItsPlace) {
  const HostileCase& replacement = GetParam();
  if (replacement.anotherUser && geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  RunScenario([&] {
    Scene scene(root_.path());
    if (replacement.anotherUser) {
      ASSERT_EQ(chmod(scene.root.c_str(), 01777), 0);
    }
    MoveInto(scene, scene.root + "/Apps", "Varnello.app");
    const UniqueFd helper(openat(scene.HelperFolder(), scene.helper.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(helper);
    std::filesystem::remove_all(scene.root + "/Apps");
    replacement.make(scene);

    const HelperRun run = RunHelpers("", helper.get(), StartsFor(replacement), AT_EMPTY_PATH)[0];
    EXPECT_TRUE(Clean(run)) << Describe(run);
    EXPECT_EQ(OnlyRunning(IdOf(scene.executable)).size(), replacement.outcome == kParent ? 1u : 0u);
    EXPECT_EQ(scene.TrapMarks(), std::vector<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedBundleTest, testing::ValuesIn(kReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

// The parent bundle and a stand-in trade places over and over while the
// helper runs, so that some runs find a folder where they looked and
// something else where they open. The helper cannot be stopped between the
// two, so the test runs it many times.
struct StandIn {
  const char* name;
  void (*make)(const std::string& path);
  // Trades places with the folder that holds the bundle, root/Apps, rather
  // than with the bundle.
  bool ancestor = false;
};

// A folder beside `path` holding a bundle of the parent's identifier whose
// executable is a trap.
std::string TrapBundleFolder(const std::string& path) {
  const std::string folder = path + "-traps";
  MakeFolder(folder);
  backend_test::MakeBundle(folder, "Varnello", kParentIdentifier, TRAP_PROGRAM);
  return folder;
}

void PrintTo(const StandIn& value, std::ostream* out) { *out << value.name; }

const StandIn kStandIns[] = {
    {"RegularFile", [](const std::string& path) { WriteFile(path, "not a bundle\n"); }},
    // Once in the bundle's place, it names itself.
    {"SymlinkLoop", [](const std::string& path) { MakeSymlink("Varnello.app", path); }},
    {"Fifo", MakeFifo},
    {"SymlinkToATrapBundle",
     [](const std::string& path) { MakeSymlink(TrapBundleFolder(path) + "/Varnello.app", path); }},
    {"AncestorSymlinkToTrapBundles", [](const std::string& path) { MakeSymlink(TrapBundleFolder(path), path); },
     true},
    // A real folder, whose trap bundle holds a copy of the helper where the
    // helper lies.
    {"AncestorFolderOfTrapBundles",
     [](const std::string& path) {
       MakeFolder(path);
       const std::string bundle = backend_test::MakeBundle(path, "Varnello", kParentIdentifier, TRAP_PROGRAM);
       MakeFolder(bundle + "/Contents/Library");
       MakeFolder(bundle + "/Contents/Library/LoginItems");
       InstallHelper(bundle + "/Contents/Library/LoginItems");
     },
     true},
    // A symlink to such a folder whose helper is the running one itself,
    // linked there: only not following the symlink keeps the trap out.
    {"AncestorSymlinkToTrapBundlesHoldingTheHelper",
     [](const std::string& path) {
       const std::string folder = TrapBundleFolder(path);
       const std::string bundle = folder + "/Varnello.app";
       MakeFolder(bundle + "/Contents/Library");
       MakeFolder(bundle + "/Contents/Library/LoginItems");
       InstallHelper(bundle + "/Contents/Library/LoginItems");
       const std::string helper = bundle + "/" + kHelperInBundle;
       const std::string running =
           path.substr(0, path.rfind('/')) + "/Apps/Varnello.app/" + kHelperInBundle;
       Remove(helper);
       Check(link(running.c_str(), helper.c_str()), "link " + helper);
       MakeSymlink(folder, path);
     },
     true},
};

class SwappedBundleTest : public testing::TestWithParam<StandIn> {
 protected:
  backend_test::TempDir root_;
};

TEST_P(SwappedBundleTest, NothingButTheParentEverStarts) {
  constexpr int kRuns = 20;
  RunScenario([&] {
    Scene scene(root_.path());
    if (GetParam().ancestor) MoveInto(scene, scene.root + "/Apps", "Varnello.app");
    const std::string swapped = GetParam().ancestor ? scene.root + "/Apps" : scene.bundle;
    const std::optional<FileId> parent = IdOf(scene.executable);
    const std::string standIn = scene.root + "/StandIn";
    GetParam().make(standIn);
    // Reaches the helper wherever its bundle is at the moment.
    const UniqueFd helper(openat(scene.HelperFolder(), scene.helper.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(helper);

    // Swaps only while a helper runs, letting others run between swaps: a
    // swapper spinning all along starves the rest of a small machine.
    std::atomic<bool> stop{false};
    std::atomic<bool> helperRunning{false};
    std::atomic<int> swapError{0};
    long swaps = 0;
    std::thread swapper([&] {
      while (!stop) {
        if (!helperRunning) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          continue;
        }
        if (renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, standIn.c_str(), RENAME_EXCHANGE) != 0) {
          swapError = errno;
          return;
        }
        ++swaps;
        std::this_thread::yield();
      }
    });
    for (int run = 0; run < kRuns; ++run) {
      helperRunning = true;
      const HelperRun helperRun = RunHelpers("", helper.get(), 1, AT_EMPTY_PATH)[0];
      helperRunning = false;
      EXPECT_TRUE(Clean(helperRun)) << Describe(helperRun);
      EXPECT_LE(OnlyRunning(parent).size(), 1u);
      KillChildren();  // so that the next run has to launch again
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(swapError, 0) << std::strerror(swapError);
    EXPECT_GT(swaps, 0);
    if (swaps % 2 != 0) {
      EXPECT_EQ(renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, standIn.c_str(), RENAME_EXCHANGE), 0);
    }
    EXPECT_EQ(scene.TrapMarks(), std::vector<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(StandIns, SwappedBundleTest, testing::ValuesIn(kStandIns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
