// Shared stored definitions of the platform: identities and times, item type words, item flags, note classes,
// open/update/delete flags, note header fields, fonts and colours, and the small fixed structures that are
// carried inside item values (file objects, MIME parts, view formats, text properties).
//
// All structures are packed, little-endian and have the same layout in memory as in a stored value, so a
// structure is read with le::Load<T>() / memcpy and written with le::Store(). Sizes and offsets that callers
// rely on are pinned with static_asserts. Values that are this platform's own choice are marked "(chosen)".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored records are little-endian; host must be too");

#pragma pack(push, 1)

// ---------------------------------------------------------------------------------------------------------------
// Identities and times
// ---------------------------------------------------------------------------------------------------------------

// TIMEDATE (api.h): 8 bytes, two 32-bit words (Innards[0] hundredths of a second since midnight UTC,
// Innards[1] day number with zone bits). Replica ids and database ids are TIMEDATEs; their text form is
// "%08X%08X" of Innards[1] then Innards[0].
static_assert(sizeof(TIMEDATE) == 8);

// Universal note id: two TIMEDATEs, File then Note (the Note part is the creation time).
// Text form "%08X%08X%08X%08X" of File.Innards[1], File.Innards[0], Note.Innards[1], Note.Innards[0].
struct UNIVERSALNOTEID {
  TIMEDATE File;
  TIMEDATE Note;
};
static_assert(sizeof(UNIVERSALNOTEID) == 16);
static_assert(offsetof(UNIVERSALNOTEID, Note) == 8);

// Originator id (note header field 2): the UNID first, then (chosen) the sequence number and its time.
struct ORIGINATORID {
  TIMEDATE File;
  TIMEDATE Note;
  uint32_t Sequence;
  TIMEDATE SequenceTime;
};
static_assert(sizeof(ORIGINATORID) == 28);
static_assert(offsetof(ORIGINATORID, Sequence) == 16);
static_assert(offsetof(ORIGINATORID, SequenceTime) == 20);

// A link to a note: replica id of its database, UNID of the view, UNID of the note. One entry of "$Links".
struct NOTELINK {
  TIMEDATE ReplicaID;
  UNIVERSALNOTEID View;
  UNIVERSALNOTEID Note;
};
static_assert(sizeof(NOTELINK) == 40);
static_assert(offsetof(NOTELINK, View) == 8);
static_assert(offsetof(NOTELINK, Note) == 24);

// NOTEID (api.h): 32-bit; 0 = a note never saved; bit 0x80000000 marks a category row of a view.
constexpr NOTEID kNoteIdCategory = 0x80000000u;
// Special note id of a database's design collection.
constexpr NOTEID kNoteIdDesignCollection = 0xFFFF0020u;

// ---------------------------------------------------------------------------------------------------------------
// Item type words (the 16-bit word in front of every item value)
// ---------------------------------------------------------------------------------------------------------------
constexpr NotesItemType TYPE_INVALID_OR_UNKNOWN = 0;
constexpr NotesItemType TYPE_COMPOSITE = 1;  // rich text: CD records
constexpr NotesItemType TYPE_OBJECT = 3;     // "$FILE": FILEOBJECT + name
constexpr NotesItemType TYPE_NOTEREF_LIST = 4;
constexpr NotesItemType TYPE_VIEW_FORMAT = 5;
constexpr NotesItemType TYPE_MIME_PART = 25;
constexpr NotesItemType TYPE_NUMBER = 0x0300;
constexpr NotesItemType TYPE_NUMBER_RANGE = 0x0301;
constexpr NotesItemType TYPE_TIME = 0x0400;
constexpr NotesItemType TYPE_TIME_RANGE = 0x0401;
constexpr NotesItemType TYPE_TEXT = 0x0500;
constexpr NotesItemType TYPE_TEXT_LIST = 0x0501;
constexpr NotesItemType TYPE_FORMULA = 0x0600;

// ---------------------------------------------------------------------------------------------------------------
// Item flags (NotesAppendItem)
// ---------------------------------------------------------------------------------------------------------------
constexpr uint16_t kItemSigned = 0x0001;
constexpr uint16_t kItemSealed = 0x0002;
constexpr uint16_t kItemSummary = 0x0004;
constexpr uint16_t kItemReadWriters = 0x0020;
constexpr uint16_t kItemNames = 0x0040;
constexpr uint16_t kItemPlaceholder = 0x0100;
constexpr uint16_t kItemProtected = 0x0200;
constexpr uint16_t kItemReaders = 0x0400;

// ---------------------------------------------------------------------------------------------------------------
// Note classes and the special-note flag
// ---------------------------------------------------------------------------------------------------------------
constexpr uint16_t kNoteClassDocument = 0x0001;
constexpr uint16_t kNoteClassForm = 0x0004;
constexpr uint16_t kNoteClassView = 0x0008;
constexpr uint16_t kNoteClassIcon = 0x0010;
constexpr uint16_t kNoteClassDesign = 0x0020;
constexpr uint16_t kNoteClassFilter = 0x0200;  // also script libraries
constexpr uint16_t kNoteClassField = 0x0400;
constexpr uint16_t kNoteClassDefault = 0x8000;  // "the default one of its class" (NotesGetSpecialNoteId)

// ---------------------------------------------------------------------------------------------------------------
// Open, update and delete flags
// ---------------------------------------------------------------------------------------------------------------
constexpr uint32_t kOpenSummary = 0x00000001;          // summary items only
constexpr uint32_t kOpenExpand = 0x0100;               // the usual open
constexpr uint32_t kOpenResponseIdTable = 0x1000;      // also load header field 12
constexpr uint32_t kOpenRawMime = 0x02000000;          // MIME parts as stored
constexpr uint16_t kUpdateForce = 0x0001;
constexpr uint16_t kUpdateNoHooks = 0x8000;            // the add-in ignores updates carrying it
constexpr uint16_t kDeleteForce = 0x0001;
constexpr uint16_t kDeleteNoStub = 0x0200;

// Attach encodings and extract flags.
constexpr uint16_t kAttachStreamNoCompress = 0x0900;
constexpr uint16_t kExtractFlag100 = 0x0100;

// Note header fields (NotesGetNoteHeader / NotesSetNoteHeader).
constexpr uint16_t kNoteFieldDatabase = 0;
constexpr uint16_t kNoteFieldId = 1;
constexpr uint16_t kNoteFieldOriginatorId = 2;
constexpr uint16_t kNoteFieldClass = 3;
constexpr uint16_t kNoteFieldModified = 4;
constexpr uint16_t kNoteFieldResponseIds = 12;

// ---------------------------------------------------------------------------------------------------------------
// Fonts and colours
// ---------------------------------------------------------------------------------------------------------------

// Four bytes: face id, attribute bits, palette colour index, point size. Faces 0-4 are the standard faces,
// 4 being the monospace face. As a 32-bit number (FontIdToU32) the face is the low byte.
struct FONTID {
  uint8_t Face;
  uint8_t Attrib;
  uint8_t Color;
  uint8_t PointSize;
};
static_assert(sizeof(FONTID) == 4);
constexpr uint8_t kFaceRoman = 0;
constexpr uint8_t kFaceSwiss = 1;
constexpr uint8_t kFaceMonospace = 4;
constexpr uint8_t kFontBold = 0x01;
constexpr uint8_t kFontItalic = 0x02;
constexpr uint8_t kFontUnderline = 0x04;
constexpr uint8_t kFontStrike = 0x08;
constexpr uint8_t kFontSuper = 0x10;
constexpr uint8_t kFontSub = 0x20;
constexpr uint8_t kFontEffect = 0x80;
inline uint32_t FontIdToU32(FONTID f) {
  return static_cast<uint32_t>(f.Face) | (static_cast<uint32_t>(f.Attrib) << 8) |
         (static_cast<uint32_t>(f.Color) << 16) | (static_cast<uint32_t>(f.PointSize) << 24);
}
inline FONTID FontIdFromU32(uint32_t v) {
  return FONTID{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
}

// Six bytes: flags, red, green, blue, spare. As a number a colour is 0x00BBGGRR (red in the low byte).
struct COLOR_VALUE {
  uint16_t Flags;
  uint8_t Red;
  uint8_t Green;
  uint8_t Blue;
  uint8_t Spare;
};
static_assert(sizeof(COLOR_VALUE) == 6);
static_assert(offsetof(COLOR_VALUE, Red) == 2);
constexpr uint16_t kColorRGB = 0x0001;
constexpr uint16_t kColorNone = 0x0004;
constexpr uint16_t kColorSystem = 0x0008;
constexpr uint16_t kColorGradient = 0x0010;
inline uint32_t ColorValueToRGB(const COLOR_VALUE& c) {
  return static_cast<uint32_t>(c.Red) | (static_cast<uint32_t>(c.Green) << 8) |
         (static_cast<uint32_t>(c.Blue) << 16);
}

// One entry of a font table: face id, family (pitch and family), 32-character face name (NUL-padded).
struct CDFACE {
  uint8_t Face;
  uint8_t Family;
  char Name[32];
};
static_assert(sizeof(CDFACE) == 34);
static_assert(offsetof(CDFACE, Name) == 2);

// ---------------------------------------------------------------------------------------------------------------
// Structures carried in item values
// ---------------------------------------------------------------------------------------------------------------

// File object of a "$FILE" value: type word 3, FILEOBJECT, then the name (LMBCS, not terminated).
struct FILEOBJECT {
  uint16_t ObjectType;       // 0
  uint32_t ObjectID;         // 2
  uint16_t FileNameLength;   // 6
  uint16_t HostType;         // 8  (chosen)
  uint16_t CompressionType;  // 10 (0 none)
  uint16_t FileAttributes;   // 12 (chosen)
  uint16_t Flags;            // 14 (chosen)
  uint32_t FileSize;         // 16
  TIMEDATE FileCreated;      // 20 (chosen)
  TIMEDATE FileModified;     // 28 (chosen)
};
static_assert(sizeof(FILEOBJECT) == 36);
static_assert(offsetof(FILEOBJECT, ObjectID) == 2);
static_assert(offsetof(FILEOBJECT, FileNameLength) == 6);
static_assert(offsetof(FILEOBJECT, CompressionType) == 10);
static_assert(offsetof(FILEOBJECT, FileSize) == 16);

// MIME part header: a MIME part value is type word 25, MIME_PART, boundary, headers, body.
struct MIME_PART {
  uint16_t Version;         // 0
  uint32_t Flags;           // 2
  uint8_t PartType;         // 6 (2 = body part)
  uint8_t Spare;            // 7
  uint16_t ByteCount;       // 8 boundary + headers + body
  uint16_t BoundaryLength;  // 10
  uint16_t HeadersLength;   // 12
  uint16_t Spare2;          // 14
  uint32_t Spare3;          // 16
};
static_assert(sizeof(MIME_PART) == 20);
static_assert(offsetof(MIME_PART, Flags) == 2);
static_assert(offsetof(MIME_PART, PartType) == 6);
static_assert(offsetof(MIME_PART, ByteCount) == 8);
static_assert(offsetof(MIME_PART, BoundaryLength) == 10);
static_assert(offsetof(MIME_PART, HeadersLength) == 12);
constexpr uint32_t kMimePartHasHeaders = 0x0002;
constexpr uint32_t kMimePartBodyInObject = 0x0010;
constexpr uint8_t kMimePartBody = 2;

// "$ViewFormat" (type word 5): VIEW_FORMAT_HEADER, VIEW_TABLE_FORMAT, one VIEW_COLUMN_FORMAT per column, the
// columns' variable data (item name, title, compiled formula, constant value per column), VIEW_TABLE_FORMAT2.
// (chosen) layouts; the readers rely on version 1, the flag bits 0xF0 clear, the column count, the two column
// flag words, display width, font id, the four lengths and the title font at the start of VIEW_TABLE_FORMAT2.
struct VIEW_FORMAT_HEADER {
  uint8_t Version;  // 1
  uint8_t Flags;    // 0x01 show responses in a hierarchy; 0xF0 must be clear
  uint16_t Reserved;
};
static_assert(sizeof(VIEW_FORMAT_HEADER) == 4);
constexpr uint8_t kViewFormatVersion = 1;
constexpr uint8_t kViewFormatHierarchy = 0x01;

struct VIEW_TABLE_FORMAT {
  uint16_t Columns;
  uint16_t Flags;
  uint32_t Reserved;
};
static_assert(sizeof(VIEW_TABLE_FORMAT) == 8);

struct VIEW_COLUMN_FORMAT {
  uint16_t Flags1;  // 0x0001 sorted, 0x0002 categorized, 0x0008 descending, 0x0010 response only, 0x0040 icon
  uint16_t Flags2;  // 0x003C totals
  uint16_t DisplayWidth;
  FONTID FontID;
  uint16_t ItemNameLength;
  uint16_t TitleLength;
  uint16_t FormulaLength;
  uint16_t ConstantValueLength;
  uint16_t Reserved;
};
static_assert(sizeof(VIEW_COLUMN_FORMAT) == 20);
static_assert(offsetof(VIEW_COLUMN_FORMAT, FontID) == 6);
constexpr uint16_t kColumnSorted = 0x0001;
constexpr uint16_t kColumnCategory = 0x0002;
constexpr uint16_t kColumnDescending = 0x0008;
constexpr uint16_t kColumnResponse = 0x0010;
constexpr uint16_t kColumnIcon = 0x0040;
constexpr uint16_t kColumnTotals = 0x003C;

struct VIEW_TABLE_FORMAT2 {
  FONTID TitleFont;
  FONTID RowFont;
  uint32_t Reserved[2];
};
static_assert(sizeof(VIEW_TABLE_FORMAT2) == 16);

// Position in a collection: level, minimum level, maximum level, 32 row numbers.
struct COLLECTIONPOSITION {
  uint16_t Level;
  uint8_t MinLevel;
  uint8_t MaxLevel;
  uint32_t Tumbler[32];
};
static_assert(sizeof(COLLECTIONPOSITION) == 132);

// Text list value (after the type word): u16 count, count x u16 lengths, the texts. Range value header:
// u16 list-entry count, u16 range-entry count.
struct LIST_HEADER {
  uint16_t ListEntries;
};
struct RANGE_HEADER {
  uint16_t ListEntries;
  uint16_t RangeEntries;
};
static_assert(sizeof(RANGE_HEADER) == 4);

#pragma pack(pop)
