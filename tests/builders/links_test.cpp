// Document links, URL links and wrapping links written by the chunk operations, checked in the saved item.
#include "builders/builder_fixture.h"

#include "builders/links.h"

namespace enginetest {
namespace {

// Writes links through the chunk operations and checks the records that come back from the saved
// item. Some tests call AppendLink or an action directly; others install a small builder function
// through ScopedInsertBuilders, so that the action runs one link builder with known arguments.
// Such a function is a plain pointer and cannot capture, so it takes its input from the
// operation's own data, from constants or from file-level variables set before the run. Refused
// links are checked by comparing the stored values before and after a save.
class LinksTest : public BuilderRunTest {
 protected:
  static constexpr const char* kReplica = "0123456789ABCDEF";
  static constexpr const char* kView = "00000000111111112222222233333333";
  static constexpr const char* kNote = "44444444555555556666666677777777";
};

TEST_F(LinksTest, MalformedReplicaIdsWriteNothing) {
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  // The three IDs have 15 digits, 16 characters with a "Z", and 17 digits, so both the length and
  // the digits are checked.
  for (const char* replica : {"0123456789ABCDE", "0123456789ABCDEZ", "0123456789ABCDEF0"}) {
    ZeltoRTChunk* c = Define("Paragraph 2");
    EXPECT_EQ(c->AppendLink("Go", 2, replica, kView, kNote, nullptr, 0, nullptr, 0, nullptr, 0), 257) << replica;
    EXPECT_EQ(c->status, 257) << replica;
    // Saving after the refusal shows that nothing half-built reaches the stored item.
    Save();
    EXPECT_EQ(StoredValues(), before) << replica;
  }
  // A view UNID with a character that is not hexadecimal is refused the same way.
  ZeltoRTChunk* c = Define("Paragraph 2");
  c->AppendLink("Go", 2, kReplica, "0000000011111111222222223333333G", nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(c->status, 257);
}

NotesStatus DirectURLLink(alter_info* ai) {
  // The link text comes from str1, its length from n1 and the target from the first event string,
  // so AppendLink has to have put them there.
  return BuildURLLinkAndEnd(ai->str1, static_cast<uint16_t>(ai->n1), ai->chunk->event_strings[0], 0, ai);
}

TEST_F(LinksTest, TargetWithAColonIsExactlyAURLLink) {
  auto viaLink = Run([&](ZeltoRTChunk* c) {
    c->AppendLink("Site", 4, "http://example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(c->status, 0);
  });
  DropItem();
  // The table is static because it is installed by address and must outlive the scope that uses
  // it.
  static insertbuilders_info builders{};
  builders.link = &DirectURLLink;
  std::vector<Rec> direct;
  {
    // The replacement holds for this block, so the first run above used the regular link builder.
    ScopedInsertBuilders installed(&builders);
    direct = Run([&](ZeltoRTChunk* c) {
      c->AppendLink("Site", 4, "http://example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    });
  }
  ASSERT_EQ(viaLink.size(), direct.size()) << DumpRecords(viaLink) << "\n" << DumpRecords(direct);
  // Both runs have the same input, so a difference in any byte means that the two paths have
  // drifted apart.
  for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(viaLink[i].bytes, direct[i].bytes) << i;
  const Rec* resource = Find(viaLink, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr) << DumpRecords(viaLink);
  EXPECT_EQ(resource->U16(8), 1);
  EXPECT_EQ(std::string(resource->bytes.begin() + 26, resource->bytes.begin() + 46), "http://example.org/a");
  const Rec* hotspot = Find(viaLink, SIG_CD_V4HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(hotspot->U16(4), 11);
  EXPECT_EQ(hotspot->U32(6), 0x1008u);
  // The target has 20 characters, and the hotspot counts one more for the terminator.
  EXPECT_EQ(hotspot->U16(10), 21);
  EXPECT_EQ(Count(viaLink, SIG_CD_V4HOTSPOTEND), 1u);
}

TEST_F(LinksTest, PlainDocumentLinkIsOnlyTheLinkExport) {
  auto recs = Run([&](ZeltoRTChunk* c) {
    // There is no text to wrap, so no hotspot is opened. "see" is the comment and lands in the
    // link record at offset 44.
    c->AppendLink(nullptr, 0, kReplica, kView, kNote, "see", 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(c->status, 0);
  });
  EXPECT_EQ(Find(recs, SIG_CD_V4HOTSPOTBEGIN), nullptr) << DumpRecords(recs);
  EXPECT_EQ(Count(recs, SIG_CD_V4HOTSPOTEND), 0u);
  const Rec* exported = Find(recs, SIG_CD_LINKEXPORT2);
  ASSERT_NE(exported, nullptr);
  const size_t at = static_cast<size_t>(exported - recs.data());
  ASSERT_TRUE(at >= 1 && at + 1 < recs.size());
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_BEGIN);
  EXPECT_EQ(recs[at - 1].U16(4), SIG_CD_LINKEXPORT2);
  EXPECT_EQ(recs[at + 1].signature, SIG_CD_END);
  EXPECT_EQ(recs[at + 1].U16(4), SIG_CD_LINKEXPORT2);
  // Replica words: the last eight digits first.
  EXPECT_EQ(exported->U32(4), 0x89ABCDEFu);
  EXPECT_EQ(exported->U32(8), 0x01234567u);
  EXPECT_EQ(exported->U32(12), 0x11111111u);  // view UNID: digits 9-16, 1-8, 25-32, 17-24
  EXPECT_EQ(exported->U32(16), 0x00000000u);
  EXPECT_EQ(exported->U32(20), 0x33333333u);
  EXPECT_EQ(exported->U32(28), 0x55555555u);
  EXPECT_EQ(std::string(exported->bytes.begin() + 44, exported->bytes.begin() + 48), std::string("see\0", 4));
}

TEST_F(LinksTest, NoteUnidWithoutViewIsZeroAndDropsTheAnchor) {
  auto recs = Run([&](ZeltoRTChunk* c) {
    // The empty view counts as missing, and the note ID goes with it: bytes 12 to 43, the room for
    // both IDs, must be zero.
    c->AppendLink("Go", 2, kReplica, "", kNote, "note", 0, "", 0, "anchor", 0);
    EXPECT_EQ(c->status, 0);
  });
  const Rec* exported = Find(recs, SIG_CD_LINKEXPORT2);
  ASSERT_NE(exported, nullptr) << DumpRecords(recs);
  for (size_t i = 4 + 8; i < 44; ++i) EXPECT_EQ(exported->bytes[i], 0) << i;
  // comment "note" + NUL, empty server hint + NUL, no anchor: 46 + 4 bytes.
  EXPECT_EQ(exported->bytes.size(), 50u);
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U16(12), 0);  // anchor length
  EXPECT_EQ(resource->U16(16), 4);  // comment length
  // The wrapped text follows in the link font, and the hotspot is closed.
  EXPECT_EQ(Count(recs, SIG_CD_V4HOTSPOTEND), 1u);
}

TEST_F(LinksTest, URLLinkInAColouredFontIsBracketedWithAColourRecord) {
  auto recs = Run([&](ZeltoRTChunk* c) {
    // The font is set inside the callback and taken back after the run, so it applies to this one
    // operation.
    item_->url_font = "RED";
    c->AppendLink("Site", 4, "http://x.org", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(c->status, 0);
  });
  item_->url_font = nullptr;
  // The size of the list stands for "not found", and the assertion below rejects it before the
  // neighbours are read.
  size_t text = recs.size();
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].Text() == "Site") text = i;
  ASSERT_TRUE(text >= 1 && text + 2 < recs.size()) << DumpRecords(recs);
  EXPECT_EQ(recs[text - 1].signature, SIG_CD_BEGIN);
  EXPECT_EQ(recs[text - 1].U16(4), SIG_CD_TEXT);
  EXPECT_EQ(recs[text + 1].signature, SIG_CD_COLOR);
  EXPECT_EQ(recs[text + 2].signature, SIG_CD_END);
}

TEST_F(LinksTest, WrappingLinkOpensBeforeTheTargetAndClosesAfterIt) {
  auto recs = Run([&](ZeltoRTChunk* c) {
    // The event strings are writable pointers, so the constants are copied into local buffers.
    // These end with the callback, which is why the pointers are set back to null before it
    // returns.
    char replica[17], view[33], note[33];
    std::strcpy(replica, kReplica);
    std::strcpy(view, kView);
    std::strcpy(note, kNote);
    c->event_strings[0] = replica;
    c->event_strings[1] = view;
    c->event_strings[2] = note;
    c->AlterRichText(2387, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    for (char*& s : c->event_strings) s = nullptr;
    EXPECT_EQ(c->status, 0);
  });
  // Each position starts as "not found". The first opening bracket is taken for open and the last
  // closing one for close, while depth checks that brackets match over the whole item.
  size_t open = recs.size(), text = recs.size(), close = recs.size();
  int depth = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].signature == SIG_CD_BEGIN) {
      ++depth;
      if (recs[i].U16(4) == SIG_CD_V4HOTSPOTBEGIN && open == recs.size()) open = i;
    }
    if (recs[i].signature == SIG_CD_END) {
      --depth;
      if (recs[i].U16(4) == SIG_CD_V4HOTSPOTEND) close = i;
    }
    if (recs[i].Text() == "Line 0") text = i;  // the item's second paragraph (the first is empty)
  }
  EXPECT_EQ(depth, 0) << DumpRecords(recs);
  EXPECT_LT(open, text) << DumpRecords(recs);
  EXPECT_LT(text, close);
  ASSERT_LT(close, recs.size());
  // close is the index of the record that ends the bracket, so the hotspot's end record must be
  // right in front of it.
  EXPECT_EQ(recs[close - 1].signature, SIG_CD_V4HOTSPOTEND);
  for (size_t i = close; i < recs.size(); ++i) EXPECT_NE(recs[i].Text(), "Line 0");
  // The paragraph after the target must still exist and lie outside the link, which shows that the
  // link did not swallow the rest of the item.
  EXPECT_GE(std::count_if(recs.begin() + static_cast<long>(close), recs.end(),
                          [](const Rec& r) { return r.Text() == "Line 1"; }), 1);
}

NotesStatus MouseOverPopup(alter_info* ai) {
  return BuildPopupHotspotAndEnd("see", "the pop-up", "Hotspot='mouseover' Style='Highlight'", ai);
}

TEST_F(LinksTest, MouseOverPopupWithHighlight) {
  static insertbuilders_info builders{};
  builders.link = &MouseOverPopup;
  ScopedInsertBuilders installed(&builders);
  auto recs = RunAction(2353);
  const Rec* hotspot = Find(recs, SIG_CD_HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
  EXPECT_EQ(hotspot->U16(4), 22);
  EXPECT_EQ(hotspot->U32(6), 0x10000Cu);
  // The pop-up text has 10 characters and is stored with its terminator, which makes 11 bytes from
  // offset 12.
  EXPECT_EQ(std::string(hotspot->bytes.begin() + 12, hotspot->bytes.begin() + 23), std::string("the pop-up\0", 11));
  EXPECT_EQ(std::count(Messages().begin(), Messages().end(), std::string("Adding popup text to see...")), 1);
}

// These two carry the arguments into NoteLink. They have to be set before the operation runs, and
// they keep their values until the next change.
NOTEID g_target = 0;
const char* g_link_options = nullptr;

NotesStatus NoteLink(alter_info* ai) { return BuildLinkHotspot("Home", nullptr, g_target, g_link_options, ai); }

TEST_F(LinksTest, NoteLinkToADocumentOfTheOperationsDatabase) {
  static insertbuilders_info builders{};
  builders.link = &NoteLink;
  ScopedInsertBuilders installed(&builders);
  g_target = db_->Note().Text("Subject", "Home").Save();
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), g_target, &oid, nullptr, nullptr), 0);
  const uint8_t viewOid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto run = [&](const char* options) {
    // The builder reads this during AlterRichText, so it is set before Run starts.
    g_link_options = options;
    return Run([&](ZeltoRTChunk* c) {
      sessionglobals_info* g = session_->globals;
      // Messages are switched on for the run without options alone; the test switches them off
      // again afterwards because the flag outlives the operation.
      if (options == nullptr) suppress_messages_flag = 0;
      // The database handle is lent to the session for this one operation and taken out again
      // before the callback ends.
      g->open_db = db_->handle();
      std::memcpy(g->open_replica_info, "REPLICA!", 8);
      std::memcpy(g->linkmatch_view_oid, viewOid, 16);
      c->AlterRichText(2353, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(c->status, 0);
      g->open_db = NULLHANDLE;
    });
  };
  // "$1" stands for the link text, so the title becomes "Home". "$3" has nothing to insert here,
  // and the class stays "WikiLink".
  auto recs = run("Title='$1' Class='WikiLink$3' Anchor='top'");
  EXPECT_EQ(CountMessages("Adding hypertext link to Home..."), 0u);  // items keep messages quiet by default
  const Rec* exported = Find(recs, SIG_CD_LINKEXPORT2);
  ASSERT_NE(exported, nullptr) << DumpRecords(recs);
  EXPECT_EQ(std::string(exported->bytes.begin() + 4, exported->bytes.begin() + 12), "REPLICA!");
  EXPECT_TRUE(std::equal(viewOid, viewOid + 16, exported->bytes.begin() + 12));
  // The first 16 bytes of the originator ID are the note's universal ID, which the link stores at
  // offset 28 behind the replica and view IDs.
  EXPECT_EQ(std::memcmp(exported->bytes.data() + 28, &oid, 16), 0);
  // The comment and the anchor each keep their terminator, 5 + 4 = 9 bytes, and nothing follows
  // them.
  EXPECT_EQ(std::string(exported->bytes.begin() + 44, exported->bytes.end()), std::string("Home\0top\0", 9));
  const Rec* idname = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(idname, nullptr);
  EXPECT_EQ(idname->U16(6), 8u);   // class "WikiLink": no text after it in this operation
  EXPECT_EQ(idname->U16(10), 4u);  // title: the link text
  // The class is stored ahead of the title without a separator, 8 + 4 = 12 bytes from offset 26.
  EXPECT_EQ(std::string(idname->bytes.begin() + 26, idname->bytes.begin() + 38), "WikiLinkHome");
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U16(12), 3u);  // the anchor
  const Rec* hotspot = Find(recs, SIG_CD_V4HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(hotspot->U16(4), 11);
  EXPECT_EQ(std::string(hotspot->bytes.begin() + 12, hotspot->bytes.begin() + 17), std::string("Home\0", 5));
  EXPECT_EQ(Count(recs, SIG_CD_V4HOTSPOTEND), 1u);
  int depth = 0;
  for (const Rec& r : recs) depth += r.signature == SIG_CD_BEGIN ? 1 : r.signature == SIG_CD_END ? -1 : 0;
  EXPECT_EQ(depth, 0);
  DropItem();

  // Without options: no bracket, no resource, no attributes; the hotspot still ends. Messages shown this time.
  recs = run(nullptr);
  suppress_messages_flag = 1;
  EXPECT_EQ(Find(recs, SIG_CD_HREF), nullptr);
  EXPECT_EQ(Find(recs, SIG_CD_IDNAME), nullptr);
  EXPECT_NE(Find(recs, SIG_CD_LINKEXPORT2), nullptr);
  EXPECT_EQ(Count(recs, SIG_CD_V4HOTSPOTEND), 1u);
  EXPECT_EQ(CountMessages("Adding hypertext link to Home..."), 1u);
  DropItem();

  // A note that is not there: its status, nothing written.
  g_target = 0x7FFFF0;
  MakeItem(TextParagraphs(2));
  // The stored values are taken before the failing operation, and g_link_options is still null
  // from the run above.
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  session_->globals->open_db = db_->handle();
  c->AlterRichText(2353, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  session_->globals->open_db = NULLHANDLE;
  EXPECT_NE(c->status, 0);
  Save();
  EXPECT_EQ(StoredValues(), before);
}

}  // namespace
}  // namespace enginetest
