// The session object: construction, (re)initialisation, the live lists, the one-segment buffer, the VQ namespace
// and the ordered tear-down.
#include "session/lsxsessi.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/text/charset.h"
#include "platform/view/view.h"
#include "session/cache.h"
#include "session/log.h"
#include "session/hooks.h"
#include "session/writertable.h"

// Builds, resets and tears down a client session, whose wider state lives in one separately
// allocated record. The constructor makes that record through InitializeGlobalVariables, which
// resets most of it when called again, and then runs the start hooks that are set. Items, chunks
// and collections are kept in three linked lists threaded through the objects themselves, so the
// destructor can delete what is still registered before it gives up the caches, the pool and the
// record. The record is missing when its allocation failed, so the methods that use it test for
// null first.
sessionhooks_info session_hooks{};

namespace {

// Every SetVQNameSpace call puts this back, replacing a domain set in the meantime.
inline constexpr const char kVQDefaultDomain[] = "xxx";

// The link is a field of the object, so an object can be in one list at a time and must not be
// added twice: pushing the current head again would make it point to itself.
void PushFront(SessionLinked** head, SessionLinked* object) {
  if (object == nullptr) return;
  object->session_next = *head;
  *head = object;
}

void RemoveFirst(SessionLinked** head, SessionLinked* object) {
  // link is the address of the pointer that leads to the current object, so the head and a later
  // object are taken out by the same assignment.
  for (SessionLinked** link = head; *link != nullptr; link = &(*link)->session_next) {
    if (*link == object) {
      *link = object->session_next;  // the object's own link is left as it was
      return;
    }
  }
}

// Deletes every object of a list; each one unlinks itself, and one that does not is unlinked here.
void DeleteAll(SessionLinked** head) {
  while (*head != nullptr) {
    SessionLinked* object = *head;
    // Read before the delete, because the object's memory is gone afterwards.
    SessionLinked* next = object->session_next;
    delete object;
    // An object that unlinked itself has already moved the head. Otherwise the head still holds
    // the deleted address, and without this step the loop would delete it again.
    if (*head == object) *head = next;
  }
}

// The globals are a quarter of a megabyte, most of it buffers that a session may never use: taken zero-filled from
// calloc, whose fresh pages cost nothing until touched, instead of being cleared byte by byte.
static_assert(std::is_trivially_default_constructible_v<sessionglobals_info> &&
              std::is_trivially_destructible_v<sessionglobals_info>);

sessionglobals_info* NewGlobals() {
  void* p = std::calloc(1, sizeof(sessionglobals_info));
  // Written without parentheses on purpose: value-initialisation would clear the whole record
  // again and touch all its pages.
  return p != nullptr ? new (p) sessionglobals_info : nullptr;
}

}  // namespace

LSXLsiSession::LSXLsiSession() {
  std::memset(shared_text, 0, sizeof shared_text);
  std::memset(message_text, 0, sizeof message_text);
  std::memset(scratch1, 0, sizeof scratch1);
  std::memset(scratch2, 0, sizeof scratch2);
  std::memset(scratch3, 0, sizeof scratch3);
  std::memset(product_name, 0, sizeof product_name);
  // The last byte is left out of the copy and stays zero from the memset above, so the name is
  // terminated whatever its length.
  std::strncpy(product_name, kZeltoProductName, sizeof product_name - 1);
  own_error = 0;
  second_word = 0;
  version = 5.6;
  mime_counter1 = 0;
  mime_counter2 = 0;
  globals = nullptr;  // made by InitializeGlobalVariables
  items = nullptr;
  chunks = nullptr;
  collections = nullptr;
  // Comes after the fields above: it makes a new record only when globals is null, and it hands
  // this session to the pool.
  InitializeGlobalVariables();
  if (session_hooks.start_engine != nullptr) session_hooks.start_engine();
  if (session_hooks.start_import != nullptr) session_hooks.start_import();
}

// The first call makes the record, later ones reset it in place. The block list, caches, archive,
// cached view, writer table and VQ areas are not touched by the reset, so they outlive it.
void LSXLsiSession::InitializeGlobalVariables() {
  const bool fresh = globals == nullptr;  // zero-filled: its buffers need no clearing
  if (fresh) {
    globals = NewGlobals();
    if (globals == nullptr) return;
    // Set only for a new record: a zero-filled field would mean that free blocks are unlocked, and
    // a later call must not undo the setting read below.
    globals->keep_locked = 1;
  }
  sessionglobals_info* g = globals;
  g->lmbcs_charset = NotesGetLmbcsCharset();

  g->output_charset = 0;
  g->linkmatch = nullptr;  // not freed here: the tear-down frees a held table
  g->linkmatch_count = 0;
  g->linkmatch_server[0] = g->linkmatch_database[0] = g->linkmatch_view_name[0] = '\0';
  g->linkmatch_key_field[0] = g->linkmatch_result_formula[0] = '\0';
  g->linkmatch_time = TIMEDATE{};

  // element state
  g->query_result1 = g->query_result2 = 0;
  std::memset(g->element_text1, 0, sizeof g->element_text1);
  std::memset(g->element_text2, 0, sizeof g->element_text2);
  g->result_flag = 0;
  g->result_count = g->result_last = 0;
  g->result_type = g->result_pabid = 0;
  g->match_count = 0;
  g->current_options = nullptr;
  g->auxiliary_options = nullptr;
  g->hotspot_type = g->hotspot_code_kind = 0;
  std::memset(g->row_labels, 0, sizeof g->row_labels);
  std::memset(g->column_widths, 0, sizeof g->column_widths);
  std::memset(g->column_width_flags, 0, sizeof g->column_width_flags);
  g->table_width = 0;
  g->merge_db = NULLHANDLE;
  g->merge_note = NULLHANDLE;
  g->merge_item = nullptr;
  g->render_note = NULLHANDLE;
  g->cell_color_index = 0;
  g->cell_color_rgb = 0;
  g->cell_left_margin = g->cell_right_margin = 0;
  g->element_time = TIMEDATE{};
  g->font_remap.changed_position = 0;
  std::memset(g->font_remap.old_ids, 0, sizeof g->font_remap.old_ids);
  // Sets each one-byte entry to 255, the mark for an id not yet known.
  std::memset(g->font_remap.new_ids, 0xFF, sizeof g->font_remap.new_ids);
  std::memset(g->element_pointers, 0, sizeof g->element_pointers);
  std::memset(g->element_words, 0, sizeof g->element_words);
  NotesTimeConstant(TIMEDATE_MINIMUM, &g->engine_time);

  // engine state
  g->engine_count = 0;
  g->engine_item_name = nullptr;
  g->engine_word1 = g->engine_word2 = 0;
  std::memset(g->engine_bytes, 0, sizeof g->engine_bytes);
  g->engine_word3 = 0;
  g->engine_word4 = 0;

  // open handles
  g->open_db = NULLHANDLE;
  std::memset(g->open_replica_info, 0, sizeof g->open_replica_info);
  g->open_note = NULLHANDLE;
  g->open_word1 = g->open_word2 = 0;

  if (!fresh) {
    std::memset(g->oneseg_buffer, 0, sizeof g->oneseg_buffer);
    std::memset(g->writer_buffer, 0, sizeof g->writer_buffer);
  }
  std::memset(shared_text, 0, sizeof shared_text);
  text_length = 0;
  std::memset(message_text, 0, sizeof message_text);
  std::memset(scratch1, 0, sizeof scratch1);
  std::memset(scratch2, 0, sizeof scratch2);
  std::memset(scratch3, 0, sizeof scratch3);

  // Neither setting is turned back by a later call.
  if (NotesIniGetNumber("DrovantixReleaseMemory") > 0) g->keep_locked = 0;
  // Both settings are read before the first block is requested below, so that block is already
  // taken under the chosen memory model.
  if (NotesIniGetNumber("DrovantixOldMemoryModel") > 0) g->old_memory_model = 1;

  // Taking the largest segment block and releasing it at once leaves the pool with a free block to
  // start from. A session that already has blocks skips this, and a failed allocation is
  // tolerated.
  if (g->blocks == nullptr) {
    memblock_info* first = AllocTrackedBlock(this, __LINE__, "lsxsessi", kPoolSegmentMax, 0);
    if (first != nullptr) ReleaseTrackedBlock(this, first);
  }
}

LSXLsiSession::~LSXLsiSession() {
  // The lists go first, while the record and the pool still exist, because the destructors of
  // these objects call back into the session to unlink themselves.
  DeleteAll(&items);
  DeleteAll(&chunks);
  DeleteAll(&collections);
  // The lists are fields of the session itself, so they are emptied even when there is no record;
  // everything below needs one.
  if (globals == nullptr) return;
  sessionglobals_info* g = globals;
  if (g->archive != nullptr) {
    if (session_hooks.delete_archive != nullptr) session_hooks.delete_archive(g->archive);
    g->archive = nullptr;
  }
  if (g->linkmatch != nullptr) {
    if (session_hooks.delete_link_match != nullptr) session_hooks.delete_link_match(this, g->linkmatch);
    g->linkmatch = nullptr;
  }
  g->linkmatch_server[0] = g->linkmatch_database[0] = g->linkmatch_view_name[0] = '\0';
  g->linkmatch_key_field[0] = g->linkmatch_result_formula[0] = '\0';
  g->linkmatch_count = 0;
  g->linkmatch_time = TIMEDATE{};
  if (g->cached_view != 0) NotesCloseView(g->cached_view);
  g->cached_view = 0;
  CleanUpCachedStuff(nullptr);
  ClearWriterTable(this);
  // The context kept by CacheContext= and those kept for repeated conversions.
  if (session_hooks.cleanup_kept_render != nullptr) session_hooks.cleanup_kept_render(this);
  // Frees every block, in use or not, so the caches, the writer table and the kept render contexts
  // have to be cleaned up before it. The record follows last, as it holds the block list.
  ZeltoDeallocate(this, 0);
  std::free(globals);  // trivially destructible
  globals = nullptr;
}

void LSXLsiSession::AddToRTITEMList(SessionLinked* item) { PushFront(&items, item); }
void LSXLsiSession::RemoveFromRTITEMList(SessionLinked* item) { RemoveFirst(&items, item); }
void LSXLsiSession::AddToRTCHUNKList(SessionLinked* chunk) { PushFront(&chunks, chunk); }
void LSXLsiSession::RemoveFromRTCHUNKList(SessionLinked* chunk) { RemoveFirst(&chunks, chunk); }
void LSXLsiSession::AddToCOLLList(SessionLinked* collection) { PushFront(&collections, collection); }
void LSXLsiSession::RemoveFromCOLLList(SessionLinked* collection) { RemoveFirst(&collections, collection); }

// The pointer leads into the session's record: it is valid until the session ends and must not be
// freed by the caller.
void* LSXLsiSession::GetOneSegBuffer() { return globals != nullptr ? globals->oneseg_buffer : nullptr; }

int LSXLsiSession::CopyFromOneSegBuffer(uint16_t count, void* destination) {
  // A count above 65,404 is refused, not shortened. A uint16_t reaches 65,535, which would read
  // past the 65,406-byte buffer.
  if (count == 0 || count > kOneSegCopyMax || destination == nullptr || globals == nullptr) return 0;
  std::memcpy(destination, globals->oneseg_buffer, count);
  return 1;
}

// The area stays the caller's and must hold 3,300 + 4,096 = 7,396 bytes, names first and text
// behind them. It is not cleared here. A null area keeps the earlier one and only resets the count
// and the domain.
void LSXLsiSession::SetVQNameSpace(char* area) {
  if (globals == nullptr) return;
  if (area != nullptr) {
    globals->vq_names = area;
    globals->vq_name_text = area + kVQNameTableSize;
  }
  globals->vq_count = 0;
  std::memset(globals->vq_domain, 0, sizeof globals->vq_domain);
  std::strcpy(globals->vq_domain, kVQDefaultDomain);
}

// Writes zeros into the caller's area, which must therefore still exist; the domain is kept.
void LSXLsiSession::ClearVQNameSpace() {
  if (globals == nullptr) return;
  if (globals->vq_names != nullptr) std::memset(globals->vq_names, 0, kVQNameTableSize);
  if (globals->vq_name_text != nullptr) std::memset(globals->vq_name_text, 0, kVQNameTextSize);
  globals->vq_count = 0;
}

// Only forgets the area, without writing to it. It has to run before the caller frees that memory,
// or a later ClearVQNameSpace would write there.
void LSXLsiSession::UnsetVQNameSpace() {
  if (globals == nullptr) return;
  globals->vq_names = nullptr;
  globals->vq_name_text = nullptr;
  globals->vq_count = 0;
}
