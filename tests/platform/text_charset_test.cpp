// LMBCS codec and the character-set roles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/charset.h"
#include "platform/text/lmbcs.h"
#include "testkit/shell.h"

namespace {

class Utf8Set : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NotesLoadCharset(CSID_UTF8, &utf8), NOERROR); }
  void TearDown() override { EXPECT_EQ(NotesUnloadCharset(utf8), NOERROR); }

  // Translates through the role; the capacity is large unless given.
  static std::string Run(const std::string& in, uint16_t control, NotesCharsetInfo info, uint16_t capacity = 1024,
                         NotesStatus* status = nullptr) {
    std::vector<char> out(capacity + 1, '\x7f');
    uint16_t length = capacity;
    NotesStatus s = NotesTranslateCharset(in.data(), static_cast<uint16_t>(in.size()), out.data(), &length, control, info);
    if (status) *status = s;
    else EXPECT_EQ(s, NOERROR) << "translating " << in;
    EXPECT_LE(length, capacity);
    return std::string(out.data(), length);
  }

  NotesCharsetInfo utf8 = 0;
};

struct CodecCase {
  const char* name;
  std::string utf8;
  std::string lmbcs;
};

TEST_F(Utf8Set, TranslatesBothWaysAsTheTableSays) {
  const CodecCase cases[] = {
      {"ascii", "Hello, world 123 ~", "Hello, world 123 ~"},
      {"line ends and tab", "a\tb\r\nc", "a\tb\r\nc"},
      {"e acute, group 1 in one byte", "\xC3\xA9", "\x82"},
      {"euro, unicode group", "\xE2\x82\xAC", "\x14\x20\xAC"},
      {"trade mark, group 1 extra", "\xE2\x84\xA2", "\x01\x76"},
      {"left double quote", "\xE2\x80\x9C", "\x01\x26"},
      {"right double quote", "\xE2\x80\x9D", "\x01\x38"},
      {"bullet", "\xE2\x80\xA2", "\x01\x07"},
      {"japanese hiragana a", "\xE3\x81\x82", "\x10\x82\xA0"},
      {"korean", "\xED\x95\x9C", "\x11\xC7\xD1"},
      {"thai", "\xE0\xB8\x81", "\x0B\xA1"},
      {"unit with zero low byte has no NUL", "\xE1\xB8\x80", std::string("\x14\xF6\x1E")},
      {"beyond the basic plane", "\xF0\x9D\x84\x9E", "\x14\xD8\x34\x14\xDD\x1E"},
      {"bell control", "\x07", "\x0F\x27"},
      {"NUL inside text", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.utf8, kTranslateSetToLmbcs, utf8), c.lmbcs);
    EXPECT_EQ(Run(c.lmbcs, kTranslateLmbcsToSet, utf8), c.utf8);
    EXPECT_EQ(Run(c.lmbcs, kTranslateLmbcsToUtf8, 0), c.utf8);
    EXPECT_EQ(zelto_platform::lmbcs::FromUtf8(c.utf8), c.lmbcs);
  }
  // A one-byte character c >= 0x80 is the same character as the group-1 pair 0x01 c.
  EXPECT_EQ(Run("\x01\x82", kTranslateLmbcsToSet, utf8), "\xC3\xA9");
  // Groups this platform reads but does not write: Greek Alpha, Cyrillic Zhe.
  EXPECT_EQ(Run("\x02\xA4\x05\xC6", kTranslateLmbcsToSet, utf8), "\xCE\x91\xD0\x96");
}

TEST_F(Utf8Set, UnmappableAndDamagedCharactersBecomeQuestionMarks) {
  NotesCharsetInfo latin1 = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_ISO_8859_1, &latin1), NOERROR);
  EXPECT_EQ(Run("A\x14\x20\xAC" "B\x82", kTranslateLmbcsToSet, latin1), "A?B\xE9");
  EXPECT_EQ(Run("\xE9t\xE9", kTranslateSetToLmbcs, latin1), "\x82t\x82");
  EXPECT_EQ(NotesUnloadCharset(latin1), NOERROR);

  EXPECT_EQ(Run("x\x14\x20", kTranslateLmbcsToSet, utf8), "x?");      // cut short at the end
  EXPECT_EQ(Run("\x01\x2D", kTranslateLmbcsToSet, utf8), "?");        // unassigned extra character
  EXPECT_EQ(Run("a\xFF" "b", kTranslateSetToLmbcs, utf8), "a?b");     // damaged UTF-8
  EXPECT_EQ(Run("\x14\xD8\x34", kTranslateLmbcsToSet, utf8), "?");    // lone surrogate
}

TEST_F(Utf8Set, UnicodeSetGivesTwoBytesLowByteFirst) {
  NotesCharsetInfo ucs2 = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_UNICODE, &ucs2), NOERROR);
  // As the renderer uses it: one multibyte character, at most 10 bytes out, code = second x 256 + first.
  for (const std::string& ch : {std::string("\x14\x20\xAC"), std::string("\x01\x76"), std::string("\x10\x82\xA0")}) {
    std::string out = Run(ch, kTranslateLmbcsToSet, ucs2, 10);
    ASSERT_EQ(out.size(), 2u);
    unsigned code = static_cast<uint8_t>(out[1]) * 256u + static_cast<uint8_t>(out[0]);
    std::string back = Run(out, kTranslateSetToLmbcs, ucs2);
    EXPECT_EQ(back, ch) << std::hex << code;
  }
  EXPECT_EQ(Run("\x14\x20\xAC", kTranslateLmbcsToSet, ucs2), std::string("\xAC\x20", 2));
  EXPECT_EQ(NotesUnloadCharset(ucs2), NOERROR);
}

TEST_F(Utf8Set, OutputThatDoesNotFitIsCutAtACharacterBoundary) {
  std::string twenty(20, 'x');
  NotesStatus status = 0;
  EXPECT_EQ(Run(twenty, kTranslateLmbcsToSet, utf8, 9, &status), std::string(9, 'x'));
  EXPECT_EQ(status, ERR_BUFFER_SMALL);
  // Five e-acutes are ten UTF-8 bytes: a capacity of 5 takes two whole characters, never half of one.
  EXPECT_EQ(Run("\x82\x82\x82\x82\x82", kTranslateLmbcsToSet, utf8, 5, &status), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(status, ERR_BUFFER_SMALL);
}

TEST_F(Utf8Set, CharacterSetsThroughIconv) {
  NotesCharsetInfo ansi = 0, sjis = 0;
  ASSERT_EQ(NotesLoadCharset(82, &ansi), NOERROR);  // windows-1252
  EXPECT_EQ(Run("\x80 \xE9", kTranslateSetToLmbcs, ansi), "\x14\x20\xAC \x82");
  EXPECT_EQ(Run("\x14\x20\xAC \x82", kTranslateLmbcsToSet, ansi), "\x80 \xE9");
  ASSERT_EQ(NotesLoadCharset(28, &sjis), NOERROR);  // Shift-JIS
  EXPECT_TRUE(NotesIsLeadByte(sjis, 0x82));
  EXPECT_FALSE(NotesIsLeadByte(sjis, 'A'));
  uint16_t bytes = 0;
  EXPECT_EQ(NotesCharBytes(sjis, "\x82\xA0" "A", 3, 1, &bytes), NOERROR);
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(Run("\x10\x82\xA0", kTranslateLmbcsToSet, sjis), "\x82\xA0");
  EXPECT_EQ(NotesUnloadCharset(sjis), NOERROR);
  EXPECT_EQ(NotesUnloadCharset(ansi), NOERROR);
}

// Sets iconv knows by a name the table has no id for get an id of the process, the same for the same name in any
// case; names iconv reads the table's sets by give the table's id; unknown names and names carrying a suffix or
// a path are refused. Text goes through such a set both ways.
TEST_F(Utf8Set, SetsKnownByName) {
  uint16_t first = 0, again = 0, other = 0;
  ASSERT_EQ(NotesCharsetIdOfName("ISO-8859-15", &first), NOERROR);
  EXPECT_GE(first, CSID_NAMED_FIRST);
  ASSERT_EQ(NotesCharsetIdOfName("iso-8859-15", &again), NOERROR);
  EXPECT_EQ(again, first);
  ASSERT_EQ(NotesCharsetIdOfName("KOI8-U", &other), NOERROR);
  EXPECT_NE(other, first);
  const struct {
    const char* name;
    uint16_t csid;
  } table[] = {{"KOI8-R", 3308}, {"cp932", 28}, {"ISO-8859-7", 38}, {"utf-7", 170}};
  for (const auto& t : table) {
    uint16_t csid = 0;
    EXPECT_EQ(NotesCharsetIdOfName(t.name, &csid), NOERROR) << t.name;
    EXPECT_EQ(csid, t.csid) << t.name;
  }
  for (const char* bad : {"x-no-such-set", "", "UTF-8//TRANSLIT", "../../etc/x", "ISO-8859-1 ", "\xC3\xA9", "WCHAR_T"}) {
    uint16_t csid = 7;
    EXPECT_EQ(NotesCharsetIdOfName(bad, &csid), ERR_CHARSET) << bad;
    EXPECT_EQ(csid, 0);
  }
  EXPECT_EQ(NotesCharsetIdOfName(nullptr, &again), ERR_BAD_ARGUMENT);
  NotesCharsetInfo none = 0;
  EXPECT_EQ(NotesLoadCharset(static_cast<uint16_t>(CSID_NAMED_FIRST + 1000), &none), ERR_CHARSET);  // never given

  NotesCharsetInfo latin9 = 0, koi8u = 0;
  ASSERT_EQ(NotesLoadCharset(first, &latin9), NOERROR);
  EXPECT_EQ(NotesCharsetId(latin9), first);
  const std::string euro = Run("\xA4 \xBD \xA6", kTranslateSetToLmbcs, latin9);  // euro sign, oe, S caron
  EXPECT_EQ(Run(euro, kTranslateLmbcsToUtf8, utf8), "\xE2\x82\xAC \xC5\x93 \xC5\xA0");
  EXPECT_EQ(Run(euro, kTranslateLmbcsToSet, latin9), "\xA4 \xBD \xA6");
  ASSERT_EQ(NotesLoadCharset(other, &koi8u), NOERROR);
  const std::string ukrainian = Run("\xA4\xA6\xA7\xAD \xFF", kTranslateSetToLmbcs, koi8u);  // ie i yi ghe, hard sign
  EXPECT_EQ(Run(ukrainian, kTranslateLmbcsToUtf8, utf8), "\xD1\x94\xD1\x96\xD1\x97\xD2\x91 \xD0\xAA");
  EXPECT_EQ(NotesUnloadCharset(koi8u), NOERROR);
  EXPECT_EQ(NotesUnloadCharset(latin9), NOERROR);
  // A set named without its byte order is read big-endian, whatever texts went through it before: iconv's own
  // such converters would keep the order of the first text they saw.
  uint16_t utf16 = 0, utf16le = 0;
  ASSERT_EQ(NotesCharsetIdOfName("UTF-16", &utf16), NOERROR);
  ASSERT_EQ(NotesCharsetIdOfName("UTF-16LE", &utf16le), NOERROR);
  NotesCharsetInfo wide = 0, little = 0;
  ASSERT_EQ(NotesLoadCharset(utf16, &wide), NOERROR);
  ASSERT_EQ(NotesLoadCharset(utf16le, &little), NOERROR);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Run(Run(std::string("\0a\x04\x3A", 4), kTranslateSetToLmbcs, wide), kTranslateLmbcsToUtf8, utf8),
              "a\xD0\xBA");
    EXPECT_EQ(Run(Run(std::string("a\0\x3A\x04", 4), kTranslateSetToLmbcs, little), kTranslateLmbcsToUtf8, utf8),
              "a\xD0\xBA");
  }
  EXPECT_EQ(NotesUnloadCharset(little), NOERROR);
  EXPECT_EQ(NotesUnloadCharset(wide), NOERROR);
}

TEST(Charset, LoadUnloadAndBadArguments) {
  NotesCharsetInfo info = 123;
  EXPECT_EQ(NotesLoadCharset(9999, &info), ERR_CHARSET);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(NotesLoadCharset(3299, &info), ERR_CHARSET);  // BASE64 is no character set
  EXPECT_EQ(NotesLoadCharset(CSID_UTF8, nullptr), ERR_BAD_ARGUMENT);

  ASSERT_EQ(NotesLoadCharset(CSID_UTF8, &info), NOERROR);
  EXPECT_EQ(NotesCharsetId(info), CSID_UTF8);
  EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
  EXPECT_EQ(NotesUnloadCharset(info), ERR_INVALID_HANDLE);
  NotesCharsetInfo again = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_UTF8, &again), NOERROR);
  EXPECT_NE(again, info);  // numbers are never reused
  EXPECT_EQ(NotesUnloadCharset(again), NOERROR);

  uint16_t n = 7, length = 10;
  char out[10];
  EXPECT_EQ(NotesCharBytes(info, "abc", 3, 1, &n), ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesTranslateCharset("abc", 3, out, &length, kTranslateLmbcsToSet, info), ERR_INVALID_HANDLE);
  EXPECT_EQ(length, 0);
  length = 10;
  EXPECT_EQ(NotesTranslateCharset("abc", 3, out, &length, 0x55, NotesGetLmbcsCharset()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesCharBytes(NotesGetLmbcsCharset(), nullptr, 3, 1, &n), ERR_BAD_ARGUMENT);
  // The LMBCS information is permanent.
  EXPECT_EQ(NotesUnloadCharset(NotesGetLmbcsCharset()), NOERROR);
  EXPECT_EQ(NotesCharsetId(NotesGetLmbcsCharset()), CSID_LMBCS);
}

TEST(Charset, CharBytesAndCountCharsOnOneTwoAndThreeByteCharacters) {
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  const std::string text = "A\x01\x76\x14\x20\xAC\x10\x82\xA0\x82";  // 1, 2, 3, 3, 1 bytes
  const struct {
    size_t offset;
    uint16_t bytes;
  } one[] = {{0, 1}, {1, 2}, {3, 3}, {6, 3}, {9, 1}};
  for (const auto& c : one) {
    uint16_t bytes = 0;
    ASSERT_EQ(NotesCharBytes(lmbcs, text.data() + c.offset, static_cast<uint16_t>(text.size() - c.offset), 1, &bytes),
              NOERROR);
    EXPECT_EQ(bytes, c.bytes) << "at " << c.offset;
    EXPECT_EQ(NotesIsLeadByte(lmbcs, static_cast<uint8_t>(text[c.offset])) != 0, c.bytes > 1) << "at " << c.offset;
  }
  uint16_t bytes = 0, chars = 0;
  EXPECT_EQ(NotesCharBytes(lmbcs, text.data(), static_cast<uint16_t>(text.size()), 3, &bytes), NOERROR);
  EXPECT_EQ(bytes, 6);
  // A terminated text: the length includes the NUL; the count of characters does not.
  EXPECT_EQ(NotesCharBytes(lmbcs, text.c_str(), kTextNulTerminated, 0xFFFF, &bytes), NOERROR);
  EXPECT_EQ(bytes, text.size() + 1);
  EXPECT_EQ(NotesCountChars(lmbcs, text.c_str(), kTextNulTerminated, &chars), NOERROR);
  EXPECT_EQ(chars, 5);
  EXPECT_EQ(NotesCountChars(lmbcs, text.data(), static_cast<uint16_t>(text.size()), &chars), NOERROR);
  EXPECT_EQ(chars, 5);
  // A limit inside a character: the cut character counts with the bytes it has, never more than the limit.
  EXPECT_EQ(NotesCharBytes(lmbcs, text.data(), 5, 0xFFFF, &bytes), NOERROR);
  EXPECT_EQ(bytes, 5);
  EXPECT_EQ(NotesCountChars(lmbcs, text.data(), 5, &chars), NOERROR);
  EXPECT_EQ(chars, 3);
  // Five double-byte characters count five.
  EXPECT_EQ(NotesCountChars(lmbcs, "\x01\x76\x01\x76\x01\x76\x01\x76\x01\x76", 10, &chars), NOERROR);
  EXPECT_EQ(chars, 5);

  NotesCharsetInfo utf8 = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_UTF8, &utf8), NOERROR);
  EXPECT_EQ(NotesCharBytes(utf8, "\xE2\x82\xAC" "ab", kTextNulTerminated, 2, &bytes), NOERROR);
  EXPECT_EQ(bytes, 4);
  EXPECT_EQ(NotesUnloadCharset(utf8), NOERROR);
}

TEST(Charset, CompareTextWithEachCollationFlag) {
  const struct {
    const char* a;
    const char* b;
    uint16_t flags;
    bool equal;
  } cases[] = {
      {"A", "a", 0, true},       {"\x82", "e", 0, true},   // é and e
      {"A", "a", 1, true},       {"\x82", "e", 1, false},
      {"A", "a", 2, false},      {"\x82", "e", 2, true},
      {"A", "a", 3, false},      {"\x82", "e", 3, false},
      {"\x90", "\x82", 1, true},  // É and é differ by case only
      {"\x90", "\x82", 3, false}, {"abc", "ab", 0, false},
  };
  for (const auto& c : cases) {
    int r = NotesCompareText(c.a, static_cast<uint16_t>(strlen(c.a)), c.b, static_cast<uint16_t>(strlen(c.b)), c.flags);
    EXPECT_EQ(r == 0, c.equal) << c.a << " / " << c.b << " flags " << c.flags;
  }
  // Sorting sign: base letters decide before accents and case.
  EXPECT_LT(NotesCompareText("\x82", 1, "f", 1, 3), 0);
  EXPECT_GT(NotesCompareText("b", 1, "A", 1, 3), 0);
  EXPECT_LT(NotesCompareText("ab", 2, "abc", 3, 0), 0);
  EXPECT_EQ(NotesCompareText("", 0, nullptr, 0, 3), 0);
  // Accents decide before case, each at its first difference: "\x82x" (é x) and "eX" differ by an accent at the
  // first character and by case at the second.
  const struct {
    uint16_t flags;
    int sign;
  } order[] = {{0, 0}, {1, 1}, {2, -1}, {3, 1}};
  for (const auto& o : order) {
    const int r = NotesCompareText("\x82x", 2, "eX", 2, o.flags);
    EXPECT_EQ((r > 0) - (r < 0), o.sign) << "flags " << o.flags;
  }
  // A long text that differs only in its last character, and one that is a prefix of the other.
  std::string longA(60000, 'a'), longB = longA;
  longB.back() = 'B';
  EXPECT_LT(NotesCompareText(longA.data(), 60000, longB.data(), 60000, 0), 0);
  EXPECT_LT(NotesCompareText(longA.data(), 59999, longA.data(), 60000, 3), 0);
  EXPECT_EQ(NotesCompareText(longA.data(), 60000, longA.data(), 60000, 3), 0);
}

TEST(Charset, WordCharacterTestAnswersZeroForWordCharacters) {
  const struct {
    std::string text;
    bool word;
  } cases[] = {{"a", true},          {"7", true},  {"\x82", true},  {"\x10\x82\xA0", true}, {"\x14\x03\x91", true},
               {" ", false},         {",", false}, {"\x01\x26", false}, {std::string(1, '\0'), false},
               {"\x14\x20\xAC", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(NotesIsWordChar(c.text.data(), static_cast<uint16_t>(c.text.size())), c.word ? 0 : 1);
  }
  EXPECT_EQ(NotesIsWordChar("a", 0), 1);
  EXPECT_EQ(NotesTranslateText(kTranslateToNative, nullptr, 0, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(Charset, NativeTextIsUtf8) {
  char out[16];
  uint16_t length = sizeof(out);
  ASSERT_EQ(NotesTranslateText(kTranslateToNative, "caf\x82", 4, out, &length), NOERROR);
  EXPECT_EQ(std::string(out, length), "caf\xC3\xA9");
  length = sizeof(out);
  ASSERT_EQ(NotesTranslateText(kTranslateFromNative, "caf\xC3\xA9", 5, out, &length), NOERROR);
  EXPECT_EQ(std::string(out, length), "caf\x82");
}

// Our LMBCS of Latin-1 text against the LMBCS-1 converter of ICU's uconv, where it is installed.
TEST(Charset, Latin1TextMatchesUconv) {
  if (testkit::System("command -v uconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "uconv not installed";
  std::string latin1;
  for (int c = 0x20; c < 0x7F; ++c) latin1.push_back(static_cast<char>(c));
  for (int c = 0xA0; c <= 0xFF; ++c) latin1.push_back(static_cast<char>(c));

  char path[] = "/tmp/zelto-latin1-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, latin1.data(), latin1.size()), static_cast<ssize_t>(latin1.size()));
  close(fd);
  std::string command = std::string("uconv -f ISO-8859-1 -t LMBCS-1 ") + path;
  FILE* pipe = testkit::Popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) expected.append(buf, n);
  int rc = pclose(pipe);
  unlink(path);
  ASSERT_EQ(rc, 0);

  NotesCharsetInfo info = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_ISO_8859_1, &info), NOERROR);
  std::vector<char> out(1024);
  uint16_t length = static_cast<uint16_t>(out.size());
  ASSERT_EQ(NotesTranslateCharset(latin1.data(), static_cast<uint16_t>(latin1.size()), out.data(), &length,
                                  kTranslateSetToLmbcs, info),
            NOERROR);
  EXPECT_EQ(std::string(out.data(), length), expected);
  // And back: our reading of its bytes gives the Latin-1 text again.
  std::vector<char> back(1024);
  uint16_t backLength = static_cast<uint16_t>(back.size());
  ASSERT_EQ(NotesTranslateCharset(expected.data(), static_cast<uint16_t>(expected.size()), back.data(), &backLength,
                                  kTranslateLmbcsToSet, info),
            NOERROR);
  EXPECT_EQ(std::string(back.data(), backLength), latin1);
  EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
}

}  // namespace

namespace {

// Random texts through every role: no read or write outside the given lengths (the sanitizers watch), results
// within their bounds, and every character that has a form comes back unchanged from LMBCS.
TEST(Charset, RandomTextStaysInBoundsAndRoundTrips) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  NotesCharsetInfo sets[4] = {NotesGetLmbcsCharset(), 0, 0, 0};
  ASSERT_EQ(NotesLoadCharset(CSID_UTF8, &sets[1]), NOERROR);
  ASSERT_EQ(NotesLoadCharset(CSID_UNICODE, &sets[2]), NOERROR);
  ASSERT_EQ(NotesLoadCharset(28, &sets[3]), NOERROR);
  for (int round = 0; round < 1500; ++round) {
    // Arbitrary bytes, biased towards group bytes and NULs.
    std::vector<uint8_t> bytes(next() % 24);
    for (uint8_t& b : bytes) {
      uint32_t r = next();
      b = (r & 3) == 0 ? static_cast<uint8_t>(r >> 4) % 0x16 : static_cast<uint8_t>(r >> 4);
    }
    const uint16_t size = static_cast<uint16_t>(bytes.size());
    for (NotesCharsetInfo info : sets) {
      uint16_t n = 0, chars = 0;
      ASSERT_EQ(NotesCharBytes(info, bytes.data(), size, static_cast<uint16_t>(next() % 30), &n), NOERROR);
      EXPECT_LE(n, size);
      ASSERT_EQ(NotesCountChars(info, bytes.data(), size, &chars), NOERROR);
      EXPECT_LE(chars, size);
      std::vector<uint8_t> out(next() % 64);
      for (uint16_t control : {kTranslateLmbcsToSet, kTranslateSetToLmbcs}) {
        uint16_t length = static_cast<uint16_t>(out.size());
        NotesStatus s = NotesTranslateCharset(bytes.data(), size, out.data(), &length, control, info);
        EXPECT_TRUE(s == NOERROR || s == ERR_BUFFER_SMALL);
        EXPECT_LE(length, out.size());
      }
    }
    EXPECT_EQ(NotesCompareText(bytes.data(), size, bytes.data(), size, 3), 0);
    if (size > 0) NotesIsWordChar(bytes.data(), size);

    // Random code points of every plane (none of the private-use block that LMBCS cannot hold).
    std::string utf8;
    for (int i = next() % 12; i > 0; --i) {
      uint32_t r = next();
      char32_t cp = (r & 1) ? r % 0x3000 : (r & 2) ? 0x3000 + r % 0xCFFF : 0x10000 + r % 0x100000;
      if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xF600 && cp <= 0xF6FF) || cp == 0xFFFE || cp == 0xFFFF)
        cp = 'x';
      zelto_platform::lmbcs::Utf8Append(cp, utf8);
    }
    std::string lmbcs = zelto_platform::lmbcs::FromUtf8(utf8);
    ASSERT_EQ(zelto_platform::lmbcs::ToUtf8(lmbcs), utf8) << "round " << round;
    if (!lmbcs.empty()) {
      EXPECT_EQ(lmbcs.find('\0'), utf8.find('\0')) << "a NUL byte only for the NUL character";
    }
  }
  for (int i = 1; i < 4; ++i) EXPECT_EQ(NotesUnloadCharset(sets[i]), NOERROR);
}

}  // namespace

namespace {

std::string RunCommand(const std::string& command, const std::string& input) {
  char path[] = "/tmp/zelto-uconv-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  size_t done = 0;
  while (done < input.size()) {
    ssize_t w = write(fd, input.data() + done, input.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  FILE* pipe = testkit::Popen((command + " " + path).c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    if (pclose(pipe) != 0) out = "(failed)";
  }
  unlink(path);
  return out;
}

bool HaveUconv() { return testkit::System("command -v uconv >/dev/null 2>&1") == 0; }

std::string Translate(const std::string& in, uint16_t control, NotesCharsetInfo info, NotesStatus* status) {
  std::vector<char> out(4096);
  uint16_t length = static_cast<uint16_t>(out.size());
  *status = NotesTranslateCharset(in.data(), static_cast<uint16_t>(in.size()), out.data(), &length, control, info);
  return std::string(out.data(), length);
}

// Stateful sets keep their shift state through a whole text: every character of a text of several comes through,
// and the bytes another writer (uconv) makes of the same text read back the same.
TEST(Charset, StatefulAndMultibyteSetsTranslateWholeTexts) {
  const struct {
    uint16_t csid;
    const char* uconvName;
    const char* utf8;
  } cases[] = {
      {3276, "ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
                            "\xE3\x83\x88 abc \xE3\x81\x8B\xE3\x81\xAA\xE3\x80\x82 end"},
      {3277, "ISO-2022-JP", "x\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xA8\xE5\xA4\xA7\xE9\x98\xAA y"},
      {170, "UTF-7", "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC + \xE2\x82\xAC 100! ~ \\ \xC3\xA9t\xC3\xA9"},
      {28, "SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xEF\xBD\xB1\xEF\xBD\xB2 \xE3\x83\x86\xE3\x82\xAD"},
      // A set whose decoder holds a letter back for a combining mark: the letter alone, first and last.
      {3310, "windows-1258", "\xC3\x8A"},
      {3310, "windows-1258", "\xC3\x8A" "a"},
      {3310, "windows-1258", "a" "\xC3\x8A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csid);
    NotesCharsetInfo info = 0;
    ASSERT_EQ(NotesLoadCharset(c.csid, &info), NOERROR);
    const std::string lmbcs = zelto_platform::lmbcs::FromUtf8(c.utf8);
    const size_t chars = zelto_platform::lmbcs::DecodeString(lmbcs).size();
    NotesStatus st = 0;
    const std::string bytes = Translate(lmbcs, kTranslateLmbcsToSet, info, &st);
    ASSERT_EQ(st, NOERROR);
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_EQ(Translate(bytes, kTranslateSetToLmbcs, info, &st), lmbcs);
    EXPECT_EQ(st, NOERROR);
    uint16_t count = 0;
    ASSERT_EQ(NotesCountChars(info, bytes.data(), static_cast<uint16_t>(bytes.size()), &count), NOERROR);
    EXPECT_EQ(count, chars);
    uint16_t all = 0;
    ASSERT_EQ(NotesCharBytes(info, bytes.data(), static_cast<uint16_t>(bytes.size()), static_cast<uint16_t>(chars),
                             &all),
              NOERROR);
    EXPECT_EQ(all, bytes.size());
    if (HaveUconv()) {
      const std::string theirs = RunCommand(std::string("uconv -f UTF-8 -t ") + c.uconvName, c.utf8);
      EXPECT_EQ(Translate(theirs, kTranslateSetToLmbcs, info, &st), lmbcs);
      EXPECT_EQ(RunCommand(std::string("uconv -t UTF-8 -f ") + c.uconvName, bytes), c.utf8);
    }
    EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
  }
}

// Half-width katakana are one-byte characters of the Japanese group: the group byte comes twice; the short form
// without the second group byte is still read.
TEST(Charset, HalfWidthKatakanaTakeTheGroupByteTwice) {
  namespace lmbcs = zelto_platform::lmbcs;
  EXPECT_EQ(lmbcs::FromUtf8("\xEF\xBD\xB1\xEF\xBE\x9F"), "\x10\x10\xB1\x10\x10\xDF");
  const std::string mixed = "\x10\x10\xB1" "\x10\xB2" "\x10\x93\xFA" "a";
  EXPECT_EQ(lmbcs::ToUtf8(mixed), "\xEF\xBD\xB1\xEF\xBD\xB2\xE6\x97\xA5" "a");
  EXPECT_EQ(lmbcs::CharLength(reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size()), 3u);
  uint16_t chars = 0, bytes = 0;
  ASSERT_EQ(NotesCountChars(NotesGetLmbcsCharset(), mixed.data(), static_cast<uint16_t>(mixed.size()), &chars),
            NOERROR);
  EXPECT_EQ(chars, 4);
  ASSERT_EQ(NotesCharBytes(NotesGetLmbcsCharset(), mixed.data(), static_cast<uint16_t>(mixed.size()), 2, &bytes),
            NOERROR);
  EXPECT_EQ(bytes, 5);
  // A character met again is written as the first time (the page's forms are kept), also one the page lacks.
  const std::string repeated = "\xE6\x97\xA5\xE3\x82\x94\xE6\x97\xA5\xE3\x82\x94";  // U+65E5 U+3094 twice
  const std::string once = lmbcs::FromUtf8(repeated);
  EXPECT_EQ(once.substr(0, 3), "\x10\x93\xFA");
  EXPECT_EQ(once.substr(once.size() / 2), once.substr(0, once.size() / 2));
  EXPECT_EQ(lmbcs::ToUtf8(once), repeated);
}

// Every character our codec writes goes through ICU's LMBCS converter and back unchanged, both ways: uconv reads
// our bytes as the same text, and we read uconv's bytes of the text as the same text.
TEST(Charset, EveryCharacterRoundTripsThroughUconv) {
  if (!HaveUconv()) GTEST_SKIP() << "uconv not installed";
  namespace lmbcs = zelto_platform::lmbcs;
  std::string utf8;
  size_t count = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xF600 && cp <= 0xF6FF) || cp == 0xFFFE || cp == 0xFFFF) continue;
    lmbcs::Utf8Append(cp, utf8);
    ++count;
  }
  const std::string ours = lmbcs::FromUtf8(utf8);
  ASSERT_EQ(lmbcs::DecodeString(ours).size(), count);
  EXPECT_EQ(lmbcs::ToUtf8(ours), utf8);
  const std::string readByIcu = RunCommand("uconv -f LMBCS-1 -t UTF-8", ours);
  const std::string icuBytes = RunCommand("uconv -f UTF-8 -t LMBCS-1", utf8);
  // Compare character by character, so that a failure names the first character that differs.
  const std::u32string want = lmbcs::DecodeString(lmbcs::FromUtf8(utf8));
  auto firstDifference = [&](const std::string& gotUtf8) -> std::string {
    std::u32string got;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(gotUtf8.data());
    size_t avail = gotUtf8.size();
    while (avail > 0) {
      char32_t cp;
      size_t n = lmbcs::Utf8Decode(p, avail, &cp);
      got.push_back(cp);
      p += n;
      avail -= n;
    }
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
      if (want[i] != got[i]) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "U+%04X read as U+%04X", static_cast<unsigned>(want[i]),
                      static_cast<unsigned>(got[i]));
        return buf;
      }
    }
    return want.size() == got.size() ? "" : "lengths differ";
  };
  EXPECT_EQ(firstDifference(readByIcu), "") << "uconv reading our bytes";
  EXPECT_EQ(firstDifference(lmbcs::ToUtf8(icuBytes)), "") << "we reading uconv's bytes";
}

// Any bytes, damaged characters and lone surrogate halves among plain text included, convert to what their
// decoded characters give one by one; appending keeps what the string held.
TEST(Charset, Utf8OfAnyBytesIsThatOfTheirDecodedCharacters) {
  namespace lmbcs = zelto_platform::lmbcs;
  auto expected = [](const std::string& bytes) {
    std::string out;
    for (char32_t cp : lmbcs::DecodeString(bytes)) {
      if (cp == lmbcs::kInvalid) out += '?';
      else lmbcs::Utf8Append(cp, out);
    }
    return out;
  };
  const std::string fixed[] = {
      "plain text only",
      std::string("\x14\xD8\x3D" "a\x14\xDE\x00" "b", 8),  // high half before text, low half alone
      std::string("\x14\xD8\x3D\x14\xDE\x00" "ok", 8),      // a pair
      std::string("tab\tline\nnul\0end\x7F", 17),
      std::string("cut \x10", 5),
      "\x0F\x21\x01\x82 \x81\xFF",
  };
  for (const std::string& bytes : fixed) {
    EXPECT_EQ(lmbcs::ToUtf8(bytes), expected(bytes));
    std::string appended = "kept ";
    lmbcs::AppendUtf8(bytes, appended);
    EXPECT_EQ(appended, "kept " + expected(bytes));
  }
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(next() % 24, ' ');
    // Mostly plain text, with group bytes and high bytes among it.
    for (char& c : bytes) c = static_cast<char>(next() % 3 == 0 ? next() % 256 : 0x20 + next() % 0x60);
    ASSERT_EQ(lmbcs::ToUtf8(bytes), expected(bytes)) << "round " << round;
  }
}

}  // namespace

namespace {

// Printable ASCII comes back unchanged through every character set the platform loads, and stays the same bytes in
// every set built on ASCII (all but UTF-16, EBCDIC and UTF-7, which spell it their own way, and T.61, whose
// repertoire lacks \ ^ ` { } ~ and which places # and $ elsewhere); a Windows path keeps its backslashes in
// Shift_JIS both ways.
TEST(Charset, PrintableAsciiRoundTripsThroughEverySet) {
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  size_t sets = 0;
  for (uint32_t csid = 1; csid < 4000; ++csid) {
    NotesCharsetInfo info = 0;
    if (NotesLoadCharset(static_cast<uint16_t>(csid), &info) != NOERROR) continue;
    SCOPED_TRACE(csid);
    if (csid == 2816) {
      EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
      continue;
    }
    ++sets;
    NotesStatus st = 1;
    const std::string bytes = Translate(ascii, kTranslateLmbcsToSet, info, &st);
    EXPECT_EQ(st, NOERROR);
    if (csid != CSID_UNICODE && csid != 64 && csid != 170) EXPECT_EQ(bytes, ascii);
    EXPECT_EQ(Translate(bytes, kTranslateSetToLmbcs, info, &st), ascii);
    EXPECT_EQ(st, NOERROR);
    EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
  }
  EXPECT_GE(sets, 40u);
  NotesCharsetInfo sjis = 0;
  ASSERT_EQ(NotesLoadCharset(28, &sjis), NOERROR);
  NotesStatus st = 1;
  EXPECT_EQ(Translate("C:\\dir\\~user", kTranslateSetToLmbcs, sjis, &st), "C:\\dir\\~user");
  // The yen sign and the overline, which have no form of their own, are written as Shift_JIS writers do.
  EXPECT_EQ(Translate(zelto_platform::lmbcs::FromUtf8("\xC2\xA5" "100\xE2\x80\xBE"), kTranslateLmbcsToSet, sjis, &st),
            "\\100~");
  EXPECT_EQ(NotesUnloadCharset(sjis), NOERROR);
}

// ISO-2022-JP cut short by the buffer still ends in ASCII state with whole characters before it, at every
// capacity, and Python's codec reads what was written as the start of the text.
TEST(Charset, CutIso2022JpOutputEndsInAsciiAndDecodes) {
  const std::string utf8 = "ab \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
                           "\xE3\x83\x88 cd \xE6\x9D\xB1\xE4\xBA\xAC";
  const std::string lmbcs = zelto_platform::lmbcs::FromUtf8(utf8);
  NotesCharsetInfo info = 0;
  ASSERT_EQ(NotesLoadCharset(3276, &info), NOERROR);
  uint16_t full = 4096;
  std::vector<char> whole(full);
  ASSERT_EQ(NotesTranslateCharset(lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), whole.data(), &full,
                                  kTranslateLmbcsToSet, info),
            NOERROR);
  std::string checks;
  for (uint16_t capacity = 1; capacity < full; ++capacity) {
    std::vector<char> out(capacity);
    uint16_t length = capacity;
    ASSERT_EQ(NotesTranslateCharset(lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), out.data(), &length,
                                    kTranslateLmbcsToSet, info),
              ERR_BUFFER_SMALL);
    ASSERT_LE(length, capacity);
    const std::string cut(out.data(), length);
    // Shifted out of ASCII: the last shift is back to ASCII, and a cut inside the Japanese run ends with it.
    if (cut.find("\x1B$B") != std::string::npos) {
      ASSERT_NE(cut.rfind("\x1B(B"), std::string::npos) << capacity;
      EXPECT_LT(cut.rfind("\x1B$B"), cut.rfind("\x1B(B")) << capacity;
      if (cut.find("\x1B(B ") == std::string::npos) EXPECT_EQ(cut.substr(cut.size() - 3), "\x1B(B") << capacity;
    }
    checks += cut + '\n';
  }
  EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
  // Each cut decodes on its own to a prefix of the text.
  const std::string decoded = RunCommand(
      "/usr/bin/python3 -c \"import sys\nfor l in open(sys.argv[1], 'rb').read().split(b'\\\\n')[:-1]: "
      "sys.stdout.write(l.decode('iso2022_jp') + '\\\\n')\"",
      checks);
  size_t lines = 0;
  for (size_t start = 0, nl; (nl = decoded.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    const std::string piece = decoded.substr(start, nl - start);
    EXPECT_EQ(utf8.compare(0, piece.size(), piece), 0) << piece;
  }
  EXPECT_EQ(lines + 1, static_cast<size_t>(full));
}

// An ill-formed UTF-7 sequence is one U+FFFD, and the text goes on at the next character, as Python's codec reads
// it (its lone surrogates, which UTF-8 cannot hold, as U+FFFD too): a lone high or low surrogate, a high one before
// another unit, bits of a unit or non-zero padding left when a run ends, a run cut short by the end, "+" before a
// byte that is no base64, bytes of 0x80 or more; well-formed neighbours ("+-", a run closed by another byte than
// "-", a "+" alone at the end) read as they are.
TEST(Charset, IllFormedUtf7IsOneReplacementCharacter) {
  const std::string cases[] = {
      "alpha +2D3-\r\nbeta gamma\r\ndelta epsilon",
      "a+2D3-b",           // a high surrogate and two padding bits that are not zero
      "a+3gA-b",           // a low surrogate alone
      "a+2D3YAA-b c",      // a high surrogate before another high one
      "a+2D0AQQ-b",        // a high surrogate before a letter
      "a+2D0-b",           // a high surrogate closed by "-"
      "a+2D0AYQ.b",        // ... and a run closed by "."
      "a+AG-b",            // twelve bits: part of a unit
      "a+AGF-b",           // a unit and padding bits that are not zero
      "a+AGEA-b",          // a unit and a byte more
      "a+2D3", "a+2D3d", "a+2D3YAA", "x+AG",  // cut short by the end
      "a+", "a+-b", "+-+-", "a+!b", "a+ b",   // "+" alone, escaped, before a byte that is no base64
      "a\x80" "b\xff", "caf\xc3\xa9",    // bytes of 0x80 or more
      "+AGEAYgBj-x", "+2D3fAA-", "+2D3fAA", "a+AGE.b", "Gr+APwA3w-e +ZeVnLIqe- ~\\",
      "+2D3-+2D3-+2D3-end", "-+-+ZeV-+", "iQEz+BAEBCAAd/FiEE.rz+1bA\r\n=Xp+q\r\n",
  };
  NotesCharsetInfo info = 0, utf8 = NotesGetLmbcsCharset();
  ASSERT_EQ(NotesLoadCharset(170, &info), NOERROR);
  const std::string python =
      "/usr/bin/python3 -c \"import re, sys; t = open(sys.argv[1], 'rb').read().decode('utf-7', 'replace'); "
      "sys.stdout.buffer.write(re.sub('[\\ud800-\\udfff]', '\\ufffd', t).encode('utf-8'))\"";
  for (const std::string& in : cases) {
    SCOPED_TRACE(in);
    NotesStatus st = 1;
    const std::string lmbcs = Translate(in, kTranslateSetToLmbcs, info, &st);
    ASSERT_EQ(st, NOERROR);
    const std::string ours = Translate(lmbcs, kTranslateLmbcsToUtf8, utf8, &st);
    EXPECT_EQ(ours, RunCommand(python, in));
    // Every byte belongs to a character: the characters counted take the whole text.
    uint16_t chars = 0, bytes = 0;
    ASSERT_EQ(NotesCountChars(info, in.data(), static_cast<uint16_t>(in.size()), &chars), NOERROR);
    EXPECT_EQ(chars, zelto_platform::lmbcs::DecodeString(lmbcs).size());
    ASSERT_EQ(NotesCharBytes(info, in.data(), static_cast<uint16_t>(in.size()), chars, &bytes), NOERROR);
    EXPECT_EQ(bytes, chars != 0 ? in.size() : 0u);
  }
  NotesStatus st = 1;
  const std::string issue =
      Translate(Translate(cases[0], kTranslateSetToLmbcs, info, &st), kTranslateLmbcsToUtf8, utf8, &st);
  EXPECT_EQ(issue, "alpha \xEF\xBF\xBD\r\nbeta gamma\r\ndelta epsilon");
  EXPECT_EQ(NotesUnloadCharset(info), NOERROR);
}

}  // namespace
