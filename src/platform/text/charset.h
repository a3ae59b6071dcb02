// Character sets and LMBCS text: the platform's text roles.
//
// Text inside the platform is LMBCS (see lmbcs.h for the byte form this platform writes and reads). Text in any
// other character set is named by a character-set id (CSID) and reached through a loaded character-set
// information: a 32-bit number, never 0, that stays valid until NotesUnloadCharset. The LMBCS information of
// NotesGetLmbcsCharset is permanent; unloading it does nothing.
//
// CSIDs understood (others give ERR_CHARSET from NotesLoadCharset):
//   171 UTF-8, 160 Unicode (UTF-16, low byte first), 32 ISO-8859-1, 31 US-ASCII, 256/257/258 LMBCS itself,
//   and through iconv: 170 UTF-7, 3303 EUC-KR, 23 EUC-JP, 26 Big5, 27 GBK (GB18030), 28 Shift-JIS (as Windows-31J:
//   0x5C and 0x7E are the ASCII backslash and tilde both ways; "¥" and "‾" are written as them),
//   33..40 ISO-8859-2..9, 64 IBM037, 80/81/82 windows-1250/1251/1252 (82 "ANSI"), 85 windows-1255, 144 Thai
//   (TIS-620), 2816 T.61, 3072 IBM856, 3276/3277 ISO-2022-JP, 3301 EUC-JP, 3302 EUC-TW, 3304 EUC-CN,
//   3306 IBM921, 3307 IBM922, 3308 KOI8-R, 3310 windows-1258, 3311 ISO-8859-10, 3314..3316 VISCII,
//   3338 TCVN, 3356/3357 ISO-8859-8; and from 0xF000 on, the sets iconv knows by name (NotesCharsetIdOfName).
//
// Lengths are 16-bit byte counts. A length of 0xFFFF (kTextNulTerminated) means "up to the terminating NUL".
// A character that has no form in the target character set is written as "?".
#pragma once

#include <cstdint>

#include "platform/api.h"

// Loaded character-set information; 0 is "none".
using NotesCharsetInfo = uint32_t;

constexpr uint16_t kTextNulTerminated = 0xFFFF;

// Character-set ids with a fixed meaning.
constexpr uint16_t CSID_ASCII = 31;
constexpr uint16_t CSID_ISO_8859_1 = 32;
constexpr uint16_t CSID_UNICODE = 160;  // UTF-16 little-endian ("two bytes, low byte first")
constexpr uint16_t CSID_UTF8 = 171;
constexpr uint16_t CSID_LMBCS = 256;
// The first id that NotesCharsetIdOfName gives a set known to iconv by name only.
constexpr uint16_t CSID_NAMED_FIRST = 0xF000;

// Control words of NotesTranslateCharset.
constexpr uint16_t kTranslateLmbcsToSet = 0x90;   // LMBCS -> the character set of the information
constexpr uint16_t kTranslateSetToLmbcs = 0x08;   // the character set of the information -> LMBCS
constexpr uint16_t kTranslateLmbcsToUtf8 = 0x30;  // LMBCS -> UTF-8 (whatever information is given)

// Collation flags of NotesCompareText.
constexpr uint16_t kCompareAccentSensitive = 0x0001;
constexpr uint16_t kCompareCaseSensitive = 0x0002;

// Native character set of NotesTranslateText (file names, zip entries, files written for the caller): UTF-8.
constexpr uint16_t kTranslateToNative = 0;
constexpr uint16_t kTranslateFromNative = 1;

extern "C" {

// The permanent information of LMBCS.
PLATFORM_API NotesCharsetInfo NotesGetLmbcsCharset(void);

// Loads the character set of csid into *info. ERR_CHARSET when the set is unknown or cannot be used here,
// ERR_BAD_ARGUMENT for a null info.
PLATFORM_API NotesStatus NotesLoadCharset(uint16_t csid, NotesCharsetInfo* info);

// The id of a character set that iconv knows by this name (letters, digits and ".-_:+()", at most 64 characters):
// the id of the table above when the name is the one iconv reads it by there ("KOI8-R" gives 3308), otherwise an
// id from 0xF000 on that this process gives the name (the same for the same name, without regard to case) and
// that NotesLoadCharset then loads. The ids from 0xF000 on hold only within the process. ERR_CHARSET for a name
// iconv does not know (or past 1,024 such names), ERR_BAD_ARGUMENT for a null name or result.
PLATFORM_API NotesStatus NotesCharsetIdOfName(const char* name, uint16_t* csid);

// Releases a loaded information. ERR_INVALID_HANDLE for an information that is not loaded.
PLATFORM_API NotesStatus NotesUnloadCharset(NotesCharsetInfo info);

// CSID of a loaded information (0 when it is not loaded).
PLATFORM_API uint16_t NotesCharsetId(NotesCharsetInfo info);

// Translates sourceLength bytes (a NUL in the source is translated like any character) according to control:
//   0x90 LMBCS -> the set of info; 0x08 the set of info -> LMBCS; 0x30 LMBCS -> UTF-8.
// *destLength holds the destination's capacity on entry and the bytes written on return; the output is not
// terminated. Only whole characters are written: when the translation does not fit, what fits is written and
// ERR_BUFFER_SMALL is returned; output in a set with shift states (ISO-2022-JP, UTF-7) then still ends in the
// set's initial state (ESC ( B for ISO-2022-JP), with as many whole characters as fit before it. Characters
// without a form in the target become "?".
PLATFORM_API NotesStatus NotesTranslateCharset(const void* source, uint16_t sourceLength, void* dest,
                                               uint16_t* destLength, uint16_t control, NotesCharsetInfo info);

// LMBCS <-> the native character set (UTF-8): mode kTranslateToNative or kTranslateFromNative; otherwise as
// NotesTranslateCharset.
PLATFORM_API NotesStatus NotesTranslateText(uint16_t mode, const void* source, uint16_t sourceLength, void* dest,
                                            uint16_t* destLength);

// Byte length of at most charCount characters (0xFFFF: all) of text in the set of info, within maxBytes bytes.
// With maxBytes 0xFFFF the text ends at its NUL and the NUL counts as a character (so the length of a whole
// terminated text includes its terminator). A character cut short by the end of the text counts with the bytes
// it has. ERR_BAD_ARGUMENT for a null text or result, ERR_INVALID_HANDLE for an unknown info, ERR_TOO_LARGE for a
// terminated text without a NUL in its first 65,535 bytes.
PLATFORM_API NotesStatus NotesCharBytes(NotesCharsetInfo info, const void* text, uint16_t maxBytes,
                                        uint16_t charCount, uint16_t* bytes);

// Number of characters in maxBytes bytes of text (0xFFFF: up to the NUL, which is not counted).
PLATFORM_API NotesStatus NotesCountChars(NotesCharsetInfo info, const void* text, uint16_t maxBytes,
                                         uint16_t* chars);

// True when a character of more than one byte starts with this byte in the set of info.
PLATFORM_API BOOL NotesIsLeadByte(NotesCharsetInfo info, uint8_t byte);

// Word test on the LMBCS character at text (at most bytesLeft bytes are read): 0 when it is a word character
// (a letter or a digit of any script), 1 when it is not (blank, punctuation, symbol, control, end of text).
PLATFORM_API BOOL NotesIsWordChar(const void* text, uint16_t bytesLeft);

// Compares two LMBCS texts: 0 when equal under the collation flags (kCompareAccentSensitive,
// kCompareCaseSensitive), otherwise negative or positive for sorting. Without a flag, "A" equals "a" and
// "é" equals "e". Letters compare by their base letter first, then by accent, then by case.
PLATFORM_API int NotesCompareText(const void* text1, uint16_t length1, const void* text2, uint16_t length2,
                                  uint16_t flags);

}  // extern "C"
