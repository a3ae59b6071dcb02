// Selector matching against the parsed tree, the style cascade and the property lookups of the HTML import.
//
// Lookup results are a text and an ownership flag: 0 for the stored value of a declaration (not to be released),
// 1 for a text made for the caller, who releases it with FreeCssValue. Callers set the flag to 0 beforehand.
#pragma once

#include <cstdint>
#include <string>

#include "import/htmldom.h"
#include "session/cssmodel.h"

struct htmlimport_info;

void FreeCssValue(const char* value);

// ---- matching ----
// The chain's subject part against the element: conditions with their kinds, the element name ("*" or none: any
// element), and the parts on the left through their combinators (descendant, child, adjacent sibling). With the
// exclude flags a condition on "id" / "class" fails the match; with the pseudo flag only parts with ":before" /
// ":after" match, without it only parts without.
int CssSelectorMatchesElement(const cssselector_info* chain, const htmlnode_info* element, int excludeId,
                              int excludeClass, int pseudo);
// The element must be a start or start-end tag with a name; a rule without chain matches.
int CssRuleMatchesElement(const cssrule_info* rule, const htmlnode_info* element, int excludeId, int excludeClass,
                          int pseudo);

// ---- lookups ----
// The value of property `name` in parsed declarations, directly or derived from the border, margin, padding and
// background shorthands.
const char* LookupCssDeclaration(const cssdeclarations_info* declarations, const char* name, int* owned);
// The value from the sheet's rules for the element: id rules, then class rules, then element rules; within a list
// the earlier rule, within a rule the first declaration.
const char* MatchStyleRules(const htmlnode_info* element, const char* name, int* owned, const csssheet_info* sheet);
// The element's inline style (parsed once and kept with the element), else the rules of the sheets. Nothing for a
// null element, an empty name, or a section content div.
const char* GetCssProperty(htmlnode_info* element, const char* name, int* owned, const csssheet_info* sheet,
                           const csssheet_info* sheet2);
// The property over the element (and, with inherit, its ancestors of the same family): first every visited node's
// inline style, then per node its style with the sheets, the attribute, and the four element names.
// *found: 0 nothing, 1 CSS, 2 the attribute, 3 to 6 the element name 1 to 4 (its name returned as a copy).
const char* StyleAttrElem(htmlnode_info* element, const char* property, const char* attribute, const char* name1,
                          const char* name2, const char* name3, const char* name4, uint16_t* found, int inherit,
                          int* owned, const csssheet_info* sheet, const csssheet_info* sheet2);
// The whole number at the start of the property's value (12px gives 12, auto 0), or the default.
int32_t GetCssNumber(htmlnode_info* element, const char* name, const csssheet_info* sheet,
                     const csssheet_info* sheet2, int32_t defaultValue);
// Appends name=<q>value<q> and a blank for each listed property (ended by a null entry) the element's CSS sets; the
// quote is one the value does not hold (ChooseQuoteChar); a value holding all four quotes is left out.
void AppendCssAttributes(htmlnode_info* element, const char* const* names, const csssheet_info* sheet,
                         const csssheet_info* sheet2, std::string& text);
// z-index other than the default, or position, left, top, bottom or right set (with useSheet the sheets count).
int IsPositionedElement(const htmlimport_info* info, htmlnode_info* element, int useSheet);
int IsSectionContentDiv(const htmlnode_info* element);
const char* GetSectionContentStyle(htmlnode_info* element, const char* name, int* owned);
int HasOnlyDefaultAttributes(const htmlnode_info* element);
// The head walker's link element: linked sheets are not fetched.
int ImportLinkElement(void* context, htmlimport_info* info, htmlnode_info* element, int depth);

// The element's parsed inline style (made and cached on first use), or null.
const cssdeclarations_info* InlineStyleOf(htmlnode_info* element);
