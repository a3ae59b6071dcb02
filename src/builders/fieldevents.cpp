// Form fields with their events, written from the records a field operation prepared.
#include "builders/fieldevents.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_set>

#include "richtext/fontspec.h"
#include "builders/hotspot.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdwriter.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// The value equals kAllNamesTaken, since 0x404 is 1028, so a caller cannot tell the two refusals
// apart by the number alone.
constexpr NotesStatus kUnusable = 0x404;
constexpr NotesStatus kAllNamesTaken = 1028;
// Length of the CDFIELD before its variable parts. FieldNamePart counts the name's start from
// here, and Prepared refuses a shorter CDFIELD.
constexpr uint32_t kFieldFixed = 36;
constexpr uint32_t kEventPartMax = 16000;
constexpr size_t kNameMax = 63;
constexpr int kRenameAttempts = 9999;

struct JsEvent {
  const char* name;
  uint16_t number;
};
// No name here is the beginning of another, so the prefix comparison in AttachFieldEvents finds
// the same entry whatever the order of the table. A new name has to keep that true, or the shorter
// one has to come after the longer.
constexpr JsEvent kJsEvents[] = {
    {"OnClick", 1},     {"OnDblClick", 2}, {"OnMouseDown", 3}, {"OnMouseUp", 4},  {"OnMouseOver", 5},
    {"OnMouseMove", 6}, {"OnMouseOut", 7}, {"OnKeyPress", 8},  {"OnKeyDown", 9},  {"OnKeyUp", 10},
    {"OnFocus", 11},    {"OnBlur", 12},    {"OnLoad", 13},     {"OnUnload", 14},  {"Header", 15},
    {"OnSubmit", 16},   {"OnReset", 17},   {"OnChange", 18},   {"OnError", 19},   {"OnHelp", 20},
    {"OnSelect", 21},
};

constexpr const char* kScriptPrefix = "'++DuderuScript Development Environment:";

// A prepared record counts when its length is not 0, its signature is the expected one and its length lies
// between its fixed part and the buffer.
uint8_t* Prepared(editrun_info* ai, int slot, uint16_t signature, uint32_t fixed) {
  uint8_t* p = FieldWorkBuffer(ai, slot);
  if (p == nullptr) return nullptr;
  const uint16_t length = le::U16(p, 2);
  // The two bytes held back from the buffer size leave room for the zero byte that WritePrepared
  // may put after an odd-length record.
  if (length == 0 || le::U16(p, 0) != signature || length < fixed || length > kWorkBufferSize - 2) return nullptr;
  return p;
}

// Writes a prepared record made even with one zero byte.
NotesStatus WritePrepared(editrun_info* ai, uint8_t* record, uint16_t signature) {
  uint32_t length = le::U16(record, 2);
  // The record is changed in place: a length of 37 puts a zero at offset 37 and becomes 38. The
  // stored length has to follow, because the header is written out with the record.
  if (length & 1) record[length++] = 0;
  le::PutU16(record, 2, static_cast<uint16_t>(length));
  return WriteCDRecord(record, signature, length, &ai->writer);
}

// Any status other than 0 counts as "not there", so a failed lookup also makes the name look free.
bool HasItem(NOTEHANDLE note, const std::string& name) {
  return NotesGetItemInfo(note, name.c_str(), nullptr, nullptr, nullptr, nullptr) == 0;
}

std::string FoldAscii(const char* text, size_t length) {
  std::string folded(text, length);
  // Only A to Z change. Bytes outside ASCII stay as they are, so accented letters in different
  // case remain different names.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// The note's item names that begin with a prefix, ASCII case folded as item names compare.
struct TakenNames {
  std::string prefix;  // folded
  std::unordered_set<std::string> names;
};

// Scan callback whose context is the TakenNames built in AttachFieldEvents. It goes by nameLength
// and not by a terminator, and returns 0 whether or not the name was kept.
NotesStatus CollectTakenName(WORD, WORD, const char* name, WORD nameLength, const void*, DWORD, void* context) {
  auto* taken = static_cast<TakenNames*>(context);
  // A name shorter than the prefix cannot begin with it, so it is passed over before the cost of
  // folding a copy.
  if (nameLength >= taken->prefix.size()) {
    std::string folded = FoldAscii(name, nameLength);
    if (folded.compare(0, taken->prefix.size(), taken->prefix) == 0) taken->names.insert(std::move(folded));
  }
  return 0;
}

bool EndsInDigit(const std::string& name) {
  return !name.empty() && name.back() >= '0' && name.back() <= '9';
}

// The CDFIELD's name part: where it starts and how long it is, checked against the record.
bool FieldNamePart(const uint8_t* field, uint32_t* at, uint32_t* length) {
  const uint32_t recordLength = le::U16(field, 2);
  // The name follows three variable parts whose lengths are at 22, 24 and 28. With lengths 10, 0
  // and 5 it starts at 36 + 15 = 51, and a name of 8 bytes needs a record of at least 59. The sum
  // is made in 32 bits, so four 16-bit lengths cannot wrap it past the check.
  const uint32_t start = kFieldFixed + le::U16(field, 22) + le::U16(field, 24) + le::U16(field, 28);
  const uint32_t name = le::U16(field, 30);
  if (start + name > recordLength) return false;
  *at = start;
  *length = name;
  return true;
}

// Puts a new name into the CDFIELD: what follows the old name moves, the name and record lengths follow.
bool RenameField(uint8_t* field, const std::string& name) {
  uint32_t at = 0, oldLength = 0;
  if (!FieldNamePart(field, &at, &oldLength)) return false;
  const uint32_t recordLength = le::U16(field, 2);
  const uint32_t newRecord = recordLength - oldLength + static_cast<uint32_t>(name.size());
  // Checked before any byte moves, so a refused name leaves the record as it was.
  if (newRecord > kWorkBufferSize - 2) return false;
  // The tail has to move before the name is copied, or a longer name would overwrite it; the
  // ranges can overlap, hence memmove. In a 60-byte record with the name at 51, going from 4 to 6
  // bytes moves the 5 tail bytes from 55 to 57 and makes the record 62 long.
  std::memmove(field + at + name.size(), field + at + oldLength, recordLength - at - oldLength);
  std::memcpy(field + at, name.data(), name.size());
  le::PutU16(field, 30, static_cast<uint16_t>(name.size()));
  le::PutU16(field, 2, static_cast<uint16_t>(newRecord));
  return true;
}

// Returns a pointer into text, not a copy, so it is good only as long as the event slot is. Null
// text and a missing prefix both give null.
const char* AfterPrefix(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text != nullptr && NoCaseCmpN(text, prefix, n) == 0 ? text + n : nullptr;
}

// The script module of the field's Entering and Exiting code.
std::string FieldScriptSource(const char* entering, const char* exiting) {
  std::string s;
  auto line = [&s](const std::string& text) {
    s += text;
    s += '\n';
  };
  line(std::string(kScriptPrefix) + "2:5:(Options):0:66");
  line("");
  line(std::string(kScriptPrefix) + "2:5:(Forward):0:1");
  line("Declare Sub Entering(Source As Field)");
  line("");
  line(std::string(kScriptPrefix) + "2:5:(Declarations):0:2");
  line("");
  line(std::string(kScriptPrefix) + "2:2:BindEvents:1:129");
  line("Private Sub BindEvents(Byval Objectname_ As String)");
  line("  Static Source As FIELD");
  line("  Set Source = Bind(Objectname_)");
  // Only an event that has code is bound, so the module never binds a handler whose Sub is not
  // added below.
  if (entering != nullptr) line("  On Event Entering From Source Call Entering");
  if (exiting != nullptr) line("  On Event Exiting From Source Call Exiting");
  // No newline here: each code section begins with its own, and the module ends without one.
  s += "End Sub";
  auto code = [&](const char* text, const char* event) {
    s += '\n';
    line("");
    line(std::string(kScriptPrefix) + "2:2:" + event + ":1:12");
    const std::string sub = std::string("Sub ") + event;
    // Text that already contains "Sub Entering" or "Sub Exiting", in exactly this case, is taken
    // as a whole procedure. Anything else is treated as a bare body and wrapped.
    if (std::strstr(text, sub.c_str()) != nullptr) {
      s += text;
    } else {
      line(sub + "(Source As Field)");
      line(text);
      s += "End Sub";
    }
  };
  if (entering != nullptr) code(entering, "Entering");
  if (exiting != nullptr) code(exiting, "Exiting");
  return s;
}

}  // namespace

uint8_t* FieldWorkBuffer(editrun_info* ai, int slot) {
  if (ai == nullptr || slot < 1 || slot > kWorkBuffers) return nullptr;
  const uintptr_t* slots = RunChunkOf(ai).state_slots;
  if (slots == nullptr) return nullptr;
  // Each slot is a pair with the pointer second, so slot 1 reads index 1 and slot 5 reads index 9.
  return reinterpret_cast<uint8_t*>(slots[2 * (slot - 1) + 1]);
}

// Missing records and names that cannot be used are refused before the first write. Once the
// opening bracket is written, a failed record does not stop the rest: they are still tried, and
// the first failure is returned at the end. Failures of the note's items are not part of that
// result.
NotesStatus AttachFieldEvents(const char* fieldName, const char* fontText, int bracket, const char* mode,
                              editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr) return kUnusable;
  uint8_t* field = Prepared(ai, 1, SIG_CD_FIELD, kFieldFixed);
  if (field == nullptr) return kUnusable;
  // The four other records are optional: a slot that is empty or fails the check gives null, and
  // its write is left out.
  uint8_t* ext = Prepared(ai, 2, SIG_CD_EXTFIELD, 4);
  uint8_t* ext2 = Prepared(ai, 3, SIG_CD_EXT2FIELD, 4);
  uint8_t* ctl = Prepared(ai, 4, SIG_CD_EMBEDDEDCTL, 4);
  uint8_t* idname = Prepared(ai, 5, SIG_CD_IDNAME, 4);

  // The name: the argument or the CDFIELD's own, at most 63 characters.
  uint32_t nameAt = 0, nameLength = 0;
  if (!FieldNamePart(field, &nameAt, &nameLength)) return kUnusable;
  std::string name = fieldName != nullptr
                         ? std::string(fieldName, strnlen(fieldName, kNameMax))
                         : std::string(reinterpret_cast<const char*>(field) + nameAt,
                                       nameLength < kNameMax ? nameLength : kNameMax);
  // Cuts the name at its first zero byte, which a name taken by length from the CDFIELD may
  // contain.
  name.resize(strnlen(name.c_str(), name.size()));

  // A unique name is found before anything is written, so that a refused field leaves nothing behind.
  const bool modify = mode != nullptr && std::strcmp(mode, "Modify") == 0;
  const bool raw = mode != nullptr && std::strcmp(mode, "Raw") == 0;
  if (!modify && !raw && HasItem(ai->note, name)) {
    std::string candidate;
    bool found = false;
    // An underscore keeps the added number apart from one already there: a taken "Total" becomes
    // "Total1", a taken "Line2" becomes "Line2_1" and not "Line21".
    const bool digit = EndsInDigit(name);
    // The names taken are read in one pass over the note's items, not looked up once for each number tried.
    TakenNames taken{FoldAscii(name.data(), name.size()), {}};
    const bool scanned = NotesScanItems(ai->note, CollectTakenName, &taken) == 0;
    for (int n = 1; n <= kRenameAttempts && !found; ++n) {
      candidate = name + (digit ? "_" : "") + std::to_string(n);
      // When the scan failed the set may be incomplete, so each candidate is looked up on the note
      // instead.
      found = scanned ? taken.names.count(FoldAscii(candidate.data(), candidate.size())) == 0
                      : !HasItem(ai->note, candidate);
    }
    if (!found) return kAllNamesTaken;
    name = candidate;
  }
  // The sizes are compared first, so memcmp runs only over equally long names. In "Modify" the
  // record keeps the name it has, even when fieldName differs.
  if (!modify && (name.size() != nameLength || std::memcmp(field + nameAt, name.data(), nameLength) != 0) &&
      !RenameField(field, name))
    return kUnusable;

  // The begin and end records must carry the same signature, so it is chosen once: the embedded
  // control's when one is prepared, else the field's.
  const uint16_t bracketSignature = ctl != nullptr ? SIG_CD_EMBEDDEDCTL : SIG_CD_FIELD;
  NotesStatus firstFailure = 0;
  // Remembers only the first failure but hands back each write's own status, which `last` needs
  // further down.
  auto keep = [&firstFailure](NotesStatus s) {
    if (s != 0 && firstFailure == 0) firstFailure = s;
    return s;
  };
  if (bracket && keep(WriteBeginRecord(bracketSignature, 0, &ai->writer)) != 0) return firstFailure;
  if (ctl != nullptr) keep(WritePrepared(ai, ctl, SIG_CD_EMBEDDEDCTL));
  if (ext2 != nullptr) keep(WritePrepared(ai, ext2, SIG_CD_EXT2FIELD));
  if (ext != nullptr) keep(WritePrepared(ai, ext, SIG_CD_EXTFIELD));

  if (!modify) {
    NotesAppendTextListEntry(ai->note, "$Fields", name.data(), static_cast<WORD>(name.size()), 1);
    // The item without a value makes HasItem find the name, so a later field with this name gets a
    // number.
    NotesAppendItem(ai->note, 0x0100, name.c_str(), 0, nullptr, 0);
  }

  if (fontText != nullptr) {
    uint8_t header[8];
    DefaultTextHeader(ai, header);
    // The FONTID follows the header's four bytes of signature and length. Empty text, or text that
    // does not parse, leaves this font unchanged. It must be in the record at 18 before the
    // CDFIELD is written.
    FONTID font = le::Load<FONTID>(header, 4);
    ZeltoRTItem* item = ItemOfRun(ai);
    if (fontText[0] != '\0' && ParseFontString(fontText, nullptr, item, ai->fontspec, ai->fontspec_flags) == 0)
      ApplyFontSpec(&font, nullptr, nullptr, &ai->fontspec[0], &ai->fontspec_flags[0]);
    le::Store(field, 18, font);
  }
  NotesStatus last = keep(WritePrepared(ai, field, SIG_CD_FIELD));

  // Script events: the last Entering and the last Exiting slot.
  const char* entering = nullptr;
  const char* exiting = nullptr;
  char* const* strings = RunChunkOf(ai).event_strings;
  for (int i = 0; strings != nullptr && i < kRunEventStrings; ++i) {
    if (const char* code = AfterPrefix(strings[i], "DuderuScript:Entering:")) entering = code;
    else if (const char* code2 = AfterPrefix(strings[i], "DuderuScript:Exiting:")) exiting = code2;
  }
  if (entering != nullptr || exiting != nullptr) {
    const std::string source = FieldScriptSource(entering, exiting);
    // Appending does not replace an item of the same name, so the old ones go first; otherwise a
    // second "$$" item would stand beside the old source.
    NotesDeleteItem(ai->note, ("$" + name + "_O").c_str());
    NotesDeleteItem(ai->note, ("$$" + name).c_str());
    // This status goes into `last` only. It can hold back the CDIDNAME but is not what the
    // function returns.
    last = NotesAppendItem(ai->note, 0x0001, ("$$" + name).c_str(), TYPE_TEXT, source.data(),
                           static_cast<DWORD>(source.size()));
  }

  // JavaScript events.
  for (int i = 0; strings != nullptr && i < kRunEventStrings; ++i) {
    const char* rest = AfterPrefix(strings[i], "Javascript:");
    if (rest == nullptr) continue;
    // Stands when no event name matches. It keeps the CDIDNAME from being written unless a later
    // event slot succeeds, and it is not returned as a failure.
    last = 257;
    for (const JsEvent& e : kJsEvents) {
      const size_t n = std::strlen(e.name);
      // The test for the end of the text keeps the skip over the separator inside the string.
      // "Javascript:OnClick:go()" leaves "OnClick:go()"; the name takes 7 characters, the
      // separator one, and the code is "go()". Its length is passed as 5, with the terminating
      // zero.
      if (NoCaseCmpN(rest, e.name, n) != 0 || rest[n] == '\0') continue;
      const char* code = rest + n + 1;
      const uint32_t codeLength = static_cast<uint32_t>(std::strlen(code));
      last = keep(WriteScriptEvent(ai, SIG_CD_EVENT, SIG_CD_BLOBPART, e.number, reinterpret_cast<const uint8_t*>(code),
                                   codeLength + 1, codeLength + 1, kEventPartMax));
      break;
    }
  }

  // `last` is the outcome of the latest step only: the field write, the script item or the last
  // JavaScript slot. An earlier failure does not hold this record back.
  if (last == 0 && idname != nullptr) keep(WritePrepared(ai, idname, SIG_CD_IDNAME));
  if (bracket) {
    keep(WriteEndRecord(bracketSignature, 0, &ai->writer));
    uint8_t header[8];
    DefaultTextHeader(ai, header);
    keep(WriteTextRun("", 0, header, &ai->writer));
  }
  return firstFailure;
}

NotesStatus InsertFieldEventsEntry(editrun_info* ai) {
  if (ai == nullptr) return kUnusable;
  // "Add" is neither "Modify" nor "Raw", so a taken name is always numbered here.
  return AttachFieldEvents(ai->str1, ai->str2, 1, "Add", ai);
}
