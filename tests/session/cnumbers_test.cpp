// Numbers written and read as the "C" locale has them, on a thread whose own locale has a decimal comma (the
// German locale the build makes; the thread's locale only, never the process's): the same text as in "C", and the
// thread's locale afterwards as it was.
#include <gtest/gtest.h>

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "session/cnumbers.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace cnumbers_test {
namespace {

TEST(NumbersOfC, ThreadWithADecimalCommaWritesAndReadsTheTextOfC) {
  const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
  ::setenv("LOCPATH", (std::string(dir != nullptr ? dir : ".") + "/locales").c_str(), 1);
  // glibc keeps the list of folders it made from LOCPATH (a small block it never frees).
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_NE(german, nullptr) << "the build made no de_DE.UTF-8 in its locales folder";
  std::thread([german] {
    uselocale(german);
    char text[64];
    std::snprintf(text, sizeof text, "%4.2f", 0.5);
    ASSERT_STREQ(text, "0,50");  // the thread's locale is in force

    struct Case {
      const char* format;
      double value;
      const char* written;
    } cases[] = {{"%4.2fin", 0.5, "0.50in"},        {"%3.1fem", 1.5, "1.5em"}, {"%g", 1234.5, "1234.5"},
                 {"%.17g", 0.1, "0.10000000000000001"}, {"%f", -3.75, "-3.750000"}, {"%e", 1e20, "1.000000e+20"},
                 {"%'.2f", 1234567.891, "1234567.89"}};
    for (const Case& k : cases) {
      EXPECT_EQ(FormatC(text, sizeof text, k.format, k.value), static_cast<int>(std::string(k.written).size()));
      EXPECT_STREQ(text, k.written) << k.format;
      EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), german);
    }
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    PrintC(file, "value of %f below minimum of %g", 2.5, 0.25);
    std::rewind(file);
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, n), "value of 2.500000 below minimum of 0.25");
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), german);

    EXPECT_EQ(std::strtod("0.5", nullptr), 0.0);  // the thread's own reading stops at the point
    char* end = nullptr;
    const char* input = "0.5in";
    EXPECT_EQ(ReadDoubleC(input, &end), 0.5);
    EXPECT_EQ(end, input + 3);
    const char* comma = "1,5";
    EXPECT_EQ(ReadDoubleC(comma, &end), 1.0);
    EXPECT_EQ(end, comma + 1);
    EXPECT_EQ(ReadDoubleC(" -2.25e1"), -22.5);
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), german);
    uselocale(LC_GLOBAL_LOCALE);
  }).join();
  freelocale(german);
}

}  // namespace
}  // namespace cnumbers_test
