// Chunk targets through the real engine on items in the store: which records a definition selects on nested
// tables, a section holding a link, and bullet and numbered paragraphs, and what Remove leaves in the saved note.
#include "editing/engine_fixture.h"

#include <fstream>
#include <functional>

#include "chunk/chunktype.h"
#include "platform/store/objects.h"

namespace enginetest {
namespace {

using testkit::CdBuilder;

// Tables A, B (holding the nested table N) and C, then a section holding a link, then a closing paragraph.
class NestedTargetsTest : public EngineTest {
 public:
  // The builder is kept as a member because the expected record numbers are worked out from it.
  // Changing the content here therefore needs no renumbering, as long as the order of tables and
  // hotspots that the helpers below count on stays the same.
  void SetUp() override {
    EngineTest::SetUp();
    b_.PabDefinition(1).PabReference(1).Text("intro");
    b_.Paragraph().TableBegin().Cell(0, 0).Text("A").TableEnd();
    b_.Paragraph().TableBegin().Cell(0, 0).Text("B1");
    testkit::CellSpec nested;
    // The true argument writes the nested kinds of table records, which have signatures of their
    // own.
    b_.TableBegin(0, 0, true).Cell(nested, true).Text("N").TableEnd(true);
    b_.Text("B2").TableEnd();
    b_.Paragraph().TableBegin().Cell(0, 0).Text("C").TableEnd();
    // The length is given explicitly: built from the bare literal, the string would end at the
    // zero byte and be empty.
    b_.Paragraph().HotspotBegin(12, 0, std::string("\0", 1)).Text("S1");
    b_.UrlHotspot("http://example.com/").Text("L").HotspotEnd();
    b_.Text("S2").HotspotEnd();
    b_.Paragraph().Text("tail");
    MakeItem(b_.Records());
  }

  uint32_t Count() const { return static_cast<uint32_t>(b_.Signatures().size()); }
  // Record number (from 1) of the n-th record with the signature.
  uint32_t Nth(uint16_t signature, int n = 1) const {
    // Counts n down at matching records only, since the decrement comes after the && and is
    // skipped for other signatures. Record numbers start at 1, so 0 can mean that there is no such
    // record.
    const auto& s = b_.Signatures();
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == signature && --n == 0) return static_cast<uint32_t>(i + 1);
    return 0;
  }
  // Record number of the text run holding `text`.
  uint32_t TextAt(std::string_view text) const {
    const auto& offsets = b_.Offsets();
    const auto records = b_.Records();
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (b_.Signatures()[i] != SIG_CD_TEXT) continue;
      // The length word covers the eight bytes before the text as well. "B1" has length 10, which
      // leaves two characters; a filler byte after an odd length isn't compared.
      const uint16_t length = le::U16(records.data(), offsets[i] + 2);
      if (std::string_view(reinterpret_cast<const char*>(records.data()) + offsets[i] + 8, length - 8) == text)
        return static_cast<uint32_t>(i + 1);
    }
    return 0;
  }
  uint32_t BeginA() const { return Nth(SIG_CD_TABLEBEGIN, 1); }
  uint32_t EndA() const { return Nth(SIG_CD_TABLEEND, 1); }
  uint32_t BeginB() const { return Nth(SIG_CD_TABLEBEGIN, 2); }
  uint32_t EndB() const { return Nth(SIG_CD_TABLEEND, 2); }
  uint32_t BeginN() const { return Nth(SIG_CD_NESTEDTABLEBEGIN); }
  uint32_t EndN() const { return Nth(SIG_CD_NESTEDTABLEEND); }
  // The third TABLEBEGIN, although its definition is "Table 4": the nested table N counts as a
  // table for the chunk but has another signature.
  uint32_t BeginC() const { return Nth(SIG_CD_TABLEBEGIN, 3); }
  uint32_t EndC() const { return Nth(SIG_CD_TABLEEND, 3); }
  uint32_t BeginS() const { return Nth(SIG_CD_HOTSPOTBEGIN, 1); }
  uint32_t BeginL() const { return Nth(SIG_CD_HOTSPOTBEGIN, 2); }
  // The link lies inside the section and closes first, so the first end record is the link's and
  // the second the section's.
  uint32_t EndL() const { return Nth(SIG_CD_HOTSPOTEND, 1); }
  uint32_t EndS() const { return Nth(SIG_CD_HOTSPOTEND, 2); }

  // The records as words (signature and text), without those the predicate takes out. The record writer adds
  // paragraph records and references where the structure around a removal needs them, and closes the item with a
  // text run, so paragraph records, paragraph format records and empty text runs are left out of the comparison.
  std::string Expected(const std::function<bool(uint32_t)>& removed) const {
    std::vector<StoredRecord> kept;
    const auto records = b_.Records();
    const auto& offsets = b_.Offsets();
    for (uint32_t i = 0; i < Count(); ++i) {
      if (removed(i + 1)) continue;
      // A record reaches up to the next one's offset, and the last one to the end of the buffer.
      const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : records.size();
      StoredRecord r{b_.Signatures()[i], Bytes(records.begin() + offsets[i], records.begin() + end)};
      // Cuts a text record to the length it states, which drops a filler byte after an odd length.
      // "A" has length 9, and a tenth byte would make it differ from the stored record.
      if (r.signature == SIG_CD_TEXT) r.bytes.resize(le::U16(r.bytes.data(), 2));
      kept.push_back(r);
    }
    return Content(kept);
  }
  // Both sides of the comparison pass through here, so the same records are left out of each. A
  // text record of eight bytes has no characters.
  static std::string Content(const std::vector<StoredRecord>& records) {
    std::vector<StoredRecord> content;
    for (const StoredRecord& r : records) {
      if (r.signature == SIG_CD_PARAGRAPH || r.signature == SIG_CD_PABREFERENCE ||
          r.signature == SIG_CD_PABDEFINITION || (r.signature == SIG_CD_TEXT && r.bytes.size() == 8))
        continue;
      content.push_back(r);
    }
    return DumpRecords(content);
  }

  CdBuilder b_;
};

// The expectations are functions because the record numbers are known only once the fixture has
// built its records.
struct TargetCase {
  const char* definition;
  // The bounds LocateChunk must report. They can be wider than what Remove takes out, which is why
  // the removed records have a test of their own.
  std::function<uint32_t(const NestedTargetsTest&)> first, last;
  // The records Remove takes out (record number -> removed).
  std::function<bool(const NestedTargetsTest&, uint32_t)> removed;
};

// Both ends belong to the range.
bool In(uint32_t r, uint32_t from, uint32_t to) { return r >= from && r <= to; }
TEST_F(NestedTargetsTest, EachDefinitionSelectsItsElementAndRemoveLeavesTheRest) {
  using T = const NestedTargetsTest&;
  const uint32_t count = Count();
  // Tables are numbered by where they begin, so N inside B is table 3 and C is table 4. A second
  // part after a semicolon counts within the first: "Table 2; Table 1" is N. "Table 2-3" ends
  // where B ends, because N lies inside it.
  const TargetCase cases[] = {
      {"Table 1", [](T t) { return t.BeginA(); }, [](T t) { return t.EndA(); },
       [](T t, uint32_t r) { return In(r, t.BeginA(), t.EndA()); }},
      {"Table 2", [](T t) { return t.BeginB(); }, [](T t) { return t.EndB(); },
       [](T t, uint32_t r) { return In(r, t.BeginB(), t.EndB()); }},
      {"Table 3", [](T t) { return t.BeginN(); }, [](T t) { return t.EndN(); },
       [](T t, uint32_t r) { return In(r, t.BeginN(), t.EndN()); }},
      {"Table 4", [](T t) { return t.BeginC(); }, [](T t) { return t.EndC(); },
       [](T t, uint32_t r) { return In(r, t.BeginC(), t.EndC()); }},
      {"Table 2; Table 1", [](T t) { return t.BeginN(); }, [](T t) { return t.EndN(); },
       [](T t, uint32_t r) { return In(r, t.BeginN(), t.EndN()); }},
      {"Table 2-3", [](T t) { return t.BeginB(); }, [](T t) { return t.EndB(); },
       [](T t, uint32_t r) { return In(r, t.BeginB(), t.EndB()); }},
      {"Table *", [](T t) { return t.BeginA(); }, [](T t) { return t.EndC(); },
       [](T t, uint32_t r) {
         // Three ranges cover the four tables, N being part of B. The located range runs from A to
         // C, but the paragraph records between the tables are not taken out.
         return In(r, t.BeginA(), t.EndA()) || In(r, t.BeginB(), t.EndB()) || In(r, t.BeginC(), t.EndC());
       }},
      {"After Table 2", [](T t) { return t.EndB() + 1; }, [](T t) { return t.Count(); },
       [](T t, uint32_t r) { return r > t.EndB(); }},
      {"Before Table 2", [](T) { return 1u; }, [](T t) { return t.BeginB() - 1; },
       [](T t, uint32_t r) { return r < t.BeginB(); }},
      {"Ends With Table 2", [](T) { return 1u; }, [](T t) { return t.EndB(); },
       [](T t, uint32_t r) { return r <= t.EndB(); }},
      {"Outside Table 2", [](T) { return 1u; }, [](T t) { return t.Count(); },
       [](T t, uint32_t r) { return !In(r, t.BeginB(), t.EndB()); }},
      {"Inside Table 2", [](T t) { return t.TextAt("B1"); }, [](T t) { return t.TextAt("B2"); },
       [](T t, uint32_t r) {
         // Records whose signature is in the table type's content list stay, so the range alone
         // doesn't decide. Signatures are indexed from 0 and records numbered from 1, hence r - 1.
         return In(r, t.TextAt("B1"), t.TextAt("B2")) &&
                !IsSignatureIn(GetChunkType(CHUNK_TABLE)->content, t.b_.Signatures()[r - 1]);
       }},
      {"Section 1", [](T t) { return t.BeginS(); }, [](T t) { return t.EndS(); },
       [](T t, uint32_t r) { return In(r, t.BeginS(), t.EndS()); }},
      {"After Section 1", [](T t) { return t.EndS() + 1; }, [](T t) { return t.Count(); },
       [](T t, uint32_t r) { return r > t.EndS(); }},
      {"Ends With Section 1", [](T) { return 1u; }, [](T t) { return t.EndS(); },
       [](T t, uint32_t r) { return r <= t.EndS(); }},
      {"Inside Section 1", [](T t) { return t.TextAt("S1"); }, [](T t) { return t.TextAt("S2"); },
       [](T t, uint32_t r) {
         // The same rule as for "Inside Table 2", with the section type's list.
         return In(r, t.TextAt("S1"), t.TextAt("S2")) &&
                !IsSignatureIn(GetChunkType(CHUNK_SECTION)->content, t.b_.Signatures()[r - 1]);
       }},
      {"Section 1; Hotspot 1", [](T t) { return t.BeginL(); }, [](T t) { return t.EndL(); },
       [](T t, uint32_t r) { return In(r, t.BeginL(), t.EndL()); }},
  };
  ASSERT_GT(count, 0u);
  const Bytes original = b_.Records();
  for (const TargetCase& c : cases) {
    // Remove changes the item, so each definition starts from a fresh one built from the same
    // bytes.
    DropItem();
    MakeItem(original);
    ZeltoRTChunk* chunk = Define(c.definition);
    ASSERT_NE(chunk, nullptr) << c.definition;
    uint32_t first = 0, last = 0;
    EXPECT_EQ(LocateChunk(chunk, &first, &last), 0) << c.definition;
    EXPECT_EQ(first, c.first(*this)) << c.definition;
    EXPECT_EQ(last, c.last(*this)) << c.definition;

    EXPECT_EQ(chunk->Remove(), 0) << c.definition;
    // StoredRecords reads what was saved, so the removal has to be saved before the comparison.
    Save();
    const NestedTargetsTest& self = *this;
    EXPECT_EQ(Content(StoredRecords()), Expected([&](uint32_t r) { return c.removed(self, r); }))
        << c.definition;
  }
}

// One count for a single instance, a range, next and previous targets and GetCount.
TEST_F(NestedTargetsTest, InstancesAreCountedTheSameWayWhateverTheDefinition) {
  uint32_t first = 0, last = 0;
  ZeltoRTChunk* single = Define("Table 3");
  ASSERT_EQ(LocateChunk(single, &first, &last), 0);
  EXPECT_EQ(first, BeginN());
  ZeltoRTChunk* range = Define("Table 2-3");
  ASSERT_EQ(LocateChunk(range, &first, &last), 0);
  EXPECT_LE(first, BeginN());  // the range holds the third table (inside the second)
  EXPECT_GE(last, EndN());

  ZeltoRTChunk* moving = Define("Table 2");
  // A successful step rewrites the chunk's own definition. From B it goes to N, which lies inside
  // B, and then to C: the order is that of the begin records, whatever the nesting.
  EXPECT_EQ(moving->GetNextTarget(), 1);
  EXPECT_STREQ(moving->definition, "Table 3");
  ASSERT_EQ(LocateChunk(moving, &first, &last), 0);
  EXPECT_EQ(first, BeginN());
  EXPECT_EQ(moving->GetNextTarget(), 1);
  ASSERT_EQ(LocateChunk(moving, &first, &last), 0);
  EXPECT_EQ(first, BeginC());
  EXPECT_EQ(moving->GetNextTarget(), 0);
  // The failed step before this one left the chunk behind the last table, so stepping back gives
  // "Table 4" and not "Table 3".
  EXPECT_EQ(moving->GetPreviousTarget(), 1);
  EXPECT_STREQ(moving->definition, "Table 4");
  EXPECT_EQ(moving->GetPreviousTarget(), 1);
  ASSERT_EQ(LocateChunk(moving, &first, &last), 0);
  EXPECT_EQ(first, BeginN());

  ZeltoRTChunk* everything = Define("Everything");
  EXPECT_EQ(everything->GetCount("Table"), 4);
  // The section is stored as a hotspot too, so it counts here together with the link.
  EXPECT_EQ(everything->GetCount("Hotspot"), 2);
  EXPECT_EQ(everything->GetCount("Section"), 1);
  ZeltoRTChunk* second = Define("Table 2");
  EXPECT_EQ(second->GetCount("Table"), 1);  // the nested one
  ZeltoRTChunk* lastTarget = Define("Table 1");
  // The chunk moves from the first table straight to the last one and takes over its definition.
  EXPECT_EQ(lastTarget->GetLastTarget(), 1);
  EXPECT_STREQ(lastTarget->definition, "Table 4");
  // Locating, moving and counting must not write: the open note still equals the saved one.
  EXPECT_EQ(OpenValues(), StoredValues());
}

// A plain paragraph, two bullets, a plain paragraph and two numbered paragraphs; each definition holds exactly
// its paragraphs (from the paragraph record to the record before the next paragraph).
class ListTargetsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    b_.PabDefinition(1).PabReference(1).Text("plain 1");
    // The bullet flag is in the paragraph definition. "bullet 2" carries only a reference to id 2,
    // so its kind can be found only by looking up a definition that stands in an earlier
    // paragraph.
    b_.Paragraph().PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet).PabReference(2).Text("bullet 1");
    b_.Paragraph().PabReference(2).Text("bullet 2");
    b_.Paragraph().PabReference(1).Text("plain 2");
    b_.Paragraph().PabDefinition(3, kPabJustifyLeft, 1440, 0, 1440, kPabFlagNumbered).PabReference(3).Text("number 1");
    b_.Paragraph().PabReference(3).Text("number 2");
    MakeItem(b_.Records());
  }
  // The paragraph record before the text run `text` ... its text: the paragraph's records.
  uint32_t ParagraphOf(int n) const { return n == 1 ? 1u : Nth(SIG_CD_PARAGRAPH, n - 1); }
  // The first paragraph has no paragraph record of its own: six paragraphs have five such records.
  // Paragraph n therefore starts at record n - 1 of that signature, and the first one at record 1.
  uint32_t Nth(uint16_t signature, int n) const {
    const auto& s = b_.Signatures();
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == signature && --n == 0) return static_cast<uint32_t>(i + 1);
    return 0;
  }
  uint32_t LastOf(int n) const {
    // The n-th paragraph record opens paragraph n + 1, so the record before it is the last of
    // paragraph n. For n = 1 that record is number 4, which gives 3. The last paragraph has none
    // after it and runs to the end.
    const uint32_t next = Nth(SIG_CD_PARAGRAPH, n);
    return next != 0 ? next - 1 : static_cast<uint32_t>(b_.Signatures().size());
  }
  CdBuilder b_;
};

TEST_F(ListTargetsTest, ListKindsEndAtTheNextParagraph) {
  // The cases give paragraph numbers, which ParagraphOf and LastOf turn into record numbers.
  // "ParagraphList 3" is paragraph 5 because bullets and numbers share one count there: two
  // bullets, then the first number.
  struct Case {
    const char* definition;
    int first_paragraph, last_paragraph;  // 0: no target
  } cases[] = {
      {"BulletList 1", 2, 2},        {"BulletList 2", 3, 3}, {"NumberList 1", 5, 5},
      {"NumberList 2", 6, 6},        {"BulletList 3", 0, 0}, {"Before BulletList 1", 1, 1},
      {"Before NumberList 1", 1, 4}, {"Paragraph 4", 4, 4},  {"Before Paragraph 1", 0, 0},
      {"After BulletList 2", 4, 6},  {"ParagraphList 3", 5, 5},
  };
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = Define(c.definition);
    // Preset to a value that no case expects, so a call that left them untouched would show. A
    // missing target is no error: the status is still 0 and both numbers become 0.
    uint32_t first = 99, last = 99;
    EXPECT_EQ(LocateChunk(chunk, &first, &last), 0) << c.definition;
    EXPECT_EQ(first, c.first_paragraph ? ParagraphOf(c.first_paragraph) : 0u) << c.definition;
    EXPECT_EQ(last, c.last_paragraph ? LastOf(c.last_paragraph) : 0u) << c.definition;
    EXPECT_EQ(chunk->Exists(), c.first_paragraph ? 1 : 0) << c.definition;
    delete chunk;
  }
  ZeltoRTChunk* everything = Define("Everything");
  EXPECT_EQ(everything->GetCount("BulletList"), 2);
  EXPECT_EQ(everything->GetCount("NumberList"), 2);
  EXPECT_EQ(everything->GetCount("Paragraph"), 6);

  // Removing the first bullet paragraph keeps every other paragraph.
  ZeltoRTChunk* bullet = Define("BulletList 1");
  ASSERT_EQ(bullet->Remove(), 0);
  Save();
  std::string texts;
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == SIG_CD_TEXT) texts += r.Text() + "|";
  EXPECT_EQ(texts, "plain 1|bullet 2|plain 2|number 1|number 2|");
}

// A count of a paragraph kind over the chunk of the whole item is the number of that kind's targets (the highest
// instance that exists), whatever lies between the paragraphs: cells and a nested table, a hotspot, a layer, a
// CDBEGIN bracket, a text-properties block that ends a paragraph.
class ParagraphCountTest : public EngineTest {};

TEST_F(ParagraphCountTest, ACountIsTheHighestInstanceThatExists) {
  // The two references enclose the text "blocked" in the last case, in the middle of the first
  // bullet paragraph.
  CDTEXTPROPERTIESREF block{};
  block.Flags = 0x0001;
  CDTEXTPROPERTIESREF unblock{};
  unblock.Flags = 0x0002;
  const uint16_t bullet = kPabFlagBullet, numbered = kPabFlagNumbered;
  struct Case {
    const char* name;
    std::function<void(CdBuilder&)> build;
    // In these cases the number of paragraphs is that of the paragraph records plus one: the
    // second case has four, before the table, "c1b", "n2" and "tail", and so five paragraphs.
    // Further text runs, a new cell or the text-properties block add none.
    int paragraphs, bullets, numbers;
  } cases[] = {
      {"plain runs", [](CdBuilder& b) {
         b.PabDefinition(1).PabReference(1).Text("a").Text("b");
         for (int i = 0; i < 4; ++i) b.Paragraph().Text("p").Text("q");
       }, 5, 0, 0},
      {"cells and a nested table", [](CdBuilder& b) {
         b.PabDefinition(1).PabReference(1).Text("intro");
         b.Paragraph().TableBegin().Cell(0, 0).Text("c1").Paragraph().Text("c1b").Cell(0, 1).Text("c2");
         testkit::CellSpec nested;
         b.TableBegin(0, 0, true).Cell(nested, true).Text("n").Paragraph().Text("n2").TableEnd(true);
         b.Text("after nested").TableEnd();
         b.Paragraph().Text("tail").Text("more");
       }, 5, 0, 0},
      {"hotspot, layer and bracket", [](CdBuilder& b) {
         b.PabDefinition(1).PabReference(1).Text("intro");
         b.Paragraph().HotspotBegin(12, 0, std::string("\0", 1)).Text("in").Paragraph().Text("in2").HotspotEnd();
         b.Text("out").Begin(SIG_CD_LAYER).Text("layer").Paragraph().Text("layer2").End(SIG_CD_LAYER);
         b.Paragraph().Begin(SIG_CD_TEXT).Text("bracket").End(SIG_CD_TEXT).Text("tail");
       }, 5, 0, 0},
      {"lists and a text-properties block", [&](CdBuilder& b) {
         b.PabDefinition(1).PabReference(1).Text("plain");
         b.Paragraph().PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, bullet).PabReference(2).Text("b1").Text("x");
         b.Struct(SIG_CD_TEXTPROPERTIESREF, block).Text("blocked").Struct(SIG_CD_TEXTPROPERTIESREF, unblock);
         b.Text("b1 again").Paragraph().PabReference(2).Text("b2");
         b.Paragraph().PabDefinition(3, kPabJustifyLeft, 1440, 0, 1440, numbered).PabReference(3).Text("n1");
         b.Paragraph().PabReference(3).Text("n2").Paragraph().PabReference(1).Text("plain 2");
       }, 6, 2, 2},
  };
  for (const Case& c : cases) {
    CdBuilder b;
    // The local builder replaces the item for this case only; nothing is carried over from the
    // case before.
    c.build(b);
    DropItem();
    MakeItem(b.Records());
    const struct {
      const char* kind;
      int expected;
    } kinds[] = {{"Paragraph", c.paragraphs}, {"BulletList", c.bullets}, {"NumberList", c.numbers}};
    for (const auto& k : kinds) {
      int highest = 0;
      // Goes up to the first instance that doesn't exist, so a gap in the numbering would end the
      // search early. The limit of 20 is well above the largest expected count, 6.
      for (int n = 1; n <= 20; ++n) {
        ZeltoRTChunk* target = Define((std::string(k.kind) + " " + std::to_string(n)).c_str());
        // The result is kept in a variable because the target is deleted before it is looked at,
        // also on the round that leaves the loop.
        const int exists = target->Exists();
        delete target;
        if (!exists) break;
        highest = n;
      }
      ZeltoRTChunk* everything = Define("Everything");
      // Two separate checks: GetCount must agree with the instances that can be reached, and those
      // must be the number the case was built with. Two methods that agreed on a wrong count would
      // fail the second.
      EXPECT_EQ(everything->GetCount(k.kind), highest) << c.name << " / " << k.kind;
      EXPECT_EQ(highest, k.expected) << c.name << " / " << k.kind;
      delete everything;
    }
  }
}

// Remove of a file hotspot takes its attachment out of the saved note; a second file stays.
TEST_F(NestedTargetsTest, RemoveOfAFileTakesItsAttachmentOnly) {
  // A builder of its own replaces the fixture's content, so helpers such as Nth and Expected,
  // which read b_, don't apply to this item.
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("files");
  // The data is the attachment's name with its closing zero, nine characters and one more, hence
  // the length of 10. The name is the same as in the NotesAttachFile call below, which ties the
  // hotspot to its file.
  b.Paragraph().HotspotBegin(4, 0, std::string("first.txt\0", 10)).Text("first").HotspotEnd();
  b.Paragraph().HotspotBegin(4, 0, std::string("second.txt\0", 11)).Text("second").HotspotEnd();
  b.Paragraph().Text("end");
  DropItem();
  MakeItem(b.Records());
  const std::string path = PathIn("source.txt");
  // The stream is a temporary that closes at the end of the statement, so the content is written
  // out before the file is attached.
  std::ofstream(path) << "content";
  // The 5 is the length of "$FILE". Both attachments come from the same source file and differ
  // only in name, so the name is what Remove has to go by.
  ASSERT_EQ(NotesAttachFile(item_->note, "$FILE", 5, path.c_str(), "first.txt", 0), 0);
  ASSERT_EQ(NotesAttachFile(item_->note, "$FILE", 5, path.c_str(), "second.txt", 0), 0);
  Save();

  ZeltoRTChunk* file = Define("File 1");
  ASSERT_EQ(file->Remove(), 0);
  Save();

  NOTEHANDLE note = NULLHANDLE;
  // Opens the saved note anew by its id, so the names come from the store and not from the item's
  // open note.
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  const std::vector<std::string> names = AttachedNames(note);
  // The names are already copied into strings, so the note can be closed before the checks and a
  // failed one leaves no handle open.
  NotesCloseNote(note);
  EXPECT_EQ(names, std::vector<std::string>{"second.txt"});
  std::string texts;
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == SIG_CD_TEXT) texts += r.Text() + "|";
  EXPECT_EQ(texts, "files|second|end|");
}

}  // namespace
}  // namespace enginetest
