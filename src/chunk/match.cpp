#include "chunk/match.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "session/nocase.h"
#include "richtext/fontspec_match.h"
#include "richtext/textsearch.h"
#include "platform/text/charset.h"
#include "chunk/clausewalk.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"

struct forward_cache_info {
  bool set = false;
  uint32_t until = 0;                  // the answer holds for the records numbered up to this one
  uint32_t found_at = 0;               // record number of the answer
  const cdrecord_info* found = nullptr;
};

struct chunkscan_info {
  // Paragraph definitions walked so far, by identifier (the latest one of each); used once the run's counter update
  // feeds it.
  bool definitions_walked = false;
  std::unordered_map<uint16_t, const cdrecord_info*> definitions;
  // Forward look-ups from the walk's current record: each remembers its answer and the record number up to which
  // that answer holds, so that every record is looked at once per look-up kind in a run.
  forward_cache_info next_text;       // the next non-empty text run
  forward_cache_info next_paragraph;  // the next CDPARAGRAPH
  forward_cache_info next_id;         // the next identifier record, none past a CDEND or a table end
  forward_cache_info next_id_table;   // the same, a CDPRETABLEBEGIN with a name (or unreadable) deciding too
};

namespace {

// Signatures the rules below name.
constexpr uint16_t kParagraph = 0x81, kPabReference = 0x83, kPabDefinition = 0xFF82, kPabHide = 0xFFBB;
constexpr uint16_t kStyleName = 0xA6;
constexpr uint16_t kText = 0xFF85, kBidiText = 0xFFE4, kTextEffect = 0xFFC3, kBidiTextEffect = 0xFFE5;
constexpr uint16_t kBegin = 0xDD, kEnd = 0xDE;
constexpr uint16_t kTableBegin = 0xA3, kTableCell = 0xA4, kTableEnd = 0xA5;
constexpr uint16_t kNestedTableBegin = 0xCF, kNestedTableCell = 0xD0, kNestedTableEnd = 0xD1;
constexpr uint16_t kPreTableBegin = 0xFFFB;
constexpr uint16_t kHotspotBegin = 0xFFA9, kV4HotspotBegin = 0xFFAD;
constexpr uint16_t kHotspotEnd = 0xAA, kV4HotspotEnd = 0xAE, kV5HotspotEnd = 0x7F;
constexpr uint16_t kField = 0xFF8A, kIdName = 0xFF7A, kCellIdName = 0xFF7B;
constexpr uint16_t kGraphic = 0x99, kMapElement = 0xFFF4, kAreaElement = 0xFFF5;
constexpr uint16_t kOleBegin = 0xFFA7;
constexpr uint16_t kTextProperties = 0xFF68;


// Bounded field reads: false when the field does not lie inside the record.
bool Read8(const cdrecord_info* n, size_t off, uint8_t* out) {
  return n->data != nullptr && le::ReadU8(n->data, n->length, off, out);
}
bool Read16(const cdrecord_info* n, size_t off, uint16_t* out) {
  return n->data != nullptr && le::ReadU16(n->data, n->length, off, out);
}
bool Read32(const cdrecord_info* n, size_t off, uint32_t* out) {
  return n->data != nullptr && le::ReadU32(n->data, n->length, off, out);
}

// The signature a CDBEGIN or CDEND brackets (word at byte 4); 0 when the record is too short.
uint16_t BegunSignature(const cdrecord_info* n) {
  uint16_t v = 0;
  if (!Read16(n, 4, &v)) return 0;
  return v;
}

bool IsIdRecordSig(uint16_t s) { return s == kIdName || s == kCellIdName; }

uint16_t TopOfBeginStack(const chunkrun_info* run) {
  if (run->begin_depth <= 0) return 0;
  int depth = run->begin_depth > kChunkBeginStackSize ? kChunkBeginStackSize : run->begin_depth;
  return run->begin_stack[depth];
}

bool IsTextKind(int kind) {
  switch (kind) {
    case CHUNK_TEXT:
    case CHUNK_STYLIZEDTEXT:
    case CHUNK_NONBLANKTEXT:
    case CHUNK_XML:
    case CHUNK_HTML:
    case CHUNK_XHTML:
    case CHUNK_DELIMITEDHTML:
      return true;
    default:
      return false;
  }
}

// ---- per-run forward indexes ----

// What a forward look-up does with one record: Hit answers it, Stop ends it without an answer, Pass goes on.
enum class Forward { Pass, Hit, Stop };

// The forward look-up from the walk's current record, through the run's cache. `from` is the record number the
// search starts at (the current record, or the one after it) and `start` its node. False for any record other
// than the current one, or when the run keeps no look-ups (the caller then searches itself).
template <class Classify>
bool ForwardLookup(chunkrun_info* run, const cdrecord_info* node, bool afterNode, forward_cache_info chunkscan_info::*cache,
                   Classify classify, const cdrecord_info** found, uint32_t* foundAt) {
  chunkscan_info* scan = run != nullptr ? run->scan : nullptr;
  if (scan == nullptr || node == nullptr || node != run->current || run->record_counter == 0) return false;
  forward_cache_info& c = scan->*cache;
  const uint32_t from = run->record_counter + (afterNode ? 1 : 0);
  if (!c.set || from > c.until) {
    c.set = true;
    c.found = nullptr;
    c.found_at = UINT32_MAX;
    c.until = UINT32_MAX;
    uint32_t at = from;
    for (const cdrecord_info* n = afterNode ? node->next : node; n != nullptr && n->length != 0; n = n->next, ++at) {
      const Forward f = classify(n);
      if (f == Forward::Pass) continue;
      if (f == Forward::Hit) {
        c.found = n;
        c.found_at = at;
      }
      c.until = at;
      break;
    }
  }
  *found = c.found;
  *foundAt = c.found_at;
  return true;
}

// ---- texts ----

struct TextRun {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  std::string_view View() const { return {reinterpret_cast<const char*>(bytes), size}; }
};

// The text of a CDTEXT or CDBIDI_TEXT: after the 8-byte fixed part, record length less 8.
bool TextOf(const cdrecord_info* n, TextRun* out) {
  if (n == nullptr || n->data == nullptr || !IsTextRunRecord(n->signature) || n->length < 8) return false;
  out->bytes = n->data + 8;
  out->size = n->length - 8;
  return true;
}

// The first record after a CDBEGIN with the given signature, inside its bracket (before the next CDEND).
const cdrecord_info* FindInBracket(const cdrecord_info* begin, uint16_t signature) {
  for (const cdrecord_info* n = begin->next; n != nullptr && n->signature != kEnd; n = n->next)
    if (n->signature == signature) return n;
  return nullptr;
}

// The text record that belongs to the record itself: the record when it is a text, the text inside a CDBEGIN of
// text, or the text after a text effect (also across a CDBEGIN of text).
const cdrecord_info* LocalTextRecord(const cdrecord_info* node) {
  const uint16_t sig = node->signature;
  if (IsTextRunRecord(sig)) return node;
  if (sig == kBegin) {
    if (!IsTextRunRecord(BegunSignature(node))) return nullptr;
    for (const cdrecord_info* n = node->next; n != nullptr && n->signature != kEnd; n = n->next)
      if (IsTextRunRecord(n->signature)) return n;
    return nullptr;
  }
  if (IsTextEffectRecord(sig)) {
    const cdrecord_info* n = node->next;
    if (n == nullptr) return nullptr;
    if (IsTextRunRecord(n->signature)) return n;
    if (n->signature == kBegin && IsTextRunRecord(BegunSignature(n)) && n->next != nullptr &&
        IsTextRunRecord(n->next->signature))
      return n->next;
  }
  return nullptr;
}

// The first non-empty text from the record on; the paragraph family gives up at the next CDPARAGRAPH.
const cdrecord_info* ForwardTextRecord(const cdrecord_info* node, bool paragraphFamily, chunkrun_info* run) {
  const cdrecord_info* text = nullptr;
  uint32_t textAt = 0;
  auto isText = [](const cdrecord_info* n) {
    return IsTextRunRecord(n->signature) && n->length > 8 ? Forward::Hit : Forward::Pass;
  };
  if (ForwardLookup(run, node, false, &chunkscan_info::next_text, isText, &text, &textAt)) {
    if (text == nullptr || !paragraphFamily) return text;
    const cdrecord_info* paragraph = nullptr;
    uint32_t paragraphAt = 0;
    auto isParagraph = [](const cdrecord_info* n) { return n->signature == kParagraph ? Forward::Hit : Forward::Pass; };
    ForwardLookup(run, node, true, &chunkscan_info::next_paragraph, isParagraph, &paragraph, &paragraphAt);
    return paragraph != nullptr && paragraphAt < textAt ? nullptr : text;
  }
  for (const cdrecord_info* n = node; n != nullptr; n = n->next) {
    if (paragraphFamily && n != node && n->signature == kParagraph) return nullptr;
    if (IsTextRunRecord(n->signature) && n->length > 8) return n;
  }
  return nullptr;
}

// ---- identifiers and names ----

bool SameText(const uint8_t* bytes, size_t size, const char* text) {
  size_t n = std::strlen(text);
  return size == n && std::memcmp(bytes, text, n) == 0;
}

// A text of `len` bytes at `off` of the record, only when it lies wholly inside the record.
bool FieldEquals(const cdrecord_info* n, uint32_t off, uint32_t len, const char* text) {
  if (n->data == nullptr || !le::Fits(n->length, off, len)) return false;
  return SameText(n->data + off, len, text);
}

// A CDPRETABLEBEGIN that names its table decides an ID or NAME test of a Table clause (so does one too short to
// tell); one with an empty name is passed over.
bool PreTableDecides(const cdrecord_info* n) {
  uint16_t nameLength = 0;
  return !Read16(n, 38, &nameLength) || nameLength != 0;
}

// The identifier or name test on the record that decides it.
bool DecideIdOrName(const chunkdef_info* c, const cdrecord_info* n) {
  if (n->signature == kPreTableBegin) {
    uint16_t nameLength = 0;
    if (!Read16(n, 38, &nameLength)) return false;
    return FieldEquals(n, 44, nameLength, c->text);
  }
  uint16_t w[6];
  for (int i = 0; i < 6; ++i)
    if (!Read16(n, 4 + 2 * i, &w[i])) return false;
  if (c->qualifier == CHUNK_QUAL_ID) return FieldEquals(n, 26, w[0], c->text);
  const uint32_t nameOffset = 26u + w[0] + w[1] + w[2] + w[3] + w[4];
  return FieldEquals(n, nameOffset, w[5], c->text);
}

// ID and NAME: the nearest CDIDNAME (or cell identifier, or for tables a named CDPRETABLEBEGIN) from the record on,
// before a CDEND, a table end or the end of the list, decides.
bool MatchIdOrName(const chunkdef_info* c, const cdrecord_info* node, chunkrun_info* run) {
  const bool table = c->kind == CHUNK_TABLE;
  const cdrecord_info* found = nullptr;
  uint32_t foundAt = 0;
  auto classify = [table](const cdrecord_info* n) {
    const uint16_t s = n->signature;
    if (s == kEnd || IsTableEndRecord(s)) return Forward::Stop;
    if ((table && s == kPreTableBegin && PreTableDecides(n)) || IsIdRecordSig(s)) return Forward::Hit;
    return Forward::Pass;
  };
  if (ForwardLookup(run, node, false, table ? &chunkscan_info::next_id_table : &chunkscan_info::next_id, classify,
                    &found, &foundAt))
    return found != nullptr && DecideIdOrName(c, found);
  for (const cdrecord_info* n = node; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == kEnd || IsTableEndRecord(s)) return false;
    if ((table && s == kPreTableBegin && PreTableDecides(n)) || IsIdRecordSig(s)) return DecideIdOrName(c, n);
  }
  return false;
}


// ---- paragraph definitions ----

// The nearest definition with the reference's identifier before the reference.
const cdrecord_info* ReferencedDefinition(const cdrecord_info* reference) {
  uint16_t id = 0;
  if (!Read16(reference, 2, &id)) return nullptr;
  for (const cdrecord_info* m = reference->previous; m != nullptr; m = m->previous) {
    uint16_t defId = 0;
    if (m->signature == kPabDefinition && Read16(m, 4, &defId) && defId == id) return m;
  }
  return nullptr;
}

// The definition of the item's first paragraph, seen from its first record: the reference of that paragraph
// (before the first CDPARAGRAPH) leads to it; without one, a first record that is a definition is its own.
const cdrecord_info* FirstParagraphDefinition(const cdrecord_info* first) {
  for (const cdrecord_info* n = first; n != nullptr && n->signature != kParagraph; n = n->next)
    if (n->signature == kPabReference) return ReferencedDefinition(n);
  return first->signature == kPabDefinition ? first : nullptr;
}

// The paragraph's definition: from a CDPARAGRAPH or CDPABREFERENCE the first definition or reference of the
// paragraph, a reference leading back to the definition with its identifier (looked up among the definitions the
// run has walked: none lies between the record and the reference). A CDPABDEFINITION elsewhere is its own. The
// item's first record stands for the first paragraph.
const cdrecord_info* ParagraphDefinition(const cdrecord_info* node, const chunkrun_info* run) {
  const uint16_t sig = node->signature;
  if (sig != kParagraph && sig != kPabReference) {
    if (run->record_counter == 1) return FirstParagraphDefinition(node);
    return sig == kPabDefinition ? node : nullptr;
  }
  for (const cdrecord_info* n = node; n != nullptr; n = n->next) {
    if (n != node && n->signature == kParagraph) return nullptr;
    if (n->signature == kPabDefinition) return n;
    if (n->signature == kPabReference) {
      if (run->scan != nullptr && run->scan->definitions_walked) {
        uint16_t id = 0;
        if (!Read16(n, 2, &id)) return nullptr;
        auto it = run->scan->definitions.find(id);
        return it != run->scan->definitions.end() ? it->second : nullptr;
      }
      return ReferencedDefinition(n);
    }
  }
  return nullptr;
}

bool IsFieldOfRichTextType(const cdrecord_info* n) {
  uint16_t type = 0;
  return n != nullptr && Read16(n, 6, &type) && (type == 1 || type == 25);
}

// The per-kind rules that look around the record. False: the record begins nothing.
bool KindRulesAllow(const chunkdef_info* c, const cdrecord_info* node, uint16_t sig, uint16_t prev,
                    chunkrun_info* run) {
  const int kind = c->kind;
  if (kind == CHUNK_RTFIELD) {
    const cdrecord_info* field = nullptr;
    if (sig == kBegin && BegunSignature(node) == kField) {
      field = FindInBracket(node, kField);
    } else if (sig == kField) {
      if (run->begin_depth > 0 && TopOfBeginStack(run) == kField) return false;  // its CDBEGIN counted it
      field = node;
    }
    return IsFieldOfRichTextType(field);
  }
  if (IsParagraphFamilyKind(kind)) {
    if (sig == kPabReference && (prev == kParagraph || prev == kPabDefinition || prev == kPabHide)) return false;
    if (sig == kPabDefinition && prev == kParagraph) return false;
    if (sig == kPabDefinition && (node->next == nullptr || node->next->signature == kStyleName)) return false;
    if (run->block_flag && sig != kTextProperties) return false;
  }
  if (kind == CHUNK_PARAGRAPHLIST || kind == CHUNK_BULLETLIST || kind == CHUNK_NUMBERLIST ||
      kind == CHUNK_PAGEBREAK) {
    const cdrecord_info* def = ParagraphDefinition(node, run);
    uint16_t flags = 0;
    if (def == nullptr || !Read16(def, 62, &flags)) return false;
    switch (kind) {
      case CHUNK_PARAGRAPHLIST:
        if ((flags & (kPabFlagBullet | kPabFlagNumbered)) == 0) return false;
        break;
      case CHUNK_BULLETLIST:
        if ((flags & kPabFlagBullet) == 0) return false;
        break;
      case CHUNK_NUMBERLIST:
        if ((flags & kPabFlagNumbered) == 0) return false;
        break;
      default:  // PageBreak
        if (sig != kParagraph || (flags & kPabFlagPageBreak) == 0) return false;
        break;
    }
  }
  if (kind == CHUNK_TEXTPARAGRAPH || kind == CHUNK_PRESECTIONPARAGRAPH || kind == CHUNK_PRETABLEPARAGRAPH ||
      kind == CHUNK_PRERTFIELDPARAGRAPH) {
    // Between the paragraph's reference (the first at or after the record, within the paragraph) and the next one.
    const cdrecord_info* ref = node;
    while (ref != nullptr && ref->signature != kPabReference) {
      if (ref != node && ref->signature == kParagraph) return false;
      ref = ref->next;
    }
    if (ref == nullptr) return false;
    bool found = false;
    for (const cdrecord_info* n = ref->next; n != nullptr && n->signature != kPabReference && !found; n = n->next) {
      const uint16_t s = n->signature;
      if (kind == CHUNK_TEXTPARAGRAPH) {
        found = IsTextRunRecord(s) && n->length >= 9;
      } else if (kind == CHUNK_PRESECTIONPARAGRAPH) {
        uint16_t type = 0;
        found = (s == kV4HotspotBegin || s == kHotspotBegin) && Read16(n, 4, &type) &&
                (type == 7 || type == 12 || type == 13);
      } else if (kind == CHUNK_PRETABLEPARAGRAPH) {
        found = s == kPreTableBegin || s == kTableBegin;
      } else if (s == kField) {  // PreRTFieldParagraph: the first field decides
        if (!IsFieldOfRichTextType(n)) return false;
        found = true;
      }
    }
    if (!found) return false;
  }
  if (IsTextKind(kind)) {
    const bool textRecord = IsTextRunRecord(sig) || (sig == kBegin && IsTextRunRecord(BegunSignature(node)));
    if (textRecord && IsTextEffectRecord(prev)) return false;  // the effect record began it
  }
  if (kind == CHUNK_NONBLANKTEXT) {
    const cdrecord_info* n = node;
    for (; n != nullptr; n = n->next) {
      const uint16_t s = n->signature;
      if (IsTextRunRecord(s) || IsTableCellRecord(s) || s == kHotspotEnd || s == kV4HotspotEnd || s == kV5HotspotEnd ||
          s == kPabReference)
        break;
    }
    if (n == nullptr || !IsTextRunRecord(n->signature) || n->length <= 8) return false;
  }
  if (kind == CHUNK_TABLE && IsTableBeginRecord(sig) && run->pending_table) return false;
  return true;
}

bool PlainAscii(std::string_view text) {
  for (const char ch : text)
    if (static_cast<uint8_t>(ch) < 0x20 || static_cast<uint8_t>(ch) >= 0x80) return false;
  return true;
}

// A quoted text's comparison with a text run, without regard to case in every script (accents count): equals (1),
// starts (2), ends (3) or contains (4). Texts of plain ASCII compare byte by byte; others character by character
// through the platform's text comparison, so that "ÉCLAIR" finds "éclair" and "ΑΘΗΝΑ" "αθηνα".
bool TextQualifierMatch(std::string_view text, std::string_view quoted, int16_t qualifier) {
  if (quoted.empty() || text.size() > 0xFFFF || quoted.size() > 0xFFFF || (PlainAscii(text) && PlainAscii(quoted))) {
    switch (qualifier) {
      case CHUNK_QUAL_EQUALS: return EqualsNoCase(text, quoted);
      case CHUNK_QUAL_STARTS: return StartsNoCase(text, quoted);
      case CHUNK_QUAL_ENDS: return EndsNoCase(text, quoted);
      default: return ContainsNoCase(text, quoted);
    }
  }
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  const auto find = [&](size_t from, uint16_t* matched) {
    return FindWildcardText(text.data() + from, static_cast<uint16_t>(text.size() - from), quoted.data(),
                            static_cast<uint16_t>(quoted.size()), 0, 0, 1, 0, 0, matched, lmbcs);
  };
  uint16_t matched = 0;
  int32_t at = find(0, &matched);
  switch (qualifier) {
    case CHUNK_QUAL_EQUALS: return at == 0 && matched == text.size();
    case CHUNK_QUAL_STARTS: return at == 0;
    case CHUNK_QUAL_SUBSTR: return at >= 0;
    default: break;
  }
  // Ends: the matches from each character on, until one ends where the text ends.
  for (size_t from = 0; at >= 0;) {
    const size_t start = from + static_cast<size_t>(at);
    if (start + matched == text.size()) return true;
    uint16_t step = 1;
    if (NotesCharBytes(lmbcs, text.data() + start, static_cast<uint16_t>(text.size() - start), 1, &step) != NOERROR ||
        step == 0)
      step = 1;
    from = start + step;
    if (from >= text.size()) break;
    at = find(from, &matched);
  }
  return false;
}

// The qualifier's test on a text record.
bool QualifierAccepts(const chunkdef_info* c, const cdrecord_info* textNode) {
  TextRun t;
  if (!TextOf(textNode, &t)) return false;
  switch (c->qualifier) {
    case CHUNK_QUAL_EQUALS:
    case CHUNK_QUAL_STARTS:
    case CHUNK_QUAL_ENDS:
    case CHUNK_QUAL_SUBSTR:
      return TextQualifierMatch(t.View(), NoCaseView(c->text), c->qualifier);
    case CHUNK_QUAL_FONT:
    case CHUNK_QUAL_NOTFONT: {
      FONTID font;
      std::memcpy(&font, textNode->data + 4, sizeof font);
      fontspec_info spec;
      fontspecflags_info flags;
      static_assert(sizeof(spec) <= sizeof(c->font_spec) && sizeof(flags) <= sizeof(c->font_mask));
      std::memcpy(&spec, c->font_spec, sizeof spec);
      std::memcpy(&flags, c->font_mask, sizeof flags);
      const bool match = MatchFontSpec(font, spec, flags) != 0;
      return c->qualifier == CHUNK_QUAL_FONT ? match : !match;
    }
    default:
      return false;
  }
}

bool TextStartsWithPattern(const cdrecord_info* textNode, const char* const (&patterns)[2]) {
  TextRun t;
  if (!TextOf(textNode, &t)) return false;
  for (const char* p : patterns)
    if (p != nullptr && StartsNoCase(t.View(), p)) return true;
  return false;
}
bool TextEndsWithPattern(const cdrecord_info* textNode, const char* const (&patterns)[2]) {
  TextRun t;
  if (!TextOf(textNode, &t)) return false;
  for (const char* p : patterns)
    if (p != nullptr && EndsNoCase(t.View(), p)) return true;
  return false;
}

// Records that belong to a graphic.
bool IsGraphicPart(const cdrecord_info* n) {
  const uint16_t s = n->signature;
  if (s >= 0x95 && s <= 0xA0) return true;
  switch (s) {
    case 0x52: case 0x7C: case 0x7D: case 0xFF75: case 0xFF76: case kIdName: case 0xFFC4: case 0xFFCA:
    case 0xFFF2: case kMapElement: case kAreaElement: case 0xFFF6: case 0xFFF8: case 0xFFF9:
      return true;
    case kBegin:
    case kEnd: {
      const uint16_t begun = BegunSignature(n);
      return begun == kMapElement || begun == kAreaElement;
    }
    default:
      return false;
  }
}


}  // namespace

int ChunkInstanceWanted(const chunkdef_info* c, uint32_t u) {
  if (c->instance_count == 0) return 1;
  const uint32_t n = c->instance_count < kChunkMaxInstances ? c->instance_count : kChunkMaxInstances;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t start = c->instance_start[i];
    const uint32_t end = c->range_end[i];
    if (u == start || (end > start && u >= start && u <= end)) return 1;
  }
  return 0;
}

namespace {

// Step 3: the record to test. For a CDBEGIN (unless the clause is INSIDE) the record it brackets, whose signature
// must be one of the kind's wrapped signatures; any other record is tested itself.
bool ChooseTestedRecord(const chunktype_info* type, const cdrecord_info* node, uint16_t sig, bool inside,
                        const cdrecord_info** tested, uint16_t* testedSig) {
  *tested = node;
  *testedSig = sig;
  if (sig != kBegin || inside) return true;
  const uint16_t begun = BegunSignature(node);
  if (!IsSignatureIn(type->wrapped, begun)) return false;
  const cdrecord_info* f = FindInBracket(node, begun);
  if (f == nullptr) f = node->next;
  if (f == nullptr) return false;
  *tested = f;
  *testedSig = f->signature;
  return true;
}

// Steps 5 to 9: whether an element of the clause's kind begins at the record (before it is counted).
bool ElementBegins(const chunkdef_info* c, const chunktype_info* type, const cdrecord_info* node, uint16_t sig,
                   uint16_t prev, const cdrecord_info* tested, uint16_t testedSig, chunkrun_info* run) {
  const int kind = c->kind;
  // A record inside a CDBEGIN that began an element of the kind was counted with its CDBEGIN.
  if (sig != kBegin && run->begin_depth > 0 && IsSignatureIn(type->begin, TopOfBeginStack(run))) return false;

  // Begin signature (any record for Record; the item's first record begins paragraph 1).
  const bool firstParagraph = IsParagraphFamilyKind(kind) && run->record_counter == 1;
  if (kind != CHUNK_RECORD && !firstParagraph && !IsSignatureIn(type->begin, testedSig)) return false;

  if (!KindRulesAllow(c, node, sig, prev, run)) return false;

  // Row and Column count only cells of the table their Table clause matched.
  if ((kind == CHUNK_ROW || kind == CHUNK_COLUMN) && IsTableCellRecord(testedSig)) {
    const chunkdef_info* table = c->run_prev;
    if (table != nullptr && table->snap_table_level > 0 &&
        run->table_level != static_cast<int32_t>(table->snap_table_level))
      return false;
  }

  // Type, reject and accept tests on the tested record.
  if (type->type_count > 0) {
    uint16_t v = 0;
    if (!Read16(tested, type->type_position, &v) || !IsValueInList(type->type_values, type->type_count, v))
      return false;
  }
  if (kind == CHUNK_ACTIONHOTSPOT) {
    uint32_t flags = 0;
    if (!Read32(tested, 6, &flags) || (flags & (kHotspotFormula | kHotspotScript)) == 0) return false;
  }
  if (type->reject_count > 0) {
    uint32_t flags = 0;
    if (!Read32(tested, type->reject_position, &flags)) return false;
    for (int i = 0; i < type->reject_count && i < 3; ++i)
      if (flags & type->reject_masks[i]) return false;
  }
  if (type->accept_count > 0) {
    uint32_t flags = 0;
    if (!Read32(tested, type->accept_position, &flags)) return false;
    bool any = false;
    for (int i = 0; i < type->accept_count && i < 3; ++i)
      if (flags & type->accept_masks[i]) any = true;
    if (!any) return false;
  }

  // Qualifier and text tests.
  const bool hasText = c->text_given != 0 && c->text != nullptr;
  if (hasText && (c->qualifier == CHUNK_QUAL_ID || c->qualifier == CHUNK_QUAL_NAME)) {
    if (!MatchIdOrName(c, node, run)) return false;
  } else if ((hasText && c->qualifier != CHUNK_QUAL_NONE) || type->begin_text[0] != nullptr) {
    const bool quoted = hasText && c->qualifier != CHUNK_QUAL_NONE;
    const bool local = kind == CHUNK_TEXT || kind == CHUNK_STYLIZEDTEXT || kind == CHUNK_NONBLANKTEXT || !quoted;
    const cdrecord_info* textNode =
        local ? LocalTextRecord(node) : ForwardTextRecord(node, IsParagraphFamilyKind(kind), run);
    if (textNode == nullptr) return false;
    if (quoted ? !QualifierAccepts(c, textNode) : !TextStartsWithPattern(textNode, type->begin_text)) return false;
  }
  return true;
}

void NoteHighest(const chunkdef_info* c, chunkrun_info* run) {
  if (c->run_next == nullptr && c->instance_counter > run->highest_last) run->highest_last = c->instance_counter;
}

// Counts the element that begins at the current record, once per record.
void CountOnce(chunkdef_info* c, chunkrun_info* run) {
  if (run->record_counter != 0 && c->counted_record == run->record_counter) return;
  c->instance_counter += 1;
  c->counted_record = run->record_counter;
  NoteHighest(c, run);
}

}  // namespace

void CountChunkElement(chunkdef_info* c, const cdrecord_info* node, uint16_t sig, uint16_t prev, chunkrun_info* run) {
  if (c == nullptr || node == nullptr || run == nullptr) return;
  if (c->kind == CHUNK_ROW || c->kind == CHUNK_COLUMN) return;
  if (run->record_counter != 0 && c->counted_record == run->record_counter) return;
  const chunktype_info* type = GetChunkType(c->kind);
  if (type == nullptr) return;
  if (sig == kHotspotBegin && prev == kV4HotspotBegin) return;
  const cdrecord_info* tested = nullptr;
  uint16_t testedSig = 0;
  if (!ChooseTestedRecord(type, node, sig, c->relation == CHUNK_REL_INSIDE, &tested, &testedSig)) return;
  if (!ElementBegins(c, type, node, sig, prev, tested, testedSig, run)) return;
  CountOnce(c, run);
}

int MatchChunkBegin(chunkdef_info* c, const cdrecord_info* node, uint16_t sig, uint16_t prev, uint32_t* single,
                    chunkrun_info* run) {
  if (single != nullptr) *single = 0;
  if (c == nullptr || node == nullptr || run == nullptr) return 0;
  run->began_element = 0;
  const chunktype_info* type = GetChunkType(c->kind);
  if (type == nullptr) return 0;
  const int kind = c->kind;
  const bool inside = c->relation == CHUNK_REL_INSIDE;

  // A CDHOTSPOTBEGIN right after a CDV4HOTSPOTBEGIN is the same hotspot.
  if (sig == kHotspotBegin && prev == kV4HotspotBegin) return 0;

  // The record to test: the record a CDBEGIN brackets, unless the clause is INSIDE.
  const cdrecord_info* tested = nullptr;
  uint16_t testedSig = 0;
  if (!ChooseTestedRecord(type, node, sig, inside, &tested, &testedSig)) return 0;

  // Inside a container already seen: every record that is not one of the container's own records.
  bool containerTest = inside && c->container;
  if (!containerTest && kind == CHUNK_ROW && c->relation == CHUNK_REL_CONTAINS && c->run_next != nullptr &&
      c->run_next->kind == CHUNK_COLUMN && c->run_next->container)
    containerTest = true;
  if (containerTest) {
    if (!KindRulesAllow(c, node, sig, prev, run)) return 0;
    uint16_t s = testedSig;
    if (sig == kBegin || sig == kEnd) {
      s = BegunSignature(node);
    } else if (run->begin_depth > 0 && !IsSignatureIn(type->begin, TopOfBeginStack(run))) {
      s = TopOfBeginStack(run);
    }
    return IsSignatureIn(type->content, s) ? 0 : 1;
  }

  if (!ElementBegins(c, type, node, sig, prev, tested, testedSig, run)) return 0;

  // Counting: only elements that passed every test above; Row and Column take the cell's index.
  if (kind == CHUNK_ROW || kind == CHUNK_COLUMN) {
    uint8_t index = 0;
    if (!IsTableCellRecord(testedSig) || !Read8(tested, type->instance_byte, &index)) return 0;
    c->instance_counter = static_cast<uint32_t>(index) + 1;
    c->counted_record = run->record_counter;
    NoteHighest(c, run);
  } else {
    CountOnce(c, run);
  }
  if (!ChunkInstanceWanted(c, c->instance_counter)) return 0;
  c->element_instance = c->instance_counter;

  if (single != nullptr) {
    *single = sig != kBegin ? type->single : 0;
    if (IsTextKind(kind) && IsTextEffectRecord(testedSig)) *single = 0;
  }
  if (kind == CHUNK_STYLIZEDTEXT) {
    const cdrecord_info* textNode = LocalTextRecord(node);
    if (textNode != nullptr && textNode->data != nullptr && textNode->length >= 8)
      std::memcpy(c->run_font, textNode->data + 4, sizeof c->run_font);
  }

  // INSIDE: the container's own records are not inside it; seeing one opens the container.
  if (inside && IsSignatureIn(type->content, testedSig)) {
    c->container = 1;
    return 0;
  }
  run->began_element = 1;
  return 1;
}

int MatchChunkEnd(chunkdef_info* c, const cdrecord_info* node, uint16_t sig, uint16_t prev, uint32_t* wanted,
                  uint32_t* reopen, int beganHere, chunkrun_info* run) {
  uint32_t wantedValue = 0, reopenValue = 0;
  if (wanted == nullptr) wanted = &wantedValue;
  if (reopen == nullptr) reopen = &reopenValue;
  *wanted = 0;
  *reopen = 0;
  if (c == nullptr || node == nullptr || run == nullptr) return 0;
  const chunktype_info* type = GetChunkType(c->kind);
  if (type == nullptr) return 0;
  const int kind = c->kind;

  if (sig == kHotspotBegin && prev == kV4HotspotBegin) return 0;

  // Text runs: a text effect and the text after it are one run; an effect after a text ends the run.
  if (kind == CHUNK_TEXT || kind == CHUNK_STYLIZEDTEXT || kind == CHUNK_NONBLANKTEXT) {
    if (sig == kText && prev == kTextEffect) return 0;
    if (sig == kTextEffect && prev == kText) {
      *reopen = 1;
      return 1;
    }
  }

  // Kinds with end patterns end only at a text that ends with one of them.
  if (type->end_text[0] != nullptr) {
    const cdrecord_info* textNode = LocalTextRecord(node);
    if (textNode == nullptr || !TextEndsWithPattern(textNode, type->end_text)) return 0;
  }

  // Inside a CDBEGIN that began an element of the kind only an INSIDE clause ends, on an end signature.
  if (run->begin_depth > 0 && IsSignatureIn(type->begin, TopOfBeginStack(run))) {
    if (c->relation != CHUNK_REL_INSIDE) return 0;
    const uint16_t s = sig == kEnd ? BegunSignature(node) : sig;
    if (!IsSignatureIn(type->end, s) && !IsSignatureIn(type->end, sig)) return 0;
  }

  bool oleBracketEnd = false;
  if (sig == kEnd) {
    const uint16_t begun = BegunSignature(node);
    if (kind == CHUNK_OLEOBJECT) {
      if (begun != kOleBegin && !IsSignatureIn(type->end, begun)) return 0;
      oleBracketEnd = begun == kOleBegin;
    } else if (kind == CHUNK_GRAPHIC) {
      const cdrecord_info* next = node->next;
      if (begun == kGraphic && next != nullptr && next->signature == kBegin &&
          (BegunSignature(next) == kMapElement || BegunSignature(next) == kAreaElement))
        return 0;
      if (begun != kGraphic) *reopen = 1;
    } else if (!IsSignatureIn(type->end, begun)) {
      return 0;
    }
  }

  // Text runs of one font, and raw text: the first record that is not a text (or a text in another font).
  if (kind == CHUNK_STYLIZEDTEXT || kind == CHUNK_RAWTEXT) {
    if (!IsTextRunRecord(sig)) return 1;
    if (kind == CHUNK_STYLIZEDTEXT && node->data != nullptr && node->length >= 8 &&
        std::memcmp(node->data + 4, c->run_font, sizeof c->run_font) != 0)
      return 1;
    return 0;
  }

  // Row: a cell of column 0 at the table's level, or a table end. Column: the next cell there, or a table end.
  if (kind == CHUNK_ROW || kind == CHUNK_COLUMN) {
    if (IsTableEndRecord(sig)) return 1;
    if (!IsTableCellRecord(sig)) return 0;
    const chunkdef_info* table = c->run_prev;
    const int32_t level = static_cast<int32_t>(
        table != nullptr && table->snap_table_level > 0 ? table->snap_table_level : c->snap_table_level);
    if (run->table_level != level) return 0;
    if (kind == CHUNK_COLUMN) return 1;
    uint8_t column = 0;
    return Read8(node, 3, &column) && column == 0 ? 1 : 0;
  }

  if (kind == CHUNK_GRAPHIC) {
    if (sig == kEnd) {
      if (IsGraphicPart(node)) {
        *reopen = 0;
        return 0;
      }
    } else if (sig == kGraphic) {
      if (beganHere) return 0;
      *reopen = 1;
    } else if (IsGraphicPart(node)) {
      return 0;
    } else {
      *reopen = 1;
    }
  } else if (IsParagraphFamilyKind(kind)) {
    // Every paragraph kind ends at the next paragraph (or table structure), with no instance test.
    if (beganHere) return 0;
    if (MayEndParagraphElement(sig)) {
      if (sig == kParagraph || (sig == kPabReference && prev != kParagraph && prev != kPabDefinition) ||
          IsTableBeginRecord(sig) || IsTableCellRecord(sig) || IsTableEndRecord(sig) || sig == kPreTableBegin) {
        *reopen = 1;
        return 1;
      }
      uint16_t flags = 0;
      if (sig == kTextProperties && Read16(node, 6, &flags) && (flags & 0x0002)) return 1;
    }
    // The paragraph before a section also ends where the section begins.
    if (kind != CHUNK_PRESECTIONPARAGRAPH) return 0;
    bool ends = IsSignatureIn(type->end, sig);
    if (!ends && sig == kEnd) ends = IsSignatureIn(type->end, BegunSignature(node));
    if (!ends) return 0;
    *reopen = type->reopen;
  } else if (kind != CHUNK_RECORD) {
    bool ends = IsSignatureIn(type->end, sig) || oleBracketEnd;
    if (!ends && sig == kEnd) ends = IsSignatureIn(type->end, BegunSignature(node));
    if (!ends) return 0;
    *reopen = type->reopen;
  }

  // The element that ends is the one the clause saw begin (nested elements may have raised the counter since).
  if (!ChunkInstanceWanted(c, c->element_instance)) {
    *reopen = 0;
    return 0;
  }
  *wanted = 1;
  return 1;
}

chunkscan_info* NewChunkScan() { return new (std::nothrow) chunkscan_info(); }

void FreeChunkScan(chunkscan_info* scan) { delete scan; }

void NoteChunkScanRecord(chunkscan_info* scan, const cdrecord_info* node) {
  if (scan == nullptr || node == nullptr) return;
  scan->definitions_walked = true;
  uint16_t id = 0;
  if (node->signature == kPabDefinition && Read16(node, 4, &id)) scan->definitions[id] = node;
}
