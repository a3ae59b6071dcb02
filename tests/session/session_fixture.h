// The fixture of the session tests that need one session: made in the test's data directory after the base
// set-up, gone before the base tear-down.
#pragma once

#include <memory>

#include "session/lsxsessi.h"
#include "testkit/fixture.h"

class SessionTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session = NewSession();
  }
  void TearDown() override {
    session.reset();
    ZeltoTest::TearDown();
  }

  std::unique_ptr<LSXLsiSession> session;
};
