// Name forms and directory lookups.
#include "platform/names/names.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/em/dispatch.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store_internal.h"
#include "platform/text/ascii.h"
#include "platform/view/view.h"

namespace {

// Converts hierarchical names between labelled and abbreviated forms, reports the current user's
// name, and packs directory searches into one buffer that the accessors read back.
// NotesLookupNames searches the name-space views for the names, has MatchBlock serialise the items
// of the first document found, and joins the blocks behind a table of offsets. The caller locks
// the resulting handle, gets a block from NotesLookupFirstMatch and hands it to the item
// accessors, which find values through MatchItem. A match pointer points into the locked buffer,
// so it must not outlive the lock. Writers and readers share the layout, so a change to one side
// needs the same change on the other.
constexpr uint32_t kLookupMagic = 0x504B4C5Au;
// Two u32 and four u16 fields, 8 + 8 = 16 bytes; the offset table starts right behind them.
constexpr size_t kLookupHeader = 16;
// Two u32 and two u16 fields, 8 + 4 = 12 bytes; the first item entry of a block starts here.
constexpr size_t kMatchHeader = 12;
constexpr char kDirectory[] = "directory.nsf";

// Empty components are kept, so "a//b" gives three parts and an empty string gives one empty part.
// The result therefore has at least one element, which lets Canonicalize read parts[0] unchecked.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Only the component is folded to upper case, so label must be passed in upper case. The '='
// belongs to the label, which keeps "O=" from matching "OU=Sales".
bool HasLabel(const std::string& component, const char* label) {
  size_t n = std::strlen(label);
  if (component.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = component[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != label[i]) return false;
  }
  return true;
}

bool IsCountry(const std::string& s) {
  // two ASCII letters, whatever LC_CTYPE the program set (a Latin-1 locale counts "\xC4\xD6" as letters too)
  return s.size() == 2 && zelto_platform::ascii::IsAlpha(static_cast<unsigned char>(s[0])) &&
         zelto_platform::ascii::IsAlpha(static_cast<unsigned char>(s[1]));
}

// The length is zeroed first, so a failure leaves 0 there. A text of 8 bytes needs outSize 9
// because of the NUL, hence the >= test; that test also guarantees that the length fits a WORD.
NotesStatus PutOut(const std::string& s, char* out, WORD outSize, WORD* outLength) {
  if (outLength) *outLength = 0;
  if (out == nullptr || outSize == 0) return ERR_BAD_ARGUMENT;
  if (s.size() >= outSize) {
    out[0] = '\0';
    return ERR_BUFFER_SMALL;
  }
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  if (outLength) *outLength = static_cast<WORD>(s.size());
  return NOERROR;
}

std::string Abbreviate(const std::string& name) {
  if (name.find('=') == std::string::npos) return name;
  std::string out;
  bool first = true;
  for (const std::string& part : Split(name, '/')) {
    std::string p = part;
    // At most one label is removed per component: after the break, a value that itself begins with
    // a label, as in "CN=O=x", keeps it and becomes "O=x".
    for (const char* label : {"CN=", "OU=", "O=", "C="}) {
      if (HasLabel(p, label)) {
        p = p.substr(std::strlen(label));
        break;
      }
    }
    if (!first) out += '/';  // an empty component keeps its place ("CN=/O=Acme" is "/Acme")
    first = false;
    out += p;
  }
  return out;
}

// A name containing '=' anywhere counts as already canonical and is returned unchanged. Otherwise
// the first component becomes CN= and the position of the others decides their label.
std::string Canonicalize(const std::string& name, const char* templ) {
  if (name.empty() || name.find('=') != std::string::npos) return name;
  std::vector<std::string> parts = Split(name, '/');
  if (parts.size() == 1) {
    if (templ == nullptr || *templ == '\0' || std::strchr(templ, '=') == nullptr) return name;
    // A flat name takes the organisation of the template.
    std::string rest;
    for (const std::string& p : Split(templ, '/')) {
      // The template's own common name is dropped because the flat name takes its place: "Ann Lee"
      // with "CN=Bob/OU=Sales/O=Acme" gives "CN=Ann Lee/OU=Sales/O=Acme". A template with nothing
      // but a CN= part leaves the name flat.
      if (HasLabel(p, "CN=")) continue;
      rest += '/';
      rest += p;
    }
    if (rest.empty()) return name;
    std::string out = "CN=";
    out += name;
    out += rest;
    return out;
  }
  const size_t n = parts.size();
  // Three components are required so that a two-letter organisation is not taken for a country:
  // "Ann/US" becomes "CN=Ann/O=US". For "Ann/Sales/Acme/US", n is 4 and org is 2, giving
  // "CN=Ann/OU=Sales/O=Acme/C=US".
  const bool country = n >= 3 && IsCountry(parts[n - 1]);
  const size_t org = country ? n - 2 : n - 1;
  std::string out = "CN=";
  out += parts[0];
  for (size_t i = 1; i < n; ++i) {
    const char* label = i == org ? "O=" : (country && i == n - 1 ? "C=" : "OU=");
    out += '/';
    out += label;
    out += parts[i];
  }
  return out;
}

// NUL-separated list of count texts; false when a pointer is missing.
bool ReadList(const char* list, WORD count, std::vector<std::string>* out) {
  if (count > 0 && list == nullptr) return false;
  const char* p = list;
  for (WORD i = 0; i < count; ++i) {
    out->emplace_back(p);
    // Steps over the text and its NUL. The list carries no total length, so the caller must supply
    // count terminated texts; an empty text is a valid entry and takes one byte.
    p += std::strlen(p) + 1;
  }
  return true;
}

// le::PutU32 stores at an offset in existing memory and cannot extend a string, so the bytes are
// built in a local array and then appended.
void PutU32(std::string* s, uint32_t v) {
  char w[4];
  le::PutU32(w, 0, v);
  s->append(w, 4);
}
void PutU16(std::string* s, uint16_t v) {
  char w[2];
  le::PutU16(w, 0, v);
  s->append(w, 2);
}

// The match block of the first document of the rows at pos (count rows), or "" when none is a document.
NotesStatus MatchBlock(DBHANDLE db, HCOLLECTION view, COLLECTIONPOSITION* pos, DWORD count,
                       const std::vector<std::string>& items, std::string* block) {
  block->clear();
  DHANDLE buffer = NULLHANDLE;
  DWORD returned = 0;
  NotesStatus st = NotesReadViewEntries(view, pos, kNavigateCurrent, 0, kNavigateNext, count, kReadMaskNoteId,
                                        &buffer, nullptr, nullptr, &returned, nullptr);
  if (st != NOERROR) return st;
  std::vector<NOTEID> docs;
  if (buffer != NULLHANDLE) {
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    // The loop is bounded by the size of the buffer as well as by the returned count, at 4 bytes
    // per note id, so a count larger than the buffer cannot cause a read past its end.
    for (DWORD i = 0; p != nullptr && i < returned && i < NotesHandleSize(buffer) / 4; ++i) {
      NOTEID id = le::U32(p, i * 4);
      // Category rows have no document behind them, so they neither count as matches nor supply
      // items.
      if ((id & kNoteIdCategory) == 0) docs.push_back(id);
    }
    NotesUnlockHandle(buffer);
    NotesFreeHandle(buffer);
  }
  if (docs.empty()) return NOERROR;
  NOTEHANDLE note = NULLHANDLE;
  st = store::OpenNoteQuiet(db, docs[0], 0, &note);
  if (st != NOERROR) return st;
  std::string out;
  // Placeholder for the block length, which is known only after the items are appended; it is
  // patched at offset 0 before the block is handed over.
  PutU32(&out, 0);
  PutU32(&out, static_cast<uint32_t>(docs.size()));
  PutU16(&out, static_cast<uint16_t>(items.size()));
  PutU16(&out, 0);
  for (const std::string& item : items) {
    NotesItemType type = 0;
    NotesBlockRef ref{};
    DWORD length = 0;
    std::string value;
    // A stored value begins with its 2-byte type word, so anything shorter has no usable value.
    // The type goes into the entry header, and the copy below starts 2 bytes in.
    if (NotesGetItemInfo(note, item.c_str(), nullptr, &type, &ref, &length) == NOERROR && length >= 2) {
      const auto* p = static_cast<const char*>(NotesLockHandle(ref.pool));
      // The sum is taken in 64 bits so that a large length cannot wrap around and pass the test.
      if (p != nullptr && NotesHandleSize(ref.pool) >= static_cast<uint64_t>(ref.block) + length) {
        value.assign(p + ref.block + 2, length - 2);
      } else {
        type = 0;
      }
      if (p != nullptr) NotesUnlockHandle(ref.pool);
    } else {
      type = 0;
    }
    // An entry is written for absent items too, with type 0 and length 0. Accessors address items
    // by their position in the request, so skipping one would shift those after it.
    PutU16(&out, type);
    PutU32(&out, static_cast<uint32_t>(value.size()));
    out += value;
  }
  NotesCloseNote(note);
  le::PutU32(out.data(), 0, static_cast<uint32_t>(out.size()));
  *block = std::move(out);
  return NOERROR;
}

// The value of an item of a match block, checked against the block.
bool MatchItem(const void* match, WORD item, NotesItemType* type, const uint8_t** value, uint32_t* length) {
  if (match == nullptr) return false;
  const auto* p = static_cast<const uint8_t*>(match);
  const uint32_t blockLength = le::U32(p, 0);
  if (blockLength < kMatchHeader) return false;
  const uint16_t items = le::U16(p, 8);
  if (item >= items) return false;
  size_t pos = kMatchHeader;
  for (WORD i = 0;; ++i) {
    if (pos > blockLength || blockLength - pos < 6) return false;
    NotesItemType t = le::U16(p, pos);
    uint32_t n = le::U32(p, pos + 2);
    // Subtracting on the left side avoids overflow in a sum with n. It also keeps the 6 + n step
    // below within the block length.
    if (blockLength - pos - 6 < n) return false;
    if (i == item) {
      *type = t;
      *value = p + pos + 6;
      *length = n;
      return t != 0;
    }
    pos += 6 + n;
  }
}

// Unlike PutOut, this truncates instead of failing and returns the length actually stored:
// "abcdef" with size 4 stores "abc" and returns 3.
WORD PutText(const std::string& s, char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus NotesAbbreviateName(DWORD flags, const char* name, const char* templ, char* out,
                                             WORD outSize, WORD* outLength) {
  (void)flags;
  (void)templ;
  if (name == nullptr) return ERR_BAD_ARGUMENT;
  return PutOut(Abbreviate(name), out, outSize, outLength);
}

PLATFORM_API NotesStatus NotesCanonicalizeName(DWORD flags, const char* name, const char* templ, char* out,
                                               WORD outSize, WORD* outLength) {
  (void)flags;
  if (name == nullptr) return ERR_BAD_ARGUMENT;
  return PutOut(Canonicalize(name, templ), out, outSize, outLength);
}

PLATFORM_API NotesStatus NotesGetUserName(char* out, WORD size) {
  if (out == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  // The thread's user takes precedence over notes.ini. If it does not fit, the call fails rather
  // than falling back to a different user's name.
  if (const char* user = em::EffectiveUser()) {
    const size_t length = std::strlen(user);
    if (length >= size) {
      out[0] = '\0';
      return ERR_BUFFER_SMALL;
    }
    std::memcpy(out, user, length + 1);
    return NOERROR;
  }
  WORD n = NotesIniGetText("UserName", out, size);
  if (n == 0) {
    out[0] = '\0';
    return ERR_NOT_FOUND;
  }
  return NOERROR;
}

PLATFORM_API NotesStatus NotesLookupNames(const char* directory, WORD nameSpaceCount, const char* nameSpaces,
                                          WORD nameCount, const char* names, WORD itemCount, const char* items,
                                          DHANDLE* result) {
  if (result == nullptr) return ERR_BAD_ARGUMENT;
  *result = NULLHANDLE;
  std::vector<std::string> spaces, keys, wanted;
  if (!ReadList(nameSpaces, nameSpaceCount, &spaces) || !ReadList(names, nameCount, &keys) ||
      !ReadList(items, itemCount, &wanted))
    return ERR_BAD_ARGUMENT;
  DBHANDLE db = NULLHANDLE;
  NotesStatus st = NotesOpenDatabase(directory != nullptr && *directory != '\0' ? directory : kDirectory, &db);
  if (st != NOERROR) return st;
  // One slot per pair, indexed s * keys.size() + k: with three names, name 2 of name space 1 uses
  // slot 5. A slot left empty means no match.
  std::vector<std::string> blocks(spaces.size() * keys.size());
  for (size_t s = 0; s < spaces.size() && st == NOERROR; ++s) {
    NOTEID viewId = 0;
    // A name space whose view cannot be found is skipped, not treated as an error; its slots stay
    // empty and its names later read as not found.
    if (NotesFindDesignNote(db, spaces[s].c_str(), kNoteClassView, &viewId) != NOERROR) continue;
    HCOLLECTION view = 0;
    st = NotesOpenView(db, db, viewId, 0, &view);
    if (st != NOERROR) break;
    for (size_t k = 0; k < keys.size() && st == NOERROR; ++k) {
      std::string key = keys[k];
      // Folds A to Z only, independent of the locale; other bytes pass through unchanged.
      for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      COLLECTIONPOSITION pos{};
      DWORD count = 0;
      NotesStatus found = NotesFindViewEntryByName(view, key.c_str(), kFindByKey, &pos, &count);
      // A missing name leaves st untouched, so the search goes on. Any other failure goes into st,
      // which ends both loops but still passes through the closing of the view and database.
      if (found == ERR_NOT_FOUND) continue;
      st = found;
      if (st == NOERROR) st = MatchBlock(db, view, &pos, count, wanted, &blocks[s * keys.size() + k]);
    }
    NotesCloseView(view);
  }
  NotesCloseDatabase(db);
  if (st != NOERROR) return st;
  std::string out;
  PutU32(&out, kLookupMagic);
  PutU32(&out, 0);
  PutU16(&out, static_cast<uint16_t>(spaces.size()));
  PutU16(&out, static_cast<uint16_t>(keys.size()));
  PutU16(&out, static_cast<uint16_t>(wanted.size()));
  PutU16(&out, 0);
  // Blocks begin after the header and one u32 per pair: for 2 pairs, at 16 + 8 = 24. A real offset
  // is therefore never 0, which frees 0 to mean no match.
  size_t offset = kLookupHeader + blocks.size() * 4;
  for (const std::string& b : blocks) {
    PutU32(&out, b.empty() ? 0 : static_cast<uint32_t>(offset));
    offset += b.size();
  }
  // Must append in the same order as the offset loop. Empty blocks add no bytes, just as they did
  // not advance the offset.
  for (const std::string& b : blocks) out += b;
  // Checked before anything is handed out, because the offsets and the total are stored as u32 and
  // would have been cut by a larger buffer.
  if (out.size() > 0xFFFFFFF0u) return ERR_TOO_LARGE;
  le::PutU32(out.data(), 4, static_cast<uint32_t>(out.size()));
  DHANDLE h = NULLHANDLE;
  st = zelto_platform::AllocMemory(zelto_platform::MemKind::LookupBuffer, static_cast<uint32_t>(out.size()), &h);
  if (st != NOERROR) return st;
  void* p = NotesLockHandle(h);
  if (p == nullptr) {
    NotesFreeHandle(h);
    return ERR_MEMORY;
  }
  std::memcpy(p, out.data(), out.size());
  NotesUnlockHandle(h);
  *result = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesLookupFirstMatch(const void* lookup, WORD nameSpace, WORD name, DWORD* matches,
                                               const void** match) {
  if (matches) *matches = 0;
  if (match) *match = nullptr;
  if (lookup == nullptr) return ERR_BAD_ARGUMENT;
  const auto* p = static_cast<const uint8_t*>(lookup);
  if (le::U32(p, 0) != kLookupMagic) return ERR_BAD_DATA;
  const uint32_t total = le::U32(p, 4);
  const uint16_t spaces = le::U16(p, 8), names = le::U16(p, 10);
  // Proves that the whole offset table lies inside the buffer before it is indexed: 2 name spaces
  // and 3 names need 6 offsets, so total must be at least 40. Dividing the space left, and
  // widening before the multiplication, keeps large counts from overflowing.
  if (total < kLookupHeader || (total - kLookupHeader) / 4 < static_cast<size_t>(spaces) * names) return ERR_BAD_DATA;
  if (nameSpace >= spaces || name >= names) return ERR_BAD_ARGUMENT;
  const uint32_t offset = le::U32(p, kLookupHeader + (static_cast<size_t>(nameSpace) * names + name) * 4);
  if (offset == 0) return ERR_NOT_FOUND;
  // The order matters: the block header must be known to fit before its length field is read, and
  // that length must then stay within the rest of the buffer.
  if (offset > total || total - offset < kMatchHeader || le::U32(p, offset) > total - offset ||
      le::U32(p, offset) < kMatchHeader)
    return ERR_BAD_DATA;
  if (matches) *matches = le::U32(p, offset + 4);
  if (match) *match = p + offset;
  return NOERROR;
}

PLATFORM_API WORD NotesLookupGetItemText(const void* match, WORD item, char* buffer, WORD size) {
  // Emptied up front so that an early return still leaves a terminated string.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  NotesItemType type = 0;
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  if (!MatchItem(match, item, &type, &value, &length)) return 0;
  std::string v(reinterpret_cast<const char*>(value), length);
  std::string text;
  // The first text is preferred; only when FirstText reports failure is the whole value rendered
  // by ItemValueText.
  if (!store::FirstText(type, v, &text)) text = store::ItemValueText(type, v, ';');
  return PutText(text, buffer, size);
}

PLATFORM_API WORD NotesLookupCountListEntries(const void* match, WORD item) {
  NotesItemType type = 0;
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  if (!MatchItem(match, item, &type, &value, &length)) return 0;
  if (type == TYPE_TEXT) return 1;
  if (type != TYPE_TEXT_LIST) return 0;
  std::vector<std::string> entries;
  // A list that does not parse counts as 0 entries, the same answer as for an absent item.
  if (!store::ParseTextList(std::string(reinterpret_cast<const char*>(value), length), &entries)) return 0;
  return static_cast<WORD>(entries.size());
}

// An empty entry also returns 0, so callers that must tell it from a missing one should compare
// the index with NotesLookupCountListEntries.
PLATFORM_API WORD NotesLookupGetListEntry(const void* match, WORD item, WORD entry, char* buffer, WORD size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  NotesItemType type = 0;
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  if (!MatchItem(match, item, &type, &value, &length)) return 0;
  std::string v(reinterpret_cast<const char*>(value), length);
  // A plain text item acts as a list of one, matching the count of 1 reported for it.
  if (type == TYPE_TEXT) return entry == 0 ? PutText(v, buffer, size) : 0;
  if (type != TYPE_TEXT_LIST) return 0;
  std::vector<std::string> entries;
  if (!store::ParseTextList(v, &entries) || entry >= entries.size()) return 0;
  return PutText(entries[entry], buffer, size);
}

}  // extern "C"
