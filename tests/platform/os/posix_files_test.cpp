// Exists() and IsFolder(), the file queries both POSIX backends share, over
// the table of tests/support/file_query_cases.h; as whoever runs the tests,
// and, when that is root, as a normal user too, whom a closed folder stops.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "os/os.h"
#include "support/file_query_cases.h"
#include "support/temp_dir.h"

namespace platform::os {
namespace {

using file_query_cases::Case;
using file_query_cases::Expected;

constexpr uid_t kNormalUser = 61000;

class FileQueriesTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    file_query_cases::LayOut(root_.path());
    // Searchable by the normal user; only "closed" is not.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }

  std::string Path() const { return file_query_cases::PathOf(GetParam(), root_.path()); }

  testing_support::TempDir root_;
};

TEST_P(FileQueriesTest, AnswerPlainly) {
  const bool asRoot = geteuid() == 0;
  EXPECT_EQ(Exists(Path()), Expected(GetParam().exists, asRoot));
  EXPECT_EQ(IsFolder(Path()), Expected(GetParam().folder, asRoot));
}

// The answers of a child process that runs as `user`: bit 0 Exists, bit 1
// IsFolder; 8 when a query threw, 9 when the user could not be taken.
int AnswersAs(uid_t user, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
      _exit(9);
    try {
      _exit((Exists(path) ? 1 : 0) | (IsFolder(path) ? 2 : 0));
    } catch (...) {
      _exit(8);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_P(FileQueriesTest, AnswerPlainlyForANormalUser) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as a normal user already (AnswerPlainly)";
  const int expected = (Expected(GetParam().exists, false) ? 1 : 0) | (Expected(GetParam().folder, false) ? 2 : 0);
  EXPECT_EQ(AnswersAs(kNormalUser, Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, FileQueriesTest, testing::ValuesIn(file_query_cases::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::os

namespace file_query_cases {
void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }
}  // namespace file_query_cases
