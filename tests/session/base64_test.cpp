// Base64: the line layouts against coreutils' base64, the exact cases of each kind, the bounded buffers, the image
// chain and its render output stage, the cache encoders and the lenient decoder.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoding_fixture.h"
#include "platform/records/cdrecords.h"
#include "media/imagechain.h"
#include "session/base64.h"
#include "session/cache.h"
#include "session/hooks.h"
#include "media/imageseg.h"
#include "session/lsxsessi.h"

using namespace enctest;

namespace {

std::string Encode(std::string_view data, Base64LineKind kind, int32_t lines, uint32_t* result = nullptr) {
  std::vector<char> out(Base64ExactLength(reinterpret_cast<const uint8_t*>(data.data()),
                                          static_cast<uint32_t>(data.size()), kind, lines) + 1, 'x');
  uint32_t n = Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                  reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                                  nullptr, kind, lines);
  if (result) *result = n;
  return data.empty() ? std::string() : std::string(out.data(), n);
}

std::string ToCrLf(const std::string& lf) {
  std::string s;
  for (char c : lf) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

class Base64Test : public EncodingTest {};

// The expected texts of the lengths, one per length, each followed by a line "#".
std::vector<std::string> SplitOutputs(const std::string& all, size_t count) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t mark = all.find("#\n", at);
    if (mark == std::string::npos) break;
    out.push_back(all.substr(at, mark - at));
    at = mark + 2;
  }
  return out;
}

TEST_F(Base64Test, LinesOfKindOneAndZeroEqualCoreutilsForEveryLengthAndOneMegabyte) {
  const std::string all = RandomBytes(300, 7);
  const std::string file = WriteFile("all", all);
  // Every length through Python's line-wrapping encoder (the same 76-character LF layout), in one process.
  const std::vector<std::string> python = SplitOutputs(
      Tool("python3 -c \"import base64,sys\nd=open('" + file +
               "','rb').read()\nfor n in range(301): sys.stdout.write(base64.encodebytes(d[:n]).decode()+'#\\n')\"",
           ""),
      301);
  ASSERT_EQ(python.size(), 301u);
  for (size_t n = 0; n <= 300; ++n) {
    const std::string data = all.substr(0, n);
    EXPECT_EQ(Encode(data, kBase64Lf, 1), python[n]) << n;
    EXPECT_EQ(Encode(data, kBase64CrLf, 1), ToCrLf(python[n])) << n;
  }
  // coreutils itself at the line and group boundaries (each length is its own process, so only these).
  const size_t lengths[] = {0, 1, 2, 3, 56, 57, 58, 114, 115, 300};
  std::string script;
  for (size_t n : lengths) script += "head -c " + std::to_string(n) + " '" + file + "' | base64 -w 76; echo '#'; ";
  const std::vector<std::string> coreutils = SplitOutputs(Tool(script, ""), std::size(lengths));
  ASSERT_EQ(coreutils.size(), std::size(lengths));
  for (size_t i = 0; i < std::size(lengths); ++i) EXPECT_EQ(python[lengths[i]], coreutils[i]) << lengths[i];
  const std::string big = RandomBytes(1 << 20, 11);
  EXPECT_EQ(Encode(big, kBase64Lf, 1), Tool("base64 -w 76", big));
  EXPECT_EQ(Encode(big, kBase64CrLf, 1), ToCrLf(Tool("base64 -w 76", big)));
}

// Without lines (a data URI's text) every length, so that each step of the wide encoders and each tail after them
// is met (against Python's encoder, in one process), and a megabyte against coreutils.
TEST_F(Base64Test, WithoutLinesEqualsCoreutilsForEveryLengthAndOneMegabyte) {
  const std::string all = RandomBytes(300, 9);
  const std::string file = WriteFile("flat", all);
  const std::vector<std::string> want = SplitOutputs(
      Tool("python3 -c \"import base64,sys\nd=open('" + file +
               "','rb').read()\nfor n in range(301): sys.stdout.write(base64.b64encode(d[:n]).decode()+'#\\n')\"",
           ""),
      301);
  ASSERT_EQ(want.size(), 301u);
  for (size_t n = 0; n <= 300; ++n) EXPECT_EQ(Encode(all.substr(0, n), kBase64CrLf, 0), want[n]) << n;
  const std::string big = RandomBytes((1 << 20) + 47, 13);
  EXPECT_EQ(Encode(big, kBase64CrLf, 0), Tool("base64 -w0", big));
}

TEST_F(Base64Test, ExactCasesOfEachKind) {
  const std::string a57(57, 'A'), a58(58, 'A');
  const std::string line76 = Encode(a57, kBase64Lf, 0);
  ASSERT_EQ(line76.size(), 76u);
  struct Case {
    std::string data;
    Base64LineKind kind;
    int32_t lines;
    std::string want;
  } cases[] = {
      {a57, kBase64CrLf, 1, line76 + "\r\n"},
      {a58, kBase64Lf, 1, line76 + "\nQQ==\n"},
      {std::string(1, '\0'), kBase64CrLf, 1, "AA==\r\n"},
      {"ab", kBase64Lf, 1, "YWI=\n"},
      {a57 + a57, kBase64Lf, 0, line76 + line76},
      {a57 + a57, kBase64CrLf, 0, line76 + line76},
      // kind 2: 72 characters, LF and a blank after each whole line, none after the tail
      {std::string(54, 'A') + "A", kBase64Folded, 1, line76.substr(0, 72) + "\n QQ==\n"},
      {std::string(108, 'A'), kBase64Folded, 1, line76.substr(0, 72) + "\n " + line76.substr(0, 72) + "\n "},
      // kind 3: "/" escaped, the line end written as \r\n
      {"\xff\xff\xff", kBase64Json, 1, "\\/\\/\\/\\/\\r\\n"},
      {"\xff\xff\xff", kBase64Json, 0, "\\/\\/\\/\\/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.data, c.kind, c.lines), c.want) << c.want;
}

TEST_F(Base64Test, EncodedLengths) {
  EXPECT_EQ(Base64EncodedLength(0, 1, 1), 0u);
  EXPECT_EQ(Base64EncodedLength(57, 0, 1), 78u);
  EXPECT_EQ(Base64EncodedLength(57, 1, 1), 77u);
  EXPECT_EQ(Base64EncodedLength(58, 1, 1), 82u);
  EXPECT_EQ(Base64EncodedLength(58, 1, 0), 80u);
}

TEST_F(Base64Test, NothingIsWrittenWithoutRoomDataOrDestination) {
  const std::string data(100, 'z');
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t exact = static_cast<uint32_t>(Base64ExactLength(p, 100, kBase64Lf, 1));
  std::vector<char> out(exact + 1, '#');
  EXPECT_EQ(Base64EncodeBuffer(out.data(), exact, p, 100, nullptr, kBase64Lf, 1), 0u);  // no room for the NUL
  EXPECT_EQ(std::string(out.data(), exact + 1), std::string(exact + 1, '#'));
  EXPECT_EQ(Base64EncodeBuffer(out.data(), exact + 1, p, 0, nullptr, kBase64Lf, 1), 0u);
  EXPECT_EQ(Base64EncodeBuffer(nullptr, 0, p, 100, nullptr, kBase64Lf, 1), 0u);
  EXPECT_EQ(Base64EncodeBuffer(out.data(), exact + 1, p, 100, nullptr, kBase64Lf, 1), exact);
  EXPECT_EQ(out[exact], '\0');
}

TEST_F(Base64Test, DecodingIsLenient) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"  TWFu\r\nTWFu", "ManMan"},
      {"TWE=TQ==", std::string("Ma\x13", 3)},
      {"", ""},
      {"====", ""},
      {"YWJj", "abc"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.text.size() + 3);
    uint32_t n = Base64Decode(c.text.data(), out.data(), static_cast<uint32_t>(c.text.size()),
                              static_cast<uint32_t>(out.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), c.bytes) << c.text;
  }
  // The capacity bounds the output.
  uint8_t two[2];
  EXPECT_EQ(Base64Decode("YWJjZGVm", two, 8, 2), 2u);
  EXPECT_EQ(Base64CharValue('='), -2);
  EXPECT_EQ(Base64CharValue('\x80'), -1);
  EXPECT_EQ(Base64CharValue('/'), 63);
}

// The decoder's whole-group paths (32 characters a step where the processor has them) give what the character rule
// gives: every byte value at every place of a block (and where the alphabet ends), texts broken by line ends, blanks
// and "=", every capacity, the size and length told beforehand, the text read in pieces; and coreutils' base64 -d reads back what it gives of a megabyte.
TEST_F(Base64Test, DecodingAGroupAtATimeEqualsTheCharacterRule) {
  auto rule = [](const std::string& text, size_t capacity) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
      const int v = Base64CharValue(c);
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits < 8) continue;
      bits -= 8;
      if (out.size() >= capacity) break;
      out += static_cast<char>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
    return out;
  };
  auto decode = [](const std::string& text, size_t capacity) {
    std::vector<uint8_t> out(capacity + 1, 0xEE);
    const uint32_t n = Base64Decode(text.data(), out.data(), static_cast<uint32_t>(text.size()),
                                    static_cast<uint32_t>(capacity));
    EXPECT_EQ(out[capacity], 0xEE) << "written past the capacity";
    return std::string(reinterpret_cast<const char*>(out.data()), n);
  };
  const std::string valid = Encode(RandomBytes(96 * 3, 5), kBase64Lf, 0);
  ASSERT_EQ(valid.size(), 384u);
  for (int b = 0; b < 256; ++b)
    for (size_t at : {0, 1, 17, 31, 32, 63, 64, 200, 383}) {
      std::string text = valid;
      text[at] = static_cast<char>(b);
      EXPECT_EQ(decode(text, 288), rule(text, 288)) << b << " at " << at;
      EXPECT_EQ(Base64AlphabetSpan(text.data(), text.size()), Base64CharValue(static_cast<char>(b)) >= 0 ? 384 : at);
    }
  std::mt19937 rng(29);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t n = rng() % 700;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = rng() % 200;
      text += r < 190 ? alphabet[rng() % 64] : r < 194 ? '\n' : r < 197 ? '=' : r < 199 ? ' ' : '\xC3';
    }
    const size_t capacity = round % 3 == 0 ? rng() % (n + 1) : n;
    EXPECT_EQ(decode(text, capacity), rule(text, capacity)) << text << " / " << capacity;
    // Its size, told beforehand, and the same bytes read in pieces of any length.
    const std::string whole = rule(text, text.size());
    EXPECT_EQ(Base64DecodedSize(text.data(), static_cast<uint32_t>(text.size())), whole.size()) << text;
    uint32_t size = 0;
    EXPECT_EQ(Base64TextLength(text.c_str(), &size), text.size()) << text;
    EXPECT_EQ(size, whole.size()) << text;
    base64reader_info reader = Base64Reader(text.data(), static_cast<uint32_t>(text.size()));
    std::string pieces;
    for (uint32_t got = 1; got != 0;) {
      uint8_t piece[80];
      const uint32_t want = 1 + rng() % 79;
      got = Base64DecodeNext(&reader, piece, want);
      pieces.append(reinterpret_cast<const char*>(piece), got);
      if (got < want) break;
    }
    EXPECT_EQ(pieces, whole) << text;
  }
  // The terminator anywhere from any start (the length is read a block at a time from an aligned place).
  std::string buffer = valid.substr(0, 200);
  for (size_t start = 0; start < 34; ++start)
    for (size_t length = 0; length < 100; ++length) {
      std::string at = buffer;
      at[start + length] = '\0';
      uint32_t size = 0;
      EXPECT_EQ(Base64TextLength(at.c_str() + start, &size), length) << start;
      EXPECT_EQ(size, length * 6 / 8) << start;
    }
  const std::string big = RandomBytes((1 << 20) + 2, 31);
  const std::string lines = Encode(big, kBase64Lf, 1);
  EXPECT_EQ(decode(lines, big.size()), big);
  EXPECT_EQ(Base64DecodedSize(lines.data(), static_cast<uint32_t>(lines.size())), big.size());
  EXPECT_EQ(Tool("base64 -d", lines), big);
}

// An image with the second header and segments of 10,240 bytes.
Bytes ImageRecords(const std::string& payload, uint32_t declared, uint16_t segment = 10240) {
  testkit::CdBuilder b;
  CDIMAGEHEADER ih{};
  ih.ImageType = 3;
  ih.ImageDataSize = 1;  // the second header's size wins
  b.Struct(SIG_CD_IMAGEHEADER, ih);
  CDIMAGEHEADER2 h2{};
  h2.ImageType = 4;
  h2.ImageDataSize = declared;
  b.Struct(SIG_CD_IMAGEHEADER2, h2);
  for (size_t at = 0; at < payload.size(); at += segment) {
    std::string part = payload.substr(at, segment);
    CDIMAGESEGMENT seg{};
    seg.DataSize = static_cast<uint16_t>(part.size());
    seg.SegSize = static_cast<uint16_t>(part.size() + (part.size() & 1));
    if (part.size() & 1) part.push_back('\0');
    b.Struct(SIG_CD_IMAGESEGMENT, seg, part);
  }
  b.Paragraph();
  return b.Records();
}

TEST_F(Base64Test, ImageChainEncodesItsPayloadAcrossSegments) {
  const std::string payload = RandomBytes(3 * 10240 + 100, 3);
  cdlist_info* list = LoadRecords(ImageRecords(payload, static_cast<uint32_t>(payload.size())));
  cdrecord_info* header = First(list, SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr);
  const std::string want = Encode(payload, kBase64Lf, 1);
  EXPECT_EQ(Base64ImageEncodedLength(header, 1, 1), want.size());
  std::vector<char> out(want.size() + 1);
  EXPECT_EQ(Base64EncodeImageChain(out.data(), static_cast<uint32_t>(out.size()), header, nullptr, kBase64Lf, 1,
                                   nullptr),
            want.size());
  EXPECT_EQ(std::string(out.data()), want);
  // One byte too small: nothing.
  std::vector<char> small(want.size(), '#');
  EXPECT_EQ(Base64EncodeImageChain(small.data(), static_cast<uint32_t>(small.size()), header, nullptr, kBase64Lf, 1,
                                   nullptr),
            0u);
  EXPECT_EQ(small[0], '#');
  // Not an image start.
  EXPECT_EQ(Base64EncodeImageChain(out.data(), static_cast<uint32_t>(out.size()), header->next->next, nullptr,
                                   kBase64Lf, 1, nullptr),
            0u);
}

TEST_F(Base64Test, SegmentWindowsLieInPlaceAndCopyAcrossBoundaries) {
  const std::string payload = RandomBytes(2 * 10240, 5);
  cdlist_info* list = LoadRecords(ImageRecords(payload, static_cast<uint32_t>(payload.size())));
  cdrecord_info* node = First(list, SIG_CD_IMAGESEGMENT);
  uint32_t position = 0;
  const uint8_t* window = nullptr;
  uint8_t scratch[64];
  ASSERT_EQ(GetImageSegmentWindow(57, &node, &position, &window, scratch), 10203);
  EXPECT_NE(window, scratch);
  EXPECT_EQ(std::memcmp(window, payload.data(), 10203), 0);
  ASSERT_EQ(GetImageSegmentWindow(57, &node, &position, &window, scratch), 57);
  EXPECT_EQ(window, scratch);
  EXPECT_EQ(std::memcmp(scratch, payload.data() + 10203, 57), 0);  // 37 of the first segment, 20 of the second
  // The 64-byte block reader walks the same data and zero-fills past the end.
  node = First(list, SIG_CD_IMAGESEGMENT);
  position = 10240 + 10 - 10;  // the last 10 bytes of the first segment, then the second
  uint8_t block[64];
  ASSERT_EQ(ReadImageSegmentBlock(&node, &position, block), 64);
  EXPECT_EQ(std::memcmp(block, payload.data() + 10230, 64), 0);
}

TEST_F(Base64Test, SegmentDataSizePastItsRecordStopsAtTheRecordEnd) {
  testkit::CdBuilder b;
  CDIMAGEHEADER ih{};
  ih.ImageDataSize = 40;
  b.Struct(SIG_CD_IMAGEHEADER, ih);
  CDIMAGESEGMENT seg{};
  seg.DataSize = 4000;  // damaged: the record holds 40 bytes
  seg.SegSize = 40;
  b.Struct(SIG_CD_IMAGESEGMENT, seg, std::string(40, 'Q'));
  b.Paragraph();
  cdlist_info* list = LoadRecords(b.Records());
  cdrecord_info* header = First(list, SIG_CD_IMAGEHEADER);
  std::vector<char> out(200);
  const uint32_t n = Base64EncodeImageChain(out.data(), 200, header, nullptr, kBase64Lf, 0, nullptr);
  EXPECT_EQ(std::string(out.data(), n), Encode(std::string(40, 'Q'), kBase64Lf, 0));
  cdrecord_info* node = First(list, SIG_CD_IMAGESEGMENT);
  uint32_t position = 0;
  uint8_t block[64];
  EXPECT_EQ(ReadImageSegmentBlock(&node, &position, block), 40);
  EXPECT_EQ(ReadImageSegmentBlock(&node, &position, block), 0);
}

// A stand-in for the renderer's output stage.
struct StandInStage {
  static inline std::string passed;
  static inline std::vector<uint32_t> pieces;
  static uint32_t FlushSize(render_info*) { return 4096; }
  static void Pass(render_info*, const char* text, uint32_t length) {
    passed.append(text, length);
    pieces.push_back(length);
  }
  // In the session's hook table for its lifetime, in place of the renderer's stage.
  struct Installed {
    Installed() : flush(session_hooks.render_flush_size), pass(session_hooks.render_pass) {
      session_hooks.render_flush_size = &FlushSize;
      session_hooks.render_pass = &Pass;
    }
    ~Installed() {
      session_hooks.render_flush_size = flush;
      session_hooks.render_pass = pass;
    }
    uint32_t (*flush)(render_info*);
    void (*pass)(render_info*, const char*, uint32_t);
  };
};

TEST_F(Base64Test, ImageChainHandsHalfFlushSizesToTheRenderOutput) {
  const std::string payload = RandomBytes(20000, 9);
  cdlist_info* list = LoadRecords(ImageRecords(payload, static_cast<uint32_t>(payload.size())));
  cdrecord_info* header = First(list, SIG_CD_IMAGEHEADER);
  const StandInStage::Installed stage;
  StandInStage::passed.clear();
  StandInStage::pieces.clear();
  std::vector<char> out(2048 + kBase64LineBuffer + 1);
  static char contextBytes[16];
  auto* context = reinterpret_cast<render_info*>(contextBytes);  // opaque to the encoder
  const uint32_t left = Base64EncodeImageChain(out.data(), static_cast<uint32_t>(out.size()), header, nullptr,
                                               kBase64CrLf, 1, context);
  EXPECT_EQ(StandInStage::passed + std::string(out.data(), left), Encode(payload, kBase64CrLf, 1));
  ASSERT_GT(StandInStage::pieces.size(), 5u);
  for (uint32_t piece : StandInStage::pieces) {
    EXPECT_GT(piece, 2048u);
    EXPECT_LE(piece, 2048u + 78u);
  }
}

// Without lines the groups run on across lines and segments: every length around the encoder's blocks and the
// segment boundaries, loaded from a saved note, against coreutils in one process, with the render output's
// hand-overs after the line that passes half the flush size.
TEST_F(Base64Test, ImageChainWithoutLinesEqualsCoreutilsAcrossBlocksAndSegments) {
  const size_t sizes[] = {1, 2, 3, 23, 24, 31, 32, 33, 55, 56, 57, 58, 100, 4095, 10239, 10240, 10241, 3 * 10240 + 7,
                          200003};
  const std::string all = RandomBytes(200003, 21);
  const std::string file = WriteFile("all", all);
  std::string script;
  for (size_t n : sizes) script += "head -c " + std::to_string(n) + " '" + file + "' | base64 -w0; echo '#'; ";
  const std::vector<std::string> want = SplitOutputs(Tool(script, ""), std::size(sizes));
  ASSERT_EQ(want.size(), std::size(sizes));
  static char contextBytes[16];
  auto* context = reinterpret_cast<render_info*>(contextBytes);  // opaque to the encoder
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string payload = all.substr(0, sizes[i]);
    cdlist_info* list = LoadRecords(ImageRecords(payload, static_cast<uint32_t>(payload.size())));
    cdrecord_info* header = First(list, SIG_CD_IMAGEHEADER);
    ASSERT_NE(header, nullptr);
    // Into a buffer of the exact length.
    std::vector<char> whole(want[i].size() + 1);
    EXPECT_EQ(Base64EncodeImageChain(whole.data(), static_cast<uint32_t>(whole.size()), header, nullptr, kBase64CrLf,
                                     0, nullptr),
              want[i].size());
    EXPECT_EQ(std::string(whole.data()), want[i]);
    // Through the render output.
    const StandInStage::Installed stage;
    StandInStage::passed.clear();
    StandInStage::pieces.clear();
    std::vector<char> out(2048 + kBase64LineBuffer + 1, '#');
    const uint32_t left = Base64EncodeImageChain(out.data(), static_cast<uint32_t>(out.size()), header, nullptr,
                                                 kBase64CrLf, 0, context);
    EXPECT_EQ(out[left], '\0');
    EXPECT_EQ(StandInStage::passed + std::string(out.data(), left), want[i]);
    EXPECT_LE(left, 2048u + 76u);
    for (uint32_t piece : StandInStage::pieces) {
      EXPECT_GT(piece, 2048u);
      EXPECT_LE(piece, 2048u + 76u);
    }
  }
}

struct HandOvers {
  static inline std::vector<uint32_t> pieces;
  static void Observe(const char*, uint32_t count) { pieces.push_back(count); }
};

TEST_F(Base64Test, CacheEncodersHandOverLargePieces) {
  const std::string data = RandomBytes(100000, 13);
  SetBase64HandOverObserver(HandOvers::Observe);
  HandOvers::pieces.clear();
  const uint32_t total = Base64EncodeToCache(session_, reinterpret_cast<const uint8_t*>(data.data()), 100000,
                                             "B64", 1, 1);
  SetBase64HandOverObserver(nullptr);
  const std::string want = Encode(data, kBase64Lf, 1);
  EXPECT_EQ(total, want.size());
  ASSERT_GE(HandOvers::pieces.size(), 4u);
  for (size_t i = 0; i + 1 < HandOvers::pieces.size(); ++i) EXPECT_GE(HandOvers::pieces[i], kBase64HandOver);
  std::vector<char> back(want.size() + 1);
  EXPECT_EQ(session_->CopyFromCachedStuff(static_cast<uint32_t>(back.size()), "B64", back.data()), want.size());
  EXPECT_EQ(std::string(back.data(), want.size()), want);
  EXPECT_EQ(session_->shared_text[0], '\0');
  // The image resource's cache encoder: kind 2 without blanks.
  const std::string payload = RandomBytes(30000, 17);
  cdlist_info* list = LoadRecords(ImageRecords(payload, 30000));
  const uint32_t n = Base64EncodeImageResource(session_, "IMG", First(list, SIG_CD_IMAGEHEADER), kBase64Folded, 1);
  std::string folded;
  for (size_t at = 0; at < payload.size(); at += 54) folded += Encode(payload.substr(at, 54), kBase64Lf, 0) + "\n";
  EXPECT_EQ(n, folded.size());
  std::vector<char> img(n + 1);
  session_->CopyFromCachedStuff(n + 1, "IMG", img.data());
  EXPECT_EQ(std::string(img.data(), n), folded);
}

}  // namespace
