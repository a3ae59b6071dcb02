// The text a form field shows for a note.
#include "builders/fielddisplay.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "richtext/editrun.h"
#include "platform/formula/formula.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/time/timetext.h"
#include "builders/formulacontext.h"
#include "richtext/cdlist.h"
#include "session/cnumbers.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

constexpr uint32_t kFieldFixed = 36;
constexpr uint32_t kValueTooLong = 65343;
constexpr uint16_t kEditable = 0x0002;
constexpr uint16_t kComputed = 0x0100;

// A value held for display: an item's value or a formula's result (the type word first).
struct Held {
  DHANDLE handle = NULLHANDLE;  // locked while held
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool result = false;  // a formula result (freed), else an item value (only unlocked)
  // Stays open as long as the result is held, and Release ends it; 0 for an item's value.
  FORMULAHANDLE compute = 0;

  bool Holds() const { return data != nullptr; }
  // An empty Held has length 0 and so gives type 0 without touching the null data.
  uint16_t Type() const { return length >= 2 ? le::U16(data, 0) : 0; }
  // Unlocks before freeing, and frees only a formula result, because an item's pool belongs to the
  // note. The reset at the end makes a second call do nothing.
  void Release() {
    if (handle != NULLHANDLE) {
      NotesUnlockHandle(handle);
      if (result) NotesFreeHandle(handle);
    }
    if (compute != 0) NotesFormulaEnd(compute);
    *this = Held{};
  }
};

// On success the pool stays locked until the caller releases `held`; on failure `held` is left as
// it was, so an empty one still tells the caller that nothing was found.
bool ReadItem(NOTEHANDLE note, const char* name, Held* held) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  // Below two bytes there is not even a type word to read.
  if (NotesGetItemInfo(note, name, &item, &type, &value, &length) != 0 || length < 2 || length >= kValueTooLong)
    return false;
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return false;
  held->handle = value.pool;
  held->data = base + value.block;
  held->length = length;
  held->result = false;
  return true;
}

// Unlike ReadItem, this also finds an item whose value is too long or too short to be held.
bool HasItem(NOTEHANDLE note, const char* name) {
  return NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == 0;
}

// `formula` points into the record itself, so a Field must not outlive its node's data; the name
// is a terminated copy.
struct Field {
  uint16_t flags = 0;
  uint16_t data_type = 0;
  uint16_t list_delim = 0;
  NFMT nfmt{};
  TFMT tfmt{};
  const uint8_t* formula = nullptr;
  uint16_t formula_length = 0;
  char name[256] = {};
};

// The CDFIELD's fixed part and variable parts, checked against the record.
bool ReadField(const cdrecord_info* node, Field* f) {
  if (node->data == nullptr || node->length < kFieldFixed) return false;
  const uint8_t* r = node->data;
  const uint32_t dv = le::U16(r, 22), it = le::U16(r, 24), iv = le::U16(r, 28), name = le::U16(r, 30);
  // The four lengths are 16-bit and added in 32 bits, so the sum cannot wrap. With lengths 10, 0,
  // 5 and 4 the record needs 36 + 19 = 55 bytes and the name starts at 51.
  if (kFieldFixed + dv + it + iv + name > node->length) return false;
  f->flags = le::U16(r, 4);
  f->data_type = le::U16(r, 6);
  f->list_delim = le::U16(r, 8);
  std::memcpy(&f->nfmt, r + 10, sizeof f->nfmt);
  std::memcpy(&f->tfmt, r + 14, sizeof f->tfmt);
  f->formula = dv != 0 ? r + kFieldFixed : nullptr;
  f->formula_length = static_cast<uint16_t>(dv);
  // A name of 300 bytes is cut to 255, leaving the last byte of the array for the terminator.
  const uint32_t n = name < 255 ? name : 255;
  std::memcpy(f->name, r + kFieldFixed + dv + it + iv, n);
  f->name[n] = '\0';
  return true;
}

// Each field bit tested here maps to a different item bit, on top of 0x0004, which is always set:
// field flags 0x0005 give 0x0064.
WORD StoredItemFlags(uint16_t fieldFlags) {
  WORD flags = 0x0004;
  if (fieldFlags & 0x0400) flags |= 0x0200;
  if (fieldFlags & 0x0004) flags |= 0x0040;
  if (fieldFlags & 0x0010) flags |= 0x0400;
  if (fieldFlags & 0x0001) flags |= 0x0020;
  return flags;
}

// Evaluates the default formula against the note. An empty result gives way to the note's item when it has one;
// otherwise, with `store`, the result becomes the field's item.
void EvaluateDefault(LSXLsiSession* session, editrun_info* ai, NOTEHANDLE note, const Field& f, int32_t store,
                     Held* held) {
  // The formula is worked on in the shared text so that the context rewrite can change it in
  // place; whatever text was there is lost.
  char* buffer = session->shared_text;
  std::memcpy(buffer, f.formula, f.formula_length);
  uint16_t length = f.formula_length;
  if (ai != nullptr && (ai->n3 & 1) != 0)
    length = RewriteFormulaContext(f.name, ai->n3, 0, buffer, length, kSharedTextSize);
  FORMULAHANDLE compute = 0;
  if (NotesFormulaBegin(0, buffer, length, &compute) != 0) return;
  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  if (NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) != 0 ||
      result == NULLHANDLE) {
    NotesFormulaEnd(compute);
    return;
  }
  const auto* data = static_cast<const uint8_t*>(NotesLockHandle(result));
  if (data == nullptr || resultLength < 2) {
    if (data != nullptr) NotesUnlockHandle(result);
    NotesFreeHandle(result);
    NotesFormulaEnd(compute);
    return;
  }
  // Everything is handed to `held` before the checks below, so from here on Release does the whole
  // cleanup.
  held->handle = result;
  held->data = data;
  held->length = resultLength;
  held->result = true;
  held->compute = compute;
  const uint16_t type = held->Type();
  // A list of four bytes is a type word and a count with no entries; a text of two bytes is a type
  // word alone.
  const bool empty = (type == TYPE_TEXT_LIST && resultLength < 5) || (type == TYPE_TEXT && resultLength == 2);
  if (empty && HasItem(note, f.name)) {
    // Release has to come first, since ReadItem overwrites the handles. If the item cannot be
    // read, nothing is held on return.
    held->Release();
    ReadItem(note, f.name, held);
    return;
  }
  if (store)
    NotesAppendItem(note, StoredItemFlags(f.flags), f.name, type, data + 2, resultLength - 2);
}

char Separator(uint16_t listDelim) {
  // Only the top four bits choose, so 0x3001 still gives a semicolon.
  switch (listDelim & 0xF000) {
    case 0x1000: return ' ';
    case 0x2000: return ',';
    case 0x3000: return ';';
    case 0x4000:
    case 0x5000: return '\0';
    default: return ';';
  }
}

// The shared text as an output that takes whole entries only.
struct Output {
  char* buffer;
  uint32_t length = 0;
  bool full = false;
  bool Append(const char* text, uint32_t n) {
    // Once an entry is refused `full` stays set, so a shorter later entry cannot slip in after the
    // gap. One byte is kept for the terminator, which the caller writes.
    if (full || length + n > kSharedTextSize - 1) {
      full = true;
      return false;
    }
    std::memcpy(buffer + length, text, n);
    length += n;
    return true;
  }
};

std::string NumberText(const Field& f, double number) {
  char text[128];
  uint16_t n = 0;
  if (NotesNumberToText(nullptr, &f.nfmt, number, text, sizeof text, &n) == 0) return std::string(text, n);
  // A number that the platform conversion refuses still shows, whereas a refused time becomes an
  // empty text in TimeText.
  FormatC(text, sizeof text, "%g", number);
  return text;
}

std::string TimeText(const Field& f, const INTLFORMAT& intl, const uint8_t* at) {
  TIMEDATE time;
  std::memcpy(&time, at, sizeof time);
  char text[81];
  uint16_t n = 0;
  if (NotesTimeToText(&intl, &f.tfmt, &time, text, sizeof text, &n) == 0) return std::string(text, n);
  return std::string();
}

// A list of list entries and range pairs (the range header first): entries separated by the separator, each
// pair as "start-end"; stops after the last whole entry that fits.
void FormatRange(const Field& f, const INTLFORMAT& intl, const Held& v, char separator, Output* out) {
  if (v.length < 6) return;
  const bool time = v.Type() == TYPE_TIME_RANGE;
  uint32_t entries = le::U16(v.data, 2), pairs = le::U16(v.data, 4);
  const uint32_t room = v.length - 6;
  // Counts that claim more than the value holds are lowered, entries first. With 24 bytes of room,
  // 2 entries and 1 pair would need 32, so the pair is dropped and both entries stay.
  if (entries * 8 > room) entries = room / 8;
  if (entries * 8 + pairs * 16 > room) pairs = (room - entries * 8) / 16;
  auto one = [&](const uint8_t* at) {
    if (time) return TimeText(f, intl, at);
    double d;
    std::memcpy(&d, at, sizeof d);
    return NumberText(f, d);
  };
  const uint8_t* at = v.data + 6;
  const uint32_t total = entries + pairs;
  for (uint32_t i = 0; i < total && !out->full; ++i) {
    std::string text;
    if (i < entries) {
      text = one(at);
      at += 8;
    } else {
      text = one(at) + "-" + one(at + 8);
      at += 16;
    }
    // The separator travels with its entry, so the two fit or are left out together. Entries 1 and
    // 2 with the pair 3 to 4 and a semicolon give "1;2;3-4".
    if (i + 1 < total) text.push_back(separator);
    out->Append(text.data(), static_cast<uint32_t>(text.size()));
  }
}

// A text list that stays within its value.
bool SoundTextList(const Held& v) {
  if (v.length < 4) return false;
  const uint32_t count = le::U16(v.data, 2);
  uint64_t need = 4 + 2ull * count;
  // The length words must lie inside the value before the loop reads them. Two entries of 3 and 5
  // bytes need 4 + 4 + 8 = 16 bytes.
  if (need > v.length) return false;
  for (uint32_t i = 0; i < count; ++i) need += le::U16(v.data, 4 + 2 * i);
  return need <= v.length;
}

}  // namespace

NotesStatus GetFieldDisplayText(LSXLsiSession* session, editrun_info* ai, NOTEHANDLE note, const cdrecord_info* field,
                                const cdrecord_info* /*ext*/, const cdrecord_info* /*ext2*/,
                                const cdrecord_info* /*ctl*/, int32_t store) {
  if (field == nullptr || session == nullptr) return 257;
  char* buffer = session->shared_text;
  // The old text is wiped over its recorded length; when that is zero or out of range, the first
  // 100 bytes are wiped instead.
  const size_t clear = session->text_length == 0 || session->text_length > kSharedTextSize - 1
                           ? 100
                           : session->text_length;
  std::memset(buffer, 0, clear);
  session->text_length = 0;

  Field f;
  if (!ReadField(field, &f)) return 0;

  Held held;
  // A field with both flags set counts as computed. Either way the note's item is preferred and
  // the formula runs only when it cannot be read.
  if (f.formula != nullptr && ((f.flags & kEditable) == 0 || (f.flags & kComputed) != 0)) {
    if (!ReadItem(note, f.name, &held)) EvaluateDefault(session, ai, note, f, store, &held);
  } else {
    ReadItem(note, f.name, &held);
  }

  INTLFORMAT intl{};
  const uint16_t type = held.Type();
  if (f.data_type == TYPE_TIME || f.data_type == TYPE_TIME_RANGE || type == TYPE_TIME || type == TYPE_TIME_RANGE)
    NotesGetIntlSettings(&intl);
  const char separator = Separator(f.list_delim);

  // Serves an editable field without a readable item, and retries a computed one whose first
  // evaluation left nothing. A result that was stored is also held, so it is not appended twice.
  if (!held.Holds() && f.formula != nullptr) {
    EvaluateDefault(session, ai, note, f, store, &held);
    std::memset(buffer, 0, 100);  // the formula was copied there
  }

  Output out{buffer};
  if (!held.Holds()) {
    // Also reached for an item that ReadItem refused, such as one that is too long; the platform
    // then converts it straight from the note.
    if (f.data_type == TYPE_TEXT) out.length = NotesGetItemText(note, f.name, buffer, kSharedTextSize);
    else out.length = NotesItemToText(note, f.name, buffer, kSharedTextSize, separator);
  } else {
    switch (held.Type()) {
      case TYPE_TEXT: {
        uint32_t n = held.length - 2;
        // A single text is cut to fit, unlike entries that go through Output, which are left out
        // whole.
        if (n > kSharedTextSize - 1) n = kSharedTextSize - 1;
        std::memcpy(buffer, held.data + 2, n);
        buffer[n] = '\0';
        out.length = n;
        break;
      }
      case TYPE_TEXT_LIST:
        // The join is not told the value's length, so the list's own lengths are checked first; a
        // list that fails shows as empty.
        if (SoundTextList(held)) {
          const char sep[2] = {separator, '\0'};
          uint16_t n = 0;
          if (JoinTextListStatus(held.data + 2, buffer, sep, kSharedTextSize, &n) == 0) out.length = n;
        }
        break;
      case TYPE_NUMBER:
        // Two bytes of type and eight of value; anything shorter shows as empty.
        if (held.length >= 10) {
          double d;
          std::memcpy(&d, held.data + 2, sizeof d);
          const std::string text = NumberText(f, d);
          out.Append(text.data(), static_cast<uint32_t>(text.size()));
        }
        break;
      case TYPE_TIME:
        if (held.length >= 10) {
          const std::string text = TimeText(f, intl, held.data + 2);
          out.Append(text.data(), static_cast<uint32_t>(text.size()));
        }
        break;
      case TYPE_TIME_RANGE:
      case TYPE_NUMBER_RANGE:
        FormatRange(f, intl, held, separator, &out);
        break;
      default:
        break;
    }
    // Append writes no terminator, and the buffer may still hold the formula that EvaluateDefault
    // copied there, so this byte ends the visible text.
    if (out.length < kSharedTextSize) buffer[out.length] = '\0';
  }
  session->text_length = static_cast<uint16_t>(out.length);
  // The formatting above reads from the locked memory, so the release waits until here.
  held.Release();
  return 0;
}
