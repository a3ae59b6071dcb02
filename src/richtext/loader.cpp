#include "richtext/loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>

#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kLabel = "loader";
constexpr uint16_t kSigTableEnd = 0xA5;
constexpr uint16_t kSigNestedTableEnd = 0xD1;
constexpr uint16_t kTextHeaderSize = 8;

// A trace line with a status, written only when DebugLevel is above `above`.
void Trace(uint16_t above, NotesStatus status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Trace(uint16_t above, NotesStatus status, const char* format, ...) {
  if (DebugLevel <= above) return;
  va_list args;
  va_start(args, format);
  NotesLogTextV(format, status, args);
  va_end(args);
}

const char* ProductName(const LSXLsiSession* session) { return session != nullptr ? session->product_name : ""; }

// Appends a zeroed segment to the list; null when memory runs out.
cdsegment_info* AppendSegment(LSXLsiSession* session, cdlist_info* list) {
  auto* seg = static_cast<cdsegment_info*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(cdsegment_info), 1));
  if (seg == nullptr) return nullptr;
  if (list->last_segment == nullptr) {
    list->first_segment = seg;
  } else {
    list->last_segment->next = seg;
    seg->index = static_cast<uint16_t>(list->last_segment->index + 1);
  }
  list->last_segment = seg;
  return seg;
}

// The copies of an item's values: one pool block for all of them when their total is known before the first
// copy (one allocation, and memory fresh enough that it needs no clearing pass of its own), else one block each.
struct ValueCopies {
  uint8_t* block = nullptr;  // owned by the first segment once it exists
  uint64_t size = 0;
  uint64_t used = 0;
  bool release = false;  // the note gives up each value once it is copied
  bool take = false;     // the note hands each value's block over when it can (no copy at all)
};

// From this many bytes of values on, the note gives up each value's block once the list has its copy (the store
// reads it again from the database if it is asked for): a large item is then held once, not twice.
constexpr uint64_t kReleaseValuesFrom = 256u << 10;

// Copies of this size or more ask for huge pages: the copy is written once from end to end, and on many systems
// the faults of its first touch, one per 4 KB page otherwise, cost more than the copying.
constexpr uint64_t kHugeCopy = 4u << 20;
constexpr uintptr_t kHugePage = 2u << 20;

// The nodes of an item come from the record arena's large chunks (2 MB each, on huge pages, made present at once:
// cheaper than a fault per 4 KB page) while the records still to be read surely fill more than this. The records
// per value byte read so far, 48 bytes of node each, tell how many are to come; the last few megabytes of nodes come
// from kept memory (see LargeArenaScope) or else the small chunks of the heap, so that no fresh large chunk stays
// filled in part (which would hold up to 2 MB more).
constexpr uint64_t kLargeAhead = 3u << 20;

// How far ahead of the record it reads ReadValueRecords asks for the value's bytes.
constexpr size_t kReadPrefetchAhead = 512;

// Keeps the thread's record arena in large mode while an item's load has enough records ahead (kLargeAhead); the
// mode it had comes back at the end of the load.
class LargeArenaScope {
 public:
  // The last nodes of a large item come from kept memory first (memory the process holds anyway), else from the
  // heap; at the end the thread leaves its large chunk, so that the list's end can keep it.
  LargeArenaScope() : was_(SetRecordArenaLarge(false)), keptWas_(SetRecordArenaKeptFirst(false)) {}
  ~LargeArenaScope() {
    SetRecordArenaKeptFirst(keptWas_);
    SetRecordArenaLarge(was_);
    LeaveLargeRecordChunk();
  }
  LargeArenaScope(const LargeArenaScope&) = delete;
  LargeArenaScope& operator=(const LargeArenaScope&) = delete;

  // `records` records were found in the first `read` of the item's `total` value bytes.
  void Update(uint64_t total, uint64_t read, uint32_t records) {
    const uint64_t ahead = read == 0 || read >= total ? 0 : (total - read) * records / read * sizeof(cdrecord_info);
    SetRecordArenaLarge(ahead >= kLargeAhead);
    SetRecordArenaKeptFirst(total >= kLargeAhead);
  }

 private:
  bool was_;
  bool keptWas_;
};

void AdviseHugePages(uint8_t* block, uint64_t size) {
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint only
}

// Sum of the lengths of the item's values from the one in list->item_block on, or 0 when a look-up fails or the
// total is too large for one block.
uint64_t ItemValuesLength(cdlist_info* list) {
  uint64_t total = list->value_length;
  NotesBlockRef item = list->item_block;
  for (;;) {
    NotesBlockRef next{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    const NotesStatus status = NotesGetNextItemInfo(list->note, item, list->item_name, &next, &type, &value, &length);
    if (ErrorNumber(status) == 546) break;
    if (status != 0) return 0;
    total += length;
    item = next;
  }
  return total <= 0x7FFFFFFFu ? total : 0;
}

// The value's own block, handed over by the note (PlatformTakeItemValue) and locked, into *taken; null (and
// *taken := NULLHANDLE) when the note keeps it.
uint8_t* TakeValue(cdlist_info* list, DHANDLE* taken) {
  *taken = PlatformTakeItemValue(list->note, list->item_block);
  if (*taken == NULLHANDLE) return nullptr;
  auto* base = static_cast<uint8_t*>(NotesLockHandle(*taken));
  if (base == nullptr || *taken != list->value_block.pool ||
      NotesHandleSize(*taken) < list->value_block.block + list->value_length) {
    // Not the block the look-up named: the note reads the value again from its row.
    if (base != nullptr) NotesUnlockHandle(*taken);
    NotesFreeHandle(*taken);
    *taken = NULLHANDLE;
    return nullptr;
  }
  return base + list->value_block.block;
}

// A pool copy of the value in list->value_block (value_length bytes), or null; `out4` / `out5` are the trace
// texts of a lock failure and of an allocation failure. The copy goes into the shared block when it has room
// (*shared := true), else into a block of its own. With copies->take the value's own block is taken over
// instead when the note hands it over (*taken := its handle, which the segment of the value then owns).
uint8_t* CopyValue(LSXLsiSession* session, cdlist_info* list, ValueCopies* copies, bool* shared, DHANDLE* taken,
                   const char* lockTrace, const char* allocTrace, NotesStatus* status) {
  *shared = false;
  *taken = NULLHANDLE;
  if (copies->take) {
    if (uint8_t* own = TakeValue(list, taken)) {
      list->value_start = own;
      list->value_cursor = own;
      return own;
    }
  }
  auto* base = static_cast<uint8_t*>(NotesLockHandle(list->value_block.pool));
  if (base == nullptr) {
    Trace(2, 0, "%s", lockTrace);
    *status = 263;
    return nullptr;
  }
  const uint8_t* value = base + list->value_block.block;
  uint8_t* copy = nullptr;
  if (copies->block != nullptr && copies->used + list->value_length <= copies->size) {
    copy = copies->block + copies->used;
    *shared = copies->used > 0;
    copies->used += list->value_length;
  } else {
    copy = static_cast<uint8_t*>(TrackedAlloc(session, __LINE__, kLabel, list->value_length, 0));
  }
  if (copy == nullptr) {
    NotesUnlockHandle(list->value_block.pool);
    Trace(2, 0, "%s", allocTrace);
    *status = 263;
    return nullptr;
  }
  std::memcpy(copy, value, list->value_length);
  NotesUnlockHandle(list->value_block.pool);
  if (copies->release) PlatformReleaseItemValue(list->note, list->item_block);
  list->value_start = copy;
  list->value_cursor = copy;
  return copy;
}

// Frees a block taken over from the note that no segment came to own; the header no longer points into it.
void DropTakenValue(cdlist_info* list, DHANDLE taken) {
  list->value_start = list->value_cursor = nullptr;
  NotesUnlockHandle(taken);
  NotesFreeHandle(taken);
}

void NoteDamage(cdreadctx_info* ctx, NotesStatus reason) {
  if (ctx->damage == 0) ctx->damage = reason;
}

// Decodes the next header when the bytes left cover its form; otherwise the tail is stray bytes: remaining := 0.
// A single byte is the pad of the last record; two or more are bytes the list does not hold.
inline NotesStatus NextHeader(cdreadctx_info* ctx) {
  cdlist_info* list = ctx->list;
  const uint8_t* at = list->value_cursor;
  // The forms of RecordHeaderSize and ReadRecordHeader, decoded here for a record of an ordinary length; any other
  // goes to ReadRecordHeader, which reports it.
  const uint8_t high = list->remaining >= 2 ? at[1] : 0;
  const uint32_t form = high == 0x00 ? 6 : high == 0xFF ? 4 : 2;
  if (list->remaining < 2 || list->remaining < form) {
    if (list->remaining >= 2) NoteDamage(ctx, ERR_BAD_DATA);
    list->remaining = 0;
    return 0;
  }
  const uint16_t word = le::U16(at, 0);
  const uint32_t length = form == 6 ? le::U32(at, 2) : form == 4 ? le::U16(at, 2) : high;
  const uint16_t signature = form == 2 ? static_cast<uint16_t>(word & 0xFF) : word;
  if (length != 0 && signature != 0 && length <= kRecordTraceLength) {
    list->record_length = length;
    list->record_signature = signature;
    return 0;
  }
  NotesStatus status = ReadRecordHeader(at, &list->record_length, &list->record_signature);
  if (status != 0) NoteDamage(ctx, status);
  return status;
}

// Signatures below 0x100 whose nodes get a side record or other care from AddRecordNodeFromValue: graphic, bitmap
// header, table begin, cell and end, nested table begin, cell and end (one bit each).
constexpr uint64_t kCaredLow[4] = {
    0, 0,
    (1ull << (0x95 - 0x80)) | (1ull << (0x99 - 0x80)) | (1ull << (0xA3 - 0x80)) | (1ull << (0xA4 - 0x80)) |
        (1ull << (0xA5 - 0x80)),
    (1ull << (0xCF - 0xC0)) | (1ull << (0xD0 - 0xC0)) | (1ull << (0xD1 - 0xC0))};
static_assert(kSigGraphic == 0x99 && kSigBitmapHeader == 0x95 && kSigTableBegin == 0xA3 && kSigTableCell == 0xA4 &&
              kSigTableEnd == 0xA5 && kSigNestedTableBegin == 0xCF && kSigNestedTableCell == 0xD0 &&
              kSigNestedTableEnd == 0xD1);

// Whether a record of this signature is an ordinary one: its node has no side record and keeps its signature.
inline bool OrdinaryRecord(uint16_t signature, bool convertText) {
  if (signature < 0x100) return ((kCaredLow[signature >> 6] >> (signature & 63)) & 1u) == 0;
  return signature != kSigPreTableBegin && !(convertText && signature == kSigText);
}

// The ordinary records of the current value from the one whose header the list holds, each a node that reads the
// record in place, linked behind ctx->current (which must be set) in one pass: as AddRecordNodeFromValue and
// NextHeader make them, one record after the other, with the value's place, the counts and the last node held here
// rather than in the list. It stops before a record it does not take (one that needs care, a copy or a check that
// fails, or a header of another form), with that record's header in the list, or at the value's end; returns the
// status of the last header read.
__attribute__((noinline)) NotesStatus SplitOrdinaryRecords(cdreadctx_info* ctx, RecordNodeRun& nodes) {
  cdlist_info* list = ctx->list;
  const bool convertText = ctx->convert_text != 0;
  const uint8_t* at = list->value_cursor;
  const uint8_t* const end = at + list->remaining;
  uint32_t length = list->record_length;
  uint16_t signature = list->record_signature;
  cdrecord_info* const first = ctx->current;
  cdrecord_info* tail = first;
  // What followed the last node (nothing, in a list being read) follows each new one until the next comes.
  cdrecord_info* const after = tail->next;
  uint32_t number = tail->number;
  bool decoded = true;  // the list's header fields are those of the record at `at`
  uintptr_t room = nodes.RoomStart();
  uintptr_t roomEnd = nodes.RoomEnd();
  for (;;) {
    // A record that does not fit its value, is too short, needs care or a copy of its own: the caller's road.
    const uint32_t size = length + (length & 1u);
    if (length < 2 || size > static_cast<size_t>(end - at) || !OrdinaryRecord(signature, convertText) ||
        ((length & 1u) && at[length] != 0)) {
      break;
    }
    cdrecord_info* node;
    if (__builtin_expect(roomEnd - room >= sizeof(cdrecord_info), 1)) {
      node = reinterpret_cast<cdrecord_info*>(room);
      room += sizeof(cdrecord_info);
    } else {
      nodes.Took(room);
      node = nodes.Node();
      if (node == nullptr) break;
      room = nodes.RoomStart();
      roomEnd = nodes.RoomEnd();
    }
    __builtin_prefetch(at + kReadPrefetchAhead);
    node->signature = signature;
    node->length = length;
    node->number = ++number;
    node->flags = kRecordBorrowed;
    node->data = const_cast<uint8_t*>(at);
    node->extra = nullptr;
    node->next = after;
    node->previous = tail;
    tail->next = node;
    tail = node;
    at += size;
    decoded = false;
    // The next header, where it has the form and bounds NextHeader takes at once; any other goes there.
    if (end - at < 6) break;
    const uint8_t high = at[1];
    if (high == 0x00) {
      length = le::U32(at, 2);
      signature = le::U16(at, 0);
    } else if (high == 0xFF) {
      length = le::U16(at, 2);
      signature = le::U16(at, 0);
    } else {
      length = high;
      signature = at[0];
    }
    if (length == 0 || signature == 0 || length > kRecordTraceLength) break;
    decoded = true;
  }
  nodes.Took(room);
  if (tail != first) {
    if (after != nullptr) after->previous = tail;
    const uint32_t before = ctx->record_count;
    const uint32_t count = before + (number - first->number);
    ctx->record_count = count;
    ctx->current = tail;
    list->current = tail;
    list->value_cursor = const_cast<uint8_t*>(at);
    list->remaining = static_cast<uint32_t>(end - at);
    if (cdsegment_info* seg = list->last_segment) {
      if (seg->first_record == 0) seg->first_record = before + 1;
      seg->last_record = count;
    }
  }
  if (decoded) {
    list->record_length = length;
    list->record_signature = signature;
    return 0;
  }
  return NextHeader(ctx);
}

// Splits the current value (cursor just past its data-type word) into nodes. Returns the status that ended it.
NotesStatus ReadValueRecords(cdreadctx_info* ctx) {
  cdlist_info* list = ctx->list;
  ZeltoRTItem* item = ctx->item;
  NotesStatus status = NextHeader(ctx);
  RecordNodeRun nodes;
  while (status == 0 && list->remaining > 0 && list->data_type != TYPE_MIME_PART) {
    if (ctx->current != nullptr && DebugLevel <= 3) {
      const uint32_t before = ctx->record_count;
      status = SplitOrdinaryRecords(ctx, nodes);
      if (status != 0 || list->remaining == 0) break;
      // A record it did not take: the road below, with the arena's room handed back first.
      if (ctx->record_count != before) continue;
    }
    nodes.Settle();
    const long number = ctx->current != nullptr ? static_cast<long>(ctx->current->number) : 0L;
    if (list->record_length > list->remaining) {
      // The line names the damage itself: no status text is added to it (no file is involved).
      NotesLogText("%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld", NOERROR,
                   ProductName(ctx->session), number, static_cast<long>(list->record_length),
                   static_cast<long>(item->note_id));
      NoteDamage(ctx, ERR_BAD_DATA);
      list->remaining = 0;
      break;
    }
    if (list->record_length < 2) {
      NotesLogText("%s: Invalid rich text record #%ld of length %ld in NoteID=%ld", NOERROR,
                   ProductName(ctx->session), number, static_cast<long>(list->record_length),
                   static_cast<long>(item->note_id));
      NoteDamage(ctx, ERR_BAD_DATA);
      list->remaining = 0;
      break;
    }
    const uint32_t length = list->record_length;
    // The records are read front to back: the bytes a little ahead are asked for early (a guess past the value's
    // end costs nothing), so that each record's first read does not wait for memory.
    __builtin_prefetch(list->value_cursor + kReadPrefetchAhead);
    status = AddRecordNodeFromValue(list->value_cursor, list->record_signature, length, ctx);
    if (status != 0) {
      NoteDamage(ctx, status);
      break;
    }
    if ((length & 1u) && list->remaining >= length + 1) {
      list->remaining -= length + 1;
    } else if (list->remaining < length) {
      list->remaining = 0;
    } else {
      list->remaining -= length;
    }
    status = NextHeader(ctx);
  }
  return status;
}

// Converted copy of a text run whose text has multibyte characters ("&#%u;" for each two-byte UTF-16 unit).
NotesStatus ConvertTextRun(cdrecord_info* node, cdreadctx_info* ctx) {
  Trace(2, 0, "SBR_1 - Step 11a");
  if (node->length < kTextHeaderSize) return 0;
  const uint8_t* text = node->data + kTextHeaderSize;
  const uint32_t textLength = node->length - kTextHeaderSize;
  LSXLsiSession* session = ctx->session;
  const NotesCharsetInfo lmbcs =
      session != nullptr && session->globals != nullptr ? session->globals->lmbcs_charset : NotesGetLmbcsCharset();

  uint32_t count = 0;
  for (uint32_t i = 0; i < textLength;) {
    uint16_t bytes = 0;
    const uint32_t left = textLength - i;
    if (NotesCharBytes(lmbcs, text + i, static_cast<uint16_t>(left > 0xFFFE ? 0xFFFE : left), 1, &bytes) != 0 ||
        bytes == 0) {
      bytes = 1;
    }
    count += bytes == 1 ? 1 : 9;
    i += bytes;
  }
  if (count <= textLength) return 0;

  Trace(2, 0, "SBR_1 - Step 11b");
  node->flags |= kRecordOwnsText;
  auto* view = NewArenaRecordSide<cdtextview_info>();
  if (view == nullptr) return 263;
  node->extra = view;
  NotesCharsetInfo unicode = 0;
  NotesLoadCharset(CSID_UNICODE, &unicode);
  auto* converted = static_cast<char*>(std::malloc(count + 1));
  if (converted == nullptr) {
    if (unicode != 0) NotesUnloadCharset(unicode);
    NotesLogText("Out of memory at CDR4270", 263);
    return 263;
  }
  view->text = converted;
  char* scratch = session != nullptr ? session->scratch2 : nullptr;
  char local[16];
  if (scratch == nullptr) scratch = local;

  uint32_t out = 0;
  for (uint32_t i = 0; i < textLength && out < count;) {
    uint16_t bytes = 0;
    const uint32_t left = textLength - i;
    if (NotesCharBytes(lmbcs, text + i, static_cast<uint16_t>(left > 0xFFFE ? 0xFFFE : left), 1, &bytes) != 0 ||
        bytes == 0) {
      bytes = 1;
    }
    if (bytes == 1) {
      converted[out++] = static_cast<char>(text[i]);
    } else {
      uint16_t produced = 10;
      NotesStatus s = unicode != 0 ? NotesTranslateCharset(text + i, bytes, scratch, &produced,
                                                           kTranslateLmbcsToSet, unicode)
                                   : ERR_CHARSET;
      if (s == 0 && produced == 2) {
        Trace(2, 0, "SBR_1 - Step 11c");
        const unsigned code = static_cast<uint8_t>(scratch[1]) * 256u + static_cast<uint8_t>(scratch[0]);
        char entity[16];
        int n = std::snprintf(entity, sizeof entity, "&#%u;", code);
        if (n > 0 && out + static_cast<uint32_t>(n) <= count) {
          std::memcpy(converted + out, entity, static_cast<size_t>(n));
          out += static_cast<uint32_t>(n);
        }
      } else if (out + bytes <= count) {
        std::memcpy(converted + out, text + i, bytes);
        out += bytes;
      }
    }
    i += bytes;
  }
  converted[out] = '\0';
  if (unicode != 0) NotesUnloadCharset(unicode);
  view->length = out;
  return 0;
}

}  // namespace

uint16_t SumRecordLengths(ZeltoRTItem*, const cdsegment_info* segment, const cdrecord_info* node) {
  uint32_t sum = sizeof(uint16_t);
  const uint32_t first = segment != nullptr ? segment->first_record : 0;
  for (const cdrecord_info* n = node; n != nullptr; n = n->previous) {
    sum += n->length + (n->length & 1u);
    if (n->number <= first) break;
  }
  return static_cast<uint16_t>(sum);
}

cdlist_info* LoadRecordList(ZeltoRTItem* item, int convertText, NOTEHANDLE note, const char* itemName) {
  Trace(2, 0, "SIAR - IN");
  if (item == nullptr) return nullptr;
  Trace(2, 0, "SIAR - Step 1");
  NOTEHANDLE useNote = note;
  const char* useName = itemName;
  if (note != NULLHANDLE) {
    if (itemName == nullptr || itemName[0] == '\0') return nullptr;
  } else {
    if (item->note == NULLHANDLE || item->item_name == nullptr || item->item_name[0] == '\0') return nullptr;
    useNote = item->note;
    useName = item->item_name;
  }
  Trace(2, 0, "SIAR - Step 2");
  auto* list = static_cast<cdlist_info*>(TrackedAlloc(item->session, __LINE__, kLabel, sizeof(cdlist_info), 1));
  if (list == nullptr) return nullptr;
  Trace(2, 0, "SIAR - Step 3");
  list->note = useNote;
  list->item_name = useName;
  Trace(2, 0, "SIAR - Step 4");
  ReadItemRecords(item, convertText, list);
  list->note_stamp = PlatformItemStamp(useNote, useName);
  Trace(2, 0, "SIAR - OUT");
  return list;
}

namespace {

NotesStatus ReadAllValues(ZeltoRTItem* item, cdreadctx_info& ctx, cdlist_info* list) {
  LSXLsiSession* session = item->session;

  NotesItemType type = 0;
  DWORD valueLength = 0;
  NotesStatus status =
      NotesGetItemInfo(list->note, list->item_name, &list->item_block, &type, &list->value_block, &valueLength);
  list->data_type = type;
  list->value_length = valueLength;
  Trace(2, status, "SBR - Step 2: dwBodyValueLength=%ld", static_cast<long>(valueLength));
  if (status != 0) {
    Trace(2, status, "SBR - Out");
    return 0;
  }

  const bool mimeInPlace = type == TYPE_MIME_PART && item->state != nullptr &&
                           item->state->container_mode == kContainerMimeInPlace;
  if (mimeInPlace) {
    Trace(2, 0, "SBR - Step 2a - Mime part in Mime field");
  } else if (type == TYPE_COMPOSITE) {
    Trace(2, 0, "SBR - Step 5 - rich text");
  } else {
    // Any other type: the whole item as one text run. A MIME part is read so in its own right; a value that has no
    // text (see ValueHasTextForm) is read as any other, and the list says that it does not hold the item.
    Trace(2, 0, "SBR - Step 3");
    if (type != TYPE_MIME_PART && !ItemHasTextForm(list->note, list->item_name) && ctx.damage == 0)
      ctx.damage = ERR_BAD_DATA;
    char* text = session != nullptr ? session->shared_text : nullptr;
    static thread_local char fallback[kItemTextMax + 1];
    if (text == nullptr) text = fallback;
    WORD textLength = NotesItemToText(list->note, list->item_name, text, kItemTextMax + 1, ';');
    if (textLength > kItemTextMax) textLength = kItemTextMax;
    if (session != nullptr) session->text_length = textLength;
    Trace(2, 0, "SBR - Step 4");
    const uint32_t recordLength = textLength + kTextHeaderSize;
    cdsegment_info* seg = AppendSegment(session, list);
    if (seg == nullptr) {
      Trace(2, 0, "SBR - Out 2");
      return 263;
    }
    seg->length = recordLength;
    seg->first_record = 1;
    seg->last_record = 1;
    uint8_t header[kTextHeaderSize] = {};
    if (item->state != nullptr) std::memcpy(header, &item->state->default_text_header, kTextHeaderSize);
    le::PutU16(header, 0, kSigText);
    le::PutU16(header, 2, static_cast<uint16_t>(recordLength));
    cdrecord_info* node = NewArenaRecordNode(nullptr, kSigText, recordLength);
    if (node == nullptr) {
      NotesLogText("Out of memory at %d in %s", 263, __LINE__, kLabel);
      return 263;
    }
    std::memcpy(node->data, header, kTextHeaderSize);
    std::memcpy(node->data + kTextHeaderSize, text, textLength);
    node->number = 1;
    list->first = node;
    list->current = node;
    Trace(2, 0, "SBR - Out 3");
    return 0;
  }

  // First value: rich text, or a MIME part edited in place. An item of several values gets one block for all
  // their copies.
  ValueCopies copies;
  const uint64_t total = ItemValuesLength(list);
  copies.release = (total != 0 ? total : list->value_length) >= kReleaseValuesFrom;
  LargeArenaScope arena;
  // The memory the note's reading left free in the heap goes back to the system first: the nodes of a large item
  // mostly come from mappings of their own, so it would otherwise stay in the process beside them.
  if (total >= kLargeAhead) ::malloc_trim(0);
  // A large item takes the note's blocks of its values over: no copy, and nothing for the note to give back.
  copies.take = copies.release;
  if (total > list->value_length && !copies.take) {
    copies.block = static_cast<uint8_t*>(TrackedAlloc(session, __LINE__, kLabel, static_cast<uint32_t>(total), 0));
    copies.size = copies.block != nullptr ? total : 0;
    if (copies.size >= kHugeCopy) AdviseHugePages(copies.block, copies.size);
  }
  bool shared = false;
  DHANDLE taken = NULLHANDLE;
  uint8_t* copy = CopyValue(session, list, &copies, &shared, &taken, "SBR - Out 4", "SBR - Out 5", &status);
  if (copy == nullptr) {
    if (copies.block != nullptr) TrackedFree(session, __LINE__, kLabel, copies.block);
    return status;
  }
  cdsegment_info* seg = AppendSegment(session, list);
  if (seg == nullptr) {
    // The copy is not reachable from a segment: the header still holds it for FreeRecordList (a block taken
    // over from the note is no pool memory: it goes here).
    if (taken != NULLHANDLE) DropTakenValue(list, taken);
    Trace(2, 0, "SBR - Out 6");
    return 263;
  }
  seg->handle = taken;
  seg->cursor = copy;
  seg->start = copy;
  seg->length = list->value_length;
  seg->first_record = 1;
  if (list->value_length < 2) {
    list->remaining = 0;
  } else {
    list->value_cursor += 2;
    list->remaining = list->value_length - 2;
  }
  list->record_length = 0;

  if (!mimeInPlace) status = ReadValueRecords(&ctx);
  list->value_cursor = list->value_start;
  if (status != 0) return status;
  uint64_t read = list->value_length;
  arena.Update(total, read, ctx.record_count);

  // Further values of the same name.
  const uint16_t firstType = type;
  for (;;) {
    list->previous_item = list->item_block;
    NotesItemType nextType = 0;
    DWORD nextLength = 0;
    status = NotesGetNextItemInfo(list->note, list->previous_item, list->item_name, &list->item_block, &nextType,
                                  &list->value_block, &nextLength);
    if (ErrorNumber(status) == 546) {
      status = 0;
      break;
    }
    if (status != 0) break;
    list->value_length = nextLength;
    copy = CopyValue(session, list, &copies, &shared, &taken, "SBR - Out 7", "SBR - Out 8", &status);
    if (copy == nullptr) return status;
    const uint16_t previousIndex = list->last_segment != nullptr ? list->last_segment->index : 0;
    seg = AppendSegment(session, list);
    if (seg == nullptr) {
      // A copy inside the shared block is freed with the first segment, not through the header.
      if (shared) list->value_start = list->value_cursor = nullptr;
      if (taken != NULLHANDLE) DropTakenValue(list, taken);
      Trace(2, 0, "SBR - Out 9");
      return 263;
    }
    seg->handle = taken;
    if (shared) seg->flags |= kSegmentSharesCopy;
    seg->index = static_cast<uint16_t>(previousIndex + 1);
    seg->cursor = copy;
    seg->start = copy;
    seg->length = nextLength;
    if (nextLength < 2) {
      list->remaining = 0;
    } else {
      list->value_cursor += 2;
      list->remaining = nextLength - 2;
    }
    if (firstType != TYPE_MIME_PART) status = ReadValueRecords(&ctx);
    list->value_cursor = list->value_start;
    read += nextLength;
    arena.Update(total, read, ctx.record_count);
    if (ErrorNumber(status) == 546) status = 0;
    if (status != 0) break;
  }

  Trace(2, 0, "SBR - Step 35 (Out): Remaining length=%ld record_length=%ld record_type=%ld",
        static_cast<long>(list->remaining), static_cast<long>(list->record_length),
        static_cast<long>(list->record_signature));
  return status;
}

}  // namespace

bool ValueHasTextForm(NotesItemType type, const uint8_t* v, uint32_t size) {
  switch (type) {
    case TYPE_TEXT:
      return true;
    case TYPE_INVALID_OR_UNKNOWN:  // a placeholder: no value at all
      return size == 0;
    case TYPE_NUMBER:
    case TYPE_TIME:
      return size == 8;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      if (v == nullptr || size < 4) return false;
      const uint64_t count = le::U16(v, 0), ranges = le::U16(v, 2);
      return 4 + count * 8 + ranges * 16 == size;
    }
    case TYPE_TEXT_LIST: {
      if (v == nullptr || size < 2) return false;
      const uint64_t count = le::U16(v, 0);
      if (2 + count * 2 > size) return false;
      uint64_t total = 2 + count * 2;
      for (uint64_t i = 0; i < count; ++i) total += le::U16(v, static_cast<size_t>(2 + i * 2));
      return total == size;
    }
    default:
      return false;
  }
}

bool ItemHasTextForm(NOTEHANDLE note, const char* name) {
  NotesItemType type = 0;
  NotesBlockRef value{};
  DWORD length = 0;
  if (NotesGetItemInfo(note, name, nullptr, &type, &value, &length) != NOERROR) return false;
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  const bool readable = base != nullptr && length >= 2 && ValueHasTextForm(type, base + value.block + 2, length - 2);
  if (base != nullptr) NotesUnlockHandle(value.pool);
  return readable;
}

NotesStatus ReadItemRecords(ZeltoRTItem* item, int convertText, cdlist_info* list) {
  if (item == nullptr || list == nullptr) return 0;
  cdreadctx_info ctx{};
  ctx.session = item->session;
  ctx.item = item;
  ctx.convert_text = convertText;
  ctx.list = list;
  NotesStatus status = ReadAllValues(item, ctx, list);
  // The first reason the list does not hold the whole item: a stop that ended reading, or bytes skipped in a
  // value after which reading went on.
  NotesStatus reason = ctx.damage != 0 ? ctx.damage : status;
  list->load_status = reason;
  list->load_records = ctx.record_count;
  list->load_value = list->last_segment != nullptr ? list->last_segment->index : 0;
  if (reason != 0) {
    NotesLogText("%s: Rich text item %s in NoteID=%ld was read only in part (%ld records, value %ld, status %d)", 0,
                 ProductName(item->session), list->item_name != nullptr ? list->item_name : "",
                 static_cast<long>(item->note_id), static_cast<long>(ctx.record_count),
                 static_cast<long>(list->load_value), static_cast<int>(reason));
  }
  return status;
}

NotesStatus LoadedListWriteStatus(const cdlist_info* list, int repair, uint16_t* ownError) {
  if (list == nullptr || list->load_status == 0) return 0;
  if (ownError != nullptr) *ownError = kLoadDamagedError;
  if (repair) return 0;
  return list->load_status == ERR_MEMORY ? ERR_MEMORY : ERR_BAD_DATA;
}

NotesStatus AddRecordNodeFromValue(const uint8_t* record, uint16_t signature, uint32_t length, cdreadctx_info* ctx) {
  cdlist_info* list = ctx->list;
  ctx->record_count += 1;
  cdsegment_info* seg = list->last_segment;
  if (seg != nullptr) {
    if (seg->first_record == 0) seg->first_record = ctx->record_count;
    seg->last_record = ctx->record_count;
  }

  // The node reads the record where it stands in the list's copy of the value (the copy lives as long as the list):
  // no second copy. A record of odd length whose pad byte is missing or not zero is copied with a zero pad instead
  // (into the record arena with its node when it is small enough, else into the general heap).
  const size_t size = (length & 1u) ? size_t(length) + 1 : size_t(length);
  const uint64_t at = static_cast<uint64_t>(record - list->value_start);
  const bool inPlace = list->value_start != nullptr && record >= list->value_start && at + size <= list->value_length &&
                       ((length & 1u) == 0 || record[length] == 0);
  const bool inArena = !inPlace && size <= kArenaRecordLimit;
  cdrecord_info* node = nullptr;
  if (inPlace) {
    node = static_cast<cdrecord_info*>(NewArenaSide(sizeof(cdrecord_info)));
    if (node != nullptr) {
      node->data = const_cast<uint8_t*>(record);
      node->flags = kRecordBorrowed;
    }
  } else {
    node = inArena ? NewArenaRecordNode(record, signature, length)
                   : static_cast<cdrecord_info*>(std::calloc(1, sizeof(cdrecord_info)));
  }
  if (node == nullptr) {
    NotesLogText(list->first == nullptr ? "Out of memory at CDR4150" : "Out of memory at CDR4164", 263);
    return 263;
  }
  if (list->first == nullptr) {
    node->number = 1;
    list->first = node;
  } else {
    cdrecord_info* tail = ctx->current;
    if (tail == nullptr) {
      tail = list->first;
      while (tail->next != nullptr) tail = tail->next;
    }
    // InsertRecordNodeAfter, here where it runs for every record.
    node->next = tail->next;
    node->previous = tail;
    if (tail->next != nullptr) tail->next->previous = node;
    tail->next = node;
    node->number = tail->number + 1;
  }
  ctx->current = node;
  list->current = node;
  node->signature = signature;
  node->length = length;
  if (DebugLevel > 3) {
    NotesLogText("SBR_1 - Step 8 #%ld Ctx_->record_->record_length=%ld record_length=%ld", 0,
                 static_cast<long>(node->number), static_cast<long>(node->length), static_cast<long>(length));
  }

  if (!inArena && !inPlace) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy == nullptr) {
      NotesLogText("Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s", 263,
                   static_cast<long>(size), static_cast<long>(node->number), static_cast<int>(signature), __LINE__,
                   kLabel);
      return 263;
    }
    std::memcpy(copy, record, length);
    if (length & 1u) copy[length] = 0;
    node->data = copy;
    node->flags |= kRecordOwnsData;
  }

  const uint16_t depth = ctx->table_depth;
  const bool isCell = signature == kSigTableCell || signature == kSigNestedTableCell;
  if (signature == kSigText && ctx->convert_text) {
    if (ConvertTextRun(node, ctx) != 0) return 263;
  } else if (signature == kSigGraphic) {
    auto* pos = NewArenaRecordSide<cdgraphicpos_info>();
    if (pos == nullptr) {
      NotesLogText("Out of memory at CDR4342", 263);
      return 263;
    }
    node->extra = pos;
    const uint16_t lastIndex = seg != nullptr ? seg->index : 0;
    const uint64_t end = at + length;
    if (end == list->value_length) {
      uint32_t offset = 2u + ZeltoRTItem::NonCanonicalLength(signature, static_cast<uint16_t>(length));
      pos->offset = offset + (offset & 1u);
      pos->segment = static_cast<uint16_t>(lastIndex + 1);
    } else {
      // Just past the record and its pad byte, counted from the value's type word as SumRecordLengths counts it
      // (the records of a value lie end to end, each padded to even length), without walking back over the
      // value's nodes.
      pos->offset = static_cast<uint16_t>(at + length + (length & 1u));
      pos->segment = lastIndex;
    }
  } else if (signature == kSigBitmapHeader) {
    auto* pos = NewArenaRecordSide<cdbitmappos_info>();
    if (pos == nullptr) {
      NotesLogText("Out of memory at CDR4380", 263);
      return 263;
    }
    node->extra = pos;
    pos->offset = static_cast<uint32_t>(record - list->value_start);
    pos->segment = seg != nullptr ? seg->index : 0;
  } else if (isCell && depth > 0 && ctx->table_stack[depth - 1] != nullptr) {
    // A cell shorter than its fixed part gets no owner record: its row and column bytes are not there.
    if (length >= kCellFixedLength) {
      auto* owner = NewArenaRecordSide<cdcellowner_info>();
      if (owner == nullptr) return 263;
      node->extra = owner;
      cdrecord_info* begin = ctx->table_stack[depth - 1];
      owner->table_begin = begin;
      owner->pretable = ctx->pretable_stack[depth - 1];
      if (begin->extra != nullptr) {
        auto* size = static_cast<cdtablesize_info*>(begin->extra);
        const uint16_t columns = static_cast<uint16_t>(node->data[3] + 1);
        if (columns > size->columns) size->columns = columns;
        size->rows = static_cast<uint16_t>(node->data[2] + 1);
      }
    }
  } else if (signature == kSigPreTableBegin) {
    ctx->pending_pretable = node;
  } else if (signature == kSigTableBegin || signature == kSigNestedTableBegin) {
    if (ctx->table_depth < kTableDepthMax) ctx->table_depth += 1;
    ctx->table_stack[ctx->table_depth - 1] = node;
    ctx->pretable_stack[ctx->table_depth - 1] = ctx->pending_pretable;
    ctx->pending_pretable = nullptr;
    auto* size = NewArenaRecordSide<cdtablesize_info>();
    if (size == nullptr) return 263;
    node->extra = size;
  } else if (signature == kSigTableEnd || signature == kSigNestedTableEnd) {
    if (ctx->table_depth > 0) {
      ctx->table_stack[ctx->table_depth - 1] = nullptr;
      ctx->pretable_stack[ctx->table_depth - 1] = nullptr;
      ctx->pending_pretable = nullptr;
      ctx->table_depth -= 1;
    }
  } else if (isCell && depth == 0) {
    node->signature = kSigTableCell;
  }

  // Past the record and its pad byte.
  list->value_cursor += length;
  if ((length & 1u) && static_cast<uint64_t>(list->value_cursor - list->value_start) < list->value_length) {
    list->value_cursor += 1;
  }
  return 0;
}
