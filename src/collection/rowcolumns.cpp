// Columns of a row export: the field-list grammar, the columns of a definition note, the item pre-pass, titles by
// format, and the tag-name test.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk/chunkdef.h"
#include "chunk/lookups.h"
#include "collection/rowexport.h"
#include "platform/formula/formula.h"
#include "platform/records/types.h"
#include "richtext/loader.h"
#include "platform/store/store.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// Builds the columns of a row export from three sources: a field-list string, the numbered items
// of a definition note, or the names met while scanning the items of documents. Both definition
// readers use one scan to tell item columns from formula columns, then share the bracket parser,
// the formula starter and the title cleaner before they append to the caller's set. The item
// pre-pass fills the Main set in order, and a later step settles item types the scan could not
// tell. Formula columns carry a started computation, so a filled set has to go through
// ReleaseColumnSet. Item names stay as they are for reading values, while a cleaned title is kept
// beside them only when it differs.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }

// Strips blanks and tabs from the end only; leading ones stay, so the field-list parser skips
// those itself. A string of nothing but blanks becomes empty.
std::string TrimRight(std::string s) {
  while (s.size() > 1 && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  if (s.size() == 1 && (s[0] == ' ' || s[0] == '\t')) s.clear();
  return s;
}
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && AsciiSpace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && AsciiSpace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}



// The type letters between "{" and "}".
void ApplyTypeLetters(exportcolumn_info& c, const std::string& type) {
  // Only the first three characters can be letters, so digits that follow a letter fall through to
  // the default case. "BT50" sets the Boolean mark at index 0 and reads the length 50 after the
  // "T" at index 1.
  for (size_t i = 0; i < type.size() && i < 3; ++i) {
    const char letter = static_cast<char>(ToUpperAscii(type[i]));
    if (letter == '}') break;
    const char* after = type.c_str() + i + 1;
    switch (letter) {
      case 'B': c.flags |= kColBoolean; break;
      case 'C': c.flags |= kColCData; break;
      case 'H': c.flags |= kColHtml; break;
      case 'M': c.flags |= kColMime; break;
      case 'X': c.flags |= kColX; break;
      // The range is written as minimum, ";" and maximum: "N1;100" gives 1 to 100, and "N100;1" is
      // swapped to the same range. Without a ";" the upper limit stays at kColumnMaximum.
      case 'N': {
        c.flags |= kColNumber;
        double minimum = ReadDoubleC(after);
        double maximum = kColumnMaximum;
        if (const char* semi = std::strchr(after, ';')) {
          maximum = ReadDoubleC(semi + 1);
          // An upper limit of 0 counts as not given, so "N-5;0" runs from -5 up to kColumnMaximum.
          if (maximum == 0) maximum = kColumnMaximum;
        }
        if (maximum < minimum) std::swap(minimum, maximum);
        // An empty range such as "N10;10" would leave a single permitted value, so both limits go
        // back to the defaults. The test for 0 catches a maximum that became 0 through the swap,
        // as in "N0;-5".
        if (maximum == 0 || !(maximum > minimum)) {
          minimum = kColumnMinimum;
          maximum = kColumnMaximum;
        }
        c.minimum = minimum;
        c.maximum = maximum;
        break;
      }
      // Falls through on purpose: this letter takes a length in the same way as "T".
      case 'S':
        c.flags |= kColSalary | kColTrimmed;
        [[fallthrough]];
      case 'T': {
        c.flags |= kColTrimmed;
        const long n = std::atol(after);
        // A missing, zero, negative or too large length means the full kColumnMaxLength, so
        // max_length always ends between 1 and that limit.
        c.max_length = n <= 0 || n > static_cast<long>(kColumnMaxLength) ? kColumnMaxLength
                                                                          : static_cast<uint32_t>(n);
        break;
      }
      default: break;
    }
  }
}

// The bracket part of an item entry (the text after "[", up to the end of the definition).
void ApplyBracket(exportcolumn_info& c, const std::string& rest, bool definitionNote) {
  // The bracket ends at the first "]" followed by "{", "," or the end (definition notes: "{" or the end).
  size_t close = std::string::npos;
  // A "]" followed by other text belongs to the content, so markers may contain brackets. In a
  // definition note a comma does not separate columns, which is why "]," does not close the
  // bracket there.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != ']') continue;
    const char next = i + 1 < rest.size() ? rest[i + 1] : '\0';
    if (next == '\0' || next == '{' || (!definitionNote && next == ',')) {
      close = i;
      break;
    }
  }
  // Without a closing bracket the whole rest is taken as content.
  if (close == std::string::npos) close = rest.size();
  const std::string b = rest.substr(0, close);
  std::string chunk, argument, after, until;
  const size_t colon = b.find(':');
  const size_t gt = b.find('>');
  // The first of ":" and ">" decides the form. With ":" first, the text after it is the argument;
  // with ">" first, markers follow and a later ":" is part of them.
  if (colon == std::string::npos || (gt != std::string::npos && gt < colon)) {
    if (gt == std::string::npos || gt + 1 >= b.size()) {
      chunk = gt == std::string::npos ? b : b.substr(0, gt);
    } else {
      chunk = b.substr(0, gt);
      // Marker form: "Memo>From:><To<" gives the chunk "Memo", the start marker "From:" and the
      // end marker "To". The end marker counts only when "<" comes directly after the second ">",
      // and it runs to the next "<" or to the end. With nothing before the first ">", only the
      // markers are set.
      const size_t gt2 = b.find('>', gt + 1);
      after = b.substr(gt + 1, gt2 == std::string::npos ? std::string::npos : gt2 - gt - 1);
      if (gt2 != std::string::npos && gt2 + 1 < b.size() && b[gt2 + 1] == '<' && gt2 + 2 < b.size()) {
        const size_t lt = b.find('<', gt2 + 2);
        until = b.substr(gt2 + 2, lt == std::string::npos ? std::string::npos : lt - gt2 - 2);
      }
    }
  } else {
    argument = b.substr(colon + 1);
    chunk = b.substr(0, colon);
  }
  std::string property;
  char mark = 0;
  // The marks are tried in this order, not by position, so "#" wins over an earlier "$": "a$b#c"
  // gives the chunk "a$b" and the property "c".
  for (const char m : {'#', '$', '%'}) {
    const size_t at = chunk.find(m);
    if (at != std::string::npos) {
      mark = m;
      property = chunk.substr(at + 1);
      chunk.erase(at);
      break;
    }
  }
  const size_t pc = property.find(':', 1);
  if (pc != std::string::npos) property.erase(pc);
  chunk = Trim(chunk);
  property = Trim(property);
  if (!chunk.empty() || !property.empty()) {
    if (!chunk.empty()) {
      c.chunk = chunk;
      c.has_chunk = true;
      c.flags |= kColChunk;
    }
    // A chunk or property settles the column as rich text. Since the type counts as known,
    // ResolveItemTypes passes over it.
    c.flags |= kColRichText | kColTypeKnown;
    if (!property.empty()) {
      c.property = property;
      // A name after "%" that is a chunk kind asks for a count of such chunks, not for a numeric
      // property, so it is handled as "#".
      if (mark == '%' && FindChunkKindByName(property.c_str()) != 0) mark = '#';
      if (mark == '#') {
        c.flags |= kColChunkCount;
      } else {
        c.flags |= kColChunkProperty;
        if (mark == '%') c.flags |= kColChunkNumber;
        else c.flags &= ~kColChunkNumber;
      }
    }
  }
  if (!argument.empty()) {
    c.argument = argument;
    c.has_argument = true;
  }
  c.after = after;
  c.until = until;
}

// The name must be set before this call, because the title is compared with it. An empty or equal
// title leaves has_display as it was, and Title() then falls back to the name.
void SetTitle(exportcolumn_info& c, uint16_t format, const std::string& title) {
  const std::string cleaned = CleanColumnTitle(format, title);
  if (!cleaned.empty() && cleaned != c.name) {
    c.display = cleaned;
    c.has_display = true;
  }
}

// Scans a definition for the marks of a formula; stops at "," or "=" at depth 0 unless toEnd. typeAt receives
// the position of a "{" at depth 0 (npos when none); the result is the position where the scan stopped.
size_t ScanDefinition(const std::string& s, size_t from, bool toEnd, bool* formula, size_t* typeAt) {
  // Each kind of bracket nests only in itself. Inside "[...]" a "(" or "{" is plain text, so it
  // neither opens a level nor marks a formula.
  std::string open;  // the stack of "(", "[" and "{"
  *formula = false;
  *typeAt = std::string::npos;
  size_t i = from;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // Separators count only outside all brackets: in "@If(a;b,c),Subject" the first comma is
    // skipped and the second one ends the entry.
    if (open.empty() && !toEnd && (c == ',' || c == '=')) break;
    if (c == '"') {
      if (open.empty()) *formula = true;
      // Quoted text is skipped whole, also inside brackets, so separators and brackets in it have
      // no effect. An unclosed quotation mark takes everything up to the end.
      const size_t q = s.find('"', i + 1);
      if (q == std::string::npos) {
        i = s.size();
        break;
      }
      i = q;
      continue;
    }
    if (c == '{' && open.empty()) {
      // Only the first "{" is reported, but the scan goes on behind it, so that a "=title" after
      // the type letters is still found.
      if (*typeAt == std::string::npos) *typeAt = i;
      open.push_back('{');
      continue;
    }
    if (c == '@' && open.empty()) *formula = true;
    if (c == '(' && (open.empty() || open.back() == '(')) {
      open.push_back('(');
      *formula = true;
    } else if (c == ')' && !open.empty() && open.back() == '(') {
      open.pop_back();
    } else if (c == '[' && (open.empty() || open.back() == '[')) {
      open.push_back('[');
    } else if (c == ']' && !open.empty() && open.back() == '[') {
      open.pop_back();
    } else if (c == '}' && !open.empty() && open.back() == '{') {
      open.pop_back();
    } else if (open.empty() && (c == '+' || c == '*' || c == '/' || c == '-')) {
      *formula = true;
    }
  }
  return i;
}

// Such formulas are not compiled when the columns are built: the parser keeps their text as the
// column name, since the two functions are replaced by values of a chunk before the formula can be
// evaluated.
bool IsChunkFormula(const std::string& text) {
  return ContainsNoCase(text, "@ChunkStr(") || ContainsNoCase(text, "@ChunkNum(");
}

// Fills an item column from its definition (name up to "[", bracket part).
void MakeItemColumn(exportcolumn_info& c, const std::string& definition, bool definitionNote, bool nameFromDef) {
  // With nameFromDef false the caller has already set the name, and only the bracket part of the
  // definition is used.
  const size_t bracket = definition.find('[');
  if (nameFromDef) c.name = TrimRight(definition.substr(0, bracket));
  if (bracket != std::string::npos) ApplyBracket(c, definition.substr(bracket + 1), definitionNote);
}

}  // namespace

// Compiles a formula and starts its computation; 0 when it does not compile.
FORMULAHANDLE StartFormula(const std::string& text) {
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  if (NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &compiled, &length, nullptr) != NOERROR)
    return 0;
  FORMULAHANDLE compute = 0;
  const void* bytes = NotesLockHandle(compiled);
  // A failed lock is treated like a failed start. On both paths the compiled formula is unlocked
  // and freed below, so the computation is the one handle that leaves this function, and the
  // caller has to end it.
  const NotesStatus s = bytes != nullptr ? NotesFormulaBegin(0, bytes, length, &compute) : ERR_INVALID_HANDLE;
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  return s == NOERROR ? compute : 0;
}

// Clearing the vector alone would leave the computations open, because a column has no destructor
// that ends them. A copied column shares its handle with the original, so only one of the two sets
// may be released.
void ReleaseColumnSet(exportcolumn_set& set) {
  for (exportcolumn_info& c : set)
    if (c.formula != 0) NotesFormulaEnd(c.formula);
  set.clear();
}

std::string CleanColumnTitle(uint16_t format, const std::string& title) {
  std::string out;
  for (size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    // Bracket and type parts do not belong to a title. The parser relies on this when it passes a
    // whole definition as the default title: "Body[x]" becomes "Body". At index 0 the character is
    // replaced instead, so the result is not empty.
    if (i > 0 && (c == '[' || c == '{')) break;
    if ((format & kRowJSON) != 0) {
      // A bad first character is replaced, not prefixed: "1st Name" becomes "$st_Name".
      if (i == 0) out += (IsAsciiLetter(c) || c == '$' || c == '_') ? c : '$';
      else out += (IsAsciiAlnum(c) || c == '$' || c == '_') ? c : '_';
    } else if ((format & kRowXML) != 0) {
      // XML reserves names that begin with "xml" in any case, so "xmlData" becomes "MmlData"; a
      // first character that is no letter also turns into "M".
      if (i == 0) out += (IsAsciiLetter(c) && NoCaseCmpN(title.c_str(), "xml", 3) != 0) ? c : 'M';
      else out += (IsAsciiAlnum(c) || c == ':' || c == '-' || c == '.') ? c : '_';
    } else {
      if (c == '!') out += c;
      else if (i == 0) out += (IsAsciiLetter(c) || c == '$' || c == '_') ? c : '$';
      else out += (IsAsciiAlnum(c) || c == '$' || c == '_') ? c : '_';
    }
  }
  // Runs after the cleaning, because the key as written is what must not be a reserved word. A
  // result of 0 from the test means that it is one.
  if ((format & kRowJSON) != 0 && !out.empty() && IsNotJavaScriptReservedWord(out.c_str()) == 0) out = "_" + out;
  return out;
}

// Takes one entry per turn: finds where it ends and what kind it is, fills the column, then sets
// title and type. New columns are added behind those already in the set, and entries beyond
// kColumnsPerSet are ignored.
NotesStatus ParseFieldList(LSXLsiSession*, uint16_t format, const char* list, exportcolumn_set* set,
                           int* dollarItems) {
  if (list == nullptr || list[0] == '\0' || set == nullptr) return ERR_NOT_FOUND;
  const std::string s = list;
  size_t p = 0;
  while (set->size() < kColumnsPerSet) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    // A trailing comma adds no column, whereas an empty entry between commas does: "A,,B" gives
    // three columns, the middle one without a name.
    if (p >= s.size()) break;
    exportcolumn_info c;
    std::string definition, title, type;
    bool hasTitle = false;
    size_t next = s.size();
    enum { kItem, kFormula, kSpecial } kind = kItem;
    // A lone "#" or "!" is not special and goes through the ordinary scan.
    if ((s[p] == '#' || s[p] == '!') && p + 1 < s.size() && s[p + 1] != ',') {
      kind = kSpecial;
      int depth = 0;
      // Each "=" outside brackets overwrites the last, so the final one splits off the title:
      // "#a=b=Total" has the definition "#a=b" and the title "Total". Ordinary entries split at
      // the first one.
      size_t end = p, eq = std::string::npos;
      for (; end < s.size(); ++end) {
        if (s[end] == '[') ++depth;
        else if (s[end] == ']' && depth > 0) --depth;
        else if (s[end] == ',' && depth == 0) break;
        else if (s[end] == '=' && depth == 0) eq = end;
      }
      definition = TrimRight(s.substr(p, (eq == std::string::npos ? end : eq) - p));
      if (eq != std::string::npos) {
        size_t t = eq + 1;
        while (t < end && s[t] == ' ') ++t;
        title = TrimRight(s.substr(t, end - t));
        hasTitle = !title.empty();
      }
      next = end < s.size() ? end + 1 : s.size();
    } else {
      bool formula = false;
      size_t typeAt = std::string::npos;
      const size_t stop = ScanDefinition(s, p, false, &formula, &typeAt);
      // The type letters are cut off the definition here, since the formula compiler and the item
      // name must not see them.
      const size_t defEnd = typeAt != std::string::npos ? typeAt : stop;
      definition = TrimRight(s.substr(p, defEnd - p));
      if (typeAt != std::string::npos) {
        const size_t close = s.find('}', typeAt + 1);
        // When "}" is missing or lies beyond this entry, the letters end where the scan stopped,
        // so they cannot reach into the next entry.
        type = s.substr(typeAt + 1, (close == std::string::npos || close > stop ? stop : close) - typeAt - 1);
      }
      kind = formula ? kFormula : kItem;
      if (stop < s.size() && s[stop] == '=') {
        size_t t = stop + 1;
        while (t < s.size() && s[t] == ' ') ++t;
        // A title runs to the next comma whatever stands in between; quotation marks do not
        // protect a comma here.
        const size_t comma = s.find(',', t);
        title = TrimRight(s.substr(t, (comma == std::string::npos ? s.size() : comma) - t));
        // An empty title after "=" still counts as given, so no default is put in and the column
        // shows its name.
        hasTitle = true;
        next = comma == std::string::npos ? s.size() : comma + 1;
      } else {
        next = stop < s.size() ? stop + 1 : s.size();
      }
    }
    // Numbered by position in the set, not by count of formulas: in "Subject,@Now" the formula
    // becomes "Formula2".
    const int number = static_cast<int>(set->size()) + 1;
    char formulaName[24];
    std::snprintf(formulaName, sizeof formulaName, "Formula%d", number);
    if (kind == kSpecial) {
      c.name = definition;
      if (!hasTitle) title = definition;
      c.flags |= kColSpecial;
    } else if (kind == kFormula && IsChunkFormula(definition)) {
      c.name = definition;
      if (!hasTitle) title = formulaName;
      c.flags |= kColChunkFormula;
    } else if (kind == kFormula) {
      // The computation started here belongs to the set once the column is added.
      c.formula = StartFormula(definition);
      if (c.formula != 0) {
        c.name = formulaName;
        if (!hasTitle) title = formulaName;
      } else {
        // The column is still added without a name, so the columns after it keep their positions
        // and their numbers.
        LogLine(0, "VEXIL: Field formula '%s' does not compile; its column is left empty", definition.c_str());
        title.clear();
      }
    } else {
      MakeItemColumn(c, definition, false, true);
      if (!hasTitle) title = definition;
      if (!c.name.empty() && c.name[0] == '$' && dollarItems != nullptr) *dollarItems = 1;
    }
    if (!title.empty()) SetTitle(c, format, title);
    c.flags |= kColWriteEmpty;
    // The limits are put in before the type letters are applied; the other way round they would
    // wipe out a range given by "N".
    c.minimum = kColumnMinimum;
    c.maximum = kColumnMaximum;
    if (!type.empty()) ApplyTypeLetters(c, type);
    // A title such as "body" for marked-up content would match a tag name, so it is written as
    // "Body". Only the title changes; the item is still read by its own name.
    if (kind == kItem && c.has_display && !c.display.empty() && AsciiLower(static_cast<unsigned char>(c.display[0])) &&
        (c.flags & (kColRichText | kColMime | kColHtml | kColCData)) != 0 && IsHtmlTagName(c.display.c_str()))
      c.display[0] = static_cast<char>(ToUpperAscii(c.display[0]));
    set->push_back(std::move(c));
    p = next;
  }
  return NOERROR;
}

NotesStatus ReadColumnDefinitions(LSXLsiSession*, NOTEHANDLE note, const char* prefix, int first, int end,
                                  uint16_t format, exportcolumn_set* set) {
  if (set == nullptr) return ERR_NOT_FOUND;
  if (note == NULLHANDLE) return NOERROR;
  // The limit on the prefix keeps the longest item name, prefix plus number plus "Formula", within
  // the 32 bytes of the local buffer.
  if (prefix == nullptr || prefix[0] == '\0' || std::strlen(prefix) > 8) return ERR_NOT_FOUND;
  // One buffer per thread serves each read in turn, so every text is copied or converted before
  // the next read overwrites it.
  static thread_local char buffer[2048];
  for (int n = first; n < end && n < static_cast<int>(kColumnsPerSet); ++n) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%dName", prefix, n);
    NotesGetItemText(note, item, buffer, 64);
    const std::string name = Trim(buffer);
    buffer[0] = '\0';
    // The first number without a name ends the list, so columns numbered behind a gap are not
    // read.
    if (name.empty()) break;
    std::snprintf(item, sizeof item, "%s%dType", prefix, n);
    buffer[0] = '\0';
    NotesGetItemText(note, item, buffer, 256);
    const std::string type = Trim(buffer);
    std::snprintf(item, sizeof item, "%s%dLen", prefix, n);
    buffer[0] = '\0';
    NotesGetItemText(note, item, buffer, 11);
    long length = std::atol(buffer);
    std::snprintf(item, sizeof item, "%s%dFormula", prefix, n);
    buffer[0] = '\0';
    // The values of a list are joined with blanks into one text. The returned length is used, and
    // zero bytes inside become blanks below, as they would otherwise cut the text short wherever
    // it is used as a C string.
    const WORD fl = NotesItemToText(note, item, buffer, 2048, ' ');
    std::string definition = Trim(std::string(buffer, fl));
    for (char& ch : definition)
      if (ch == '\0') ch = ' ';
    const bool formulaGiven = !definition.empty();
    // Without a formula the name itself is the definition. This also ensures that the definition
    // has a first character for the test below.
    if (definition.empty()) definition = name;

    exportcolumn_info c;
    c.max_length = length <= 0 || length > static_cast<long>(kColumnMaxLength) ? kColumnMaxLength
                                                                                : static_cast<uint32_t>(length);
    bool literal = NoCaseCmp(type.c_str(), "Literal") == 0;
    bool special = false, formula = false;
    // Comes first, so that a literal text beginning with "#" or containing operators is kept as it
    // is and not interpreted.
    if (literal) {
      c.name = name;
      c.argument = formulaGiven ? definition : name;
      c.has_argument = true;
    } else if ((definition[0] == '#' || definition[0] == '!') && definition.size() > 1) {
      special = true;
      c.name = definition;
    } else {
      size_t typeAt = std::string::npos;
      // Scans to the end, because commas and "=" are part of a formula here and do not separate
      // columns. Anything from a "{" on is dropped, as the type comes from its own item.
      ScanDefinition(definition, 0, true, &formula, &typeAt);
      if (typeAt != std::string::npos) definition.erase(typeAt);
      if (formula) {
        c.formula = StartFormula(definition);
        if (c.formula == 0) {
          // An empty column holds the place of a formula that does not compile, so later columns
          // do not move up.
          set->push_back(exportcolumn_info{});
          continue;
        }
        c.name = name;
      } else {
        c.name = name;
        // A name beginning with "$$" names the target, so the item to read is taken from the
        // definition instead. The "$$" name then becomes the title.
        const bool dd = name.rfind("$$", 0) == 0;
        MakeItemColumn(c, definition, true, dd);
      }
    }
    SetTitle(c, format, name);
    c.flags |= kColWriteEmpty;
    if (name.rfind("$$", 0) == 0) c.flags |= kColToItem;
    if (literal) c.flags |= kColLiteral;
    if (special) c.flags |= kColSpecial;
    // Whole words are compared before single letters. Otherwise "Date" would be read as "D", "A",
    // "T", and the last of these would mark the column as trimmed.
    if (NoCaseCmp(type.c_str(), "Boolean") == 0) c.flags |= kColBoolean;
    else if (NoCaseCmp(type.c_str(), "Date") == 0) c.flags |= kColDate;
    else if (NoCaseCmp(type.c_str(), "Time") == 0) c.flags |= kColTime;
    else if (NoCaseCmp(type.c_str(), "Integer") == 0) {
      c.flags |= kColNumber;
      c.minimum = 0;
    } else if (NoCaseCmp(type.c_str(), "Salary") == 0) c.flags |= kColNumber;
    else if (NoCaseCmp(type.c_str(), "Trimmed") == 0) c.flags |= kColTrimmed;
    else if (!literal) {
      for (size_t i = 0; i < type.size() && i < 3; ++i) {
        const char letter = static_cast<char>(ToUpperAscii(type[i]));
        if (letter == '}') break;
        switch (letter) {
          case 'B': c.flags |= kColBoolean; break;
          // HTML and MIME columns lose the mark that a "$$" name has just set, so the letters must
          // be applied after it.
          case 'H': c.flags = (c.flags | kColHtml) & ~kColToItem; break;
          case 'M': c.flags = (c.flags | kColMime) & ~kColToItem; break;
          case 'N':
            c.flags |= kColNumber;
            c.minimum = -9999999.0;
            break;
          case 'S': c.flags |= kColSalary | kColTrimmed; break;
          case 'T': c.flags |= kColTrimmed; break;
          case 'X': c.flags |= kColX; break;
          default: break;
        }
      }
    }
    set->push_back(std::move(c));
  }
  return NOERROR;
}

// Called once per item. It returns NOERROR in every case, so a skipped or repeated name does not
// end the scan.
NotesStatus CollectItemNames(WORD, WORD, const char* name, WORD nameLength, const void* value, DWORD valueLength,
                             void* context) {
  auto* sets = static_cast<columnsets_info*>(context);
  if (sets == nullptr || name == nullptr || nameLength == 0) return NOERROR;
  exportcolumn_set& main = sets->main;
  // Names beginning with "$" are left out unless dollar_items is set, the kind of mark that
  // ParseFieldList reports through its dollarItems argument.
  if (main.size() >= kColumnsPerSet || (name[0] == '$' && !sets->dollar_items)) return NOERROR;
  const std::string n(name, nameLength);
  size_t at = main.size();
  for (size_t i = 0; i < main.size(); ++i) {
    const std::string& other = main[i].name;
    // Compares only as many characters as the new name has, so a longer name with the same
    // beginning also gives 0. "Sub" arriving after "Subject" is therefore placed behind it, while
    // a match of equal length, whatever its case, is a duplicate and the first spelling stays.
    int cmp = NoCaseCmpN(n.c_str(), other.c_str(), n.size());
    if (cmp == 0) {
      if (other.size() > n.size()) continue;  // the new name counts as the greater
      if (other.size() == n.size()) return NOERROR;
    }
    if (cmp < 0) {
      at = i;
      break;
    }
  }
  exportcolumn_info c;
  c.name = n;
  if (valueLength > 2 && value != nullptr) {
    uint16_t type = 0;
    // The value begins with its type word, copied out because the address may not be aligned. A
    // value with nothing behind that word leaves the type open for ResolveItemTypes.
    std::memcpy(&type, value, 2);
    if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) c.flags |= kColRichText;
    c.flags |= kColTypeKnown;
  }
  if (AsciiLower(static_cast<unsigned char>(n[0])) && (c.flags & kColRichText) != 0 &&
      IsHtmlTagName(n.c_str())) {
    c.display = n;
    c.display[0] = static_cast<char>(ToUpperAscii(n[0]));
    c.has_display = true;
  }
  if ((sets->format & kRowXML) != 0) {
    // These rules differ from CleanColumnTitle: "$" becomes "." and a blank becomes "-", so "2nd
    // Name" turns into "_2nd-Name" and "Total$ Due" into "Total.-Due".
    std::string d = c.has_display ? c.display : n;
    std::string fixed;
    for (size_t i = 0; i < d.size(); ++i) {
      const char ch = d[i];
      if (i == 0) {
        // An XML name cannot begin with a digit: it gets "_" in front; other first characters become "_".
        if (IsAsciiDigit(ch)) fixed += "_", fixed += ch;
        else fixed += (IsAsciiLetter(ch) || ch == '_') ? ch : '_';
      } else if (IsAsciiAlnum(ch) || ch == '_' || ch == '-' || ch == '.') {
        fixed += ch;
      } else {
        fixed += ch == '$' ? '.' : ch == ' ' ? '-' : '_';
      }
    }
    // Compared with the item name, not with the display name, so a capitalised tag name such as
    // "Body" for "body" is kept.
    if (fixed != n) {
      c.display = fixed;
      c.has_display = true;
    } else {
      c.has_display = false;
      c.display.clear();
    }
  }
  // Inserting at the found position keeps the set in order while the scan runs, with no sorting
  // afterwards.
  main.insert(main.begin() + static_cast<std::ptrdiff_t>(at), std::move(c));
  return NOERROR;
}

// Can be run for one document after another: columns already settled are skipped, and one whose
// item is absent from this note stays open for the next.
NotesStatus ResolveItemTypes(NOTEHANDLE note, columnsets_info* sets) {
  if (sets == nullptr) return NOERROR;
  for (exportcolumn_info& c : sets->main) {
    if ((c.flags & (kColTypeKnown | kColRichText)) != 0 || c.name.empty()) continue;
    NotesItemType type = 0;
    if (NotesGetItemInfo(note, c.name.c_str(), nullptr, &type, nullptr, nullptr) == NOERROR && type != 0) {
      // A damaged value (a number or list out of its shape, a type word no item has) tells nothing of the column:
      // a later document's item decides, so that one damaged document does not change how the others are written.
      const bool known = type == TYPE_COMPOSITE || type == TYPE_MIME_PART || type == TYPE_OBJECT ||
                         type == TYPE_NOTEREF_LIST || type == TYPE_VIEW_FORMAT || type == TYPE_FORMULA;
      // Types with no text form of their own are accepted above by type; all others have to pass
      // this test before they settle the column.
      if (!known && !ItemHasTextForm(note, c.name.c_str())) continue;
      if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) c.flags |= kColRichText;
      c.flags |= kColTypeKnown;
    }
  }
  return NOERROR;
}

// A null id gives 32 zeros. In each half the element with index 1 is printed before index 0, and
// the 32 digits with their end mark fit the buffer.
std::string UnidText(const void* unid) {
  UNIVERSALNOTEID u{};
  if (unid != nullptr) std::memcpy(&u, unid, sizeof u);
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                u.Note.Innards[0]);
  return text;
}

// The tag names of the HTML parser, lower case.
int IsHtmlTagName(const char* name) {
  // The comparison is case-sensitive, which is why capitalising the first letter is enough to keep
  // a title from matching. Entries are searched one by one, so their order does not matter, but a
  // new one must be in lower case and also changes which titles get capitalised.
  static const char* const kTags[] = {
      "a",        "abbr",     "acronym",   "address",  "align",    "applet",   "area",     "article",
      "aside",    "audio",    "b",         "base",     "basefont", "bdi",      "bdo",      "bgsound",
      "big",      "blink",    "blockquote", "body",    "br",       "button",   "canvas",   "caption",
      "center",   "cite",     "code",      "col",      "colgroup", "command",  "comment",  "data",
      "datalist", "dd",       "del",       "details",  "dfn",      "dialog",   "dir",      "div",
      "dl",       "dt",       "em",        "embed",    "fieldset", "figcaption", "figure", "font",
      "footer",   "form",     "frame",     "frameset", "h1",       "h2",       "h3",       "h4",
      "h5",       "h6",       "head",      "header",   "hgroup",   "hr",       "html",     "i",
      "iframe",   "ilayer",   "img",       "input",    "ins",      "isindex",  "kbd",      "keygen",
      "label",    "layer",    "legend",    "li",       "link",     "listing",  "main",     "map",
      "mark",     "marquee",  "menu",      "menuitem", "meta",     "meter",    "multicol", "nav",
      "nextid",   "nobr",     "noembed",   "noframes", "nolayer",  "nosave",   "noscript", "object",
      "ol",       "optgroup", "option",    "output",   "p",        "param",    "picture",  "plaintext",
      "pre",      "progress", "q",         "rb",       "rbc",      "rp",       "rt",       "rtc",
      "ruby",     "s",        "samp",      "script",   "section",  "select",   "server",   "servlet",
      "slot",     "small",    "source",    "spacer",   "span",     "strike",   "strong",   "style",
      "sub",      "summary",  "sup",       "table",    "tbody",    "td",       "template", "textarea",
      "tfoot",    "th",       "thead",     "time",     "title",    "tr",       "track",    "tt",
      "u",        "ul",       "var",       "video",    "wbr",      "xmp"};
  if (name == nullptr) return 0;
  for (const char* t : kTags)
    if (std::strcmp(t, name) == 0) return 1;
  return 0;
}
