// JSON escaping and MIME encoded words, checked against Python's json and email modules.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoding_fixture.h"
#include "session/jsonescape.h"

using namespace enctest;

namespace {

// Checks escaped text by having Python read it back: one test builds a JSON array from its cases,
// another a file of encoded header words, and both compare hex dumps of the decoded bytes. Hex
// keeps line breaks and control characters out of that comparison. Literal expectations beside it
// pin the exact spelling, since a decoder would accept others too. The file-writing test uses a
// stream that records the size of its writes instead.
class JsonEscapeTest : public EncodingTest {};

std::string Escape(const std::string& text) {
  std::vector<char> buffer(text.size() * 6 + 1);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EXPECT_EQ(EscapeJSONInPlace(buffer.data(), buffer.size()), 0);
  return buffer.data();
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

TEST_F(JsonEscapeTest, TableOfEscapesReadsBackThroughPythonJson) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"\r\n", "\\r\\n"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\t", "\\t"},
      {"\x01", "\\u0001"},
      {"a/b", "a\\/b"},
      {std::string(100, '/'), [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\\/";
         return s;
       }()},
      {"gr\xc3\xbc\xc3\x9f\x1f", "gr\xc3\xbc\xc3\x9f\\u001f"},
      {"", ""},
  };
  std::string doc = "[";
  std::string hexes;
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(c.text), c.escaped) << Hex(c.text);
    if (doc.size() > 1) doc += ",";
    doc += "\"" + Escape(c.text) + "\"";
    // An empty text still adds its newline, matching the blank line Python prints for it.
    hexes += Hex(c.text) + "\n";
  }
  doc += "]";
  const std::string path = WriteFile("cases.json", doc);
  EXPECT_EQ(Tool("python3 -c \"import json\nfor s in json.load(open('" + path +
                     "',encoding='utf-8')): print(s.encode('utf-8').hex())\"",
                 ""),
            hexes);
  EXPECT_EQ(JSONEscapedLength("a\"b", 3), 4u);
}

TEST_F(JsonEscapeTest, ABufferTooSmallIsLeftUnchanged) {
  char buffer[7] = "a/b/c";  // the escaped form needs 7 bytes and a terminator
  EXPECT_EQ(EscapeJSONInPlace(buffer, sizeof buffer), 263);
  EXPECT_STREQ(buffer, "a/b/c");
  char room[9] = "a/b/c";
  EXPECT_EQ(EscapeJSONInPlace(room, sizeof room), 0);
  EXPECT_STREQ(room, "a\\/b\\/c");
  char scratch[9] = "x\"\"\"y";
  // Five characters plus three backslashes make 8 and the terminator makes 9, so a size of 8 is
  // one short.
  EXPECT_EQ(EscapeJSONWithScratch(scratch, 8), 263);
  EXPECT_STREQ(scratch, "x\"\"\"y");
  EXPECT_EQ(EscapeJSONWithScratch(scratch, 9), 0);
  EXPECT_STREQ(scratch, "x\\\"\\\"\\\"y");
}

// Records the size of every write that reaches the file.
struct Writes {
  std::vector<size_t> sizes;
  std::string bytes;
  static ssize_t Write(void* cookie, const char* data, size_t size) {
    auto* w = static_cast<Writes*>(cookie);
    w->sizes.push_back(size);
    w->bytes.append(data, size);
    // Reporting the full size leaves stdio nothing to retry, so an entry in sizes stands for one
    // write.
    return static_cast<ssize_t>(size);
  }
};

TEST_F(JsonEscapeTest, FileWritesHandOverMoreThanFiveHundredBytes) {
  const std::string plain(1000, 'Q');
  Writes w;
  cookie_io_functions_t io{nullptr, &Writes::Write, nullptr, nullptr};
  FILE* f = fopencookie(&w, "w", io);
  ASSERT_NE(f, nullptr);
  // With buffering on, stdio would gather the data itself, and sizes would show its flushes
  // instead of the writer's.
  std::setvbuf(f, nullptr, _IONBF, 0);
  WriteJSONEscapedToFile(plain.c_str(), f);
  std::fclose(f);
  // The writer hands over once its pending count passes 500: 501 bytes first, then the remaining
  // 499 at the end.
  EXPECT_EQ(w.sizes, (std::vector<size_t>{501, 499}));
  EXPECT_EQ(w.bytes, plain);
  // An escape that takes the pending count from 500 to 502.
  Writes w2;
  f = fopencookie(&w2, "w", io);
  std::setvbuf(f, nullptr, _IONBF, 0);
  WriteJSONEscapedToFile((std::string(500, 'Q') + "/" + std::string(10, 'Q')).c_str(), f);
  std::fclose(f);
  EXPECT_EQ(w2.sizes, (std::vector<size_t>{502, 10}));
  WriteJSONEscapedToFile("abc", nullptr);  // no file: nothing
}

TEST_F(JsonEscapeTest, MimeHeaderWordsDecodeThroughPythonEmail) {
  char out[1024];
  ASSERT_EQ(EncodeMIMEHeaderWord("abc", out, sizeof out, 1, 0), 0);
  EXPECT_STREQ(out, "=?UTF-8?B?YWJj?=");
  ASSERT_EQ(EncodeMIMEHeaderWord("abc", out, sizeof out, 0, 0), 0);
  EXPECT_STREQ(out, "abc");
  ASSERT_EQ(EncodeMIMEHeaderWord(nullptr, out, sizeof out, 1, 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(EncodeMIMEHeaderWord("abc", nullptr, 0, 1, 0), 257);

  const std::string long300 = RandomBytes(300, 21);
  std::string text300;
  // Mapping to a-z leaves no zero byte to cut the text short at c_str(); the unsigned cast keeps
  // the remainder from going negative.
  for (char c : long300) text300 += static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
  std::vector<std::string> texts = {"abc", text300, "Subject\r\nBcc: victim@example.com", "Caf\xc3\xa9.pdf"};
  std::string words;
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(EncodeMIMEHeaderWord(texts[i].c_str(), out, sizeof out, i != 2, 0), 0) << i;
    const std::string word = out;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;  // the CR LF text is encoded even with flag 0
    EXPECT_EQ(word.find_first_of("\r\n "), std::string::npos);
    // 300 bytes give 400 base64 characters; with 10 for the prefix and 2 for the suffix that is
    // one unsplit word of 412.
    if (i == 1) EXPECT_EQ(word.size(), 412u);
    words += word + "\n";
  }
  const std::string path = WriteFile("words.txt", words);
  std::string want;
  for (const std::string& t : texts) want += Hex(t) + "\n";
  // The [:-1] drops the empty piece that split leaves after the last newline.
  EXPECT_EQ(Tool("python3 -c \"from email.header import decode_header\nfor w in open('" + path +
                     "').read().split('\\n')[:-1]:\n  b,c=decode_header(w)[0]\n  print(b.hex())\"",
                 ""),
            want);
  // JSON flag: the "/" of the base64 is escaped; a buffer too small is left unchanged.
  ASSERT_EQ(EncodeMIMEHeaderWord("\xff\xff\xff", out, sizeof out, 1, 1), 0);
  // Three 0xFF bytes are 24 one bits, so four 6-bit groups of 63, each written as "/".
  EXPECT_STREQ(out, "=?UTF-8?B?\\/\\/\\/\\/?=");
  char small[16] = "keep";
  // The word takes 10 + 4 + 2 = 16 characters, so the terminator would need a 17th byte.
  EXPECT_EQ(EncodeMIMEHeaderWord("abc", small, 16, 1, 0), 263);
  EXPECT_STREQ(small, "keep");
}

}  // namespace
