// A fixture that fails a test which leaves framework objects alive.
#pragma once

#include <gtest/gtest.h>

#include "runtime/object.h"

namespace testing_support {

class LiveObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = runtime::Object::LiveCount(); }
  void TearDown() override {
    EXPECT_EQ(runtime::Object::LiveCount(), liveAtStart_) << "objects leaked or released twice";
  }

 private:
  std::int64_t liveAtStart_ = 0;
};

template <class Param>
class LiveObjectsTestWithParam : public LiveObjectsTest, public ::testing::WithParamInterface<Param> {};

}  // namespace testing_support
