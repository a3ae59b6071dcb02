// Paragraph style texts through the editing engine: ChangeParagraph, AppendParagraph and InsertParagraph change the
// stored paragraph definitions as their style texts say (checked in the saved and reopened item).
#include "editing/engine_fixture.h"

#include <map>
#include <string>

#include "richtext/pabdef.h"

namespace enginetest {
namespace {

struct Stored {
  std::map<uint16_t, _CDPABDEFEXT> definitions;  // by id (the last one stored with that id)
  std::map<uint16_t, uint16_t> lengths;           // their stored lengths
  std::map<std::string, uint16_t> reference_of;   // text -> id of the paragraph reference in force before it
  std::string ids;                                // "D1 R1 'one' ..."
};

class ParagraphStyleRunTest : public EngineTest {
 protected:
  Stored Read() const {
    Stored s;
    uint16_t reference = 0;
    for (const StoredRecord& rec : StoredRecords()) {
      const uint16_t sig = rec.signature;
      const auto length = static_cast<uint32_t>(rec.bytes.size());
      const uint8_t* r = rec.bytes.data();
      char t[64] = "";
      if (sig == SIG_CD_PABDEFINITION && length >= kPabDefinitionBase) {
        _CDPABDEFEXT d;
        LoadParagraphDefinition(r, length, &d);
        s.definitions[d.pab.PABID] = d;
        s.lengths[d.pab.PABID] = static_cast<uint16_t>(length);
        std::snprintf(t, sizeof t, "D%u ", static_cast<unsigned>(d.pab.PABID));
      } else if (sig == SIG_CD_PABREFERENCE && length >= 4) {
        reference = le::U16(r, 2);
        std::snprintf(t, sizeof t, "R%u ", reference);
      } else if (sig == SIG_CD_TEXT && length > 8) {
        const std::string text(reinterpret_cast<const char*>(r + 8), length - 8);
        s.reference_of[text] = reference;
        std::snprintf(t, sizeof t, "'%s' ", text.c_str());
      }
      s.ids += t;
    }
    return s;
  }
  template <class Op>
  Stored Run(const Bytes& records, const char* definition, Op op) {
    MakeItem(records);
    ZeltoRTChunk* chunk = Define(definition);
    if (chunk == nullptr) return {};
    op(chunk);
    EXPECT_EQ(NotesUpdateNote(item_->note, kUpdateForce), 0);
    return Read();
  }
  // The definition in force for a paragraph text.
  static _CDPABDEFEXT Of(const Stored& s, const std::string& text) {
    auto ref = s.reference_of.find(text);
    EXPECT_NE(ref, s.reference_of.end()) << text << " in " << s.ids;
    auto def = ref == s.reference_of.end() ? s.definitions.end() : s.definitions.find(ref->second);
    EXPECT_NE(def, s.definitions.end()) << text << " in " << s.ids;
    return def == s.definitions.end() ? _CDPABDEFEXT{} : def->second;
  }
  void CheckNewParagraph(bool append, const char* style, uint16_t justify, uint16_t left);
};

Bytes ThreeParagraphs() {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph().PabReference(1).Text("two");
  b.Paragraph().PabReference(1).Text("three");
  return b.Records();
}

TEST_F(ParagraphStyleRunTest, ChangeParagraphStoresTheStyleForItsTargetOnly) {
  Stored s = Run(ThreeParagraphs(), "Paragraph 2", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ChangeParagraph("Justify='Center' LeftMargin=2 RightMargin='0.5in' InterLine=Double "
                                 "Tabs=L1,R2.5 +KEEP_TOGETHER",
                                 nullptr, 0),
              0);
  });
  const _CDPABDEFEXT two = Of(s, "two");
  EXPECT_NE(two.pab.PABID, 1) << s.ids;
  EXPECT_EQ(two.pab.JustifyMode, kPabJustifyCenter) << s.ids;
  EXPECT_EQ(two.pab.LeftMargin, 2880);
  EXPECT_EQ(two.pab.RightMargin, 720);
  EXPECT_EQ(two.pab.LineSpacing, 2);
  EXPECT_EQ(two.pab.Tabs, 2);
  EXPECT_EQ(two.pab.Tab[1], 3600);
  EXPECT_EQ(two.pab.TabTypes, 0x4u);
  EXPECT_EQ(two.pab.Flags & 0x0104, 0x0104);
  // The paragraphs around the target keep the old definition.
  for (const char* other : {"one", "three"}) {
    const _CDPABDEFEXT d = Of(s, other);
    EXPECT_EQ(d.pab.PABID, 1) << other << " in " << s.ids;
    EXPECT_EQ(d.pab.JustifyMode, kPabJustifyLeft) << other;
    EXPECT_EQ(d.pab.LeftMargin, 1440) << other;
    EXPECT_EQ(d.pab.Flags & 0x0004, 0) << other;
  }
  EXPECT_EQ(item_->modified, 1);
}

TEST_F(ParagraphStyleRunTest, ChangeParagraphShiftsTheTargetOnce) {
  Stored s = Run(ThreeParagraphs(), "Paragraph 2", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ChangeParagraph("ShiftLeftOffset='0.5in' ShiftRightOffset=0.25", nullptr, 0), 0);
  });
  const _CDPABDEFEXT two = Of(s, "two");
  EXPECT_EQ(two.pab.LeftMargin, 1440 + 720) << s.ids;
  EXPECT_EQ(two.pab.RightMargin, 360);
  EXPECT_EQ(Of(s, "three").pab.LeftMargin, 1440);
}

// A target that starts inside a paragraph gets a new definition and reference in front of it.
TEST_F(ParagraphStyleRunTest, ChangeParagraphAtATextRun) {
  Stored s = Run(ThreeParagraphs(), "Text 2", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ChangeParagraph("Justify=Right Below=double ShiftLeftOffset=1", nullptr, 0), 0);
  });
  const _CDPABDEFEXT two = Of(s, "two");
  EXPECT_NE(two.pab.PABID, 1) << s.ids;
  EXPECT_EQ(two.pab.JustifyMode, kPabJustifyRight) << s.ids;
  EXPECT_EQ(two.pab.ParagraphSpacingAfter, 2);
  EXPECT_EQ(two.pab.LeftMargin, 2880);
  EXPECT_EQ(Of(s, "one").pab.JustifyMode, kPabJustifyLeft);
}

TEST_F(ParagraphStyleRunTest, ChangeParagraphChangesOnlyDefinitionsThatMeetTheCriteria) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("left").Paragraph();
  b.PabDefinition(2, kPabJustifyRight, 720).PabReference(2).Text("right");
  Stored s = Run(b.Records(), "Everything", [](ZeltoRTChunk* c) {
    EXPECT_EQ(c->ChangeParagraph("Justify=Center LeftMarginFirst=0.25 HIDE_PRINT", "Justify=Right", 0), 0);
  });
  const _CDPABDEFEXT right = Of(s, "right");
  EXPECT_EQ(right.pab.JustifyMode, kPabJustifyCenter) << s.ids;
  EXPECT_EQ(right.pab.FirstLineLeftMargin, 360);
  EXPECT_EQ(right.pab.LeftMargin, 720);  // not given: kept
  EXPECT_EQ(right.pab.Flags & 0x0040, 0x0040);
  EXPECT_EQ(s.lengths[right.pab.PABID], kPabDefinitionMax);
  const _CDPABDEFEXT left = Of(s, "left");
  EXPECT_EQ(left.pab.JustifyMode, kPabJustifyLeft) << s.ids;
  EXPECT_EQ(left.pab.FirstLineLeftMargin, 1440);
  EXPECT_EQ(left.pab.Flags & 0x0040, 0);
}

// Lists and margins change a paragraph relative to where it stands: a list keyword indents the left and first-line
// margins by the list step (360 twips), a left margin moves the first line with it, and removing the list moves it
// back.
TEST_F(ParagraphStyleRunTest, ListsAndMarginsMoveTheFirstLineToo) {
  struct Case {
    const char* style;
    uint16_t left, first;
    uint16_t flags;  // list flag bits of the first flag word
  } cases[] = {
      {"NUMBERED_LIST", 1440 + 360, 1440 + 360, 0x1000},
      {"BULLET", 1440 + 360, 1440 + 360, 0x0400},
      {"LeftMargin=2", 2880, 2880, 0},
      {"LeftMargin=2 LeftMarginFirst=0.5", 2880, 720, 0},
      {"Justify=Center", 1440, 1440, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    DropItem();
    Stored s = Run(ThreeParagraphs(), "Paragraph 2",
                   [&](ZeltoRTChunk* c) { EXPECT_EQ(c->ChangeParagraph(k.style, nullptr, 0), 0); });
    const _CDPABDEFEXT two = Of(s, "two");
    EXPECT_EQ(two.pab.LeftMargin, k.left) << s.ids;
    EXPECT_EQ(two.pab.FirstLineLeftMargin, k.first) << s.ids;
    EXPECT_EQ(two.pab.Flags & 0x1400, k.flags) << s.ids;
    EXPECT_EQ(Of(s, "one").pab.LeftMargin, 1440);
  }
  // Taking the list away again shifts back by the step.
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph();
  b.PabDefinition(2, kPabJustifyLeft, 1800, 0, 1800, 0x1100).PabReference(2).Text("two");
  DropItem();
  Stored s = Run(b.Records(), "Paragraph 2",
                 [](ZeltoRTChunk* c) { EXPECT_EQ(c->ChangeParagraph("-NUMBERED_LIST", nullptr, 0), 0); });
  const _CDPABDEFEXT two = Of(s, "two");
  EXPECT_EQ(two.pab.Flags & 0x1400, 0) << s.ids;
  EXPECT_EQ(two.pab.LeftMargin, 1440) << s.ids;
}

// AppendParagraph / InsertParagraph at paragraph 2: the new definition (the highest id) carries the style, the
// paragraphs of the item keep theirs.
void ParagraphStyleRunTest::CheckNewParagraph(bool append, const char* style, uint16_t justify, uint16_t left) {
  Stored s = Run(ThreeParagraphs(), "Paragraph 2", [&](ZeltoRTChunk* chunk) {
    if (append) EXPECT_EQ(chunk->AppendParagraph(style, nullptr, nullptr, 0), 0);
    else EXPECT_EQ(chunk->InsertParagraph(style, nullptr, nullptr, 0), 0);
  });
  ASSERT_GE(s.definitions.size(), 2u) << s.ids;
  const _CDPABDEFEXT added = s.definitions.rbegin()->second;
  EXPECT_NE(added.pab.PABID, 1) << s.ids;
  EXPECT_EQ(added.pab.JustifyMode, justify) << s.ids;
  EXPECT_EQ(added.pab.LeftMargin, left);
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_EQ(Of(s, text).pab.PABID, 1) << text << " in " << s.ids;
    EXPECT_EQ(Of(s, text).pab.JustifyMode, kPabJustifyLeft) << text;
  }
}

TEST_F(ParagraphStyleRunTest, AppendParagraphTakesItsStyle) {
  CheckNewParagraph(true, "Justify=Right LeftMargin=1.5 -HIDE_READ", kPabJustifyRight, 2160);
}
TEST_F(ParagraphStyleRunTest, InsertParagraphTakesItsStyle) {
  CheckNewParagraph(false, "justify=full leftmargin=0.5", kPabJustifyFull, 720);
}
TEST_F(ParagraphStyleRunTest, ParagraphWithoutStyleCopiesTheCurrentDefinition) {
  CheckNewParagraph(true, "", kPabJustifyLeft, 1440);
}

}  // namespace
}  // namespace enginetest
