// Character sets by name, and whole texts read from them into UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/charset.h"
#include "session/charsetnames.h"

namespace {

// UTF-16 of UTF-8 text, in either byte order.
std::string Utf16(const std::string& utf8, bool little) {
  std::string out;
  auto unit = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return out;
}

TEST(CharsetNames, NamesMailAndOptionsGive) {
  const struct {
    const char* name;
    uint16_t csid;
  } known[] = {{"UTF-8", 171}, {"iso-8859-1", 32}, {"windows-1251", 81}, {"Shift_JIS", 28}, {"EUC-JP", 3301},
               {"KOI8-R", 3308}, {"ISO-8859-7", 38}, {"koi8", 3308}};
  for (const auto& k : known) EXPECT_EQ(CharsetIdOfName(k.name, 0), k.csid) << k.name;
  for (const char* name : {"ISO-8859-15", "windows-1253", "windows-1257", "KOI8-U", "UTF-16", "utf-32"})
    EXPECT_GE(CharsetIdOfName(name, 0), CSID_NAMED_FIRST) << name;
  EXPECT_EQ(CharsetIdOfName("windows-1253", 0), CharsetIdOfName("WINDOWS-1253", 0));
  EXPECT_EQ(CharsetIdOfName("x-no-such-set", 32), 32);
  EXPECT_EQ(CharsetIdOfName("", 171), 171);
  EXPECT_EQ(CharsetIdOfName(nullptr, 171), 171);

  for (const char* name : {"UTF-8", "ISO-8859-15", "Shift_JIS", "ISO-2022-JP", "KOI8-U"})
    EXPECT_TRUE(CharsetKeepsAscii(CharsetIdOfName(name, 0))) << name;
  for (const char* name : {"UTF-16", "UTF-16LE", "UTF-32", "UTF-7", "IBM500"})
    EXPECT_FALSE(CharsetKeepsAscii(CharsetIdOfName(name, 0))) << name;
  EXPECT_FALSE(CharsetKeepsAscii(9999));
  EXPECT_TRUE(CharsetReadsA0AsNbsp(CharsetIdOfName("ISO-8859-15", 0)));
  EXPECT_TRUE(CharsetReadsA0AsNbsp(CharsetIdOfName("windows-1253", 0)));
  EXPECT_FALSE(CharsetReadsA0AsNbsp(CharsetIdOfName("KOI8-U", 0)));
  EXPECT_FALSE(CharsetReadsA0AsNbsp(CharsetIdOfName("UTF-16", 0)));
}

// Texts far longer than one piece of the translation come back whole: UTF-16 in the order its mark gives (big-endian
// without one), a set with shift states over many lines; damaged bytes become "?".
TEST(CharsetNames, WholeTextsToUtf8) {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 " + std::to_string(i) + "\n";
  const uint16_t utf16 = CharsetIdOfName("UTF-16", 0);
  std::string out;
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little);
    const std::string marked = std::string(little ? "\xFF\xFE" : "\xFE\xFF") + Utf16(text, little);
    ASSERT_EQ(CharsetTextToUtf8(utf16, marked.data(), marked.size(), &out), 0);
    EXPECT_EQ(out, text);
  }
  const std::string plain = Utf16(text, false);
  ASSERT_EQ(CharsetTextToUtf8(utf16, plain.data(), plain.size(), &out), 0);
  EXPECT_EQ(out, text);
  // A mark of the other order wins over the order of the name; UTF-32 marks too.
  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("UTF-16LE", 0), "\xFE\xFF\0a", 4, &out), 0);
  EXPECT_EQ(out, "a");
  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("UTF-32", 0), "\xFF\xFE\0\0" "a\0\0\0" "b\0\0\0", 12, &out), 0);
  EXPECT_EQ(out, "ab");
  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("UTF-32", 0), "\0\0\0a", 4, &out), 0);
  EXPECT_EQ(out, "a");

  std::string jis;
  for (int i = 0; i < 2000; ++i) jis += "\x1b$B$3$s$K$A$O\x1b(B line " + std::to_string(i) + "\r\n";
  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("ISO-2022-JP", 0), jis.data(), jis.size(), &out), 0);
  std::string expected;
  for (int i = 0; i < 2000; ++i)
    expected += "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(out, expected);

  // UTF-7 over many pieces: runs of base64 are never cut, one longer than a piece neither (a line of ideographs);
  // an ill-formed run is one U+FFFD and the text goes on.
  std::string utf7, fromUtf7;
  for (int i = 0; i < 3000; ++i) {
    utf7 += "Gr+APwA3w-e +ZeVnLIqe- " + std::to_string(i) + (i % 500 == 7 ? " +2D3-" : "") + "\r\n";
    fromUtf7 += "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E " + std::to_string(i) +
                (i % 500 == 7 ? " \xEF\xBF\xBD" : "") + "\r\n";
  }
  utf7 += "+";
  for (int i = 0; i < 2000; ++i) {
    utf7 += "ZeVnLIqe";
    fromUtf7 += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  }
  utf7 += "-.";
  fromUtf7 += ".";
  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("UTF-7", 0), utf7.data(), utf7.size(), &out), 0);
  EXPECT_TRUE(out == fromUtf7) << out.size() << " bytes for " << fromUtf7.size();

  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("EUC-JP", 0), "a\xA4\xA2\xFF" "b\xA4", 6, &out), 0);
  EXPECT_EQ(out, "a\xE3\x81\x82?b?");
  ASSERT_EQ(CharsetTextToUtf8(CharsetIdOfName("KOI8-U", 0), "\xF0\xD2\xC9\xD7\xA6\xD4", 6, &out), 0);
  EXPECT_EQ(out, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82");
  EXPECT_EQ(CharsetTextToUtf8(9999, "x", 1, &out), 257);
  EXPECT_EQ(out, "");
}

}  // namespace
