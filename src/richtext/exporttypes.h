// Types of the export surface shared by the item and the chunk: the caller's three callbacks and the named-image
// list of the MIME and EPUB exports.
#pragma once

#include <cstdint>

#include "platform/records/types.h"

class ZeltoRTChunk;
class ZeltoCollection;

using TextOutputCallback = uint16_t (*)(ZeltoRTChunk* chunk, const char* text, uint16_t length);
using QueryLinkDataCallback = uint16_t (*)(ZeltoRTChunk* chunk, uint16_t linkType, const char* replicaText,
                                           uint16_t replicaLength, TIMEDATE* replicaId, UNIVERSALNOTEID* viewUnid,
                                           UNIVERSALNOTEID* noteUnid, const char* text1, uint16_t length1,
                                           const char* text2, uint16_t length2, const char* text3,
                                           uint16_t length3);
using QueryExportNamesCallback = uint16_t (*)(ZeltoRTChunk* chunk, const char* kindText, const char* name1,
                                              const char* name2);

// One named image of a caller-owned list: a built-in icon such as "_a_dblink" with the text to refer to it by (as
// a rule a "cid:" reference), or an image of a book chapter with its flags and database index.
constexpr unsigned kImageOffsetNameSize = 132;  // 131 characters
struct _Image_Offset_Info {
  char name[kImageOffsetNameSize];
  const char* text;
  int32_t resource_flag;  // 1: a named image resource
  int32_t words[2];
  uint16_t db_index;
  _Image_Offset_Info* next;
};
