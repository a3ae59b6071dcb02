// Text-run actions: font read, font test, font change and highlight, and replacing or highlighting found text.
#include "editing/bracketed.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "richtext/fontspec.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "richtext/rtitemi.h"
#include "richtext/textsearch.h"
#include "session/lsxsessi.h"

namespace {

constexpr AlterActionCode kFontRead = 13;
constexpr AlterActionCode kChangeFont = 2363;
constexpr AlterActionCode kFontInUse = 2368;
constexpr AlterActionCode kHighlight = 2372;
constexpr AlterActionCode kHighlightText = 2373;
constexpr AlterActionCode kReplaceQuick = 2392;
constexpr AlterActionCode kReplaceMatched = 2399;
constexpr uint16_t kGradientFlag = 0x0010;

// The run's state while it is rewritten.
struct RunWork {
  textrun_parts parts{};
  FONTID original{};        // the run's font as it was
  FONTID changed{};         // after the font spec
  COLOR_VALUE color{};      // the run's colour after the font spec
  bool has_color = false;   // the run carries a colour record
  uint8_t effect[8] = {};   // the run's effect record (as it was)
  uint16_t effect_kind = SIG_CD_TEXTEFFECT;  // its kind (a right-to-left run's effect keeps its own)
  uint8_t text_header[8] = {};  // the text record's header as it was
  uint16_t kind = SIG_CD_TEXT;  // the text record's kind (CDTEXT or CDBIDI_TEXT), kept by every piece and bracket
  uint32_t needs_color = 0;
  uint32_t has_effect = 0;
};

FONTID FontAt(const cdrecord_info* node, size_t offset) {
  RecordView v(node->data, node->length);
  FONTID f{};
  if (const uint8_t* p = v.Bytes(offset, 4)) std::memcpy(&f, p, 4);
  return f;
}

// A text run of the given header and text, built in a buffer of its own (no pool block for each piece of a run).
// The piece is of the header's kind: a right-to-left run stays one.
NotesStatus WriteTextPiece(alter_info* ai, const char* text, uint32_t length, const uint8_t header[8]) {
  const uint16_t kind = le::U16(header, 0) == SIG_CD_BIDI_TEXT ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  const uint32_t total = length + 8;
  if (total > 0xFFFF) return WriteTextRun(text, length, header, &ai->writer);  // the writer refuses it
  uint8_t local[1024];
  uint8_t* rec = total <= sizeof local ? local : static_cast<uint8_t*>(std::malloc(total));
  if (rec == nullptr) return kAlterNoMemory;
  std::memcpy(rec, header, 8);
  le::PutU16(rec, 0, kind);
  le::PutU16(rec, 2, static_cast<uint16_t>(total));
  if (length != 0) std::memcpy(rec + 8, text, length);
  NotesStatus status = WriteRunRecord(ai, rec, kind, total);
  if (rec != local) std::free(rec);
  return status;
}

// Writes a node's record unchanged.
NotesStatus WriteNode(alter_info* ai, const cdrecord_info* node) {
  return WriteWalkedNode(ai, const_cast<cdrecord_info*>(node));
}

// The opening part of changed text: the effect record and the colour bracket's CDBEGIN as needed.
NotesStatus WriteOpening(alter_info* ai, const RunWork& w) {
  NotesStatus status = 0;
  if (w.has_effect) {
    uint8_t effect[8] = {};
    if (w.parts.effect != nullptr) std::memcpy(effect, w.effect, 8);
    le::PutU16(effect, 0, w.effect_kind);
    le::PutU16(effect, 2, 8);
    std::memcpy(effect + 4, &w.changed, 4);
    status = WriteRunRecord(ai, effect, w.effect_kind, 8);
    if (status != 0) return status;
  }
  if (w.needs_color) status = WriteBeginRecord(w.kind, 0, &ai->writer);
  return status;
}

// The closing part: the colour record (the run's, or one of the applied font spec) and the CDEND.
NotesStatus WriteClosing(alter_info* ai, const RunWork& w) {
  if (!w.needs_color) return 0;
  uint8_t colour[14] = {};
  uint32_t length = 8;
  if (w.has_color) {
    RecordView v(w.parts.color->data, w.parts.color->length);
    length = w.parts.color->length >= 14 ? 14 : 8;
    if (const uint8_t* p = v.Bytes(0, length)) std::memcpy(colour, p, length);
    le::Store(colour, 2, w.color);
  } else {
    COLOR_VALUE c = ai->fontspec[0].color_value;
    if (c.Flags & kGradientFlag) length = 14;
    le::Store(colour, 2, c);
  }
  colour[0] = static_cast<uint8_t>(SIG_CD_COLOR);
  colour[1] = static_cast<uint8_t>(length);
  NotesStatus status = WriteRunRecord(ai, colour, SIG_CD_COLOR, length);
  if (status != 0) return status;
  return WriteEndRecord(w.kind, 0, &ai->writer);
}

// Text of the run written as the run was: its effect, CDBEGIN, the text in the original header, colour, CDEND.
NotesStatus WriteAsWas(alter_info* ai, const RunWork& w, const char* text, uint32_t length) {
  NotesStatus status = 0;
  if (w.parts.effect != nullptr && (status = WriteRunRecord(ai, w.effect, w.effect_kind, 8)) != 0) return status;
  if (w.parts.begin != nullptr && (status = WriteNode(ai, w.parts.begin)) != 0) return status;
  if (w.parts.language_begin != nullptr && (status = WriteNode(ai, w.parts.language_begin)) != 0) return status;
  if ((status = WriteTextPiece(ai, text, length, w.text_header)) != 0) return status;
  if (w.parts.language_end != nullptr && (status = WriteNode(ai, w.parts.language_end)) != 0) return status;
  if (w.parts.color != nullptr && (status = WriteNode(ai, w.parts.color)) != 0) return status;
  if (w.parts.end != nullptr) status = WriteNode(ai, w.parts.end);
  return status;
}

// Changed text: opening part, the text in the changed font, closing part.
NotesStatus WriteChanged(alter_info* ai, const RunWork& w, const char* text, uint32_t length) {
  NotesStatus status = WriteOpening(ai, w);
  if (status != 0) return status;
  uint8_t header[8];
  std::memcpy(header, w.text_header, 8);
  std::memcpy(header + 4, &w.changed, 4);
  // The run's language tag stays with its text.
  if (w.parts.language_begin != nullptr && (status = WriteNode(ai, w.parts.language_begin)) != 0) return status;
  if ((status = WriteTextPiece(ai, text, length, header)) != 0) return status;
  if (w.parts.language_end != nullptr && (status = WriteNode(ai, w.parts.language_end)) != 0) return status;
  MarkItemModified(ai);
  return WriteClosing(ai, w);
}

// Applies font spec 0 to the run's font and colour.
void ApplySpec(alter_info* ai, RunWork* w) {
  w->changed = w->original;
  COLOR_VALUE* runColour = w->has_color ? &w->color : nullptr;
  ApplyFontSpecToTextRun(&w->changed, runColour, &w->needs_color, &w->has_effect, &ai->fontspec[0],
                         &ai->fontspec_flags[0]);
}


}  // namespace

void GatherTextRun(cdrecord_info* node, textrun_parts* parts) {
  *parts = textrun_parts{};
  for (cdrecord_info* n = node; n != nullptr; n = n->next) {
    const uint16_t sig = n->signature;
    if (sig == SIG_CD_BEGIN) {
      if (parts->begin != nullptr || parts->text != nullptr) break;  // another bracket opens
      parts->begin = n;
    } else if (sig == SIG_CD_TEXTEFFECT || sig == SIG_CD_BIDI_TEXTEFFECT) {
      parts->effect = n;
    } else if (sig == SIG_CD_COLOR) {
      parts->color = n;
    } else if (sig == SIG_CD_TEXT || sig == SIG_CD_BIDI_TEXT) {
      if (parts->text != nullptr) break;  // the next run
      parts->text = n;
    } else if (sig == SIG_CD_LANGUAGEBEGIN || sig == SIG_CD_LANGUAGEEND) {
      parts->language = n;
      if (sig == SIG_CD_LANGUAGEBEGIN) parts->language_begin = n;
      else parts->language_end = n;
    } else if (sig == SIG_CD_END) {
      parts->end = n;
      parts->stop = n;
      return;
    } else {
      break;
    }
    parts->stop = n;
    if ((sig == SIG_CD_TEXT || sig == SIG_CD_BIDI_TEXT) && parts->begin == nullptr) return;
  }
  // Without a CDEND the bracket's records go only as far as they belong to one run.
}

NotesStatus AlterBracketedText(uint8_t*, uint16_t, uint32_t, alter_info* ai) {
  // 1.
  ai->skip_through = 0;
  cdrecord_info* node = ai->current_node;
  if (node == nullptr) return 0;
  RunWork w;
  GatherTextRun(node, &w.parts);
  if (w.parts.text == nullptr) return kAlterFailed;
  cdrecord_info* text = w.parts.text;
  RecordView textView(text->data, text->length);
  if (!textView.Has(0, 8)) return kAlterFailed;
  std::memcpy(w.text_header, text->data, 8);
  w.kind = text->signature;
  w.original = w.parts.effect != nullptr ? FontAt(w.parts.effect, 4) : FontAt(text, 4);
  if (w.parts.effect != nullptr) {
    RecordView e(w.parts.effect->data, w.parts.effect->length);
    if (const uint8_t* p = e.Bytes(0, 8)) std::memcpy(w.effect, p, 8);
    w.effect_kind = w.parts.effect->signature;
    le::PutU16(w.effect, 0, w.effect_kind);
    le::PutU16(w.effect, 2, 8);
  }
  if (w.parts.color != nullptr) {
    RecordView c(w.parts.color->data, w.parts.color->length);
    if (const uint8_t* p = c.Bytes(2, sizeof(COLOR_VALUE))) {
      std::memcpy(&w.color, p, sizeof(COLOR_VALUE));
      w.has_color = true;
    }
  }
  const COLOR_VALUE* runColour = w.has_color ? &w.color : nullptr;
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : ai->writer.item;
  NotesStatus status = 0;

  switch (ai->action) {
    case kFontRead: {
      char* out = ai->session->scratch3;
      status = DescribeFontID(w.original, w.has_color ? w.parts.color->data : nullptr, item, out, kScratchSize,
                              static_cast<uint16_t>(ai->n1));
      size_t n = strnlen(out, kScratchSize);
      if (n > 0 && out[n - 1] == ' ') out[n - 1] = '\0';
      ai->found = 1;
      break;
    }
    case kFontInUse:
      if (MatchFontSpecWithColor(w.original, runColour, &ai->fontspec[1], &ai->fontspec_flags[1]) == 1) {
        std::strcpy(ai->session->scratch1, "1");
        ai->found = 1;
      }
      break;
    case kChangeFont:
    case kHighlight: {
      if (MatchFontSpecWithColor(w.original, runColour, &ai->fontspec[1], &ai->fontspec_flags[1]) != 1) break;
      ApplySpec(ai, &w);
      if (!ai->modifies) break;
      // The run's own text, in its changed font.
      const uint32_t n = textView.ClippedLength(8, le::U16(text->data, 2) >= 8 ? le::U16(text->data, 2) - 8u : 0u);
      status = WriteChanged(ai, w, reinterpret_cast<const char*>(text->data) + 8, n);
      ai->skip_through = SettledNumberOf(ai->list, ai->current_node, w.parts.stop);
      break;
    }
    case kHighlightText:
    case kReplaceQuick:
    case kReplaceMatched: {
      if (ai->str2 == nullptr || ai->n2 == 0 || !ai->modifies) break;
      // The search text never reaches past its own end (the caller's length is not trusted).
      const uint16_t findLength = static_cast<uint16_t>(strnlen(ai->str2, ai->n2 > 0xFFFF ? 0xFFFF : ai->n2));
      if (findLength == 0) break;
      if (item != nullptr && item->state != nullptr) {
        // New text takes the run's font; it is plain text whatever the run's direction.
        std::memcpy(&item->state->default_text_header, w.text_header, 8);
        item->state->default_text_header.signature = SIG_CD_TEXT;
      }
      const char* body = reinterpret_cast<const char*>(text->data) + 8;
      const uint32_t declared = le::U16(text->data, 2) >= 8 ? le::U16(text->data, 2) - 8u : 0u;
      const uint32_t total = textView.ClippedLength(8, declared);
      ApplySpec(ai, &w);
      const char* replacement = ai->str1 != nullptr ? ai->str1 : "";
      const uint32_t replacementLimit = ai->n1 != 0 ? ai->n1 : 0xFFFFu;
      const uint32_t replacementLength = static_cast<uint32_t>(strnlen(replacement, replacementLimit));
      const NotesCharsetInfo charset = ai->session->globals ? ai->session->globals->lmbcs_charset : 0;
      const ZeltoRTChunk* chunk = ai->chunk;
      // A plain run (no colour bracket, no language marks) whose matches are all replaced by texts of their own
      // length in the run's own font is rewritten in place: it stays one run of the same size, instead of a run
      // for each piece around each match.
      bool oneRun = ai->action != kHighlightText && w.parts.begin == nullptr && w.parts.color == nullptr &&
                    w.parts.language == nullptr && !w.needs_color &&
                    std::memcmp(&w.changed, &w.original, sizeof(FONTID)) == 0;
      std::string gathered;
      uint32_t pos = 0;
      bool any = false;
      while (pos < total && status == 0) {
        uint16_t matched = 0;
        const uint32_t remaining = total - pos;
        const int32_t at = FindWildcardText(body + pos, static_cast<uint16_t>(remaining > 0xFFFF ? 0xFFFF : remaining),
                                            ai->str2, findLength, ai->text_wildcards,
                                            chunk ? chunk->case_sensitive : 0, chunk ? chunk->accent_sensitive : 1,
                                            chunk ? chunk->search_word_boundaries : 0,
                                            chunk ? chunk->regular_expression : 0, &matched, charset);
        if (at < 0 || static_cast<uint32_t>(at) >= remaining) break;
        if (matched == 0 || static_cast<uint32_t>(at) + matched > remaining) break;
        any = true;
        const char* match = body + pos + at;
        const char* newText = match;
        uint32_t newLength = matched;
        if (ai->action != kHighlightText) {
          char* copy = ai->session->scratch1;
          const uint32_t kept = matched < kScratchSize - 1 ? matched : static_cast<uint32_t>(kScratchSize - 1);
          std::memcpy(copy, match, kept);
          copy[kept] = '\0';
          newText = replacement;
          newLength = replacementLength;
          if (ai->action == kReplaceMatched && matched < newLength) newLength = matched;
        }
        if (oneRun && newLength != matched) {
          // not in place after all: what was gathered is written as the run was, and the rest piece by piece
          if (!gathered.empty()) status = WriteAsWas(ai, w, gathered.data(), static_cast<uint32_t>(gathered.size()));
          oneRun = false;
        }
        if (status != 0) break;
        if (oneRun) {
          gathered.append(body + pos, static_cast<uint32_t>(at));
          gathered.append(newText, newLength);
        } else {
          if (at > 0) status = WriteAsWas(ai, w, body + pos, static_cast<uint32_t>(at));
          if (status == 0) status = WriteChanged(ai, w, newText, newLength);
        }
        pos += static_cast<uint32_t>(at) + matched;
      }
      if (!any) break;  // written unchanged below
      if (oneRun && status == 0) {
        gathered.append(body + pos, total - pos);
        status = WriteAsWas(ai, w, gathered.data(), static_cast<uint32_t>(gathered.size()));
        MarkItemModified(ai);
      } else if (status == 0 && pos < total) {
        status = WriteAsWas(ai, w, body + pos, total - pos);
      }
      ai->skip_through = SettledNumberOf(ai->list, ai->current_node, w.parts.stop);
      break;
    }
    default:
      break;
  }
  // 9. A run left as it was.
  if (ai->skip_through == 0) {
    if (ai->modifies) {
      for (cdrecord_info* n = node; n != nullptr && status == 0; n = n->next) {
        status = WriteNode(ai, n);
        if (n == w.parts.stop) break;
      }
    }
    ai->skip_through = SettledNumberOf(ai->list, ai->current_node, w.parts.stop);
  }
  return status;
}
