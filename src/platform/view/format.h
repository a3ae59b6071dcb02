// The stored definition of a view: "$ViewFormat" (type word 5) read into a ViewDesign and written from one.
//
// Layout of the value after its type word (every structure packed, little-endian, records/types.h):
//   VIEW_FORMAT_HEADER (4)   version 1; flag 0x01 shows responses under their parents; flags 0xF0 clear
//   VIEW_TABLE_FORMAT (8)    column count
//   VIEW_COLUMN_FORMAT (20)  one per column: flag words, display width, font, four lengths
//   per column, in column order: item name, title, compiled formula, constant value (each of its length)
//   VIEW_TABLE_FORMAT2 (16)  title font, row font
// Reading checks every count and length against the value: a value that ends early or carries lengths past its
// end is damaged (ERR_VIEW_FORMAT), never read beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/records/types.h"

// Status of a damaged or unsupported view definition.
constexpr NotesStatus ERR_VIEW_FORMAT = 3060;

// Column flag (chosen): each value of a list is an entry of its own (a row per value).
constexpr uint16_t kColumnMultiple = 0x0100;
// Largest column count a view may have.
constexpr uint16_t kMaxViewColumns = 256;

namespace zelto_platform::view {

struct ColumnDesign {
  uint16_t flags1 = 0;  // kColumnSorted, kColumnCategory, kColumnDescending, kColumnResponse, kColumnIcon, ...
  uint16_t flags2 = 0;  // kColumnTotals bits
  uint16_t width = 10;
  uint32_t font = 0;
  std::string item;      // item name (LMBCS)
  std::string title;
  std::string formula;   // compiled formula bytes; empty: the item's value
  std::string constant;  // constant value bytes

  bool sorted() const { return (flags1 & (kColumnSorted | kColumnCategory)) != 0; }
  bool categorized() const { return (flags1 & kColumnCategory) != 0; }
  bool descending() const { return (flags1 & kColumnDescending) != 0; }
};

struct ViewDesign {
  uint8_t version = kViewFormatVersion;
  uint8_t flags = kViewFormatHierarchy;
  uint32_t titleFont = 0;
  uint32_t rowFont = 0;
  std::vector<ColumnDesign> columns;
  bool hierarchy() const { return (flags & kViewFormatHierarchy) != 0; }
};

// Reads a "$ViewFormat" value (without its type word). ERR_VIEW_FORMAT for a damaged value, a version other
// than 1, flag bits 0xF0 set or more than kMaxViewColumns columns.
NotesStatus ParseViewFormat(const void* value, size_t length, ViewDesign* out);

// The value (without its type word) of a design.
std::string BuildViewFormat(const ViewDesign& design);

}  // namespace zelto_platform::view
