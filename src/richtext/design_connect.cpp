// Connecting items to the rich-text or file items of design elements found by name, and measuring image resources.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/connect.h"
#include "richtext/dbaccess.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "session/nocase.h"

namespace {

// Connects an item object to the rich-text or file item of a design element. The kind-specific
// methods only choose a flag pattern and an item name and hand over to ConnectFormBody;
// ConnectFormBodyInDB does the same work on a database that is already open. Both first restart
// the item, then store the item name, open the element and finish in ConnectOpenedElement, which
// finds the item or creates it blank. The handles they open belong to the item object.
// GetImageResourceSize stands apart: it looks up an image resource and measures it through a
// temporary item.
constexpr const char kXspSuffix[] = ".xsp";
// Has to match the length of kXspSuffix without its terminating zero.
constexpr size_t kXspSuffixLength = 4;

// The old string is freed before the new one is copied, so value must not point into the field's
// current string. Null is stored as "", so the field is a valid string as long as strdup succeeds.
void ReplaceName(char** field, const char* value) {
  std::free(*field);
  *field = strdup(value != nullptr ? value : "");
}

// Step 2 of a design connect: the item name, the image-data flag, rich-text mode; the pattern kept for the copy.
// False (own error 20012) for an empty item name.
bool TakeItemName(ZeltoRTItem* item, const char* flagPattern, const char* itemName) {
  rtitem_info* state = item->state;
  if (state != nullptr) {
    state->design_element = 1;
    // A pattern longer than the field is cut; null is stored as "".
    std::snprintf(state->design_pattern, sizeof state->design_pattern, "%s", flagPattern != nullptr ? flagPattern : "");
  }
  // The old item name is cleared as well, so the item does not keep the name of its previous
  // connection. The callers return kConnectNameError on false.
  if (itemName == nullptr || itemName[0] == '\0') {
    ReplaceName(&item->item_name, "");
    item->own_error = kConnectNameError;
    return false;
  }
  ReplaceName(&item->item_name, itemName);
  if (state != nullptr) {
    // Only the item name decides this, in any case, so ConnectImageResource turns the flag on
    // through its "$ImageData".
    state->image_data = NoCaseCmp(itemName, "$ImageData") == 0 ? 1 : 0;
    state->container_mode = kContainerRichText;
  }
  return true;
}

// Steps 4-5: the note ID, and the item found or created blank.
NotesStatus ConnectOpenedElement(ZeltoRTItem* item) {
  NOTEID id = 0;
  // Read from the open note because the lookup by name does not hand its ID back. For a copy under
  // a new name the ID was set to 0, so note_id is 0 as well.
  NotesGetNoteHeader(item->note, kNoteFieldId, &id);
  item->note_id = id;
  item->connected = 0;
  const bool present = NotesGetItemInfo(item->note, item->item_name, nullptr, nullptr, nullptr, nullptr) == 0;
  // A blank item is created only when the note has none of that name; existing content is kept.
  // The field connected, not a return value of 0, tells whether the item is usable: it stays 0
  // when the creation fails.
  if (present || item->CreateBlankRichTextItem() == 0) {
    item->connected = 1;
    item->last_status = item->InitialFontTable();
    return item->last_status;
  }
  return 0;
}

// The name of an XPage or custom control: ".xsp" added unless the name already ends in it.
std::string XspName(const char* name) {
  std::string n = name != nullptr ? name : "";
  // The name must be longer than the suffix itself. "Main" becomes "Main.xsp" and "Main.XSP" stays
  // as it is, while a bare ".xsp" becomes ".xsp.xsp".
  if (n.size() > kXspSuffixLength && NoCaseCmp(n.c_str() + n.size() - kXspSuffixLength, kXspSuffix) == 0) return n;
  return n + kXspSuffix;
}


}  // namespace

NotesStatus ZeltoRTItem::ConnectFormBody(const char* server, const char* path, const char* designName,
                                         const char* newName, const char* flagPattern, const char* itemName) {
  // Must come first: it closes what the item still owns, and the open below overwrites db and
  // note.
  RestartItemConnect(this);
  ReplaceName(&server_name, server);
  ReplaceName(&database_path, path);
  // Leaves before anything is opened, so no handle is pending.
  if (!TakeItemName(this, flagPattern, itemName)) return kConnectNameError;
  // What this opens is the item's own.
  if (state != nullptr) state->borrowed_handles = 0;
  // An empty newName is passed as null, which opens the element itself instead of a copy. On
  // failure both handles are null again.
  last_status = OpenDatabaseAndNote(session, server_name, database_path, 0, designName, flagPattern,
                                    (newName != nullptr && newName[0] != '\0') ? newName : nullptr, &db, &note, 0,
                                    auto_decrypt, &attachment_key);
  if (last_status != 0) return last_status;
  return ConnectOpenedElement(this);
}

NotesStatus ZeltoRTItem::ConnectFormBodyInDB(DBHANDLE database, const char* designName, const char* newName,
                                             const char* flagPattern, const char* itemName) {
  // A handle of the item's own on the same database: the caller's handle stays the caller's to close.
  DBHANDLE given = database != NULLHANDLE ? database : db;
  DBHANDLE own = NULLHANDLE;
  // Reopened before the restart below, because given may be the item's own db, which that restart
  // can close. With neither handle present the status is ERR_INVALID_HANDLE.
  NotesStatus st = given != NULLHANDLE ? NotesReopenDatabase(given, &own) : ERR_INVALID_HANDLE;
  RestartItemConnect(this);
  if (st != 0) {
    last_status = st;
    return st;
  }
  // Stored and marked as owned before the name is checked, so an early return leaves the handle
  // with the item, to be closed by its next restart.
  db = own;
  if (state != nullptr) state->borrowed_handles = 0;
  if (!TakeItemName(this, flagPattern, itemName)) return kConnectNameError;
  // If this fails, db stays open in the item, unlike in ConnectFormBody, where the database is
  // closed again.
  last_status = OpenNoteOrDesignElement(session, db, 0, designName, flagPattern,
                                        (newName != nullptr && newName[0] != '\0') ? newName : nullptr, &note, 0,
                                        auto_decrypt, &attachment_key);
  if (last_status != 0) return last_status;
  return ConnectOpenedElement(this);
}

NotesStatus ZeltoRTItem::ConnectForm(const char* server, const char* path, const char* name, const char* newName) {
  return ConnectFormBody(server, path, name, newName, "-U-W", "$Body");
}
NotesStatus ZeltoRTItem::ConnectSubform(const char* server, const char* path, const char* name, const char* newName) {
  return ConnectFormBody(server, path, name, newName, "+U", "$Body");
}
NotesStatus ZeltoRTItem::ConnectPage(const char* server, const char* path, const char* name, const char* newName) {
  return ConnectFormBody(server, path, name, newName, "(+-*W", "$Body");
}
NotesStatus ZeltoRTItem::ConnectSharedField(const char* server, const char* path, const char* name,
                                            const char* newName) {
  // Exactly "*" makes DesignClassForPattern choose the field class; the other patterns used here
  // lead to the form class.
  return ConnectFormBody(server, path, name, newName, "*", "$Body");
}
NotesStatus ZeltoRTItem::ConnectFrameSet(const char* server, const char* path, const char* name, const char* newName) {
  return ConnectFormBody(server, path, name, newName, "(+-*#", "$FrameSet");
}
NotesStatus ZeltoRTItem::ConnectImageResource(const char* server, const char* path, const char* name,
                                              const char* newName) {
  return ConnectFormBody(server, path, name, newName, "+i", "$ImageData");
}
NotesStatus ZeltoRTItem::ConnectFileResource(const char* server, const char* path, const char* name,
                                             const char* newName) {
  return ConnectFormBody(server, path, name, newName, "(+g=-/*", "$FileData");
}
NotesStatus ZeltoRTItem::ConnectXPage(const char* server, const char* path, const char* name, const char* newName) {
  // The temporary string from XspName lives until the call returns, so its c_str() is valid
  // throughout.
  return ConnectFormBody(server, path, XspName(name).c_str(), newName, "*gK", "$FileData");
}
NotesStatus ZeltoRTItem::ConnectCustomControl(const char* server, const char* path, const char* name,
                                              const char* newName) {
  return ConnectFormBody(server, path, XspName(name).c_str(), newName, "*g;", "$FileData");
}

int GetImageResourceSize(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId, uint16_t* width,
                         uint16_t* height) {
  if (name == nullptr) return 0;
  // The lookup works on a copy: the caller's name may be a constant.
  std::string lookup(name);
  // Cuts at the last '?', and at the last '!' only when there is no '?': "logo.gif?x" gives
  // "logo.gif" and "a!b?c" gives "a!b".
  size_t cut = lookup.rfind('?');
  if (cut == std::string::npos) cut = lookup.rfind('!');
  if (cut != std::string::npos) lookup.resize(cut);
  NOTEID id = 0;
  if (NotesFindDesignNoteByFlags(db, lookup.c_str(), DesignClassForPattern("+i"), "+i", &id, 0) != 0) return 0;
  // Measures only when both pointers are given and at least one value is still 0. A caller passing
  // 100 and 50 gets just the lookup, while 100 and 0 has both passed to the measuring hook.
  if (width != nullptr && height != nullptr && (*width == 0 || *height == 0)) {
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNote(db, id, 0, &note) == 0) {
      ZeltoRTItem* item = new (std::nothrow) ZeltoRTItem(session);
      if (item != nullptr && item->ConnectBackend(note, "$ImageData", 0) == 0 && item->connected) {
        if (richtext_hooks.measure_graphic != nullptr) richtext_hooks.measure_graphic(item, width, height);
      }
      // The item is deleted before the note it is connected to is closed. It may be null here,
      // which delete allows.
      delete item;
      NotesCloseNote(note);
    }
  }
  // The answer 1 means the resource was found; width and height may still be 0 when the note could
  // not be opened or no hook is set.
  if (noteId != nullptr) *noteId = id;
  return 1;
}
