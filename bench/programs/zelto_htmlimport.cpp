// A program a user could write with libzelto.so and its installed headers: imports an HTML file's text into the
// "Body" of a stored note and saves it.
//   zelto_htmlimport <database> <note id> <html file>
// Exit status 0 when the import and the save answer 0.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelto_htmlimport <database> <note id> <html file>\n");
    return 2;
  }
  std::string html;
  if (std::FILE* f = std::fopen(argv[3], "rb")) {
    // Read straight into the text when the file tells its size, then whatever follows.
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
      size = std::ftell(f);
      std::fseek(f, 0, SEEK_SET);
    }
    if (size > 0) {
      html.resize(static_cast<size_t>(size));
      html.resize(std::fread(html.data(), 1, html.size(), f));
    }
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) html.append(buffer, n);
    std::fclose(f);
  } else {
    return 2;
  }
  LSXLsiSession session;
  ZeltoRTItem item(&session);
  if (item.Connect("", argv[1], static_cast<NOTEID>(std::strtoul(argv[2], nullptr, 10)), "Body", 1, nullptr) != 0)
    return 3;
  ZeltoRTChunk* chunk = item.DefineChunk("Everything");
  if (chunk == nullptr || chunk->AppendHTML("INLINE", html.c_str(), nullptr) != 0) return 4;
  return item.Save() == 0 ? 0 : 5;
}
