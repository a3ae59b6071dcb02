// Stored (canonical) and host forms of CD records.
//
// The conversions themselves are members of ZeltoRTItem (CanonicalLength, NonCanonicalLength,
// ConvertFromCanonicalData, ConvertToCanonicalData, declared in rtitemi.h and defined in canonical.cpp): each
// converts one record into the item's first conversion buffer (a pooled 65,406-byte block taken on first use and
// kept by the item), which the next conversion on the same item overwrites.
//
// Every fixed part goes through the platform's NotesOdsRead / NotesOdsWrite with the structure type of its
// signature (the signature table of platform/records/cdrecords.h); the variable parts of the extended image
// header (0x52), of CDPABDEFINITION and of the link records of structure type 631 are carried field by field, and
// the rest of a record is copied as it is.
//
// Records that cannot be converted as their signature says (shorter than their fixed part, or with variable-part
// lengths that reach past the record) are copied unchanged, as records of an unknown signature are. Signatures
// 0xFF87 and 0xFF88 have a structure type but no host size: they are copied unchanged as well, so their length
// stays what it is in both directions.
#pragma once

#include <cstdint>

// Largest record the conversions accept.
constexpr uint32_t kConvertMaxLength = 64382;
// Size of each conversion buffer.
constexpr uint32_t kConvertBufferSize = 65406;

// Stores a record's new length in its own length field, by the header form records of the signature are written
// with: the length byte (byte 1) for byte-form signatures (0xD1 among them), the 16-bit word at byte 2 for 0xFFxx,
// the 32-bit word at byte 2 for long-form signatures.
void SetRecordLengthField(uint8_t* record, uint16_t signature, uint32_t length);
