// zelto_edits: a loop of one kind of edit on one item, as a user's program writes it (libzelto.so and its installed
// headers only).
//
//   zelto_edits DATABASE KIND N
//
// Creates the database (relative to the data directory, notes.ini through ZELTO_INI) and one note in it, connects
// its "Body" and edits it through chunks, then saves the note once:
//   picture  N paragraphs (a text and a new paragraph each), a 1x1 GIF picture from a file after every 10th
//   button   N paragraphs, a button hotspot with a formula after every 10th
//   attach   N file attachments with distinct names of one length, a line of text before each
//   html     N imports of one 4 KB HTML page (AppendHTML)
//   insert   N paragraphs, saved, then 200 texts inserted into the paragraph in the middle
//   remove   N paragraphs, saved, then 200 removals of the paragraph in the middle
// The inserts and removals are checked on the saved item read back (the paragraph in the middle and those around
// it). Prints "note N", the note's id, and "peak_rss_bytes N", the resident set at its highest (VmHWM). Exit status 0
// on success; otherwise the failing call, the step it was at and its status go to standard error, exit 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/store/store_host.h"

#include "newnote.h"
#include "samplepage.h"
#include "procstatus.h"

namespace {

constexpr long kMiddleEdits = 200;

int Fail(const char* what, long at, unsigned status) {
  std::fprintf(stderr, "zelto_edits: %s at step %ld failed with status %u\n", what, at, status);
  return 1;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

NotesStatus Paragraph(ZeltoRTChunk* all, long i) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, "Paragraph %ld of the edited item, with a few words in it.", i);
  NotesStatus status = all->AppendText(text, static_cast<uint16_t>(n), nullptr);
  if (status == 0) status = all->AppendParagraph(nullptr, nullptr, nullptr, 0);
  return status;
}

// The saved item read back: the paragraph in the middle begins with the inserted texts (200 text runs), or is the one
// 200 paragraphs further on after the removals, and the paragraphs before and after it are unchanged.
bool MiddleAsEdited(LSXLsiSession& session, const char* database, NOTEID id, bool inserted, long count) {
  ZeltoRTItem item(&session);
  if (item.Connect(nullptr, database, id, "Body", 1, nullptr) != 0) return false;
  auto text = [&](const std::string& definition) {  // the first text run of the chunk
    static char buffer[512];
    ZeltoRTChunk* chunk = item.DefineChunk(definition.c_str());
    const uint32_t n = chunk != nullptr ? chunk->GetText(nullptr, buffer, sizeof buffer, 0, nullptr) : 0;
    return std::string(buffer, n);
  };
  auto paragraph = [](long n) { return "Paragraph " + std::to_string(n); };
  auto own = [&](long n) { return paragraph(n) + " of the edited item, with a few words in it."; };
  const long middle = count / 2, removed = inserted ? 0 : kMiddleEdits;
  bool ok = (middle < 2 || text(paragraph(middle - 1)) == own(middle - 1)) &&
            (middle + removed + 1 > count || text(paragraph(middle + 1)) == own(middle + removed + 1));
  if (inserted) {
    const std::string inserted = "Inserted words. ";
    ok = ok && text(paragraph(middle)) == inserted &&
         text(paragraph(middle) + "; Text " + std::to_string(kMiddleEdits)) == inserted;
  } else {
    ok = ok && text(paragraph(middle)) == own(middle + removed);
  }
  if (!ok) std::fprintf(stderr, "zelto_edits: the paragraphs in the middle are not as edited\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelto_edits DATABASE picture|button|attach|html|insert|remove N\n");
    return 2;
  }
  const std::string kind = argv[2];
  char* end = nullptr;
  const long count = std::strtol(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || count < 1) {
    std::fprintf(stderr, "zelto_edits: N is a whole number, at least 1\n");
    return 2;
  }
  HostSetLogEcho(0);
  // The files the edits read: a picture and an attachment, in a folder of this run.
  char folder[] = "/tmp/zelto_edits.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return Fail("folder", 0, 1);
  const std::string picture = std::string(folder) + "/dot.gif", attachment = std::string(folder) + "/notes.txt";
  static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                       0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00,
                                       0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                       0x44, 0x01, 0x00, 0x3B};
  const std::string text = "A few lines of an attached file.\nAnother line.\n";
  if (!WriteFile(picture, kGif, sizeof kGif) || !WriteFile(attachment, text.data(), text.size()))
    return Fail("files", 0, 1);

  const char* database = argv[1];
  NOTEID id = 0;
  const char* step = "";
  LSXLsiSession session;
  ZeltoRTItem* item = nullptr;
  ZeltoRTChunk* all = nullptr;
  NotesStatus status = NewNoteBody(session, database, "edits", "Edited", &id, &item, &all, &step);
  if (status != 0) return Fail(step, 0, status);
  const std::string page = SamplePage("The first paragraph of the page.");
  if (kind == "picture" || kind == "button") {
    for (long i = 1; i <= count; ++i) {
      if ((status = Paragraph(all, i)) != 0) return Fail("paragraph", i, status);
      if (i % 10 != 0) continue;
      if (kind == "picture") status = all->AppendGraphic("FILE", picture.c_str(), nullptr);
      else status = all->AppendHotspot("BUTTON FORMULA", "\"pressed\"", 9, nullptr, "Press", 5);
      if (status != 0) return Fail(kind.c_str(), i, status);
    }
  } else if (kind == "attach") {
    char name[64];
    for (long i = 1; i <= count; ++i) {
      if ((status = all->AppendText("The file: ", 10, nullptr)) != 0) return Fail("text", i, status);
      std::snprintf(name, sizeof name, "notes-%06ld.txt", i);  // one length for every size: one caption width
      if ((status = all->AppendFileAttachment(attachment.c_str(), name, 1, nullptr)) != 0)
        return Fail("attach", i, status);
    }
  } else if (kind == "html") {
    for (long i = 1; i <= count; ++i)
      if ((status = all->AppendHTML("INLINE", page.c_str(), nullptr)) != 0) return Fail("html", i, status);
  } else if (kind == "insert" || kind == "remove") {
    for (long i = 1; i <= count; ++i)
      if ((status = Paragraph(all, i)) != 0) return Fail("paragraph", i, status);
    if ((status = item->Save()) != 0) return Fail("Save", 0, status);
    const std::string middle = "Paragraph " + std::to_string(count / 2);
    ZeltoRTChunk* target = item->DefineChunk(middle.c_str());
    if (target == nullptr) return Fail("chunk", 0, 257);
    for (long i = 1; i <= kMiddleEdits; ++i) {
      status = kind == "insert" ? target->InsertText("Inserted words. ", 16, nullptr) : target->Remove();
      if (status != 0) return Fail(kind.c_str(), i, status);
    }
  } else {
    std::fprintf(stderr, "zelto_edits: no such kind of edit: %s\n", kind.c_str());
    return 2;
  }
  if ((status = item->Save()) != 0) return Fail("Save", count, status);
  delete item;
  if ((kind == "insert" || kind == "remove") && !MiddleAsEdited(session, database, id, kind == "insert", count))
    return Fail("check", count, 1);
  std::remove(picture.c_str());
  std::remove(attachment.c_str());
  ::rmdir(folder);
  std::printf("note %u\npeak_rss_bytes %ld\n", static_cast<unsigned>(id), StatusKb("VmHWM:") * 1024);
  return 0;
}
