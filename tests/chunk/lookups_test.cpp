// The small lookups: MIME types, quote characters, reserved words, the default form's title, blank text.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>

#include "chunk/lookups.h"
#include "session/property.h"
#include "media/zipstorage.h"
#include "session/lsxsessi.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// The text after the last dot is the lookup key, so "a.b.JPEG" is looked up as "JPEG", and case is
// ignored. A text without a dot is itself the key, which is why "gif" finds a type and "name"
// doesn't. Any miss, empty text or null gives application/octet-stream.
TEST(Lookups, MimeTypeOfExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"report.PDF", "application/pdf"},
      {"C:\\data\\old.cdf", "application/x-cdf"},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"name.", "application/octet-stream"},  // looked up whole
      {"name", "application/octet-stream"},
      {"gif", "image/gif"},                   // the whole text is an extension
      {"a.b.JPEG", "image/jpeg"},
      {"archive.zip", "application/zip"},
      {"x.acx", "application/internet-property-stream"},  // first row
      {"x.zip", "application/zip"},                       // last row
      {"x.xof", "x-world/x-vrml"},
      {"", "application/octet-stream"},
      {nullptr, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetMimeTypeForExtension(c.path), c.type) << (c.path ? c.path : "null");
}

TEST(Lookups, TablesAreSortedAndEveryRowIsFound) {
  uint16_t count = 0;
  const mimetype_row* rows = MimeTypeTable(&count);
  EXPECT_EQ(count, 221);
  // The table ends with a row whose extension is null, and `count` leaves that row out.
  EXPECT_EQ(rows[count].extension, nullptr);
  for (uint16_t i = 0; i < count; ++i) {
    // Strictly less, so two extensions differing only in case would fail too.
    if (i > 0) EXPECT_LT(strcasecmp(rows[i - 1].extension, rows[i].extension), 0) << rows[i].extension;
    std::string name = std::string("file.") + rows[i].extension;
    EXPECT_STREQ(GetMimeTypeForExtension(name.c_str()), rows[i].type) << name;
  }
  const char* const* words = ReservedWordTable(&count);
  EXPECT_EQ(count, 65);
  EXPECT_EQ(words[count], nullptr);
  for (uint16_t i = 0; i < count; ++i) {
    // Reserved words are ordered by byte value, not case-insensitively as the extensions are:
    // "NaN" sorts before "yield" because capitals come first in ASCII.
    if (i > 0) EXPECT_LT(std::strcmp(words[i - 1], words[i]), 0) << words[i];
    EXPECT_EQ(IsNotJavaScriptReservedWord(words[i]), 0) << words[i];
  }
}

// The quote is the first of ' " | that doesn't occur within `length` bytes, else ~. For "a'\"|"
// with length 2 only a and ' are seen, so " is chosen.
TEST(Lookups, QuoteCharReservedWordsBlankText) {
  const struct {
    const char* text;
    int length;
    char quote;
  } quotes[] = {
      {"plain", 5, '\''}, {"it's", 4, '"'}, {"'\"", 2, '|'}, {"'\"|", 3, '~'}, {"'\"|", 0, '\''}, {"a'\"|", 2, '"'},
  };
  for (const auto& q : quotes) EXPECT_EQ(ChooseQuoteChar(q.text, q.length), q.quote) << q.text << " " << q.length;

  // Case matters here, and null gives 0 just as a reserved word does, while empty text gives 1.
  const struct {
    const char* name;
    int result;
  } words[] = {{"yield", 0}, {"Yield", 1}, {"NaN", 0}, {"nan", 1}, {"Infinity", 0}, {"myVar", 1},
               {"zzz", 1},   {"", 1},      {nullptr, 0}};
  for (const auto& w : words) EXPECT_EQ(IsNotJavaScriptReservedWord(w.name), w.result) << (w.name ? w.name : "null");

  // Spaces and tabs are blank, a newline is not.
  EXPECT_EQ(IsBlankText(" \t  ", 4), 1);
  EXPECT_EQ(IsBlankText("", 0), 1);
  EXPECT_EQ(IsBlankText(" \n ", 3), 0);
  EXPECT_EQ(IsBlankText("  x", 2), 1);  // only the first `length` bytes count
}

class DefaultFormTitleTest : public testkit::ZeltoTest {};

TEST_F(DefaultFormTitleTest, ZipEntryDataIsTheReadEntrysBuffer) {
  EXPECT_EQ(GetZipEntryData(nullptr), nullptr);
  // Declared before both storages, so it is destroyed after them.
  LSXLsiSession session;
  zipstorage zip(&session);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "a.txt", "hello", 5, 1, 1, 0), 0);
  // A zip's central directory comes last, so the writer is closed before its bytes go to the
  // reader.
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  zipstorage reader(&session);
  ASSERT_EQ(ZipLoadFromBuffer(&reader, zip.buffer, zip.used), 0);
  ASSERT_EQ(ZipOpenReader(&reader), 0);
  zipentry_info* entry = ZipListEntries(&reader);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetZipEntryData(entry), nullptr);  // listed, not read yet
  ASSERT_EQ(ZipReadEntry(&reader, entry, 0), 0);
  ASSERT_NE(GetZipEntryData(entry), nullptr);
  // The entry's length bounds the text; no terminator is relied on.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetZipEntryData(entry)), entry->length), "hello");
}

TEST_F(DefaultFormTitleTest, FirstValueOfTheDefaultFormsTitle) {
  testkit::TestDb db("forms.nsf");
  // Starts non-empty so that the check for "" after the failed lookup means something.
  char buffer[64] = "junk";
  EXPECT_EQ(GetDefaultFormTitle(NULLHANDLE, buffer), 257);
  EXPECT_EQ(GetDefaultFormTitle(db.handle(), nullptr), 257);
  EXPECT_NE(GetDefaultFormTitle(db.handle(), buffer), 0);  // no form yet
  EXPECT_STREQ(buffer, "");

  // A form without the default class bit, saved first, must not be picked.
  db.Design(kNoteClassForm, "Other", nullptr);
  db.Note().Class(kNoteClassForm | kNoteClassDefault).TextList("$TITLE", {"Memo", "M"}).Save();
  ASSERT_EQ(GetDefaultFormTitle(db.handle(), buffer), 0);
  EXPECT_STREQ(buffer, "Memo");
}

}  // namespace
