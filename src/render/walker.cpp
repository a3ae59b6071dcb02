/*
 * Walks the list of rich text records and drives the writers that turn them into HTML or plain
 * text. PrXMLStr is the loop: it looks at the current node, handles begin records, tables and
 * cells itself, passes the rest to the dispatcher, and calls itself for bracketed runs. The
 * position lives in the context, so writers and nested walks move the same pointer. Only the
 * outermost walk opens and closes the document; its mode decides whether the document stays open
 * for a following run. A writer can ask the nested walk around it to return through a flag kept
 * per thread.
 */
#include "render/walker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/records/recordkinds.h"
#include "platform/text/charset.h"
#include "render/closetag.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/survey.h"
#include "render/tablewriter.h"
#include "render/writertable.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/property.h"

namespace {

// Set by a writer during dispatch and taken by the walk right after it. One per thread, so that
// walks on different threads do not end each other.
thread_local bool g_return_requested = false;

// Signature words of the records the walker itself looks at.
constexpr uint16_t kSigBegin = 0xDD;
constexpr uint16_t kSigEnd = 0xDE;

// A table begin of either form, or the pre-table record in front of one.
bool OpensTable(uint16_t s) { return IsTableBeginRecord(s) || s == SIG_CD_PRETABLEBEGIN; }

void Next(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

// Plain text or passthrough: text, paragraph breaks and the alternate texts of graphics.
NotesStatus WalkPlainText(render_info* ri) {
  const uint16_t tab = ri->settings.tab_width;
  NotesStatus status = NOERROR;
  // The loop moves its own pointer n and leaves the context's current node where it was.
  for (cdrecord_info* n = ri->run.current_node; n != nullptr && !PastEnd(ri, n); n = n->next) {
    const uint16_t sig = n->signature;
    if (sig == 0x81) {
      Put(ri, "\r\n");
    } else if (sig == 0x99) {
      // Looks ahead for the alternate text of this graphic, but not past the next text, paragraph
      // or 0x83 record, which would belong to something else. The outer loop still visits the
      // records in between.
      for (cdrecord_info* m = n->next; m != nullptr && !PastEnd(ri, m); m = m->next) {
        if (IsTextSig(m->signature) || m->signature == 0x81 || m->signature == 0x83) break;
        if (m->signature != 0xFFCA) continue;
        uint32_t length = RecU16(m, 4);
        if (length == 0) continue;
        // Only the bytes the record holds are read, whatever its length word says.
        if (m->length <= 12) break;
        if (length > m->length - 12) length = m->length - 12;
        std::string alt = "[";
        // Only letters, digits and blanks are taken, and 0xFF counts as a blank: "Logo-2" gives
        // "[Logo2]".
        for (uint32_t i = 0; i < length; ++i) {
          const uint8_t c = m->data[12 + i];
          if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
            alt += static_cast<char>(c);
          else if (c == 0xFF)
            alt += ' ';
        }
        alt += "]";
        Put(ri, alt);
        break;
      }
    } else if (IsTextSig(sig)) {
      std::string text;
      // The text starts behind 8 bytes of header; a record no longer than that gives an empty
      // text.
      const uint8_t* p = n->length > 8 ? n->data + 8 : nullptr;
      const uint32_t length = n->length > 8 ? n->length - 8 : 0;
      for (uint32_t i = 0; i < length;) {
        const uint8_t c = p[i];
        const uint16_t bytes = RenderCharBytes(p + i, length - i);
        // Tested first, so that a 0x00, 0xFF or tab byte inside a multibyte character is not taken
        // for a break or a blank.
        if (bytes > 1) {
          text.append(reinterpret_cast<const char*>(p + i), bytes);
        } else if (c == 0) {
          text += "\r\n";
        } else if (c == 0xFF) {
          text += ' ';
        } else if (c == '\t') {
          // A width of 0 still gives one blank, so the words on both sides stay apart.
          text.append(tab == 0 ? 1 : tab, ' ');
        } else {
          text += static_cast<char>(c);
        }
        i += bytes;
      }
      Put(ri, text);
    } else {
      continue;
    }
    if (ri->run.streams.overflow) return ERR_MEMORY;
    // Skipped for records that wrote nothing, because those continue above.
    status = CheckRenderOutput(ri);
    if (status != NOERROR) return status;
  }
  if (RenderOutputUsed(ri) > 0) {
    status = RunOutputStage(ri, 1);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

// A line break at the output's end unless one is there.
void EnsureLineBreak(render_info* ri) {
  // The breaks that clear floats count as well, so a table after one of them gets no second empty
  // line.
  if (IsXhtml(ri)) {
    if (!OutputEndsWith(ri, "<br />") && !OutputEndsWith(ri, "<br clear=\"all\"/>") &&
        !OutputEndsWith(ri, "<br style=\"clear:both;\"/>"))
      Put(ri, "<br />");
  } else if (!OutputEndsWith(ri, "<br>") && !OutputEndsWith(ri, "<br clear=\"all\">") &&
             !OutputEndsWith(ri, "<br style=\"clear:both;\">")) {
    Put(ri, "<br>");
  }
}

// The walker's part of a table begin; the table renderer does the rest.
NotesStatus TableBegin(render_info* ri, uint16_t nested, uint16_t level, bool hiddenCell) {
  cdrecord_info* n = ri->run.current_node;
  const uint16_t tl = ri->settings.table_level;
  // The width mark belongs to the level this table is about to open. Levels beyond the arrays are
  // still walked, but nothing is stored for them.
  if (tl + 1 < kRenderTableLevels) ri->run.table_full_width[tl + 1] = 0;
  if (n->signature == 0xFFFB) {
    ri->run.current_pretable = n;
    ri->run.table_label_font = nullptr;
    // The label font record is searched only up to the table's begin, so that one of a later table
    // is not picked up.
    for (cdrecord_info* m = n->next; m != nullptr; m = m->next) {
      if (m->signature == 0xA3 || m->signature == 0xCF) break;
      if (m->signature == 0xFF5C) {
        ri->run.table_label_font = m;
        break;
      }
    }
  } else {
    ri->run.table_begin_node = n;
    ri->run.current_pretable = nullptr;
  }
  if (HasOpt(ri->settings.option_flags1, kOptStandardFontTags)) {
    // A block element or a table may not stand inside a paragraph, so an open one is closed before
    // anything is written.
    if (HasPendingCloseTag(ri, "</p>", 1)) {
      SyncOutputEnd(ri);
      EmitPendingCloseTags(ri, "</p>", 1, 1, 0, 0);
    }
    // Index 0 means that no paragraph definition is in force.
    const uint16_t idx = ri->run.cur_pab_index;
    cdrecord_info* def = idx != 0 && ri->run.pab_nodes != nullptr ? ri->run.pab_nodes[idx] : nullptr;
    const uint16_t just = RecU16(def, 6);
    const bool rtl = (RecU16(def, 68) & 0x4000) != 0;
    const char* open = nullptr;
    // Justification values 1, 2 and 3 are right, justified and centred. In a right-to-left
    // paragraph the edges swap: 1 gives "left", and 0 gives "right", while 0 in a left-to-right
    // paragraph needs no div.
    if (def != nullptr && just != 0) {
      if (just == 1) open = rtl ? "<div style='direction: rtl;' align='left'>" : "<div align='right'>";
      else if (just == 3) open = rtl ? "<div align='center' style='direction: rtl;'>" : "<div align='center'>";
      else if (just == 2) open = rtl ? "<div align='justify' style='direction: rtl;'>" : "<div align='justify'>";
      else if (rtl) open = "<div style='direction: rtl;' align='right'>";
    } else if (def != nullptr && rtl) {
      open = "<div style='direction: rtl;' align='right'>";
    }
    if (open != nullptr) {
      Put(ri, open);
      // The closing tag is only noted here; it is written when the table's end, or the end of the
      // document, releases the pending tags.
      PushPendingCloseTag(ri, "</div>");
    } else if (!hiddenCell) {
      // Without a div the table must start on its own line. The break owed at this level is then
      // settled and must not be written a second time. After a hidden cell neither happens.
      if (def != nullptr && just != 0) WriteLineBreak(ri, 0);
      else EnsureLineBreak(ri);
      if (tl < kRenderTableLevels) ri->settings.break_owed[tl] = 0;
    }
  }
  return CallRenderWriter(RenderSlot::kTable, ri, nested, static_cast<uint16_t>(level + 1));
}

}  // namespace

void RequestWalkReturn() { g_return_requested = true; }

void PutF(render_info* ri, const char* format, ...) {
  char buffer[1024];
  va_list ap;
  va_start(ap, format);
  // vsnprintf returns the length the full text would have had. A text of 2000 characters is
  // therefore cut to the 1023 that are in the buffer; a negative result writes nothing.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n > 0) Put(ri, std::string_view(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1));
}

bool OutputEndsWith(const render_info* ri, std::string_view tail) {
  const char* b = ri->settings.output_buffer;
  if (b == nullptr) return false;
  // The noted position may lag behind the text, so the search for the terminator starts there and
  // runs to the real end. The tail itself may reach back before it.
  const char* e = ri->run.streams.pos3 != nullptr ? ri->run.streams.pos3 : b;
  e += std::strlen(e);
  return static_cast<size_t>(e - b) >= tail.size() && std::memcmp(e - tail.size(), tail.data(), tail.size()) == 0;
}

std::string OptionValue(const render_info* ri, const char* key, size_t limit) {
  if (ri->settings.option_text == nullptr) return {};
  std::string_view value;
  if (!FindPropertyValue(ri->settings.option_text, key, &value, static_cast<uint16_t>(limit))) return {};
  // The found value is a view into the option text; the caller gets a copy of its own. A missing
  // text and a missing key both give the empty string.
  return std::string(value);
}

// Reads and clears in one step, so one request ends one walk. During a walk the flag is reached
// through the context, otherwise directly.
bool TakeWalkReturn(const render_info* ri) {
  bool* flag = static_cast<bool*>(ri->run.thread_kept[kKeptWalker]);
  if (flag == nullptr) flag = &g_return_requested;
  const bool r = *flag;
  *flag = false;
  return r;
}

namespace {

// The thread's kept writer state bound to the context for the walk (by the outermost walk on it), and unbound
// when that walk ends.
class ThreadKeptBinding {
 public:
  // A filled slot means that an outer walk on this context has already bound the state. Such a
  // nested binding does nothing, neither here nor in the destructor.
  explicit ThreadKeptBinding(render_info* ri) : ri_(ri), bound_(ri->run.thread_kept[kKeptWalker] == nullptr) {
    if (!bound_) return;
    ri->run.thread_kept[kKeptWalker] = &g_return_requested;
    ri->run.thread_kept[kKeptRunWriter] = RunWriterKeptOfThread();
    ri->run.thread_kept[kKeptParagraph] = ParagraphKeptOfThread();
  }
  ~ThreadKeptBinding() {
    // The pointers lead to storage of this thread and must not stay in a context that another
    // thread may use later.
    if (bound_)
      for (void*& p : ri_->run.thread_kept) p = nullptr;
  }
  // A copy would unbind the state when it dies, in the middle of the walk.
  ThreadKeptBinding(const ThreadKeptBinding&) = delete;
  ThreadKeptBinding& operator=(const ThreadKeptBinding&) = delete;

 private:
  render_info* ri_;
  bool bound_;
};

}  // namespace

// nested is the signature of the record whose bracket is being walked, level the depth, with 0 for
// the outermost walk. Nested walks return early at many places; setup and closing of the document
// are tied to level 0.
NotesStatus PrXMLStr(render_info* ri, uint16_t nested, uint16_t level, uint16_t mode) {
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return ERR_BAD_ARGUMENT;
  const uint16_t debug = DebugLevel;  // the entry point's level: no notes.ini look-up per nested walk
  if (debug > 1) {
    LogTraceAbove(1, "ProcessXMLStream - Nesting %d - Ctx_->record#=%ld", level,
                  ri->run.current_node != nullptr ? static_cast<long>(ri->run.current_node->number) : 0L);
  }
  if (debug > 2) {
    LogTraceAbove(2, "PrXMLStr - IN with nested_datatype=%ld and nesting_level=%ld", static_cast<long>(nested),
                  static_cast<long>(level));
    if (level > 8) LogTraceAbove(2, "PrXMLStr - Nesting deep at %d", level);
  }
  // Bounds the recursion, so that deeply nested records cannot use up the stack.
  if (level > kWalkMaxNesting) return kRenderFailed;
  const ThreadKeptBinding keptBinding(ri);
  ri->run.streams.stream2[0] = '\0';
  SyncOutputEnd(ri);

  // Field formulas are evaluated on eval_note; a caller that set none gets the item's own note.
  if (level == 0 && ri->run.rt_item != nullptr && ri->run.rt_item->eval_note == NULLHANDLE)
    ri->run.rt_item->eval_note = ri->run.rt_item->note;
  // The records the document frame looks at, gathered in one walk for its passes (made only for a walk that writes
  // the frame, and dropped once the frame is written).
  // The survey's lists are kept by the thread with their room, so that a render does not take (and the heap give
  // back) fresh pages for them every time; a render inside a render has lists of its own.
  static thread_local render_survey keptSurvey;
  // True while a render on this thread holds the kept lists. A render started inside it then makes
  // its own and does not overwrite lists still in use.
  static thread_local bool keptSurveyBusy = false;
  std::unique_ptr<render_survey> ownSurvey;
  const bool survey = level == 0 && mode != kWalkFinishOnly && ri->settings.output_kind != kOutputPlain &&
                      !ri->settings.document_open && ri->run.survey == nullptr;
  const bool kept = survey && !keptSurveyBusy;
  if (survey) {
    if (!kept) ownSurvey = std::make_unique<render_survey>();
    render_survey* lists = kept ? &keptSurvey : ownSurvey.get();
    if (kept) keptSurveyBusy = true;
    BuildRenderSurvey(ri, lists, HasOpt(ri->settings.option_flags5, kOptRestoreCSSRefs));
    ri->run.survey = lists;
  }
  // The survey ends with the document frame, or with the walk when that ends first.
  auto dropSurvey = [ri, survey, kept]() {
    // Runs twice when the frame is written: right after the prologue and again when the walk
    // returns. The second run only sets the same values again.
    if (survey) ri->run.survey = nullptr;
    if (kept) {
      keptSurveyBusy = false;
      // An item of millions of records leaves no lists of its size behind.
      if (keptSurvey.texts.capacity() > (1u << 20)) keptSurvey = render_survey{};
    }
  };
  // The destructor covers every return of this long method, so the context is not left pointing at
  // lists that are gone or in use elsewhere.
  struct SurveyDrop {
    decltype(dropSurvey)& drop;
    ~SurveyDrop() { drop(); }
  } surveyDrop{dropSurvey};
  if (level == 0 && ri->settings.output_kind != kOutputPlain && HasOpt(ri->settings.option_flags5, kOptRestoreCSSRefs))
    BuildNamedStyleList(ri);
  NotesStatus status = NOERROR;
  bool finishStatusKept = false;  // a writer failed: the document is finished and the status returned
  // The previous run ended an open table with "</table>" so that its output was complete. Those 8
  // characters are taken back here, so new rows continue the same table. This needs the position
  // at the very end of the text, which the SyncOutputEnd above provides.
  if (level == 0 && ri->run.table_open && OutputEndsWith(ri, "</table>") && RenderOutputUsed(ri) > 8) {
    ri->run.streams.pos3 -= 8;
    *ri->run.streams.pos3 = '\0';
    ri->run.output_length = RenderOutputUsed(ri);
  }

  // No record is read in this mode; it only closes what earlier runs left open. The row is closed
  // before its table.
  if (mode == kWalkFinishOnly) {
    LogTraceAbove(2, "PrXMLStr - Step 2");
    if (ri->run.table_open) {
      if (ri->run.row_open) Put(ri, "</tr>");
      Put(ri, "</table>");
    }
    // The constant closing text is written in this mode too, also without an open table.
    if (ri->settings.final_close_text != nullptr) Put(ri, ri->settings.final_close_text);
    status = RunOutputStage(ri, 1);
    if (status == NOERROR) {
      SyncOutputEnd(ri);
      EmitPendingCloseTags(ri, "*", 1, 0, 0, 0);
      SyncOutputEnd(ri);
    }
    // Reset also when the stage failed, so the next run starts a new document with its own
    // prologue.
    ri->settings.document_open = 0;
    FreeRunTables(ri);
    return status;
  }

  if (ri->settings.output_kind == kOutputPlain) {
    status = WalkPlainText(ri);
    if (status != NOERROR) {
      FreeRunTables(ri);
      return status;
    }
  } else {
    // A document left open by an earlier run already has its prologue; this run only adds to its
    // body.
    if (level == 0 && !ri->settings.document_open) {
      status = WriteDocumentPrologue(ri);
      // Dropped now and not at the end, so that a render started by one of the writers can use the
      // kept lists.
      dropSurvey();
      if (status != NOERROR) {
        FreeRunTables(ri);
        return status;
      }
    }
    // Remembers across records that a writer reported a hidden cell. TableBegin then leaves out
    // the line break in front of a table; the next 0x83 record clears it.
    bool hiddenCell = false;
    for (;;) {
      if (ri->run.streams.overflow) {
        status = ERR_MEMORY;
        break;
      }
      const NotesStatus check = CheckRenderOutput(ri);
      if (check != NOERROR) {
        status = check;
        break;
      }
      cdrecord_info* n = ri->run.current_node;
      if (n == nullptr || PastEnd(ri, n)) break;
      if (debug > 2) {
        LogTraceAbove(2, "PrXMLStr - Step 5 record #%ld record_type=%ld record_length=%ld",
                      static_cast<long>(n->number), static_cast<long>(n->signature), static_cast<long>(n->length));
      }
      const uint16_t sig = n->signature;
      if (sig == kSigBegin) {
        // The word behind the header of a begin record is the signature of what it brackets, and
        // it chooses the branch below.
        const uint16_t bracketed = RecU16(n, 4);
        if (n->next == nullptr) {
          Next(ri);
          if (level > 0) return NOERROR;
          break;
        }
        // A begin directly followed by its end holds nothing, so both are stepped over. In a
        // nested walk this also ends the walk.
        if (n->next->signature == kSigEnd) {
          ri->run.current_node = n->next->next;
          if (level > 0) return NOERROR;
          continue;
        }
        // These brackets add nothing of their own: only the begin record is skipped, and the
        // content is walked at the same level.
        if (IsTextSig(bracketed) || bracketed == 0xFFC9 || bracketed == 0xFFFB) {
          Next(ri);
          continue;
        }
        if (bracketed == 0x6C && !HasOpt(ri->settings.option_flags1, kOptStandardFontTags)) {
          ri->settings.layer_depth++;
          // Keeps the level of the outermost layer. A layer inside it finds the value set and
          // leaves it alone; after the outer one returns, the comparison below holds and sets it
          // back to 0.
          if (ri->run.layer_base_level == 0) ri->run.layer_base_level = static_cast<uint16_t>(level + 1);
          status = CallRenderWriter(RenderSlot::kLayer, ri, nested, static_cast<uint16_t>(level + 1));
          if (ri->run.layer_base_level >= level + 1) ri->run.layer_base_level = 0;
        } else if (bracketed == 0xFF8A || bracketed == 0xFFF7) {
          status = CallRenderWriter(RenderSlot::kField, ri, nested, level);
        } else if (bracketed == 0xFFAD || bracketed == 0xFFA9 || bracketed == 0xFF7E) {
          // The hotspot writer starts behind the begin record, unlike the field writer, which gets
          // the begin record itself as current node.
          Next(ri);
          if (ri->run.current_node != nullptr) {
            status = CallRenderWriter(RenderSlot::kHotspot, ri, bracketed, static_cast<uint16_t>(level + 1));
            // Read again, because the writer has moved the position. If it stopped on the end
            // record for 0xAE, that record is consumed here.
            cdrecord_info* m = ri->run.current_node;
            if (m != nullptr && m->signature == kSigEnd && RecU16(m, 4) == 0xAE) Next(ri);
          }
        } else {
          Next(ri);
          if (level + 1 > kWalkMaxNesting) {
            status = kRenderFailed;
          } else {
            status = PrXMLStr(ri, bracketed, static_cast<uint16_t>(level + 1), kWalkRenderAndFinish);
          }
          // The inner walk used up the records, so there is nothing left for this level either.
          if (status == NOERROR && ri->run.current_node == nullptr && level > 0) return NOERROR;
        }
      } else if (OpensTable(sig)) {
        status = TableBegin(ri, nested, level, hiddenCell);
      } else if (IsTableCellRecord(sig) || IsTableEndRecord(sig)) {
        CloseCellLists(ri);
        const uint16_t tl = ri->settings.table_level;
        if (IsTableCellRecord(sig)) {
          if (level > 0) {
            // A cell record ends a nested walk and gives control back to the table renderer. When
            // a resume cell is pending, the position first jumps to it, and the mark is cleared so
            // that the jump happens once.
            if (tl < kRenderTableLevels && ri->run.resume_cell[tl] != nullptr && ri->run.resume_pending[tl]) {
              ri->run.current_node = static_cast<cdrecord_info*>(ri->run.resume_cell[tl]);
              ri->run.resume_cell[tl] = nullptr;
              ri->run.resume_pending[tl] = 0;
            }
            return NOERROR;
          }
          // At the outermost level no table renderer is waiting: the cell belongs to a table begun
          // in an earlier run, so the renderer is entered from here.
          status = CallRenderWriter(RenderSlot::kTable, ri, nested, 1);
        } else {
          // The position stays on the end record, so the caller sees where the table stopped.
          if (level > 0) return NOERROR;
          // The table stands inside the div that may have been opened for its alignment, so its
          // tag is closed first. tl was read before the level is lowered and still names this
          // table.
          if (HasPendingCloseTag(ri, "</table>", 0)) {
            SyncOutputEnd(ri);
            EmitPendingCloseTags(ri, "</table>", 1, 1, 1, 0);
          }
          if (tl < kRenderTableLevels && ri->run.table_in_div[tl]) {
            SyncOutputEnd(ri);
            EmitPendingCloseTags(ri, "</div>", 1, 1, 0, 0);
          }
          if (ri->settings.table_level > 0) ri->settings.table_level--;
          Next(ri);
        }
      } else {
        if (sig == 0x83) hiddenCell = false;
        // Cleared before and after the dispatch, so that only a mark set for this very record
        // counts.
        ri->run.hidden_cell_mark = 0;
        status = DispatchRenderRecord(ri, nested, level);
        if (ri->run.hidden_cell_mark) hiddenCell = true;
        ri->run.hidden_cell_mark = 0;
        // The request is taken even at level 0, where it has no effect; left standing, it would
        // end some later nested walk.
        if (TakeWalkReturn(ri) && level > 0) {
          if (status != NOERROR) finishStatusKept = true;
          return status;
        }
      }
      // Guards against an endless loop: a writer that left the position on its record gets it
      // moved on by one.
      if (ri->run.current_node == n && status == NOERROR) Next(ri);  // a writer that did not move
      if (status != NOERROR) {
        finishStatusKept = true;
        break;
      }
    }
    // Running out of memory ends the walk at any level without closing tags. A failed render stops
    // only the nested walks at once; the outermost one goes on to close the document and returns
    // the status afterwards.
    if (status == ERR_MEMORY || (status == kRenderFailed && level > 0)) {
      FreeRunTables(ri);
      return status;
    }
  }

  if (level > 0) return status;
  // End of the outermost run. In mode 1 the document stays open for the next run: its pending tags and tables.
  if (mode == kWalkLeaveOpen) {
    SuspendOpenTable(ri);  // a table still open ends the output for now; the next run continues it
    // Makes the next run skip the prologue and continue this document.
    ri->settings.document_open = 1;
    if (finishStatusKept && status != NOERROR) return status;
    return ri->run.streams.overflow ? ERR_MEMORY : NOERROR;
  }
  ri->settings.document_open = 0;
  SyncOutputEnd(ri);
  EmitPendingCloseTags(ri, "*", 1, 0, 0, 0);
  SyncOutputEnd(ri);
  NotesStatus finalStatus = NOERROR;
  if (mode == kWalkRenderAndFinish) {
    if (ri->run.table_open) {
      if (ri->run.row_open) Put(ri, "</tr>");
      Put(ri, "</table>");
    }
    if (ri->settings.final_close_text != nullptr) Put(ri, ri->settings.final_close_text);
    const uint32_t ef = ri->settings.export_flags;
    const bool dataForCollection = (ef & (kExportCSV | kExportJSON)) && ri->run.export_collection != nullptr;
    // The frame's end is written here for CSV or JSON collected from HTML output, and for ICS when
    // the output is plain or collected.
    if ((dataForCollection && ri->settings.output_kind != kOutputPlain) ||
        ((ef & kExportICS) && (ri->settings.output_kind == kOutputPlain || dataForCollection)))
      Put(ri, "</body></html>");
    // The stage is told that this is the last call, except when all output goes to the event and
    // neither collected data nor formula language is exported.
    int final = 1;
    if (HasOpt(ri->settings.option_flags3, kOptOutputAllToEvent) && !dataForCollection &&
        !(ef & kExportFormulaLanguage))
      final = 0;
    finalStatus = RunOutputStage(ri, final);
  }
  FreeRunTables(ri);
  // The writer's error comes first, being the earliest cause; then an overflow, and last the
  // result of the output stage.
  if (finishStatusKept && status != NOERROR) return status;
  if (ri->run.streams.overflow) return ERR_MEMORY;
  return finalStatus;
}

// Formats into a buffer on the stack and returns a copy, so the result may outlive the call. It is
// meant for short pieces that fit in 256 bytes.
std::string RenderFmt(const char* format, ...) {
  char buffer[256];
  va_list ap;
  va_start(ap, format);
  FormatCV(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}
