// State the walkers of the HTML import share: the text font (the item's default text header), the run's
// paragraph records, text translation and the text-run converter.
#pragma once

#include <cstdint>
#include <string>

#include "import/htmldom.h"
#include "platform/api.h"

struct alter_info;
struct htmlimport_info;

// The 8-byte text header whose FONTID (bytes 4 to 7: face, attributes, colour, size) is the import's text font:
// the target item's default text header (a header of the run's own when the run has no item).
uint8_t* ImportTextHeader(alter_info* ai);
inline uint8_t* ImportTextFont(alter_info* ai) { return ImportTextHeader(ai) + 4; }

// The paragraph-definition id the next CDPABREFERENCE names.
uint16_t PabRefId(const alter_info* ai);
void SetPabRefId(alter_info* ai, uint16_t id);

// UTF-8 text into LMBCS (appended to out); invalid sequences are carried as the translator makes them.
void Utf8ToLmbcs(const char* text, size_t length, std::string& out);

// One text node into text runs at the import's cursor (fonts from the enclosing elements and CSS). 0, or the status
// of the first record that could not be appended.
NotesStatus ConvertTextRun(alter_info* ai, htmlimport_info* info, htmlnode_info* node);
// Sets the text font to the one the text node's elements give it, writing nothing (the font of a paragraph that
// holds no text of its own, as its text would have).
void TextFontOfNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node);
// Writes a line break as a run of its own in the font the node's elements give it, with the colour record its text
// would take. 0, or the status of the first record that could not be appended.
NotesStatus LineBreakRunOfNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node);
// Point size of an HTML font size ("3", "+2", "-1"): number and sign character as the value gives them.
uint8_t FontSizeFromHtmlSize(const htmlimport_info* info, int number, char sign, uint8_t current);
// Point size of a CSS font-size keyword (xx-small ... xx-large, smaller, larger).
uint8_t FontSizeFromKeyword(const htmlimport_info* info, const char* keyword, uint8_t current);
// Point size of a CSS font-size value (px, pt, pc, em, keywords, percent, plain numbers), at most 255.
uint8_t FontSizeFromCss(const htmlimport_info* info, const char* value, uint8_t current);

// The face id of a font element's face attribute (standard face names, the import's face cache, the item's font table).
uint8_t FaceOfFontElementName(alter_info* ai, htmlimport_info* info, const char* value);

// The head walker: style sheets, title and meta items.
void ConvertHeadNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth);
