// A session and a render context over the session's pool, with a 65,406-byte output buffer of the test's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "render/renderinfo.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"

class RenderTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session = NewSession();
    context = std::make_unique<render_info>();
    *context = render_info{};
    context->run.session = session.get();
    output.assign(kRenderOutputSize, '\0');
    context->settings.output_buffer = output.data();
    context->run.streams.pos3 = output.data();
  }
  void TearDown() override {
    context->settings.output_buffer = nullptr;
    session->CleanupXMLProperties(context.get());
    context.reset();
    session.reset();
    ZeltoTest::TearDown();
  }
  std::string Output() const { return std::string(output.data(), context->run.streams.pos3 - output.data()); }
  // Pool blocks currently held.
  int BlocksInUse() const {
    int n = 0;
    for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next)
      if (b->line != 0) ++n;
    return n;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<render_info> context;
  std::vector<char> output;
};
