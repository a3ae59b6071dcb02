// The style-sheet model: a sheet of rules, each rule a chain of selectors (element, combinator and conditions such
// as "class") with the declaration text of its block, or the paragraph definition, font and colour a named style
// carries. The renderer fills a sheet from the named styles of rich text; the style-sheet parser fills one from CSS
// text; the HTML import matches elements against sheets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCssNameSize = 128;          // 127 characters
constexpr uint32_t kCssDeclarationLimit = 4096;  // bytes of one declaration block

// Condition kinds.
constexpr uint16_t kCssAttrExists = 1;   // [name]
constexpr uint16_t kCssAttrEquals = 2;   // #id, [name=value]
constexpr uint16_t kCssAttrWord = 3;     // .class, [name~=value]
constexpr uint16_t kCssAttrPrefix = 4;   // [name|=value]
constexpr uint16_t kCssPseudoBefore = 5; // :before
constexpr uint16_t kCssPseudoAfter = 6;  // :after

// Combinators: how a selector part relates to the part on its left (its `next`).
constexpr uint8_t kCssDescendant = 0;
constexpr uint8_t kCssChild = 1;
constexpr uint8_t kCssAdjacent = 2;

struct csscondition_info {
  char name[kCssNameSize];   // "class", "id", an attribute name, "before" or "after"
  char value[kCssNameSize];
  uint8_t word_match;        // 1: the value is one word of the attribute's blank-separated words (kind 3)
  uint8_t has_value;         // kinds 2 to 4 keep a value (kind 2 even an empty one)
  uint16_t kind;             // kCssAttrExists ... kCssPseudoAfter
  csscondition_info* next;
};

// One compound part of a selector. A chain is stored subject first: the head is the part that must match the
// element itself, and each `next` stands one step to the left in the selector text.
struct cssselector_info {
  char element[kCssNameSize];    // empty: any element
  uint8_t combinator;            // kCssDescendant, kCssChild, kCssAdjacent (towards `next`)
  csscondition_info* conditions; // kinds 1 to 4, newest first
  csscondition_info* pseudo;     // kinds 5 and 6, newest first
  cssselector_info* next;
};

// A declaration text split into name and value pairs: sorted by name (case ignored), each name once (the first
// declaration of a name stays).
struct cssdeclaration_info {
  const char* name;
  const char* value;
};
struct cssdeclarations_info {
  uint32_t count;
  cssdeclaration_info* items;   // count entries, sorted
  char* storage;
};

struct cssrule_info {
  cssselector_info* selectors;
  uint16_t pab_id;      // the named style's paragraph definition
  uint32_t font_id;     // its FONTID as a 32-bit number (0: none)
  uint32_t color;       // its colour as 0x00BBGGRR (0: none)
  char* declarations;   // the inside of the braces (owned, terminated; null: none)
  uint32_t declarations_length;
  cssrule_info* next;
  cssdeclarations_info* parsed;  // the declarations split, made at the first lookup that reaches the rule
};

// Three rule lists: `rules` holds the rules filed by element (and every rule of the renderer's named styles), the
// other two the rules whose subject's newest condition is an id or a class, sorted by that value.
struct csssheet_info {
  cssrule_info* rules;
  cssrule_info* id_rules;
  cssrule_info* class_rules;
  uint32_t rule_count;
  // The matcher's index of the rules by their keys, made at its first lookup and made again when rules were added
  // since (owned; freed with the sheet through free_match_index).
  void* match_index;
  void (*free_match_index)(void* index);
};

// Splits a declaration text at the semicolons outside quotes: each piece a name, a colon and a value (blanks, tabs
// and line ends around the name and the value dropped); reading stops at the first piece without a colon. Null
// for an empty text or when memory runs out.
cssdeclarations_info* ParseCssDeclarations(const char* text, uint32_t length);
void FreeCssDeclarations(cssdeclarations_info* declarations);
// The declaration of the name (case ignored), or null.
const cssdeclaration_info* FindCssDeclaration(const cssdeclarations_info* declarations, const char* name);
// The value of the last declaration of the name (case ignored) with a value in a declaration text, split as
// ParseCssDeclarations splits it (which keeps the first): false when there is none.
bool LastCssDeclaration(const char* text, const char* name, std::string& value);

csssheet_info* NewCssSheet();
cssrule_info* NewCssRule();
// A selector for the element (a name over 127 characters is cut); null when memory runs out.
cssselector_info* InitCssSelector(const char* element, uint8_t combinator);
// 1 when the condition was added, 0 when it was refused (nothing added): an absent or empty name, a name or value
// over 127 characters, kind 3 or 4 with an empty value, a kind outside 1 to 6, memory short. Kinds 1 to 4 go to the
// head of the conditions, 5 and 6 to the head of the pseudo conditions; kinds 1, 5 and 6 keep no value.
int AddCssSelectorCondition(cssselector_info* selector, const char* name, const char* value, uint16_t kind);
// The declaration text becomes a copy of exactly `length` bytes / grows by one blank and them. Nothing happens for
// an absent text, a length of 0 or one over 4,096 bytes. 1 when the text changed.
int SetCssRuleDeclarations(cssrule_info* rule, const char* text, uint32_t length);
int AppendCssRuleDeclarations(cssrule_info* rule, const char* text, uint32_t length);
// Files the rule by its subject's newest condition: an id (kind 2, named "id", with a value) in the id list, a
// class (kind 3, "class", with a value) in the class list, any other rule in the element list. Nothing for a rule
// without selector chain.
void AddCssRule(csssheet_info* sheet, cssrule_info* rule);
void AddCssRuleById(csssheet_info* sheet, cssrule_info* rule);
void AddCssRuleByClass(csssheet_info* sheet, cssrule_info* rule);
// Inserts the rule into the element list, sorted by its subject's element name without regard to case; a rule
// without element name goes directly after the head.
void AddCssRuleByElement(csssheet_info* sheet, cssrule_info* rule);
// 1 when the two chains are equal part by part (combinator, element name without regard to case, the same
// conditions in any order; the pseudo conditions too unless ignorePseudo), else 0.
int CssSelectorEquals(const cssselector_info* a, const cssselector_info* b, int ignorePseudo);
// The rule of the sheet whose chain equals the given one, or null (always null for a chain whose subject has no
// element name and no id or class key).
cssrule_info* FindCssRule(const csssheet_info* sheet, const cssselector_info* chain, int ignorePseudo);
void FreeCssSelector(cssselector_info* selector);
void FreeCssRule(cssrule_info* rule);
void FreeCssSheet(csssheet_info* sheet);
// The element of the rule's first selector ("" when none) and its "class" condition ("" when none).
const char* CssRuleElement(const cssrule_info* rule);
const char* CssRuleClass(const cssrule_info* rule);
