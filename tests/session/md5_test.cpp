// MD5 digests: RFC 1321 values, md5sum on the padding boundaries and a large file, the incremental and attachment
// forms, image data with a declared size, and the record-stream reader fed in pieces.
#include <cstring>
#include <string>
#include <vector>

#include "encoding_fixture.h"
#include "platform/records/cdrecords.h"
#include "media/imagechain.h"
#include "platform/records/le.h"
#include "session/base64.h"
#include "session/md5.h"

using namespace enctest;

namespace {

// Checks MD5 digests by sending the same bytes along different routes and comparing the results:
// one call, incremental updates, attachments, image record chains and the record-stream reader.
// Digest serves as the reference for the image and stream tests, and is itself tied to published
// values and to md5sum. Stream assembles record streams byte by byte and keeps the payloads that
// should count, while FeedInPieces cuts such a stream at a chosen size. A context is initialised,
// fed, and then ended by MD5Final, or by MD5Discard when the reader refuses the data.
class MD5Test : public EncodingTest {};

std::string Digest(const std::string& data) {
  char out[kMD5TextSize];
  md5_info c;
  MD5Init(&c);
  MD5Update(&c, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(MD5Final(&c, out), 0);
  return out;
}

TEST_F(MD5Test, RfcValues) {
  EXPECT_EQ(Digest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Digest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  char out[kMD5TextSize] = "unchanged";
  EXPECT_EQ(MD5OfBuffer("abc", 3, out), 0);
  EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
  std::strcpy(out, "unchanged");
  // A length of zero is refused here, although the incremental form accepts empty input and gives
  // the digest of no data.
  EXPECT_EQ(MD5OfBuffer("abc", 0, out), 257);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(MD5Init(nullptr), 257);
}

TEST_F(MD5Test, PaddingBoundariesAndALargeFileEqualMd5sum) {
  // MD5 pads with at least one byte and an 8-byte length to a multiple of 64: 55 + 1 + 8 fills one
  // block exactly, while 56 spills into a second. 63, 64 and 65 straddle the block edge itself.
  const size_t lengths[] = {55, 56, 63, 64, 65, 10 * 1024 * 1024};
  std::string files, want;
  for (size_t n : lengths) {
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n));
    files += " '" + WriteFile("m" + std::to_string(n), data) + "'";
    char out[kMD5TextSize];
    ASSERT_EQ(MD5OfBuffer(data.data(), static_cast<uint32_t>(n), out), 0);
    EXPECT_EQ(Digest(data), out);
    want += std::string(out) + "\n";
  }
  // md5sum prints a line per file in argument order with the digest first, so the first 32 columns
  // line up with want.
  EXPECT_EQ(Tool("md5sum" + files + " | cut -c1-32", ""), want);
}

TEST_F(MD5Test, BufferPiecesAndAttachmentsAgree) {
  const std::string data = RandomBytes(50000, 31);
  char whole[kMD5TextSize];
  ASSERT_EQ(MD5OfBuffer(data.data(), 50000, whole), 0);
  // 7 does not divide the 64-byte block, so a partial block has to survive from one update to the
  // next; 50,000 bytes also leave a last piece of 6.
  for (uint32_t piece : {1u, 7u, 1000u}) {
    md5_info c;
    MD5Init(&c);
    for (uint32_t at = 0; at < data.size(); at += piece)
      MD5Update(&c, data.data() + at, std::min<uint32_t>(piece, static_cast<uint32_t>(data.size()) - at));
    char out[kMD5TextSize];
    ASSERT_EQ(MD5Final(&c, out), 0);
    EXPECT_STREQ(out, whole) << piece;
  }
  NOTEHANDLE note = NoteWith({{"plain.bin", data}, {"packed.bin", data, true}});
  // The upper-case name must still find the attachment stored as packed.bin, so names match
  // without regard to case.
  for (const char* name : {"plain.bin", "PACKED.BIN"}) {
    char out[kMD5TextSize] = "";
    EXPECT_EQ(MD5OfAttachment(note, out, name, nullptr), 0) << name;
    EXPECT_STREQ(out, whole) << name;
  }
  char out[kMD5TextSize] = "unchanged";
  EXPECT_EQ(MD5OfAttachment(note, out, "missing.bin", nullptr), 1028);
  EXPECT_STREQ(out, "unchanged");
}

TEST_F(MD5Test, ImageDataCountsExactlyTheDeclaredSize) {
  const std::string payload = RandomBytes(150, 41);
  struct Case {
    uint32_t declared;
    std::string digested;
  } cases[] = {
      {150, payload},
      {200, payload + std::string(50, '\0')},  // zeros stand for the missing bytes
      {100, payload.substr(0, 100)},           // the rest is ignored
  };
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    CDIMAGEHEADER ih{};
    ih.ImageDataSize = c.declared;
    b.Struct(SIG_CD_IMAGEHEADER, ih);
    // The 150 bytes become segments of 64, 64 and 22, so the declared 100 ends inside the second
    // one.
    for (size_t at = 0; at < payload.size(); at += 64) {
      std::string part = payload.substr(at, 64);
      CDIMAGESEGMENT seg{};
      seg.DataSize = static_cast<uint16_t>(part.size());
      seg.SegSize = static_cast<uint16_t>(part.size() + (part.size() & 1));
      b.Struct(SIG_CD_IMAGESEGMENT, seg, part);
    }
    cdlist_info* list = LoadRecords(b.Records());
    char out[kMD5TextSize];
    ASSERT_EQ(MD5OfImageChain(First(list, SIG_CD_IMAGEHEADER), out), 0);
    EXPECT_EQ(out, Digest(c.digested)) << c.declared;
  }
  char out[kMD5TextSize];
  EXPECT_EQ(MD5OfImageChain(nullptr, out), 257);
}

// A record stream: the header, then sections of stored records.
struct Stream {
  std::string bytes;
  std::string payloads;  // what is digested
  // Writes the low byte first, whatever the byte order of the host.
  void Word(uint16_t w) { bytes.append({static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}); }
  void DWord(uint32_t d) {
    Word(static_cast<uint16_t>(d));
    Word(static_cast<uint16_t>(d >> 16));
  }
  static std::string Segment(const std::string& payload) {
    Stream s;
    s.Word(SIG_CD_IMAGESEGMENT);
    // The record length counts 10 header bytes (2 signature, 4 length, 2 + 2 sizes) and the
    // payload, but not the pad byte after an odd payload; the reader has to step over that itself.
    s.DWord(static_cast<uint32_t>(10 + payload.size()));
    s.Word(static_cast<uint16_t>(payload.size()));
    s.Word(static_cast<uint16_t>(payload.size() + (payload.size() & 1)));
    s.bytes += payload;
    if (payload.size() & 1) s.bytes.push_back('\0');
    return s.bytes;
  }
  // The length field is one word here but two in Segment, so the reader must choose the header
  // form by signature.
  static std::string Text(const std::string& text) {
    Stream s;
    s.Word(SIG_CD_TEXT);
    s.Word(static_cast<uint16_t>(8 + text.size()));
    s.DWord(0);
    s.bytes += text;
    if (text.size() & 1) s.bytes.push_back('\0');
    return s.bytes;
  }
};

// Payloads of 301 and 999 bytes are odd and get a pad byte, which the section sizes include: the
// first section is 312 + 16 + 30 = 358 bytes. Pad bytes and the text record stay out of payloads.
Stream TwoSections() {
  const std::string p1 = RandomBytes(301, 51), p2 = RandomBytes(20, 52), p3 = RandomBytes(999, 53);
  const std::string s1 = Stream::Segment(p1) + Stream::Text("skip me") + Stream::Segment(p2);
  const std::string s2 = Stream::Segment(p3);
  Stream s;
  s.Word(2);
  s.Word(static_cast<uint16_t>(s1.size()));
  s.Word(static_cast<uint16_t>(s2.size()));
  s.Word(0);  // skipped
  s.bytes += s1;
  s.Word(0);  // skipped before the second section
  s.bytes += s2;
  s.bytes += "trailing bytes are ignored";
  s.payloads = p1 + p2 + p3;
  return s;
}

// The callback receives only the next bytes and c, so a header cut between two calls has to be
// resumed from kept state. On a refusal the context goes to MD5Discard and digest is left
// untouched.
NotesStatus FeedInPieces(const std::string& stream, size_t piece, std::string* digest) {
  md5_info c;
  MD5Init(&c);
  for (size_t at = 0; at < stream.size(); at += piece) {
    NotesStatus st = MD5RecordStreamCallback(stream.data() + at,
                                             static_cast<DWORD>(std::min(piece, stream.size() - at)), &c);
    if (st != 0) {
      MD5Discard(&c);
      return st;
    }
  }
  char out[kMD5TextSize];
  NotesStatus st = MD5Final(&c, out);
  *digest = out;
  return st;
}

TEST_F(MD5Test, RecordStreamSplitAnywhereDigestsTheSegmentPayloads) {
  const Stream s = TwoSections();
  const std::string want = Digest(s.payloads);
  // Pieces of one byte split every multi-byte field between calls; the whole stream in one call
  // splits none.
  for (size_t piece : {s.bytes.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{500}}) {
    std::string got;
    ASSERT_EQ(FeedInPieces(s.bytes, piece, &got), 0) << piece;
    EXPECT_EQ(got, want) << piece;
  }
  NOTEHANDLE note = NoteWith({{"graphic.cd", s.bytes}, {"packed.cd", s.bytes, true}});
  for (uint32_t piece : {0u, 1u, 3u, 7u}) {
    PlatformSetExtractPieceSize(piece);
    for (const char* name : {"graphic.cd", "packed.cd"}) {
      char out[kMD5TextSize] = "";
      EXPECT_EQ(MD5OfStoredImageAttachment(note, out, name), 0);
      EXPECT_EQ(out, want) << name << " " << piece;
    }
  }
}

TEST_F(MD5Test, MalformedRecordStreamsEndAtOnce) {
  Stream zero;  // a record of length 0
  zero.Word(1);
  zero.Word(100);
  zero.Word(0);
  zero.Word(SIG_CD_TEXT);
  // A reader that advanced by this length would stay on the same record forever.
  zero.Word(0);
  zero.DWord(0);
  Stream many;  // 1,001 sections
  // No section sizes follow, so the count alone must bring the refusal.
  many.Word(1001);
  Stream none;  // no sections
  none.Word(0);
  Stream longer;  // a record longer than its section
  longer.Word(1);
  longer.Word(12);
  longer.Word(0);
  // The text record is 8 + 10 = 18 bytes long, against the 12 declared for its section.
  longer.bytes += Stream::Text("0123456789");
  Stream payload;  // a segment whose data size passes its record
  const std::string seg = Stream::Segment("abcd");
  payload.Word(1);
  payload.Word(static_cast<uint16_t>(seg.size()));
  payload.Word(0);
  payload.bytes += seg;
  // Six bytes of stream header, then six of signature and record length, lead to the low byte of
  // the data size: it now claims 100 where 4 bytes follow.
  payload.bytes[6 + 6] = 100;
  for (const Stream* s : {&zero, &many, &none, &longer, &payload}) {
    md5_info c;
    MD5Init(&c);
    EXPECT_EQ(MD5RecordStreamCallback(s->bytes.data(), static_cast<DWORD>(s->bytes.size()), &c), 257);
    MD5Discard(&c);
  }
  // Through the platform, the extraction ends with the reader's status.
  NOTEHANDLE note = NoteWith({{"bad.cd", zero.bytes + std::string(4000, 'x')}});
  char out[kMD5TextSize] = "unchanged";
  EXPECT_EQ(MD5OfStoredImageAttachment(note, out, "bad.cd"), 257);
  EXPECT_STREQ(out, "unchanged");
}

}  // namespace

namespace {

TEST_F(MD5Test, ImageResourcesAreFoundByNameAndDigestedAndEncoded) {
  const std::string payload = RandomBytes(25000, 91);
  testkit::CdBuilder b;
  b.Graphic(1, 10, 10, payload);
  const Bytes records = b.Records();
  ASSERT_NE(db_->Note()
                .Class(4)
                .Text("$TITLE", "logo.gif")
                .Text("$Flags", "i")
                .RichText("$ImageData", std::string_view(reinterpret_cast<const char*>(records.data()),
                                                         records.size()))
                .Save(),
            0u);
  char out[kMD5TextSize] = "";
  ASSERT_EQ(MD5OfImageResource(session_, db_->handle(), "logo.gif", out), 0);
  EXPECT_EQ(out, Digest(payload));
  EXPECT_EQ(MD5OfImageResource(session_, db_->handle(), "", out), 257);
  EXPECT_NE(MD5OfImageResource(session_, db_->handle(), "other.gif", out), 0);
  // The length is worked out from the 25,000 image bytes, not from the larger record data that
  // holds them.
  EXPECT_EQ(EncodeImageResourceLength(session_, db_->handle(), "logo.gif", 1, 1), Base64EncodedLength(25000, 1, 1));
  EXPECT_EQ(EncodeImageResourceLength(session_, db_->handle(), "other.gif", 1, 1), 0u);
  EXPECT_EQ(db_->handle() != NULLHANDLE, true);  // the caller's database stays open
  // The handle's value alone would not show a closed database, so the digest is taken once more
  // through it.
  EXPECT_EQ(MD5OfImageResource(session_, db_->handle(), "logo.gif", out), 0);
}

}  // namespace
