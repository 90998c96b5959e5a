// The single application object and its version data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "framework/application.h"
#include "runtime/reflection.h"
#include "support/app_instance.h"
#include "support/scripted_platform.h"

namespace {

using runtime::Ref;
using testing_support::AppInstanceTest;
using testing_support::LiveObjectsTest;
using testing_support::ScriptedPlatform;

// Version data is fixed at creation: 1.0 with zero bug and non-release numbers, stage code 3, and
// a non-empty short version but empty long version and package info.
TEST_F(AppInstanceTest, RecordsTheVersionData) {
  const auto& version = AppObject()->Version();
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 0);
  EXPECT_EQ(version.bug, 0);
  EXPECT_EQ(version.nonRelease, 0);
  EXPECT_EQ(version.stage, 3);
  EXPECT_EQ(runtime::View(version.shortVersion.get()), "1.0");
  EXPECT_EQ(runtime::View(version.longVersion.get()), "");
  EXPECT_EQ(runtime::View(version.packageInfo.get()), "");
}

// The same eight values are read by property name through the reflection layer rather than through
// the Version() struct, so a property bound to the wrong field fails here even when the struct
// check passes.
TEST_F(AppInstanceTest, VersionIsReadableThroughProperties) {
  auto integer = [&](const char* name) { return *runtime::GetProperty(AppObject(), name).AsInteger(); };
  // Each helper fetches the property afresh from the application object; text treats the value as
  // an object and casts it to runtime::String before viewing it.
  auto text = [&](const char* name) {
    auto value = runtime::GetProperty(AppObject(), name);
    return std::string(runtime::View(static_cast<runtime::String*>(value.AsObject()->get())));
  };
  EXPECT_EQ(integer("MajorVersion"), 1);
  EXPECT_EQ(integer("MinorVersion"), 0);
  EXPECT_EQ(integer("BugVersion"), 0);
  EXPECT_EQ(integer("NonReleaseVersion"), 0);
  EXPECT_EQ(integer("StageCode"), 3);
  EXPECT_EQ(text("_x_mShortVersion"), "1.0");
  EXPECT_EQ(text("_x_mLongVersion"), "");
  EXPECT_EQ(text("_x_mPackageInfo"), "");
}

// Identity is checked both ways: the object's class is App's registered record, and App() hands
// back the very object the framework holds.
TEST_F(AppInstanceTest, TheInstanceIsTheApplicationObjectOfClassApp) {
  EXPECT_EQ(AppObject()->Class(), app::App::Lookup());
  EXPECT_EQ(app::App().get(), AppObject());
  // Held by the framework alone: the creation kept no reference.
  EXPECT_EQ(AppObject()->ReferenceCount(), 1u);
}

// A second creation must raise runtime::Raised and leave the framework's application object
// unchanged, pointer for pointer.
TEST_F(AppInstanceTest, ASecondApplicationObjectIsRefused) {
  auto* first = AppObject();
  EXPECT_THROW(app::NewAppInstance(), runtime::Raised);
  EXPECT_EQ(AppObject(), first);
}

// A subclass of App whose method table records the operations that creation
// calls through it, then runs App's own.
class RecordingApp {
 public:
  // The wrappers forward by reading the same index from App's own table, so these indices must
  // match the positions App uses for its constructor and version-data method.
  static constexpr std::int32_t kSetVersionDataSlot = 20;
  static constexpr std::int32_t kConstructorSlot = 22;

  // The class record and its method table are both copied, so the patches below change only this
  // copy while App's table keeps the real methods that the wrappers call onward.
  RecordingApp() : record_(*app::App::Lookup()), vtable_(record_.vtable, record_.vtable + record_.vtableSlots) {
    // With base set to App, the record reads as a subclass of App.
    record_.base = app::App::Lookup();
    record_.name = "RecordingApp";
    vtable_[kConstructorSlot] = reinterpret_cast<runtime::Function>(&Constructor);
    vtable_[kSetVersionDataSlot] = reinterpret_cast<runtime::Function>(&SetVersionData);
    // The record now points into vtable_'s storage, so vtable_ must not grow after this or the
    // record would point at freed memory.
    record_.vtable = vtable_.data();
    // calls is static and shared by every RecordingApp, so each construction starts with an empty
    // record.
    calls.clear();
  }
  const platform::ClassRecord* Record() const { return &record_; }

  static inline std::vector<std::string> calls;

 private:
  // Records the call, then runs App's constructor from App's unpatched table so creation otherwise
  // behaves as normal.
  static void Constructor(runtime::Object* self) {
    calls.push_back("Constructor");
    reinterpret_cast<void (*)(runtime::Object*)>(app::App::Lookup()->vtable[kConstructorSlot])(self);
  }
  static void SetVersionData(runtime::Object* self, std::int64_t major, std::int64_t minor, std::int64_t bug,
                             std::int64_t nonRelease, std::int64_t stage, runtime::String* longVersion,
                             runtime::String* shortVersion, runtime::String* packageInfo) {
    // All eight arguments are passed through unchanged to App's own version-data method.
    calls.push_back("_x_SetVersionData");
    using Code = void (*)(runtime::Object*, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                          runtime::String*, runtime::String*, runtime::String*);
    reinterpret_cast<Code>(app::App::Lookup()->vtable[kSetVersionDataSlot])(
        self, major, minor, bug, nonRelease, stage, longVersion, shortVersion, packageInfo);
  }

  platform::ClassRecord record_;
  std::vector<runtime::Function> vtable_;
};

// Creation must call the constructor through the method table exactly once and only then set the
// version data.
TEST_F(LiveObjectsTest, ConstructorRunsOnceThroughTheMethodTableBeforeTheVersionData) {
  RecordingApp recording;
  // Whatever class creation asks for, the platform allocates the recording record instead, so
  // NewAppInstance builds a RecordingApp without knowing it.
  struct : ScriptedPlatform {
    const platform::ClassRecord* instead = nullptr;
    Ref<platform::Object> RuntimeNewObject(const platform::ClassRecord*) override {
      return ScriptedPlatform::RuntimeNewObject(instead);
    }
  } platform;
  platform.instead = recording.Record();
  platform.RuntimeInit(0, nullptr, nullptr, nullptr);
  app::NewAppInstance();
  EXPECT_EQ(RecordingApp::calls, (std::vector<std::string>{"Constructor", "_x_SetVersionData"}));
  // A short version of "1.0" shows the wrapper forwarded the version data to App's method.
  EXPECT_EQ(runtime::View(framework::GetAppObject()->Version().shortVersion.get()), "1.0");
  // Finalizers run here, before the platform goes out of scope.
  platform.RuntimePerformFinalizers();
}

// The first allocation raises: creation must pass the exception on, leave no application object
// behind, and not retry the allocation.
TEST_F(LiveObjectsTest, FailedAllocationLeavesNoApplicationObject) {
  ScriptedPlatform platform;
  platform.RuntimeInit(0, nullptr, nullptr, nullptr);
  platform.RaiseOn("RuntimeNewObject");
  EXPECT_THROW(app::NewAppInstance(), runtime::Raised);
  EXPECT_FALSE(framework::GetAppObject());
  EXPECT_EQ(platform.CountOf("RuntimeNewObject"), 1);
}

}  // namespace
