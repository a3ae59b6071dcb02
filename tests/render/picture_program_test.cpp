// bench/programs/zelto_picture as a user runs it: a note holding a picture, saved in the store, rendered by a
// program linking libzelto.so to an XHTML fragment with the picture's bytes as a data URI, against coreutils'
// base64 of the same bytes; a note or item it cannot read is a failure, not an empty document.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/records/cdrecords.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace picture_program_test {
namespace {

class PictureProgramTest : public testkit::ZeltoTest {
 protected:
  static std::string Program() {
    const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bench/zelto_picture";
  }

  // Standard output of the command; *status gets its exit status.
  static std::string Run(const std::string& command, int* status) {
    FILE* p = testkit::Popen(command.c_str(), "r");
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

TEST_F(PictureProgramTest, WritesEachStoredPictureAsADataUriOfItsType) {
  const std::string png = "\x89PNG\r\n\x1a\n", gif = "GIF89a", jpeg = "\xFF\xD8\xFF\xE0";
  struct Case {
    size_t size;
    std::string head;
    uint16_t type;
    std::string word;
  } cases[] = {
      {1, png, kImagePNG, "png"},          {2, png, kImagePNG, "png"},
      {57, png, kImagePNG, "png"},         {10240, gif, kImageGIF, "gif"},
      {10241, jpeg, kImageJPEG, "jpeg"},   {3 * 10240 + 1, png, kImagePNG, "png"},
      {(2u << 20) + 12345, png, kImagePNG, "png"},
  };
  testkit::TestDb db("pictures.nsf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = Bytes(c.size, c.head);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Graphic(c.type, 64, 48, bytes);
    const auto& records = b.Records();
    const NOTEID id =
        db.Note().RichTextValues("Body", std::string_view(reinterpret_cast<const char*>(records.data()),
                                                          records.size())).Save();
    ASSERT_NE(id, 0u);
    const std::string path = WriteFile("picture-" + std::to_string(c.size), bytes);
    int status = -1;
    const std::string html = Run("'" + Program() + "' pictures.nsf " + std::to_string(id), &status);
    EXPECT_EQ(status, 0);
    const std::string want = Run("base64 -w0 '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    const std::string head = "src=\"data:image/" + c.word + ";base64,";
    const size_t at = html.find(head);
    ASSERT_NE(at, std::string::npos) << html.substr(0, 200);
    const size_t end = html.find('"', at + head.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(html.substr(at + head.size(), end - at - head.size()), want);
  }
}

TEST_F(PictureProgramTest, FailsOnANoteOrItemItCannotRead) {
  testkit::TestDb db("pictures.nsf");
  const NOTEID id = db.Note().Text("Subject", "no body").Save();
  ASSERT_NE(id, 0u);
  // no such database, no such note, a note without the item, no note id
  const std::string cases[] = {"missing.nsf " + std::to_string(id), "pictures.nsf 0x7FFFF0",
                               "pictures.nsf " + std::to_string(id), "pictures.nsf " + std::to_string(id) + " Body2",
                               "pictures.nsf twelve"};
  for (const std::string& args : cases) {
    int status = -1;
    EXPECT_EQ(Run("'" + Program() + "' " + args + " 2>/dev/null", &status), "") << args;
    EXPECT_EQ(status, 1) << args;
  }
}

}  // namespace
}  // namespace picture_program_test
