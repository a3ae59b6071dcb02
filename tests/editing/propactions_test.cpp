// The engine's property actions on saved and reopened items, reached through the chunk's properties by name: text
// runs, section titles, anchors, buttons, row labels, target frames, pass-through brackets, action and hide
// formulas, and the bounds of the lengths a caller or a stored record gives.
#include <cstdio>
#include <string>

#include "chunk/chunkprops.h"
#include "editing/exec_text.h"
#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::DumpRecords;
using enginetest::StoredRecord;

// Bit of the flag word at offset 62 of a stored paragraph definition. Pabs shows it as the "h" in
// a token such as D4h, and clearing a hide formula must clear it.
constexpr uint16_t kHideFlag = 0x0800;

// Each test builds raw records with CdBuilder, stores them through MakeItem, picks a target with
// Define and changes or reads it by property name or by action number. Results are then checked at
// fixed byte offsets in the saved records, so a change of record layout shows up here as well as a
// change of behaviour. Reads after a write go through a fresh Define, so that they start from a
// newly defined chunk.
class PropActionsTest : public enginetest::EngineTest {
 protected:
  // Paragraph records as tokens: D<id>[h], H<id>, F<src>><dst>, R<id>, P, 'text'.
  static std::string Pabs(const std::vector<StoredRecord>& recs) {
    std::string s;
    // A token is cut to 47 characters. With its quotes and trailing blank a text of up to 44
    // characters fits whole; a longer one loses its closing quote, so exact comparisons need short
    // texts.
    char t[48];
    for (const StoredRecord& r : recs) {
      const uint8_t* d = r.bytes.data();
      switch (r.signature) {
        case SIG_CD_PABDEFINITION:
          // A definition and a hide record carry their id at offset 4, a reference at offset 2.
          // The flag word read here ends at byte 64, so the record must be at least that long.
          std::snprintf(t, sizeof t, "D%u%s ", le::U16(d, 4), (le::U16(d, 62) & kHideFlag) ? "h" : "");
          break;
        case SIG_CD_PABHIDE: std::snprintf(t, sizeof t, "H%u ", le::U16(d, 4)); break;
        case SIG_CD_PABFORMREF: std::snprintf(t, sizeof t, "F%u>%u ", le::U16(d, 2), le::U16(d, 4)); break;
        case SIG_CD_PABREFERENCE: std::snprintf(t, sizeof t, "R%u ", le::U16(d, 2)); break;
        case SIG_CD_PARAGRAPH: std::snprintf(t, sizeof t, "P "); break;
        case SIG_CD_TEXT: std::snprintf(t, sizeof t, "'%s' ", r.Text().c_str()); break;
        // Emptying the token matters: without it the append below would repeat the token of the
        // record before.
        default: t[0] = '\0'; break;
      }
      s += t;
    }
    return s;
  }
};

TEST_F(PropActionsTest, TextWriteLeavesOneRunInTheFirstRunsFont) {
  testkit::CdBuilder b;
  // Only the first run has a font of its own (12 point), so the size found after the write tells
  // which of the three runs gave its font to the new one.
  b.PabDefinition(1).PabReference(1).Text("alpha", testkit::Font(kFaceSwiss, 12, 1)).Text("beta").Text("gamma");
  b.Paragraph().PabReference(1).Text("outside");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Paragraph 1");
  // The length argument is 0 here, and the text must still be stored whole: 0 stands for the
  // length of the given string.
  EXPECT_EQ(c->SetPropertyText("Text", "new", 0), 1);
  auto recs = Saved();
  auto runs = Only(recs, SIG_CD_TEXT);
  // Five runs would be one too many even for the old item: alpha, beta and gamma must have become
  // one, and the run of the next paragraph must stand untouched behind it.
  ASSERT_EQ(runs.size(), 2u) << DumpRecords(recs);
  EXPECT_EQ(runs[0].Text(), "new");
  EXPECT_EQ(le::Load<FONTID>(runs[0].bytes.data(), 4).PointSize, 12);
  EXPECT_EQ(runs[1].Text(), "outside");

  // With a colour font the run stands in a colour bracket.
  ZeltoRTChunk* d = Define("Paragraph 1");
  // This goes through the action interface directly, where the outcome is reported in the chunk's
  // status and not as a return value.
  d->AlterRichText(10, 2332, 3, 0, 0, "red", const_cast<char*>("red"), nullptr, nullptr);
  EXPECT_EQ(d->status, 0);
  const std::string dump = DumpRecords(Saved());
  // The dump lists records in stored order, so the search string demands that the run directly
  // follows the opening 00DD record and that 00D2 and the closing 00DE come right after it.
  EXPECT_NE(dump.find("00DD FF85'red' 00D2 00DE "), std::string::npos) << dump;
}

TEST_F(PropActionsTest, TextReadsOfManyRunsStopAtTheSharedTextLimit) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  // Three runs of 30,000 make 90,000 characters, more than the 65,535 asked for and more than the
  // shared limit of 65,340, so it is the shared limit that decides the result.
  const std::string run(30000, 'r');
  for (int i = 0; i < 3; ++i) b.Text(run);
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  // The buffer is larger than the length passed with it and starts out zero-filled. The string
  // comparison below therefore also fails if a character is written directly behind the 65,340th.
  std::string buffer(70000, '\0');
  EXPECT_EQ(c->GetPropertyText("UnformattedText", buffer.data(), 65535), 65340);
  EXPECT_EQ(session_->text_length, 65340);
  EXPECT_EQ(std::string(buffer.c_str()), std::string(65340, 'r'));
  // "Text" gives the first run only, where "UnformattedText" joins the runs: 30,000 against 65,340
  // characters from the same item.
  EXPECT_EQ(c->GetPropertyText("Text", buffer.data(), 65535), 30000);
}

TEST_F(PropActionsTest, SectionTitleKeepsTheColourWord) {
  testkit::CdBuilder b;
  // With these flags the title starts at offset 14, after the two bytes of the colour word. A bar
  // built without them, as in the option string test, has its title at offset 12.
  b.PabDefinition(1).PabReference(1).Text("head").Bar("Old", 0x04000000u | 0x1u).Text("body");
  Bytes records = b.Records();
  MakeItem(records);
  // The colour word of the stored bar is its first title bytes here ("Ol"); it must stay in front of the title.
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(PropertyText(c, "SectionTitle"), "d");
  EXPECT_EQ(c->SetPropertyText("SectionTitle", "New title", 0), 1);
  auto bars = Only(Saved(), SIG_CD_BAR);
  ASSERT_EQ(bars.size(), 1u);
  const Bytes& bar = bars[0].bytes;
  // The 14 bytes ahead of the title and the 9 of "New title" make 23, so an even record needs at
  // least one byte more. The check at offset 14 reads up to a zero byte and so relies on that
  // extra byte being zero.
  EXPECT_EQ(bar.size() % 2, 0u);
  EXPECT_EQ(std::string(bar.begin() + 12, bar.begin() + 14), "Ol");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bar.data()) + 14), "New title");
  EXPECT_EQ(PropertyText(Define("Everything"), "SectionTitle"), "New title");
}

TEST_F(PropActionsTest, OptionStringAppliesOnlyTheFirstSettableRow) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("keep").Bar("t").Text("body");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  // With no value given, the name argument is read as a string of settings. Text stands first in
  // it and yet stays "keep", so the position in the string alone does not decide which setting is
  // applied. The result is 1 for the one that was.
  EXPECT_EQ(c->SetPropertyText("Text=a SectionTitle=b", nullptr, 0), 1);
  EXPECT_EQ(c->SetPropertyText("no setting", nullptr, 0), 0);
  auto recs = Saved();
  EXPECT_EQ(Only(recs, SIG_CD_TEXT)[0].Text(), "keep");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Only(recs, SIG_CD_BAR)[0].bytes.data()) + 12), "b");
}

TEST_F(PropActionsTest, AnchorTextRecordsAreSizedToTheText) {
  struct Case {
    std::string text;
    // The record is 10 bytes plus the text, rounded up to an even size: 10 + 3 = 13 becomes 14, 10
    // + 4 = 14 stays, and 10 + 5,000 gives 5,010.
    size_t record;
  } cases[] = {{"abc", 14}, {"abcd", 14}, {std::string(5000, 'a'), 5010}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text.size());
    // Each case starts from a new item, so the previous one is dropped before MakeItem stores the
    // next.
    DropItem();
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x").Anchor("old").Text("y");
    MakeItem(b.Records());
    ZeltoRTChunk* c = Define("Everything");
    EXPECT_EQ(c->SetPropertyText("AnchorText", k.text.c_str(), 0), 1);
    auto anchors = Only(Saved(), SIG_CD_ANCHOR);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].bytes.size(), k.record);
    // The length word counts the text without the padding byte: 3 for "abc", although its record
    // is as long as the one for "abcd". Readers depend on this to leave the padding out.
    EXPECT_EQ(le::U16(anchors[0].bytes.data(), 4), k.text.size());
    EXPECT_EQ(PropertyText(Define("Everything"), "AnchorText"), k.text);
  }
}

TEST_F(PropActionsTest, ButtonTextAndOversizedCallerLengths) {
  testkit::CdBuilder b;
  // The button and the bar sit in one item, so the two writes below also show that each action
  // finds its own kind of record and leaves the other alone.
  b.PabDefinition(1).PabReference(1).Text("x").Button("Press").Bar("t").Text("y");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(PropertyText(c, "ButtonText"), "Press");
  // Lengths beyond the text given are cut to it.
  c->AlterRichText(23, 2303, 60000, 0, 0, "Go", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  c->AlterRichText(8, 2331, 60000, 0, 0, "T", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  auto recs = Saved();
  auto buttons = Only(recs, SIG_CD_BUTTON);
  ASSERT_EQ(buttons.size(), 1u);
  // The length word of the rewritten record: 16 bytes ahead of the text and the 2 of "Go". Had the
  // 60,000 been believed, it would show here.
  EXPECT_EQ(le::U16(buttons[0].bytes.data(), 2), 18u);
  EXPECT_EQ(PropertyText(Define("Everything"), "ButtonText"), "Go");
  EXPECT_EQ(PropertyText(Define("Everything"), "SectionTitle"), "T");
}

TEST_F(PropActionsTest, RowLabelGoesBeforeEveryRowsColumnOneCell) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin();
  // The builder counts columns from 0, while the stored cell counts them from 1: Cell(row, 0) is
  // the cell whose byte 3 is checked as 1 below.
  for (uint8_t row = 0; row < 2; ++row)
    b.Cell(row, 0).PabReference(1).Text("a").Cell(row, 1).PabReference(1).Text("b");
  b.TableEnd().Paragraph().PabReference(1).Text("after");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Table 1");
  EXPECT_EQ(c->SetPropertyText("RowLabel", "label", 0), 1);
  auto recs = Saved();
  int labels = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].signature != SIG_CD_TABLELABEL) continue;
    ++labels;
    // The label record has a fixed size whatever the label's length; the text starts at offset 4
    // and ends at a zero byte.
    EXPECT_EQ(recs[i].bytes.size(), 140u);
    EXPECT_STREQ(reinterpret_cast<const char*>(recs[i].bytes.data()) + 4, "label");
    // A label as the very last record would have no cell behind it. The assertion stops the test
    // before the next lines read past the end of the list.
    ASSERT_LT(i + 1, recs.size());
    EXPECT_EQ(recs[i + 1].signature, SIG_CD_TABLECELL) << DumpRecords(recs);
    EXPECT_EQ(recs[i + 1].bytes[3], 1) << "before a column-1 cell " << DumpRecords(recs);
  }
  // The checks in the loop pass when there is no label at all, so the count is needed too: one
  // label for each of the two rows.
  EXPECT_EQ(labels, 2) << DumpRecords(recs);
  EXPECT_EQ(PropertyText(Define("Table 1"), "RowLabel"), "label");
}

TEST_F(PropActionsTest, TargetFrameIsInsertedThenReplaced) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x").UrlHotspot("http://a.example/").Text("link").HotspotEnd().Text("y");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("URLLink 1");
  EXPECT_EQ(c->SetPropertyText("TargetFrame", "_blank", 0), 1);
  auto recs = Saved();
  auto targets = Only(recs, SIG_CD_TARGET);
  // Stopping here on a wrong count keeps the later replacement checks meaningful, as they rely on
  // exactly one target record being there to replace.
  ASSERT_EQ(targets.size(), 1u) << DumpRecords(recs);
  std::string dump = DumpRecords(recs);
  EXPECT_NE(dump.find("FFF2 00AA"), std::string::npos) << dump;  // before the hotspot end
  EXPECT_EQ(PropertyText(Define("URLLink 1"), "TargetFrame"), "_blank");
  // Same length: replaced in place; another length: rebuilt. Never a second CDTARGET.
  for (const char* frame : {"_other", "_top"}) {
    ZeltoRTChunk* d = Define("URLLink 1");
    EXPECT_EQ(d->SetPropertyText("TargetFrame", frame, 0), 1);
    recs = Saved();
    ASSERT_EQ(Only(recs, SIG_CD_TARGET).size(), 1u) << DumpRecords(recs);
    EXPECT_EQ(PropertyText(Define("URLLink 1"), "TargetFrame"), frame);
  }
  // A 6,000-byte target reads as its first 4,095 bytes.
  const std::string big(6000, 't');
  // The write itself succeeds at the full 6,000 bytes; the limit belongs to the read.
  EXPECT_EQ(Define("URLLink 1")->SetPropertyText("TargetFrame", big.c_str(), 0), 1);
  EXPECT_EQ(PropertyText(Define("URLLink 1"), "TargetFrame"), std::string(4095, 't'));
}

TEST_F(PropActionsTest, PassthruHtmlRemovesBrackets) {
  // Builds the same records afresh for both halves of the test. There are two bracket pairs: the
  // first opens ahead of the paragraph definition and closes after "a", the second holds "b".
  auto item = [] {
    testkit::CdBuilder b;
    b.Record(SIG_CD_HTMLBEGIN, std::string(4, '\0')).PabDefinition(1).PabReference(1).Text("a");
    b.Record(SIG_CD_HTMLEND, std::string(4, '\0')).Record(SIG_CD_HTMLBEGIN, std::string(4, '\0')).Text("b");
    b.Record(SIG_CD_HTMLEND, std::string(4, '\0'));
    return b.Records();
  };
  MakeItem(item());
  EXPECT_EQ(Define("Everything")->SetPropertyNumber("PassthruHTML", 0), 1);
  auto recs = Saved();
  EXPECT_EQ(Only(recs, SIG_CD_HTMLBEGIN).size() + Only(recs, SIG_CD_HTMLEND).size(), 0u) << DumpRecords(recs);
  // Only the brackets may go: both texts they enclosed have to survive.
  EXPECT_EQ(Only(recs, SIG_CD_TEXT).size(), 2u);

  DropItem();
  MakeItem(item());
  EXPECT_EQ(Define("Everything")->SetPropertyNumber("PassthruHTML", 1), 1);
  recs = Saved();
  // Guards the front() below, and a begin and an end record are two records at the least.
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs.front().signature, SIG_CD_HTMLBEGIN) << DumpRecords(recs);
  // Switching the property on must not add a pair to those already there. The two old pairs give
  // way to a single one, whose begin record is the first of the item.
  EXPECT_EQ(Only(recs, SIG_CD_HTMLBEGIN).size(), 1u) << DumpRecords(recs);
  EXPECT_EQ(Only(recs, SIG_CD_HTMLEND).size(), 1u) << DumpRecords(recs);
}

TEST_F(PropActionsTest, ActionFormulaGoesThroughCompileAndDecompile) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x").HotspotBegin(3, 0, "").Text("button").HotspotEnd().Text("y");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->SetPropertyText("ActionFormula", "1 + 2", 60000), 1);  // a length past the text's end is cut
  // Saving first and then reading through a new chunk means the text returned comes from the
  // stored, compiled formula and not from the string passed in.
  Save();
  EXPECT_EQ(PropertyText(Define("Everything"), "ActionFormula"), "1 + 2");
  // A formula that does not compile: the message and no change.
  const auto before = StoredValues();
  EXPECT_EQ(Define("Everything")->SetPropertyText("ActionFormula", "1 +", 0), 0);
  ASSERT_FALSE(Messages().empty());
  // rfind with start position 0 can only match at the beginning, which makes this a prefix test;
  // the rest of the message is left open.
  EXPECT_EQ(Messages().back().rfind("Vexil: ", 0), 0u) << Messages().back();
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(PropActionsTest, HideFormulaOnAParagraphRenumbersOnlyThatParagraph) {
  testkit::CdBuilder b;
  // Paragraphs two and three share definition 2. Setting the flag in that definition itself would
  // hide the third paragraph as well, which is why the target needs an id of its own.
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph().PabDefinition(2).PabReference(2).Text("two");
  b.Paragraph().PabReference(2).Text("three");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Paragraph 2");
  EXPECT_EQ(c->SetPropertyText("HideFormula", "1", 0), 1);
  EXPECT_EQ(ObsoletePabCount(nullptr), 0u);
  auto recs = Saved();
  // Highest id 2, no saved definitions yet: the paragraph's definition takes 2 + 0 + 2; the third paragraph
  // still names 2, which the writer emits again from the obsolete list.
  EXPECT_EQ(Pabs(recs), "D1 R1 'one' P D4h H4 R4 'two' P D2 R2 'three' ") << Pabs(recs);
  EXPECT_EQ(Only(recs, SIG_CD_PABHIDE).size(), 1u);
  // The formula is found for the second paragraph through its new id 4. The third still names 2,
  // which has no hide record, and so answers an empty text.
  EXPECT_EQ(PropertyText(Define("Paragraph 2"), "HideFormula"), "1");
  EXPECT_EQ(PropertyText(Define("Paragraph 3"), "HideFormula"), "");

  // An empty formula takes every hide record out and clears the flag.
  EXPECT_EQ(Define("Everything")->SetPropertyText("HideFormula", "", 0), 1);
  recs = Saved();
  EXPECT_EQ(Only(recs, SIG_CD_PABHIDE).size(), 0u) << Pabs(recs);
  EXPECT_EQ(Only(recs, SIG_CD_PABFORMREF).size(), 0u) << Pabs(recs);
  for (const StoredRecord& r : Only(recs, SIG_CD_PABDEFINITION)) EXPECT_EQ(le::U16(r.bytes.data(), 62) & kHideFlag, 0);
}

TEST_F(PropActionsTest, StoredLengthsBeyondTheRecordAreBounded) {
  // An anchor claiming 60,000 bytes, a target claiming 60,000 and a pop-up hotspot: reads stay in their records.
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x");
  std::string anchor(6, '\0');
  // The bytes are in low-high order: 0x60 is 96 and 0xEA00 is 59,904, together 60,000. Only three
  // bytes of text follow, so a read that trusted the word would run far past the record.
  anchor[0] = '\x60';
  anchor[1] = '\xEA';  // length word 60,000 at offset 4
  anchor += "abc";
  b.Record(SIG_CD_ANCHOR, anchor);
  // The fixed part is two bytes longer than the anchor's, with the false length again in its first
  // word. Only the five bytes of "frame" may come back.
  std::string target(8, '\0');
  target[0] = '\x60';
  target[1] = '\xEA';
  target += "frame";
  b.Record(SIG_CD_TARGET, target);
  b.Text("y");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(PropertyText(c, "AnchorText"), "abc");
  EXPECT_EQ(PropertyText(c, "TargetFrame"), "frame");
}

TEST_F(PropActionsTest, LinkParagraphAndResourceReads) {
  NOTELINK link{};
  link.ReplicaID = TIMEDATE{{0x11111111u, 0x22222222u}};
  link.View = UNIVERSALNOTEID{{{0xAu, 0xBu}}, {{0xCu, 0xDu}}};
  link.Note = UNIVERSALNOTEID{{{0x1u, 0x2u}}, {{0x3u, 0x4u}}};
  // The raw bytes of the link are put in front of the anchor text of the first resource link
  // below, which therefore carries its identifiers within its own record.
  std::string inlineLink(reinterpret_cast<const char*>(&link), sizeof link);
  testkit::CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 2880).PabReference(1).Text("x");
  b.Link(9, "popup", "server", "anchor");  // index 9: no "$Links" item holds it
  b.Href(2, inlineLink + "anchor2", 0x2, 0, "hint", "file");
  // Here the name is preceded by eight zero bytes, which must not become part of ResourceName.
  b.Href(3, std::string(8, '\0') + "Subform A", 0, 0, "", "", SIG_CD_HREF2);
  b.Text("y");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  // The CDLINK2 answers nothing for its identifiers (its index is not in a table): the resource link does.
  EXPECT_EQ(PropertyText(c, "LinkNoteUniversalID"), "00000002000000010000000400000003");
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(PropertyText(c, "LinkViewUniversalID"), "0000000B0000000A0000000D0000000C");
  EXPECT_EQ(PropertyText(c, "LinkReplicaID"), "2222222211111111");
  // Texts come from the first link record that has them.
  EXPECT_EQ(PropertyText(c, "LinkPopupText"), "popup");
  EXPECT_EQ(PropertyText(c, "PopupText"), "popup");
  EXPECT_EQ(PropertyText(c, "LinkHintServer"), "server");
  // The resource link has "anchor2" as its own anchor text, so this result shows that the earlier
  // record wins.
  EXPECT_EQ(PropertyText(c, "LinkAnchorText"), "anchor");
  EXPECT_EQ(PropertyText(c, "ResourceName"), "Subform A");
  const std::string style = PropertyText(c, "ParagraphStyle");
  // Margins are stored in twips, 1,440 to the inch: 2,880 is given as 2.00.
  EXPECT_NE(style.find("LeftMargin=\"2.00\""), std::string::npos) << style;
  EXPECT_EQ(PropertyText(Define("Text 1"), "ParagraphStyle"), "");  // no paragraph record inside the run
}

TEST_F(PropActionsTest, TheObsoleteDefinitionListHoldsAThousand) {
  // A first paragraph with 1,001 definitions, stored in two values: the 1,001st cannot be listed.
  testkit::CdBuilder first, second;
  for (uint16_t id = 1; id <= 600; ++id) first.PabDefinition(id);
  for (uint16_t id = 601; id <= 1001; ++id) second.PabDefinition(id);
  second.PabReference(1001).Text("one").Paragraph().PabReference(1).Text("two");
  const Bytes a = first.Records(), b = second.Records();
  // The note is built by hand here because the paragraph has to run across two values of the same
  // item. The views point into the two local arrays, which have to live until Save has returned.
  note_id_ = db_->Note()
                 .RichText("Body", std::string_view(reinterpret_cast<const char*>(a.data()), a.size()))
                 .RichText("Body", std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))
                 .Save();
  ASSERT_NE(note_id_, 0u);
  // These lines set up the fixture's item for a note opened by the test itself; Define below works
  // on this item.
  item_ = new ZeltoRTItem(session_);
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
  item_->item_name = strdup("Body");
  item_->connected = 1;
  item_->state->borrowed_handles = 1;
  ZeltoRTChunk* c = Define("Paragraph 1");
  EXPECT_EQ(c->SetPropertyText("HideFormula", "1", 0), 1);
  int full = 0;
  // The message must appear exactly once for the whole operation.
  for (const std::string& m : Messages()) full += m == kObsoletePabFull ? 1 : 0;
  EXPECT_EQ(full, 1);
  // The second paragraph still finds a definition of its id.
  const std::string pabs = Pabs(Saved());
  // The dump has over a thousand tokens, so a failure prints only its last 200 characters, where
  // the second paragraph stands.
  EXPECT_NE(pabs.find("D1 R1 'two'"), std::string::npos) << pabs.substr(pabs.size() > 200 ? pabs.size() - 200 : 0);
}

TEST_F(PropActionsTest, RecordsBeyondTheRecordLimitAreRefused) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x").Anchor("old").UrlHotspot("http://a.example/").Text("l").HotspotEnd();
  MakeItem(b.Records());
  const auto before = StoredValues();
  // With the 10 bytes ahead of an anchor's text this makes 65,540, above the 65,535 that a 16-bit
  // length can hold.
  const std::string huge(65530, 'u');
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->SetPropertyText("AnchorText", huge.c_str(), 0), 0);
  EXPECT_EQ(c->status, 1028);
  c->AlterRichText(55, 2341, 0, 0, 0, huge.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 1028);
  // Saving after the two refused writes proves that neither left a half-made change behind in the
  // open item.
  Save();
  EXPECT_EQ(StoredValues(), before);
  // A URL that fits is written whole.
  c->AlterRichText(55, 2341, 0, 0, 0, "http://b.example/", nullptr, nullptr, nullptr);
  // The status still held 1028 from the refused write, so a successful action has to set it back
  // to 0.
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(PropertyText(Define("Everything"), "LinkURL"), "http://b.example/");
}

TEST_F(PropActionsTest, HotspotBorderFontAndScriptReads) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("big", testkit::Font(kFaceSwiss, 14)).HotspotBegin(1, 0, "pop");
  b.Text("l").HotspotEnd();
  // After the builder's four-byte header come these 14 bytes, then the script. The first two hold
  // the event signature, low byte first.
  std::string blob(14, '\0');
  blob[0] = static_cast<char>(SIG_CD_CLIENT_EVENT & 0xFF);
  blob[1] = static_cast<char>(SIG_CD_CLIENT_EVENT >> 8);
  blob[2] = 6;  // length word at offset 6 of the record
  // Eight characters are stored but the length word says six, so the read further down must give
  // "alert(" and leave out the rest.
  blob += "alert(1)";
  b.Record(SIG_CD_CLIENT_BLOBPART, blob);
  b.Link(9);
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(PropertyText(c, "HotspotBorder"), "TRUE");
  // The same state is read as text and as number, and the number must follow the change to 0 made
  // by the action below.
  EXPECT_EQ(c->GetPropertyNumber("HotspotBorder"), 1.0);
  c->AlterRichText(19, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // no border, in place
  EXPECT_EQ(c->GetPropertyNumber("HotspotBorder"), 0.0);
  EXPECT_EQ(c->GetPropertyNumber("PointSize"), 14.0);
  EXPECT_NE(PropertyText(c, "Font"), "");
  EXPECT_EQ(c->status, 0);
  // The client-event script and the pop-up text.
  c->AlterRichText(61, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // A read through the action interface leaves its result in the session's shared text, which the
  // next read overwrites, so it is checked before the next action. The text is taken by its length
  // and not up to a zero byte.
  EXPECT_EQ(std::string(session_->shared_text, session_->text_length), "alert(");
  c->AlterRichText(5, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(session_->shared_text, session_->text_length), "pop");
  // A link whose index no table resolves answers nothing, and the read does not fail.
  EXPECT_EQ(PropertyText(c, "LinkNoteUniversalID"), "");
  EXPECT_EQ(c->status, 0);
}

}  // namespace
