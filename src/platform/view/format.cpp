// Reading and writing the stored view definition.
#include "platform/view/format.h"

#include <cstring>

#include "platform/core/status.h"
#include "platform/records/le.h"

namespace zelto_platform::view {

namespace {

// Converts a view definition between its stored bytes and a ViewDesign, and registers the text of
// its error status during static initialization. ParseViewFormat moves one position through the
// value with Take and TakeBytes, which refuse to go past the end. BuildViewFormat appends the same
// parts in the same order with Put, so a change of layout has to be made in both.
[[maybe_unused]] const bool g_texts = [] {
  RegisterStatusText(ERR_VIEW_FORMAT, "The view's format is damaged or not supported");
  return true;
}();

// Compares with the bytes left instead of adding to the position, which could overflow. At
// position 4 of 12 an 8-byte structure just fits and moves it to 12. On failure neither position
// nor output changes. The copy also avoids unaligned access.
template <class T>
bool Take(const uint8_t* p, size_t length, size_t* pos, T* out) {
  if (*pos > length || length - *pos < sizeof(T)) return false;
  std::memcpy(out, p + *pos, sizeof(T));
  *pos += sizeof(T);
  return true;
}

bool TakeBytes(const uint8_t* p, size_t length, size_t* pos, size_t n, std::string* out) {
  if (*pos > length || length - *pos < n) return false;
  out->assign(reinterpret_cast<const char*>(p) + *pos, n);
  *pos += n;
  return true;
}

// Writes the memory of v as it is, so T must be a packed, trivially copyable structure.
template <class T>
void Put(std::string* out, const T& v) {
  out->append(reinterpret_cast<const char*>(&v), sizeof(T));
}

}  // namespace

// Works on a local design and assigns it at the end, so a failed parse leaves the caller's object
// untouched.
NotesStatus ParseViewFormat(const void* value, size_t length, ViewDesign* out) {
  if (value == nullptr || out == nullptr) return ERR_BAD_ARGUMENT;
  const auto* p = static_cast<const uint8_t*>(value);
  size_t pos = 0;
  VIEW_FORMAT_HEADER header;
  VIEW_TABLE_FORMAT table;
  if (!Take(p, length, &pos, &header) || !Take(p, length, &pos, &table)) return ERR_VIEW_FORMAT;
  if (header.Version != kViewFormatVersion || (header.Flags & 0xF0) != 0) return ERR_VIEW_FORMAT;
  // Checked before the count sizes the vector below.
  if (table.Columns > kMaxViewColumns) return ERR_VIEW_FORMAT;
  ViewDesign d;
  d.version = header.Version;
  d.flags = header.Flags;
  // All column structures precede the first string, so they are read in full before their lengths
  // can be used.
  std::vector<VIEW_COLUMN_FORMAT> formats(table.Columns);
  for (auto& f : formats) {
    if (!Take(p, length, &pos, &f)) return ERR_VIEW_FORMAT;
  }
  for (const auto& f : formats) {
    ColumnDesign c;
    c.flags1 = f.Flags1;
    c.flags2 = f.Flags2;
    c.width = f.DisplayWidth;
    c.font = FontIdToU32(f.FontID);
    // The order of these calls is the order of the strings in the value; each one starts where the
    // one before ended.
    if (!TakeBytes(p, length, &pos, f.ItemNameLength, &c.item) || !TakeBytes(p, length, &pos, f.TitleLength, &c.title) ||
        !TakeBytes(p, length, &pos, f.FormulaLength, &c.formula) ||
        !TakeBytes(p, length, &pos, f.ConstantValueLength, &c.constant))
      return ERR_VIEW_FORMAT;
    d.columns.push_back(std::move(c));
  }
  VIEW_TABLE_FORMAT2 table2;
  if (!Take(p, length, &pos, &table2)) return ERR_VIEW_FORMAT;
  d.titleFont = FontIdToU32(table2.TitleFont);
  d.rowFont = FontIdToU32(table2.RowFont);
  *out = std::move(d);
  return NOERROR;
}

// Structures are zeroed first, so fields not set here are stored as zero. Lengths are narrowed to
// 16 bits, so each string must be at most 65,535 bytes.
std::string BuildViewFormat(const ViewDesign& design) {
  std::string out;
  VIEW_FORMAT_HEADER header{};
  header.Version = design.version;
  header.Flags = design.flags;
  Put(&out, header);
  VIEW_TABLE_FORMAT table{};
  table.Columns = static_cast<uint16_t>(design.columns.size());
  Put(&out, table);
  for (const auto& c : design.columns) {
    VIEW_COLUMN_FORMAT f{};
    f.Flags1 = c.flags1;
    f.Flags2 = c.flags2;
    f.DisplayWidth = c.width;
    f.FontID = FontIdFromU32(c.font);
    f.ItemNameLength = static_cast<uint16_t>(c.item.size());
    f.TitleLength = static_cast<uint16_t>(c.title.size());
    f.FormulaLength = static_cast<uint16_t>(c.formula.size());
    f.ConstantValueLength = static_cast<uint16_t>(c.constant.size());
    Put(&out, f);
  }
  // A second pass, because the strings follow the last column structure.
  for (const auto& c : design.columns) out += c.item + c.title + c.formula + c.constant;
  VIEW_TABLE_FORMAT2 table2{};
  table2.TitleFont = FontIdFromU32(design.titleFont);
  table2.RowFont = FontIdFromU32(design.rowFont);
  Put(&out, table2);
  return out;
}

}  // namespace zelto_platform::view
