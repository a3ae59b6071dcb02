// One run of the editing engine: the run context alter_info, the driver AlterRichTextInternal, its record callback,
// the three workers the chunk matcher calls, the pending-record replay and the hotspot signature tests.
//
// A run walks the item's cached record list once. Every record goes through AlterRichTextCallback, which keeps the
// nesting state and asks the chunk matcher whether a target of the chunk begins, continues or ends there; the
// matcher calls InsertAtChunkStart, PerformAlterAction and InsertAtChunkEnd. A query run (modifies 0) writes
// nothing; a rewriting run (modifies 1) re-emits every record through the record writer into a new output list,
// which replaces the item's cached list and is committed only when the whole run succeeded.
#pragma once

#include <cstdint>

#include "chunk/alteraction.h"
#include "chunk/chunkdef.h"
#include "richtext/fontspec.h"
#include "chunk/clausewalk.h"
#include "platform/api.h"
#include "richtext/cdlist.h"
#include "richtext/cdwriter.h"
#include "richtext/itemcopy.h"
#include "richtext/editrun.h"
#include "richtext/pabstring.h"
#include "editing/exec_tablestats.h"

class LSXLsiSession;
class ZeltoRTChunk;
class ZeltoRTItem;
struct chunksortkey_info;
struct htmlimport_info;
struct insertbuilders_info;
struct linkmatch_info;
struct md5_info;

// Statuses of a run.
constexpr NotesStatus kAlterStopSuccess = 546;     // a worker ended the walk early: success
constexpr NotesStatus kAlterFailed = 257;          // interrupt, invalid record, nothing found for 2405
constexpr NotesStatus kAlterNoChunk = 1028;        // no chunk given
constexpr NotesStatus kAlterNothingToSort = 1026;  // 2396 without two rows or without a non-empty key
constexpr NotesStatus kAlterNoMemory = 263;

constexpr int kBeginStackDepth = 100;              // CDBEGIN records tracked; deeper ones are counted no further
constexpr uint32_t kRecordLengthLimit = 0x10000;   // longer records end a rewriting run
constexpr uint16_t kRecordSignatureLowest = 0x52;  // lower signatures end a rewriting run
constexpr uint32_t kInterruptPollEvery = 100;      // records between two polls of the interrupt hook

struct chunkstate_info;
// Frees the chunk state's work buffers ((handle, pointer) slot pairs) and clears their slots.
void ReleaseWorkBuffers(chunkstate_info* state);

// The caller's interrupt hook: non-zero asks the running walk to stop. Process-wide; none at start, and no
// operation of the library sets it.
using UserInterruptHookFn = uint16_t (*)();
extern UserInterruptHookFn UserInterruptHook;

// The engine's run: the writers' part (editrun_info, richtext/editrun.h) and the walk's own state.
struct alter_info : editrun_info {
  uint32_t current_record;                   // the counter after the matcher handled the record
  uint16_t previous_signature;               // of the record walked before the current one; 0 before the first
  uint16_t last_walked_signature;            // kept per run (never shared between runs)
  uint32_t sort_row_count;
  uint32_t next_sort_row;
  chunksortkey_info* sort_rows;              // session pool array owned by the run while it holds it
  int32_t hotspot_depth;
  int32_t layer_depth;
  int32_t begin_depth;                       // 0 to kBeginStackDepth
  int32_t table_depth;
  uint16_t text_properties_flag;             // set and cleared by 0xFF68 records
  uint16_t begin_stack[kBeginStackDepth + 1];  // entries 1..100: the signature named by each open CDBEGIN
  int32_t pretable_flag;
  int32_t table_end_without_begin;           // a table end came at table depth 0
  int32_t inside;                            // a target of the chunk is open
  uint32_t first_untouched;                  // first record since the last insertion not written yet; 0 none
  cdrecord_info* first_untouched_node;       // its node: the flushes start there, not at the list's first node
  chunkdef_info* first_clause;               // the run's clause chain (the clause walk moves its own cursors)
  int32_t definition_captured;
  int32_t text_wildcards;
  int32_t implied_properties;
  int32_t acted;                             // the matcher already handed the current record to the workers
  int32_t stop_matching;                     // the matcher asks for no further targets
  int32_t counting;                          // a count of one walk: no worker has anything to do per target or
                                             // record (the clause walk keeps the highest instance itself)
  char wiki_open[3];
  char wiki_close[3];
  md5_info* digest;                          // the MD5 state of the digest actions 80 and 81
  linkmatch_info* linkmatch;
  ZeltoRTChunk* other_chunk;
  // executor frame
  int32_t start_insertion;                   // set by InsertAtChunkStart, cleared by the executor
  cdrecord_info* pending_start;              // bracket records held back by the link-matching actions
  uint32_t executed_record;                  // the last record number the executor handled
  chunkrun_info run;                         // the clause walk's state of this run (its engine link is this run)
  // insertion workers
  int32_t row_label_depth;                   // the table depth the row actions (42, 2355) fixed at a target's start
  uint16_t old_pab_id;                       // the id the hide-formula write took the definition from
  // property actions
  uint16_t renumbered_pab_id;                // id the hide-formula write gave the last definition it renumbered
  int32_t passthrough_open;                  // pass-through removal: a removed CDHTMLBEGIN is not closed yet
  // renders (2419, 89)
  cdrecord_info* render_start;               // the first record of the target being rendered
  // A windowed rewrite (a removal or an insertion in the middle of records the engine wrote, see the driver): the
  // records before the last paragraph whose structures are closed ahead of the first target, and those after the
  // first such paragraph behind it, move between the walked list and the output instead of being written again.
  int32_t window;
  cdrecord_info* window_seam;                // the last paragraph record walked so far that closes every structure
  uint32_t window_seam_record;               // its record number in the walk
  uint16_t window_seam_pab_id;               // the id of the last definition at or before it (0 none)
  uint16_t window_pab_id;                    // the id of the last definition walked (0 none)
  int32_t window_html;                       // a pass-through HTML span is open at the walk's place
  cdrecord_info* window_head_last;           // the last node of the head moved to the output, or null
  cdrecord_info* window_tail_first;          // the first node of the tail moved to the output, or null
  cdrecord_info* window_tail_after;          // the walked list's last node before the tail moved (its place)
  cdrecord_info* window_list_last;           // the walked list's last node, when the edit before kept it
  cdrecord_info* window_tail_renumber;       // the moved tail's first node when the walked list's numbers from
  uint32_t window_tail_shift;                // there on were pending, and their shift (see MoveTail)
  int32_t window_resumable;                  // the clauses let a later run start its walk at the seam
  int32_t window_seam_saved;                 // window_seam_state holds the walk's state just after the seam
  alignas(8) uint8_t window_seam_state[kEngineResumeStateSize];
  cdrecord_info* window_tail_blocked;        // no tail moves before this node: a reference ahead of it names a
                                             // definition the writer still holds back
  struct pabuses_info* window_pab_uses;      // the paragraph ids the rest of the walked list uses (see executor.cpp)
  int32_t window_pab_passing;                // the walk passed the first record they count
  cdrecord_info* window_pab_frontier;        // the last record the walk took out of them
  // actions 2644 to 2828
  int32_t in_file_hotspot;                   // 2647: inside a file hotspot (a begin of type 4 or 10 to its end)
  char attachment_display[256];              // 2814, 2815: display name of the file hotspot being walked
  // graphic settings (2437): what the executor met inside the target's graphic, for the end worker's additions
  int32_t graphic_has_alttext;               // a CDALTTEXT
  int32_t graphic_has_caption;               // a CDCAPTION
  int32_t graphic_has_idname;                // a CDIDNAME
  int32_t graphic_has_border;                // a CDBORDERINFO
  int32_t graphic_begin_open;                // the executor opened a CDBEGIN for the graphic (closed by the end worker)
  // field, editor and render-preparation actions (69, 71, 72, 88)
  int32_t field_switch;                      // 71: the last 0xFFB0 record asked for the web editor
  cdrecord_info* field_keep_through;         // 88: records up to this node pass unchanged (a section's field)
  // target properties (2436, 2437)
  uint32_t described[32];                    // 2436: the describers' written flags, one per property index
  int32_t link_target_written;               // 2437: a CDTARGET was written after a URL hotspot's begin
  int32_t link_attributes_written;           // 2437: a CDIDNAME was written before a URL hotspot's end
  int32_t target_caption_seen;               // 2437: the graphic's first CDCAPTION was met
  int32_t target_alttext_seen;               // 2437: the graphic's first CDALTTEXT was met
  // link builders
  uint8_t link_spec[40];                     // the NOTELINK a link property write of this run gives (2362)
  // table, statistics and sort-key workers, table actions
  tablerun_info table_run;
  // the HTML import running in this run (set by the import's entry points while they convert), or null
  htmlimport_info* running_import;
  // the insertion builders of this run (insert_start_builders.h): the library's own unless the caller named others
  const insertbuilders_info* builders;
  // operands of the HTML import's attachment-reference rewrite, whose mode is the action code: mode 1 the
  // attachchain_info* list head it appends to; mode 3 the attachchain_info* entry to link; mode 5 the old attachment
  // name (const char*); mode 6 the folder (const char*)
  void* action_target;
  // mode 5 the new attachment name (const char*); mode 6 the message's inline pictures (const inlineimage_info*)
  const void* action_string;
  uint32_t action_changed;                   // mode 6: a reference was changed
  ZeltoRTItem* target_item;                  // the item whose note the rewrite works on (else the chunk's item)
};

// The driver. Returns 0 on success (a query leaves 1298 in the chunk's status), or the status of the failing step.
NotesStatus AlterRichTextInternal(ZeltoRTChunk* chunk, NOTEHANDLE note, const char* itemName, AlterActionCode action,
                                  uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, const char* str1, char* str2,
                                  const char* str3, chunkdef_info* extra, ZeltoRTChunk* other);
// As AlterRichTextInternal with `builders` as this run's insertion builders (null: the library's own), for a
// caller that builds an element of an insertion with arguments of its own; an entry left null ends the run with
// 257 before the walk.
NotesStatus AlterRichTextWithBuilders(ZeltoRTChunk* chunk, NOTEHANDLE note, const char* itemName,
                                      AlterActionCode action, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4,
                                      const char* str1, char* str2, const char* str3, chunkdef_info* extra,
                                      ZeltoRTChunk* other, const insertbuilders_info* builders);

// Per-record callback of the walk: 0 continues, anything else ends it.
NotesStatus AlterRichTextCallback(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// The workers: (record bytes, signature, length, run) -> 0 go on, 546 stop with success, else fail.
NotesStatus InsertAtChunkStart(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);
NotesStatus PerformAlterAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);
NotesStatus InsertAtChunkEnd(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// The workers as the clause walk calls them (its run state's engine link is the alter_info).
extern const chunkworkers_info kEngineWorkers;

// RegisterEditingEngine (editing/register.h) installs AlterRichTextInternal as the chunk's engine.

// Reads "WikiDelimiters=" from an option text: a value of exactly four characters gives its first two and its
// last two characters; anything else gives "((" and "))".
void ReadWikiDelimiters(const char* options, char open[3], char close[3]);

// Pending-record replay: writes a text run (or the current text record) inside the bracket records held back from
// ai->pending_start on. Both return the status of the last write.
NotesStatus WriteTextRunInPending(const char* text, uint16_t length, const void* header8, alter_info* ai);
NotesStatus WriteTextRunInPendingEnd(const void* unused, alter_info* ai);

// Hotspot signature tests on the signature as the record list holds it.
int IsHotspotBeginSignature(uint16_t signature);
int IsHotspotEndSignature(uint16_t signature);
int IsHotspotSignature(uint16_t signature);

// Writes the untouched records of the run, from the first untouched one up to (not including) record number
// `before` or the list's end, and clears the untouched mark. The status of the first failing write, else 0.
NotesStatus FlushUntouchedRecords(alter_info* ai, uint32_t before);
// Writes a node of the walked list unchanged through the run's writer (WriteRunRecord); a node of the item's loaded
// list lends its bytes to the output instead of being copied.
NotesStatus WriteWalkedNode(alter_info* ai, cdrecord_info* node);

