// The style-sheet model: a sheet of rules, each rule a chain of selectors (element, combinator and conditions such
// as "class") with the paragraph definition, font and colour a named style carries. The renderer fills a sheet
// from the named styles of rich text; the HTML import matches elements against sheets.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCssNameSize = 64;  // 63 characters

struct csscondition_info {
  char name[kCssNameSize];   // "class", "id", or an attribute name
  char value[kCssNameSize];
  uint8_t word_match;        // 1: the value is one word of the attribute's blank-separated words
  csscondition_info* next;
};

struct cssselector_info {
  char element[kCssNameSize];  // empty: any element
  uint8_t combinator;          // 0 none (descendant), 1 child, 2 adjacent
  csscondition_info* conditions;
  cssselector_info* next;
};

struct cssrule_info {
  cssselector_info* selectors;
  uint16_t pab_id;      // the named style's paragraph definition
  uint32_t font_id;     // its FONTID as a 32-bit number (0: none)
  uint32_t color;       // its colour as 0x00BBGGRR (0: none)
  cssrule_info* next;
};

struct csssheet_info {
  cssrule_info* rules;
  uint32_t rule_count;
};

csssheet_info* NewCssSheet();
cssrule_info* NewCssRule();
// A selector for the element (names are cut to 63 characters); null when memory runs out.
cssselector_info* InitCssSelector(const char* element, uint8_t combinator);
// 0, or 263 when memory runs out.
int AddCssSelectorCondition(cssselector_info* selector, const char* name, const char* value, uint8_t wordMatch);
// Inserts the rule after the last rule whose first selector's element sorts at or before its own.
void AddCssRuleByElement(csssheet_info* sheet, cssrule_info* rule);
void FreeCssSelector(cssselector_info* selector);
void FreeCssRule(cssrule_info* rule);
void FreeCssSheet(csssheet_info* sheet);
// The element of the rule's first selector ("" when none) and its "class" condition ("" when none).
const char* CssRuleElement(const cssrule_info* rule);
const char* CssRuleClass(const cssrule_info* rule);
