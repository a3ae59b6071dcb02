// Databases of small saved documents for the collection benchmarks.
#pragma once

#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/cdbuilder.h"

namespace benchkit {

// A new database `name` of n documents, each a "Subject" ("Document <first + i>", so that titles sort as the
// documents were made) and a one-paragraph "Body".
inline bool FillSmallDocuments(const std::string& name, int n, int first) {
  if (PlatformCreateDatabase(name.c_str(), "bench", nullptr) != 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(name.c_str(), &db) != 0) return false;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    testkit::CdBuilder b;
    b.Text("Page " + std::to_string(i) + ": the quarterly plan, its budget and the revenue of the region.");
    const std::vector<uint8_t> body = b.Records();
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) {
      ok = false;
      break;
    }
    const std::string subject = "Document " + std::to_string(first + i);
    ok = NotesSetItemText(h, "Subject", subject.c_str(), 0xFFFF) == 0 &&
         NotesAppendItem(h, 0, "Body", TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())) == 0 &&
         NotesUpdateNote(h, 0) == 0;
    NotesCloseNote(h);
  }
  NotesCloseDatabase(db);
  return ok;
}

}  // namespace benchkit
