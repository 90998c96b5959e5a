// The wrapper kit is bound by the seam at start-up: called before that, each
// of its operations raises rather than calling through an empty entry; once
// bound, it answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/objects.h"
#include "kit/kit.h"
#include "platform.h"
#include "runtime/exception.h"

namespace {

enum Outcome { kReturned = 0, kRaisedUnsupported = 1, kRaisedOther = 2 };

Outcome OutcomeOf(void (*call)()) {
  try {
    call();
    return kReturned;
  } catch (const runtime::Raised& raised) {
    return raised.exception()->Class() == runtime::UnsupportedOperationExceptionClass() ? kRaisedUnsupported
                                                                                         : kRaisedOther;
  }
}

struct KitCall {
  const char* name;
  void (*call)();
};

void PrintTo(const KitCall& value, std::ostream* out) { *out << value.name; }

class KitBindingTest : public testing::TestWithParam<KitCall> {};

TEST_P(KitBindingTest, RaisesUntilTheSeamBindsIt) {
  // Run in a fresh process, where nothing has bound the kit yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(OutcomeOf(GetParam().call)), testing::ExitedWithCode(kRaisedUnsupported), "");
}

TEST_P(KitBindingTest, AnswersOnceTheSeamBindsIt) {
  platform::Current().InitPluginEntrypoints();
  EXPECT_EQ(OutcomeOf(GetParam().call), kReturned);
}

INSTANTIATE_TEST_SUITE_P(
    EachOperation, KitBindingTest,
    testing::Values(KitCall{"RunningApplications",
                            [] {
                              auto id = runtime::String::From("com.example.nothing-runs-this");
                              kit::NSRunningApplicationWrap::runningApplicationsWithBundleIdentifier(id.get());
                            }},
                    KitCall{"OpenFile",
                            [] {
                              auto item = framework::FolderItem::At("/nonexistent/Nothing.app");
                              kit::NSWorkspaceWrap::openFile(item.get());
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
