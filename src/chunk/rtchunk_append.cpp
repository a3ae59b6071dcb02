// The chunk's append and insert operations: each checks and prepares its arguments, puts what the engine reads
// from the session in place and hands one append action to the editing engine, which writes the records at the
// start (insert mode) or the end (append mode) of every target of the chunk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "chunk/rtchunki.h"
#include "chunk/rtchunk_internal.h"
#include "platform/formula/formula.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "rtchunk_append";
constexpr NotesStatus kBadArgument = 1028;
// Goes into own_error when a call is turned down. AppendHotspot then returns kBadArgument, while
// AppendLayer returns this value itself for a bad size.
constexpr NotesStatus kRefused = 20017;
constexpr NotesStatus kCompileFailed = 257;
constexpr AlterActionCode kAppendText = 2361;
constexpr AlterActionCode kTextRunMerge = 49;

// Lets const text pass through the engine's char* buffer parameter. Only the type changes and
// nothing is copied, so the text must stay valid until AlterRichText returns; null stays null.
char* Mutable(const char* text) { return const_cast<char*>(text); }

}  // namespace

// Compiles a formula into a handle and copies the result into the session's shared text at
// `offset`, where the engine picks it up. On failure text_length keeps its old value, so callers
// set it to 0 themselves.
NotesStatus StageCompiledFormula(LSXLsiSession* session, const char* text, uint32_t length, uint32_t offset) {
  DHANDLE handle = NULLHANDLE;
  WORD compiledLength = 0;
  NotesStatus status = NotesCompileFormula(text, length, &handle, &compiledLength, nullptr);
  if (status != 0) return status;
  const void* bytes = NotesLockHandle(handle);
  // The compiled bytes are copied whole or not at all, since a cut formula would be useless. A
  // result that ends exactly at kSharedTextSize still fits. text_length counts the formula alone,
  // without the offset.
  if (bytes != nullptr && compiledLength != 0 && offset + compiledLength <= kSharedTextSize) {
    std::memcpy(session->shared_text + offset, bytes, compiledLength);
    session->text_length = compiledLength;
  } else {
    // An empty result gives kBadArgument; a failed lock or a lack of room gives 263.
    status = compiledLength == 0 ? kBadArgument : 263;
  }
  // Both branches come through here, so the handle is released whether or not the bytes were
  // copied.
  NotesUnlockHandle(handle);
  NotesFreeHandle(handle);
  return status;
}

namespace {

// The script module of a button's Click event.
void StageScript(LSXLsiSession* session, const char* code, uint32_t codeLength, uint32_t offset) {
  // Each entry is written with a newline after it. The last one opens the Click section, so the
  // Sub must follow it directly; BindEvents ties that Sub to the button by the name Click.
  static const char* const kHeader[] = {
      "'++DuderuScript Development Environment:2:5:(Options):0:66",
      "",
      "'++DuderuScript Development Environment:2:5:(Forward):0:1",
      "Declare Sub Click(Source As Button)",
      "",
      "'++DuderuScript Development Environment:2:5:(Declarations):0:2",
      "",
      "'++DuderuScript Development Environment:2:2:BindEvents:1:129",
      "Private Sub BindEvents(Byval Objectname_ As String)",
      "  Static Source As BUTTON",
      "  Set Source = Bind(Objectname_)",
      "  On Event Click From Source Call Click",
      "End Sub",
      "",
      "'++DuderuScript Development Environment:2:2:Click:1:12",
  };
  char* out = session->shared_text + offset;
  // One byte is held back for the terminating zero. `offset` must stay below kSharedTextSize, or
  // this unsigned subtraction wraps.
  const size_t room = kSharedTextSize - offset - 1;
  size_t used = 0;
  // Clips each piece to the space left. `used` therefore never passes `room`, `room - used` cannot
  // wrap, and a module that is too long loses its end.
  auto put = [&](const char* piece, size_t n) {
    if (n > room - used) n = room - used;
    std::memcpy(out + used, piece, n);
    used += n;
  };
  for (const char* line : kHeader) {
    put(line, std::strlen(line));
    put("\n", 1);
  }
  const std::string copy(code, codeLength);  // the caller's code need not be terminated
  // Code that already holds the Sub is written as it stands; other code is taken as a bare body
  // and wrapped in one.
  const bool hasClick = FindTextNoCase(copy.c_str(), "Sub Click") != nullptr;
  if (hasClick) {
    put(code, codeLength);
  } else {
    // 28 and the 8 below are the byte counts of these literals without their terminating zero, so
    // they must change along with the text.
    put("Sub Click(Source As Button)\n", 28);
    put(code, codeLength);
    put("\nEnd Sub", 8);
  }
  out[used] = '\0';
  // The terminating zero is not counted here, unlike the plain text staged by AppendHotspot and
  // SetImageHotspot, whose length includes one zero.
  session->text_length = static_cast<uint16_t>(used);
}

}  // namespace

// The result is the status that AlterRichText sets. It clears status on entry, so an error left by
// an earlier operation is not reported again.
NotesStatus ZeltoRTChunk::AppendAnchor(const char* name, uint16_t length) {
  AlterRichText(2351, 0, length, 0, 0, name, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::AppendField(const char*, const char*, const char*, const char*, uint16_t, const char*,
                                      uint16_t, const char*, uint16_t, const char*, const char*, uint16_t,
                                      const char*, const char*) {
  return 0;
}

// The options do not travel as an argument: a tracked copy hangs on the session globals while the
// engine runs. `n` is cut to 16 bits, so -1 arrives as 65535.
NotesStatus ZeltoRTChunk::AppendFileAttachment(const char* path, const char* name, int n, const char* options) {
  sessionglobals_info* g = session->globals;
  char* copy = nullptr;
  if (options != nullptr && options[0] != '\0') {
    copy = TrackedStrDup(session, __LINE__, kLabel, options, 0);
    if (copy == nullptr) return 263;
  }
  // Also set when there are no options, so that the engine sees null and not a pointer from an
  // earlier operation.
  if (g) g->current_options = copy;
  AlterRichText(2812, static_cast<uint32_t>(n) & 0xFFFF, 0, 0, 0, path, Mutable(name), nullptr, nullptr);
  // Cleared before the copy is freed, so the globals do not keep a pointer to released memory.
  if (g) g->current_options = nullptr;
  if (copy != nullptr) TrackedFree(session, __LINE__, kLabel, copy);
  return status;
}

NotesStatus ZeltoRTChunk::AppendGraphic(const char* source, const char* data, const char* options) {
  int kind = 0;
  // A null or empty source counts as FILE. An unknown name is refused before the session globals
  // are touched.
  if (source == nullptr || source[0] == '\0' || NoCaseCmp(source, "FILE") == 0) kind = 1;
  else if (NoCaseCmp(source, "URL") == 0) kind = 2;
  else if (NoCaseCmp(source, "ATTACHMENT") == 0) kind = 4;
  else if (NoCaseCmp(source, "BUFFER") == 0) kind = 5;
  else return kBadArgument;
  sessionglobals_info* g = session->globals;
  if (kind == 1) {
    if (g) {
      g->result_pabid = 0;
      // Borrowed from the caller, without the copy AppendFileAttachment makes, so it has to be
      // reset as soon as the engine returns. The URL branch passes its options as the buffer
      // argument instead.
      g->current_options = options;
    }
    AlterRichText(2352, 1, 0, 0, 1, data, nullptr, nullptr, nullptr);
    if (g) g->current_options = nullptr;
    return status;
  }
  if (kind == 2) {
    AlterRichText(2438, 2, 0, 0, 0, data, Mutable(options), nullptr, nullptr);
    return status;
  }
  return 0;
}

NotesStatus ZeltoRTChunk::AppendHotspot(const char* type, const char* code, uint16_t codeLength,
                                        const char* options, const char* label, uint16_t labelLength) {
  struct Word {
    const char* word;
    uint16_t type;
  };
  // Words are searched for inside `type`, and table order decides, not their order in the text:
  // "POPUP ACTION" gives 2 because ACTION stands first here. COMPUTEDTEXT shares 1 with POPUP;
  // only the code kind below tells them apart.
  static const Word kTypes[] = {{"ACTION", 2},     {"BUTTON", 3},  {"POPUP", 1},      {"MOUSEOVER", 22},
                                {"COMPUTEDTEXT", 1}, {"SUBFORM", 14}, {"FILEUPLOAD", 24}, {"FILE UPLOAD", 24}};
  uint16_t hotspotType = 0;
  for (const Word& w : kTypes)
    if (type != nullptr && FindTextNoCase(type, w.word) != nullptr) {
      hotspotType = w.type;
      break;
    }
  if (hotspotType == 0) return kBadArgument;
  // Without a language word the code is a formula, so "BUTTON" alone gives 0x10. COMPUTEDTEXT has
  // to be tested before TEXT, which it contains, and the language words come before the type
  // words, so "SUBFORM FORMULA" gives 0x10 and plain "SUBFORM" gives 0.
  uint32_t kind = 0x10;
  if (FindTextNoCase(type, "COMPUTEDTEXT")) kind = 0x40010;
  else if (FindTextNoCase(type, "FORMULA")) kind = 0x10;
  else if (FindTextNoCase(type, "DUDERUSCRIPT") || FindTextNoCase(type, "DUDERSCRIPT")) kind = 0x100;
  else if (FindTextNoCase(type, "JAVASCRIPT")) kind = 0x200000;
  else if (FindTextNoCase(type, "FILEUPLOAD") || FindTextNoCase(type, "FILE UPLOAD") || FindTextNoCase(type, "SUBFORM") ||
           FindTextNoCase(type, "TEXT"))
    kind = 0;
  sessionglobals_info* g = session->globals;
  if (g) {
    g->hotspot_type = hotspotType;
    g->hotspot_code_kind = kind;
  }
  const bool script = kind == 0x100 || kind == 0x200000;
  // A chunk without an item or item state counts as belonging to a data document, which rules out
  // subforms and file uploads.
  const bool design = item != nullptr && item->state != nullptr && item->state->design_element != 0;
  // The caller gets kBadArgument while own_error holds kRefused; status is not touched, because
  // the engine has not run yet.
  auto refuse = [this](const char* message) {
    own_error = kRefused;
    ReportHostMessage(message);
    return kBadArgument;
  };
  // Types 1 and 22 take no script: "POPUP JAVASCRIPT" yields type 1 with kind 0x200000 and stops
  // here.
  if ((hotspotType == 1 || hotspotType == 22) && script) return refuse("Vexil: Error in argument #1");
  if (hotspotType == 14 && !design) return refuse("Vexil: Attempt to add subform to data document failed");
  if (hotspotType == 24 && !design) return refuse("Vexil: Attempt to add file upload to data document failed");
  if (hotspotType == 14 && script) return refuse("Vexil: Subform specified by other than simple name or formula");
  session->text_length = 0;
  uint16_t stagedLength = 0;
  if (code != nullptr && codeLength != 0) {
    // codeLength is only an upper bound; the code ends at an earlier zero byte if it has one.
    const uint32_t n = static_cast<uint32_t>(strnlen(code, codeLength));
    constexpr uint32_t kOffset = 0;  // the builders read run data from the buffer's start
    // A bit test, not a comparison, so that computed text (0x40010) is compiled as well as plain
    // formulas (0x10).
    if (kind & 0x10) {
      NotesStatus s = StageCompiledFormula(session, code, n, kOffset);
      if (s != 0) {
        char message[1100];
        // Zero-filled and passed one byte short, so the text stays terminated however long it is.
        // `message` has room for the prefix and all 1024 characters.
        char error[1025] = {};
        NotesErrorText(0, static_cast<NotesStatus>(s & 0x3FFF), error, sizeof error - 1);
        std::snprintf(message, sizeof message, "Vexil: %s", error);
        ReportHostMessage(message);
        own_error = kRefused;
        return kBadArgument;
      }
    } else if (kind == 0x100) {
      StageScript(session, code, n, kOffset);
    } else {
      // Two bytes are reserved for two closing zeros, of which text_length counts one: five
      // characters of code put zeros at 5 and 6 and give a length of 6.
      const uint32_t kept = n + 2 <= kSharedTextSize - kOffset ? n : kSharedTextSize - kOffset - 2;
      std::memcpy(session->shared_text + kOffset, code, kept);
      session->shared_text[kOffset + kept] = '\0';
      session->shared_text[kOffset + kept + 1] = '\0';
      session->text_length = static_cast<uint16_t>(kept + 1);
    }
    stagedLength = session->text_length;
  }
  // The length must match the default text: "Action Hotspot" is 14 bytes.
  if (labelLength == 0 || label == nullptr) {
    label = "Action Hotspot";
    labelLength = 14;
  }
  AlterRichText(2423, 0, 0, stagedLength, labelLength, options, Mutable(label), nullptr, nullptr);
  return status;
}

// The source name selects the kind, and a null or empty one means FILE. For IN only the first two
// characters are compared, so any name beginning with them gives kind 3.
NotesStatus ZeltoRTChunk::AppendHTML(const char* source, const char* data, const char* options) {
  uint32_t kind = 0;
  if (source == nullptr || source[0] == '\0' || NoCaseCmp(source, "FILE") == 0) kind = 1;
  else if (NoCaseCmp(source, "URL") == 0) kind = 2;
  else if (NoCaseCmp(source, "BodyContext") == 0) kind = 4;
  else if (NoCaseCmpN(source, "IN", 2) == 0) kind = 3;
  else if (NoCaseCmp(source, "NONE") == 0) kind = 0;
  else return kBadArgument;
  if (kind == 0 || kind == 2) return 0;
  if (session->globals) session->globals->result_pabid = 0;
  AlterRichText(2448, kind, 0, 0, 0, data, Mutable(options), nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::AppendLayer(const char* top, const char* left, const char* height, const char* width,
                                      uint16_t n, const char* text1, const char* extra, const char* hideFormula,
                                      uint16_t formulaLength) {
  struct Size {
    const char* value;
    const char* name;
    const char* fallback;
  };
  Size sizes[4] = {{top, "top", "auto"}, {left, "left", "auto"}, {height, "height", "150px"}, {width, "width", "250px"}};
  for (Size& s : sizes) {
    // The sizes are joined with semicolons further down, so one inside a value would shift the
    // fields after it. `extra` comes last and is not checked.
    if (s.value != nullptr && (std::strchr(s.value, ' ') != nullptr || std::strchr(s.value, ';') != nullptr)) {
      own_error = kRefused;
      char message[128];
      std::snprintf(message, sizeof message, "VEXIL: Invalid '%s' for AppendLayer. No spaces or semicolons!", s.name);
      ReportHostMessage(message);
      return kRefused;
    }
    if (s.value == nullptr || s.value[0] == '\0') s.value = s.fallback;
  }
  session->text_length = 0;
  status = 0;
  NotesStatus compiled = 0;
  if (hideFormula != nullptr && formulaLength != 0) {
    // A formula that fails to compile does not stop the layer: it is appended without one, and the
    // compile error is returned at the end.
    compiled = StageCompiledFormula(session, hideFormula, static_cast<uint32_t>(strnlen(hideFormula, formulaLength)), 0);
    if (compiled != 0) {
      own_error = kRefused;
      session->text_length = 0;
    }
  }
  const char* extraText = extra != nullptr ? extra : "";
  // The first call only measures. Width (sizes[3]) goes before height (sizes[2]), against the
  // parameter order: all defaults give "auto;auto;250px;150px;". Both calls must use the same
  // order, or the measured size no longer fits.
  const int needed = std::snprintf(nullptr, 0, "%s;%s;%s;%s;%s", sizes[0].value, sizes[1].value, sizes[3].value,
                                   sizes[2].value, extraText);
  char* layer = static_cast<char*>(TrackedAlloc(session, __LINE__, kLabel, static_cast<uint32_t>(needed) + 1, 0));
  if (layer == nullptr) return 263;
  std::snprintf(layer, static_cast<size_t>(needed) + 1, "%s;%s;%s;%s;%s", sizes[0].value, sizes[1].value,
                sizes[3].value, sizes[2].value, extraText);
  AlterRichText(2442, n, 0, 0, 0, text1, layer, nullptr, nullptr);
  TrackedFree(session, __LINE__, kLabel, layer);
  // Keeps the staged formula from being picked up by a later operation.
  session->text_length = 0;
  return compiled;
}

// Hands the link's strings to the engine through event_strings, the slots that otherwise hold
// callback answers. link_kind is 3 with a text1 and 1 without, but a colon in the target makes it
// 4 in either case.
NotesStatus ZeltoRTChunk::AppendLink(const char* text1, uint16_t n1, const char* target, const char* text4,
                                     const char* text5, const char* text6, uint16_t n2, const char* text8,
                                     uint16_t n3, const char* text10, uint16_t n4) {
  // The slots may own copies made by SetEventRetString; they must be freed before borrowed
  // pointers overwrite them, or they leak.
  for (uint16_t slot = 1; slot <= kEventStringSlots; ++slot) CleanupEventRetString(slot);
  if (session->globals) session->globals->current_options = nullptr;
  link_kind = (text1 != nullptr && text1[0] != '\0') ? 3 : 1;
  if (target == nullptr || target[0] == '\0') return kBadArgument;
  if (std::strchr(target, ':') != nullptr) link_kind = 4;
  // Array order is slot order: event type t reads index t - 1, so the target is type 1.
  const char* slots[kEventStringSlots] = {target, text4, text5, text6, text8, text10};
  for (int i = 0; i < kEventStringSlots; ++i) event_strings[i] = Mutable(slots[i]);
  AlterRichText(2353, n1, n2, n3, n4, text1, nullptr, nullptr, nullptr);
  for (int i = 0; i < kEventStringSlots; ++i) event_strings[i] = nullptr;  // borrowed: not freed here
  return status;
}

NotesStatus ZeltoRTChunk::AppendNewLines(uint16_t count, int n) {
  AlterRichText(2354, count, static_cast<uint32_t>(n), 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::AppendPageBreak() {
  AlterRichText(2409, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::AppendParagraph(const char* text1, const char* text2, const char* hideFormula,
                                          uint16_t formulaLength) {
  return AppendParagraphInternal(text1, text2, hideFormula, formulaLength, 1);
}

NotesStatus ZeltoRTChunk::InsertParagraph(const char* text1, const char* text2, const char* hideFormula,
                                          uint16_t formulaLength) {
  return AppendParagraphInternal(text1, text2, hideFormula, formulaLength, 0);
}

// Unlike AppendLayer, a formula that does not compile stops the whole operation: the engine is not
// called, and the caller gets kCompileFailed whatever the compiler reported.
NotesStatus ZeltoRTChunk::AppendParagraphInternal(const char* text1, const char* text2, const char* hideFormula,
                                                  uint16_t formulaLength, int position) {
  session->text_length = 0;
  status = 0;
  // The position travels in this member, since AlterRichText has no argument for it; the engine
  // hook receives the chunk itself.
  append = static_cast<uint32_t>(position);
  NotesStatus result = 0;
  if (hideFormula != nullptr && formulaLength != 0) {
    if (StageCompiledFormula(session, hideFormula, static_cast<uint32_t>(strnlen(hideFormula, formulaLength)), 0) !=
        0) {
      session->text_length = 0;
      result = kCompileFailed;
    }
  }
  if (result == 0) {
    AlterRichText(2417, 0, 0, 0, 0, text1, Mutable(text2), nullptr, nullptr);
    result = status;
  }
  session->text_length = 0;  // the compiled formula is not left for later operations
  return result;
}

NotesStatus ZeltoRTChunk::AppendTabs(uint16_t count) {
  AlterRichText(2360, count, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// Appends the text, then merges text runs if the item asked for it. "abc" with length 5 is
// refused, because only 3 bytes precede its end; null with length 0 passes.
NotesStatus ZeltoRTChunk::AppendText(const char* text, uint16_t length, const char* font) {
  // Exactly `length` bytes are stored: a text that ends (a NUL) before them is refused, nothing is cut silently.
  // A new line is AppendNewLines.
  if ((text == nullptr && length != 0) || (text != nullptr && strnlen(text, length) < length)) {
    status = ERR_BAD_ARGUMENT;
    // A merge request is good for one append, so a refused text uses it up too.
    if (item != nullptr && item->state != nullptr) item->state->merge_request = 0;
    return status;
  }
  AlterRichText(kAppendText, 0, length, 0, 0, text, Mutable(font), nullptr, nullptr);
  // The merge runs only after a successful append of at least one byte. It is a second engine call
  // that resets status, so the result returned is then the merge's.
  if (status == 0 && item != nullptr && item->state != nullptr && item->state->merge_request != 0 && length != 0)
    AlterRichText(kTextRunMerge, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (item != nullptr && item->state != nullptr) item->state->merge_request = 0;
  return status;
}

NotesStatus ZeltoRTChunk::InsertText(const char* text, uint16_t length, const char* font) {
  // Must be set before the call, as AppendText leaves the flag alone.
  append = 0;
  return AppendText(text, length, font);
}

// Stages the code by its type and sends one action, with a copy of codeType in current_options
// meanwhile. Once that copy exists, each return has to go through release().
NotesStatus ZeltoRTChunk::SetImageHotspot(const char* codeType, const char* code, uint16_t codeLength,
                                          const char* options, const char* name, uint16_t n) {
  sessionglobals_info* g = session->globals;
  char* copy = TrackedStrDup(session, __LINE__, kLabel, codeType != nullptr ? codeType : "", 0);
  if (copy == nullptr) return 263;
  auto release = [&]() {
    if (g) g->current_options = nullptr;
    TrackedFree(session, __LINE__, kLabel, copy);
  };
  if (g) g->current_options = copy;
  uint16_t kind = 0;
  // The whole name must match here, where AppendHotspot accepts a word inside a longer text. The
  // kinds 1, 3 and 4 are also a different numbering from AppendHotspot's bit values, though both
  // end up in hotspot_code_kind.
  if (codeType != nullptr && NoCaseCmp(codeType, "FORMULA") == 0) kind = 1;
  else if (codeType != nullptr && (NoCaseCmp(codeType, "DUDERUSCRIPT") == 0 || NoCaseCmp(codeType, "DUDERSCRIPT") == 0))
    kind = 3;
  else if (codeType != nullptr && NoCaseCmp(codeType, "JAVASCRIPT") == 0) kind = 4;
  if (kind == 0) {
    release();
    return kCompileFailed;
  }
  if (g) g->hotspot_code_kind = kind;
  session->text_length = 0;
  if (code != nullptr) {
    // Length 0 means the code is zero-terminated and is measured here, whereas in AppendHotspot it
    // means no code. The limit leaves room for the two closing zeros.
    const uint32_t n2 = codeLength != 0 ? static_cast<uint32_t>(strnlen(code, codeLength))
                                        : static_cast<uint32_t>(strnlen(code, kSharedTextSize - 2));
    if (kind == 1) {
      NotesStatus s = StageCompiledFormula(session, code, n2, 0);
      if (s != 0) {
        char message[1100];
        char error[1025] = {};
        NotesErrorText(0, static_cast<NotesStatus>(s & 0x3FFF), error, sizeof error - 1);
        std::snprintf(message, sizeof message, "Vexil: %s", error);
        ReportHostMessage(message);
        release();
        return kRefused;
      }
      if (session->text_length == 0) {
        release();
        return 0;
      }
    } else if (kind == 3) {
      StageScript(session, code, n2, 0);
    } else {
      const uint32_t kept = n2 + 2 <= kSharedTextSize ? n2 : kSharedTextSize - 2;
      std::memcpy(session->shared_text, code, kept);
      session->shared_text[kept] = '\0';
      session->shared_text[kept + 1] = '\0';
      session->text_length = static_cast<uint16_t>(kept + 1);
    }
  }
  const char* areaName = (name == nullptr || name[0] == '\0') ? "Default" : name;
  // Without code the staged length is still the 0 set above.
  AlterRichText(2447, 0, 0, session->text_length, n, options, Mutable(areaName), nullptr, nullptr);
  release();
  return status;
}
