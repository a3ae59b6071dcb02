// The chunk export entry points: GenerateHTML (returned text, FILE, text callback), GenerateHTMLToMime (a MIME
// part's body, with spilling into an attachment), GenerateHTMLToEPub (a book chapter in a zip entry), the design
// conversion in place and RenderChunkText (the caller's string). Each obtains a render context, presets a new one
// (RenderChunkText takes the options as given), runs the document driver, delivers what is left and releases the
// context.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/hooks.h"
#include "chunk/rtchunki.h"
#include "export/itemexport.h"
#include "export/outfile.h"
#include "media/attachments.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "render/context.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/render.h"
#include "render/renderinfo.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/property.h"

namespace {

constexpr const char* kLabel = "xchunkexp";

enum Preset { kPresetHtml, kPresetMime, kPresetDesign };

// The presets of a new context, before the option pass.
void WritePresets(render_info* ri, const void* argument) {
  const auto preset = static_cast<Preset>(reinterpret_cast<uintptr_t>(argument));
  rendersettings_info& s = ri->settings;
  s.force_font_size = 1;
  s.force_font_face = 1;
  s.option_flags1 |= kOptCSSBorders | kOptWAICompliant | kOptPreserveSpaces | kOptForceParagraphs;
  s.option_flags1 &= ~kOptStandardFontTags;
  s.option_flags2 |= kOptURLEncodeFilenames | kOptRespectHiddenFormulas | kOptDoclinksRelative | kOptMoveStylesInline;
  s.option_flags3 |= kOptFillEmptyTableCells;
  s.option_flags4 |= kOptAllowEmptyDivs;
  s.option_flags5 |= kOptVamoLinksSections | kOptVamoLinksTabs;
  if (preset == kPresetMime) {
    s.option_flags1 |= kOptFragment;
    s.option_flags5 |= kOptXPage;
  } else if (preset == kPresetDesign) {
    s.option_flags1 |= kOptFragment;
    s.attachment_kind = 8;
    s.data_image_limit = 0xFFFFFFFFu;
  }
}

struct EPubPreset {
  zipstorage* archive;
  const char* entry;
};

void WriteEPubPresets(render_info* ri, const void* argument) {
  const auto* p = static_cast<const EPubPreset*>(argument);
  rendersettings_info& s = ri->settings;
  ri->run.zip_archive = p->archive;
  ri->run.zip_entry_name = p->entry;
  ri->run.zip_new_entry = 1;
  s.option_flags1 |= kOptAddNewlinesCRLF | kOptCSSBorders | kOptWAICompliant | kOptForceParagraphs;
  s.option_flags2 |= kOptURLEncodeFilenames | kOptRespectHiddenFormulas;
  s.option_flags3 |= kOptUseXMLEntities;
  s.option_flags6 |= kOptConsolidatePABIDS;
  s.option_flags5 |= kOptEPubOutput | kOptRelativePtSize;
  s.force_font_size = 1;
  if (s.line_length == 0) s.line_length = 72;
  std::strcpy(s.export_extension, ".xhtml");
  ri->run.nbsp_text = "&#160;";
}

uint16_t MeasuredLength(const char* options, uint16_t length) {
  if (options == nullptr || length != 0) return length;
  const size_t n = std::strlen(options);
  return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

void ClearSessionText(LSXLsiSession* session) {
  session->scratch1[0] = '\0';
  session->shared_text[0] = '\0';
  session->text_length = 0;
}

// The image database that the options opened is closed on every path.
void CloseImageDatabase(render_info* ri) {
  if (ri->settings.resource_db != NULLHANDLE) {
    NotesCloseDatabase(ri->settings.resource_db);
    ri->settings.resource_db = NULLHANDLE;
  }
}

// Frees the driver's output buffer (never the caller's) and releases the context: the session's kept context is
// reset and stays, any other is freed.
void Release(ZeltoRTChunk* chunk, render_info* ri, render_info** owned, const char* callerBuffer) {
  LSXLsiSession* session = chunk->session;
  if (ri->settings.output_buffer != nullptr && ri->settings.output_buffer != callerBuffer)
    TrackedFree(session, __LINE__, kLabel, ri->settings.output_buffer);
  ri->settings.output_buffer = nullptr;
  if (ri->run.part_file != nullptr) std::fclose(ri->run.part_file);  // a spill the run did not finish
  ri->run.part_file = nullptr;
  std::free(ri->run.part_file_bytes);
  ri->run.part_file_bytes = nullptr;
  ri->run.part_file_size = 0;
  ri->run.caller_file = nullptr;
  if (session->globals != nullptr && session->globals->cached_render == ri) session->ResetXMLProperties(ri);
  else ReleaseRenderContext(session, owned);
  chunk->state->render = nullptr;
}

// The caller's link-icon state, database index and document go into the context before a run.
void RunInputs(render_info* ri, const int32_t* linkIcons, const int32_t* collapse, const ORIGINATORID* originator,
               uint16_t dbIndex) {
  rendersettings_info& s = ri->settings;
  if (linkIcons != nullptr)
    for (int i = 0; i < 4; ++i) s.link_icon_used[i] = static_cast<uint32_t>(linkIcons[i]);
  if (collapse != nullptr) s.link_icon_used[4] = static_cast<uint32_t>(*collapse);
  s.collection_db_index = dbIndex;
  if (originator != nullptr) {
    std::memcpy(ri->run.originator_id, originator, sizeof(ORIGINATORID));
    s.originator_id_given = 1;
  }
}

// Which built-in icons the run referred to, back to the caller.
void IconsOut(const render_info* ri, int32_t* linkIcons, int32_t* collapse) {
  if (linkIcons != nullptr)
    for (int i = 0; i < 4; ++i) linkIcons[i] = static_cast<int32_t>(ri->settings.link_icon_used[i]);
  if (collapse != nullptr) *collapse = static_cast<int32_t>(ri->settings.link_icon_used[4]);
}

NotesStatus DesignInPlace(ZeltoRTChunk* chunk, const char* options, uint16_t length) {
  if (chunk == nullptr || chunk->state == nullptr || chunk->session == nullptr) return kAlterNoEngine;
  length = MeasuredLength(options, length);
  chunk->own_error = 0;
  ClearSessionText(chunk->session);
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  const NotesStatus st =
      AcquireRenderContextPreset(chunk->session, &owned, 0, "HTML", options, 0, nullptr, &WritePresets,
                                 reinterpret_cast<const void*>(uintptr_t{kPresetDesign}), 0, nullptr, &ri);
  if (st != NOERROR) return chunk->status = st;
  chunk->state->render = ri;
  chunk->GenerateXML(0, 0, "", "HTML", options, length, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  CloseImageDatabase(ri);
  Release(chunk, ri, &owned, nullptr);
  return 0;
}

// Flush size of a render into the caller's string: text beyond three quarters of it leaves the buffer.
constexpr uint32_t kCallerTextFlush = 16351;

// Bytes of every stored value of the chunk's item (0 when unknown): what a render of it is about to write, give or
// take the markup; pictures written inline as base64 take 4/3 of their bytes.
uint64_t StoredItemBytes(const ZeltoRTChunk* chunk) {
  const ZeltoRTItem* item = chunk->item;
  if (item->note == NULLHANDLE || item->item_name == nullptr) return 0;
  NotesBlockRef at{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  if (NotesGetItemInfo(item->note, item->item_name, &at, &type, &value, &length) != NOERROR) return 0;
  uint64_t total = length;
  for (;;) {
    NotesBlockRef next{};
    if (NotesGetNextItemInfo(item->note, at, item->item_name, &next, &type, &value, &length) != NOERROR) break;
    total += length;
    at = next;
  }
  return total;
}

// Items from this size on have room for their render reserved in the caller's string before it starts: a string
// that grows by doubling copies what it holds and touches fresh memory at each step (about twice the result in
// all), whereas room reserved and not written costs nothing (address space only, no page until it is written).
// The room is kReserveCallerTextTimes the item's stored bytes: the markup of text in paragraphs, lists and fonts
// comes to about two and a half times its records, a picture written inline as base64 to 4/3 of its bytes.
constexpr uint64_t kReserveCallerTextFrom = 1u << 20;
constexpr uint64_t kReserveCallerTextLimit = 1u << 30;
constexpr uint64_t kReserveCallerTextTimes = 3;

NotesStatus AppendToCallerText(void* context, const char* text, uint32_t length) {
  auto* out = static_cast<std::string*>(context);
  try {
    out->append(text, length);
  } catch (...) {
    return ERR_MEMORY;
  }
  return NOERROR;
}

// The design conversion is this folder's: installed when the library is loaded.
const struct DesignInPlaceInstaller {
  DesignInPlaceInstaller() { chunk_hooks.design_in_place = &DesignInPlace; }
} g_design_in_place_installer;

// A chunk of an item that holds a message stored as MIME parts has no records to render: the same chunk of the
// message converted into rich text (the note itself left as it is), with the chunk's callbacks.
class StoredMessageChunk {
 public:
  explicit StoredMessageChunk(ZeltoRTChunk* chunk) : message_(chunk->item) {
    if (!message_.stored()) return;
    status_ = message_.status();
    if (status_ != NOERROR) return;
    const char* definition =
        chunk->definition != nullptr && *chunk->definition != '\0' ? chunk->definition : "Everything";
    chunk_ = message_.item()->DefineChunk(definition);
    if (chunk_ == nullptr || chunk_->state == nullptr) {
      chunk_ = nullptr;
      status_ = ERR_NOT_FOUND;
      return;
    }
    chunk_->state->text_callback = chunk->state->text_callback;
    chunk_->state->link_callback = chunk->state->link_callback;
    chunk_->state->names_callback = chunk->state->names_callback;
  }
  bool stored() const { return message_.stored(); }
  // The chunk to render (null when status() is not 0).
  ZeltoRTChunk* chunk() const { return chunk_; }
  NotesStatus status() const { return status_; }

 private:
  StoredMessageItem message_;
  ZeltoRTChunk* chunk_ = nullptr;
  NotesStatus status_ = NOERROR;
};

}  // namespace

char* ZeltoRTChunk::GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                                 ZeltoCollection* collection, std::FILE* file, TextOutputCallback text,
                                 QueryLinkDataCallback link, QueryExportNamesCallback names) {
  if (state == nullptr || session == nullptr) return nullptr;
  if (item != nullptr) {
    const StoredMessageChunk message(this);
    if (message.stored()) {
      own_error = 0;
      status = message.status();
      if (status != NOERROR) return nullptr;
      char* result = message.chunk()->GenerateHTML(extraDefinition, kind, options, length, collection, file,
                                                   text != nullptr ? text : state->text_callback,
                                                   link != nullptr ? link : state->link_callback,
                                                   names != nullptr ? names : state->names_callback);
      status = message.chunk()->status;
      own_error = message.chunk()->own_error;
      return result;
    }
  }
  if (text != nullptr) state->text_callback = text;
  if (link != nullptr) state->link_callback = link;
  if (names != nullptr) state->names_callback = names;
  own_error = 0;
  ClearSessionText(session);
  length = MeasuredLength(options, length);
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  status = AcquireRenderContextPreset(session, &owned, 0, kind, options, file != nullptr, nullptr, &WritePresets,
                                      reinterpret_cast<const void*>(uintptr_t{kPresetHtml}), 0, nullptr, &ri);
  if (status != NOERROR) return nullptr;
  ri->run.attachment_number = 0;
  ri->settings.improvement_count = 0;
  state->render = ri;
  GenerateXML(0, 0, extraDefinition, kind, options, length, nullptr, nullptr, 0, file, nullptr, nullptr, collection,
              text, link, names);
  CloseImageDatabase(ri);
  char* result = nullptr;
  const uint32_t n = ri->settings.output_buffer != nullptr ? ri->run.output_length : 0;
  if (n != 0) {
    result = static_cast<char*>(TrackedAlloc(session, __LINE__, kLabel, n + 1, 0));
    if (result != nullptr) {
      std::memcpy(result, ri->settings.output_buffer, n);
      result[n] = '\0';
    } else {
      status = ERR_MEMORY;
    }
  }
  ri->run.export_collection = nullptr;
  Release(this, ri, &owned, nullptr);
  state->text_callback = nullptr;
  state->link_callback = nullptr;
  return result;
}

char* ZeltoRTChunk::GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                                 ZeltoCollection* collection, void* text, void* link, void* names) {
  return GenerateHTML(extraDefinition, kind, options, length, collection, nullptr,
                      reinterpret_cast<TextOutputCallback>(text), reinterpret_cast<QueryLinkDataCallback>(link),
                      reinterpret_cast<QueryExportNamesCallback>(names));
}

char* ZeltoRTChunk::GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                                 ZeltoCollection* collection, std::FILE* file, void* text, void* link) {
  return GenerateHTML(extraDefinition, kind, options, length, collection, file,
                      reinterpret_cast<TextOutputCallback>(text), reinterpret_cast<QueryLinkDataCallback>(link),
                      nullptr);
}

char* ZeltoRTChunk::GenerateHTML(const char* extraDefinition, const char* kind, const char* options, uint16_t length,
                                 ZeltoCollection* collection, void* text, void* link) {
  return GenerateHTML(extraDefinition, kind, options, length, collection, nullptr,
                      reinterpret_cast<TextOutputCallback>(text), reinterpret_cast<QueryLinkDataCallback>(link),
                      nullptr);
}

void ZeltoRTChunk::GenerateHTMLToMime(int32_t unused, int32_t mime, const char* kind, const char* options,
                                      uint16_t length, char* buffer, uint32_t* size, uint16_t unused2,
                                      char* nameBuffer, std::FILE* file, const char* fileName,
                                      ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link,
                                      int32_t* linkIcons, int32_t* collapse, _Image_Offset_Info* images,
                                      const ORIGINATORID* originator, uint16_t dbIndex) {
  if (state == nullptr || session == nullptr) return;
  own_error = 0;
  ClearSessionText(session);
  length = MeasuredLength(options, length);
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  const void* preset = reinterpret_cast<const void*>(uintptr_t{mime ? kPresetMime : kPresetHtml});
  status = InRepeatedRenderScope()
               ? AcquireRepeatedRenderContext(session, &owned, mime, kind, options, file != nullptr, fileName,
                                              &WritePresets, preset, &ri)
               : AcquireRenderContextPreset(session, &owned, mime, kind, options, file != nullptr, fileName,
                                            &WritePresets, preset, 0, nullptr, &ri);
  if (nameBuffer != nullptr) std::memset(nameBuffer, 0, 4);
  if (status != NOERROR) {
    if (size != nullptr) *size = 0;
    return;
  }
  rendersettings_info& s = ri->settings;
  s.image_names = images;
  RunInputs(ri, linkIcons, collapse, originator, dbIndex);
  s.improvement_count = 0;
  s.mime_conversion = mime ? 1 : 0;
  ri->run.attachment_number = 0;
  const NOTEHANDLE savedEval = item != nullptr ? item->eval_note : NULLHANDLE;
  // A caller buffer is used with at most the render output's size.
  uint32_t capacity = size != nullptr ? *size : 0;
  if (capacity > kRenderOutputSize) capacity = kRenderOutputSize;
  state->render = ri;
  GenerateXML(unused, mime, "", kind, options, length, buffer, buffer != nullptr ? &capacity : nullptr, unused2, file,
              nullptr, fileName, collection, text, link, nullptr);

  if ((s.option_flags4 & kOptLogImprovements) && s.improvement_count != 0) {
    ++session->mime_counter1;
    if (s.improvement_count > 5) ++session->mime_counter2;
  }
  if (item != nullptr) {
    if (s.marker_note_open && item->eval_note != NULLHANDLE && item->eval_note != savedEval)
      NotesCloseNote(item->eval_note);
    s.marker_note_open = 0;
    item->eval_note = savedEval;
  }
  IconsOut(ri, linkIcons, collapse);

  if (file == nullptr) {
    if (ri->run.part_file != nullptr) {
      // The spilled output: what is left joins it, and the file becomes an attachment of the note.
      NotesStatus st = ri->run.output_length != 0 ? RunOutputStage(ri, 1) : NOERROR;
      if (std::fflush(ri->run.part_file) != 0 && st == NOERROR) st = ERR_IO;
      std::fclose(ri->run.part_file);
      ri->run.part_file = nullptr;
      // Attached from memory, in the database of the note it goes into.
      DBHANDLE db = NULLHANDLE;
      if (st == NOERROR && item != nullptr && ri->run.part_file_size > 0xFFFFFFFFu) st = ERR_MEMORY;
      if (st == NOERROR && item != nullptr) st = NotesGetNoteHeader(item->note, kNoteFieldDatabase, &db);
      if (st == NOERROR && item != nullptr)
        st = CreateAttachmentBFB(db, item->note, ri->run.part_file_name, ri->run.part_file_bytes,
                                 static_cast<uint32_t>(ri->run.part_file_size));
      else if (st == NOERROR)
        st = kAlterNoEngine;
      std::free(ri->run.part_file_bytes);
      ri->run.part_file_bytes = nullptr;
      ri->run.part_file_size = 0;
      if (st != NOERROR) {
        char message[256] = "";
        NotesErrorText(0, st, message, sizeof message);
        ReportHostMessage(message);
        status = kAlterNoEngine;
      }
      if (st == NOERROR) {
        if (session->CachedStuffExists("ActOnText"))
          session->CopyToCachedStuff(static_cast<uint32_t>(std::strlen(ri->run.part_file_name)), "ActOnText",
                                     ri->run.part_file_name, 0);
        if (nameBuffer != nullptr) {  // a buffer of 64 bytes
          std::strncpy(nameBuffer, ri->run.part_file_name, 63);
          nameBuffer[63] = '\0';
        }
      }
      ri->run.output_length = 0;
    }
  } else {
    if (s.option_flags1 & kOptTranslation) TranslateOutputBuffer(ri, 0);
    if (s.export_flags & kExportEncodingMask) EncodeOutputBuffer(ri, 0);
    const NotesStatus st = FlushOutputBuffer(ri, 0);
    if (st != NOERROR && status == NOERROR) status = st;
    if (std::fflush(file) != 0 && status == NOERROR) status = ERR_IO;
    ri->run.output_length = 0;
  }
  CloseImageDatabase(ri);
  if (size != nullptr) *size = ri->run.output_length;
  s.image_names = nullptr;
  Release(this, ri, &owned, buffer);
}

char* ZeltoRTChunk::GenerateHTMLToEPub(zipstorage* archive, const char* entryName, const char* options,
                                       uint16_t length, char*, uint32_t*, ZeltoCollection* collection,
                                       QueryLinkDataCallback link, int32_t* linkIcons, int32_t* collapse,
                                       _Image_Offset_Info*, const ORIGINATORID* originator, uint16_t dbIndex) {
  if (state == nullptr || session == nullptr) return PoolEmptyText();
  if (link != nullptr) state->link_callback = link;
  own_error = 0;
  ClearSessionText(session);
  length = MeasuredLength(options, length);
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  const EPubPreset preset{archive, entryName};
  status = AcquireRenderContextPreset(session, &owned, 0, "XHTML", options, 0, nullptr, &WriteEPubPresets, &preset, 1,
                                      nullptr, &ri);
  if (status != NOERROR) return PoolEmptyText();
  RunInputs(ri, linkIcons, collapse, originator, dbIndex);
  state->render = ri;
  GenerateXML(1, 0, "", "XHTML", options, length, nullptr, nullptr, 0, nullptr, nullptr, nullptr, collection, nullptr,
              link, nullptr);
  IconsOut(ri, linkIcons, collapse);
  CloseImageDatabase(ri);
  Release(this, ri, &owned, nullptr);
  return PoolEmptyText();
}

namespace {

// What RenderChunkText and RenderChunkToFile share: the render of the chunk with the options as given, its text
// handed to `target` flush by flush. *rest gets what the output stage could not hand on (a target that failed).
NotesStatus RenderChunkInto(ZeltoRTChunk* chunk, const char* doctype, const char* options,
                            NotesStatus (*target)(void*, const char*, uint32_t), void* context, std::string* rest,
                            std::string* reserveIn) {
  LSXLsiSession* session = chunk->session;
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  NotesStatus status = AcquireRenderContext(session, &owned, 0, doctype, options, 0, nullptr, &ri);
  if (status != NOERROR) return status;
  rendersettings_info& s = ri->settings;
  // Exports of data formats are not built: their options answer 257 and nothing is written. "ICS=" is no data
  // format of its own: it is the HTML or plain text folded and escaped as iCalendar text (the form of a calendar
  // object's descriptions), which the render writes.
  if (s.export_flags & (kExportJSON | kExportCSV | kExportXML)) {
    ReleaseRenderContext(session, &owned);
    return kAlterNoEngine;
  }
  std::vector<char> buffer;
  try {
    buffer.assign(kRenderOutputSize, '\0');
  } catch (...) {
    ReleaseRenderContext(session, &owned);
    return ERR_MEMORY;
  }
  if (reserveIn != nullptr) {
    const uint64_t stored = StoredItemBytes(chunk);
    if (stored >= kReserveCallerTextFrom && stored <= kReserveCallerTextLimit) {
      try {
        reserveIn->reserve(static_cast<size_t>(stored * kReserveCallerTextTimes + kRenderOutputSize));
      } catch (...) {
        // only a hint: the string grows as it needs
      }
    }
  }
  // The text streams to the target through the output stage, flush by flush.
  const uint32_t flushSize = s.flush_size;
  if (s.flush_size == 0 || s.flush_size > kCallerTextFlush) s.flush_size = kCallerTextFlush;
  // Plain text is written in LMBCS; the output stage gives it the output character set. The HTML writers
  // write each character in the output character set already.
  const uint32_t flags1 = s.option_flags1;
  if (s.output_kind == kOutputPlain) s.option_flags1 |= kOptTranslation;
  s.text_target = target;
  s.text_target_context = context;
  render_info* before = chunk->state->render;
  chunk->state->render = ri;
  uint32_t size = kRenderOutputSize;
  chunk->GenerateXML(0, 0, "", doctype, options, MeasuredLength(options, 0), buffer.data(), &size, 0, nullptr,
                     nullptr, nullptr, nullptr, chunk->state->text_callback, chunk->state->link_callback,
                     chunk->state->names_callback);
  status = chunk->status;
  // What the driver wrote after the render (the end of a document without content, Postscript=) goes the same way.
  if (RenderOutputUsed(ri) != 0) {
    const NotesStatus st = RunOutputStage(ri, 1);
    if (st != NOERROR && status == NOERROR) status = st;
  }
  if (RenderOutputUsed(ri) != 0) rest->append(buffer.data(), RenderOutputUsed(ri));
  CloseImageDatabase(ri);
  chunk->state->render = before;
  s.text_target = nullptr;
  s.text_target_context = nullptr;
  s.option_flags1 = flags1;
  s.flush_size = flushSize;
  s.output_buffer = nullptr;
  ri->run.caller_file = nullptr;
  ReleaseRenderContext(session, &owned);
  return status;
}

bool CanRender(const ZeltoRTChunk* chunk) {
  return chunk != nullptr && chunk->session != nullptr && chunk->item != nullptr && chunk->state != nullptr;
}

NotesStatus WriteToCallerFile(void* context, const char* text, uint32_t length) {
  return std::fwrite(text, 1, length, static_cast<std::FILE*>(context)) == length ? NOERROR : ERR_IO;
}

}  // namespace

NotesStatus RenderChunkText(ZeltoRTChunk* chunk, const char* doctype, const char* options, std::string* text) {
  if (text != nullptr) text->clear();
  if (!CanRender(chunk) || text == nullptr) return kAlterNoEngine;
  const StoredMessageChunk message(chunk);
  if (message.stored())
    return message.status() != NOERROR ? message.status() : RenderChunkText(message.chunk(), doctype, options, text);
  // Text the output stage did not hand on (a target that failed) is the end of the text.
  return RenderChunkInto(chunk, doctype, options, &AppendToCallerText, text, text, text);
}

NotesStatus RenderChunkToFile(ZeltoRTChunk* chunk, const char* doctype, const char* options, std::FILE* file) {
  if (!CanRender(chunk) || file == nullptr) return kAlterNoEngine;
  const StoredMessageChunk message(chunk);
  if (message.stored())
    return message.status() != NOERROR ? message.status() : RenderChunkToFile(message.chunk(), doctype, options, file);
  std::string rest;
  NotesStatus status = RenderChunkInto(chunk, doctype, options, &WriteToCallerFile, file, &rest, nullptr);
  // Text left behind means that a write failed.
  if (!rest.empty() && status == NOERROR) status = ERR_IO;
  if (std::fflush(file) != 0 && status == NOERROR) status = ERR_IO;
  return status;
}
