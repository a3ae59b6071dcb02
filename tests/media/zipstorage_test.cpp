// Archives built in memory, attached to a note, saved, read back and checked by the standard unzip tool; the
// buffer's growth rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "media/attachments.h"
#include "media/zipstorage.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

class ZipStorageTest : public testkit::ZeltoTest {
 protected:
  std::string Run(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) EXPECT_EQ(::pclose(p), 0) << command;
    return out;
  }
};

TEST_F(ZipStorageTest, RoundTripThroughANote) {
  testkit::TestDb db("zip.nsf");
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  const std::string bigPath = WriteFile("big.bin", big);
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "a.txt", "hello", 5, 1, 1, 0), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "dir/", "", 0, 1, 1, 0), 0);
  ASSERT_EQ(ZipAddFile(nullptr, &zip, "dir/big.bin", bigPath.c_str()), 0);
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), 0);
  ASSERT_EQ(ZipAttachToNote(&zip, db.handle(), note, "pack.zip"), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
  char* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(ReadAttachmentToBuffer(note, "pack.zip", &bytes, &size, 0), 0);
  const std::string zipPath = WriteFile("pack.zip", std::string(bytes, size));
  std::free(bytes);
  NotesCloseNote(note);
  EXPECT_NE(Run("unzip -t '" + zipPath + "'").find("No errors detected"), std::string::npos);
  EXPECT_EQ(Run("unzip -p '" + zipPath + "' a.txt"), "hello");
  EXPECT_EQ(Run("unzip -p '" + zipPath + "' dir/big.bin"), big);
  EXPECT_EQ(ZipAttachToNote(&zip, db.handle(), NULLHANDLE, nullptr), 257);
}

TEST_F(ZipStorageTest, BufferGrowsByHalfOrByTheWholeNeed) {
  zipstorage full(nullptr);
  ASSERT_EQ(ZipCreate(&full, 0, nullptr), 0);
  full.cursor = full.used = kZipInitialCapacity;  // as if full
  std::string one(1, 'x');
  EXPECT_EQ(ZipStorageWriteBytes(&full, one.data(), 1), 1u);
  EXPECT_EQ(full.capacity, 24576u);
  zipstorage fresh(nullptr);
  ASSERT_EQ(ZipCreate(&fresh, 0, nullptr), 0);
  fresh.cursor = 0;
  std::string many(40000, 'y');
  EXPECT_EQ(ZipStorageWriteBytes(&fresh, many.data(), 40000), 40000u);
  EXPECT_EQ(fresh.capacity, 56384u);
}

}  // namespace
