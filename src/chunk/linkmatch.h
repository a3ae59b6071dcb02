// The link-matching key table: the keys a view's documents give (a key field's values or a key formula's result),
// gathered by ZeltoRTChunk::LinkMatching, kept by the session for the next call of the same hour when the item's
// CacheLinkMatching is on, and read by the editing engine's link-matching action, which finds the keys in text runs.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/api.h"
#include "platform/formula/formula.h"

class LSXLsiSession;

constexpr int kKeyLists = 10;
constexpr uint32_t kMaxKeys = 16350;         // first letters and note ids the table holds
constexpr uint32_t kKeyListBytes = 65000;    // one key list's value (type word, count, lengths and texts)
constexpr uint32_t kDocTableBytes = 65406;
constexpr uint16_t kMaxKeyLength = 80;

// Match modes.
constexpr uint16_t kMatchWholeWords = 1;
constexpr uint16_t kMatchStarts = 2;
constexpr uint16_t kMatchEnds = 3;
constexpr uint16_t kMatchAnywhere = 4;

struct linkmatch_info {
  LSXLsiSession* session;
  DHANDLE key_lists[kKeyLists];  // text lists with their type word; a null handle ends the lists
  DHANDLE doc_table_handle;      // 65,406 bytes
  NOTEID* doc_table;             // locked: the note id of each key, in key order
  uint32_t* used;                // one word per key, from the session pool for every call
  uint16_t shortest;             // length of the shortest key stored
  uint16_t match_mode;
  int32_t single_match;
  int32_t replace_extra;
  uint16_t letter_index[26];     // the engine's working index over the current text run
  char* first_letters;           // kMaxKeys bytes from the session pool: lower-case first letter or 0
  // the call's formulas and result text, for the engine
  FORMULAHANDLE key_formula;     // 0 when the keys come from a field
  FORMULAHANDLE result_formula;  // the link (result) formula, 0 when absent
  FORMULAHANDLE properties_formula;  // gives each match's properties, 0 when absent
  const char* result_text;       // the result formula as given (an item name for 2801, 2803, 2806)
  uint32_t key_count;            // keys stored over all lists
  uint8_t view_oid[28];          // the originator id of the view the keys came from
};

// Frees the table's handles and its pool buffers and deletes it; the session's pointer is cleared.
void FreeNoteHandles(LSXLsiSession* session);
// The session's key table at the end of the session (the session's hook table, session/hooks.h): the session's own
// table through FreeNoteHandles, any other table's handles dropped and the table deleted.
void DeleteSessionLinkMatch(LSXLsiSession* session, linkmatch_info* table);
