/*
 * Checks the escapers that make a string fit for HTML, URLs, CSS, JSON, CSV and script by running
 * them through one helper, so a table can name the function beside its input and exact output. A
 * second test feeds one string full of closing characters to several of them. The last one turns
 * names into element ids and reads them back, which works only while each id stands for a single
 * name.
 */
#include "session/escape.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Fn = void (*)(std::string&, const char*, size_t);

std::string Escaped(Fn fn, const std::string& in) {
  std::string out;
  fn(out, in.data(), in.size());
  return out;
}

// Binds the quote argument so that the four-parameter function fits Fn.
void Attr(std::string& o, const char* t, size_t n) { EscapeHtmlAttribute(o, t, n, '"'); }
void AttrSingle(std::string& o, const char* t, size_t n) { EscapeHtmlAttribute(o, t, n, '\''); }

TEST(EscapeTest, EachContextTable) {
  struct Case {
    const char* name;
    Fn fn;
    std::string in, out;
  };
  // The long attribute row puts its special characters at offsets 15, 32, 33 and 74, on both sides
  // of multiples of 16. In the long CSS row the blank after \22 matters: the d that follows is a
  // hex digit and would otherwise extend the escape.
  const Case cases[] = {
      {"text", EscapeHtmlText, "a<b>&c\"", "a&lt;b&gt;&amp;c\""},
      {"attribute", Attr, "a\"b<c>&d'e", "a&quot;b&lt;c&gt;&amp;d&#39;e"},
      {"attribute single", AttrSingle, "a\"b<c>&d'e", "a&quot;b&lt;c&gt;&amp;d&#39;e"},
      {"attribute long", Attr, std::string(15, 'x') + "&" + std::string(16, 'y') + "<>" + std::string(40, 'z') + "'",
       std::string(15, 'x') + "&amp;" + std::string(16, 'y') + "&lt;&gt;" + std::string(40, 'z') + "&#39;"},
      {"attribute long plain", Attr, std::string(47, 'p'), std::string(47, 'p')},
      {"css string long", EscapeCssString, std::string(20, 'c') + "\"" + std::string(20, 'd'),
       std::string(20, 'c') + "\\22 " + std::string(20, 'd')},
      {"url", EscapeUrl, "http://x/a b?q=\"1\"&r='2'<", "http://x/a%20b?q=%221%22&amp;r=%272%27%3C"},
      {"css value", EscapeCssValue, "red;}</style>", "red\\3B \\7D \\3C \\2F style\\3E "},
      {"css string", EscapeCssString, "x\";}</style>", "x\\22 ;}\\3C /style\\3E "},
      {"json", EscapeJsonString, "\"a\\/\n\x01", "\\\"a\\\\\\/\\n\\u0001"},
      {"csv", EscapeCsvField, "say \"x\"", "say \"\"x\"\""},
      {"quoted-printable", EscapeQuotedPrintable, "a=b\xE9", "a=3Db=E9"},
      {"references", EscapeNumericReferences, "\xE9\n<", "&#233;&#010;&#060;"},
      {"script", EscapeJavaScriptString, "'\";</script>", "\\'\\\";\\u003C\\/script\\u003E"},
      {"id", MakeElementId, "Top of page", "Top_20of_20page"},
      {"id digit", MakeElementId, "1a", "a-1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escaped(c.fn, c.in), c.out);
  }
}

TEST(EscapeTest, NothingLeavesItsContext) {
  const std::string hostile = "a\"b<c>&d'e x\";}</style></script><!-- \n";
  EXPECT_EQ(Escaped(Attr, hostile).find_first_of("\"<>'"), std::string::npos);
  const std::string url = Escaped(EscapeUrl, hostile);
  EXPECT_EQ(url.find_first_of("\"<>' \n"), std::string::npos);
  const std::string css = Escaped(EscapeCssString, hostile);
  // Semicolon and brace are not looked for here, since inside a quoted CSS string they end
  // nothing; the unquoted value below must lose them too.
  EXPECT_EQ(css.find_first_of("\"<>'\n"), std::string::npos);
  const std::string cssValue = Escaped(EscapeCssValue, hostile);
  EXPECT_EQ(cssValue.find_first_of("\"<>';}\n"), std::string::npos);
  const std::string js = Escaped(EscapeJavaScriptString, hostile);
  EXPECT_EQ(js.find("</"), std::string::npos);
  EXPECT_EQ(js.find("<!--"), std::string::npos);
  EXPECT_EQ(js.find('\n'), std::string::npos);
}

TEST(EscapeTest, IdsAreUniquePerName) {
  // Near collisions: a blank is written as _20, so a literal "a_20b" must come out differently
  // from "a b".
  const char* names[] = {"a1", "1", "_31", "a_31", "a b", "a_20b", "x", "X", ""};
  std::set<std::string> ids;
  for (const char* n : names) ids.insert(Escaped(MakeElementId, n));
  EXPECT_EQ(ids.size(), sizeof names / sizeof names[0]);
  // Each id reads back as its name; ids of another form stand for no name.
  for (const char* n : names) {
    std::string name = "?";
    EXPECT_EQ(NameOfElementId(Escaped(MakeElementId, n).c_str(), &name), n[0] != '\0') << n;
    if (n[0] != '\0') EXPECT_EQ(name, n);
  }
  // Malformed ids, such as x_4 and x_4g, which lack two hex digits after the underscore. A
  // rejected id must leave the output string as it was.
  for (const char* id : {"my_id", "a-b", "1a", "_41", "x_4", "x_4g", "x_00", "a-", "", "x y", "x_2d"}) {
    std::string name = "kept";
    EXPECT_FALSE(NameOfElementId(id, &name)) << id;
    EXPECT_EQ(name, "kept");
  }
}

}  // namespace
