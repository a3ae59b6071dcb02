// Form fields with their events, written through the field-events action and checked in the saved note.
#include <cstring>

#include "builders/builder_fixture.h"
#include "builders/fieldevents.h"

namespace enginetest {
namespace {

// The field operation's side: the prepared records go into the chunk state's work buffers, the builder is called
// as the insertion worker calls it, and the buffers are released after the run.
std::vector<Bytes> g_prepared;  // slots 1 to 5 (empty: nothing prepared)
// "Add" sends the run through InsertFieldEventsEntry, while other text goes straight to
// AttachFieldEvents as its mode. SetUp puts it back to "Add" for each test.
const char* g_mode = "Add";

// Installed as the field_events builder, so it runs inside AlterRichText with action 2411 and its
// result becomes the chunk's status. It takes its input from the globals because the callback
// receives only the alter_info.
NotesStatus PreparedFieldEntry(alter_info* ai) {
  chunkstate_info* state = ai->chunk->state;
  for (size_t i = 0; i < g_prepared.size() && i < static_cast<size_t>(kWorkBuffers); ++i) {
    // A skipped entry leaves its slot pair at zero, which stands for nothing prepared. Later
    // entries keep their own slot numbers.
    if (g_prepared[i].empty()) continue;
    DHANDLE handle = NULLHANDLE;
    if (NotesAllocHandle(0x8000, kWorkBufferSize, &handle) != 0) return 263;
    auto* data = static_cast<uint8_t*>(NotesLockHandle(handle));
    // The whole buffer is cleared because only the record's own bytes are copied in, and the rest
    // would otherwise be undefined.
    std::memset(data, 0, kWorkBufferSize);
    std::memcpy(data, g_prepared[i].data(), g_prepared[i].size());
    // Each buffer takes two slots, the handle and then its locked address, so the fifth record (i
    // = 4) sits in slots 8 and 9.
    state->slots[2 * i] = handle;
    state->slots[2 * i + 1] = reinterpret_cast<uintptr_t>(data);
  }
  NotesStatus status = std::strcmp(g_mode, "Add") == 0 ? InsertFieldEventsEntry(ai)
                                                       : AttachFieldEvents(ai->str1, ai->str2, 1, g_mode, ai);
  // Runs whether or not the builder succeeded. Clearing both slots keeps the chunk state from
  // pointing at freed memory when the same chunk runs the action again.
  for (int i = 0; i < kWorkBuffers; ++i) {
    if (state->slots[2 * i] != 0) {
      NotesUnlockHandle(static_cast<DHANDLE>(state->slots[2 * i]));
      NotesFreeHandle(static_cast<DHANDLE>(state->slots[2 * i]));
    }
    state->slots[2 * i] = state->slots[2 * i + 1] = 0;
  }
  return status;
}

Bytes FieldRecord(const std::string& name, FONTID font = testkit::Font()) {
  testkit::CdBuilder b;
  b.Field(name, TYPE_TEXT, 0, "the description", font);
  return b.Records();
}

// The name follows three other variable parts whose lengths are at 22, 24 and 28, so their sum has
// to be skipped. When all three are 0 the name starts right at byte 36.
std::string StoredFieldName(const Rec& field) {
  const size_t at = 36 + field.U16(22) + field.U16(24) + field.U16(28);
  return std::string(field.bytes.begin() + static_cast<long>(at),
                     field.bytes.begin() + static_cast<long>(at + field.U16(30)));
}

class FieldEventsTest : public BuilderRunTest {
 protected:
  void SetUp() override {
    BuilderRunTest::SetUp();
    // The table is filled in before it is installed. It is a member declared ahead of installed_,
    // so it also outlives the installation if that is released by the destructor.
    builders_.field_events = &PreparedFieldEntry;
    installed_ = std::make_unique<ScopedInsertBuilders>(&builders_);
    g_prepared = {FieldRecord("Total")};
    g_mode = "Add";
  }
  void TearDown() override {
    // The builders come out before the base fixture is torn down, so later tests do not reach
    // PreparedFieldEntry through the library.
    installed_.reset();
    g_prepared.clear();
    BuilderRunTest::TearDown();
  }
  // Runs the field-events action on a note that has the given text items, with the given event texts.
  std::vector<Rec> RunField(std::initializer_list<const char*> items, std::vector<std::string> events = {},
                            const char* name = nullptr, const char* font = nullptr, NotesStatus expect = 0) {
    MakeItem(TextParagraphs(2));
    // These items exist only to occupy names on the note, and their text does not matter.
    for (const char* i : items) EXPECT_EQ(NotesSetItemText(item_->note, i, "x", 1), 0);
    ZeltoRTChunk* c = Define("Paragraph 2");
    for (size_t i = 0; i < events.size(); ++i)
      c->SetEventRetString(static_cast<uint16_t>(i + 1), events[i].c_str(), static_cast<uint16_t>(events[i].size()));
    // AlterRichText is given a writable buffer, hence the copy. A null font is still passed as
    // null, because null and "" have different results.
    std::string fontText = font != nullptr ? font : "";
    c->AlterRichText(2411, 0, 0, 0, 0, name, font != nullptr ? fontText.data() : nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, expect);
    Save();
    return StoredRecords<Rec>();
  }
  std::vector<std::string> StoredList(const char* name) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    std::vector<std::string> out;
    char buffer[256];
    // A list item that is not on the note counts zero entries, so the caller gets an empty vector.
    for (WORD i = 0, n = NotesCountTextListEntries(note, name); i < n; ++i) {
      NotesGetTextListEntry(note, name, i, buffer, sizeof buffer);
      out.emplace_back(buffer);
    }
    NotesCloseNote(note);
    return out;
  }
  // Returns the value without its leading two-byte type word and leaves the item's flags in
  // last_flags_. An item that is not found gives an empty string and flags 0.
  std::string StoredText(const std::string& name) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    NotesItemType type = 0;
    NotesBlockRef value{};
    DWORD length = 0;
    std::string out;
    WORD flags = 0;
    NotesBlockRef item{};
    if (NotesGetItemInfo(note, name.c_str(), &item, &type, &value, &length) == 0) {
      char itemName[80];
      NotesQueryItem(item, itemName, sizeof itemName, nullptr, &flags, nullptr, nullptr, nullptr);
      const auto* p = static_cast<const char*>(NotesLockHandle(value.pool));
      // The text is copied before the unlock, and a value shorter than its type word yields
      // nothing.
      if (p != nullptr && length >= 2) out.assign(p + value.block + 2, length - 2);
      NotesUnlockHandle(value.pool);
    }
    last_flags_ = flags;
    NotesCloseNote(note);
    return out;
  }
  insertbuilders_info builders_{};
  std::unique_ptr<ScopedInsertBuilders> installed_;
  WORD last_flags_ = 0;
};

TEST_F(FieldEventsTest, NamesAreMadeUniqueOnTheNote) {
  struct Case {
    std::string field;
    std::initializer_list<const char*> items;
    const char* mode;
    std::string expected;
  };
  // A taken name gets the first free number: with "Total" and "Total1" present the result is
  // "Total2". "Line2" already ends in a digit, so an underscore comes first and it becomes
  // "Line2_1" instead of "Line21". Mode Raw keeps the name even though it is taken.
  const Case cases[] = {
      {"Total", {}, "Add", "Total"},
      {"Total", {"Total"}, "Add", "Total1"},
      {"Total", {"Total", "Total1"}, "Copy", "Total2"},
      {"Line2", {"Line2"}, "Add", "Line2_1"},
      {"Total", {"Total"}, "Raw", "Total"},
  };
  for (const Case& c : cases) {
    g_prepared = {FieldRecord(c.field)};
    g_mode = c.mode;
    auto recs = RunField(c.items);
    const Rec* field = Find(recs, SIG_CD_FIELD);
    ASSERT_NE(field, nullptr) << DumpRecords(recs);
    EXPECT_EQ(StoredFieldName(*field), c.expected) << c.field << " " << c.mode;
    // The description after the name moved with it.
    const size_t after = 36 + field->U16(30);
    EXPECT_EQ(std::string(field->bytes.begin() + static_cast<long>(after),
                          field->bytes.begin() + static_cast<long>(after + 15)),
              "the description");
    EXPECT_EQ(field->bytes.size() % 2, 0u);
    const std::vector<std::string> fields = StoredList("$Fields");
    ASSERT_EQ(fields.size(), 1u) << c.field;
    EXPECT_EQ(fields[0], c.expected);
    StoredText(c.expected);  // the placeholder (or the taken item in mode Raw) is there
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    EXPECT_EQ(NotesGetItemInfo(note, c.expected.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    NotesCloseNote(note);
    // The field is bracketed and followed by an empty run.
    const size_t at = static_cast<size_t>(field - recs.data());
    // Guards the neighbours read below, one record before the field and two after it.
    ASSERT_TRUE(at >= 1 && at + 2 < recs.size());
    EXPECT_EQ(recs[at - 1].signature, SIG_CD_BEGIN);
    EXPECT_EQ(recs[at - 1].U16(4), SIG_CD_FIELD);
    EXPECT_EQ(recs[at + 1].signature, SIG_CD_END);
    EXPECT_EQ(recs[at + 2].signature, SIG_CD_TEXT);
    // Eight bytes are a four-byte header and a FONTID with no characters behind them.
    EXPECT_EQ(recs[at + 2].bytes.size(), 8u);
    DropItem();
  }
}

// Mode Raw does not look for a free name, so the entry already in $Fields stays and a second one
// with the same text is added.
TEST_F(FieldEventsTest, ModeRawAddsATakenNameToFieldsAgain) {
  g_mode = "Raw";
  MakeItem(TextParagraphs(2));
  ASSERT_EQ(NotesSetItemText(item_->note, "Total", "x", 1), 0);
  ASSERT_EQ(NotesCreateTextList(item_->note, "$Fields", "Total", 5), 0);
  ZeltoRTChunk* c = Define("Paragraph 2");
  c->AlterRichText(2411, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  Save();
  EXPECT_EQ(StoredList("$Fields"), (std::vector<std::string>{"Total", "Total"}));
}

TEST_F(FieldEventsTest, EveryNameTakenRefusesTheField) {
  MakeItem(TextParagraphs(2));
  ASSERT_EQ(NotesSetItemText(item_->note, "Total", "x", 1), 0);
  // Takes every numbered form from Total1 to Total9999, so the search for a free name runs out.
  for (int n = 1; n <= 9999; ++n) {
    const std::string name = "Total" + std::to_string(n);
    ASSERT_EQ(NotesAppendItem(item_->note, 0, name.c_str(), TYPE_TEXT, "x", 1), 0);
  }
  // Saved before the snapshot, so the comparison after the refusal covers only what the action
  // itself would have changed.
  Save();
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  c->AlterRichText(2411, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 1028);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // The refusal has to come before the name is listed, or $Fields would name a field that is not
  // in the text.
  EXPECT_TRUE(StoredList("$Fields").empty());
}

TEST_F(FieldEventsTest, JavaScriptEvents) {
  const std::string longCode(40000, 'j');
  struct Case {
    std::string event;
    uint16_t number;      // 0: no event written
    uint32_t action;      // action length
    std::vector<uint16_t> parts;  // blob data lengths
  };
  // The action length counts the code and a closing NUL: "alert(1)" is 8 + 1 = 9, stored as 10
  // bytes to stay even. The long code gives 40001, split into 16000, 16000 and 8001, with the last
  // part padded to 8002. Names match in either case, and a blank may stand in for the second
  // colon.
  const Case cases[] = {
      {"Javascript:OnClick:alert(1)", 1, 9, {10}},
      {"javascript:onkeyup alert(2)", 10, 9, {10}},
      {"Javascript:OnClick", 0, 0, {}},
      {"Javascript:OnNothing:x", 0, 0, {}},
      {"Javascript:OnChange:" + longCode, 18, 40001, {16000, 16000, 8002}},
  };
  testkit::CdBuilder idname;
  idname.Record(SIG_CD_IDNAME, std::string(22, '\0'));
  for (const Case& c : cases) {
    // The CDIDNAME goes into the fifth slot, with the three between left empty. It is there to
    // show whether a failed event also holds back that record.
    g_prepared = {FieldRecord("Total"), {}, {}, {}, idname.Records()};
    auto recs = RunField({}, {c.event});
    const Rec* event = Find(recs, SIG_CD_EVENT);
    if (c.number == 0) {
      EXPECT_EQ(event, nullptr) << c.event;
      EXPECT_EQ(Find(recs, SIG_CD_IDNAME), nullptr) << c.event;  // the failed slot suppresses it
    } else {
      ASSERT_NE(event, nullptr) << c.event;
      EXPECT_EQ(event->U16(8), c.number);
      EXPECT_EQ(event->U16(10), 4);
      EXPECT_EQ(event->U32(12), c.action);
      std::string data;
      for (size_t i = 0; i < c.parts.size(); ++i) {
        // Parts are fetched in order by index, so joining their data rebuilds the code as it was
        // split.
        const Rec* part = Find(recs, SIG_CD_BLOBPART, i);
        ASSERT_NE(part, nullptr) << c.event << " " << i;
        EXPECT_EQ(part->U16(6), c.parts[i]);
        EXPECT_EQ(part->bytes.size(), 18u + c.parts[i]);
        data.append(part->bytes.begin() + 18, part->bytes.begin() + 18 + std::min<uint16_t>(c.parts[i], 16000));
      }
      // One index past the expected parts must find nothing, which catches an extra or empty last
      // part.
      EXPECT_EQ(Find(recs, SIG_CD_BLOBPART, c.parts.size()), nullptr);
      // "Javascript:" is 11 characters, so the search starts at the event name and finds the
      // separator after it, not the colon of the prefix.
      const std::string code = c.event.substr(c.event.find(c.number == 10 ? ' ' : ':', 11) + 1);
      // Compares the code and its NUL only, which leaves out the pad byte that an odd length
      // brings.
      EXPECT_EQ(data.substr(0, code.size() + 1), code + std::string(1, '\0'));
      EXPECT_NE(Find(recs, SIG_CD_IDNAME), nullptr) << c.event;
    }
    DropItem();
  }
}

TEST_F(FieldEventsTest, ScriptEventsGoIntoTheFieldsScriptItem) {
  // Only Exiting code: Entering is still declared, only Exiting is bound.
  RunField({}, {"DuderuScript:Exiting:Print 1"});
  // The script is kept in an item named "$$" plus the field's name, apart from the field record in
  // the rich text.
  std::string source = StoredText("$$Total");
  EXPECT_EQ(last_flags_ & 0x0001, 0x0001);
  EXPECT_NE(source.find("Declare Sub Entering(Source As Field)\n"), std::string::npos) << source;
  EXPECT_EQ(source.find("On Event Entering"), std::string::npos);
  EXPECT_NE(source.find("  On Event Exiting From Source Call Exiting\nEnd Sub\n\n"
                        "'++DuderuScript Development Environment:2:2:Exiting:1:12\n"
                        "Sub Exiting(Source As Field)\nPrint 1\nEnd Sub"),
            std::string::npos)
      << source;
  // Lines in the stored source end in a plain line feed, so no carriage return may be left from
  // assembling it.
  EXPECT_EQ(source.find('\r'), std::string::npos);
  DropItem();

  // Code that holds its own Sub is not wrapped; a later slot wins; an old "$$" item is replaced.
  MakeItem(TextParagraphs(2));
  ASSERT_EQ(NotesSetItemText(item_->note, "$$Total", "old", 3), 0);
  ASSERT_EQ(NotesSetItemText(item_->note, "$Total_O", "old", 3), 0);
  ZeltoRTChunk* c = Define("Paragraph 2");
  // The first two slots name the same event in different case. They count as one event, so "Print
  // 2" replaces "Print 0". The third brings its own Sub line and must not get a second one around
  // it.
  const std::vector<std::string> events = {"DuderuScript:Entering:Print 0", "duderuscript:entering:Print 2",
                                           "DuderuScript:Exiting:Sub Exiting(Source As Field)\nEnd Sub"};
  for (size_t i = 0; i < events.size(); ++i)
    c->SetEventRetString(static_cast<uint16_t>(i + 1), events[i].c_str(), static_cast<uint16_t>(events[i].size()));
  c->AlterRichText(2411, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  Save();
  source = StoredText("$$Total");
  EXPECT_EQ(source.find("old"), std::string::npos);
  EXPECT_NE(source.find("Sub Entering(Source As Field)\nPrint 2\nEnd Sub"), std::string::npos) << source;
  EXPECT_EQ(source.find("Print 0"), std::string::npos);
  EXPECT_NE(source.find(":Exiting:1:12\nSub Exiting(Source As Field)\nEnd Sub"), std::string::npos) << source;
  // The item that was on the note under this name must not survive next to the new source, or the
  // two could disagree.
  EXPECT_EQ(StoredText("$Total_O"), "");
}

TEST_F(FieldEventsTest, FontTextSetsTheFieldsFont) {
  // A face and size unlike the current text font, so that a kept font and a replaced one can be
  // told apart.
  const FONTID odd{9, 0, 0, 30};
  struct Case {
    const char* font;
    bool changed;   // the field's FONTID is no longer the prepared one
    bool bold;
  };
  // Null leaves the prepared font alone. An empty text still replaces it with the current text
  // font, and "+Bold" adds bold on top of that.
  const Case cases[] = {{nullptr, false, false}, {"", true, false}, {"+Bold", true, true}};
  for (const Case& c : cases) {
    g_prepared = {FieldRecord("Total", odd)};
    auto recs = RunField({}, {}, nullptr, c.font);
    const Rec* field = Find(recs, SIG_CD_FIELD);
    ASSERT_NE(field, nullptr);
    const FONTID font = le::Load<FONTID>(field->bytes.data(), 18);
    const size_t at = static_cast<size_t>(field - recs.data());
    const FONTID run = le::Load<FONTID>(recs[at + 2].bytes.data(), 4);  // the empty run: the current text font
    if (!c.changed) {
      EXPECT_EQ(font.Face, 9);
      EXPECT_EQ(font.PointSize, 30);
    } else {
      EXPECT_EQ(font.Face, run.Face) << (c.font ? c.font : "null");
      EXPECT_EQ(font.PointSize, run.PointSize);
      EXPECT_EQ((font.Attrib & 0x01) != 0, c.bold);
    }
    DropItem();
  }
}

TEST_F(FieldEventsTest, NothingPreparedWritesNothing) {
  // Without a record the first slot pair stays zero, so the builder has no CDFIELD to work on and
  // returns 0x404.
  g_prepared.clear();
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  c->AlterRichText(2411, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0x404);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // A CDFIELD whose parts pass its record is refused as well.
  Bytes damaged = FieldRecord("Total");
  // A name length of 500 reaches far past the end of this short record.
  le::PutU16(damaged.data(), 30, 500);
  g_prepared = {damaged};
  // The same chunk is used again, so this also shows that the first refusal left it able to run
  // another action.
  c->AlterRichText(2411, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0x404);
  Save();
  EXPECT_EQ(StoredValues(), before);
}

}  // namespace
}  // namespace enginetest
