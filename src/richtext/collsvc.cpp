/*
 * Brings a database's design collection up to date through a collection handle held only for the
 * call.
 */
#include "richtext/collsvc.h"

#include "platform/records/types.h"
#include "richtext/platform_roles.h"

NotesStatus RefreshDesignCollection(DBHANDLE db) {
  HCOLLECTION collection = 0;
  NotesStatus status = NotesOpenView(db, db, kNoteIdDesignCollection, 0, &collection);
  if (status != 0) return status;
  status = NotesRefreshView(collection);
  // Runs even after a failed refresh, so the opened collection is not left open.
  NotesStatus closed = NotesCloseView(collection);
  return status != 0 ? status : closed;
}
