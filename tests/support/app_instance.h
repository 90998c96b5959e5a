// A fixture whose test runs with the helper's application object alive, as
// during the Opening event, and with no objects left behind afterwards.
#pragma once

#include "app/app.h"
#include "support/live_objects.h"

namespace testing_support {

class AppInstanceTest : public LiveObjectsTest {
 protected:
  void SetUp() override {
    LiveObjectsTest::SetUp();
    platform::Current().RuntimeInit(0, nullptr, nullptr, nullptr);
    platform::Current().InitPluginEntrypoints();
    app::NewAppInstance();
  }
  void TearDown() override {
    platform::Current().RuntimePerformFinalizers();
    LiveObjectsTest::TearDown();
  }
  // The application object, borrowed.
  static platform::DesktopApplication* AppObject() { return framework::GetAppObject(); }
};

}  // namespace testing_support
