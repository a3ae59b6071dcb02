// Removal of hotspots, links and sections, and the rebuild of note links, checked in the saved item.
#include <algorithm>
#include <cstring>

#include "editing/engine_fixture.h"

namespace enginetest {
namespace exec_links_test {
namespace {

using testkit::CdBuilder;

// Adds a word read to the stored record. Offsets count from the start of the record, header
// included, so a hotspot's type word sits at 4.
struct Rec : StoredRecord {
  // A read that would pass the end gives 0 instead of touching foreign memory, so a short record
  // simply fails a comparison with a nonzero value.
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? le::U16(bytes.data(), at) : 0; }
};

constexpr const char* kReplica = "0123456789ABCDEF";
constexpr const char* kView = "00000000111111112222222233333333";
constexpr const char* kNote = "44444444555555556666666677777777";

class LinkActionsTest : public EngineTest {
 protected:
  std::vector<Rec> Records() { return StoredRecords<Rec>(); }
  static size_t Count(const std::vector<Rec>& recs, uint16_t signature) {
    return static_cast<size_t>(
        std::count_if(recs.begin(), recs.end(), [&](const Rec& r) { return r.signature == signature; }));
  }
  // Joins the texts in stored order with nothing between them, so a comparison before and after an
  // action ignores how the text is divided into records but notices lost, repeated or moved text.
  static std::string Texts(const std::vector<Rec>& recs) {
    std::string out;
    for (const Rec& r : recs) out += r.Text();
    return out;
  }
  // Adds 1 for each CDBEGIN and takes 1 for each CDEND. Zero means equal numbers, so an action
  // that drops a bracket's begin must drop its end as well.
  static int Balance(const std::vector<Rec>& recs) {
    int depth = 0;
    for (const Rec& r : recs) depth += r.signature == SIG_CD_BEGIN ? 1 : r.signature == SIG_CD_END ? -1 : 0;
    return depth;
  }
  // The three begin signatures count alike, because the tests build hotspots in more than one form
  // and ask only for the type.
  static size_t HotspotsOfType(const std::vector<Rec>& recs, uint16_t type) {
    return static_cast<size_t>(std::count_if(recs.begin(), recs.end(), [&](const Rec& r) {
      return (r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN ||
              r.signature == SIG_CD_V5HOTSPOTBEGIN) &&
             r.U16(4) == type;
    }));
  }
  // A stored item with a URL link, a wrapping document link and a plain document link, written by the chunk
  // operations, between texts.
  void MakeLinks() {
    // The ASSERT lines leave by a plain return, which is why this helper is void. The last two
    // links both become CDLINKEXPORT2 records, the first a CDHREF, and callers rely on these
    // counts.
    MakeItem(TextParagraphs(2));
    ZeltoRTChunk* c = Define("Paragraph 2");
    c->AppendLink("Site", 4, "http://example.org/", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_EQ(c->status, 0);
    c->AppendText("between", 7, nullptr);
    c->AppendLink("Doc", 3, kReplica, kView, kNote, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_EQ(c->status, 0);
    c->AppendLink(nullptr, 0, kReplica, kView, kNote, "plain", 0, nullptr, 0, nullptr, 0);
    ASSERT_EQ(c->status, 0);
    Save();
  }
  NOTEHANDLE note_ = NULLHANDLE;
  // Runs one action on a fresh chunk and saves even when the action is refused, so Records()
  // afterwards shows what really reached the store. For actions that take a text, n2 carries its
  // length, as in "XYZ" with 3.
  NotesStatus Act(AlterActionCode action, uint32_t n1, const char* definition = "Everything",
                  const char* str1 = nullptr, uint32_t n2 = 0) {
    ZeltoRTChunk* c = Define(definition);
    c->AlterRichText(action, n1, n2, 0, 0, str1, nullptr, nullptr, nullptr);
    Save();
    return c->status;
  }
};

TEST_F(LinkActionsTest, RemoveLinksKeepsTheirText) {
  struct Case {
    uint32_t keepUrls;
    size_t urlResources;  // resource records of type 1 left
  };
  // The removal is destructive, so each case builds its own item and drops it at the end. With
  // keepUrls 1 the URL link survives, with 0 it goes too; the two document links go in both cases.
  for (const Case& c : {Case{1, 1}, Case{0, 0}}) {
    MakeLinks();
    const std::vector<Rec> before = Records();
    // Makes sure there are two document links to remove; without this the zero count after the
    // action would prove nothing.
    ASSERT_EQ(Count(before, SIG_CD_LINKEXPORT2), 2u);
    EXPECT_EQ(Act(2390, c.keepUrls), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Count(after, SIG_CD_LINKEXPORT2), 0u) << DumpRecords(after);
    size_t urls = 0, notes = 0;
    for (const Rec& r : after) {
      if (r.signature != SIG_CD_HREF) continue;
      // The word at offset 8 tells the kinds of CDHREF apart: 1 is counted as a URL, 2 as a note
      // link.
      if (r.U16(8) == 1) ++urls;
      if (r.U16(8) == 2) ++notes;
    }
    EXPECT_EQ(urls, c.urlResources);
    EXPECT_EQ(notes, 0u);
    EXPECT_EQ(HotspotsOfType(after, 11), c.urlResources);
    // Begins and ends are counted separately, since a removed link must take its own end with it
    // and leave the end of a kept link alone.
    EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTEND), c.urlResources);
    EXPECT_EQ(Texts(after), Texts(before));
    EXPECT_EQ(Balance(after), 0) << DumpRecords(after);
    DropItem();
  }
}

TEST_F(LinkActionsTest, RemoveHotspotsKeepsTheirText) {
  MakeLinks();
  ZeltoRTChunk* c = Define("Paragraph 2");
  // Adds a button to the three links and saves it before the snapshot, so the action meets both
  // kinds of hotspot and the text comparison covers them all.
  ASSERT_EQ(c->AppendHotspot("BUTTON", "@Command([FileSave])", 20, "", "Press", 5), 0);
  Save();
  const std::vector<Rec> before = Records();
  ASSERT_EQ(Count(before, SIG_CD_BUTTON), 1u);
  EXPECT_EQ(Act(2389, 0), 0);
  const std::vector<Rec> after = Records();
  for (uint16_t s : {SIG_CD_V4HOTSPOTBEGIN, SIG_CD_V5HOTSPOTBEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_V4HOTSPOTEND,
                     SIG_CD_HREF, SIG_CD_LINKEXPORT2, SIG_CD_BUTTON})
    EXPECT_EQ(Count(after, s), 0u) << std::hex << s << DumpRecords(after);
  EXPECT_EQ(Texts(after), Texts(before));
  EXPECT_EQ(Balance(after), 0);
}

TEST_F(LinkActionsTest, NestedSectionsAllGoWithTheirTextKept) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("intro");
  // A bracketed section holding a bracketed section and a URL hot link, then an unbracketed section.
  b.Paragraph().Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(12, 0, std::string("\0", 1), SIG_CD_V4HOTSPOTBEGIN);
  // The bar belongs to the section, not to its content: it must vanish with the hotspot while "o1"
  // stays.
  b.Bar("Outer").Text("o1");
  b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(13, 0, std::string("\0", 1), SIG_CD_V4HOTSPOTBEGIN);
  b.Bar("Inner").Text("i1").HotspotEnd(SIG_CD_V4HOTSPOTEND).End(SIG_CD_V4HOTSPOTEND);
  b.UrlHotspot("http://example.com/").Text("L").HotspotEnd();
  b.Text("o2").HotspotEnd(SIG_CD_V4HOTSPOTEND).End(SIG_CD_V4HOTSPOTEND);
  b.Paragraph().HotspotBegin(12, 0, std::string("\0", 1)).Text("S1");
  // Ends carry no type, so they pair by nesting: the one after S2 closes type 13, the one after S3
  // closes type 12. S3 lies between them and must survive.
  b.HotspotBegin(13, 0, std::string("\0", 1)).Text("S2").HotspotEnd().Text("S3").HotspotEnd();
  b.Paragraph().Text("tail");
  MakeItem(b.Records());
  const std::vector<Rec> before = Records();
  EXPECT_EQ(Act(2391, 0), 0);
  const std::vector<Rec> after = Records();
  EXPECT_EQ(HotspotsOfType(after, 12) + HotspotsOfType(after, 13), 0u) << DumpRecords(after);
  EXPECT_EQ(Count(after, SIG_CD_BAR), 0u);
  EXPECT_EQ(HotspotsOfType(after, 11), 1u);  // the hot link inside stays, with its end
  // Three ends of this kind were built, one for the link and two for the unbracketed sections. One
  // link begin is left, so exactly one end may be left.
  EXPECT_EQ(Count(after, SIG_CD_HOTSPOTEND), 1u) << DumpRecords(after);
  EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTEND), 0u);
  EXPECT_EQ(Texts(after), Texts(before));
  EXPECT_EQ(Balance(after), 0) << DumpRecords(after);
}

TEST_F(LinkActionsTest, NoteLinksAreRebuiltSelfContained) {
  // The item value is a count word of 1 followed by a single entry. Filling the entry with 0x31
  // makes its bytes easy to recognise when they turn up in the rebuilt record.
  NOTELINK entry{};
  std::memset(&entry, 0x31, sizeof entry);
  std::string links(2, '\0');
  le::PutU16(reinterpret_cast<uint8_t*>(links.data()), 0, 1);
  links.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("intro");
  b.Paragraph().Begin(SIG_CD_LINK2).Link(0, "comment", "server", "anchor").End(SIG_CD_LINK2).Text("mid");
  // Index 5 points past the only entry, which has index 0, so there is nothing to build this link
  // from.
  b.Begin(SIG_CD_LINK2).Link(5, "broken", "", "").End(SIG_CD_LINK2).Text("end");
  MakeItem(b.Records());
  // The list goes on the note before the action runs, because the rebuild takes the entry for
  // index 0 from it.
  ASSERT_EQ(NotesAppendItem(item_->note, 0, "$Links", TYPE_COMPOSITE, links.data(),
                            static_cast<DWORD>(links.size())), 0);
  Save();
  EXPECT_EQ(Act(2362, 2828), 0);
  const std::vector<Rec> after = Records();
  ASSERT_EQ(Count(after, SIG_CD_LINKEXPORT2), 1u) << DumpRecords(after);
  ASSERT_EQ(Count(after, SIG_CD_LINK2), 1u);  // the broken index passes unchanged
  // Points into the vector above, which must stay alive and unchanged. The count of 1 asserted
  // earlier guarantees that the loop sets it.
  const Rec* exported = nullptr;
  for (const Rec& r : after)
    if (r.signature == SIG_CD_LINKEXPORT2) exported = &r;
  EXPECT_EQ(std::memcmp(exported->bytes.data() + 4, &entry, 40), 0);
  // After the 4-byte header and the 40 entry bytes, the texts start at 44. The length 22 is given
  // explicitly because a plain literal would stop at the first zero byte: 8 + 7 + 7 with the
  // terminators.
  EXPECT_EQ(std::string(exported->bytes.begin() + 44, exported->bytes.end()),
            std::string("comment\0server\0anchor\0", 22));
  // The length word covers the whole record: 44 fixed bytes, 19 characters and 3 terminators give
  // 66, the same as this sum.
  EXPECT_EQ(exported->U16(2), 46u + 7 + 6 + 6 + 1);
  size_t named92 = 0, named91 = 0;
  for (const Rec& r : after) {
    if (r.signature != SIG_CD_BEGIN && r.signature != SIG_CD_END) continue;
    named92 += r.U16(4) == SIG_CD_LINKEXPORT2;
    named91 += r.U16(4) == SIG_CD_LINK2;
  }
  EXPECT_EQ(named92, 4u);  // the brackets of both links name the self-contained form
  EXPECT_EQ(named91, 0u);
}

TEST_F(LinkActionsTest, LinkIdWritesChangeOnlyTheirOwnOperation) {
  MakeLinks();
  // Takes the eight bytes after the header of each CDLINKEXPORT2, where the replica ID is stored,
  // in record order.
  auto replicaWords = [](const std::vector<Rec>& recs) {
    std::vector<std::string> out;
    for (const Rec& r : recs)
      if (r.signature == SIG_CD_LINKEXPORT2) out.emplace_back(r.bytes.begin() + 4, r.bytes.begin() + 12);
    return out;
  };
  const std::vector<std::string> original = replicaWords(Records());
  ASSERT_EQ(original.size(), 2u);
  // A value that is not a replica ID: refused, nothing changes.
  EXPECT_EQ(Act(2362, 2323, "Everything", "XYZ", 3), 257);
  EXPECT_EQ(replicaWords(Records()), original);
  // The write changes the links of its chunk.
  EXPECT_EQ(Act(2362, 2323, "Everything", "FEDCBA9876543210", 16), 0);
  // The sixteen digits are stored as two little-endian words with the low half first, so
  // FEDCBA9876543210 becomes the bytes 10 32 54 76 98 BA DC FE.
  uint8_t expected[8];
  le::PutU32(expected, 0, 0x76543210);
  le::PutU32(expected, 4, 0xFEDCBA98);
  const std::vector<std::string> written = replicaWords(Records());
  for (const std::string& w : written) EXPECT_EQ(w, std::string(reinterpret_cast<char*>(expected), 8));
  // A later repair elsewhere takes nothing from the earlier write.
  ZeltoRTChunk* first = Define("Paragraph 1");
  first->AppendLink(nullptr, 0, kReplica, kView, kNote, "later", 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(first->status, 0);
  Save();

  EXPECT_EQ(Act(2362, 2828), 0);
  const std::vector<std::string> after = replicaWords(Records());
  ASSERT_EQ(after.size(), 3u);
  // Only the link added last may hold the original ID. A count of 0 would mean the earlier write
  // leaked into it, 3 that the repair undid that write.
  EXPECT_EQ(std::count(after.begin(), after.end(), original[0]), 1);
}

TEST_F(LinkActionsTest, LinkTextPropertyWritesTakeEffect) {
  // Each write rebuilds the chunk's note links with the new text; reopened, the link reads it back.
  struct Case {
    const char* property;
    const char* value;
  };
  const Case cases[] = {{"LinkAnchorText", "section-2"}, {"LinkHintServer", "srv/Org"}, {"PopupText", "tip text"},
                        {"LinkPopupText", "other tip"}};
  for (const Case& w : cases) {
    MakeLinks();
    ZeltoRTChunk* c = Define("Everything");
    EXPECT_EQ(c->SetPropertyText(w.property, w.value, static_cast<uint16_t>(std::strlen(w.value))), 1) << w.property;
    EXPECT_EQ(c->status, 0);
    Save();
    // Dropping the item and opening the note again forces the property to be read from the store,
    // not from anything the write left in memory.
    DropItem();
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note_), 0);
    item_ = new ZeltoRTItem(session_);
    item_->note = note_;
    item_->item_name = strdup("Body");
    item_->connected = 1;
    item_->state->borrowed_handles = 1;
    EXPECT_EQ(PropertyText(Define("Everything"), w.property), w.value) << w.property;
    // The texts of the item stay.
    EXPECT_NE(Texts(Records()).find("between"), std::string::npos);
    DropItem();
  }
}

// A CDIDNAME payload (after its 4-byte header): the six lengths, 10 reserved bytes, the texts.
std::string IdNamePayload(const std::vector<std::string>& texts, uint16_t damagedTitleLength = 0) {
  // Six two-byte lengths and 10 reserved bytes make the 22 bytes before the texts.
  std::string p(22, '\0');
  for (size_t i = 0; i < 6; ++i) {
    // A nonzero damagedTitleLength replaces only the stored length in slot 3, the title. The text
    // itself is still written at its true size, so the record claims more than it holds.
    const uint16_t n = i == 3 && damagedTitleLength != 0 ? damagedTitleLength : static_cast<uint16_t>(texts[i].size());
    p[2 * i] = static_cast<char>(n & 0xFF);
    p[2 * i + 1] = static_cast<char>(n >> 8);
  }
  for (const std::string& t : texts) p += t;
  // Pads the payload to an even size; the extra byte is not counted in any of the six lengths.
  if (p.size() & 1) p += '\0';
  return p;
}

TEST_F(LinkActionsTest, HtmlValuesComeFromTheLastAttributeRecord) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Text("one");
  b.Record(SIG_CD_IDNAME, IdNamePayload({"id1", "first", "", "Title one", "", "name1"}));
  b.Paragraph().Text("two");
  b.Record(SIG_CD_IDNAME, IdNamePayload({"id2", "WikiLink", "color:red", "Home#top", "x=1", "name2"}));
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  struct Case {
    const char* attribute;
    const char* value;
  };
  // The names are given in mixed case on purpose, since matching ignores case. An unknown name
  // gives an empty text rather than an error.
  for (const Case& k : {Case{"Name", "name2"}, Case{"ID", "id2"}, Case{"class", "WikiLink"}, Case{"STYLE", "color:red"},
                        Case{"Title", "Home#top"}, Case{"Other", "x=1"}, Case{"Colour", ""}})
    EXPECT_EQ(std::string(c->GetHTMLValue(k.attribute, nullptr)), k.value) << k.attribute;
  // A record whose title length passes its end answers nothing, and the item stays as it was.
  DropItem();
  CdBuilder d;
  d.PabDefinition(1).PabReference(1).Paragraph().Text("x");
  // The title claims 900 bytes in a payload of 24. The class comes before it in the record, so "k"
  // can still be read.
  d.Record(SIG_CD_IDNAME, IdNamePayload({"", "k", "", "t", "", ""}, 900));
  MakeItem(d.Records());
  const std::vector<Bytes> before = StoredValues();
  EXPECT_EQ(std::string(Define("Everything")->GetHTMLValue("Title", nullptr)), "");
  EXPECT_EQ(std::string(Define("Everything")->GetHTMLValue("Class", nullptr)), "k");
  // Saving after the reads shows that asking for values, even from a damaged record, does not
  // rewrite the item.
  Save();
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(LinkActionsTest, ChunkMethodsReachTheActions) {
  // The removal methods and the link fix-up of the chunk run these actions; a link id property write too.
  MakeLinks();
  const std::vector<Rec> before = Records();
  ZeltoRTChunk* c = Define("Everything");
  // All the calls below share one chunk and a single Save, so each works on what the one before it
  // left. There is no section in this item, and RemoveSections still reports 0.
  EXPECT_EQ(c->SetPropertyText("LinkReplicaID", "FEDCBA9876543210", 16), 1);
  EXPECT_EQ(c->status, 0);
  c->Fixup(10, nullptr);
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(c->RemoveLinks(1), 0);
  EXPECT_EQ(c->RemoveSections(), 0);
  EXPECT_EQ(c->RemoveHotspots(), 0);
  Save();
  const std::vector<Rec> after = Records();
  EXPECT_EQ(Count(after, SIG_CD_LINKEXPORT2), 0u) << DumpRecords(after);
  EXPECT_EQ(Count(after, SIG_CD_HREF), 0u);
  EXPECT_EQ(Texts(after), Texts(before));
}

}  // namespace
}  // namespace exec_links_test
}  // namespace enginetest
