// Row exports: rich-text columns (a field rendered into the row, to a file beside it, or measured by chunk), the
// Watson answer units, the text services of templates and chunk formulas, and the fault reports of the guarded
// steps.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk/alteraction.h"
#include "chunk/rtchunki.h"
#include "collection/archives.h"
#include "collection/rowexport.h"
#include "collection/rowrun.h"
#include "export/outfile.h"
#include "platform/formula/formula.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "richtext/rtitemi.h"
#include "session/cache.h"
#include "session/isodate.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"
#include "session/recordheader.h"
#include "session/stagedfile.h"

// A test may force a fault in the rendering of one column (the name of the field, empty: none).
std::string g_row_fault_column;

namespace {

// The text a rendering hands to the collection while a column is rendered.
thread_local std::string* g_capture = nullptr;

// The callback gets no pointer to the caller's string, so the target travels in the thread-local
// g_capture. RichTextValue and MimeValue set it just before they install this function as the
// collection's text_callback. With no target set the text is dropped and the answer is still 0.
uint16_t CaptureText(ZeltoCollection*, const char* text, uint16_t length) {
  if (g_capture != nullptr && text != nullptr) g_capture->append(text, length);
  return 0;
}

// A non-zero yearStamp picks the year-first stamp, zero the RFC 822 form. When the formatter fails
// the result is empty, which ReportFault tests in order to drop the bracketed time from its log
// lines.
std::string Now(int yearStamp) {
  TIMEDATE now{};
  NotesCurrentTime(&now);
  char text[kIsoDateBufferSize] = {};
  return (yearStamp ? FormatYearTimeStamp(&now, text) : FormatRfc822Date(&now, text)) ? text : "";
}

// Whitespace and NUL as blanks; other control characters as "?".
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // Whitespace has to be tested before the control range: tab and line feed lie below 0x20 too
    // and would otherwise turn into "?". Each byte is replaced by one byte, so the length stays
    // the same, and bytes from 0x80 up pass unchanged.
    if (c == 0 || AsciiSpace(c)) ch = ' ';
    else if (c < 0x20 || c == 0x7F) ch = '?';
  }
  return out;
}

bool IsBlankOrControl(char ch) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative, compare as below
  // 0x20, and the trimming loops of RichTextValue would eat the ends of non-ASCII text.
  const auto c = static_cast<unsigned char>(ch);
  return c <= 0x20 || c == 0x7F;
}

// Reads a property's text as yes or no from letters found anywhere in it. For each side the first
// mark of its list that occurs gives the position, and when both sides occur the earlier position
// wins. "Not" has "n" at 0 and "t" at 2, so it is false; "true" has no false mark, so it is true.
// Text with neither mark, the empty text included, is true.
bool ChunkBoolean(const std::string& v) {
  size_t f = std::string::npos;
  for (const char* w : {"f", "n", "0"}) {
    const char* at = FindTextNoCase(v.c_str(), w);
    if (at != nullptr) {
      f = static_cast<size_t>(at - v.c_str());
      break;
    }
  }
  size_t t = std::string::npos;
  for (const char* w : {"t", "y", "pos"}) {
    const char* at = FindTextNoCase(v.c_str(), w);
    if (at != nullptr) {
      t = static_cast<size_t>(at - v.c_str());
      break;
    }
  }
  if (f != std::string::npos && t == std::string::npos) return false;
  if (t != std::string::npos && f == std::string::npos) return true;
  if (f != std::string::npos && t != std::string::npos && f < t) return false;
  return true;
}

}  // namespace

// Has the signature of a collection text callback, but hands the text to the session cache named
// kActOnTextCacheName instead of raising it. RaiseCacheAsText, given that name, later raises what
// the cache holds. A null argument is ignored, and the answer is 0 either way.
uint16_t AppendCollectionTextToCache(ZeltoCollection* collection, const char* text, uint16_t length) {
  if (collection == nullptr || collection->session == nullptr || text == nullptr) return 0;
  collection->session->CopyToCachedStuff(length, kActOnTextCacheName, text, 0);
  return 0;
}

// Walks the segments of the named cache in the order the session returns them and raises each
// one's bytes as text events. The cache is only read here, not emptied, so a second call raises
// the same text again unless something else clears it.
uint16_t RaiseCacheAsText(ZeltoCollection* collection, const char* cacheName) {
  if (collection == nullptr || collection->session == nullptr || cacheName == nullptr) return 0;
  LSXLsiSession* session = collection->session;
  for (cachedstuff_info* s = session->GetNextCache(cacheName, nullptr); s != nullptr;
       s = session->GetNextCache(cacheName, s)) {
    // A segment holds at most 65,406 bytes; a longer one goes in pieces.
    for (uint32_t at = 0; s->data != nullptr && at < s->used;) {
      // RaiseActOnText takes a 16-bit length, so a piece may not exceed 65,535 bytes or the cast
      // would lose its upper bits. A segment of 70,000 bytes would go as 65,535 and then 4,465.
      const uint32_t n = std::min<uint32_t>(s->used - at, 65535);
      collection->RaiseActOnText(reinterpret_cast<const char*>(s->data) + at, static_cast<uint16_t>(n));
      at += n;
    }
  }
  return 0;
}

// Makes text fit to stand between the quotation marks of a JSON string. NUL counts as a line
// break, like a line feed, while a carriage return is dropped, so a CR LF pair gives one break and
// not two. The break put in here is not scanned again, so its own characters are not escaped.
std::string EscapeTemplateText(const std::string& text, int plainLineBreaks, size_t limit) {
  std::string out;
  for (const char ch : text) {
    if (out.size() >= limit) break;
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c == '\n') out += plainLineBreaks ? "\\\\n" : "<br>";
    else if (c == '\t') out += "\\\\t";
    else if ((c >= 1 && c <= 8) || c == 12 || c == 13) continue;
    else if (c == '"' || c == '/' || c == '\\') out += '\\', out += ch;
    else if (c < 0x20) continue;  // other control characters cannot stand in a JSON string
    else out += ch;
  }
  // The loop tests the limit before it adds a character, and one character can add up to four
  // bytes, so the text can end slightly past the limit and is cut back here.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Replaces each "$$name" in the text, in place, by the value of a note item, and returns the new
// length. Text that already fills the capacity, or a null note, comes back unchanged. A capacity
// of 0 also ends here, which keeps the later "capacity - 1" from wrapping.
uint16_t ExpandItemTemplate(LSXLsiSession*, NOTEHANDLE note, std::string& text, uint16_t capacity, uint16_t format,
                            int plainLineBreaks) {
  if (text.size() >= capacity || note == NULLHANDLE) return static_cast<uint16_t>(std::min<size_t>(text.size(), 65535));
  size_t at = 0;
  while (at + 1 < text.size()) {  // "$$" references
    if (text[at] != '$' || text[at + 1] != '$') {
      ++at;
      continue;
    }
    // The name is the run of letters and digits after "$$", and the whole reference is held to 63
    // characters, so at most 61 belong to the name. Any other character, an underscore for
    // instance, ends it.
    size_t end = at + 2;
    while (end < text.size() && end - at < 63 && AsciiAlnum(static_cast<unsigned char>(text[end]))) ++end;
    // A "$$" with no name after it stays in the text, and the scan steps over both characters.
    if (end == at + 2) {
      at += 2;
      continue;
    }
    const std::string reference = text.substr(at, end - at);
    text.erase(at, end - at);
    // Two lookups are made. The item whose name includes the "$$" comes first; only when that
    // gives no text is the item without the "$$" read, converted to text whatever its type, with
    // ";" between list entries. "$$Subject" thus tries "$$Subject", then "Subject".
    std::string value(65342, '\0');
    value.resize(NotesGetItemText(note, reference.c_str(), value.data(), 65342));
    bool converted = false;
    if (value.empty()) {
      value.assign(65342, '\0');
      value.resize(NotesItemToText(note, reference.c_str() + 2, value.data(), 65342, ';'));
      converted = true;
    }
    // With neither the HTML nor the plain bit set, WatsonUnits puts the expanded text straight
    // into a JSON string and escapes only the control characters left over, so quotation marks and
    // backslashes of a converted value must be escaped at this point.
    if (converted && (format & (kRowHTML | kRowPlain)) == 0) {
      value = EscapeTemplateText(value, plainLineBreaks, 65341);
    } else {
      for (char& ch : value)
        if (ch == '\0') ch = '\n';
    }
    // The reference was removed before the lookup, so a missing or empty item leaves nothing
    // behind. The position stays where it is, because the text after the reference has moved up to
    // it.
    if (value.empty()) continue;
    // The text is kept at least one byte under the capacity. With a capacity of 65,342 and 100
    // bytes of other text there is room for 65,241 bytes of value, and the rest is cut off.
    const size_t limit = static_cast<size_t>(capacity) - 1;
    const size_t room = limit > text.size() ? limit - text.size() : 0;
    if (value.size() > room) value.resize(room);
    text.insert(at, value);
    // Stepping over the inserted value keeps a "$$" inside an item's own text from being expanded
    // in its turn, so an item that mentions itself cannot make the loop run on.
    at += value.size();
    if (text.size() + 1 >= capacity) break;
  }
  return static_cast<uint16_t>(std::min<size_t>(text.size(), 65535));
}

// Prepares a chunk formula for the formula engine: each @ChunkStr(name) becomes a quoted text
// constant and each @ChunkNum(name) a bare number, read from the given chunk. The formula
// @ChunkStr(Title) = "A" on a chunk whose Title is B becomes "B" = "A". The text is changed in
// place under the same capacity rule as in ExpandItemTemplate.
uint16_t SubstituteChunkStr(LSXLsiSession*, ZeltoRTChunk* chunk, NOTEHANDLE note, std::string& text,
                            uint16_t capacity, uint16_t format, int plainLineBreaks) {
  if (text.size() >= capacity || note == NULLHANDLE || chunk == nullptr)
    return static_cast<uint16_t>(std::min<size_t>(text.size(), 65535));
  size_t at = 0;
  // Both function names with their opening parenthesis take 10 characters, and at least one more
  // must follow. This also keeps the later offset at + 10 inside the text.
  while (at + 11 <= text.size()) {
    const bool str = NoCaseCmpN(text.c_str() + at, "@ChunkStr(", 10) == 0;
    const bool num = !str && NoCaseCmpN(text.c_str() + at, "@ChunkNum(", 10) == 0;
    if (!str && !num) {
      ++at;
      continue;
    }
    // Without a closing parenthesis the name runs to the end of the text. Only the first 63
    // characters are used for the lookup, though the whole reference is removed.
    size_t close = text.find(')', at + 10);
    const size_t nameEnd = close == std::string::npos ? text.size() : close;
    const std::string name = text.substr(at + 10, std::min<size_t>(nameEnd - at - 10, 63));
    // The reference and its closing parenthesis (when there is one) are removed; never more than the text holds.
    text.erase(at, (close == std::string::npos ? text.size() : close + 1) - at);
    std::string value;
    if (str) {
      char buffer[201] = {};
      const uint16_t n = name.empty() ? 0 : chunk->GetPropertyText(name.c_str(), buffer, 201);
      std::string raw(buffer, std::min<size_t>(n, 200));
      // The value becomes a formula constant: its quotation marks and backslashes are always escaped.
      std::string escaped;
      if ((format & (kRowHTML | kRowPlain)) == 0) {
        escaped = EscapeTemplateText(raw, plainLineBreaks, 65341);
      } else {
        for (const char ch : raw) {
          if (ch == '"' || ch == '\\') escaped += '\\';
          escaped += ch;
        }
      }
      // The quotation marks go in even when the name or the property is empty, so that the formula
      // keeps a text operand. An empty name in @ChunkNum leaves nothing at all.
      value = "\"" + escaped + "\"";
    } else if (!name.empty()) {
      value = NumberText(chunk->GetPropertyNumber(name.c_str()));
    }
    const size_t limit = static_cast<size_t>(capacity) - 1;
    const size_t room = limit > text.size() ? limit - text.size() : 0;
    if (value.size() > room) value.resize(room);
    text.insert(at, value);
    // The scan goes on behind the inserted value, so a property whose text contains "@ChunkStr("
    // is not substituted again.
    at += value.size();
  }
  return static_cast<uint16_t>(std::min<size_t>(text.size(), 65535));
}

// Decides whether a chunk gets a row: RowHeader skips the row on 0. No formula lets the chunk
// pass, while a missing chunk or note, a formula that cannot be compiled and one that fails to
// evaluate all give 0.
int EvaluateChunkCondition(LSXLsiSession* session, ZeltoRTChunk* chunk, NOTEHANDLE note, const char* formula,
                           uint16_t format, int plainLineBreaks) {
  if (chunk == nullptr || note == NULLHANDLE) return 0;
  if (formula == nullptr || formula[0] == '\0') return 1;
  // Only the first 255 bytes of the formula are used. The substituted values may then lengthen it,
  // to 510 bytes at most.
  std::string text = std::string(formula).substr(0, 255);
  SubstituteChunkStr(session, chunk, note, text, 511, format, plainLineBreaks);
  // Substitution can leave nothing: "@ChunkNum()" has an empty name and is simply removed. That
  // counts as no condition, like an empty formula.
  if (text.empty()) return 1;
  const FORMULAHANDLE compute = StartFormula(text);
  if (compute == 0) return 0;
  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  int answer = 0;
  if (NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR) {
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(result));
    if (p != nullptr && resultLength >= 2) {
      uint16_t type = 0;
      std::memcpy(&type, p, 2);
      double number = 0;
      // A result begins with its two-byte type. A single number follows directly, hence 2 + 8 = 10
      // bytes; in a number list four more bytes come first, so the first number is at 6 and needs
      // 14. Only that first number counts, and a result of another type, text for instance, leaves
      // the answer at 0.
      if (type == TYPE_NUMBER && resultLength >= 10) number = le::Load<double>(p + 2);
      else if (type == TYPE_NUMBER_RANGE && resultLength >= 14) number = le::Load<double>(p + 6);
      answer = number != 0 ? 1 : 0;
    }
    // The result's memory belongs to this function once the evaluation succeeds, so it is unlocked
    // and freed here; the compiled formula is released further down on both outcomes.
    NotesUnlockHandle(result);
    NotesFreeHandle(result);
  }
  NotesFormulaEnd(compute);
  return answer;
}

// Searches the field's rich-text records for the first element the filter asks for. The answer is
// 1 with its name in output, or 0 when none is found; a missing filter, item or note gives
// ERR_FILE_OPEN, so callers should compare with 1 and not just test for non-zero. A non-null
// output needs 25 bytes for the longest name and its NUL.
NotesStatus ListSpecialElements(ZeltoRTItem* item, const char* filter, char* output) {
  if (filter == nullptr || filter[0] == '\0' || item == nullptr || item->note == NULLHANDLE ||
      item->item_name == nullptr)
    return ERR_FILE_OPEN;
  const bool all = std::strchr(filter, '*') != nullptr;
  const bool plus = std::strchr(filter, '+') != nullptr;
  // The filter is a set of digits, one per kind of element. "*" asks for all kinds, and "+" adds
  // those marked inPlus: buttons, action hotspots and OLE objects. The "+6" that RichTextValue
  // passes therefore means these three and sections.
  auto wants = [&](char digit, bool inPlus) { return all || (inPlus && plus) || std::strchr(filter, digit) != nullptr; };
  NotesBlockRef ref{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus s = NotesGetItemInfo(item->note, item->item_name, &ref, &type, &value, &length); s == NOERROR;
       s = NotesGetNextItemInfo(item->note, ref, item->item_name, &ref, &type, &value, &length)) {
    // A field can consist of several items of the same name. The first one that is not composite
    // ends the whole search with 0 and leaves the reason in own_error.
    if (type != TYPE_COMPOSITE) {
      item->own_error = 20026;
      return 0;
    }
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) continue;
    // The first two bytes hold the item's type and are skipped. The records are read from a copy,
    // so the lock can be given back at once and the early returns below have nothing to release.
    std::string copy(reinterpret_cast<const char*>(base + value.block + 2), length >= 2 ? length - 2 : 0);
    NotesUnlockHandle(value.pool);
    const auto* p = reinterpret_cast<const uint8_t*>(copy.data());
    size_t at = 0;
    while (at + 2 <= copy.size()) {
      const uint32_t headerSize = RecordHeaderSize(p + at);
      if (at + headerSize > copy.size()) break;
      uint32_t recordLength = 0;
      uint16_t signature = 0;
      // A record shorter than its own header would make bodyLength wrap around, and one of length
      // 0 would keep the loop in place; one that runs past the copy would be read out of bounds.
      // Any of these ends the walk through this item only, and the next item is still searched.
      if (ReadRecordHeader(p + at, &recordLength, &signature) != NOERROR || recordLength < headerSize ||
          at + recordLength > copy.size())
        break;
      const char* name = nullptr;
      const uint8_t* body = p + at + headerSize;
      const size_t bodyLength = recordLength - headerSize;
      if (signature == 0xFFFB && recordLength > 18 && p[at + 18] != 0 && wants('2', false)) {
        name = "Tabbed or Animated table";
      } else if ((signature == 0xFFA9 || signature == 0xFFAD || signature == 0xFF7E) && bodyLength >= 6) {
        // The length test above covers the two-byte hotspot type and the four-byte flags read
        // here. Type 1 stands for two elements: the 0x40000 flag makes it computed text, its
        // absence a popup.
        uint16_t hotspot = 0;
        uint32_t flags = 0;
        std::memcpy(&hotspot, body, 2);
        std::memcpy(&flags, body + 2, 4);
        if (hotspot == 3 && wants('3', true)) name = "Button";
        else if (hotspot == 2 && wants('3', true)) name = "Action Hotspot";
        else if ((hotspot == 12 || hotspot == 7 || hotspot == 13) && wants('6', false)) name = "Section";
        else if (((hotspot == 1 && (flags & 0x40000) == 0) || hotspot == 22) && wants('7', false)) name = "Popup";
        else if (hotspot == 1 && (flags & 0x40000) != 0 && wants('8', false)) name = "Computed Text";
      } else if (signature == 0xFFA7 && wants('4', true)) {
        name = "OLE object";
      } else if (signature == 0xB7 && wants('9', false)) {
        name = "Layout region";
      }
      if (name != nullptr) {
        if (output != nullptr) std::strcpy(output, name);
        return 1;
      }
      // Records start at even offsets, so an odd length is followed by a filler byte: a record of
      // 7 bytes moves the position by 8.
      at += recordLength + (recordLength & 1);
    }
  }
  return 0;
}

// Called from catch blocks to tell of a failure and drop the item it came from. Kind 0 is the
// chunk repeat, kind 1 a field written to its own file, kind 2 a column rendered into the row. The
// document is marked through document_error_mark, and the fault goes to the log, the host and,
// when one is open, the collection's log file.
void RowRun::ReportFault(int kind, const std::string& field) {
  collection->document_error_mark = 42;
  const char* prefix = session != nullptr && session->product_name[0] != '\0' ? session->product_name : "Zelto";
  ZeltoCollection* c = collection;
  const std::string when = Now(1);
  char text[2048];
  if (kind == 0 || kind == 1) {
    const int line = kind == 0 ? 8600 : 8731;
    const char* what = kind == 0 ? "while repeating chunks inside %s field" : "while exporting %s field to HTML";
    char middle[512];
    std::snprintf(middle, sizeof middle, what, field.c_str());
    // A caught failure has no status whose text would tell it: the line says what it is.
    NotesLogText("%s: Catastrophic error %s.  [Line %d] UNID: %s. Operation aborted.", NOERROR, prefix, middle, line,
                 unid.c_str());
    std::snprintf(text, sizeof text, "Catastrophic error %s.  [Line %d] UNID: %s", middle, line, unid.c_str());
    ReportHostMessage(text);
    NotesLogText("[INF]UNID: %s", 0, unid.c_str());
    // Kinds 0 and 1 reach the log file only when logging is switched on by its level; kind 2 below
    // is written whenever the file is open.
    if (c->log_file != nullptr && c->logging_level > 0) {
      const char* logWhat = kind == 0 ? "while repeating chunks inside" : "exporting";
      const char* tail = kind == 0 ? " field" : " field to HTML";
      if (!when.empty())
        std::fprintf(c->log_file, "%s (%s): Catastrophic error %s %s%s\n", unid.c_str(), when.c_str(), logWhat,
                     field.c_str(), tail);
      else
        std::fprintf(c->log_file, "%s: Catastrophic error %s %s%s\n", unid.c_str(), logWhat, field.c_str(), tail);
    }
  } else {
    const int line = 10994;
    if (c->log_file != nullptr) {
      if (!when.empty())
        std::fprintf(c->log_file, "%s (%s): Catastrophic error while generating HTML for %s field at %d\n",
                     unid.c_str(), when.c_str(), field.c_str(), line);
      else
        std::fprintf(c->log_file, "%s: Catastrophic error while generating HTML for %s field at %d\n", unid.c_str(),
                     field.c_str(), line);
    }
    NotesLogText("%s: Catastrophic error while generating HTML for %s field. Operation aborted. [Line %d]", NOERROR,
                 prefix, field.c_str(), line);
    NotesLogText("[INF]UNID: %s", 0, unid.c_str());
    std::snprintf(text, sizeof text, "Catastrophic error while generating HTML for  %s field. UNID: %s",
                  field.c_str(), unid.c_str());
    ReportHostMessage(text);
  }
  // The failed step's item goes under its own guard.
  try {
    // The current chunk was defined by repeat_item, so its pointer has to be cleared together with
    // the item. Kind 1 needs nothing here, since its item is a local of SetUpRepeat.
    if (kind == 0 && repeat_item != nullptr) {
      delete repeat_item;
      repeat_item = nullptr;
      repeat_chunk_now = nullptr;
    }
    if (kind == 2 && column_item != nullptr) {
      delete column_item;
      column_item = nullptr;
    }
  } catch (...) {
    NotesLogText("[INF]Unable to clean up rich text item", 0);
    // When the destructor itself throws, the pointer is still cleared, or EndRepeat would delete
    // the same item a second time.
    if (kind == 0) repeat_item = nullptr;
    else column_item = nullptr;
  }
}

// The common way to say that a part of a document is missing from the export while the run goes
// on. It writes the reason to the logs, marks the document and passes the status to ExportLeftOut.
void RowRun::LeaveOut(const std::string& what, NotesStatus status) {
  // A caller may arrive without a real error code. The replacement keeps the omission from being
  // recorded as a success.
  if (status == NOERROR) status = ERR_BAD_DATA;
  char text[256] = "";
  // The message text is looked up by the low 14 bits of the status; the log line and ExportLeftOut
  // get the status whole.
  NotesErrorText(0, static_cast<NotesStatus>(status & 0x3FFF), text, sizeof text);
  LogLine(status, "VEXIL: %s: %s left out: %s", unid.c_str(), what.c_str(), text);
  if (collection->log_file != nullptr && collection->logging_level > 0)
    std::fprintf(collection->log_file, "%s: %s left out: %s\n", unid.c_str(), what.c_str(), text);
  collection->document_error_mark = 42;
  ExportLeftOut(session, status);
}

// Works out one rich-text cell. The first case that applies decides: the field written to its own
// file, a MIME part, captured HTML or plain text, a chunk count, or a chunk property. The answer
// is true even after a failure, in which case value is empty, so a bad field costs its cell and
// not the row.
bool RowRun::RichTextValue(exportcolumn_info& c, NOTEHANDLE setNote, bool repeatedBody, std::string* value,
                           bool* written, bool* quoted) {
  *written = false;
  *quoted = false;
  rich_json_value = false;
  value->clear();
  if (!c.name.empty() && c.name[0] == '$') return true;
  // The flag is set in the column itself and so stays for the documents that follow. Whether a
  // MIME part is really made is still decided further down.
  if (flavour == JsonFlavour::kDuderu && (c.flags & kColHtml) == 0) c.flags |= kColMime;
  const int fault = g_collection_render_fault != nullptr ? g_collection_render_fault(started) : 0;
  try {
    if (!g_row_fault_column.empty() && NoCaseCmp(g_row_fault_column.c_str(), c.name.c_str()) == 0)
      throw std::runtime_error("forced fault");
    if (fault == 1) throw std::runtime_error("forced rendering fault");
    // column_item outlives the call that made it, and this is where the previous column's item is
    // released. EndRepeat and ReportFault release it too, each clearing the pointer so that it is
    // deleted once.
    if (column_item != nullptr) {
      delete column_item;
      column_item = nullptr;
    }
    ZeltoRTItem* item = nullptr;
    // The repeated field is not opened again: repeat_item already holds it, and the current row's
    // chunk was defined on it. It stays owned by the repeat and must not be deleted as
    // column_item.
    if (repeatedBody && repeat_item != nullptr) {
      item = repeat_item;
    } else {
      column_item = new ZeltoRTItem(session);
      const NotesStatus connected = fault == 2 ? ERR_MEMORY : column_item->ConnectBackend(setNote, c.name.c_str(), 0);
      if (connected != NOERROR) {
        // A field that is there as rich text or MIME but cannot be taken up is left out, and said so; a field of
        // another type gives an empty value, as a missing one does.
        NotesItemType type = 0;
        if (fault == 2 || (NotesGetItemInfo(setNote, c.name.c_str(), nullptr, &type, nullptr, nullptr) == NOERROR &&
                           (type == TYPE_COMPOSITE || type == TYPE_MIME_PART)))
          LeaveOut("the " + c.name + " field", connected);
        return true;
      }
      item = column_item;
    }
    if (item->default_chunk == nullptr) return true;
    if (rich_text_event) {
      item->default_chunk->ConvertBitmaps("");
      collection->RaiseActOnResult(item);
    }
    // Within a chunk repeat the column's own chunk is looked for inside the row's chunk. With the
    // definition "Table 1; Row *", row 3 and a column chunk "Cell 2", the result is "Table 1; Row
    // 3; Cell 2". "Everything" is the mark for the default chunk, which needs no definition.
    std::string chunkText;
    if (repeatedBody && repeat_chunk_now != nullptr) {
      chunkText = chunk_text;
      if (c.has_chunk) chunkText += "; " + c.chunk;
    } else if (c.has_chunk) {
      chunkText = c.chunk;
    } else {
      chunkText = "Everything";
    }
    // The options of a rendering into a row: the caller's, the disk settings, no data-format wrapper.
    std::string options = conversion;
    for (const char* p : {"XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' ",
                          "JSON='Yes' ", "CSV='Yes' "})
      if (options.rfind(p, 0) == 0) options.erase(0, std::strlen(p));
    const bool plain = (format & kRowPlain) != 0 || (c.flags & kColTrimmed) != 0;
    // While chunks are repeated no column counts as a whole field, not even one of another field,
    // so neither a file nor a whole-field MIME part is made in that mode.
    const bool wholeField = !c.has_chunk && c.property.empty() && !repeat_chunk;
    if (wholeField && rich_files != RichFiles::kOff) {
      const std::string field = SafeComponent(c.name);
      if (field.empty()) return true;
      const std::string dir = attachment_directory.empty() ? output_directory : attachment_directory;
      const std::string file = dir + unid + "_" + field + (rich_files == RichFiles::kHtml ? ".htm" : ".mht");
      item->default_chunk->ConvertBitmaps("");
      // A file is a whole document, not a fragment of a row.
      std::string fileOptions = options;
      for (size_t at; (at = fileOptions.find(" Generation='Fragment'")) != std::string::npos;)
        fileOptions.erase(at, std::strlen(" Generation='Fragment'"));
      fileOptions += " Generation='Document'";
      // Its pictures and attachments go to the run's folders, whatever folders the caller's options name (the
      // first setting of a name counts), and are linked from the file's own folder.
      if (!disk_settings.empty()) {
        const size_t at = fileOptions.find(disk_settings);
        if (at != std::string::npos) fileOptions.erase(at, disk_settings.size());
        fileOptions.insert(0, field_file_disk_settings);
      }
      const NotesStatus made =
          rich_files == RichFiles::kHtml
              ? item->ExportToHTML(ExportPath(file.c_str()).c_str(), "XHTML", fileOptions.c_str(), 0, nullptr)
              : item->ExportToMIME(ExportPath(file.c_str()).c_str(), nullptr, nullptr, "XHTML", "", 0,
                                   fileOptions.c_str(), 0, nullptr);
      // A file that was not made whole is not named: the cell stays empty.
      if (made != NOERROR) {
        LeaveOut("the " + c.name + " field file '" + file + "'", made);
        return true;
      }
      *value = ToOutput(file.data(), file.size(), true);
      return true;
    }
    const bool plainChunk = c.has_chunk && NoCaseCmp(c.chunk.c_str(), "Plain Text") == 0;
    // Two cases give a MIME part: a whole field that is not wanted as plain text, and a column
    // whose chunk is "Plain Text", which gets a plain part next to the HTML one. The second is not
    // available during a chunk repeat.
    if ((c.flags & kColMime) != 0 && ((wholeField && !plain) || (plainChunk && !repeat_chunk))) {
      *value = MimeValue(item, options, plainChunk);
      // In a JSON run the part is already written as JSON, and this flag sets it apart from
      // ordinary text. An empty result leaves the flag off.
      rich_json_value = IsJSON() && !value->empty();
      return true;
    }
    if (c.property.empty() || (c.flags & (kColChunkCount | kColChunkProperty)) == 0) {
      // A rendering: captured whole, then written as one value.
      std::string captured;
      std::string* before = g_capture;
      g_capture = &captured;
      const CollectionTextCallback saved = collection->text_callback;
      collection->text_callback = &CaptureText;
      const std::string renderOptions = options + " OutputToEvent='Yes' OutputAllToEvent='Yes' ";
      ZeltoRTChunk* chunk = item->default_chunk;
      ZeltoRTChunk* defined = nullptr;
      if (chunkText != "Everything") defined = chunk = item->DefineChunk(chunkText.c_str());
      char* left = chunk != nullptr ? chunk->GenerateHTML(nullptr, plain ? "Plain Text" : "XHTML",
                                                          renderOptions.c_str(), 0, collection, nullptr, nullptr,
                                                          nullptr, nullptr)
                                    : nullptr;
      collection->text_callback = saved;
      g_capture = before;
      // What the renderer returns instead of raising as text is added behind the captured pieces.
      // The buffer comes from the session's allocator and has to go back through it.
      if (left != nullptr) {
        captured += left;
        session->ZeltoDeallocPtr(left);
      }
      (void)defined;
      // A field that cannot be read whole gives no value rather than the part read before the damage.
      const NotesStatus rendered = chunk != nullptr ? chunk->status : ERR_MEMORY;
      if (rendered != NOERROR && rendered != kAlterQueryUnchanged) {
        LeaveOut("the " + c.name + " field", rendered);
        return true;
      }
      *value = captured;
      return true;
    }
    // chunk count or property
    ZeltoRTChunk* chunk = chunkText == "Everything" ? item->default_chunk : item->DefineChunk(chunkText.c_str());
    // When the chunk cannot be defined, the count or property is taken from the whole field
    // instead.
    if (chunk == nullptr) chunk = item->default_chunk;
    if ((c.flags & kColChunkCount) != 0) {
      *value = std::to_string(static_cast<long>(chunk->GetCount(c.property.c_str())));
      return true;
    }
    std::string v;
    if (NoCaseCmp(c.property.c_str(), "Convertible") == 0) {
      // Buttons, action hotspots, OLE objects and sections cannot be carried by a plain export.
      v = ListSpecialElements(item, "+6", nullptr) == 1 ? "0" : "1";
    } else if ((c.flags & kColChunkNumber) != 0) {
      // A numeric property is finished here: the after and until cuts below apply to text only.
      const double d = chunk->GetPropertyNumber(c.property.c_str());
      if ((c.flags & kColBoolean) != 0 && (c.flags & kColChunk) != 0) {
        *value = std::fabs(d) >= 1.0 ? "true" : "false";  // its whole part is not 0 (NaN: false)
        return true;
      }
      *value = NumberText(d);
      return true;
    } else {
      // A column limit of 20 gives a buffer of 21 bytes. No limit, or one of 65,342 and more,
      // gives 65,342, which still fits the 16-bit size that GetPropertyText takes.
      const uint32_t room = c.max_length != 0 && c.max_length < 65342 ? c.max_length + 1 : 65342;
      std::string buffer(room, '\0');
      buffer.resize(chunk->GetPropertyText(c.property.c_str(), buffer.data(), static_cast<uint16_t>(room)));
      v = Printable(buffer);
    }
    // The two cuts work in turn. With after "Name:" and until ";", the text "Name: Bob ; Age: 5"
    // becomes " Bob ; Age: 5" and then "Bob". If the after text is missing the value is empty, but
    // if the until text is missing everything is kept. Leading blanks go only when until is set.
    if (!c.after.empty()) {
      const size_t at = v.find(c.after);
      v = at == std::string::npos ? "" : v.substr(at + c.after.size());
      while (!v.empty() && IsBlankOrControl(v.back())) v.pop_back();
    }
    if (!c.until.empty()) {
      const size_t at = v.find(c.until);
      if (at != std::string::npos) v.erase(at);
      size_t lead = 0;
      while (lead < v.size() && IsBlankOrControl(v[lead])) ++lead;
      v.erase(0, lead);
      while (!v.empty() && IsBlankOrControl(v.back())) v.pop_back();
    }
    if ((c.flags & kColBoolean) != 0) {
      *value = ChunkBoolean(v) ? "true" : "false";
      return true;
    }
    *value = ToOutput(v.data(), v.size(), !IsCSV());
    // One of these characters anywhere in the value, not just at its start, sets quoted. No other
    // path of this function does so.
    if (IsCSV() && value->find_first_of("'-=@\"") != std::string::npos) *quoted = true;
    return true;
  } catch (...) {
    // Text gathered before the failure is thrown away, so the cell is either complete or empty.
    // Only column_item is dropped for this kind of fault; repeat_item stays for the rows still to
    // come.
    ReportFault(2, c.name);
    value->clear();
    return true;
  }
}

std::string RowRun::MimeValue(ZeltoRTItem* item, const std::string& options, bool withPlain) {
  // The part's pictures are parts of their own (cid: references), not files on disk. Its text is the renderer's
  // (ASCII with character references), which every character set of the run carries; the content type names the
  // run's. A JSON run describes its parts as JSON objects.
  std::string renderOptions = options;
  if (!disk_settings.empty()) {
    const size_t at = renderOptions.find(disk_settings);
    if (at != std::string::npos) renderOptions.erase(at, disk_settings.size());
  }
  renderOptions += " CSSBorders='Yes' XPage='Yes' Overwrite='Yes' ForceSave='No' ";
  const std::string charset = IsJSON() ? std::string("utf-8") : charset_name;
  const std::string htmlType = "Content-type: text/html; charset=\"" + charset + "\"";
  const std::string plainType = "Content-type: text/plain; charset=\"" + charset + "\"";
  const char* mimeOptions = IsJSON() ? "JSON='yes' " : "";
  // Every piece the writer hands over is captured, so that the part arrives whole whatever its size.
  std::string captured;
  std::string* before = g_capture;
  g_capture = &captured;
  const CollectionTextCallback saved = collection->text_callback;
  collection->text_callback = &CaptureText;
  // The writer demands a buffer and its size, but the result is not taken from it: the text
  // arrives through CaptureText, which is why a part may be longer than these 65,406 bytes.
  std::vector<char> buffer(65406, '\0');
  uint32_t size = static_cast<uint32_t>(buffer.size());
  const NotesStatus st = item->GenerateMIMEForRTItem(
      0, htmlType.c_str(), withPlain ? plainType.c_str() : "", withPlain ? "XHTML" : "HTML", mimeOptions, 0,
      renderOptions.c_str(), 0, buffer.data(), &size, collection, nullptr, nullptr, nullptr, nullptr, nullptr);
  collection->text_callback = saved;
  g_capture = before;
  // An empty string tells RichTextValue that there is no part. Whatever was captured before the
  // failure is dropped, and the loss is reported to ExportLeftOut.
  if (st != NOERROR) {
    NotesLogText("%s: unable to write the %s field as a MIME part", st, unid.c_str(),
                 item->item_name != nullptr ? item->item_name : "");
    ExportLeftOut(session, st);
    return std::string();
  }
  return captured;
}

// Adds one row's share to the document's Watson output. Nothing is written out yet: answer units
// gather in watson_units and the page or text file in watson_file_text until WatsonFinish puts
// them out. The first call opens the document, the body template is used once, and the iteration
// template on each call.
void RowRun::WatsonUnits() {
  const bool html = (format & kRowHTML) != 0, plainText = (format & kRowPlain) != 0;
  const bool templates = !format_body.empty() || !format_iteration.empty();
  auto unit = [&](const std::string& text) {
    watson_units += (watson_units.empty() ? "" : ",") + text;
  };
  // The title is found in two steps: the definition's item holds the name of an item, and the
  // note's item of that name holds the title. A DocTitle of "Subject" thus gives the note's
  // Subject. The fallback stands in when either step yields nothing.
  auto itemText = [&](const char* defItem, const char* fallback) {
    char name[257] = {};
    NotesGetItemText(definition, defItem, name, sizeof name);
    std::string title = name[0] != '\0' ? std::string(256 + 1, '\0') : std::string();
    if (!title.empty()) title.resize(NotesGetItemText(note, name, title.data(), 257));
    if (title.empty()) title = fallback;
    return ToOutput(title.data(), title.size(), true);
  };
  // Turns the definition's setting into an element name for the page. Only letters and digits are
  // kept, so that the result can stand inside a tag: "<h3>" gives "h3". "none", in any case, gives
  // an empty name, and the title is then written without a heading.
  auto heading = [&](const char* defItem, const char* fallback) {
    char tag[33] = {};
    NotesGetItemText(definition, defItem, tag, sizeof tag);
    std::string t = tag[0] != '\0' ? tag : fallback;
    for (char& ch : t) ch = static_cast<char>(FoldAsciiCase(ch));
    if (t == "none") t.clear();
    std::string clean;
    for (const char ch : t)
      if (AsciiAlnum(static_cast<unsigned char>(ch))) clean += ch;
    return clean;
  };
  if (!watson_started) {
    watson_started = true;
    if (html || plainText) {
      watson_file = output_directory + unid + (html ? ".htm" : ".txt");
      unit("{\"pathname\":\"" + JsonString(watson_file) + "\"}");
      if (templates) {
        const std::string title = itemText("DocTitle", "No title");
        if (html)
          watson_file_text = "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n  <meta "
                             "content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/>\n<title>" +
                             XmlText(title) + "</title>\n</head>\n<body>\n";
        else
          watson_file_text = title + "\n\n";
      }
    }
  }
  // Expands a copy of the template for the current note and adds it to the page, to the plain
  // text, or as an answer unit, according to the format. A template that comes out empty adds
  // nothing, not even its title. An empty unitType makes the heading's name the type, as the
  // iteration template does.
  auto templ = [&](const std::string& source, const char* titleItem, const char* hdrItem, const char* hdrDefault,
                   char idKind, const char* unitType) {
    std::string text = source;
    ExpandItemTemplate(session, note, text, 65342, format, plain_line_breaks);
    if (text.empty()) return;
    const std::string title = itemText(titleItem, "no-title");
    const std::string tag = heading(hdrItem, hdrDefault);
    if (html) {
      // The page is XHTML: the template's text and the title are escaped for it.
      watson_file_text += tag.empty() ? XmlText(title) + "\n" : "<" + tag + ">" + XmlText(title) + "</" + tag + ">\n";
      watson_file_text += "<p>" + XmlText(text) + "</p>\n";
    } else if (plainText) {
      watson_file_text += title + "\n\n" + text + "\n";
    } else {
      char id[80];
      // Row number and final letter keep the units of one document apart: the iteration unit of
      // row 2 of 5 gets the document's unid followed by "-2-5-i", and the body unit ends in "m".
      std::snprintf(id, sizeof id, "%s-%d-%d-%c", unid.c_str(), row_index, row_count, idKind);
      // The template and its item values are escaped for JSON already; what control characters remain are not.
      std::string body;
      for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          body += u;
        } else {
          body += ch;
        }
      }
      unit(std::string("{\"id\":\"") + id + "\", \"type\":\"" + JsonString(unitType[0] ? unitType : tag) +
           "\",\"parent_id\":\"\",\"title\":\"" + JsonString(title) +
           "\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\",\"text\":\"" + body + "\"}]}");
    }
  };
  if (!format_body.empty() && !watson_body_done) {
    // The body belongs to the document and not to the row, so later rows of the same document must
    // not add it again.
    watson_body_done = true;
    templ(format_body, "BodyTitle", "BodyHdr", "h1", 'm', "body");
  }
  if (!format_iteration.empty()) templ(format_iteration, "IterationTitle", "IterHdr", "h2", 'i', "");
}

// Completes what WatsonUnits gathered. The brace written here closes the document's object, which
// stayed open across its rows. If WatsonUnits did not run for this document, nothing is written.
void RowRun::WatsonFinish() {
  if (!watson_started) return;
  out.Put(std::string(member_written ? ", " : "") + "\"answer_units\":[" + watson_units + "]}");
  out.WatsonMove();
  if (!watson_file.empty() && !watson_file_text.empty()) {
    // The closing tags have to wait until now, since each row may still have added to the body.
    // When no page text was gathered, no file is opened.
    if ((format & kRowHTML) != 0) watson_file_text += "</body></html>\n";
    if (std::FILE* f = OpenExportFile(watson_file.c_str(), "w", CurrentExportFiles(session))) {
      // The outcome of the write is handed to CloseExportFile, so that a page cut short is not
      // closed as a complete one.
      const bool written = std::fputs(watson_file_text.c_str(), f) >= 0;
      CloseExportFile(f, written);
    }
  }
  // The next document starts from a clean state. With watson_started or watson_body_done left set
  // it would lose its opening or its body, and units left over would appear under the wrong
  // document.
  watson_started = false;
  watson_body_done = false;
  watson_units.clear();
  watson_file.clear();
  watson_file_text.clear();
}
