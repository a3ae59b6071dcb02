// A program that imports HTML and then writes every format, run as a whole process (bench/programs/
// zelto_everyformat) under a caller's locale with a decimal comma: in its environment only (the program stays in
// "C"), or set by the program itself for LC_NUMERIC. The import must leave the program's locale as it was, and
// every output (XHTML and HTML renders, CSV, JSON, XML, iCalendar) must be the same bytes as the program's in "C".
// The German locale is made by the build in its own folder (LOCPATH), never installed on the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/time/timedate.h"
#include "testkit/childprocess.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace callerlocale_test {
namespace {

namespace fs = std::filesystem;
namespace td = zelto_platform::timedate;

// Lengths with fractions in every place the import reads them: inline styles, a style sheet, list and table
// widths, centimetres, points, ems and percentages.
const char kPage[] = R"(<html><head><style>
p.hanging { margin-left: 0.75in; text-indent: -0.25in }
td { padding: 0.05in }
</style></head><body>
<p style="margin-left: 0.5in; font-size: 1.5em">Half an inch in, one and a half em</p>
<p class="hanging" style="margin-right: 12.5%">Three quarters in, hanging a quarter</p>
<div style="margin-left: 1.5cm; padding-left: 0.5em">One and a half centimetres</div>
<p style="font-size: 13.5pt">Thirteen and a half points</p>
<ul style="margin-left: 2.5em"><li>one</li><li style="font-size: 0.8em">two</li></ul>
<ol><li>first<ol><li>nested</li></ol></li></ol>
<table style="width: 75.5%" border="1"><tr><td style="width: 2.25in">a</td><td width="33.3%">b</td></tr></table>
</body></html>
)";

const char* const kOutputs[] = {"render.xhtml", "render.html", "rows.csv", "rows.json", "rows.xml", "entry.ics"};

class CallerLocale : public testkit::ZeltoTest {
 protected:
  static std::string BinaryDir() {
    const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
    return dir != nullptr ? dir : ".";
  }
};

TEST_F(CallerLocale, ImportKeepsTheProgramsLocaleAndEveryOutputIsTheBytesOfC) {
  const std::string locales = BinaryDir() + "/locales";
  ASSERT_TRUE(fs::exists(locales + "/de_DE.UTF-8/LC_NUMERIC"))
      << "the build made no de_DE.UTF-8 in " << locales << " (localedef and the locales package are needed)";
  const std::string program = BinaryDir() + "/bench/zelto_everyformat";
  ASSERT_TRUE(fs::exists(program)) << program;

  NOTEID noteId = 0, entryId = 0;
  {
    testkit::TestDb db("base.nsf");
    noteId = db.Note().Text("Form", "Memo").Text("Subject", "Imported page").Number("Amount", 1234.5).Save();
    db.Note().Text("Form", "Memo").Text("Subject", "Small").Number("Amount", 0.25).Save();
    entryId = db.Note()
                  .Text("Form", "Appointment")
                  .Text("Subject", "Meeting")
                  .Number("Amount", -3.75)
                  .Time("StartDateTime", td::FromUnix(1736069400, 0, 0, false))
                  .Time("EndDateTime", td::FromUnix(1736073000, 0, 0, false))
                  .Time("PostedDate", td::FromUnix(1736000000, 0, 0, false))
                  .Save();
    ASSERT_NE(noteId, 0u);
    ASSERT_NE(entryId, 0u);
  }  // closed: the file holds everything, and each run below gets a copy of its own
  const std::string page = WriteFile("page.html", kPage);

  // The caller's environment is set whole: nothing of the environment the tests run in gets through.
  const std::vector<std::pair<std::string, std::string>> cleared = {
      {"LOCPATH", locales}, {"LANG", "C"}, {"LC_ALL", ""}, {"LC_NUMERIC", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* numeric;  // the program's own LC_NUMERIC, or none
    const char* locale;   // the program's locale before and after the import
  } cases[] = {
      {"c", {}, nullptr, "C"},
      {"lang", {{"LANG", "de_DE.UTF-8"}}, nullptr, "C"},
      {"lc_all", {{"LC_ALL", "de_DE.UTF-8"}}, nullptr, "C"},
      {"numeric", {{"LANG", "de_DE.UTF-8"}},
       "de_DE.UTF-8", "LC_CTYPE=C;LC_NUMERIC=de_DE.UTF-8;LC_TIME=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C;"
                      "LC_PAPER=C;LC_NAME=C;LC_ADDRESS=C;LC_TELEPHONE=C;LC_MEASUREMENT=C;LC_IDENTIFICATION=C"},
  };
  std::vector<std::vector<std::string>> outputs;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string database = std::string(k.name) + ".nsf";
    const std::string folder = PathIn(std::string("out_") + k.name);
    fs::copy_file(PathIn("base.nsf"), PathIn(database));
    fs::create_directory(folder);
    std::vector<std::string> argv = {program, database, std::to_string(noteId), std::to_string(entryId), page,
                                     folder};
    if (k.numeric != nullptr) argv.emplace_back(k.numeric);
    std::vector<std::pair<std::string, std::string>> environment = cleared;
    environment.insert(environment.end(), k.environment.begin(), k.environment.end());
    testkit::ChildProcess run;
    run.Start(argv, environment);
    ASSERT_TRUE(run.ExitedWell()) << run.Output();
    EXPECT_EQ(run.Output(), std::string("locale before: ") + k.locale + "\nlocale after: " + k.locale + "\n");
    std::vector<std::string> texts;
    for (const char* name : kOutputs) texts.push_back(ReadFile(folder + "/" + name));
    outputs.push_back(std::move(texts));
  }

  // The outputs in "C" carry the numbers the comparison is about.
  const std::vector<std::string>& c = outputs[0];
  for (size_t i = 0; i < std::size(kOutputs); ++i) EXPECT_FALSE(c[i].empty()) << kOutputs[i];
  for (const char* number : {"margin-left: 0.50in", "text-indent: -0.25in", "margin-left: 0.67in"})
    EXPECT_NE(c[0].find(number), std::string::npos) << number << " not in:\n" << c[0];
  EXPECT_NE(c[2].find("1234.5"), std::string::npos) << c[2];
  EXPECT_NE(c[3].find("-3.75"), std::string::npos) << c[3];
  EXPECT_NE(c[5].find("BEGIN:VCALENDAR"), std::string::npos) << c[5];
  for (size_t run = 1; run < outputs.size(); ++run) {
    for (size_t i = 0; i < std::size(kOutputs); ++i)
      EXPECT_EQ(outputs[run][i], c[i]) << cases[run].name << ": " << kOutputs[i] << " differs from the one in C";
  }
}

}  // namespace
}  // namespace callerlocale_test
