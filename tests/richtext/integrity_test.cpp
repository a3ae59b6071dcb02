// Record store integrity on stored items: an edit keeps every record it did not mean to change, byte for byte, and
// an item the loader could read only in part is not written over unless a repair was asked for.
#include <algorithm>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "platform/search/search.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "rt_fixture.h"
#include "testkit/cdbuilder.h"
#include "testkit/sqlrows.h"

namespace integrity_test {
namespace {

using testkit::CdBuilder;

// One record of a stored value: its bytes, header included.
using Record = std::string;

// The records of one value (type word first), split by their headers; stops at the first header that does not
// fit.
std::vector<Record> SplitValue(const Bytes& v) {
  std::vector<Record> out;
  size_t at = 2;
  while (at + 2 <= v.size()) {
    const uint8_t high = v[at + 1];
    uint32_t length = high == 0x00 ? (at + 6 <= v.size() ? le::U32(v.data(), at + 2) : 0)
                      : high == 0xFF ? (at + 4 <= v.size() ? le::U16(v.data(), at + 2) : 0)
                                     : high;
    if (length < 2 || at + length > v.size()) break;
    out.emplace_back(reinterpret_cast<const char*>(v.data()) + at, length);
    at += length + (length & 1u);
  }
  return out;
}

std::vector<Record> SplitValues(const std::vector<Bytes>& values) {
  std::vector<Record> out;
  for (const Bytes& v : values) {
    std::vector<Record> r = SplitValue(v);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::vector<Record> SplitRecords(const Bytes& records) {
  Bytes value(2, 0);
  value.insert(value.end(), records.begin(), records.end());
  return SplitValue(value);
}

// True when `part` appears in `whole` in the same order (other records may lie between).
bool InOrder(const std::vector<Record>& part, const std::vector<Record>& whole) {
  size_t at = 0;
  for (const Record& r : whole)
    if (at < part.size() && r == part[at]) ++at;
  return at == part.size();
}

bool HasText(const std::vector<Record>& records, const std::string& text) {
  for (const Record& r : records)
    if (r.size() >= 8 && le::U16(reinterpret_cast<const uint8_t*>(r.data())) == SIG_CD_TEXT &&
        r.compare(8, std::string::npos, text) == 0)
      return true;
  return false;
}

class IntegrityTest : public RichTextStoreTest {
 protected:
  void TearDown() override {
    repair_mode = 0;
    writer_last_signature = 0;
    RichTextStoreTest::TearDown();
  }

  // Connects a new item of the session to "Body" of the stored note, through an open note it owns.
  ZeltoRTItem* Connect(NOTEID id) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
    EXPECT_EQ(item->connected, 1);
    return item;
  }

  // Appends text to the whole item and saves the note; returns the chunk's status and own error.
  // With `cache`, the records stay in memory until Save commits them (CacheRecords).
  NotesStatus AppendAndSave(NOTEID id, const char* text, uint16_t* ownError = nullptr, NotesStatus* save = nullptr,
                            bool cache = false) {
    ZeltoRTItem* item = Connect(id);
    item->cache_records = cache ? 1 : 0;
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    NotesStatus status = chunk != nullptr ? chunk->AppendText(text, static_cast<uint16_t>(strlen(text)), nullptr)
                                          : ERR_FILE_OPEN;
    if (ownError != nullptr) *ownError = chunk != nullptr ? chunk->own_error : 0;
    NotesStatus saved = item->Save();
    if (save != nullptr) *save = saved;
    delete item;
    return status;
  }
};

// ---- records of valid but unusual lengths survive an edit byte for byte ----

struct UnusualCase {
  const char* name;
  Bytes records;  // the item's records (one value)
};

std::vector<UnusualCase> UnusualCases() {
  std::vector<UnusualCase> cases;
  auto base = [] {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("first");
    return b;
  };
  {
    CdBuilder b = base();
    b.Paragraph().Record(SIG_CD_PABREFERENCE, {1, 0, 0xAB, 0xCD}).Text("after a six-byte reference");
    cases.push_back({"reference of 6 bytes", b.Records()});
  }
  {
    // Table begin of 16 bytes (two trailing bytes), one cell of 20 bytes, table end.
    Bytes beginPayload(12, 0), cellPayload(16, 0);
    beginPayload.push_back(0x11);
    beginPayload.push_back(0x22);
    cellPayload[2] = 0;     // left edge
    le::PutU16(cellPayload.data(), 4, 1440);  // right edge (at record offset 6)
    cellPayload[13] = 1;    // column span
    cellPayload.push_back(0x33);
    cellPayload.push_back(0x44);
    CdBuilder b = base();
    b.Paragraph().Record(SIG_CD_TABLEBEGIN, beginPayload.data(), beginPayload.size());
    b.Record(SIG_CD_TABLECELL, cellPayload.data(), cellPayload.size()).PabReference(1).Text("cell");
    b.TableEnd().Paragraph().Text("after the table");
    cases.push_back({"table begin of 16, cell of 20", b.Records()});
  }
  {
    CdBuilder b = base();
    b.Record(SIG_CD_PARAGRAPH, {0xEE, 0xFF}).Text("after a four-byte paragraph");
    cases.push_back({"paragraph with trailing bytes", b.Records()});
  }
  {
    CdBuilder b = base();
    b.Paragraph().Record(SIG_CD_TEXT, {0x01, 0x00, 0x00, 0x0A}).Paragraph().Text("after an empty run");
    cases.push_back({"text run at its minimum", b.Records()});
  }
  {
    CdBuilder b = base();
    b.Begin(SIG_CD_TEXT).Text("inside").Record(SIG_CD_END, {0, 0, 0x85, 0xFF, 0x5A, 0xA5});
    cases.push_back({"end record with trailing bytes", b.Records()});
  }
  {
    Bytes cell(16, 0);
    le::PutU16(cell.data(), 4, 1440);
    cell[13] = 1;
    CdBuilder b = base();
    b.Paragraph().TableBegin().Record(SIG_CD_TABLECELL, cell.data(), cell.size()).PabReference(1).Text("c");
    b.Record(SIG_CD_TABLEEND, {0, 0, 0, 0, 0x77, 0x88}).Paragraph().Text("after");
    cases.push_back({"table end with trailing bytes", b.Records()});
  }
  {
    // A paragraph definition with four bytes after its known fields.
    Bytes def = CdBuilder().PabDefinition(2).Records();
    def.insert(def.end(), {1, 2, 3, 4});
    le::PutU16(def.data(), 2, static_cast<uint16_t>(def.size()));
    CdBuilder b = base();
    b.Paragraph().Raw(std::string(def.begin(), def.end())).PabReference(2).Text("in the second style");
    cases.push_back({"paragraph definition with trailing bytes", b.Records()});
  }
  {
    CdBuilder b = base();
    b.Record(SIG_CD_BEGIN, {0, 0, 0x85, 0xFF, 0x12, 0x34}).Text("inside").End(SIG_CD_TEXT);
    cases.push_back({"begin record with trailing bytes", b.Records()});
  }
  {
    CdBuilder b = base();
    b.Paragraph().UrlHotspot("http://example.com/").Text("link").Record(SIG_CD_HOTSPOTEND, {0x5A, 0x5A});
    cases.push_back({"hotspot end with trailing bytes", b.Records()});
  }
  {
    // A cell of a nested table of 20 bytes.
    Bytes cell(18, 0);
    le::PutU16(cell.data(), 4, 720);
    cell[13] = 1;
    CdBuilder b = base();
    b.Paragraph().TableBegin().Cell(0, 0).PabReference(1).TableBegin(0, 0, true);
    b.Record(SIG_CD_NESTEDTABLECELL, cell.data(), cell.size()).PabReference(1).Text("nested");
    b.TableEnd(true).TableEnd().Paragraph().Text("after");
    cases.push_back({"nested cell of 20 bytes", b.Records()});
  }
  return cases;
}

TEST_F(IntegrityTest, UnusualRecordLengthsSurviveAnEditByteForByte) {
  for (const UnusualCase& c : UnusualCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Record> original = SplitRecords(c.records);
    ASSERT_FALSE(original.empty());
    const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {c.records});
    NotesStatus save = 1;
    EXPECT_EQ(AppendAndSave(id, "NEW", nullptr, &save), 0);
    EXPECT_EQ(save, 0);
    const std::vector<Bytes> stored = StoredValues(db_, id, "Body");
    const std::vector<Record> now = SplitValues(stored);
    // Every stored value still parses to its end, and every original record is there unchanged.
    size_t total = 0;
    for (const Bytes& v : stored) {
      size_t bytes = 2;
      for (const Record& r : SplitValue(v)) bytes += r.size() + (r.size() & 1u);
      EXPECT_EQ(bytes, v.size());
      total += bytes;
    }
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(InOrder(original, now));
    EXPECT_TRUE(HasText(now, "NEW"));
  }
}

// ---- items the loader can read only in part ----

struct DamagedCase {
  const char* name;
  std::vector<Bytes> values;
  std::vector<Record> readable;  // the records the loader can read
};

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<DamagedCase> DamagedCases() {
  std::vector<DamagedCase> cases;
  CdBuilder head;
  head.PabDefinition(1).PabReference(1).Text("kept before the damage");
  CdBuilder tail;
  tail.Paragraph().Text("after the damage");
  CdBuilder second;
  second.Paragraph().Text("second value");
  const Bytes headBytes = head.Records();
  {
    // A text run header with length 0 in the first value: reading stops there, later values are not read.
    Bytes first = Cat(Cat(headBytes, {0x85, 0xFF, 0x00, 0x00}), tail.Records());
    cases.push_back({"zero-length record in the first value", {first, second.Records()}, SplitRecords(headBytes)});
  }
  {
    // A text run that claims 200 bytes where 20 are left: the rest of its value is skipped.
    CdBuilder shortRun;
    shortRun.Raw({0x85, 0xFF, 200, 0x00});
    shortRun.Raw(std::string(16, 'x'));
    Bytes first = Cat(headBytes, shortRun.Records());
    std::vector<Record> readable = SplitRecords(headBytes);
    for (const Record& r : SplitRecords(second.Records())) readable.push_back(r);
    cases.push_back({"record longer than its value", {first, second.Records()}, readable});
  }
  {
    // A long-form record of 70,000 bytes: the loader cuts it and reads nothing after it.
    Bytes first = Cat(Cat(headBytes, MakeRecord(70000, 3)), tail.Records());
    cases.push_back({"record of 64 KB or more", {first, second.Records()}, SplitRecords(headBytes)});
  }
  return cases;
}

TEST_F(IntegrityTest, DamagedItemsAreNotWrittenOverByAnEdit) {
  for (const DamagedCase& c : DamagedCases()) {
    for (bool cache : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cache ? ", records cached until Save" : ""));
      const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, c.values);
      const std::vector<Bytes> before = StoredValues(db_, id, "Body");
      ClearCaptures();
      uint16_t ownError = 0;
      NotesStatus save = 1;
      EXPECT_NE(AppendAndSave(id, "NEW", &ownError, &save, cache), 0);
      EXPECT_EQ(ownError, kLoadDamagedError);
      EXPECT_EQ(StoredValues(db_, id, "Body"), before);
      EXPECT_GE(CountLogContaining("Rich text item Body in NoteID=" + std::to_string(id)), 1u);
    }
  }
}

TEST_F(IntegrityTest, DamagedItemsAreRebuiltFromWhatWasReadWhenRepairIsAsked) {
  for (const DamagedCase& c : DamagedCases()) {
    SCOPED_TRACE(c.name);
    const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, c.values);
    uint16_t ownError = 0;
    NotesStatus save = 1;
    repair_mode = 1;
    EXPECT_EQ(AppendAndSave(id, "NEW", &ownError, &save), 0);
    repair_mode = 0;
    EXPECT_EQ(ownError, kLoadDamagedError);  // the status says the item was rebuilt from a damaged one
    EXPECT_EQ(save, 0);
    const std::vector<Record> now = SplitValues(StoredValues(db_, id, "Body"));
    EXPECT_TRUE(InOrder(c.readable, now));
    EXPECT_TRUE(HasText(now, "NEW"));
    EXPECT_FALSE(HasText(now, "after the damage"));
  }
}

// ---- search and replace over multibyte characters ----

std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 4 + 16, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  EXPECT_EQ(NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), out.data(), &n),
            0);
  out.resize(n);
  return out;
}

std::string Utf8(const std::string& lmbcs) {
  std::string out(lmbcs.size() * 4 + 16, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  EXPECT_EQ(NotesTranslateText(kTranslateToNative, lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), out.data(), &n),
            0);
  out.resize(n);
  return out;
}

// The text of every text run of the records, in order.
std::string RunText(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records)
    if (r.size() >= 8 && le::U16(reinterpret_cast<const uint8_t*>(r.data())) == SIG_CD_TEXT) text += r.substr(8);
  return text;
}

TEST_F(IntegrityTest, ReplaceNeverMatchesInsideACharacter) {
  // U+0141 is stored with the byte of "A" as its last byte; U+00E9 and U+6F22 stand around it.
  ASSERT_NE(Lmbcs("\xC5\x81").find('A'), std::string::npos);
  struct Case {
    const char* name;
    uint16_t wildcards;
    const char* find;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", 0, "A", "E", "\xC5\x81" "E \xC3\xA9" "E \xE6\xBC\xA2" "E"},
      {"question mark", 1, "?A", "-", "- - -"},
      {"star", 1, "*A", "#", "###"},
      {"multibyte pattern", 0, "\xC5\x81", "L", "LA \xC3\xA9" "A \xE6\xBC\xA2" "A"},
  };
  const std::string text = Lmbcs("\xC5\x81" "A \xC3\xA9" "A \xE6\xBC\xA2" "A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text(text);
    const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
    ZeltoRTItem* item = Connect(id);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    chunk->text_wildcards = c.wildcards;
    const std::string find = Lmbcs(c.find);
    EXPECT_EQ(chunk->ReplaceTextQuick(find.c_str(), static_cast<uint16_t>(find.size()), c.replacement,
                                      static_cast<uint16_t>(strlen(c.replacement)), nullptr),
              0);
    EXPECT_EQ(item->Save(), 0);
    delete item;
    EXPECT_EQ(Utf8(RunText(SplitValues(StoredValues(db_, id, "Body")))), c.expected);
  }
}

// ---- the full-text index follows the replaced text ----

// Documents of the database whose words match the full-text query.
DWORD FullTextMatches(DBHANDLE db, const char* query) {
  DHANDLE search = NULLHANDLE;
  EXPECT_EQ(NotesOpenTextSearch(&search), 0);
  DWORD matches = 0;
  EXPECT_EQ(NotesRunTextSearch(db, search, query, 0, 0, nullptr, &matches), 0) << query;
  NotesCloseTextSearch(search);
  return matches;
}

TEST_F(IntegrityTest, ReplacedTextIsWhatTheFullTextIndexFindsAndHolds) {
  // Two values of paragraphs in the body, then a subject item: the index reads them in that order.
  std::vector<Bytes> values;
  for (int v = 0; v < 2; ++v) {
    CdBuilder b;
    if (v == 0) b.PabDefinition(1).PabReference(1);
    for (int i = 0; i < 750; ++i) b.Paragraph().Text("alpha beta gamma delta, epsilon");
    values.push_back(b.Records());
  }
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, values);
  {
    NOTEHANDLE note = Open(id);
    ASSERT_EQ(NotesSetItemText(note, "Subject", "plain subject", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  const std::string path = dir_ + "/rt.nsf";
  const std::string contentQuery = "SELECT c0 FROM fulltext_content WHERE id = " + std::to_string(id);
  struct Case {
    const char* name;
    const char* find;
    const char* replacement;
    const char* subject;  // set in the same save, or null
    std::vector<const char*> found, gone;
    bool replaces = true;
  };
  const Case cases[] = {
      {"case only", "gamma", "GAMMA", nullptr, {"gamma", "alpha", "subject"}, {}},
      {"another word of the same length", "GAMMA", "omega", nullptr, {"omega", "epsilon"}, {"gamma"}},
      {"a shorter word", "omega", "om", nullptr, {"om", "delta"}, {"omega"}},
      {"nothing found: saved unchanged", "zzz", "yyy", nullptr, {"om"}, {"zzz", "yyy"}, false},
      {"case only in the body, new words after it", "alpha", "ALPHA", "quarterly report", {"alpha", "quarterly"},
       {"subject"}},
      {"punctuation", ",", ";", nullptr, {"epsilon", "report"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeltoRTItem* item = Connect(id);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->ReplaceTextQuick(c.find, static_cast<uint16_t>(strlen(c.find)), c.replacement,
                                      static_cast<uint16_t>(strlen(c.replacement)), nullptr),
              0);
    if (c.subject != nullptr) ASSERT_EQ(NotesSetItemText(item->note, "Subject", c.subject, 0xFFFF), 0);
    EXPECT_EQ(item->Save(), 0);
    delete item;
    for (const char* word : c.found) EXPECT_EQ(FullTextMatches(db_, word), 1u) << word;
    for (const char* word : c.gone) EXPECT_EQ(FullTextMatches(db_, word), 0u) << word;
    const std::vector<std::string> saved = testkit::SqlRows(path, contentQuery.c_str());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].find(c.replacement) != std::string::npos, c.replaces);
    testkit::SqlRows(path, "INSERT INTO fulltext(fulltext) VALUES('integrity-check')");
    // The entry holds what an index made afresh from the stored note holds.
    NotesCloseDatabase(db_);
    db_ = NULLHANDLE;
    testkit::SqlRows(path, "DROP TABLE fulltext");
    ASSERT_EQ(NotesOpenDatabase("rt.nsf", &db_), 0);
    for (const char* word : c.found) EXPECT_EQ(FullTextMatches(db_, word), 1u) << word;
    const std::vector<std::string> fresh = testkit::SqlRows(path, contentQuery.c_str());
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(saved[0] == fresh[0]) << saved[0].size() << " bytes held, " << fresh[0].size() << " afresh";
  }
}

// A replace over an item of more than 100,000 records (rewritten into the record arena's large chunks) stores every
// replacement and nothing else changed; the next search finds the note by the new word only; and the list written
// so is walked and rewritten again.
TEST_F(IntegrityTest, ReplaceOverALargeItemStoresEveryReplacement) {
  constexpr int kValues = 60, kParagraphs = 1000;  // 120,000 records: a paragraph and a text run each
  std::vector<Bytes> values;
  for (int v = 0; v < kValues; ++v) {
    CdBuilder b;
    if (v == 0) b.PabDefinition(1).PabReference(1);
    for (int i = 0; i < kParagraphs; ++i) b.Paragraph().Text("alpha gamma " + std::to_string(v * kParagraphs + i));
    values.push_back(b.Records());
  }
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, values);
  std::string expected[2];
  for (int i = 0; i < kValues * kParagraphs; ++i) {
    expected[0] += "alpha sigma " + std::to_string(i);
    expected[1] += "alpha gamma " + std::to_string(i);
  }
  const char* words[][2] = {{"gamma", "sigma"}, {"sigma", "gamma"}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZeltoRTItem* item = Connect(id);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->ReplaceTextQuick(words[round][0], 5, words[round][1], 5, nullptr), 0);
    EXPECT_EQ(item->Save(), 0);
    delete item;
    EXPECT_TRUE(RunText(SplitValues(StoredValues(db_, id, "Body"))) == expected[round]);
    EXPECT_EQ(FullTextMatches(db_, words[round][1]), 1u);
    EXPECT_EQ(FullTextMatches(db_, words[round][0]), 0u);
    EXPECT_EQ(FullTextMatches(db_, "59999"), 1u);
  }
}

// An equal-length replace over a 10 MB item rewrites each run in place: saved and reopened, the item has as many
// text runs as before and the same size, and replacing back gives the stored values as they were, byte for byte.
// A replace of another length still splits the run around each match.
TEST_F(IntegrityTest, EqualLengthReplaceKeepsTheRunsAndTheSize) {
  constexpr int kRuns = 10000;  // 10,000 paragraphs of one text run of about 1 KB each
  std::string body;
  for (int i = 0; body.size() < 1040; ++i) body += i % 4 == 0 ? "gamma " : "alpha ";
  std::vector<Bytes> values;
  CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  for (int i = 0; i < kRuns; ++i) {
    b.Paragraph().Text(body + std::to_string(i));
    if (b.Records().size() > 40000) {
      values.push_back(b.Records());
      b = CdBuilder();
    }
  }
  values.push_back(b.Records());
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, values);
  auto textRuns = [](const std::vector<Record>& records) {
    return std::count_if(records.begin(), records.end(), [](const Record& r) {
      return r.size() >= 2 && le::U16(reinterpret_cast<const uint8_t*>(r.data())) == SIG_CD_TEXT;
    });
  };
  auto size = [](const std::vector<Bytes>& stored) {
    size_t n = 0;
    for (const Bytes& v : stored) n += v.size();
    return n;
  };
  auto replace = [&](const char* find, const char* by) {
    ZeltoRTItem* item = Connect(id);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->ReplaceTextQuick(find, static_cast<uint16_t>(strlen(find)), by,
                                      static_cast<uint16_t>(strlen(by)), nullptr),
              0);
    EXPECT_EQ(item->Save(), 0);
    delete item;
  };
  // The item as the writer stores it (its own value boundaries): rewritten once by a replace that changes nothing.
  replace("gamma", "gamma");
  const std::vector<Bytes> before = StoredValues(db_, id, "Body");
  std::vector<Record> built;
  for (const Bytes& v : values) {
    const std::vector<Record> r = SplitRecords(v);
    built.insert(built.end(), r.begin(), r.end());
  }
  EXPECT_TRUE(SplitValues(before) == built);
  ASSERT_EQ(textRuns(SplitValues(before)), kRuns);
  ASSERT_GT(size(before), 10u << 20);
  std::string expected = RunText(SplitValues(before));
  for (size_t at = expected.find("gamma"); at != std::string::npos; at = expected.find("gamma", at))
    expected.replace(at, 5, "sigma");
  replace("gamma", "sigma");
  const std::vector<Bytes> replaced = StoredValues(db_, id, "Body");
  const std::vector<Record> records = SplitValues(replaced);
  EXPECT_EQ(textRuns(records), kRuns);
  EXPECT_EQ(size(replaced), size(before));
  EXPECT_TRUE(RunText(records) == expected);
  replace("sigma", "gamma");
  EXPECT_TRUE(StoredValues(db_, id, "Body") == before);

  // Another length: the run is split around each match, as before.
  CdBuilder small;
  small.PabDefinition(1).PabReference(1).Text("a gamma b gamma c");
  const NOTEID other = SaveNote("Body", TYPE_COMPOSITE, {small.Records()});
  ZeltoRTItem* item = Connect(other);
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->ReplaceTextQuick("gamma", 5, "g", 1, nullptr), 0);
  EXPECT_EQ(item->Save(), 0);
  delete item;
  const std::vector<Record> split = SplitValues(StoredValues(db_, other, "Body"));
  EXPECT_EQ(textRuns(split), 5);
  EXPECT_EQ(RunText(split), "a g b g c");
}

// A replace that finds nothing writes the item's records back as they were. An item that does not end in a text
// run gets the editor's closing empty run in the font of its last text run, and nothing else; the item so closed is
// written back byte for byte by the next replace that finds nothing.
TEST_F(IntegrityTest, ReplaceThatFindsNothingKeepsTheRecords) {
  struct Case {
    const char* name;
    void (*tail)(CdBuilder&);
    bool closed;  // the item already ends in a text run
  };
  const Case cases[] = {
      {"ends in text", [](CdBuilder& b) { b.Text("omega"); }, true},
      {"ends in a horizontal rule", [](CdBuilder& b) { b.HorizontalRule(); }, false},
      {"ends in a paragraph break", [](CdBuilder& b) { b.Text("omega").Paragraph(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("alpha beta").Paragraph().Text("gamma", testkit::Font(4, 12, 2));
    c.tail(b);
    const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
    auto replaceNothing = [&] {
      ZeltoRTItem* item = Connect(id);
      ZeltoRTChunk* chunk = item->DefineChunk("Everything");
      ASSERT_NE(chunk, nullptr);
      EXPECT_EQ(chunk->ReplaceTextQuick("zzz", 3, "yyy", 3, nullptr), 0);
      EXPECT_EQ(item->Save(), 0);
      delete item;
    };
    replaceNothing();
    const std::vector<Bytes> once = StoredValues(db_, id, "Body");
    std::vector<Record> expected = SplitRecords(b.Records());
    if (!c.closed) {
      Record run(8, '\0');  // an empty text run in the last run's font
      le::PutU16(run.data(), 0, SIG_CD_TEXT);
      le::PutU16(run.data(), 2, 8);
      for (auto r = expected.rbegin(); r != expected.rend(); ++r)
        if (le::U16(reinterpret_cast<const uint8_t*>(r->data())) == SIG_CD_TEXT) {
          run.replace(4, 4, *r, 4, 4);
          break;
        }
      expected.push_back(run);
    }
    EXPECT_TRUE(SplitValues(once) == expected) << SplitValues(once).size() << " records, " << expected.size()
                                               << " expected";
    replaceNothing();
    EXPECT_TRUE(StoredValues(db_, id, "Body") == once);
  }
}

// ---- values and texts larger than 16 bits can count ----

TEST_F(IntegrityTest, StoredValuesStayWithinTheSoftLimitWithTheirTypeWord) {
  // 193 records of 254 bytes make exactly 49,022 bytes of records: with the type word that is one value too many.
  CdBuilder b;
  for (int i = 0; i < 400; ++i) b.Text(std::string(246, static_cast<char>('a' + i % 26)));
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  ASSERT_EQ(AppendAndSave(id, "NEW"), 0);
  const std::vector<Bytes> stored = StoredValues(db_, id, "Body");
  ASSERT_GT(stored.size(), 1u);
  for (const Bytes& v : stored) EXPECT_LE(v.size(), 49022u);
  EXPECT_TRUE(HasText(SplitValues(stored), "NEW"));
}

TEST_F(IntegrityTest, ConvertedTextLongerThan64KKeepsItsLength) {
  // 11,250 characters U+6F22, each written as "&#28450;": 90,000 bytes of converted text.
  std::string text;
  const std::string han = Lmbcs("\xE6\xBC\xA2");
  for (int i = 0; i < 11250; ++i) text += han;
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text(text);
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  ZeltoRTItem* item = Connect(id);
  cdlist_info* list = LoadRecordList(item, 1, NULLHANDLE, nullptr);
  ASSERT_NE(list, nullptr);
  const cdrecord_info* run = nullptr;
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_TEXT) run = n;
  ASSERT_NE(run, nullptr);
  ASSERT_NE(run->extra, nullptr);
  const auto* view = static_cast<const cdtextview_info*>(run->extra);
  EXPECT_EQ(view->length, 90000u);
  EXPECT_EQ(strlen(view->text), 90000u);
  EXPECT_EQ(std::string(view->text, 16), "&#28450;&#28450;");
  DestroyRecordList(session_, list);
  delete item;
}

}  // namespace
}  // namespace integrity_test
