// Paragraphs and lists: each paragraph reference closes the previous paragraph's element, skips hidden
// paragraphs, and opens a div or p element (or a list item of an ol or ul list) for the new paragraph.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "session/cssmodel.h"
#include "render/closetag.h"
#include "render/itemstylemap.h"
#include "render/output.h"
#include "render/pabregistry.h"
#include "render/runtext.h"
#include "render/walker.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/property.h"
#include "session/nocase.h"

using namespace std::string_view_literals;

namespace {

void Next(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

[[gnu::always_inline]] inline int Close(render_info* ri, const char* tag, int listGuard = 1) {
  SyncOutputEnd(ri);
  const int r = EmitPendingCloseTags(ri, tag, 1, 1, 0, listGuard);
  SyncOutputEnd(ri);
  return r;
}

// The close tags the list and paragraph writers push and look for, with their keys worked out once.
struct KeyedTag {
  explicit KeyedTag(const char* tag) : key(tag), kind(CloseTagKindOfKey(key)) {}
  closetag_key key;
  uint32_t kind;
};
const KeyedTag kLiTag("</li>"), kDivTag("</div>"), kPTag("</p>"), kSpanTag("</span>"), kUlTag("</ul>"),
    kOlTag("</ol>"), kTdTag("</td>"), kThTag("</th>");

NotesStatus Push(render_info* ri, const KeyedTag& t) { return PushPendingCloseTagKey(ri, t.key, t.kind, 0); }
bool OnTop(const render_info* ri, const KeyedTag& t) {
  const closetag_info* top = PendingCloseTagTop(ri);
  return top != nullptr && NodeHolds(top, t.key);
}

// IsPendingCloseTagBefore with keys: whether the nearest node holding the tag or one of the others holds the tag.
bool Before(const render_info* ri, const KeyedTag& t, const KeyedTag& o1, const KeyedTag* o2 = nullptr,
            const KeyedTag* o3 = nullptr) {
  for (const closetag_info* n = PendingCloseTagTop(ri); n != nullptr; n = n->next) {
    if (NodeHolds(n, t.key)) return true;
    if (NodeHolds(n, o1.key) || (o2 != nullptr && NodeHolds(n, o2->key)) || (o3 != nullptr && NodeHolds(n, o3->key)))
      return false;
  }
  return false;
}

// Close with a keyed tag.
int Close(render_info* ri, const KeyedTag& t, int listGuard = 1) {
  SyncOutputEnd(ri);
  const int r = EmitPendingCloseTagsKey(ri, &t.key, listGuard ? t.kind : 0, 1, 1, nullptr, 0, listGuard);
  SyncOutputEnd(ri);
  return r;
}

uint16_t Indent(const cdrecord_info* def) { return RecU16(def, 18); }
bool Numbered(const cdrecord_info* d) { return d != nullptr && (RecU16(d, 62) & kPabFlagNumbered); }
bool Bulleted(const cdrecord_info* d) { return d != nullptr && (RecU16(d, 62) & kPabFlagBullet); }
bool IsList(const cdrecord_info* d) { return Numbered(d) || Bulleted(d); }

cdrecord_info* Governing(const render_info* ri) {
  const uint16_t i = ri->run.cur_pab_index;
  return i != 0 && ri->run.pab_nodes != nullptr ? ri->run.pab_nodes[i] : nullptr;
}

bool IsTableAhead(const cdrecord_info* n) {
  if (n == nullptr) return false;
  const uint16_t s = n->signature;
  if (s == 0xFFFB || s == 0xA3 || s == 0xCF || s == 0x99) return true;
  return IsBeginOf(n, 0xFFFB) || IsBeginOf(n, 0xA3) || IsBeginOf(n, 0xCF) || IsBeginOf(n, 0x99);
}

bool EmptyRunThenParagraph(const cdrecord_info* ref) {
  const cdrecord_info* n = ref->next;
  return n != nullptr && IsTextSig(n->signature) && n->length == 8 && n->next != nullptr && n->next->signature == 0x81;
}

// The line-height rule of the paragraph at ref: "" or the declaration.
std::string LineHeight(render_info* ri, const cdrecord_info* ref) {
  const cdrecord_info* n = ref->next;
  if (n != nullptr && IsTextSig(n->signature)) {
    const uint8_t size = RecU8(n, 7);
    if (size <= 3) {
      ri->settings.line_height_set = 1;
      return RenderFmt("line-height:%upx;", static_cast<unsigned>((size - 1) * 3 + 1));
    }
  }
  if (ri->settings.line_height_set) {
    ri->settings.line_height_set = 0;
    return "line-height:normal;";
  }
  return {};
}
std::string LineHeightAttr(render_info* ri, const cdrecord_info* ref) {
  const std::string d = LineHeight(ri, ref);
  return d.empty() ? d : " style=\"" + d + "\"";
}


std::string Attr(const std::string& v) {
  std::string o;
  EscapeHtmlAttribute(o, v.data(), v.size());
  return o;
}

// The border text of the paragraph: " " and the CSS of a border record that follows the reference.
std::string BorderText(render_info* ri, const cdrecord_info* ref, bool* found) {
  *found = false;
  std::string out;
  for (const cdrecord_info* n = ref->next; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == 0xFF85 || s == 0xDD || s == 0x83 || s == 0xA3 || s == 0xCF) break;
    if (s == 0xFFFC) {
      *found = true;
      out = WriteBorderCSS(n, ri);
      if (out.size() < 2) out.clear();
      break;
    }
  }
  if (ri->settings.clear_break_pending) out += "clear:both;"sv;
  return out;
}

// The class text of a CDIDNAME record after the reference ("CheckParaIDs="); false without one. The lengths
// must add up within the record, else the record gives nothing.
bool IdNameClass(const cdrecord_info* ref, std::string* cls) {
  for (const cdrecord_info* n = ref->next; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == 0xFFAD || s == 0x83 || s == 0x99 || (s == 0xDD && RecU16(n, 4) != 0xFF85) || s == 0xA3 || s == 0xA4 ||
        s == 0xA5 || s == 0xCF || s == 0xD0 || s == 0xD1)
      return false;
    if (s != 0xFF7A) continue;
    uint32_t total = 26;
    for (int i = 0; i < 5; ++i) total += RecU16(n, 4 + 2 * i);
    if (n->length < 26 || total > n->length) return false;
    const uint16_t idLength = RecU16(n, 4), classLength = RecU16(n, 6);
    cls->assign(reinterpret_cast<const char*>(n->data) + 26 + idLength, classLength);
    return !cls->empty();
  }
  return false;
}

void ClosingLoop(render_info* ri, const cdrecord_info* reg) {
  do {
    const uint16_t lv = ri->run.list_level;
    const cdrecord_info* top = lv > 0 ? ri->run.list_level_nodes[lv < kRenderNestLevels ? lv : kRenderNestLevels - 1] : nullptr;
    if (lv > 0 && reg != nullptr && top != nullptr && Indent(top) <= Indent(reg)) break;
    int closed = 0;
    if (Before(ri, kUlTag, kOlTag, &kTdTag, &kThTag)) closed = Close(ri, kUlTag);
    else if (Before(ri, kOlTag, kUlTag, &kTdTag, &kThTag)) closed = Close(ri, kOlTag);
    else break;
    if (!closed) break;
    if (ri->run.list_level > 0) {
      ri->run.list_level_nodes[ri->run.list_level] = nullptr;
      ri->run.list_level--;
    }
  } while (ri->run.list_level > 0);
}

// Closes the list items and lists the new paragraph leaves. True when the reference is to be passed over.
bool CloseListsAtParagraphChange(render_info* ri, const cdrecord_info* ref, uint16_t id) {
  if (OnTop(ri, kLiTag) && (ref->next != nullptr &&
      (ref->next->signature == 0xFFFB || ref->next->signature == 0xA3 || IsBeginOf(ref->next, 0xFFFB))) &&
      IsList(Governing(ri)))
    return false;
  if (!Before(ri, kOlTag, kUlTag) && !Before(ri, kUlTag, kOlTag)) return false;
  // An empty paragraph right after a table.
  const cdrecord_info* b = ref->previous;
  while (b != nullptr && (b->signature == 0x81 || b->signature == 0xFF68 || b->signature == 0xFF82 ||
                          b->signature == 0xA6 || b->signature == 0xBC))
    b = b->previous;
  if (b != nullptr && (b->signature == 0xA5 || b->signature == 0xD1) && EmptyRunThenParagraph(ref)) return true;
  const cdrecord_info* reg = FindRegisteredPABDefinition(ri, id);
  // A paragraph that is no list item leaves every list of this cell or section; a list item decides which lists
  // it leaves when it opens (OpenListItem). An empty numbered paragraph is an item of its own: its number and an
  // empty line; it is not folded into the item before it.
  if (!IsList(reg)) ClosingLoop(ri, nullptr);
  return false;
}

// The list style types a class text may name, in the order they are looked for.
constexpr std::string_view kStyleTypes[] = {"decimal",     "upper-alpha", "lower-alpha", "upper-roman",
                                            "lower-roman", "square",      "circle",      "disc"};
enum : uint8_t { kDecimal, kUpperAlpha, kLowerAlpha, kUpperRoman, kLowerRoman, kSquare, kCircle, kDisc, kNoStyleType };

// Where a class text names its list style type, whether it names a list image, a padding and a margin. Every list
// and list item asks this of the class text of its definition: the answer for the last text is kept for the run
// (class texts are interned: one text, one address).
struct ClassFacts {
  const char* type;             // "list-style-type: " in the text, or null
  bool image;                   // "list-style-image:" in the text
  bool padding, margin;         // "padding-left" and "margin-left" in the text
  uint8_t style_type = kNoStyleType;  // the list style type it names (kStyleTypes)
  size_t type_length;           // of the text from type on
};

// The list style type named by the text after "list-style-type: " (p null: none; another name: disc).
uint8_t ListStyleType(const char* p) {
  if (p == nullptr) return kNoStyleType;
  p += 17;
  for (uint8_t i = 0; i < kDisc; ++i) {
    const std::string_view t = kStyleTypes[i];
    if (p[0] == t[0] && std::strncmp(p, t.data(), t.size()) == 0) return i;
  }
  return kDisc;
}

ClassFacts FactsOf(const render_info* ri, const char* cls) {
  auto& k = const_cast<render_info*>(ri)->run.pab_kept;
  if (k.facts_class != cls) {
    const char* p = std::strstr(cls, "list-style-type: ");
    k.facts_length = static_cast<uint32_t>(std::strlen(cls));
    k.facts_type_at = p != nullptr ? static_cast<int32_t>(p - cls) : -1;
    k.facts_image = std::strstr(cls, "list-style-image:") != nullptr;
    k.facts_padding = std::strstr(cls, "padding-left") != nullptr;
    k.facts_margin = std::strstr(cls, "margin-left") != nullptr;
    k.facts_style_type = ListStyleType(p);
    k.facts_class = cls;
  }
  const bool typed = k.facts_type_at >= 0;
  return {typed ? cls + k.facts_type_at : nullptr, k.facts_image, k.facts_padding, k.facts_margin,
          k.facts_style_type, typed ? k.facts_length - static_cast<size_t>(k.facts_type_at) : 0};
}

// What a list item's text is made from, besides the run's class texts (the same for the whole run).
struct ItemKey {
  const cdrecord_info* definition;
  uint32_t font, global_font, flags1, flags3, flags4, flags5, css3;
  uint16_t id;
  uint16_t bits;  // ItemKeyBits
  bool operator==(const ItemKey& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
static_assert(sizeof(ItemKey) == 40, "ItemKey has no padding: it is compared as bytes");
enum ItemKeyBits : uint16_t {
  kKeyOrdered = 1, kKeyBidi = 2, kKeyLookWritten = 4, kKeyRightToLeft = 8, kKeyDirectionSet = 16,
  kKeyForceFace = 32, kKeyForceSize = 64, kKeyForceColor = 128,
};


// What the tag of a list in a class of its own is made from, besides the run's definitions: the open list it goes
// into, its class text, the options, its id (and the reference's own), its kind and whether it is in a table.
struct ListKey {
  const cdrecord_info* top;
  const char* cls;
  uint32_t flags1, flags2, flags5;
  uint16_t id, ref_id;
  bool ordered, in_table;
  bool operator==(const ListKey&) const = default;
};

// What a plain paragraph element is made from: its alignment text (a literal), the id its class names (0: no
// class) and its element.
struct PlainElementKey {
  const char* align;
  size_t align_length;
  unsigned id;
  bool p_element, classed;
  bool operator==(const PlainElementKey&) const = default;
};

// What the list and paragraph writers keep per thread between paragraphs. Reached once per call through Kept():
// a thread-local variable of the shared library costs a call to the runtime at every use.
struct ParagraphKept {
  // The texts of lists, items and paragraph elements are built in buffers kept by the thread (one for every
  // paragraph), so that they are allocated once.
  std::string list_out, list_style, element_out;
  RunText item_out, item_style, element_plain;
  // The escaped name of the last face of an item: items repeat their face.
  std::string item_face, item_css;
  bool item_face_known = false;
  // Items of a list repeat their style: the escaped form of the last one.
  std::string item_last_style, item_last_escaped;
  bool item_style_known = false;
  // The last item made in full (WriteListItem), what it was made from, and the serial it shares with the run it
  // was made in (the run's is cleared with its tables and by a reset: the copy is then not used).
  RunText item_kept;
  ItemKey item_key{};
  uint64_t item_kept_serial = 0;
  // The last list tag made in full (OpenNewList), what it was made from and its serial (as the item's).
  std::string list_kept;
  ListKey list_key{};
  uint64_t list_kept_serial = 0;
  // The last plain paragraph element (WriteElement) and what it was made from.
  PlainElementKey element_plain_key{};
  bool element_plain_known = false;
};

// A serial no other kept item of any thread has had.
uint64_t NextItemSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

[[gnu::noinline]] ParagraphKept& KeptOfThread() {
  static thread_local ParagraphKept kept;
  return kept;
}

// The thread's, as the walk bound it to the context (else looked up).
ParagraphKept& Kept(const render_info* ri) {
  void* bound = ri->run.thread_kept[kKeptParagraph];
  return bound != nullptr ? *static_cast<ParagraphKept*>(bound) : KeptOfThread();
}

// The type attribute of a list or list item for the class text's list style type, and the class of a check-box
// list ("checked" or "unchecked", empty otherwise), which the element writes in its one class attribute. EPUB
// chapters (XHTML 1.1) have no type attribute: the style sheet carries the list style.
struct ListTypeAttribute {
  std::string_view type;
  std::string_view check;
};
ListTypeAttribute TypeAttribute(render_info* ri, const ClassFacts& facts, bool ordered, bool forItem) {
  const uint8_t t = facts.style_type;
  if (t == kNoStyleType) return {};
  const bool checks = facts.image && !HasOpt(ri->settings.option_flags5, kOptVamoLinksMode);
  ListTypeAttribute a;
  if (ordered || forItem) {
    switch (t) {
      case kDecimal: a.type = " type=\"1\""; break;
      case kUpperAlpha: a.type = " type=\"A\""; break;
      case kLowerAlpha: a.type = " type=\"a\""; break;
      case kUpperRoman: a.type = " type=\"I\""; break;
      case kLowerRoman: a.type = " type=\"i\""; break;
      default: break;
    }
  }
  if (a.type.empty() && !ordered) {
    if (t == kSquare) {
      a.type = " type=\"square\"";
    } else if (t == kCircle) {
      a.type = " type=\"circle\"";
      if (checks) a.check = "unchecked";
    } else {
      a.type = " type=\"disc\"";
      if (checks) a.check = "checked";
    }
  }
  if (HasOpt(ri->settings.option_flags5, kOptEPubOutput)) a.type = {};
  return a;
}
ListTypeAttribute TypeAttribute(render_info* ri, const char* cls, bool ordered, bool forItem) {
  if (cls == nullptr) return {};
  return TypeAttribute(ri, FactsOf(ri, cls), ordered, forItem);
}

cdrecord_info* TopLevelDef(const render_info* ri) {
  const uint16_t lv = ri->run.list_level;
  return lv > 0 ? ri->run.list_level_nodes[lv < kRenderNestLevels ? lv : kRenderNestLevels - 1] : nullptr;
}

// The spacing declarations of a list: 0 when written, 1028 when they do not apply.
NotesStatus FixListStyleTags(render_info* ri, const cdrecord_info* ref, const char* cls, std::string& out) {
  if (ref == nullptr) return 1028;
  const ClassFacts facts = cls != nullptr ? FactsOf(ri, cls) : ClassFacts{};
  const bool hasPad = facts.padding, hasMargin = facts.margin;
  if (hasPad && hasMargin) return NOERROR;
  const cdrecord_info* def = FindRegisteredPABDefinition(ri, RemapPABID(ri, RecU16(ref, 2)));
  if (def == nullptr || !IsList(def)) return 1028;
  out += "margin-top:0;margin-bottom:0;"sv;
  auto indent = [](const cdrecord_info* d) { return (RecU16(d, 68) & 0x0004) ? RecU16(d, 70) : RecU16(d, 14); };
  // The list is nested when an open list level has a smaller indent.
  const cdrecord_info* top = TopLevelDef(ri);
  const bool nested = top != nullptr && IsList(top) && indent(top) < indent(def);
  const int margin = nested ? indent(def) - indent(top) : RecU16(def, 70);
  const bool inTable = ri->settings.table_level != 0 || ri->settings.layer_depth != 0;
  const bool wide = RecU16(def, 18) == RecU16(def, 74) && RecU16(def, 74) >= 1440;
  double inches;
  // A nested list's margin is its distance from the enclosing list's indent; another's counts from the page's inch.
  if (!nested && (!inTable || wide)) inches = margin < 1800 ? 0.25 : (margin - 1440) / 1440.0;
  else inches = margin < 360 ? 0.25 : margin / 1440.0;
  if (!hasPad) out += "padding-left: 0.00in; "sv;
  if (!hasMargin) {
    char text[64];
    const int n = FormatC(text, sizeof text, "margin-left: %4.2fin; ", inches);
    if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
  }
  return NOERROR;
}

// The list's level and close tag, once its opening tag is written.
void EnterList(render_info* ri, bool ordered, cdrecord_info* reg) {
  const uint16_t level = ri->run.list_level < kRenderNestLevels - 1 ? ri->run.list_level + 1 : kRenderNestLevels - 1;
  ri->run.list_level_nodes[level] = reg;
  if (ri->run.list_level < kRenderNestLevels - 1) ri->run.list_level++;
  Push(ri, ordered ? kOlTag : kUlTag);
}

void OpenNewList(render_info* ri, const cdrecord_info* ref, uint16_t id, bool ordered, cdrecord_info* reg) {
  rendersettings_info& s = ri->settings;
  const char* cls = PabClassText(ri, id);
  ParagraphKept& k = Kept(ri);
  const bool classOfItsOwn = !HasOpt(s.option_flags1, kOptStandardFontTags) &&
                             !HasOpt(s.option_flags2, kOptMoveStylesInline);
  // A list in a class of its own opened like the last one (the same definition at the same place among the open
  // lists, no line height of its own) is written from the kept copy of that one's tag. The line height is worked
  // out first: it is the one part with a state of its own.
  std::string lineHeight;
  ListKey key{};
  bool keep = false;
  if (classOfItsOwn) {
    lineHeight = LineHeight(ri, ref);
    keep = lineHeight.empty();
    if (keep) {
      key = {TopLevelDef(ri), cls, s.option_flags1, s.option_flags2, s.option_flags5,
             id,              RecU16(ref, 2), ordered, s.table_level != 0 || s.layer_depth != 0};
      if (k.list_kept_serial != 0 && k.list_kept_serial == ri->run.pab_kept.list_serial && key == k.list_key) {
        Put(ri, k.list_kept);
        EnterList(ri, ordered, reg);
        return;
      }
    }
  }
  std::string& out = k.list_out;
  std::string& style = k.list_style;
  out.assign(ordered ? "<ol"sv : "<ul"sv);
  const ListTypeAttribute type = TypeAttribute(ri, cls, ordered, false);
  out += type.type;
  const char* so = s.style_open_text != nullptr ? s.style_open_text : "";
  const char* sc = s.style_close_text != nullptr ? s.style_close_text : "";
  if (!type.check.empty() && !classOfItsOwn) {
    out += " class=\""sv;
    out += type.check;
    out += '"';
  }
  if (HasOpt(s.option_flags1, kOptStandardFontTags)) {
    out += ">"sv;
  } else if (classOfItsOwn) {
    out += " class=\""sv;  // one attribute: the check-box class and the definition's class
    if (!type.check.empty()) {
      out += type.check;
      out += ' ';
    }
    out += "pabid"sv;
    AppendNumber(out, id);
    out += '"';
    style.clear();
    if (FixListStyleTags(ri, ref, cls, style) != NOERROR) {
      const bool inTable = s.table_level != 0 || s.layer_depth != 0;
      style.assign(inTable ? "margin-left: 0.0in; padding-left: 0.25in; "sv : "padding-left: 0.25in; "sv);
      if (cls != nullptr) style += cls;
    }
    style += lineHeight;
    if (style.empty()) {
      out += '>';
    } else {
      out += " style=\""sv;
      EscapeHtmlAttribute(out, style.data(), style.size());
      out += "\">"sv;
    }
  } else {
    style.assign(so);
    FixListStyleTags(ri, ref, cls, style);
    style += LineHeight(ri, ref);
    if (cls != nullptr) style += cls;
    style += sc;
    out += " style=\""sv;
    EscapeHtmlAttribute(out, style.data(), style.size());
    out += "\">"sv;
  }
  if (keep) {
    k.list_kept = out;
    k.list_key = key;
    k.list_kept_serial = ri->run.pab_kept.list_serial = NextItemSerial();
  }
  Put(ri, out);
  EnterList(ri, ordered, reg);
}

// The look of an item's first text run: its font, the colour record right after it and whether it runs right to
// left; written when it differs from the document font and from the look of the open span.
struct ItemLook {
  FONTID font{};
  const cdrecord_info* colour = nullptr;
  bool bidi = false, written = false;
};

ItemLook ItemLookOf(const render_info* ri, const cdrecord_info* ref) {
  const rendersettings_info& s = ri->settings;
  ItemLook look;
  bool found = false, effect = false;
  // A run without characters shows nothing: the marker takes the look of the first run that has some (of the
  // first run when none has).
  const cdrecord_info* empty = nullptr;
  for (const cdrecord_info* n = ref->next; n != nullptr && !PastEnd(ri, n); n = n->next) {
    if (n->signature == 0x83) break;  // the next paragraph's: this one has no run
    if (n->signature == 0x81 && empty != nullptr) break;
    if (IsTextSig(n->signature) && n->length <= 8) {
      if (empty == nullptr) empty = n;
      continue;
    }
    if (n->signature == 0xFFC3) {
      look.font = RecFont(n, 4);
      effect = true;
    } else if (IsTextSig(n->signature)) {
      if (!effect) look.font = RecFont(n, 4);
      look.bidi = n->signature == 0xFFE4;
      if (n->next != nullptr && n->next->signature == 0xD2 && n->next->length >= 7) look.colour = n->next;
      found = true;
      break;
    }
  }
  if (!found && empty != nullptr) {
    if (!effect) look.font = RecFont(empty, 4);
    look.bidi = empty->signature == 0xFFE4;
    if (empty->next != nullptr && empty->next->signature == 0xD2 && empty->next->length >= 7) look.colour = empty->next;
    found = true;
  }
  if (!found) return look;
  const FONTID font = look.font, g = s.global_font;
  const bool differs = font.Face != g.Face || font.Attrib != g.Attrib || font.Color != g.Color ||
                       font.PointSize != g.PointSize || look.colour != nullptr || s.force_font_face ||
                       s.force_font_size || s.force_font_color;
  const FONTID last = ri->run.current_run_font;
  const bool newLook = !OnTop(ri, kSpanTag) || FontIdToU32(font) != FontIdToU32(last) ||
                       look.colour != nullptr || look.bidi || ri->run.direction_set;
  look.written = differs && newLook;
  return look;
}

// Whether writing the look names the run's face (and so looks the face up).
bool LookNamesFace(const render_info* ri, const ItemLook& look) {
  const rendersettings_info& s = ri->settings;
  return (s.force_font_face || look.font.Face != s.global_font.Face) && !HasOpt(s.option_flags3, kOptSuppressFontFace);
}

// The item takes the look of its first text run, so that its marker matches the text: the declarations for the
// run's font (and the colour record right after it) where they differ from the document font.
void AppendItemLook(render_info* ri, ParagraphKept& k, const ItemLook& look, RunText& style) {
  if (!look.written) return;
  rendersettings_info& s = ri->settings;
  const FONTID font = look.font, g = s.global_font;
  const cdrecord_info* colour = look.colour;
  const bool bidi = look.bidi;
  const uint32_t f5 = s.option_flags5;
  if (s.force_font_size || font.PointSize != g.PointSize || HasOpt(f5, kOptRelativePtSize | kOptRelativePtSizePercent)) {
    char t[48];
    if (HasOpt(f5, kOptRelativePtSizePercent)) {
      std::snprintf(t, sizeof t, "font-size: %ld%%; ", static_cast<long>(font.PointSize) * 10);
      style += t;
    } else if (HasOpt(f5, kOptRelativePtSize)) {
      FormatC(t, sizeof t, "font-size: %3.1fem; ", font.PointSize / 10.0);
      style += t;
    } else {
      style += "font-size: "sv;
      AppendNumber(style, font.PointSize);
      style += "pt; "sv;
    }
  }
  const uint16_t cflags = colour != nullptr ? RecU16(colour, 2) : 0;
  if (cflags & 0xE000) {
    const bool rgba = (s.css3_features & 1) != 0;
    style += "background: "sv;
    if (cflags & 0x8000) style += rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;";
    else if (cflags & 0x4000) style += rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;";
    else style += rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;";
  }
  if (s.force_font_color || font.Color != g.Color || colour != nullptr) {
    char t[48];
    const uint8_t r = colour != nullptr ? RecU8(colour, 4) : 0, gr = colour != nullptr ? RecU8(colour, 5) : 0,
                  b = colour != nullptr ? RecU8(colour, 6) : 0;
    const char* text = t;
    if (colour != nullptr && (cflags & 0x0001) && !(font.Color != 0 && r == 0 && gr == 0 && b == 0))
      std::snprintf(t, sizeof t, "rgb(%d,%d,%d)", r, gr, b);
    else
      text = PaletteColorText(font.Color, kColorStyleRgb);
    style += "color: "sv;
    style += text;
    style += "; "sv;
  }
  if (font.Attrib != g.Attrib) {
    const bool u = (font.Attrib & kFontUnderline) != 0, st = (font.Attrib & kFontStrike) != 0;
    if (u && st) style += "text-decoration: underline line-through; "sv;
    else if (u) style += "text-decoration: underline; "sv;
    else if (st) style += "text-decoration: line-through; "sv;
  }
  if (LookNamesFace(ri, look)) {
    const std::string_view face = FaceNameView(ri, font.Face, true);
    if (!face.empty()) {
      if (!k.item_face_known || face != k.item_face) {
        k.item_css.clear();
        EscapeCssString(k.item_css, face.data(), face.size());
        k.item_face = face;
        k.item_face_known = true;
      }
      style += "font-family: "sv;
      style += k.item_css;
      style += "; "sv;
    }
  }
  // (A book's style sheets may not hold "direction": its paragraphs say it by their dir attribute.)
  if (HasOpt(s.option_flags5, kOptEPubOutput)) {
    if (bidi || s.right_to_left) ri->run.direction_set = 1;
  } else if (bidi || s.right_to_left) {
    style += "direction: rtl;"sv;
    ri->run.direction_set = 1;
  } else if (ri->run.direction_set) {
    style += "direction: ltr;"sv;
  }
}

void WriteListItem(render_info* ri, const cdrecord_info* ref, uint16_t id, bool ordered, const cdrecord_info* reg) {
  if (IsTableAhead(ref->next)) return;
  rendersettings_info& s = ri->settings;
  ParagraphKept& k = Kept(ri);
  RunText& out = k.item_out;
  RunText& style = k.item_style;
  out.clear();
  out += "<li"sv;
  if (!ordered && IsBlankParagraph(ref)) {
    out += " style=\"list-style-type: none;\">"sv;
    Put(ri, out.view());
    Push(ri, kLiTag);
    return;
  }
  const cdrecord_info* top = TopLevelDef(ri);
  if (ri->run.list_level > 0 && top != nullptr && reg != nullptr && Indent(reg) == Indent(top) && IsList(reg) &&
      IsList(top)) {
    const bool styled =
        !HasOpt(s.option_flags1, kOptStandardFontTags) &&
        !(s.mime_output && HasOpt(s.option_flags5, kOptXPage) && !HasOpt(s.option_flags5, kOptVamoLinksMode));
    // Items of a list repeat their definition and the look of their text: an item made from what the last one was
    // made from is its kept copy. (An item whose run has a colour record is made each time.)
    const ItemLook look = styled ? ItemLookOf(ri, ref) : ItemLook{};
    ItemKey key{};
    const bool keep = styled && look.colour == nullptr;
    if (keep) {
      const uint16_t bits = (ordered ? kKeyOrdered : 0) | (look.bidi ? kKeyBidi : 0) |
                            (look.written ? kKeyLookWritten : 0) | (s.right_to_left ? kKeyRightToLeft : 0) |
                            (ri->run.direction_set ? kKeyDirectionSet : 0) | (s.force_font_face ? kKeyForceFace : 0) |
                            (s.force_font_size ? kKeyForceSize : 0) | (s.force_font_color ? kKeyForceColor : 0);
      key = {reg,           FontIdToU32(look.font), FontIdToU32(s.global_font), s.option_flags1, s.option_flags3,
             s.option_flags4, s.option_flags5,      s.css3_features,            id,              bits};
      if (k.item_kept_serial != 0 && k.item_kept_serial == ri->run.pab_kept.item_serial && key == k.item_key) {
        // What making it does besides the text: the face looked up (its symbol font group) and the direction set.
        if (look.written) {
          if (LookNamesFace(ri, look)) FaceNameView(ri, look.font.Face, true);
          if (look.bidi || s.right_to_left) ri->run.direction_set = 1;
        }
        Put(ri, k.item_kept.view());
        Push(ri, kLiTag);
        return;
      }
    }
    const char* cls = PabClassText(ri, id);
    const ClassFacts facts = cls != nullptr ? FactsOf(ri, cls) : ClassFacts{};
    if (cls != nullptr) {
      const ListTypeAttribute type = TypeAttribute(ri, facts, ordered, true);
      out += type.type;
      if (!type.check.empty()) {
        out += " class=\""sv;
        out += type.check;
        out += '"';
      }
    }
    if (styled) {
      style.clear();
      if (s.style_open_text != nullptr) style += s.style_open_text;
      const size_t empty = style.size();
      if (facts.type != nullptr) style += std::string_view(facts.type, facts.type_length);
      const uint16_t spacing = RecU16(reg, 8), above = RecU16(reg, 10), below = RecU16(reg, 12);
      const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
      if (spacing == 2) style += "line-height: 200%; "sv;
      else if (spacing != 0) style += "line-height: 150%; "sv;
      if (above == 2) style += "margin-top: 1em; "sv;
      else if (above != 0) style += "margin-top: 0.5em; "sv;
      else if (pTags) style += "margin-top: 0em; "sv;
      if (below == 2) style += "margin-bottom: 1em; "sv;
      else if (below != 0) style += "margin-bottom: 0.5em; "sv;
      else if (pTags) style += "margin-bottom: 0em; "sv;
      AppendItemLook(ri, k, look, style);
      if (style.size() > empty) {
        if (s.style_close_text != nullptr) style += s.style_close_text;
        out += " style=\""sv;
        if (!k.item_style_known || style.view() != k.item_last_style) {
          k.item_last_escaped.clear();
          EscapeHtmlAttribute(k.item_last_escaped, style.view().data(), style.size());
          k.item_last_style = style.view();
          k.item_style_known = true;
        }
        out += k.item_last_escaped;
        out += '"';
      }
    }
    if (keep) {
      out += ">"sv;
      k.item_kept.clear();
      k.item_kept += out.view();
      k.item_key = key;
      k.item_kept_serial = ri->run.pab_kept.item_serial = NextItemSerial();
      Put(ri, out.view());
      Push(ri, kLiTag);
      return;
    }
  }
  out += ">"sv;
  Put(ri, out.view());
  Push(ri, kLiTag);
}

// Pending list closes ("</ul>", "</ol>") on the whole stack.
uint16_t PendingListCloses(const render_info* ri) {
  uint16_t n = 0;
  const closetag_key ul("</ul>"), ol("</ol>");
  for (const closetag_info* t = PendingCloseTagTop(ri); t != nullptr; t = t->next)
    if (NodeHolds(t, ul) || NodeHolds(t, ol)) ++n;
  return n;
}

void DropListLevel(render_info* ri) {
  ri->run.list_level_nodes[ri->run.list_level < kRenderNestLevels ? ri->run.list_level : kRenderNestLevels - 1] =
      nullptr;
  ri->run.list_level--;
}

// A list item: its place among the open lists follows from its definition's indent and kind alone. Lists deeper
// than the paragraph, and a list at its indent of the other kind, end; a list at its indent of its kind goes on
// (definitions that differ only in their id continue one list); a paragraph deeper than the open list starts a
// list inside the open item.
void OpenListItem(render_info* ri, const cdrecord_info* ref, uint16_t id, bool ordered, cdrecord_info* reg) {
  const uint16_t indent = Indent(reg);
  auto sameKind = [ordered](const cdrecord_info* d) { return ordered ? Numbered(d) : Bulleted(d) && !Numbered(d); };
  // Levels whose lists a cell, row or section end already closed are no longer open.
  const uint16_t pending = PendingListCloses(ri);
  while (ri->run.list_level > pending && ri->run.list_level < kRenderNestLevels - 1) DropListLevel(ri);
  while (ri->run.list_level > 0) {
    const cdrecord_info* top = TopLevelDef(ri);
    if (top != nullptr && (Indent(top) < indent || (Indent(top) == indent && sameKind(top)))) break;
    const KeyedTag& tag = Numbered(top) ? kOlTag : Bulleted(top) ? kUlTag : Before(ri, kOlTag, kUlTag) ? kOlTag : kUlTag;
    if (!Before(ri, tag, kTdTag, &kThTag) || !Close(ri, tag)) break;  // not through a cell
    DropListLevel(ri);
  }
  const cdrecord_info* top = TopLevelDef(ri);
  const bool continues = ri->run.list_level > 0 && top != nullptr && Indent(top) == indent && sameKind(top) &&
                         Before(ri, ordered ? kOlTag : kUlTag, kTdTag, &kThTag);
  if (continues) {
    // The open item ends, unless a table or picture that follows goes into it.
    if (!IsTableAhead(ref->next) && Before(ri, kLiTag, kUlTag, &kOlTag)) Close(ri, kLiTag);
  } else {
    OpenNewList(ri, ref, id, ordered, reg);
  }
  WriteListItem(ri, ref, id, ordered, reg);
}

// The element a named style's rule may open: its own when it is one of the block and text elements a paragraph
// can take, else div.
std::string StyleElement(const cssrule_info* rule) {
  static const char* const kAllowed[] = {"p",  "div", "span", "h1", "h2", "h3", "h4",
                                         "h5", "h6",  "blockquote", "pre", "address"};
  const char* e = CssRuleElement(rule);
  for (const char* a : kAllowed)
    if (NoCaseCmp(e, a) == 0) return a;
  return "div";
}

bool FirstRecordOrAfterFirstDefinition(const cdrecord_info* ref) {
  const cdrecord_info* p = ref->previous;
  return p == nullptr || (p->signature == 0xFF82 && p->previous == nullptr);
}

// Whether the reference opens the item's first paragraph in place of a blank one before it (no paragraph record
// or text precedes it): like the first paragraph itself, it names no left alignment.
bool OpensFirstParagraph(const cdrecord_info* ref) {
  for (const cdrecord_info* p = ref->previous; p != nullptr; p = p->previous) {
    const uint16_t s = p->signature;
    if (s == 0x81 || s == 0xA3 || s == 0xCF || s == 0xA4 || s == 0xD0 || s == 0xA5 || s == 0xD1) return false;
    if ((s == 0xFF85 || s == 0xFFE4) && p->length > 8) return false;
  }
  return true;
}

// The plain element (most paragraphs): its name, alignment and class, kept for the next paragraph alike.
void WritePlainElement(render_info* ri, const cdrecord_info* ref, uint16_t id, std::string_view align, const char* cls) {
  rendersettings_info& s = ri->settings;
  const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
  const char* el = pTags ? "p" : "div";
  const bool epub = HasOpt(s.option_flags5, kOptEPubOutput);
  ParagraphKept& k = Kept(ri);
  RunText& out = k.element_plain;
  const bool classed = !HasOpt(s.option_flags4, kOptSuppressDivInfo) && !(cls != nullptr && cls[0] == '\0');
  const std::string_view alignment = epub ? std::string_view() : align;
  const PlainElementKey key{alignment.data(), alignment.size(), classed ? id : 0u, pTags, classed};
  if (!(k.element_plain_known && key == k.element_plain_key)) {
    out.clear();
    out += '<';
    out += std::string_view(el);
    out += alignment;
    if (classed) {
      out += " class=\"pabid"sv;
      AppendNumber(out, id);
      out += "\">"sv;
    } else {
      out += '>';
    }
    k.element_plain_key = key;
    k.element_plain_known = true;
  }
  s.clear_break_pending = 0;
  Put(ri, out.view());
  Push(ri, pTags ? kPTag : kDivTag);
  if (ref->next != nullptr && ref->next->signature == 0x81) ri->run.paragraph_open = 1;
}

// Whether a border record follows the reference in its paragraph (BorderText's walk).
bool BorderAhead(const cdrecord_info* ref) {
  for (const cdrecord_info* n = ref->next; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == 0xFF85 || s == 0xDD || s == 0x83 || s == 0xA3 || s == 0xCF) return false;
    if (s == 0xFFFC) return true;
  }
  return false;
}

// The class and inline forms of the paragraph element.
void WriteElement(render_info* ri, const cdrecord_info* ref, uint16_t id) {
  rendersettings_info& s = ri->settings;
  const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
  const char* el = pTags ? "p" : "div";
  const cdrecord_info* def = Governing(ri);
  const bool epub = HasOpt(s.option_flags5, kOptEPubOutput);
  std::string_view align;
  if (def != nullptr && !FirstRecordOrAfterFirstDefinition(ref)) {
    const bool rtl = (RecU16(def, 68) & 0x4000) != 0;
    switch (RecU16(def, 6)) {
      case 0: align = rtl ? " align='right'" : " align='left'"; break;
      case 1: align = rtl ? " align='left'" : " align='right'"; break;
      case 3: align = " align='center'"; break;
      case 2: align = " align='justify'"; break;
      default: break;
    }
    if (RecU16(def, 6) == 0 && !rtl && OpensFirstParagraph(ref)) align = std::string_view();
  }
  const char* cls = PabClassText(ri, id);
  // Without a named style, a paragraph id class, inline styles, a pending clearing break or a border, the element
  // is the plain one (no text of the paragraph's records to work out).
  if (s.paragraph_style_rule == nullptr && !HasOpt(s.option_flags4, kOptCheckParaIDs) &&
      !HasOpt(s.option_flags2, kOptMoveStylesInline) && !s.clear_break_pending && !BorderAhead(ref)) {
    WritePlainElement(ri, ref, id, align, cls);
    return;
  }
  const char* so = s.style_open_text != nullptr ? s.style_open_text : "";
  const char* sc = s.style_close_text != nullptr ? s.style_close_text : "";
  std::string idClass;
  const bool hasIdClass = HasOpt(s.option_flags4, kOptCheckParaIDs) && IdNameClass(ref, &idClass);
  bool borderFound = false;
  const std::string border = BorderText(ri, ref, &borderFound);
  const bool clear = s.clear_break_pending != 0;
  const auto* rule = static_cast<const cssrule_info*>(s.paragraph_style_rule);
  if (rule == nullptr && !hasIdClass && border.size() < 2 && !HasOpt(s.option_flags2, kOptMoveStylesInline)) {
    WritePlainElement(ri, ref, id, align, cls);
    return;
  }
  std::string& out = Kept(ri).element_out;
  out.clear();
  if (rule != nullptr && CssRuleElement(rule)[0] != '\0') {
    // A named style with an element opens that element.
    const std::string element = StyleElement(rule);
    const std::string klass = CssRuleClass(rule);
    out = "<" + element + (klass.empty() ? std::string() : " class=\"" + Attr(klass) + "\"");
    if (HasOpt(s.option_flags2, kOptMoveStylesInline) && clear) out += " style=\"clear:both;\""sv;
    s.clear_break_pending = 0;
    out += ">"sv;
    Put(ri, out);
    PushPendingCloseTag(ri, ("</" + element + ">").c_str());
    if (ref->next != nullptr && ref->next->signature == 0x81) ri->run.paragraph_open = 1;
    return;
  }
  const std::string namedClass = rule != nullptr ? CssRuleClass(rule) : "";
  if (!HasOpt(s.option_flags2, kOptMoveStylesInline)) {
    bool classWritten = false;
    if (!hasIdClass && !namedClass.empty()) {
      out = RenderFmt("<%s class=\"", el) + Attr(namedClass) + "\"" + (clear ? " style=\"clear:both;\"" : "");
      classWritten = true;
    } else if (hasIdClass) {
      out = RenderFmt("<%s class=\"", el) + Attr(idClass) + "\"" + (clear ? " style=\"clear:both;\"" : "");
      classWritten = true;
    } else if (border.size() >= 2) {
      out = RenderFmt("<%s style=\"", el) + Attr(so + border + sc) + "\"";
    } else {
      out = '<';
      out += el;
    }
    if (!epub) out += align;
    if (!HasOpt(s.option_flags4, kOptSuppressDivInfo) && !classWritten && rule == nullptr &&
        !(cls != nullptr && cls[0] == '\0'))
    {
      out += " class=\"pabid"sv;
      AppendNumber(out, id);
      out += "\">"sv;
    }
    else
      out += ">"sv;
    s.clear_break_pending = 0;
  } else {
    std::string c = cls != nullptr ? cls : "";
    size_t cut = std::string::npos;
    const char* found = c.empty() ? nullptr : FindTextNoCase(c.c_str(), "margin-left: ");
    if (found != nullptr) {
      const bool inTable = s.table_level != 0;
      const size_t at = static_cast<size_t>(found - c.c_str());
      if (c.size() - at >= 20 && NoCaseCmpN(found, inTable ? "margin-left: 1.00in;" : "margin-left: 0.00in;", 20) == 0)
        cut = at;
    }
    std::string rest = c;
    if (cut != std::string::npos) {
      size_t after = cut + 20;
      if (after < c.size() && c[after] == ' ') ++after;
      rest = c.substr(0, cut) + c.substr(after);
    }
    if (!namedClass.empty()) {
      out = RenderFmt("<%s class=\"", el) + Attr(namedClass) + "\"" + (clear ? " style=\"clear:both;\"" : "");
      out += align;
      out += '>';
    } else if (rest.empty()) {
      if (HasOpt(s.option_flags4, kOptAllowEmptyDivs) || borderFound) {
        if (!pTags) {
          if (border.size() >= 2) out = "<div style=\"" + Attr(so + border + LineHeight(ri, ref) + sc) + "\"";
          else out = "<div" + LineHeightAttr(ri, ref);
        } else {
          out = border.size() >= 2 ? "<p style=\"" + Attr(so + border + sc) + "\"" : "<p";
        }
        out += align;
        out += '>';
      }
    } else {
      out = RenderFmt("<%s style=\"", el) + Attr(so + rest + border + sc) + "\"";
      out += align;
      out += '>';
    }
    if (!out.empty()) s.clear_break_pending = 0;
  }
  if (!out.empty()) {
    Put(ri, out);
    pTags ? PushPendingCloseTag(ri, "</p>") : PushPendingCloseTag(ri, "</div>");
  }
  if (ref->next != nullptr && ref->next->signature == 0x81) ri->run.paragraph_open = 1;
}

void WriteStandardElement(render_info* ri, const cdrecord_info* ref) {
  rendersettings_info& s = ri->settings;
  if (OnTop(ri, kPTag)) Close(ri, kPTag, 0);
  const cdrecord_info* def = Governing(ri);
  if (def == nullptr || FirstRecordOrAfterFirstDefinition(ref)) return;
  const bool rtl = (RecU16(def, 68) & 0x4000) != 0;
  // A book's style sheets may not hold "direction": there a right-to-left paragraph says it by its dir attribute.
  const bool epub = HasOpt(s.option_flags5, kOptEPubOutput);
  const std::string rtlStyle = epub ? "" : "direction: rtl;";
  const std::string rtlDir = epub ? " dir='rtl'" : "";
  const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
  const char* el = pTags ? "p" : "div";
  const std::string closeTag = pTags ? "</p>" : "</div>";
  std::string out;
  switch (RecU16(def, 6)) {
    case 0:
      if (rtl) {
        out = RenderFmt("<%s", el) + rtlDir + " style='" + rtlStyle + LineHeight(ri, ref) + "' align='right'>";
      } else {
        const bool aligned = !HasOpt(s.option_flags4, kOptAllowEmptyDivs) || HasOpt(s.option_flags5, kOptEPubOutput);
        out = RenderFmt(aligned ? "<%s align='left'" : "<%s", el) + LineHeightAttr(ri, ref) + ">";
      }
      Put(ri, out);
      PushPendingCloseTag(ri, closeTag.c_str());
      WriteLineBreak(ri, 0);
      if (s.table_level < kRenderTableLevels) s.break_owed[s.table_level] = 0;
      return;
    case 1:
      out = rtl ? "<div align='right'" + rtlDir + " style='" + rtlStyle + LineHeight(ri, ref) + "'>"
                : "<div align='right'" + LineHeightAttr(ri, ref) + ">";
      break;
    case 3:
      out = std::string("<div align='center'") + (rtl ? (epub ? rtlDir + ">" : " style='direction: rtl;'>") : ">");
      break;
    case 2:
      out = std::string("<div align='justify'") + (rtl ? (epub ? rtlDir + ">" : " style='direction: rtl;'>") : ">");
      break;
    default:
      WriteLineBreak(ri, 1);
      if (s.table_level < kRenderTableLevels) s.break_owed[s.table_level] = 0;
      return;
  }
  Put(ri, out);
  PushPendingCloseTag(ri, "</div>");
}

// Whether the paragraph at ref is the first of the records or of a cell that takes no element.
bool NoElementHere(render_info* ri, const cdrecord_info* ref) {
  if (HasOpt(ri->settings.option_flags1, kOptForceParagraphs)) return false;
  const cdrecord_info* b = ref->previous;
  if (b != nullptr && b->signature == 0xFF82 && b->previous != nullptr) b = b->previous;
  if (b != nullptr && b->signature == 0x81) b = b->previous;
  if (b != nullptr && b->signature == 0xFF68) b = b->previous;
  if (b == nullptr) return true;
  if (b->signature == 0xA4 || b->signature == 0xD0)
    return HasOpt(ri->settings.option_flags1, kOptStandardFontTags) || (RecU8(b, 11) & 0x0C) != 0;
  return false;
}

}  // namespace

void* ParagraphKeptOfThread() { return &KeptOfThread(); }

int IsBlankParagraph(const cdrecord_info* node) {
  if (node == nullptr) return 1;
  const cdrecord_info* n = node->signature == 0x83 ? node->next : node;
  for (; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == 0xFF82 || s == 0x83 || s == 0x81 || s == 0xFFBB || s == 0xBC) return 1;
    if (IsTextSig(s)) {
      if (n->length > 8 && !IsBlankText(reinterpret_cast<const char*>(n->data) + 8, n->length - 8)) return 0;
      continue;
    }
    if ((s == 0xDD || s == 0xDE) && IsTextSig(RecU16(n, 4))) continue;
    if (s == 0xFFC3 || s == 0x6E || s == 0x6F || s == 0xFFE5 || s == 0xD2) continue;
    return 0;
  }
  return 1;
}

void CloseCellLists(render_info* ri) {
  static const char* const kLists[] = {"</ul>", "</ol>"};
  for (const char* tag : kLists) {
    while (ri->run.list_level > 0 && HasPendingCloseTag(ri, tag, 0) && IsPendingCloseTagBefore(ri, tag, "</td>")) {
      if (!Close(ri, tag)) break;
      ri->run.list_level_nodes[ri->run.list_level] = nullptr;
      ri->run.list_level--;
    }
  }
}

NotesStatus ProcessParagraphReference(render_info* ri, uint16_t nested, uint16_t level) {
  cdrecord_info* ref = ri->run.current_node;
  rendersettings_info& s = ri->settings;
  if (!ri->run.paragraph_open && ref->number > 4) {
    Next(ri);
    return NOERROR;
  }
  if (ri->run.paragraphs_suppressed) {
    Next(ri);
    return NOERROR;
  }
  if (ref->number < 5 && ref->next != nullptr && IsBlankParagraph(ref->next)) {
    cdrecord_info* n = ref->next;
    while (n != nullptr && n->signature != 0x83 && n->signature != 0x81 && n->signature != 0xFF82) n = n->next;
    // A definition or reference that follows in the same first paragraph (an imported page whose first block
    // has its own alignment) opens the paragraph in place of the blank one.
    if (n != nullptr && n->signature != 0x81 && !ri->run.paragraphs_suppressed) ri->run.paragraph_open = 1;
    ri->run.current_node = n;
    return NOERROR;
  }
  ri->run.paragraph_open = 0;
  ri->run.prev_pab_index = ri->run.cur_pab_index;
  ri->run.cur_pab_index = 0;
  uint16_t id = RemapPABID(ri, RecU16(ref, 2));
  const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
  if (HasOpt(s.option_flags2, kOptRespectHiddenFormulas) && ri->run.hidden_pab_count != 0) {
    cdrecord_info* n = ref;
    while (IsListedPABID(ri, id)) {
      n = n->next;
      while (n != nullptr) {
        const uint16_t sg = n->signature;
        if (sg == 0x83 || sg == 0x81 || sg == 0xA4 || sg == 0xD0 || sg == 0xA5 || sg == 0xD1 || sg == 0xA3 ||
            sg == 0xFFFB || IsBeginOf(n, 0xFFFB))
          break;
        n = n->next;
      }
      if (n == nullptr || n->signature != 0x83) break;
      id = RemapPABID(ri, RecU16(n, 2));
    }
    ri->run.current_node = n;
    if (HasPendingCloseTag(ri, "</div>", 0) && IsPendingCloseTagBefore(ri, "</div>", "</p>", "</ol>", "</ul>"))
      Close(ri, "</div>");
    else if (pTags && HasPendingCloseTag(ri, "</p>", 0) && IsPendingCloseTagBefore(ri, "</p>", "</div>", "</ol>", "</ul>"))
      Close(ri, "</p>");
    if (n == nullptr || n->signature != 0x83) {
      // A hidden paragraph of a table cell: what follows it in the cell gets no line break of its own.
      if (s.table_level > 0) ri->run.hidden_cell_mark = 1;
      if (n == nullptr && level > 0) RequestWalkReturn();
      return NOERROR;
    }
    ref = n;
  }
  ri->run.cur_pab_index = FindGoverningPAB(ri, ref);
  {
    const auto* rule = static_cast<const cssrule_info*>(s.paragraph_style_rule);
    if (rule != nullptr && CssRuleElement(rule)[0] != '\0') Close(ri, ("</" + StyleElement(rule) + ">").c_str());
    s.paragraph_style_rule = nullptr;
    if (s.named_styles != nullptr)
      for (cssrule_info* r = s.named_styles->rules; r != nullptr; r = r->next)
        if (RemapPABID(ri, r->pab_id) == id) {
          s.paragraph_style_rule = r;
          break;
        }
  }
  // Closing the previous paragraph.
  const bool sectionOpen = HasOpt(s.option_flags2, kOptSectionsInCSS) && HasPendingCloseTag(ri, "</div>", 1) &&
                           GetPendingCloseTagValue(ri, "</div>", 1) != 0;
  if (!sectionOpen) {
    if (Before(ri, kDivTag, kPTag, &kOlTag, &kUlTag)) {
      bool paragraphBetween = false;
      for (const cdrecord_info* b = ref->previous; b != nullptr; b = b->previous) {
        const uint16_t sg = b->signature;
        if (sg == 0x81) paragraphBetween = true;
        else if (!(sg == 0xFF68 || sg == 0xFF82 || sg == 0xA6 || sg == 0xBC || (IsTextSig(sg) && b->length == 8))) break;
      }
      if (s.clear_break_pending) {
        WriteLineBreak(ri, 1);
      } else if (nested == 0xFFAD && HasPendingCloseTag(ri, "</a>", 0)) {
        Close(ri, "</a>", 0);
        WriteLineBreak(ri, 0);
      }
      Close(ri, kDivTag);
      if (!paragraphBetween && RenderOutputUsed(ri) == 11 && std::memcmp(s.output_buffer, "<div></div>", 11) == 0) {
        std::memset(s.output_buffer, 0, 11);
        ri->run.streams.pos3 = s.output_buffer;
        ri->run.output_length = 0;
      }
    } else if (pTags && Before(ri, kPTag, kDivTag, &kOlTag, &kUlTag)) {
      Close(ri, kPTag);
    } else if (CloseListsAtParagraphChange(ri, ref, id)) {
      ri->run.current_node = ref->next;
      if (ri->run.current_node == nullptr && level > 0) RequestWalkReturn();
      return NOERROR;
    }
  }
  const cdrecord_info* def = Governing(ri);
  ri->settings.right_to_left = def != nullptr && (RecU16(def, 68) & 0x4000) ? 1 : 0;
  // The item's own mapping of the paragraph stands in for its element.
  const bool mapped = HasItemStyleMappings(ri) && ApplyParagraphStyleMapping(ri, ref, id);
  // The paragraph's element.
  if (!mapped && HasOpt(s.option_flags1, kOptForceParagraphs)) Close(ri, "</p>", 0);
  if (!mapped && !NoElementHere(ri, ref)) {
    cdrecord_info* numbered = nullptr;
    cdrecord_info* bulleted = nullptr;
    FindListPABs(ri, id, &numbered, &bulleted);
    if (numbered != nullptr || bulleted != nullptr) {
      OpenListItem(ri, ref, id, numbered != nullptr, numbered != nullptr ? numbered : bulleted);
    } else if (HasOpt(s.option_flags1, kOptStandardFontTags)) {
      WriteStandardElement(ri, ref);
    } else {
      WriteElement(ri, ref, id);
    }
  }
  ri->run.last_pab_id = id;
  ri->run.current_node = ref->next;
  if (ri->run.current_node == nullptr && level > 0) RequestWalkReturn();
  return NOERROR;
}
