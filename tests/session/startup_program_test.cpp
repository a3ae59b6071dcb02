// Programs a user writes against libzelto.so (bench/programs), as whole processes: a program that only opens a
// session maps none of the libraries that single features use, and those features still work when the program
// first runs them (the HTML import, which needs the HTML parser's library, here).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"

namespace startup_program_test {
namespace {

class StartupProgramTest : public testkit::ZeltoTest {
 protected:
  static std::string Program(const char* name) {
    const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bench/" + name;
  }
  static int ExitStatus(const std::string& command) {
    const int raw = testkit::System(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

TEST_F(StartupProgramTest, OpeningASessionMapsNoLibraryOfASingleFeature) {
  EXPECT_EQ(testkit::Shell("'" + Program("zelto_start") + "'"), "session 5.6\n");
  // What the dynamic loader maps for the program before it runs.
  const std::string mapped = testkit::Shell("LD_TRACE_LOADED_OBJECTS=1 '" + Program("zelto_start") + "'");
  ASSERT_TRUE(testkit::Contains(mapped, "libzelto.so")) << mapped;
  ASSERT_TRUE(testkit::Contains(mapped, "libzelto_platform.so")) << mapped;
  for (const char* later : {"libtidy", "libminizip", "libpng", "libicu", "libgd", "libgif", "libjpeg", "libdeflate"})
    EXPECT_FALSE(testkit::Contains(mapped, later)) << later << " is mapped at start:\n" << mapped;
}

TEST_F(StartupProgramTest, ImportsHtmlWithTheParserLoadedOnFirstUse) {
  testkit::TestDb db("start.nsf");
  const NOTEID id = db.Note().Text("Subject", "import").Save();
  ASSERT_NE(id, 0u);
  db.Close();
  const std::string html = WriteFile("page.html",
                                     "<html><body><p>Grüße <b>bold</b></p><table><tr><td>cell one</td><td>cell two"
                                     "</td></tr></table><ul><li>item</li></ul></body></html>");
  ASSERT_EQ(ExitStatus("'" + Program("zelto_htmlimport") + "' start.nsf " + std::to_string(id) + " '" + html + "'"),
            0);
  auto session = NewSession();
  const testkit::StoredRender r = testkit::RenderStoredItem(session.get(), "start.nsf", id, "Body", "XHTML 1.0", "");
  ASSERT_EQ(r.status, 0);
  for (const char* text : {"Gr&uuml;&szlig;e", "<b>bold</b>", "cell one", "cell two", "item"})
    EXPECT_TRUE(testkit::Contains(r.text, text)) << text << " not in:\n" << r.text;
  EXPECT_TRUE(testkit::Contains(r.text, "<table")) << r.text;
  EXPECT_TRUE(r.validation.valid) << r.text;
}

}  // namespace
}  // namespace startup_program_test
