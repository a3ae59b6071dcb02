// The collection object: life cycle, entries, stepping, the database table, the form used to render a document,
// and the events the renderer raises while it renders a collection's documents.
#include "collection/collection.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "collection/collectioni.h"
#include "export/chunkdoc.h"
#include "export/hooks.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "render/hooks.h"
#include "render/hotspot.h"
#include "render/outputstage.h"
#include "richtext/dbaccess.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/nocase.h"

namespace {

// Longest design name a form lookup accepts; a longer built name is a remembered miss.
constexpr size_t kDesignNameMax = 255;
// Either item on a form counts as a background image. ReadFormLook asks for this one first and for
// the other only when it is missing.
constexpr char kFormBackgroundR5[] = "$BackgroundR5";
constexpr char kFormBackground[] = "$Background";
constexpr char kWhite[] = "#ffffff";

// The copy comes from malloc, so it must be released with std::free, as the destructor,
// FreeFormCache and SetRenderWithForm do. Null text and lack of memory both give null.
char* HeapCopy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// Cuts the text to size - 1 bytes and ends it with a zero; null text gives an empty string.
// "#ffffff" has 7 characters, so it just fits the 8 bytes that RenderFormHandle expects of its
// colour buffer.
void CopyBounded(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

bool SameId(const TIMEDATE& a, const TIMEDATE& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


// ---- the renderer's and the export driver's side of a collection ----

int HasTextCallback(void* c) { return static_cast<ZeltoCollection*>(c)->text_callback != nullptr ? 1 : 0; }
NotesStatus RaiseText(void* c, const char* text, uint16_t length) {
  static_cast<ZeltoCollection*>(c)->RaiseActOnText(text, length);
  return NOERROR;
}
// Hands out the address of the member itself, so the renderer reads and writes the collection's
// own field; the pointer is good only as long as the collection lives.
uint16_t* FieldCutMarker(void* c) { return &static_cast<ZeltoCollection*>(c)->own_error; }

// Answers 0 for a document that is not in the collection and for every document while a row export
// runs. Besides answering, it records the UNID in linked_documents when that set is given, so a
// call is not free of side effects.
uint32_t Position(void* c, const UNIVERSALNOTEID* unid) {
  auto* collection = static_cast<ZeltoCollection*>(c);
  if (collection->rows_running) return 0;
  uint32_t position = collection->DocumentPosition(unid);
  // A place from document_places replaces the counted position, but only for a document the
  // collection already holds: one with position 0 is not looked up there.
  if (position > 0 && collection->document_places != nullptr) {
    const auto place = collection->document_places->find(UnidText(*unid));
    if (place != collection->document_places->end()) position = place->second;
  }
  // A link to a document left out leads nowhere: it is not one to mend when more are left out.
  if (position > 0 && collection->linked_documents != nullptr) {
    std::string text = UnidText(*unid);
    if (collection->left_out_documents == nullptr || collection->left_out_documents->count(text) == 0)
      collection->linked_documents->insert(std::move(text));
  }
  return position;
}
// Works on the same UNID text that Position uses as its key. Without a set of left-out documents,
// or without a UNID, nothing counts as left out.
int LeftOutOfExport(void* c, const UNIVERSALNOTEID* unid) {
  const auto* collection = static_cast<ZeltoCollection*>(c);
  return collection->left_out_documents != nullptr && unid != nullptr &&
                 collection->left_out_documents->count(UnidText(*unid)) != 0
             ? 1
             : 0;
}
void RaiseLinkData(void* c, uint16_t kind, const char* replica, const char* view, const char* note, const char* t1,
                   const char* t2, const char* t3) {
  // The first two arguments are ones RaiseQueryLinkData takes without using, hence null and 0.
  static_cast<ZeltoCollection*>(c)->RaiseQueryLinkData(nullptr, 0, kind, replica, view, note, t1, t2, t3);
}
// The texts are the collection's own pointers, not copies. The next raise of either kind resets
// them, so the answer has to be read before anything else is raised. A null output is skipped.
uint16_t LinkAnswer(void* c, const char** t1, const char** t2, const char** t3) {
  auto* collection = static_cast<ZeltoCollection*>(c);
  if (t1 != nullptr) *t1 = collection->AnswerText1;
  if (t2 != nullptr) *t2 = collection->AnswerText2;
  if (t3 != nullptr) *t3 = collection->AnswerText3;
  return collection->AnswerKind;
}
void RaiseNames(void* c, const char* kind, const char* name1, const char* name2) {
  static_cast<ZeltoCollection*>(c)->RaiseQueryExportNames(kind, name1, name2);
}
// Reads the same two members that a link answer uses, so it is meaningful only straight after
// RaiseNames.
void NamesAnswer(void* c, const char** name1, const char** name2) {
  auto* collection = static_cast<ZeltoCollection*>(c);
  if (name1 != nullptr) *name1 = collection->AnswerText1;
  if (name2 != nullptr) *name2 = collection->AnswerText2;
}

// The handles the collection's markers may name: its open databases and the note it marks.
int HoldsHandle(void* c, uint16_t kind, uint32_t handle) {
  const auto* collection = static_cast<const ZeltoCollection*>(c);
  // This test has to come first: a registered database that is not open has NULLHANDLE in its slot
  // and would otherwise match a null handle.
  if (handle == NULLHANDLE) return 0;
  if (kind == kMarkerNote) return collection->marker_note == handle ? 1 : 0;
  if (kind != kMarkerDatabase) return 0;
  for (uint16_t i = 0; i < collection->database_count && i < kCollectionDbSlots; ++i)
    if (collection->database_handles[i] == handle) return 1;
  return 0;
}

// The cursor is the entry itself: null starts at the first entry, and a null result means the end.
// The entry must therefore stay in the list between two calls. A late-bound entry is given once,
// with the UNID it holds at that moment, not once for each of its rows.
const void* NextThreadMapEntry(void* c, const void* cursor, threadmapentry_info* out) {
  auto* collection = static_cast<ZeltoCollection*>(c);
  const zelto_collection* e =
      cursor == nullptr ? collection->first_entry : static_cast<const zelto_collection*>(cursor)->next;
  if (e == nullptr) return nullptr;
  if (out != nullptr) {
    // The title is lent from the entry's block and is null for an entry that has no block.
    const EntryTitleBlock* block = e->TitleBlock();
    out->document = (e->flags & kEntryDocument) != 0 ? 1 : 0;
    out->title = block != nullptr ? block->title : nullptr;
    out->unid = e->link.Note;
    out->indent = e->indent;
  }
  return e;
}

// The hooks are global and take the collection as their first argument. Each collection's
// constructor runs this again, which only stores the same functions once more.
void InstallCollectionInterfaces() {
  render_hooks.collection_has_text_callback = &HasTextCallback;
  render_hooks.collection_raise_text = &RaiseText;
  render_hooks.collection_field_cut_marker = &FieldCutMarker;
  render_hooks.collection_document_position = &Position;
  render_hooks.collection_document_left_out = &LeftOutOfExport;
  render_hooks.collection_raise_link_data = &RaiseLinkData;
  render_hooks.collection_link_answer = &LinkAnswer;
  render_hooks.collection_raise_export_names = &RaiseNames;
  render_hooks.collection_names_answer = &NamesAnswer;
  render_hooks.collection_holds_handle = &HoldsHandle;
  export_hooks.collection_next_entry = &NextThreadMapEntry;
}

// Hex digits of a UNID or replica text, high word first; false when any of the count characters is not one.
bool ReadHexWord(const char* text, uint32_t* out) {
  // Reads exactly eight digits. A text that ends early is refused at its final zero, so nothing is
  // read beyond it, and out is left alone on failure.
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    // Each digit moves the earlier ones up four bits: "0000001F" reaches 1 at the seventh digit,
    // then 1 * 16 + 15 = 31.
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

// Longer text is reported as 65535, because a plain cast would wrap: a length of 65536 would
// become 0.
uint16_t Length16(const char* text) {
  if (text == nullptr) return 0;
  const size_t n = std::strlen(text);
  return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

// Closes the cached form notes, so it has to run while their database is still open; every caller
// here frees the caches before the databases are closed.
void FreeFormCache(FormCacheEntry* entry) {
  while (entry != nullptr) {
    FormCacheEntry* next = entry->next;
    std::free(entry->name);
    if (entry->form_note != NULLHANDLE) NotesCloseNote(entry->form_note);
    delete entry;
    entry = next;
  }
}

// The form's colour, and its note id into backgroundImage when it has a background image.
void ReadFormLook(FormCacheEntry* entry, char* backgroundImage) {
  // White goes in first, so the field holds a proper colour before the form is asked for its own.
  CopyBounded(entry->colour, sizeof entry->colour, kWhite);
  GetFormPaperColorText(entry->form_note, entry->colour);
  entry->colour[sizeof entry->colour - 1] = '\0';
  // The buffer must have room for 16 characters. It is left untouched when the form has neither
  // item, so a caller that wants to tell the difference has to empty it beforehand.
  if (backgroundImage != nullptr && (NotesGetItemInfo(entry->form_note, kFormBackgroundR5, nullptr, nullptr,
                                                      nullptr, nullptr) == NOERROR ||
                                     NotesGetItemInfo(entry->form_note, kFormBackground, nullptr, nullptr, nullptr,
                                                      nullptr) == NOERROR))
    std::snprintf(backgroundImage, 16, "%ld", static_cast<long>(entry->form_note_id));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The UNID index: ExistsInCollection and the duplicate tests are not quadratic.
// ---------------------------------------------------------------------------------------------------------------

size_t UnidKeyHash::operator()(const UNIVERSALNOTEID& u) const {
  // Takes the 16 bytes as two 64-bit halves, copied with memcpy because the UNID need not be
  // aligned for such reads. It uses the same bytes that UnidKeyEqual compares, so equal keys have
  // equal hashes.
  uint64_t a, b;
  std::memcpy(&a, &u, 8);
  std::memcpy(&b, reinterpret_cast<const uint8_t*>(&u) + 8, 8);
  return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + (a << 6) + (a >> 2)));
}
bool UnidKeyEqual::operator()(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) const {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
// Files an entry according to its flags and link, which must be set before. Late-bound entries go
// to a list of their own because NextCollectionDocument changes their UNID with each row, and a
// table keyed by it would go stale.
void IndexEntry(ZeltoCollection* c, zelto_collection* e) {
  if (c->index == nullptr) c->index = new (std::nothrow) collection_index;
  if (c->index == nullptr) return;
  if ((e->flags & kEntryLateBound) != 0) c->index->late_bound.push_back(e);
  else {
    bool added = false;
    // For a UNID seen before, the table keeps the earlier entry and added stays false. If the two
    // entries come from different replicas, the flag tells HasEntryOf that the table alone cannot
    // settle a question about that UNID.
    zelto_collection** first = c->index->first_by_unid.Insert(e->link.Note, e, &added);
    // An entry that could not be inserted makes the table incomplete; from then on a miss in it
    // proves nothing and the lookups walk the list instead.
    if (first == nullptr) c->index->complete = false;
    else if (!added && !SameId((*first)->link.ReplicaID, e->link.ReplicaID)) c->index->unid_in_two_databases = true;
  }
  c->index->positions_valid = false;
}

// Positions depend on the order of the entries and on the document count of the late-bound ones,
// so they are stale once either changes. The next DocumentPosition call builds them again.
void InvalidatePositions(ZeltoCollection* c) {
  if (c->index != nullptr) c->index->positions_valid = false;
}

// Asks for replica and UNID together, unlike ExistsInCollection, which looks at the UNID alone. A
// late-bound entry matches only with the row it stands on at present.
bool HasEntryOf(const ZeltoCollection* c, const TIMEDATE& replica, const UNIVERSALNOTEID& unid) {
  if (c->index == nullptr) return false;
  zelto_collection* const* found = c->index->first_by_unid.Find(unid);
  if (found != nullptr || !c->index->complete) {
    if (found != nullptr && SameId((*found)->link.ReplicaID, replica)) return true;
    // The walk is needed only when the table may hide an entry. Say the same UNID was added from
    // database A and then from B: the table holds A's entry, a question about B finds it with the
    // wrong replica, and the walk finds B's.
    if (c->index->unid_in_two_databases || !c->index->complete) {
      for (const zelto_collection* e = c->first_entry; e != nullptr; e = e->next)
        if ((e->flags & kEntryDocument) != 0 && SameId(e->link.ReplicaID, replica) &&
            UnidKeyEqual()(e->link.Note, unid))
          return true;
    }
  }
  for (const zelto_collection* e : c->index->late_bound)
    if (SameId(e->link.ReplicaID, replica) && UnidKeyEqual()(e->link.Note, unid)) return true;
  return false;
}

// Level 0 with a first tumbler of 1 is row "1", the first top-level row of a view.
void FirstRow(COLLECTIONPOSITION* position) {
  std::memset(position, 0, sizeof *position);
  position->Tumbler[0] = 1;
}

// Reads a single row: the one at position, or with step the one after it, and position moves
// along. A result of NOERROR with got still false means that no row was delivered, as at the end
// of the view.
NotesStatus ReadViewRow(HCOLLECTION view, COLLECTIONPOSITION* position, bool step, view_row* row, bool* got) {
  *got = false;
  DHANDLE buffer = NULLHANDLE;
  DWORD returned = 0;
  WORD signal = 0;
  const NotesStatus st =
      NotesReadViewEntries(view, position, step ? kNavigateNext : kNavigateCurrent, step ? 1 : 0, kNavigateNext, 1,
                           kReadMaskNoteId | kReadMaskUnid, &buffer, nullptr, nullptr, &returned, &signal);
  if (st != NOERROR) return st;
  if (buffer != NULLHANDLE) {
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    // One row takes 20 bytes in the buffer: 4 for the note ID, then 16 for the UNID, in the order
    // of the two mask bits asked for.
    if (p != nullptr && returned >= 1 && NotesHandleSize(buffer) >= 20) {
      row->id = le::U32(p, 0);
      std::memcpy(&row->unid, p + 4, sizeof row->unid);
      *got = true;
    }
    NotesUnlockHandle(buffer);
    NotesFreeHandle(buffer);
  }
  return NOERROR;
}

// ---------------------------------------------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------------------------------------------

namespace {
// Appends at the end, so the list keeps the order of adding. The flags and the link must be
// complete by now, since IndexEntry reads both.
void LinkEntry(ZeltoCollection* c, zelto_collection* e) {
  if (c->last_entry != nullptr) c->last_entry->next = e;
  else c->first_entry = e;
  c->last_entry = e;
  IndexEntry(c, e);
}
}  // namespace

// Links itself into the collection, which then owns it and deletes it in its destructor. If an
// argument is null or the title block cannot be made, it returns early with no flags and no owner,
// and it is neither linked nor counted.
zelto_collection::zelto_collection(ZeltoCollection* collection, const NOTELINK* key, int wantBlock)
    : block(nullptr), flags(0), link{}, documents(0), indent(0), next(nullptr), owner(nullptr), note_id(0) {
  if (collection == nullptr || key == nullptr) return;
  if (wantBlock) {
    block = new (std::nothrow) EntryTitleBlock{};
    if (block == nullptr) return;
    flags = kEntryDocument | kEntryHasTitleBlock;
  } else {
    flags = kEntryDocument;
  }
  link = *key;
  documents = 1;
  owner = collection;
  collection->document_count += 1;
  LinkEntry(collection, this);
}

// Makes one entry that stands for many rows of a view. They are counted now, but their documents
// are read only as NextCollectionDocument steps through them. Once the block exists the entry owns
// the view, and its destructor closes it; on the earlier returns the view stays with the caller.
zelto_collection::zelto_collection(ZeltoCollection* collection, HCOLLECTION view, const char* key,
                                   const NOTEID* threadNoteId, const NOTELINK* linkKey, const char* form)
    : block(nullptr), flags(0), link{}, documents(0), indent(0), next(nullptr), owner(nullptr), note_id(0) {
  if (collection == nullptr || view == 0 || linkKey == nullptr) return;
  auto* b = new (std::nothrow) LateBoundViewBlock{};
  if (b == nullptr) return;
  block = b;
  flags = kEntryLateBound;
  b->view = view;
  // A note ID other than 0 here keeps NextCollectionDocument from going back to the first row when
  // it enters the entry.
  if (threadNoteId != nullptr) b->thread_note_id = *threadNoteId;
  if (key != nullptr && key[0] != '\0') CopyBounded(b->key, sizeof b->key, key);
  if (form != nullptr && form[0] != '\0') CopyBounded(b->form, sizeof b->form, form);
  b->maximum_rows = collection->MaxToAdd;
  FirstRow(&b->position);

  // Counting: the document rows of the view (category rows never count), at most MaxToAdd.
  const uint32_t limit = collection->MaxToAdd;
  // Neither key nor form narrows the count; they are only stored and mentioned in the message, so
  // the number is an upper bound when one is given.
  uint32_t count = 0;
  // The first read starts on row 1 itself. Later reads skip one row, because the position then
  // rests on the last row delivered, which would otherwise be counted twice.
  for (bool first = true; count < limit; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    const NotesStatus st =
        NotesReadViewEntries(view, &b->position, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1,
                             kNavigateNext, kReturnAll, kReadMaskNoteId, &buffer, nullptr, nullptr, &returned, &signal);
    if (st != NOERROR) break;
    if (buffer != NULLHANDLE) {
      const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
      // Only note IDs were asked for, at 4 bytes each. The loop stops at the smaller of this
      // number and the returned count, so it stays inside the buffer.
      const DWORD available = NotesHandleSize(buffer) / 4;
      for (DWORD i = 0; p != nullptr && i < returned && i < available; ++i)
        if ((le::U32(p, i * 4) & kNoteIdCategory) == 0) ++count;
      NotesUnlockHandle(buffer);
      NotesFreeHandle(buffer);
    }
    // One buffer can carry the count past the limit: with a limit of 50 and 80 document rows in
    // the first buffer, 80 becomes 50.
    if (count > limit) count = limit;
    if (returned > 0) {
      char message[160];
      const unsigned long total = static_cast<unsigned long>(collection->document_count) + count;
      if (b->form[0] != '\0')
        std::snprintf(message, sizeof message, "Collection now has %lu entries, though not all may match form", total);
      else if (b->key[0] != '\0')
        std::snprintf(message, sizeof message, "Collection now has %lu entries, though not all may match key", total);
      else
        std::snprintf(message, sizeof message, "Collection now has %lu entries", total);
      ReportHostMessage(message);
    }
    // The test for no returned rows also ends the loop when the view signals more to do but
    // delivers nothing, which would otherwise repeat without end.
    if ((signal & kSignalMoreToDo) == 0 || returned == 0) break;
  }
  // Counting has moved the position through the view, so it is set back for the reading that
  // follows.
  FirstRow(&b->position);
  link = *linkKey;
  owner = collection;
  documents = count;
  collection->document_count += count;
  LinkEntry(collection, this);
}

// The block is untyped, and the flags decide what it is deleted as, so block and flags must change
// together. The entry does not unlink itself or lower document_count: whoever deletes it must save
// its next pointer first.
zelto_collection::~zelto_collection() {
  if ((flags & kEntryLateBound) != 0) {
    auto* b = static_cast<LateBoundViewBlock*>(block);
    if (b != nullptr && b->view != 0) NotesCloseView(b->view);
    delete b;
  } else if ((flags & kEntryHasTitleBlock) != 0) {
    delete static_cast<EntryTitleBlock*>(block);
  }
  block = nullptr;
  flags = 0;
  documents = 0;
}

// Gives a document entry its title block if it has none yet. Answers 0 for null, for a late-bound
// entry and when memory runs out; the entry is then unchanged.
int AllocEntryAux(zelto_collection* entry) {
  if (entry == nullptr || (entry->flags & kEntryDocument) == 0) return 0;
  if ((entry->flags & kEntryHasTitleBlock) != 0 && entry->block != nullptr) return 1;
  auto* b = new (std::nothrow) EntryTitleBlock{};
  if (b == nullptr) return 0;
  entry->block = b;
  entry->flags = kEntryDocument | kEntryHasTitleBlock;
  return 1;
}

// With first set the search starts at the entry given; without it, the search starts after the
// document last returned. A document entry is returned once, a late-bound entry once for each row
// with link.Note rewritten, so a caller must use or copy the UNID before the next call. For a
// document A followed by a view of two rows, the calls give A, the view entry, the view entry
// again, then null.
zelto_collection* NextCollectionDocument(zelto_collection* entry, int first, int acceptAll) {
  (void)acceptAll;  // category rows are never documents, whatever the caller accepts
  while (entry != nullptr) {
    if ((entry->flags & kEntryDocument) != 0) {
      if (first) return entry;
      entry = entry->next;
      first = 1;
      continue;
    }
    LateBoundViewBlock* b = entry->ViewBlock();
    if (b != nullptr) {
      // Part of the previous row's UNID is wiped before reading, so an entry that has run out of
      // rows does not go on standing for its last one.
      std::memset(&entry->link.Note, 0, sizeof(uint32_t));
      bool step = !first;
      if (first) {
        b->rows_read = 0;
        if (b->thread_note_id == 0) FirstRow(&b->position);
      }
      for (;;) {
        // A maximum of 0 means no limit. Only document rows are counted, as category rows go round
        // the loop before rows_read is raised.
        if (b->maximum_rows > 0 && b->rows_read >= b->maximum_rows) break;
        view_row row;
        bool got = false;
        // A failed read is treated like the end of the view: the search goes on with the next
        // entry.
        if (ReadViewRow(b->view, &b->position, step, &row, &got) != NOERROR || !got) break;
        step = true;
        if ((row.id & kNoteIdCategory) != 0) continue;  // a category row: on to the next row
        entry->link.Note = row.unid;
        b->rows_read += 1;
        return entry;
      }
    }
    entry = entry->next;
    first = 1;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// The collection
// ---------------------------------------------------------------------------------------------------------------

ZeltoCollection::ZeltoCollection(LSXLsiSession* s) : session(s) {
  InstallCollectionInterfaces();
  if (session != nullptr) session->AddToCOLLList(this);
}

// The order matters: form notes are closed and the entries deleted, which closes their views,
// before CloseAllDatabases closes the databases they belong to. The index only points at entries
// and owns none of them.
ZeltoCollection::~ZeltoCollection() {
  if (session != nullptr) session->RemoveFromCOLLList(this);
  for (uint16_t i = 0; i < database_count && i < kCollectionDbSlots; ++i) {
    std::free(database_paths[i]);
    std::free(server_names[i]);
    database_paths[i] = server_names[i] = nullptr;
    FreeFormCache(form_caches[i]);
    form_caches[i] = nullptr;
  }
  while (first_category != nullptr) {
    CategoryNode* next = first_category->next;
    delete first_category;
    first_category = next;
  }
  last_category = nullptr;
  while (first_entry != nullptr) {
    zelto_collection* next = first_entry->next;
    delete first_entry;
    first_entry = next;
  }
  last_entry = nullptr;
  CloseAllDatabases();
  std::free(RenderWithForm);
  RenderWithForm = nullptr;
  delete index;
  index = nullptr;
}

// Null and empty text both mean no pattern. The old pattern is freed before the new one is copied,
// so the argument must not be RenderWithForm itself.
void ZeltoCollection::SetRenderWithForm(const char* pattern) {
  std::free(RenderWithForm);
  RenderWithForm = pattern != nullptr && pattern[0] != '\0' ? HeapCopy(pattern) : nullptr;
}

// Compares the UNID only, whichever replica it comes from, and returns the entry nearest the start
// of the list when a document entry and a late-bound one both match.
zelto_collection* ZeltoCollection::ExistsInCollection(const UNIVERSALNOTEID* unid) const {
  if (unid == nullptr || index == nullptr) return nullptr;
  zelto_collection* found = nullptr;
  if (zelto_collection* const* first = index->first_by_unid.Find(*unid)) found = *first;
  else if (!index->complete) {
    for (zelto_collection* e = first_entry; e != nullptr && found == nullptr; e = e->next)
      if ((e->flags & kEntryDocument) != 0 && UnidKeyEqual()(e->link.Note, *unid)) found = e;
  }
  // A late-bound entry stands for the row it is positioned on.
  for (zelto_collection* e : index->late_bound) {
    if (UnidKeyEqual()(e->link.Note, *unid)) {
      if (found == nullptr) return e;
      // Both kinds match here, and the index does not know which comes first, so the list is
      // walked until one of the two turns up.
      for (zelto_collection* walk = first_entry; walk != nullptr; walk = walk->next) {
        if (walk == e || walk == found) return walk;
      }
    }
  }
  return found;
}

// Positions count from 1, and a late-bound entry takes up as many as it has documents. With a
// document, a view of 5 rows and another document, the two documents are at 1 and 7. The rows of a
// view have no position of their own here and give 0.
uint32_t ZeltoCollection::DocumentPosition(const UNIVERSALNOTEID* unid) const {
  if (unid == nullptr || index == nullptr) return 0;
  if (!index->positions_valid) {
    index->positions.Clear();
    uint32_t position = 0;
    bool whole = true;
    for (const zelto_collection* e = first_entry; e != nullptr; e = e->next) {
      if ((e->flags & kEntryDocument) != 0) {
        ++position;
        bool added = false;
        // A repeated UNID keeps its first position, though the second entry still uses up a
        // number. Insert stands before the test of whole, so it is tried for the remaining entries
        // even after one has failed.
        whole = index->positions.Insert(e->link.Note, position, &added) != nullptr && whole;
      } else {
        position += e->documents;
      }
    }
    index->positions_valid = whole;
    if (!whole) {
      // No memory for the table: the position by walking the list.
      position = 0;
      for (const zelto_collection* e = first_entry; e != nullptr; e = e->next) {
        if ((e->flags & kEntryDocument) == 0) {
          position += e->documents;
          continue;
        }
        ++position;
        if (UnidKeyEqual()(e->link.Note, *unid)) return position;
      }
      return 0;
    }
  }
  const uint32_t* position = index->positions.Find(*unid);
  return position != nullptr ? *position : 0;
}

// Only registers the replica ID in a new slot and makes that slot current; nothing is opened until
// GetAvailableDatabase or OpenAllDatabases needs it. An ID already known answers 1 and leaves the
// current slot as it is.
int ZeltoCollection::MakeDatabaseAvailable(const TIMEDATE* databaseId) {
  if (databaseId == nullptr) return 0;
  for (uint16_t i = 0; i < database_count && i < kCollectionDbSlots; ++i)
    if (SameId(database_ids[i], *databaseId)) return 1;
  // One slot always stays free: with 10 slots, the tenth database is refused because 9 + 1 >= 10.
  if (database_count + 1 >= kCollectionDbSlots) return 0;
  const uint16_t slot = database_count;
  database_ids[slot] = *databaseId;
  database_handles[slot] = NULLHANDLE;
  server_names[slot] = nullptr;
  database_paths[slot] = nullptr;
  form_caches[slot] = nullptr;
  current_database = slot;
  database_count = static_cast<uint16_t>(slot + 1);
  return 1;
}

namespace {
// The path of a slot's database: by its path (server!!path), or by its replica id through the data directory.
bool SlotPath(ZeltoCollection* c, uint16_t slot, std::string* path) {
  const char* stored = c->database_paths[slot];
  if (stored == nullptr || stored[0] == '\0') {
    char dir[kMaxPath + 1] = {};
    if (NotesGetDataDirectory(dir) == 0) return false;
    // The search by replica ID needs a handle on the data directory, which is closed again
    // whatever the search answers.
    DBHANDLE directory = NULLHANDLE;
    if (NotesOpenDatabase(dir, &directory) != NOERROR) return false;
    char found[1025] = {};
    const NotesStatus st = NotesLocateByReplicaId(directory, &c->database_ids[slot], found, sizeof found);
    NotesCloseDatabase(directory);
    if (st != NOERROR || found[0] == '\0') return false;
    *path = found;
    return true;
  }
  char net[kMaxNetPath + 1] = {};
  const char* server = c->server_names[slot] != nullptr ? c->server_names[slot] : "";
  // The 2 is for the "!!" between server and path, and >= leaves a byte for the final zero: a
  // server of 10 and a path of 20 characters need 33 bytes.
  if (std::strlen(server) + std::strlen(stored) + 2 >= sizeof net) return false;
  if (NotesBuildNetPath(nullptr, server, stored, net) != NOERROR) return false;
  *path = net;
  return true;
}
}  // namespace

// Makes the database's slot current, which is what RenderFormHandle works on. The answer 1 says
// only that the database is registered, even if opening it failed, so a caller that needs it open
// must check the slot's handle.
int ZeltoCollection::GetAvailableDatabase(const TIMEDATE* databaseId, int open) {
  if (databaseId == nullptr) return 0;
  uint16_t slot = 0;
  bool known = false;
  for (uint16_t i = 0; i < database_count && i < kCollectionDbSlots; ++i) {
    if (SameId(database_ids[i], *databaseId)) {
      slot = i;
      known = true;
      break;
    }
  }
  if (!known) {
    current_database = 0;
    return 0;
  }
  current_database = slot;
  if (!open || database_handles[slot] != NULLHANDLE) return 1;
  std::string path;
  if (!SlotPath(this, slot, &path)) return 1;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(path.c_str(), &db) != NOERROR) return 1;
  database_handles[slot] = db;
  // The path found by replica ID is kept, so that opening the database again after
  // CloseAllDatabases does not need another search.
  if (database_paths[slot] == nullptr) {
    char server[kMaxNetPath + 1] = {};
    char file[kMaxNetPath + 1] = {};
    if (NotesParseNetPath(path.c_str(), server, file) == NOERROR) {
      server_names[slot] = HeapCopy(server);
      database_paths[slot] = HeapCopy(file);
    }
  }
  return 1;
}

void ZeltoCollection::OpenAllDatabases() {
  for (uint16_t i = 0; i < database_count && i < kCollectionDbSlots; ++i) {
    if (database_handles[i] != NULLHANDLE) continue;
    std::string path;
    if (!SlotPath(this, i, &path)) return;
    DBHANDLE db = NULLHANDLE;
    if (NotesOpenDatabase(path.c_str(), &db) == NOERROR) database_handles[i] = db;
  }
}

// Only handles and cached forms go; the IDs, names, paths and the count stay, so the databases can
// be opened again. The form notes are closed before the database they were opened from.
void ZeltoCollection::CloseAllDatabases() {
  for (uint16_t i = 0; i < database_count && i < kCollectionDbSlots; ++i) {
    FreeFormCache(form_caches[i]);
    form_caches[i] = nullptr;
    if (database_handles[i] != NULLHANDLE) NotesCloseDatabase(database_handles[i]);
    database_handles[i] = NULLHANDLE;
  }
  current_database = 0;
}

// Looks in the current slot's cache by form name, ignoring case, and searches the database only
// the first time a name comes up. The returned note belongs to the cache and must not be closed by
// the caller. A colour buffer needs 8 bytes, one for the background image 16.
NOTEHANDLE ZeltoCollection::RenderFormHandle(const char* formName, const char* suffix, char* colour,
                                             char* backgroundImage) {
  if (colour != nullptr) CopyBounded(colour, 8, kWhite);
  const uint16_t slot = current_database;
  if (slot >= kCollectionDbSlots || database_handles[slot] == NULLHANDLE) return NULLHANDLE;
  const char* form = formName != nullptr ? formName : "";
  const char* pattern = RenderWithForm != nullptr ? RenderWithForm : "";
  if (form[0] == '\0' && pattern[0] == '\0') return NULLHANDLE;
  const DBHANDLE db = database_handles[slot];

  FormCacheEntry* last = nullptr;
  for (FormCacheEntry* e = form_caches[slot]; e != nullptr; e = e->next) {
    last = e;
    if (NoCaseCmp(e->name, form) != 0) continue;
    // The form is known but its note is not open. If it cannot be opened now, clearing the ID
    // turns the entry into a remembered miss, and later calls do not try again.
    if (e->form_note_id != 0 && e->form_note == NULLHANDLE) {
      if (NotesOpenNote(db, e->form_note_id, 0, &e->form_note) != NOERROR) {
        e->form_note = NULLHANDLE;
        e->form_note_id = 0;
        e->colour[0] = '\0';
      } else {
        ReadFormLook(e, backgroundImage);
      }
    } else if (e->form_note != NULLHANDLE && backgroundImage != nullptr) {
      // The cache keeps the colour but not the background image, so a caller who wants the image
      // has the form read again.
      ReadFormLook(e, backgroundImage);
    }
    if (colour != nullptr) CopyBounded(colour, 8, e->colour);
    return e->form_note;
  }

  // The entry is made and linked before the search, so that a form that is not found is remembered
  // too and not searched for with every document.
  auto* entry = new (std::nothrow) FormCacheEntry{};
  if (entry == nullptr) return NULLHANDLE;
  entry->name = HeapCopy(form);
  if (entry->name == nullptr) {
    delete entry;
    return NULLHANDLE;
  }
  if (last != nullptr) last->next = entry;
  else form_caches[slot] = entry;

  // The name to look up: the form and the suffix; the pattern with each "*" as the form; or the pattern itself.
  std::string name;
  bool patternItself = false;
  if (pattern[0] == '\0') {
    name = std::string(form) + (suffix != nullptr ? suffix : "");
  } else if (std::strchr(pattern, '*') != nullptr) {
    // Pattern "Web*" with the form "Memo" gives "WebMemo"; the suffix counts only when there is no
    // pattern. The size test stops a pattern with many stars from growing the name much beyond the
    // limit, and a name over it is not looked up.
    for (const char* p = pattern; *p != '\0' && name.size() <= kDesignNameMax; ++p) {
      if (*p == '*') name += form;
      else name += *p;
    }
  } else {
    name = pattern;
    patternItself = true;
  }

  NOTEID found = 0;
  // A fixed pattern of 32 hex digits is taken as the UNID of the form's note and is never tried as
  // a form name.
  if (patternItself && name.size() == 32 && IsHexText(name.c_str(), 32)) {
    UNIVERSALNOTEID unid{};
    ReadHexWord(name.c_str(), &unid.File.Innards[1]);
    ReadHexWord(name.c_str() + 8, &unid.File.Innards[0]);
    ReadHexWord(name.c_str() + 16, &unid.Note.Innards[1]);
    ReadHexWord(name.c_str() + 24, &unid.Note.Innards[0]);
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNoteByUnid(db, &unid, 0, &note) == NOERROR) {
      entry->form_note = note;
      NotesGetNoteHeader(note, kNoteFieldId, &entry->form_note_id);
    }
  } else if (name.size() <= kDesignNameMax) {
    // When the built name does not exist, the document's own form is tried. Without a form name
    // there is nothing to fall back on.
    if (!FindForm(session, db, name.c_str(), &found) && form[0] != '\0') {
      found = 0;
      if (!FindForm(session, db, form, &found)) found = 0;
    }
    if (found != 0) {
      entry->form_note_id = found;
      if (NotesOpenNote(db, found, 0, &entry->form_note) != NOERROR) {
        entry->form_note = NULLHANDLE;
        entry->form_note_id = 0;
      }
    }
  }
  if (entry->form_note != NULLHANDLE) ReadFormLook(entry, backgroundImage);
  if (colour != nullptr) CopyBounded(colour, 8, entry->colour);
  return entry->form_note;
}

void ZeltoCollection::RaiseActOnResult(ZeltoRTItem*) {}

void ZeltoCollection::RaiseActOnText(const char* text, uint16_t length) {
  if (text_callback != nullptr) text_callback(this, text, length);
}

// Accepts 16 hex digits, or a text of at least 18 characters starting with "_", whose digits begin
// at the third character. Anything else leaves the ID zero.
void DecodeCollectionReplicaText(const char* text, TIMEDATE* id) {
  id->Innards[0] = id->Innards[1] = 0;
  if (text == nullptr) return;
  const size_t n = std::strlen(text);
  const char* digits = nullptr;
  if (n == 16) digits = text;
  else if (n >= 18 && text[0] == '_') digits = text + 2;
  if (digits == nullptr) return;
  uint32_t high = 0, low = 0;
  // Both halves are read before either is stored, so the ID is whole or zero. "0000000100000002"
  // gives Innards[1] = 1 and Innards[0] = 2.
  if (!ReadHexWord(digits, &high) || !ReadHexWord(digits + 8, &low)) return;
  id->Innards[1] = high;
  id->Innards[0] = low;
}

// Takes exactly 32 hex digits, the file part before the note part and the high word first in each.
// One wrong character leaves the whole UNID zero, not just the word it is in.
void DecodeCollectionUnidText(const char* text, UNIVERSALNOTEID* unid) {
  std::memset(unid, 0, sizeof *unid);
  if (text == nullptr || std::strlen(text) != 32) return;
  UNIVERSALNOTEID u{};
  if (ReadHexWord(text, &u.File.Innards[1]) && ReadHexWord(text + 8, &u.File.Innards[0]) &&
      ReadHexWord(text + 16, &u.Note.Innards[1]) && ReadHexWord(text + 24, &u.Note.Innards[0]))
    *unid = u;
}

// Hands the callback the IDs both as text and decoded; text that cannot be decoded arrives as
// zeros. The answer is picked up afterwards through LinkAnswer, and without a callback it is kind
// 0 with null texts.
void ZeltoCollection::RaiseQueryLinkData(const char*, uint16_t, uint16_t linkKind, const char* replicaText,
                                         const char* viewUnidText, const char* noteUnidText, const char* text1,
                                         const char* text2, const char* text3) {
  // An answer belongs to the raise that asked for it.
  AnswerKind = 0;
  AnswerText1 = AnswerText2 = AnswerText3 = nullptr;
  if (link_data_callback == nullptr) return;
  TIMEDATE replica{};
  UNIVERSALNOTEID view{}, note{};
  DecodeCollectionReplicaText(replicaText, &replica);
  DecodeCollectionUnidText(viewUnidText, &view);
  DecodeCollectionUnidText(noteUnidText, &note);
  link_data_callback(this, linkKind, replicaText, Length16(replicaText), &replica, &view, &note, text1,
                     Length16(text1), text2, Length16(text2), text3, Length16(text3));
}

// Clears the two names even when there is no callback, so NamesAnswer then gives nulls. AnswerKind
// and AnswerText3 belong to link answers and are left alone.
void ZeltoCollection::RaiseQueryExportNames(const char* kindText, const char* name1, const char* name2) {
  // A name answered for one file is not taken for the next.
  AnswerText1 = AnswerText2 = nullptr;
  if (export_names_callback != nullptr) export_names_callback(this, kindText, name1, name2);
}
