// ZeltoRTItem: defaults, ownership of handles between owning and borrowing items, Commit and Save without a list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "rt_fixture.h"

namespace rtitem_test {
namespace {

// Follows rich text items from construction to release, with the session that lists them as the
// shared state. The constructor registers an item with its session and fills in the defaults; its
// destructor takes it off again, and a session being destroyed deletes what is still listed. The
// store tests connect items by hand, setting the handles, copied names and the connected flag, and
// then watch what destruction and Save do to the note. A note handle marked as borrowed stays the
// test's to close, after the item is deleted.
TEST(RichTextItem, NewItemHasItsDefaults) {
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  EXPECT_EQ(session.items, item);
  EXPECT_EQ(item->connected, 0);
  EXPECT_EQ(item->default_table_width, 8640);
  EXPECT_EQ(item->auto_decrypt, 1);
  EXPECT_EQ(item->cache_link_matching, 1);
  EXPECT_EQ(item->suppress_messages, 1);
  EXPECT_EQ(item->import_native_images, 1);
  EXPECT_EQ(item->auto_merge_text, 0);
  EXPECT_EQ(item->auto_save, 0);
  EXPECT_EQ(item->cache_records, 0);
  EXPECT_EQ(item->permanent_pen, 0);
  EXPECT_STREQ(item->action_hotspot_font, "DARKGREEN +UNDERLINE");
  EXPECT_STREQ(item->url_font, "BLUE +UNDERLINE");
  EXPECT_STREQ(item->hyperlink_font, "BLUE +UNDERLINE");
  EXPECT_STREQ(item->highlight_font, "RED +BOLD");
  EXPECT_STREQ(item->permanent_pen_font, "BLUE +BOLD");
  EXPECT_STREQ(item->popup_font, "Highlight");
  EXPECT_STREQ(item->import_export_file, "default.cd");
  EXPECT_EQ(item->default_font.face, 1);
  EXPECT_EQ(item->default_font.size, 10);
  EXPECT_EQ(item->default_font.color, 0);
  EXPECT_EQ(item->default_font.attrib, 0);
  // These two are globals rather than members, so constructing an item also sets state outside it.
  EXPECT_EQ(suppress_messages_flag, 1);
  EXPECT_EQ(client_preference, 1);

  const rtitem_info* s = item->state;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->record_filter, 1u);
  EXPECT_EQ(s->client_preference, 1u);
  EXPECT_EQ(s->container_mode, kContainerRichText);
  EXPECT_EQ(s->default_text_header.signature, 0xFF85);
  EXPECT_EQ(s->default_text_header.length, 8);
  EXPECT_EQ(s->default_text_header.font.face, 1);
  EXPECT_EQ(s->default_text_header.font.size, 10);
  // The order is part of the expectation, since entries are compared by index: face 4 comes before
  // face 3, and faces 0, 1 and 4 each appear twice under different names.
  const struct {
    uint8_t face;
    const char* name;
  } faces[8] = {{0, "Default Serif"},      {1, "Default Sans Serif"},     {2, "Default MultiLingual"},
                {4, "Default Monospace"},  {3, "Default User Interface"}, {4, "COURIER"},
                {0, "Roman"},              {1, "Swiss"}};
  // Stops here on a wrong count, so the loop never reads entries that were not filled in.
  ASSERT_EQ(s->face_count, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s->faces[i].face, faces[i].face) << i;
    EXPECT_EQ(s->faces[i].family, 0) << i;
    EXPECT_STREQ(s->faces[i].name, faces[i].name) << i;
  }

  // Texts set later are owned copies; the defaults are never freed (sanitizers watch both).
  ASSERT_EQ(SetItemStyleText(&item->url_font, "GREEN"), 0);
  EXPECT_STREQ(item->url_font, "GREEN");
  EXPECT_EQ(item->Commit(), 0);  // nothing loaded: nothing happens
  // Has to come before the session goes out of scope, because the session deletes items it still
  // lists and this one would be freed twice.
  delete item;
  EXPECT_EQ(session.items, nullptr);
}

TEST(RichTextItem, SessionDeletesItemsStillRegistered) {
  auto* session = new LSXLsiSession();
  auto* item = new ZeltoRTItem(session);
  // Two linked nodes, so freeing just the head of the chain would show up as a leak.
  item->state->attachments = NewAttachmentChainNode();
  item->state->attachments->next = NewAttachmentChainNode();
  auto* mapping = static_cast<_StyleMapping_Info*>(std::calloc(1, sizeof(_StyleMapping_Info)));
  mapping->flags = kStyleMappingInternal;
  item->state->internal_mappings = mapping;
  // No pointer is kept: the session's list is the only way to reach this item, so the delete below
  // must walk past the first entry.
  new ZeltoRTItem(session);
  delete session;  // both items, the chain and the mapping are freed (leak check)
}

class RichTextItemStore : public RichTextStoreTest {};

TEST_F(RichTextItemStore, DestroyingTheOwnerDetachesItemsThatBorrowItsNote) {
  NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {MakeRecord(40, 1)});
  DBHANDLE ownDb = NULLHANDLE;
  // A second handle to the fixture's database. The owner closes its handle when destroyed, which
  // must not take away db_, and the different value is what sets the item called other apart.
  ASSERT_EQ(NotesOpenDatabase("rt.nsf", &ownDb), 0);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(ownDb, id, 0, &note), 0);

  auto* owner = new ZeltoRTItem(session_);
  owner->db = ownDb;
  owner->note = note;
  owner->item_name = ::strdup("Body");
  owner->connected = 1;
  // Shares the note handle but gives each item its own copies of the strings, as each item
  // releases its own. Setting borrowed_handles keeps its destructor from closing the note.
  auto makeBorrower = [&](DBHANDLE db) {
    auto* b = new ZeltoRTItem(session_);
    b->db = db;
    b->note = note;
    b->item_name = ::strdup("Body");
    b->server_name = ::strdup("");
    b->database_path = ::strdup("rt.nsf");
    b->connected = 1;
    b->state->borrowed_handles = 1;
    return b;
  };
  ZeltoRTItem* borrower = makeBorrower(ownDb);
  borrower->default_chunk = borrower->DefineChunk("Everything");
  ASSERT_NE(borrower->default_chunk, nullptr);
  ASSERT_NE(borrower->DefineChunk("Table 1"), nullptr);
  ASSERT_NE(owner->DefineChunk("Everything"), nullptr);
  ZeltoRTItem* other = makeBorrower(db_);  // same note, another database handle: not this owner's borrower

  // Destroying a borrower leaves the note open for its owner.
  ZeltoRTItem* shortLived = makeBorrower(ownDb);
  delete shortLived;
  NOTEID check = 0;
  EXPECT_EQ(NotesGetNoteHeader(note, kNoteFieldId, &check), 0);

  // Closes the note and ownDb, and first has to find the items borrowing that same pair of
  // handles; otherwise the borrower would go on using closed handles.
  delete owner;
  EXPECT_EQ(borrower->connected, 0);
  EXPECT_EQ(borrower->note, NULLHANDLE);
  EXPECT_EQ(borrower->db, NULLHANDLE);
  EXPECT_EQ(borrower->item_name, nullptr);
  EXPECT_EQ(borrower->database_path, nullptr);
  EXPECT_EQ(other->connected, 1);
  // The borrower keeps its default chunk, detached; its other chunks and the owner's are gone.
  ASSERT_NE(borrower->default_chunk, nullptr);
  EXPECT_EQ(borrower->default_chunk->item, nullptr);
  // Three chunks were defined, two by the borrower and one by the owner; one is left in the
  // session's list.
  EXPECT_EQ(session_->chunks, borrower->default_chunk);
  EXPECT_EQ(session_->chunks->session_next, nullptr);
  EXPECT_EQ(borrower->DefineChunk("Everything"), nullptr);
  EXPECT_NE(NotesGetNoteHeader(note, kNoteFieldId, &check), 0);  // the owner closed it
  EXPECT_NE(NotesCloseDatabase(ownDb), 0);                        // and its database
  // The owner already closed this note and other was not detached, so the stale handle is cleared
  // before its destructor can use it.
  other->note = NULLHANDLE;
  delete other;
  delete borrower;
  EXPECT_EQ(session_->chunks, nullptr);
}

TEST_F(RichTextItemStore, SaveWithoutCachedRecordsLeavesALoadedListAlone) {
  NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {MakeRecord(40, 1)});
  NOTEHANDLE note = Open(id);
  auto* item = new ZeltoRTItem(session_);
  item->db = db_;
  item->note = note;
  item->item_name = ::strdup("Body");
  item->connected = 1;
  item->state->borrowed_handles = 1;
  // cache_records keeps its default of 0, so Save must not write this list. Had it done so, the
  // stored value would be 62 bytes long instead of 42.
  item->state->loaded = MakeList(note, "Body", {MakeRecord(60, 2)});
  EXPECT_EQ(item->Save(), 0);
  EXPECT_NE(item->state->loaded, nullptr);
  EXPECT_EQ(item->note_id, id);
  delete item;  // frees the pending list
  NotesCloseNote(note);
  std::vector<Bytes> stored = StoredValues(db_, id, "Body");
  ASSERT_EQ(stored.size(), 1u);
  // The 40 bytes of the original record plus the 2-byte data-type word.
  EXPECT_EQ(stored[0].size(), 42u);
}

}  // namespace
}  // namespace rtitem_test
