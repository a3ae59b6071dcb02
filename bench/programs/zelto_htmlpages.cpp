// A program a user could write with libzelto.so and its installed headers: imports HTML files, each into the "Body"
// of its own stored note, and saves each note.
//   zelto_htmlpages <database> <note id>=<html file> ...
// Exit status 0 when every import and every save answer 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

bool ReadWhole(const char* path, std::string* text) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  text->clear();
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text->append(buffer, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelto_htmlpages <database> <note id>=<html file> ...\n");
    return 2;
  }
  LSXLsiSession session;
  std::string html;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr || !ReadWhole(eq + 1, &html)) return 2;
    const NOTEID id = static_cast<NOTEID>(std::strtoul(argv[i], nullptr, 10));
    ZeltoRTItem item(&session);
    if (item.Connect("", argv[1], id, "Body", 1, nullptr) != 0) return 3;
    ZeltoRTChunk* chunk = item.DefineChunk("Everything");
    if (chunk == nullptr || chunk->AppendHTML("INLINE", html.c_str(), nullptr) != 0) {
      std::fprintf(stderr, "import of %s failed\n", eq + 1);
      return 4;
    }
    if (item.Save() != 0) return 5;
  }
  return 0;
}
