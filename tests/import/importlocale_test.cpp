// A program in "C" started with LANG=de_DE.UTF-8: while one thread imports HTML, another formats and reads numbers.
// The import must never change the process's locale, not even for a moment: the other thread never writes or reads
// a decimal comma, and the locale is "C" after the import. The German locale is made by the build
// in its own folder (LOCPATH).
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "import/htmlimport_fixture.h"
#include "testkit/storedrender.h"

namespace importlocale_test {
namespace {

// Environment variables set for one scope and put back after it.
class EnvironmentScope {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvironmentScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Lengths with fractions, a table and a list: every import creates a parser document.
const char kPage[] = R"(<html><head><style>p.x { margin-left: 0.75in }</style></head><body>
<p style="margin-left: 0.5in; font-size: 1.5em">Half an inch in</p><p class="x">Three quarters</p>
<table style="width: 75.5%"><tr><td width="33.3%">a</td><td>b</td></tr></table>
<ul><li>one</li><li style="font-size: 0.8em">two</li></ul></body></html>)";

class ImportLocale : public htmlimporttest::HtmlImportTest {};

TEST_F(ImportLocale, AnotherThreadNeverSeesTheEnvironmentsDecimalCommaWhileHtmlIsImported) {
  const char* binary = std::getenv("ZELTO_TEST_BINARY_DIR");
  const std::string locales = std::string(binary != nullptr ? binary : ".") + "/locales";
  ASSERT_TRUE(std::filesystem::exists(locales + "/de_DE.UTF-8/LC_NUMERIC"))
      << "the build made no de_DE.UTF-8 in " << locales;
  EnvironmentScope environment;
  environment.Set("LOCPATH", locales.c_str());
  environment.Set("LANG", "de_DE.UTF-8");
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"}) environment.Set(name, nullptr);
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

  // The environment's locale does write a comma: a child process that takes it shows it (taken here, the C
  // library would keep a little of the folder's name for good).
  {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char text[32] = "";
      if (std::setlocale(LC_ALL, "") != nullptr) std::snprintf(text, sizeof text, "%.2f", 1.5);
      const ssize_t written = ::write(ends[1], text, std::strlen(text));
      ::_exit(written >= 0 ? 0 : 1);
    }
    ::close(ends[1]);
    char text[32] = "";
    const ssize_t n = ::read(ends[0], text, sizeof text - 1);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), "1,50") << "the environment's locale";
  }

  std::atomic<bool> done{false};
  std::atomic<long> formatted{0}, commas{0}, misread{0};
  std::thread numbers([&] {
    char text[32];
    while (!done.load(std::memory_order_relaxed)) {
      std::snprintf(text, sizeof text, "%.2f", 1.5);
      if (std::strcmp(text, "1.50") != 0) commas.fetch_add(1);
      if (std::strtod("2.25", nullptr) != 2.25) misread.fetch_add(1);
      formatted.fetch_add(1, std::memory_order_relaxed);
    }
  });
  NotesStatus worst = 0;
  for (int i = 0; i < 60; ++i) {
    if (i % 15 == 0) NewItem();  // a fresh item now and then: the work stays the parser's
    const NotesStatus s = chunk_->AppendHTML("INLINE", kPage, nullptr);
    if (s != 0) worst = s;
  }
  done = true;
  numbers.join();

  EXPECT_EQ(worst, 0);
  EXPECT_GT(formatted.load(), 1000) << "the other thread hardly ran";
  EXPECT_EQ(commas.load(), 0) << "of " << formatted.load() << " numbers written";
  EXPECT_EQ(misread.load(), 0) << "of " << formatted.load() << " numbers read";
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  // What was imported is there.
  Save();
  EXPECT_NE(AddedText().find("Three quarters"), std::string::npos) << AddedText();
}

// The character-set prescan finds a page's <meta> by telling tag names as "C" does: under a Latin-1 locale the byte
// 0xE9 is a letter, and a "<\xE9" would start a tag that swallows the <meta> in its attribute.
TEST_F(ImportLocale, CharsetPrescanTellsTagNamesAsC) {
  const char* binary = std::getenv("ZELTO_TEST_BINARY_DIR");
  const std::string locales = std::string(binary != nullptr ? binary : ".") + "/locales";
  ASSERT_TRUE(std::filesystem::exists(locales + "/de_DE.ISO-8859-1/LC_CTYPE"))
      << "the build made no de_DE.ISO-8859-1 in " << locales;
  const std::string page =
      "<html><head><title>t</title><\xE9 a=\"<meta charset='koi8-r'>\"></head><body><p>\xF0\xD2\xC9\xD7\xC5\xD4"
      "</p></body></html>";
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // the KOI8-R word in UTF-8
  ASSERT_EQ(Import(page), 0);
  const std::string inC = AddedText();
  ASSERT_NE(inC.find(testkit::LmbcsOf(privet)), std::string::npos) << inC;

  EnvironmentScope environment;
  environment.Set("LOCPATH", locales.c_str());
  for (const char* locale : {"de_DE.ISO-8859-1", "tr_TR.UTF-8"}) {
    SCOPED_TRACE(locale);
    NewItem();
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    const NotesStatus s = Import(page);
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(s, 0);
    EXPECT_EQ(AddedText(), inC);
  }
}

}  // namespace
}  // namespace importlocale_test
