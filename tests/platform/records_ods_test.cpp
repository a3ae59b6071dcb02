// Structure conversion, record header decoding and the signature table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "testkit/cdbuilder.h"

namespace {

// Tests the two layers under record reading. The structure converter maps a type number to a size,
// then copies structures between stored and host form while moving the caller's stored pointer.
// The header helpers decode, write and resize the three header forms, and a last test splits a
// link record into hints, link and data. The signature table ties the layers together, as its
// entries drive both the size check and the round trip.
TEST(RecordsOds, LengthsOfStatedStructures) {
  struct Case {
    uint16_t type;
    uint16_t size;
  };
  // The sizes are written as plain numbers, not as sizeof, so a struct whose packing or fields
  // change fails here instead of silently agreeing with itself.
  const Case cases[] = {
      {ODS_WORD, 2},         {ODS_DWORD, 4},        {ODS_TIMEDATE, 8},    {ODS_NOTELINK, 40},
      {ODS_FILEOBJECT, 36},  {ODS_CDDOCUMENT, 24},  {ODS_MIME_PART, 20},  {ODS_COLOR, 8},
      {ODS_CDTEXT, 8},       {ODS_CDFONTTABLE, 6},  {ODS_CDFACE, 34},     {ODS_CDPABDEFINITION, 70},
      {ODS_CDIMAGESEGMENT, 10}, {ODS_TEXTPROPERTIES_HEADER, 6}, {ODS_TEXTPROPERTY, 156},
      {ODS_IMAGEHEADER2, 20}, {72, 6},              {97, 44},             {631, 26},
      {230, 12},             {583, 140},            {640, 44},            {646, 58},
      {705, 28},             {835, 24},             {836, 18},            {ODS_CD_FF87, 4},
      {ODS_CD_FF88, 4},      {ODS_VIEW_FORMAT_HEADER, 4}, {ODS_VIEW_TABLE_FORMAT, 8},
      {ODS_VIEW_COLUMN_FORMAT, 20}, {ODS_VIEW_TABLE_FORMAT2, 16},
      // Unknown types.
      {2, 0},                {5000, 0},             {0xFFFF, 0},
  };
  // An unknown type answers 0, which is why signatures without a host size must still answer 4 in
  // the loop below.
  for (const Case& c : cases) EXPECT_EQ(NotesOdsLength(c.type), c.size) << "type " << c.type;

  // The 0x52 record's fixed part: two 16-bit words and four 32-bit words.
  EXPECT_EQ(NotesOdsLength(ODS_IMAGEHEADER2), 2 * NotesOdsLength(ODS_WORD) + 4 * NotesOdsLength(ODS_DWORD));
  // Every signature's structure type answers the host size of the table.
  for (const CdSignatureInfo& s : kCdSignatures)
    EXPECT_EQ(NotesOdsLength(s.ods_type), s.host_size ? s.host_size : 4) << std::hex << s.signature;
}

// Every stated record reads into host form and writes back byte for byte; the stored pointer advances by the
// stored size, and several structures convert in one call.
TEST(RecordsOds, EveryRecordRoundTrips) {
  for (const CdSignatureInfo& s : kCdSignatures) {
    // The size comes from the converter, not from host_size, because host_size is 0 for some
    // signatures and nothing would be copied.
    const uint16_t size = NotesOdsLength(s.ods_type);
    const uint16_t count = 3;
    // Five spare bytes follow the three structures. For an 8-byte type the buffer has 29 bytes,
    // and the pointer must stop at 24.
    std::vector<uint8_t> stored(size * count + 5);
    // Multiplying by 31, which is odd, gives 256 different byte values before the pattern repeats,
    // so a field that is shifted or swapped shows up in the comparison.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 31 + s.signature);
    std::vector<uint8_t> host(size * count, 0);

    const uint8_t* rp = stored.data();
    ASSERT_EQ(NotesOdsRead(&rp, s.ods_type, host.data(), count), NOERROR);
    EXPECT_EQ(rp, stored.data() + size * count) << std::hex << s.signature;
    // Host form is expected to be the very same bytes as stored form, which holds only while the
    // structs are packed and the host is little-endian.
    EXPECT_EQ(0, std::memcmp(host.data(), stored.data(), host.size()));

    // The 0xEE fill marks untouched bytes, so the one right after the third structure reveals an
    // overrun.
    std::vector<uint8_t> back(size * count + 5, 0xEE);
    uint8_t* wp = back.data();
    ASSERT_EQ(NotesOdsWrite(s.ods_type, host.data(), &wp, count), NOERROR);
    EXPECT_EQ(wp, back.data() + size * count);
    EXPECT_EQ(0, std::memcmp(back.data(), stored.data(), host.size()));
    EXPECT_EQ(back[size * count], 0xEE) << "wrote past the structures";
  }
}

TEST(RecordsOds, PackedStructsReadTheStatedOffsets) {
  // A MIME part header and a table cell written as structs read back through the byte helpers at the offsets
  // their readers use.
  MIME_PART mp{};
  mp.Version = 2;
  mp.Flags = 0x12345678;
  mp.PartType = kMimePartBody;
  mp.ByteCount = 300;
  mp.BoundaryLength = 10;
  mp.HeadersLength = 40;
  uint8_t buf[64] = {};
  void* wp = buf;
  ASSERT_EQ(NotesOdsWrite(ODS_MIME_PART, &mp, &wp, 1), NOERROR);
  EXPECT_EQ(le::U16(buf, 0), 2);
  // Flags sits at offset 2, directly after the 16-bit Version. With natural alignment the compiler
  // would move it to 4 and every later offset would be wrong.
  EXPECT_EQ(le::U32(buf, 2), 0x12345678u);
  EXPECT_EQ(le::U8(buf, 6), 2);
  EXPECT_EQ(le::U16(buf, 8), 300);
  EXPECT_EQ(le::U16(buf, 10), 10);
  EXPECT_EQ(le::U16(buf, 12), 40);

  CDDOCUMENT doc{};
  doc.PaperColor = 1;
  doc.PaperColorValue = COLOR_VALUE{kColorRGB, 0x11, 0x22, 0x33, 0};
  doc.FormFlags3 = 0xABCD;
  const CDDOCUMENT back = le::Load<CDDOCUMENT>(&doc);
  // The first colour component lands in the lowest byte: 0x11, 0x22, 0x33 become 0x332211.
  EXPECT_EQ(ColorValueToRGB(back.PaperColorValue), 0x332211u);
  EXPECT_EQ(le::U16(&doc, 20), 0xABCD);
  EXPECT_EQ(FontIdToU32(FontIdFromU32(0x0A000401)), 0x0A000401u);
  // The face is the lowest byte of the packed font id and the point size the highest, so
  // 0x0A000401 gives face 1 and size 10.
  EXPECT_EQ(FontIdFromU32(0x0A000401).Face, 1);
  EXPECT_EQ(FontIdFromU32(0x0A000401).PointSize, 10);
}

TEST(RecordsOds, FailuresLeaveThePointerAlone) {
  uint8_t stored[16] = {};
  uint8_t host[16] = {};
  const uint8_t* rp = stored;
  // The pointer must not move on failure, so a caller can still report or retry from the same
  // position.
  EXPECT_EQ(NotesOdsRead(&rp, 5000, host, 1), ERR_STRUCT_TYPE);
  EXPECT_EQ(rp, stored);
  EXPECT_EQ(NotesOdsRead(&rp, ODS_CDTEXT, nullptr, 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesOdsRead(static_cast<const void**>(nullptr), ODS_CDTEXT, host, 1), ERR_BAD_ARGUMENT);
  uint8_t* wp = stored;
  EXPECT_EQ(NotesOdsWrite(2, host, &wp, 1), ERR_STRUCT_TYPE);
  EXPECT_EQ(wp, stored);

  // Bounded forms refuse structures that do not fit.
  const void* p = stored;
  // The whole count has to fit, not just the first structure. ODS_CDTEXT takes 8 bytes: 7 are too
  // few for one, 16 are exactly enough for two, and 15 are refused for two even though one would
  // fit.
  EXPECT_EQ(NotesOdsReadBounded(&p, 7, ODS_CDTEXT, host, 1), ERR_BAD_DATA);
  EXPECT_EQ(p, stored);
  EXPECT_EQ(NotesOdsReadBounded(&p, 16, ODS_CDTEXT, host, 2), NOERROR);
  EXPECT_EQ(p, stored + 16);
  void* q = stored;
  EXPECT_EQ(NotesOdsWriteBounded(ODS_CDTEXT, host, &q, 15, 2), ERR_BAD_DATA);
  EXPECT_EQ(q, stored);
}

TEST(RecordsHeader, DecodesTheThreeForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint16_t signature;
    uint32_t length;
    uint8_t header_size;
    CdForm form;
  };
  // In the cases that decode, the second byte tells the forms apart: 0xFF is word form, 0x00 is
  // long form, and any other value is itself the length, as 0x12 gives 18. Long lengths are read
  // low byte first, so 10 27 01 00 is 0x12710.
  const Case cases[] = {
      {{0x81, 0x02}, true, 0x81, 2, 2, CdForm::Byte},
      {{0xA4, 0x12}, true, 0xA4, 18, 2, CdForm::Byte},
      {{0x85, 0xFF, 0x0B, 0x00}, true, 0xFF85, 11, 4, CdForm::Word},
      {{0x7C, 0x00, 0x10, 0x27, 0x01, 0x00}, true, 0x7C, 0x12710, 6, CdForm::Long},
      // A zero 16-bit length in a word-form header means the 32-bit length at byte 2.
      {{0x85, 0xFF, 0x00, 0x00, 0x01, 0x00}, true, 0xFF85, 0x10000, 6, CdForm::Word},
      // Headers that do not fit in the bytes available.
      {{0x81}, false, 0, 0, 0, CdForm::Byte},
      {{0x85, 0xFF, 0x0B}, false, 0, 0, 0, CdForm::Byte},
      {{0x85, 0xFF, 0x00, 0x00, 0x01}, false, 0, 0, 0, CdForm::Byte},
      {{0x7C, 0x00, 0x10, 0x27, 0x01}, false, 0, 0, 0, CdForm::Byte},
  };
  for (const Case& c : cases) {
    // Exactly sized, so a read past the end would be caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    CdHeader h;
    ASSERT_EQ(CdDecodeHeader(exact.get(), c.bytes.size(), &h), c.ok) << c.bytes.size();
    // After a refusal only the return value counts; the zeros in those cases are fillers and are
    // not compared.
    if (!c.ok) continue;
    EXPECT_EQ(h.signature, c.signature);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.header_size, c.header_size);
    EXPECT_EQ(h.form, c.form);
  }
}

TEST(RecordsHeader, FormsAndLengthFieldsBySignature) {
  EXPECT_EQ(CdFormOf(SIG_CD_TEXT), CdForm::Word);
  EXPECT_EQ(CdFormOf(SIG_CD_PARAGRAPH), CdForm::Byte);
  EXPECT_EQ(CdFormOf(SIG_CD_NESTEDTABLEEND), CdForm::Byte);
  EXPECT_EQ(CdFormOf(SIG_CD_IMAGESEGMENT), CdForm::Long);
  EXPECT_EQ(CdFormOf(SIG_CD_GRAPHIC), CdForm::Long);
  EXPECT_EQ(CdFormOf(SIG_CD_FILEHEADER), CdForm::Long);
  EXPECT_EQ(CdFormOf(0xFF01), CdForm::Word);  // unknown word-form signature
  // A signature missing from the table gives null here, yet CdFormOf above still finds a form for
  // the unknown 0xFF01, so a walk can step over records it does not know.
  EXPECT_EQ(CdFindSignature(0x1234), nullptr);
  ASSERT_NE(CdFindSignature(SIG_CD_HREF), nullptr);
  EXPECT_EQ(CdFindSignature(SIG_CD_HREF)->host_size, 26);
  EXPECT_EQ(CdFindSignature(0xFF87)->host_size, 0);

  // A new length goes to byte 1, the u16 at 2 or the u32 at 2, and the header decodes to it.
  uint8_t rec[8] = {};
  CdWriteHeader(rec, CdForm::Byte, SIG_CD_NESTEDTABLEEND, 6);
  // Only the length changes, from 6 to 8 in byte 1. The form has to match the one the header was
  // written with, since it decides where the length goes.
  CdSetLength(rec, CdFormOf(SIG_CD_NESTEDTABLEEND), 8);
  EXPECT_EQ(rec[1], 8);
  CdWriteHeader(rec, CdForm::Word, SIG_CD_TEXT, 8);
  CdSetLength(rec, CdForm::Word, 300);
  EXPECT_EQ(le::U16(rec, 2), 300);
  CdWriteHeader(rec, CdForm::Long, SIG_CD_GRAPHIC, 28);
  // 70000 does not fit in 16 bits, so this needs the full 32-bit field. The signature checked
  // below shows that the first two bytes were left alone.
  CdSetLength(rec, CdForm::Long, 70000);
  CdHeader h;
  ASSERT_TRUE(CdDecodeHeader(rec, sizeof rec, &h));
  EXPECT_EQ(h.signature, SIG_CD_GRAPHIC);
  EXPECT_EQ(h.length, 70000u);
}

TEST(RecordsHeader, LinkRecordPartsAreCheckedAgainstTheRecord) {
  struct Case {
    const char* what;
    uint16_t kind;
    uint32_t flags;
    std::string data;
    int trim;  // bytes cut from the record's end
    bool ok;
    uint32_t link_length;
  };
  const Case cases[] = {
      {"URL", 1, 0, "http://x/", 0, true, 0},
      {"note link by index", 2, 0, "anchor", 0, true, 2},
      {"note link inline", 2, kHrefNoteLinkInline, "anchor", 0, true, 40},
      {"named element", 3, 0, "Form1", 0, true, 8},
      {"kind 4 carries nothing", 4, 0, "", 0, true, 0},
      {"data cut short", 1, 0, "http://x/", 1, false, 0},
      {"inline note link cut short", 2, kHrefNoteLinkInline, "", 1, false, 0},
  };
  for (const Case& c : cases) {
    // The link part is filler placed in front of the data, because the record stores it there: 2
    // bytes for an index, 40 for an inline note link, 8 for a named element.
    std::string link(c.link_length, '\x11');
    testkit::CdBuilder b;
    b.Href(c.kind, link + c.data, c.flags, 0, "srv", "f.nsf");
    std::vector<uint8_t> rec = b.Records();
    // The length is taken from the record's own field, as an odd record may be followed by a pad
    // byte that is not part of it. Trimming lowers only this number: the URL record of 43 bytes is
    // presented as 42, leaving 8 bytes for 9 of data.
    const uint32_t length = le::U16(rec.data(), 2) - c.trim;
    CdHrefLayout l;
    ASSERT_EQ(CdHrefParts(rec.data(), length, &l), c.ok) << c.what;
    if (!c.ok) continue;
    // The parts follow each other without gaps: the fixed part ends at 26, "srv" moves that to 29
    // and "f.nsf" to 34. With an inline link of 40 bytes and "anchor", the end is 34 + 40 + 6 =
    // 80.
    EXPECT_EQ(l.server_hint, 26u) << c.what;
    EXPECT_EQ(l.file_hint, 29u) << c.what;
    EXPECT_EQ(l.link, 34u) << c.what;
    EXPECT_EQ(l.link_length, c.link_length) << c.what;
    EXPECT_EQ(l.data_length, c.data.size()) << c.what;
    EXPECT_EQ(l.end, length) << c.what;
  }
  // Hint lengths that point past the record.
  std::vector<uint8_t> rec = testkit::CdBuilder().Href(1, "x").Records();
  // The field at byte 14 is a hint length; 65535 reaches far beyond this short record, so the sum
  // of the parts has to be checked against the record length.
  le::PutU16(rec.data(), 14, 0xFFFF);
  CdHrefLayout l;
  EXPECT_FALSE(CdHrefParts(rec.data(), le::U16(rec.data(), 2), &l));
  // 25 is one byte less than the fixed part of 26, too short to hold all the fields the part
  // offsets are worked out from.
  EXPECT_FALSE(CdHrefParts(rec.data(), 25, &l));
}

}  // namespace
