// Item options by name, formula items, header and footer items and the web editor items, read back from notes
// saved to the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/itemprops.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/storebuilder.h"

namespace itemprops_test {
namespace {

// Checks the named options of a rich text item, and the note items that some of them write. Each
// test starts with a saved note whose Body is a single text record, and item_ connected to that
// note. Plain options are checked directly on item_ and its fields. Formula, header, footer and
// editor items are checked after a save, through a second ZeltoRTItem, a freshly opened note or
// the stored bytes, so that what is compared has been through the store.
class ItemProperties : public RichTextStoreTest {
 protected:
  void SetUp() override {
    RichTextStoreTest::SetUp();
    // One text record in the word form: signature 0xFF85, length 8, then four font bytes and no
    // characters. The note must be saved first, because Connect finds it by id_.
    id_ = SaveNote("Body", TYPE_COMPOSITE, {Bytes{0x85, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x00, 0x0A}});
    item_ = new ZeltoRTItem(session_);
    ASSERT_EQ(item_->Connect("", "rt.nsf", id_, "Body", 0, nullptr), 0);
  }
  void TearDown() override {
    // item_ was built on session_, so it goes before the base class tears down. If SetUp stopped
    // early, item_ may still be null, which delete accepts.
    delete item_;
    RichTextStoreTest::TearDown();
  }
  bool HasMessage(const std::string& text) const {
    for (const std::string& m : Messages())
      if (m == text) return true;
    return false;
  }
  // Saves the item's note and reopens it in a second item.
  ZeltoRTItem* SaveAndReopen() {
    EXPECT_EQ(item_->Save(), 0);
    // The caller owns the returned item and must delete it. item_ stays connected to the same
    // note.
    auto* other = new ZeltoRTItem(session_);
    EXPECT_EQ(other->Connect("", "rt.nsf", id_, "Body", 0, nullptr), 0);
    return other;
  }
  NOTEID id_ = 0;
  ZeltoRTItem* item_ = nullptr;
};

TEST_F(ItemProperties, TableIsInOrderAndFoundIgnoringCase) {
  const property_info* table = ItemPropertyTable();
  int rows = 0;
  for (; table[rows].name != nullptr; ++rows) {
    // Strictly less than, so two names that differ only in case fail here as well as names out of
    // order.
    if (rows > 0) EXPECT_LT(strcasecmp(table[rows - 1].name, table[rows].name), 0) << table[rows].name;
    EXPECT_EQ(table[rows].handler_enabled, 1u);
    EXPECT_EQ(table[rows].result_place, table[rows].data_type == kPropertyNumber ? 7 : 0);
  }
  // Adding or removing a table row means changing this count.
  EXPECT_EQ(rows, 29);
  ASSERT_NE(FindPropertyRow(table, "defaulttablewidth"), nullptr);
  EXPECT_EQ(FindPropertyRow(table, "defaulttablewidth")->id, 1819);
  // A name that is only the beginning of a row's name must not match.
  EXPECT_EQ(FindPropertyRow(table, "DefaultTable"), nullptr);
}

TEST_F(ItemProperties, NumbersAndReadOnlyRows) {
  const struct {
    const char* name;
    double value;
    double back;
  } cases[] = {
      {"DefaultTableWidth", 5, 5}, {"AutoSave", 0.5, 0},   {"AutoSave", 2, 1},          {"autosave", -3, 1},
      {"Modified", 65536, 0},     {"CacheRecords", 1e300, 0}, {"SuppressMessages", 0, 0}, {"ForceToWindow", 1, 1},
  };
  // The cases share one item and run in order. AutoSave reads back as 0 or 1: 0.5 gives 0, while 2
  // and -3 give 1. 65536 is 0x10000, whose low 16 bits are all zero, and it reads back as 0, as
  // does the far too large 1e300.
  for (const auto& c : cases) {
    EXPECT_EQ(item_->SetPropertyNumber(c.name, c.value), 0);
    EXPECT_EQ(item_->GetPropertyNumber(c.name), c.back) << c.name << " " << c.value;
  }
  // The width is stored in units of 1/1440 of the number given: 5 * 1440 = 7200, and the getter
  // returns 5 again.
  EXPECT_EQ(item_->default_table_width, 7200);

  // SetPropertyNumber returns 0 for accepted, read-only and unknown names alike, so a refusal
  // shows only in the message and in the unchanged value.
  EXPECT_EQ(item_->SetPropertyNumber("IsConnected", 0), 0);
  EXPECT_TRUE(HasMessage("Zelto: Unable to set read-only property 'IsConnected'"));
  EXPECT_EQ(item_->GetPropertyNumber("IsConnected"), 1);
  EXPECT_EQ(item_->SetPropertyText("Server", "other", 0), 0);
  EXPECT_TRUE(HasMessage("Zelto: Unable to set read-only property 'Server'"));
  EXPECT_EQ(item_->GetPropertyNumber("Handle"), item_->note);
  EXPECT_EQ(item_->GetPropertyNumber("HighlightFont"), 0);
  EXPECT_EQ(item_->GetPropertyNumber("NoSuchName"), 0);
  EXPECT_EQ(item_->SetPropertyNumber("NoSuchName", 1), 0);
}

TEST_F(ItemProperties, TextRows) {
  // Filled beforehand so that the empty result proves the getter wrote to the buffer.
  char out[16] = "junk";
  EXPECT_EQ(item_->GetPropertyText("Server", out, sizeof out), 0);
  EXPECT_STREQ(out, "");

  // Unlike the number setter, the text setter returns 1 when it accepts a value. Length 0 here
  // means the whole string.
  EXPECT_EQ(item_->SetPropertyText("HighlightFont", "GREEN", 0), 1);
  EXPECT_STREQ(item_->highlight_font, "GREEN");
  // The next check compares addresses, not characters: this text must bring back the shared static
  // string rather than a copy.
  EXPECT_EQ(item_->SetPropertyText("HighlightFont", "red +bold", 0), 1);
  EXPECT_EQ(item_->highlight_font, kDefaultHighlightFont);  // the static default itself
  // An empty text is kept as an empty string and does not bring the default back.
  EXPECT_EQ(item_->SetPropertyText("URLFont", "", 0), 1);
  EXPECT_NE(item_->url_font, kDefaultURLFont);
  EXPECT_STREQ(item_->url_font, "");
  // A nonzero length limits the text: 4 takes BLUE out of BLUEXYZ.
  EXPECT_EQ(item_->SetPropertyText("PopUpFont", "BLUEXYZ", 4), 1);
  EXPECT_STREQ(item_->popup_font, "BLUE");

  const struct {
    const char* value;
    int preference;
  } prefs[] = {{"WEB", 0}, {"web", 0}, {"Webs", 1}, {"Notes", 1}};
  // Only the whole word WEB, in either case, gives 0; the longer Webs already counts as something
  // else. Each set must change both the item's state and the separate client_preference variable.
  for (const auto& p : prefs) {
    EXPECT_EQ(item_->SetPropertyText("ClientPreference", p.value, 0), 1);
    EXPECT_EQ(item_->state->client_preference, static_cast<uint32_t>(p.preference)) << p.value;
    EXPECT_EQ(client_preference, p.preference);
  }
  EXPECT_EQ(item_->SetPropertyText("AutoSave", "1", 0), 0);  // a number row
  EXPECT_EQ(item_->SetPropertyText("AutoSave=1", nullptr, 0), 1);
  EXPECT_EQ(item_->auto_save, 0);
  EXPECT_EQ(item_->SetPropertyText("AutoSave", nullptr, 0), 0);
}

TEST_F(ItemProperties, FormulaItemsAreStoredCompiled) {
  ASSERT_EQ(item_->SetPropertyText("WindowTitle", "\"Title: \" + Subject", 0), 1);
  ASSERT_EQ(item_->SetPropertyText("WebQueryOpen", "@Now", 0), 1);
  ZeltoRTItem* other = SaveAndReopen();
  char text[64];
  // The returned length leaves out the terminating zero, so it equals strlen of the text.
  uint16_t length = other->GetFormulaItem("$WindowTitle", text, sizeof text);
  EXPECT_STREQ(text, "\"Title: \" + Subject");
  EXPECT_EQ(length, std::strlen(text));
  EXPECT_GT(other->GetFormulaItem("$WEBQueryOpen", text, sizeof text), 0);
  // Six bytes hold five characters and the terminator; the opening quote of the formula counts as
  // one of the five.
  char small[6];
  EXPECT_EQ(other->GetFormulaItem("$WindowTitle", small, sizeof small), 5);  // cut to the output
  EXPECT_STREQ(small, "\"Titl");
  EXPECT_EQ(other->GetFormulaItem("Body", text, sizeof text), 0);  // not a formula
  EXPECT_STREQ(text, "");

  // A text that does not compile leaves the item as it was.
  EXPECT_EQ(other->SetFormulaItem("$WindowTitle", "@If(", 4), 257);
  EXPECT_EQ(other->own_error, kFormulaCompileError);
  EXPECT_EQ(CountLogStartingWith("Zelto: "), 1u);
  EXPECT_EQ(Messages().size() >= 1 && Messages().back().rfind("Zelto: ", 0) == 0, true);
  // Length 0 deletes the item.
  EXPECT_EQ(other->SetPropertyText("WebQueryOpen", "", 0), 1);
  EXPECT_EQ(other->Save(), 0);
  delete other;
  // The stored note is opened anew, so the counts show what the save wrote and not what an item
  // holds in memory.
  NOTEHANDLE note = Open(id_);
  EXPECT_EQ(CountItems(note, "$WEBQueryOpen"), 0);
  EXPECT_EQ(CountItems(note, "$WindowTitle"), 1);
  NotesCloseNote(note);
  other = SaveAndReopen();
  EXPECT_GT(other->GetFormulaItem("$WindowTitle", text, sizeof text), 0);
  EXPECT_STREQ(text, "\"Title: \" + Subject");
  delete other;
}

TEST_F(ItemProperties, HeaderAndFooterRecords) {
  // The first argument chooses the item: 1 writes $Header, 0 writes $Footer.
  ASSERT_EQ(item_->ResetHeaderFooter(1, "0123456789", 0x0A000001, "Arial"), 0);
  ASSERT_EQ(item_->ResetHeaderFooter(0, "odd", 0x0A000001, std::string(40, 'F').c_str()), 0);
  ASSERT_EQ(item_->Save(), 0);
  std::vector<Bytes> header = StoredValues(db_, id_, "$Header");
  ASSERT_EQ(header.size(), 1u);
  ASSERT_EQ(header[0].size(), 2u + 54u);  // type word, header size + 11, already even
  // Skips the type word. The fixed part is 43 bytes: signature and length (4), the font field's
  // size (1), the font name (32), a 4-byte value and the text length (2). Ten characters and a
  // terminator make 43 + 11 = 54.
  const uint8_t* r = header[0].data() + 2;
  EXPECT_EQ(le::U16(r, 0), SIG_CD_HEADER);
  EXPECT_EQ(le::U16(r, 2), sizeof(CDHEADER) + 11);
  EXPECT_EQ(r[4], 32);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 5), "Arial");
  EXPECT_EQ(le::U32(r, 37), 0x0A000001u);
  EXPECT_EQ(le::U16(r, 41), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 43)), "0123456789");
  std::vector<Bytes> footer = StoredValues(db_, id_, "$Footer");
  ASSERT_EQ(footer.size(), 1u);
  EXPECT_EQ(footer[0].size(), 2u + 48u);  // 47 rounded up to even
  // The font field has 32 bytes, so the 40-character name is cut to 31 and its terminator.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(footer[0].data() + 2 + 5)), 31u);

  // A text whose record would not fit refuses; the stored header stays.
  const std::string huge(65406 - sizeof(CDHEADER), 'x');
  // The terminator counts too: 43 + 65363 + 1 = 65407 is one byte over the limit, while the next
  // text, one character shorter, makes exactly 65406.
  EXPECT_EQ(item_->ResetHeaderFooter(1, huge.c_str(), 0, "Arial"), 1028);
  const std::string fits(65406 - sizeof(CDHEADER) - 1, 'x');
  EXPECT_EQ(item_->ResetHeaderFooter(0, fits.c_str(), 0, nullptr), 0);
  ASSERT_EQ(item_->Save(), 0);
  // Compared with the bytes of the first save: a refused call must not remove or shorten the
  // header already there.
  EXPECT_EQ(StoredValues(db_, id_, "$Header"), header);
  EXPECT_EQ(StoredValues(db_, id_, "$Footer")[0].size(), 2u + 65406u);
}

TEST_F(ItemProperties, AlternateEditorItems) {
  // The names end up inside quoted script text within a formula, where a quote, parenthesis or
  // space would change the meaning, so such names are refused with 1028.
  EXPECT_EQ(item_->SetupAlternateEditor(nullptr, "Body\"x", 6, nullptr), 1028);
  EXPECT_EQ(item_->SetupAlternateEditor(nullptr, "Body", 4, "Bar'); alert(1)"), 1028);
  EXPECT_EQ(item_->SetupAlternateEditor(nullptr, "Body", 4, "a b"), 1028);
  // Length 14 drops the final z of the 15-character name, and the head tag below must contain the
  // name cut in the same way. Underscore, dot, dollar and hyphen are accepted.
  ASSERT_EQ(item_->SetupAlternateEditor(nullptr, "My_Field.1$-xyz", 14, nullptr), 0);
  ZeltoRTItem* other = SaveAndReopen();
  std::vector<RecordCopy> code;
  {
    NOTEHANDLE note = Open(id_);
    code = ItemRecords(note, "$HTMLCode");
    NotesCloseNote(note);
  }
  ASSERT_EQ(code.size(), 6u);
  // Each event is followed directly by the blob part with its script; both entries come after the
  // two pairs.
  const uint16_t sigs[] = {SIG_CD_EVENT, SIG_CD_BLOBPART, SIG_CD_EVENT, SIG_CD_BLOBPART, SIG_CD_EVENTENTRY,
                           SIG_CD_EVENTENTRY};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(code[i].first, sigs[i]) << i;
  EXPECT_EQ(le::U16(code[0].second.data(), 8), 13);
  EXPECT_EQ(le::U16(code[0].second.data(), 10), 4);
  EXPECT_EQ(le::U32(code[0].second.data(), 12), 26u);  // odd length 27 loses its last byte
  // The script starts after the blob part's 18 header bytes.
  EXPECT_EQ(code[1].second.substr(18), "doLoadAlternateEditor() ; ");
  EXPECT_EQ(le::U16(code[1].second.data(), 8), 16000);
  EXPECT_EQ(le::U16(code[2].second.data(), 8), 16);
  // The explicit count of 14 keeps the final zero in the expected string, which would otherwise
  // end at 13. This length is even, so no byte is lost as in the first script.
  EXPECT_EQ(code[3].second.substr(18), std::string("doSubmit() ; \0", 14));  // the line feed becomes 0
  EXPECT_EQ(le::U16(code[5].second.data(), 4), 2);
  // The entry repeats the number 16 that its event, code[2], carries at offset 8.
  EXPECT_EQ(le::U16(code[5].second.data(), 6), 16);
  EXPECT_EQ(le::U16(code[5].second.data(), 8), 7);

  std::string head(4000, '\0');
  uint16_t length = other->GetFormulaItem("$HTMLHeadTag", head.data(), static_cast<uint16_t>(head.size()));
  // Cut to the returned length, so that the searches and the compile below do not see the unused
  // zeros of the buffer.
  head.resize(length);
  for (const char* piece : {"br := @NewLine;", "CACHE-CONTROL", "NO-CACHE", "text/html; charset=utf-8",
                            "noindex, nofollow", "@IsDocBeingEdited", "/Drovantix/DQIntegration.nsf/ckeditor/ckeditor.js",
                            "new CKeditor('My_Field.1$-xy')", "'DrovantixDefault'", "Height = 500", "100%",
                            "ReplaceTextarea", "CKeditor_OnComplete", "editmode = 'true'"})
    EXPECT_NE(head.find(piece), std::string::npos) << piece;
  DHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  // The text read back must compile again, which the search for single pieces could not show.
  EXPECT_EQ(NotesCompileFormula(head.data(), head.size(), &compiled, &compiledLength, nullptr), 0);
  NotesFreeHandle(compiled);
  delete other;
}

}  // namespace
}  // namespace itemprops_test
