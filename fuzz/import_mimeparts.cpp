// Native MIME part items of outside bytes read by the MIME import: the text part decoded, the pictures and inline
// application parts taken out into a folder, the cid: pictures written to disk, and the item converted to rich
// text. The items are the input's values as they come, or a message of the input's text stored the way the MIME
// writer stores it (small bodies kept in objects when the first byte asks). Checked: files appear only directly
// inside the folder given (never a folder, a link or anything elsewhere in the data directory). Oracle: printable
// ASCII made from the input, encoded by the library's quoted-printable and base64 encoders into an HTML part,
// decodes back to itself.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_store.h"
#include "import/mimereader.h"
#include "render/outputwrap.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/escape.h"
#include "testkit/mimestore.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "MIME import: %s\n", what);
  std::abort();
}

fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("mimeparts");
  return store;
}

// The paths below dir (relative, folders with a trailing "/"); *odd set when something is neither a regular file
// nor a folder.
void List(const std::string& dir, const std::string& prefix, std::set<std::string>* out, bool* odd) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    const std::string path = dir + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out->insert(prefix + name + "/");
      List(path, prefix + name + "/", out, odd);
    } else {
      out->insert(prefix + name);
      if (!S_ISREG(st.st_mode)) *odd = true;
    }
  }
  ::closedir(d);
}

void RemoveAttachments(NOTEHANDLE note) {
  for (int i = 0; i < 10000 && NotesDeleteItem(note, "$FILE") == 0; ++i) {
  }
}

// The HTML part's text of a one-part message with this transfer encoding and body.
std::string Decoded(const char* encoding, const std::string& body) {
  NOTEHANDLE note = Store().note;
  NotesDeleteItem(note, "Body");
  RemoveAttachments(note);  // the spilled bodies of the last message, whose names the kit uses again
  const std::string message =
      std::string("Content-Type: text/html\r\nContent-Transfer-Encoding: ") + encoding + "\r\n\r\n" + body;
  if (testkit::StoreMimeMessage(note, "Body", message, 1u << 20) == 0) Fail("the oracle's message was not stored");
  std::string text;
  if (FindMimeBodyPart(note, "Body", "text/html", &text) != 0) Fail("the oracle's part was not found");
  RemoveAttachments(note);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  fuzzkit::NoteStore& store = Store();
  if (store.note == NULLHANDLE || store.scratch.dir.empty()) return 0;
  const std::string outer = store.scratch.dir + "/out", folder = outer + "/files";
  std::set<std::string> before;
  bool odd = false;
  List(store.scratch.dir, "", &before, &odd);

  // The items: the input's values, or the input's text as a message.
  RemoveAttachments(store.note);
  if (data[0] & 1) {
    fuzzkit::StoreBody(store.note, data, size, 1, TYPE_MIME_PART);
  } else {
    NotesDeleteItem(store.note, "Body");
    const std::string message(reinterpret_cast<const char*>(data) + 1, size - 1);
    testkit::StoreMimeMessage(store.note, "Body", message, (data[0] & 2) ? 60000 : 40);
  }

  std::string text;
  FindMimeBodyPart(store.note, "Body", (data[0] & 4) ? "text/plain" : "text/html", &text);
  NotesStatus status = 0;
  FreeInlineImages(ExtractInlineImages(store.note, "Body", folder.c_str(), &status, store.session));
  ExtractAttachments(store.note, "Body", folder.c_str(), store.session, nullptr);
  {
    ZeltoRTItem item(store.session);
    if (item.ConnectMimeBackend(store.note, "Body", 0, nullptr) == 0 && item.connected) {
      uint32_t converted = 0;
      item.ConvertCIDToDisk(folder.c_str(), &converted);
      item.ConvertFromMIMEBackend(NULLHANDLE, "Body", nullptr, 0, nullptr, 0);
    }
  }

  // Only files directly inside the folder are new; they go before the next input.
  std::set<std::string> after;
  List(store.scratch.dir, "", &after, &odd);
  if (odd) Fail("something other than a file or a folder was written");
  for (const std::string& path : after) {
    if (before.count(path) != 0 || path == "out/" || path == "out/files/") continue;
    if (path == "log.txt" || path.compare(0, 13, "mimeparts.nsf") == 0) continue;  // the platform's log and store
    if (path.compare(0, 10, "out/files/") != 0 || path.find('/', 10) != std::string::npos) {
      std::fprintf(stderr, "written outside the folder: %s\n", path.c_str());
      std::abort();
    }
    ::unlink((store.scratch.dir + "/" + path).c_str());
  }

  // The encoders' output decodes back: printable ASCII from the input.
  std::string printable;
  for (size_t i = 1; i < size && printable.size() < 20000; ++i) printable += static_cast<char>(' ' + data[i] % 95);
  std::string escaped, quoted;
  EscapeQuotedPrintable(escaped, printable.data(), printable.size());
  outputwrap_info wrap;
  wrap.line_length = 20 + data[0] % 60;
  wrap.quoted_printable = true;
  wrap.file_target = (data[0] & 8) != 0;
  WrapOutputText(wrap, escaped.data(), static_cast<uint32_t>(escaped.size()), quoted);
  if (Decoded("quoted-printable", quoted) != printable) Fail("quoted-printable does not decode back");
  const uint32_t n = static_cast<uint32_t>(printable.size());
  std::string base64(Base64EncodedLength(n, 0, 1) + 1, '\0');
  base64.resize(Base64EncodeBuffer(base64.data(), static_cast<uint32_t>(base64.size()),
                                   reinterpret_cast<const uint8_t*>(printable.data()), n, nullptr, 0, 1));
  if (Decoded("base64", base64) != printable) Fail("base64 does not decode back");
  return 0;
}
