// Builders run through the chunk operations on a stored two-paragraph item, read back after the save.
#pragma once

#include <algorithm>
#include <string>

#include "editing/engine_fixture.h"
#include "platform/sign/sign.h"

namespace enginetest {

struct Rec : StoredRecord {
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? le::U16(bytes.data(), at) : 0; }
  uint32_t U32(size_t at) const { return at + 4 <= bytes.size() ? le::U32(bytes.data(), at) : 0; }
};

class BuilderRunTest : public EngineTest {
 protected:
  void TearDown() override {
    NotesSetHotspotSigner(nullptr);
    EngineTest::TearDown();
  }
  template <class Op>
  std::vector<Rec> Run(Op op, const char* definition = "Paragraph 2") {
    MakeItem(TextParagraphs(2));
    ZeltoRTChunk* chunk = Define(definition);
    if (chunk == nullptr) return {};
    op(chunk);
    Save();
    return StoredRecords<Rec>();
  }
  // Runs engine action `code` with no arguments on the chunk (through the builders installed) and expects it to
  // succeed.
  std::vector<Rec> RunAction(uint16_t code) {
    return Run([&](ZeltoRTChunk* c) {
      c->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(c->status, 0);
    });
  }
  static const Rec* Find(const std::vector<Rec>& recs, uint16_t signature, size_t nth = 0) {
    for (const Rec& r : recs)
      if (r.signature == signature && nth-- == 0) return &r;
    return nullptr;
  }
  static size_t Count(const std::vector<Rec>& recs, uint16_t signature) {
    return static_cast<size_t>(std::count_if(recs.begin(), recs.end(), [&](const Rec& r) { return r.signature == signature; }));
  }
  size_t CountMessages(const std::string& text) const {
    return static_cast<size_t>(std::count(Messages().begin(), Messages().end(), text));
  }
};

}  // namespace enginetest
