/*
 * Exercises the runtime's string helpers, its signature text and its pending and caught exceptions
 * through GoogleTest. Right and StringCompare are each driven by a table of rows, and each table
 * names its cases after the rows. Tests that create framework objects use the live-objects
 * fixture, so an object leaked or released twice also fails them.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/desktop_application.h"
#include "runtime/exception.h"
#include "runtime/method_table.h"
#include "runtime/string.h"
#include "support/live_objects.h"

namespace {

using runtime::Ref;
using runtime::String;
using testing_support::LiveObjectsTest;

// One row of the Right table. `count` is a count of characters, and the table also tries zero and
// negative counts, which both give "".
struct RightCase {
  const char* name;
  std::string text;
  std::int64_t count;
  std::string expected;
};

// Lets GoogleTest print only the row's name when a case fails, not the row's raw bytes.
void PrintTo(const RightCase& row, std::ostream* os) { *os << row.name; }

class RightTest : public testing_support::LiveObjectsTestWithParam<RightCase> {};

// Right counts characters, not bytes. In TwoByteCharacter, the last 5 characters are one two-byte
// sequence plus ".app", so the result is 6 bytes long. In StrayBytes, each lone byte counts as one
// character, so 2 gives two bytes.
TEST_P(RightTest, TakesTrailingCharacters) {
  auto text = String::From(GetParam().text);
  // The fixture's teardown compares the live object count with the count at setup, so a result
  // that is leaked or released twice also fails the case.
  EXPECT_EQ(runtime::Right(text.get(), GetParam().count)->View(), GetParam().expected);
}

// The last argument makes each test's name from the row's name, so a failure reads as, for
// example, Cases/RightTest.BundleSuffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, RightTest,
    testing::Values(RightCase{"BundleSuffix", "Varnello.app", 4, ".app"},
                    RightCase{"ShorterThanCount", "app", 4, "app"}, RightCase{"Empty", "", 4, ""},
                    RightCase{"ExactlyCount", ".app", 4, ".app"},
                    RightCase{"TwoByteCharacter", "Caf\xC3\xA9.app", 5, "\xC3\xA9.app"},
                    RightCase{"ThreeByteCharacter", "x\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
                    // A stray byte is one character.
                    RightCase{"StrayBytes", "ab\x80\x80\x80\x80\x80", 2, "\x80\x80"},
                    // So is a truncated sequence's.
                    RightCase{"TruncatedSequence", "a\xE2\x82", 1, "\x82"},
                    RightCase{"CountZero", "abc", 0, ""}, RightCase{"CountNegative", "abc", -3, ""}),
    [](const testing::TestParamInfo<RightCase>& info) { return std::string(info.param.name); });

// A nil string is treated like an empty one.
TEST_F(LiveObjectsTest, RightOfNilIsEmpty) { EXPECT_EQ(runtime::Right(nullptr, 4)->View(), ""); }

struct CompareCase {
  const char* name;
  const char* a;
  const char* b;
  int sign;
};

void PrintTo(const CompareCase& row, std::ostream* os) { *os << row.name; }

// A plain parameterised test, so leaks of the two strings are not checked here.
class StringCompareTest : public testing::TestWithParam<CompareCase> {};

TEST_P(StringCompareTest, IgnoresAsciiCaseOnly) {
  auto a = String::From(GetParam().a);
  auto b = String::From(GetParam().b);
  int result = runtime::StringCompare(a.get(), b.get());
  // Only the sign of the comparison is pinned down, so it is folded to -1, 0 or 1 before
  // comparing; a result of 7 gives 1.
  EXPECT_EQ((result > 0) - (result < 0), GetParam().sign);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringCompareTest,
    testing::Values(CompareCase{"Same", ".app", ".app", 0}, CompareCase{"UpperCase", ".APP", ".app", 0},
                    CompareCase{"MixedCase", ".ApP", ".app", 0}, CompareCase{"NoDot", "app", ".app", 1},
                    CompareCase{"Empty", "", ".app", -1}, CompareCase{"LastLetterDiffers", ".apq", ".app", 1},
                    // No locale folding: only ASCII letters match across case.
                    CompareCase{"NonAsciiLettersDiffer", "\xC3\x89", "\xC3\xA9", -1}),
    [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

// The checks are static_asserts and run at compile time; SUCCEED only gives the test a body that
// passes.
TEST(SignatureText, DerivedFromFunctionTypes) {
  using runtime::TypeCodes;
  static_assert(runtime::TextEquals(TypeCodes<bool, std::int64_t, String*, void*>().text, "bi8sp"));
  static_assert(runtime::TextEquals(TypeCodes<framework::FolderItem*>().text, "o<FolderItem>"));
  static_assert(runtime::TextEquals(TypeCodes<framework::Pollable*>().text, "o<_Pollable>"));
  SUCCEED();
}

// The first take consumes the pending exception, so a second take finds nothing.
TEST_F(LiveObjectsTest, PendingExceptionIsTakenOnce) {
  runtime::SetPendingException(runtime::RuntimeException::Make(runtime::IOExceptionClass(), "x"));
  EXPECT_TRUE(runtime::HasPendingException());
  EXPECT_TRUE(runtime::TakePendingException());
  EXPECT_FALSE(runtime::TakePendingException());
}

// CaughtException is called inside the catch block, while the std::bad_alloc is the exception
// being handled, and it maps it to the framework's out-of-memory class.
TEST_F(LiveObjectsTest, CaughtExceptionTurnsCxxFailuresIntoFrameworkOnes) {
  Ref<runtime::RuntimeException> caught;
  try {
    throw std::bad_alloc();
  } catch (...) {
    caught = runtime::CaughtException();
  }
  ASSERT_TRUE(caught);
  EXPECT_STREQ(caught->Class()->name, "OutOfMemoryException");
}

}  // namespace
