// The single application object and its version data.
#include <gtest/gtest.h>

#include "app/app.h"
#include "framework/application.h"
#include "runtime/reflection.h"
#include "support/app_instance.h"
#include "support/scripted_platform.h"

namespace {

using testing_support::AppInstanceTest;
using testing_support::LiveObjectsTest;
using testing_support::ScriptedPlatform;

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

TEST_F(AppInstanceTest, VersionIsReadableThroughProperties) {
  auto integer = [&](const char* name) { return *runtime::GetProperty(AppObject(), name).AsInteger(); };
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

TEST_F(AppInstanceTest, TheInstanceIsTheApplicationObjectOfClassApp) {
  EXPECT_EQ(AppObject()->Class(), app::App::Lookup());
  EXPECT_EQ(app::App().get(), AppObject());
  // Held by the framework alone: the creation kept no reference.
  EXPECT_EQ(AppObject()->ReferenceCount(), 1u);
}

TEST_F(AppInstanceTest, ASecondApplicationObjectIsRefused) {
  auto* first = AppObject();
  EXPECT_THROW(app::NewAppInstance(), runtime::Raised);
  EXPECT_EQ(AppObject(), first);
}

TEST_F(LiveObjectsTest, FailedAllocationLeavesNoApplicationObject) {
  ScriptedPlatform platform;
  platform.RuntimeInit(0, nullptr, nullptr, nullptr);
  platform.RaiseOn("RuntimeNewObject");
  EXPECT_THROW(app::NewAppInstance(), runtime::Raised);
  EXPECT_FALSE(framework::GetAppObject());
  EXPECT_EQ(platform.CountOf("RuntimeNewObject"), 1);
}

}  // namespace
