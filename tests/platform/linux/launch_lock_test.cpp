// Where launch locks live, what they are named, and that they exclude.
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

struct stat StatOf(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return status;
}

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class LockFolderTest : public testing::Test {
 protected:
  void SetUp() override { MakeFolder(temp_); }
  std::string PerUserFolder() const { return temp_ + "/openitem-" + std::to_string(geteuid()); }

  backend_test::TempDir root_;
  const std::string temp_ = root_ / "tmp";
};

struct RuntimeCase {
  const char* name;
  std::function<std::optional<std::string>(const std::string& root)> runtimeDir;  // nullopt: unset
  bool used;
};

void PrintTo(const RuntimeCase& value, std::ostream* out) { *out << value.name; }

class RuntimeDirTest : public LockFolderTest, public testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeDirTest, IsUsedOnlyWhenTheUsersOwnClosedFolder) {
  const auto runtime = GetParam().runtimeDir(root_.path());
  const UniqueFd folder = OpenLockFolder(runtime ? runtime->c_str() : nullptr, temp_.c_str());
  ASSERT_TRUE(folder);
  const std::string expected = GetParam().used ? *runtime : PerUserFolder();
  EXPECT_TRUE(SameFile(StatOf(folder.get()), StatOf(expected)));
  const struct stat status = StatOf(folder.get());
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RuntimeDirTest,
    testing::Values(
        RuntimeCase{"Closed",
                    [](const std::string& root) {
                      MakeFolder(root + "/run", 0700);
                      return std::optional(root + "/run");
                    },
                    true},
        RuntimeCase{"OpenToOthers",
                    [](const std::string& root) {
                      MakeFolder(root + "/run", 0755);
                      return std::optional(root + "/run");
                    },
                    false},
        RuntimeCase{"Unset", [](const std::string&) { return std::optional<std::string>(); }, false},
        RuntimeCase{"Relative", [](const std::string&) { return std::optional<std::string>("run"); }, false},
        RuntimeCase{"Missing", [](const std::string& root) { return std::optional(root + "/none"); }, false},
        RuntimeCase{"AFile",
                    [](const std::string& root) {
                      backend_test::WriteFile(root + "/run", "", 0700);
                      return std::optional(root + "/run");
                    },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockFolderTest, PerUserFolderIsReused) {
  const UniqueFd first = OpenLockFolder(nullptr, temp_.c_str());
  const UniqueFd second = OpenLockFolder(nullptr, temp_.c_str());
  EXPECT_TRUE(SameFile(StatOf(first.get()), StatOf(second.get())));
}

// Someone else got to the per-user folder's name first.
struct PlantedCase {
  const char* name;
  bool needsRoot;
  std::function<void(const std::string& path, const std::string& root)> plant;
};

void PrintTo(const PlantedCase& value, std::ostream* out) { *out << value.name; }

class PlantedFolderTest : public LockFolderTest, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFolderTest, IsRefused) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  MakeFolder(root_ / "elsewhere", 0700);
  GetParam().plant(PerUserFolder(), root_.path());
  EXPECT_THROW(OpenLockFolder(nullptr, temp_.c_str()), SystemError);
  EXPECT_EQ(StatOf(root_ / "elsewhere").st_mode & 0777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedFolderTest,
                         testing::Values(PlantedCase{"Symlink", false,
                                                     [](const std::string& path, const std::string& root) {
                                                       backend_test::MakeSymlink(root + "/elsewhere", path);
                                                     }},
                                         PlantedCase{"OpenToOthers", false,
                                                     [](const std::string& path, const std::string&) {
                                                       MakeFolder(path, 0777);
                                                     }},
                                         PlantedCase{"AFile", false,
                                                     [](const std::string& path, const std::string&) {
                                                       backend_test::WriteFile(path, "", 0700);
                                                     }},
                                         PlantedCase{"AnotherUsers", true,
                                                     [](const std::string& path, const std::string&) {
                                                       MakeFolder(path, 0700);
                                                       ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

class LockFileNameTest : public testing::TestWithParam<std::string> {};

TEST_P(LockFileNameTest, StaysOneEntryOfTheFolder) {
  const std::string name = LockFileName(GetParam());
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
}

INSTANTIATE_TEST_SUITE_P(Identifiers, LockFileNameTest,
                         testing::Values("com.pemdarix.Varnello", "", ".", "..", "../../etc/passwd", "a/b",
                                         std::string("a\0b", 3), std::string(NAME_MAX, '.'),
                                         std::string(4 * NAME_MAX, '/'), "\xff\xfe%2F"));

TEST(LockFileNameTest, KeepsIdentifiersApart) {
  const std::vector<std::string> identifiers = {
      "com.pemdarix.Varnello", "com.pemdarix.varnello", "a/b", "a%2Fb", "a_b", "a b",
      std::string(200, 'x'),   std::string(201, 'x')};
  std::set<std::string> names;
  for (const auto& identifier : identifiers) names.insert(LockFileName(identifier));
  EXPECT_EQ(names.size(), identifiers.size());
}

TEST(LaunchLockTest, ExcludesOthersUntilReleased) {
  backend_test::TempDir root;
  const int folder = open(root.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string path = root / LockFileName("com.pemdarix.Varnello");
  {
    const LaunchLock lock(folder, "com.pemdarix.Varnello");
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    EXPECT_EQ(StatOf(path).st_mode & 0777, 0600u);
  }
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
  const LaunchLock stuck(folder, "com.pemdarix.Varnello");
  try {
    LaunchLock(folder, "com.pemdarix.Varnello", std::chrono::milliseconds(50));
    ADD_FAILURE() << "the second lock was taken";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.error(), EWOULDBLOCK);
  }
  close(folder);
}

TEST(LaunchLockTest, RefusesASymlinkInPlaceOfTheLockFile) {
  backend_test::TempDir root;
  backend_test::WriteFile(root / "target", "keep");
  backend_test::MakeSymlink(root / "target", root / LockFileName("com.pemdarix.Varnello"));
  const int folder = open(root.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_THROW(LaunchLock(folder, "com.pemdarix.Varnello"), SystemError);
  close(folder);
  EXPECT_EQ(backend_test::ReadFile(root / "target"), "keep");
}

}  // namespace
}  // namespace platform::os::backend
