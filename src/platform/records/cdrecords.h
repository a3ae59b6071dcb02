// Rich-text (CD) records: header forms, signatures, the signature -> structure-type table with host sizes, and
// packed structs of the records whose fields the system reads or writes.
//
// A rich-text value is the type word 1 followed by records. Each record starts with a header in one of three
// forms, told apart by the high byte of the first little-endian 16-bit word:
//   0x00  long form:  signature = the whole word, length = u32 at byte 2 (6-byte header)
//   0xFF  word form:  signature = the whole word, length = u16 at byte 2 (4-byte header); a u16 of 0 there
//                     means the length is the u32 at byte 2
//   other byte form:  signature = the low byte, length = the high byte (2-byte header)
// The length counts the whole record; a record of odd length is followed by one pad byte.
//
// Stored (canonical) form and host form are identical on this platform: every struct below is packed and
// little-endian, and NotesOdsLength(type) equals the host size of the table. Signatures are written as the
// record's signature value (one byte for byte-form records, the whole word otherwise).
// Offsets noted "(chosen)" are this platform's choice inside the stated size; all others are fixed by callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "platform/records/le.h"
#include "platform/records/types.h"

// ---------------------------------------------------------------------------------------------------------------
// Header forms
// ---------------------------------------------------------------------------------------------------------------
enum class CdForm : uint8_t { Byte = 1, Word = 2, Long = 3 };

#pragma pack(push, 1)
struct CdByteHeader {
  uint8_t Signature;
  uint8_t Length;
};
struct CdWordHeader {
  uint16_t Signature;
  uint16_t Length;
};
struct CdLongHeader {
  uint16_t Signature;
  uint32_t Length;
};
#pragma pack(pop)
static_assert(sizeof(CdByteHeader) == 2 && sizeof(CdWordHeader) == 4 && sizeof(CdLongHeader) == 6);

// Largest record lengths: a record of kCdRecordCutLength bytes or more is cut to kCdRecordMaxLength.
constexpr uint32_t kCdRecordMaxLength = 64894;
constexpr uint32_t kCdRecordCutLength = 65406;

// A decoded record header.
struct CdHeader {
  uint16_t signature = 0;
  uint32_t length = 0;      // whole record, header included
  uint8_t header_size = 0;  // 2, 4 or 6
  CdForm form = CdForm::Byte;
};

// Decodes the header at p, of which `avail` bytes are readable. Returns false when the header itself does not
// fit into `avail` bytes (nothing past p + avail is read). The length is not checked against `avail`.
inline bool CdDecodeHeader(const void* p, size_t avail, CdHeader* out) {
  if (avail < 2) return false;
  const uint16_t w = le::U16(p, 0);
  const uint8_t high = static_cast<uint8_t>(w >> 8);
  CdHeader h;
  if (high == 0x00) {
    if (avail < 6) return false;
    h.signature = w;
    h.length = le::U32(p, 2);
    h.header_size = 6;
    h.form = CdForm::Long;
  } else if (high == 0xFF) {
    if (avail < 4) return false;
    h.signature = w;
    h.length = le::U16(p, 2);
    h.header_size = 4;
    h.form = CdForm::Word;
    if (h.length == 0) {
      if (avail < 6) return false;
      h.length = le::U32(p, 2);
      h.header_size = 6;
    }
  } else {
    h.signature = static_cast<uint16_t>(w & 0xFF);
    h.length = high;
    h.header_size = 2;
    h.form = CdForm::Byte;
  }
  *out = h;
  return true;
}

// Bytes a record of `length` occupies in a value (odd lengths take one pad byte).
constexpr uint32_t CdPaddedLength(uint32_t length) { return length + (length & 1u); }

// Writes a record header of the given form; returns the header size. `p` must have room for it.
inline size_t CdWriteHeader(void* p, CdForm form, uint16_t signature, uint32_t length) {
  switch (form) {
    case CdForm::Byte:
      le::PutU8(p, 0, static_cast<uint8_t>(signature));
      le::PutU8(p, 1, static_cast<uint8_t>(length));
      return 2;
    case CdForm::Word:
      le::PutU16(p, 0, signature);
      le::PutU16(p, 2, static_cast<uint16_t>(length));
      return 4;
    case CdForm::Long:
      le::PutU16(p, 0, signature);
      le::PutU32(p, 2, length);
      return 6;
  }
  return 0;
}

// Stores a new length in a record's own length field (after a change of size): byte 1 for byte-form
// signatures and 0xD1, the u16 at 2 for 0xFFxx, the u32 at 2 for 0x00xx long-form words.
inline void CdSetLength(void* record, CdForm form, uint32_t length) {
  if (form == CdForm::Byte) le::PutU8(record, 1, static_cast<uint8_t>(length));
  else if (form == CdForm::Word) le::PutU16(record, 2, static_cast<uint16_t>(length));
  else le::PutU32(record, 2, length);
}

// ---------------------------------------------------------------------------------------------------------------
// Signatures (as decoded: one byte for byte-form records, the whole word otherwise)
// ---------------------------------------------------------------------------------------------------------------
constexpr uint16_t SIG_CD_IMAGEHEADER2 = 0x52;      // extended image header (byte form, 20)
constexpr uint16_t SIG_CD_CONTENTSCOPE = 0x57;      // table content flags / scope record (byte form, 18)
constexpr uint16_t SIG_CD_FILESEGMENT = 0x60;
constexpr uint16_t SIG_CD_FILEHEADER = 0x61;
constexpr uint16_t SIG_CD_SECTIONSTYLE = 0x62;      // style record of a section bar
constexpr uint16_t SIG_CD_BACKGROUNDPROPS = 0x63;
constexpr uint16_t SIG_CD_BOXSIZE = 0x6A;
constexpr uint16_t SIG_CD_POSITIONING = 0x6B;
constexpr uint16_t SIG_CD_LAYER = 0x6C;
constexpr uint16_t SIG_CD_LANGUAGEEND = 0x6E;
constexpr uint16_t SIG_CD_LANGUAGEBEGIN = 0x6F;
constexpr uint16_t SIG_CD_BACKGROUNDCOLOR = 0x72;
constexpr uint16_t SIG_CD_IMAGESEGMENT = 0x7C;
constexpr uint16_t SIG_CD_IMAGEHEADER = 0x7D;
constexpr uint16_t SIG_CD_V5HOTSPOTEND = 0x7F;
constexpr uint16_t SIG_CD_DOCUMENT2 = 0x80;
constexpr uint16_t SIG_CD_PARAGRAPH = 0x81;
constexpr uint16_t SIG_CD_PABREFERENCE = 0x83;
constexpr uint16_t SIG_CD_DOCUMENT = 0x86;
constexpr uint16_t SIG_CD_LINK = 0x8C;
constexpr uint16_t SIG_CD_LINKEXPORT = 0x8D;
constexpr uint16_t SIG_CD_BITMAPHEADER = 0x95;
constexpr uint16_t SIG_CD_BITMAPSEGMENT = 0x96;
constexpr uint16_t SIG_CD_COLORTABLE = 0x97;
constexpr uint16_t SIG_CD_PATTERNTABLE = 0x98;
constexpr uint16_t SIG_CD_GRAPHIC = 0x99;
constexpr uint16_t SIG_CD_WINMETASEG = 0x9B;
constexpr uint16_t SIG_CD_WINMETAHEADER = 0x9F;
constexpr uint16_t SIG_CD_TABLEBEGIN = 0xA3;
constexpr uint16_t SIG_CD_TABLECELL = 0xA4;
constexpr uint16_t SIG_CD_TABLEEND = 0xA5;
constexpr uint16_t SIG_CD_STYLENAME = 0xA6;
constexpr uint16_t SIG_CD_HOTSPOTEND = 0xAA;
constexpr uint16_t SIG_CD_V4HOTSPOTEND = 0xAE;
constexpr uint16_t SIG_CD_LAYOUT = 0xB7;
constexpr uint16_t SIG_CD_LAYOUTTEXT = 0xB8;
constexpr uint16_t SIG_CD_LAYOUTEND = 0xB9;
constexpr uint16_t SIG_CD_LAYOUTFIELD = 0xBA;
constexpr uint16_t SIG_CD_PABFORMREF = 0xBC;
constexpr uint16_t SIG_CD_LAYOUTGRAPHIC = 0xC0;
constexpr uint16_t SIG_CD_LAYOUTBUTTON = 0xC2;
constexpr uint16_t SIG_CD_TRANSPARENTTABLE = 0xC5;
constexpr uint16_t SIG_CD_NESTEDTABLEBEGIN = 0xCF;
constexpr uint16_t SIG_CD_NESTEDTABLECELL = 0xD0;
constexpr uint16_t SIG_CD_NESTEDTABLEEND = 0xD1;
constexpr uint16_t SIG_CD_COLOR = 0xD2;
constexpr uint16_t SIG_CD_TABLECELL_COLOR = 0xD3;
constexpr uint16_t SIG_CD_BEGIN = 0xDD;
constexpr uint16_t SIG_CD_END = 0xDE;
constexpr uint16_t SIG_CD_VERTICALALIGN = 0xDF;
constexpr uint16_t SIG_CD_FLOAT = 0xE0;
constexpr uint16_t SIG_CD_TIMERINFO = 0xE1;
constexpr uint16_t SIG_CD_TABLEROWHEIGHT = 0xE2;
constexpr uint16_t SIG_CD_TABLECELL_HREF2 = 0xFF5A;
constexpr uint16_t SIG_CD_HREFBORDER = 0xFF5B;
constexpr uint16_t SIG_CD_TABLABELFONT = 0xFF5C;
constexpr uint16_t SIG_CD_EVENTENTRY = 0xFF5F;
constexpr uint16_t SIG_CD_CLIENT_BLOBPART = 0xFF65;
constexpr uint16_t SIG_CD_CLIENT_EVENT = 0xFF66;
constexpr uint16_t SIG_CD_TEXTPROPERTIESREF = 0xFF68;
constexpr uint16_t SIG_CD_TEXTPROPERTIESHEADER = 0xFF70;
constexpr uint16_t SIG_CD_HREF2 = 0xFF71;
constexpr uint16_t SIG_CD_V6HOTSPOTBEGIN_CONTINUATION = 0xFF74;
constexpr uint16_t SIG_CD_TARGET_DBLCLK = 0xFF75;
constexpr uint16_t SIG_CD_CAPTION = 0xFF76;
constexpr uint16_t SIG_CD_TABLECELL_HREF = 0xFF78;
constexpr uint16_t SIG_CD_IDNAME = 0xFF7A;
constexpr uint16_t SIG_CD_TABLECELL_IDNAME = 0xFF7B;
constexpr uint16_t SIG_CD_V5HOTSPOTBEGIN = 0xFF7E;
constexpr uint16_t SIG_CD_TEXTPROPERTY = 0xFF80;
constexpr uint16_t SIG_CD_PABDEFINITION = 0xFF82;
constexpr uint16_t SIG_CD_TEXT = 0xFF85;
constexpr uint16_t SIG_CD_FIELD = 0xFF8A;
constexpr uint16_t SIG_CD_FONTTABLE = 0xFF8B;
constexpr uint16_t SIG_CD_HEADER = 0xFF8E;
constexpr uint16_t SIG_CD_KEYWORD = 0xFF8F;
constexpr uint16_t SIG_CD_LINK2 = 0xFF91;
constexpr uint16_t SIG_CD_LINKEXPORT2 = 0xFF92;
constexpr uint16_t SIG_CD_OLEBEGIN = 0xFFA7;
constexpr uint16_t SIG_CD_OLEEND = 0xFFA8;
constexpr uint16_t SIG_CD_HOTSPOTBEGIN = 0xFFA9;
constexpr uint16_t SIG_CD_BUTTON = 0xFFAB;
constexpr uint16_t SIG_CD_BAR = 0xFFAC;
constexpr uint16_t SIG_CD_V4HOTSPOTBEGIN = 0xFFAD;
constexpr uint16_t SIG_CD_EXTFIELD = 0xFFB0;
constexpr uint16_t SIG_CD_PABHIDE = 0xFFBB;
constexpr uint16_t SIG_CD_OLEOBJINFO = 0xFFC1;
constexpr uint16_t SIG_CD_TEXTEFFECT = 0xFFC3;
constexpr uint16_t SIG_CD_STORAGELINK = 0xFFC4;
constexpr uint16_t SIG_CD_HORIZONTALRULE = 0xFFC9;
constexpr uint16_t SIG_CD_ALTTEXT = 0xFFCA;
constexpr uint16_t SIG_CD_ANCHOR = 0xFFCB;
constexpr uint16_t SIG_CD_HTMLBEGIN = 0xFFCC;
constexpr uint16_t SIG_CD_HTMLEND = 0xFFCD;
constexpr uint16_t SIG_CD_BLOBPART = 0xFFDC;
constexpr uint16_t SIG_CD_TABLELABEL = 0xFFE3;
constexpr uint16_t SIG_CD_BIDI_TEXT = 0xFFE4;
constexpr uint16_t SIG_CD_FIELDHINT = 0xFFE9;
constexpr uint16_t SIG_CD_EMBEDDEDELEMENT = 0xFFEA;
constexpr uint16_t SIG_CD_EMBEDDEDVIEW = 0xFFED;
constexpr uint16_t SIG_CD_CELLBACKGROUNDDATA = 0xFFEE;
constexpr uint16_t SIG_CD_TARGET = 0xFFF2;
constexpr uint16_t SIG_CD_MAPELEMENT = 0xFFF4;
constexpr uint16_t SIG_CD_AREAELEMENT = 0xFFF5;
constexpr uint16_t SIG_CD_HREF = 0xFFF6;
constexpr uint16_t SIG_CD_EMBEDDEDCTL = 0xFFF7;
constexpr uint16_t SIG_CD_ALTTEXT2 = 0xFFF8;
constexpr uint16_t SIG_CD_EVENT = 0xFFF9;
constexpr uint16_t SIG_CD_PRETABLEBEGIN = 0xFFFB;
constexpr uint16_t SIG_CD_BORDERINFO = 0xFFFC;
constexpr uint16_t SIG_CD_EXT2FIELD = 0xFFFE;

// ---------------------------------------------------------------------------------------------------------------
// Structure types for NotesOdsRead / NotesOdsWrite / NotesOdsLength
// ---------------------------------------------------------------------------------------------------------------
constexpr uint16_t ODS_WORD = 0;             // the 16-bit data-type word: 2 bytes
constexpr uint16_t ODS_DWORD = 1;            // (chosen) a 32-bit word: 4 bytes
constexpr uint16_t ODS_TIMEDATE = 15;        // 8 bytes (a replica id inside link records)
constexpr uint16_t ODS_VIEW_TABLE_FORMAT = 29;
constexpr uint16_t ODS_VIEW_COLUMN_FORMAT = 30;
constexpr uint16_t ODS_NOTELINK = 33;        // 40 bytes
constexpr uint16_t ODS_VIEW_FORMAT_HEADER = 42;
constexpr uint16_t ODS_VIEW_TABLE_FORMAT2 = 43;
constexpr uint16_t ODS_FILEOBJECT = 58;      // 36 bytes
constexpr uint16_t ODS_CDDOCUMENT = 114;     // 24 bytes
constexpr uint16_t ODS_CDTEXT = 113;
constexpr uint16_t ODS_CDPABDEFINITION = 110;
constexpr uint16_t ODS_CDFONTTABLE = 119;    // font table header: 6 bytes
constexpr uint16_t ODS_CDFACE = 120;         // (chosen) one font-table entry: 34 bytes
constexpr uint16_t ODS_CDIMAGESEGMENT = 706;
constexpr uint16_t ODS_MIME_PART = 639;      // 20 bytes
constexpr uint16_t ODS_COLOR = 645;          // colour record: byte header + COLOR_VALUE, 8 bytes
constexpr uint16_t ODS_TEXTPROPERTIES_HEADER = 765;
constexpr uint16_t ODS_TEXTPROPERTY = 833;
constexpr uint16_t ODS_IMAGEHEADER2 = 900;   // (chosen) the 0x52 record: 2 x WORD + 4 x DWORD = 20 bytes
// Signatures 0xFF87 and 0xFF88 have structure types 115 and 116 but no stated host size; (chosen) their stored
// fixed part is the 4-byte word-form header alone.
constexpr uint16_t ODS_CD_FF87 = 115;
constexpr uint16_t ODS_CD_FF88 = 116;

// One row of the signature table: structure type of the fixed part, host size (0 = none stated) and the header
// form that records of this signature are written with.
struct CdSignatureInfo {
  uint16_t signature;
  uint16_t ods_type;
  uint16_t host_size;
  CdForm form;
};

namespace cdtable_detail {
constexpr CdForm B = CdForm::Byte, W = CdForm::Word, L = CdForm::Long;
}

// The 148 known signatures, sorted by signature.
inline constexpr CdSignatureInfo kCdSignatures[] = {
    {0x52, ODS_IMAGEHEADER2, 20, cdtable_detail::B}, {0x59, 912, 32, cdtable_detail::B},
    {0x60, 836, 18, cdtable_detail::L},  {0x61, 835, 24, cdtable_detail::L},  {0x62, 834, 10, cdtable_detail::B},
    {0x63, 822, 44, cdtable_detail::B},  {0x6A, 810, 90, cdtable_detail::B},  {0x6B, 809, 72, cdtable_detail::B},
    {0x6C, 808, 18, cdtable_detail::B},  {0x6E, 766, 6, cdtable_detail::B},   {0x6F, 766, 6, cdtable_detail::B},
    {0x72, 645, 8, cdtable_detail::B},   {0x7C, 706, 10, cdtable_detail::L},  {0x7D, 705, 28, cdtable_detail::L},
    {0x7F, 231, 2, cdtable_detail::B},   {0x80, 114, 24, cdtable_detail::B},  {0x81, 109, 2, cdtable_detail::B},
    {0x83, 111, 4, cdtable_detail::B},   {0x86, 114, 24, cdtable_detail::B},  {0x8C, 72, 6, cdtable_detail::B},
    {0x8D, 97, 44, cdtable_detail::B},   {0x95, 162, 38, cdtable_detail::L},  {0x96, 163, 18, cdtable_detail::L},
    {0x97, 164, 6, cdtable_detail::L},   {0x98, 165, 6, cdtable_detail::L},   {0x99, 166, 28, cdtable_detail::L},
    {0x9A, 171, 10, cdtable_detail::L},  {0x9B, 172, 10, cdtable_detail::L},  {0x9C, 173, 10, cdtable_detail::L},
    {0x9D, 170, 16, cdtable_detail::L},  {0x9E, 167, 22, cdtable_detail::L},  {0x9F, 168, 22, cdtable_detail::L},
    {0xA0, 169, 16, cdtable_detail::L},  {0xA3, 176, 14, cdtable_detail::B},  {0xA4, 177, 18, cdtable_detail::B},
    {0xA5, 178, 6, cdtable_detail::B},   {0xA6, 188, 44, cdtable_detail::B},  {0xAA, 231, 2, cdtable_detail::B},
    {0xAE, 231, 2, cdtable_detail::B},   {0xB7, 343, 28, cdtable_detail::B},  {0xB8, 344, 42, cdtable_detail::B},
    {0xB9, 345, 18, cdtable_detail::B},  {0xBA, 346, 42, cdtable_detail::B},  {0xBC, 359, 6, cdtable_detail::B},
    {0xBD, 360, 28, cdtable_detail::B},  {0xC0, 407, 42, cdtable_detail::B},  {0xC2, 466, 42, cdtable_detail::B},
    {0xC5, 541, 10, cdtable_detail::L},  {0xC7, 555, 6, cdtable_detail::B},   {0xCF, 176, 14, cdtable_detail::B},
    {0xD0, 177, 18, cdtable_detail::B},  {0xD1, 178, 6, cdtable_detail::B},   {0xD2, 645, 8, cdtable_detail::B},
    {0xD3, 645, 8, cdtable_detail::B},   {0xDD, 577, 6, cdtable_detail::B},   {0xDE, 578, 6, cdtable_detail::B},
    {0xDF, 579, 4, cdtable_detail::B},   {0xE0, 580, 4, cdtable_detail::B},   {0xE1, 581, 14, cdtable_detail::B},
    {0xE2, 582, 4, cdtable_detail::B},   {0xFF5A, 631, 26, cdtable_detail::W}, {0xFF5B, 631, 26, cdtable_detail::W},
    {0xFF5C, 857, 48, cdtable_detail::W}, {0xFF5D, 849, 62, cdtable_detail::W}, {0xFF5E, 848, 28, cdtable_detail::W},
    {0xFF5F, 847, 16, cdtable_detail::W}, {0xFF65, 695, 18, cdtable_detail::W}, {0xFF66, 637, 32, cdtable_detail::W},
    {0xFF68, 909, 16, cdtable_detail::W}, {0xFF69, 818, 158, cdtable_detail::W}, {0xFF6D, 767, 28, cdtable_detail::W},
    {0xFF70, 765, 6, cdtable_detail::W},  {0xFF71, 631, 26, cdtable_detail::W}, {0xFF73, 756, 26, cdtable_detail::W},
    {0xFF74, 230, 12, cdtable_detail::W}, {0xFF75, 629, 12, cdtable_detail::W}, {0xFF76, 728, 28, cdtable_detail::W},
    {0xFF77, 722, 42, cdtable_detail::W}, {0xFF78, 631, 26, cdtable_detail::W}, {0xFF79, 719, 108, cdtable_detail::W},
    {0xFF7A, 708, 26, cdtable_detail::W}, {0xFF7B, 708, 26, cdtable_detail::W}, {0xFF7E, 230, 12, cdtable_detail::W},
    {0xFF80, 833, 156, cdtable_detail::W}, {0xFF82, 110, 70, cdtable_detail::W}, {0xFF84, 112, 34, cdtable_detail::W},
    {0xFF85, 113, 8, cdtable_detail::W},  {0xFF87, 115, 0, cdtable_detail::W},  {0xFF88, 116, 0, cdtable_detail::W},
    {0xFF8A, 118, 36, cdtable_detail::W}, {0xFF8B, 119, 6, cdtable_detail::W},  {0xFF8E, 117, 43, cdtable_detail::W},
    {0xFF8F, 68, 12, cdtable_detail::W},  {0xFF91, 72, 6, cdtable_detail::W},   {0xFF92, 97, 44, cdtable_detail::W},
    {0xFFA1, 174, 288, cdtable_detail::W}, {0xFFA2, 175, 8, cdtable_detail::W}, {0xFFA7, 218, 18, cdtable_detail::W},
    {0xFFA8, 219, 8, cdtable_detail::W},  {0xFFA9, 230, 12, cdtable_detail::W}, {0xFFAB, 237, 16, cdtable_detail::W},
    {0xFFAC, 308, 12, cdtable_detail::W}, {0xFFAD, 230, 12, cdtable_detail::W}, {0xFFB0, 342, 20, cdtable_detail::W},
    {0xFFB1, 482, 12, cdtable_detail::W}, {0xFFB2, 492, 6, cdtable_detail::W},  {0xFFB3, 493, 6, cdtable_detail::W},
    {0xFFBB, 358, 14, cdtable_detail::W}, {0xFFBE, 340, 22, cdtable_detail::W}, {0xFFBF, 350, 50, cdtable_detail::W},
    {0xFFC1, 379, 48, cdtable_detail::W}, {0xFFC3, 508, 8, cdtable_detail::W},  {0xFFC4, 515, 24, cdtable_detail::W},
    {0xFFC6, 554, 16, cdtable_detail::W}, {0xFFC8, 556, 8, cdtable_detail::W},  {0xFFC9, 560, 16, cdtable_detail::W},
    {0xFFCA, 561, 12, cdtable_detail::W}, {0xFFCB, 559, 10, cdtable_detail::W}, {0xFFCC, 564, 8, cdtable_detail::W},
    {0xFFCD, 565, 8, cdtable_detail::W},  {0xFFCE, 566, 12, cdtable_detail::W}, {0xFFDC, 695, 18, cdtable_detail::W},
    {0xFFE3, 583, 140, cdtable_detail::W}, {0xFFE4, 113, 8, cdtable_detail::W}, {0xFFE5, 508, 8, cdtable_detail::W},
    {0xFFE6, 621, 46, cdtable_detail::W}, {0xFFE7, 622, 42, cdtable_detail::W}, {0xFFE8, 610, 14, cdtable_detail::W},
    {0xFFE9, 742, 14, cdtable_detail::W}, {0xFFEA, 611, 62, cdtable_detail::W}, {0xFFEC, 620, 270, cdtable_detail::W},
    {0xFFED, 615, 32, cdtable_detail::W}, {0xFFEE, 623, 10, cdtable_detail::W}, {0xFFEF, 626, 24, cdtable_detail::W},
    {0xFFF0, 627, 50, cdtable_detail::W}, {0xFFF1, 628, 36, cdtable_detail::W}, {0xFFF2, 629, 12, cdtable_detail::W},
    {0xFFF4, 632, 34, cdtable_detail::W}, {0xFFF5, 633, 30, cdtable_detail::W}, {0xFFF6, 631, 26, cdtable_detail::W},
    {0xFFF7, 636, 36, cdtable_detail::W}, {0xFFF8, 561, 12, cdtable_detail::W}, {0xFFF9, 637, 32, cdtable_detail::W},
    {0xFFFB, 640, 44, cdtable_detail::W}, {0xFFFC, 646, 58, cdtable_detail::W}, {0xFFFD, 674, 116, cdtable_detail::W},
    {0xFFFE, 672, 80, cdtable_detail::W}, {0xFFFF, 816, 64, cdtable_detail::W},
};
static_assert(sizeof(kCdSignatures) / sizeof(kCdSignatures[0]) == 148);
namespace cdtable_detail {
constexpr bool Sorted() {
  for (size_t i = 1; i < sizeof(kCdSignatures) / sizeof(kCdSignatures[0]); ++i)
    if (kCdSignatures[i - 1].signature >= kCdSignatures[i].signature) return false;
  return true;
}
static_assert(Sorted(), "signature table must be sorted");
}  // namespace cdtable_detail

// The table row of a signature, or null for an unknown signature.
inline const CdSignatureInfo* CdFindSignature(uint16_t signature) {
  size_t lo = 0, hi = sizeof(kCdSignatures) / sizeof(kCdSignatures[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kCdSignatures[mid].signature < signature) lo = mid + 1;
    else hi = mid;
  }
  if (lo < sizeof(kCdSignatures) / sizeof(kCdSignatures[0]) && kCdSignatures[lo].signature == signature)
    return &kCdSignatures[lo];
  return nullptr;
}

// Header form a record of this signature is written with: word form for 0xFFxx, long form for the long-form
// graphic, file and image records, byte form for every other signature below 0x100.
inline CdForm CdFormOf(uint16_t signature) {
  if ((signature & 0xFF00) == 0xFF00) return CdForm::Word;
  if (const CdSignatureInfo* info = CdFindSignature(signature)) return info->form;
  return signature < 0x100 ? CdForm::Byte : CdForm::Long;
}

// ---------------------------------------------------------------------------------------------------------------
// Records (fixed parts). Every struct's size is the host size of its signature.
// ---------------------------------------------------------------------------------------------------------------
#pragma pack(push, 1)

// --- paragraphs and text ---
struct CDPARAGRAPH {  // 0x81
  CdByteHeader Header;
};
static_assert(sizeof(CDPARAGRAPH) == 2);

struct CDPABREFERENCE {  // 0x83
  CdByteHeader Header;
  uint16_t PABID;
};
static_assert(sizeof(CDPABREFERENCE) == 4 && offsetof(CDPABREFERENCE, PABID) == 2);

constexpr uint16_t kMaxTabs = 20;
struct CDPABDEFINITION {  // 0xFF82; records of 70, 82 or 90 bytes (see the kPabExt* offsets)
  CdWordHeader Header;
  uint16_t PABID;              // 4
  uint16_t JustifyMode;        // 6: 0 left, 1 right, 2 full, 3 centre, 4 none
  uint16_t LineSpacing;        // 8: 0 single, 1 one-and-a-half, 2 double
  uint16_t ParagraphSpacingBefore;  // 10
  uint16_t ParagraphSpacingAfter;   // 12
  uint16_t LeftMargin;         // 14 twips
  uint16_t RightMargin;        // 16
  uint16_t FirstLineLeftMargin;  // 18
  uint16_t Tabs;               // 20 tab count
  int16_t Tab[kMaxTabs];       // 22..61
  uint16_t Flags;              // 62
  uint32_t TabTypes;           // 64: 2 bits per tab (0 left, 1 right, 2 decimal, 3 centre)
  uint16_t Flags2;             // 68
};
static_assert(sizeof(CDPABDEFINITION) == 70);
static_assert(offsetof(CDPABDEFINITION, PABID) == 4 && offsetof(CDPABDEFINITION, JustifyMode) == 6);
static_assert(offsetof(CDPABDEFINITION, LineSpacing) == 8 && offsetof(CDPABDEFINITION, ParagraphSpacingBefore) == 10);
static_assert(offsetof(CDPABDEFINITION, ParagraphSpacingAfter) == 12 && offsetof(CDPABDEFINITION, LeftMargin) == 14);
static_assert(offsetof(CDPABDEFINITION, RightMargin) == 16 && offsetof(CDPABDEFINITION, FirstLineLeftMargin) == 18);
static_assert(offsetof(CDPABDEFINITION, Tabs) == 20 && offsetof(CDPABDEFINITION, Tab) == 22);
static_assert(offsetof(CDPABDEFINITION, Flags) == 62 && offsetof(CDPABDEFINITION, TabTypes) == 64);
static_assert(offsetof(CDPABDEFINITION, Flags2) == 68);
// The longer paragraph definition records: six u16 margin words, then two u32 words.
constexpr size_t kPabExtLeftOffset = 70, kPabExtLeftPercent = 72, kPabExtFirstLineOffset = 74,
                 kPabExtFirstLinePercent = 76, kPabExtRightOffset = 78, kPabExtRightPercent = 80,
                 kPabExtMoreFlags = 82, kPabExtExtendedFlags = 86;
constexpr uint16_t kPabLength = 70, kPabLengthMargins = 82, kPabLengthFull = 90;
constexpr uint16_t kPabJustifyLeft = 0, kPabJustifyRight = 1, kPabJustifyFull = 2, kPabJustifyCenter = 3,
                   kPabJustifyNone = 4;
constexpr uint16_t kPabFlagPageBreak = 0x0001, kPabFlagKeepWithNext = 0x0002, kPabFlagKeepTogether = 0x0004,
                   kPabFlagPropagate = 0x0008, kPabFlagHideRead = 0x0010, kPabFlagHideEdit = 0x0020,
                   kPabFlagHidePrint = 0x0040, kPabFlagDisplayRightMargin = 0x0080, kPabFlagHideCopy = 0x0200,
                   kPabFlagBullet = 0x0400, kPabFlagHideIf = 0x0800, kPabFlagNumbered = 0x1000,
                   kPabFlagHideFromClient = 0x8000;
constexpr uint16_t kPab2HiddenFromWeb = 0x0001, kPab2RightToLeft = 0x4000, kPab2MoreFlags = 0x8000;

struct CDPABHIDE {  // 0xFFBB; the compiled formula follows (record length - 14 bytes)
  CdWordHeader Header;
  uint16_t PABID;
  uint8_t Reserved[8];
};
static_assert(sizeof(CDPABHIDE) == 14 && offsetof(CDPABHIDE, PABID) == 4);

struct CDPABFORMREF {  // 0xBC
  CdByteHeader Header;
  uint16_t SourcePABID;
  uint16_t DestPABID;
};
static_assert(sizeof(CDPABFORMREF) == 6 && offsetof(CDPABFORMREF, DestPABID) == 4);

struct CDSTYLENAME {  // 0xA6; with flag 0x1 a FONTID follows at 44
  CdByteHeader Header;
  uint32_t Flags;     // 2
  uint16_t PABID;     // 6
  char StyleName[36];  // 8, NUL-terminated
};
static_assert(sizeof(CDSTYLENAME) == 44 && offsetof(CDSTYLENAME, PABID) == 6 && offsetof(CDSTYLENAME, StyleName) == 8);
constexpr uint32_t kStyleNameHasFont = 0x1;

struct CDTEXT {  // 0xFF85, 0xFFE4 (CDBIDI_TEXT); the LMBCS text follows, record length - 8 bytes
  CdWordHeader Header;
  FONTID FontID;
};
static_assert(sizeof(CDTEXT) == 8 && offsetof(CDTEXT, FontID) == 4);

struct CDTEXTEFFECT {  // 0xFFC3, 0xFFE5
  CdWordHeader Header;
  FONTID FontID;
};
static_assert(sizeof(CDTEXTEFFECT) == 8);

struct CDTEXTPROPERTIESREF {  // 0xFF68
  CdWordHeader Header;
  uint16_t Reserved;
  uint16_t Flags;  // 6: bit 0 set / bit 1 clear the paragraphs-suppressed state
  uint32_t Reserved2[2];
};
static_assert(sizeof(CDTEXTPROPERTIESREF) == 16 && offsetof(CDTEXTPROPERTIESREF, Flags) == 6);

struct CDLANGUAGEMARK {  // 0x6F begin, 0x6E end
  CdByteHeader Header;
  uint32_t PropertyId;  // 2: text-properties entry id
};
static_assert(sizeof(CDLANGUAGEMARK) == 6);

struct CDTEXTPROPERTIESHEADER {  // 0xFF70 (structure 765): head of a "$TextProperties" value
  CdWordHeader Header;
  uint16_t Entries;
};
static_assert(sizeof(CDTEXTPROPERTIESHEADER) == 6);

struct CDTEXTPROPERTY {  // 0xFF80 (structure 833): one "$TextProperties" entry
  CdWordHeader Header;
  uint32_t PropertyId;    // 4 (chosen)
  uint32_t Flags;         // 8 (chosen)
  char LanguageTag[64];   // 12 (chosen), NUL-terminated
  uint8_t Reserved[80];
};
static_assert(sizeof(CDTEXTPROPERTY) == 156);

struct CDHEADER {  // 0xFF8E, header/footer; text (length incl. NUL) follows at 43
  CdWordHeader Header;
  uint8_t PitchAndFamily;  // 4
  char FaceName[32];       // 5
  FONTID FontID;           // 37
  uint16_t TextLength;     // 41
};
static_assert(sizeof(CDHEADER) == 43 && offsetof(CDHEADER, FaceName) == 5 && offsetof(CDHEADER, FontID) == 37);
static_assert(offsetof(CDHEADER, TextLength) == 41);

struct CDFONTTABLE {  // 0xFF8B; Fonts CDFACE entries follow
  CdWordHeader Header;
  uint16_t Fonts;
};
static_assert(sizeof(CDFONTTABLE) == 6 && offsetof(CDFONTTABLE, Fonts) == 4);

struct CDBEGIN {  // 0xDD (CDBEGIN), 0xDE (CDEND)
  CdByteHeader Header;
  uint16_t Version;
  uint16_t Signature;  // the bracketed record's signature
};
using CDEND = CDBEGIN;
static_assert(sizeof(CDBEGIN) == 6 && offsetof(CDBEGIN, Signature) == 4);

struct CDCOLOR {  // 0xD2 text colour, 0xD3 CDTABLECELL_COLOR, 0x72 background colour (structure 645)
  CdByteHeader Header;
  COLOR_VALUE Color;  // 2; with a gradient (length 14) a second COLOR_VALUE follows at 8
};
static_assert(sizeof(CDCOLOR) == 8 && offsetof(CDCOLOR, Color) == 2);

// --- tables ---
struct CDTABLEBEGIN {  // 0xA3, nested 0xCF
  CdByteHeader Header;
  uint16_t LeftMargin;             // 2
  uint16_t HorizInterCellSpace;    // 4
  uint16_t VertInterCellSpace;     // 6
  uint16_t V4HorizInterCellSpace;  // 8: also the writer's "table offset"
  uint16_t V4VertInterCellSpace;   // 10
  uint16_t Flags;                  // 12
};
static_assert(sizeof(CDTABLEBEGIN) == 14 && offsetof(CDTABLEBEGIN, V4HorizInterCellSpace) == 8);
static_assert(offsetof(CDTABLEBEGIN, V4VertInterCellSpace) == 10 && offsetof(CDTABLEBEGIN, Flags) == 12);
constexpr uint16_t kTableFitWindow = 0x0001, kTableRTL = 0x0010, kTableRight = 0x0020, kTableCentered = 0x1000;

struct CDTABLECELL {  // 0xA4, nested 0xD0
  CdByteHeader Header;
  uint8_t Row;               // 2
  uint8_t Column;            // 3
  uint16_t LeftMargin;       // 4 left edge
  uint16_t RightMargin;      // 6 right edge
  uint16_t FractionalWidth;  // 8 (/28,800)
  uint8_t Border;            // 10 2 bits each: left, right, top, bottom
  uint8_t Flags;             // 11
  uint16_t v42Border;        // 12 4-bit borders
  uint8_t RowSpan;           // 14
  uint8_t ColumnSpan;        // 15
  uint16_t BackgroundColor;  // 16 palette index
};
static_assert(sizeof(CDTABLECELL) == 18 && offsetof(CDTABLECELL, Row) == 2 && offsetof(CDTABLECELL, Column) == 3);
static_assert(offsetof(CDTABLECELL, LeftMargin) == 4 && offsetof(CDTABLECELL, RightMargin) == 6);
static_assert(offsetof(CDTABLECELL, FractionalWidth) == 8 && offsetof(CDTABLECELL, Border) == 10);
static_assert(offsetof(CDTABLECELL, Flags) == 11 && offsetof(CDTABLECELL, v42Border) == 12);
static_assert(offsetof(CDTABLECELL, RowSpan) == 14 && offsetof(CDTABLECELL, ColumnSpan) == 15);
static_assert(offsetof(CDTABLECELL, BackgroundColor) == 16);
constexpr uint8_t kCellBackground = 0x01, kCellUse4BitBorders = 0x02, kCellCoveredH = 0x04, kCellCoveredV = 0x08,
                  kCellGradient = 0x10, kCellVCenter = 0x20, kCellGradientSideways = 0x40, kCellBottom = 0x80;

struct CDTABLEEND {  // 0xA5, nested 0xD1
  CdByteHeader Header;
  uint32_t Reserved;
};
static_assert(sizeof(CDTABLEEND) == 6);

struct CDPRETABLEBEGIN {  // 0xFFFB; the table name follows at 44
  CdWordHeader Header;
  uint32_t Flags;              // 4
  uint8_t Rows;                // 8
  uint8_t Columns;             // 9
  uint32_t ColumnSizingBits1;  // 10
  uint32_t ColumnSizingBits2;  // 14
  uint8_t ViewerType;          // 18
  uint8_t Spare;               // 19
  uint16_t MinRowHeight;       // 20
  uint16_t Spare2;             // 22
  uint32_t StyleColor1;        // 24
  uint32_t StyleColor2;        // 28
  COLOR_VALUE InnerBorderColor;  // 32
  uint16_t NameLength;         // 38
  uint32_t Reserved;           // 40
};
static_assert(sizeof(CDPRETABLEBEGIN) == 44 && offsetof(CDPRETABLEBEGIN, Rows) == 8);
static_assert(offsetof(CDPRETABLEBEGIN, ColumnSizingBits1) == 10 && offsetof(CDPRETABLEBEGIN, ColumnSizingBits2) == 14);
static_assert(offsetof(CDPRETABLEBEGIN, ViewerType) == 18 && offsetof(CDPRETABLEBEGIN, MinRowHeight) == 20);
static_assert(offsetof(CDPRETABLEBEGIN, StyleColor1) == 24 && offsetof(CDPRETABLEBEGIN, StyleColor2) == 28);
static_assert(offsetof(CDPRETABLEBEGIN, InnerBorderColor) == 32 && offsetof(CDPRETABLEBEGIN, NameLength) == 38);

struct CDTIMERINFO {  // 0xE1
  CdByteHeader Header;
  uint32_t Interval;  // 2 milliseconds
  uint8_t Reserved[8];
};
static_assert(sizeof(CDTIMERINFO) == 14);

struct CDTABLEROWHEIGHT {  // 0xE2
  CdByteHeader Header;
  uint16_t Height;  // twips
};
static_assert(sizeof(CDTABLEROWHEIGHT) == 4);

struct CDTABLELABEL {  // 0xFFE3
  CdWordHeader Header;
  char Label[128];  // 4, NUL-terminated, at most 127 characters
  uint8_t Reserved[6];
  uint16_t Flags;   // 138: 0x0002 tab label, 0x0001 row name
};
static_assert(sizeof(CDTABLELABEL) == 140 && offsetof(CDTABLELABEL, Flags) == 138);

struct CDTABLABELFONT {  // 0xFF5C; FONTID at 48 and a colour at 56 follow in longer records
  CdWordHeader Header;
  uint8_t Reserved[36];
  uint16_t Word40;  // 40: 14
  uint8_t Reserved2[6];
};
static_assert(sizeof(CDTABLABELFONT) == 48 && offsetof(CDTABLABELFONT, Word40) == 40);
constexpr size_t kTabLabelFontFontOffset = 48, kTabLabelFontColorOffset = 56, kTabLabelFontColorMinLength = 62;

struct CDIDNAME {  // 0xFF7A, 0xFF7B (CDTABLECELL_IDNAME); texts follow at 26 in field order, not terminated
  CdWordHeader Header;
  uint16_t IdLength;      // 4
  uint16_t ClassLength;   // 6
  uint16_t StyleLength;   // 8
  uint16_t TitleLength;   // 10
  uint16_t ExtraLength;   // 12
  uint16_t NameLength;    // 14
  uint8_t Reserved[10];   // 16..25
};
static_assert(sizeof(CDIDNAME) == 26 && offsetof(CDIDNAME, NameLength) == 14);

struct CDCONTENTSCOPE {  // 0x57 (byte form, 18)
  CdByteHeader Header;
  uint16_t Count;        // 2 (2)
  uint16_t ElementType;  // 4 (0x83)
  uint32_t Reserved;     // 6
  uint32_t Flags[2];     // 10: 0x1 header row, 0x2 row header
};
static_assert(sizeof(CDCONTENTSCOPE) == 18 && offsetof(CDCONTENTSCOPE, Flags) == 10);

struct CDCELLBACKGROUNDDATA {  // 0xFFEE
  CdWordHeader Header;
  uint8_t RepeatMode;  // 4
  uint8_t Reserved[5];
};
static_assert(sizeof(CDCELLBACKGROUNDDATA) == 10);

// --- hotspots, links, buttons, sections ---
struct CDHOTSPOTBEGIN {  // 0xFFA9, 0xFFAD, 0xFF7E, 0xFF74; DataLength bytes of data follow at 12
  CdWordHeader Header;
  uint16_t Type;        // 4
  uint32_t Flags;       // 6
  uint16_t DataLength;  // 10
};
static_assert(sizeof(CDHOTSPOTBEGIN) == 12 && offsetof(CDHOTSPOTBEGIN, Flags) == 6);
static_assert(offsetof(CDHOTSPOTBEGIN, DataLength) == 10);
constexpr uint16_t kHotspotPopup = 1, kHotspotButton = 3, kHotspotFile = 4, kHotspotFile2 = 10,
                   kHotspotLink = 11, kHotspotEmbeddedView = 19, kHotspotMouseOverPopup = 22;
constexpr uint32_t kHotspotNotesLink = 0x1, kHotspotNoBorder = 0x8, kHotspotFormula = 0x10,
                   kHotspotScript = 0x100, kHotspotURL = 0x1000, kHotspotSigned = 0x10000,
                   kHotspotComputed = 0x40000;

struct CDHOTSPOTEND {  // 0xAA, 0xAE, 0x7F
  CdByteHeader Header;
};
static_assert(sizeof(CDHOTSPOTEND) == 2);

struct CDHREF {  // 0xFFF6, 0xFF71 (CDHREF2), 0xFF78 (CDTABLECELL_HREF), 0xFF5A (CDTABLECELL_HREF2), 0xFF5B
  CdWordHeader Header;
  uint32_t Flags;             // 4: 0x1 formula, 0x2 NOTELINK inline
  uint16_t Type;              // 8: 1 URL, 2 note link, 3 named element, 4, 5, 6
  uint16_t Class;             // 10
  uint16_t Length;            // 12 trailing data / name
  uint16_t ServerHintLength;  // 14
  uint16_t FileHintLength;    // 16
  uint8_t Reserved[8];        // 18..25
};
static_assert(sizeof(CDHREF) == 26 && offsetof(CDHREF, Type) == 8 && offsetof(CDHREF, Class) == 10);
static_assert(offsetof(CDHREF, Length) == 12 && offsetof(CDHREF, ServerHintLength) == 14);
static_assert(offsetof(CDHREF, FileHintLength) == 16);
constexpr uint32_t kHrefFormula = 0x1, kHrefNoteLinkInline = 0x2;

struct CDLINK2 {  // 0xFF91; three NUL-terminated texts follow (comment, server hint, anchor)
  CdWordHeader Header;
  uint16_t LinkID;  // "$Links" index
};
static_assert(sizeof(CDLINK2) == 6);

struct CDLINKEXPORT2 {  // 0xFF92; the three texts follow
  CdWordHeader Header;
  NOTELINK NoteLink;
};
static_assert(sizeof(CDLINKEXPORT2) == 44 && offsetof(CDLINKEXPORT2, NoteLink) == 4);

struct CDLINK {  // 0x8C
  CdByteHeader Header;
  uint16_t LinkID;
  uint16_t Reserved;
};
static_assert(sizeof(CDLINK) == 6);

struct CDLINKEXPORT {  // 0x8D
  CdByteHeader Header;
  NOTELINK NoteLink;
  uint16_t Reserved;
};
static_assert(sizeof(CDLINKEXPORT) == 44);

struct CDANCHOR {  // 0xFFCB; the text follows at 10
  CdWordHeader Header;
  uint16_t Datalength;  // 4
  uint32_t Flags;       // 6
};
static_assert(sizeof(CDANCHOR) == 10 && offsetof(CDANCHOR, Flags) == 6);

struct CDTARGET {  // 0xFFF2, 0xFF75; the text follows at 12
  CdWordHeader Header;
  uint16_t TargetLength;  // 4
  uint16_t Flags;         // 6
  uint32_t Reserved;      // 8
};
static_assert(sizeof(CDTARGET) == 12);

struct CDBUTTON {  // 0xFFAB; the label follows at 16
  CdWordHeader Header;
  uint32_t Flags;   // 4: 0x1000 rounded, 0x2000 square
  uint16_t Width;   // 8 (chosen)
  uint16_t Lines;   // 10 (chosen)
  FONTID FontID;    // 12
};
static_assert(sizeof(CDBUTTON) == 16 && offsetof(CDBUTTON, FontID) == 12);

struct CDBAR {  // 0xFFAC; a u16 colour word (flag 0x04000000) and the title follow
  CdWordHeader Header;
  uint32_t Flags;  // 4
  FONTID FontID;   // 8
};
static_assert(sizeof(CDBAR) == 12 && offsetof(CDBAR, FontID) == 8);
constexpr uint32_t kBarExpanded = 0x2, kBarHasColor = 0x04000000;

struct CDSECTIONSTYLE {  // 0x62; readers take a u32 at 10 when the record is long enough
  CdByteHeader Header;
  uint16_t Reserved;
  uint16_t Word4;  // 4: 0x80
  uint32_t Reserved2;
};
static_assert(sizeof(CDSECTIONSTYLE) == 10 && offsetof(CDSECTIONSTYLE, Word4) == 4);

struct CDEVENT {  // 0xFFF9, 0xFF66; the action follows at 32
  CdWordHeader Header;
  uint32_t Flags;         // 4
  uint16_t EventType;     // 8: 1 click, 13 onLoad, 15 JS header, 16 onSubmit
  uint16_t ActionType;    // 10: 1 formula, 3 script, 4 JavaScript
  uint32_t ActionLength;  // 12
  uint8_t Reserved[16];
};
static_assert(sizeof(CDEVENT) == 32 && offsetof(CDEVENT, EventType) == 8 && offsetof(CDEVENT, ActionLength) == 12);

struct CDBLOBPART {  // 0xFFDC, 0xFF65; data follows at 18
  CdWordHeader Header;
  uint16_t OwnerSig;  // 4
  uint16_t Length;    // 6 piece length
  uint16_t BlobMax;   // 8 (chosen): 16,000 / 20,000
  uint8_t Reserved[8];
};
static_assert(sizeof(CDBLOBPART) == 18 && offsetof(CDBLOBPART, Length) == 6);

struct CDEVENTENTRY {  // 0xFF5F
  CdWordHeader Header;
  uint16_t Platform;    // 4 (2)
  uint16_t EventId;     // 6
  uint16_t ActionType;  // 8
  uint8_t Reserved[6];
};
static_assert(sizeof(CDEVENTENTRY) == 16);

struct CDHTMLBEGIN {  // 0xFFCC (CDHTMLBEGIN), 0xFFCD (CDHTMLEND)
  CdWordHeader Header;
  uint32_t Reserved;
};
using CDHTMLEND = CDHTMLBEGIN;
static_assert(sizeof(CDHTMLBEGIN) == 8);

struct CDHORIZONTALRULE {  // 0xFFC9
  CdWordHeader Header;
  uint16_t Flags;          // 4: 0x1 colour, 0x2 gradient, 0x4 width in percent, 0x8 no shadow
  uint16_t Reserved;       // 6
  uint16_t Width;          // 8
  uint16_t Height;         // 10 twips
  uint16_t Color;          // 12 palette index
  uint16_t GradientColor;  // 14 (chosen)
};
static_assert(sizeof(CDHORIZONTALRULE) == 16 && offsetof(CDHORIZONTALRULE, Width) == 8);
static_assert(offsetof(CDHORIZONTALRULE, Height) == 10 && offsetof(CDHORIZONTALRULE, Color) == 12);

// --- fields and controls ---
struct CDFIELD {  // 0xFF8A; variable parts follow at 36
  CdWordHeader Header;
  uint16_t Flags;                   // 4
  uint16_t DataType;                // 6
  uint16_t ListDelim;               // 8
  uint8_t NumberFormat[4];          // 10
  uint8_t TimeFormat[4];            // 14
  FONTID FontID;                    // 18
  uint16_t DefaultValueLength;      // 22
  uint16_t InputTranslationLength;  // 24
  uint16_t Reserved;                // 26 (chosen)
  uint16_t ValidationLength;        // 28
  uint16_t NameLength;              // 30
  uint16_t DescriptionLength;       // 32
  uint16_t TextValueLength;         // 34
};
static_assert(sizeof(CDFIELD) == 36 && offsetof(CDFIELD, DataType) == 6 && offsetof(CDFIELD, NumberFormat) == 10);
static_assert(offsetof(CDFIELD, TimeFormat) == 14 && offsetof(CDFIELD, FontID) == 18);
static_assert(offsetof(CDFIELD, DefaultValueLength) == 22 && offsetof(CDFIELD, InputTranslationLength) == 24);
static_assert(offsetof(CDFIELD, ValidationLength) == 28 && offsetof(CDFIELD, NameLength) == 30);
static_assert(offsetof(CDFIELD, DescriptionLength) == 32 && offsetof(CDFIELD, TextValueLength) == 34);

struct CDEXTFIELD {  // 0xFFB0
  CdWordHeader Header;
  uint32_t Flags1;  // 4
  uint32_t Flags2;  // 8
  uint8_t Reserved[8];
};
static_assert(sizeof(CDEXTFIELD) == 20 && offsetof(CDEXTFIELD, Flags2) == 8);

struct CDEXT2FIELD {  // 0xFFFE
  CdWordHeader Header;
  uint8_t Reserved[48];
  uint32_t DateTimeFlags;  // 52: bit 0 clear -> the date/time display settings replace the field's format
  uint8_t Reserved2[24];
};
static_assert(sizeof(CDEXT2FIELD) == 80 && offsetof(CDEXT2FIELD, DateTimeFlags) == 52);

struct CDKEYWORD {  // 0xFF8F; option states and the text-value list follow at 12
  CdWordHeader Header;
  FONTID FontID;     // 4
  uint16_t Keywords;  // 8
  uint16_t Flags;    // 10
};
static_assert(sizeof(CDKEYWORD) == 12 && offsetof(CDKEYWORD, Keywords) == 8);

struct CDFIELDHINT {  // 0xFFE9; the hint follows at 14
  CdWordHeader Header;
  uint16_t HintTextLength;
  uint8_t Reserved[8];
};
static_assert(sizeof(CDFIELDHINT) == 14);

struct CDEMBEDDEDCTL {  // 0xFFF7
  CdWordHeader Header;
  uint32_t CtlStyle;    // 4
  uint16_t Flags;       // 8
  uint16_t Width;       // 10
  uint16_t Height;      // 12
  uint16_t Version;     // 14
  uint16_t CtlType;     // 16
  uint16_t MaxChars;    // 18
  uint16_t MaxLines;    // 20
  uint16_t Percentage;  // 22
  uint32_t Spare[3];
};
static_assert(sizeof(CDEMBEDDEDCTL) == 36 && offsetof(CDEMBEDDEDCTL, Width) == 10);
static_assert(offsetof(CDEMBEDDEDCTL, CtlType) == 16 && offsetof(CDEMBEDDEDCTL, Percentage) == 22);

struct CDEMBEDDEDELEMENT {  // 0xFFEA
  CdWordHeader Header;
  uint16_t ElementType;  // 4
  uint32_t Style;        // 6
  uint16_t Width;        // 10
  uint16_t Height;       // 12
  FONTID Font1;          // 14
  uint8_t Reserved[8];   // 18
  FONTID Font2;          // 26
  FONTID Font3;          // 30
  uint16_t Reserved2;    // 34
  COLOR_VALUE BackgroundColor;  // 36
  COLOR_VALUE TextColor;        // 42
  uint8_t Reserved3[14];
};
static_assert(sizeof(CDEMBEDDEDELEMENT) == 62 && offsetof(CDEMBEDDEDELEMENT, Style) == 6);
static_assert(offsetof(CDEMBEDDEDELEMENT, Font2) == 26 && offsetof(CDEMBEDDEDELEMENT, Font3) == 30);
static_assert(offsetof(CDEMBEDDEDELEMENT, BackgroundColor) == 36 && offsetof(CDEMBEDDEDELEMENT, TextColor) == 42);

struct CDEMBEDDEDVIEW {  // 0xFFED
  CdWordHeader Header;
  uint32_t Flags;      // 4
  uint32_t Reserved;   // 8
  uint16_t Word12;     // 12
  uint8_t Reserved2[18];
};
static_assert(sizeof(CDEMBEDDEDVIEW) == 32 && offsetof(CDEMBEDDEDVIEW, Word12) == 12);

// --- graphics, files, objects ---
struct CDGRAPHIC {  // 0x99 (long form)
  CdLongHeader Header;
  uint16_t DestWidth;   // 6
  uint16_t DestHeight;  // 8
  uint8_t Crop[12];     // 10 (chosen)
  uint16_t Resize;      // 22
  uint8_t Version;      // 24
  uint8_t Flags;        // 25: 0x01 size in pixels, 0x02 spans lines
  uint16_t Reserved;
};
static_assert(sizeof(CDGRAPHIC) == 28 && offsetof(CDGRAPHIC, DestWidth) == 6 && offsetof(CDGRAPHIC, Resize) == 22);
static_assert(offsetof(CDGRAPHIC, Version) == 24 && offsetof(CDGRAPHIC, Flags) == 25);

struct CDIMAGEHEADER {  // 0x7D (long form)
  CdLongHeader Header;
  uint16_t ImageType;      // 6: 1 GIF, 2 JPEG, 3 PNG
  uint16_t Width;          // 8
  uint16_t Height;         // 10
  uint32_t ImageDataSize;  // 12
  uint32_t SegCount;       // 16
  uint32_t Flags;          // 20
  uint32_t Reserved;       // 24
};
static_assert(sizeof(CDIMAGEHEADER) == 28 && offsetof(CDIMAGEHEADER, ImageDataSize) == 12);
static_assert(offsetof(CDIMAGEHEADER, SegCount) == 16);
constexpr uint16_t kImageGIF = 1, kImageJPEG = 2, kImagePNG = 3;

struct CDIMAGEHEADER2 {  // 0x52 (byte form, 20)
  CdByteHeader Header;
  uint16_t ImageType;      // 2: 4 = PNG
  uint32_t ImageDataSize;  // 4
  uint32_t SegCount;       // 8
  uint32_t Flags;          // 12
  uint32_t Reserved;       // 16
};
static_assert(sizeof(CDIMAGEHEADER2) == 20 && offsetof(CDIMAGEHEADER2, ImageDataSize) == 4);
static_assert(offsetof(CDIMAGEHEADER2, SegCount) == 8 && offsetof(CDIMAGEHEADER2, Flags) == 12);

constexpr uint16_t kImageSegmentMaxData = 10240;
struct CDIMAGESEGMENT {  // 0x7C (long form); SegSize bytes follow (DataSize rounded up to even)
  CdLongHeader Header;
  uint16_t DataSize;  // 6
  uint16_t SegSize;   // 8
};
static_assert(sizeof(CDIMAGESEGMENT) == 10 && offsetof(CDIMAGESEGMENT, SegSize) == 8);

struct CDBITMAPHEADER {  // 0x95 (long form)
  CdLongHeader Header;
  uint16_t DestWidth;        // 6
  uint16_t DestHeight;       // 8
  uint8_t Crop[12];          // 10 (chosen)
  uint16_t Width;            // 22 pixels
  uint16_t Height;           // 24
  uint16_t BitsPerPixel;     // 26 (chosen)
  uint16_t SamplesPerPixel;  // 28 (chosen)
  uint16_t BitsPerSample;    // 30 (chosen)
  uint16_t SegmentCount;     // 32 (chosen)
  uint16_t ColorCount;       // 34 (chosen)
  uint16_t PatternCount;     // 36 (chosen)
};
static_assert(sizeof(CDBITMAPHEADER) == 38 && offsetof(CDBITMAPHEADER, Width) == 22);
static_assert(offsetof(CDBITMAPHEADER, Height) == 24);

// Bitmaps (chosen form, the one the graphic converter reads): CDBITMAPHEADER, for 8 bits per pixel a
// CDCOLORTABLE holding ColorCount COLOR_VALUEs, then CDBITMAPSEGMENTs. A segment holds ScanLines whole rows of
// Width pixels, 1 byte (palette index) or 3 bytes (red, green, blue) per pixel, each row padded to an even
// number of bytes; DataSize is the byte count of those rows.
constexpr uint16_t kBitmapMaxSegmentData = 10240;
inline uint32_t BitmapRowBytes(uint16_t width, uint16_t bits_per_pixel) {
  const uint32_t raw = static_cast<uint32_t>(width) * (bits_per_pixel / 8u);
  return raw + (raw & 1u);
}

struct CDBITMAPSEGMENT {  // 0x96 (long form); data follows at 18
  CdLongHeader Header;
  uint32_t Reserved[2];
  uint16_t ScanLines;  // 14 (chosen)
  uint16_t DataSize;   // 16
};
static_assert(sizeof(CDBITMAPSEGMENT) == 18 && offsetof(CDBITMAPSEGMENT, DataSize) == 16);

struct CDCOLORTABLE {  // 0x97 colour table, 0x98 pattern table (long form); entries follow
  CdLongHeader Header;
};
static_assert(sizeof(CDCOLORTABLE) == 6);

struct CDTRANSPARENTTABLE {  // 0xC5 (long form)
  CdLongHeader Header;
  uint16_t Reserved;
  uint16_t Count;
};
static_assert(sizeof(CDTRANSPARENTTABLE) == 10);

struct CDWINMETAHEADER {  // 0x9F (long form)
  CdLongHeader Header;
  uint16_t MappingMode;    // 6
  uint16_t XExt;           // 8
  uint16_t YExt;           // 10
  uint16_t DisplayWidth;   // 12
  uint16_t DisplayHeight;  // 14
  uint32_t MetafileSize;   // 16
  uint16_t SegCount;       // 20
};
static_assert(sizeof(CDWINMETAHEADER) == 22);

struct CDWINMETASEG {  // 0x9B (long form)
  CdLongHeader Header;
  uint16_t DataSize;
  uint16_t SegSize;
};
static_assert(sizeof(CDWINMETASEG) == 10);

struct CDFILEHEADER {  // 0x61 (long form); the extension (+ pad) follows at 24
  CdLongHeader Header;
  uint16_t FileExtLen;    // 6
  uint32_t FileDataSize;  // 8
  uint32_t SegCount;      // 12
  uint32_t Flags;         // 16
  uint32_t Reserved;      // 20
};
static_assert(sizeof(CDFILEHEADER) == 24 && offsetof(CDFILEHEADER, FileDataSize) == 8);
static_assert(offsetof(CDFILEHEADER, SegCount) == 12 && offsetof(CDFILEHEADER, Flags) == 16);

struct CDFILESEGMENT {  // 0x60 (long form); data (+ pad) follows at 18
  CdLongHeader Header;
  uint16_t DataSize;  // 6
  uint16_t SegSize;   // 8
  uint32_t Flags;     // 10
  uint32_t Reserved;  // 14
};
static_assert(sizeof(CDFILESEGMENT) == 18 && offsetof(CDFILESEGMENT, Flags) == 10);

struct CDSTORAGELINK {  // 0xFFC4; data follows at 24
  CdWordHeader Header;
  uint16_t StorageType;  // 4: 1 attachment of the note, 4 URL, 6
  uint16_t LoadType;     // 6 (chosen)
  uint16_t Flags;        // 8 (chosen)
  uint16_t DataLength;   // 10
  uint8_t Reserved[12];
};
static_assert(sizeof(CDSTORAGELINK) == 24 && offsetof(CDSTORAGELINK, DataLength) == 10);

struct CDALTTEXT {  // 0xFFCA, 0xFFF8; the text follows at 12
  CdWordHeader Header;
  uint16_t wLength;
  uint8_t Reserved[6];
};
static_assert(sizeof(CDALTTEXT) == 12);

struct CDCAPTION {  // 0xFF76; the text follows at 28
  CdWordHeader Header;
  uint16_t wLength;   // 4
  uint8_t Position;   // 6: 1 centre, 0 bottom
  FONTID FontID;      // 7
  COLOR_VALUE FontColor;  // 11
  uint8_t Reserved[11];
};
static_assert(sizeof(CDCAPTION) == 28 && offsetof(CDCAPTION, FontID) == 7 && offsetof(CDCAPTION, FontColor) == 11);

struct CDBORDERINFO {  // 0xFFFC
  CdWordHeader Header;
  uint32_t Flags;            // 4
  uint16_t BorderStyle;      // 8: 0 none ... 8 dashed
  uint16_t BorderWidthTop;   // 10
  uint16_t BorderWidthLeft;  // 12
  uint16_t BorderWidthBottom;  // 14
  uint16_t BorderWidthRight;   // 16
  uint32_t Spare;            // 18
  uint16_t BorderFlags;      // 22: 0x0001 drop shadow
  uint16_t DropShadowWidth;  // 24
  uint16_t InnerWidthTop;    // 26
  uint16_t InnerWidthLeft;   // 28
  uint16_t InnerWidthBottom; // 30
  uint16_t InnerWidthRight;  // 32
  uint16_t OuterWidthTop;    // 34
  uint16_t OuterWidthLeft;   // 36
  uint16_t OuterWidthBottom; // 38
  uint16_t OuterWidthRight;  // 40
  COLOR_VALUE Color;         // 42
  uint8_t Reserved[10];
};
static_assert(sizeof(CDBORDERINFO) == 58 && offsetof(CDBORDERINFO, BorderStyle) == 8);
static_assert(offsetof(CDBORDERINFO, BorderFlags) == 22 && offsetof(CDBORDERINFO, DropShadowWidth) == 24);
static_assert(offsetof(CDBORDERINFO, InnerWidthTop) == 26 && offsetof(CDBORDERINFO, OuterWidthTop) == 34);
static_assert(offsetof(CDBORDERINFO, Color) == 42);

struct CDFLOAT {  // 0xE0 (1 left, 2 right); also 0xDF CDVERTICALALIGN (0 baseline, 1 middle, 2 top, 5 bottom)
  CdByteHeader Header;
  uint16_t Mode;
};
using CDVERTICALALIGN = CDFLOAT;
static_assert(sizeof(CDFLOAT) == 4);

struct CDOLEBEGIN {  // 0xFFA7; the attachment name follows at 18
  CdWordHeader Header;
  uint16_t Version;             // 4
  uint32_t Flags;               // 6
  uint16_t ClipFormat;          // 10
  uint16_t AttachNameLength;    // 12
  uint16_t ClassNameLength;     // 14
  uint16_t TemplateNameLength;  // 16
};
static_assert(sizeof(CDOLEBEGIN) == 18 && offsetof(CDOLEBEGIN, AttachNameLength) == 12);

struct CDOLEEND {  // 0xFFA8
  CdWordHeader Header;
  uint32_t Flags;
};
static_assert(sizeof(CDOLEEND) == 8);

struct CDOLEOBJINFO {  // 0xFFC1 (chosen layout); names follow in field order
  CdWordHeader Header;
  uint16_t FileObjectNameLength;  // 4
  uint16_t DescriptionLength;     // 6
  uint16_t FieldNameLength;       // 8
  uint16_t TextIndexNameLength;   // 10
  uint8_t ClassId[16];            // 12
  uint16_t StorageFormat;         // 28
  uint16_t DisplayFormat;         // 30
  uint32_t Flags;                 // 32: 0x1, 0x4
  uint16_t Reserved1[3];          // 36
  uint8_t Reserved2[6];           // 42
};
static_assert(sizeof(CDOLEOBJINFO) == 48);

struct CDBOXSIZE {  // 0x6A; length values are 12 bytes each
  CdByteHeader Header;
  uint8_t Width[12];   // 2
  uint8_t Height[12];  // 14
  uint8_t Reserved[64];
};
static_assert(sizeof(CDBOXSIZE) == 90 && offsetof(CDBOXSIZE, Height) == 14);

struct CDPOSITIONING {  // 0x6B
  CdByteHeader Header;
  uint8_t Scheme;    // 2: 0 static, 1 absolute, 2 relative, 3 fixed
  uint8_t Reserved;  // 3
  uint32_t ZIndex;   // 4
  uint8_t Top[12];   // 8
  uint8_t Left[12];  // 20
  uint8_t Reserved2[40];
};
static_assert(sizeof(CDPOSITIONING) == 72 && offsetof(CDPOSITIONING, ZIndex) == 4);
static_assert(offsetof(CDPOSITIONING, Top) == 8 && offsetof(CDPOSITIONING, Left) == 20);

struct CDBACKGROUNDPROPERTIES {  // 0x63
  CdByteHeader Header;
  uint8_t Repeat;  // 2
  uint8_t Reserved[41];
};
static_assert(sizeof(CDBACKGROUNDPROPERTIES) == 44);

struct CDLAYOUT {  // 0xB7
  CdByteHeader Header;
  uint16_t Left;    // 2
  uint16_t Width;   // 4
  uint16_t Height;  // 6
  uint32_t Flags;   // 8: 0x0008 grey
  uint8_t Reserved[16];
};
static_assert(sizeof(CDLAYOUT) == 28 && offsetof(CDLAYOUT, Flags) == 8);

struct CDLAYOUTELEMENT {  // 0xB8 text, 0xBA field, 0xC0 graphic, 0xC2 button; text box text follows at 42
  CdByteHeader Header;
  uint16_t Left;    // 2
  uint16_t Top;     // 4
  uint16_t Width;   // 6
  uint16_t Height;  // 8
  FONTID FontID;    // 10
  uint16_t Reserved;  // 14
  COLOR_VALUE BackColor;  // 16
  uint32_t Flags;   // 22
  uint8_t Reserved2[16];
};
static_assert(sizeof(CDLAYOUTELEMENT) == 42 && offsetof(CDLAYOUTELEMENT, FontID) == 10);
static_assert(offsetof(CDLAYOUTELEMENT, BackColor) == 16 && offsetof(CDLAYOUTELEMENT, Flags) == 22);

struct CDMAPELEMENT {  // 0xFFF4; the name follows at 34
  CdWordHeader Header;
  uint16_t Version;       // 4
  uint16_t Flags;         // 6
  uint16_t NameLength;    // 8
  uint16_t RectCount;     // 10 (chosen)
  uint16_t CircleCount;   // 12 (chosen)
  uint16_t PolyCount;     // 14 (chosen)
  uint16_t DefaultCount;  // 16 (chosen)
  uint8_t Reserved[16];
};
static_assert(sizeof(CDMAPELEMENT) == 34 && offsetof(CDMAPELEMENT, NameLength) == 8);

struct CDAREAELEMENT {  // 0xFFF5; coordinates follow at 30
  CdWordHeader Header;
  uint16_t Version;   // 4
  uint16_t Flags;     // 6
  uint16_t Shape;     // 8: 1 rectangle, 2 circle, 3 polygon, 4 default
  uint16_t TabIndex;  // 10 (chosen)
  uint8_t Reserved[18];
};
static_assert(sizeof(CDAREAELEMENT) == 30 && offsetof(CDAREAELEMENT, Shape) == 8);

struct CDDOCUMENT {  // 0x86 / 0x80, the record of a form's "$Info" (structure 114)
  CdByteHeader Header;
  uint16_t PaperColor;          // 2 palette index (1 default)
  uint16_t FormFlags;           // 4
  uint16_t NotePrivileges;      // 6
  uint16_t FormFlags2;          // 8
  uint16_t InheritFieldNameLength;  // 10
  uint16_t PaperColorExt;       // 12
  COLOR_VALUE PaperColorValue;  // 14
  uint16_t FormFlags3;          // 20
  uint16_t Spare;               // 22
};
static_assert(sizeof(CDDOCUMENT) == 24 && offsetof(CDDOCUMENT, PaperColor) == 2);
static_assert(offsetof(CDDOCUMENT, FormFlags) == 4 && offsetof(CDDOCUMENT, NotePrivileges) == 6);
static_assert(offsetof(CDDOCUMENT, FormFlags2) == 8 && offsetof(CDDOCUMENT, InheritFieldNameLength) == 10);
static_assert(offsetof(CDDOCUMENT, PaperColorExt) == 12 && offsetof(CDDOCUMENT, PaperColorValue) == 14);
static_assert(offsetof(CDDOCUMENT, FormFlags3) == 20);

#pragma pack(pop)

// Variable parts of a CDHREF-type record (structure 631: 0xFFF6, 0xFF71, 0xFF78, 0xFF5A, 0xFF5B), in order from
// offset 26: server hint (length at 14), file hint (length at 16), then by the kind at 8: kind 2 a NOTELINK
// (flag 0x0002 at 4) or a u16 "$Links" index; kind 3 an 8-byte replica id; then, for kinds 1, 2, 3 and 5, the
// data of the length at 12. Every offset is relative to the record's first byte.
struct CdHrefLayout {
  uint32_t server_hint = 0, server_hint_length = 0;
  uint32_t file_hint = 0, file_hint_length = 0;
  uint32_t link = 0, link_length = 0;  // 40, 2, 8 or 0 bytes
  uint32_t data = 0, data_length = 0;
  uint32_t end = 0;                    // first byte after the parts
};

// Computes the layout of a link record of `length` bytes; false (a damaged record) when the record is shorter
// than its fixed part or the parts its length words announce run past its end.
inline bool CdHrefParts(const void* record, uint32_t length, CdHrefLayout* out) {
  if (length < sizeof(CDHREF)) return false;
  const uint32_t flags = le::U32(record, 4);
  const uint16_t kind = le::U16(record, 8);
  CdHrefLayout l;
  uint64_t pos = sizeof(CDHREF);
  l.server_hint = static_cast<uint32_t>(pos);
  l.server_hint_length = le::U16(record, 14);
  pos += l.server_hint_length;
  l.file_hint = static_cast<uint32_t>(pos);
  l.file_hint_length = le::U16(record, 16);
  pos += l.file_hint_length;
  l.link = static_cast<uint32_t>(pos);
  if (kind == 2) l.link_length = (flags & kHrefNoteLinkInline) ? sizeof(NOTELINK) : 2;
  else if (kind == 3) l.link_length = sizeof(TIMEDATE);
  pos += l.link_length;
  l.data = static_cast<uint32_t>(pos);
  if (kind == 1 || kind == 2 || kind == 3 || kind == 5) l.data_length = le::U16(record, 12);
  pos += l.data_length;
  if (pos > length) return false;
  l.end = static_cast<uint32_t>(pos);
  *out = l;
  return true;
}

// The struct sizes above agree with the signature table.
static_assert(sizeof(CDTEXT) == 8 && sizeof(CDPABDEFINITION) == 70 && sizeof(CDHREF) == 26);
