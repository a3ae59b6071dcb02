// Compound text: text and paragraphs, a document rendered through its form, long texts cut into values, and the
// result read back from the store.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/compound/compound.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::TestDb;

// Builds notes in a test database, feeds text, paragraphs or a whole document into a compound
// handle, and checks what ends up in the named item. The handle takes content from
// NotesCompoundBegin until NotesCompoundEnd or NotesCompoundDiscard, and either of those makes it
// invalid. Tests that check stored content save the target after the end and pass its id to
// ReadBack, which reopens the note and lets OnRecord gather the records of all values into one
// Walk.
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

struct Walk {
  std::vector<uint16_t> signatures;
  std::vector<std::string> texts;
  // Shared by all values of an item, since ReadBack passes the same Walk for each: a reference in
  // one value may name a definition in another.
  std::set<uint16_t> defined;
  std::vector<uint16_t> referenced;
  std::vector<FONTID> fonts;
};

NotesStatus OnRecord(const uint8_t* rec, uint16_t signature, uint32_t length, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->signatures.push_back(signature);
  if (signature == SIG_CD_TEXT) {
    // The 4-byte header and the 4-byte font id come before the characters, so a record of length
    // 13 yields the 5 characters of "Intro". Text and font are pushed together, which keeps
    // texts[i] and fonts[i] on the same record.
    w->texts.emplace_back(reinterpret_cast<const char*>(rec) + 8, length - 8);
    w->fonts.push_back(FontIdFromU32(le::U32(rec, 4)));
  }
  if (signature == SIG_CD_PABDEFINITION) {
    EXPECT_TRUE(w->defined.insert(le::U16(rec, 4)).second) << "defined twice";
  }
  // This record has a 2-byte header, so the paragraph number sits at offset 2, not 4 as in a
  // definition.
  if (signature == SIG_CD_PABREFERENCE) w->referenced.push_back(le::U16(rec, 2));
  return 0;
}

// Reopens the note and walks every value of the item; each value must be whole.
Walk ReadBack(DBHANDLE db, NOTEID id, const char* item, size_t* values = nullptr) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesOpenNote(db, id, 0, &note), 0);
  Walk w;
  std::vector<std::vector<uint8_t>> stored = testkit::ReadItemValues(note, item);
  for (const auto& v : stored) {
    EXPECT_LE(v.size(), kCompoundMaxValue);
    EXPECT_EQ(le::U16(v.data()), TYPE_COMPOSITE);
    EXPECT_EQ(NotesEnumCdBuffer(v.data(), static_cast<uint32_t>(v.size()), OnRecord, &w), 0);
  }
  if (values) *values = stored.size();
  // Runs after the last value, when defined is complete; it proves that a definition exists, not
  // that it comes before the reference.
  for (uint16_t ref : w.referenced) EXPECT_TRUE(w.defined.count(ref)) << "paragraph " << ref << " is not defined";
  NotesCloseNote(note);
  return w;
}

class Compound : public testkit::ZeltoTest {};

TEST_F(Compound, DocumentThroughItsFormKeepsStaticTextAndTakesFieldValues) {
  TestDb db("render.nsf");
  testkit::CdBuilder form;
  form.PabDefinition(1).Paragraph().PabReference(1).Text("Subject: ");
  form.Begin(SIG_CD_FIELD).Field("Subject", TYPE_TEXT, 0, {}, FONTID{1, kFontBold, 0, 10}).End(SIG_CD_FIELD);
  form.PabDefinition(2).Paragraph().PabReference(2).Text("Details:");
  // "Missing" has no item on the document and must add no text: the expected list goes straight
  // from "quarterly revenue" to "The end".
  form.Field("Body", TYPE_COMPOSITE).Field("Missing", TYPE_TEXT);
  NOTEID formId = db.Note().Class(kNoteClassForm).Text("$TITLE", "Memo").RichText("$Body", Str(form.Records())).Save();
  testkit::CdBuilder body;
  // Numbered 1 like the form's first paragraph: the numbers must be changed while rendering, or
  // OnRecord would meet the same definition twice.
  body.PabDefinition(1, kPabJustifyCenter).Paragraph().PabReference(1).Text("quarterly revenue");
  NOTEID docId = db.Note().Text("Form", "Memo").Text("Subject", "Hello").RichText("Body", Str(body.Records())).Save();

  NOTEHANDLE doc = NULLHANDLE, formNote = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), docId, 0, &doc), 0);
  ASSERT_EQ(NotesOpenNote(db.handle(), formId, 0, &formNote), 0);
  auto target = db.Note();
  DHANDLE compound = NULLHANDLE;
  ASSERT_EQ(NotesCompoundBegin(target.handle(), "Rendered", &compound), 0);
  const char intro[] = "Intro\r\nSecond line";
  // The size leaves out the closing NUL. With CR LF as the delimiter, the 18 characters become two
  // text records of 5 and 11.
  ASSERT_EQ(NotesCompoundAddText(compound, 0, 0, intro, sizeof intro - 1, "\r\n", 0, nullptr), 0);
  ASSERT_EQ(NotesCompoundAddNote(compound, doc, formNote, 0), 0);
  ASSERT_EQ(NotesCompoundAddParagraph(compound, 0, 0, "The end", 7, nullptr), 0);
  ASSERT_EQ(NotesCompoundEnd(compound), 0);
  EXPECT_EQ(NotesCompoundAddText(compound, 0, 0, "x", 1, nullptr, 0, nullptr), ERR_INVALID_HANDLE);
  NOTEID out = target.Save();
  NotesCloseNote(doc);
  NotesCloseNote(formNote);

  Walk w = ReadBack(db.handle(), out, "Rendered");
  EXPECT_EQ(w.texts, (std::vector<std::string>{"Intro", "Second line", "Subject: ", "Hello", "Details:",
                                               "quarterly revenue", "The end"}));
  EXPECT_EQ(w.fonts[3].Attrib, kFontBold) << "a text field takes the field's font";
  for (uint16_t sig : w.signatures) {
    EXPECT_NE(sig, SIG_CD_FIELD);
    EXPECT_NE(sig, SIG_CD_BEGIN);
    EXPECT_NE(sig, SIG_CD_END);
  }
  EXPECT_EQ(w.defined.size(), 4u) << "the default paragraph, two of the form and one of the rich-text field";
  char text[256];
  NOTEHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), out, 0, &h), 0);
  // The separator stands between lines, not between records: "Subject: " and "Hello" are two text
  // records but come out joined.
  NotesItemToText(h, "Rendered", text, sizeof text, '|');
  EXPECT_STREQ(text, "Intro|Second line|Subject: Hello|Details:|quarterly revenue|The end");
  NotesCloseNote(h);
}

TEST_F(Compound, WithoutAFormTheDocumentsBodyIsTaken) {
  TestDb db("noform.nsf");
  testkit::CdBuilder body;
  body.PabDefinition(1).Paragraph().PabReference(1).Text("only the body");
  NOTEID docId = db.Note().Text("Subject", "S").RichText("Body", Str(body.Records())).Save();
  NOTEHANDLE doc = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), docId, 0, &doc), 0);
  auto target = db.Note();
  // The item already has a value; ReadBack must find just the body's text, so the compound
  // replaces old content rather than adding to it.
  target.RichText("Out", Str(testkit::CdBuilder().Paragraph().Text("old value").Records()));
  DHANDLE compound = NULLHANDLE;
  ASSERT_EQ(NotesCompoundBegin(target.handle(), "Out", &compound), 0);
  ASSERT_EQ(NotesCompoundAddNote(compound, doc, 0, 0), 0);
  ASSERT_EQ(NotesCompoundEnd(compound), 0);
  NOTEID out = target.Save();
  NotesCloseNote(doc);
  EXPECT_EQ(ReadBack(db.handle(), out, "Out").texts, std::vector<std::string>{"only the body"});
}

TEST_F(Compound, LongTextIsCutIntoValuesThatReloadWhole) {
  TestDb db("long.nsf");
  std::string text;
  // Every 50th piece ends a line, which makes 120 lines and 59010 bytes in all.
  for (int i = 0; i < 6000; ++i) text += "line " + std::to_string(i) + (i % 50 == 49 ? "\r\n" : " ");
  auto target = db.Note();
  DHANDLE compound = NULLHANDLE;
  ASSERT_EQ(NotesCompoundBegin(target.handle(), "Body", &compound), 0);
  ASSERT_EQ(NotesCompoundAddText(compound, 0, 0, text.data(), static_cast<DWORD>(text.size()), nullptr, 0, nullptr),
            0);
  ASSERT_EQ(NotesCompoundEnd(compound), 0);
  NOTEID out = target.Save();
  size_t values = 0;
  Walk w = ReadBack(db.handle(), out, "Body", &values);
  EXPECT_GE(values, 2u);
  std::string joined;
  for (size_t i = 0; i < w.texts.size(); ++i) joined += w.texts[i];
  std::string expected = text;
  // The line ends are gone from the stored text although no delimiter was passed above, so all 120
  // pairs are taken out here too, leaving 58770 characters.
  for (size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n")) expected.erase(at, 2);
  EXPECT_EQ(joined, expected);
}

TEST_F(Compound, DiscardWritesNothingAndBadHandlesAreRefused) {
  TestDb db("discard.nsf");
  auto target = db.Note();
  target.Text("Subject", "x");
  DHANDLE compound = NULLHANDLE;
  ASSERT_EQ(NotesCompoundBegin(target.handle(), "Body", &compound), 0);
  ASSERT_EQ(NotesCompoundAddText(compound, 0, 0, "abc", 3, nullptr, 0, nullptr), 0);
  EXPECT_EQ(NotesCompoundDiscard(compound), 0);
  EXPECT_EQ(NotesCompoundEnd(compound), ERR_INVALID_HANDLE);
  EXPECT_NE(NotesGetItemInfo(target.handle(), "Body", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NotesCompoundBegin(9999999, "Body", &compound), ERR_INVALID_HANDLE);
  DHANDLE memory = NULLHANDLE;
  // A live handle of plain memory: NotesCompoundEnd must look at what the handle holds, not just
  // whether it exists.
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 8, &memory), 0);
  EXPECT_EQ(NotesCompoundEnd(memory), ERR_INVALID_HANDLE);
  NotesFreeHandle(memory);
}

}  // namespace
