// The body walker through AppendHTML on a stored item: block structure, and elements whose converters are not
// installed walked as plain content.
#include "import/htmlimport_fixture.h"

#include "import/bodywalker.h"

namespace htmlimporttest {
namespace {

class HtmlWalk : public HtmlImportTest {};

TEST_F(HtmlWalk, TwoParagraphs) {
  ASSERT_EQ(Import("<html><body><p>One</p><p>Two</p></body></html>"), 0);
  EXPECT_EQ(Dump(Added()), "FF85'One' 0081 FF82 0083 FF85'' FF85'Two'");
}

TEST_F(HtmlWalk, ElementsWithoutConvertersKeepTheirText) {
  // Installed converters are put aside: every structural element is walked as plain content.
  const htmlbodyentries_info saved = *BodyWalkerEntries();
  *BodyWalkerEntries() = htmlbodyentries_info{};
  SetDebugLevel(3);
  const NotesStatus s =
      Import("<body><p>Intro</p><ul><li>alpha</li><li>beta</li></ul><table><tr><td>gamma</td><td>delta</td></tr>"
             "<tr><td>eps</td></tr></table><dl><dt>term</dt><dd>def</dd></dl><span>sp</span>"
             "<a href='http://x/'>link</a><img src='x.gif' alt='no'><form><input value='v'><textarea>area"
             "</textarea></form><abbr title='t'>ab</abbr><div style='position:absolute;left:1px'>layer</div></body>");
  *BodyWalkerEntries() = saved;
  SetDebugLevel(0);
  ASSERT_EQ(s, 0);
  // A form is a block: its content is a paragraph of its own, apart from the text before and after it.
  EXPECT_EQ(AddedText(), "Intro alpha beta gamma delta eps term def splink area ab layer");
  EXPECT_GT(CountLogContaining("walked as plain content"), 0u);
}

// What is the page in trees the parser reshapes inside a drawing (svg), where it keeps every element as written.
TEST_F(HtmlWalk, PageContentInTreesTheParserReshapes) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      // A head met inside the body is no content, with a body it holds.
      {"<body><p>a</p><svg><head>t</head></svg><p>b</p></body>", "a  b"},
      {"<body><p>a</p><svg>P<head><body>n</body></head></svg><p>b</p></body>", "a P b"},
      {"<body><p>a</p><svg><head>t<body>n</body>u</head></svg><p>b</p></body>", "a  b"},
      // An inner head closing leaves the outer one going on.
      {"<body><p>a</p><svg><head><link><html><head><title>i</title></head></html></link>t<body>n</body></head></svg>"
       "<p>b</p></body>",
       "a  b"},
      // A link in such a head writes no text of its own.
      {"<body><p>a</p><svg><head><a href=\"#x\">n</a><body><a href=\"http://h/p\">m</a></body></head></svg>"
       "<p>b</p></body>",
       "a  b"},
      // Nor does a refused picture's alternate text, or a field's value (the paragraph there still breaks).
      {"<body><p>a</p><svg><head><meta a=\"b\"><p>\xCE\xB1 <img src=\"javascript:x()\" alt=\"\xD0\x96\"><textarea>"
       "\xE6\x97\xA5</textarea></head></svg><p>b</p></body>",
       "a   b"},
      // A stray end of the document can leave the rest of the page after the html element, even in a body of its
      // own: a browser shows it at the end of the body, and so does the import.
      {"<p>a</p><svg><head><link><hed></html></link>b</head></html></link>d<body>e", "a bde"},
      // (The drawing is a box of its own in the line: the text before it stands apart.)
      {"t<svg><head><link><x><y></html></link>b<i>c</i><z><title>x</title></head></html></link>d<i>e</i>"
       "<body><b>f</b>",
       "t bcdef"},
      // A style opened there goes to the head with what follows it, even a body: the page is the body of the
      // document's own html element, not the first body element met.
      {"<p>a</p><svg>o<style>\n<body><p>h</p></body></style></svg><p>b</p>", "a o b"},
      {"<svg>o<style\n<body>", "o"},
      // ... and the head's text after that body is no content either.
      {"<svg>o<style <a><body></a>d", "o"},
      {"<p>a</p><svg>o<style <a><body>\xCE\xB1</body></a>d</style></svg><p>b</p>", "a o b"},
      // What the parser leaves between the head and the body is shown at the start of the body.
      {"<tr><svg><body>\xCE\xB1</body></svg><p>b</p>", "\x14\x03\xB1 b"},
      // A head the parser made of an end tag ("<html></head>") is the page's head: its title is no content.
      {"<html></head><title>t</title><b>\xCE\xB1</b>", "\x14\x03\xB1"},
      // A table without rows holding a font of size 4 in a cell is no tab strip: its text stays (a line of its own,
      // as the empty table ends it).
      {"<svg><table><tr><td><span><table><font size=4>\xCE\xB1</font></table></span>z</td></tr></table></svg>",
       "   \x14\x03\xB1  z  "},
      // A style sheet left after the document holds no content, even an element the parser made of a damaged tag.
      {"<svg></html>N</html><style <a>\xCE\xB1</a>p{color:red}", "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
    EXPECT_EQ(AddedText(), c.text);
  }
}

TEST_F(HtmlWalk, EntriesAreCalledWithWhatTheyAsk) {
  struct Calls {
    static int Skip(alter_info*, htmlimport_info*, htmlnode_info*, int) { return kWalkSkip; }
    static int Leave(alter_info*, htmlimport_info*, htmlnode_info*, int) { return kWalkLeave; }
  };
  const htmlbodyentries_info saved = *BodyWalkerEntries();
  *BodyWalkerEntries() = htmlbodyentries_info{};
  BodyWalkerEntries()->table = &Calls::Skip;   // the table and its text are left out
  BodyWalkerEntries()->list_item = &Calls::Leave;  // the first item ends its list
  const NotesStatus s = Import("<body><p>a</p><table><tr><td>skipped</td></tr></table><ul><li>x</li><li>y</li></ul>"
                               "<p>b</p></body>");
  *BodyWalkerEntries() = saved;
  ASSERT_EQ(s, 0);
  // The skipped table and the list cut short leave no text; the two paragraphs stay apart.
  EXPECT_EQ(Dump(Added()), "FF85'a' 0081 0083 FF85'' 0081 FF82 0083 FF85'' FF85'b'");
}

}  // namespace
}  // namespace htmlimporttest
