// The view index and its reading roles.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "platform/records/le.h"
#include "platform/store/store_internal.h"
#include "platform/text/collation.h"
#include "platform/time/timetext.h"
#include "platform/view/bigalloc.h"
#include "platform/view/docscan.h"
#include "platform/view/format.h"
#include "platform/view/view.h"

namespace zelto_platform::view {

namespace {

using zelto::formula::Kind;
using zelto::formula::Value;

// Deepest tumbler level.
constexpr uint16_t kMaxLevel = 31;

// The form in which texts sort and are looked up: their collation key (text/collation.h).
std::string FoldText(std::string_view s) { return collation::Key(s); }

// One element of a sort key. A text is compared in the collation's order; it points into the document's stored
// value (or a text made for the build) and lives as long as the build.
struct KeyPart {
  uint8_t rank = 2;  // 0 number, 1 time, 2 text
  double number = 0;
  uint64_t time = 0;
  std::string_view text;
};

// A column value as stored: its type word and the value.
struct Raw {
  NotesItemType type = TYPE_TEXT;
  std::string value;
};
// A column value read where it is kept.
struct RawView {
  NotesItemType type = TYPE_TEXT;
  std::string_view value;
};

struct Doc {
  NOTEID id;
  UNIVERSALNOTEID unid;
  uint16_t noteClass;
  UNIVERSALNOTEID parent{};  // of a response ("$REF")
  bool hasParent = false;
  size_t first = 0;  // its column values: the index's cells [first, first + columns)
  bool response = false;
};

void SetParent(const ScannedNote& n, Doc* d) {
  d->hasParent = n.parent.size() == sizeof d->parent;
  if (d->hasParent) std::memcpy(&d->parent, n.parent.data(), sizeof d->parent);
}

// A row to place: a document, or one value of the expanded column of a document. Its sort key is kept encoded in
// the build's key store (see AppendKeyPart): keys compare as their bytes do, so a sort compares two short runs of
// bytes and never goes back to the documents' values.
constexpr size_t kKeyWords = 4;
constexpr size_t kKeyHead = 8 * kKeyWords;
struct Entry {
  uint32_t doc;
  int32_t element;  // the value of the expanded column this entry stands for; -1: the whole value
  NOTEID id = 0;
  uint64_t head[kKeyWords] = {};  // the first bytes of the key, big-endian, zero-padded (most comparisons end here)
  size_t key = 0;           // where the key starts in the key store; the end of each part is stored just before it
  uint32_t length = 0;      // bytes of the key
};

// Appends one key part in a form compared byte by byte: a rank byte (0 number, 1 time, 2 text), then the number's
// bits in ascending order (-0 as 0, NaN first), the time, or the text's collation key (no zero byte but its last).
// No part's form is a prefix of another's, so keys compare part after part, and a descending part is the same
// form with every byte inverted.
void AppendKeyPart(const KeyPart& key, bool descending, BigString* out) {
  const size_t start = out->size();
  thread_local std::string text;
  if (key.rank == 2) {
    text.clear();
    collation::AppendKey(key.text, &text);
  }
  out->resize(start + 1 + (key.rank == 2 ? text.size() : 8));
  char* const first = out->data() + start;
  char* p = first;
  *p++ = static_cast<char>(key.rank);
  auto put64 = [&](uint64_t v) {
    for (int i = 7; i >= 0; --i) *p++ = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  if (key.rank == 0) {
    double d = key.number == 0 ? 0.0 : key.number;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put64(d != d ? 0 : ((bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull)));
  } else if (key.rank == 1) {
    put64(key.time);
  } else {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  if (descending) {
    for (char* q = first; q < p; ++q) *q = static_cast<char>(~*q);
  }
  out->resize(static_cast<size_t>(p - out->data()));
}

// A row; its UNID and class are those of its document (a category row has neither).
struct Row {
  NOTEID id = 0;
  uint16_t level = 0;
  bool topDocument = false;  // a document row that is not a response
  bool category = false;     // a category row: its value is that of `doc` (and `element`) in its column
  int32_t parent = -1;
  uint32_t ordinal = 0;  // 1-based among its siblings
  uint32_t end = 0;      // one past its last descendant
  int32_t doc = -1;      // index into the documents
  int32_t element = -1;
};

// The index of an open view: its rows in view order (depth first) and the documents they show.
struct Index {
  BigVector<Row> rows;
  BigVector<uint32_t> top;         // rows without a parent
  BigVector<uint32_t> childStart;  // children of row i: children[childStart[i] .. childStart[i + 1])
  BigVector<uint32_t> children;
  BigVector<Doc> docs;
  // The column values of the documents, `ncol` per document: where each lies in `values`, its length and type.
  struct CellRef {
    uint64_t at = 0;
    uint32_t length = 0;
    NotesItemType type = TYPE_TEXT;
  };
  BigVector<CellRef> cells;
  BigString values;
  size_t ncol = 0;
  RawView Cell(const Doc& d, size_t col) const {
    const CellRef& c = cells[d.first + col];
    return RawView{c.type, std::string_view(values.data() + c.at, c.length)};
  }
  void SetCell(size_t i, NotesItemType type, std::string_view value) {
    cells[i] = CellRef{values.size(), static_cast<uint32_t>(value.size()), type};
    values.append(value);
  }
  std::vector<std::string> names;       // summary name of each column
  std::vector<size_t> categoryColumn;   // column of each category level
  long expandCol = -1;
  long keyCol = -1;  // the first sorted column (the key of lookups by name)
  bool design = false;
  // The design collection: each row's own summary and folded title.
  std::vector<std::string> ownSummary, ownKey;
  std::vector<UNIVERSALNOTEID> ownUnid;
  std::vector<uint16_t> ownClass;
  // Lookup keys of the rows (KeyOf; empty for rows other than top documents), made at the first lookup by name.
  std::vector<std::string> lookupKeys;
};

struct Collection {
  std::mutex lock;
  DBHANDLE db = NULLHANDLE;
  DBHANDLE viewDb = NULLHANDLE;
  NOTEID viewId = 0;
  Index ix;
};

std::mutex g_tableLock;
std::unordered_map<HCOLLECTION, std::shared_ptr<Collection>>& Table() {
  static auto* t = new std::unordered_map<HCOLLECTION, std::shared_ptr<Collection>>();
  return *t;
}
uint16_t g_next = 1;

std::shared_ptr<Collection> Find(HCOLLECTION h) {
  std::lock_guard<std::mutex> g(g_tableLock);
  auto it = Table().find(h);
  return it == Table().end() ? nullptr : it->second;
}

std::string WithType(NotesItemType type, std::string_view value) {
  std::string out(2, '\0');
  le::PutU16(out.data(), 0, type);
  out.append(value);
  return out;
}

Raw RawOf(const Value& v) {
  std::string out;
  if (!zelto::formula::EncodeResult(v, &out) || out.size() < 2) return Raw();
  return Raw{le::U16(out.data()), out.substr(2)};
}

// Number of elements of a stored value (1 for a single value or a type without elements). A damaged list, whose
// count claims more elements than its bytes hold, is one (empty) element, as RawElement reads it.
size_t RawCount(const RawView& raw) {
  const size_t size = raw.value.size();
  if (size < 2) return 1;
  const NotesItemType type = raw.type;
  if (type == TYPE_TEXT_LIST || type == TYPE_NUMBER_RANGE || type == TYPE_TIME_RANGE) {
    const size_t n = le::U16(raw.value.data());
    const size_t room = type == TYPE_TEXT_LIST ? (size - 2) / 2 : size < 4 ? 0 : (size - 4) / 8;
    return n == 0 || n > room ? 1 : n;
  }
  return 1;
}

// Element i of a stored value: its sort key and, when asked, its text (for key lookups) and the element as a
// stored value of its own. A damaged value gives the empty text. A text key points into the stored value, or, for
// a value of another type, into *made (the text made for it).
void RawElement(const RawView& raw, size_t i, KeyPart* key, std::string* made, std::string* text, Raw* element) {
  *key = KeyPart();
  if (text) text->clear();
  if (element) *element = Raw();
  const NotesItemType type = raw.type;
  const char* v = raw.value.data();
  const size_t n = raw.value.size();
  auto setText = [&](std::string_view t) {
    key->text = t;
    if (text) *text = std::string(t);
    if (element) *element = Raw{TYPE_TEXT, std::string(t)};
  };
  auto setNumber = [&](size_t at) {
    double d = le::Load<double>(v, at);
    key->rank = 0;
    key->number = d;
    if (text) *text = zelto_platform::timetext::NumberText(d);
    if (element) *element = Raw{TYPE_NUMBER, std::string(v + at, 8)};
  };
  auto setTime = [&](size_t at) {
    TIMEDATE t = le::Load<TIMEDATE>(v, at);
    key->rank = 1;
    key->time = (static_cast<uint64_t>(t.Innards[1] & 0xFFFFFF) << 32) | t.Innards[0];
    if (text) *text = zelto_platform::timetext::TimeText(t);
    if (element) *element = Raw{TYPE_TIME, std::string(v + at, 8)};
  };
  switch (type) {
    case TYPE_TEXT:
      setText(std::string_view(v, n));
      return;
    case TYPE_TEXT_LIST: {
      if (n < 2) return;
      const size_t count = le::U16(v);
      if (i >= count || (n - 2) / 2 < count) return;
      size_t at = 2 + count * 2;
      for (size_t k = 0; k < count; ++k) {
        size_t len = le::U16(v, 2 + k * 2);
        if (n - at < len) return;
        if (k == i) {
          setText(std::string_view(v + at, len));
          return;
        }
        at += len;
      }
      return;
    }
    case TYPE_NUMBER:
      if (n >= 8 && i == 0) setNumber(0);
      return;
    case TYPE_TIME:
      if (n >= 8 && i == 0) setTime(0);
      return;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      if (n < 4) return;
      const size_t count = le::U16(v);
      if (i >= count || (n - 4) / 8 < count) return;
      if (type == TYPE_NUMBER_RANGE) setNumber(4 + i * 8);
      else setTime(4 + i * 8);
      return;
    }
    default:
      *made = store::ItemValueText(type, std::string(v, n), ';');
      setText(*made);
      return;
  }
}

struct Computes {
  std::vector<uint32_t> handles;
  ~Computes() {
    for (uint32_t h : handles) {
      if (h != 0) NotesFormulaEnd(h);
    }
  }
};

// The selection formula and column design of a view note.
NotesStatus LoadDesign(DBHANDLE db, NOTEID viewId, ViewDesign* design, std::string* selection) {
  NOTEHANDLE note = NULLHANDLE;
  NotesStatus st = store::OpenNoteQuiet(db, viewId, 0, &note);
  if (st == ERR_NOTE_NOT_FOUND) return ERR_NOT_FOUND;
  if (st != NOERROR) return st;
  WORD noteClass = 0;
  NotesGetNoteHeader(note, kNoteFieldClass, &noteClass);
  auto read = [&](const char* name, NotesItemType want, std::string* out, bool* present) -> NotesStatus {
    NotesItemType type = 0;
    NotesBlockRef ref{};
    DWORD length = 0;
    *present = false;
    if (NotesGetItemInfo(note, name, nullptr, &type, &ref, &length) != NOERROR) return NOERROR;
    if (type != want || length < 2) return ERR_VIEW_FORMAT;
    const auto* p = static_cast<const char*>(NotesLockHandle(ref.pool));
    if (p == nullptr || NotesHandleSize(ref.pool) < static_cast<uint64_t>(ref.block) + length) {
      if (p) NotesUnlockHandle(ref.pool);
      return ERR_VIEW_FORMAT;
    }
    out->assign(p + ref.block + 2, length - 2);
    NotesUnlockHandle(ref.pool);
    *present = true;
    return NOERROR;
  };
  std::string format;
  bool hasFormat = false, hasFormula = false;
  if ((noteClass & ~kNoteClassDefault) != kNoteClassView) st = ERR_NOT_FOUND;
  if (st == NOERROR) st = read("$ViewFormat", TYPE_VIEW_FORMAT, &format, &hasFormat);
  if (st == NOERROR && !hasFormat) st = ERR_VIEW_FORMAT;
  if (st == NOERROR) st = ParseViewFormat(format.data(), format.size(), design);
  if (st == NOERROR) st = read("$FORMULA", TYPE_FORMULA, selection, &hasFormula);
  NotesCloseNote(note);
  return st;
}

// Builds the index of a view over the documents of db.
NotesStatus BuildView(const Collection& c, Index* ix) {
  ViewDesign design;
  std::string selection;
  NotesStatus st = LoadDesign(c.viewDb, c.viewId, &design, &selection);
  if (st != NOERROR) return st;
  Computes computes;
  uint32_t select = 0;
  if (!selection.empty()) {
    st = NotesFormulaBegin(0, selection.data(), static_cast<DWORD>(selection.size()), &select);
    if (st != NOERROR) return st;
    computes.handles.push_back(select);
  }
  const size_t ncol = design.columns.size();
  std::vector<uint32_t> colCompute(ncol, 0);
  std::vector<size_t> sortedCols;
  std::vector<size_t> catLevels;  // index into sortedCols of each categorized column
  long expandCol = -1;
  bool anyFormula = select != 0;
  ix->names.clear();
  for (size_t i = 0; i < ncol; ++i) {
    const ColumnDesign& col = design.columns[i];
    ix->names.push_back(col.item.empty() ? "$" + std::to_string(i) : col.item);
    if (!col.formula.empty()) {
      st = NotesFormulaBegin(0, col.formula.data(), static_cast<DWORD>(col.formula.size()), &colCompute[i]);
      if (st != NOERROR) return st;
      computes.handles.push_back(colCompute[i]);
      anyFormula = true;
    }
    if (col.sorted()) {
      if (col.categorized()) catLevels.push_back(sortedCols.size());
      sortedCols.push_back(i);
    }
    if (expandCol < 0 && (col.flags1 & (kColumnCategory | kColumnMultiple)) != 0) expandCol = static_cast<long>(i);
  }
  ix->expandCol = expandCol;
  const std::string dbPath = anyFormula ? DatabasePath(c.db) : std::string();
  // Without formulas only the columns' items are read.
  std::vector<std::string> itemNames;
  for (const ColumnDesign& col : design.columns) itemNames.push_back(col.item);

  auto& docs = ix->docs;
  ix->ncol = ncol;
  std::vector<ScannedItem*> items(ncol, nullptr);  // the item of each column, per document
  docs.clear();
  ix->cells.clear();
  ix->values.clear();
  bool anyParent = false;
  if (!anyFormula) {
    // Every document is shown and its cells are the items of the columns: read straight into the index.
    BigVector<int> cellOrd;  // order in its note of the item a cell holds (the first item of a name wins)
    st = ScanNamedValues(
        c.db, kNoteClassDocument, itemNames,
        [&](const NoteHeader& n) {
          Doc d;
          d.id = n.id;
          d.unid = n.unid;
          d.noteClass = n.noteClass;
          d.hasParent = n.hasParent;
          d.parent = n.parent;
          d.first = docs.size() * ncol;
          anyParent = anyParent || d.hasParent;
          docs.push_back(std::move(d));
        },
        [&](size_t note, size_t col, int ord, NotesItemType type, const char* value, size_t length) {
          if (cellOrd.empty()) {
            ix->cells.resize(docs.size() * ncol);
            cellOrd.assign(docs.size() * ncol, -1);
          }
          int& held = cellOrd[note * ncol + col];
          if (held >= 0 && held <= ord) return;
          held = ord;
          ix->SetCell(docs[note].first + col, type, std::string_view(value, length));
        });
    if (ix->cells.size() < docs.size() * ncol) ix->cells.resize(docs.size() * ncol);
  } else {
    st = ScanNotes(
        c.db, kNoteClassDocument, false, true, true,
        [&](std::vector<ScannedNote>& batch) -> NotesStatus {
          for (ScannedNote& n : batch) {
            if (select != 0) {
              bool selected = false;
              if (!EvaluateOn(select, n, dbPath, nullptr, &selected) || !selected) continue;
            }
            Doc d;
            d.id = n.id;
            std::memcpy(&d.unid, &n.oid, sizeof d.unid);
            d.noteClass = n.noteClass;
            SetParent(n, &d);
            d.first = ix->cells.size();
            ix->cells.resize(d.first + ncol);
            std::fill(items.begin(), items.end(), nullptr);
            for (size_t i = 0; i < ncol; ++i) {
              if (colCompute[i] == 0) items[i] = n.Find(design.columns[i].item);
            }
            for (size_t i = 0; i < ncol; ++i) {
              if (colCompute[i] != 0) {
                Value v;
                if (!EvaluateOn(colCompute[i], n, dbPath, &v, nullptr)) v = Value::Empty();
                Raw r = RawOf(v);
                ix->SetCell(d.first + i, r.type, r.value);
              } else if (items[i] != nullptr) {
                ix->SetCell(d.first + i, items[i]->type, items[i]->value);
              }
            }
            anyParent = anyParent || d.hasParent;
            docs.push_back(std::move(d));
          }
          return NOERROR;
        },
        anyFormula ? nullptr : &itemNames);
  }
  if (st != NOERROR) return st;

  // Responses under their parents (the responses of each document, when the view nests them). Documents that no
  // main document reaches (a chain of "$REF" that loops) are taken one by one as main documents, with what hangs
  // below them.
  std::vector<std::vector<uint32_t>> childrenOf;
  if (design.hierarchy() && anyParent) {
    std::unordered_map<std::string, size_t> byUnid;
    byUnid.reserve(docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
      byUnid.emplace(std::string(reinterpret_cast<const char*>(&docs[i].unid), sizeof docs[i].unid), i);
    childrenOf.resize(docs.size());
    std::vector<long> parentOf(docs.size(), -1);
    for (size_t i = 0; i < docs.size(); ++i) {
      if (!docs[i].hasParent) continue;
      auto it = byUnid.find(std::string(reinterpret_cast<const char*>(&docs[i].parent), sizeof docs[i].parent));
      if (it == byUnid.end() || it->second == i) continue;
      parentOf[i] = static_cast<long>(it->second);
      docs[i].response = true;
      childrenOf[it->second].push_back(static_cast<uint32_t>(i));
    }
    std::vector<bool> reached(docs.size(), false);
    std::vector<size_t> work;
    auto reach = [&](size_t from) {
      work.assign(1, from);
      reached[from] = true;
      while (!work.empty()) {
        size_t d = work.back();
        work.pop_back();
        for (size_t k : childrenOf[d]) {
          if (!reached[k]) {
            reached[k] = true;
            work.push_back(k);
          }
        }
      }
    };
    for (size_t i = 0; i < docs.size(); ++i) {
      if (!docs[i].response) reach(i);
    }
    for (size_t i = 0; i < docs.size(); ++i) {
      if (reached[i]) continue;
      auto& siblings = childrenOf[static_cast<size_t>(parentOf[i])];
      siblings.erase(std::remove(siblings.begin(), siblings.end(), static_cast<uint32_t>(i)), siblings.end());
      docs[i].response = false;
      reach(i);
    }
  }

  // Sort keys are read from the documents' values when needed; an entry keeps the integer form of its first part.
  const size_t nkeys = sortedCols.size();
  std::vector<char> descending(nkeys, 0);
  for (size_t k = 0; k < nkeys; ++k) descending[k] = design.columns[sortedCols[k]].descending() ? 1 : 0;
  // Part k of an entry's key (a text made for a value of another type is kept in *made).
  auto keyAt = [&](const Entry& e, size_t k, KeyPart* key, std::string* made) {
    size_t col = sortedCols[k];
    size_t index = (e.element >= 0 && static_cast<long>(col) == expandCol) ? static_cast<size_t>(e.element) : 0;
    RawElement(ix->Cell(docs[e.doc], col), index, key, made, nullptr, nullptr);
  };
  // Keys of the entries, encoded: for each entry the end of each of its parts (u32, from the key's start), then the
  // key's bytes.
  BigString keyStore;
  keyStore.reserve(docs.size() * (4 * nkeys + 24 * nkeys));
  std::string made;
  auto makeEntry = [&](size_t di, int32_t element) {
    Entry e{static_cast<uint32_t>(di), element};
    e.id = docs[di].id;
    const size_t ends = keyStore.size();
    keyStore.resize(ends + 4 * nkeys);
    e.key = keyStore.size();
    for (size_t k = 0; k < nkeys; ++k) {
      KeyPart part;
      keyAt(e, k, &part, &made);
      AppendKeyPart(part, descending[k] != 0, &keyStore);
      le::PutU32(keyStore.data() + ends, 4 * k, static_cast<uint32_t>(keyStore.size() - e.key));
    }
    e.length = static_cast<uint32_t>(keyStore.size() - e.key);
    const size_t n = std::min<size_t>(e.length, kKeyHead);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t byte = static_cast<unsigned char>(keyStore[e.key + i]);
      e.head[i / 8] |= byte << (56 - 8 * (i % 8));
    }
    return e;
  };
  // End of part k of an entry's key.
  auto partEnd = [&](const Entry& e, size_t k) { return le::U32(keyStore.data() + e.key - 4 * nkeys, 4 * k); };
  // Keys are prefix-free: the first difference decides, and keys without one are equal.
  auto less = [&](const Entry& a, const Entry& b) {
    for (size_t w = 0; w < kKeyWords; ++w) {
      if (a.head[w] != b.head[w]) return a.head[w] < b.head[w];
    }
    if (a.length > kKeyHead && b.length > kKeyHead) {
      const int cmp = std::memcmp(keyStore.data() + a.key + kKeyHead, keyStore.data() + b.key + kKeyHead,
                                  std::min(a.length, b.length) - kKeyHead);
      if (cmp != 0) return cmp < 0;
    }
    return a.id < b.id;
  };

  BigVector<Entry> mains;
  mains.reserve(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    if (docs[i].response) continue;
    size_t n = expandCol >= 0 ? RawCount(ix->Cell(docs[i], static_cast<size_t>(expandCol))) : 1;
    if (n <= 1) {
      mains.push_back(makeEntry(i, -1));
    } else {
      for (size_t k = 0; k < n; ++k) mains.push_back(makeEntry(i, static_cast<int32_t>(k)));
    }
  }
  std::sort(mains.begin(), mains.end(), less);

  auto& rows = ix->rows;
  rows.clear();
  rows.reserve(mains.size() * (1 + catLevels.size()) + docs.size());
  BigVector<uint32_t> childCount;  // children placed so far below each row
  childCount.reserve(rows.capacity());
  uint32_t topCount = 0;
  // Appends a row below parent (-1: top) and returns its index.
  auto addRow = [&](const Row& row, int32_t parent) {
    size_t idx = rows.size();
    rows.push_back(row);
    rows.back().parent = parent;
    rows.back().ordinal = parent < 0 ? ++topCount : ++childCount[static_cast<size_t>(parent)];
    childCount.push_back(0);
    return static_cast<int32_t>(idx);
  };
  std::vector<int32_t> open(catLevels.size(), -1);  // current category row per level
  NOTEID nextCategory = 1;
  const uint16_t docLevel = static_cast<uint16_t>(std::min<size_t>(catLevels.size(), kMaxLevel));

  // A document row with its responses below it (depth first, without recursion).
  struct Pending {
    uint32_t doc;
    int32_t element;
    int32_t parent;
    uint16_t level;
    NOTEID id;
    bool response;
  };
  std::vector<Pending> stack;
  std::vector<Entry> kids;
  // The row of a main document is made from its entry alone: its document is read only for its responses.
  auto addDoc = [&](const Entry& first, int32_t parent, uint16_t level) {
    stack.push_back(Pending{first.doc, first.element, parent, level, first.id, false});
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      Row row;
      row.id = p.id;
      row.level = p.level;
      row.topDocument = !p.response;
      row.doc = static_cast<int32_t>(p.doc);
      row.element = p.element;
      int32_t idx = addRow(row, p.parent);
      if (childrenOf.empty() || childrenOf[p.doc].empty()) continue;
      kids.clear();
      for (size_t k : childrenOf[p.doc]) kids.push_back(makeEntry(k, -1));
      std::sort(kids.begin(), kids.end(), less);
      // Past the deepest level responses stay at that level, below the same row.
      int32_t under = p.level < kMaxLevel ? idx : p.parent;
      uint16_t kidLevel = p.level < kMaxLevel ? static_cast<uint16_t>(p.level + 1) : p.level;
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        stack.push_back(Pending{it->doc, it->element, under, kidLevel, it->id, true});
    }
  };

  // A category changes where the key parts up to its column differ from those of the entry before.
  const Entry* prev = nullptr;
  for (const Entry& e : mains) {
    // The first categorized level whose sorted prefix changed.
    size_t changed = catLevels.size();
    for (size_t l = 0; l < catLevels.size() && l < kMaxLevel; ++l) {
      bool same = prev != nullptr;
      if (same) {
        const uint32_t end = partEnd(e, catLevels[l]);
        same = end == partEnd(*prev, catLevels[l]) &&
               std::memcmp(keyStore.data() + e.key, keyStore.data() + prev->key, end) == 0;
      }
      if (!same) {
        changed = l;
        break;
      }
    }
    for (size_t l = changed; l < catLevels.size() && l < kMaxLevel; ++l) {
      for (size_t m = l; m < open.size(); ++m) open[m] = -1;
      Row row;
      row.id = kNoteIdCategory | nextCategory++;
      row.level = static_cast<uint16_t>(l);
      row.category = true;
      row.doc = static_cast<int32_t>(e.doc);
      row.element = e.element;
      open[l] = addRow(row, l == 0 ? -1 : open[l - 1]);
    }
    addDoc(e, open.empty() ? -1 : open[std::min<size_t>(open.size(), kMaxLevel) - 1], docLevel);
    prev = &e;
  }
  if (rows.size() >= 0x7FFFFFFF) return ERR_MEMORY;
  for (size_t l = 0; l < catLevels.size() && l < kMaxLevel; ++l) ix->categoryColumn.push_back(sortedCols[catLevels[l]]);
  ix->keyCol = sortedCols.empty() ? -1 : static_cast<long>(sortedCols[0]);
  return NOERROR;
}

// The children of each row, in order, and each row's end (one past its last descendant); rows are in view order
// (depth first).
void LinkRows(Index* ix) {
  auto& rows = ix->rows;
  ix->top.clear();
  ix->childStart.assign(rows.size() + 1, 0);
  for (const Row& row : rows) {
    if (row.parent >= 0) ++ix->childStart[static_cast<size_t>(row.parent) + 1];
  }
  for (size_t i = 0; i < rows.size(); ++i) ix->childStart[i + 1] += ix->childStart[i];
  ix->children.assign(ix->childStart.back(), 0);
  BigVector<uint32_t> fill(ix->childStart.begin(), ix->childStart.end() - 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].end = static_cast<uint32_t>(i + 1);
    if (rows[i].parent < 0) ix->top.push_back(static_cast<uint32_t>(i));
    else ix->children[fill[static_cast<size_t>(rows[i].parent)]++] = static_cast<uint32_t>(i);
  }
  for (size_t i = rows.size(); i-- > 0;) {
    int32_t p = rows[i].parent;
    if (p >= 0) rows[static_cast<size_t>(p)].end = std::max(rows[static_cast<size_t>(p)].end, rows[i].end);
  }
}

// The design collection: every note that is not a document.
NotesStatus BuildDesign(DBHANDLE db, Index* ix) {
  ix->design = true;
  return ScanNotes(db, 0, true, true, true, [&](std::vector<ScannedNote>& batch) -> NotesStatus {
    for (const ScannedNote& n : batch) {
      Row row;
      row.id = n.id;
      ix->ownUnid.emplace_back();
      std::memcpy(&ix->ownUnid.back(), &n.oid, sizeof ix->ownUnid.back());
      ix->ownClass.push_back(n.noteClass);
      row.topDocument = true;
      row.doc = static_cast<int32_t>(ix->ownSummary.size());
      std::vector<std::pair<std::string, std::string>> items;
      for (const char* name : {"$TITLE", "$Comment", "$Flags"}) {
        const ScannedItem* item = n.Find(name);
        if (item != nullptr) items.emplace_back(name, WithType(item->type, item->value));
      }
      const ScannedItem* title = n.Find("$TITLE");
      ix->ownKey.push_back(title != nullptr ? FoldText(store::ItemValueText(title->type, title->value, '|'))
                                            : std::string());
      ix->ownSummary.push_back(BuildSummary(items));
      row.ordinal = static_cast<uint32_t>(ix->rows.size() + 1);
      ix->rows.push_back(row);
    }
    return NOERROR;
  });
}

NotesStatus Build(const Collection& c, Index* ix) {
  NotesStatus st = c.viewId == kNoteIdDesignCollection ? BuildDesign(c.db, ix) : BuildView(c, ix);
  if (st == NOERROR) LinkRows(ix);
  return st;
}

// Row index of a position; -1 for the place before the first row; false when the position names no row.
bool IndexOf(const Index& ix, const COLLECTIONPOSITION& pos, int64_t* index) {
  if (pos.Level == 0 && pos.Tumbler[0] == 0) {
    *index = -1;
    return true;
  }
  if (pos.Level > kMaxLevel) return false;
  const uint32_t* list = ix.top.data();
  size_t count = ix.top.size();
  size_t idx = 0;
  for (uint16_t l = 0; l <= pos.Level; ++l) {
    uint32_t t = pos.Tumbler[l];
    if (t == 0 || t > count) return false;
    idx = list[t - 1];
    list = ix.children.data() + ix.childStart[idx];
    count = ix.childStart[idx + 1] - ix.childStart[idx];
  }
  *index = static_cast<int64_t>(idx);
  return true;
}

void PositionOf(const Index& ix, size_t index, COLLECTIONPOSITION* pos) {
  uint32_t path[kMaxLevel + 1];
  int depth = 0;
  for (int64_t i = static_cast<int64_t>(index); i >= 0 && depth <= kMaxLevel;
       i = ix.rows[static_cast<size_t>(i)].parent) {
    path[depth++] = ix.rows[static_cast<size_t>(i)].ordinal;
  }
  std::memset(pos->Tumbler, 0, sizeof pos->Tumbler);
  pos->Level = static_cast<uint16_t>(depth - 1);
  for (int l = 0; l < depth; ++l) pos->Tumbler[l] = path[depth - 1 - l];
  pos->MinLevel = 0;
  pos->MaxLevel = 0;
}

// Value `element` of column `col` of a document: the value of the expanded column a row stands for, else the
// whole value.
Raw ColumnValue(const Index& ix, const Doc& d, size_t col, int32_t element) {
  if (col >= ix.ncol) return Raw();
  if (element < 0 || static_cast<long>(col) != ix.expandCol) {
    const RawView v = ix.Cell(d, col);
    return Raw{v.type, std::string(v.value)};
  }
  KeyPart key;
  std::string made;
  Raw value;
  RawElement(ix.Cell(d, col), static_cast<size_t>(element), &key, &made, nullptr, &value);
  return value;
}

// The summary of a row: a category row's value of its column, a document's column values.
std::string SummaryOf(const Index& ix, const Row& row) {
  if (ix.design) return ix.ownSummary[static_cast<size_t>(row.doc)];
  const Doc& d = ix.docs[static_cast<size_t>(row.doc)];
  std::vector<std::pair<std::string, std::string>> items;
  if (row.category) {
    // One value: that of the expanded column the row stands for, else the first.
    const size_t col = ix.categoryColumn[row.level];
    KeyPart key;
    std::string made;
    Raw value;
    size_t index = (row.element >= 0 && static_cast<long>(col) == ix.expandCol) ? static_cast<size_t>(row.element) : 0;
    if (col < ix.ncol) RawElement(ix.Cell(d, col), index, &key, &made, nullptr, &value);
    items.emplace_back(ix.names[col], WithType(value.type, value.value));
    return BuildSummary(items);
  }
  for (size_t i = 0; i < ix.ncol && i < ix.names.size(); ++i) {
    Raw value = ColumnValue(ix, d, i, row.element);
    items.emplace_back(ix.names[i], WithType(value.type, value.value));
  }
  return BuildSummary(items);
}

// The folded key of a row for lookups by name: the design note's title, or the text of the first sorted column.
std::string KeyOf(const Index& ix, const Row& row) {
  if (ix.design) return ix.ownKey[static_cast<size_t>(row.doc)];
  if (ix.keyCol < 0) return std::string();
  const Doc& d = ix.docs[static_cast<size_t>(row.doc)];
  const size_t col = static_cast<size_t>(ix.keyCol);
  if (col >= ix.ncol) return std::string();
  KeyPart key;
  std::string made, text;
  size_t index = (row.element >= 0 && ix.keyCol == ix.expandCol) ? static_cast<size_t>(row.element) : 0;
  RawElement(ix.Cell(d, col), index, &key, &made, &text, nullptr);
  return FoldText(text);
}

size_t RowBytes(const std::string& summary, DWORD mask) {
  size_t n = 0;
  if (mask & kReadMaskNoteId) n += 4;
  if (mask & kReadMaskUnid) n += 16;
  if (mask & kReadMaskNoteClass) n += 2;
  if (mask & kReadMaskIndentLevel) n += 2;
  if (mask & kReadMaskSummary) n += summary.size();
  return n;
}

void PutRow(const Index& ix, const Row& row, const std::string& summary, DWORD mask, std::string* out) {
  char w[4];
  if (mask & kReadMaskNoteId) {
    le::PutU32(w, 0, row.id);
    out->append(w, 4);
  }
  UNIVERSALNOTEID unid{};
  uint16_t noteClass = 0;
  if (ix.design) {
    unid = ix.ownUnid[static_cast<size_t>(row.doc)];
    noteClass = ix.ownClass[static_cast<size_t>(row.doc)];
  } else if (!row.category) {
    unid = ix.docs[static_cast<size_t>(row.doc)].unid;
    noteClass = ix.docs[static_cast<size_t>(row.doc)].noteClass;
  }
  if (mask & kReadMaskUnid) out->append(reinterpret_cast<const char*>(&unid), 16);
  if (mask & kReadMaskNoteClass) {
    le::PutU16(w, 0, noteClass);
    out->append(w, 2);
  }
  if (mask & kReadMaskIndentLevel) {
    le::PutU16(w, 0, row.level);
    out->append(w, 2);
  }
  if (mask & kReadMaskSummary) *out += summary;
}

}  // namespace

}  // namespace zelto_platform::view

using namespace zelto_platform::view;

extern "C" {

PLATFORM_API NotesStatus NotesOpenView(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, DWORD flags,
                                       HCOLLECTION* collection) {
  (void)flags;
  if (collection == nullptr) return ERR_BAD_ARGUMENT;
  *collection = 0;
  if (viewDb == NULLHANDLE || dataDb == NULLHANDLE) return ERR_INVALID_HANDLE;
  auto c = std::make_shared<Collection>();
  c->db = dataDb;
  c->viewDb = viewDb;
  c->viewId = viewId;
  NotesStatus st;
  try {
    st = Build(*c, &c->ix);
  } catch (const std::bad_alloc&) {
    st = ERR_MEMORY;
  }
  if (st != NOERROR) return st;
  std::lock_guard<std::mutex> g(g_tableLock);
  auto& table = Table();
  if (table.size() >= 0xFFFF) return ERR_HANDLES_EXHAUSTED;
  while (g_next == 0 || table.count(g_next) != 0) ++g_next;
  HCOLLECTION h = g_next++;
  table[h] = std::move(c);
  *collection = h;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesCloseView(HCOLLECTION collection) {
  std::lock_guard<std::mutex> g(g_tableLock);
  return Table().erase(collection) != 0 ? NOERROR : ERR_INVALID_HANDLE;
}

PLATFORM_API NotesStatus NotesRefreshView(HCOLLECTION collection) {
  std::shared_ptr<Collection> c = Find(collection);
  if (!c) return ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(c->lock);
  Index fresh;
  NotesStatus st;
  try {
    st = Build(*c, &fresh);
  } catch (const std::bad_alloc&) {
    st = ERR_MEMORY;
  }
  if (st != NOERROR) return st;
  c->ix = std::move(fresh);
  return NOERROR;
}

PLATFORM_API NotesStatus NotesReadViewEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skipNavigator,
                                              DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD readMask,
                                              DHANDLE* buffer, DWORD* bufferLength, DWORD* skipped, DWORD* returned,
                                              WORD* signal) {
  if (buffer) *buffer = NULLHANDLE;
  if (bufferLength) *bufferLength = 0;
  if (skipped) *skipped = 0;
  if (returned) *returned = 0;
  if (signal) *signal = 0;
  if (position == nullptr) return ERR_BAD_ARGUMENT;
  if ((skipNavigator != kNavigateCurrent && skipNavigator != kNavigateNext) ||
      (returnNavigator != kNavigateCurrent && returnNavigator != kNavigateNext &&
       returnNavigator != kNavigateAllDescendants))
    return ERR_BAD_ARGUMENT;
  std::shared_ptr<Collection> c = Find(collection);
  if (!c) return ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(c->lock);
  const Index& ix = c->ix;
  const auto& rows = ix.rows;
  int64_t cur = -1;
  if (!IndexOf(ix, *position, &cur)) return ERR_BAD_ARGUMENT;

  // The row whose descendants are read.
  int64_t anchor = -1;
  if (returnNavigator == kNavigateAllDescendants) {
    anchor = cur;
    if (cur >= 0 && position->MinLevel > 0 && rows[static_cast<size_t>(cur)].level >= position->MinLevel) {
      while (anchor >= 0 && rows[static_cast<size_t>(anchor)].level >= position->MinLevel)
        anchor = rows[static_cast<size_t>(anchor)].parent;
    }
  }
  DWORD moved = 0;
  if (skipNavigator == kNavigateNext) {
    while (moved < skipCount && cur + 1 < static_cast<int64_t>(rows.size())) {
      ++cur;
      ++moved;
    }
    if (moved < skipCount) {
      // Past the last row: nothing to return.
      if (skipped) *skipped = moved;
      return NOERROR;
    }
  }
  if (skipped) *skipped = moved;
  int64_t start = cur < 0 ? 0 : cur;
  if (returnNavigator == kNavigateCurrent && returnCount > 1) returnCount = 1;

  std::string out;
  DWORD count = 0;
  bool more = false;
  int64_t last = -1;
  for (int64_t i = start; i < static_cast<int64_t>(rows.size()) && count < returnCount; ++i) {
    if (anchor >= 0 && i != anchor &&
        !(i > anchor && static_cast<size_t>(i) < rows[static_cast<size_t>(anchor)].end))
      break;
    const Row& row = rows[static_cast<size_t>(i)];
    const std::string summary = (readMask & kReadMaskSummary) != 0 ? SummaryOf(ix, row) : std::string();
    if (count > 0 && out.size() + RowBytes(summary, readMask) > kViewBufferCap) {
      more = true;
      break;
    }
    PutRow(ix, row, summary, readMask, &out);
    ++count;
    last = i;
  }
  if (last >= 0) {
    PositionOf(ix, static_cast<size_t>(last), position);
    if (anchor >= 0) position->MinLevel = static_cast<uint8_t>(rows[static_cast<size_t>(anchor)].level + 1);
  } else if (cur >= 0) {
    PositionOf(ix, static_cast<size_t>(cur), position);
  }
  if (count > 0 && buffer != nullptr && !out.empty()) {
    DHANDLE h = NULLHANDLE;
    NotesStatus st = zelto_platform::AllocMemory(zelto_platform::MemKind::ViewBuffer,
                                                 static_cast<uint32_t>(out.size()), &h);
    if (st != NOERROR) return st;
    void* p = NotesLockHandle(h);
    if (p == nullptr) {
      NotesFreeHandle(h);
      return ERR_MEMORY;
    }
    std::memcpy(p, out.data(), out.size());
    NotesUnlockHandle(h);
    *buffer = h;
    if (bufferLength) *bufferLength = static_cast<DWORD>(out.size());
  }
  if (returned) *returned = count;
  if (signal && more) *signal = kSignalMoreToDo;
  return NOERROR;
}

PLATFORM_API NotesStatus NotesFindViewEntryByName(HCOLLECTION collection, const char* key, WORD flags,
                                                  COLLECTIONPOSITION* position, DWORD* matches) {
  if (matches) *matches = 0;
  if (key == nullptr || position == nullptr) return ERR_BAD_ARGUMENT;
  (void)flags;
  std::shared_ptr<Collection> c = Find(collection);
  if (!c) return ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(c->lock);
  const std::string folded = FoldText(key);
  int64_t first = -1, last = -1;
  Index& ix = c->ix;
  if (ix.lookupKeys.size() != ix.rows.size()) {
    ix.lookupKeys.assign(ix.rows.size(), std::string());
    for (size_t i = 0; i < ix.rows.size(); ++i)
      if (ix.rows[i].topDocument) ix.lookupKeys[i] = KeyOf(ix, ix.rows[i]);
  }
  for (size_t i = 0; i < ix.rows.size(); ++i) {
    const Row& row = ix.rows[i];
    if (!row.topDocument || ix.lookupKeys[i] != folded) continue;
    if (first < 0) first = static_cast<int64_t>(i);
    last = static_cast<int64_t>(i);
  }
  if (first < 0) return ERR_NOT_FOUND;
  PositionOf(ix, static_cast<size_t>(first), position);
  if (matches) *matches = static_cast<DWORD>(last - first + 1);
  return NOERROR;
}

PLATFORM_API BOOL NotesFindSummaryValue(const void* summary, const char* name, const void** value, WORD* length) {
  if (value) *value = nullptr;
  if (length) *length = 0;
  if (summary == nullptr || name == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(summary);
  const size_t total = le::U16(p, 0);
  if (total < 4) return 0;
  const size_t count = le::U16(p, 2);
  if (count * 4 > total - 4) return 0;
  size_t data = 4 + count * 4;
  const size_t nameLength = std::strlen(name);
  for (size_t i = 0; i < count; ++i) {
    size_t nl = le::U16(p, 4 + i * 4), vl = le::U16(p, 6 + i * 4);
    if (data > total || total - data < nl + vl) return 0;
    bool same = nl == nameLength;
    for (size_t k = 0; same && k < nl; ++k) {
      char a = static_cast<char>(p[data + k]), b = name[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) {
      if (value) *value = p + data + nl;
      if (length) *length = static_cast<WORD>(vl);
      return 1;
    }
    data += nl + vl;
  }
  return 0;
}

PLATFORM_API NotesStatus NotesGetCollectionInfo(HCOLLECTION collection, DBHANDLE* db, NOTEID* viewId, DWORD* rows) {
  std::shared_ptr<Collection> c = Find(collection);
  if (!c) return ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(c->lock);
  if (db) *db = c->db;
  if (viewId) *viewId = c->viewId;
  if (rows) *rows = static_cast<DWORD>(c->ix.rows.size());
  return NOERROR;
}

}  // extern "C"
