// Archives at the edges: more entries than the classic end record counts, an entry over 4 GB, names that are not
// ASCII (each checked by unzip -t and Python's zipfile); damaged archives refused before anything is written; an
// extraction held to its byte and expansion caps, with nothing left behind when it stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/zipstorage.h"
#include "platform/records/le.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"

namespace {

class ZipLimitsTest : public testkit::ZeltoTest {
 protected:
  // The command's exit status and what it printed.
  static int Run(const std::string& command, std::string* out = nullptr) {
    FILE* p = testkit::Popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
      if (out) out->append(buf, n);
    const int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Python's zipfile on the archive: "<testzip result> <entry count>", then one line per name asked for that is
  // in its name list. Every entry is read whole and its CRC checked, as testzip does, but for huge.bin: of that
  // one the local header is read and the first 4 bytes (unzip -t inflates it whole and checks its CRC).
  static std::string PythonReads(const std::string& path, const std::vector<std::string>& names) {
    std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nn=set(z.namelist())\nbad=None\n"
                         "for i in z.infolist():\n"
                         "  with z.open(i) as f:\n"
                         "    if i.filename==\"huge.bin\":\n"
                         "      if f.read(4)!=b\"head\": bad=bad or i.filename\n"
                         "      continue\n"
                         "    try:\n"
                         "      while f.read(1<<20): pass\n"
                         "    except zipfile.BadZipFile:\n"
                         "      bad=bad or i.filename\n"
                         "print(bad, len(z.namelist()))\nfor a in sys.argv[2:]:\n"
                         "  print(a if a in n else \"missing \"+a)\n";
    std::string command = "python3 -c '" + script + "' '" + path + "'";
    for (const std::string& name : names) command += " '" + name + "'";
    std::string out;
    EXPECT_EQ(Run(command, &out), 0) << out;
    return out;
  }
  std::string Files(const std::string& folder) {
    std::string out;
    Run("cd '" + folder + "' && find . -mindepth 1 | sort", &out);
    return out;
  }
  static std::string Written(zipstorage& zip) { return std::string(reinterpret_cast<char*>(zip.buffer), zip.used); }
};

TEST_F(ZipLimitsTest, ManyEntriesAHugeEntryAndUtf8NamesPassEveryReader) {
  // 4 GB and a little more, sparse but for a few marked bytes at both ends
  const std::string hugePath = PathIn("huge.bin");
  const uint64_t hugeSize = (4ull << 30) + 4099;
  {
    const int fd = ::open(hugePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(hugeSize - 4)), 4);
    ::close(fd);
  }
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  const char* cjk = "cjk/\xE5\xA0\xB1\xE5\x91\x8A.txt";  // cjk/報告.txt
  ASSERT_EQ(ZipAddEntry(&zip, cjk, "report", 6, 1, 1, 0), 0);
  ASSERT_EQ(ZipAddFile(nullptr, &zip, "huge.bin", hugePath.c_str()), 0);
  for (int i = 0; i < 70000; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".txt";
    ASSERT_EQ(ZipAddEntry(&zip, name.c_str(), name.data(), static_cast<uint32_t>(name.size()), 1, 1, i % 2), 0);
  }
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  ::unlink(hugePath.c_str());
  const std::string path = WriteFile("edges.zip", Written(zip));

  std::string out;
  EXPECT_EQ(Run("unzip -tqq '" + path + "'", &out), 0) << out;  // every entry inflated and its CRC checked
  EXPECT_EQ(PythonReads(path, {"cjk/\xE5\xA0\xB1\xE5\x91\x8A.txt", "many/69999.txt"}),
            "None 70002\ncjk/\xE5\xA0\xB1\xE5\x91\x8A.txt\nmany/69999.txt\n");

  // our own reader lists it whole and reads entries back
  zipstorage back(nullptr);
  ASSERT_EQ(ZipLoadFromFile(&back, path.c_str()), 0);
  ASSERT_EQ(ZipOpenReader(&back), 0);
  size_t count = 0;
  zipentry_info* last = nullptr;
  for (zipentry_info* e = ZipListEntries(&back); e; e = e->next, ++count) last = e;
  EXPECT_EQ(count, 70002u);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(ZipReadEntry(&back, last, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(last->data), last->length), "many/69999.txt");
  char cjkPath[64];
  std::strcpy(cjkPath, cjk);
  zipentry_info* named = ZipFindEntry(&back, cjkPath);
  ASSERT_NE(named, nullptr);
  ASSERT_EQ(ZipReadEntry(&back, named, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(named->data), named->length), "report");
  // Python's own flag test: bit 11 on the CJK name only
  out.clear();
  Run("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "print(sorted({i.filename: (i.flag_bits & 0x800, i.file_size) for i in z.infolist()}.items())[:2])' '" +
          path + "'",
      &out);
  EXPECT_EQ(out, "[('cjk/\xE5\xA0\xB1\xE5\x91\x8A.txt', (2048, 6)), ('huge.bin', (0, " + std::to_string(hugeSize) +
                     "))]\n");
}

TEST_F(ZipLimitsTest, DamagedArchivesAnswerNonZeroAndWriteNothing) {
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  for (const char* name : {"a.txt", "sub/b.txt", "sub/c.txt"})
    ASSERT_EQ(ZipAddEntry(&zip, name, "some text of the entry", 22, 1, 1, 0), 0);
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  const std::string good = Written(zip);
  const size_t end = good.rfind(std::string("PK\x05\x06", 4));
  ASSERT_EQ(end, good.size() - 22);
  const size_t central = le::U32(reinterpret_cast<const uint8_t*>(good.data()), end + 16);

  struct Case {
    const char* label;
    std::string bytes;
  };
  std::vector<Case> cases = {{"tail cut by 1", good.substr(0, good.size() - 1)},
                             {"tail cut by 10", good.substr(0, good.size() - 10)},
                             {"tail cut by 22", good.substr(0, good.size() - 22)}};
  cases.push_back({"central directory cut", good.substr(0, central + 30) + good.substr(central + 60)});
  std::string past = good;
  le::PutU32(reinterpret_cast<uint8_t*>(past.data()), end + 16, static_cast<uint32_t>(good.size() + 100));
  cases.push_back({"end record pointing past the file", past});
  std::string lying = good;
  le::PutU16(reinterpret_cast<uint8_t*>(lying.data()), end + 8, 4);
  le::PutU16(reinterpret_cast<uint8_t*>(lying.data()), end + 10, 4);
  cases.push_back({"entry count lying", lying});
  std::string overlapping = good;  // the second entry's data said to start inside the first one's
  const size_t second = overlapping.find(std::string("PK\x01\x02", 4), central + 4);
  le::PutU32(reinterpret_cast<uint8_t*>(overlapping.data()), second + 42, 10);
  cases.push_back({"entries sharing bytes", overlapping});

  // the good archive extracts, so each refusal is the damage's doing
  const std::string goodFolder = PathIn("good") + "/";
  ::mkdir(goodFolder.c_str(), 0755);
  zipstorage ok(nullptr);
  ASSERT_EQ(ZipLoadFromBuffer(&ok, good.data(), static_cast<uint32_t>(good.size())), 0);
  ASSERT_EQ(ZipOpenReader(&ok), 0);
  ZipListEntries(&ok);
  ASSERT_EQ(ZipExtractAll(&ok, 0, goodFolder.c_str()), 0);
  EXPECT_EQ(Files(goodFolder), "./a.txt\n./sub\n./sub/b.txt\n./sub/c.txt\n");

  int i = 0;
  for (const Case& c : cases) {
    const std::string path = WriteFile("damaged" + std::to_string(i) + ".zip", c.bytes);
    const std::string folder = PathIn("out" + std::to_string(i++)) + "/";
    ::mkdir(folder.c_str(), 0755);
    for (bool fromFile : {false, true}) {
      zipstorage zip(nullptr);
      if (fromFile)
        ASSERT_EQ(ZipLoadFromFile(&zip, path.c_str()), 0) << c.label;
      else
        ASSERT_EQ(ZipLoadFromBuffer(&zip, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0) << c.label;
      EXPECT_NE(ZipOpenReader(&zip), 0) << c.label;
      EXPECT_EQ(ZipListEntries(&zip), nullptr) << c.label;
      EXPECT_NE(ZipExtractAll(&zip, 0, folder.c_str()), 0) << c.label;
      EXPECT_EQ(Files(folder), "") << c.label;
    }
  }
}

// Info-ZIP's zip with -fz gives every entry zip64 sizes (its directory says 0xFFFFFFFF and the extra field holds
// the size): the entries read and extract whole.
TEST_F(ZipLimitsTest, Zip64SizesOfAnotherWriterAreRead) {
  std::string out;
  ASSERT_EQ(Run("cd '" + DataDir() + "' && mkdir -p src/d && printf 'zip64 sizes' > src/d/f.txt && "
                "printf '' > src/empty.txt && cd src && zip -q -r -fz ../z64.zip d empty.txt", &out), 0) << out;
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipLoadFromFile(&zip, PathIn("z64.zip").c_str()), 0);
  ASSERT_EQ(ZipOpenReader(&zip), 0);
  for (zipentry_info* e = ZipListEntries(&zip); e; e = e->next) EXPECT_EQ(ZipReadEntry(&zip, e, 0), 0) << e->name;
  char path[] = "d/f.txt";
  zipentry_info* f = ZipFindEntry(&zip, path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), f->length), "zip64 sizes");
  const std::string folder = PathIn("out") + "/";
  ::mkdir(folder.c_str(), 0755);
  ASSERT_EQ(ZipExtractAll(&zip, 1, folder.c_str()), 0);
  EXPECT_EQ(Run("diff -r '" + PathIn("src") + "' '" + folder + "'"), 0);
}

// An archive of count entries of size zero bytes each, deflated at the highest level (its data made once).
std::string ZeroBomb(int count, uint32_t size) {
  std::vector<uint8_t> zeros(1 << 20, 0);
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string data;
  std::vector<uint8_t> out(1 << 16);
  uLong crc = crc32(0, nullptr, 0);
  uint32_t left = size;
  do {
    const uint32_t n = left < zeros.size() ? left : static_cast<uint32_t>(zeros.size());
    crc = crc32(crc, zeros.data(), n);
    left -= n;
    s.next_in = zeros.data();
    s.avail_in = n;
    do {
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      deflate(&s, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      data.append(reinterpret_cast<char*>(out.data()), out.size() - s.avail_out);
    } while (s.avail_out == 0);
  } while (left > 0);
  deflateEnd(&s);
  auto put16 = [](std::string& b, uint16_t v) { b.push_back(static_cast<char>(v)), b.push_back(static_cast<char>(v >> 8)); };
  auto put32 = [&](std::string& b, uint32_t v) { put16(b, static_cast<uint16_t>(v)), put16(b, static_cast<uint16_t>(v >> 16)); };
  std::string archive, directory;
  for (int i = 0; i < count; ++i) {
    const std::string name = "zeros" + std::to_string(i) + ".bin";
    const uint32_t at = static_cast<uint32_t>(archive.size());
    for (std::string* b : {&archive, &directory}) {
      const bool local = b == &archive;
      put32(*b, local ? 0x04034b50 : 0x02014b50);
      if (!local) put16(*b, 20);
      put16(*b, 20), put16(*b, 0), put16(*b, 8), put16(*b, 0), put16(*b, 0x21);
      put32(*b, static_cast<uint32_t>(crc)), put32(*b, static_cast<uint32_t>(data.size())), put32(*b, size);
      put16(*b, static_cast<uint16_t>(name.size())), put16(*b, 0);
      if (!local) put16(*b, 0), put16(*b, 0), put16(*b, 0), put32(*b, 0), put32(*b, at);
      *b += name;
      if (local) *b += data;
    }
  }
  const uint32_t central = static_cast<uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50), put32(archive, 0), put16(archive, static_cast<uint16_t>(count));
  put16(archive, static_cast<uint16_t>(count)), put32(archive, static_cast<uint32_t>(directory.size()));
  put32(archive, central), put16(archive, 0);
  return archive;
}

TEST_F(ZipLimitsTest, ExtractionStopsAtItsCapsAndLeavesNothing) {
  const std::string bomb = ZeroBomb(8, 200u << 20);  // 1.6 GB from some 1.6 MB
  ASSERT_LT(bomb.size(), 2u << 20);
  const std::string path = WriteFile("bomb.zip", bomb);

  auto extract = [&](const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    zipstorage zip(nullptr);
    EXPECT_EQ(ZipLoadFromFile(&zip, path.c_str()), 0);
    EXPECT_EQ(ZipOpenReader(&zip), 0);
    EXPECT_NE(ZipListEntries(&zip), nullptr);
    return ZipExtractAll(&zip, 0, (folder + "/").c_str());
  };
  // the default caps: 4 GB and 100 times the archive; 1.6 GB from 1.6 MB passes the second
  EXPECT_EQ(extract(PathIn("default")), 1);
  EXPECT_EQ(Files(PathIn("default")), "");
  // the ratio lifted, the byte cap lowered below the total
  SetIni("ZipMaxExpansion", 0);
  SetIni("ZipMaxExtractBytes", 1000u << 20);
  EXPECT_EQ(extract(PathIn("capped")), 1);
  EXPECT_EQ(Files(PathIn("capped")), "");
  // both raised: every entry comes out whole (zeros, kept as holes on disk)
  SetIni("ZipMaxExpansion", 2000);
  SetIni("ZipMaxExtractBytes", 2000u << 20);
  ASSERT_EQ(extract(PathIn("raised")), 0);
  for (int i = 0; i < 8; ++i) {
    struct stat st {};
    ASSERT_EQ(::stat(PathIn("raised/zeros" + std::to_string(i) + ".bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 200 << 20);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "written as holes";
  }
  EXPECT_EQ(Run("cmp -n 209715200 '" + PathIn("raised/zeros7.bin") + "' /dev/zero"), 0);
}

}  // namespace
