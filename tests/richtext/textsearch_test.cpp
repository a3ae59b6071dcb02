// Text-run search and replace: wildcards, case, whole words, multibyte characters and bounded replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "editing/alterinfo.h"
#include "editing/exec_text.h"
#include "richtext/textsearch.h"
#include "testkit/fixture.h"

namespace textsearch_test {
namespace {

// Runs the text search and replace functions over byte strings with explicit lengths. Each table
// row goes to FindWildcardText, which returns a byte offset, or -1 for no match, and hands back
// the matched length separately. Replacement is tested in two forms: one writes to a buffer of the
// caller's and returns a status, the other takes its texts from an alter_info and leaves its
// results in the session's scratch buffers. A last test compares the plain search with
// std::string::find.
struct FindCase {
  const char* name;
  std::string text;
  std::string pattern;
  int wildcards, caseSensitive, wholeWords;
  int32_t offset;
  uint16_t matched;
};

TEST(TextSearch, FindTable) {
  const std::string bullet = "\x01\x07";  // a two-byte LMBCS character
  // Offsets and lengths count bytes, not characters: in the two-byte row the ? takes both bytes of
  // the bullet, so three characters match as 4 bytes. The *xyz row asks for case sensitivity and
  // still expects 12XyZ. The literals after \x41 are split because a hex escape would otherwise
  // swallow the A and b that follow.
  const FindCase cases[] = {
      {"? any ascii", "xxabc", "a?c", 1, 0, 0, 2, 3},
      {"? upper", "aXc", "a?c", 1, 0, 0, 0, 3},
      {"? two-byte", "a" + bullet + "c", "a?c", 1, 0, 0, 0, 4},
      {"no wildcards: literal only", "abc a?c", "a?c", 0, 0, 0, 4, 3},
      {"no wildcards: not abc", "abc", "a?c", 0, 0, 0, -1, 0},
      {"ab* to the end", "xxab cd ef", "ab*", 1, 0, 0, 2, 8},
      {"*xyz through the first xyz, any case", "12XyZ xyz", "*xyz", 1, 1, 0, 0, 5},
      {"case off", "xABC", "abc", 0, 0, 0, 1, 3},
      {"case on", "xABC", "abc", 0, 1, 0, -1, 0},
      {"whole words: inside a word", "concatenate", "cat", 0, 0, 1, -1, 0},
      {"whole words: a word", "a cat sat", "cat", 0, 0, 1, 2, 3},
      {"whole words: word at the end", "the cat", "cat", 0, 0, 1, 4, 3},
      {"whole words: a longer word", "cats", "cat", 0, 0, 1, -1, 0},
      {"whole words: the end of a longer word", "concat", "cat", 0, 0, 1, -1, 0},
      {"whole words: star suffix", "one cat", "*cat", 1, 0, 1, 0, 7},
      {"empty pattern", "abc", "", 1, 0, 0, -1, 0},
      {"empty text", "", "a", 1, 0, 0, -1, 0},
      {"pattern longer than text", "ab", "abc", 0, 0, 0, -1, 0},
      // A Japanese double-byte character whose second byte is the byte of "A": never matched in part.
      {"case off: not in a character", "\x10\x83\x41" "xa", "a", 0, 0, 0, 4, 1},
      {"case on: not in a character", "\x10\x83\x41" "xA", "A", 0, 1, 0, 4, 1},
      {"case off: only in a character", "\x10\x83\x41" "x", "A", 0, 0, 0, -1, 0},
      {"case off: after a character", "\x10\x83\x41" "Ab", "ab", 0, 0, 0, 3, 2},
  };
  const NotesCharsetInfo info = NotesGetLmbcsCharset();
  for (const FindCase& c : cases) {
    // A filler no row expects, so a match whose length was never written fails the comparison
    // below.
    uint16_t matched = 0xEEEE;
    int32_t at = FindWildcardText(c.text.data(), static_cast<uint16_t>(c.text.size()), c.pattern.data(),
                                  static_cast<uint16_t>(c.pattern.size()), c.wildcards, c.caseSensitive, 1,
                                  c.wholeWords, 0, &matched, info);
    EXPECT_EQ(at, c.offset) << c.name;
    if (c.offset >= 0) {
      EXPECT_EQ(matched, c.matched) << c.name;
    }
  }
}

// Returns an empty string on failure, which an empty result would look like too, so callers check
// the status as well.
std::string Replace(const std::string& text, const std::string& find, const std::string& by, uint32_t capacity,
                    NotesStatus* status, int matchedLength = 0) {
  textreplace_options o{};
  o.wildcards = 1;
  o.charset = NotesGetLmbcsCharset();
  // The capacity includes the terminator, while n counts the text without it.
  std::string out(capacity, '#');
  uint32_t n = 0;
  *status = ReplaceWildcardTextInto(text.data(), static_cast<uint16_t>(text.size()), find.data(),
                                    static_cast<uint16_t>(find.size()), by.data(), static_cast<uint16_t>(by.size()),
                                    matchedLength, o, out.data(), capacity, &n, nullptr, 0);
  return *status == NOERROR ? out.substr(0, n) : std::string();
}

TEST(TextSearch, ReplaceIsBoundedByItsOutput) {
  NotesStatus st = 0;
  // Three of the six letters become two bytes each, giving 3 + 3 * 2 = 9.
  EXPECT_EQ(Replace("banana", "a", "xy", 64, &st), "bxynxynxy");
  EXPECT_EQ(st, NOERROR);
  // A 5,000-byte run: fits a large buffer, refused (nothing written past the end) in a 4,096-byte one.
  const std::string run(5000, 'a');
  std::string big = Replace(run, "a", "b", 65406, &st);
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(big, std::string(5000, 'b'));
  EXPECT_EQ(Replace(run, "a", "b", 4096, &st), "");
  EXPECT_EQ(st, ERR_MEMORY);
  // Exactly full: the result and its terminator.
  EXPECT_EQ(Replace("aaa", "a", "bb", 7, &st), "bbbbbb");
  // The six result bytes would fit, but the terminator needs a seventh.
  EXPECT_EQ(Replace("aaa", "a", "bb", 6, &st), "");
  EXPECT_EQ(st, ERR_MEMORY);
  // Matched length, cut to the replacement's own length.
  EXPECT_EQ(Replace("say hello", "h*o", "hi", 64, &st, 1), "say hi");
}

class TextReplaceRun : public testkit::ZeltoTest {};

TEST_F(TextReplaceRun, EngineReplaceUsesTheActionsTextsAndScratchBuffers) {
  auto session = NewSession();
  auto ai = std::make_unique<alter_info>();
  ai->session = session.get();
  char find[] = "a";
  // str2 is the text to find and str1 the replacement, the reverse of what the numbering suggests.
  ai->str2 = find;
  ai->str1 = "xy";
  ai->action = kAlterReplaceMatchedLength;  // replacement cut to the matched length: "x"
  EXPECT_EQ(ReplaceWildcardText("banana", 6, ai.get()), 6);
  EXPECT_STREQ(session->scratch2, "bxnxnx");
  // scratch1 receives the matched text, scratch2 the finished result.
  EXPECT_STREQ(session->scratch1, "a");
  ai->action = 0;
  ai->str1 = "xyz";
  ai->n1 = 10;  // longer than the text: bounded by it
  // Without the cut all of xyz goes in: 3 kept letters + 3 * 3 = 12.
  EXPECT_EQ(ReplaceWildcardText("banana", 6, ai.get()), 12);
  EXPECT_STREQ(session->scratch2, "bxyznxyznxyz");
  const std::string run(5000, 'a');
  // The replacement is still xyz, so the result would need 15,000 bytes; this form reports a
  // result that does not fit as -1, not as a status.
  EXPECT_EQ(ReplaceWildcardText(run.data(), 5000, ai.get()), -1);
  // A match longer than the scratch buffer is kept there cut to its size.
  char all[] = "a*";
  ai->str2 = all;
  ai->str1 = "x";
  ai->text_wildcards = 1;
  // The star takes the whole run as one match, so a single x replaces all 5,000 bytes.
  EXPECT_EQ(ReplaceWildcardText(run.data(), 5000, ai.get()), 1);
  EXPECT_STREQ(session->scratch2, "x");
  // The bounded strnlen also proves the terminator: without one it would return the full size, not
  // one less.
  EXPECT_EQ(strnlen(session->scratch1, sizeof session->scratch1), sizeof session->scratch1 - 1);
}

TEST(TextSearch, PlainCaseSensitiveSearchAgreesWithFindOnRandomTexts) {
  // A fixed seed makes every run produce the same texts, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Uses the upper bits because the low bits of such a generator repeat after short cycles.
    return (seed >> 16) & 0x7FFF;
  };
  const NotesCharsetInfo info = NotesGetLmbcsCharset();
  for (int round = 0; round < 2000; ++round) {
    // Neither string is ever empty: for an empty pattern std::string::find returns 0, but
    // FindWildcardText returns -1.
    std::string text(1 + next() % 40, ' '), pattern(1 + next() % 4, ' ');
    // The * and ? are there as ordinary characters, since the search below runs with wildcards
    // off.
    for (char& c : text) c = "abAB *?"[next() % 7];
    for (char& c : pattern) c = "abAB"[next() % 4];
    size_t expected = text.find(pattern);
    uint16_t matched = 0;
    int32_t at = FindWildcardText(text.data(), static_cast<uint16_t>(text.size()), pattern.data(),
                                  static_cast<uint16_t>(pattern.size()), 0, 1, 1, 0, 0, &matched, info);
    ASSERT_EQ(at, expected == std::string::npos ? -1 : static_cast<int32_t>(expected)) << text << " / " << pattern;
    if (at >= 0) {
      ASSERT_EQ(matched, pattern.size());
    }
  }
}

}  // namespace
}  // namespace textsearch_test
