// From the entry point to the exit, through a recording run time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "framework/application.h"
#include "support/live_objects.h"
#include "support/scripted_platform.h"

namespace {

using framework::Array;
using framework::FolderItem;
using runtime::Ref;
using testing_support::LiveObjectsTest;
using testing_support::Only;
using testing_support::ScriptedPlatform;

// The run time's operations that start-up makes, and the helper's own work.
const std::vector<std::string> kObserved{
    "RuntimeInit", "RuntimePerformInitializers", "RuntimeCreateDelegate", "RuntimeSetExceptionHelper",
    "SetSupportsHiDPI", "EnableDarkModeSupport", "RuntimeInitExternalClasses", "InitPluginEntrypoints",
    "RuntimeNewObject", "RunFrameworkInitialization", "RuntimeRun", "UnhandledException",
    "RuntimePerformFinalizers", "RuntimeExit", "RunningApplicationsWithBundleIdentifier", "Quit"};

// A platform on which the parent is not running and cannot be found, so
// that a run does no real work outside the test.
struct HelperRun : ScriptedPlatform {
  // With an empty list and a nil executable, the Opening handler queries, finds no parent and
  // quits with zero.
  HelperRun() {
    runningApplications = [](runtime::String*) { return Array::Make({}); };
    executableFile = [] { return Ref<FolderItem>(); };
  }
  // Starts with no arguments and no vectors.
  int Start() { return app::EntryPoint(0, nullptr, nullptr, nullptr); }
};

TEST_F(LiveObjectsTest, NormalRunMakesEachStepOnceInOrder) {
  HelperRun run;
  // Kept in char arrays because the entry point takes mutable char* vectors.
  char program[] = "LoginHelper";
  char variable[] = "HOME=/Users/u";
  char path[] = "executable_path=/Applications/Varnello.app";
  char* argv[] = {program, nullptr};
  char* envp[] = {variable, nullptr};
  char* apple[] = {path, nullptr};
  EXPECT_EQ(app::EntryPoint(1, argv, envp, apple), 0);
  // The run time is given the entry point's own vectors, not copies.
  EXPECT_EQ(run.entryArguments, (ScriptedPlatform::EntryArguments{1, argv, envp, apple}));
  // A delegate is created twice: once before the exception helper is registered, and again after
  // the object is created, before framework initialization. The Opening handler runs inside
  // RuntimeRun, so its query and Quit(0) come before finalizers and exit.
  EXPECT_EQ(Only(run.calls, kObserved),
            (std::vector<std::string>{
                "RuntimeInit", "RuntimePerformInitializers", "RuntimeCreateDelegate", "RuntimeSetExceptionHelper",
                "SetSupportsHiDPI(true)", "EnableDarkModeSupport", "RuntimeInitExternalClasses",
                "InitPluginEntrypoints", "RuntimeNewObject", "RuntimeCreateDelegate", "RunFrameworkInitialization",
                "RuntimeRun", "RunningApplicationsWithBundleIdentifier", "Quit(0)", "RuntimePerformFinalizers",
                "RuntimeExit"}));
}

// Start-up must release each delegate right after handing its pointer on; onCall records, at every
// operation, how many delegates start-up still holds.
TEST_F(LiveObjectsTest, DelegatesAreReleasedRightAfterTheirPointerIsHandedOn) {
  HelperRun run;
  std::vector<std::string> heldAt;  // operation: how many delegates were still held by start-up
  run.onCall = [&](const std::string& operation) {
    int held = 0;
    // run.delegates itself holds one reference, so a count above one means start-up still holds
    // the delegate too.
    for (const auto& delegate : run.delegates) held += delegate->ReferenceCount() > 1;
    heldAt.push_back(operation + ":" + std::to_string(held));
  };
  run.Start();
  EXPECT_EQ(run.exceptionHelper, reinterpret_cast<runtime::Function>(&framework::CallFunctionWithExceptionHandling));
  EXPECT_EQ(run.lateStartup, reinterpret_cast<runtime::Function>(&app::LateStartup));
  ASSERT_EQ(run.delegates.size(), 2u);
  // The first delegate wraps a function of two pointers returning an object, the second one of no
  // arguments, and each uses the matching invoke trampoline.
  EXPECT_STREQ(run.delegates[0]->Signature(), "( Ptr, Ptr ) as Object");
  EXPECT_STREQ(run.delegates[1]->Signature(), "(  )");
  EXPECT_EQ(run.delegates[0]->Invoke(),
            reinterpret_cast<runtime::Function>(&runtime::DelegateInvoke<runtime::RuntimeException*, void*, void*>));
  EXPECT_EQ(run.delegates[1]->Invoke(), reinterpret_cast<runtime::Function>(&runtime::DelegateInvoke<void>));
  // Returns the first entry recorded for the operation, or a "missing" text so an absent call
  // shows in the failure message.
  auto at = [&](const std::string& operation) {
    for (const auto& entry : heldAt)
      if (entry.starts_with(operation + ":")) return entry;
    return std::string("missing ") + operation;
  };
  // The first delegate is held while the exception helper is registered and gone by
  // SetSupportsHiDPI; the second is held during framework initialization and gone by RuntimeRun.
  EXPECT_EQ(at("RuntimeSetExceptionHelper"), "RuntimeSetExceptionHelper:1");
  EXPECT_EQ(at("SetSupportsHiDPI"), "SetSupportsHiDPI:0");
  EXPECT_EQ(at("RunFrameworkInitialization"), "RunFrameworkInitialization:1");
  EXPECT_EQ(at("RuntimeRun"), "RuntimeRun:0");
  // Drops the platform's references to the delegates before the test ends.
  run.delegates.clear();
}

struct FailureRow {
  const char* name;
  std::vector<const char*> raise;  // operations that raise on their first call
  // When set, an IOException is made pending from inside RuntimePerformInitializers.
  bool pendingAtEntry;
  std::vector<std::string> expected;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class StartupFailureTest : public testing_support::LiveObjectsTestWithParam<FailureRow> {};

// For each failure, start-up stops at the failing step, hands the first exception to
// UnhandledException, then still runs finalizers and exits with a non-zero status.
TEST_P(StartupFailureTest, HandsTheFirstExceptionOverAndStillExits) {
  const FailureRow& row = GetParam();
  HelperRun run;
  for (const char* operation : row.raise) run.RaiseOn(operation, 1);
  Ref<runtime::RuntimeException> pending;
  if (row.pendingAtEntry) {
    run.onCall = [&](const std::string& operation) {
      if (operation != "RuntimePerformInitializers") return;
      pending = runtime::RuntimeException::Make(runtime::IOExceptionClass(), "initialiser");
      runtime::SetPendingException(pending);
    };
  }
  // A failed start-up never reports success.
  EXPECT_NE(run.Start(), 0);
  EXPECT_EQ(Only(run.calls, kObserved), row.expected);
  // The handling is given the very exception raised first, not a stand-in.
  ASSERT_TRUE(run.handedOver);
  // A pending exception from start-up must be the one handed over; otherwise it is the first one
  // the platform raised.
  EXPECT_EQ(run.handedOver.get(), row.pendingAtEntry ? pending.get() : run.raised.at(0).get());
  // No application object may remain after a failed start-up.
  EXPECT_FALSE(framework::GetAppObject());
  run.delegates.clear();
}

// The steps before the application object is created, ending with plugin binding.
const std::vector<std::string> kUpToBinding{
    "RuntimeInit",      "RuntimePerformInitializers", "RuntimeCreateDelegate",     "RuntimeSetExceptionHelper",
    "SetSupportsHiDPI(true)", "EnableDarkModeSupport", "RuntimeInitExternalClasses", "InitPluginEntrypoints"};

// Returns a copy of head with tail appended.
std::vector<std::string> Then(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Every failing run ends with these three steps.
const std::vector<std::string> kHandOverAndExit{"UnhandledException", "RuntimePerformFinalizers", "RuntimeExit"};

// The rows place the failure at successive steps. When UnhandledException itself raises,
// finalizers and exit still follow, and what was handed over is still the binding's exception. An
// exception pending at entry stops start-up right after the initializers, before any delegate is
// made.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupFailureTest,
    testing::Values(
        FailureRow{"ExceptionHelperRegistrationRaises",
                   {"RuntimeSetExceptionHelper"},
                   false,
                   Then({"RuntimeInit", "RuntimePerformInitializers", "RuntimeCreateDelegate",
                         "RuntimeSetExceptionHelper"},
                        kHandOverAndExit)},
        FailureRow{"PluginBindingRaises", {"InitPluginEntrypoints"}, false, Then(kUpToBinding, kHandOverAndExit)},
        FailureRow{"InstanceCreationRaises", {"RuntimeNewObject"}, false,
                   Then(Then(kUpToBinding, {"RuntimeNewObject"}), kHandOverAndExit)},
        FailureRow{"FrameworkInitializationRaises",
                   {"RunFrameworkInitialization"},
                   false,
                   Then(Then(kUpToBinding, {"RuntimeNewObject", "RuntimeCreateDelegate", "RunFrameworkInitialization"}),
                        kHandOverAndExit)},
        // The Opening handler lets the lookup's exception out: the loop ends
        // with it pending.
        FailureRow{"ExceptionPendingWhenTheLoopReturns",
                   {"ExecutableFile"},
                   false,
                   Then(Then(kUpToBinding, {"RuntimeNewObject", "RuntimeCreateDelegate", "RunFrameworkInitialization",
                                            "RuntimeRun", "RunningApplicationsWithBundleIdentifier"}),
                        kHandOverAndExit)},
        FailureRow{"UnhandledExceptionHandlingRaises", {"InitPluginEntrypoints", "UnhandledException"}, false,
                   Then(kUpToBinding, kHandOverAndExit)},
        FailureRow{"ExceptionPendingAtEntry", {}, true,
                   Then({"RuntimeInit", "RuntimePerformInitializers"}, kHandOverAndExit)}),
    [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The report of an unhandled exception is the helper's one write; a reader
// that has gone away must not turn a failure status into a killing signal.
TEST(StartupFailureReport, ClosedStderrDoesNotKillTheHelper) {
  // In the child, stderr becomes a pipe with both ends closed, so the failure report has no
  // reader; the child must still exit with status 1 rather than die of a signal. Status 3 marks a
  // failed redirect.
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) std::_Exit(3);
        close(ends[0]);
        close(ends[1]);
        HelperRun run;
        run.RaiseOn("InitPluginEntrypoints");
        std::_Exit(run.Start());
      },
      testing::ExitedWithCode(1), "");
}

// These three start-up steps create no objects and leave no exception pending.
TEST_F(LiveObjectsTest, EmptyStartupStepsDoNothing) {
  auto live = runtime::Object::LiveCount();
  app::InitFileTypes();
  app::ApplicationAddMenuHandlers();
  app::LateStartup();
  EXPECT_EQ(runtime::Object::LiveCount(), live);
  EXPECT_FALSE(runtime::HasPendingException());
}

}  // namespace
