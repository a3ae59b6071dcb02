// The filter registry and the built-in image import filters (see filters.h).
#include "platform/filters/filters.h"

#include <gd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/status.h"
#include "platform/image/bmpdecode.h"
#include "platform/image/imagepixels.h"
#include "platform/image/imagereader.h"
#include "platform/kernel/kernel.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"

namespace {

constexpr uint64_t kMaxImportPixels = 16ull << 20;  // pixels an import filter decodes
// 256 MiB. A file of exactly this size is still read, since ReadWhole refuses only what exceeds
// it.
constexpr long kMaxImportFile = 256L << 20;         // bytes of an image file read

struct Module {
  NotesFilterEntry entry = nullptr;
  NotesFilterTexts texts = nullptr;
  bool builtin = false;
};

// The mutex guards both maps and the counter. A loaded handle holds its own copy of the module, so
// replacing or removing the name later does not change handles already given out.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Module> modules;  // by upper-cased name
  std::map<uint32_t, Module> loaded;      // by handle
  uint32_t next = 0;
};

// Changes ASCII letters only, whatever the locale: "_igif" becomes "_IGIF", and bytes above 127
// stay as they are.
std::string Upper(const char* name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// Null for a status outside the five, so the caller can tell that the module has no text for it.
const char* BuiltinText(NotesStatus status) {
  switch (status) {
    case kFilterUnreadable: return "The image file cannot be read";
    case kFilterWrongImage: return "The file is not an image this filter reads, or it is damaged";
    case kFilterTooLarge: return "The image is too large to import";
    case kFilterWriteFailed: return "The converted file cannot be written";
    case kFilterBadBlock: return "The filter was called without a valid information block";
    default: return nullptr;
  }
}

// Declared ahead because Modules() hands it out as the text provider, while its body needs
// Modules().
const char* ModuleText(uint32_t module, NotesStatus status);

// ---- built-in import ----

bool ReadWhole(const char* path, std::string* out) {
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return false;
  char piece[65536];
  size_t n;
  bool ok = true;
  // fread gives 0 at the end of the file and on an error alike; the ferror test after the loop
  // tells them apart.
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
    out->append(piece, n);
    // Checked after each piece, so memory use passes the limit by one piece at most, however long
    // the file is.
    if (out->size() > static_cast<size_t>(kMaxImportFile)) {
      ok = false;
      break;
    }
  }
  ok = ok && std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Appends one record, writing the header over the record's first bytes, which the caller must have
// left free. A record of odd length is followed by a zero byte that its header length does not
// count, so the next record starts at an even offset.
void PutRecord(std::string& out, uint16_t signature, std::vector<uint8_t>& record) {
  CdWriteHeader(record.data(), CdFormOf(signature), signature, static_cast<uint32_t>(record.size()));
  out.append(reinterpret_cast<const char*>(record.data()), record.size());
  if (record.size() & 1) out.push_back('\0');
}

// The start of a CD file: the data type word 1 and a CDGRAPHIC of the picture's size in pixels.
void StartCdFile(std::string& out, uint32_t w, uint32_t h) {
  // The length is given because the second byte is zero: without it only one byte would be stored.
  // Assigning also drops anything out held before.
  out.assign("\x01\x00", 2);
  std::vector<uint8_t> g(sizeof(CDGRAPHIC), 0);
  le::PutU16(g.data(), offsetof(CDGRAPHIC, DestWidth), static_cast<uint16_t>(w));
  le::PutU16(g.data(), offsetof(CDGRAPHIC, DestHeight), static_cast<uint16_t>(h));
  g[offsetof(CDGRAPHIC, Version)] = 2;
  g[offsetof(CDGRAPHIC, Flags)] = 0x01;
  PutRecord(out, SIG_CD_GRAPHIC, g);
}

// The CD file of a decoded image: type word, CDGRAPHIC, bitmap header, colour table (palette images), segments.
NotesStatus CdFileOf(gdImagePtr im, std::string& out) {
  const int w = gdImageSX(im), h = gdImageSY(im);
  const bool indexed = !gdImageTrueColor(im);
  const uint16_t bits = indexed ? 8 : 24;
  const uint32_t row = BitmapRowBytes(static_cast<uint16_t>(w), bits);
  // Width, height and DataSize are 16-bit fields. The row size was computed from a width already
  // cut to 16 bits, so it means something only once the width test has passed.
  if (w > 0xFFFF || h > 0xFFFF || row > 0xFFFF) return kFilterTooLarge;
  // Segments hold whole rows only; a row that fills or exceeds the segment size gets a segment to
  // itself. The count rounds up: 25 rows at 10 per segment give (25 + 9) / 10 = 3.
  const uint32_t perSegment = row >= kBitmapMaxSegmentData ? 1 : kBitmapMaxSegmentData / row;
  const uint32_t segments = (static_cast<uint32_t>(h) + perSegment - 1) / perSegment;
  if (segments > 0xFFFF) return kFilterTooLarge;

  StartCdFile(out, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  // every index the rows use has a table entry (a damaged GIF may use more than its table holds: black)
  int colours = indexed ? gdImageColorsTotal(im) : 0;
  // Raises the count to the highest index in use plus one: with a table of 4 colours and a pixel
  // of index 9, colours becomes 10. Indexes are single bytes, so it stays within 256.
  for (int y = 0; indexed && y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (im->pixels[y][x] >= colours) colours = im->pixels[y][x] + 1;
  std::vector<uint8_t> b(sizeof(CDBITMAPHEADER), 0);
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, DestWidth), static_cast<uint16_t>(w));
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, DestHeight), static_cast<uint16_t>(h));
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, Width), static_cast<uint16_t>(w));
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, Height), static_cast<uint16_t>(h));
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, BitsPerPixel), bits);
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, SamplesPerPixel), indexed ? 1 : 3);
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, BitsPerSample), 8);
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, SegmentCount), static_cast<uint16_t>(segments));
  // 0 for a true-colour image, which gets no colour table record.
  le::PutU16(b.data(), offsetof(CDBITMAPHEADER, ColorCount), static_cast<uint16_t>(colours));
  PutRecord(out, SIG_CD_BITMAPHEADER, b);
  if (indexed) {
    std::vector<uint8_t> t(sizeof(CDCOLORTABLE) + static_cast<size_t>(colours) * sizeof(COLOR_VALUE), 0);
    for (int i = 0; i < colours; ++i) {
      uint8_t* v = t.data() + sizeof(CDCOLORTABLE) + static_cast<size_t>(i) * sizeof(COLOR_VALUE);
      // An index beyond the image's own table keeps its zero bytes, which is the black promised
      // above.
      if (i >= gdImageColorsTotal(im)) continue;
      // Red, green and blue take bytes 2 to 4 of the entry; the bytes before them stay zero.
      v[2] = static_cast<uint8_t>(gdImageRed(im, i));
      v[3] = static_cast<uint8_t>(gdImageGreen(im, i));
      v[4] = static_cast<uint8_t>(gdImageBlue(im, i));
    }
    PutRecord(out, SIG_CD_COLORTABLE, t);
  }
  std::vector<uint8_t> s;
  for (int first = 0; first < h; first += static_cast<int>(perSegment)) {
    // The last segment takes what is left: 25 rows at 10 per segment are written as 10, 10 and 5.
    // The loop must yield as many segments as the header's SegmentCount says.
    const int lines = std::min<int>(static_cast<int>(perSegment), h - first);
    // Refilled with zeros each time, so the padding at the end of a row never carries bytes of the
    // segment before.
    s.assign(sizeof(CDBITMAPSEGMENT) + static_cast<size_t>(row) * lines, 0);
    le::PutU16(s.data(), offsetof(CDBITMAPSEGMENT, ScanLines), static_cast<uint16_t>(lines));
    // Fits 16 bits for a single long row because rows above 0xFFFF were refused; several rows
    // together stay within kBitmapMaxSegmentData.
    le::PutU16(s.data(), offsetof(CDBITMAPSEGMENT, DataSize), static_cast<uint16_t>(row * lines));
    for (int y = first; y < first + lines; ++y) {
      uint8_t* p = s.data() + sizeof(CDBITMAPSEGMENT) + static_cast<size_t>(y - first) * row;
      if (indexed) {
        // A palette row is one index byte per pixel, so it is copied as it stands; only w bytes
        // are taken, not the padded row size.
        std::memcpy(p, im->pixels[y], static_cast<size_t>(w));
        continue;
      }
      for (int x = 0; x < w; ++x, p += 3) {
        const int c = im->tpixels[y][x];
        const int a = gdTrueColorGetAlpha(c);  // 0 opaque .. 127 transparent: shown over white
        // A weighted mean with white: red 200 at alpha 64 gives (200 * 63 + 255 * 64) / 127 = 227.
        // Alpha 0 keeps 200 and alpha 127 gives 255.
        p[0] = static_cast<uint8_t>((gdTrueColorGetRed(c) * (127 - a) + 255 * a) / 127);
        p[1] = static_cast<uint8_t>((gdTrueColorGetGreen(c) * (127 - a) + 255 * a) / 127);
        p[2] = static_cast<uint8_t>((gdTrueColorGetBlue(c) * (127 - a) + 255 * a) / 127);
      }
    }
    PutRecord(out, SIG_CD_BITMAPSEGMENT, s);
  }
  return 0;
}

// The CD file of a picture kept as a PNG image (its alpha whole): type word, CDGRAPHIC, CDIMAGEHEADER, the
// extended header of a PNG and the image segments.
NotesStatus CdFileOfPng(const std::string& png, uint32_t w, uint32_t h, std::string& out) {
  // Rounded up, to match the number of segments the loop below writes; the header carries it
  // before they exist.
  const uint32_t segments = static_cast<uint32_t>((png.size() + kImageSegmentMaxData - 1) / kImageSegmentMaxData);
  StartCdFile(out, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  std::vector<uint8_t> i(sizeof(CDIMAGEHEADER), 0);
  le::PutU16(i.data(), offsetof(CDIMAGEHEADER, ImageType), kImagePNG);
  le::PutU16(i.data(), offsetof(CDIMAGEHEADER, Width), static_cast<uint16_t>(w));
  le::PutU16(i.data(), offsetof(CDIMAGEHEADER, Height), static_cast<uint16_t>(h));
  PutRecord(out, SIG_CD_IMAGEHEADER, i);
  std::vector<uint8_t> x(sizeof(CDIMAGEHEADER2), 0);
  le::PutU16(x.data(), offsetof(CDIMAGEHEADER2, ImageType), 4);
  le::PutU32(x.data(), offsetof(CDIMAGEHEADER2, ImageDataSize), static_cast<uint32_t>(png.size()));
  le::PutU32(x.data(), offsetof(CDIMAGEHEADER2, SegCount), segments);
  PutRecord(out, SIG_CD_IMAGEHEADER2, x);
  std::vector<uint8_t> seg;
  for (size_t at = 0; at < png.size(); at += kImageSegmentMaxData) {
    const size_t n = std::min<size_t>(kImageSegmentMaxData, png.size() - at);
    // An odd piece is padded inside the record, unlike the byte PutRecord adds after one: for n =
    // 2001, DataSize is 2001 and SegSize 2002.
    seg.assign(sizeof(CDIMAGESEGMENT) + n + (n & 1), 0);
    le::PutU16(seg.data(), offsetof(CDIMAGESEGMENT, DataSize), static_cast<uint16_t>(n));
    le::PutU16(seg.data(), offsetof(CDIMAGESEGMENT, SegSize), static_cast<uint16_t>(n + (n & 1)));
    std::memcpy(seg.data() + sizeof(CDIMAGESEGMENT), png.data() + at, n);
    PutRecord(out, SIG_CD_IMAGESEGMENT, seg);
  }
  return 0;
}

// A BMP this platform decodes itself: with an alpha channel in use, a PNG image that keeps it; otherwise the
// bitmap form. kNotHandled leaves a run-length compressed file to libgd's reader.
zelto_platform::BmpResult BmpCdFile(const std::string& bytes, NotesStatus* status, std::string& cd) {
  zelto_platform::BmpImage bmp;
  const auto result = zelto_platform::DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                static_cast<uint32_t>(bytes.size()), kMaxImportPixels, &bmp);
  // Neither status nor cd has been touched here, so the caller may look at them only after
  // kDecoded.
  if (result != zelto_platform::BmpResult::kDecoded) return result;
  if (bmp.alpha) {
    std::string png;
    *status = zelto_platform::EncodePngRgba(bmp.rgba.data(), bmp.width, bmp.height, &png)
                  ? CdFileOfPng(png, bmp.width, bmp.height, cd)
                  : kFilterTooLarge;
    // The result stays kDecoded even when the conversion failed; that failure is in *status alone.
    return result;
  }
  gdImagePtr im = zelto_platform::GdImageOf(bmp);
  *status = im != nullptr ? CdFileOf(im, cd) : kFilterTooLarge;
  if (im != nullptr) gdImageDestroy(im);
  return result;
}

// A new file of the temporary directory holding the bytes; its name (at most 99 characters) in name.
bool WriteTemporary(const std::string& bytes, char* name) {
  // As large as the name field of the information block, so a path that fits here also fits there
  // with its terminator.
  char path[kFilterNameField];
  int fd = -1;
  NotesStatus st = KernelCreateTempFile(nullptr, "zeltofilter-", ".cd", path, sizeof path, &fd);
  // A temporary directory too long for the name field: the system's own.
  if (st == ERR_BUFFER_SMALL) st = KernelCreateTempFile("/tmp", "zeltofilter-", ".cd", path, sizeof path, &fd);
  if (st != NOERROR) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again. An error or a zero count
  // leaves done short, which the test below catches.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released after a short write too;
  // an error it reports also counts as a failed write.
  const bool ok = ::close(fd) == 0 && done == bytes.size();
  if (!ok) {
    ::unlink(path);
    return false;
  }
  // The name is stored only once the file is complete, so a failed import leaves the caller's
  // field as it was.
  std::memcpy(name, path, std::strlen(path) + 1);
  return true;
}

// The common body of the four import filters. It measures the image before decoding, turns it into
// a CD file in memory and writes that out last, so every earlier failure leaves no file behind.
NotesStatus ImportImage(uint16_t kind, void* info, const char* path) {
  if (info == nullptr) return kFilterBadBlock;
  char* name = static_cast<char*>(info);
  // The name passed in serves for this check only. The search stays within the 100 bytes of the
  // field, which the caller must provide in full.
  if (std::memchr(name, '\0', kFilterNameField) == nullptr) return kFilterBadBlock;
  std::string bytes;
  if (!ReadWhole(path, &bytes)) return kFilterUnreadable;
  uint16_t type = 0;
  uint32_t w = 0, h = 0;
  // The type comes from the bytes, not from the file's extension: a PNG handed to "_IGIF" is
  // refused here.
  if (NotesImageMeasure(bytes.data(), static_cast<uint32_t>(bytes.size()), &type, &w, &h) != 0 || type != kind)
    return kFilterWrongImage;
  // Multiplied in 64 bits: 65536 x 65536 would come to 0 in 32 bits and pass. An image of 4096 x
  // 4096 is exactly at the limit and goes on.
  if (static_cast<uint64_t>(w) * h > kMaxImportPixels) return kFilterTooLarge;
  if (kind == kImageTypeBMP) {
    std::string cd;
    NotesStatus st = 0;
    switch (BmpCdFile(bytes, &st, cd)) {
      case zelto_platform::BmpResult::kDecoded:
        if (st != 0) return st;
        return WriteTemporary(cd, name) ? 0 : kFilterWriteFailed;
      case zelto_platform::BmpResult::kDamaged: return kFilterWrongImage;
      // Not a form our decoder handles: go on to libgd's reader below.
      default: break;
    }
  }
  gdImagePtr im = zelto_platform::DecodeImageBounded(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                     kMaxImportPixels, nullptr);
  if (im == nullptr) return kFilterWrongImage;
  std::string cd;
  NotesStatus st = CdFileOf(im, cd);
  // CdFileOf does not free the image, so it is released before the status is looked at, on success
  // and failure alike.
  gdImageDestroy(im);
  if (st != 0) return st;
  return WriteTemporary(cd, name) ? 0 : kFilterWriteFailed;
}

// Fits ImportImage to the entry signature, as the three below do; flags, module handle and entry
// text are ignored.
NotesStatus ImportGif(void* info, uint16_t, uint32_t, const char*, const char* path) {
  return ImportImage(kImageTypeGIF, info, path);
}
NotesStatus ImportJpeg(void* info, uint16_t, uint32_t, const char*, const char* path) {
  return ImportImage(kImageTypeJPEG, info, path);
}
NotesStatus ImportPng(void* info, uint16_t, uint32_t, const char*, const char* path) {
  return ImportImage(kImageTypePNG, info, path);
}
NotesStatus ImportBmp(void* info, uint16_t, uint32_t, const char*, const char* path) {
  return ImportImage(kImageTypeBMP, info, path);
}

// Built by the first call from any thread, while others wait for it. The text registrations are
// made in the same step, so they happen once and before any handle exists.
Registry& Modules() {
  static Registry* r = [] {
    auto* made = new Registry;  // lives for the process (module texts may be asked for at any time)
    // These keys must be in upper case, since lookups go through Upper().
    for (auto [name, entry] : {std::pair<const char*, NotesFilterEntry>{"_IGIF", ImportGif},
                               {"_IJPEG", ImportJpeg}, {"_IPNG", ImportPng}, {"_IBMP", ImportBmp}})
      made->modules[name] = Module{entry, BuiltinText, true};
    zelto_platform::RegisterStatusText(ERR_FILTER_NOT_FOUND, "Filter module not found");
    zelto_platform::SetModuleTextProvider(ModuleText);
    return made;
  }();
  return *r;
}

// Finds the text through the handle's own copy of the module. The texts function runs with the
// registry locked, so it must not load, free or register modules: the mutex is not recursive.
const char* ModuleText(uint32_t module, NotesStatus status) {
  Registry& r = Modules();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.loaded.find(module);
  return it != r.loaded.end() && it->second.texts != nullptr ? it->second.texts(status) : nullptr;
}

}  // namespace

// Each call gives a new handle, also for a name already loaded, and each is freed separately. The
// outputs are written only on success.
extern "C" NotesStatus NotesLoadLibrary(const char* name, uint32_t, uint32_t* module, NotesFilterEntry* entry) {
  if (name == nullptr || module == nullptr || entry == nullptr) return ERR_BAD_ARGUMENT;
  Registry& r = Modules();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.modules.find(Upper(name));
  if (it == r.modules.end()) return ERR_FILTER_NOT_FOUND;
  uint32_t handle = ++r.next;
  // Zero is skipped when the counter wraps, so a handle is never 0.
  if (handle == 0) handle = ++r.next;
  r.loaded[handle] = it->second;
  *module = handle;
  *entry = it->second.entry;
  return 0;
}

extern "C" NotesStatus NotesFreeLibrary(uint32_t module) {
  Registry& r = Modules();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Only the handle goes; the name stays in the registry. Freeing the same handle twice gives
  // ERR_INVALID_HANDLE the second time.
  return r.loaded.erase(module) == 1 ? 0 : ERR_INVALID_HANDLE;
}

extern "C" NotesStatus HostRegisterFilterModule(const char* name, NotesFilterEntry entry, NotesFilterTexts texts) {
  if (name == nullptr || name[0] == '\0') return ERR_BAD_ARGUMENT;
  Registry& r = Modules();
  std::lock_guard<std::mutex> lock(r.mutex);
  const std::string key = Upper(name);
  const auto it = r.modules.find(key);
  // Tested before the removal branch, so a built-in can be neither replaced nor removed, in any
  // letter case.
  if (it != r.modules.end() && it->second.builtin) return ERR_BAD_NAME;
  if (entry == nullptr) {
    // Removing a name that is not there is no error.
    r.modules.erase(key);
  } else {
    r.modules[key] = Module{entry, texts, false};
  }
  return 0;
}
