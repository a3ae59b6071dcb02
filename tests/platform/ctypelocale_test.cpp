// Letters are told as the "C" locale tells them, whatever LC_CTYPE the program set: attachment icons (the label of
// the extension on the page) and canonical names (a last component of two letters is a country) come out as the
// same bytes under a Turkish locale (whose "i" has no ASCII capital) and under a Latin-1 one (whose bytes from 0xC0
// up are letters, the bytes of UTF-8 and LMBCS characters among them) as in "C". The locales are made by the build
// in its own folder (LOCPATH).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/assist/icondraw.h"
#include "platform/names/names.h"
#include "testkit/fixture.h"

namespace ctypelocale_test {
namespace {

// The program's locale set for one scope (from the build's folder of locales), "C" again after it.
class ProgramLocale {
 public:
  explicit ProgramLocale(const char* name) {
    const char* binary = std::getenv("ZELTO_TEST_BINARY_DIR");
    const std::string locales = std::string(binary != nullptr ? binary : ".") + "/locales";
    ::setenv("LOCPATH", locales.c_str(), 1);
    set_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ProgramLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  bool Set() const { return set_; }

 private:
  bool set_ = false;
};

// Extensions whose labels differ when the locale tells the letters, and names whose last component is or is not a
// country.
const char* const kExtensions[] = {"zip", "ZIP", "ini", "INI", "Ini", "xls", "i", "t\xC3\xA9x", "\xC4\xD6",
                                   "\xE9t\xE9", "tx\xFDt", "a1b2c3d"};
const char* const kNames[] = {
    "John/Sales/Acme/\xC4\xD6",  // two Latin-1 letters: not a country in "C"
    "John/Sales/Acme/DE",        // a country
    "John/Acme/\xC3\xA9",        // the two bytes of one UTF-8 letter
    "John/Acme/i\xFD",
    "Ann Lee/Acme/\xC4\xD6@Mail",
    "CN=John/OU=Sales/O=Acme/C=\xC4\xD6",
    "\xC4\xD6",
};

struct Results {
  std::vector<std::optional<std::string>> icons;  // GIF, or none when the drawing failed
  std::vector<std::string> names;                 // canonical form, or the status
};

Results Compute() {
  Results r;
  for (const char* extension : kExtensions) {
    std::string gif(65406, '\0');
    uint32_t length = static_cast<uint32_t>(gif.size());
    // one caption for all: the picture tells the extensions apart
    const NotesStatus st = AnnotateGifToBuffer(nullptr, "attached file", gif.data(), &length, 1, 10, extension,
                                               nullptr, nullptr, nullptr, nullptr);
    r.icons.push_back(st == 0 ? std::optional<std::string>(gif.substr(0, length)) : std::nullopt);
  }
  for (const char* name : kNames) {
    char out[kMaxUserName] = "";
    WORD length = 0;
    const NotesStatus st = NotesCanonicalizeName(0, name, nullptr, out, sizeof out, &length);
    r.names.push_back(st == 0 ? std::string(out, length) : "status " + std::to_string(st));
  }
  return r;
}

class CtypeLocale : public testkit::ZeltoTest {};

TEST_F(CtypeLocale, IconLabelsAndCanonicalNamesAreTheBytesOfC) {
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  const Results c = Compute();
  // What "C" gives: the label is the extension in ASCII capitals, so the case of the extension makes no
  // difference, and two bytes that are no ASCII letters are no country.
  for (size_t i = 0; i < std::size(kExtensions); ++i) ASSERT_TRUE(c.icons[i].has_value()) << kExtensions[i];
  EXPECT_TRUE(*c.icons[0] == *c.icons[1]) << "zip and ZIP";
  EXPECT_TRUE(*c.icons[2] == *c.icons[3]) << "ini and INI";
  EXPECT_TRUE(*c.icons[2] == *c.icons[4]) << "ini and Ini";
  EXPECT_FALSE(*c.icons[0] == *c.icons[2]) << "zip and ini";
  EXPECT_EQ(c.names[0], "CN=John/OU=Sales/OU=Acme/O=\xC4\xD6");
  EXPECT_EQ(c.names[1], "CN=John/OU=Sales/O=Acme/C=DE");
  EXPECT_EQ(c.names[2], "CN=John/OU=Acme/O=\xC3\xA9");

  for (const char* locale : {"tr_TR.UTF-8", "de_DE.ISO-8859-1"}) {
    SCOPED_TRACE(locale);
    Results other;
    {
      ProgramLocale scope(locale);
      ASSERT_TRUE(scope.Set()) << "the build made no " << locale << " (localedef and the locales package are needed)";
      other = Compute();
    }
    for (size_t i = 0; i < std::size(kExtensions); ++i)
      EXPECT_TRUE(other.icons[i] == c.icons[i]) << "the icon of the extension \"" << kExtensions[i] << "\" differs";
    for (size_t i = 0; i < std::size(kNames); ++i) EXPECT_EQ(other.names[i], c.names[i]) << kNames[i];
  }
}

}  // namespace
}  // namespace ctypelocale_test
