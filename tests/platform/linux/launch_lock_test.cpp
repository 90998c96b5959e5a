// Where launch locks live, what they are named, and that they exclude. The
// lock place lies in a folder anyone may write to, so what another user or an
// earlier run left there must never keep the lock from being taken by a
// later run, nor trick it into touching something else.
#include "launch_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "os/os.h"
#include "support/backend_test_support.h"

namespace platform::os::backend {
namespace {

using backend_test::MakeFolder;
using backend_test::RunAsWorkingUser;
using backend_test::WorkingUser;

// Every lock in these tests is named from this one identifier, so each run in a fixture reaches
// the same lock file through LockFileName.
constexpr char kIdentifier[] = "com.pemdarix.Varnello";

// Reports the file actually opened, not whatever the path names now. A failing fstat is recorded
// as a test failure and a zeroed stat comes back.
struct stat StatOf(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return status;
}

// lstat reports a symlink as itself rather than its target, so the mode and owner checks see what
// was planted without following it.
struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Device plus inode identify one file whatever path or descriptor reaches it; two descriptors from
// two opens of the same folder match here.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// lchown changes a symlink's own owner rather than its target's; the user id is also used as the
// group id. An ASSERT in a void helper ends only this helper, not the calling test.
void GiveTo(const std::string& path, uid_t user) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

// A shared temporary folder (mode 1777, like /tmp) in which the working
// user's lock folder is made.
class LockPlaceTest : public testing::Test {
 protected:
  // With root_ at 0755, only its owner may add entries beside tmp. With tmp at 01777, anyone may
  // create entries, but the sticky bit lets only an entry's owner remove or rename it.
  void SetUp() override {
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    MakeFolder(temp_, 01777);
  }
  // Expected lock folder: "openitem-" followed by the working user's numeric id; uid 1000 gives
  // <temp>/openitem-1000.
  std::string UserFolder() const { return temp_ + "/openitem-" + std::to_string(WorkingUser()); }
  std::string LockFile() const { return UserFolder() + "/" + LockFileName(kIdentifier); }

  // As the working user: takes the lock as the helper does.
  bool TakeLock(mode_t mask = 022) const {
    // `mask` becomes the umask, so a run can leave files with odd modes. The lambda returns true
    // only after both OpenLockFolder and the LaunchLock constructor return. Callers compare the
    // result with whether the lock should be taken.
    return RunAsWorkingUser(
        [&] {
          // Inside the callback, getuid is the working user's id, and it is passed as the folder's
          // expected owner.
          const UniqueFd folder = OpenLockFolder(temp_.c_str(), getuid());
          // 500 ms limits any wait on a held lock. The lock is released when `lock` leaves scope
          // at the lambda's end.
          const LaunchLock lock(folder.get(), kIdentifier, getuid(), std::chrono::milliseconds(500));
          return true;
        },
        mask);
  }

  backend_test::TempDir root_;
  // Declared after root_ because members are initialised in declaration order, and this one is
  // built from root_.
  const std::string temp_ = root_ / "tmp";
};

TEST_F(LockPlaceTest, IsTheUsersOwnPrivateFolderAndReused) {
  // Runs as the test's own effective user. Both calls must reach one folder by device and inode,
  // that folder must be the one named after the user, and it must be 0700.
  const UniqueFd first = OpenLockFolder(temp_.c_str(), geteuid());
  const UniqueFd second = OpenLockFolder(temp_.c_str(), geteuid());
  ASSERT_TRUE(first);
  EXPECT_TRUE(SameFile(StatOf(first.get()), StatOf(second.get())));
  const std::string path = temp_ + "/openitem-" + std::to_string(geteuid());
  EXPECT_TRUE(SameFile(StatOf(first.get()), StatOf(path)));
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits of st_mode.
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0700u);
}

// An earlier run under an unusual umask left the folder and the lock file
// with modes of its own; every later run must still take the lock.
struct LeftoverCase {
  const char* name;
  mode_t earlierUmask;
};

// Makes gtest print a case by its name rather than as a byte dump of the struct.
void PrintTo(const LeftoverCase& value, std::ostream* out) { *out << value.name; }

class LeftoverModeTest : public LockPlaceTest, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverModeTest, LaterRunsStillTakeTheLock) {
  // The first run creates the folder and lock file under the odd umask, and the next two must take
  // the lock over what it left. A file asked for as 0600 under umask 0277 comes out 0400 (0600 &
  // ~0277), yet the checks below expect 0600.
  EXPECT_TRUE(TakeLock(GetParam().earlierUmask)) << "the earlier run";
  EXPECT_TRUE(TakeLock()) << "a later run";
  EXPECT_TRUE(TakeLock(GetParam().earlierUmask)) << "another run with that umask";
  EXPECT_EQ(StatOf(UserFolder()).st_mode & 07777, 0700u);
  EXPECT_EQ(StatOf(LockFile()).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(LockFile()).st_uid, WorkingUser());
}

INSTANTIATE_TEST_SUITE_P(Umasks, LeftoverModeTest,
                         testing::Values(LeftoverCase{"Usual", 022}, LeftoverCase{"OwnerMayNotWrite", 0277},
                                         LeftoverCase{"OwnerMayNotRead", 0477},
                                         LeftoverCase{"NothingAllowed", 0777}),
                         [](const auto& info) { return std::string(info.param.name); });

// Something got to the folder's or the lock file's name first. Planting as
// another user needs root; the taking always runs as a user.
struct PlantedCase {
  const char* name;
  // True for plants that chown to kOtherSpareUser, which needs privilege.
  bool needsRoot;
  // Plants at `folder` (the user's lock folder's path) or in it; `root`
  // holds a folder "elsewhere" a symlink may lead to.
  std::function<void(const std::string& folder, const std::string& root)> plant;
  // Only OwnFolderOpenToAll sets this; every other case expects refusal.
  bool taken;  // whether the lock is still taken
};

void PrintTo(const PlantedCase& value, std::ostream* out) { *out << value.name; }

// The user's own folder, as the user could have left it.
void OwnFolder(const std::string& folder, mode_t mode) {
  // Handing the folder to the working user makes it that user's own even when the test process,
  // possibly root, created it.
  MakeFolder(folder, mode);
  GiveTo(folder, WorkingUser());
}

const PlantedCase kPlantedCases[] = {
    {"FolderSymlink", false,
     [](const std::string& folder, const std::string& root) { backend_test::MakeSymlink(root + "/elsewhere", folder); },
     false},
    {"FolderIsAFile", false, [](const std::string& folder, const std::string&) { backend_test::WriteFile(folder, ""); },
     false},
    {"FolderOfAnotherUser", true,
     [](const std::string& folder, const std::string&) {
       MakeFolder(folder, 0700);
       // Private and owned by someone else: the working user can neither use it nor fix it.
       GiveTo(folder, backend_test::kOtherSpareUser);
     },
     false},
    {"FolderOfAnotherUserOpenToAll", true,
     [](const std::string& folder, const std::string&) {
       // Open to all, so the working user could write inside; the owner differs all the same.
       MakeFolder(folder, 0777);
       GiveTo(folder, backend_test::kOtherSpareUser);
     },
     false},
    // The user's own: made private again.
    {"OwnFolderOpenToAll", false, [](const std::string& folder, const std::string&) { OwnFolder(folder, 0777); },
     true},
    {"LockFileSymlink", false,
     [](const std::string& folder, const std::string& root) {
       OwnFolder(folder, 0700);
       // The link leads to a file holding "keep", which the test reads back to show nothing wrote
       // or truncated through it.
       backend_test::MakeSymlink(root + "/elsewhere/target", folder + "/" + LockFileName(kIdentifier));
     },
     false},
    {"LockFileIsAFifo", false,
     [](const std::string& folder, const std::string&) {
       OwnFolder(folder, 0700);
       const std::string fifo = folder + "/" + LockFileName(kIdentifier);
       // Owner and mode match a proper lock file, so only the file type differs.
       ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
       GiveTo(fifo, WorkingUser());
     },
     false},
    {"LockFileOfAnotherUser", true,
     [](const std::string& folder, const std::string&) {
       // The user's own folder but writable by all, so another user could have put the lock file
       // there.
       OwnFolder(folder, 0777);
       const std::string file = folder + "/" + LockFileName(kIdentifier);
       backend_test::WriteFile(file, "", 0666);
       GiveTo(file, backend_test::kOtherSpareUser);
     },
     false},
};

class PlantedTest : public LockPlaceTest, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedTest, IsRefusedAndLeftAlone) {
  // Skipped rather than failed: chown to another user needs root.
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  // The decoys start at 0777 and 0666 holding "keep"; any chmod, truncation or write through a
  // planted link would change one of them.
  MakeFolder(root_ / "elsewhere", 0777);
  backend_test::WriteFile(root_ / "elsewhere/target", "keep", 0666);
  // The plant runs as the test process before TakeLock switches to the working user.
  GetParam().plant(UserFolder(), root_.path());

  // Whether or not the lock is taken, the decoys below must stay as they were made.
  EXPECT_EQ(TakeLock(), GetParam().taken);
  EXPECT_EQ(StatOf(root_ / "elsewhere").st_mode & 07777, 0777u);
  EXPECT_EQ(StatOf(root_ / "elsewhere/target").st_mode & 07777, 0666u);
  EXPECT_EQ(backend_test::ReadFile(root_ / "elsewhere/target"), "keep");
  if (GetParam().taken) {
    // Only OwnFolderOpenToAll gets here; its 0777 folder is expected back at 0700.
    EXPECT_EQ(StatOf(UserFolder()).st_mode & 07777, 0700u);
  }
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedTest, testing::ValuesIn(kPlantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may open and change anything: only the owner check keeps it from
// taking over what another user planted under root's name.
TEST_F(LockPlaceTest, RootRefusesWhatAnotherUserPlantedForIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Root's uid is 0, so this is the name root's lock folder takes, planted by another user as
  // anyone could in a shared tmp.
  const std::string folder = temp_ + "/openitem-0";
  MakeFolder(folder, 0777);
  GiveTo(folder, backend_test::kOtherSpareUser);
  EXPECT_THROW(OpenLockFolder(temp_.c_str(), 0), SystemError);
  // Still 0777: the refusal did not chmod the planted folder.
  EXPECT_EQ(StatOf(folder).st_mode & 07777, 0777u);

  // Second half: the folder is now root's own and private, so only the lock file's owner is wrong.
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
  const std::string file = folder + "/" + LockFileName(kIdentifier);
  backend_test::WriteFile(file, "", 0644);
  GiveTo(file, backend_test::kOtherSpareUser);
  const UniqueFd own = OpenLockFolder(temp_.c_str(), 0);
  // The LaunchLock is a temporary that exists only inside EXPECT_THROW; 50 ms keeps any wait
  // short.
  EXPECT_THROW(LaunchLock(own.get(), kIdentifier, 0, std::chrono::milliseconds(50)), SystemError);
  // Unchanged mode shows the refused file was not chmodded.
  EXPECT_EQ(StatOf(file).st_mode & 07777, 0644u);
}

struct IdentifierCase {
  const char* name;
  std::string identifier;
};

void PrintTo(const IdentifierCase& value, std::ostream* out) { *out << value.name; }

class LockFileNameTest : public testing::TestWithParam<IdentifierCase> {};

TEST_P(LockFileNameTest, StaysOneEntryOfTheFolder) {
  const std::string name = LockFileName(GetParam().identifier);
  // The name must be a single folder entry whatever the identifier: no '/', no NUL, not "." or
  // "..", and at most NAME_MAX bytes.
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
}

INSTANTIATE_TEST_SUITE_P(Identifiers, LockFileNameTest,
                         testing::Values(IdentifierCase{"Parent", kIdentifier}, IdentifierCase{"Empty", ""},
                                         IdentifierCase{"Dot", "."}, IdentifierCase{"DotDot", ".."},
                                         IdentifierCase{"ClimbingOut", "../../etc/passwd"},
                                         IdentifierCase{"Slash", "a/b"},
                                         IdentifierCase{"Nul", std::string("a\0b", 3)},
                                         IdentifierCase{"NameMaxDots", std::string(NAME_MAX, '.')},
                                         IdentifierCase{"ManySlashes", std::string(4 * NAME_MAX, '/')},
                                         IdentifierCase{"NotUtf8", "\xff\xfe%2F"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockFileNameTest, KeepsIdentifiersApart) {
  // The pairs differ only in case, in "/" against "%2F", in '_' against a space, or by one
  // character in length (200 and 201).
  const std::vector<std::string> identifiers = {
      "com.pemdarix.Varnello", "com.pemdarix.varnello", "a/b", "a%2Fb", "a_b", "a b",
      std::string(200, 'x'),   std::string(201, 'x')};
  std::set<std::string> names;
  for (const auto& identifier : identifiers) names.insert(LockFileName(identifier));
  // The set drops duplicates, so any two identifiers sharing a name leave fewer than 8 entries.
  EXPECT_EQ(names.size(), identifiers.size());
}

TEST(LaunchLockTest, ExcludesOthersUntilReleased) {
  backend_test::TempDir root;
  // An O_PATH descriptor only anchors the folder; LaunchLock takes its folder as a descriptor, not
  // a path.
  const int folder = open(root.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string path = root / LockFileName(kIdentifier);
  {
    const LaunchLock lock(folder, kIdentifier, geteuid());
    // flock locks belong to an open file description, so a fresh open conflicts with the lock held
    // by `lock` even within this process. LOCK_NB makes the conflict fail at once with EWOULDBLOCK
    // instead of waiting.
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    EXPECT_EQ(StatOf(path).st_mode & 0777, 0600u);
  }
  // `lock` has left scope, and its destructor has released the lock, so the same non-blocking
  // flock now succeeds.
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  close(folder);
}

TEST(LaunchLockTest, GivesUpOnALockThatIsNeverReleased) {
  backend_test::TempDir root;
  const int folder = open(root.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Held for the whole test, so the second lock can never get it.
  const LaunchLock stuck(folder, kIdentifier, geteuid());
  try {
    // With 50 ms patience, the constructor is expected to throw SystemError carrying EWOULDBLOCK;
    // returning normally counts as a failure.
    LaunchLock(folder, kIdentifier, geteuid(), std::chrono::milliseconds(50));
    ADD_FAILURE() << "the second lock was taken";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.error(), EWOULDBLOCK);
  }
  close(folder);
}

}  // namespace
}  // namespace platform::os::backend
