// Row exports of a collection (CSV, JSON and its flavours, XML and RSS 2.0): the column definitions and column
// sets, the field-list parser, the definition-note reader, the item pre-pass and the text services the rows use.
// The run itself (options, output channels, the document loop, values, repeats and rich-text columns) lives in
// rowrun.h; everything here is internal to the collections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/formula/formula.h"

class LSXLsiSession;
class ZeltoCollection;
class ZeltoRTItem;
class ZeltoRTChunk;

// Format word of a row export.
constexpr uint16_t kRowCSV = 1;
constexpr uint16_t kRowJSON = 2;
constexpr uint16_t kRowPlain = 4;  // definition note: rich text as plain text, templates not JSON-escaped
constexpr uint16_t kRowHTML = 8;   // definition note: rich text as HTML, templates not JSON-escaped
constexpr uint16_t kRowXML = 16;

// Marks of a column.
constexpr uint32_t kColTypeKnown = 0x1;
constexpr uint32_t kColRichText = 0x2;
constexpr uint32_t kColExported = 0x4;
constexpr uint32_t kColChunk = 0x8;
constexpr uint32_t kColChunkCount = 0x10;
constexpr uint32_t kColChunkProperty = 0x20;
constexpr uint32_t kColChunkNumber = 0x40;
constexpr uint32_t kColSpecial = 0x80;
constexpr uint32_t kColNumber = 0x100;
constexpr uint32_t kColTrimmed = 0x200;
constexpr uint32_t kColBoolean = 0x400;
constexpr uint32_t kColDate = 0x800;
constexpr uint32_t kColMime = 0x1000;
constexpr uint32_t kColHtml = 0x2000;
constexpr uint32_t kColX = 0x4000;
constexpr uint32_t kColSalary = 0x8000;
constexpr uint32_t kColToItem = 0x10000;
constexpr uint32_t kColLiteral = 0x20000;
constexpr uint32_t kColTime = 0x40000;
constexpr uint32_t kColCData = 0x100000;
constexpr uint32_t kColWriteEmpty = 0x200000;
constexpr uint32_t kColChunkFormula = 0x400000;

constexpr uint32_t kColumnMaxLength = 65341;
constexpr double kColumnMinimum = -9999999.1;
constexpr double kColumnMaximum = 9999999.1;
constexpr size_t kColumnsPerSet = 1000;

// One column of a row export.
struct exportcolumn_info {
  std::string name;            // item, formula text, "Formula%d", or a special definition ("#..." / "!...")
  FORMULAHANDLE formula = 0;   // a started computation of a compiled formula column (ended with the run)
  std::string display;         // title, kept only when it differs from the name
  std::string chunk;           // chunk definition
  std::string property;        // chunk property or kind to count
  std::string argument;        // bracket argument; a literal column's text
  std::string until;           // the value ends at this marker
  std::string after;           // the value starts after this marker
  bool has_display = false;
  bool has_chunk = false;
  bool has_argument = false;
  uint32_t max_length = kColumnMaxLength;
  double minimum = kColumnMinimum;
  double maximum = kColumnMaximum;
  uint32_t flags = 0;

  // The title: the display name, else the name.
  const std::string& Title() const { return has_display ? display : name; }
};

using exportcolumn_set = std::vector<exportcolumn_info>;

// The four column sets of one run.
struct columnsets_info {
  LSXLsiSession* session = nullptr;
  exportcolumn_set main;
  exportcolumn_set prnt;
  exportcolumn_set resp;
  exportcolumn_set link;
  int dollar_items = 0;  // $-items are collected by the pre-pass too
  uint16_t format = 0;
};

// Ends the computations of a set's formula columns and empties it.
void ReleaseColumnSet(exportcolumn_set& set);
// Compiles a formula and starts its computation (ended with NotesFormulaEnd); 0 when it does not compile.
FORMULAHANDLE StartFormula(const std::string& text);

// Parses a field list into columns (appended to set). 0; 1028 for no or an empty list; 263 when memory runs out.
// dollarItems (may be null) is set when an item name begins with "$".
NotesStatus ParseFieldList(LSXLsiSession* session, uint16_t format, const char* list, exportcolumn_set* set,
                           int* dollarItems);

// Reads the columns "<prefix><n>Name/Type/Len/Formula" of a definition note for n from first while below end.
// 0; 1028 for a prefix that is null, empty or longer than 8 characters.
NotesStatus ReadColumnDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix, int first, int end,
                                  uint16_t format, exportcolumn_set* set);

// The item scan routine of the pre-pass (context: the columnsets_info): adds the item's name to the Main set in
// order, without duplicates.
NotesStatus CollectItemNames(WORD spare, WORD itemFlags, const char* name, WORD nameLength, const void* value,
                             DWORD valueLength, void* context);
// Marks the Main columns whose items are rich text or MIME parts in this note.
NotesStatus ResolveItemTypes(NOTEHANDLE note, columnsets_info* sets);

// Cleans a title by the rules of the format (JSON key, XML element name, CSV title).
std::string CleanColumnTitle(uint16_t format, const std::string& title);

// Escapes a template or chunk text for a JSON string written by the templates ("<br>" or "\\n" for line ends).
std::string EscapeTemplateText(const std::string& text, int plainLineBreaks, size_t limit);

// Replaces the "$$name" references of a template by the document's item values; the text stays below capacity.
// The new length.
uint16_t ExpandItemTemplate(LSXLsiSession* session, NOTEHANDLE note, std::string& text, uint16_t capacity,
                            uint16_t format, int plainLineBreaks);
// Replaces "@ChunkStr(name)" by the chunk's text property as a quoted formula constant (its quotation marks and
// backslashes always escaped) and "@ChunkNum(name)" by its number. The new length.
uint16_t SubstituteChunkStr(LSXLsiSession* session, ZeltoRTChunk* chunk, NOTEHANDLE note, std::string& text,
                            uint16_t capacity, uint16_t format, int plainLineBreaks);
// 1 when the condition (after substitution) evaluates to a non-zero number on the note, or is empty; else 0.
int EvaluateChunkCondition(LSXLsiSession* session, ZeltoRTChunk* chunk, NOTEHANDLE note, const char* formula,
                           uint16_t format, int plainLineBreaks);

// Passes the text of the named cache of the collection's session to the collection's text callback, segment by
// segment. Always 0.
uint16_t RaiseCacheAsText(ZeltoCollection* collection, const char* cacheName);

// The text callback that collects rendered text in the session cache "ActOnText".
uint16_t AppendCollectionTextToCache(ZeltoCollection* collection, const char* text, uint16_t length);

// 1 when the item holds an element of the filter's classes ("*" all, "+" buttons, action hotspots and OLE
// objects, digits one class each), its name copied into output (when given); 0 when none; 257 or 263.
NotesStatus ListSpecialElements(ZeltoRTItem* item, const char* filter, char* output);

// 1 when the name (case-sensitive) is a tag name of the HTML parser, else 0.
int IsHtmlTagName(const char* name);

// OutputToEvent=: true when the callback is on; *threshold 0 for "Yes" (every move), else the number's low 16
// bits raised to 2,048 or lowered to 64,382. "No", 0 and any other text: off.
bool ParseOutputToEvent(const char* value, uint16_t* threshold);

// The UNID text of a universal note id: 32 upper-case hexadecimal digits.
std::string UnidText(const void* unid);
