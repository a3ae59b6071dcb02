// The rich-text item of the XHTML render benchmarks, made with the test kit: paragraph i holds the words of
// render_markdown.h, a bold run in every third paragraph and bullets at 4k+1 and 4k+2 (about 5 MB of records at
// 50,000 paragraphs). Programs that make the benchmarks' notes use it; the timed user programs only read the notes.
#pragma once

#include <string>
#include <vector>

#include "bench_records.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "render_markdown.h"
#include "testkit/cdbuilder.h"

namespace benchkit {

inline testkit::CdBuilder RenderItemBuilder(size_t paragraphs) {
  testkit::CdBuilder b;
  b.PabDefinition(1);
  b.PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  for (size_t i = 0; i < paragraphs; ++i) {
    b.Paragraph().PabReference(BulletParagraph(i) ? 2 : 1);
    if (BoldParagraph(i)) {
      b.Text(ParagraphWords(i, 0, 4) + " ");
      b.Text(ParagraphWords(i, 4, 3), testkit::Font(kFaceSwiss, 10, kFontBold));
      std::string tail = " ";
      b.Text(tail += ParagraphWords(i, 7, 5));
    } else {
      b.Text(ParagraphWords(i, 0, 12));
    }
  }
  return b;
}

// The item of n paragraphs saved as "Body" of a new note of the open database; the note's id (0 on a failure).
inline NOTEID StoreRenderItem(DBHANDLE db, size_t paragraphs) {
  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(db, &note) != 0) return 0;
  bool appended = true;
  for (const std::string& v : PackedValues(RenderItemBuilder(paragraphs))) {
    const DWORD size = static_cast<DWORD>(v.size());
    appended = appended && NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), size) == 0;
  }
  NOTEID id = 0;
  if (!appended || NotesUpdateNote(note, 0) != 0 || NotesGetNoteHeader(note, kNoteFieldId, &id) != 0) id = 0;
  NotesCloseNote(note);
  return id;
}

}  // namespace benchkit
