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

struct RightCase {
  std::string text;
  std::int64_t count;
  std::string expected;
};

class RightTest : public testing_support::LiveObjectsTestWithParam<RightCase> {};

TEST_P(RightTest, TakesTrailingCharacters) {
  auto text = String::From(GetParam().text);
  EXPECT_EQ(runtime::Right(text.get(), GetParam().count)->View(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RightTest,
    testing::Values(RightCase{"Varnello.app", 4, ".app"}, RightCase{"app", 4, "app"}, RightCase{"", 4, ""},
                    RightCase{".app", 4, ".app"}, RightCase{"Caf\xC3\xA9.app", 5, "\xC3\xA9.app"},
                    RightCase{"x\xE2\x82\xAC", 1, "\xE2\x82\xAC"},  // one three-byte character
                    RightCase{"ab\x80\x80\x80\x80\x80", 2, "\x80\x80"},  // a stray byte is one character
                    RightCase{"a\xE2\x82", 1, "\x82"},  // so is a truncated sequence's
                    RightCase{"abc", 0, ""}, RightCase{"abc", -3, ""}));

TEST_F(LiveObjectsTest, RightOfNilIsEmpty) { EXPECT_EQ(runtime::Right(nullptr, 4)->View(), ""); }

struct CompareCase {
  const char* a;
  const char* b;
  int sign;
};

class StringCompareTest : public testing::TestWithParam<CompareCase> {};

TEST_P(StringCompareTest, IgnoresAsciiCaseOnly) {
  auto a = String::From(GetParam().a);
  auto b = String::From(GetParam().b);
  int result = runtime::StringCompare(a.get(), b.get());
  EXPECT_EQ((result > 0) - (result < 0), GetParam().sign);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringCompareTest,
                         testing::Values(CompareCase{".app", ".app", 0}, CompareCase{".APP", ".app", 0},
                                         CompareCase{".ApP", ".app", 0}, CompareCase{"app", ".app", 1},
                                         CompareCase{"", ".app", -1}, CompareCase{".apq", ".app", 1},
                                         // No locale folding: only ASCII letters match across case.
                                         CompareCase{"\xC3\x89", "\xC3\xA9", -1}));

TEST(SignatureText, DerivedFromFunctionTypes) {
  using runtime::TypeCodes;
  static_assert(runtime::TextEquals(TypeCodes<bool, std::int64_t, String*, void*>().text, "bi8sp"));
  static_assert(runtime::TextEquals(TypeCodes<framework::FolderItem*>().text, "o<FolderItem>"));
  static_assert(runtime::TextEquals(TypeCodes<framework::Pollable*>().text, "o<_Pollable>"));
  SUCCEED();
}

TEST_F(LiveObjectsTest, PendingExceptionIsTakenOnce) {
  runtime::SetPendingException(runtime::RuntimeException::Make(runtime::IOExceptionClass(), "x"));
  EXPECT_TRUE(runtime::HasPendingException());
  EXPECT_TRUE(runtime::TakePendingException());
  EXPECT_FALSE(runtime::TakePendingException());
}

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
