// Property-string readers, RemoveProperty, the identifier and comma-list searches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session/property.h"

namespace {

struct ReadCase {
  const char* text;
  const char* name;
  uint16_t limit;
  int present;
  const char* value;
};

TEST(PropertyRead, ValuesFollowTheMatchingAndQuotingRules) {
  const ReadCase cases[] = {
      // A name inside another name (after a letter) does not count; the first counting match wins.
      {"TableBorder=2 Border=1", "Border=", 100, 1, "1"},
      {"TableBorder=2 Border=1", "TableBorder=", 100, 1, "2"},
      {"tableborder=2 BORDER=1", "Border=", 100, 1, "1"},
      // A name right after a quote character is inside another value.
      {"Title='Border=3' Border=4", "Border=", 100, 1, "4"},
      {"Title=|x ~Border=3~| Border=5", "Border=", 100, 1, "5"},
      {"Title=\"Border=3\"", "Border=", 100, 0, "untouched"},
      {"x9Border=1", "Border=", 100, 0, "untouched"},
      // Any other character may stand before a name.
      {"a=1,Border=7", "Border=", 100, 1, "7"},
      {"a=1;Border=7", "Border=", 100, 1, "7"},
      {"_Border=7", "Border=", 100, 1, "7"},
      {"-Border=7", "Border=", 100, 1, "7"},
      {"a=1\nBorder=7", "Border=", 100, 1, "7"},
      // Bytes above 127 are not letters: they do not hide a name.
      {"\xE9" "Border=8", "Border=", 100, 1, "8"},
      // Quoted values keep the other quotes and blanks.
      {"Title=|a 'b' c|", "Title=", 100, 1, "a 'b' c"},
      {"Title=~x \"y\"~ z=1", "Title=", 100, 1, "x \"y\""},
      {"Title=\"\" z=1", "Title=", 100, 1, ""},
      {"Title='", "Title=", 100, 1, ""},
      // Only the blank ends an unquoted value; blanks after the equals sign are not skipped.
      {"Title=a,b\tc\nd e", "Title=", 100, 1, "a,b\tc\nd"},
      {"Title= x", "Title=", 100, 1, ""},
      {"Title=", "Title=", 100, 1, ""},
      // Values are LMBCS: a letter of another script that holds a quote or blank byte (Cyrillic Ч 14 04 27, Т
      // 14 04 22, Р 14 04 20, katakana ポ 10 83 7C) belongs to the value.
      {"Text='\x14\x04\x27x' z=1", "Text=", 100, 1, "\x14\x04\x27x"},
      {"Text=\"\x14\x04\x22\" z=1", "Text=", 100, 1, "\x14\x04\x22"},
      {"Text=\x14\x04\x20x z=1", "Text=", 100, 1, "\x14\x04\x20x"},
      {"Text=|\x10\x83\x7C| z=1", "Text=", 100, 1, "\x10\x83\x7C"},
      // Cut at the limit: unquoted to the end, quoted without or far from its closing quote.
      {"Title=abcdefghij", "Title=", 4, 1, "abcd"},
      {"Title='abcdefghij", "Title=", 4, 1, "abcd"},
      {"Title='abcdefghij' x=1", "Title=", 4, 1, "abcd"},
      {"Title='abc", "Title=", 10, 1, "abc"},
      // Absent, null and empty arguments.
      {"Other=1", "Title=", 100, 0, "untouched"},
      {"", "Title=", 100, 0, "untouched"},
      {nullptr, "Title=", 100, 0, "untouched"},
      {"Title=1", "", 100, 0, "untouched"},
      {"Title=1", nullptr, 100, 0, "untouched"},
  };
  for (const auto& c : cases) {
    char buffer[128];
    std::strcpy(buffer, "untouched");
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.name ? c.name : "(null)"));
    EXPECT_EQ(GetPropertyValue(c.text, c.name, buffer, c.limit), c.present);
    EXPECT_STREQ(buffer, c.value);
  }
}

TEST(PropertyRead, StringReaderStopsAt4095Characters) {
  std::string text = "Big='" + std::string(5000, 'x') + "'";
  std::string buffer(4200, '#');
  ASSERT_EQ(GetPropertyString(text.c_str(), "big=", buffer.data()), 1);
  EXPECT_EQ(std::strlen(buffer.c_str()), 4095u);
  EXPECT_EQ(buffer[4096], '#');
}

TEST(PropertyRead, YesNoAndWordRange) {
  struct YesNo {
    const char* text;
    int defaultValue;
    int expected;
  };
  const YesNo yesNo[] = {
      {"F=yes", 0, 1},   {"F=YES", 0, 1},  {"F=Yes", 0, 1},   {"F=No", 0, 0},   {"F=maybe", 0, 0},
      {"F=", 0, 0},      {"", 0, 0},       {"F=no", 1, 0},    {"F=NO", 1, 0},   {"F=maybe", 1, 1},
      {"F=yes", 1, 1},   {"F=", 1, 1},     {"G=No", 1, 1},    {"F=No", 7, 0},   {"F=x", 7, 7},
      {"F=Yesssssssss", 0, 0},  // read with the limit 10: not "Yes"
  };
  for (const auto& c : yesNo) {
    char buffer[16];
    SCOPED_TRACE(std::string(c.text) + " default " + std::to_string(c.defaultValue));
    EXPECT_EQ(GetPropertyYesNo(c.text, "F=", buffer, c.defaultValue), c.expected);
  }

  struct Word {
    const char* text;
    uint16_t expected;
  };
  const Word words[] = {
      {"N=50", 50},  {"N=70000", 100}, {"N=-5", 100},   {"N=0", 1},       {"N=1", 1},   {"N=100", 100},
      {"N= 42", 9},  {"N=+42x", 42},   {"N=abc", 1},    {"N=", 9},        {"M=50", 9},  {"N='  7'", 7},
      {"N=65637", 100},  // 65637 taken as 16 bits is 101
      {"N=65537", 1},    // ... and 65537 is 1
  };
  for (const auto& c : words) {
    char buffer[16];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetPropertyWordInRange(c.text, "N=", buffer, 1, 100, 9), c.expected);
  }
}

TEST(PropertyRead, FlagSetters) {
  char buffer[4096];
  struct Case {
    const char* text;
    const char* on;
    const char* off;
    uint32_t fromClear;  // result when the bit starts cleared (flags 0x10)
    uint32_t fromSet;    // result when the bit starts set (flags 0x11)
  };
  const Case cases[] = {
      {"F=Yes", nullptr, nullptr, 0x11, 0x11},   {"F=yes", nullptr, nullptr, 0x11, 0x11},
      {"F=No", nullptr, nullptr, 0x10, 0x10},    {"F=other", nullptr, nullptr, 0x10, 0x10},
      {"F=", nullptr, nullptr, 0x10, 0x10},      {"G=Yes", nullptr, nullptr, 0x10, 0x11},
      {"F=inline", "inline", "none", 0x11, 0x11}, {"F=NONE", "inline", "none", 0x10, 0x10},
      {"F=other", "inline", "none", 0x10, 0x11}, {"F=", "inline", "none", 0x10, 0x11},
      {"G=none", "inline", "none", 0x10, 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + (c.on ? c.on : "-") + " off " + (c.off ? c.off : "-"));
    EXPECT_EQ(SetFlagFromPropertyValue(c.text, "F=", buffer, 0x01, 0x10, c.on, c.off), c.fromClear);
    EXPECT_EQ(SetFlagFromPropertyValue(c.text, "F=", buffer, 0x01, 0x11, c.on, c.off), c.fromSet);
  }

  EXPECT_EQ(SetFlagFromPropertyYesNo("F=YES", "F=", buffer, 6, 1), 7u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("F=no", "F=", buffer, 6, 7), 1u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("F=x", "F=", buffer, 6, 7), 7u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("F=", "F=", buffer, 6, 7), 7u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("", "F=", buffer, 6, 1), 1u);
}

TEST(PropertyRemove, LeavesOneBlankAndNoTrailingBlanks) {
  struct Case {
    const char* before;
    const char* name;
    int removed;
    const char* after;
  };
  const Case cases[] = {
      {"a=1 b=2 c=3", "b=", 1, "a=1 c=3"},
      {"a=1 b=2 c=3", "c=", 1, "a=1 b=2"},
      {"a=1 b=2 c=3", "A=", 1, "b=2 c=3"},
      {"a=1 b='x y' c=3", "b=", 1, "a=1         c=3"},
      {"a=1 b='x y", "b=", 1, "a=1   'x y"},  // no closing quote: only the name goes
      {"a=1 b= c=3", "b=", 1, "a=1    c=3"},
      {"a=1 b=", "b=", 1, "a=1"},
      {"a=1 b=2 \n\n ", "b=", 1, "a=1"},
      {"xb=1 b=2", "b=", 1, "xb=1"},
      {"'b=1' c=2", "b=", 1, "'c=2"},  // a quote does not hide the name here
      {"a=1", "b=", 0, "a=1"},
      {"a=1 ", "b=", 0, "a=1 "},  // nothing found: nothing trimmed either
      {"a='\x14\x04\x27' b=2", "a=", 1, "        b=2"},  // the quote inside a letter closes nothing
  };
  for (const auto& c : cases) {
    char text[64];
    std::memset(text, 'Z', sizeof text);
    std::strcpy(text, c.before);
    SCOPED_TRACE(std::string(c.before) + " - " + c.name);
    EXPECT_EQ(RemoveProperty(text, c.name), c.removed);
    EXPECT_STREQ(text, c.after);
  }
  // The freed tail is zeroed, not left with the old bytes.
  char text[32] = "a=1 bb=22 c=3";
  ASSERT_EQ(RemoveProperty(text, "bb="), 1);
  EXPECT_STREQ(text, "a=1 c=3");
  for (size_t i = std::strlen(text); i < 14; ++i) EXPECT_EQ(text[i], '\0') << i;
  EXPECT_EQ(RemoveProperty(nullptr, "a="), 0);
}

TEST(PropertySearch, FindTextAndIdentifiers) {
  const char* text = "Hello World";
  EXPECT_EQ(FindTextNoCase(text, "WORLD"), text + 6);
  EXPECT_EQ(FindTextNoCase(text, "o w"), text + 4);
  EXPECT_EQ(FindTextNoCase(text, "worlds"), nullptr);
  EXPECT_EQ(FindTextNoCase("", "a"), nullptr);
  EXPECT_EQ(FindTextNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(FindTextNoCase(text, nullptr), nullptr);
  EXPECT_EQ(FindTextNoCase("[\xC9]", "\xE9"), nullptr);  // no case folding above 127

  // Every offset of a long text, in both cases, and look-alikes that folding must not confuse.
  for (size_t at = 0; at < 70; ++at) {
    std::string hay(80, '.');
    hay.replace(at, 5, "BoRdE");
    SCOPED_TRACE(at);
    const char* m = FindTextNoCase(hay.c_str(), "bOrDe");
    EXPECT_EQ(m ? static_cast<size_t>(m - hay.c_str()) : 999u, at);
    EXPECT_EQ(FindTextNoCase(hay.c_str(), "bOrDeX"), nullptr);
  }
  const std::string lookAlikes = std::string(40, '@') + "`X" + std::string(20, '\xE1') + "\xC1" "a";
  EXPECT_EQ(FindTextNoCase(lookAlikes.c_str(), "`x"), lookAlikes.c_str() + 40);
  EXPECT_EQ(FindTextNoCase(lookAlikes.c_str(), "@x"), nullptr);
  EXPECT_EQ(FindTextNoCase(lookAlikes.c_str(), "A"), lookAlikes.c_str() + lookAlikes.size() - 1);
  EXPECT_EQ(FindTextNoCase(lookAlikes.c_str(), "\xE1\xC1"), lookAlikes.c_str() + 61);

  struct Whole {
    const char* text;
    const char* name;
    int at;  // -1 none
  };
  const Whole wholes[] = {
      {"bold italic", "BOLD", 0},   {"boldface", "bold", 0},       {"x bolder bold", "bold", 9},
      {"_bold bold", "bold", 6},    {"a-bold;", "bold", 2},        {"bolds", "x", -1},
      {"x bold_", "bold", 2},       {"xbold", "bold", -1},         {"", "bold", -1},
  };
  for (const auto& c : wholes) {
    SCOPED_TRACE(c.text);
    const char* m = FindWholeIdentifier(c.text, c.name);
    EXPECT_EQ(m ? static_cast<int>(m - c.text) : -1, c.at);
  }

  struct Css {
    const char* style;
    const char* property;
    int expected;
  };
  const Css css[] = {
      {"color: red", "color", 1},          {"COLOR :red", "color", 1},     {"border-color: red", "color", 0},
      {"x;color:red", "color", 1},         {"bgcolor:red", "color", 0},    {"color red; color: x", "color", 0},
      {"", "color", 0},                    {"color:1", "", 0},
  };
  for (const auto& c : css) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(HasCssDeclaration(c.style, c.property), c.expected);
  }
}

TEST(PropertySearch, CommaList) {
  struct Case {
    const char* list;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"ab,abc", "ab", 1},  {"abc,ab", "ab", 1}, {"abc", "ab", 0},    {"abc,xab", "ab", 0}, {"ab,abc", "abc", 1},
      {"ab,abc", "AB", 0},  {"a", "ab", 0},      {"x,,y", "", 1},     {"x,y", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.text);
    EXPECT_EQ(IsInCommaList(c.list, static_cast<uint16_t>(std::strlen(c.list)), c.text,
                            static_cast<uint16_t>(std::strlen(c.text))),
              c.expected);
  }
  // The list length bounds the walk: "ab" is not found in the first three bytes of "abc,ab".
  EXPECT_EQ(IsInCommaList("abc,ab", 3, "ab", 2), 0);
  EXPECT_EQ(IsInCommaList("ab,abc", 2, "ab", 2), 1);
}

}  // namespace
