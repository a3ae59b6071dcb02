#include "render/outputstage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "chunk/rtchunki.h"
#include "render/hooks.h"
#include "render/output.h"
#include "render/outputwrap.h"
#include "render/walker.h"
#include "platform/kernel/kernel.h"
#include "platform/text/charset.h"
#include "session/base64.h"
#include "session/icstext.h"
#include "session/lsxsessi.h"

#include "media/zipstorage.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"

renderhooks_info render_hooks{};

// The archive code may be left out of a build: the zip target then answers 257.
int ZipAddEntry(zipstorage* archive, const char* name, const void* bytes, uint32_t length, int openNew, int close,
                int stored) __attribute__((weak));

namespace {

constexpr uint32_t kCsvFieldLimit = 32666;
constexpr uint16_t kCallbackPiece = 32000;
constexpr uint32_t kBase64LineBytes = 57;  // input bytes of one 76-character MIME line

bool FileTarget(const render_info* ri) { return ri->run.caller_file != nullptr || ri->run.part_file != nullptr; }

void Hex(std::string& out, uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  out += '=';
  out += digits[b >> 4];
  out += digits[b & 15];
}

// Byte length of the character at t in the buffer's character set (the output set once translated).
uint32_t BufferCharLength(NotesCharsetInfo charset, const uint8_t* t, uint32_t left) {
  if ((*t >= 0x20 && *t < 0x80) || *t == 0 || *t == '\t' || *t == '\r' || *t == '\n') return 1;
  uint16_t bytes = 0;
  if (NotesCharBytes(charset, t, static_cast<uint16_t>(left > 0xFFFE ? 0xFFFE : left), 1, &bytes) != 0 || bytes == 0)
    return 1;
  return bytes < left ? bytes : left;
}

// The largest character boundary of the LMBCS text (n bytes) at or below limit.
uint32_t LmbcsBoundary(const char* text, uint32_t n, uint32_t limit) {
  if (limit >= n) return n;
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  uint32_t at = 0;
  while (at < limit) {
    const uint32_t w = BufferCharLength(lmbcs, t + at, n - at);
    if (at + w > limit) break;
    at += w;
  }
  return at != 0 ? at : limit;
}

void QuotedPrintable(const render_info* ri, const uint8_t* t, uint32_t n, std::string& out) {
  const rendersettings_info& s = ri->settings;
  NotesCharsetInfo charset = NotesGetLmbcsCharset();
  NotesCharsetInfo loaded = 0;
  if ((s.option_flags1 & kOptTranslation) && NotesLoadCharset(s.output_csid, &loaded) == NOERROR) charset = loaded;
  // A line end: a blank before it is escaped, as a decoder drops blanks at the end of a line.
  auto lineEnd = [&out](const char* end) {
    if (!out.empty() && out.back() == ' ') {
      out.pop_back();
      out += "=20";
    }
    out += end;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = t[i];
    const uint32_t width = BufferCharLength(charset, t + i, n - i);
    if (width > 1) {
      // Escaped whole; a NUL after it marks where the line wrapper may break.
      for (uint32_t j = 0; j < width; ++j) Hex(out, t[i + j]);
      if (s.line_length != 0) out += '\0';
      i += width - 1;
    } else if (c == '\t') {
      out.append(s.tab_width == 0 ? 1 : s.tab_width, ' ');
    } else if (c == 'F' && n - i > 4 && std::memcmp(t + i, "From ", 5) == 0) {
      Hex(out, 'F');
      out += "rom";
      i += 3;
    } else if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E) || c == ' ') {
      out += static_cast<char>(c);
    } else if (c == 0) {
      lineEnd(FileTarget(ri) ? "\n" : "\r\n");
    } else if (c == '\r' && ri->run.caller_file != nullptr) {
    } else if (c == '\r' || c == '\n') {
      lineEnd("\r\n");
      if (c == '\r' && i + 1 < n && t[i + 1] == '\n') ++i;
    } else {
      Hex(out, c);
    }
  }
  if (loaded != 0) NotesUnloadCharset(loaded);
}

void Json(render_info* ri, const uint8_t* t, uint32_t n, std::string& out) {
  if (ri->settings.quote_pending && ri->run.export_collection != nullptr) {
    out += '"';
    ri->settings.quote_pending = 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = t[i];
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04X", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void NumericReferences(const render_info* ri, const uint8_t* t, uint32_t n, std::string& out) {
  const uint32_t f1 = ri->settings.option_flags1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = t[i];
    if ((c >= 0x21 && c <= 0x7E) || c == '\t' || c == ' ') {
      out += static_cast<char>(c);
    } else if (c == 0) {
      if (f1 & kOptAddNewlinesCRLF) out += "\r\n";
      else if (f1 & kOptAddNewlinesNL) out += '\n';
    } else {
      char r[8];
      std::snprintf(r, sizeof r, "&#%.3u;", c);
      out += r;
    }
  }
}

void ICalendar(render_info* ri, const uint8_t* t, uint32_t n, std::string& out) {
  const bool plain = ri->settings.output_kind == kOutputPlain;
  // The line goes on across flushes; it starts after the property's name.
  uint32_t& column = ri->run.ics_column;
  if (ri->settings.quote_pending && column == 0) {
    column = plain ? 13 : 30;
    if (!plain) ri->settings.quote_pending = 0;
  }
  // Folds before the next `width` octets when they would pass the line's 75 octets (never inside a character).
  auto fold = [&](uint32_t width) {
    if (IcsNeedsFold(column, width)) {
      out += "\r\n ";
      column = 1;
    }
  };
  // An ASCII byte that is written as it is: what the default case below does with it.
  auto asItIs = [](uint8_t c) {
    return c >= 0x20 && c < 0x7F && c != ':' && c != ',' && c != ';' && c != '\\';
  };
  out.reserve(out.size() + n + n / 16 + 8);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = t[i];
    // Such bytes go on the line at once, as many as it has room for (none of them folds it).
    if (column < kIcsLineOctets && asItIs(c)) {
      const uint32_t limit = n - i < kIcsLineOctets - column ? n : i + (kIcsLineOctets - column);
      uint32_t end = i + 1;
      while (end < limit && asItIs(t[end])) ++end;
      out.append(reinterpret_cast<const char*>(t + i), end - i);
      column += end - i;
      i = end - 1;
      continue;
    }
    switch (c) {
      case '\b': fold(2); out += "\\b"; column += 2; break;
      case '\t': fold(2); out += "\\t"; column += 2; break;
      case '\n': fold(2); out += "\\n"; column += 2; break;
      case '\f': fold(2); out += "\\f"; column += 2; break;
      case '\r':
        if (ri->run.caller_file == nullptr) {
          fold(2);
          out += "\\r";
          column += 2;
        }
        break;
      case ':': out += "\r\n :"; column = 2; break;
      case ',': case ';': case '\\':
        if (plain) {
          fold(2);
          out += '\\';
          ++column;
        } else {
          fold(1);
        }
        out += static_cast<char>(c);
        ++column;
        break;
      default: {
        // Other control characters are no text of a calendar (RFC 5545 TEXT holds none).
        if ((c != 0 && c < 0x20) || c == 0x7F) break;
        // A continuation byte follows its lead byte on the same line, even across flushes.
        const uint32_t width = Utf8CharOctets(c);
        if (width != 0) fold(width);
        out += static_cast<char>(c);
        ++column;
      }
    }
  }
}

uint16_t* CutMarker(render_info* ri) {
  if (render_hooks.collection_field_cut_marker == nullptr || ri->run.export_collection == nullptr) return nullptr;
  return render_hooks.collection_field_cut_marker(ri->run.export_collection);
}

void Csv(render_info* ri, const uint8_t* t, uint32_t n, std::string& out) {
  if (ri->settings.quote_pending) {
    out += '"';
    ri->settings.quote_pending = 0;
  }
  const bool limit = (ri->settings.export_flags & kExportCSVFieldSizeLimit) != 0;
  uint16_t* marker = limit ? CutMarker(ri) : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    if (limit && ((marker != nullptr && *marker == kFieldCutMarker) || out.size() > kCsvFieldLimit)) {
      if (marker != nullptr) *marker = kFieldCutMarker;
      return;
    }
    if (t[i] == '"') out += '"';
    out += static_cast<char>(t[i]);
  }
}

void Formula(render_info* ri, const uint8_t* t, uint32_t n, std::string& out) {
  if (ri->settings.quote_pending) {
    out += '"';
    ri->settings.quote_pending = 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (t[i] == '"') out += '\\';
    out += static_cast<char>(t[i]);
  }
}

// The encoded text of the buffer; false when nothing changes. hold: an intermediate flush.
bool Encode(render_info* ri, std::string& out, bool hold, NotesStatus* fileStatus = nullptr) {
  const uint32_t e = ri->settings.export_flags;
  const auto* t = reinterpret_cast<const uint8_t*>(ri->settings.output_buffer);
  const uint32_t n = RenderOutputUsed(ri);
  if (e & kExportBase64) {
    // Bytes held back by the last intermediate flush come first; an intermediate flush encodes whole units and
    // holds the rest, so that no padding lands inside the encoded text: groups of three, or whole lines of 57
    // bytes for MIME lines, so that every line but the last has 76 characters.
    renderrun_info& run = ri->run;
    const bool lines = ri->settings.mime_output && FileTarget(ri);
    const uint32_t unit = lines ? kBase64LineBytes : 3;
    uint8_t head[kBase64LineBytes];
    uint32_t headLength = run.base64_held_length <= kBase64LineBytes ? run.base64_held_length : 0;
    // A line's worth held for a file that is no longer the target completes whole groups instead.
    const uint32_t headUnit = headLength <= unit ? unit : (headLength + 2) / 3 * 3;
    const uint8_t* data = t;
    uint32_t count = n;
    if (headLength != 0) {
      std::memcpy(head, run.base64_held, headLength);
      const uint32_t take = headUnit - headLength < count ? headUnit - headLength : count;
      std::memcpy(head + headLength, data, take);
      headLength += take;
      data += take;
      count -= take;
    }
    run.base64_held_length = 0;
    if (hold && headLength != 0 && headLength < headUnit) {  // still not a whole unit: all of it waits
      std::memcpy(run.base64_held, head, headLength);
      run.base64_held_length = static_cast<uint8_t>(headLength);
      return true;
    }
    const uint32_t rest = hold ? count % unit : 0;
    if (rest != 0) std::memcpy(run.base64_held, data + count - rest, rest);
    run.base64_held_length = static_cast<uint8_t>(rest);
    count -= rest;
    if (count == 0 && headLength == 0) return true;
    if (lines) {
      FILE* f = ri->run.part_file != nullptr ? ri->run.part_file : ri->run.caller_file;
      if (headLength != 0) Base64EncodeBuffer(nullptr, 0, head, headLength, f, kBase64Lf, 1);
      if (count != 0) Base64EncodeBuffer(nullptr, 0, data, count, f, kBase64Lf, 1);
      // Flushed at the render's last delivery; a write that failed on the way has set the stream's error.
      if (fileStatus != nullptr && (std::ferror(f) || (!hold && std::fflush(f) != 0))) *fileStatus = ERR_IO;
      return true;
    }
    const size_t headSize = headLength != 0 ? static_cast<size_t>(Base64ExactLength(head, headLength, kBase64Lf, 0)) : 0;
    out.resize(headSize + static_cast<size_t>(Base64ExactLength(data, count, kBase64Lf, 0)) + 1);
    uint32_t w = 0;
    if (headLength != 0)
      w = Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()), head, headLength, nullptr, kBase64Lf, 0);
    if (count != 0)
      w += Base64EncodeBuffer(out.data() + w, static_cast<uint32_t>(out.size() - w), data, count, nullptr, kBase64Lf,
                              0);
    out.resize(w);
  } else if (e & kExportQuotedPrintable) {
    QuotedPrintable(ri, t, n, out);
  } else if (e & kExportFormulaLanguage) {
    Formula(ri, t, n, out);
  } else if ((e & kExportCSV) && ri->run.export_collection != nullptr) {
    Csv(ri, t, n, out);
  } else if (e & kExportJSON) {
    Json(ri, t, n, out);
  } else if (e & kExportNumericReferences) {
    NumericReferences(ri, t, n, out);
  } else if (e & kExportICS) {
    ICalendar(ri, t, n, out);
  } else {
    return false;
  }
  return true;
}

// Writes the text into the file through its stream's buffer: the stream writes whole pages of it, not a partial
// page per piece. `flush` (the render's last delivery): the stream is flushed too, so that 0 means every byte
// written so far reached the file. A write that fails before comes out as a short fwrite here.
NotesStatus WriteFile(FILE* f, const char* text, size_t n, bool dropCr, bool flush) {
  // Written in spans between the CRs that are dropped.
  size_t from = 0;
  if (dropCr) {
    for (const char* cr = static_cast<const char*>(std::memchr(text, '\r', n)); cr != nullptr;
         cr = static_cast<const char*>(std::memchr(cr + 1, '\r', n - static_cast<size_t>(cr + 1 - text)))) {
      const size_t at = static_cast<size_t>(cr - text);
      if (at + 1 >= n || text[at + 1] != '\n') continue;
      if (at > from && std::fwrite(text + from, 1, at - from, f) != at - from) return ERR_IO;
      from = at + 1;
    }
  }
  if (n > from && std::fwrite(text + from, 1, n - from, f) != n - from) return ERR_IO;
  if (flush && std::fflush(f) != 0) return ERR_IO;
  return NOERROR;
}

// Opens a new numbered part file: a stream into memory (the part becomes an attachment of the note, and no file is
// written for it); false when none can be made.
bool OpenPartFile(render_info* ri) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long n = static_cast<long>((now.tv_sec % 86400) * 100 + now.tv_nsec / 10000000) % 10000;
  std::snprintf(ri->run.part_file_name, sizeof ri->run.part_file_name, "mime%ld.htm", n);
  ri->run.part_file_bytes = nullptr;
  ri->run.part_file_size = 0;
  ri->run.part_file = open_memstream(&ri->run.part_file_bytes, &ri->run.part_file_size);
  if (ri->run.part_file == nullptr) {
    ri->run.part_file_name[0] = '\0';
    return false;
  }
  ++ri->run.part_file_count;
  return true;
}

NotesStatus RaiseText(render_info* ri, const char* text, uint32_t n) {
  void* collection = ri->run.export_collection;
  const bool useCollection = collection != nullptr && render_hooks.collection_raise_text != nullptr;
  for (uint32_t done = 0; done < n || (n == 0 && done == 0);) {
    const uint16_t piece = static_cast<uint16_t>(n - done > kCallbackPiece ? kCallbackPiece : n - done);
    if (useCollection) {
      const NotesStatus st = render_hooks.collection_raise_text(collection, text + done, piece);
      if (st != NOERROR) return st;
    } else if (ri->run.rt_chunk != nullptr) {
      ri->run.rt_chunk->RaiseActOnText(text + done, piece);
    }
    done += piece;
    if (n == 0) break;
  }
  return NOERROR;
}

bool CallbackOn(const render_info* ri, int final) {
  return (ri->settings.option_flags1 & kOptOutputToEvent) != 0 &&
         (final == 0 || (ri->settings.option_flags3 & kOptOutputAllToEvent) != 0);
}

void ClearBuffer(render_info* ri) {
  ri->run.streams.pos3 = ri->settings.output_buffer;
  if (ri->settings.output_buffer != nullptr) ri->settings.output_buffer[0] = '\0';
  ri->run.output_length = 0;
}

}  // namespace

NotesStatus RaiseCollectionText(void* collection, const char* text, uint16_t length) {
  if (collection == nullptr || render_hooks.collection_raise_text == nullptr) return ERR_FILE_OPEN;
  return render_hooks.collection_raise_text(collection, text, length);
}

NotesStatus CheckRenderOutputFull(render_info* ri) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  const uint32_t used = RenderOutputUsed(ri);
  if (ri->settings.flush_size != 0) {
    if (used <= RenderFlushThreshold(ri->settings.flush_size)) return NOERROR;
    const bool held = HoldBackRunSpanEnd(ri);
    const NotesStatus st = RunOutputStage(ri, 0);
    const NotesStatus put = held ? PutBackRunSpanEnd(ri) : NOERROR;
    return st != NOERROR ? st : put;
  }
  return used + 500 > RenderOutputCapacity(ri) ? ERR_MEMORY : NOERROR;
}

void CloseAnchorWithText(render_info* ri) {
  if (ri == nullptr) return;
  auto* anchor = static_cast<char*>(ri->settings.pending_anchor);
  ri->settings.pending_anchor = nullptr;
  if (anchor == nullptr || ri->run.streams.pos3 == nullptr) return;
  char* end = ri->run.streams.pos3;
  end += std::strlen(end);
  ri->run.streams.pos3 = end;
  std::string text;
  if (anchor < end && static_cast<size_t>(end - anchor) <= 512) text.assign(anchor, end - anchor);
  std::string tail = "\">";
  for (char c : text) tail += c == '&' ? std::string("&amp;") : std::string(1, c);
  tail += "</a>";
  if (RenderOutputAppend(ri, tail.data(), static_cast<uint32_t>(tail.size())) != NOERROR) {
    // The output is full: close attribute and element at least.
    RenderOutputAppend(ri, "\"></a>", 6);
  }
}

NotesStatus TranslateOutputBuffer(render_info* ri, int) {
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return ERR_BAD_ARGUMENT;
  const uint32_t n = RenderOutputUsed(ri);
  ri->run.output_length = n;
  if (n == 0) return NOERROR;
  NotesCharsetInfo info = 0;
  NotesStatus st = NotesLoadCharset(ri->settings.output_csid, &info);
  if (st != NOERROR) return st;  // the text stays as it is
  const char* text = ri->settings.output_buffer;
  std::string out;
  std::string piece;
  for (uint32_t done = 0; done < n && st == NOERROR;) {
    uint32_t take = n - done > 16000 ? 16000 : n - done;
    if (done + take < n) take = LmbcsBoundary(text + done, n - done, take);  // whole characters only
    piece.resize(static_cast<size_t>(take) * 4 + 16);
    uint16_t produced = static_cast<uint16_t>(piece.size());
    st = NotesTranslateCharset(text + done, static_cast<uint16_t>(take), piece.data(), &produced,
                               kTranslateLmbcsToSet, info);
    out.append(piece.data(), produced);
    done += take;
  }
  NotesUnloadCharset(info);
  if (st != NOERROR) return st;
  if (out.size() + 1 > RenderOutputCapacity(ri)) return ERR_MEMORY;  // the untranslated text stays
  std::memcpy(ri->settings.output_buffer, out.data(), out.size());
  ri->run.streams.pos3 = ri->settings.output_buffer + out.size();
  *ri->run.streams.pos3 = '\0';
  ri->run.output_length = static_cast<uint32_t>(out.size());
  return NOERROR;
}

NotesStatus EncodeOutputBuffer(render_info* ri, int) {
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return ERR_BAD_ARGUMENT;
  std::string out;
  if (!Encode(ri, out, false)) return NOERROR;
  if (out.size() + 1 > RenderOutputCapacity(ri)) return ERR_MEMORY;  // the text stays as it was
  std::memcpy(ri->settings.output_buffer, out.data(), out.size());
  ri->run.streams.pos3 = ri->settings.output_buffer + out.size();
  *ri->run.streams.pos3 = '\0';
  ri->run.output_length = static_cast<uint32_t>(out.size());
  return NOERROR;
}

namespace {

// LMBCS text in the native character set (files and zip entries written for the caller), in pieces that end on
// character boundaries; false when a piece does not translate.
bool ToNative(const char* text, uint32_t n, std::string& out) {
  std::string piece;
  for (uint32_t done = 0; done < n;) {
    uint32_t take = n - done > 16000 ? 16000 : n - done;
    if (done + take < n) take = LmbcsBoundary(text + done, n - done, take);  // whole characters only
    piece.resize(static_cast<size_t>(take) * 3 + 16);
    uint16_t produced = static_cast<uint16_t>(piece.size());
    if (NotesTranslateText(kTranslateToNative, text + done, static_cast<uint16_t>(take), piece.data(), &produced) != 0)
      return false;
    out.append(piece.data(), produced);
    done += take;
  }
  return true;
}

// Delivers text to the first target that applies; *taken tells whether one took it. A wrapped text goes to the
// caller's file and the zip entry in the native character set unless it was already translated.
NotesStatus Deliver(render_info* ri, const char* text, uint32_t n, int final, bool* taken, bool wrapped = false) {
  *taken = true;
  const bool qp = (ri->settings.export_flags & kExportQuotedPrintable) != 0;
  const bool native = wrapped && !(ri->settings.option_flags1 & kOptTranslation);
  std::string translated;
  const bool toZip = ri->run.zip_archive != nullptr && ri->run.zip_entry_name != nullptr;
  if (native && (toZip || ri->run.caller_file != nullptr)) {
    if (!ToNative(text, n, translated)) {
      *taken = false;
      return ERR_CHARSET;
    }
    text = translated.data();
    n = static_cast<uint32_t>(translated.size());
  }
  if (toZip) {
    if (ZipAddEntry == nullptr) {
      *taken = false;
      return ERR_FILE_OPEN;
    }
    const int st = ZipAddEntry(ri->run.zip_archive, ri->run.zip_entry_name, text, n, ri->run.zip_new_entry != 0, 0, 0);
    if (st != 0) {
      *taken = false;
      return ERR_IO;
    }
    ri->run.zip_new_entry = 0;
    return NOERROR;
  }
  if (ri->run.caller_file != nullptr) {
    const NotesStatus st = WriteFile(ri->run.caller_file, text, n, !qp, final != 0);
    *taken = st == NOERROR;
    return st;
  }
  if (ri->run.part_file != nullptr) {
    const NotesStatus st = WriteFile(ri->run.part_file, text, n, !qp, final != 0);
    *taken = st == NOERROR;
    return st;
  }
  if (CallbackOn(ri, final)) {
    const NotesStatus st = RaiseText(ri, text, n);
    *taken = st == NOERROR;
    return st;
  }
  if (ri->settings.text_target != nullptr) {
    const NotesStatus st = ri->settings.text_target(ri->settings.text_target_context, text, n);
    *taken = st == NOERROR;
    return st;
  }
  *taken = false;
  return NOERROR;
}

// The buffer as passthrough HTML records through the CD writer: a paragraph, a paragraph definition when the
// writer has not reached the stream's highest id yet, a reference to the writer's current definition, the HTML
// begin record, the text in runs of at most kRichTextRunLimit bytes, the HTML end record. The writer's status of
// the first record that fails (the buffer keeps its text).
NotesStatus WriteRichTextTarget(render_info* ri) {
  auto* w = static_cast<cdwriter_info*>(ri->settings.rich_text_writer);
  const uint8_t paragraph[2] = {static_cast<uint8_t>(SIG_CD_PARAGRAPH), 2};
  NotesStatus st = WriteCDRecord(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph, w);
  if (st != NOERROR) return st;
  const uint16_t nextId = static_cast<uint16_t>(ri->run.max_pab_id + 1);
  if (w->last_pab_id < nextId) {
    uint8_t pab[kPabLengthFull] = {};
    le::PutU16(pab, 0, SIG_CD_PABDEFINITION);
    le::PutU16(pab, 2, kPabLengthFull);
    le::PutU16(pab, offsetof(CDPABDEFINITION, PABID), nextId);
    le::PutU16(pab, offsetof(CDPABDEFINITION, LeftMargin), 1440);
    le::PutU16(pab, offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440);
    le::PutU16(pab, offsetof(CDPABDEFINITION, Tab), 720);
    le::PutU16(pab, offsetof(CDPABDEFINITION, Flags), 0x0101);
    st = WriteCDRecord(pab, SIG_CD_PABDEFINITION, sizeof pab, w);
    if (st != NOERROR) return st;
  }
  uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4};
  le::PutU16(reference, 2, w->last_pab_id);
  st = WriteCDRecord(reference, SIG_CD_PABREFERENCE, sizeof reference, w);
  if (st != NOERROR) return st;
  uint8_t begin[8] = {};
  le::PutU16(begin, 0, SIG_CD_HTMLBEGIN);
  le::PutU16(begin, 2, sizeof begin);
  st = WriteCDRecord(begin, SIG_CD_HTMLBEGIN, sizeof begin, w);
  if (st != NOERROR) return st;
  const void* header = nullptr;
  if (ri->run.rt_item != nullptr && ri->run.rt_item->state != nullptr)
    header = &ri->run.rt_item->state->default_text_header;
  const char* text = ri->settings.output_buffer;
  const uint32_t n = ri->run.output_length;
  for (uint32_t done = 0; done < n;) {
    uint32_t take = n - done > kRichTextRunLimit ? kRichTextRunLimit : n - done;
    if (done + take < n) take = LmbcsBoundary(text + done, n - done, take);  // whole characters only
    st = WriteTextRun(text + done, take, header, w);
    if (st != NOERROR) return st;
    done += take;
  }
  uint8_t end[8] = {};
  le::PutU16(end, 0, SIG_CD_HTMLEND);
  le::PutU16(end, 2, sizeof end);
  return WriteCDRecord(end, SIG_CD_HTMLEND, sizeof end, w);
}

// Wraps the text into lines and delivers it; without a target the wrapped text replaces the buffer.
NotesStatus DeliverWrapped(render_info* ri, const char* text, uint32_t n, int final, bool* taken) {
  std::string wrapped;
  outputwrap_info p = OutputWrapParameters(ri, final);
  NotesCharsetInfo loaded = 0;
  if ((ri->settings.option_flags1 & kOptTranslation) && NotesLoadCharset(ri->settings.output_csid, &loaded) == NOERROR)
    p.charset = loaded;
  WrapOutputText(p, text, n, wrapped);
  if (loaded != 0) NotesUnloadCharset(loaded);
  const NotesStatus st = Deliver(ri, wrapped.data(), static_cast<uint32_t>(wrapped.size()), final, taken, true);
  if (*taken || st != NOERROR) return st;
  if (!wrapped.empty() && wrapped.back() == '\0') wrapped.pop_back();
  if (wrapped.size() + 1 > RenderOutputCapacity(ri)) return ERR_MEMORY;  // the unwrapped text stays
  std::memcpy(ri->settings.output_buffer, wrapped.data(), wrapped.size());
  ri->run.streams.pos3 = ri->settings.output_buffer + wrapped.size();
  *ri->run.streams.pos3 = '\0';
  ri->run.output_length = static_cast<uint32_t>(wrapped.size());
  return NOERROR;
}

}  // namespace

NotesStatus FlushOutputBuffer(render_info* ri, int final) {
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return ERR_BAD_ARGUMENT;
  const rendersettings_info& s = ri->settings;
  if ((s.export_flags & kExportBase64) && s.mime_output && FileTarget(ri)) {
    ClearBuffer(ri);
    return NOERROR;
  }
  ri->run.output_length = RenderOutputUsed(ri);
  if (ri->run.html_into_rich_text != 0 && ri->run.output_length != 0 && s.rich_text_writer != nullptr) {
    const NotesStatus st = WriteRichTextTarget(ri);
    if (st == NOERROR) ClearBuffer(ri);
    return st;
  }
  if (final) {
    const bool quoted = ((s.export_flags & kExportCSV) && ri->run.export_collection != nullptr) ||
                        (s.export_flags & kExportFormulaLanguage);
    if (quoted && !(s.quote_pending && ri->run.output_length == 0)) {
      const NotesStatus st = RenderOutputAppend(ri, "\"", 1);
      if (st != NOERROR) return st;
    }
  }
  const bool hasCallback = ri->run.export_collection != nullptr && render_hooks.collection_has_text_callback != nullptr &&
                           render_hooks.collection_has_text_callback(ri->run.export_collection);
  if (s.mime_output && !hasCallback && !FileTarget(ri) && final == 0 && !(s.option_flags6 & kOptRenderBegin) &&
      !OpenPartFile(ri))
    return ERR_FILE_OPEN;  // the text stays in the buffer
  bool taken = false;
  const NotesStatus st = s.line_length != 0
                             ? DeliverWrapped(ri, s.output_buffer, ri->run.output_length, final, &taken)
                             : Deliver(ri, s.output_buffer, ri->run.output_length, final, &taken);
  if (taken) ClearBuffer(ri);
  return st;
}

NotesStatus RunOutputStage(render_info* ri, int final) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  if (ri->settings.pending_anchor != nullptr) CloseAnchorWithText(ri);
  if (ri->settings.option_flags1 & kOptTranslation) {
    const NotesStatus st = TranslateOutputBuffer(ri, final);
    if (st != NOERROR) return st;
  }
  if (ri->settings.export_flags & kExportEncodingMask) {
    // Encoded text may outgrow the buffer: then it goes to the target directly.
    std::string out;
    NotesStatus fileStatus = NOERROR;
    if (Encode(ri, out, final == 0, &fileStatus)) {
      if (fileStatus != NOERROR) {  // the encoded text went to the file, which failed
        ClearBuffer(ri);
        return fileStatus;
      }
      if (out.size() + 1 <= RenderOutputCapacity(ri)) {
        std::memcpy(ri->settings.output_buffer, out.data(), out.size());
        ri->run.streams.pos3 = ri->settings.output_buffer + out.size();
        *ri->run.streams.pos3 = '\0';
        ri->run.output_length = static_cast<uint32_t>(out.size());
      } else {
        bool taken = false;
        const NotesStatus st =
            ri->settings.line_length != 0
                ? DeliverWrapped(ri, out.data(), static_cast<uint32_t>(out.size()), final, &taken)
                : Deliver(ri, out.data(), static_cast<uint32_t>(out.size()), final, &taken);
        if (!taken) return st != NOERROR ? st : ERR_MEMORY;  // the unencoded text stays
        ClearBuffer(ri);
        return st;
      }
    }
  }
  return FlushOutputBuffer(ri, final);
}
