// The field, editor and render-preparation actions on saved and reopened items: full-size paragraph definitions,
// the web-editor and MIME switches of rich-text fields, and fields replaced by the values of a rendered note.
#include <string>

#include "engine_fixture.h"
#include "platform/store/store.h"

namespace {

using enginetest::Bytes;
using enginetest::DumpRecords;
using enginetest::StoredRecord;

// Each test builds a run of composite records with CdBuilder, stores it as a note item, runs one
// action on a chunk defined as "Everything", and then judges the records read back after saving.
// The render tests also need a second note holding the field values, which must be in the session
// globals while the action runs. The expected results are record sequences, raw offsets into
// single records, and, for the editor switch, items of the reopened note. Tests that loop over
// cases drop the item at the end of a pass, so the next pass starts with its own item.
constexpr uint16_t kFieldTypeRichText = 1;
constexpr uint16_t kFieldTypeMime = 25;

class FieldActionsTest : public enginetest::EngineTest {
 protected:
  // A CDFIELD with an optional text-value list (entries as given).
  static void Field(testkit::CdBuilder& b, const std::string& name, uint16_t type, uint16_t flags = 0,
                    std::initializer_list<std::string_view> choices = {}) {
    CDFIELD r{};
    r.Flags = flags;
    r.DataType = type;
    r.FontID = testkit::Font(kFaceSwiss, 12);
    r.NameLength = static_cast<uint16_t>(name.size());
    std::string tail(name);
    // Without choices the length stays zero and no list bytes follow, which differs from a list
    // with zero entries. The name comes first in the tail because the list is stored behind it.
    if (choices.size() != 0) {
      const std::string list = testkit::TextListValue(choices);
      r.TextValueLength = static_cast<uint16_t>(list.size());
      tail += list;
    }
    b.Struct(SIG_CD_FIELD, r, tail);
  }
  static void Ext(testkit::CdBuilder& b, uint32_t flags1, uint32_t flags2) {
    CDEXTFIELD e{};
    e.Flags1 = flags1;
    e.Flags2 = flags2;
    b.Struct(SIG_CD_EXTFIELD, e);
  }
  // The field name a stored CDFIELD holds (its whole length, a zero byte included).
  static std::string FieldName(const StoredRecord& r) {
    const uint8_t* d = r.bytes.data();
    // The name follows the 36 fixed bytes and three variable parts whose lengths stand at 22, 24
    // and 28. For a record made by Field() those three are zero, so its name starts at 36.
    const size_t at = 36 + le::U16(d, 22) + le::U16(d, 24) + le::U16(d, 28);
    return std::string(reinterpret_cast<const char*>(d) + at, le::U16(d, 30));
  }
  // Runs code 88 with the note of `values` as the rendered note.
  void RenderFields(NOTEHANDLE values) {
    // The handle is only lent to the session: it has to be set before the run and is cleared
    // afterwards, so a later run does not see a note the caller has closed.
    session_->globals->render_note = values;
    ZeltoRTChunk* c = Define("Everything");
    c->AlterRichText(88, 2829, 0, 0, 0, "Form", nullptr, nullptr, nullptr);
    session_->globals->render_note = NULLHANDLE;
    EXPECT_EQ(c->status, 0);
  }
  NOTEHANDLE OpenValues(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    // EXPECT is used because ASSERT cannot return from a function with a result. The caller closes
    // the returned note.
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    return note;
  }
};

TEST_F(FieldActionsTest, ExpandPabDefsBringsShortDefinitionsToNinetyBytes) {
  // A definition of 60 bytes and one of 90 (their ids in the first payload word).
  auto definition = [](uint16_t id, size_t length) {
    // The record's four-byte header is not part of the payload, so a 60-byte definition needs 56
    // bytes here and a 90-byte one needs 86. The id is written as one byte, the low half of a
    // little-endian word, which suits small ids.
    std::string payload(length - 4, '\0');
    payload[0] = static_cast<char>(id);
    return payload;
  };
  testkit::CdBuilder b;
  b.Record(SIG_CD_PABDEFINITION, definition(1, 60)).PabReference(1).Text("one").Paragraph();
  b.Record(SIG_CD_PABDEFINITION, definition(2, 90)).PabReference(2).Text("two");
  const Bytes records = b.Records();
  MakeItem(records);
  Define("Everything")->ExpandPabDefs("");
  auto defs = Only(Saved(), SIG_CD_PABDEFINITION);
  ASSERT_EQ(defs.size(), 2u);
  for (const StoredRecord& d : defs) ASSERT_EQ(d.bytes.size(), 90u);
  const uint8_t* first = defs[0].bytes.data();
  // The word at 68 and the values at 82 and 86 all lie past the original 60 bytes, so they can
  // only come from the expansion. The last one ends exactly at byte 90.
  EXPECT_EQ(le::U16(first, 68) & 0x8000, 0x8000);
  EXPECT_EQ(le::U32(first, 82), 1u);
  EXPECT_EQ(le::U32(first, 86), 4u);
  // The full-size one is left as it was.
  EXPECT_EQ(le::U16(defs[1].bytes.data(), 68) & 0x8000, 0);
  EXPECT_EQ(le::U32(defs[1].bytes.data(), 82), 0u);
}

TEST_F(FieldActionsTest, EditorSwitchRenamesTheFieldAndListsIt) {
  struct Case {
    int rename;
    std::string name;
    uint32_t flags2;
  };
  // With rename on, the stored name gains its suffix and a counted zero byte (7 + 1 = 8) and the
  // second flag word is cleared. With rename off, both stay as built. The explicit length 8 keeps
  // the zero byte, which a plain literal would lose.
  for (const Case& k : {Case{1, std::string("Body_EF\0", 8), 0}, Case{0, "Body", 0x00010040}}) {
    SCOPED_TRACE(k.rename);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x");
    Ext(b, 0, 0x00010040);
    Field(b, "Body", kFieldTypeRichText);
    b.Text("y");
    MakeItem(b.Records());
    char out[4096] = "";
    EXPECT_EQ(Define("Everything")->SwitchRTFieldsToHTMLEditor(k.rename, nullptr, out), 0);
    EXPECT_STREQ(out, k.rename ? "Body_EF" : "Body");
    auto recs = Saved();
    auto fields = Only(recs, SIG_CD_FIELD);
    ASSERT_EQ(fields.size(), 1u) << DumpRecords(recs);
    EXPECT_EQ(FieldName(fields[0]), k.name);
    EXPECT_EQ(le::U32(Only(recs, SIG_CD_EXTFIELD)[0].bytes.data(), 8), k.flags2);
    // The note is opened again by its id, so the item checks below read what was stored.
    NOTEHANDLE stored = OpenValues(note_id_);
    EXPECT_EQ(NotesCountTextListEntries(stored, "$Fields"), k.rename ? 1 : 0);
    char entry[64] = "";
    if (k.rename) {
      NotesGetTextListEntry(stored, "$Fields", 0, entry, sizeof entry);
      EXPECT_STREQ(entry, "Body_EF");
    }
    // This item has to exist in both cases, unlike the "$Fields" entry, which only the rename
    // adds.
    EXPECT_EQ(NotesGetItemInfo(stored, "$HTMLCode", nullptr, nullptr, nullptr, nullptr), 0);
    NotesCloseNote(stored);
    DropItem();
  }
}

TEST_F(FieldActionsTest, MimeSwitchNeedsTheWholeNameOfTheField) {
  struct Case {
    const char* name;
    uint16_t type;
  };
  // Letter case does not matter, so "body" switches "Body" to rich text. "Bod" is too short and
  // "Bodyx" too long, so both leave the MIME type in place.
  for (const Case& k : {Case{"body", kFieldTypeRichText}, Case{"Bod", kFieldTypeMime}, Case{"Bodyx", kFieldTypeMime}}) {
    SCOPED_TRACE(k.name);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    Field(b, "Body", kFieldTypeMime);
    b.Text("y");
    MakeItem(b.Records());
    Define("Everything")->SwitchRTFieldToNotSaveAsMIME(k.name);
    auto fields = Only(Saved(), SIG_CD_FIELD);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(le::U16(fields[0].bytes.data(), 6), k.type);
    DropItem();
  }
}

TEST_F(FieldActionsTest, RenderedTextFieldBecomesItsValueInAFieldBracket) {
  // The values note also holds a "Body" text, so the rich-text field below stays because of its
  // type and not for lack of a value.
  const NOTEID values = db_->Note().Text("Title", "abc").Text("Body", "rich").Save();
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("Name: ").Begin(SIG_CD_FIELD);
  Field(b, "Title", TYPE_TEXT);
  Ext(b, 0, 0);
  b.End(SIG_CD_FIELD).Text(" end");
  Field(b, "Body", kFieldTypeRichText);
  b.Text("tail");
  MakeItem(b.Records());
  NOTEHANDLE note = OpenValues(values);
  RenderFields(note);
  NotesCloseNote(note);
  auto recs = Saved();
  const std::string dump = DumpRecords(recs);
  // The dump shows a begin record, the value's text run, an id record and an end record where the
  // field stood, with the surrounding text runs in their old order. The rich-text field (FF8A)
  // still precedes "tail".
  EXPECT_NE(dump.find("FF85'Name: ' 00DD FF85'abc' FF7A 00DE FF85' end' FF8A FF85'tail'"), std::string::npos)
      << dump;
  EXPECT_EQ(Only(recs, SIG_CD_EXTFIELD).size(), 0u);
  // The rich-text field stays; the bracket's id record names the field with the class "duderu-field".
  auto fields = Only(recs, SIG_CD_FIELD);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(FieldName(fields[0]), "Body");
  auto ids = Only(recs, SIG_CD_IDNAME);
  ASSERT_EQ(ids.size(), 1u);
  const uint8_t* id = ids[0].bytes.data();
  // The texts of the id record start at 26, one behind the other. The class is read right there,
  // so the id text before it has to be empty, and the name follows directly after the class.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id) + 26, le::U16(id, 6)), "duderu-field");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id) + 26 + le::U16(id, 6), le::U16(id, 14)), "Title");
  // The value's run is in the field's font.
  for (const StoredRecord& r : recs) {
    if (r.Text() == "abc") {
      EXPECT_EQ(le::Load<FONTID>(r.bytes.data(), 4).PointSize, 12);
    }
  }
  // Begin and end records name the text run.
  for (const StoredRecord& r : recs) {
    if (r.signature == SIG_CD_BEGIN || r.signature == SIG_CD_END) {
      // The bracket was built around SIG_CD_FIELD. Once the field is gone, both ends have to name
      // the text run, or they would describe a record that no longer exists.
      EXPECT_EQ(le::U16(r.bytes.data(), 4), SIG_CD_TEXT);
    }
  }
}

TEST_F(FieldActionsTest, KeywordFieldMarksTheChoicesOfItsValue) {
  const NOTEID values = db_->Note().Text("Pick", "2").Save();
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("k");
  // Each choice is a text and an alias around a bar. The stored value "2" is the alias of "b|2",
  // so the second choice is the one to be marked.
  Field(b, "Pick", TYPE_TEXT, 0x0200, {"a|1", "b|2"});
  Ext(b, 0x40000000, 0);
  b.Text("after");
  MakeItem(b.Records());
  NOTEHANDLE note = OpenValues(values);
  RenderFields(note);
  NotesCloseNote(note);
  auto recs = Saved();
  const std::string dump = DumpRecords(recs);
  auto keys = Only(recs, SIG_CD_KEYWORD);
  ASSERT_EQ(keys.size(), 1u) << dump;
  const Bytes& k = keys[0].bytes;
  ASSERT_GE(k.size(), 14u);
  // The word at 8 counts the choices. One character per choice follows from byte 12, here "01" for
  // the first unmarked and the second marked, so the list starts at 12 + 2 = 14.
  EXPECT_EQ(le::U16(k.data(), 8), 2);
  EXPECT_EQ(k[12], '0');
  EXPECT_EQ(k[13], '1');
  const std::string list = testkit::TextListValue({"a|1", "b|2"});
  EXPECT_EQ(std::string(k.begin() + 14, k.begin() + 14 + list.size()), list);
  // The value itself is not written as text: the bracket holds an empty run, and the marks in the
  // keyword record carry the choice.
  EXPECT_NE(dump.find("FFAD FF8F FFEA FFF7 00AE 00DE 00DD FF85'' FF7A 00DE FF85'after'"), std::string::npos) << dump;
  EXPECT_EQ(Only(recs, SIG_CD_FIELD).size(), 0u);
}

TEST_F(FieldActionsTest, FieldInASectionTitleStaysAField) {
  const NOTEID values = db_->Note().Text("T", "v").Save();
  testkit::CdBuilder b;
  // No paragraph separates the bar from the field, so the field belongs to the title line. The
  // values note does hold "T", so a missing value cannot be what keeps the field.
  b.PabDefinition(1).PabReference(1).Begin(SIG_CD_BAR).Bar("s").End(SIG_CD_BAR);
  Field(b, "T", TYPE_TEXT);
  Ext(b, 0, 0);
  b.Text("body");
  MakeItem(b.Records());
  NOTEHANDLE note = OpenValues(values);
  RenderFields(note);
  NotesCloseNote(note);
  auto recs = Saved();
  EXPECT_EQ(Only(recs, SIG_CD_FIELD).size(), 1u) << DumpRecords(recs);
  EXPECT_EQ(Only(recs, SIG_CD_EXTFIELD).size(), 1u);
  EXPECT_EQ(Only(recs, SIG_CD_IDNAME).size(), 0u);
}

}  // namespace
