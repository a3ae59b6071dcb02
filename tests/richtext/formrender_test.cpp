// Documents rendered through their forms into an item, and the stored-form items of a document: forms, documents
// and targets saved in the store, the results read back after a save.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/formrender.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/validator.h"

using testkit::CdBuilder;

namespace {

// Copies by range, so zero bytes inside a value are kept; comparisons with binary values such as
// "$PaperColorEx" need them.
std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A form's "$Info" with the paper colour index and colour value.
std::string InfoValue(uint16_t index, COLOR_VALUE color) {
  uint8_t record[sizeof(CDDOCUMENT)] = {};
  // The header is two bytes, the signature's low byte and then the length of the whole record, so
  // the size of CDDOCUMENT has to fit in one byte.
  record[0] = SIG_CD_DOCUMENT & 0xFF;
  record[1] = sizeof(CDDOCUMENT);
  // The same index goes into both fields, so a reader of either one finds the same colour.
  le::PutU16(record, offsetof(CDDOCUMENT, PaperColor), index);
  le::PutU16(record, offsetof(CDDOCUMENT, PaperColorExt), index);
  // The colour value is laid down by hand: the flag word first, then red, green and blue at
  // offsets 2, 3 and 4. The colour {kColorRGB, 0x12, 0x34, 0x56, 0} gives the bytes 12 34 56 that
  // the native render test looks for in "$PaperColorEx".
  le::PutU16(record, offsetof(CDDOCUMENT, PaperColorValue), color.Flags);
  record[offsetof(CDDOCUMENT, PaperColorValue) + 2] = color.Red;
  record[offsetof(CDDOCUMENT, PaperColorValue) + 3] = color.Green;
  record[offsetof(CDDOCUMENT, PaperColorValue) + 4] = color.Blue;
  // The length is passed because the record contains zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

// One database, one session and the note handles opened during a test. Tests build notes with the
// builders, render through a connected item, call Save() and then read the target back through a
// new handle, so the checks see what was stored and not what the item holds in memory.
class FormRenderItemTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("forms.nsf");
    session_ = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    // Notes are closed first, then the session goes, then the database they came from, and the
    // base class last: the reverse of SetUp.
    for (NOTEHANDLE n : open_) NotesCloseNote(n);
    session_.reset();
    db_.reset();
    ZeltoTest::TearDown();
  }

  // The fixture owns the handle and closes it in TearDown, so a caller must not close it. A failed
  // open is a non-fatal failure, because gtest's fatal checks cannot be used in a function that
  // returns a value.
  NOTEHANDLE Open(NOTEID id) {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &n), 0);
    open_.push_back(n);
    return n;
  }

  // The default form "Memo": "Dear ", the text field Subject, the rich-text field Body.
  NOTEID MemoForm(const std::string& info = "") {
    CdBuilder body;
    // Two paragraphs: the label with the Subject field after it, then the Body field alone. Filled
    // from Document() they give the text runs "Dear ", "Hi" and "inner".
    body.PabDefinition(1).Paragraph().PabReference(1).Text("Dear ").Field("Subject").Paragraph();
    body.Field("Body", TYPE_COMPOSITE);
    const std::vector<uint8_t> r = body.Records();
    auto form = db_->Note();
    form.Class(kNoteClassForm | kNoteClassDefault)
        .Text("$TITLE", "Memo")
        .RichText("$Body", std::string_view(reinterpret_cast<const char*>(r.data()), r.size()))
        .Raw("$FormLinks", TYPE_TEXT, "form-link");
    // Left out altogether when no value is given, so a test can have a form that states no paper
    // colour.
    if (!info.empty()) form.Raw("$Info", TYPE_COMPOSITE, info);
    form.Raw("$Background", TYPE_TEXT, "back");
    return form.Save();
  }

  // A document without a "Form" item: Subject "Hi" and the rich text Body "inner".
  NOTEID Document(bool links) {
    CdBuilder inner;
    inner.PabDefinition(1).Paragraph().PabReference(1).Text("inner");
    const std::vector<uint8_t> r = inner.Records();
    auto doc = db_->Note();
    doc.Text("Subject", "Hi").RichText("Body", std::string_view(reinterpret_cast<const char*>(r.data()), r.size()));
    if (links) doc.Raw("$Links", TYPE_TEXT, "doc-link");
    return doc.Save();
  }

  // The target: an item "Rendered" of another note.
  NOTEID Target(bool links, bool paperColor) {
    auto t = db_->Note();
    t.Text("Kind", "target");
    if (links) t.Raw("$Links", TYPE_TEXT, "own-link");
    // The 7 differs from the form indexes the tests use (1, 2 and 3), so a kept colour can be told
    // from one taken from the form.
    if (paperColor) t.Number("$PaperColor", 7);
    return t.Save();
  }

  // The named item need not exist yet: Target() stores no "Rendered", and the render creates it.
  // The returned item works on session_, so it must be destroyed before TearDown resets the
  // session; a local in the test body is.
  std::unique_ptr<ZeltoRTItem> Connect(NOTEID id, const char* item = "Rendered") {
    auto it = std::make_unique<ZeltoRTItem>(session_.get());
    EXPECT_EQ(it->Connect("", "forms.nsf", id, item, 1, nullptr), 0);
    return it;
  }

  // The stored text of the item's text runs, and the values of an item of the stored note.
  std::string StoredText(NOTEID id, const char* name) {
    NOTEHANDLE n = Open(id);
    std::string text;
    for (const auto& v : testkit::ReadItemValues(n, name)) {
      // The first two bytes of a rich-text value are its type word; the records start after it.
      size_t at = 2;
      while (at + 2 <= v.size()) {
        CdHeader h;
        // Stops at a header that cannot be decoded, a record that runs past the value, or one
        // shorter than its own header. The last check also keeps the walk moving: a length of 0
        // would leave the offset where it is for good.
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
          break;
        // The characters of a text record begin 8 bytes in, after the 4-byte header and the 4-byte
        // font. Only text runs are joined, so paragraph breaks leave no trace: two paragraphs "a"
        // and "b" read back as "ab".
        if (h.signature == SIG_CD_TEXT) text.append(reinterpret_cast<const char*>(v.data() + at + 8), h.length - 8);
        // Records start at even offsets, so an odd length is followed by one filler byte: a record
        // of 13 bytes moves the offset by 14.
        at += h.length + (h.length & 1);
      }
    }
    return text;
  }
  // Gives one string for each stored part of the item, so the size of the result also tells
  // whether an item is missing or was written twice.
  std::vector<std::string> StoredValues(NOTEID id, const char* name) {
    NOTEHANDLE n = Open(id);
    std::vector<std::string> out;
    for (const auto& v : testkit::ReadItemValues(n, name)) out.push_back(AsText(v));
    return out;
  }

  std::unique_ptr<testkit::TestDb> db_;
  std::unique_ptr<LSXLsiSession> session_;
  std::vector<NOTEHANDLE> open_;
};

TEST_F(FormRenderItemTest, WithoutDocumentAnswers546) {
  const NOTEID target = Target(false, false);
  auto item = Connect(target);
  // The item is connected, so the missing document alone causes the status. The same 546 is
  // returned and kept in last_status, while own_error carries a separate code, 20014.
  EXPECT_EQ(item->RenderNoteBackend(NULLHANDLE, NULLHANDLE, ""), 546);
  EXPECT_EQ(item->last_status, 546);
  EXPECT_EQ(item->own_error, 20014);
  // Never connected, so it has no note to render into. A valid document is passed below so that
  // the 551 can come only from the missing connection.
  ZeltoRTItem loose(session_.get());
  const NOTEHANDLE doc = Open(Document(false));
  EXPECT_EQ(loose.RenderNoteBackend(doc, NULLHANDLE, ""), 551);
}

TEST_F(FormRenderItemTest, NativeRenderThroughTheDefaultForm) {
  // Document() stores no "Form" item, so the render has to find this form through its default
  // class. Index 2 and the RGB value come back below as "$PaperColor" and "$PaperColorEx".
  MemoForm(InfoValue(2, COLOR_VALUE{kColorRGB, 0x12, 0x34, 0x56, 0}));
  const NOTEID docId = Document(true);
  const NOTEID target = Target(false, false);
  auto item = Connect(target);
  const NOTEHANDLE doc = Open(docId);
  ASSERT_EQ(item->RenderNoteBackend(doc, NULLHANDLE, "NativeRender=Yes"), 0);
  // The render works on the item's open note; the stored note read below has the result only after
  // this save.
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(StoredText(target, "Rendered"), "Dear Hiinner");
  // The rendered item as documents of both kinds.
  auto rendered = Connect(target);
  // The chunk comes from a second connection to the target, so the markup is made from the saved
  // records and not from what the first item still holds.
  ZeltoRTChunk* everything = rendered->DefineChunk("Everything");
  ASSERT_NE(everything, nullptr);
  std::string xhtml, html;
  ASSERT_EQ(RenderChunkText(everything, "XHTML 1.0", "Generation=Document", &xhtml), 0);
  EXPECT_NE(xhtml.find("Hi"), std::string::npos) << xhtml;
  const auto vx = testkit::ValidateXhtml10(xhtml);
  EXPECT_TRUE(vx.valid) << vx.messages << "\n" << xhtml;
  ASSERT_EQ(RenderChunkText(everything, "HTML", "Generation=Document", &html), 0);
  const auto vh = testkit::ValidateHtml401(html);
  EXPECT_TRUE(vh.valid) << vh.messages << "\n" << html;
  // The form's colour, background and links.
  NOTEHANDLE t = Open(target);
  double color = 0;
  ASSERT_TRUE(NotesGetItemNumber(t, "$PaperColor", &color));
  EXPECT_EQ(color, 2);
  const auto ex = testkit::ReadItemValues(t, "$PaperColorEx");
  ASSERT_EQ(ex.size(), 1u);
  // The expected value has zero bytes inside, hence the explicit length of 10. Its bytes 12 34 56
  // are the red, green and blue given to InfoValue.
  EXPECT_EQ(AsText(ex[0]), std::string("\x01\x00\xD2\x08\x01\x00\x12\x34\x56\x00", 10));
  EXPECT_EQ(StoredValues(target, "$Background").size(), 1u);
  const auto links = StoredValues(target, "$Links");
  ASSERT_EQ(links.size(), 1u);
  // Searched for and not compared whole, because the stored value has its type word before the
  // text.
  EXPECT_NE(links[0].find("doc-link"), std::string::npos);
  const auto formLinks = StoredValues(target, "$FormLinks");
  ASSERT_EQ(formLinks.size(), 1u);
  EXPECT_NE(formLinks[0].find("form-link"), std::string::npos);
}

TEST_F(FormRenderItemTest, PaperColourAndLinkRules) {
  struct Case {
    const char* what;
    uint16_t index;
    bool targetLinks, targetPaper, docLinks;
    double paper;           // expected "$PaperColor" (0: none)
    size_t links, formLinks;
  };
  // MemoForm() stores "$FormLinks" for all three rows, yet the first expects none: in these rows
  // the form's links arrive only where the target has "$Links", its own or the document's. In the
  // second row the form's index 3 does not replace the target's 7. In the third the target keeps
  // its single "$Links" and the document's is not added.
  const Case cases[] = {
      {"index 1 adds no colour; no links anywhere", 1, false, false, false, 0, 0, 0},
      {"an existing colour is kept", 3, false, true, true, 7, 1, 1},
      {"the target's own links: only the form's", 3, true, false, true, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own database, since a second MemoForm() in the same one would leave two
    // default forms. The new database is created before the old one is released, so the names have
    // to differ: "forms-0.nsf", "forms-1.nsf" and so on.
    db_ = std::make_unique<testkit::TestDb>(std::string("forms-") + std::to_string(&c - cases) + ".nsf");
    MemoForm(InfoValue(c.index, COLOR_VALUE{}));
    const NOTEID docId = Document(c.docLinks);
    const NOTEID target = Target(c.targetLinks, c.targetPaper);
    // Connect() of the fixture is not used here because it names "forms.nsf".
    auto item = std::make_unique<ZeltoRTItem>(session_.get());
    ASSERT_EQ(item->Connect("", db_->path().c_str(), target, "Rendered", 1, nullptr), 0);
    const NOTEHANDLE doc = Open(docId);
    ASSERT_EQ(item->RenderNoteBackend(doc, NULLHANDLE, "NativeRender=Yes"), 0);
    ASSERT_EQ(item->Save(), 0);
    NOTEHANDLE t = Open(target);
    double paper = 0;
    // The first check compares only presence with expectation. The value starts at 0, so the
    // second check holds for a missing item too.
    EXPECT_EQ(NotesGetItemNumber(t, "$PaperColor", &paper) != 0, c.paper != 0);
    EXPECT_EQ(paper, c.paper);
    // The forms here carry an all-zero colour value without the RGB flag, so only the index is
    // passed on, unlike in the native render test.
    EXPECT_EQ(testkit::ReadItemValues(t, "$PaperColorEx").size(), 0u);
    const auto links = testkit::ReadItemValues(t, "$Links");
    EXPECT_EQ(links.size(), c.links);
    // The size check above does not end the test, so an empty result has to be ruled out before
    // its first element is read.
    if (c.targetLinks && !links.empty()) {
      EXPECT_NE(AsText(links[0]).find("own-link"), std::string::npos);
    }
    EXPECT_EQ(testkit::ReadItemValues(t, "$FormLinks").size(), c.formLinks);
  }
}

TEST_F(FormRenderItemTest, MissingFormAnswers546) {
  const NOTEID docId = Document(false);
  const NOTEID target = Target(false, false);
  auto item = Connect(target);
  NOTEHANDLE doc = Open(docId);
  // Set on the open note and not saved: the render reads the handle it is given. 0xFFFF tells the
  // call to take the text up to its terminating zero. The database has no form at all, so neither
  // "Nowhere" nor a default form can be found.
  ASSERT_EQ(NotesSetItemText(doc, "Form", "Nowhere", 0xFFFF), 0);
  EXPECT_EQ(item->RenderNoteBackend(doc, NULLHANDLE, "NativeRender=Yes"), 546);
  EXPECT_EQ(item->own_error, 20014);
}

TEST_F(FormRenderItemTest, FormNameFromTheNoteOrTheDefaultForm) {
  MemoForm();
  const NOTEID plain = Target(false, false);
  auto item = Connect(plain);
  // Both outputs start with values that are not expected, so a call that returns 0 without writing
  // them fails the checks.
  char name[64] = "junk";
  int32_t fromDefault = 7;
  ASSERT_EQ(item->GetFormName(name, &fromDefault), 0);
  EXPECT_STREQ(name, "Memo");
  EXPECT_EQ(fromDefault, 1);
  // No form called "Reply" is stored, yet the call below succeeds: the name is taken from the
  // note's "Form" item without asking for a form of that title.
  const NOTEID withForm = db_->Note().Text("Form", "Reply").Save();
  auto second = Connect(withForm);
  ASSERT_EQ(second->GetFormName(name, &fromDefault), 0);
  EXPECT_STREQ(name, "Reply");
  EXPECT_EQ(fromDefault, 0);
  EXPECT_EQ(second->GetFormName(nullptr, &fromDefault), 20017);
  ZeltoRTItem loose(session_.get());
  EXPECT_EQ(loose.GetFormName(name, &fromDefault), 551);
  EXPECT_EQ(loose.GetRTFields(name, 0, 0), 551);
  EXPECT_EQ(loose.GetContainerType(), 0);
}

TEST_F(FormRenderItemTest, RichTextFieldNames) {
  CdBuilder b;
  b.Text("x");
  const std::vector<uint8_t> r = b.Records();
  const std::string_view rt(reinterpret_cast<const char*>(r.data()), r.size());
  const NOTEID id = db_->Note()
                        .RichText("Body", rt)
                        .RichText("Body", rt)  // one item stored in two parts
                        .Text("Subject", "s")
                        .RichText("$Body", rt)
                        .Raw("Part", TYPE_MIME_PART, "mime")
                        .Save();
  auto item = Connect(id, "Body");
  // Room for 4096 characters and the terminator. It is filled with 'x' so that a list without its
  // terminating zero shows up in the comparison.
  std::vector<char> buffer(4097, 'x');
  struct Case {
    int mime, dollar;
    const char* expected;
  } const cases[] = {{0, 0, "Body"}, {1, 0, "Body,Part"}, {0, 1, "Body,$Body"}, {1, 1, "Body,$Body,Part"}};
  // The first switch adds MIME parts, the second adds names that begin with "$"; the text item
  // Subject is in none of the lists. Names follow the order of the note, and "Body" appears once
  // although it is stored in two parts.
  for (const Case& c : cases) {
    ASSERT_EQ(item->GetRTFields(buffer.data(), c.mime, c.dollar), 0);
    EXPECT_STREQ(buffer.data(), c.expected);
  }
  EXPECT_EQ(item->GetRTFields(nullptr, 1, 1), 20017);
  EXPECT_EQ(item->GetContainerType(), 0);
  // A long list stops before it passes its buffer.
  auto many = db_->Note();
  // The names have 24 to 26 characters, 5090 in all, and with 199 commas the full list would need
  // 5289, well over the 4096 that fit.
  for (int i = 0; i < 200; ++i) many.RichText("Field_with_a_long_name_" + std::to_string(i), rt);
  auto big = Connect(many.Save(), "Field_with_a_long_name_0");
  // Sixteen bytes more than the call may use, all 'G', so that a write past the buffer can be
  // seen.
  std::vector<char> guarded(4097 + 16, 'G');
  ASSERT_EQ(big->GetRTFields(guarded.data(), 0, 0), 0);
  const size_t n = std::strlen(guarded.data());
  EXPECT_LE(n, 4096u);
  // The lower bound makes sure that the list is cut close to the limit and not much earlier.
  EXPECT_GT(n, 3964u);
  // Index 4097 is the first byte behind the buffer proper; it must still hold its fill.
  EXPECT_EQ(guarded[4097], 'G');
}

TEST_F(FormRenderItemTest, UnstoreForm) {
  struct Case {
    const char* options;
    bool fieldsKept;
    const char* form;  // the note's "Form" afterwards ("" none)
  };
  // By default the data fields stay and only the stored form's own items go. "RemoveFields=Yes"
  // also deletes the fields named in the field lists, and "Form=" writes the given name to the
  // note's "Form" item; the third row shows that the two options are independent.
  const Case cases[] = {{"", true, ""}, {"RemoveFields=Yes Form=Memo", false, "Memo"}, {"Form=Memo", true, "Memo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // A note with its form stored in it: "$Fields" lists the main form's fields and
    // "$Fields_StoredSubform1" those of a subform, so "Extra" can be found only through the second
    // list. "Keep" is in neither list and has to survive in each case.
    const NOTEID id = db_->Note()
                          .TextList("$Fields", {"Subject", "Body"})
                          .Text("Subject", "s")
                          .Text("Body", "b")
                          .Text("$Subject_O", "o")
                          .TextList("$Fields_StoredSubform1", {"Extra"})
                          .Text("Extra", "e")
                          .Text("$Body", "form body")
                          .Text("$Body_StoredForm", "x")
                          .Text("$Body_StoredSubform1", "x")
                          .Text("$Body_StoredSubform2", "x")
                          .Text("$Info_StoredSubform1", "x")
                          .Text("$StoredFormCRC", "x")
                          .Text("$TITLE", "t")
                          .Text("$$ScriptName", "x")
                          .Text("Keep", "k")
                          .Save();
    auto item = Connect(id, "Keep");
    EXPECT_EQ(item->UnstoreForm(c.options), 0);
    ASSERT_EQ(item->Save(), 0);
    NOTEHANDLE n = Open(id);
    // These describe the stored form and go whatever the options. "$Body" is the form's body and
    // is not to be confused with the data field "Body" checked in the next loop.
    for (const char* gone : {"$Fields", "$Body", "$Body_StoredForm", "$Body_StoredSubform1", "$Body_StoredSubform2",
                             "$Info_StoredSubform1", "$StoredFormCRC", "$TITLE", "$$ScriptName",
                             "$Fields_StoredSubform1"})
      EXPECT_EQ(NotesGetItemInfo(n, gone, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND) << gone;
    // "$Subject_O" is in no list but shares the fate of "Subject", the field it is named after.
    for (const char* field : {"Subject", "Body", "$Subject_O", "Extra"})
      EXPECT_EQ(NotesGetItemInfo(n, field, nullptr, nullptr, nullptr, nullptr) == 0, c.fieldsKept) << field;
    // Starts empty and the status of the read is not checked, so a note without a "Form" item
    // compares equal to "".
    char form[64] = "";
    NotesGetItemText(n, "Form", form, sizeof form);
    EXPECT_STREQ(form, c.form);
    EXPECT_EQ(NotesGetItemInfo(n, "Keep", nullptr, nullptr, nullptr, nullptr), 0);
  }
  // Nothing stored: the last deletion finds nothing.
  auto bare = Connect(db_->Note().Text("Keep", "k").Save(), "Keep");
  EXPECT_EQ(bare->UnstoreForm(""), 546);
}

TEST_F(FormRenderItemTest, ReplaceTextInFileResourceChangesNothing) {
  CdBuilder b;
  b.Text("same text");
  const std::vector<uint8_t> r = b.Records();
  const NOTEID id =
      db_->Note().RichText("Body", std::string_view(reinterpret_cast<const char*>(r.data()), r.size())).Save();
  const auto before = StoredValues(id, "Body");
  auto item = Connect(id, "Body");
  // The searched text does occur in the item, so the unchanged bytes below are not due to a search
  // without a match. The call still returns 0.
  EXPECT_EQ(item->ReplaceTextInFileResource("same", "other"), 0);
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(StoredValues(id, "Body"), before);
}

}  // namespace


namespace {

TEST_F(FormRenderItemTest, FlattenRemovesComputedSubforms) {
  CdBuilder body;
  body.PabDefinition(1).Paragraph().PabReference(1).Text("top");
  // The two spellings of a computed subform: the bare marker here and a name that begins with
  // "Formula:" further down. Both hotspots enclose nothing, so removing them must leave the three
  // texts and nothing else.
  body.HotspotBegin(14, 0, "[Formula]", SIG_CD_V4HOTSPOTBEGIN).HotspotEnd(SIG_CD_V4HOTSPOTEND);
  body.Paragraph().Text("middle");
  body.HotspotBegin(14, 0, "Formula: @If(x; \"A\"; \"B\")", SIG_CD_V4HOTSPOTBEGIN).HotspotEnd(SIG_CD_V4HOTSPOTEND);
  body.Paragraph().Text("bottom");
  const std::vector<uint8_t> r = body.Records();
  const NOTEID formId = db_->Note()
                            .Class(kNoteClassForm)
                            .Text("$TITLE", "Computed")
                            .RichText("$Body", std::string_view(reinterpret_cast<const char*>(r.data()), r.size()))
                            .Save();
  const NOTEHANDLE doc = Open(Document(false));
  // The item is connected to the form note itself, so flattening rewrites the form's "$Body"; the
  // document is only passed in.
  auto item = Connect(formId, "$Body");
  EXPECT_EQ(item->FlattenForm(doc), 0);
  // After the call the item evaluates against its own note again and not against the document.
  EXPECT_EQ(item->eval_note, item->note);
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(StoredText(formId, "$Body"), "topmiddlebottom");
  NOTEHANDLE f = Open(formId);
  for (const auto& v : testkit::ReadItemValues(f, "$Body")) {
    size_t at = 2;
    while (at + 2 <= v.size()) {
      CdHeader h;
      if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
        break;
      // The text check above cannot see a leftover hotspot, since an empty one has no text run;
      // hence this walk over the records.
      EXPECT_NE(h.signature, SIG_CD_V4HOTSPOTBEGIN);
      at += h.length + (h.length & 1);
    }
  }
}

}  // namespace

// ---- the library's render: subforms, rich-text fields, field values ----

namespace {

// The view owns nothing. For a temporary such as View(inner.Records()) it is valid only to the end
// of that statement, so a view that is kept needs a named vector.
std::string_view View(const std::vector<uint8_t>& r) {
  return std::string_view(reinterpret_cast<const char*>(r.data()), r.size());
}

// Low byte first, as stored in the records: 3 becomes the bytes 03 00.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A paragraph of text.
CdBuilder& Line(CdBuilder& b, std::string_view text) { return b.Paragraph().PabReference(1).Text(text); }

// A subform reference (a computed one when the name begins "Formula:" or is "[Formula]").
CdBuilder& SubformRef(CdBuilder& b, std::string_view name) {
  // The end follows the begin at once, so the reference brings no content of its own and any text
  // at this place must come from the subform.
  return b.Paragraph().PabReference(1).HotspotBegin(14, 0, name, SIG_CD_V4HOTSPOTBEGIN).HotspotEnd(
      SIG_CD_V4HOTSPOTEND);
}

// A keyword field shown as a keyword control: the CDFIELD with its choices and the extension that asks for it.
CdBuilder& KeywordControl(CdBuilder& b, const std::string& name, const std::vector<std::string>& options) {
  CDFIELD r{};
  r.Flags = 0x0200;
  r.DataType = TYPE_TEXT;
  r.NameLength = static_cast<uint16_t>(name.size());
  // The list is a count, then the length of each entry, then the characters without separators.
  // For "Red|r", "Green|g" and "Blue|b" that is 3, then 5, 7 and 6, then 18 characters: 2 + 6 + 18
  // = 26 bytes, which becomes TextValueLength.
  std::string list = U16(static_cast<uint16_t>(options.size()));
  for (const auto& o : options) list += U16(static_cast<uint16_t>(o.size()));
  for (const auto& o : options) list += o;
  r.TextValueLength = static_cast<uint16_t>(list.size());
  // Name first and list second, in step with NameLength and TextValueLength. The other lengths are
  // zero from the initialiser, so nothing may stand before the name.
  b.Begin(SIG_CD_FIELD).Struct(SIG_CD_FIELD, r, name + list);
  CDEXTFIELD e{};
  e.Flags1 = 0x40000000;
  return b.Struct(SIG_CD_EXTFIELD, e).End(SIG_CD_FIELD);
}

// The records of a stored rich-text item: signature and, for a field, its name.
struct StoredRecord {
  uint16_t signature;
  std::string field;
};

// Adds subforms, record-level reading and a render helper to the base fixture. An empty option
// string runs the library's own render and "NativeRender=Yes" the native one, so one document can
// be put through both and compared.
class FormLibraryRenderTest : public FormRenderItemTest {
 protected:
  NOTEID Form(const std::string& title, const CdBuilder& body, const char* flags = nullptr, bool isDefault = false) {
    auto f = db_->Note();
    f.Class(kNoteClassForm | (isDefault ? kNoteClassDefault : 0)).Text("$TITLE", title);
    if (flags != nullptr) f.Text("$Flags", flags);
    const std::vector<uint8_t> r = body.Records();
    return f.RichText("$Body", View(r)).Save();
  }
  // A subform is stored like a form, only with "U" in "$Flags", and is never the default form.
  NOTEID Subform(const std::string& title, const CdBuilder& body) { return Form(title, body, "U"); }

  std::vector<StoredRecord> Records(NOTEID id, const char* name) {
    NOTEHANDLE n = Open(id);
    std::vector<StoredRecord> out;
    for (const auto& v : testkit::ReadItemValues(n, name)) {
      size_t at = 2;
      while (at + 2 <= v.size()) {
        CdHeader h;
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size ||
            at + h.length > v.size())
          break;
        StoredRecord r{h.signature, {}};
        if (h.signature == SIG_CD_FIELD && h.length >= sizeof(CDFIELD)) {
          const uint8_t* p = v.data() + at;
          // The default value and the input translation and validation formulas stand between the
          // fixed part and the name, so their lengths are added up to find it. If the name would
          // pass the end of the record it is left empty.
          const size_t skip = static_cast<size_t>(le::U16(p, offsetof(CDFIELD, DefaultValueLength))) +
                              le::U16(p, offsetof(CDFIELD, InputTranslationLength)) +
                              le::U16(p, offsetof(CDFIELD, ValidationLength));
          const size_t n = le::U16(p, offsetof(CDFIELD, NameLength));
          if (sizeof(CDFIELD) + skip + n <= h.length)
            r.field.assign(reinterpret_cast<const char*>(p) + sizeof(CDFIELD) + skip, n);
        }
        out.push_back(r);
        at += h.length + (h.length & 1);
      }
    }
    return out;
  }
  // Fields still present as fields in the stored item. A field the render filled has been replaced
  // by its content, so an empty result means that all were filled.
  std::vector<std::string> FieldNames(NOTEID id, const char* name) {
    std::vector<std::string> out;
    for (const StoredRecord& r : Records(id, name))
      if (r.signature == SIG_CD_FIELD) out.push_back(r.field);
    return out;
  }

  // Renders the document into a new target note's "Rendered" and saves it; the render's status.
  NotesStatus RenderInto(NOTEID docId, const char* options, NOTEID* target) {
    *target = Target(false, false);
    auto item = Connect(*target);
    // This is the last handle opened here, so a test can fetch the rendered document as
    // open_.back() as long as it opens nothing in between.
    const NOTEHANDLE doc = Open(docId);
    const NotesStatus st = item->RenderNoteBackend(doc, NULLHANDLE, options);
    // Saved even if the render failed, so that a test can also look at what a failed render leaves
    // behind.
    EXPECT_EQ(item->Save(), 0);
    return st;
  }

  // The stored item as XHTML 1.0 and HTML 4.01 documents, each checked by its validator.
  std::string ValidDocuments(NOTEID target) {
    auto rendered = Connect(target);
    ZeltoRTChunk* everything = rendered->DefineChunk("Everything");
    EXPECT_NE(everything, nullptr);
    // The check above does not end the function, so a null chunk has to be turned away before it
    // is rendered.
    if (everything == nullptr) return {};
    std::string xhtml, html;
    EXPECT_EQ(RenderChunkText(everything, "XHTML 1.0", "Generation=Document", &xhtml), 0);
    const auto vx = testkit::ValidateXhtml10(xhtml);
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << xhtml;
    EXPECT_EQ(RenderChunkText(everything, "HTML", "Generation=Document", &html), 0);
    const auto vh = testkit::ValidateHtml401(html);
    EXPECT_TRUE(vh.valid) << vh.messages << "\n" << html;
    return xhtml;
  }
};

// Both renders give a document's fields the same values; the library keeps a rich-text field the document lacks.
TEST_F(FormLibraryRenderTest, FieldValuesAsInTheNativeRender) {
  CdBuilder body;
  body.PabDefinition(1);
  Line(body, "Subject: ").Field("Subject");
  Line(body, "Count: ").Field("Count", TYPE_NUMBER);
  Line(body, "Tags: ").Field("Tags", TYPE_TEXT_LIST);
  body.Paragraph().PabReference(1).Field("Body", TYPE_COMPOSITE);
  Line(body, "end");
  Form("Memo", body, nullptr, true);
  CdBuilder inner;
  inner.PabDefinition(1);
  Line(inner, "inner one");
  Line(inner, "inner two");
  const std::vector<uint8_t> r = inner.Records();
  const NOTEID docId = db_->Note()
                           .Text("Subject", "Hi <there> & you")
                           .Number("Count", 42)
                           .TextList("Tags", {"a", "b"})
                           .RichText("Body", View(r))
                           .Save();
  std::string texts[2];
  const char* options[2] = {"", "NativeRender=Yes"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(options[i]);
    NOTEID target = 0;
    ASSERT_EQ(RenderInto(docId, options[i], &target), 0);
    texts[i] = StoredText(target, "Rendered");
    // The document has an item for each of the four fields, so no field record may be left in
    // either render.
    EXPECT_TRUE(FieldNames(target, "Rendered").empty());
    const std::string xhtml = ValidDocuments(target);
    // The stored run keeps the raw characters; only the markup escapes them.
    EXPECT_NE(xhtml.find("Hi &lt;there&gt; &amp; you"), std::string::npos) << xhtml;
  }
  // The number comes out as "42" and the list is joined with ";". The last label "Tags: " is
  // followed by "a;b", and the document's two inner paragraphs follow without a break because only
  // text runs are read.
  EXPECT_EQ(texts[0], "Subject: Hi <there> & youCount: 42Tags: a;binner oneinner twoend");
  EXPECT_EQ(texts[0], texts[1]);
}


// Subforms are inlined into the rendered body: nested ones in turn, a self-including one and a cycle of two once,
// computed ones and one the database lacks removed; the stored form itself is not changed.
TEST_F(FormLibraryRenderTest, SubformsInlined) {
  CdBuilder outer;
  outer.PabDefinition(1);
  Line(outer, "top");
  SubformRef(outer, "Sub1");
  SubformRef(outer, "[Formula]");
  SubformRef(outer, "Formula: @If(x; \"Sub2\"; \"Self\")");
  // Written in lower case while the subform is titled "Self": names are matched without regard to
  // case.
  SubformRef(outer, "self");
  SubformRef(outer, "A");
  SubformRef(outer, "Nowhere");
  Line(outer, "bottom");
  const NOTEID formId = Form("Outer", outer);
  // Taken before the renders, to be compared byte for byte at the end.
  const std::string storedForm = AsText(testkit::ReadItemValues(Open(formId), "$Body").at(0));
  CdBuilder sub1, sub2, self, a, b;
  // Each body defines its own paragraph style under the same number 1, so the inlined bodies clash
  // with the form's own style number and with each other.
  for (CdBuilder* c : {&sub1, &sub2, &self, &a, &b}) c->PabDefinition(1);
  Line(sub1, "one");
  SubformRef(sub1, "Sub2");
  Line(sub2, "two");
  Line(self, "self");
  SubformRef(self, "Self");
  Line(a, "a");
  SubformRef(a, "B");
  Line(b, "b");
  SubformRef(b, "A");
  Subform("Sub1", sub1);
  Subform("Sub2", sub2);
  Subform("Self", self);
  Subform("A", a);
  Subform("B", b);
  const NOTEID docId = db_->Note().Text("Form", "Outer").Save();
  for (const char* options : {"", "NativeRender=Yes"}) {
    SCOPED_TRACE(options);
    NOTEID target = 0;
    ASSERT_EQ(RenderInto(docId, options, &target), 0);
    // "top"; Sub1 gives "one" and its nested Sub2 "two"; both computed references vanish; Self
    // gives "self" and its reference to itself nothing; A gives "a", B inside it "b", and B's way
    // back to A nothing; "Nowhere" vanishes; "bottom".
    EXPECT_EQ(StoredText(target, "Rendered"), "toponetwoselfabbottom");
    for (const StoredRecord& r : Records(target, "Rendered")) EXPECT_NE(r.signature, SIG_CD_V4HOTSPOTBEGIN);
    ValidDocuments(target);
  }
  EXPECT_EQ(AsText(testkit::ReadItemValues(Open(formId), "$Body").at(0)), storedForm);
}

// Each rich-text field takes the document's item of its name; a field the document lacks stays a field, and the
// fields after it are still filled.
TEST_F(FormLibraryRenderTest, RichTextFieldsFilled) {
  CdBuilder body;
  body.PabDefinition(1);
  Line(body, "before");
  body.Paragraph().PabReference(1).Field("Missing", TYPE_COMPOSITE);
  Line(body, "middle");
  // This field stands between begin and end records while "Notes" below is a bare field record;
  // both have to be filled.
  body.Paragraph().PabReference(1).Begin(SIG_CD_FIELD).Field("Body", TYPE_COMPOSITE).End(SIG_CD_FIELD);
  Line(body, "after");
  body.Paragraph().PabReference(1).Field("Notes", TYPE_COMPOSITE);
  Form("Memo", body, nullptr, true);
  CdBuilder inner, notes;
  inner.PabDefinition(1);
  Line(inner, "inner one");
  Line(inner, "inner two");
  notes.PabDefinition(1);
  Line(notes, "noted");
  const NOTEID docId = db_->Note()
                           .RichText("Body", View(inner.Records()))
                           .RichText("Notes", View(notes.Records()))
                           .Save();
  NOTEID target = 0;
  ASSERT_EQ(RenderInto(docId, "", &target), 0);
  EXPECT_EQ(StoredText(target, "Rendered"), "beforemiddleinner oneinner twoafternoted");
  // Exactly one field is left, the one without an item, and it did not keep the two after it from
  // being filled.
  EXPECT_EQ(FieldNames(target, "Rendered"), std::vector<std::string>{"Missing"});
  const std::string xhtml = ValidDocuments(target);
  EXPECT_NE(xhtml.find("inner two"), std::string::npos);
}

// A keyword control shows the choice the rendered document stores.
TEST_F(FormLibraryRenderTest, KeywordChoicesFromTheRenderedDocument) {
  CdBuilder body;
  body.PabDefinition(1);
  Line(body, "Colour: ");
  // Each choice is the shown text, a bar and the stored value, so the document's "g" selects
  // "Green".
  KeywordControl(body, "Color", {"Red|r", "Green|g", "Blue|b"});
  Line(body, "end");
  Form("Memo", body, nullptr, true);
  const NOTEID docId = db_->Note().Text("Color", "g").Save();
  NOTEID target = 0;
  ASSERT_EQ(RenderInto(docId, "", &target), 0);
  // The item used by RenderInto() is already destroyed here, yet the session still has a note to
  // take field values from.
  EXPECT_EQ(session_->globals->render_note != NULLHANDLE, true);
  bool keyword = false;
  // The field with its choices must have become a keyword record.
  for (const StoredRecord& r : Records(target, "Rendered")) keyword |= r.signature == SIG_CD_KEYWORD;
  EXPECT_TRUE(keyword);
  const std::string xhtml = ValidDocuments(target);
  EXPECT_NE(xhtml.find("value=\"g\""), std::string::npos) << xhtml;
  EXPECT_EQ(xhtml.find("value=\"r\""), std::string::npos) << xhtml;
  // The control's states: only the stored choice is marked.
  NOTEHANDLE t = Open(target);
  std::string states;
  for (const auto& v : testkit::ReadItemValues(t, "Rendered")) {
    for (size_t at = 2; at + 2 <= v.size();) {
      CdHeader h;
      if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
        break;
      // One state character per choice starts at byte 12 of the record; three choices need a
      // length of at least 15.
      if (h.signature == SIG_CD_KEYWORD && h.length >= 15) states.assign(v.begin() + at + 12, v.begin() + at + 15);
      at += h.length + (h.length & 1);
    }
  }
  // The second of the three choices, "Green|g", is on.
  EXPECT_EQ(states, "010");
}


// Odd documents: a rich-text field whose item in the document is text, and one whose stored records are damaged.
TEST_F(FormLibraryRenderTest, FieldItemsOfTheWrongKind) {
  CdBuilder body;
  body.PabDefinition(1);
  Line(body, "a");
  body.Paragraph().PabReference(1).Field("Body", TYPE_COMPOSITE);
  Line(body, "b");
  body.Paragraph().PabReference(1).Field("Broken", TYPE_COMPOSITE);
  Line(body, "c");
  Form("Memo", body, nullptr, true);
  const NOTEID docId = db_->Note()
                           .Text("Body", "plain text")
                           .Raw("Broken", TYPE_COMPOSITE, std::string("\x85\xFF\x40\x00zz", 6))
                           .Save();
  NOTEID target = 0;
  ASSERT_EQ(RenderInto(docId, "", &target), 0);
  // Fetched before StoredText() opens another note, while the rendered document is still the last
  // handle. The type is checked on this handle because the render worked on it.
  const NOTEHANDLE doc = open_.back();
  const std::string text = StoredText(target, "Rendered");
  // The text takes the rich-text field's place; the damaged item brings nothing.
  EXPECT_EQ(text, "aplain textbc");
  // The rendered document itself is not changed.
  NotesItemType type = 0;
  ASSERT_EQ(NotesGetItemInfo(doc, "Body", nullptr, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, TYPE_TEXT);
  ValidDocuments(target);
}

// Ten times the fields of a usual form: every one is filled.
TEST_F(FormLibraryRenderTest, ManyFields) {
  constexpr int kFields = 120;
  CdBuilder body;
  body.PabDefinition(1);
  auto doc = db_->Note();
  std::string expected;
  for (int i = 0; i < kFields; ++i) {
    const std::string n = std::to_string(i);
    // Each round adds a label with a text field and a paragraph with a rich-text field. For i = 7
    // the result must contain "t7=v7r7", so a value put into the wrong field breaks the
    // comparison.
    Line(body, "t" + n + "=").Field("T" + n);
    body.Paragraph().PabReference(1).Field("R" + n, TYPE_COMPOSITE);
    CdBuilder rich;
    rich.PabDefinition(1);
    Line(rich, "r" + n);
    doc.Text("T" + n, "v" + n).RichText("R" + n, View(rich.Records()));
    expected += "t" + n + "=v" + n + "r" + n;
  }
  Form("Memo", body, nullptr, true);
  NOTEID target = 0;
  ASSERT_EQ(RenderInto(doc.Save(), "", &target), 0);
  EXPECT_EQ(StoredText(target, "Rendered"), expected);
  EXPECT_TRUE(FieldNames(target, "Rendered").empty());
  ValidDocuments(target);
}


// Content that names its own field again (a document whose Body holds a Body field, a document rendered into its
// own Body) is filled in once: the render ends and the inner field stays a field.
TEST_F(FormLibraryRenderTest, FieldContentNamingItsOwnField) {
  CdBuilder body;
  body.PabDefinition(1);
  Line(body, "form");
  body.Paragraph().PabReference(1).Field("Body", TYPE_COMPOSITE);
  Form("Memo", body, nullptr, true);
  CdBuilder inner;
  inner.PabDefinition(1);
  Line(inner, "doc");
  // The content names the field it is put into. Filling it again would bring in the same content
  // without end.
  inner.Paragraph().PabReference(1).Field("Body", TYPE_COMPOSITE);
  const NOTEID docId = db_->Note().RichText("Body", View(inner.Records())).Save();
  NOTEID target = 0;
  ASSERT_EQ(RenderInto(docId, "", &target), 0);
  EXPECT_EQ(StoredText(target, "Rendered"), "formdoc");
  // The field of the form is filled; the one that came with the content stays.
  EXPECT_EQ(FieldNames(target, "Rendered").size(), 1u);
  ValidDocuments(target);
  // The document rendered into its own Body.
  auto own = Connect(docId, "Body");
  // Source and target are the same note here, opened through two handles: the item's own and this
  // one.
  const NOTEHANDLE doc = Open(docId);
  EXPECT_EQ(own->RenderNoteBackend(doc, NULLHANDLE, ""), 0);
  ASSERT_EQ(own->Save(), 0);
  const std::string text = StoredText(docId, "Body");
  // rfind from position 0 asks whether the text starts with "form". What follows is left open; the
  // test requires that the render ends and that at most one field remains.
  EXPECT_EQ(text.rfind("form", 0), 0u) << text;
  EXPECT_LE(FieldNames(docId, "Body").size(), 1u);
}


// A form without a body renders an empty item; a damaged body is reported and the target keeps no half render.
TEST_F(FormLibraryRenderTest, FormsWithoutUsableBody) {
  struct Case {
    const char* what;
    const char* body;  // "$Body" value after the type word (null: no "$Body")
    size_t length;
    NotesStatus status;
  } const cases[] = {
      {"no body", nullptr, 0, 0},
      {"a record longer than its value", "\x85\xFF\x40\x00zz", 6, ERR_BAD_DATA},
      {"a lone byte", "\x01", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A database of its own for each case, so that the form under test is the only default form.
    db_ = std::make_unique<testkit::TestDb>(std::string("odd-") + std::to_string(&c - cases) + ".nsf");
    auto form = db_->Note();
    form.Class(kNoteClassForm | kNoteClassDefault).Text("$TITLE", "Memo");
    // Stored raw, so the bytes reach the item unchanged, and with an explicit length because the
    // damaged record has a zero byte inside.
    if (c.body != nullptr) form.Raw("$Body", TYPE_COMPOSITE, std::string(c.body, c.length));
    form.Save();
    const NOTEID docId = db_->Note().Text("Subject", "s").Save();
    NOTEID target = 0;
    auto item = std::make_unique<ZeltoRTItem>(session_.get());
    target = Target(false, false);
    ASSERT_EQ(item->Connect("", db_->path().c_str(), target, "Rendered", 1, nullptr), 0);
    const NOTEHANDLE doc = Open(docId);
    // Only the record that claims more bytes than its value has is an error. A missing body and a
    // single byte too short to hold a record header both count as empty and give 0.
    EXPECT_EQ(item->RenderNoteBackend(doc, NULLHANDLE, ""), c.status);
    EXPECT_EQ(item->last_status, c.status);
    ASSERT_EQ(item->Save(), 0);
    EXPECT_EQ(StoredText(target, "Rendered"), "");
  }
}


// The form's evaluation gets its flag word from "FormulaTrue="; the render is the same whatever the word.
TEST(FormulaTrueFlags, WordsOfTheOption) {
  // A missing or empty option gives 0, while each row with "FormulaTrue=" has bit 0x01 set, even
  // for "none". Words are matched without regard to case, words separated by commas are combined
  // into one flag word, and another option before it is passed over.
  struct Case {
    const char* options;
    uint16_t flags;
  } const cases[] = {
      {nullptr, 0},
      {"", 0},
      {"FormulaTrue=none", 0x01},
      {"FormulaTrue=All", 0xBF},
      {"FormulaTrue=edit", 0x31},
      {"FormulaTrue=NewLoad", 0x07},
      {"FormulaTrue=recompute,mail,this", 0x99},
      {"FormulaTrue=calc,save", 0x29},
      {"FormulaTrue=NONE", 0x01},
      {"Other=1 FormulaTrue=LoadMail", 0x15},
  };
  // A null pointer must not be streamed as a C string, so it gets a printable name.
  for (const Case& c : cases) EXPECT_EQ(FormulaTrueFlags(c.options), c.flags) << (c.options ? c.options : "null");
}

TEST_F(FormLibraryRenderTest, FormulaTrueOptionsRenderTheSame) {
  CdBuilder body;
  body.PabDefinition(1);
  Line(body, "Subject: ").Field("Subject");
  Form("Memo", body, nullptr, true);
  const NOTEID docId = db_->Note().Text("Subject", "Hi").Save();
  // The empty string is the plain render that the others must equal; the three words stand for one
  // flag, the full set and a combination.
  for (const char* options : {"", "FormulaTrue=none", "FormulaTrue=All", "FormulaTrue=recompute,mail,this"}) {
    SCOPED_TRACE(options);
    NOTEID target = 0;
    EXPECT_EQ(RenderInto(docId, options, &target), 0);
    EXPECT_EQ(StoredText(target, "Rendered"), "Subject: Hi");
  }
}

}  // namespace
