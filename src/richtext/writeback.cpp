#include "richtext/writeback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "platform/text/charset.h"
#include "richtext/dbaccess.h"
#include "richtext/itemcopy.h"
#include "richtext/mimepartbody.h"
#include "richtext/platform_roles.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr const char kSpillName[] = "$MIME_PART";
// How far ahead of the node it writes the write-back asks for memory.
constexpr size_t kPrefetchAhead = 512;
// How far ahead of the node it checks the hand-back of a value asks for memory.
constexpr size_t kCheckAhead = 2048;
constexpr uint16_t kMimeItemFlags = 3;  // MIME part items are written signed and sealed, as the MIME writer does

// Offsets inside the stored MIME part header (after the value's data-type word).
constexpr size_t kPartFlags = 2;
constexpr size_t kPartByteCount = 8;
constexpr size_t kPartBoundaryLength = 10;
constexpr size_t kPartHeadersLength = 12;

// The block of one rich-text value, written in place: the data-type word 1, then the records. Each value is a block
// of its own that the note takes over when it is full (no copy of its bytes on the way to the note).
class ValueBlock {
 public:
  ValueBlock() = default;
  ValueBlock(const ValueBlock&) = delete;
  ValueBlock& operator=(const ValueBlock&) = delete;
  ~ValueBlock() { Drop(); }

  // A new block for the next value; a block still held is dropped.
  NotesStatus Open() {
    Drop();
    void* bytes = nullptr;
    const NotesStatus status = PlatformAllocValueBlock(sizeof(uint16_t) + kValueBlockSize, &handle_, &bytes);
    if (status != 0) return status;
    records_ = static_cast<uint8_t*>(bytes) + sizeof(uint16_t);
    le::PutU16(bytes, 0, TYPE_COMPOSITE);
    return 0;
  }
  uint8_t* records() const { return records_; }
  // Hands the block with `used` bytes of records to the note as the item's next value; the block is the note's
  // whatever the answer.
  NotesStatus Append(const cdlist_info* list, uint32_t used) {
    NotesUnlockHandle(handle_);
    const DHANDLE handle = handle_;
    handle_ = NULLHANDLE;
    records_ = nullptr;
    const NotesStatus status =
        NotesAppendItemFromBlock(list->note, 0, list->item_name, handle, sizeof(uint16_t) + used);
    // A value of a rich-text item is far below the largest one the store keeps: 3011 is the note's item count.
    if (status == ERR_TOO_LARGE)
      NotesLogText("VEXIL: Item %s not written: a note holds at most 65,535 items (its deleted items included until "
                   "it is opened again)", status, list->item_name != nullptr ? list->item_name : "");
    return status;
  }

 private:
  void Drop() {
    if (handle_ == NULLHANDLE) return;
    NotesUnlockHandle(handle_);
    NotesFreeHandle(handle_);
    handle_ = NULLHANDLE;
    records_ = nullptr;
  }
  DHANDLE handle_ = NULLHANDLE;
  uint8_t* records_ = nullptr;
};

// The value copies of a list (its segments and those it holds) as spans of adjacent copies, for a write-back that
// gives their memory back as it goes: once every record read from below some address is written, the whole 2 MB
// units of copies below it are released (their contents are not needed again). Only large copies have such units
// (the loader puts the values of a large item into one block on huge pages), so small items cost nothing here and
// a released unit costs one fault if its pool block is taken again. It is only sound when the list's nodes read
// the copies in rising address order, which the constructor checks; otherwise nothing is released.
class CopyReleaser {
 public:
  static constexpr uintptr_t kUnit = 2u << 20;

  explicit CopyReleaser(const cdlist_info* list) {
    for (const cdsegment_info* seg = list->first_segment; seg != nullptr; seg = seg->next) Add(seg);
    for (const cdsegment_info* seg = list->held; seg != nullptr; seg = seg->next) Add(seg);
    if (spans_.empty()) return;
    std::sort(spans_.begin(), spans_.end());
    std::vector<Span> joined;
    for (const Span& r : spans_) {
      if (!joined.empty() && joined.back().end == r.start) joined.back().end = r.end;
      else joined.push_back(r);
    }
    spans_.swap(joined);
    bool large = false;
    for (const Span& r : spans_) large = large || static_cast<uintptr_t>(r.end - r.start) >= 2 * kUnit;
    if (!large) return;
    const uint8_t* last = nullptr;
    for (const cdrecord_info* node = list->first; node != nullptr; node = node->next) {
      __builtin_prefetch(reinterpret_cast<const char*>(node) + kPrefetchAhead);  // as in the write below
      if (!InCopies(node->data)) continue;
      if (node->data < last) return;  // read out of order: keep everything
      last = node->data;
    }
    usable_ = true;
  }
  bool Reads(const uint8_t* p) const { return usable_ && InCopies(p); }
  // Every node still to be written reads copies at or above `frontier`.
  void ReleaseBelow(const uint8_t* frontier) {
    if (!usable_) return;
    for (; next_ < spans_.size(); ++next_) {
      const Span& r = spans_[next_];
      const uint8_t* end = frontier >= r.end ? r.end : frontier;
      const uint8_t* start = std::max(r.start, released_);
      // From the first whole page on: the pages before the span's first unit are not on huge pages and go with
      // that unit (else they would stay to the end); a span written to its end goes whole.
      const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page_ - 1) & ~(page_ - 1);
      const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~((end == r.end ? page_ : kUnit) - 1);
      if (to > from) {
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        released_ = reinterpret_cast<const uint8_t*>(to);
      }
      if (end < r.end) return;  // the frontier lies in this span
    }
  }

 private:
  struct Span {
    const uint8_t* start;
    const uint8_t* end;
    bool operator<(const Span& o) const { return start < o.start; }
  };
  void Add(const cdsegment_info* seg) {
    if (seg->handle != NULLHANDLE) return;  // a block of its own, in the general heap: TakenValues frees it whole
    const uint8_t* start = seg->start != nullptr ? seg->start : seg->cursor;
    if (start != nullptr && seg->length > 0) spans_.push_back(Span{start, start + seg->length});
  }
  bool InCopies(const uint8_t* p) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), Span{p, p});
    return it != spans_.begin() && p < std::prev(it)->end;
  }
  std::vector<Span> spans_;
  uintptr_t page_ = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  size_t next_ = 0;
  const uint8_t* released_ = nullptr;
  bool usable_ = false;
};

// The value blocks a list took over from its note (segments with a handle), for a write-back that frees each one
// as soon as the last node reading it is written: the new values then take the memory the old ones leave. Each
// block counts the nodes of the list that read it; nodes are written in any order.
class TakenValues {
 public:
  explicit TakenValues(cdlist_info* list) : list_(list) {
    for (cdsegment_info* seg = list->first_segment; seg != nullptr; seg = seg->next) Add(seg);
    for (cdsegment_info* seg = list->held; seg != nullptr; seg = seg->next) Add(seg);
    if (blocks_.empty()) return;
    std::sort(blocks_.begin(), blocks_.end(),
              [](const Block& a, const Block& b) { return a.start < b.start; });
    for (const cdrecord_info* node = list->first; node != nullptr; node = node->next) {
      __builtin_prefetch(reinterpret_cast<const char*>(node) + kPrefetchAhead);  // as in the write below
      if (Block* b = Find(node->data)) ++b->readers;
    }
    // A block no node reads is not needed for the write either.
    for (Block& b : blocks_)
      if (b.readers == 0) Free(b);
  }
  // The node reading p is written: its block goes when it was the last reader.
  void Written(const uint8_t* p) {
    if (blocks_.empty()) return;
    Block* b = Find(p);
    if (b != nullptr && --b->readers == 0) Free(*b);
  }

 private:
  struct Block {
    const uint8_t* start;
    const uint8_t* end;
    cdsegment_info* segment;
    size_t readers;
  };
  void Add(cdsegment_info* seg) {
    if (seg->handle == NULLHANDLE || seg->start == nullptr || seg->length == 0) return;
    blocks_.push_back(Block{seg->start, seg->start + seg->length, seg, 0});
  }
  Block* Find(const uint8_t* p) {
    if (p == nullptr) return nullptr;
    if (last_ != nullptr && p >= last_->start && p < last_->end) return last_;
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), p,
                               [](const uint8_t* q, const Block& b) { return q < b.start; });
    if (it == blocks_.begin() || p >= std::prev(it)->end) return nullptr;
    last_ = &*std::prev(it);
    return last_;
  }
  void Free(Block& b) {
    cdsegment_info* seg = b.segment;
    if (seg->handle == NULLHANDLE) return;
    auto inside = [&](const uint8_t* q) { return q != nullptr && q >= b.start && q <= b.end; };
    if (inside(list_->value_start)) list_->value_start = nullptr;
    if (inside(list_->value_cursor)) list_->value_cursor = nullptr;
    NotesUnlockHandle(seg->handle);
    NotesFreeHandle(seg->handle);
    seg->handle = NULLHANDLE;
    seg->start = seg->cursor = nullptr;
  }
  cdlist_info* list_;
  std::vector<Block> blocks_;
  Block* last_ = nullptr;
};

// The record bytes of the value in `seg` that WriteRichText would make of the list's nodes from `node` on, when
// they are the segment's own bytes: the segment is a block the note handed over (a handle) whose value starts it with
// the rich-text type word, the nodes from `node` read every record of it where it lies, in order, every odd record is
// followed by a zero pad byte, and the writer would end its value neither before the segment's end nor after it
// (before the node that follows, *after). 0 when the value would come out otherwise. The list is left as it is.
uint32_t ValueAsWritten(const cdsegment_info* seg, const cdrecord_info* node, const cdrecord_info** after) {
  if (seg->handle == NULLHANDLE || seg->start == nullptr || seg->length < 2 ||
      le::U16(seg->start, 0) != TYPE_COMPOSITE) {
    return 0;
  }
  const uint8_t* p = seg->start + sizeof(uint16_t);
  const uint8_t* end = seg->start + seg->length;
  uint32_t used = 0;
  for (; p < end; node = node->next) {
    if (node == nullptr) return 0;
    // Both the nodes and the value lie in order: asked for well ahead, as only a little is done with each.
    __builtin_prefetch(reinterpret_cast<const char*>(node) + kCheckAhead);
    __builtin_prefetch(p + kCheckAhead);
    if (node->data != p || node->length < 2) return 0;
    const uint64_t padded = uint64_t(node->length) + (node->length & 1u);
    if (padded > static_cast<uint64_t>(end - p) || used + padded > kValueBlockSize) return 0;
    if (used > 2 && sizeof(uint16_t) + used + padded > kValueSoftLimit) return 0;  // the writer ends it here
    if ((node->length & 1u) && p[node->length] != 0) return 0;
    used += static_cast<uint32_t>(padded);
    p += padded;
  }
  // The writer ends the value here only before a record that would take it beyond its limit, or at the end.
  if (node != nullptr) {
    const uint64_t padded = uint64_t(node->length) + (node->length & 1u);
    if (used <= 2 || sizeof(uint16_t) + used + padded <= kValueSoftLimit) return 0;
  }
  // The value's block must be the handle's whole start, so that the block can become the value again.
  const bool atStart = NotesLockHandle(seg->handle) == seg->start;
  NotesUnlockHandle(seg->handle);
  if (!atStart) return 0;
  *after = node;
  return used;
}

// Hands the leading values of the list that WriteRichText would make byte for byte as the blocks they were read from
// (ValueAsWritten) to the note as they are, with no copy, and frees their nodes: the list is left with the nodes
// still to be written. The blocks may be the list's own value copies or those it took over from the list it was
// written from (an engine run's output, whose unchanged records read the walked list's copies). *handed tells
// whether any value went.
NotesStatus HandBackWrittenValues(cdlist_info* list, bool* handed) {
  *handed = false;
  // The blocks the note handed over, by where their records start.
  std::vector<std::pair<const uint8_t*, cdsegment_info*>> blocks;
  auto add = [&](cdsegment_info* seg) {
    if (seg->handle != NULLHANDLE && seg->start != nullptr && seg->length > sizeof(uint16_t))
      blocks.emplace_back(seg->start + sizeof(uint16_t), seg);
  };
  for (cdsegment_info* seg = list->first_segment; seg != nullptr; seg = seg->next) add(seg);
  for (cdsegment_info* seg = list->held; seg != nullptr; seg = seg->next) add(seg);
  using Block = std::pair<const uint8_t*, cdsegment_info*>;
  const std::less<const uint8_t*> before;
  std::sort(blocks.begin(), blocks.end(), [&](const Block& a, const Block& b) { return before(a.first, b.first); });
  while (list->first != nullptr) {
    const uint8_t* records = list->first->data;
    auto it = std::lower_bound(blocks.begin(), blocks.end(), records,
                               [&](const Block& b, const uint8_t* p) { return before(b.first, p); });
    if (it == blocks.end() || it->first != records || it->second->handle == NULLHANDLE) break;
    cdsegment_info* seg = it->second;
    const cdrecord_info* after = nullptr;
    const uint32_t used = ValueAsWritten(seg, list->first, &after);
    // A lone value of records of 2 bytes or less makes no item at all.
    if (used == 0 || (!*handed && after == nullptr && used <= 2)) break;
    const DHANDLE handle = seg->handle;
    const uint32_t length = seg->length;
    const uint8_t* start = seg->start;
    auto inside = [&](const uint8_t* q) { return q != nullptr && q >= start && q <= start + length; };
    if (inside(list->value_start)) list->value_start = nullptr;
    if (inside(list->value_cursor)) list->value_cursor = nullptr;
    seg->handle = NULLHANDLE;
    seg->start = seg->cursor = nullptr;
    // The value's nodes go first (as a chain of their own): what they read now belongs to the note.
    cdlist_info nodes{};
    nodes.first = list->first;
    list->first = const_cast<cdrecord_info*>(after);
    list->current = nullptr;
    if (after != nullptr) {
      after->previous->next = nullptr;
      list->first->previous = nullptr;
    }
    FreeRecordNodes(nullptr, &nodes);
    NotesUnlockHandle(handle);  // the lock the list held since it took the block
    *handed = true;
    const NotesStatus status = NotesAppendItemFromBlock(list->note, 0, list->item_name, handle, length);
    if (status != 0) return status;
  }
  return 0;
}

// Writes the records of the list as values. With `consume`, the nodes are freed once their value is appended and
// the large value copies are given back as far as they were written (CopyReleaser), so that the list's
// memory goes down while the new values are made (the caller frees the rest of the list right after); the leading
// values that would come out as the blocks they were read from are those blocks (HandBackWrittenValues).
NotesStatus WriteRichText(cdlist_info* list, bool consume) {
  bool appended = false;
  if (consume) {
    const NotesStatus status = HandBackWrittenValues(list, &appended);
    if (status != 0 || list->first == nullptr) return status;
  }
  ValueBlock value;
  NotesStatus status = value.Open();
  if (status != 0) return status;
  uint8_t* block = value.records();
  std::unique_ptr<CopyReleaser> releaser;
  std::unique_ptr<TakenValues> taken;
  if (consume) {
    releaser = std::make_unique<CopyReleaser>(list);
    taken = std::make_unique<TakenValues>(list);
    list->current = nullptr;
  }
  const uint8_t* lastRead = nullptr;
  uint32_t used = 0;
  // With consume, the nodes written so far (from list->first up to the node at hand) are freed together, as a chain
  // of their own, once their value is appended or the write ends: not one by one.
  auto freeWritten = [&](cdrecord_info* upTo) {
    if (!consume || list->first == upTo) return;
    cdlist_info written{};
    written.first = list->first;
    if (upTo != nullptr) {
      upTo->previous->next = nullptr;
      upTo->previous = nullptr;
    }
    list->first = upTo;
    FreeRecordNodes(nullptr, &written);
  };
  cdrecord_info* node = list->first;
  while (node != nullptr) {
    // The nodes and the bytes they read lie mostly in the list's order: the memory a little ahead is asked for
    // early (a wrong guess costs nothing), so the walk does not wait on each node in turn.
    __builtin_prefetch(reinterpret_cast<const char*>(node) + kPrefetchAhead);
    __builtin_prefetch(node->data + kPrefetchAhead);
    if (node->data == nullptr && node->length > 0) {
      status = ERR_BAD_DATA;
      break;
    }
    uint64_t padded = uint64_t(node->length) + (node->length & 1u);
    // The stored value is the data-type word, the records and their pad bytes: all of it counts.
    if (used > 2 && sizeof(uint16_t) + used + padded > kValueSoftLimit) {
      status = value.Append(list, used);
      if (status != 0) break;
      appended = true;
      used = 0;
      freeWritten(node);
      status = value.Open();
      if (status != 0) break;
      block = value.records();
      // Later records read the copies at or above the start of the last one written (rising order).
      if (releaser != nullptr && lastRead != nullptr) releaser->ReleaseBelow(lastRead);
    }
    // A record longer than the room left in the block is refused (nothing of it is written).
    if (used + padded > kValueBlockSize) {
      status = kStatusRecordTooLong;
      break;
    }
    if (node->length > 0) std::memcpy(block + used, node->data, node->length);
    if (node->length & 1u) block[used + node->length] = 0;
    used += static_cast<uint32_t>(padded);
    if (consume) {
      if (releaser != nullptr && releaser->Reads(node->data)) lastRead = node->data;
      taken->Written(node->data);
    }
    node = node->next;
  }
  // Records that total 2 bytes or less make no item; after earlier values, the last few bytes are records too.
  if (status == 0 && (used > 2 || (appended && used > 0))) status = value.Append(list, used);
  freeWritten(node);
  return status;
}

struct PartLayout {
  uint16_t boundary;
  uint16_t headers;
  bool html;
};

// False when the value is too short for its header, boundary and headers (it is then written back unchanged).
bool ReadPartLayout(const uint8_t* value, uint32_t length, PartLayout* out) {
  if (length < 2 + kMimePartHeaderSize) return false;
  out->boundary = le::U16(value, 2 + kPartBoundaryLength);
  out->headers = le::U16(value, 2 + kPartHeadersLength);
  size_t headersAt = 2 + kMimePartHeaderSize + out->boundary;
  if (!le::Fits(length, headersAt, out->headers)) return false;
  const uint8_t* h = value + headersAt;
  const std::string_view headers(reinterpret_cast<const char*>(h), out->headers);
  out->html = ContainsNoCase(headers, "text/html") || ContainsNoCase(headers, "text/xhtml");
  return true;
}

// The spill attachment name of a spill number.
std::string SpillName(uint32_t index) {
  if (index == 0) return kSpillName;
  return "$MIME_PART_" + std::to_string(index);
}

// Attaches the body to the note under the spill name, from memory.
NotesStatus SpillBody(cdlist_info* list, const std::string& body, const std::string& name) {
  if (body.size() > kMaxObjectSize) return ERR_TOO_LARGE;
  return AttachFromMemory(list->note, name.c_str(), body.data(), static_cast<uint32_t>(body.size()));
}

// Prints the list's HTML document as the body of one HTML part and appends the rebuilt part. The part's charset
// parameter and transfer encoding are made to describe the printed bytes (the body is encoded as they say); a body
// too large for the part's value goes into a spill attachment that the body then names.
NotesStatus ReprintHtmlPart(cdlist_info* list, ZeltoRTItem* item, HtmlPartPrinter* printer, const uint8_t* value,
                            const PartLayout& layout, uint32_t* spills) {
  char* printed = nullptr;
  size_t printedSize = 0;
  FILE* memory = ::open_memstream(&printed, &printedSize);
  if (memory == nullptr) return ERR_MEMORY;
  htmlsink_info sink{};
  sink.encoding = printer->OutputEncoding();
  sink.file = memory;
  LSXLsiSession* session = item != nullptr ? item->session : nullptr;
  if (session != nullptr && session->shared_text[0] != '\0') sink.insertion = session->shared_text;
  NotesStatus status = printer->Print(list->html_document, list->first_html_node, &sink);
  if (status == 0) status = sink.error;
  if (std::fclose(memory) != 0 && status == 0) status = ERR_MEMORY;
  std::string body(printed != nullptr ? printed : "", printedSize);
  std::free(printed);
  if (status != 0) return status;

  const uint32_t headersAt = 2 + kMimePartHeaderSize + layout.boundary;
  std::string headers(reinterpret_cast<const char*>(value) + headersAt, layout.headers);
  DescribeReprintedBody(headers, body, sink.encoding == CSID_UTF8 ? "UTF-8" : nullptr);
  if (headers.size() + layout.boundary > 0xFFFFu - 256) return ERR_TOO_LARGE;

  uint32_t flags = le::U32(value, 2 + kPartFlags);
  const size_t bodyAt = headersAt + headers.size();
  if (bodyAt + body.size() > kMimePartBlockSize || layout.boundary + headers.size() + body.size() > 0xFFFFu) {
    const std::string name = SpillName(*spills);
    status = SpillBody(list, body, name);
    if (status != 0) return status;
    body = name;
    flags |= kMimePartBodyInFile;
    ++*spills;
  } else {
    flags &= ~static_cast<uint32_t>(kMimePartBodyInFile);
  }
  // Type word, part header and old boundary; then the new headers and body.
  std::vector<uint8_t> part(bodyAt + body.size() + 1, 0);
  std::memcpy(part.data(), value, headersAt);
  std::memcpy(part.data() + headersAt, headers.data(), headers.size());
  std::memcpy(part.data() + bodyAt, body.data(), body.size());
  le::PutU32(part.data(), 2 + kPartFlags, flags);
  le::PutU16(part.data(), 2 + kPartByteCount, static_cast<uint16_t>(body.size() + layout.boundary + headers.size()));
  le::PutU16(part.data(), 2 + kPartHeadersLength, static_cast<uint16_t>(headers.size()));
  uint32_t total = static_cast<uint32_t>(bodyAt + body.size());
  if (total & 1u) ++total;
  return NotesAppendItem(list->note, kMimeItemFlags, list->item_name, TYPE_MIME_PART, part.data() + 2, total - 2);
}

// The list's document is the first HTML part's: only that part is printed from it; later ones keep their bytes.
bool Reprinted(const cdlist_info* list, const HtmlPartPrinter* printer, const PartLayout& layout, bool known,
               bool* taken) {
  if (*taken || !known || !layout.html) return false;
  *taken = true;
  return printer != nullptr && list->html_document != nullptr &&
         2 + kMimePartHeaderSize + layout.boundary + layout.headers < kMimePartBlockSize;
}

// The attachment a part's body is kept in (an earlier write-back's spill, or the object the part was stored with),
// or "". The part printed again no longer needs it.
std::string SpilledBodyName(const uint8_t* value, uint32_t length, const PartLayout& layout) {
  if ((le::U32(value, 2 + kPartFlags) & 0x0004u) == 0) return "";
  const uint32_t bodyAt = 2 + kMimePartHeaderSize + layout.boundary + layout.headers;
  const uint32_t count = le::U16(value, 2 + kPartByteCount);
  if (bodyAt > length || count < static_cast<uint32_t>(layout.boundary) + layout.headers) return "";
  uint32_t bodyLength = count - layout.boundary - layout.headers;
  if (bodyLength > length - bodyAt) bodyLength = length - bodyAt;
  std::string name(reinterpret_cast<const char*>(value) + bodyAt, strnlen(reinterpret_cast<const char*>(value) +
                                                                              bodyAt, bodyLength));
  return name.find('<') == std::string::npos ? name : "";
}

// The first spill number whose attachment name is not taken in the note.
uint32_t FreeSpillIndex(NOTEHANDLE note, uint32_t from) {
  for (uint32_t index = from;; ++index) {
    char name[64];
    if (index == 0) std::snprintf(name, sizeof name, "%s", kSpillName);
    else std::snprintf(name, sizeof name, "$MIME_PART_%ld", static_cast<long>(index));
    if (!FindAttachmentItem(note, name, nullptr)) return index;
  }
}

NotesStatus WriteMimeInPlace(cdlist_info* list, ZeltoRTItem* item) {
  HtmlPartPrinter* printer = richtext_hooks.html_part_printer;
  uint32_t spills = 0;
  NotesStatus status = 0;
  // The bodies printed again replace the files earlier write-backs spilled them into: those attachments go first,
  // so that the note keeps only the ones the new bodies name.
  bool taken = false;
  for (cdsegment_info* seg = list->first_segment; seg != nullptr; seg = seg->next) {
    if (seg->start == nullptr || seg->length < 2) continue;
    PartLayout layout{};
    const bool known = ReadPartLayout(seg->start, seg->length, &layout);
    if (!Reprinted(list, printer, layout, known, &taken)) continue;
    const std::string old = SpilledBodyName(seg->start, seg->length, layout);
    NotesBlockRef attachment{};
    if (!old.empty() && FindAttachmentItem(list->note, old.c_str(), &attachment)) {
      status = NotesDetachFile(list->note, attachment);
      if (status != 0) break;
    }
  }
  taken = false;
  for (cdsegment_info* seg = status == 0 ? list->first_segment : nullptr; seg != nullptr; seg = seg->next) {
    const uint8_t* value = seg->start;
    uint32_t length = seg->length;
    if (value == nullptr || length < 2) continue;
    PartLayout layout{};
    bool known = ReadPartLayout(value, length, &layout);
    bool reprint = Reprinted(list, printer, layout, known, &taken);
    if (reprint) {
      // Spill names stay unique in the note (other parts and other items spill too).
      spills = FreeSpillIndex(list->note, spills);
      status = ReprintHtmlPart(list, item, printer, value, layout, &spills);
    } else {
      // Kept byte for byte: parts that are not HTML, or HTML whose document nobody edited.
      status = NotesAppendItem(list->note, kMimeItemFlags, list->item_name, TYPE_MIME_PART, value + 2, length - 2);
    }
    if (status != 0) break;
  }
  if (status != 0) {
    ReportStatusText(item != nullptr ? item->session : nullptr, status);
    FreeRecordNodes(item != nullptr ? item->session : nullptr, list);
  }
  return status;
}

}  // namespace

htmlsink_info* InitBufferOutput(htmlsink_info* sink, uint8_t* buffer, uint32_t capacity) {
  if (sink == nullptr || buffer == nullptr || capacity == 0) return nullptr;
  sink->file = nullptr;
  sink->buffer = buffer;
  sink->capacity = capacity;
  sink->length = 0;
  return sink;
}

void PutBufferOutputChar(int character, htmlsink_info* sink) {
  if (sink == nullptr) return;
  if (sink->file != nullptr) {
    if (std::fputc(character, sink->file) == EOF && sink->error == 0) sink->error = ERR_IO;
    return;
  }
  if (sink->buffer == nullptr || sink->error != 0) return;
  if (sink->length + 1 < sink->capacity) {
    sink->buffer[sink->length++] = static_cast<uint8_t>(character);
    return;
  }
  // The buffer is full: store the character in its last place and move everything into the spill (in memory).
  sink->buffer[sink->capacity - 1] = static_cast<uint8_t>(character);
  sink->length = sink->capacity;

  sink->spill_bytes = nullptr;
  sink->spill_size = 0;
  FILE* file = ::open_memstream(&sink->spill_bytes, &sink->spill_size);
  if (file == nullptr) {
    sink->error = ERR_MEMORY;
    return;
  }
  if (std::fwrite(sink->buffer, 1, sink->length, file) != sink->length) sink->error = ERR_IO;
  if (sink->spill_index == 0) {
    std::snprintf(sink->spill_name, sizeof(sink->spill_name), "%s", kSpillName);
  } else {
    std::snprintf(sink->spill_name, sizeof(sink->spill_name), "$MIME_PART_%ld", static_cast<long>(sink->spill_index));
  }
  sink->file = file;
  std::memset(sink->buffer, 0, sink->capacity);
  size_t n = std::strlen(sink->spill_name);
  if (n >= sink->capacity) {
    // The body could not name its attachment: the part fails rather than point at a cut name.
    sink->error = ERR_MEMORY;
    n = 0;
  }
  std::memcpy(sink->buffer, sink->spill_name, n);
  sink->length = static_cast<uint32_t>(n);
}


NotesStatus WriteRecordListToItem(cdlist_info* list, ZeltoRTItem* item) {
  if (list == nullptr) return 0;
  if (item != nullptr && item->state != nullptr && item->state->container_mode == kContainerMimeInPlace) {
    return WriteMimeInPlace(list, item);
  }
  return WriteRichText(list, false);
}

NotesStatus WriteRecordListToItemAndFree(cdlist_info* list, ZeltoRTItem* item) {
  if (list == nullptr) return 0;
  if (item != nullptr && item->state != nullptr && item->state->container_mode == kContainerMimeInPlace) {
    return WriteMimeInPlace(list, item);
  }
  return WriteRichText(list, true);
}
