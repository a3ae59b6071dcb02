// CSS lengths of the HTML import, and the paragraph and border settings an element's CSS and attributes give.
// Settings are property-string texts (" Name='value'"); every CSS value is quoted with a quote character it does
// not hold, and a value holding all four quote characters is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "import/htmldom.h"

struct htmlimport_info;

constexpr int kAccumulateNearest = 0;
constexpr int kAccumulateTotal = 2;

// A CSS length in inches; `defaultValue` when the text is no length (the unit must lie in the first word).
float CssLengthToInches(const htmlimport_info* info, const char* text, float defaultValue);
// A CSS length in whole pixels (rounded to the nearest, within 16 bits); `defaultValue` when it is no length.
int16_t CssLengthToPixels(const htmlimport_info* info, const char* text, int16_t defaultValue);
// Inches of a length property over the element and its ancestors: the nearest value, or the total.
float AccumulateCssLength(const htmlimport_info* info, htmlnode_info* element, const char* property, int mode,
                          int stopAtCell);
// The paragraph-definition settings of a block element (out is replaced). `bordered`: the block writes its border
// record (CalcBorderSetFromHTML), whose left padding its left margin then leaves out.
void BuildParagraphStyle(const htmlimport_info* info, htmlnode_info* element, std::string& out,
                         bool bordered = false);
// The border-set settings of an element (out is replaced); with skipZero, sides whose width begins with "0" are
// left out.
void CalcBorderSetFromHTML(const htmlimport_info* info, htmlnode_info* element, std::string& out, int skipZero);
// Appends CellBorderColor= and CellBorderStyle= from the CSS of a table's rows and cells; 1 when both are in text.
int BuildCellBorderStyle(const htmlimport_info* info, htmlnode_info* element, std::string& text);
// Appends " <name>=<q>value<q>" (the quote one the value does not hold); nothing for a value holding all four.
void AppendQuotedSetting(std::string& out, const char* name, const char* value);
// Appends "<name><q>value<q> " (name ends with "="), the quote chosen the same way; nothing for a value holding all
// four quotes.
void AppendQuotedOption(std::string& out, std::string_view name, std::string_view value);
