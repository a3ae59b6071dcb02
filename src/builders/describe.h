// Element settings described back as option text: the records of a table, a section, a graphic, a horizontal rule,
// a layer and an image map turned into pieces "Name=value " that the builders read again, and the horizontal-rule
// options set on existing records.
//
// Every describer appends its pieces to the terminated text already in `out` (a buffer of `capacity` bytes); a
// piece that does not fit is left out whole, so the text never ends inside a piece. A property is asked for by its
// index in the kind's property-name list (chunk/targetprops.h); the list's length (the k*PropertyAll constants)
// asks for every property the describer knows. `written` holds one flag per property index of the kind, cleared by
// the caller for a run: a piece is written only while its flag is 0 and sets it, so that when a target holds several
// records of one kind the first describes the property (the exceptions are said at each describer).
//
// Every length and offset read from a record is checked against the record's own length: a text that would pass
// the end is cut at the end, and a record shorter than its fixed part describes nothing. All return 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
class ZeltoRTItem;
struct cdrecord_info;

// Lengths of the property-name lists of the kinds described here.
constexpr uint16_t kTablePropertyAll = 29;
constexpr uint16_t kSectionPropertyAll = 17;
constexpr uint16_t kGraphicPropertyAll = 17;
constexpr uint16_t kHRPropertyAll = 12;
constexpr uint16_t kLayerPropertyAll = 17;
constexpr uint16_t kImageMapPropertyAll = 1;
constexpr uint16_t kGraphicHotspotPropertyAll = 8;

// First index of the six HTML-attribute properties of each kind.
constexpr uint16_t kTableHTMLFirst = 19;
constexpr uint16_t kSectionHTMLFirst = 11;
constexpr uint16_t kGraphicHTMLFirst = 2;
constexpr uint16_t kLayerHTMLFirst = 2;

// CDPRETABLEBEGIN: "TableWidth=", "RowDisplay=" (with "Transition=" for the animated kinds, which marks index 3
// written too), "TableBodyColor=", "TableColor=", "CellBorderColor=" and "BorderEffects=" (index 11 ignores its flag).
NotesStatus DescribeTable(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                          uint32_t* written);

// CDTABLEBEGIN of a table without a pre-table record: "TableWidth=", "RowDisplay=BASIC ", "TableColorStyle=",
// "CellBorderStyle=", "CellBorderColor=RGB0,0,0 ".
NotesStatus DescribeTableStyle(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                               uint32_t* written);

// CDTIMERINFO: "RowCycleMilliseconds=%ld " (written whatever its flag says; sets it).
NotesStatus DescribeRowCycle(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                             uint32_t* written);

// The tab-label font record (0xFF5C): "TabIndent=", "TabsEqual=", "TabFont=" (from version 14; the item's font
// table names the face, item may be null).
NotesStatus DescribeTableTabs(const uint8_t* record, uint32_t length, ZeltoRTItem* item, char* out, size_t capacity,
                              uint16_t index, uint32_t* written);

// CDIDNAME: "<prefix>HTMLId='...' " to "<prefix>HTMLName='...' " for the six parts id, class, style, title, other
// and name. Nothing when one of the group's six flags (first .. first + 5) is set. For `all` a part is written when
// it is not empty; for a single index of the group exactly that part, empty or not.
NotesStatus DescribeHTMLAttributes(const uint8_t* record, uint32_t length, char* out, size_t capacity,
                                   const char* prefix, uint16_t index, uint16_t first, uint16_t all,
                                   uint32_t* written);

// CDALTTEXT (index 0 or all) and CDCAPTION (index 1 or all) of a graphic: "AltText=" / "Caption=" with the text
// quoted by the first of ', ", | it does not hold, else ~. `written` is the flag of that one property.
NotesStatus DescribeAltText(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                            uint32_t* written);
NotesStatus DescribeCaption(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                            uint32_t* written);

// A CDHORIZONTALRULE node (any other signature: nothing); the node after it, when it is the colour record (0xD2),
// gives the rule's colour. "FitToWindow=", "No3DShadow=", "Color=", "GradientColor=", "Width=", "Height=".
NotesStatus DescribeHorizontalRule(const cdrecord_info* node, char* out, size_t capacity, uint16_t index,
                                   uint32_t* written);

// The layer positioning record (0x6B): "ZIndex=", "Scheme=", "BrowserLeftOffset=", "BrowserRightOffset=", "Top=",
// "Left=".
NotesStatus DescribeLayerPosition(const uint8_t* record, uint32_t length, char* out, size_t capacity, uint16_t index,
                                  uint32_t* written);

// The map element (0xFFF4, index 0 or 1): "MapName='...' ". The area element (0xFFF5): "Shape=" (index 6 or all)
// and "TabIndex=" (7 or all). Other signatures: nothing.
NotesStatus DescribeImageMapName(const cdrecord_info* node, char* out, size_t capacity, uint16_t index);
NotesStatus DescribeImageMapArea(const cdrecord_info* node, char* out, size_t capacity, uint16_t index);

// Sets "FitToWindow=", "No3DShadow=", "Color=" and "GradientColor=" on a CDHORIZONTALRULE (0xFFC9; a buffer of at
// least 16 bytes) or on the colour record that follows it (0xD2; a buffer of at least 14 bytes). isNew fills the
// record's fixed values first. Values are compared whole, in any case; a colour that is not recognised leaves the
// record as it was. Other signatures change nothing. Returns 0.
NotesStatus ApplyHorizontalRuleOptions(LSXLsiSession* session, uint16_t signature, uint8_t* record,
                                       const char* properties, int isNew);
