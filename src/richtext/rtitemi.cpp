#include "richtext/rtitemi.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/records/types.h"
#include "richtext/collsvc.h"
#include "richtext/platform_roles.h"
#include "richtext/hooks.h"
#include "richtext/loader.h"
#include "richtext/writeback.h"
#include "platform/store/store.h"
#include "session/log.h"
#include "session/nocase.h"

const char kDefaultActionHotspotFont[] = "DARKGREEN +UNDERLINE";
const char kDefaultURLFont[] = "BLUE +UNDERLINE";
const char kDefaultHyperlinkFont[] = "BLUE +UNDERLINE";
const char kDefaultHighlightFont[] = "RED +BOLD";
const char kDefaultPermanentPenFont[] = "BLUE +BOLD";
const char kDefaultPopUpFont[] = "Highlight";
const char kDefaultImportExportFile[] = "default.cd";

int suppress_messages_flag = 0;
richtexthooks_info richtext_hooks{};

namespace {

constexpr const char* kLabel = "rtitemi";

struct StandardFace {
  uint8_t face;
  const char* name;
};
constexpr StandardFace kStandardFaces[kStandardFaceCount] = {
    {0, "Default Serif"},     {1, "Default Sans Serif"}, {2, "Default MultiLingual"}, {4, "Default Monospace"},
    {3, "Default User Interface"}, {4, "COURIER"},       {0, "Roman"},                {1, "Swiss"},
};

bool IsStaticDefault(const char* text) {
  return text == kDefaultActionHotspotFont || text == kDefaultURLFont || text == kDefaultHyperlinkFont ||
         text == kDefaultHighlightFont || text == kDefaultPermanentPenFont || text == kDefaultPopUpFont ||
         text == kDefaultImportExportFile;
}

void FreeText(char*& text) {
  std::free(text);
  text = nullptr;
}

void FreeMappingList(_StyleMapping_Info*& head) {
  while (head != nullptr) {
    _StyleMapping_Info* node = head;
    head = node->next;
    std::free(node);
  }
}

// Items whose records in memory hold appends their note does not have yet. The store's item-read hook writes them
// into the note before anyone reads that item of the note or saves the note.
std::mutex g_pending_mutex;
std::vector<ZeltoRTItem*> g_pending;
std::atomic<size_t> g_pending_count{0};
thread_local bool g_flushing = false;

void ForgetPending(ZeltoRTItem* item) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  for (size_t i = 0; i < g_pending.size(); ++i)
    if (g_pending[i] == item) {
      g_pending.erase(g_pending.begin() + static_cast<long>(i));
      break;
    }
  g_pending_count.store(g_pending.size(), std::memory_order_release);
}

void WritePendingItems(NOTEHANDLE note, const char* name) {
  if (g_pending_count.load(std::memory_order_acquire) == 0 || g_flushing) return;
  std::vector<ZeltoRTItem*> due;
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    for (ZeltoRTItem* item : g_pending)
      if (item->note == note && (name == nullptr || (item->item_name != nullptr && NoCaseCmp(name, item->item_name) == 0)))
        due.push_back(item);
  }
  g_flushing = true;
  for (ZeltoRTItem* item : due) item->CommitKeepingRecords();
  g_flushing = false;
}

// The live items of the name in the note.
uint32_t CountItemsOfName(NOTEHANDLE note, const char* name) {
  uint32_t count = 0;
  NotesBlockRef ref{};
  NotesStatus status = NotesGetItemInfo(note, name, &ref, nullptr, nullptr, nullptr);
  while (status == 0) {
    ++count;
    status = NotesGetNextItemInfo(note, ref, name, &ref, nullptr, nullptr, nullptr);
  }
  return count;
}

// Deletes the live items of the name that follow the first `keep` of them (all of them when keep is 0).
void DeleteItemsOfNameAfter(NOTEHANDLE note, const char* name, uint32_t keep) {
  NotesBlockRef ref{};
  if (keep == 0) {
    while (NotesGetItemInfo(note, name, &ref, nullptr, nullptr, nullptr) == 0)
      if (NotesDeleteItemByBlock(note, ref) != 0) return;
    return;
  }
  if (NotesGetItemInfo(note, name, &ref, nullptr, nullptr, nullptr) != 0) return;
  for (uint32_t i = 1; i < keep; ++i)
    if (NotesGetNextItemInfo(note, ref, name, &ref, nullptr, nullptr, nullptr) != 0) return;
  // A deleted item is passed over, so the next one after the last kept is found again each time.
  NotesBlockRef next{};
  while (NotesGetNextItemInfo(note, ref, name, &next, nullptr, nullptr, nullptr) == 0)
    if (NotesDeleteItemByBlock(note, next) != 0) return;
}

// Deletes the first `count` live items of the name, in one walk over the note's items; false when one of them
// could not be.
bool DeleteFirstItemsOfName(NOTEHANDLE note, const char* name, uint32_t count) {
  if (count == 0) return true;
  NotesBlockRef ref{};
  if (NotesGetItemInfo(note, name, &ref, nullptr, nullptr, nullptr) != 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    NotesBlockRef next{};
    const bool more = i + 1 < count;
    if (more && NotesGetNextItemInfo(note, ref, name, &next, nullptr, nullptr, nullptr) != 0) return false;
    if (NotesDeleteItemByBlock(note, ref) != 0) return false;
    ref = next;
  }
  return true;
}

// Writes the records as the item's values in place of the ones the note holds. The new values are added while the
// old ones are still there, and the old ones go only once every new one was written: a write that fails (the store
// refuses a value, memory runs out) takes back what it added, and the note keeps the item as it was.
NotesStatus ReplaceItemValues(ZeltoRTItem* item, cdlist_info* list, bool consume) {
  const uint32_t old = CountItemsOfName(item->note, item->item_name);
  NotesStatus status = consume ? WriteRecordListToItemAndFree(list, item) : WriteRecordListToItem(list, item);
  if (status != 0) {
    DeleteItemsOfNameAfter(item->note, item->item_name, old);
    return status;
  }
  if (!DeleteFirstItemsOfName(item->note, item->item_name, old)) {
    // The note holds old and new values side by side: it must not be stored so.
    status = ERR_BAD_DATA;
    if (item->state != nullptr && item->state->commit_status == 0) item->state->commit_status = status;
  }
  return status;
}

}  // namespace

void FreeItemStyleText(const char* text) {
  if (text != nullptr && !IsStaticDefault(text)) std::free(const_cast<char*>(text));
}

NotesStatus SetItemStyleText(const char** field, const char* text) {
  if (field == nullptr) return ERR_BAD_ARGUMENT;
  char* copy = nullptr;
  if (text != nullptr) {
    copy = ::strdup(text);
    if (copy == nullptr) return ERR_MEMORY;
  }
  FreeItemStyleText(*field);
  *field = copy;
  return 0;
}

attachchain_info* NewAttachmentChainNode() {
  return static_cast<attachchain_info*>(std::calloc(1, sizeof(attachchain_info)));
}

void FreeAttachmentChain(rtitem_info* state) {
  if (state == nullptr) return;
  while (state->attachments != nullptr) {
    attachchain_info* node = state->attachments;
    state->attachments = node->next;
    std::free(node);
  }
}

void DestroyRecordList(LSXLsiSession* session, cdlist_info* list) {
  if (list == nullptr) return;
  FreeRecordList(session, list);
  TrackedFree(session, __LINE__, kLabel, list);
}

void ReportStatusText(LSXLsiSession* session, NotesStatus status) {
  char local[1024];
  char* buffer = session != nullptr ? session->scratch1 : local;
  NotesErrorText(0, ErrorNumber(status), buffer, 1024);
  ReportHostMessage(buffer);
}

void DetachBorrowers(ZeltoRTItem* owner) {
  if (owner == nullptr || owner->session == nullptr || owner->note == NULLHANDLE) return;
  SessionLinked* link = owner->session->items;
  while (link != nullptr) {
    SessionLinked* following = link->session_next;
    auto* other = dynamic_cast<ZeltoRTItem*>(link);
    if (other != nullptr && other != owner && other->state != nullptr && other->state->borrowed_handles != 0 &&
        other->note == owner->note && other->db == owner->db) {
      other->CleanupTraces();
    }
    link = following;
  }
}

ZeltoRTItem::ZeltoRTItem(LSXLsiSession* owner)
    : session(owner),
      default_chunk(nullptr),
      server_name(nullptr),
      database_path(nullptr),
      item_name(nullptr),
      db(NULLHANDLE),
      note_id(0),
      note(NULLHANDLE),
      eval_note(NULLHANDLE),
      action_hotspot_font(kDefaultActionHotspotFont),
      auto_decrypt(1),
      auto_merge_text(0),
      auto_save(0),
      cache_records(0),
      cache_link_matching(1),
      import_native_images(1),
      url_font(kDefaultURLFont),
      hyperlink_font(kDefaultHyperlinkFont),
      highlight_font(kDefaultHighlightFont),
      permanent_pen_font(kDefaultPermanentPenFont),
      popup_font(kDefaultPopUpFont),
      permanent_pen(0),
      import_export_file(kDefaultImportExportFile),
      suppress_messages(1),
      default_font{1, 0, 0, 10},
      default_table_width(kDefaultTableWidthTwips),
      connected(0),
      modified(0),
      last_status(0),
      own_error(0),
      attachment_key{},
      state(nullptr) {
  state = new (std::nothrow) rtitem_info{};
  if (state != nullptr) {
    state->record_filter = 1;
    state->client_preference = 1;
    state->default_text_header.signature = 0xFF85;
    state->default_text_header.length = 8;
    state->default_text_header.font = default_font;
    for (uint16_t i = 0; i < kStandardFaceCount; ++i) {
      state->faces[i].face = kStandardFaces[i].face;
      state->faces[i].family = 0;
      std::strncpy(state->faces[i].name, kStandardFaces[i].name, sizeof(state->faces[i].name) - 1);
    }
    state->face_count = kStandardFaceCount;
  }
  suppress_messages_flag = suppress_messages;
  client_preference = 1;
  if (session != nullptr) session->AddToRTITEMList(this);
}

ZeltoRTItem::~ZeltoRTItem() {
  if (state != nullptr && state->commit_pending) Commit();  // appends still only in memory go into the note first
  FreeText(server_name);
  FreeText(database_path);
  FreeText(item_name);

  ClearStyleMappings(0);
  ClearStyleMappings(1);
  ReleaseConversionBuffers();
  FreeRecordLists();
  if (state != nullptr) state->face_count = kStandardFaceCount;

  FreeItemStyleText(action_hotspot_font);
  FreeItemStyleText(url_font);
  FreeItemStyleText(hyperlink_font);
  FreeItemStyleText(highlight_font);
  FreeItemStyleText(permanent_pen_font);
  FreeItemStyleText(popup_font);
  FreeItemStyleText(import_export_file);
  action_hotspot_font = url_font = hyperlink_font = highlight_font = nullptr;
  permanent_pen_font = popup_font = import_export_file = nullptr;

  bool borrowed = state != nullptr && state->borrowed_handles != 0;
  if (note != NULLHANDLE && !borrowed) {
    DetachBorrowers(this);
    NotesCloseNote(note);
  }
  note = NULLHANDLE;
  if (db != NULLHANDLE && !borrowed) NotesCloseDatabase(db);
  db = NULLHANDLE;

  if (richtext_hooks.destroy_item_chunks != nullptr) richtext_hooks.destroy_item_chunks(this);

  if (state != nullptr) {
    FreeAttachmentChain(state);
    delete state;
    state = nullptr;
  }
  eval_note = NULLHANDLE;
  if (session != nullptr) session->RemoveFromRTITEMList(this);
}

void ZeltoRTItem::ClearStyleMappings(int which) {
  if (state == nullptr) return;
  FreeMappingList(which != 0 ? state->internal_mappings : state->renderer_mappings);
}

void ZeltoRTItem::ReleaseConversionBuffers() {
  if (state == nullptr) return;
  if (state->conversion_block1 != nullptr) ReleaseTrackedBlock(session, state->conversion_block1);
  if (state->conversion_block2 != nullptr) ReleaseTrackedBlock(session, state->conversion_block2);
  state->conversion_block1 = state->conversion_block2 = nullptr;
  state->conversion_data1 = state->conversion_data2 = nullptr;
}

void ZeltoRTItem::FreeRecordLists() {
  if (state == nullptr) return;
  if (state->commit_pending) Commit();  // appends still only in memory go into the note first
  LetGoOfPendingRecords();
  DestroyRecordList(session, state->loaded);
  state->loaded = nullptr;
  DestroyRecordList(session, state->output);
  state->output = nullptr;
}

void ZeltoRTItem::CleanupTraces() {
  connected = 0;
  FreeText(server_name);
  FreeText(database_path);
  ClearStyleMappings(0);
  ClearStyleMappings(1);
  ReleaseConversionBuffers();
  FreeRecordLists();
  FreeText(item_name);
  bool borrowed = state != nullptr && state->borrowed_handles != 0;
  if (!borrowed) {
    if (note != NULLHANDLE) NotesCloseNote(note);
    if (db != NULLHANDLE) NotesCloseDatabase(db);
  }
  note = NULLHANDLE;
  db = NULLHANDLE;
  if (state != nullptr) state->commit_status = 0;
  // Without a default chunk, defining "Everything" on an item that is no longer connected yields none, so there
  // is nothing to make; an attached default chunk is detached and stays with the item.
  if (richtext_hooks.detach_item_chunks != nullptr) richtext_hooks.detach_item_chunks(this);
}

void ZeltoRTItem::SetCommitPending() {
  if (state == nullptr || state->commit_pending) return;
  state->commit_pending = 1;
  static std::once_flag hook;
  std::call_once(hook, [] { PlatformSetItemReadHook(&WritePendingItems); });
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  g_pending.push_back(this);
  g_pending_count.store(g_pending.size(), std::memory_order_release);
}

void ZeltoRTItem::LetGoOfPendingRecords() {
  if (state == nullptr || !state->commit_pending) return;
  state->commit_pending = 0;
  ForgetPending(this);
}

NotesStatus ZeltoRTItem::CommitKeepingRecords() {
  if (state == nullptr || state->loaded == nullptr || state->loaded->load_status != 0) return Commit();
  // The records may hold appends the note does not have yet: those must not be lost with a failed write.
  const bool held = state->commit_pending != 0;
  if (held) {
    state->commit_pending = 0;
    ForgetPending(this);
  }
  SettleRecordNumbers(state->loaded);  // the records stay for the runs that read them
  NotesStatus status = ReplaceItemValues(this, state->loaded, false);
  if (status == 0) {
    state->loaded->note_stamp = PlatformItemStamp(note, item_name);
  } else if (held) {
    // The note keeps the item as it was; the records keep what it lacks, for the next write (a read, a Save).
    SetCommitPending();
  } else {
    // The note keeps the item as it was: the records of the failed write go, and the item is read from there again.
    DestroyRecordList(session, state->loaded);
    state->loaded = nullptr;
  }
  last_status = status;
  return status;
}

void ZeltoRTItem::DropStaleRecords() {
  if (state == nullptr || state->loaded == nullptr || state->output != nullptr || cache_records != 0 ||
      state->commit_pending || state->container_mode == kContainerMimeInPlace || state->loaded->note_stamp == 0 ||
      note == NULLHANDLE || item_name == nullptr)
    return;
  if (PlatformItemStamp(note, item_name) == state->loaded->note_stamp) return;
  DestroyRecordList(session, state->loaded);
  state->loaded = nullptr;
}

NotesStatus ZeltoRTItem::ReleaseWrittenRecords() {
  if (state == nullptr || state->loaded == nullptr || !state->loaded->engine_written || state->output != nullptr ||
      cache_records != 0 || state->container_mode == kContainerMimeInPlace)
    return 0;
  // Writes the appends and drops the records; when the write fails, the records stay (the note lacks them).
  if (state->commit_pending) return Commit();
  DestroyRecordList(session, state->loaded);
  state->loaded = nullptr;
  return 0;
}

cdlist_info* ZeltoRTItem::RecordsAsLoaded() {
  if (state == nullptr) return nullptr;
  DropStaleRecords();
  if (ReleaseWrittenRecords() != 0) return nullptr;
  if (state->loaded == nullptr) state->loaded = LoadRecordList(this, 0, NULLHANDLE, nullptr);
  SettleRecordNumbers(state->loaded);
  if (state->loaded != nullptr) {
    // The reader may change the records in place: what the engine kept of them for its next edit goes.
    state->loaded->engine_resume_node = nullptr;
    state->loaded->engine_resume_last = nullptr;
    std::free(state->loaded->engine_pab_uses);
    state->loaded->engine_pab_uses = nullptr;
  }
  return state->loaded;
}

NotesStatus ZeltoRTItem::Commit() {
  const bool held = state != nullptr && state->commit_pending != 0;
  if (held) {
    state->commit_pending = 0;
    ForgetPending(this);
  }
  if (state == nullptr || state->loaded == nullptr) return 0;
  if (state->loaded->load_status != 0) {
    // Records read only in part are never written over the stored item (only a repair run rewrites it, from a
    // list of its own). The note keeps the item as it was.
    DestroyRecordList(session, state->loaded);
    state->loaded = nullptr;
    last_status = ERR_BAD_DATA;
    return ERR_BAD_DATA;
  }
  // Records holding appends the note lacks are written without being used up, so that they outlive a failed write.
  if (held) SettleRecordNumbers(state->loaded);  // they stay when the write fails
  NotesStatus status = ReplaceItemValues(this, state->loaded, !held);
  if (status != 0 && held) {
    SetCommitPending();
    last_status = status;
    return status;
  }
  DestroyRecordList(session, state->loaded);
  state->loaded = nullptr;
  last_status = status;
  return status;
}

NotesStatus ZeltoRTItem::Save() {
  NotesStatus committed = 0;
  if (state != nullptr && state->loaded != nullptr && cache_records != 0) committed = Commit();
  else if (state != nullptr && state->commit_pending) committed = CommitKeepingRecords();
  if (committed == 0 && state != nullptr) committed = state->commit_status;
  if (committed != 0) {
    // The note in memory lacks what the item holds (or part of it): storing it would store the item cut short.
    NotesStatus status = committed;
    ReportStatusText(session, status);
    last_status = status;
    return status;
  }
  bool design = state != nullptr && state->design_element != 0;
  if (design) {
    NotesPrepareDesignNote(note);
    NotesStatus compile = NotesCompileNoteScript(db, note, 0);
    if (compile != 0) ReportStatusText(session, compile);
  }
  NotesStatus status = NotesUpdateNote(note, kUpdateForce);
  if (status != 0) {
    ReportStatusText(session, status);
    last_status = status;
    return status;
  }
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  note_id = id;
  if (design) RefreshDesignCollection(db);
  return 0;
}
