// tools/zelto_datauri as a user runs it: a picture file in, an XHTML fragment with the file's bytes as a data URI
// out, against coreutils' base64 of the same file; a file that cannot be read is a failure, not an empty picture.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "testkit/fixture.h"

namespace {

class DataUriToolTest : public testkit::ZeltoTest {
 protected:
  static std::string Program() {
    const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/tools/zelto_datauri";
  }

  // Standard output of the command; *status gets its exit status.
  static std::string Run(const std::string& command, int* status) {
    FILE* p = ::popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    std::string out;
    char buf[65536];
    size_t n;
    while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int raw = p != nullptr ? ::pclose(p) : -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
  }

  static std::string Bytes(size_t n, const std::string& head) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::string s = head.substr(0, n);
    while (s.size() < n) s += static_cast<char>(rng() & 0xFF);
    return s;
  }
};

TEST_F(DataUriToolTest, WritesTheFileAsADataUriOfItsType) {
  const std::string png = "\x89PNG\r\n\x1a\n", gif = "GIF89a", jpeg = "\xFF\xD8\xFF\xE0";
  struct Case {
    size_t size;
    std::string head;
    std::string word;
  } cases[] = {
      {1, png, "png"},  {2, png, "png"},         {57, png, "png"},        {10240, gif, "gif"},
      {10241, jpeg, "jpeg"}, {3 * 10240 + 1, png, "png"}, {(2u << 20) + 12345, png, "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = WriteFile("picture-" + std::to_string(c.size), Bytes(c.size, c.head));
    int status = -1;
    const std::string html = Run("'" + Program() + "' '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    const std::string want = Run("base64 -w0 '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    const std::string head = "<img src=\"data:image/" + c.word + ";base64,";
    ASSERT_EQ(html.compare(0, head.size(), head), 0) << html.substr(0, 80);
    const size_t end = html.find('"', head.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(html.substr(head.size(), end - head.size()), want);
  }
}

TEST_F(DataUriToolTest, FailsOnAFileItCannotRead) {
  const std::string empty = WriteFile("empty", "");
  for (const std::string& path : {PathIn("missing"), empty}) {
    int status = -1;
    EXPECT_EQ(Run("'" + Program() + "' '" + path + "' 2>/dev/null", &status), "") << path;
    EXPECT_EQ(status, 1) << path;
  }
}

}  // namespace
