// ExecutablePath() of the Linux backend.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include "os/os.h"

namespace platform::os {
namespace {

TEST(ExecutablePathTest, IsThisProgramsCanonicalPath) {
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(TEST_PROGRAM, resolved), nullptr);
  EXPECT_EQ(ExecutablePath(), std::optional<std::string>(resolved));
}

}  // namespace
}  // namespace platform::os
