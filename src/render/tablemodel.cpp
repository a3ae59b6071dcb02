/*
 * Reads a table straight from its linked list of records, keeping no state of its own, and does
 * the colour arithmetic for cell backgrounds. FindNextCell and FindPreviousCell stay at one
 * nesting level, and the merge and row queries are built on them. A merged region is recorded
 * backwards: the cell holding the span counts sits at the region's last row and column, and the
 * cells before it carry covered flags. Questions about a region's start therefore search forward
 * for its owner. The colour functions first resolve a colour record against the page colour, then
 * split it into channels for CSS or contrast.
 */
#include "render/tablemodel.h"

#include <cstdio>

#include "platform/store/store.h"
#include "render/pabregistry.h"
#include "render/walker.h"

uint8_t CellRow(const cdrecord_info* cell) { return RecU8(cell, 2); }
uint8_t CellColumn(const cdrecord_info* cell) { return RecU8(cell, 3); }
uint8_t CellFlags(const cdrecord_info* cell) { return RecU8(cell, 11); }
// A stored 0 counts as a span of 1, so "span - 1" in the region arithmetic below is never
// negative.
uint8_t CellRowSpan(const cdrecord_info* cell) {
  const uint8_t s = RecU8(cell, 14);
  return s == 0 ? 1 : s;
}
uint8_t CellColumnSpan(const cdrecord_info* cell) {
  const uint8_t s = RecU8(cell, 15);
  return s == 0 ? 1 : s;
}

// The edges are packed from the low bits up as left, right, top, bottom. With flag 0x02 a word of
// 0x3120 gives left 0, right 2, top 1, bottom 3; without it a byte of 0x1B gives left 3, right 2,
// top 1, bottom 0. A mask that is not exactly one edge gives 0.
int CellBorderWidth(const cdrecord_info* cell, uint16_t edgeMask) {
  int shift = 0;
  switch (edgeMask) {
    case kEdgeLeft: shift = 0; break;
    case kEdgeRight: shift = 1; break;
    case kEdgeTop: shift = 2; break;
    case kEdgeBottom: shift = 3; break;
    default: return 0;
  }
  if (CellFlags(cell) & 0x02) return (RecU16(cell, 12) >> (shift * 4)) & 0xF;
  return (RecU8(cell, 10) >> (shift * 2)) & 0x3;
}

namespace {

constexpr uint8_t kCoveredH = 0x04;
constexpr uint8_t kCoveredV = 0x08;

bool Covered(const cdrecord_info* cell) { return (CellFlags(cell) & (kCoveredH | kCoveredV)) != 0; }
bool Spans(const cdrecord_info* cell) { return CellRowSpan(cell) > 1 || CellColumnSpan(cell) > 1; }
// The region of a spanning cell begins at row, column.
bool RegionBeginsAt(const cdrecord_info* owner, int row, int column) {
  // Counts back from the owner: one at row 3, column 2 with row span 2 and column span 3 begins at
  // row 2, column 0. A span larger than the position allows gives a negative start, which matches
  // no cell.
  return CellRow(owner) - (CellRowSpan(owner) - 1) == row && CellColumn(owner) - (CellColumnSpan(owner) - 1) == column;
}

}  // namespace

// Counts table begins and ends so that cells of nested tables are passed over. After the last cell
// the result is the table's end record, not null, so callers must test the result with
// IsTableCellRecord before reading cell fields. Null means that the start was no cell or that the
// list ran out.
cdrecord_info* FindNextCell(render_info*, cdrecord_info* cell) {
  if (!IsTableCellRecord(cell)) return nullptr;
  int depth = 0;
  for (cdrecord_info* n = cell->next; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n)) {
      ++depth;
    } else if (IsTableEndRecord(n)) {
      if (depth == 0) return n;
      --depth;
    } else if (depth == 0 && IsTableCellRecord(n)) {
      return n;
    }
  }
  return nullptr;
}

// The mirror of FindNextCell: before the first cell it returns the table's begin record. With
// acceptTableEnd the walk may also start at the table's end, which yields the last cell.
cdrecord_info* FindPreviousCell(render_info*, cdrecord_info* cell, int acceptTableEnd) {
  if (!IsTableCellRecord(cell) && !(acceptTableEnd && IsTableEndRecord(cell))) return nullptr;
  int depth = 0;
  for (cdrecord_info* n = cell->previous; n != nullptr; n = n->previous) {
    if (IsTableEndRecord(n)) {
      ++depth;
    } else if (IsTableBeginRecord(n)) {
      if (depth == 0) return n;
      --depth;
    } else if (depth == 0 && IsTableCellRecord(n)) {
      return n;
    }
  }
  return nullptr;
}

// Steps from cell to cell, so node must be a cell or the end itself; from another record
// FindNextCell gives null and so does this.
cdrecord_info* FindTableEnd(render_info* ri, cdrecord_info* node) {
  while (node != nullptr && !IsTableEndRecord(node)) node = FindNextCell(ri, node);
  return node;
}

// An uncovered cell is its own answer. For a covered one the owner is found only if its region
// begins exactly at this cell; a covered cell in the middle of a region does not lead to that
// region's owner.
cdrecord_info* FindSpanningCell(render_info* ri, cdrecord_info* cell) {
  if (!IsTableCellRecord(cell)) return nullptr;
  if (!Covered(cell)) return cell;
  const int row = CellRow(cell), column = CellColumn(cell);
  for (cdrecord_info* n = FindNextCell(ri, cell); n != nullptr && IsTableCellRecord(n); n = FindNextCell(ri, n)) {
    if (Spans(n) && RegionBeginsAt(n, row, column)) return n;
    // A region beginning here covers the cells of its column below this one down to its owner's row: an uncovered
    // cell there (or a row past any span) means none does. The walk stays within the region.
    if (CellRow(n) > row && CellColumn(n) == column && !Covered(n)) break;
    if (CellRow(n) > row + 255) break;
  }
  return nullptr;
}

namespace {

// Whether no covered cell before the spanning cell stands at its region's first position for it: a table written
// without its covered cells, or damaged. Nothing would write such a cell (and its text) at a region start.
bool RegionStartMissing(render_info* ri, cdrecord_info* owner) {
  const int row = CellRow(owner) - (CellRowSpan(owner) - 1), column = CellColumn(owner) - (CellColumnSpan(owner) - 1);
  // The spans reach above row 0 or left of column 0, so no cell can stand at the start.
  if (row < 0 || column < 0) return true;
  // The walk ends at the table's begin record, which is not a cell. Asking FindSpanningCell as
  // well makes sure that the covered cell leads to this owner and not to another one found
  // earlier.
  for (cdrecord_info* n = FindPreviousCell(ri, owner, 0); IsTableCellRecord(n); n = FindPreviousCell(ri, n, 0))
    if (CellRow(n) == row && CellColumn(n) == column && Covered(n) && FindSpanningCell(ri, n) == owner) return false;
  return true;
}

}  // namespace

// Tells whether the candidate's content belongs at the given position. A spanning cell normally
// answers for its region's first position: one at row 2, column 2 with spans of 2 and 2 gives 1
// for the cell at row 1, column 1.
int IsSpanningCellOf(render_info* ri, cdrecord_info* position, cdrecord_info* candidate) {
  if (!IsTableCellRecord(position) || !IsTableCellRecord(candidate)) return 0;
  if (position == candidate && !Spans(candidate)) return 1;
  // A spanning cell whose region start is missing is written at its own position.
  if (position == candidate && !Covered(candidate) && RegionStartMissing(ri, candidate)) return 1;
  return Spans(candidate) && RegionBeginsAt(candidate, CellRow(position), CellColumn(position)) ? 1 : 0;
}

int IsOutsideEveryRegion(render_info* ri, cdrecord_info* cell) {
  if (!IsTableCellRecord(cell) || !Covered(cell)) return 0;
  // The owner of a region stands at its last row and column: after every cell of the region.
  const int row = CellRow(cell), column = CellColumn(cell);
  for (cdrecord_info* n = FindNextCell(ri, cell); IsTableCellRecord(n); n = FindNextCell(ri, n)) {
    if (CellRow(n) > row + 255) break;
    // An owner above or to the left of the cell cannot contain it, because a region extends only
    // up and left from its owner.
    if (!Spans(n) || CellRow(n) < row || CellColumn(n) < column) continue;
    if (CellRow(n) - (CellRowSpan(n) - 1) <= row && CellColumn(n) - (CellColumnSpan(n) - 1) <= column) return 0;
  }
  return 1;
}

// Walks back through the row looking for a cell that takes up a place in it. Reaching an earlier
// row or the table begin without one gives 1. With column 0 only horizontally covered, the cell at
// column 1 still counts as the first.
int IsFirstCellOfRow(render_info* ri, cdrecord_info* cell) {
  if (!IsTableCellRecord(cell)) return 0;
  if (CellColumn(cell) == 0) return 1;
  const int row = CellRow(cell), column = CellColumn(cell);
  for (cdrecord_info* n = FindPreviousCell(ri, cell, 0); n != nullptr; n = FindPreviousCell(ri, n, 0)) {
    if (!IsTableCellRecord(n)) return 1;  // the table begin
    if (CellRow(n) < row) return 1;
    const uint8_t f = CellFlags(n);
    bool coveredV = (f & kCoveredV) != 0;
    // A vertically covered cell at which a region begins stands for its owner, so it counts as
    // present in this row.
    if (coveredV && FindSpanningCell(ri, n) != nullptr) coveredV = false;
    // The owner of a region of several rows sits in the last of them, but its content belongs to
    // an earlier row, so it does not begin this one.
    if (CellRowSpan(n) > 1 && CellColumn(n) + CellColumnSpan(n) - 1 < column) continue;
    if (!(f & kCoveredH) && !coveredV && CellRowSpan(n) == 1) return 0;
    if (CellColumn(n) != 0 && CellColumnSpan(n) > 1 && CellRowSpan(n) < 2) return 0;
  }
  return 1;
}

// Must be asked at a covered cell in column 0; other cells give 0. Only reaching a cell of a later
// row gives 1, so in the last row, where the walk meets the table end, the answer is 0.
int IsRowFullyCovered(render_info* ri, cdrecord_info* cell) {
  if (!IsTableCellRecord(cell) || CellColumn(cell) != 0 || !Covered(cell)) return 0;
  const int row = CellRow(cell);
  auto horizontalOnly = [](const cdrecord_info* c) { return (CellFlags(c) & (kCoveredH | kCoveredV)) == kCoveredH; };
  // The candidate is the first cell covered only horizontally since the last column span, the
  // place where a region of this row could begin.
  cdrecord_info* candidate = horizontalOnly(cell) ? cell : nullptr;
  for (cdrecord_info* n = FindNextCell(ri, cell); n != nullptr && IsTableCellRecord(n); n = FindNextCell(ri, n)) {
    if (CellRow(n) > row) return 1;
    if (candidate == nullptr && horizontalOnly(n)) candidate = n;
    // A region beginning at the candidate has its content in this row, so the row is not fully
    // covered. A spanning cell met with no candidate pending gives the same answer.
    if (Spans(n) && (candidate == nullptr || RegionBeginsAt(n, CellRow(candidate), CellColumn(candidate)))) return 0;
    // This column span closes its stretch of the row; the next region needs a candidate of its
    // own.
    if (CellColumnSpan(n) >= 2) candidate = nullptr;
  }
  return 0;
}

// Finds the cell across the edge and compares its opposite border with width. A missing neighbour,
// the table's rim or an unknown mask counts as no difference and gives 1. *neighbourWidth is
// written only when 0 is returned, so callers must not read it otherwise.
int GetNeighbourCellBorder(render_info* ri, cdrecord_info* cell, uint16_t edgeMask, int width, int* neighbourWidth,
                           int lookThrough) {
  if (!IsTableCellRecord(cell)) return 1;
  const int row = CellRow(cell), column = CellColumn(cell);
  if ((edgeMask == kEdgeLeft && column == 0) || (edgeMask == kEdgeTop && row == 0)) return 1;
  cdrecord_info* neighbour = nullptr;
  int depth = 0;
  if (edgeMask == kEdgeLeft || edgeMask == kEdgeTop) {
    for (cdrecord_info* n = cell->previous; n != nullptr && neighbour == nullptr; n = n->previous) {
      if (IsTableEndRecord(n)) {
        ++depth;
      } else if (IsTableBeginRecord(n)) {
        if (depth == 0) return 1;
        --depth;
      } else if (depth == 0 && IsTableCellRecord(n)) {
        if (edgeMask == kEdgeLeft) {
          // Cells are expected in row order, so leaving the row ends the search.
          if (CellRow(n) != row) return 1;
          if (CellColumn(n) + 1 == column) neighbour = n;
        } else if (CellColumn(n) == column && CellRow(n) + 1 == row) {
          neighbour = n;
        } else if (CellRow(n) + 1 < row) {
          return 1;  // above the row over this one: no neighbour there
        }
      }
    }
  } else if (edgeMask == kEdgeRight || edgeMask == kEdgeBottom) {
    for (cdrecord_info* n = cell->next; n != nullptr && neighbour == nullptr; n = n->next) {
      if (IsTableBeginRecord(n)) {
        ++depth;
      } else if (IsTableEndRecord(n)) {
        if (depth == 0) return 1;
        --depth;
      } else if (depth == 0 && IsTableCellRecord(n)) {
        if (edgeMask == kEdgeRight) {
          if (CellRow(n) != row) return 1;
          if (CellColumn(n) == column + 1) neighbour = n;
        } else if (CellColumn(n) == column && CellRow(n) == row + 1) {
          neighbour = n;
        } else if (CellRow(n) > row + 1) {
          return 1;  // past the row under this one
        }
      }
    }
  } else {
    return 1;
  }
  if (neighbour == nullptr) return 1;
  // The owner carries the region's border, but it is found only when the neighbour is the region's
  // first cell; otherwise the covered cell's own border is compared.
  if (lookThrough && Covered(neighbour)) {
    if (cdrecord_info* owner = FindSpanningCell(ri, neighbour)) neighbour = owner;
  }
  // The shared edge is seen from the other side: for the cell's left edge the neighbour's right
  // border counts. If that is 2 and width is 1, the result is 0 with 2 in *neighbourWidth.
  uint16_t facing = kEdgeRight;
  if (edgeMask == kEdgeTop) facing = kEdgeBottom;
  else if (edgeMask == kEdgeRight) facing = kEdgeLeft;
  else if (edgeMask == kEdgeBottom) facing = kEdgeTop;
  const int theirs = CellBorderWidth(neighbour, facing);
  if (theirs == width) return 1;
  if (neighbourWidth != nullptr) *neighbourWidth = theirs;
  return 0;
}

// The begin record itself raises depth to 1, so the matching end brings it back to 0 and
// paragraphs of nested tables are counted too. One reference whose remapped id is not listed makes
// the whole table visible, and *node then stays put. If a hidden table has no end record, *node
// becomes null.
int IsTableHidden(render_info* ri, cdrecord_info** node) {
  if (ri == nullptr || node == nullptr || !HasOpt(ri->settings.option_flags2, kOptRespectHiddenFormulas)) return 0;
  cdrecord_info* begin = *node;
  if (!IsTableBeginRecord(begin)) return 0;
  int depth = 0;
  bool anyReference = false;
  cdrecord_info* end = nullptr;
  for (cdrecord_info* n = begin; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n)) {
      ++depth;
    } else if (IsTableEndRecord(n)) {
      if (--depth < 1) {
        end = n;
        break;
      }
    } else if (n->signature == 0x83) {
      anyReference = true;
      const uint16_t id = RemapPABID(ri, RecU16(n, 2));
      if (!IsListedPABID(ri, id)) {
        // The governing definition of the visible paragraph, as the paragraph writer would find it.
        if (ri->run.pab_nodes != nullptr) {
          // Searches from the newest definition back, so the latest one with the same remapped id
          // and a number not above the reference's wins. This changes cur_pab_index even though
          // the function returns 0; slot 0 is not examined.
          for (uint16_t i = ri->run.pab_node_count; i > 1; --i) {
            cdrecord_info* d = ri->run.pab_nodes[i - 1];
            if (d != nullptr && RemapPABID(ri, RecU16(d, 4)) == id && d->number <= n->number) {
              ri->run.cur_pab_index = static_cast<uint16_t>(i - 1);
              break;
            }
          }
        }
        return 0;
      }
    }
  }
  // A table no paragraph of which refers to a definition is shown (tables built by programs carry none).
  if (!anyReference) return 0;
  *node = end != nullptr ? end->next : nullptr;
  return 1;
}

// A record with no columns gives 1, and columns from the 65th on are not examined.
int AreAllColumnsFixed(const cdrecord_info* pretable) {
  const unsigned columns = RecU8(pretable, 9);
  const uint32_t first = RecU32(pretable, 10), second = RecU32(pretable, 14);
  for (unsigned c = 0; c < columns && c < 64; ++c) {
    // The bits lie in two 32-bit words: column 40 is bit 8 of the second. Splitting at 32 also
    // keeps each shift below the word's width.
    const bool set = c < 32 ? ((first >> c) & 1u) != 0 : ((second >> (c - 32)) & 1u) != 0;
    if (!set) return 0;
  }
  return 1;
}

// Start at a record after the cell record: a cell or table end at depth 0 closes the search with
// 0, so starting on the cell itself finds nothing.
uint32_t GetCellContentFlags(render_info*, cdrecord_info* node) {
  int depth = 0;
  for (cdrecord_info* n = node; n != nullptr; n = n->next) {
    if (IsTableBeginRecord(n)) {
      if (depth < 9) ++depth;
    } else if (IsTableEndRecord(n)) {
      if (depth == 0) return 0;
      --depth;
    } else if (IsTableCellRecord(n)) {
      if (depth == 0) return 0;
    } else if (depth == 0 && n->signature == 87 && RecU16(n, 4) == 131) {
      const uint16_t count = RecU16(n, 2);
      for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 10 + 4 * static_cast<size_t>(i);
        // The stored count may exceed what the record holds. With count 3 and length 18 the words
        // at 10 and 14 are read, and the one at 18 ends the loop.
        if (at + 4 > n->length) break;
        const uint32_t w = RecU32(n, at);
        // The whole word is returned, so callers must mask the bits they want.
        if (w & 0x3) return w;
      }
    }
  }
  return 0;
}

uint32_t GetPaperColorValue(NOTEHANDLE note) {
  if (note == NULLHANDLE) return 0xFFFFFF;
  NotesBlockRef value{};
  DWORD length = 0;
  if (NotesGetItemInfo(note, "$PaperColorEx", nullptr, nullptr, &value, &length) != NOERROR) return 0xFFFFFF;
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (p == nullptr) return 0xFFFFFF;
  uint32_t color = 0xFFFFFF;
  // The item's length includes its 2-byte type word, which the 6-byte colour value follows; a
  // shorter item keeps white.
  if (length >= 2 + 6) {
    const uint8_t* v = p + value.block + 2;
    color = static_cast<uint32_t>(v[2]) | (static_cast<uint32_t>(v[3]) << 8) | (static_cast<uint32_t>(v[4]) << 16);
  }
  // The colour has been copied by now; p must not be used after the unlock.
  NotesUnlockHandle(value.pool);
  return color;
}

// Null outputs are skipped. 0xC08040 splits into red 0x40, green 0x80 and blue 0xC0.
void SplitColorValue(uint32_t color, unsigned* red, unsigned* green, unsigned* blue) {
  if (red != nullptr) *red = color & 0xFF;
  if (green != nullptr) *green = (color >> 8) & 0xFF;
  if (blue != nullptr) *blue = (color >> 16) & 0xFF;
}

// Weighs the channels into a brightness of 0 to 255 and adds 1, so black cannot cause a division
// by zero. The brighter side is divided by the darker, which makes the order of the colours
// irrelevant: equal brightness gives 1, white against black 256.
double ColorContrastRatio(unsigned r1, unsigned g1, unsigned b1, unsigned r2, unsigned g2, unsigned b2) {
  const double a = (r1 * 299.0 + g1 * 587.0 + b1 * 114.0) / 1000.0 + 1.0;
  const double b = (r2 * 299.0 + g2 * 587.0 + b2 * 114.0) / 1000.0 + 1.0;
  return a > b ? a / b : b / a;
}

// The record must have at least 5 readable bytes. Flag 0x0004 is tested first and so wins over
// 0x0008 when both are set.
uint32_t ResolveColorValue(const uint8_t* v, uint32_t pageColor) {
  if (v == nullptr) return pageColor;
  const uint16_t flags = static_cast<uint16_t>(v[0] | (v[1] << 8));
  if (flags & 0x0004) return pageColor;
  if (flags & 0x0008) return 0xF0F0F0;
  return static_cast<uint32_t>(v[2]) | (static_cast<uint32_t>(v[3]) << 8) | (static_cast<uint32_t>(v[4]) << 16);
}

std::string FormatColorCSS(const uint8_t* v, int transparent, uint32_t pageColor) {
  unsigned r, g, b;
  SplitColorValue(ResolveColorValue(v, pageColor), &r, &g, &b);
  // ResolveColorValue has already replaced a missing colour with the page colour, so its absence
  // must be tested again here to choose the form with alpha 0.
  const bool none = v == nullptr || ((v[0] | (v[1] << 8)) & 0x0004) != 0;
  char out[48];
  if (none && transparent) std::snprintf(out, sizeof out, "rgba(%u,%u,%u,0)", r, g, b);
  else std::snprintf(out, sizeof out, "rgb(%u,%u,%u)", r, g, b);
  return out;
}

// A null record counts as the page colour, so two null records give a ratio of 1.
double CellColorContrast(const uint8_t* a, const uint8_t* b, uint32_t pageColor) {
  unsigned r1, g1, b1, r2, g2, b2;
  SplitColorValue(ResolveColorValue(a, pageColor), &r1, &g1, &b1);
  SplitColorValue(ResolveColorValue(b, pageColor), &r2, &g2, &b2);
  return ColorContrastRatio(r1, g1, b1, r2, g2, b2);
}

// Here color is a finished 24-bit value used as it is; only the record goes through flags and page
// colour.
double ColorContrastWithRecord(uint32_t color, const uint8_t* record, uint32_t pageColor) {
  unsigned r1, g1, b1, r2, g2, b2;
  SplitColorValue(color, &r1, &g1, &b1);
  SplitColorValue(ResolveColorValue(record, pageColor), &r2, &g2, &b2);
  return ColorContrastRatio(r1, g1, b1, r2, g2, b2);
}
