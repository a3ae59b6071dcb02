// Numbers in a page that are no numbers a writer can hold ("nan", "inf", "1e999", twenty digits): every place of
// the import that turns a number of the page or of the options into an integer (font sizes in every unit and in the
// font shorthand, first-line indents, table and row sizes, a table's width in per cent of the cell around it, the
// table margins of the options) imports the page, with the value held to its range, and no conversion is undefined.
#include "import/htmlimport_fixture.h"

#include <string>
#include <vector>

namespace htmlimporttest {
namespace {

class HtmlNumbers : public HtmlImportTest {};

TEST_F(HtmlNumbers, NumbersThatAreNoNumbersAreHeldToTheirRange) {
  const char* const values[] = {"nan", "-nan", "inf", "-inf", "1e999", "-1e999", "1e308", "99999999999999999999",
                                "-99999999999999999999", "4294967296"};
  struct Place {
    const char* label;
    std::string before, after;
    const char* options;
  } places[] = {
      {"font-size pt", "<p style=\"font-size:", "pt\">x</p>", nullptr},
      {"font-size px", "<p style=\"font-size:", "px\">x</p>", nullptr},
      {"font-size em", "<p style=\"font-size:", "em\">x</p>", nullptr},
      {"font-size pc", "<p style=\"font-size:", "pc\">x</p>", nullptr},
      {"font-size %", "<p style=\"font-size:", "%\">x</p>", nullptr},
      {"font-size bare", "<p style=\"font-size:", "\">x</p>", nullptr},
      {"font shorthand pt", "<p style=\"font: bold ", "pt Arial\">x</p>", nullptr},
      {"font shorthand pc", "<p style=\"font: ", "pc serif\">x</p>", nullptr},
      {"font shorthand px", "<p style=\"font: ", "px serif\">x</p>", nullptr},
      {"span font-size", "<p>a<span style=\"font-size:", "pt\">x</span></p>", nullptr},
      {"link font-size pt", "<p><a href=\"http://example.com/\" style=\"font-size:", "pt\">x</a></p>", nullptr},
      {"link font-size em", "<p><a href=\"http://example.com/\" style=\"font-size:", "em\">x</a></p>", nullptr},
      {"text-indent %", "<p style=\"text-indent:", "%\">x</p>", nullptr},
      {"text-indent in", "<p style=\"text-indent:", "in\">x</p>", nullptr},
      {"table width %", "<table><tr><td><table width=\"", "%\"><tr><td>x</td></tr></table></td></tr></table>",
       nullptr},
      {"table style width", "<table style=\"width:", "in\"><tr><td>x</td></tr></table>", nullptr},
      {"cell width", "<table><tr><td width=\"", "\">x</td></tr></table>", nullptr},
      {"cell width %", "<table><tr><td width=\"", "%\">x</td></tr></table>", nullptr},
      {"row height", "<table><tr style=\"height:", "px\"><td>x</td></tr></table>", nullptr},
      {"row min-height", "<table><tr style=\"min-height:", "\"><td>x</td></tr></table>", nullptr},
  };
  for (const Place& place : places) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(place.label) + " " + value);
      NewItem();
      ASSERT_EQ(Import(place.before + value + place.after, place.options), 0);
      EXPECT_NE(Dump(Added()).find("'x'"), std::string::npos) << Dump(Added());
    }
  }
  // The table margins of the options.
  for (const char* value : values) {
    for (const char* option : {"TableMarginLeft=", "TableMarginRight="}) {
      SCOPED_TRACE(std::string(option) + value);
      NewItem();
      const std::string options = std::string(option) + value;
      ASSERT_EQ(Import("<table><tr><td>x</td></tr></table>", options.c_str()), 0);
      EXPECT_NE(Dump(Added()).find("'x'"), std::string::npos) << Dump(Added());
    }
  }
}

}  // namespace
}  // namespace htmlimporttest
