// Archives built in memory, attached to a note, saved, read back and checked by the standard unzip tool; the
// buffer's growth rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "platform/records/le.h"

#include "media/attachments.h"
#include "media/zipstorage.h"
#include "session/lsxsessi.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Exercises zipstorage from both ends: archives are written entry by entry into a growing memory
// buffer and checked with the unzip tool, or loaded from a buffer or file, listed, read and
// extracted. Writing goes ZipCreate, the adds, then ZipCloseWriter, after which buffer and used
// hold the finished archive. Reading goes load, ZipOpenReader, ZipListEntries, and only then a
// lookup, a read or ZipExtractAll. The fixture's shell helper prepares folders and inspects
// results, so what the code under test did is judged by independent tools.
class ZipStorageTest : public testkit::ZeltoTest {
 protected:
  // Output is drained to its end before pclose, so a command that prints more than a pipe holds
  // cannot block. Appending by count keeps zero bytes, which the binary output of unzip -p needs.
  // A nonzero exit is recorded as a failure, but the text gathered is still returned.
  std::string Run(const std::string& command) {
    FILE* p = testkit::Popen(command.c_str(), "r");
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
  // The factor 131 is odd, so i * 131 alone would repeat every 256 bytes; i / 977 shifts the
  // pattern by one every 977 bytes. At i = 977 the sum is 127987 + 1, whose low byte is 244.
  // Misplaced blocks therefore tend to show up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  const std::string bigPath = WriteFile("big.bin", big);
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "a.txt", "hello", 5, 1, 1, 0), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "dir/", "", 0, 1, 1, 0), 0);
  ASSERT_EQ(ZipAddFile(nullptr, &zip, "dir/big.bin", bigPath.c_str()), 0);
  LSXLsiSession session;
  // The text is given as Base64: the entry is later expected to read back as the four bytes
  // "icon", not as the characters passed in.
  ASSERT_EQ(ZipAddText(&session, &zip, "icon.txt", "aWNvbg==", 1, 1, 0), 0);
  // A text of 100000 characters is refused with 263. The close that follows must still succeed and
  // unzip must find no errors, so a refused add may not leave a half-written entry behind.
  EXPECT_EQ(ZipAddText(&session, &zip, "big.txt", std::string(100000, 'A').c_str(), 1, 1, 0), 263);
  // A ZIP file ends with its central directory, so the writer has to be closed before the bytes
  // are attached; without it unzip could not list the entries.
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), 0);
  ASSERT_EQ(ZipAttachToNote(&zip, db.handle(), note, "pack.zip"), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NOTEID id = 0;
  // The id is taken after the update, since a new note gets its lasting id when it is saved.
  // Closing the note and opening it again by that id makes the attachment come from the database
  // and not from the handle that created it.
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
  char* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(ReadAttachmentToBuffer(note, "pack.zip", &bytes, &size, 0), 0);
  const std::string zipPath = WriteFile("pack.zip", std::string(bytes, size));
  // The buffer handed out by ReadAttachmentToBuffer belongs to the caller and is released with
  // free, after its bytes have been copied into the file.
  std::free(bytes);
  NotesCloseNote(note);
  EXPECT_NE(Run("unzip -t '" + zipPath + "'").find("No errors detected"), std::string::npos);
  EXPECT_EQ(Run("unzip -p '" + zipPath + "' a.txt"), "hello");
  EXPECT_EQ(Run("unzip -p '" + zipPath + "' dir/big.bin"), big);
  EXPECT_EQ(Run("unzip -p '" + zipPath + "' icon.txt"), "icon");
  const std::string details = Run("unzip -Z -v '" + zipPath + "' dir/");
  const size_t at = details.find("MS-DOS file attributes (10 hex):");
  ASSERT_NE(at, std::string::npos) << details;
  // The label searched for is 32 characters long, so at + 32 is just past its colon; the padding
  // spaces are skipped and three letters compared. zipinfo prints "dir" there when the entry
  // carries the MS-DOS directory attribute, which the name "dir/" must lead to.
  EXPECT_EQ(details.substr(details.find_first_not_of(' ', at + 32), 3), "dir") << details;
  EXPECT_EQ(ZipAttachToNote(&zip, db.handle(), NULLHANDLE, nullptr), 257);
}

// Deflated entries written in pieces (whole up to 16 MB, as they come past it), in one call, one left open until the
// next one starts, and with level 0 through zlib alone; each reads back with its bytes, deflated.
TEST_F(ZipStorageTest, DeflatedEntriesInPiecesReadBack) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Text cycles through 23 letters and deflates well; the other kind takes the low byte of each
  // random number and hardly shrinks, so both compressed and nearly incompressible input pass
  // through the writer.
  auto bytes = [&](size_t n, bool text) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = text ? static_cast<char>('a' + i % 23) : static_cast<char>(random());
    return b;
  };
  // The sizes choose the path taken: 300000 bytes stay below the 16 MB limit, while 16777216 +
  // 70000 = 16847216 bytes cross it partway through an entry.
  const std::string small = bytes(300000, true), large = bytes((16u << 20) + 70000, false), open = bytes(5000, true);
  for (int level : {-1, 0}) {
    zipstorage zip(nullptr);
    zip.compression_level = level;
    ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
    auto pieces = [&](const char* name, const std::string& b, int close) {
      // The first piece carries the start flag and the last one the close flag, if closing is
      // asked for. The 300000 bytes go in as four pieces of 65341 and one of 38636; the large
      // entry takes 258 pieces, the last of 54579. An empty string would add no entry at all, as
      // the loop would not run.
      for (size_t at = 0; at < b.size(); at += 65341) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65341, b.size() - at));
        ASSERT_EQ(ZipAddEntry(&zip, name, b.data() + at, n, at == 0, close && at + n == b.size(), 0), 0);
      }
    };
    pieces("small.txt", small, 1);
    pieces("large.bin", large, 1);
    const std::string whole = bytes(100000, true);
    ASSERT_EQ(ZipAddEntry(&zip, "whole.txt", whole.data(), 100000, 1, 1, 0), 0);  // in one call
    pieces("open.txt", open, 0);  // closed by the next entry
    ASSERT_EQ(ZipAddEntry(&zip, "last.txt", "end", 3, 1, 0, 0), 0);  // closed with the archive
    ASSERT_EQ(ZipCloseWriter(&zip), 0);
    const std::string path = WriteFile("pieces" + std::to_string(level) + ".zip",
                                       std::string(reinterpret_cast<char*>(zip.buffer), zip.used));
    EXPECT_NE(Run("unzip -t '" + path + "'").find("No errors detected"), std::string::npos) << level;
    // Comparing inside EXPECT_TRUE makes a mismatch print the level alone; EXPECT_EQ would put
    // megabytes of content into the log.
    EXPECT_TRUE(Run("unzip -p '" + path + "' small.txt") == small) << level;
    EXPECT_TRUE(Run("unzip -p '" + path + "' large.bin") == large) << level;
    EXPECT_TRUE(Run("unzip -p '" + path + "' open.txt") == open) << level;
    EXPECT_TRUE(Run("unzip -p '" + path + "' whole.txt") == whole) << level;
    EXPECT_EQ(Run("unzip -p '" + path + "' last.txt"), "end") << level;
    const std::string listing = Run("unzip -v '" + path + "'");
    // unzip -v names the method of each entry. Level 0 must still be listed as deflated, because
    // zlib then wraps the raw bytes in deflate blocks instead of changing the entry's method.
    EXPECT_EQ(listing.find("Stored"), std::string::npos) << listing;
  }
}

TEST_F(ZipStorageTest, BufferGrowsByHalfOrByTheWholeNeed) {
  zipstorage full(nullptr);
  ASSERT_EQ(ZipCreate(&full, 0, nullptr), 0);
  full.cursor = full.used = kZipInitialCapacity;  // as if full
  std::string one(1, 'x');
  EXPECT_EQ(ZipStorageWriteBytes(&full, one.data(), 1), 1u);
  // Growing by half gives 16384 + 8192 = 24576, which is ample for the one byte that did not fit.
  EXPECT_EQ(full.capacity, 24576u);
  zipstorage fresh(nullptr);
  ASSERT_EQ(ZipCreate(&fresh, 0, nullptr), 0);
  // With the cursor at 0 the write ends at 40000, yet the expected capacity is 16384 + 40000 =
  // 56384: when half the capacity is too little, the full length of the write is added to the old
  // capacity, whatever room was left.
  fresh.cursor = 0;
  std::string many(40000, 'y');
  EXPECT_EQ(ZipStorageWriteBytes(&fresh, many.data(), 40000), 40000u);
  EXPECT_EQ(fresh.capacity, 56384u);
}

}  // namespace

namespace {

// Builds a whole archive in memory, each entry given in one call that both starts and closes it.
// Names are passed on as they are, which lets the tests make hostile ones. With stored = 1 the
// content appears literally in the result, so a test can find and damage it. EXPECT is used
// because gtest's ASSERT macros cannot return from a function with a result. The string is a copy,
// as the storage ends with the call.
std::string Built(const std::vector<std::pair<std::string, std::string>>& entries, int stored = 0) {
  zipstorage zip(nullptr);
  EXPECT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  for (const auto& [name, bytes] : entries)
    EXPECT_EQ(ZipAddEntry(&zip, name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, stored), 0);
  EXPECT_EQ(ZipCloseWriter(&zip), 0);
  return std::string(reinterpret_cast<char*>(zip.buffer), zip.used);
}

TEST_F(ZipStorageTest, ToolArchiveListsReadsAndFindsByRelativePath) {
  const std::string dir = PathIn("src");
  // The archive comes from the zip tool, so the reader is tried on something its own writer did
  // not produce. zip -r also adds an entry for the images folder itself.
  Run("mkdir -p '" + dir + "/images' && printf GIF89a > '" + dir + "/images/a.gif' && printf 'p{}' > '" + dir +
      "/x.css' && cd '" + dir + "' && zip -q -r ../tool.zip images x.css");
  const std::string bytes = ReadFile(PathIn("tool.zip"));
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipLoadFromBuffer(&zip, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(ZipOpenReader(&zip), 0);
  ASSERT_NE(ZipListEntries(&zip), nullptr);
  struct Case {
    const char* path;
    const char* found;
  } cases[] = {{".\\images\\a.gif", "images/a.gif"}, {"IMAGES/A.GIF", "images/a.gif"},
               {"../../x.css", "x.css"},           {"/images/a.gif", "images/a.gif"},
               {"nothing.png", nullptr}};
  for (const Case& c : cases) {
    char path[64];
    // The lookup gets a writable copy, since a string literal may not be modified; the longest
    // path here has 14 characters. Case, backslashes and leading "./", "../" or "/" do not matter
    // for a match, and the entry found keeps its stored spelling.
    std::strcpy(path, c.path);
    zipentry_info* e = ZipFindEntry(&zip, path);
    EXPECT_STREQ(e ? e->name : nullptr, c.found) << c.path;
  }
  char path[] = "images/a.gif";
  zipentry_info* e = ZipFindEntry(&zip, path);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZipReadEntry(&zip, e, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e->data), e->length), "GIF89a");
  // The entry already holds its bytes, so a second read with 0 answers 1; passing 1 asks for the
  // read to be done again and answers 0.
  EXPECT_EQ(ZipReadEntry(&zip, e, 0), 1);
  EXPECT_EQ(ZipReadEntry(&zip, e, 1), 0);
}

TEST_F(ZipStorageTest, HostileArchivesWriteNothingOutside) {
  struct Case {
    const char* label;
    std::string archive;
  };
  std::string badCrc = Built({{"ok.txt", "fine"}, {"bad.txt", "corrupted?"}}, 1);
  // Flipping bit 0x20 turns the "c" into "C". The length stays right and only the CRC in the
  // headers disagrees. ok.txt comes first, so there is a written file to take back when this entry
  // fails.
  badCrc[badCrc.find("corrupted?")] ^= 0x20;
  std::string huge = Built({{"huge.bin", "small"}}, 1);
  const size_t central = huge.find(std::string("PK\x01\x02", 4));
  // Offset 24 of a central directory record is the uncompressed size. 0x80000000 is 2147483648,
  // one more than a signed 32-bit number holds, while the entry really has 5 bytes.
  le::PutU32(huge.data(), central + 24, 0x80000000u);
  Case cases[] = {{"dotdot", Built({{"../x", "x"}})},
                  {"absolute", Built({{"/x", "x"}})},
                  {"drive", Built({{"C:\\x", "x"}})},
                  {"inner dotdot", Built({{"a/../../x", "x"}})},
                  {"long name", Built({{std::string(300, 'n'), "x"}})},
                  {"bad crc", badCrc},
                  {"2 GB claim", huge}};
  int i = 0;
  for (const Case& c : cases) {
    const std::string outer = PathIn("case" + std::to_string(i++));
    // The target lies two levels below outer, so a name such as "../x" or "a/../../x" that got
    // through would land in outer/in, where the search from outer finds it. The folder ends in a
    // slash, as in the other extractions here.
    const std::string folder = outer + "/in/deep/";
    Run("mkdir -p '" + folder + "'");
    zipstorage zip(nullptr);
    ASSERT_EQ(ZipLoadFromBuffer(&zip, c.archive.data(), static_cast<uint32_t>(c.archive.size())), 0) << c.label;
    ASSERT_EQ(ZipOpenReader(&zip), 0) << c.label;
    ZipListEntries(&zip);
    EXPECT_EQ(ZipExtractAll(&zip, 0, folder.c_str()), 1) << c.label;
    // a failed extraction takes back what it wrote: ok.txt of the bad-CRC archive goes too
    EXPECT_EQ(Run("cd '" + outer + "' && find . -type f | sort"), "") << c.label;
  }
}

// A listed name is at most 255 bytes: a longer stored name is cut to 255 and marked cut (0x10); 255 and fewer
// stay whole.
TEST_F(ZipStorageTest, ListedNamesAreCutTo255Bytes) {
  for (size_t n : {1u, 254u, 255u, 256u, 257u, 300u, 1000u}) {
    const std::string name(n, 'n');
    // The long name stands between two short ones, so a cut that spoiled the walk through the list
    // would show in the count or in the last name.
    const std::string archive = Built({{"first.txt", "a"}, {name, "x"}, {"last.txt", "z"}});
    zipstorage zip(nullptr);
    ASSERT_EQ(ZipLoadFromBuffer(&zip, archive.data(), static_cast<uint32_t>(archive.size())), 0) << n;
    ASSERT_EQ(ZipOpenReader(&zip), 0) << n;
    std::vector<std::string> names;
    for (zipentry_info* e = ZipListEntries(&zip); e != nullptr; e = e->next) {
      names.emplace_back(e->name);
      if (names.size() == 2) EXPECT_EQ((e->flags & 0x10) != 0, n > 255) << n;
    }
    ASSERT_EQ(names.size(), 3u) << n;
    EXPECT_EQ(names[0], "first.txt");
    // substr returns the whole name when it is shorter than 255, so one expectation covers both
    // sides: 255 stays whole, 256 loses its last byte.
    EXPECT_EQ(names[1], name.substr(0, 255)) << n;
    EXPECT_EQ(names[2], "last.txt");
  }
}

// Links planted in the folder before the extraction (a file link and a folder link pointing outside it, deeper ones
// too) are never written through: such an archive answers 1, the files outside keep their bytes and nothing new
// appears outside; what the extraction made is taken back, and the links stay as they were.
TEST_F(ZipStorageTest, ExtractionNeverFollowsALinkAlreadyInTheFolder) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {{"file link", {{"ok.txt", "fine"}, {"pre.txt", "planted"}}},
               {"folder link", {{"predir/x.txt", "planted"}}},
               {"folder link, backslash", {{"predir\\y.txt", "planted"}}},
               {"link below a real folder", {{"real/ok.txt", "fine"}, {"real/inner/z.txt", "planted"}}},
               {"dangling link", {{"gone.txt", "planted"}}},
               {"pipe", {{"fifo", "planted"}}}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string outer = PathIn("links" + std::to_string(i++));
    const std::string folder = outer + "/in/";
    // Link targets are relative to the folder the link is in, hence "../victim" beside it and
    // "../../victim" from real/inner. gone.txt points to a file that does not exist, so writing
    // through it would create victim/new.txt. The fifo has no reader, and a plain open for writing
    // would wait on it forever.
    Run("mkdir -p '" + folder + "real' '" + outer + "/victim' && printf target > '" + outer +
        "/victim/target.txt' && cd '" + folder + "' && ln -s ../victim/target.txt pre.txt && ln -s ../victim predir" +
        " && ln -s ../../victim real/inner && ln -s ../victim/new.txt gone.txt && mkfifo fifo");
    const std::string before = Run("cd '" + outer + "' && find . | sort && cat victim/*");
    zipstorage zip(nullptr);
    const std::string archive = Built(c.entries);
    ASSERT_EQ(ZipLoadFromBuffer(&zip, archive.data(), static_cast<uint32_t>(archive.size())), 0);
    ASSERT_EQ(ZipOpenReader(&zip), 0);
    ZipListEntries(&zip);
    EXPECT_EQ(ZipExtractAll(&zip, 0, folder.c_str()), 1);
    EXPECT_EQ(Run("cd '" + outer + "' && find . | sort && cat victim/*"), before);
    // The links are pre.txt, predir, real/inner and gone.txt. The listing before shows names only,
    // so a link replaced by a regular file of the same name would pass it; counting the links
    // catches that.
    EXPECT_EQ(Run("find '" + outer + "' -type l | wc -l"), "4\n");
  }
  // The same folder takes an archive of other names: real folders and files, an existing file replaced.
  const std::string folder = PathIn("links0") + "/in/";
  Run("printf old > '" + folder + "real/old.txt'");
  const std::string archive = Built({{"real/old.txt", "new"}, {"real/deep/a.txt", "a"}, {"b.txt", "b"}});
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipLoadFromBuffer(&zip, archive.data(), static_cast<uint32_t>(archive.size())), 0);
  ASSERT_EQ(ZipOpenReader(&zip), 0);
  ZipListEntries(&zip);
  ASSERT_EQ(ZipExtractAll(&zip, 0, folder.c_str()), 0);
  EXPECT_EQ(ReadFile(folder + "real/old.txt"), "new");
  EXPECT_EQ(ReadFile(folder + "real/deep/a.txt"), "a");
  EXPECT_EQ(ReadFile(folder + "b.txt"), "b");
  EXPECT_EQ(ReadFile(PathIn("links0") + "/victim/target.txt"), "target");
}

// An extraction into a folder that holds files already. One that fails at any entry (a damaged CRC after a file it
// replaces, a pipe's name after files and folders it made, a name given twice) leaves every file that was there
// with its bytes and mode (md5sum) and adds nothing, temporaries included; one that succeeds replaces a file whole:
// a reader of the old file and another link to it keep the old bytes, the name gets all the new ones.
TEST_F(ZipStorageTest, AFailedExtractionLeavesTheFolderAsItWasAndOneThatSucceedsReplacesWhole) {
  const std::string damaged = "this entry has a damaged crc\n";
  auto withBadCrc = [&](std::vector<std::pair<std::string, std::string>> entries) {
    entries.push_back({"bad.txt", damaged});
    std::string archive = Built(entries, 1);
    // Offset 5 is the "e" of "entry", which becomes "E". bad.txt is appended last and stored, so
    // the other entries are handled before the damaged one and the text can be found in the
    // archive.
    archive[archive.find(damaged) + 5] ^= 0x20;
    return archive;
  };
  struct Case {
    const char* label;
    std::string archive;
  } cases[] = {
      {"a replaced file, then a damaged CRC", withBadCrc({{"keep.txt", "from the archive\n"}})},
      {"replaced and new files and folders, then a pipe's name",
       Built({{"sub/old.txt", "new\n"}, {"new/deep/n.txt", "n"}, {"keep.txt", "k"}, {"sub/pipe", "p"}})},
      {"one name twice, then a damaged CRC",
       withBadCrc({{"keep.txt", "first"}, {"sub/x", "x"}, {"keep.txt", "second"}})},
  };
  // Each line has type, mode, link count and path, followed by checksums of the contents. The link
  // count would reveal a leftover hard link to a file. Only regular files go to md5sum, since
  // reading the pipe would block.
  const std::string state = "find . -printf '%y %m %n %p\\n' | sort && find . -type f -exec md5sum {} + | sort";
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = PathIn("held" + std::to_string(i++));
    // keep.txt gets mode 600 so that a restored file with default rights would show. sub/pipe
    // stands where the second archive has its last entry, after files and folders have been made,
    // and other.txt is in none of the archives.
    Run("mkdir -p '" + folder + "/sub' && cd '" + folder + "' && printf 'kept bytes\\n' > keep.txt && chmod 600 " +
        "keep.txt && printf 'old\\n' > sub/old.txt && printf other > other.txt && mkfifo sub/pipe");
    const std::string before = Run("cd '" + folder + "' && " + state);
    zipstorage zip(nullptr);
    ASSERT_EQ(ZipLoadFromBuffer(&zip, c.archive.data(), static_cast<uint32_t>(c.archive.size())), 0);
    ASSERT_EQ(ZipOpenReader(&zip), 0);
    ZipListEntries(&zip);
    EXPECT_EQ(ZipExtractAll(&zip, 0, (folder + "/").c_str()), 1);
    EXPECT_EQ(Run("cd '" + folder + "' && " + state), before);
  }
  // Success: keep.txt (mode 600, a second link alias.txt, open for reading) is replaced by the archive's bytes.
  const std::string folder = PathIn("whole");
  Run("mkdir -p '" + folder + "' && cd '" + folder + "' && printf 'kept bytes\\n' > keep.txt && chmod 600 keep.txt " +
      "&& ln keep.txt alias.txt");
  // The file is opened before the extraction but read only after it. Had the extraction written
  // into the existing file, this reader and alias.txt would both see the new bytes; putting a new
  // file under the name leaves them the old one.
  FILE* reader = std::fopen((folder + "/keep.txt").c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  const std::string archive = Built({{"keep.txt", "from the archive\n"}, {"sub/new.txt", "new"}});
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipLoadFromBuffer(&zip, archive.data(), static_cast<uint32_t>(archive.size())), 0);
  ASSERT_EQ(ZipOpenReader(&zip), 0);
  ZipListEntries(&zip);
  ASSERT_EQ(ZipExtractAll(&zip, 0, (folder + "/").c_str()), 0);
  char old[64] = {};
  EXPECT_EQ(std::fread(old, 1, sizeof old, reader), 11u);
  std::fclose(reader);
  EXPECT_STREQ(old, "kept bytes\n");
  EXPECT_EQ(ReadFile(folder + "/keep.txt"), "from the archive\n");
  EXPECT_EQ(ReadFile(folder + "/alias.txt"), "kept bytes\n");
  EXPECT_EQ(ReadFile(folder + "/sub/new.txt"), "new");
  // keep.txt and alias.txt began as one file with two links; a count of 1 for each shows they are
  // now separate files. The last line shows that the replacement took over mode 600.
  EXPECT_EQ(Run("cd '" + folder + "' && find . -mindepth 1 -printf '%y %n %p\\n' | sort && stat -c %a keep.txt"),
            "d 2 ./sub\nf 1 ./alias.txt\nf 1 ./keep.txt\nf 1 ./sub/new.txt\n600\n");
}

}  // namespace

#include "platform/records/cdrecords.h"
#include "platform/time/timedate.h"
#include "testkit/cdbuilder.h"
#include "testkit/shell.h"

namespace {

TEST_F(ZipStorageTest, EntryNamesAreRememberedOnceInAnyCase) {
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "Dir/A.txt", "one", 3, 1, 1, 0), 0);
  ASSERT_EQ(ZipAddEntry(&zip, "b.txt", "two", 3, 1, 1, 0), 0);
  // The name differs only in case, so no third entry appears: the first one keeps its spelling
  // "Dir/A.txt" and its ordinal, and now holds the four bytes given.
  ASSERT_EQ(ZipRememberEntryName(&zip, "dir/a.TXT", "kept", 4), 0);
  ASSERT_EQ(ZipRememberEntryName(nullptr, "x", nullptr, 0), -1);
  std::vector<std::string> names;
  for (zipentry_info* e = zip.entries; e; e = e->next) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Dir/A.txt", "b.txt"}));
  zipentry_info* a = zip.entries;
  EXPECT_EQ(a->ordinal, 1);
  EXPECT_EQ(a->flags, 2);  // bytes kept
  EXPECT_EQ(std::string(reinterpret_cast<char*>(GetZipEntryData(a)), a->length), "kept");
  EXPECT_EQ(a->next->ordinal, 2);
  EXPECT_EQ(a->next->flags, 8);  // written, nothing kept
  EXPECT_EQ(a->next->previous, a);
  EXPECT_EQ(GetZipEntryData(a->next), nullptr);
  // the second sight of a name only changes its flags
  ASSERT_EQ(ZipRememberEntryName(&zip, "DIR/a.txt", nullptr, 0), 0);
  EXPECT_EQ(a->flags, 8);
  ReleaseZipEntryData(a);
  EXPECT_EQ(GetZipEntryData(a), nullptr);

  // many entries: each name is found through the index, the list keeps the order
  zipstorage many(nullptr);
  ASSERT_EQ(ZipCreate(&many, 0, nullptr), 0);
  // 20000 entries stay below the 65535 that a classic ZIP end record can count. Ordinals start at
  // 1 when writing, so the tail's ordinal equals the number of entries.
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const std::string name = "f/" + std::to_string(i) + ".txt";
    ASSERT_EQ(ZipAddEntry(&many, name.c_str(), "x", 1, 1, 1, 1), 0);
  }
  ASSERT_EQ(ZipCloseWriter(&many), 0);
  EXPECT_EQ(many.entries_tail->ordinal, n);
  EXPECT_STREQ(ZipLookupEntryName(&many, "F/19999.TXT")->name, "f/19999.txt");
  const std::string path = WriteFile("many.zip", std::string(reinterpret_cast<char*>(many.buffer), many.used));
  EXPECT_NE(Run("unzip -t '" + path + "'").find("No errors detected"), std::string::npos);
}

TEST_F(ZipStorageTest, LoadFromFileKeepsTheNameAndTimesAndReads) {
  zipstorage made(nullptr);
  ASSERT_EQ(ZipCreate(&made, 0, nullptr), 0);
  ASSERT_EQ(ZipAddEntry(&made, "a.txt", "hello", 5, 1, 1, 0), 0);
  ASSERT_EQ(ZipCloseWriter(&made), 0);
  const std::string path = WriteFile("x.zip", std::string(reinterpret_cast<char*>(made.buffer), made.used));
  // touch takes the time in the local zone and NotesGmtToLocal converts the stored time back to
  // it, so the fields compared below do not depend on the machine's zone.
  Run("touch -d '2021-03-04 05:06:07' '" + path + "'");

  LSXLsiSession session;
  zipstorage zip(&session);
  struct Case {
    const char* path;
    NotesStatus status;
  } failures[] = {{nullptr, 257}, {"/nonexistent/x.zip", 257}};
  for (const Case& c : failures) EXPECT_EQ(ZipLoadFromFile(&zip, c.path), c.status);
  EXPECT_EQ(GetZipStorageName(&zip), nullptr);
  ASSERT_EQ(ZipLoadFromFile(&zip, path.c_str()), 0);
  EXPECT_STREQ(GetZipStorageName(&zip), path.c_str());
  EXPECT_EQ(zip.used, made.used);
  NotesTimeFields f{};
  ASSERT_EQ(NotesGmtToLocal(&zip.modified, &f), 0);
  EXPECT_EQ((std::vector<int>{f.year, f.month, f.day, f.hour, f.minute, f.second}),
            (std::vector<int>{2021, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ZipCloseReader(&zip), -102);  // no reader
  ASSERT_EQ(ZipOpenReader(&zip), 0);
  zipentry_info* e = ZipListEntries(&zip, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, 1);
  // Listing a loaded archive counts ordinals from 0, unlike the names remembered while writing,
  // which start at 1.
  EXPECT_EQ(e->ordinal, 0);
  ASSERT_EQ(ZipReadEntry(&zip, e, 0), 0);
  // Comparing as a C string works only if a zero byte follows the five bytes read.
  EXPECT_STREQ(reinterpret_cast<char*>(GetZipEntryData(e)), "hello");
  EXPECT_EQ(ZipCloseReader(&zip), -102);  // the read closed its entry
  // An empty name is refused with null, and the name set by the load stays.
  EXPECT_EQ(SetZipStorageName(&zip, ""), nullptr);
  EXPECT_STREQ(GetZipStorageName(&zip), path.c_str());
}

TEST_F(ZipStorageTest, SessionArchiveGoesWithTheSession) {
  auto session = std::make_unique<LSXLsiSession>();
  const std::string bytes = Built({{"a.txt", "hello"}});
  auto* zip = new zipstorage(session.get());
  // The session takes ownership through its globals, so the test must not delete the archive
  // itself. At the reset the reader is open and an entry's bytes and a name are held, which gives
  // the session's cleanup each of them to release.
  session->globals->archive = zip;
  ASSERT_EQ(ZipLoadFromBuffer(zip, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(ZipOpenReader(zip), 0);
  ASSERT_NE(ZipListEntries(zip), nullptr);
  ASSERT_EQ(ZipReadEntry(zip, zip->entries, 0), 0);
  ASSERT_TRUE(SetZipStorageName(zip, "pack.zip"));
  session.reset();  // closes the reader and frees the archive (the sanitizer checks for leaks)
}

// An image resource design note whose "$ImageData" holds the records.
NOTEID ImageResource(testkit::TestDb& db, const std::string& name, const std::vector<uint8_t>& records) {
  return db.Note()
      .Class(kNoteClassForm)
      .Text("$TITLE", name)
      .Text("$Flags", "i")
      .RichText("$ImageData", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()))
      .Save();
}

// Lays an image out as a graphic record, its image headers and the data in segments of at most the
// given size, which must not be 0. The count rounds up: 25001 bytes at 10240 give 3 segments, the
// last of 4521 bytes.
std::vector<uint8_t> PngRecords(const std::string& bytes, uint16_t segment) {
  testkit::CdBuilder b;
  CDGRAPHIC g{};
  g.Version = 2;
  b.Struct(SIG_CD_GRAPHIC, g);
  CDIMAGEHEADER ih{};
  ih.ImageType = kImagePNG;
  ih.Width = ih.Height = 1;
  ih.ImageDataSize = static_cast<uint32_t>(bytes.size());
  ih.SegCount = static_cast<uint32_t>((bytes.size() + segment - 1) / segment);
  b.Struct(SIG_CD_IMAGEHEADER, ih);
  b.Record(SIG_CD_IMAGEHEADER2, std::string(18, '\0'));
  for (size_t at = 0; at < bytes.size(); at += segment) {
    const std::string piece = bytes.substr(at, segment);
    CDIMAGESEGMENT s{};
    s.DataSize = static_cast<uint16_t>(piece.size());
    // An odd piece is padded with one zero byte to an even size: for 4521 bytes SegSize is 4522
    // while DataSize stays 4521, so a reader going by DataSize does not take the padding for image
    // data.
    s.SegSize = static_cast<uint16_t>(piece.size() + (piece.size() & 1));
    b.Struct(SIG_CD_IMAGESEGMENT, s, piece + std::string(piece.size() & 1, '\0'));
  }
  return b.Records();
}

TEST_F(ZipStorageTest, ImageResourcesBecomeEntries) {
  testkit::TestDb db("design.nsf");
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; png.size() < 25001; ++i) png += static_cast<char>(i * 7 + i / 13);
  ImageResource(db, "logo.png", PngRecords(png, 10240));
  ImageResource(db, "gif.gif", testkit::CdBuilder().Graphic(kImageGIF, 2, 2, "GIF89a-bytes").Records());
  ImageResource(db, "empty.gif", testkit::CdBuilder().Struct(SIG_CD_GRAPHIC, CDGRAPHIC{}).Records());
  LSXLsiSession session;
  zipstorage zip(&session);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  struct Case {
    const char* resource;
    int status;
  } cases[] = {{"logo.png", 0}, {"GIF.GIF", 0}, {"empty.gif", 1028}, {"missing.gif", 1028}};
  // "GIF.GIF" finds the resource saved as "gif.gif", and the entry keeps the spelling asked for. A
  // resource with a graphic record but no image answers 1028, just like a missing one.
  for (const Case& c : cases)
    EXPECT_EQ(ZipAddImageResource(&session, &zip, (std::string("img/") + c.resource).c_str(), "", db.path().c_str(),
                                  c.resource),
              c.status)
        << c.resource;
  // Added after two failed image adds, this entry shows that they left the writer usable.
  ASSERT_EQ(ZipAddEntry(&zip, "after.txt", "z", 1, 1, 1, 0), 0);
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  const std::string path = WriteFile("img.zip", std::string(reinterpret_cast<char*>(zip.buffer), zip.used));
  EXPECT_NE(Run("unzip -t '" + path + "'").find("No errors detected"), std::string::npos);
  EXPECT_EQ(Run("unzip -p '" + path + "' img/logo.png"), png);
  EXPECT_EQ(Run("unzip -p '" + path + "' img/GIF.GIF"), "GIF89a-bytes");
  EXPECT_EQ(Run("unzip -p '" + path + "' after.txt"), "z");
}

// An archive loaded from a file is read from the file as entries are read: entries larger than any piece read
// at once come out whole, and a file cut short after the load fails the read of what is gone.
TEST_F(ZipStorageTest, LoadedFileIsReadAsNeededAndACutFileFailsTheRead) {
  std::mt19937 rng(29);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string text;
  while (text.size() < 200000) text += "entry text " + std::to_string(text.size()) + "\n";
  // The random bytes come first and cannot be deflated to any extent, so the first entry fills
  // about 300000 bytes of the file and a cut at 1000 falls inside it.
  const std::string archive = Built({{"a/noise.bin", noise}, {"b.txt", "hello"}, {"c/text.txt", text}});
  const std::string path = WriteFile("loaded.zip", archive);

  zipstorage zip(nullptr);
  ASSERT_EQ(ZipLoadFromFile(&zip, path.c_str()), 0);
  EXPECT_EQ(zip.used, archive.size());
  ASSERT_EQ(ZipOpenReader(&zip), 0);
  ASSERT_NE(ZipListEntries(&zip), nullptr);
  const std::string folder = PathIn("out") + "/";
  Run("mkdir -p '" + folder + "'");
  ASSERT_EQ(ZipExtractAll(&zip, 0, folder.c_str()), 0);
  EXPECT_EQ(ReadFile(folder + "a/noise.bin"), noise);
  EXPECT_EQ(ReadFile(folder + "b.txt"), "hello");
  EXPECT_EQ(ReadFile(folder + "c/text.txt"), text);

  // Attaching a loaded archive attaches the file's bytes.
  testkit::TestDb db("zipload.nsf");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), 0);
  EXPECT_EQ(ZipAttachToNote(&zip, db.handle(), note, "loaded.zip"), 0);
  // A load from a file leaves the entries to be read from disk as needed, but attaching needs the
  // whole archive, so afterwards the buffer must hold all of the file's bytes.
  ASSERT_NE(zip.buffer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(zip.buffer), zip.used), archive);
  NotesCloseNote(note);

  zipstorage cut(nullptr);
  ASSERT_EQ(ZipLoadFromFile(&cut, path.c_str()), 0);
  ASSERT_EQ(ZipOpenReader(&cut), 0);
  zipentry_info* first = ZipListEntries(&cut);
  ASSERT_NE(first, nullptr);
  ASSERT_STREQ(first->name, "a/noise.bin");
  // The cut comes after the listing, so the entry is known and only its data is gone. A repeated
  // read also answers 1; here the null data shows that the read failed and that no partial bytes
  // were kept.
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  EXPECT_EQ(ZipReadEntry(&cut, first, 0), 1);
  EXPECT_EQ(GetZipEntryData(first), nullptr);
}

}  // namespace
