// NotesEnumCdBuffer: one callback per record in order, and a stop with a status at damaged records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>
#include <memory>
#include <vector>

#include "platform/records/enumcd.h"
#include "testkit/cdbuilder.h"

namespace records_enumcd_test {
namespace {

struct Seen {
  uint16_t signature;
  uint32_t length;
  size_t offset;  // from the start of the value
};

struct Walk {
  const uint8_t* base = nullptr;
  std::vector<Seen> seen;
  size_t stop_after = 0;  // non-zero: return ERR_ENUM_END after this many records
};

NotesStatus Collect(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  Walk* w = static_cast<Walk*>(context);
  w->seen.push_back({signature, length, static_cast<size_t>(record - w->base)});
  // Touch every byte the walk hands over: an over-long record would be caught here.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + record[i]);
  (void)sum;
  return w->stop_after && w->seen.size() == w->stop_after ? ERR_ENUM_END : NOERROR;
}

// Runs the walk over an exactly sized copy of `value`, so that any read past its end is caught by the sanitizer.
NotesStatus WalkValue(const std::vector<uint8_t>& value, Walk* w) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[value.size() ? value.size() : 1]);
  if (!value.empty()) std::memcpy(exact.get(), value.data(), value.size());
  w->base = exact.get();
  return NotesEnumCdBuffer(exact.get(), static_cast<uint32_t>(value.size()), Collect, w);
}

TEST(RecordsEnumCd, VisitsByteWordAndLongRecordsOfOddAndEvenLengthInOrder) {
  testkit::CdBuilder b;
  b.Paragraph()                                      // byte form, 2
      .Record(0x45, {0x01})                          // byte form, 3 (+ pad)
      .Text("ab")                                    // word form, 10
      .Text("abc")                                   // word form, 11 (+ pad)
      .Record(SIG_CD_FILESEGMENT, {1, 2, 3, 4})       // long form, 10
      .Record(SIG_CD_COLORTABLE, {1})                // long form, 7 (+ pad)
      .Graphic(kImagePNG, 4, 4, std::string(11, 'x'))  // long-form graphic, header and one odd segment
      .Text("z");                                    // word form, 9, last: its pad byte is missing below
  std::vector<uint8_t> value = b.Value();
  value.pop_back();  // an odd last record without its pad byte is accepted

  Walk w;
  ASSERT_EQ(WalkValue(value, &w), NOERROR);
  const std::vector<Seen> expected = {
      {0x81, 2, 2},       {0x45, 3, 4},        {0xFF85, 10, 8},   {0xFF85, 11, 18},
      {SIG_CD_FILESEGMENT, 10, 30}, {SIG_CD_COLORTABLE, 7, 40},     {SIG_CD_GRAPHIC, 28, 48}, {SIG_CD_IMAGEHEADER, 28, 76},
      {SIG_CD_IMAGESEGMENT, 22, 104}, {0xFF85, 9, 126},
  };
  ASSERT_EQ(w.seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(w.seen[i].signature, expected[i].signature) << i;
    EXPECT_EQ(w.seen[i].length, expected[i].length) << i;
    EXPECT_EQ(w.seen[i].offset, expected[i].offset) << i;
  }
  EXPECT_EQ(value.size(), 126u + 9u);
}

TEST(RecordsEnumCd, DamagedRecordsEndTheWalkWithAStatus) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;  // appended after two good records
  };
  const Case cases[] = {
      {"word-form length past the end", {0x85, 0xFF, 0xC8, 0x00, 0x01, 0x0A, 0x00, 0x00, 'a', 'b'}},
      {"long-form length past the end", {0x7C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00}},
      {"byte-form length past the end", {0xA4, 0x12, 0x00, 0x00}},
      {"word header cut short", {0x85, 0xFF, 0x08}},
      {"long header cut short", {0x7C, 0x00, 0x0A, 0x00, 0x00}},
      {"zero length", {0x85, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"byte-form length 1", {0x81, 0x01, 0x81, 0x02}},
      {"word-form length shorter than its header", {0x85, 0xFF, 0x03, 0x00, 0x81, 0x02}},
      {"long-form length shorter than its header", {0x7C, 0x00, 0x04, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    b.Paragraph().Text("ok");
    std::vector<uint8_t> value = b.Value();
    value.insert(value.end(), c.tail.begin(), c.tail.end());
    Walk w;
    EXPECT_EQ(WalkValue(value, &w), ERR_BAD_DATA) << c.what;
    EXPECT_EQ(w.seen.size(), 2u) << c.what;
  }
}

TEST(RecordsEnumCd, CallbackStatusEndsTheWalkAndIsReturned) {
  const std::vector<uint8_t> value = testkit::BuildCdValue("P T'a' P T'b'");
  Walk w;
  w.stop_after = 2;
  EXPECT_EQ(WalkValue(value, &w), ERR_ENUM_END);
  EXPECT_EQ(w.seen.size(), 2u);
}

TEST(RecordsEnumCd, EdgesOfTheValue) {
  Walk w;
  // Only the type word: no record, success.
  EXPECT_EQ(WalkValue({1, 0}, &w), NOERROR);
  EXPECT_TRUE(w.seen.empty());
  // One stray byte after the last record: success.
  std::vector<uint8_t> v = testkit::BuildCdValue("P");
  v.push_back(0);
  EXPECT_EQ(WalkValue(v, &w), NOERROR);
  EXPECT_EQ(w.seen.size(), 1u);
  // A value shorter than its type word, null arguments.
  EXPECT_EQ(WalkValue({1}, &w), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesEnumCdBuffer(nullptr, 10, Collect, &w), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesEnumCdBuffer(v.data(), static_cast<uint32_t>(v.size()), nullptr, &w), ERR_BAD_ARGUMENT);

  // A word-form record whose 16-bit length is 0 carries its length in 32 bits (here 65,536 bytes).
  std::vector<uint8_t> big = {1, 0, 0x85, 0xFF, 0x00, 0x00, 0x01, 0x00};
  big.resize(2 + 65536, 'x');
  w.seen.clear();
  EXPECT_EQ(WalkValue(big, &w), NOERROR);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0].length, 65536u);

  // Bare records without a type word.
  const std::vector<uint8_t> r = testkit::BuildCdRecords("P T'x'");
  w.seen.clear();
  w.base = r.data();
  EXPECT_EQ(NotesEnumCdRecords(r.data(), static_cast<uint32_t>(r.size()), Collect, &w), NOERROR);
  EXPECT_EQ(w.seen.size(), 2u);
}

TEST(RecordsEnumCd, WalksAValueGivenByItsBlock) {
  const std::vector<uint8_t> value = testkit::BuildCdValue("P T'abc' P");
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, static_cast<uint32_t>(value.size() + 4), &h), NOERROR);
  std::memcpy(static_cast<uint8_t*>(NotesLockHandle(h)) + 4, value.data(), value.size());
  NotesUnlockHandle(h);

  Walk w;
  w.base = nullptr;
  NotesStatus s = NotesEnumCdBlock(NotesBlockRef{h, 4}, static_cast<uint32_t>(value.size()),
                                   [](const uint8_t*, uint16_t sig, uint32_t len, void* ctx) -> NotesStatus {
                                     static_cast<Walk*>(ctx)->seen.push_back({sig, len, 0});
                                     return NOERROR;
                                   },
                                   &w);
  EXPECT_EQ(s, NOERROR);
  ASSERT_EQ(w.seen.size(), 3u);
  EXPECT_EQ(w.seen[1].signature, SIG_CD_TEXT);
  EXPECT_EQ(w.seen[1].length, 11u);
  // A value that would reach past its block, and a handle that is gone.
  EXPECT_EQ(NotesEnumCdBlock(NotesBlockRef{h, 5}, static_cast<uint32_t>(value.size()), Collect, &w), ERR_BAD_DATA);
  EXPECT_EQ(NotesEnumCdBlock(NotesBlockRef{h, 0xFFFFFFFFu}, 2, Collect, &w), ERR_BAD_DATA);
  ASSERT_EQ(NotesFreeHandle(h), NOERROR);
  EXPECT_EQ(NotesEnumCdBlock(NotesBlockRef{h, 4}, static_cast<uint32_t>(value.size()), Collect, &w),
            ERR_INVALID_HANDLE);
}

TEST(RecordsEnumCd, WalksACdFile) {
  char dir[] = "/tmp/zelto-cdfile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/default.cd";
  const std::vector<uint8_t> value = testkit::BuildCdValue("P T'one' T'two'");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(value.data(), 1, value.size(), f);
  std::fclose(f);

  Walk w;
  w.stop_after = 0;
  // Record pointers point into the platform's copy: only signatures and lengths are compared.
  auto keep = [](const uint8_t*, uint16_t sig, uint32_t len, void* ctx) -> NotesStatus {
    static_cast<Walk*>(ctx)->seen.push_back({sig, len, 0});
    return NOERROR;
  };
  EXPECT_EQ(NotesEnumCdFile(path.c_str(), keep, &w), NOERROR);
  ASSERT_EQ(w.seen.size(), 3u);
  EXPECT_EQ(w.seen[2].length, 11u);
  // A Windows-style separator names the same file.
  std::string windows = path;
  windows[windows.rfind('/')] = '\\';
  w.seen.clear();
  EXPECT_EQ(NotesEnumCdFile(windows.c_str(), keep, &w), NOERROR);
  EXPECT_EQ(w.seen.size(), 3u);

  EXPECT_EQ(NotesEnumCdFile((std::string(dir) + "/missing.cd").c_str(), keep, &w), ERR_FILE_OPEN);
  f = std::fopen(path.c_str(), "wb");
  std::fputc(1, f);
  std::fclose(f);
  EXPECT_EQ(NotesEnumCdFile(path.c_str(), keep, &w), ERR_BAD_DATA);
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace records_enumcd_test
