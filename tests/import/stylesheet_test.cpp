// The style-sheet parser: CSS text into rules of the style-sheet model, and the model's filing, look-up and chain
// equality.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "import/cssparse.h"

namespace {

struct Sheet {
  csssheet_info* sheet = nullptr;
  explicit Sheet(const std::string& css) { EXPECT_EQ(ParseStyleSheet(&sheet, css.data(), static_cast<uint32_t>(css.size())), 0); }
  ~Sheet() { FreeCssSheet(sheet); }
  // The rules as "selector{declarations}" lines, sorted.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(PrintCssSheet(sheet));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST(StyleSheetParse, CasesWithTheProjectsDecisions) {
  const struct {
    std::string css;
    Lines rules;
  } cases[] = {
      // A group gives every selector the block.
      {"h1, h2 { color: red }", {"h1{ color: red }", "h2{ color: red }"}},
      // A selector with another pseudo-class is dropped, the rest of its group stays.
      {"a:hover, a.nav { x:1 }", {"a.nav{ x:1 }"}},
      {"a:link { x:1 }", {}},
      {"p:before{content:'x'}", {"p:before{content:'x'}"}},
      {"p::after{a}", {"p:after{a}"}},
      // Identifiers with "-" and "_".
      {".my-class{a} #main_nav{b}", {"*#main_nav{b}", "*.my-class{a}"}},
      // Combinators: a blank is the descendant, ">" the child one; "*" any element.
      {"div > p{a}", {"div > p{a}"}},
      {"div>p{a}", {"div > p{a}"}},
      {"#nav a{b}", {"*#nav a{b}"}},
      {"div * p{c}", {"div * p{c}"}},
      {"div + p{c} div ~ p{d}", {}},
      // Attribute forms.
      {"a[href]{1} a[lang|=en]{2} a[rel~='x y']{3} input[type=\"text\"]{4}",
       {"a[href]{1}", "a[lang|=\"en\"]{2}", "a[rel~=\"x y\"]{3}", "input[type=\"text\"]{4}"}},
      // Id and class: the id and the class both stay.
      {"h1#main.title{a}", {"h1#main.title{a}"}},
      {"#main{a} #main {b}", {"*#main{a b}"}},
      {"p{a}p{b}", {"p{a b}"}},
      {"P{a}p{b}", {"P{a b}"}},
      // The same selector with and without ":before" makes two rules.
      {"p{a} p:before{b}", {"p:before{b}", "p{a}"}},
      // Comments, markup comments and at-rules.
      {"/* c */ h1{a}", {"h1{a}"}},
      {"h1 /* c */ {a}", {}},
      {"<!-- h1{a} -->", {}},
      {"@import url(x.css); h1{a}", {"h1{a}"}},
      {"@media screen { h1{a} h2{b} } h3{c}", {"h2{b}", "h3{c}"}},
      {"", {}},
      {"h1{a", {}},
      {"h1", {}},
      {"{x} h1{a}", {"h1{a}"}},
      // Names and selectors past the limits are dropped.
      {std::string(127, 'e') + "{a}", {std::string(127, 'e') + "{a}"}},
      {std::string(128, 'e') + "{a}", {}},
      // Non-ASCII class names.
      {".\xC3\xA9t\xC3\xA9{a}", {"*.\xC3\xA9t\xC3\xA9{a}"}},
  };
  for (const auto& c : cases) {
    Sheet s(c.css);
    EXPECT_EQ(s.Lines(), c.rules) << c.css;
  }
}

TEST(StyleSheetParse, ChainsAreStoredSubjectFirst) {
  Sheet s("#nav > ul li.item:before{x}");
  ASSERT_NE(s.sheet->class_rules, nullptr);
  const cssselector_info* li = s.sheet->class_rules->selectors;
  EXPECT_STREQ(li->element, "li");
  EXPECT_EQ(li->combinator, kCssDescendant);
  ASSERT_NE(li->conditions, nullptr);
  EXPECT_EQ(li->conditions->kind, kCssAttrWord);
  EXPECT_STREQ(li->conditions->value, "item");
  ASSERT_NE(li->pseudo, nullptr);
  EXPECT_EQ(li->pseudo->kind, kCssPseudoBefore);
  const cssselector_info* ul = li->next;
  ASSERT_NE(ul, nullptr);
  EXPECT_STREQ(ul->element, "ul");
  EXPECT_EQ(ul->combinator, kCssChild);
  const cssselector_info* nav = ul->next;
  ASSERT_NE(nav, nullptr);
  EXPECT_STREQ(nav->element, "");
  EXPECT_STREQ(nav->conditions->name, "id");
  EXPECT_EQ(nav->next, nullptr);
}

TEST(StyleSheetParse, LongBlocksAndSelectors) {
  const std::string big(4097, 'x');
  Sheet a("p{" + big + "}");
  ASSERT_NE(a.sheet->rules, nullptr);
  EXPECT_EQ(a.sheet->rules->declarations, nullptr);  // a new rule, but no text
  Sheet b("p{a} p{" + big + "}");
  EXPECT_STREQ(b.sheet->rules->declarations, "a");
  Sheet c("p{" + std::string(4096, 'y') + "}");
  EXPECT_EQ(c.sheet->rules->declarations_length, 4096u);
  std::string longSelector;
  while (longSelector.size() < 4096) longSelector += "div ";
  Sheet d(longSelector + "p{a} q{b}");
  EXPECT_EQ(d.Lines(), Lines({"q{b}"}));
}

TEST(StyleSheetParse, LengthBoundsTheRead) {
  const char text[] = "h1{a} h2{b}";
  csssheet_info* sheet = nullptr;
  ASSERT_EQ(ParseStyleSheet(&sheet, text, 5), 0);
  EXPECT_EQ(PrintCssSheet(sheet), "h1{a}\n");
  FreeCssSheet(sheet);
}

TEST(StyleSheetModel, FilingKeepsTheListsSorted) {
  Sheet s(".b{1} .a{2} .c{3} #y{4} #x{5} em{6} a{7} *[x]{8} div{9}");
  auto keys = [](const cssrule_info* r, bool element) {
    std::string k;
    for (; r != nullptr; r = r->next) k += std::string(element ? CssRuleElement(r) : r->selectors->conditions->value) + ",";
    return k;
  };
  EXPECT_EQ(keys(s.sheet->class_rules, false), "a,b,c,");
  EXPECT_EQ(keys(s.sheet->id_rules, false), "x,y,");
  EXPECT_EQ(keys(s.sheet->rules, true), "a,div,,em,");  // a rule without element went in right after the head
}

TEST(StyleSheetModel, ConditionsRefusedAndEquality) {
  cssselector_info* a = InitCssSelector("p", kCssDescendant);
  EXPECT_EQ(AddCssSelectorCondition(a, "", "x", kCssAttrEquals), 0);
  EXPECT_EQ(AddCssSelectorCondition(a, "class", "", kCssAttrWord), 0);
  EXPECT_EQ(AddCssSelectorCondition(a, "lang", "", kCssAttrPrefix), 0);
  EXPECT_EQ(AddCssSelectorCondition(a, "x", "v", 7), 0);
  EXPECT_EQ(AddCssSelectorCondition(a, "id", "", kCssAttrEquals), 1);  // kind 2 keeps an empty value
  EXPECT_EQ(AddCssSelectorCondition(a, "class", "n", kCssAttrWord), 1);
  cssselector_info* b = InitCssSelector("P", kCssDescendant);
  EXPECT_EQ(AddCssSelectorCondition(b, "class", "n", kCssAttrWord), 1);
  EXPECT_EQ(CssSelectorEquals(a, b, 0), 0);
  EXPECT_EQ(AddCssSelectorCondition(b, "id", "", kCssAttrEquals), 1);
  EXPECT_EQ(CssSelectorEquals(a, b, 0), 1);  // names without regard to case, conditions in any order
  EXPECT_EQ(AddCssSelectorCondition(b, "before", nullptr, kCssPseudoBefore), 1);
  EXPECT_EQ(CssSelectorEquals(a, b, 0), 0);
  EXPECT_EQ(CssSelectorEquals(a, b, 1), 1);
  FreeCssSelector(a);
  FreeCssSelector(b);
}

}  // namespace
