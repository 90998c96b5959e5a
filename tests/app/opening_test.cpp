// The launch decision, row by row: what the platform does, and what the
// handler asks of it in return.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "framework/application.h"
#include "kit/kit.h"
#include "support/app_instance.h"
#include "support/scripted_platform.h"

namespace {

using framework::Array;
using framework::FolderItem;
using runtime::Ref;
using testing_support::Only;
using testing_support::ScriptedPlatform;

// The executable sits seven levels below kParentBundle: MacOS, Contents, the helper bundle,
// LoginItems, Library and Contents come first, then the bundle itself, so every opened path must
// equal kParentBundle.
constexpr char kExecutable[] = "/Applications/Varnello.app/Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS/LoginHelper";
constexpr char kParentBundle[] = "/Applications/Varnello.app";

// What the running-application query answers; kOutOfMemory fails it with a
// C++ exception rather than a framework one.
enum class Query { kRunning1, kRunning3, kEmpty, kNil, kOutOfMemory };

// One launch scenario: how the platform answers each operation, and the calls the Opening handler
// must make in return.
struct OpeningRow {
  const char* name;
  Query query;
  // Each pair makes the named operation raise on its nth call, counting from one.
  std::vector<std::pair<const char*, int>> raises;  // operation, nth call
  bool executableKnown;
  // Each Exists call takes the next answer; a call beyond the answers given makes at() throw
  // std::out_of_range.
  std::vector<bool> exists;  // answers in turn: the lookup's test, then the handler's
  bool openSucceeds;
  // Calls are compared as the platform records them, Quit with its argument, for example
  // "Quit(0)".
  std::vector<std::string> expectedCalls;
  // True when a runtime::Raised escapes Event_Opening.
  bool exceptionLeaves;
};

// Lets gtest name the row in failure messages instead of dumping its bytes.
void PrintTo(const OpeningRow& row, std::ostream* os) { *os << row.name; }

// Builds the query's answer: nil, a thrown std::bad_alloc, an empty array, or one or three
// running-application wrappers.
Ref<Array> RunningList(Query query) {
  std::vector<Ref<runtime::Object>> elements;
  switch (query) {
    case Query::kNil:
      return nullptr;
    case Query::kOutOfMemory:
      throw std::bad_alloc();
    case Query::kEmpty:
      break;
    case Query::kRunning1:
    case Query::kRunning3:
      // n is 1 for kRunning1 and 3 for kRunning3, so the wrappers are made with 100, or with 100,
      // 101 and 102.
      for (int i = 0, n = query == Query::kRunning1 ? 1 : 3; i < n; ++i)
        elements.push_back(runtime::New<kit::NSRunningApplicationWrap>(100 + i));
  }
  return Array::Make(std::move(elements));
}

class OpeningTest : public testing_support::AppInstanceTest, public testing::WithParamInterface<OpeningRow> {};

TEST_P(OpeningTest, MakesOneDecisionAndQuitsWithZero) {
  const OpeningRow& row = GetParam();
  std::vector<std::string> openedPaths;
  {
    ScriptedPlatform platform;
    for (auto [operation, nth] : row.raises) platform.RaiseOn(operation, nth);
    platform.runningApplications = [&](runtime::String* id) {
      // The query must be made with exactly this bundle identifier.
      EXPECT_EQ(runtime::View(id), "com.pemdarix.Varnello");
      return RunningList(row.query);
    };
    platform.executableFile = [&]() -> Ref<FolderItem> {
      return row.executableKnown ? FolderItem::At(kExecutable) : nullptr;
    };
    std::size_t existsAsked = 0;
    platform.exists = [&](FolderItem*) { return row.exists.at(existsAsked++); };
    // Every item counts as a folder, so only the Exists answers decide whether the parent is
    // accepted or launched.
    platform.isFolder = [](FolderItem*) { return true; };
    platform.openFile = [&](FolderItem* file) {
      openedPaths.push_back(file->Path());
      return row.openSucceeds;
    };

    // Only runtime::Raised is caught here; any other C++ exception leaves the test and fails it.
    bool left = false;
    try {
      app::App::Event_Opening(AppObject());
    } catch (const runtime::Raised&) {
      left = true;
    }
    EXPECT_EQ(left, row.exceptionLeaves);
    // Only the six listed operations are compared, in the order made, so other platform calls do
    // not disturb the rows.
    EXPECT_EQ(Only(platform.calls, {"RunningApplicationsWithBundleIdentifier", "LastIndex", "ExecutableFile",
                                    "Exists", "OpenFile", "Quit"}),
              row.expectedCalls);
  }
  // Any launch in any row must target the parent bundle found seven levels above the executable.
  for (const std::string& path : openedPaths) EXPECT_EQ(path, kParentBundle);
}

const std::string kQuery = "RunningApplicationsWithBundleIdentifier";

// A running parent, one or several, quits right after LastIndex without a lookup. An empty list, a
// failed query, std::bad_alloc or a failed LastIndex fall through to lookup; a nil list skips
// LastIndex. A raising first Quit leads on to the launch path and a second Quit. A lookup that
// raises, or a second Exists that raises, escapes with no Quit; a false or raising OpenFile still
// quits with zero; a raising final Quit escapes.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpeningTest,
    testing::Values(
        OpeningRow{"ParentRunning", Query::kRunning1, {}, true, {}, true, {kQuery, "LastIndex", "Quit(0)"}, false},
        OpeningRow{"SeveralRunning", Query::kRunning3, {}, true, {}, true, {kQuery, "LastIndex", "Quit(0)"}, false},
        OpeningRow{"EmptyList",
                   Query::kEmpty,
                   {},
                   true,
                   {true, true},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"NilListAsksNoSize",
                   Query::kNil,
                   {},
                   true,
                   {true, true},
                   true,
                   {kQuery, "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"QueryRaises",
                   Query::kRunning1,
                   {{"RunningApplicationsWithBundleIdentifier", 1}},
                   true,
                   {true, true},
                   true,
                   {kQuery, "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"QueryRunsOutOfMemory",
                   Query::kOutOfMemory,
                   {},
                   true,
                   {true, true},
                   true,
                   {kQuery, "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"SizeRaises",
                   Query::kRunning1,
                   {{"LastIndex", 1}},
                   true,
                   {true, true},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"FirstQuitRaisesSoASecondIsMade",
                   Query::kRunning1,
                   {{"Quit", 1}},
                   true,
                   {true, true},
                   true,
                   {kQuery, "LastIndex", "Quit(0)", "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"LookupRaises",
                   Query::kEmpty,
                   {{"ExecutableFile", 1}},
                   true,
                   {},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile"},
                   true},
        OpeningRow{"NoParentFound",
                   Query::kEmpty,
                   {},
                   false,
                   {},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Quit(0)"},
                   false},
        OpeningRow{"ParentGoneBeforeLaunch",
                   Query::kEmpty,
                   {},
                   true,
                   {true, false},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists", "Quit(0)"},
                   false},
        OpeningRow{"ExistsRaisesBeforeLaunch",
                   Query::kEmpty,
                   {{"Exists", 2}},
                   true,
                   {true, true},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists"},
                   true},
        OpeningRow{"OpenReturnsFalse",
                   Query::kEmpty,
                   {},
                   true,
                   {true, true},
                   false,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"OpenRaises",
                   Query::kEmpty,
                   {{"OpenFile", 1}},
                   true,
                   {true, true},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   false},
        OpeningRow{"FinalQuitRaises",
                   Query::kEmpty,
                   {{"Quit", 1}},
                   true,
                   {true, true},
                   true,
                   {kQuery, "LastIndex", "ExecutableFile", "Exists", "Exists", "OpenFile", "Quit(0)"},
                   true}),
    [](const testing::TestParamInfo<OpeningRow>& info) { return std::string(info.param.name); });

}  // namespace
