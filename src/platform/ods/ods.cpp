// On-disk structure conversion. Stored and host forms are the same bytes on this platform; the table below holds
// the stored size of every structure type the system converts.
#include "platform/ods/ods.h"

#include <array>
#include <cstring>

namespace {

// Copies structures between stored and host form, using a table from structure type to size that
// is built at compile time. BuildTable merges the CD signature table with the extra types listed
// here, and the static_asserts stop the build if the sizes disagree. At run time each conversion
// goes through Check, which validates the pointers and turns type and count into a byte total; the
// copy then advances the stored pointer. The bounded forms add a size test and delegate to the
// plain ones.
struct OdsEntry {
  uint16_t type;
  uint16_t size;
};

// Structure types that are not the fixed part of a CD record.
constexpr OdsEntry kExtraTypes[] = {
    {ODS_WORD, 2},
    {ODS_DWORD, 4},
    {ODS_TIMEDATE, sizeof(TIMEDATE)},
    {ODS_VIEW_TABLE_FORMAT, sizeof(VIEW_TABLE_FORMAT)},
    {ODS_VIEW_COLUMN_FORMAT, sizeof(VIEW_COLUMN_FORMAT)},
    {ODS_NOTELINK, sizeof(NOTELINK)},
    {ODS_VIEW_FORMAT_HEADER, sizeof(VIEW_FORMAT_HEADER)},
    {ODS_VIEW_TABLE_FORMAT2, sizeof(VIEW_TABLE_FORMAT2)},
    {ODS_FILEOBJECT, sizeof(FILEOBJECT)},
    {ODS_CDFACE, sizeof(CDFACE)},
    {ODS_MIME_PART, sizeof(MIME_PART)},
    {ODS_IMAGEHEADER2, 2 * 2 + 4 * 4},
};

// Exclusive upper limit for type numbers. An entry in kExtraTypes at or above it would index
// outside the array during constant evaluation and fail to compile.
constexpr size_t kMaxType = 1024;

// type -> stored size, 0 for an unknown type.
constexpr std::array<uint16_t, kMaxType> BuildTable() {
  std::array<uint16_t, kMaxType> t{};
  for (const CdSignatureInfo& s : kCdSignatures) {
    if (s.ods_type >= kMaxType) continue;
    // Types without a stated host size (0xFF87, 0xFF88): the word-form header alone.
    t[s.ods_type] = s.host_size ? s.host_size : sizeof(CdWordHeader);
  }
  // Runs last, so an extra entry overrides a size from the signature table; Consistent then
  // catches a mismatch, for example for ODS_IMAGEHEADER2, which is in both.
  for (const OdsEntry& e : kExtraTypes) t[e.type] = e.size;
  return t;
}

constexpr std::array<uint16_t, kMaxType> kOdsSizes = BuildTable();

// One type used by several signatures must have one size.
constexpr bool Consistent() {
  for (const CdSignatureInfo& s : kCdSignatures)
    if (s.host_size && kOdsSizes[s.ods_type] != s.host_size) return false;
  return true;
}
static_assert(Consistent(), "a structure type has two different sizes in the signature table");
static_assert(kOdsSizes[ODS_COLOR] == 8 && kOdsSizes[ODS_CDDOCUMENT] == 24 && kOdsSizes[ODS_MIME_PART] == 20);
static_assert(kOdsSizes[ODS_CDTEXT] == 8 && kOdsSizes[ODS_CDFONTTABLE] == 6 && kOdsSizes[ODS_IMAGEHEADER2] == 20);
static_assert(kOdsSizes[ODS_CDPABDEFINITION] == sizeof(CDPABDEFINITION));
static_assert(kOdsSizes[ODS_CDIMAGESEGMENT] == sizeof(CDIMAGESEGMENT));
static_assert(kOdsSizes[ODS_TEXTPROPERTIES_HEADER] == sizeof(CDTEXTPROPERTIESHEADER));
static_assert(kOdsSizes[ODS_TEXTPROPERTY] == sizeof(CDTEXTPROPERTY));

// The pointers may come in either order, as only null is tested. Widening before the
// multiplication keeps it out of int range limits. A count of 0 succeeds with 0 bytes, but still
// needs valid pointers and a known type.
NotesStatus Check(uint16_t type, const void* a, const void* b, size_t* bytes, uint16_t count) {
  if (!a || !b) return ERR_BAD_ARGUMENT;
  const uint16_t size = NotesOdsLength(type);
  if (size == 0) return ERR_STRUCT_TYPE;
  *bytes = static_cast<size_t>(size) * count;
  return NOERROR;
}

}  // namespace

extern "C" {

uint16_t NotesOdsLength(uint16_t type) { return type < kMaxType ? kOdsSizes[type] : 0; }

NotesStatus NotesOdsRead(const void** stored, uint16_t type, void* host, uint16_t count) {
  size_t bytes = 0;
  // Must precede Check, whose arguments already dereference stored.
  if (!stored) return ERR_BAD_ARGUMENT;
  if (NotesStatus s = Check(type, *stored, host, &bytes, count)) return s;
  // memmove allows the two areas to overlap, as when structures are converted in place.
  std::memmove(host, *stored, bytes);
  *stored = static_cast<const uint8_t*>(*stored) + bytes;
  return NOERROR;
}

NotesStatus NotesOdsWrite(uint16_t type, const void* host, void** stored, uint16_t count) {
  size_t bytes = 0;
  if (!stored) return ERR_BAD_ARGUMENT;
  if (NotesStatus s = Check(type, host, *stored, &bytes, count)) return s;
  std::memmove(*stored, host, bytes);
  *stored = static_cast<uint8_t*>(*stored) + bytes;
  return NOERROR;
}

NotesStatus NotesOdsReadBounded(const void** stored, size_t available, uint16_t type, void* host, uint16_t count) {
  size_t bytes = 0;
  if (!stored) return ERR_BAD_ARGUMENT;
  if (NotesStatus s = Check(type, *stored, host, &bytes, count)) return s;
  // Three ODS_CDTEXT structures need 3 * 8 = 24 bytes, so 23 available fails here, before anything
  // is copied or *stored moves.
  if (bytes > available) return ERR_BAD_DATA;
  return NotesOdsRead(stored, type, host, count);
}

NotesStatus NotesOdsWriteBounded(uint16_t type, const void* host, void** stored, size_t available, uint16_t count) {
  size_t bytes = 0;
  if (!stored) return ERR_BAD_ARGUMENT;
  if (NotesStatus s = Check(type, host, *stored, &bytes, count)) return s;
  // available limits the destination here, not the source; host must still hold count whole
  // structures.
  if (bytes > available) return ERR_BAD_DATA;
  return NotesOdsWrite(type, host, stored, count);
}

}  // extern "C"
