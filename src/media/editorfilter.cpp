// Editor import and export filters (see editorfilter.h).
#include "media/editorfilter.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/cdfile.h"
#include "richtext/editrun.h"
#include "platform/filters/filters.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"


namespace {

// One status stands for bad arguments, files that cannot be opened and failed reads or writes
// alike, so a caller cannot tell these apart by it.
constexpr NotesStatus kRefused = 1028;
// Must stay even, because the buffer in Rebuild has no room for a pad byte after a full segment,
// and must fit the 16-bit DataSize and SegSize fields.
constexpr uint32_t kSegment = kImageSegmentMaxData;

// The comma-separated field (0-based) of value, copied into out (capacity bytes). False when the value has fewer
// fields or the field does not fit.
bool Field(const char* value, int index, char* out, size_t capacity) {
  // Steps over index commas, then takes the text up to the next comma or the end of the value.
  // From "a,b,c,d", index 2 skips two commas and yields "c", and index 3 yields "d". Blanks are
  // kept, and an empty field counts as found.
  const char* p = value;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, ',');
    if (p == nullptr) return false;
    ++p;
  }
  const char* end = std::strchr(p, ',');
  const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
  // Equal is refused too, since the terminator needs a byte: a capacity of 256 holds 255
  // characters.
  if (n >= capacity) return false;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

void CopyName(char* out, const char* name) {
  // out must hold kEditorFilterNameSize bytes; a longer name is cut to leave room for the
  // terminator.
  const size_t n = strnlen(name, kEditorFilterNameSize - 1);
  std::memcpy(out, name, n);
  out[n] = '\0';
}

struct FileCloser {
  // The result of fclose is lost here, so a file whose last buffered write matters has to be
  // closed by hand, as WriteItemToCDFile does.
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The next record of a CD file: its 6-byte long-form header and the fixed part of size bytes (header included).
bool ReadRecord(FILE* f, uint16_t signature, size_t size, std::vector<uint8_t>* record) {
  record->assign(size, 0);
  if (std::fread(record->data(), 1, sizeof(CdLongHeader), f) != sizeof(CdLongHeader)) return false;
  const uint32_t length = le::U32(record->data(), 2);
  // The stored length counts the 6-byte header as well, so a value below size means the record
  // cannot hold the whole structure.
  if (le::U16(record->data(), 0) != signature || length < size) return false;
  if (std::fread(record->data() + sizeof(CdLongHeader), 1, size - sizeof(CdLongHeader), f) !=
      size - sizeof(CdLongHeader))
    return false;
  // skip the rest of the record and its pad byte
  const long rest = static_cast<long>(length - size + (length & 1));
  // Leaves the file at the next record, which lets Rebuild call this twice in a row. With size 20
  // and a stored length of 23, rest is 3 + 1 = 4, the last byte being the pad of an odd record.
  return rest == 0 || std::fseek(f, rest, SEEK_CUR) == 0;
}

// The rebuilt CD file written into `out` (a file or a stream in memory, left open).
NotesStatus Rebuild(const char* path, const char* filterFile, FILE* out, uint16_t type) {
  File image(std::fopen(path, "rb"));
  File filter(std::fopen(filterFile, "rb"));
  if (image == nullptr || filter == nullptr) return kRefused;
  if (std::fseek(image.get(), 0, SEEK_END) != 0) return kRefused;
  const long length = std::ftell(image.get());
  // ImageDataSize is a 32-bit field, which bounds the length. The seek back to the start is needed
  // because measuring left the position at the end, where the segment loop would read nothing.
  if (length <= 0 || length > 0xFFFFFFFEL || std::fseek(image.get(), 0, SEEK_SET) != 0) return kRefused;
  uint8_t word[2];
  std::vector<uint8_t> graphic, header;
  // The reads run in file order and stop at the first mismatch, so the bitmap header must directly
  // follow the CDGRAPHIC. Nothing after these two records is used: the image's own bytes replace
  // the filter's bitmap data.
  if (std::fread(word, 1, 2, filter.get()) != 2 ||
      !ReadRecord(filter.get(), SIG_CD_GRAPHIC, sizeof(CDGRAPHIC), &graphic) ||
      !ReadRecord(filter.get(), SIG_CD_BITMAPHEADER, sizeof(CDBITMAPHEADER), &header))
    return kRefused;
  if (out == nullptr) return kRefused;
  bool ok = std::fwrite(word, 1, 2, out) == 2;
  graphic[offsetof(CDGRAPHIC, Version)] = 2;
  // The header is written anew because ReadRecord kept just the fixed part; the filter's original
  // length could still count bytes that are dropped here.
  CdWriteHeader(graphic.data(), CdForm::Long, SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
  ok = ok && std::fwrite(graphic.data(), 1, graphic.size(), out) == graphic.size();
  const auto size = static_cast<uint32_t>(length);
  std::vector<uint8_t> h(sizeof(CDIMAGEHEADER), 0);
  CdWriteHeader(h.data(), CdForm::Long, SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
  le::PutU16(h.data(), offsetof(CDIMAGEHEADER, ImageType), type);
  // The size comes from the filter's bitmap header; the image file itself is not measured.
  le::PutU16(h.data(), offsetof(CDIMAGEHEADER, Width), le::U16(header.data(), offsetof(CDBITMAPHEADER, Width)));
  le::PutU16(h.data(), offsetof(CDIMAGEHEADER, Height), le::U16(header.data(), offsetof(CDBITMAPHEADER, Height)));
  le::PutU32(h.data(), offsetof(CDIMAGEHEADER, ImageDataSize), size);
  // Rounds up, so that a partly filled last segment is counted: with segments of 10,240, an image
  // of 25,001 bytes gives 35,240 / 10,240 = 3.
  le::PutU32(h.data(), offsetof(CDIMAGEHEADER, SegCount), (size + kSegment - 1) / kSegment);
  ok = ok && std::fwrite(h.data(), 1, h.size(), out) == h.size();
  std::vector<uint8_t> s(sizeof(CDIMAGESEGMENT) + kSegment);
  uint32_t left = size;
  while (ok && left > 0) {
    const uint32_t n = left < kSegment ? left : kSegment;
    // The last segment of that 25,001-byte image has n = 4,521 and even = 4,522. DataSize gets the
    // first number; SegSize and the record's length take the second.
    const uint32_t even = n + (n & 1);
    // The buffer is reused, so without this the pad byte of an odd last segment would be left over
    // from the segment before.
    std::fill(s.begin(), s.end(), 0);
    if (std::fread(s.data() + sizeof(CDIMAGESEGMENT), 1, n, image.get()) != n) {
      ok = false;  // the file shrank under us
      break;
    }
    CdWriteHeader(s.data(), CdForm::Long, SIG_CD_IMAGESEGMENT, sizeof(CDIMAGESEGMENT) + even);
    le::PutU16(s.data(), offsetof(CDIMAGESEGMENT, DataSize), static_cast<uint16_t>(n));
    le::PutU16(s.data(), offsetof(CDIMAGESEGMENT, SegSize), static_cast<uint16_t>(even));
    ok = std::fwrite(s.data(), 1, sizeof(CDIMAGESEGMENT) + even, out) == sizeof(CDIMAGESEGMENT) + even;
    left -= n;
  }
  return ok ? 0 : kRefused;
}

// The rebuilt CD file in memory.
NotesStatus RebuildInMemory(const char* path, const char* filterFile, uint16_t type, std::string* out) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* memory = ::open_memstream(&bytes, &size);
  if (memory == nullptr) return kRefused;
  NotesStatus st = Rebuild(path, filterFile, memory, type);
  // The stream must be closed before bytes and size are read, since open_memstream brings them up
  // to date on a flush or close. An earlier failure keeps its own status.
  if (std::fclose(memory) != 0 && st == 0) st = kRefused;
  if (st == 0 && bytes != nullptr) {
    // Running out of memory in the copy becomes a status, so the stream's buffer is still freed
    // below.
    try {
      out->assign(bytes, size);
    } catch (...) {
      st = kRefused;
    }
  }
  std::free(bytes);
  return st;
}

// "VEXIL: " and the text of the status (the module's own when it has one) to the user.
void ReportModuleFailure(uint32_t module, NotesStatus status, bool prefixed) {
  char text[4096] = "";
  // The prefix takes 7 characters, so the status text starts at offset 7 with 4,089 bytes left;
  // without it the text has the whole buffer.
  const size_t at = prefixed ? std::strlen(std::strcpy(text, "VEXIL: ")) : 0;
  NotesErrorText(module, status, text + at, static_cast<uint16_t>(sizeof text - at));
  ReportHostMessage(text);
}

}  // namespace

int FindEditorFilter(LSXLsiSession*, char* name, char* module, char* entry, int import, int isKey) {
  if (name == nullptr || module == nullptr || entry == nullptr) return 0;
  std::string key;
  if (isKey) {
    key = name;
  } else {
    // The key keeps its dot: "report.wk4" becomes "report.WK4" in the caller's buffer and the key
    // is ".WK4". The name must therefore be writable.
    char* dot = std::strrchr(name, '.');
    if (dot == nullptr || dot[1] == '\0') return 0;
    for (char* p = dot + 1; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    key = dot;
  }
  if (key.empty()) return 0;
  char value[4096];
  char variable[16];
  char moduleField[kEditorFilterFieldSize], entryField[kEditorFilterFieldSize];
  // notes.ini values first, then (for import) the platform's built-in filters, as if listed after them
  const int builtIns = import ? static_cast<int>(sizeof kFilterBuiltInImports / sizeof kFilterBuiltInImports[0]) : 0;
  for (int n = 1; n <= 99 + builtIns; ++n) {
    value[0] = '\0';
    if (n <= 99) {
      std::snprintf(variable, sizeof variable, import ? "EDITIMP%d" : "EDITEXP%d", n);
      // A number that is not set is skipped, so gaps in the numbering do not end the search.
      if (NotesIniGetText(variable, value, sizeof value) == 0) continue;
    } else {
      // Numbers from 100 up index the built-in list from 0, so a matching notes.ini value wins
      // over a built-in one.
      std::snprintf(value, sizeof value, "%s", kFilterBuiltInImports[n - 100]);
    }
    // The key is looked for in the whole value, not in one particular field.
    if (FindTextNoCase(value, key.c_str()) == nullptr) continue;
    int commas = 0;  // a value of fewer than three commas names no module and entry
    for (const char* p = value; *p != '\0'; ++p) commas += *p == ',';
    if (commas < 3 || !Field(value, 2, moduleField, sizeof moduleField) ||
        !Field(value, 3, entryField, sizeof entryField))
      continue;
    // Copied once both fields are known to fit, so a failed search leaves module and entry
    // untouched.
    std::strcpy(module, moduleField);
    std::strcpy(entry, entryField);
    return 1;
  }
  return 0;
}

NotesStatus RebuildFilterCDFile(const char* path, const char* filterFile, const char* newName, uint16_t type) {
  if (path == nullptr || filterFile == nullptr || newName == nullptr || (type != 1 && type != 2)) return kRefused;
  // Opening empties newName before the inputs are read, so it must not name the image or the
  // filter's file. A null stream is passed on and refused by Rebuild.
  FILE* out = std::fopen(newName, "wb");
  NotesStatus st = Rebuild(path, filterFile, out, type);
  // Buffered bytes may reach the disk as late as the close, so its failure counts as a failed
  // write.
  if (out != nullptr && std::fclose(out) != 0) st = kRefused;
  if (st != 0) ::unlink(newName);
  return st;
}

NotesStatus RunImportFilter(void* context, const char* path, const char* module, const char* entry, char* cdName,
                            uint16_t rebuild, const char* initialName, std::string* rebuilt) {
  (void)context;
  if (module == nullptr || cdName == nullptr || path == nullptr) return kRefused;
  const char* initial = initialName != nullptr ? initialName : kDefaultImportExportFile;
  // The name must leave a zero byte in its field, as the block is cleared beforehand and the copy
  // brings no terminator.
  if (std::strlen(initial) >= kFilterNameField) return kRefused;
  uint32_t handle = 0;
  NotesFilterEntry routine = nullptr;
  NotesStatus st = NotesLoadLibrary(module, 0, &handle, &routine);
  if (st != 0) return st;
  uint8_t block[kFilterImportBlock] = {};
  std::memcpy(block, initial, std::strlen(initial));
  le::PutU32(block, kFilterNameField, kFilterImportWord);
  st = routine(block, 3, handle, entry != nullptr ? entry : "", path);
  if (st != 0) {
    // The message is fetched through the module's handle, so this must come before the library is
    // freed.
    ReportModuleFailure(handle, st, false);
    NotesFreeLibrary(handle);
    return st;
  }
  // The module may have filled the whole name field; this ends the string before it is copied.
  block[kFilterNameField - 1] = '\0';
  CopyName(cdName, reinterpret_cast<const char*>(block));
  NotesFreeLibrary(handle);
  if (rebuild && rebuilt != nullptr) {
    // Rebuilt in memory: no second file is made beside the module's.
    const uint16_t type = ContainsNoCase(module, "IJPEG") ? 2 : ContainsNoCase(module, "IGIF") ? 1 : 0;
    rebuilt->clear();
    // A failed rebuild is not an error: rebuilt is left empty, cdName still names the module's
    // file, and the caller uses that.
    if (type != 0 && RebuildInMemory(path, cdName, type, rebuilt) == 0) {
      ::unlink(cdName);
      cdName[0] = '\0';
    } else {
      rebuilt->clear();
    }
  }
  return 0;
}

NotesStatus RunExportFilter(LSXLsiSession*, const char* target, const char* module, const char* entry,
                            char* nameBuffer, const char* cdName) {
  if (target == nullptr || module == nullptr || nameBuffer == nullptr || cdName == nullptr) return kRefused;
  if (std::strlen(cdName) >= kFilterNameField) return kRefused;
  const char* entryText = entry != nullptr ? entry : "";
  uint32_t handle = 0;
  NotesFilterEntry routine = nullptr;
  NotesStatus st = NotesLoadLibrary(module, 0, &handle, &routine);
  if (st == 0) {
    std::vector<uint8_t> block(kFilterExportBlock, 0);
    std::memcpy(block.data(), cdName, std::strlen(cdName));
    st = routine(block.data(), 3, handle, entryText, target);
    if (st == 0) {
      block[kFilterNameField - 1] = 0;
      CopyName(nameBuffer, reinterpret_cast<const char*>(block.data()));
    }
  }
  if (st != 0) {
    // Reached for load failures too, where handle may still be 0; hence the test before freeing
    // below.
    ReportModuleFailure(handle, st, true);
    NotesLogText("FileName=%s, ModulePath=%s, EntryPoint=%s, inputFileName=%s, tempfile=%s", st, target, module,
                 entryText, nameBuffer, cdName);
  }
  if (handle != 0) NotesFreeLibrary(handle);
  return st;
}

// The text and HTML imports' options: "Zelto..." naming a ".txt" or ".htm" file.
bool NamesOwnImport(const char* options) {
  if (options == nullptr || NoCaseCmpN(options, "Zelto", 5) != 0) return false;
  const char* dot = std::strrchr(options, '.');
  // Four characters are compared, so ".html" passes as ".htm".
  return dot != nullptr && (NoCaseCmpN(dot, ".txt", 4) == 0 || NoCaseCmpN(dot, ".htm", 4) == 0);
}

NotesStatus ImportWithEditorFilter(editrun_info* ai, int* handled) {
  *handled = 0;
  if (NamesOwnImport(ai->str2)) return 0;  // the text and HTML imports come first
  char module[kEditorFilterFieldSize], entry[kEditorFilterFieldSize];
  std::string key = ai->str2 != nullptr ? ai->str2 : "";
  bool found = !key.empty() && FindEditorFilter(ai->session, key.data(), module, entry, 1, 1) != 0;
  // A copy, because the search by extension changes the name to upper case and ai->str1 is still
  // needed to open the file.
  std::string path = ai->str1 != nullptr ? ai->str1 : "";
  if (!found && !path.empty()) found = FindEditorFilter(ai->session, path.data(), module, entry, 1, 0) != 0;
  if (!found) return 0;
  *handled = 1;
  const runchunk_info chunk = RunChunkOf(ai);
  ZeltoRTItem* item = chunk.item;
  char alt[kPropertyStringLimit + 1] = "";
  const char* options = ai->session && ai->session->globals ? ai->session->globals->current_options : nullptr;
  const bool altText = ai->n4 != 0 && options != nullptr && GetPropertyString(options, "AltText=", alt) && alt[0];
  NotesStatus st = 0;
  // Written ahead of the filter's records, so that the graphic and its alternate text lie between
  // this and the matching end record.
  if (altText && (st = WriteBeginRecord(SIG_CD_GRAPHIC, 1, &ai->writer)) != 0) return st;
  char cdName[kEditorFilterNameSize] = "";
  const uint16_t rebuild = item != nullptr && item->import_native_images != 0 ? 1 : 0;
  std::string rebuilt;
  st = RunImportFilter(ai, ai->str1, module, entry, cdName, rebuild,
                       item != nullptr && item->import_export_file != nullptr ? item->import_export_file
                                                                               : kDefaultImportExportFile,
                       &rebuilt);
  if (st == 0 && !rebuilt.empty()) {
    st = AppendCDBytes(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()), ai);
  } else if (st == 0) {
    st = AppendCDFile(cdName, ai);
    ::unlink(cdName);  // the filter's output is used once
  }
  if (st != 0) {
    // An error already set, such as the one from a failed append, is more exact and is kept.
    if (chunk.own_error != nullptr && *chunk.own_error == 0) *chunk.own_error = kImportFailedError;
    return st;
  }
  if (altText) {
    const size_t n = std::strlen(alt);
    // An odd text gets a zero pad byte in the buffer, but the lengths below leave it out: 5
    // characters take 6 bytes and are recorded as 5.
    std::vector<uint8_t> r(sizeof(CDALTTEXT) + n + (n & 1), 0);
    CdWriteHeader(r.data(), CdFormOf(SIG_CD_ALTTEXT), SIG_CD_ALTTEXT, static_cast<uint32_t>(sizeof(CDALTTEXT) + n));
    le::PutU16(r.data(), 4, static_cast<uint16_t>(n));
    std::memcpy(r.data() + sizeof(CDALTTEXT), alt, n);
    if ((st = WriteCDRecord(r.data(), SIG_CD_ALTTEXT, static_cast<uint32_t>(sizeof(CDALTTEXT) + n), &ai->writer)) != 0)
      return st;
    st = WriteEndRecord(SIG_CD_GRAPHIC, 1, &ai->writer);
  }
  return st;
}

namespace {

// Appends the value's bytes after its type word to the file; 257 when it is not rich text.
NotesStatus WriteValue(FILE* f, NotesBlockRef value, DWORD length, bool* failed) {
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return ERR_INVALID_HANDLE;
  const uint8_t* v = base + value.block;
  NotesStatus st = 0;
  if (length < 2 || le::U16(v) != TYPE_COMPOSITE) {
    // Set as a status instead of returned, so that the value is still unlocked below. A failed
    // write goes through failed, apart from the lookup statuses.
    st = 257;
  } else if (std::fwrite(v + 2, 1, length - 2, f) != length - 2) {
    *failed = true;
  }
  NotesUnlockHandle(value.pool);
  return st;
}

}  // namespace

NotesStatus WriteItemToCDFile(ZeltoRTItem* item, const char* path) {
  if (item == nullptr || path == nullptr || path[0] == '\0') return kRefused;
  File f(std::fopen(path, "wb"));
  if (f == nullptr) return kRefused;
  // The type word 1, low byte first. It serves the whole file, which is why WriteValue drops the
  // word of each value.
  bool failed = std::fwrite("\x01\x00", 1, 2, f.get()) != 2;
  NotesBlockRef ref{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(item->note, "$Fonts", &ref, &type, &value, &length);
  if (st == 0) {
    st = WriteValue(f.get(), value, length, &failed);
  } else if (st == ERR_ITEM_NOT_FOUND) {
    st = 0;
  }
  const char* name = item->item_name != nullptr ? item->item_name : "Body";
  if (st == 0) st = NotesGetItemInfo(item->note, name, &ref, &type, &value, &length);
  while (st == 0) {
    if ((st = WriteValue(f.get(), value, length, &failed)) != 0) {
      // Set for the item's values alone; a "$Fonts" value of the wrong type returns 257 without
      // it.
      if (st == 257) item->own_error = kErrorNotRichText;
      break;
    }
    NotesBlockRef next{};
    st = NotesGetNextItemInfo(item->note, ref, name, &next, &type, &value, &length);
    ref = next;
  }
  // Running out of values is the normal end of the loop. A note without the item also ends here,
  // with a file of the type word and any fonts.
  if (st == ERR_ITEM_NOT_FOUND) st = 0;
  FILE* raw = f.release();
  // Released from its owner so that the close happens once and its result is seen; fclose stands
  // first so that an earlier failure cannot skip it.
  failed = std::fclose(raw) != 0 || failed;
  if (st == 0 && failed) st = kRefused;
  if (st != 0) ::unlink(path);  // no partial CD file for a filter to read
  return st;
}
