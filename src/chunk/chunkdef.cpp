// Parser and printer of the chunk-definition language, and the kind-name lookups.
#include "chunk/chunkdef.h"
#include "platform/text/charset.h"
#include "session/nocase.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

// The index is the kind number: GetChunkKindName indexes with a kind and the two finders return
// the index they matched, so the order has to agree with the CHUNK_ constants. A name printed from
// here must also begin with a word of kKindWords to be read back, as "LayoutRegion" does with
// "LAYOUT" and "Ignored" with "IGNORE".
const char* const chunk_kind_names[kChunkKindCount] = {
    "Everything",   "Table",          "Hotspot",       "Button",        "Section",
    "Row",          "Column",         "File",          "Doclink",       "Text",
    "StylizedText", "RawText",        "Record",        "OleObject",     "Anchor",
    "Graphic",      "Hyperlink",      "ActionHotspot", "Popup",         "Field",
    "Event",        "Paragraph",      "XML",           "Subform",       "ComputedText",
    "HTML",         "XHTML",          "HR",            "PassthruHTML",  "Layer",
    "LayoutRegion", "URLLink",        "ImageMap",      "GraphicHotspot", "Ignored",
    "NonBlankText", "ParagraphList",  "DelimitedHTML", "PageBreak",     "TaggedText",
    "TextParagraph", "BulletList",    "NumberList",    "PreSectionParagraph", "PreTableParagraph",
    "PreRTFieldParagraph", "RTField",
};

namespace {

// Changes only a to z and replaces one byte by one byte, so an offset into the upper-cased copy is
// the same offset in the caller's text.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }

// Bytes of the LMBCS character at p, before end (at least 1): a group byte and the bytes it takes count as one
// character, so that a byte inside another script's letter is never taken for a quote or a ";".
size_t CharLength(const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (b == 0 || b >= 0x20) return 1;
  uint16_t n = 0;
  // The API takes a 16-bit length; a longer remainder is capped instead of wrapping round.
  const auto avail = static_cast<uint16_t>(std::min<size_t>(static_cast<size_t>(end - p), 0xFFFE));
  // A failed or zero answer counts as one byte, so that the loops stepping by this length still
  // move forward.
  if (NotesCharBytes(NotesGetLmbcsCharset(), p, avail, 1, &n) != 0 || n == 0) return 1;
  return std::min<size_t>(n, static_cast<size_t>(end - p));
}

// True when the upper-cased range [p, end) begins with `word` (upper-case).
bool RangeStartsWith(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  // The length test keeps memcmp inside the range. Nothing is checked behind the word, so "TABLES"
  // begins with "TABLE" and is accepted as such.
  if (static_cast<size_t>(end - p) < n) return false;
  return std::memcmp(p, word, n) == 0;
}

// One spelling of a kind. Several words may share a kind ("HORIZONTALRULE" and "HR"), and a word
// that begins with another must stand before it: with "TEXT" ahead of "TEXTPARAGRAPH" the longer
// one could not be reached.
struct KindWord {
  const char* word;  // upper-case
  int16_t kind;
};

// The kind words in the order they are tested; a longer word is recognised as the first listed word it begins with.
constexpr KindWord kKindWords[] = {
    {"EVERYTHING", CHUNK_EVERYTHING},
    {"TABLE", CHUNK_TABLE},
    {"HOTSPOT", CHUNK_HOTSPOT},
    {"COLUMN", CHUNK_COLUMN},
    {"ROW", CHUNK_ROW},
    {"BUTTON", CHUNK_BUTTON},
    {"SECTION", CHUNK_SECTION},
    {"DOCLINK", CHUNK_DOCLINK},
    {"FILE", CHUNK_FILE},
    {"RECORD", CHUNK_RECORD},
    {"STYLIZEDTEXT", CHUNK_STYLIZEDTEXT},
    {"RAWTEXT", CHUNK_RAWTEXT},
    {"OLEOBJECT", CHUNK_OLEOBJECT},
    {"ANCHOR", CHUNK_ANCHOR},
    {"GRAPHICHOTSPOT", CHUNK_GRAPHICHOTSPOT},
    {"GRAPHIC", CHUNK_GRAPHIC},
    {"HYPERLINK", CHUNK_HYPERLINK},
    {"POPUP", CHUNK_POPUP},
    {"ACTIONHOTSPOT", CHUNK_ACTIONHOTSPOT},
    {"FIELD", CHUNK_FIELD},
    {"EVENT", CHUNK_EVENT},
    {"PARAGRAPHLIST", CHUNK_PARAGRAPHLIST},
    {"BULLETLIST", CHUNK_BULLETLIST},
    {"NUMBERLIST", CHUNK_NUMBERLIST},
    {"PRESECTIONPARAGRAPH", CHUNK_PRESECTIONPARAGRAPH},
    {"PRETABLEPARAGRAPH", CHUNK_PRETABLEPARAGRAPH},
    {"PARAGRAPH", CHUNK_PARAGRAPH},
    {"XML", CHUNK_XML},
    {"HTML", CHUNK_HTML},
    {"XHTML", CHUNK_XHTML},
    {"SUBFORM", CHUNK_SUBFORM},
    {"COMPUTEDTEXT", CHUNK_COMPUTEDTEXT},
    {"HORIZONTALRULE", CHUNK_HR},
    {"HR", CHUNK_HR},
    {"PASSTHRUHTML", CHUNK_PASSTHRUHTML},
    {"LAYER", CHUNK_LAYER},
    {"LAYOUT", CHUNK_LAYOUTREGION},
    {"URLLINK", CHUNK_URLLINK},
    {"IMAGEHOTSPOT", CHUNK_GRAPHICHOTSPOT},
    {"IMAGEMAP", CHUNK_IMAGEMAP},
    {"IGNORE", CHUNK_IGNORED},
    {"DELIMITEDHTML", CHUNK_DELIMITEDHTML},
    {"PAGEBREAK", CHUNK_PAGEBREAK},
    {"RTFIELD", CHUNK_RTFIELD},
    {"PRERTFIELDPARAGRAPH", CHUNK_PRERTFIELDPARAGRAPH},
    {"TEXTPARAGRAPH", CHUNK_TEXTPARAGRAPH},
    {"TEXT", CHUNK_TEXT},
    {"NONBLANKTEXT", CHUNK_NONBLANKTEXT},
    {"TAGGEDTEXT", CHUNK_TAGGEDTEXT},
};

struct RelationWord {
  const char* word;
  int16_t relation;
};

// Tested as prefixes, which is how "STARTS WITH" matches "START" and "ENDS WITH" matches "END".
// The word WITH is skipped separately in ParseClause.
constexpr RelationWord kRelationWords[] = {
    {"CONTAINS", CHUNK_REL_CONTAINS}, {"INSIDE", CHUNK_REL_INSIDE}, {"OUTSIDE", CHUNK_REL_OUTSIDE},
    {"BEFORE", CHUNK_REL_BEFORE},     {"AFTER", CHUNK_REL_AFTER},   {"START", CHUNK_REL_START},
    {"END", CHUNK_REL_END},
};

struct QualifierWord {
  const char* word;
  int16_t qualifier;
};

// Also prefixes: the printed form "Substring" reads back through "SUBSTR".
constexpr QualifierWord kQualifierWords[] = {
    {"STARTS", CHUNK_QUAL_STARTS}, {"ENDS", CHUNK_QUAL_ENDS}, {"SUBSTR", CHUNK_QUAL_SUBSTR},
    {"ID", CHUNK_QUAL_ID},         {"NAME", CHUNK_QUAL_NAME}, {"FONT", CHUNK_QUAL_FONT},
    {"NOTFONT", CHUNK_QUAL_NOTFONT},
};

// Leading decimal number of [p, end) after blanks; saturates instead of overflowing. 0 when there is none.
uint32_t ReadNumber(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  // 64 bits hold UINT32_MAX * 10 + 9, so the clamp after each digit comes before any wrap:
  // "99999999999" gives 4294967295.
  uint64_t value = 0;
  for (; p < end && IsDigit(*p); ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) value = UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

// Fills the instance entries of a clause from the instance text [p, end). False when there are more than 100.
bool ParseInstances(chunkdef_info* clause, const char* p, const char* end) {
  // No instance text means the first instance, so a clause that ends after its quoted text selects
  // instance 1.
  if (p >= end) {
    clause->instance_count = 1;
    clause->instance_start[0] = 1;
    return true;
  }
  // A star anywhere in the instance text overrides the numbers around it. A count of 0 stands for
  // all instances, and PrintChunkDefinition writes it as "*" again.
  if (std::memchr(p, '*', static_cast<size_t>(end - p)) != nullptr) {
    clause->instance_count = 0;
    return true;
  }
  uint32_t count = 0;
  const char* piece = p;
  while (true) {
    const char* pieceEnd = piece;
    while (pieceEnd < end && *pieceEnd != ',') ++pieceEnd;
    // Tested before the entry is written, so the 101st piece fails without touching the arrays.
    if (count >= kChunkMaxInstances) return false;
    clause->instance_start[count] = ReadNumber(piece, pieceEnd);
    // 0 marks an entry without a range. "2,5-7" gives starts 2 and 5, range ends 0 and 7, and a
    // count of 2.
    clause->range_end[count] = 0;
    if (pieceEnd - piece > 1) {
      // The search begins at the piece's second byte, so a dash in first place does not make a
      // range.
      const char* dash = static_cast<const char*>(std::memchr(piece + 1, '-', static_cast<size_t>(pieceEnd - piece - 1)));
      if (dash) clause->range_end[count] = ReadNumber(dash + 1, pieceEnd);
    }
    ++count;
    if (pieceEnd >= end) break;
    piece = pieceEnd + 1;
  }
  clause->instance_count = count;
  return true;
}

// Accepts a null clause, which is what the first clause of a definition has before it when the
// caller gives no previous one.
bool IsContains(const chunkdef_info* c, int16_t kind) {
  return c && c->relation == CHUNK_REL_CONTAINS && c->kind == kind;
}

// Parses one clause [b, e) of the upper-cased copy; `orig` is the caller's text at the same offsets.
bool ParseClause(const char* upper, const char* orig, size_t b, size_t e, const chunkdef_info* previous,
                 chunkdef_info* clause) {
  // Words are compared in the upper-cased copy, but character lengths are measured in `orig` at
  // the same offset: upper-casing may have changed a byte inside a multi-byte character.
  const char* base = upper;
  const char* end = upper + e;
  const char* s = upper + b;
  while (s < end && *s == ' ') ++s;

  const char* firstBlank = s;
  while (firstBlank < end && *firstBlank != ' ') firstBlank += CharLength(orig + (firstBlank - base), orig + e);
  if (firstBlank > end) firstBlank = end;
  const char* after;
  if (firstBlank == end) {
    // A clause of a single word is valid only for Everything. "Table" fails here, while "Table 1"
    // and "Contains Table" go on; a clause of blanks only fails too.
    if (!RangeStartsWith(s, end, "EVERYTHING")) return false;
    after = s;
  } else {
    after = firstBlank;
    while (after < end && *after == ' ') ++after;
  }

  const char* kindWord;
  bool everything = false;
  if (RangeStartsWith(s, end, "EVERYTHING")) {
    clause->relation = CHUNK_REL_EVERYTHING;
    kindWord = s;
    everything = true;
  } else {
    // Without a relation word the clause is a CONTAINS clause and its first word is the kind. With
    // one, the kind is looked for in the word after it.
    clause->relation = CHUNK_REL_CONTAINS;
    kindWord = s;
    for (const auto& rw : kRelationWords) {
      if (RangeStartsWith(s, end, rw.word)) {
        clause->relation = rw.relation;
        kindWord = after;
        break;
      }
    }
    if ((clause->relation == CHUNK_REL_START || clause->relation == CHUNK_REL_END) &&
        RangeStartsWith(kindWord, end, "WITH")) {
      // Steps over "WITH" and the character behind it, or to the clause's end when no more than
      // that is left, so that the pointer stays in range.
      kindWord = (end - kindWord > 5) ? kindWord + 5 : end;
      while (kindWord < end && *kindWord == ' ') ++kindWord;
    }
  }

  bool kindFound = false;
  for (const auto& kw : kKindWords) {
    if (RangeStartsWith(kindWord, end, kw.word)) {
      clause->kind = kw.kind;
      kindFound = true;
      break;
    }
  }
  if (!kindFound) return false;

  if (clause->kind == CHUNK_COLUMN) {
    // A column needs a table or row clause directly before it, and a row needs a table or column
    // clause, each with the relation CONTAINS. "Table 1; Row 2; Column 3" passes; "Row 2" passes
    // only if `previous` supplies such a clause.
    if (!IsContains(previous, CHUNK_TABLE) && !IsContains(previous, CHUNK_ROW)) return false;
  } else if (clause->kind == CHUNK_ROW) {
    if (!IsContains(previous, CHUNK_TABLE) && !IsContains(previous, CHUNK_COLUMN)) return false;
  }

  if (everything) {
    // Whatever follows the word Everything is not looked at.
    clause->instance_count = 0;
    return true;
  }

  // Skips the rest of the kind word, including letters beyond the listed word, as in
  // "LAYOUTREGION".
  const char* p = kindWord;
  while (p < end && *p != ' ') p += CharLength(orig + (p - base), orig + (end - base));
  if (p > end) p = end;
  if (p == end) {
    static const char kOne[] = "1";
    return ParseInstances(clause, kOne, kOne + 1);
  }
  while (p < end && *p == ' ') ++p;

  const char* quote = nullptr;
  int16_t qualifier = CHUNK_QUAL_NONE;
  // A digit or star here starts the instance text, and no quoted text is looked for after it; a
  // text has to come before the numbers.
  if (p < end && (IsDigit(*p) || *p == '*')) {
    // instance text starts here
  } else if (p < end && IsQuote(*p)) {
    qualifier = CHUNK_QUAL_EQUALS;
    quote = p;
  } else {
    // An unlisted word in front of a quoted text counts as EQUALS. If no quote follows, the
    // qualifier falls back to NONE below and the scan has stopped at the instance text.
    qualifier = CHUNK_QUAL_EQUALS;
    for (const auto& qw : kQualifierWords) {
      if (RangeStartsWith(p, end, qw.word)) {
        qualifier = qw.qualifier;
        break;
      }
    }
    while (p < end && !IsDigit(*p) && *p != '*' && !IsQuote(*p)) p += CharLength(orig + (p - base), orig + (end - base));
    if (p > end) p = end;
    if (p < end && IsQuote(*p)) {
      quote = p;
    } else {
      qualifier = CHUNK_QUAL_NONE;
    }
  }

  // Example: in `Text Substr "abc" 2-3` the quote is found after SUBSTR, the text becomes abc, and
  // "2-3" is left for ParseInstances.
  if (quote) {
    char q = *quote;
    const char* t = quote + 1;
    const char* te = t;
    while (te < end && *te != q) te += CharLength(orig + (te - base), orig + (end - base));
    if (te > end) te = end;
    // A character the quote or the clause's end cuts short is left out: the text holds whole characters only. (The
    // definition's terminating NUL is looked at too, so that a group byte at its very end counts as cut short.)
    const char* whole = orig + std::strlen(orig) + 1;
    const char* kept = t;
    while (kept < te) {
      const size_t l = CharLength(orig + (kept - base), whole);
      if (kept + l > te) break;
      kept += l;
    }
    size_t n = static_cast<size_t>(kept - t);
    char* copy = new (std::nothrow) char[n + 1];
    if (!copy) return false;
    // Copied from the caller's text, not from the upper-cased copy, so the case is kept. The
    // clause owns the copy and FreeChunkDefinition deletes it.
    std::memcpy(copy, orig + (t - base), n);
    copy[n] = '\0';
    clause->text = copy;
    // Set for an empty quoted text as well, which sets it apart from a clause without text.
    clause->text_given = 1;
    clause->qualifier = qualifier;
    // The closing quote may be missing; then the text runs to the clause's end and the instance
    // defaults to 1.
    p = te;
    if (p < end) ++p;
    while (p < end && *p == ' ') ++p;
  }
  return ParseInstances(clause, p, end);
}

// Appends text to a bounded output; remembers an overflow.
struct Printer {
  // `len` stays at or below size - 1, which leaves room for the NUL that PrintChunkDefinition
  // adds.
  char* out;
  size_t size;
  size_t len = 0;
  bool overflow = false;

  void Put(const char* s) { Put(s, std::strlen(s)); }
  void Put(const char* s, size_t n) {
    // After the first overflow nothing more is added, so the output is an unbroken beginning of
    // the full text.
    if (overflow) return;
    if (size == 0 || len + n > size - 1) {
      // Copies the part that still fits: with size 8 and len 6 one byte is taken.
      size_t room = size ? size - 1 - len : 0;
      if (room) std::memcpy(out + len, s, room);
      len += room;
      overflow = true;
      return;
    }
    std::memcpy(out + len, s, n);
    len += n;
  }
  void PutNumber(uint32_t v) {
    char buf[16];
    int i = 15;
    buf[i] = '\0';
    // The digits are written from the back of the buffer, at most ten of them; the do loop makes 0
    // print as "0".
    do {
      buf[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    Put(buf + i, static_cast<size_t>(15 - i));
  }
};

// CONTAINS prints as nothing because the parser assumes it. "Error " begins no kind or relation
// word, so a text printed from an unknown relation is rejected when parsed.
const char* RelationText(int16_t relation) {
  switch (relation) {
    case CHUNK_REL_EVERYTHING: return "Everything";
    case CHUNK_REL_CONTAINS: return "";
    case CHUNK_REL_INSIDE: return "Inside ";
    case CHUNK_REL_OUTSIDE: return "Outside ";
    case CHUNK_REL_BEFORE: return "Before ";
    case CHUNK_REL_AFTER: return "After ";
    case CHUNK_REL_START: return "Starts With ";
    case CHUNK_REL_END: return "Ends With ";
    default: return "Error ";
  }
}

const char* QualifierText(int16_t qualifier) {
  switch (qualifier) {
    case CHUNK_QUAL_STARTS: return "Starts ";
    case CHUNK_QUAL_ENDS: return "Ends ";
    case CHUNK_QUAL_SUBSTR: return "Substring ";
    case CHUNK_QUAL_ID: return "ID ";
    case CHUNK_QUAL_NAME: return "Name ";
    case CHUNK_QUAL_FONT: return "Font ";
    case CHUNK_QUAL_NOTFONT: return "NotFont ";
    default: return "";
  }
}

}  // namespace

// Splits the text at ";" and parses each piece with the clause before it as context. The caller
// owns the list and releases it with FreeChunkDefinition; `previous` is only read and not linked
// in. Null is returned for a null or too long text, a bad clause, a failed allocation and a text
// without clauses, and `simple` then stays 1.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* /*session*/, const chunkdef_info* previous, const char* text,
                                    uint32_t* simple) {
  if (simple) *simple = 1;
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  if (len > kChunkDefinitionBufferSize - 1) return nullptr;

  char upper[kChunkDefinitionBufferSize];
  for (size_t i = 0; i < len; ++i) upper[i] = UpperAscii(text[i]);
  upper[len] = '\0';

  chunkdef_info* head = nullptr;
  chunkdef_info* tail = nullptr;
  uint32_t isSimple = 1;
  size_t pos = 0;
  while (pos <= len) {
    // Steps by whole characters of the original text, so a byte equal to ";" inside a multi-byte
    // character does not split the clause.
    size_t end = pos;
    while (end < len && upper[end] != ';') end += CharLength(text + end, text + len);
    if (end > len) end = len;
    // An empty piece is skipped, so "Table 1;" gives one clause.
    if (end > pos) {
      chunkdef_info* clause = new (std::nothrow) chunkdef_info{};
      if (!clause) {
        FreeChunkDefinition(head);
        return nullptr;
      }
      // Linked before it is parsed, so that on failure FreeChunkDefinition(head) also releases
      // this clause and its text.
      if (tail) tail->next = clause; else head = clause;
      const chunkdef_info* before = tail ? tail : previous;
      tail = clause;
      if (!ParseClause(upper, text, pos, end, before, clause)) {
        FreeChunkDefinition(head);
        return nullptr;
      }
      // Simple means that every clause is CONTAINS with one single instance. "Table 1; Row 2" is
      // simple; "Table *", "Table 1,2" and "Table 2-4" are not.
      if (!(clause->relation == CHUNK_REL_CONTAINS && clause->instance_count == 1 &&
            clause->range_end[0] <= clause->instance_start[0]))
        isSimple = 0;
    }
    pos = end + 1;
  }
  if (simple && head) *simple = isSimple;
  return head;
}

// Reads `next` before the clause is deleted. A null list is accepted, as is a clause without text.
void FreeChunkDefinition(chunkdef_info* list) {
  while (list) {
    chunkdef_info* next = list->next;
    delete[] list->text;
    delete list;
    list = next;
  }
}

chunkdef_info* LastChunkClause(chunkdef_info* list) {
  if (!list) return nullptr;
  while (list->next) list = list->next;
  return list;
}

const chunkdef_info* LastChunkClause(const chunkdef_info* list) {
  // The cast is only for sharing the walk; the other overload changes nothing in the list.
  return LastChunkClause(const_cast<chunkdef_info*>(list));
}

char ChooseDefinitionQuote(const char* text) {
  // Quotes standing as characters of their own; a byte inside another script's letter is none.
  bool seen[3] = {false, false, false};
  const char* end = text + std::strlen(text);
  // A text holding `"` but no apostrophe gets the apostrophe, since the quotes are tried in the
  // order of the array below.
  for (const char* p = text; p < end; p += CharLength(p, end)) {
    if (*p == '"') seen[0] = true;
    else if (*p == '\'') seen[1] = true;
    else if (*p == '|') seen[2] = true;
  }
  const char quotes[3] = {'"', '\'', '|'};
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return quotes[i];
  return '"';  // a parsed text never holds all three: its own quote ends it
}

// Writes the form ParseChunkDefinition reads, with clauses joined by "; ". When the buffer is too
// small it holds the truncated, terminated text and the status is kChunkBadDefinition; with size 0
// `out` is not touched.
NotesStatus PrintChunkDefinition(const chunkdef_info* list, char* out, size_t size) {
  Printer pr{out, size};
  if (!list) {
    pr.Put("Everything");
  }
  for (const chunkdef_info* c = list; c; c = c->next) {
    // A CONTAINS clause of kind Everything names its relation, so that it does not read back as "Everything".
    if (c->relation == CHUNK_REL_CONTAINS && c->kind == CHUNK_EVERYTHING) pr.Put("Contains ");
    pr.Put(RelationText(c->relation));
    // An Everything clause is complete with its relation text; printing the kind too would double
    // the word.
    if (!(c->relation == CHUNK_REL_EVERYTHING && c->kind == CHUNK_EVERYTHING)) {
      pr.Put(GetChunkKindName(c->kind, "Error"));
      pr.Put(" ");
    }
    if (c->qualifier != CHUNK_QUAL_NONE && c->text) {
      // Quoted with the first of the double quote, the apostrophe and the vertical bar that the text does not
      // hold, so that the canonical text reads back to the same text.
      const char quote[2] = {ChooseDefinitionQuote(c->text), '\0'};
      pr.Put(QualifierText(c->qualifier));
      pr.Put(quote);
      pr.Put(c->text);
      pr.Put(quote);
      pr.Put(" ");
    }
    if (c->relation != CHUNK_REL_EVERYTHING) {
      if (c->instance_count == 0) {
        pr.Put("*");
      } else {
        // Limits the loop to the arrays' entries, even if a clause built elsewhere carries a
        // larger count.
        uint32_t n = c->instance_count < kChunkMaxInstances ? c->instance_count : kChunkMaxInstances;
        for (uint32_t i = 0; i < n; ++i) {
          if (i) pr.Put(",");
          pr.PutNumber(c->instance_start[i]);
          // A range that does not rise is printed as its start alone: "5-3" comes out as "5".
          if (c->range_end[i] > c->instance_start[i]) {
            pr.Put("-");
            pr.PutNumber(c->range_end[i]);
          }
        }
      }
    }
    if (c->next) pr.Put("; ");
  }
  if (size) out[pr.len] = '\0';
  return pr.overflow ? kChunkBadDefinition : 0;
}

const char* GetChunkKindName(int kind, const char* defaultText) {
  // The check covers negative and too large kinds, which give the caller's default text.
  if (kind >= 0 && kind < kChunkKindCount) return chunk_kind_names[kind];
  return defaultText;
}

// The lowest matching number wins. 0 is returned for a null text and for no match, and it is also
// the number of Everything, so a caller cannot tell these apart.
int16_t FindChunkKindByPrefix(const char* text) {
  if (!text) return 0;
  for (int k = 0; k < kChunkKindCount; ++k)
    if (StartsNoCase(text, chunk_kind_names[k])) return static_cast<int16_t>(k);
  return 0;
}

// Compares the whole name, unlike the prefix search, with the same 0 for a null or unknown name.
int16_t FindChunkKindByName(const char* text) {
  if (!text) return 0;
  for (int k = 0; k < kChunkKindCount; ++k)
    if (EqualsNoCase(chunk_kind_names[k], text)) return static_cast<int16_t>(k);
  return 0;
}
