// Exists(), IsFolder() and ExecutablePath() on a small tree of every kind of
// entry.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os.h"
#include "support/backend_test_support.h"

namespace platform::os {
namespace {

// One entry of the tree and the answers Exists() and IsFolder() must give for it.
struct QueryCase {
  const char* name;
  std::string relative;  // to the tree's root; "" marks an absolute path below
  bool exists;
  bool folder;
  std::string path = {};  // used as is when `relative` is empty
};

void PrintTo(const QueryCase& value, std::ostream* out) { *out << value.name; }

class FileQueriesTest : public testing::TestWithParam<QueryCase> {
 protected:
  void SetUp() override {
    // Lets the unprivileged user that RunAsNormalUser switches to reach the entries below.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);  // for the normal user below
    backend_test::MakeFolder(root_ / "folder");
    backend_test::WriteFile(root_ / "file", "x");
    backend_test::MakeSymlink("folder", root_ / "to-folder");
    backend_test::MakeSymlink("file", root_ / "to-file");
    backend_test::MakeSymlink("nothing", root_ / "dangling");
    // A link to itself, so resolving it fails on its own loop.
    backend_test::MakeSymlink("loop", root_ / "loop");
    backend_test::MakeFolder(root_ / "closed");
    backend_test::WriteFile(root_ / "closed/file", "x");
    // Mode 0 takes the search right from everyone but root, so "closed/file" cannot be reached by
    // the test's user.
    ASSERT_EQ(chmod((root_ / "closed").c_str(), 0), 0);
  }

  std::string Path() const {
    // An empty `relative` picks `path` as given, for the cases that must not be joined to the
    // root.
    return GetParam().relative.empty() ? GetParam().path : root_ / GetParam().relative;
  }

  backend_test::TempDir root_;
};

// As the normal user the helper runs as: root passes closed folders.
TEST_P(FileQueriesTest, AnswerPlainly) {
  const std::string path = Path();
  const auto expected = GetParam();
  // The lambda's result packs both checks into bits: 1 when Exists() is wrong, 2 when IsFolder()
  // is wrong, so 0 means both matched.
  EXPECT_EQ(backend_test::RunAsNormalUser([&] {
              return (Exists(path) != expected.exists ? 1 : 0) | (IsFolder(path) != expected.folder ? 2 : 0);
            }),
            0)
      << "1: Exists() wrong, 2: IsFolder() wrong, 3: both, 125: threw";
}

// NameTooLong uses one byte more than NAME_MAX; EmbeddedNul is built with an explicit length of 6,
// so the NUL stays inside the string.
INSTANTIATE_TEST_SUITE_P(
    Entries, FileQueriesTest,
    testing::Values(QueryCase{"File", "file", true, false}, QueryCase{"Folder", "folder", true, true},
                    QueryCase{"SymlinkToFolder", "to-folder", true, true},
                    QueryCase{"SymlinkToFile", "to-file", true, false},
                    QueryCase{"DanglingSymlink", "dangling", false, false},
                    QueryCase{"SymlinkLoop", "loop", false, false},
                    QueryCase{"Missing", "none", false, false},
                    QueryCase{"BelowAFile", "file/x", false, false},
                    QueryCase{"NameTooLong", std::string(NAME_MAX + 1, 'n'), false, false},
                    QueryCase{"InsideAClosedFolder", "closed/file", false, false},
                    QueryCase{"Relative", "", false, false, "folder"},
                    QueryCase{"EmbeddedNul", "", false, false, std::string("/\0/etc", 6)},
                    QueryCase{"Root", "", true, true, "/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecutablePathTest, IsThisProgramsCanonicalPath) {
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(TEST_PROGRAM, resolved), nullptr);
  // realpath resolves symlinks and dot segments, so the test expects a fully resolved path.
  EXPECT_EQ(ExecutablePath(), std::optional<std::string>(resolved));
}

}  // namespace
}  // namespace platform::os
