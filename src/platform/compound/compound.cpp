// The compound-text stream and the rendering of a document through its form.
#include "platform/compound/compound.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"

namespace {

// Builds a rich-text item as one string of CD records behind a memory handle and touches the
// note's item only at the end. The exported calls look up the Stream by handle; plain text is
// split into paragraphs and runs, while stored note values are enumerated record by record,
// renumbered and perhaps filled with field values, and both paths append to the same string. They
// share the Stream's id counter, default definition and paragraph flag. NotesCompoundBegin comes
// first, and a successful NotesCompoundEnd or NotesCompoundDiscard ends the handle.
constexpr uint32_t kMagic = 0x43504D43u;
// Longer text is spread over several records by AddRun: 40000 bytes become 16000, 16000 and 8000.
constexpr size_t kMaxRun = 16000;  // text bytes per text record

struct Stream {
  uint32_t magic = kMagic;
  NOTEHANDLE note = NULLHANDLE;
  std::string item;
  std::string records;
  uint16_t nextPab = 1;
  // 0 means no default definition has been written yet, which is why nextPab starts at 1.
  uint16_t defaultPab = 0;
  bool inParagraph = false;
};

// Handed to AttachToMemory together with the Stream, so the object lives as long as its handle;
// the exported calls free the handle and do not delete the Stream themselves.
void DestroyStream(void* p) { delete static_cast<Stream*>(p); }

// Null for a handle of another kind, or one whose attached object is missing or lacks the magic
// value; callers turn that into ERR_INVALID_HANDLE.
Stream* Find(DHANDLE h) {
  zelto_platform::MemKind kind;
  if (zelto_platform::MemoryKind(h, &kind) != NOERROR || kind != zelto_platform::MemKind::Other) return nullptr;
  auto* s = static_cast<Stream*>(zelto_platform::AttachedObject(h));
  return s != nullptr && s->magic == kMagic ? s : nullptr;
}

// Records start on even offsets: a 7-byte record takes 8 bytes here, while its own length field
// still says 7. OnCut adds the same pad byte when it computes where a record ends.
void AppendRecord(Stream* s, const void* bytes, size_t length) {
  s->records.append(static_cast<const char*>(bytes), length);
  if (length & 1) s->records.push_back('\0');
}

template <class T>
void AppendStruct(Stream* s, uint16_t signature, T rec, std::string_view tail = {}) {
  const uint32_t length = static_cast<uint32_t>(sizeof(T) + tail.size());
  // At least 6 bytes, so that writing the header stays inside the array even when T is smaller;
  // only sizeof(T) bytes are taken over below.
  uint8_t fixed[sizeof(T) < 6 ? 6 : sizeof(T)] = {};
  std::memcpy(fixed, &rec, sizeof(T));
  // Must follow the memcpy, which would otherwise overwrite the header with the one in rec, left
  // zero by the callers.
  CdWriteHeader(fixed, CdFormOf(signature), signature, length);
  std::string bytes(reinterpret_cast<const char*>(fixed), sizeof(T));
  bytes.append(tail);
  AppendRecord(s, bytes.data(), bytes.size());
}

NotesStatus NewPab(Stream* s, uint16_t* id) {
  // The last id given out is 0xFFFE; stopping here keeps the counter from wrapping to 0, the mark
  // for no definition.
  if (s->nextPab == 0xFFFF) return ERR_TOO_LARGE;
  *id = s->nextPab++;
  return NOERROR;
}

NotesStatus EnsureDefaultPab(Stream* s) {
  if (s->defaultPab != 0) return NOERROR;
  uint16_t id = 0;
  NotesStatus st = NewPab(s, &id);
  if (st != NOERROR) return st;
  CDPABDEFINITION pab{};
  pab.PABID = id;
  pab.JustifyMode = kPabJustifyLeft;
  pab.LeftMargin = 1440;
  pab.FirstLineLeftMargin = 1440;
  AppendStruct(s, SIG_CD_PABDEFINITION, pab);
  // Set only once the definition is in the stream, so a non-zero defaultPab can be referenced at
  // once.
  s->defaultPab = id;
  return NOERROR;
}

// The default definition has to precede the first reference to it, so it is ensured before the
// paragraph record is written.
NotesStatus StartParagraph(Stream* s) {
  NotesStatus st = EnsureDefaultPab(s);
  if (st != NOERROR) return st;
  AppendStruct(s, SIG_CD_PARAGRAPH, CDPARAGRAPH{});
  CDPABREFERENCE ref{};
  ref.PABID = s->defaultPab;
  AppendStruct(s, SIG_CD_PABREFERENCE, ref);
  s->inParagraph = true;
  return NOERROR;
}

// Empty text adds no text record but still opens a paragraph when none is open.
NotesStatus AddRun(Stream* s, uint32_t font, std::string_view text) {
  if (!s->inParagraph) {
    NotesStatus st = StartParagraph(s);
    if (st != NOERROR) return st;
  }
  while (!text.empty()) {
    size_t n = text.size() < kMaxRun ? text.size() : kMaxRun;
    CDTEXT rec{};
    rec.FontID = FontIdFromU32(font);
    AppendStruct(s, SIG_CD_TEXT, rec, text.substr(0, n));
    text.remove_prefix(n);
  }
  return NOERROR;
}

// With "\r\n" as line end, "a\r\n\r\nb" gives the run a, an empty paragraph, then a paragraph with
// b; a trailing line end leaves an empty last paragraph. An empty lineEnd turns splitting off.
NotesStatus AddLines(Stream* s, uint32_t font, std::string_view text, std::string_view lineEnd, bool newParagraph) {
  if (newParagraph) {
    NotesStatus st = StartParagraph(s);
    if (st != NOERROR) return st;
  }
  for (;;) {
    size_t at = lineEnd.empty() ? std::string_view::npos : text.find(lineEnd);
    NotesStatus st = AddRun(s, font, text.substr(0, at));
    if (st != NOERROR || at == std::string_view::npos) return st;
    text.remove_prefix(at + lineEnd.size());
    st = StartParagraph(s);
    if (st != NOERROR) return st;
  }
}

// Values of every item of the name, in item order.
std::vector<std::string> ItemValues(NOTEHANDLE note, const char* name, NotesItemType* type) {
  // The values are copied out, so callers can go through them after the item's memory is unlocked.
  std::vector<std::string> out;
  NotesBlockRef item{}, value{};
  NotesItemType t = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, &t, &value, &length);
  // Type of the first item of that name, or 0 when there is none.
  if (type) *type = st == NOERROR ? t : 0;
  while (st == NOERROR) {
    const auto* p = static_cast<const char*>(NotesLockHandle(value.pool));
    // A value begins with a 2-byte type word, which is dropped from the copy. The sum is made in
    // 64 bits so that a large offset cannot wrap past the size check; a value that fails it is
    // left out.
    if (p != nullptr && length >= 2 && NotesHandleSize(value.pool) >= static_cast<uint64_t>(value.block) + length)
      out.emplace_back(p + value.block + 2, length - 2);
    if (p != nullptr) NotesUnlockHandle(value.pool);
    st = NotesGetNextItemInfo(note, item, name, &item, &t, &value, &length);
  }
  return out;
}

// Appends foreign records with their paragraph definitions renumbered (one map for all values of an item).
struct Appender {
  Stream* stream;
  std::map<uint16_t, uint16_t> pabs;
  NotesStatus status = NOERROR;
  NOTEHANDLE document = NULLHANDLE;  // with a document: fields are replaced by its values
  uint32_t depth = 0;
};

// Declared early because the calls form a circle: RenderValue runs OnRecord, which calls
// ReplaceField, which renders a rich-text value again.
NotesStatus RenderValue(Appender* a, const std::string& records);

// An id without a definition so far falls back to the default paragraph. That may append the
// default definition, which still lands ahead of the reference because the caller appends its
// record afterwards.
NotesStatus MapPab(Appender* a, uint16_t old, uint16_t* id) {
  auto it = a->pabs.find(old);
  if (it != a->pabs.end()) {
    *id = it->second;
    return NOERROR;
  }
  NotesStatus st = EnsureDefaultPab(a->stream);
  *id = a->stream->defaultPab;
  return st;
}

// The name of a field record, or false when the record is damaged.
bool FieldName(const uint8_t* rec, uint32_t length, std::string* name) {
  if (length < sizeof(CDFIELD)) return false;
  // Three variable parts lie between the fixed structure and the name, so their lengths add up to
  // the name's offset.
  size_t skip = static_cast<size_t>(le::U16(rec, offsetof(CDFIELD, DefaultValueLength))) +
                le::U16(rec, offsetof(CDFIELD, InputTranslationLength)) + le::U16(rec, offsetof(CDFIELD, ValidationLength));
  size_t n = le::U16(rec, offsetof(CDFIELD, NameLength));
  // The first test keeps the subtraction in the second from wrapping. With 20 bytes after the
  // structure and a skip of 12, a name of 8 bytes fits and one of 9 is refused.
  if (length - sizeof(CDFIELD) < skip || length - sizeof(CDFIELD) - skip < n) return false;
  name->assign(reinterpret_cast<const char*>(rec) + sizeof(CDFIELD) + skip, n);
  return true;
}

NotesStatus ReplaceField(Appender* a, const std::string& name, uint32_t font) {
  NotesItemType type = 0;
  std::vector<std::string> values = ItemValues(a->document, name.c_str(), &type);
  if (values.empty()) return NOERROR;
  if (type == TYPE_COMPOSITE) {
    // The inner Appender gets its own id map, since the document's paragraph ids are unrelated to
    // the form's, and no document, so field records inside the value are copied and not replaced
    // again.
    Appender inner{a->stream, {}, NOERROR, NULLHANDLE, a->depth + 1};
    for (const std::string& v : values) {
      NotesStatus st = RenderValue(&inner, v);
      if (st != NOERROR) return st;
    }
    return NOERROR;
  }
  // 65535 is the largest size the WORD parameter can carry.
  std::vector<char> text(65535);
  WORD n = NotesItemToText(a->document, name.c_str(), text.data(), static_cast<WORD>(text.size()), ';');
  if (n == 0) return NOERROR;
  return AddRun(a->stream, font, std::string_view(text.data(), n));
}

// Records without a case of their own, and field records when there is no document, fall through
// to the plain copy at the end.
NotesStatus OnRecord(const uint8_t* rec, uint16_t signature, uint32_t length, void* context) {
  auto* a = static_cast<Appender*>(context);
  Stream* s = a->stream;
  NotesStatus st = NOERROR;
  switch (signature) {
    case SIG_CD_PABDEFINITION: {
      if (length < 6) return ERR_BAD_DATA;
      uint16_t id = 0;
      st = NewPab(s, &id);
      if (st != NOERROR) return st;
      // If nextPab is 7, a foreign definition 1 is stored as 7 and later references to 1 become 7.
      // A repeated definition of 1 gets a new id, which the references after it use.
      a->pabs[le::U16(rec, 4)] = id;
      std::string copy(reinterpret_cast<const char*>(rec), length);
      le::PutU16(copy.data(), 4, id);
      AppendRecord(s, copy.data(), copy.size());
      return NOERROR;
    }
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABHIDE: {
      // The id sits at byte 2 in a reference and at byte 4 in a hide record, so 4 or 6 bytes are
      // needed.
      const size_t at = signature == SIG_CD_PABREFERENCE ? 2 : 4;
      if (length < at + 2) return ERR_BAD_DATA;
      uint16_t id = 0;
      st = MapPab(a, le::U16(rec, at), &id);
      if (st != NOERROR) return st;
      std::string copy(reinterpret_cast<const char*>(rec), length);
      le::PutU16(copy.data(), at, id);
      AppendRecord(s, copy.data(), copy.size());
      return NOERROR;
    }
    case SIG_CD_FIELD:
      if (a->document != NULLHANDLE) {
        std::string name;
        if (!FieldName(rec, length, &name)) return ERR_BAD_DATA;
        return ReplaceField(a, name, le::U32(rec, offsetof(CDFIELD, FontID)));
      }
      break;
    case SIG_CD_BEGIN:
    case SIG_CD_END:
      if (a->document != NULLHANDLE && length >= sizeof(CDBEGIN)) {
        uint16_t bracketed = le::U16(rec, offsetof(CDBEGIN, Signature));
        // The bracketed signature is matched both as the full word and as its low byte alone.
        if (bracketed == SIG_CD_FIELD || bracketed == (SIG_CD_FIELD & 0xFF)) return NOERROR;
      }
      break;
    case SIG_CD_EXTFIELD:
    case SIG_CD_EXT2FIELD:
    case SIG_CD_FIELDHINT:
      if (a->document != NULLHANDLE) return NOERROR;  // they describe the field that is replaced
      break;
    default:
      break;
  }
  AppendRecord(s, rec, length);
  return NOERROR;
}

NotesStatus RenderValue(Appender* a, const std::string& records) {
  if (a->depth > 4) return ERR_BAD_DATA;
  NotesStatus st = NotesEnumCdRecords(records.data(), static_cast<uint32_t>(records.size()), OnRecord, a);
  // Both codes count as a normal finish, so a value without records adds nothing.
  return (st == ERR_ENUM_END || st == ERR_ITEM_NOT_FOUND) ? NOERROR : st;
}

// Cuts the stream into values (records only), each at most kCompoundMaxValue - 2 bytes, at a paragraph when
// one lies in the value, else at a record boundary.
struct Cutter {
  const std::string* records;
  std::vector<std::string> values;
  size_t start = 0;      // start of the current value
  size_t paragraph = 0;  // start of the last paragraph in it (0 when none after its start)
};

// For a value starting at 0 with its last paragraph at 40000, a record spanning 48000 to 50000
// passes the limit of 49020: the value is cut at 40000 and the record stays in the next one.
NotesStatus OnCut(const uint8_t* rec, uint16_t signature, uint32_t length, void* context) {
  auto* c = static_cast<Cutter*>(context);
  // Relies on rec pointing into the records string itself, which must not change during the
  // enumeration.
  const size_t at = static_cast<size_t>(rec - reinterpret_cast<const uint8_t*>(c->records->data()));
  const size_t end = at + length + (length & 1);
  // Leaves room for the type word, which is not part of these bytes.
  const size_t limit = kCompoundMaxValue - 2;
  if (end - c->start > limit && at > c->start) {
    size_t cut = c->paragraph > c->start ? c->paragraph : at;
    c->values.push_back(c->records->substr(c->start, cut - c->start));
    c->start = cut;
    c->paragraph = 0;
    // Cutting at an early paragraph may not be enough: with the paragraph at 100 and a record from
    // 49000 to 65000, the rest is still 64900 bytes, so a second cut falls right before the
    // record.
    if (end - c->start > limit && at > c->start) {
      c->values.push_back(c->records->substr(c->start, at - c->start));
      c->start = at;
    }
  }
  // A paragraph at the very start is not noted, as cutting there would give an empty value.
  if (signature == SIG_CD_PARAGRAPH && at > c->start) c->paragraph = at;
  return NOERROR;
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus NotesCompoundBegin(NOTEHANDLE note, const char* itemName, DHANDLE* compound) {
  if (compound == nullptr) return ERR_BAD_ARGUMENT;
  *compound = NULLHANDLE;
  if (itemName == nullptr || *itemName == '\0') return ERR_BAD_ARGUMENT;
  NOTEID id = 0;
  // Only tests that the note handle is valid; the id is not used.
  NotesStatus st = NotesGetNoteHeader(note, kNoteFieldId, &id);
  if (st != NOERROR) return st;
  DHANDLE h = NULLHANDLE;
  // The small block just provides a handle to attach the Stream to.
  st = zelto_platform::AllocMemory(zelto_platform::MemKind::Other, 4, &h);
  if (st != NOERROR) return st;
  auto* s = new (std::nothrow) Stream();
  if (s == nullptr) {
    NotesFreeHandle(h);
    return ERR_MEMORY;
  }
  s->note = note;
  s->item = itemName;
  zelto_platform::AttachToMemory(h, s, DestroyStream);
  *compound = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCompoundAddText(DHANDLE compound, DWORD style, DWORD font, const char* text,
                                              DWORD length, const char* lineEnd, DWORD flags, void* charsetInfo) {
  (void)style;
  (void)flags;
  (void)charsetInfo;
  Stream* s = Find(compound);
  if (s == nullptr) return ERR_INVALID_HANDLE;
  if (text == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  // A null lineEnd means "\r\n", whereas an empty string keeps the text in one paragraph.
  return AddLines(s, font, std::string_view(text ? text : "", length), lineEnd ? lineEnd : "\r\n", false);
}

PLATFORM_API NotesStatus NotesCompoundAddParagraph(DHANDLE compound, DWORD style, DWORD font, const char* text,
                                                   DWORD length, void* charsetInfo) {
  (void)style;
  (void)charsetInfo;
  Stream* s = Find(compound);
  if (s == nullptr) return ERR_INVALID_HANDLE;
  if (text == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  return AddLines(s, font, std::string_view(text ? text : "", length), "\r\n", true);
}

PLATFORM_API NotesStatus NotesCompoundAddNote(DHANDLE compound, NOTEHANDLE document, NOTEHANDLE form, DWORD flags) {
  (void)flags;
  Stream* s = Find(compound);
  if (s == nullptr) return ERR_INVALID_HANDLE;
  NOTEID id = 0;
  // Checked up front because ItemValues returns an empty list for a bad handle just as for an
  // absent item.
  NotesStatus st = NotesGetNoteHeader(document, kNoteFieldId, &id);
  if (st != NOERROR) return st;
  if (form != NULLHANDLE && (st = NotesGetNoteHeader(form, kNoteFieldId, &id)) != NOERROR) return st;
  const std::string before = s->records;
  // A default definition first written during this call vanishes when the records are put back, so
  // defaultPab has to go back with them or it would name a missing definition.
  const uint16_t pabBefore = s->nextPab, defaultBefore = s->defaultPab;
  // One Appender serves all values, so a paragraph defined in the first can be referenced in the
  // second.
  Appender a{s, {}, NOERROR, form != NULLHANDLE ? document : NULLHANDLE, 0};
  for (const std::string& v : ItemValues(form != NULLHANDLE ? form : document, form != NULLHANDLE ? "$Body" : "Body",
                                         nullptr)) {
    st = RenderValue(&a, v);
    if (st != NOERROR) break;
  }
  if (st != NOERROR) {
    // A document that cannot be rendered adds nothing.
    s->records = before;
    s->nextPab = pabBefore;
    s->defaultPab = defaultBefore;
    return st;
  }
  // Once records were added, later text continues in the last paragraph instead of opening one.
  s->inParagraph = s->inParagraph || s->records.size() != before.size();
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCompoundEnd(DHANDLE compound) {
  Stream* s = Find(compound);
  if (s == nullptr) return ERR_INVALID_HANDLE;
  // An empty stream still yields an item, holding one empty paragraph.
  if (s->records.empty()) {
    NotesStatus st = StartParagraph(s);
    if (st != NOERROR) return st;
  }
  Cutter c{&s->records, {}, 0, 0};
  NotesStatus st = NotesEnumCdRecords(s->records.data(), static_cast<uint32_t>(s->records.size()), OnCut, &c);
  if (st != NOERROR && st != ERR_ENUM_END) return st;
  // The rest after the last cut; OnCut stores a value only when a later record overflows it. All
  // cutting precedes the deletion, so a failed enumeration leaves the note's item as it was.
  c.values.push_back(s->records.substr(c.start));
  st = NotesDeleteItem(s->note, s->item.c_str());
  if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
  for (size_t i = 0; st == NOERROR && i < c.values.size(); ++i) {
    st = NotesAppendItem(s->note, 0, s->item.c_str(), TYPE_COMPOSITE, c.values[i].data(),
                         static_cast<DWORD>(c.values[i].size()));
  }
  // The handle stays valid after a failure and is still the caller's to discard.
  if (st != NOERROR) return st;
  return NotesFreeHandle(compound);
}

PLATFORM_API NotesStatus NotesCompoundDiscard(DHANDLE compound) {
  // The lookup keeps a handle that is not a compound stream from being freed here.
  if (Find(compound) == nullptr) return ERR_INVALID_HANDLE;
  return NotesFreeHandle(compound);
}

}  // extern "C"
