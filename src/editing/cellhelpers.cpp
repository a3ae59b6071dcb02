// Table-cell location and paragraph-definition helpers of the editing engine.
#include "editing/cellhelpers.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "chunk/rtchunki.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/nocase.h"

namespace {

// Walks the stored records of a rich-text item, value by value, to find the cell that covers a
// table position or to remove the objects that records name. Both entry points set
// ai->record_counter to 0 and hand a callback to ScanItemValues; the callback counts each record,
// so numbers run on from one value to the next. A callback reports through a nonzero status, and
// the entry points turn the expected ones into 0. ERR_FILE_OPEN has two meanings, told apart by
// ai->writer.extended_error.
constexpr uint16_t kSigOleBegin = 0xFFA7;
constexpr uint16_t kSigHotspotBegin = 0xFFA9;
constexpr uint16_t kSigV4HotspotBegin = 0xFFAD;
constexpr uint16_t kSigTableCellByte = 0xA4;
constexpr uint16_t kSigNestedCellByte = 0xD0;
constexpr uint16_t kSigTableEndByte = 0xA5;
constexpr uint16_t kSigNestedEndByte = 0xD1;

// Enumerates every value of the item (the first item of the name, then each further one) with the callback. A
// further value that is not rich text ends the scan with 257 and own error 20026. stop(status, isFirst) decides
// whether a status ends the scan (true) or the scan goes on with status 0.
template <typename Stop, typename Done>
NotesStatus ScanItemValues(alter_info* ai, NOTEHANDLE note, const char* itemName, NotesCdRecordCallback callback,
                           void* context, Stop stop, Done done) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus status = NotesGetItemInfo(note, itemName, &item, &type, &value, &length);
  bool first = true;
  while (status == 0) {
    if (!first && type != TYPE_COMPOSITE) {
      ai->writer.extended_error = kErrorNotRichText;
      return ERR_FILE_OPEN;
    }
    // The value is walked from a copy: the callback may change the note's other items.
    auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) return ERR_INVALID_HANDLE;
    // The sum is taken in 64 bits so that a very large length cannot wrap round and pass the test.
    if (static_cast<uint64_t>(value.block) + length > NotesHandleSize(value.pool)) {
      NotesUnlockHandle(value.pool);
      return ERR_BAD_DATA;
    }
    // malloc(0) may return null, which would read as a lack of memory, so an empty value still
    // asks for one byte.
    auto* copy = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (copy == nullptr) {
      NotesUnlockHandle(value.pool);
      return ERR_MEMORY;
    }
    std::memcpy(copy, base + value.block, length);
    NotesUnlockHandle(value.pool);
    status = NotesEnumCdBuffer(copy, length, callback, context);
    std::free(copy);
    if (status != 0) {
      if (stop(status, first)) break;
      status = 0;
    }
    if (done()) break;
    first = false;
    NotesBlockRef previous = item;
    // When the values run out this gives ERR_ITEM_NOT_FOUND, which ends the loop and becomes the
    // result; both callers take it as a normal end.
    status = NotesGetNextItemInfo(note, previous, itemName, &item, &type, &value, &length);
  }
  return status;
}

}  // namespace

NotesStatus TableCellScanCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* scan = static_cast<tablecellscan_info*>(context);
  alter_info* ai = scan->ai;
  ai->record_counter++;
  const uint32_t counter = ai->record_counter;
  // A span reaches up and to the left from the cell that carries it, so the covering cell is the
  // target itself or a later record, and earlier cells need no look.
  if ((signature == kSigTableCellByte || signature == kSigNestedCellByte) && counter >= scan->target) {
    // The spans are read from bytes 14 and 15, so a shorter record cannot be used.
    if (length < 16) return 0;
    const uint32_t row = record[2];
    const uint32_t column = record[3];
    const uint32_t rowSpan = record[14];
    const uint32_t columnSpan = record[15];
    // The position is stored before the span test below, so the target can also turn out to be its
    // own covering cell.
    if (counter == scan->target) {
      ai->n3 = row + 1;
      ai->n4 = column + 1;
    }
    if ((rowSpan != 0 && rowSpan != 1) || columnSpan > 1) {
      // Rows row + 2 - span .. row + 1 and columns likewise, counted from 1.
      const int64_t firstRow = static_cast<int64_t>(row) + 2 - rowSpan;
      // Signed arithmetic is needed because a span can reach past the table's edge: column 0 with
      // a span of 3 gives -1.
      const int64_t firstColumn = static_cast<int64_t>(column) + 2 - columnSpan;
      const int64_t n3 = ai->n3, n4 = ai->n4;
      // For example, a stored row of 4 with a row span of 3 covers rows 3 (4 + 2 - 3) to 5 (4 +
      // 1), so a target in row 3 matches if its column does too.
      if (n3 >= firstRow && n3 <= row + 1 && n4 >= firstColumn && n4 <= column + 1) {
        ai->n1 = row + 1;
        ai->n2 = column + 1;
        // Not a failure: the status only stops the walk, and LocateTableCell returns 0 for it.
        return ERR_FILE_OPEN;
      }
    }
  }
  if ((signature == kSigTableEndByte || signature == kSigNestedEndByte) && counter > scan->target) {
    return ERR_FILE_OPEN;
  }
  return 0;
}

NotesStatus LocateTableCell(uint32_t recordNumber, alter_info* ai) {
  if (ai == nullptr) return ERR_BAD_ARGUMENT;
  ai->record_counter = 0;
  ai->n1 = ai->n2 = ai->n3 = ai->n4 = 0;
  // Must be cleared before the scan, since a leftover error would make a normal stop look like a
  // value that is not rich text.
  ai->writer.extended_error = 0;
  ZeltoRTItem* item = BuilderItemOfRun(ai);
  if (item == nullptr || item->note == NULLHANDLE || item->item_name == nullptr) return 0;
  tablecellscan_info scan{ai, recordNumber};
  NotesStatus status = ScanItemValues(
      ai, item->note, item->item_name, TableCellScanCallback, &scan, [](NotesStatus, bool) { return true; },
      [ai]() { return ai->n1 != 0; });
  if (status == ERR_ITEM_NOT_FOUND) return 0;
  if (status == ERR_FILE_OPEN && ai->writer.extended_error == 0) return 0;
  return status;
}

NotesStatus ItemScanRecordCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* ai = static_cast<alter_info*>(context);
  // Records outside the range are counted too, because range_first and range_last are positions in
  // the whole item.
  ai->record_counter++;
  if (ai->range_first != 0 && (ai->record_counter < ai->range_first || ai->record_counter > ai->range_last)) {
    return 0;
  }
  return RemoveRecordObject(record, signature, length, ai);
}

NotesStatus RemoveRecordObject(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  ZeltoRTItem* item = ai->writer.item != nullptr ? ai->writer.item : BuilderItemOfRun(ai);
  if (item == nullptr || item->note == NULLHANDLE) return 0;

  if (signature == kSigOleBegin) {
    if (length < sizeof(CDOLEBEGIN)) return 0;
    uint32_t nameLength = le::U16(record, 12);
    uint32_t room = length - static_cast<uint32_t>(sizeof(CDOLEBEGIN));
    // The length stored in the record is cut to the bytes that really follow the fixed part, then
    // to 255 so that the terminating zero fits in the buffer.
    if (nameLength > room) nameLength = room;
    char name[256];
    if (nameLength >= sizeof name) nameLength = sizeof name - 1;
    std::memcpy(name, record + sizeof(CDOLEBEGIN), nameLength);
    name[nameLength] = '\0';
    return NotesRemoveOleObject(item->note, name, 1);
  }

  if (signature == kSigHotspotBegin || signature == kSigV4HotspotBegin) {
    if (length < sizeof(CDHOTSPOTBEGIN)) return 0;
    // Only file hotspots name attachments; the data of links and other hotspots may look like a file name.
    uint16_t type = le::U16(record, 4);
    if (type != kHotspotFile && type != kHotspotFile2) return 0;
    uint32_t dataLength = le::U16(record, 10);
    uint32_t room = length - static_cast<uint32_t>(sizeof(CDHOTSPOTBEGIN));
    if (dataLength > room) dataLength = room;
    const char* data = reinterpret_cast<const char*>(record + sizeof(CDHOTSPOTBEGIN));
    // The name ends at the first zero byte or at the end of the data, whichever comes first, so
    // the data need not be terminated.
    size_t nameLength = strnlen(data, dataLength);
    if (nameLength == 0) return 0;

    NotesBlockRef fileItem{}, value{};
    NotesItemType fileType = 0;
    DWORD valueLength = 0;
    NotesStatus status = NotesGetItemInfo(item->note, "$FILE", &fileItem, &fileType, &value, &valueLength);
    // A "$FILE" value starts with a type word, then the file object in its stored layout, then the
    // name. The stored size can differ from sizeof(FILEOBJECT), hence NotesOdsLength.
    const uint32_t fixed = sizeof(uint16_t) + NotesOdsLength(ODS_FILEOBJECT);
    while (status == 0) {
      bool match = false;
      auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
      if (base != nullptr) {
        if (valueLength >= fixed && static_cast<uint64_t>(value.block) + valueLength <= NotesHandleSize(value.pool)) {
          const void* p = base + value.block + sizeof(uint16_t);
          FILEOBJECT object{};
          NotesOdsRead(&p, ODS_FILEOBJECT, &object, 1);
          // Equal lengths are required first because the comparison covers only nameLength bytes:
          // without this "a.txt" would match "a.txt.bak". The second test keeps the stored name
          // inside the value.
          if (object.FileNameLength == nameLength && fixed + object.FileNameLength <= valueLength) {
            const char* stored = reinterpret_cast<const char*>(base + value.block + fixed);
            match = NoCaseCmpN(stored, data, nameLength) == 0;
          }
        }
        NotesUnlockHandle(value.pool);
      }
      // The match is kept in a flag so that the value is unlocked before the attachment is
      // detached.
      if (match) return NotesDetachFile(item->note, fileItem);
      NotesBlockRef previous = fileItem;
      status = NotesGetNextItemInfo(item->note, previous, "$FILE", &fileItem, &fileType, &value, &valueLength);
    }
    // No attachment of that name: the hotspot is passed over and the walk goes on.
    return 0;
  }
  return 0;
}

NotesStatus RemoveRangeObjects(ZeltoRTChunk* chunk, alter_info* ai) {
  if (chunk == nullptr || ai == nullptr) return ERR_BAD_ARGUMENT;
  chunk->status = 0;
  ZeltoRTItem* item = chunk->item;
  if (item == nullptr || item->note == NULLHANDLE || item->item_name == nullptr) return 0;
  // RemoveRecordObject prefers the writer's item, so one that is already set stays in force and
  // decides which note is changed.
  if (ai->writer.item == nullptr) ai->writer.item = item;
  ai->record_counter = 0;
  // ERR_ITEM_NOT_FOUND from a record in a further value does not end the scan, which goes on with
  // the next value. In the first value it does end it, and the result is still 0. Any other
  // failure stops the scan.
  NotesStatus status = ScanItemValues(
      ai, item->note, item->item_name, ItemScanRecordCallback, ai,
      [](NotesStatus s, bool first) { return first || s != ERR_ITEM_NOT_FOUND; }, []() { return false; });
  if (status == ERR_ITEM_NOT_FOUND || status == ERR_ENUM_END) return 0;
  return status;
}
