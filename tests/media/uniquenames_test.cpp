// Many files of one name attached in one edit: each gets a name of its own, and after the save every attachment,
// read back from the reopened note, equals its file (cmp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "builders/builder_fixture.h"
#include "media/attachments.h"
#include "testkit/shell.h"

namespace enginetest {
namespace {

class UniqueNamesTest : public BuilderRunTest {};

TEST_F(UniqueNamesTest, FourHundredSameNamedFilesKeepTheirOwnNamesAndBytes) {
  constexpr int kFiles = 400;
  std::vector<std::string> sources;
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = PathIn("src" + std::to_string(i));
    ::mkdir(folder.c_str(), 0755);
    std::string bytes = "file " + std::to_string(i) + "\n";
    bytes.append(static_cast<size_t>(i * 37 % 1000), static_cast<char>('a' + i % 26));
    sources.push_back(WriteFile("src" + std::to_string(i) + "/Same Name.txt", bytes));
  }
  MakeItem(TextParagraphs(2));
  // one taken in any case beforehand: the first file must not get it either
  ZeltoRTChunk* chunk = Define("Paragraph 2");
  ASSERT_EQ(chunk->AppendFileAttachment(sources[0].c_str(), "SAME NAME.TXT", 1, "Sign=No UseGraphic="), 0);
  // appended at the item's end, the records kept in memory until the save: added to rather than walked again
  ASSERT_EQ(item_->SetPropertyNumber("CacheRecords", 1), 0);
  ZeltoRTChunk* everything = Define("Everything");
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(everything->AppendFileAttachment(sources[i].c_str(), nullptr, 1, "Sign=No UseGraphic="), 0) << i;
  ASSERT_EQ(item_->Commit(), 0);
  Save();
  size_t hotspots = 0;
  for (const Rec& r : StoredRecords<Rec>()) hotspots += r.signature == SIG_CD_HOTSPOTBEGIN;
  EXPECT_EQ(hotspots, static_cast<size_t>(kFiles + 1));
  NotesCloseNote(item_->note);
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);

  std::vector<std::string> names;
  ASSERT_EQ(ListAttachmentNames(item_->note, &names), 0);
  ASSERT_EQ(names.size(), static_cast<size_t>(kFiles + 1));
  std::set<std::string> folded;
  for (std::string name : names) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    folded.insert(name);
  }
  EXPECT_EQ(folded.size(), names.size()) << "names differ in more than case";
  EXPECT_EQ(names[0], "SAME NAME.TXT");
  EXPECT_EQ(names[1], "Att0.txt");
  EXPECT_EQ(names[kFiles], "Att" + std::to_string(kFiles - 1) + ".txt");
  // attachment k+1 holds file k: all compared by one cmp run per pair in one shell
  std::string script = "set -e";
  for (int i = 0; i < kFiles; ++i) {
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(ReadAttachmentToBuffer(item_->note, names[i + 1].c_str(), &buffer, &size, 0), 0) << names[i + 1];
    const std::string out = WriteFile("back" + std::to_string(i), std::string(buffer, size));
    std::free(buffer);
    script += "; cmp '" + out + "' '" + sources[i] + "'";
  }
  EXPECT_EQ(testkit::System(script.c_str()), 0);
}

}  // namespace
}  // namespace enginetest
