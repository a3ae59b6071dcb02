/*
 * Maps a target property name to its position in the list kept for its kind. A single static
 * table, filled on first use, holds one row per supported kind, and both lookups reach it through
 * the same accessor. A row's count serves as the list's length and also as the "not found" answer,
 * so a position is valid only when it is below the count.
 */
#include "chunk/targetprops.h"

#include <strings.h>

#include "chunk/chunkdef.h"
#include "session/nocase.h"

namespace {

// The position is what callers receive, so inserting or reordering entries changes their numbers.
// Positions are per kind: BorderColor is 10 here but 0 in the section list.
const char* const kTableNames[] = {
    "TableWidth",          "RowDisplay",          "RowCycleMilliseconds", "Transition",        "CellBorderStyle",
    "CellBorderColor",     "TableColorStyle",     "TableColor",           "TableBodyColor",    "BorderStyle",
    "BorderColor",         "BorderEffects",       "BorderShadow",         "BorderThicknessLeft", "BorderThicknessTop",
    "BorderThicknessRight", "BorderThicknessBottom", "R4Spacing",         "TableName",         "TableHTMLId",
    "TableHTMLClass",      "TableHTMLStyle",      "TableHTMLTitle",       "TableHTMLOther",    "TableHTMLName",
    "TabSide",             "TabsEqual",           "TabsIndent",           "TabFont",
};
const char* const kSectionNames[] = {
    "BorderColor",      "BorderStyle",      "BorderInvisible",  "ExpandEditing",       "ExpandPreview",
    "ExpandPrinting",   "ExpandReading",    "Expanded",         "PreviewOnly",         "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId", "SectionHTMLClass", "SectionHTMLStyle",    "SectionHTMLTitle",
    "SectionHTMLOther", "SectionHTMLName",
};
// The null entries keep the count at 17, so an unknown graphic name yields 17 and not 8.
const char* const kGraphicNames[] = {
    "AltText",          "Caption",          "GraphicHTMLId",   "GraphicHTMLClass", "GraphicHTMLStyle",
    "GraphicHTMLTitle", "GraphicHTMLOther", "GraphicHTMLName", nullptr,            nullptr,
    nullptr,            nullptr,            nullptr,           nullptr,            nullptr,
    nullptr,            nullptr,
};
const char* const kHRNames[] = {
    "FitToWindow", "HRHTMLId",  "HRHTMLClass", "HRHTMLStyle", "HRHTMLTitle", "HRHTMLOther",
    "HRHTMLName",  "No3DShadow", "UseColor",   "UseGradient", "Width",       "Height",
};
const char* const kLayerNames[] = {
    "Top",           "Left",          "LayerHTMLId",       "LayerHTMLClass",     "LayerHTMLStyle", "LayerHTMLTitle",
    "LayerHTMLOther", "LayerHTMLName", "Scheme",           "ZIndex",             "BrowserLeftOffset",
    "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor", "Width",         "Height",
};

template <size_t N>
constexpr uint16_t Count(const char* const (&)[N]) {
  return static_cast<uint16_t>(N);
}
// Catches an entry added or lost by accident, but not two that were swapped.
static_assert(Count(kTableNames) == 29 && Count(kSectionNames) == 17 && Count(kGraphicNames) == 17 &&
              Count(kHRNames) == 12 && Count(kLayerNames) == 17);

// Rows for kinds 0 to 42, then 45 and 46.
constexpr int kRowsThrough42 = 43;
targetprops_info g_rows[kRowsThrough42 + 2];

// The function-local static runs the filling exactly once, even when first calls race or come from
// another static initialiser.
const targetprops_info* Rows() {
  [[maybe_unused]] static const bool ready = [] {
    // Every row gets its kind and an empty list first; the assignments for particular kinds must
    // follow, or this loop would wipe them.
    for (int k = 0; k < kRowsThrough42; ++k) g_rows[k] = {static_cast<uint16_t>(k), 0, nullptr};
    g_rows[kRowsThrough42] = {45, 0, nullptr};
    g_rows[kRowsThrough42 + 1] = {46, 0, nullptr};
    g_rows[CHUNK_TABLE] = {CHUNK_TABLE, Count(kTableNames), kTableNames};
    g_rows[CHUNK_SECTION] = {CHUNK_SECTION, Count(kSectionNames), kSectionNames};
    g_rows[CHUNK_GRAPHIC] = {CHUNK_GRAPHIC, Count(kGraphicNames), kGraphicNames};
    g_rows[CHUNK_HR] = {CHUNK_HR, Count(kHRNames), kHRNames};
    g_rows[CHUNK_LAYER] = {CHUNK_LAYER, Count(kLayerNames), kLayerNames};
    // This row and the next have a count but no names, so any name looked up for them returns 1 or
    // 8.
    g_rows[CHUNK_IMAGEMAP] = {CHUNK_IMAGEMAP, 1, nullptr};
    g_rows[CHUNK_GRAPHICHOTSPOT] = {CHUNK_GRAPHICHOTSPOT, 8, nullptr};
    return true;
  }();
  return g_rows;
}

}  // namespace

const targetprops_info* TargetPropertyNames(uint16_t kind) {
  const targetprops_info* rows = Rows();
  if (kind < kRowsThrough42) return &rows[kind];
  // Kinds 43 and 44 have no row, so 45 and 46 sit at positions 43 and 44 of the table.
  if (kind == 45) return &rows[kRowsThrough42];
  if (kind == 46) return &rows[kRowsThrough42 + 1];
  return nullptr;
}

uint16_t GetTargetPropertyIndex(uint16_t kind, const char* name) {
  const targetprops_info* row = TargetPropertyNames(kind);
  // This 0 equals the position of a kind's first name; a caller that must tell them apart has to
  // check TargetPropertyNames for null.
  if (row == nullptr) return 0;
  if (row->names == nullptr || name == nullptr || name[0] == '\0') return row->count;
  for (uint16_t i = 0; i < row->count; ++i) {
    if (row->names[i] != nullptr && NoCaseCmp(row->names[i], name) == 0) return i;
  }
  return row->count;
}
