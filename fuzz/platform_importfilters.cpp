// Whole image files through the built-in import filters (_IGIF, _IJPEG, _IPNG, _IBMP): the input written to a
// file, each filter run on it.
// Oracle: a filter answers 0 only for an image the image reader measures as its own kind, and then its CD file
// is whole and says what the reader says: the type word 1, a CDGRAPHIC, then either a bitmap (header of the
// measured width and height, a colour table for 8 bits, segments of whole padded rows adding up to the height,
// which the graphic converter turns into a GIF of that size; a GIF's first frame may be smaller than its screen) or a PNG image (header of that size, extended header
// whose data size and segment count match the segments, data the reader measures as a PNG of that size). A filter
// that fails answers one of its own statuses and leaves no file behind.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/filters/filters.h"
#include "platform/image/graphicconv.h"
#include "platform/image/imagereader.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "testkit/scratchdir.h"

namespace {

// The line of the failed check on stderr, then abort.
[[noreturn]] void FailAt(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define Fail() FailAt(__LINE__)

size_t CountFiles(const std::string& path) {
  size_t n = 0;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

std::string ReadAll(const char* path) {
  std::string bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    char piece[65536];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.append(piece, n);
    std::fclose(f);
  }
  return bytes;
}

struct Record {
  uint16_t signature;
  const uint8_t* bytes;
  uint32_t length;
};

NotesStatus Collect(void* context, const void* bytes, uint32_t length, void*) {
  static_cast<std::string*>(context)->assign(static_cast<const char*>(bytes), length);
  return 0;
}

// gif: the image may be the first frame, smaller than the GIF's logical screen that the reader measures.
void CheckCdFile(const std::string& cd, uint32_t w, uint32_t h, bool gif) {
  if (cd.size() < 2 || cd[0] != 1 || cd[1] != 0) Fail();
  std::vector<Record> records;
  const auto* p = reinterpret_cast<const uint8_t*>(cd.data());
  for (size_t at = 2; at < cd.size();) {
    CdHeader header;
    if (!CdDecodeHeader(p + at, cd.size() - at, &header) || header.length < header.header_size ||
        header.length > cd.size() - at)
      Fail();
    records.push_back({header.signature, p + at, header.length});
    at += CdPaddedLength(header.length);
  }
  if (records.size() < 3 || records[0].signature != SIG_CD_GRAPHIC) Fail();
  if (records[1].signature == SIG_CD_IMAGEHEADER) {
    const Record& i = records[1];
    if (i.length < sizeof(CDIMAGEHEADER) || le::U16(i.bytes, 6) != kImagePNG || le::U16(i.bytes, 8) != w ||
        le::U16(i.bytes, 10) != h || records[2].signature != SIG_CD_IMAGEHEADER2)
      Fail();
    const uint32_t size = le::U32(records[2].bytes, 4), segments = le::U32(records[2].bytes, 8);
    std::string png;
    for (size_t k = 3; k < records.size(); ++k) {
      const Record& s = records[k];
      if (s.signature != SIG_CD_IMAGESEGMENT || s.length < sizeof(CDIMAGESEGMENT)) Fail();
      const uint16_t n = le::U16(s.bytes, 6);
      if (n > s.length - sizeof(CDIMAGESEGMENT)) Fail();
      png.append(reinterpret_cast<const char*>(s.bytes) + sizeof(CDIMAGESEGMENT), n);
    }
    if (png.size() != size || records.size() - 3 != segments) Fail();
    uint16_t type = 0;
    uint32_t pw = 0, ph = 0;
    if (NotesImageMeasure(png.data(), static_cast<uint32_t>(png.size()), &type, &pw, &ph) != 0 ||
        type != kImageTypePNG || pw != w || ph != h)
      Fail();
    return;
  }
  const Record& b = records[1];
  if (b.signature != SIG_CD_BITMAPHEADER || b.length < sizeof(CDBITMAPHEADER)) Fail();
  const uint16_t bw = le::U16(b.bytes, offsetof(CDBITMAPHEADER, Width));
  const uint16_t bh = le::U16(b.bytes, offsetof(CDBITMAPHEADER, Height));
  if (gif ? (bw == 0 || bh == 0 || bw > w || bh > h) : (bw != w || bh != h)) Fail();
  w = bw, h = bh;
  const uint16_t bits = le::U16(b.bytes, offsetof(CDBITMAPHEADER, BitsPerPixel));
  if (bits != 8 && bits != 24) Fail();
  uint32_t rows = 0;
  uint32_t converter = 0;
  for (size_t k = 1; k < records.size(); ++k) {
    const Record& r = records[k];
    if (r.signature == SIG_CD_BITMAPSEGMENT) {
      const uint16_t lines = le::U16(r.bytes, offsetof(CDBITMAPSEGMENT, ScanLines));
      if (le::U16(r.bytes, offsetof(CDBITMAPSEGMENT, DataSize)) != BitmapRowBytes(static_cast<uint16_t>(w), bits) * lines)
        Fail();
      rows += lines;
    } else if (!(r.signature == SIG_CD_BITMAPHEADER && k == 1) && !(r.signature == SIG_CD_COLORTABLE && k == 2 && bits == 8)) {
      Fail();
    }
    if (NotesGraphicAddRecord(&converter, r.signature, r.bytes, r.length) != 0) Fail();
  }
  if (rows != h) Fail();
  std::string converted;
  if (NotesGraphicConvert(converter, 0, 0, Collect, &converted) != 0 || NotesGraphicFree(&converter) != 0) Fail();
  uint16_t type = 0;
  uint32_t gw = 0, gh = 0;
  if (NotesImageMeasure(converted.data(), static_cast<uint32_t>(converted.size()), &type, &gw, &gh) != 0 ||
      type != kImageTypeGIF || gw != w || gh != h)
    Fail();
}

struct Scratch {
  testkit::ScratchDir dir{"fuzz-importfilters"};
  std::string temp = dir.dir + "/tmp";
  Scratch() {
    std::string command = "mkdir -p '" + temp + "'";
    if (std::system(command.c_str()) != 0) Fail();
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  static Scratch scratch;
  const std::string path = scratch.dir.dir + "/image";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size != 0 && std::fwrite(data, 1, size, f) != size) Fail();
    std::fclose(f);
  } else {
    Fail();
  }
  uint16_t type = 0;
  uint32_t w = 0, h = 0;
  const bool measured = NotesImageMeasure(data, static_cast<uint32_t>(size), &type, &w, &h) == 0;
  const struct {
    const char* module;
    uint16_t kind;
  } filters[] = {{"_IGIF", kImageTypeGIF}, {"_IJPEG", kImageTypeJPEG}, {"_IPNG", kImageTypePNG}, {"_IBMP", kImageTypeBMP}};
  for (const auto& filter : filters) {
    uint32_t module = 0;
    NotesFilterEntry entry = nullptr;
    if (NotesLoadLibrary(filter.module, 0, &module, &entry) != 0) Fail();
    uint8_t block[kFilterImportBlock] = {};
    std::strcpy(reinterpret_cast<char*>(block), "default.cd");
    le::PutU32(block, kFilterNameField, kFilterImportWord);
    const NotesStatus st = entry(block, 3, module, "", path.c_str());
    NotesFreeLibrary(module);
    if (st != 0) {
      if (st < kFilterUnreadable || st > kFilterBadBlock || CountFiles(scratch.temp) != 0) Fail();
      continue;
    }
    if (!measured || type != filter.kind) Fail();
    const char* produced = reinterpret_cast<const char*>(block);
    CheckCdFile(ReadAll(produced), w, h, filter.kind == kImageTypeGIF);
    if (std::remove(produced) != 0) Fail();
  }
  return 0;
}
