// zelto_webrender: a user's program that renders the Body of stored documents into HTML for a web editor, as a
// web server's own code would: each document is opened, its Body rendered with the item's HTML export into the
// item BodyWeb, and BodyWeb's text written to standard output, one line per document ("\" and line ends escaped
// as \\, \n and \r). It links libzelto.so and uses only its installed headers.
//
//   zelto_webrender DATABASE IDS OPTIONS   DATABASE relative to the data directory (notes.ini, ZELTO_INI); IDS a
//                                          file of note ids, one a line; OPTIONS a file holding the option text
//
// Exit status 0 when every document was rendered; otherwise the reason is printed on standard error and the exit
// status is 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelto_webrender DATABASE IDS OPTIONS\n");
    return 1;
  }
  std::ifstream ids(argv[2]);
  std::stringstream optionText;
  optionText << std::ifstream(argv[3], std::ios::binary).rdbuf();
  const std::string options = optionText.str();
  if (!ids || options.size() > 0xFFFF) {
    std::fprintf(stderr, "zelto_webrender: %s or %s cannot be read\n", argv[2], argv[3]);
    return 1;
  }
  LSXLsiSession session;
  DBHANDLE db = NULLHANDLE;
  NotesStatus status = NotesOpenDatabase(argv[1], &db);
  if (status != NOERROR) {
    std::fprintf(stderr, "zelto_webrender: %s cannot be opened (status %u)\n", argv[1], status);
    return 1;
  }
  std::string text(65000, '\0'), line;
  int failed = 0;
  for (std::string number; std::getline(ids, number) && failed == 0;) {
    if (number.empty()) continue;
    const NOTEID id = static_cast<NOTEID>(std::strtoul(number.c_str(), nullptr, 0));
    NOTEHANDLE note = NULLHANDLE;
    status = NotesOpenNote(db, id, 0, &note);
    if (status == NOERROR) {
      ZeltoRTItem item(&session);
      item.ConnectBackend(note, "Body", 1);
      item.auto_merge_text = 1;
      status = item.connected ? item.ConvertToHTML("BodyWeb", "HTML", options.c_str(),
                                                   static_cast<uint16_t>(options.size()), nullptr)
                              : 257;
    }
    if (status == NOERROR) {
      const WORD length = NotesItemToText(note, "BodyWeb", text.data(), static_cast<WORD>(text.size()), '\n');
      line.clear();
      for (WORD i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\\') line += "\\\\";
        else if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line += c;
      }
      line += '\n';
      failed = std::fwrite(line.data(), 1, line.size(), stdout) != line.size();
    } else {
      std::fprintf(stderr, "zelto_webrender: note %s was not rendered (status %u)\n", number.c_str(), status);
      failed = 1;
    }
    if (note != NULLHANDLE) NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return failed == 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
