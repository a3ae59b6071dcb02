/*
 * Turns a short text description of columns into a view design, an encoded format value or a saved
 * view note, each step building on the one before. The text is cut into one spec per column, the
 * braced formula is compiled and taken out, and the remaining words set the name, flags and sizes.
 * Mistakes are recorded as test failures without stopping the work, so a caller still gets a
 * result built from the parts that were understood.
 */
#include "testkit/viewbuilder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/store/store.h"
#include "testkit/storebuilder.h"

namespace testkit {

namespace {

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return std::string();
  size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// Copies the compiled bytes out of the handle's memory, then unlocks and frees it, so the caller
// owns a plain string. A formula that does not compile gives an empty one.
std::string Compile(const std::string& text) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  NotesFormulaError error{};
  NotesStatus st = NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &h, &length, &error);
  if (st != NOERROR) {
    ADD_FAILURE() << "formula '" << text << "' does not compile: " << error.message;
    return std::string();
  }
  const char* p = static_cast<const char*>(NotesLockHandle(h));
  // The explicit length matters: compiled code is binary and may contain zero bytes.
  std::string out(p, length);
  NotesUnlockHandle(h);
  NotesFreeHandle(h);
  return out;
}

// Splits on ";" outside braces.
std::vector<std::string> SplitColumns(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : s) {
    if (c == '{') ++depth;
    if (c == '}') --depth;
    // Semicolons between formula arguments must not end a column: "A {@If(x; y; z)} sorted; B"
    // gives two specs, not four.
    if (c == ';' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // A trailing semicolon adds no column, but an empty spec between two semicolons does: "A;" gives
  // one, "A;;B" three.
  if (!Trim(cur).empty()) out.push_back(Trim(cur));
  return out;
}

}  // namespace

zelto_platform::view::ViewDesign ViewDesignOf(std::string_view columns, bool hierarchy) {
  zelto_platform::view::ViewDesign d;
  d.flags = hierarchy ? kViewFormatHierarchy : 0;
  for (const std::string& spec : SplitColumns(columns)) {
    zelto_platform::view::ColumnDesign c;
    std::string rest = spec;
    size_t open = rest.find('{');
    if (open != std::string::npos) {
      // Searching from the end keeps inner braces within the formula.
      size_t close = rest.rfind('}');
      if (close == std::string::npos || close < open) {
        ADD_FAILURE() << "unclosed formula in column '" << spec << "'";
        continue;
      }
      c.formula = Compile(rest.substr(open + 1, close - open - 1));
      // The blank keeps the words around the formula apart, so "Key{...}sorted" leaves "Key
      // sorted".
      rest = rest.substr(0, open) + " " + rest.substr(close + 1);
    }
    std::istringstream words(rest);
    std::string w;
    // With nothing before the brace there is no item name: in "{@LowerCase(Name)} sorted", the
    // word "sorted" must be read as an option.
    bool first = open == std::string::npos || Trim(spec.substr(0, open)).size() > 0;
    while (words >> w) {
      if (first) {
        c.item = w;
        // The item name serves as the title unless a later "title=" replaces it.
        c.title = w;
        first = false;
      } else if (w == "sorted" || w == "ascending") {
        c.flags1 |= kColumnSorted;
      } else if (w == "descending") {
        c.flags1 |= kColumnSorted | kColumnDescending;
      } else if (w == "categorized") {
        c.flags1 |= kColumnSorted | kColumnCategory;
      } else if (w == "multiple") {
        c.flags1 |= kColumnMultiple;
      } else if (w == "response") {
        c.flags1 |= kColumnResponse;
      } else if (w == "icon") {
        c.flags1 |= kColumnIcon;
      } else if (w == "totals") {
        c.flags2 |= 0x0004;
      } else if (w.rfind("width=", 0) == 0) {
        c.width = static_cast<uint16_t>(std::stoi(w.substr(6)));
      } else if (w.rfind("font=", 0) == 0) {
        c.font = static_cast<uint32_t>(std::stoul(w.substr(5)));
      } else if (w.rfind("title=", 0) == 0) {
        c.title = w.substr(6);
      } else {
        ADD_FAILURE() << "unknown word '" << w << "' in column '" << spec << "'";
      }
    }
    d.columns.push_back(std::move(c));
  }
  return d;
}

std::string ViewFormatValue(std::string_view columns, bool hierarchy) {
  return zelto_platform::view::BuildViewFormat(ViewDesignOf(columns, hierarchy));
}

NOTEID MakeView(DBHANDLE db, std::string_view title, std::string_view columns, std::string_view selection,
                bool hierarchy) {
  NoteBuilder b(db);
  b.Class(kNoteClassView).Text("$TITLE", title).Text("$Flags", "");
  b.Raw("$ViewFormat", TYPE_VIEW_FORMAT, ViewFormatValue(columns, hierarchy), kItemSummary);
  // With an empty selection the note gets no "$FORMULA" item at all.
  if (!selection.empty()) b.Raw("$FORMULA", TYPE_FORMULA, Compile(std::string(selection)), kItemSummary);
  return b.Save();
}

}  // namespace testkit
