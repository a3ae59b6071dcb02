// zelto_datauri: renders a picture file inline as a data URI, as a whole process.
//
//   zelto_datauri FILE          the file's bytes as one picture (a CDGRAPHIC, its image header and the image
//                               segments), rendered as an XHTML fragment with "DataImages=Max" and a flush size of
//                               16,351 to standard output
//
// The image type is taken from the file's first bytes (GIF, JPEG, otherwise PNG). Exit status 0 on success;
// otherwise the reason is printed on standard error and the exit status is 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/context.h"
#include "render/walker.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"

namespace {

int Fail(const char* what, unsigned status = 0) {
  if (status != 0)
    std::fprintf(stderr, "zelto_datauri: %s failed with status %u\n", what, status);
  else
    std::fprintf(stderr, "zelto_datauri: %s failed\n", what);
  return 1;
}

uint16_t ImageTypeOf(const uint8_t* head, size_t n) {
  if (n >= 3 && std::memcmp(head, "GIF", 3) == 0) return kImageGIF;
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8) return kImageJPEG;
  return kImagePNG;
}

// The picture's records in one block and a node per record reading its bytes where they stand.
struct Picture {
  void* mapping = nullptr;
  size_t mapped = 0;
  uint8_t* bytes = nullptr;
  std::vector<cdrecord_info> nodes;
  ~Picture() {
    if (mapping != nullptr) ::munmap(mapping, mapped);
  }
};

// The block of the records: several megabytes written once, so taken in huge pages where the system has them and
// filled in at once (one call instead of a fault per page); both are hints, and the block works without them. A
// block of a megabyte or more is laid in whole huge pages, its last one too: small pages cost far more to fill in
// than clearing the rest of a huge page.
bool TakeBlock(size_t size, Picture& p) {
  constexpr size_t kHuge = size_t{2} << 20;
  const bool large = size >= kHuge / 2;
  const size_t span = large ? (size + kHuge - 1) & ~(kHuge - 1) : size;
  p.mapped = large ? span + kHuge : size;
  p.mapping = ::mmap(nullptr, p.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p.mapping == MAP_FAILED) {
    p.mapping = nullptr;
    return false;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(p.mapping);
  if (large) {
    at = (at + kHuge - 1) & ~uintptr_t{kHuge - 1};
    ::madvise(reinterpret_cast<void*>(at), span, MADV_HUGEPAGE);
  }
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE);
#endif
  p.bytes = reinterpret_cast<uint8_t*>(at);
  return true;
}

// Reads the whole file into the payloads of the segments, as many at a time as one call takes.
bool ReadSegments(int fd, std::vector<iovec>& parts) {
  size_t first = 0;
  while (first < parts.size()) {
    const size_t count = parts.size() - first < IOV_MAX ? parts.size() - first : IOV_MAX;
    ssize_t got = ::readv(fd, parts.data() + first, static_cast<int>(count));
    if (got <= 0) return false;  // an error, or the file ended early
    while (got > 0) {
      iovec& part = parts[first];
      const size_t take = static_cast<size_t>(got) < part.iov_len ? static_cast<size_t>(got) : part.iov_len;
      part.iov_base = static_cast<uint8_t*>(part.iov_base) + take;
      part.iov_len -= take;
      got -= static_cast<ssize_t>(take);
      if (part.iov_len == 0) ++first;
    }
  }
  return true;
}

bool LoadPicture(int fd, size_t fileSize, Picture& p) {
  const size_t segments = (fileSize + kImageSegmentMaxData - 1) / kImageSegmentMaxData;
  const size_t size = sizeof(CDGRAPHIC) + sizeof(CDIMAGEHEADER) + segments * (sizeof(CDIMAGESEGMENT) + 1) + fileSize;
  if (!TakeBlock(size, p)) return false;
  std::vector<size_t> starts;
  starts.reserve(segments + 2);
  std::vector<iovec> parts;
  parts.reserve(segments);
  size_t at = 0;
  CDGRAPHIC g{};
  g.Version = 2;
  CdWriteHeader(&g, CdFormOf(SIG_CD_GRAPHIC), SIG_CD_GRAPHIC, sizeof g);
  std::memcpy(p.bytes, &g, sizeof g);
  starts.push_back(at);
  at += sizeof g;
  const size_t headerAt = at;
  starts.push_back(at);
  at += sizeof(CDIMAGEHEADER);
  for (size_t done = 0; done < fileSize;) {
    const size_t n = fileSize - done < kImageSegmentMaxData ? fileSize - done : kImageSegmentMaxData;
    CDIMAGESEGMENT seg{};
    seg.DataSize = static_cast<uint16_t>(n);
    seg.SegSize = static_cast<uint16_t>(n + (n & 1));
    CdWriteHeader(&seg, CdFormOf(SIG_CD_IMAGESEGMENT), SIG_CD_IMAGESEGMENT, static_cast<uint32_t>(sizeof seg + n));
    std::memcpy(p.bytes + at, &seg, sizeof seg);
    starts.push_back(at);
    parts.push_back(iovec{p.bytes + at + sizeof seg, n});
    if (n & 1) p.bytes[at + sizeof seg + n] = 0;
    at += sizeof seg + n + (n & 1);
    done += n;
  }
  if (!ReadSegments(fd, parts)) return false;
  CDIMAGEHEADER h{};
  const uint8_t* first = p.bytes + headerAt + sizeof(CDIMAGEHEADER) + sizeof(CDIMAGESEGMENT);
  h.ImageType = ImageTypeOf(first, fileSize < 8 ? fileSize : 8);
  h.Width = 640;
  h.Height = 480;
  h.ImageDataSize = static_cast<uint32_t>(fileSize);
  h.SegCount = static_cast<uint32_t>(segments);
  CdWriteHeader(&h, CdFormOf(SIG_CD_IMAGEHEADER), SIG_CD_IMAGEHEADER, sizeof h);
  std::memcpy(p.bytes + headerAt, &h, sizeof h);
  p.nodes.assign(starts.size(), cdrecord_info{});
  for (size_t i = 0; i < starts.size(); ++i) {
    cdrecord_info& n = p.nodes[i];
    n.data = p.bytes + starts[i];
    n.signature = i == 0 ? SIG_CD_GRAPHIC : i == 1 ? SIG_CD_IMAGEHEADER : SIG_CD_IMAGESEGMENT;
    n.length = static_cast<uint32_t>((i + 1 < starts.size() ? starts[i + 1] : at) - starts[i]);
    if (i >= 2) n.length = static_cast<uint32_t>(sizeof(CDIMAGESEGMENT) + le::U16(n.data, 6));
    n.number = static_cast<uint32_t>(i + 1);
    n.flags = kRecordBorrowed;
    n.previous = i > 0 ? &p.nodes[i - 1] : nullptr;
    n.next = i + 1 < starts.size() ? &p.nodes[i + 1] : nullptr;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelto_datauri FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > 0x7FFFFFFFu) {
    ::close(fd);
    return Fail("size");
  }
  Picture picture;
  const bool loaded = LoadPicture(fd, static_cast<size_t>(st.st_size), picture);
  ::close(fd);
  if (!loaded) return Fail("read");
  // The renderer writes its text a flush at a time and flushes the stream after each: unbuffered, every flush goes
  // out straight from the render output instead of through a copy in a stream buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  LSXLsiSession session;
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  NotesStatus status =
      AcquireRenderContext(&session, &owned, 0, "XHTML 1.0", "Generation=Fragment DataImages=Max", 0, nullptr, &ri);
  if (status != 0) return Fail("render context", status);
  // The render output, zero-filled (calloc's fresh pages are touched only as far as the flush size takes them).
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::calloc(kRenderOutputSize, 1)), &std::free);
  if (buffer == nullptr) {
    ReleaseRenderContext(&session, &owned);
    return Fail("render output");
  }
  ri->settings.output_buffer = buffer.get();
  ri->run.streams.pos3 = buffer.get();
  ri->settings.flush_size = 16351;
  ri->run.caller_file = stdout;
  ri->run.current_node = &picture.nodes.front();
  ri->run.end_node = &picture.nodes.back();
  status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
  const bool flushed = std::fflush(stdout) == 0;
  ri->run.caller_file = nullptr;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(&session, &owned);
  if (status != 0) return Fail("render", status);
  if (!flushed) return Fail("write");
  return 0;
}
