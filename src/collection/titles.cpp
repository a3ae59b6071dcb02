// Titles, categories and the order of a collection: every document gets a title and up to two category texts,
// computed by a formula or read from an item, and the entries are put in order by title, or category by category.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "collection/collection.h"
#include "collection/collectioni.h"
#include "platform/formula/formula.h"
#include "platform/records/le.h"
#include "platform/store/bulkread.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/time/timetext.h"
#include "render/walker.h"
#include "session/charsetnames.h"
#include "session/colors.h"
#include "session/isodate.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

constexpr uint16_t kEmptyCollection = ERR_NOT_FOUND;  // 1028
constexpr size_t kRawCut = 63;
// Item texts are read with room past the cut, so that the cut, not the read, decides where the text ends: a read
// into 64 bytes would end inside a character of several bytes.
constexpr size_t kRawRead = 2 * (kRawCut + 1);
constexpr size_t kConvertedCut = 62;
constexpr uint16_t kTranslateRoom = 4095;
constexpr uint16_t kJoinRoom = 65342;
constexpr uint16_t kUnknownCharset = 32;

// One of the three texts: a formula (compiled and started) or an item name.
class ValueSource {
 public:
  ~ValueSource() {
    if (compute_ != 0) NotesFormulaEnd(compute_);
  }
  // A text is a formula by its characters: a double quote, "@" or "(".
  static bool LooksLikeFormula(const std::string& text) {
    return !text.empty() && text.find_first_of("\"@(") != std::string::npos;
  }
  // Starts the formula; the status of a failure after its message.
  NotesStatus Start(const std::string& text, const char* what) {
    text_ = text;
    if (!LooksLikeFormula(text)) return NOERROR;
    DHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    NotesStatus st = NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &compiled, &length, nullptr);
    if (st != NOERROR) {
      LogAndReport(st, "%s", Message(what, "failed to compile").c_str());
      return st;
    }
    const void* bytes = NotesLockHandle(compiled);
    st = bytes != nullptr ? NotesFormulaBegin(0, bytes, length, &compute_) : ERR_MEMORY;
    NotesFreeHandle(compiled);
    if (st != NOERROR) {
      compute_ = 0;
      LogAndReport(st, "%s", Message(what, "may be corrupted").c_str());
      return st;
    }
    return NOERROR;
  }
  bool Empty() const { return text_.empty(); }
  bool IsFormula() const { return compute_ != 0; }
  const std::string& Text() const { return text_; }
  // The raw value on the note.
  std::string Value(NOTEHANDLE note, int isoStyle) const {
    if (text_.empty()) return {};
    if (compute_ != 0) return FormulaValue(note, isoStyle);
    char buffer[kRawRead] = {};
    const WORD n = NotesItemToText(note, text_.c_str(), buffer, sizeof buffer, ',');
    return std::string(buffer, strnlen(buffer, std::min<size_t>(n, sizeof buffer - 1)));
  }

 private:
  std::string Message(const char* what, const char* problem) const {
    std::string m = std::string("VEXIL: ") + what + " formula '" + text_ + "' " + problem + ".";
    return m;
  }
  std::string FormulaValue(NOTEHANDLE note, int isoStyle) const;

  std::string text_;
  FORMULAHANDLE compute_ = 0;
};

std::string TimeText(const TIMEDATE& t) {
  char buffer[81] = {};
  uint16_t n = 0;
  NotesTimeToText(nullptr, nullptr, &t, buffer, sizeof buffer, &n);
  return buffer;
}

std::string NumberText(double d) {
  char buffer[64] = {};
  uint16_t n = 0;
  if (NotesNumberToText(nullptr, nullptr, d, buffer, sizeof buffer, &n) != NOERROR) return {};
  return std::string(buffer, n);
}

std::string ValueSource::FormulaValue(NOTEHANDLE note, int isoStyle) const {
  DHANDLE result = NULLHANDLE;
  DWORD length = 0;
  if (NotesFormulaEvaluate(compute_, note, &result, &length, nullptr, nullptr, nullptr) != NOERROR) return {};
  std::string out;
  const auto* v = static_cast<const uint8_t*>(NotesLockHandle(result));
  if (v != nullptr && length >= 2 && NotesHandleSize(result) >= length) {
    const uint16_t type = le::U16(v);
    const uint8_t* d = v + 2;
    const size_t n = length - 2;
    switch (type) {
      case TYPE_TEXT: {
        size_t start = 0, end = n;
        while (start < end && d[start] == 0) ++start;
        while (end > start && d[end - 1] == 0) --end;
        out.assign(reinterpret_cast<const char*>(d + start), end - start);
        std::replace(out.begin(), out.end(), '\0', ' ');
        break;
      }
      case TYPE_TEXT_LIST: {
        std::vector<char> buffer(kJoinRoom + 1, '\0');
        const uint16_t joined = JoinTextList(d, buffer.data(), ";", kJoinRoom);
        out.assign(buffer.data(), strnlen(buffer.data(), joined));
        break;
      }
      case TYPE_NUMBER:
        if (n >= 8) out = NumberText(le::Load<double>(d));
        break;
      case TYPE_NUMBER_RANGE:
        if (n >= 12 && le::U16(d) > 0) out = NumberText(le::Load<double>(d, 4));
        break;
      case TYPE_TIME:
        if (n >= 8) {
          const TIMEDATE t = le::Load<TIMEDATE>(d);
          char buffer[kIsoDateBufferSize] = {};
          uint16_t written = 0;
          if (FormatIsoDateTime(&t, buffer, &written, isoStyle)) out.assign(buffer, written);
          else out = TimeText(t);
        }
        break;
      case TYPE_TIME_RANGE: {
        if (n < 4) break;
        const uint16_t singles = le::U16(d), pairs = le::U16(d, 2);
        if (static_cast<size_t>(singles) * 8 + static_cast<size_t>(pairs) * 16 > n - 4) break;
        const uint8_t* p = d + 4;
        for (uint16_t i = 0; i < singles; ++i, p += 8) {
          if (!out.empty()) out += ';';
          out += TimeText(le::Load<TIMEDATE>(p));
        }
        for (uint16_t i = 0; i < pairs; ++i, p += 16) {
          const TIMEDATE_PAIR pair = le::Load<TIMEDATE_PAIR>(p);
          char buffer[164] = {};
          uint16_t written = 0;
          NotesTimePairToText(nullptr, nullptr, &pair, buffer, sizeof buffer, &written);
          if (!out.empty()) out += ';';
          out += buffer;
        }
        break;
      }
      default:
        break;
    }
  }
  if (v != nullptr) NotesUnlockHandle(result);
  NotesFreeHandle(result);
  return out;
}

// The byte length of the whole characters of text (in the set of info) that fit in max bytes.
size_t WholeChars(NotesCharsetInfo info, const std::string& text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t at = 0;
  while (at < text.size()) {
    uint16_t n = 0;
    const size_t left = std::min<size_t>(text.size() - at, 0xFFFE);
    if (info == 0 || NotesCharBytes(info, text.data() + at, static_cast<uint16_t>(left), 1, &n) != NOERROR || n == 0)
      n = 1;
    if (at + n > max) break;
    at += n;
  }
  return at;
}

// How the texts are converted: escaped for HTML, or translated into a character set.
struct conversion {
  bool translate = false;
  uint16_t csid = 0;
  NotesCharsetInfo output = 0;  // the loaded set (0: cut by bytes)
};

// Cut to 63 characters, escaped or translated, then cut to at most 62 characters without splitting a character
// or a character reference.
std::string Convert(LSXLsiSession* session, const conversion& how, const std::string& raw) {
  const std::string cut = raw.substr(0, WholeChars(NotesGetLmbcsCharset(), raw, kRawCut));
  std::string out;
  if (how.translate) {
    char buffer[kTranslateRoom + 1] = {};
    const uint16_t n = TranslateFromLMBCS(session, cut.c_str(), static_cast<uint16_t>(cut.size()), buffer,
                                          sizeof buffer, how.csid, 0);
    out.assign(buffer, n == 0 || n > kTranslateRoom ? strnlen(buffer, kTranslateRoom) : n);
  } else {
    EscapeTextToHTML(0, cut.data(), static_cast<uint16_t>(cut.size()), out, 1, 0, 0);
  }
  if (out.size() <= kConvertedCut) return out;
  out.resize(WholeChars(how.translate ? how.output : 0, out, kConvertedCut));
  // A character reference that the cut reached is taken whole.
  const size_t amp = out.rfind('&');
  if (amp != std::string::npos && out.find(';', amp) == std::string::npos) {
    bool reference = out.size() - amp <= 10;
    for (size_t i = amp + 1; reference && i < out.size(); ++i) {
      const char c = out[i];
      reference = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
    }
    if (reference) out.resize(amp);
  }
  return out;
}

void StoreText(char* field, const std::string& text) {
  const size_t n = std::min(text.size(), kEntryTextSize - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string OptionText(const char* options, const char* name) {
  char buffer[257] = {};
  if (!GetPropertyValue(options, name, buffer, 256)) return {};
  return buffer;
}

// Places entries in the categories of their texts, the collection's list being made afresh: a category is found
// by its two texts (as stored, with regard to case) in a table, not by walking the list, and made at the end of the
// list when new.
class category_finder {
 public:
  void Place(ZeltoCollection* c, zelto_collection* e, const char* cat1, const char* cat2) {
    std::string key;
    key.reserve(2 * kEntryTextSize);
    key.append(cat1, strnlen(cat1, kEntryTextSize - 1)).push_back('\0');
    key.append(cat2, strnlen(cat2, kEntryTextSize - 1));
    CategoryNode* node = nullptr;
    const auto found = nodes_.find(key);
    if (found != nodes_.end()) {
      node = found->second;
    } else {
      node = new (std::nothrow) CategoryNode{};
      if (node == nullptr) return;
      StoreText(node->category1, cat1);
      StoreText(node->category2, cat2);
      if (c->last_category != nullptr) c->last_category->next = node;
      else c->first_category = node;
      c->last_category = node;
      nodes_.emplace(std::move(key), node);
    }
    EntryTitleBlock* b = e->TitleBlock();
    b->category = node;
    b->next_in_category = nullptr;
    if (node->last_entry != nullptr) node->last_entry->TitleBlock()->next_in_category = e;
    else node->first_entry = e;
    node->last_entry = e;
  }

 private:
  std::unordered_map<std::string, CategoryNode*> nodes_;
};

// ---- sorting ----

struct sort_key {
  bool off = false;
  bool descending = false;
  bool case_sensitive = false;
  bool numeric = false;
};

sort_key SortKey(const char* options, const char* name) {
  sort_key k;
  char value[257] = {};
  if (!GetPropertyValue(options, name, value, 256)) return k;
  if (FindTextNoCase(value, "no") != nullptr) {
    k.off = true;
    return k;
  }
  k.descending = FindTextNoCase(value, "desc") != nullptr;
  k.case_sensitive = FindTextNoCase(value, "case") != nullptr || FindTextNoCase(value, "sens") != nullptr;
  k.numeric = FindTextNoCase(value, "num") != nullptr;
  return k;
}

// A decimal number from the start of the text (0 without one), with its exponent when it has one: numbers are
// written so ("1E+20") when they are very large or very small.
double LeadingNumber(const char* s) {
  while (*s == ' ') ++s;
  double sign = 1;
  if (*s == '-' || *s == '+') sign = *s++ == '-' ? -1 : 1;
  double v = 0;
  bool digits = false;
  for (; *s >= '0' && *s <= '9'; ++s, digits = true) v = v * 10 + (*s - '0');
  if (*s == '.') {
    double scale = 0.1;
    for (++s; *s >= '0' && *s <= '9'; ++s, scale /= 10, digits = true) v += (*s - '0') * scale;
  }
  if (digits && (*s == 'e' || *s == 'E')) {
    const char* e = s + 1;
    const int expSign = *e == '-' ? -1 : 1;
    if (*e == '-' || *e == '+') ++e;
    if (*e >= '0' && *e <= '9' && v != 0) {
      int exponent = 0;
      for (; *e >= '0' && *e <= '9'; ++e)
        if (exponent < 1000) exponent = exponent * 10 + (*e - '0');
      v *= std::pow(10.0, expSign * exponent);
    }
  }
  return sign * v;
}

int Compare(const sort_key& k, const char* a, const char* b) {
  if (k.off) return 0;
  if (k.numeric) {
    const double x = LeadingNumber(a), y = LeadingNumber(b);
    return x > y ? 1 : (x < y ? -1 : 0);
  }
  const int r = k.case_sensitive ? std::strcmp(a, b) : NoCaseCmp(a, b);
  return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

// True when a belongs before b under the key (pairs that compare equal keep their order).
int Before(const sort_key& k, const char* a, const char* b) {
  const int r = Compare(k, a, b);
  if (r == 0) return 0;
  return (k.descending ? r > 0 : r < 0) ? 1 : -1;
}

const char* TitleOf(const zelto_collection* e) {
  const EntryTitleBlock* b = e->TitleBlock();
  return b != nullptr ? b->title : "";
}

// A stable sort of an entry chain by title (the order adjacent swaps of out-of-order pairs give).
std::vector<zelto_collection*> SortedByTitle(std::vector<zelto_collection*> entries, const sort_key& k) {
  if (k.off || entries.size() < 2) return entries;
  // Each title is looked up once, with what its comparisons need at hand: its number, or its first 16 bytes (folded
  // as the comparison folds them) as two big-endian words, so that most pairs are told apart without reading the
  // titles themselves, which lie all over memory.
  struct titled {
    uint64_t head[2];
    double number;
    const char* title;
    zelto_collection* entry;
    bool full;  // the head holds 16 bytes of the title: it may go on past them
  };
  std::vector<titled> keyed;
  keyed.reserve(entries.size());
  for (zelto_collection* e : entries) {
    titled t{{0, 0}, 0, TitleOf(e), e, false};
    if (k.numeric) {
      t.number = LeadingNumber(t.title);
    } else {
      size_t i = 0;
      for (; i < 16 && t.title[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(t.title[i]);
        const uint64_t folded = static_cast<unsigned char>(k.case_sensitive ? c : FoldAsciiCase(c));
        t.head[i / 8] |= folded << (8 * (7 - i % 8));
      }
      t.full = i == 16;
    }
    keyed.push_back(t);
  }
  auto compare = [&](const titled& a, const titled& b) {
    if (k.numeric) return a.number > b.number ? 1 : (a.number < b.number ? -1 : 0);
    for (int w = 0; w < 2; ++w)
      if (a.head[w] != b.head[w]) return a.head[w] > b.head[w] ? 1 : -1;
    if (!a.full || !b.full) return 0;  // equal heads, one of them ending inside: the other ends there too
    return Compare(k, a.title, b.title);
  };
  std::stable_sort(keyed.begin(), keyed.end(), [&](const titled& a, const titled& b) {
    const int r = compare(a, b);
    return r != 0 && (k.descending ? r > 0 : r < 0);
  });
  for (size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].entry;
  return entries;
}

}  // namespace

uint16_t ZeltoCollection::SetTitleAndCats(const char* title, const char* category1, const char* category2,
                                          const char* options) {
  if (first_entry == nullptr) return kEmptyCollection;
  for (zelto_collection* e = first_entry; e != nullptr; e = e->next)
    if ((e->flags & kEntryDocument) == 0) return kCollectionNotBuilt;
  for (zelto_collection* e = NextCollectionDocument(first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1))
    if (!AllocEntryAux(e)) return kCollectionNotBuilt;

  const std::string titleText = title != nullptr ? title : OptionText(options, "Title=");
  std::string cat1Text, cat2Text;
  if (category1 != nullptr) {
    cat1Text = category1;
    cat2Text = category2 != nullptr ? category2 : "";
  } else {
    cat1Text = OptionText(options, "Category1=");
    cat2Text = category2 != nullptr ? category2 : OptionText(options, "Category2=");
  }
  if (cat1Text.empty()) cat2Text.clear();
  char yesNo[12];
  const bool allowBlanks = GetPropertyYesNo(options, "AllowBlanks=", yesNo, 1) != 0;
  const bool hierarchy = GetPropertyYesNo(options, "ResponseHierarchy=", yesNo, 0) != 0;
  conversion how;
  char charset[257] = {};
  if (GetPropertyValue(options, "Charset=", charset, 256) && NoCaseCmp(charset, "XHTML") != 0) {
    how.translate = true;
    how.csid = CharsetIdOfName(charset, kUnknownCharset);
    if (how.csid >= CSID_NAMED_FIRST && !CharsetKeepsAscii(how.csid)) how.csid = kUnknownCharset;
    if (NotesLoadCharset(how.csid, &how.output) != NOERROR) how.output = 0;
  }
  char iso[12] = {};
  int isoStyle = 0;
  if (GetPropertyValue(options, "ISODate=", iso, 10)) isoStyle = std::atoi(iso);
  if (isoStyle < 0 || isoStyle > 7) isoStyle = 0;

  ValueSource titleSource, cat1Source, cat2Source;
  NotesStatus st = titleSource.Start(titleText, "Title");
  if (st == NOERROR) st = cat1Source.Start(cat1Text, "Category");
  if (st == NOERROR) st = cat2Source.Start(cat2Text, "Category 2");
  if (st != NOERROR) {
    if (how.output != 0) NotesUnloadCharset(how.output);
    return st;
  }

  // The documents are read in the order of their UNIDs' creation times (close to the order they are stored in),
  // and numbered, titled by number and placed in categories in list order afterwards. The reading walks one
  // array of ids sorted beforehand and writes its results side by side, so that it does not wander through the
  // entries between the reads of the documents (at 100,000 documents that cost more than the reads of the note
  // store's file).
  struct visit_key {
    TIMEDATE replica;
    UNIVERSALNOTEID unid;
    uint32_t at;  // position in the list
  };
  struct outcome {
    bool opened = false;
    bool numbered = false;  // the title is "Document n"
    std::string title, category1, category2;
  };
  std::vector<zelto_collection*> entries;
  std::vector<visit_key> keys;
  for (zelto_collection* e = first_entry; e != nullptr; e = e->next) {
    keys.push_back(visit_key{e->link.ReplicaID, e->link.Note, static_cast<uint32_t>(entries.size())});
    entries.push_back(e);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const visit_key& x, const visit_key& y) {
    const int r = std::memcmp(&x.replica, &y.replica, sizeof x.replica);
    if (r != 0) return r < 0;
    if (x.unid.Note.Innards[1] != y.unid.Note.Innards[1]) return x.unid.Note.Innards[1] < y.unid.Note.Innards[1];
    return x.unid.Note.Innards[0] < y.unid.Note.Innards[0];
  });
  std::vector<outcome> outcomes(keys.size());
  std::vector<uint32_t> outcomeOf(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) outcomeOf[keys[k].at] = static_cast<uint32_t>(k);
  // Item texts (no formula among the three) are read for each database's documents in one pass of the store, which
  // gives what opening each document would give; the documents it does not find are opened one by one below, and
  // fail there the same way. Formulas are evaluated on each document opened.
  std::vector<bool> read(keys.size(), false);
  if (!titleSource.IsFormula() && !cat1Source.IsFormula() && !cat2Source.IsFormula()) {
    struct bulk_read {
      LSXLsiSession* session;
      const conversion* how;
      bool allowBlanks;
      int title = -1, cat1 = -1, cat2 = -1, fallback = -1;  // places among the specs
      size_t from = 0;
      std::vector<outcome>* outcomes;
      std::vector<bool>* read;
    } ctx{session, &how, allowBlanks, -1, -1, -1, -1, 0, &outcomes, &read};
    std::vector<NotesItemTextSpec> specs;
    if (!titleSource.Empty()) {
      ctx.title = static_cast<int>(specs.size());
      specs.push_back({titleSource.Text().c_str(), ',', 0});
    }
    if (!cat1Source.Empty()) {
      ctx.cat1 = static_cast<int>(specs.size());
      specs.push_back({cat1Source.Text().c_str(), ',', 0});
      if (!cat2Source.Empty()) {
        ctx.cat2 = static_cast<int>(specs.size());
        specs.push_back({cat2Source.Text().c_str(), ',', 0});
      }
    }
    if (!allowBlanks) {
      ctx.fallback = static_cast<int>(specs.size());
      specs.push_back({"Title", '\0', 1});
      specs.push_back({"Subject", '\0', 1});
    }
    const NotesItemTextRoutine take = [](void* context, DWORD index, NOTEID, const char* const* texts,
                                         const WORD* lengths) -> NotesStatus {
      auto* c = static_cast<bulk_read*>(context);
      auto text = [&](int spec) {
        return spec < 0 ? std::string() : std::string(texts[spec], strnlen(texts[spec], lengths[spec]));
      };
      const size_t k = c->from + index;
      outcome& o = (*c->outcomes)[k];
      o.opened = true;
      std::string value = text(c->title);
      if (value.empty() && !c->allowBlanks) {
        value = lengths[c->fallback] != 0 ? text(c->fallback) : text(c->fallback + 1);
        o.numbered = value.empty();
      }
      if (!o.numbered) o.title = Convert(c->session, *c->how, value);
      if (c->cat1 >= 0) {
        o.category1 = Convert(c->session, *c->how, text(c->cat1));
        if (c->cat2 >= 0) o.category2 = Convert(c->session, *c->how, text(c->cat2));
      }
      (*c->read)[k] = true;
      return NOERROR;
    };
    std::vector<UNIVERSALNOTEID> unids;
    for (size_t from = 0, to = 0; from < keys.size(); from = to) {
      for (to = from + 1; to < keys.size() && std::memcmp(&keys[to].replica, &keys[from].replica,
                                                          sizeof keys[from].replica) == 0;)
        ++to;
      if (!GetAvailableDatabase(&keys[from].replica, 1) || database_handles[current_database] == 0) continue;
      unids.clear();
      for (size_t k = from; k < to; ++k) unids.push_back(keys[k].unid);
      ctx.from = from;
      if (NotesReadItemTexts(database_handles[current_database], unids.data(), static_cast<DWORD>(unids.size()),
                             specs.data(), static_cast<WORD>(specs.size()), kRawRead, take, &ctx) != NOERROR) {
        for (size_t k = from; k < to; ++k) {  // opened one by one instead
          read[k] = false;
          outcomes[k] = outcome{};
        }
      }
    }
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    if (read[k]) continue;
    outcome& o = outcomes[k];
    NOTEHANDLE note = NULLHANDLE;
    o.opened = GetAvailableDatabase(&keys[k].replica, 1) && database_handles[current_database] != 0 &&
               NotesOpenNoteByUnid(database_handles[current_database], &keys[k].unid, 0, &note) == NOERROR;
    if (!o.opened) continue;
    std::string value = titleSource.Value(note, isoStyle);
    if (value.empty() && !allowBlanks) {
      char buffer[kRawRead] = {};
      if (NotesGetItemText(note, "Title", buffer, sizeof buffer) == 0)
        NotesGetItemText(note, "Subject", buffer, sizeof buffer);
      value = buffer;
      o.numbered = value.empty();
    }
    if (!o.numbered) o.title = Convert(session, how, value);
    if (!cat1Source.Empty()) {
      o.category1 = Convert(session, how, cat1Source.Value(note, isoStyle));
      if (!cat2Source.Empty()) o.category2 = Convert(session, how, cat2Source.Value(note, isoStyle));
    }
    if (hierarchy) NotesGetItemInfo(note, "$REF", nullptr, nullptr, nullptr, nullptr);  // read, changes nothing
    NotesCloseNote(note);
  }
  // The category list is made again in list order from this call's values, so that a category no document has
  // any more goes (a later call with other categories, or none, leaves no empty ones); a document that cannot be
  // reached keeps its title and its category.
  CategoryNode* previous = first_category;
  first_category = last_category = nullptr;
  category_finder finder;
  uint32_t number = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    zelto_collection* e = entries[i];
    const outcome& o = outcomes[outcomeOf[i]];
    EntryTitleBlock* block = e->TitleBlock();
    CategoryNode* old = block->category;
    block->category = nullptr;
    block->next_in_category = nullptr;
    if (!o.opened) {
      if (old != nullptr) finder.Place(this, e, old->category1, old->category2);
      continue;
    }
    ++number;
    StoreText(block->title, o.numbered ? Convert(session, how, "Document " + std::to_string(number)) : o.title);
    if (!o.category1.empty()) finder.Place(this, e, o.category1.c_str(), o.category2.c_str());
  }
  while (previous != nullptr) {
    CategoryNode* next = previous->next;
    delete previous;
    previous = next;
  }
  if (how.output != 0) NotesUnloadCharset(how.output);
  return NOERROR;
}

uint16_t ZeltoCollection::SortCollection(const char* title, const char* category1, const char* category2,
                                         const char* options) {
  const uint16_t st = SetTitleAndCats(title, category1, category2, options);
  if (st != NOERROR) return st;
  // Any value but "Yes" turns sorting off.
  char sort[12] = {};
  if (GetPropertyValue(options, "Sort=", sort, 10) && sort[0] != '\0' && NoCaseCmp(sort, "Yes") != 0) return NOERROR;
  const sort_key titleKey = SortKey(options, "TitleSort=");
  const sort_key cat1Key = SortKey(options, "Cat1Sort=");
  const sort_key cat2Key = SortKey(options, "Cat2Sort=");

  std::vector<zelto_collection*> entries;
  for (zelto_collection* e = first_entry; e != nullptr; e = e->next) entries.push_back(e);
  std::vector<zelto_collection*> ordered;
  if (first_category == nullptr) {
    ordered = SortedByTitle(std::move(entries), titleKey);
  } else {
    // Documents without a category are kept, in one trailing category with empty texts.
    CategoryNode* trailing = nullptr;
    std::vector<CategoryNode*> nodes;
    for (CategoryNode* n = first_category; n != nullptr; n = n->next) {
      if (n->category1[0] == '\0' && n->category2[0] == '\0') trailing = n;
      else nodes.push_back(n);
    }
    std::stable_sort(nodes.begin(), nodes.end(), [&](const CategoryNode* a, const CategoryNode* b) {
      const int r = Before(cat1Key, a->category1, b->category1);
      if (r != 0) return r > 0;
      return Before(cat2Key, a->category2, b->category2) > 0;
    });
    std::vector<zelto_collection*> loose;
    for (zelto_collection* e : entries)
      if (e->TitleBlock()->category == nullptr || e->TitleBlock()->category == trailing) loose.push_back(e);
    if (!loose.empty() && trailing == nullptr) trailing = new (std::nothrow) CategoryNode{};
    if (trailing != nullptr) {
      trailing->first_entry = trailing->last_entry = nullptr;
      for (zelto_collection* e : loose) {
        e->TitleBlock()->category = trailing;
        e->TitleBlock()->next_in_category = nullptr;
        if (trailing->last_entry != nullptr) trailing->last_entry->TitleBlock()->next_in_category = e;
        else trailing->first_entry = e;
        trailing->last_entry = e;
      }
      nodes.push_back(trailing);
    } else {
      for (zelto_collection* e : loose) ordered.push_back(e);  // no memory for the group: they stay in front
    }
    // The category list in its new order; each chain sorted by title; the entry list made of the chains.
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    first_category = nodes.empty() ? nullptr : nodes.front();
    last_category = nodes.empty() ? nullptr : nodes.back();
    for (CategoryNode* n : nodes) {
      std::vector<zelto_collection*> chain;
      for (zelto_collection* e = n->first_entry; e != nullptr; e = e->TitleBlock()->next_in_category)
        chain.push_back(e);
      chain = SortedByTitle(std::move(chain), titleKey);
      for (size_t i = 0; i < chain.size(); ++i)
        chain[i]->TitleBlock()->next_in_category = i + 1 < chain.size() ? chain[i + 1] : nullptr;
      n->first_entry = chain.empty() ? nullptr : chain.front();
      n->last_entry = chain.empty() ? nullptr : chain.back();
      ordered.insert(ordered.end(), chain.begin(), chain.end());
    }
  }
  for (size_t i = 0; i < ordered.size(); ++i) ordered[i]->next = i + 1 < ordered.size() ? ordered[i + 1] : nullptr;
  first_entry = ordered.empty() ? nullptr : ordered.front();
  last_entry = ordered.empty() ? nullptr : ordered.back();
  InvalidatePositions(this);
  return NOERROR;
}
