// Escaping of document text for each context it is written into. Each function appends the escaped form of
// length bytes to out. Text that passes through one of these cannot leave its context.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Element content: & < > as entity references.
void EscapeHtmlText(std::string& out, const char* text, size_t length);
// An attribute value quoted with quote ('"' or '\''): & < > and both quotation marks as references.
void EscapeHtmlAttribute(std::string& out, const char* text, size_t length, char quote = '"');
// A URL written into an attribute: blanks, controls, quotation marks, < > \ ` and bytes above 127
// percent-encoded; & as "&amp;". Everything else, reserved characters included, is kept.
void EscapeUrl(std::string& out, const char* text, size_t length);
// A CSS value (declaration value, class name part): anything but letters, digits, "-", "_", ".", "#", "%", "," and
// blank as a CSS escape ("\\HH "), so ; } < " ' and line ends never reach the style sheet raw.
void EscapeCssValue(std::string& out, const char* text, size_t length);
// A CSS string (face names, url() contents), without its quotation marks: \ " ' < > and controls as "\\HH ".
void EscapeCssString(std::string& out, const char* text, size_t length);
// A JSON string body (RFC 8259): the quotation mark, backslash, solidus and every control character.
void EscapeJsonString(std::string& out, const char* text, size_t length);
// A CSV field body: quotation marks doubled.
void EscapeCsvField(std::string& out, const char* text, size_t length);
// Quoted-printable of a text (no line wrapping): "=" and bytes outside 0x20..0x7E (but tab) as "=HH".
void EscapeQuotedPrintable(std::string& out, const char* text, size_t length);
// Appends text with every byte other than an ASCII letter, a digit or one of `keep` written as %HH (upper-case hex).
void PercentEncode(std::string& out, std::string_view text, std::string_view keep);
// Every byte outside 0x20..0x7E and & < > " ' as a decimal reference "&#NNN;".
void EscapeNumericReferences(std::string& out, const char* text, size_t length);
// A JavaScript string body inside an HTML script: \ ' " and controls escaped, < > & / as \u003C \u003E \u0026
// \/ so "</script>" and "<!--" never appear.
void EscapeJavaScriptString(std::string& out, const char* text, size_t length);
// The id anchors and links share for a name: letters and digits kept, anything else as "_HH" (upper-case hex),
// a name that does not start with a letter gets "a-" in front; so two different names never share an id.
void MakeElementId(std::string& out, const char* text, size_t length);
// The name an id of MakeElementId's form stands for (its "_HH" escapes read back, the "a-" in front dropped): true
// and the name when the id has exactly that form (a letter first, or "a-" and no letter first; only letters,
// digits and "_HH" with upper-case hex), false otherwise.
bool NameOfElementId(const char* id, std::string* name);
// A part of a file name inside an archive (an item or image resource name in a book): letters, digits, "-", "_"
// and "." kept, any other byte, a leading "." and a "." right after a "." as "_HH" (upper-case hex); so the part
// holds no "/", never reads "." or "..", and two different names stay apart.
void EscapeArchiveNamePart(std::string& out, const char* text, size_t length);
inline std::string ArchiveNamePart(const std::string& s) {
  std::string o;
  EscapeArchiveNamePart(o, s.data(), s.size());
  return o;
}

inline std::string EscapedHtmlText(const std::string& s) {
  std::string o;
  EscapeHtmlText(o, s.data(), s.size());
  return o;
}
