// Inline graphics from image bytes and files (see graphicimport.h).
#include "media/graphicimport.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "media/attachments.h"
#include "media/editorfilter.h"
#include "richtext/editrun.h"
#include "platform/image/graphicconv.h"
#include "platform/image/imagereader.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "richtext/lengths.h"
#include "session/nocase.h"

static_assert(offsetof(editrun_info, writer) == offsetof(graphicwriter_info, writer),
              "an editing run has the shape of a graphic writing context");

namespace {

constexpr NotesStatus kNoSize = 257;
constexpr NotesStatus kNotOpened = 259;
constexpr NotesStatus kTooShort = 263;
constexpr NotesStatus kRefused = 1028;
constexpr uint32_t kSegment = kImageSegmentMaxData;
// Bytes of a large image file read before its records are written: its header lies in them (else it is read whole).
constexpr size_t kStreamedHead = 256 * 1024;
constexpr size_t kStreamBuffer = 1024 * 1024;

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

NotesStatus Write(std::vector<uint8_t>& record, uint16_t signature, cdwriter_info* w) {
  if (record.size() & 1) record.push_back(0);
  if (record.size() > 0xFFFF) return kRefused;
  CdWriteHeader(record.data(), CdFormOf(signature), signature, static_cast<uint32_t>(record.size()));
  return WriteCDRecord(record.data(), signature, static_cast<uint32_t>(record.size()), w);
}

NotesStatus WriteSmall(uint16_t signature, uint16_t mode, cdwriter_info* w) {
  std::vector<uint8_t> r(sizeof(CDFLOAT), 0);
  le::PutU16(r.data(), 2, mode);
  return Write(r, signature, w);
}

NotesStatus WriteAlignment(const char* align, cdwriter_info* w) {
  if (!Given(align)) return 0;
  if (NoCaseCmp(align, "left") == 0) return WriteSmall(SIG_CD_FLOAT, 1, w);
  if (NoCaseCmp(align, "right") == 0) return WriteSmall(SIG_CD_FLOAT, 2, w);
  auto has = [align](const char* word) { return ContainsNoCase(align, word); };
  if (has("top")) return WriteSmall(SIG_CD_VERTICALALIGN, 2, w);
  if (has("middle")) return WriteSmall(SIG_CD_VERTICALALIGN, 1, w);
  if (has("bottom")) return WriteSmall(SIG_CD_VERTICALALIGN, 5, w);
  return 0;
}

// The records after the segments: alternate text, border, extra attributes, alignment. From a file the border is
// also written for a style text alone, has no colour of its own and takes the style text's options.
NotesStatus WriteOptions(const graphicoptions_info& o, cdwriter_info* w, bool fromFile) {
  NotesStatus st = 0;
  if (Given(o.alt_text)) {
    const std::string text = o.alt_text;
    if (text.size() > 0xFFFF - sizeof(CDALTTEXT)) return kRefused;
    std::vector<uint8_t> r(sizeof(CDALTTEXT) + text.size(), 0);
    le::PutU16(r.data(), 4, static_cast<uint16_t>(text.size()));
    std::memcpy(r.data() + sizeof(CDALTTEXT), text.data(), text.size());
    if ((st = Write(r, SIG_CD_ALTTEXT, w)) != 0) return st;
  }
  const bool styled = fromFile && Given(o.border_style);
  if (o.border != nullptr || styled) {
    std::vector<uint8_t> r(58, 0);
    const auto width = o.border != nullptr ? static_cast<uint16_t>(std::atoi(o.border) & 0xFFFF) : uint16_t{0};
    if (!fromFile) le::PutU16(r.data(), offsetof(CDBORDERINFO, Color), 1);  // an RGB colour: black
    le::PutU16(r.data(), offsetof(CDBORDERINFO, BorderStyle), 1);
    for (int i = 0; i < 4; ++i) le::PutU16(r.data(), offsetof(CDBORDERINFO, BorderWidthTop) + 2 * i, width);
    if (styled) {
      ParseBorderProperties(w->session, SIG_CD_BORDERINFO, r.data(), static_cast<uint32_t>(r.size()), o.border_style,
                            0);
    }
    if ((st = Write(r, SIG_CD_BORDERINFO, w)) != 0) return st;
  }
  if (o.hspace != nullptr || o.vspace != nullptr) {
    std::string text;
    if (o.hspace != nullptr) text += "hspace='" + std::string(o.hspace) + "' ";
    if (o.vspace != nullptr) text += "vspace='" + std::string(o.vspace) + "'";
    if (text.size() > 0xFFFF - sizeof(CDIDNAME) - 1) return kRefused;
    std::vector<uint8_t> r(sizeof(CDIDNAME) + text.size(), 0);
    le::PutU16(r.data(), offsetof(CDIDNAME, ExtraLength), static_cast<uint16_t>(text.size()));
    std::memcpy(r.data() + sizeof(CDIDNAME), text.data(), text.size());
    if ((st = Write(r, SIG_CD_IDNAME, w)) != 0) return st;
  }
  return WriteAlignment(o.alignment, w);
}

// The bytes of an image in order: the first head_length of them in memory, the rest (when the head is not all of
// them) read from a file as the segments take them, so that a large image file is never held in memory whole.
struct ImageSource {
  const uint8_t* head = nullptr;
  uint32_t head_length = 0;
  uint32_t length = 0;  // all of the image's bytes
  FILE* rest = nullptr;
  base64reader_info* text = nullptr;  // or the rest decoded from base64 text
  uint32_t at = 0;

  ImageSource(const void* bytes, uint32_t n) : head(static_cast<const uint8_t*>(bytes)), head_length(n), length(n) {}
  ImageSource(const void* bytes, uint32_t n, uint32_t total, FILE* file)
      : head(static_cast<const uint8_t*>(bytes)), head_length(n), length(total), rest(file) {}
  ImageSource(const void* bytes, uint32_t n, uint32_t total, base64reader_info* reader)
      : head(static_cast<const uint8_t*>(bytes)), head_length(n), length(total), text(reader) {}

  // The next n bytes into out; false when the file or text cannot give them all.
  bool Take(uint8_t* out, uint32_t n) {
    uint32_t done = 0;
    if (at < head_length) {
      done = head_length - at < n ? head_length - at : n;
      std::memcpy(out, head + at, done);
      at += done;
    }
    if (done == n) return true;
    if (text != nullptr) {
      const uint32_t got = Base64DecodeNext(text, out + done, n - done);
      at += got;
      return got == n - done;
    }
    if (rest == nullptr) return false;
    const size_t got = std::fread(out + done, 1, n - done, rest);
    at += static_cast<uint32_t>(got);
    return got == n - done;
  }
  // Every byte was taken and, from a file or text, it ends there (a file that changed while it was read is no
  // image).
  bool Whole() const {
    if (at != length) return false;
    if (text != nullptr) {
      uint8_t more = 0;
      return Base64DecodeNext(text, &more, 1) == 0;
    }
    return rest == nullptr || (std::fgetc(rest) == EOF && !std::ferror(rest));
  }
};

// The image header (and for PNG the extended header) and the bytes in segments of at most 10,240. 259 when the
// bytes of a file cannot all be read.
NotesStatus WriteImage(ImageSource& source, uint16_t type, uint16_t width, uint16_t height, cdwriter_info* w) {
  NotesStatus st = 0;
  const uint32_t length = source.length;
  const uint32_t segments = (length + kSegment - 1) / kSegment;
  std::vector<uint8_t> h(sizeof(CDIMAGEHEADER), 0);
  le::PutU16(h.data(), offsetof(CDIMAGEHEADER, ImageType), type);
  le::PutU16(h.data(), offsetof(CDIMAGEHEADER, Width), width);
  le::PutU16(h.data(), offsetof(CDIMAGEHEADER, Height), height);
  if (type != kImagePNG) {
    le::PutU32(h.data(), offsetof(CDIMAGEHEADER, ImageDataSize), length);
    le::PutU32(h.data(), offsetof(CDIMAGEHEADER, SegCount), segments);
  }
  if ((st = Write(h, SIG_CD_IMAGEHEADER, w)) != 0) return st;
  if (type == kImagePNG) {
    std::vector<uint8_t> x(sizeof(CDIMAGEHEADER2), 0);
    le::PutU16(x.data(), offsetof(CDIMAGEHEADER2, ImageType), 4);
    le::PutU32(x.data(), offsetof(CDIMAGEHEADER2, ImageDataSize), length);
    le::PutU32(x.data(), offsetof(CDIMAGEHEADER2, SegCount), segments);
    if ((st = Write(x, SIG_CD_IMAGEHEADER2, w)) != 0) return st;
  }
  // One record buffer for every segment: the header is written anew and the bytes copied (or read) once, straight
  // from the image (a segment's bytes are never cleared first).
  static_assert(kSegment % 2 == 0, "a full segment needs no pad byte");
  std::vector<uint8_t> s(sizeof(CDIMAGESEGMENT) + kSegment);
  for (uint32_t at = 0; at < length; at += kSegment) {
    const uint32_t n = length - at < kSegment ? length - at : kSegment;
    const uint32_t even = n + (n & 1);
    std::memset(s.data(), 0, sizeof(CDIMAGESEGMENT));
    le::PutU16(s.data(), offsetof(CDIMAGESEGMENT, DataSize), static_cast<uint16_t>(n));
    le::PutU16(s.data(), offsetof(CDIMAGESEGMENT, SegSize), static_cast<uint16_t>(even));
    if (!source.Take(s.data() + sizeof(CDIMAGESEGMENT), n)) return kNotOpened;
    if (even != n) s[sizeof(CDIMAGESEGMENT) + n] = 0;
    const uint32_t size = static_cast<uint32_t>(sizeof(CDIMAGESEGMENT)) + even;
    CdWriteHeader(s.data(), CdFormOf(SIG_CD_IMAGESEGMENT), SIG_CD_IMAGESEGMENT, size);
    if ((st = WriteCDRecord(s.data(), SIG_CD_IMAGESEGMENT, size, w)) != 0) return st;
  }
  return source.Whole() ? 0 : kNotOpened;
}

bool Floats(const char* align) {
  return Given(align) && (NoCaseCmp(align, "left") == 0 || NoCaseCmp(align, "right") == 0);
}

}  // namespace

NotesStatus GetGIFDimensions(const void* bytes, uint32_t length, uint16_t* width, uint16_t* height) {
  if (width == nullptr || height == nullptr) return kRefused;
  if (*width == 0) *width = 100;
  if (*height == 0) *height = 100;
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (p != nullptr && length >= 10 && std::memcmp(p, "GIF", 3) == 0) {
    *width = le::U16(p, 6);
    *height = le::U16(p, 8);
  }
  return 0;
}

NotesStatus WriteBufferToFile(const char* path, const void* bytes, uint32_t length) {
  if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length != 0)) return kRefused;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kRefused;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool closed = ::close(fd) == 0;
  if (done != length || !closed) {
    if (regular) ::unlink(path);  // a short file is no copy of the bytes
    return kRefused;
  }
  return 0;
}

NotesStatus WriteConvertedGraphicToFile(void* context, const void* bytes, uint32_t length, void*) {
  return WriteBufferToFile(static_cast<const char*>(context), bytes, length);
}

uint16_t ImageTypeOfName(const char* path) {
  if (path == nullptr) return 0;
  const size_t n = std::strlen(path);
  auto ends = [path, n](const char* e) {
    const size_t m = std::strlen(e);
    return n > m && NoCaseCmp(path + n - m, e) == 0;
  };
  if (ends(".gif")) return kImageGIF;
  if (ends(".png")) return kImagePNG;
  if (ends(".jpg") || ends(".jpeg")) return kImageJPEG;
  return 0;
}

namespace {

// The graphic of the memory writer, or with fromFile of the file writer (which also takes the border style text).
// The image is measured from the source's head (all of it, or for a file read as it goes, the start of it).
NotesStatus WriteGraphic(ImageSource& source, uint16_t type, cdwriter_info* w, uint16_t width, uint16_t height,
                         const graphicoptions_info* options, int bracketOpen, bool fromFile) {
  if (type < kImageGIF || type > kImagePNG || w == nullptr) return kRefused;
  if (source.head == nullptr || source.length < 10) return kTooShort;
  uint16_t measured = 0;
  uint32_t iw = 0, ih = 0;
  if (NotesImageMeasure(source.head, source.head_length, &measured, &iw, &ih) != 0) return kNoSize;
  const graphicoptions_info o = options ? *options : graphicoptions_info{};
  const bool bracket = bracketOpen == 0 && (Given(o.alt_text) || Given(o.alignment) || Given(o.hspace) ||
                                            Given(o.vspace) || (fromFile && Given(o.border_style)));
  NotesStatus st = 0;
  if (bracket && (st = WriteBeginRecord(SIG_CD_GRAPHIC, 1, w)) != 0) return st;
  std::vector<uint8_t> g(sizeof(CDGRAPHIC), 0);
  g[offsetof(CDGRAPHIC, Version)] = 2;
  if (Floats(o.alignment)) g[offsetof(CDGRAPHIC, Flags)] = 0x02;
  if ((st = Write(g, SIG_CD_GRAPHIC, w)) != 0) return st;
  if ((st = WriteImage(source, type, width ? width : static_cast<uint16_t>(iw),
                       height ? height : static_cast<uint16_t>(ih), w)) != 0)
    return st;
  if ((st = WriteOptions(o, w, fromFile)) != 0) return st;
  if (bracket) st = WriteEndRecord(SIG_CD_GRAPHIC, 1, w);
  return st;
}

}  // namespace

NotesStatus InsertGraphicFromBuffer(const void* bytes, uint32_t length, uint16_t type, cdwriter_info* w,
                                    uint16_t width, uint16_t height, const graphicoptions_info* options,
                                    int bracketOpen) {
  ImageSource source(bytes, length);
  return WriteGraphic(source, type, w, width, height, options, bracketOpen, false);
}

bool ReadBase64Picture(const char* text, uint32_t length, uint32_t size, base64picture_info* picture) {
  if (text == nullptr || picture == nullptr) return false;
  *picture = base64picture_info{text, length, size, 0};
  // The kind from the start; a start that does not measure (a long header before the frame) from all of it.
  for (const uint32_t wanted : {std::min<uint32_t>(picture->size, kStreamedHead), picture->size}) {
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[wanted + 1]);
    if (bytes == nullptr) return true;
    base64reader_info reader = Base64Reader(text, length);
    const uint32_t n = Base64DecodeNext(&reader, bytes.get(), wanted);
    uint16_t type = 0;
    if (NotesImageMeasure(bytes.get(), n, &type, nullptr, nullptr) == 0) {
      picture->type = type;
      break;
    }
    if (wanted == picture->size) break;
  }
  return true;
}

NotesStatus InsertGraphicFromBase64(const base64picture_info& picture, uint16_t type, cdwriter_info* w,
                                    uint16_t width, uint16_t height, const graphicoptions_info* options,
                                    int bracketOpen) {
  if (type < kImageGIF || type > kImagePNG) return kRefused;
  if (picture.text == nullptr || picture.size < 10) return kTooShort;
  const uint32_t headLength = std::min<uint32_t>(picture.size, kStreamedHead);
  std::unique_ptr<uint8_t[]> head(new (std::nothrow) uint8_t[headLength]);
  if (head == nullptr) return kTooShort;
  base64reader_info reader = Base64Reader(picture.text, picture.text_length);
  if (Base64DecodeNext(&reader, head.get(), headLength) != headLength) return kTooShort;
  if (headLength < picture.size && NotesImageMeasure(head.get(), headLength, nullptr, nullptr, nullptr) != 0) {
    // Its size lies past the start: the whole picture in memory.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[picture.size]);
    if (bytes == nullptr) return kTooShort;
    const uint32_t n = Base64Decode(picture.text, bytes.get(), picture.text_length, picture.size);
    return InsertGraphicFromBuffer(bytes.get(), n, type, w, width, height, options, bracketOpen);
  }
  ImageSource source(head.get(), headLength, picture.size, &reader);
  return WriteGraphic(source, type, w, width, height, options, bracketOpen, false);
}

namespace {

// The block a whole image file is read into. One of a few megabytes or more is mapped on its own and advised for
// huge pages: it is written once from end to end, and the first touch of fresh memory costs a fault per 4 KB page
// otherwise, which for a large image costs more than the reading. A smaller one comes from the heap.
class FileBlock {
 public:
  static constexpr size_t kMapped = size_t{4} << 20;
  static constexpr size_t kHugePage = size_t{2} << 20;

  ~FileBlock() {
    if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
  }
  // Null when memory runs out.
  char* Allocate(size_t size) {
    if (size >= kMapped) {
      // One huge page more than needed, so that the bytes can start on a 2 MB boundary.
      const size_t length = ((size + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage;
      void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        mapped_ = p;
        mapped_size_ = length;
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
        ::madvise(reinterpret_cast<void*>(aligned), length - (aligned - reinterpret_cast<uintptr_t>(p)),
                  MADV_HUGEPAGE);  // a hint: without huge pages the block works the same
        return reinterpret_cast<char*>(aligned);
      }
    }
    heap_.reset(new (std::nothrow) char[size]);
    return heap_.get();
  }

 private:
  std::unique_ptr<char[]> heap_;
  void* mapped_ = nullptr;
  size_t mapped_size_ = 0;
};

}  // namespace

NotesStatus InsertGraphicFromFile(const char* path, uint16_t type, cdwriter_info* w, uint16_t width,
                                  uint16_t height, const graphicoptions_info* options) {
  if (type < kImageGIF || type > kImagePNG) return kRefused;
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return kNotOpened;
  // A large regular file is measured from its start and then read segment by segment as the records are written;
  // when its start does not measure (a long header before the frame), it is read whole as any other.
  struct stat info {};
  const bool regular =
      ::fstat(::fileno(f), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size < 0xFFFFFFFF;
  std::unique_ptr<char[]> head;
  size_t headLength = 0;
  std::unique_ptr<char[]> buffer;
  if (regular && w != nullptr && static_cast<uint64_t>(info.st_size) > kStreamedHead) {
    // The segments are read through a buffer of 1 MB: a read of the system per megabyte, not two per segment.
    buffer.reset(new (std::nothrow) char[kStreamBuffer]);
    if (buffer) std::setvbuf(f, buffer.get(), _IOFBF, kStreamBuffer);
    head.reset(new (std::nothrow) char[kStreamedHead]);
    if (head) headLength = std::fread(head.get(), 1, kStreamedHead, f);
    if (headLength == kStreamedHead && NotesImageMeasure(head.get(), kStreamedHead, nullptr, nullptr, nullptr) == 0) {
      ImageSource source(head.get(), kStreamedHead, static_cast<uint32_t>(info.st_size), f);
      const NotesStatus st = WriteGraphic(source, type, w, width, height, options, 0, true);
      std::fclose(f);
      return st;
    }
  }
  // A regular file is read in one piece into a block of its size; anything else (or a file that grew) by pieces.
  FileBlock block;
  char* whole = nullptr;
  size_t got = 0;
  if (regular) {
    whole = block.Allocate(std::max(static_cast<size_t>(info.st_size), headLength));
    if (whole != nullptr) {
      if (headLength > 0) std::memcpy(whole, head.get(), headLength);
      got = headLength + std::fread(whole + headLength, 1, static_cast<size_t>(info.st_size) - headLength, f);
    }
  }
  if (whole == nullptr && headLength > 0) {
    whole = head.get();
    got = headLength;
  }
  std::string bytes;
  char piece[65536];
  size_t n;
  while (std::ferror(f) == 0 && (n = std::fread(piece, 1, sizeof piece, f)) > 0) {
    if (bytes.empty() && got > 0) bytes.assign(whole, got);
    bytes.append(piece, n);
    if (bytes.size() > 0xFFFFFFFEu) break;
  }
  const bool failed = std::ferror(f) != 0 || bytes.size() > 0xFFFFFFFEu;
  std::fclose(f);
  if (failed) return kNotOpened;
  const char* data = bytes.empty() ? whole : bytes.data();
  const size_t size = bytes.empty() ? got : bytes.size();
  if (w == nullptr) return kRefused;
  ImageSource source(data, static_cast<uint32_t>(size));
  return WriteGraphic(source, type, w, width, height, options, 0, true);
}

NotesStatus InsertNativeImageFile(editrun_info* ai, int* handled) {
  *handled = 0;
  ZeltoRTItem* item = RunChunkOf(ai).item;
  const uint16_t type = ImageTypeOfName(ai->str1);
  if (item == nullptr || item->import_native_images == 0 || type == 0) return 0;
  *handled = 1;
  char alt[4096] = "";
  const char* options = ai->session && ai->session->globals ? ai->session->globals->current_options : nullptr;
  if (ai->n4 != 0 && options != nullptr) GetPropertyString(options, "AltText=", alt);
  graphicoptions_info o;
  o.alt_text = alt;
  return InsertGraphicFromFile(ai->str1, type, &ai->writer, 0, 0, &o);
}

// ---- from an attachment ----

NotesStatus InsertGraphicFromAttachment(DBHANDLE, NOTEHANDLE note, const char* name, uint16_t type, void* context,
                                        uint16_t width, uint16_t height, const graphicoptions_info* options) {
  if (type < kImageGIF || type > kImagePNG || context == nullptr || name == nullptr) return kRefused;
  cdwriter_info* w = &static_cast<graphicwriter_info*>(context)->writer;
  char* bytes = nullptr;
  uint32_t length = 0;
  // the bytes as the platform extracts them (decompressed), never more than the recorded size; a failing read
  // is logged there
  NotesStatus st = ReadAttachmentToBuffer(note, name, &bytes, &length, 0);
  if (st == ERR_ITEM_NOT_FOUND) return kRefused;
  if (st != 0) return st;
  std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
  const graphicoptions_info o = options ? *options : graphicoptions_info{};
  const bool bracket = o.alt_text != nullptr || o.alignment != nullptr || o.hspace != nullptr || o.vspace != nullptr;
  if (bracket && (st = WriteBeginRecord(SIG_CD_GRAPHIC, 1, w)) != 0) return st;
  std::vector<uint8_t> g(sizeof(CDGRAPHIC), 0);
  g[offsetof(CDGRAPHIC, Version)] = 2;
  if (width != 0 || height != 0) {
    le::PutU16(g.data(), offsetof(CDGRAPHIC, DestWidth), width);
    le::PutU16(g.data(), offsetof(CDGRAPHIC, DestHeight), height);
    le::PutU16(g.data(), offsetof(CDGRAPHIC, Resize), 1);
    g[offsetof(CDGRAPHIC, Flags)] = 0x01;
  }
  if (Floats(o.alignment)) g[offsetof(CDGRAPHIC, Flags)] |= 0x02;
  if ((st = Write(g, SIG_CD_GRAPHIC, w)) != 0) return st;
  // the image's own size; one its decoder refuses is 100 x 100, or the given size when there is one
  uint32_t iw = 0, ih = 0;
  uint16_t hw = 100, hh = 100;
  if (NotesImageMeasure(bytes, length, nullptr, &iw, &ih) == 0) {
    hw = static_cast<uint16_t>(iw);
    hh = static_cast<uint16_t>(ih);
  } else if (width != 0 && height != 0) {
    hw = width;
    hh = height;
  }
  ImageSource source(bytes, length);
  if ((st = WriteImage(source, type, hw, hh, w)) != 0) return st;
  if ((st = WriteOptions(o, w, false)) != 0) return st;
  if (bracket) st = WriteEndRecord(SIG_CD_GRAPHIC, 1, w);
  return st;
}

// ---- stored bitmaps to GIF ----

namespace {

bool Convertible(uint16_t signature) {
  return signature == SIG_CD_BITMAPHEADER || signature == SIG_CD_BITMAPSEGMENT || signature == SIG_CD_COLORTABLE ||
         signature == SIG_CD_PATTERNTABLE || signature == SIG_CD_TRANSPARENTTABLE;
}

// "VEXIL: " and the platform's text of the status, to the host.
void ReportFailure(NotesStatus status) {
  char text[4096] = "VEXIL: ";
  const size_t n = std::strlen(text);
  NotesErrorText(0, status, text + n, static_cast<uint16_t>(sizeof text - n));
  ReportHostMessage(text);
}

// Feeds the bitmap that begins at first to a converter, converts it with the output routine, frees it. The first
// failing status (each one reported), else 0. forImage: a transparency table is a failure, and the bitmap must
// have given a header and a segment.
NotesStatus ConvertBitmap(cdrecord_info* first, bool forImage, NotesGraphicOutput output, void* context) {
  if (first == nullptr || first->signature != SIG_CD_BITMAPHEADER ||
      (first->previous != nullptr && first->previous->signature == SIG_CD_STORAGELINK))
    return kRefused;
  uint32_t converter = 0;
  NotesStatus result = 0;
  bool header = false, segment = false;
  for (cdrecord_info* node = first; node != nullptr && Convertible(node->signature); node = node->next) {
    const NotesStatus st = NotesGraphicAddRecord(&converter, node->signature, node->data, node->length);
    if (st == ERR_CONVERTER_TRANSPARENCY && !forImage) continue;
    if (st != 0) {
      ReportFailure(st);
      result = st;
      break;
    }
    header = header || node->signature == SIG_CD_BITMAPHEADER;
    segment = segment || node->signature == SIG_CD_BITMAPSEGMENT;
  }
  if (result == 0 && forImage && !(header && segment)) result = kRefused;
  if (result == 0) {
    result = NotesGraphicConvert(converter, 0, 0, output, context);
    if (result != 0) ReportFailure(result);
  }
  if (converter != 0) {
    const NotesStatus st = NotesGraphicFree(&converter);
    if (st != 0) {
      ReportFailure(st);
      if (result == 0) result = st;
    }
  }
  return result;
}

}  // namespace

NotesStatus AppendConvertedGraphic(void* context, const void* bytes, uint32_t length, void*) {
  if (context == nullptr || bytes == nullptr) return kRefused;
  uint16_t width = 100, height = 100;
  GetGIFDimensions(bytes, length, &width, &height);
  ImageSource source(bytes, length);
  return WriteImage(source, kImageGIF, width, height, &static_cast<graphicwriter_info*>(context)->writer);
}

NotesStatus ConvertBitmapToFile(void* context, const char* path, cdrecord_info* first) {
  (void)context;  // the session's scratch buffers are not needed: the report is built locally
  if (path == nullptr || path[0] == '\0') return kRefused;
  return ConvertBitmap(first, false, WriteConvertedGraphicToFile, const_cast<char*>(path));
}

NotesStatus ConvertBitmapToImage(void* context, cdrecord_info* first) {
  if (context == nullptr) return kRefused;
  return ConvertBitmap(first, true, AppendConvertedGraphic, context);
}
