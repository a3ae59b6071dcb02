// Property strings, comma lists and list joiners.
//
// An option text is a run of settings "Name=value". A name is looked up as the caller spells it (normally with its
// equals sign), ignoring ASCII case; a match counts at the start of the text or after a character that is neither
// an ASCII letter, a digit nor one of the four quote characters ' " | ~ (judged as the C locale does: bytes above
// 127 are never letters or digits). A value that starts with a quote character runs to the next occurrence of the
// same character; otherwise it runs to the next blank or the end of the text. A present but empty value counts as
// present.
//
// The readers work in place on the caller's text, write only into the caller's buffer and allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/api.h"

class LSXLsiSession;

// Limits of the readers: option values go into a 4,096-byte scratch buffer; yes/no and numbers use 10 characters.
constexpr uint16_t kPropertyStringLimit = 4095;
constexpr uint16_t kPropertyShortLimit = 10;

// ---- searching ----

// First occurrence of pattern in text, ignoring ASCII case; null for a null text or pattern or an empty text.
const char* FindTextNoCase(const char* text, const char* pattern);
char* FindTextNoCase(char* text, const char* pattern);

// First occurrence of name (ignoring case) at the very start of the text, or after a character that is neither a
// letter, a digit nor an underscore and followed by no letter or digit. Null when none, or either text is null/empty.
const char* FindWholeIdentifier(const char* text, const char* name);

// 1 when the first occurrence of the property name in a style text (at its start, or after a character that is
// neither a letter, a digit nor a hyphen) is followed, after any blanks, by a colon; else 0.
int HasCssDeclaration(const char* style, const char* property);

// 1 when text[0..textLength) equals one whole element of the comma list list[0..listLength) (case-sensitive).
int IsInCommaList(const char* list, uint16_t listLength, const char* text, uint16_t textLength);

// The quote character a value written into an option text can take: the first of ', " and | that does not occur
// in the first `length` bytes of text; ~ when all three occur.
char ChooseQuoteChar(const char* text, int length);

// ---- readers ----

// 1 when the setting is present: its value, at most limit characters, NUL-terminated in buffer (which holds
// limit + 1 bytes). 0 when absent or when text or name is null or empty; the buffer is then unchanged.
int GetPropertyValue(const char* text, const char* name, char* buffer, uint16_t limit);

// GetPropertyValue without a copy: true when the setting is present, *value then the first at most limit
// characters of its value where they stand in text; false when absent or when text or name is null or empty.
bool FindPropertyValue(const char* text, const char* name, std::string_view* value, uint16_t limit);

// GetPropertyValue with the limit 4,095: buffer holds 4,096 bytes (the session's first scratch buffer as a rule).
int GetPropertyString(const char* text, const char* name, char* buffer);

// Yes/no setting read with the limit 10 (buffer holds 11 bytes). Default on (non-zero): 0 only when the value is
// "No", else the default. Default off: 1 only when the value is "Yes", else 0. Absent or empty gives the default.
int GetPropertyYesNo(const char* text, const char* name, char* buffer, int defaultValue);

// Number setting read with the limit 10 as a C decimal number and taken as 16 bits unsigned; set to maximum when
// not below it, to minimum when not above it. Absent or empty gives the default.
uint16_t GetPropertyWordInRange(const char* text, const char* name, char* buffer, uint16_t minimum, uint16_t maximum,
                                uint16_t defaultValue);

// The flags with mask set when the value equals onWord (null = "Yes"), cleared when it equals offWord or, with no
// offWord, when it is anything else (empty included); unchanged when absent, or for any other value when offWord is
// given. Words are compared ignoring ASCII case. The value is read with the limit 4,095 (buffer holds 4,096 bytes).
uint32_t SetFlagFromPropertyValue(const char* text, const char* name, char* buffer, uint32_t mask, uint32_t flags,
                                  const char* onWord, const char* offWord);

// The flags with mask set on "Yes", cleared on "No", unchanged otherwise (absent or empty included). Limit 10.
uint32_t SetFlagFromPropertyYesNo(const char* text, const char* name, char* buffer, uint32_t mask, uint32_t flags);

// Removes the setting from the text in place, then trims trailing blanks and line feeds. 1 when found, else 0.
// Here a match counts at the start or after any character that is not a letter or digit (quotes included).
int RemoveProperty(char* text, const char* name);

// A tracked copy (TrackedStrDup with line and label) of the setting's value, read with GetPropertyString into the
// session's first scratch buffer; null when the setting is missing, its value empty, or no memory is left.
char* DupPropertyValue(LSXLsiSession* session, int line, const char* label, const char* text, const char* name);

// ---- list joiners ----

// Joins the entries of a platform text list (16-bit count, the 16-bit lengths, the texts; no type word) into
// buffer with separator (null = ";"; an empty separator joins with one NUL byte), stopping at the entry that does
// not fit in size bytes. Returns the joined length, or the error number (status & 0x3FFF) of a failed entry read:
// callers that must tell the two apart use JoinTextListStatus.
uint16_t JoinTextList(const void* list, char* buffer, const char* separator, uint16_t size);
// joined (when given) receives the number of entries joined, so a caller can tell a list cut short.
NotesStatus JoinTextListStatus(const void* list, char* buffer, const char* separator, uint16_t size,
                               uint16_t* length, uint16_t* joined = nullptr);

// As JoinTextList, each entry translated from LMBCS into the output character set (outputInfo); the separator must
// be given. With either character-set information 0 it is JoinTextList.
uint16_t JoinTextListTranslated(const void* list, char* buffer, const char* separator, uint16_t size,
                                uint32_t outputInfo, uint32_t lmbcsInfo);
NotesStatus JoinTextListTranslatedStatus(const void* list, char* buffer, const char* separator, uint16_t size,
                                         uint32_t outputInfo, uint32_t lmbcsInfo, uint16_t* length,
                                         uint16_t* joined = nullptr);

// Writes a UNID list (16-bit count, then 16-byte UNIDs) as "%08lX%08lX%08lX%08lX" texts joined by separator
// (null = ","). Writes whole UNIDs only while they fit in size bytes with the terminator; the text is always
// terminated when size > 0. Returns its length.
uint32_t FormatUNIDList(const void* list, char* buffer, const char* separator, uint32_t size);

// ---- formula results as text ----

// Evaluates a formula (text, or compiled when compiled is set) on a note, or goes on with a running evaluation,
// and writes the result as text into buffer (appending to its present text when append is set). resultType gets
// the result's data type. 0x404 for a null note or buffer, size 0, or no formula and no running evaluation;
// 0x409 when the text does not fit (nothing is written past size bytes); else the platform's status.
NotesStatus EvaluateFormulaText(LSXLsiSession* session, uint32_t note, const void* formula, uint16_t formulaLength,
                                uint32_t runningEvaluation, uint16_t* resultType, char* buffer, uint32_t size,
                                int append, uint16_t timeStyle, int compiled);
