// The document frame of an outermost HTML run: the survey of the records, the paragraph class rules and their
// style sheet, the global font, the head's links and scripts, the head end and the body tag.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "builders/table.h"
#include "chunk/chunkdef.h"
#include "session/cssmodel.h"
#include "render/background.h"
#include "platform/formula/formula.h"
#include "platform/store/store.h"
#include "render/closetag.h"
#include "render/fixedheaders.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/pabregistry.h"
#include "render/stylemap.h"
#include "render/survey.h"
#include "render/values.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "richtext/checkboxes.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/property.h"
#include "session/log.h"
#include "session/nocase.h"
#include "session/pool.h"

namespace {

constexpr const char* kLabel = "rframe";

void Bump(uint8_t& counter) {
  if (counter < 255) ++counter;
}

// The result of a CDPABHIDE formula on the item's note: 1 when it gives a number other than 0.
int32_t EvaluateHideFormula(render_info* ri, const cdrecord_info* hide) {
  if (hide->length <= 14) return 0;
  const uint8_t* formula = hide->data + 14;
  const uint32_t length = hide->length - 14;
  FORMULAHANDLE compute = 0;
  if (NotesFormulaBegin(0, formula, length, &compute) != NOERROR) return 0;
  NOTEHANDLE note = ri->run.rt_item != nullptr ? ri->run.rt_item->note : NULLHANDLE;
  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  int32_t hidden = 0;
  if (NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR &&
      result != NULLHANDLE) {
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(result));
    if (p != nullptr) {
      const uint16_t type = static_cast<uint16_t>(p[0] | (p[1] << 8));
      size_t off = type == 0x0300 ? 2 : type == 0x0301 ? 6 : 0;
      if (off != 0 && resultLength >= off + 8) {
        double value;
        std::memcpy(&value, p + off, 8);
        hidden = value != 0.0 ? 1 : 0;
      }
      NotesUnlockHandle(result);
    }
    NotesFreeHandle(result);
  }
  NotesFormulaEnd(compute);
  return hidden;
}

int HideFormulaResult(const render_info* ri, uint16_t id) {
  for (uint16_t i = 0; i < ri->run.hide_formula_count; ++i)
    if (ri->run.hide_formula_pab_ids[i] == id) return ri->run.hide_formula_results[i];
  return 0;
}

bool IsListDef(uint16_t flags) { return (flags & (kPabFlagBullet | kPabFlagNumbered)) != 0; }

// Whether the definition's paragraphs are hidden in this render's mode, by its flags.
bool HiddenByFlags(const render_info* ri, const cdrecord_info* def) {
  const uint16_t f = RecU16(def, 62), f2 = RecU16(def, 68);
  const uint32_t o3 = ri->settings.option_flags3;
  const bool preview = HasOpt(o3, kOptPreviewMode), web = HasOpt(o3, kOptWebMode);
  return ((f & kPabFlagHiddenRead) && !preview) || ((f & kPabFlagHiddenPrint) && preview) ||
         ((f & kPabFlagHiddenNotes) && !web) || ((f2 & 0x0001) && web);
}

// The class declarations of a paragraph definition.
std::string ClassDeclarations(render_info* ri, const cdrecord_info* def) {
  rendersettings_info& s = ri->settings;
  const uint16_t flags = RecU16(def, 62), f2 = RecU16(def, 68);
  const bool list = IsListDef(flags);
  const bool inTable = s.table_level != 0 || s.layer_depth != 0;
  const bool extended = def->length > 70 || (f2 & 0x3C) != 0;
  const uint16_t left = RecU16(def, 14), right = RecU16(def, 16), firstLine = RecU16(def, 18);
  const uint16_t leftOff = extended ? RecU16(def, 70) : 0, leftPct = extended ? RecU16(def, 72) : 0;
  const uint16_t firstOff = extended ? RecU16(def, 74) : 0;
  const uint16_t firstPct = extended ? RecU16(def, 76) : 0;
  const uint16_t rightOff = extended ? RecU16(def, 78) : 0, rightPct = extended ? RecU16(def, 80) : 0;
  const bool relative = (f2 & 0x0300) != 0;
  // A definition met inside a table cell holds page positions: its margin counts from the cell's inner edge.
  uint32_t cellEdge = 0;
  if (s.table_level != 0 && s.table_level < kRenderTableLevels) {
    const cdrecord_info* cell = ri->run.table_level_cells[s.table_level];
    if (cell != nullptr && cell->length >= 8) cellEdge = RecU16(cell, 4) + kCellInset;
  }
  const bool fromCell = cellEdge != 0 && (extended && (f2 & 0x0004) ? leftOff : left) >= cellEdge;
  std::string d;
  // Left margin.
  if (extended && (f2 & 0x0004)) {
    if (!list && !relative && leftOff != 0) {
      if (fromCell) {
        if (leftOff > cellEdge) d += RenderFmt("margin-left: %4.2fin; ", (leftOff - cellEdge) / 1440.0);
      } else if (inTable) d += RenderFmt("margin-left: %4.2fin; ", leftOff / 1440.0);
      else if (leftOff > 1440) d += RenderFmt("margin-left: %4.2fin; ", (leftOff - 1440) / 1440.0);
    }
  } else if (extended && (f2 & 0x0008) && leftPct != 0) {
    if (!list) d += RenderFmt("margin-left:%d%%; ", leftPct);
    else if (leftPct < 3) d += "margin-left:2%; ";
    else if (leftPct <= 6) d += RenderFmt("margin-left:0%%; padding-left:%d%%; ", leftPct);
    else d += RenderFmt("margin-left:%d%%; padding-left:7%%; ", leftPct - 7);
  } else if (!inTable) {
    if (!list || left / 1440.0 - 1 >= 0.2) {
      if (!relative && left > 1440) d += RenderFmt("margin-left: %4.2fin; ", (left - 1440) / 1440.0);
    } else {
      d += RenderFmt("padding-left: 0.25in; margin-left: %4.2fin; ", (left - 360) / 1440.0);
    }
  } else if (!list && !relative) {
    if (fromCell) {
      if (left > cellEdge) d += RenderFmt("margin-left: %4.2fin; ", (left - cellEdge) / 1440.0);
    } else if (left > 1440) {
      d += RenderFmt("margin-left: %4.2fin; ", (left - 1440) / 1440.0);
    }
  }
  // Right margin.
  if (!(f2 & 0x0400)) {
    if (extended && (f2 & 0x0040) && rightOff != 0) {
      if (relative && rightOff > 1440) d += RenderFmt("width: %4.2fin; ", (rightOff - 1440) / 1440.0);
      else if ((f2 & 0x0004) && leftOff < rightOff) d += RenderFmt("width: %4.2fin; ", (rightOff - leftOff) / 1440.0);
    } else if (extended && (f2 & 0x0080) && rightPct >= 1 && rightPct <= 99) {
      d += RenderFmt("margin-right:%d%%; ", rightPct > 9 ? 100 - rightPct : rightPct);
    } else if (right != 0 && relative && right > 1440) {
      d += RenderFmt("width: %4.2fin; ", (right - 1440) / 1440.0);
    }
  }
  // First-line indent.
  const bool relIndents = HasOpt(s.option_flags4, kOptRelativeIndents);
  if (extended && (f2 & 0x0010)) {
    if (!((f2 & 0x0100) && (firstOff == leftOff || firstOff == 1440)) && firstOff != leftOff &&
        (firstOff != 0 || relIndents))
      d += RenderFmt("text-indent: %4.2fin; ", relIndents ? firstOff / 1440.0 - 1
                                                      : (firstOff - leftOff + 1440) / 1440.0 - 1);
  } else if (extended && (f2 & 0x0020) && firstPct != leftPct) {
    d += RenderFmt("text-indent:%d%%; ", relIndents ? firstPct : firstPct - leftPct);
  } else if (firstLine != left) {
    d += RenderFmt("text-indent: %4.2fin; ", relIndents ? (firstLine + 1440) / 1440.0 - 1
                                                    : (static_cast<int>(firstLine) - left + 1440) / 1440.0 - 1);
  }
  // Direction.
  // (A book's style sheets may not hold "direction": its paragraphs say it by their dir attribute.)
  if (HasOpt(ri->settings.option_flags5, kOptEPubOutput)) {
    if (f2 & 0x4000) ri->run.direction_set = 1;
  } else if (f2 & 0x4000) {
    d += "direction: rtl;";
    ri->run.direction_set = 1;
  } else if (ri->run.direction_set) {
    d += "direction: ltr;";
  }
  const uint16_t spacing = RecU16(def, 8), above = RecU16(def, 10), below = RecU16(def, 12);
  const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
  auto margins = [&](std::string& out) {
    if (above == 2) out += "margin-top: 1em; ";
    else if (above != 0) out += "margin-top: 0.5em; ";
    else if (pTags) out += "margin-top: 0em; ";
    if (below == 2) out += "margin-bottom: 1em; ";
    else if (below != 0) out += "margin-bottom: 0.5em; ";
    else if (pTags) out += "margin-bottom: 0em; ";
  };
  if (list && !HasOpt(s.option_flags5, kOptSupportOutlook)) {
    d += "margin-top: 0; margin-bottom: 0; ";
    if (spacing != 0 || above != 0 || below != 0) {
      if (spacing == 2) d += "line-height: 200%; ";
      else if (spacing != 0) d += "line-height: 150%; ";
      margins(d);
    }
  }
  if (!HasOpt(s.option_flags1, kOptStandardFontTags)) {
    if (flags & 0x0001) d += "page-break-before:always; ";
    if (!list) {
      if (spacing == 2) d += "line-height: 2em; ";
      else if (spacing != 0) d += "line-height: 1.5em; ";
      margins(d);
    }
  }
  // List style.
  auto imageUrl = [&](const char* url) {
    std::string u, css;
    EscapeUrl(u, url, std::strlen(url));
    EscapeCssString(css, u.data(), u.size());
    return css;
  };
  static thread_local bool imageUsed = false;
  if (ri->run.pab_class_count == 0) imageUsed = false;
  const char* type = nullptr;
  const char* image = nullptr;
  // Check lists show an empty or a ticked box (the built-in images) unless the output is for the mail client.
  const bool boxes = !HasOpt(s.option_flags5, kOptSupportOutlook);
  if (flags & kPabFlagBullet) {
    if (f2 & 0x0800) type = "circle", image = s.bullet_graphics[1];
    else if (f2 & 0x2000) type = "circle", image = boxes ? kUncheckedBoxDataUri : s.bullet_graphics[3];
    else if (f2 & 0x1000) type = "square", image = s.bullet_graphics[2];
    else if (f2 & 0x0002) type = "disc", image = boxes ? kCheckedBoxDataUri : s.bullet_graphics[3];
    else type = "disc", image = s.bullet_graphics[0];
  } else if (flags & kPabFlagNumbered) {
    if ((f2 & 0x1802) == 0x1802) type = "lower-alpha";
    else if ((f2 & 0x0802) == 0x0802) type = "upper-roman";
    else if ((f2 & 0x1002) == 0x1002) type = "lower-roman";
    else if ((f2 & 0x1800) == 0x1800) type = "upper-alpha";
    else type = "decimal";
  }
  if (type != nullptr) {
    if (image != nullptr && image[0] != '\0') {
      d += RenderFmt("list-style-type: %s; list-style-image: url('", type) + imageUrl(image) + "'); ";
      imageUsed = true;
    } else if (imageUsed) {
      // An EPUB book refuses an empty address: "none" says the same there.
      d += RenderFmt(HasOpt(s.option_flags5, kOptEPubOutput) ? "list-style-type: %s; list-style-image: none; "
                                                             : "list-style-type: %s; list-style-image: url(''); ",
                     type);
    } else {
      d += RenderFmt("list-style-type: %s; ", type);
    }
  }
  if (HasOpt(s.option_flags2, kOptMoveStylesInline) && d.size() > 1 && d.back() == ' ') d.pop_back();
  return d;
}

// Steps over the records of the paragraphs of a hidden definition; returns the node it stopped at.
cdrecord_info* SkipHiddenParagraphs(render_info* ri, cdrecord_info* def, uint16_t id) {
  cdrecord_info* n = def->next;
  for (; n != nullptr && !PastEnd(ri, n); n = n->next) {
    const uint16_t s = n->signature;
    if (s == 0x83) {
      if (RemapPABID(ri, RecU16(n, 2)) != id) break;
      continue;
    }
    if ((s == 0xDD || s == 0xDE) && IsTextSig(RecU16(n, 4))) continue;
    if (IsTextSig(s) || s == 0xFFC3 || s == 0x6E || s == 0x6F || s == 0xFFE5 || s == 0xD2 || s == 0x81 ||
        s == 0xFF68)
      continue;
    break;
  }
  return n;
}

// Room for one more class rule; false when the storage cannot be had or grown.
bool MakeRoomForClassRule(render_info* ri) {
  renderrun_info& r = ri->run;
  if (r.pab_class_first == nullptr) {
    r.pab_class_first =
        static_cast<uint16_t*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(uint16_t) * kRenderPabIds, 1));
    if (r.pab_class_first == nullptr) return false;
  }
  if (r.pab_class_count < r.pab_class_capacity) return true;
  uint32_t capacity = r.pab_class_capacity != 0 ? r.pab_class_capacity * 2 : kRenderPabClasses;
  if (capacity > kRenderPabClassLimit) capacity = kRenderPabClassLimit;
  auto* texts = static_cast<const char**>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(char*) * capacity, 0));
  auto* ids = static_cast<uint16_t*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(uint16_t) * capacity, 0));
  if (texts == nullptr || ids == nullptr) {
    if (texts != nullptr) TrackedFree(r.session, __LINE__, kLabel, texts);
    if (ids != nullptr) TrackedFree(r.session, __LINE__, kLabel, ids);
    return false;
  }
  if (r.pab_class_texts != nullptr) {
    std::memcpy(texts, r.pab_class_texts, sizeof(char*) * r.pab_class_count);
    std::memcpy(ids, r.pab_class_ids, sizeof(uint16_t) * r.pab_class_count);
    TrackedFree(r.session, __LINE__, kLabel, r.pab_class_texts);
    TrackedFree(r.session, __LINE__, kLabel, r.pab_class_ids);
  }
  r.pab_class_texts = texts;
  r.pab_class_ids = ids;
  r.pab_class_capacity = capacity;
  return true;
}

// The class rule of a definition (past 65,535 rules none is kept). 0; 263 when the storage of the rules or of the
// list registry cannot be had or grown.
NotesStatus AddClassRule(render_info* ri, const cdrecord_info* def) {
  const uint16_t flags = RecU16(def, 62);
  if (IsListDef(flags)) {
    const NotesStatus registered = RegisterPABDefinition(ri, const_cast<cdrecord_info*>(def));
    if (registered != NOERROR) return registered;
  }
  std::string d = ClassDeclarations(ri, def);
  renderrun_info& r = ri->run;
  if (r.pab_class_count < kRenderPabClassLimit) {
    if (!MakeRoomForClassRule(ri)) return ERR_MEMORY;
    const uint16_t i = r.pab_class_count++;
    r.pab_class_texts[i] = InternString(ri, d.c_str());
    r.pab_class_ids[i] = RemapPABID(ri, RecU16(def, 4));
    uint16_t& first = r.pab_class_first[r.pab_class_ids[i]];
    if (first == 0) first = static_cast<uint16_t>(i + 1);
  }
  return NOERROR;
}

// The form references (CDPABFORMREF) of the whole record list by the definition they name (remapped), each with its
// place in the list, made once at the first question: a definition asks for the nearest one at or before a node, the
// answer a walk back from that node to the head of the list gives. A list without form references keeps no places;
// when the index cannot be made, every question is answered by that walk.
class FormReferenceIndex {
 public:
  cdrecord_info* Nearest(render_info* ri, cdrecord_info* from, uint16_t id) {
    if (from == nullptr) return nullptr;
    if (state_ == State::kUnmade) state_ = Make(ri, from) ? State::kMade : State::kWalk;
    if (state_ == State::kMade) {
      if (by_id_.empty()) return nullptr;
      const auto refs = by_id_.find(id);
      if (refs == by_id_.end()) return nullptr;
      const auto at = place_.find(from);
      if (at != place_.end()) {
        // the last reference whose place is not after the node's
        const auto& list = refs->second;
        auto after = std::upper_bound(list.begin(), list.end(), at->second,
                                      [](size_t place, const std::pair<size_t, cdrecord_info*>& ref) {
                                        return place < ref.first;
                                      });
        return after == list.begin() ? nullptr : std::prev(after)->second;
      }
    }
    return Walk(ri, from, id);
  }

 private:
  enum class State { kUnmade, kMade, kWalk };

  static cdrecord_info* Walk(render_info* ri, cdrecord_info* from, uint16_t id) {
    for (cdrecord_info* m = from; m != nullptr; m = m->previous)
      if (m->signature == SIG_CD_PABFORMREF && RemapPABID(ri, RecU16(m, 4)) == id) return m;
    return nullptr;
  }

  bool Make(render_info* ri, cdrecord_info* any) {
    cdrecord_info* head = any;
    while (head->previous != nullptr) head = head->previous;
    try {
      size_t count = 0;
      for (cdrecord_info* m = head; m != nullptr; m = m->next, ++count)
        if (m->signature == SIG_CD_PABFORMREF) by_id_[RemapPABID(ri, RecU16(m, 4))].emplace_back(count, m);
      if (by_id_.empty()) return true;
      place_.reserve(count);
      count = 0;
      for (cdrecord_info* m = head; m != nullptr; m = m->next) place_.emplace(m, count++);
      return true;
    } catch (...) {  // out of memory: the walk answers
      by_id_.clear();
      place_.clear();
      return false;
    }
  }

  State state_ = State::kUnmade;
  std::unordered_map<uint16_t, std::vector<std::pair<size_t, cdrecord_info*>>> by_id_;
  std::unordered_map<const cdrecord_info*, size_t> place_;
};

}  // namespace

void BuildNamedStyleList(render_info* ri) {
  FreeCssSheet(ri->settings.named_styles);
  ri->settings.named_styles = nullptr;
  ri->settings.paragraph_style_rule = nullptr;
  // One style name record: false when memory ran short (the list stays as it is).
  auto add = [ri](cdrecord_info* n) {
    if (n->signature != 0xA6 || n->length < 9) return true;
    const size_t room = n->length - 8 < 36 ? n->length - 8 : 36;
    std::string name(reinterpret_cast<const char*>(n->data) + 8, strnlen(reinterpret_cast<const char*>(n->data) + 8, room));
    if (name.empty() || name[0] == '[') return true;
    std::string element, klass;
    const size_t dot = name.find('.');
    if (dot == std::string::npos) element = name;
    else element = name.substr(0, dot), klass = name.substr(dot + 1);
    cssrule_info* rule = NewCssRule();
    if (rule == nullptr) return false;
    cssselector_info* sel = InitCssSelector(element.c_str(), 0);
    if (sel != nullptr && !klass.empty() && AddCssSelectorCondition(sel, "class", klass.c_str(), kCssAttrWord) == 0 &&
        element.empty()) {
      FreeCssSelector(sel);
      sel = nullptr;
    }
    rule->selectors = sel;
    rule->pab_id = RecU16(n, 6);
    if (RecU32(n, 2) & 0x1) {
      rule->font_id = RecU32(n, 44);
      const uint8_t color = RecU8(n, 46);
      rule->color = color < 240 ? palette_colors[color] : 0;
    }
    if (ri->settings.named_styles == nullptr) ri->settings.named_styles = NewCssSheet();
    if (ri->settings.named_styles == nullptr) {
      FreeCssRule(rule);
      return false;
    }
    AddCssRuleByElement(ri->settings.named_styles, rule);
    return true;
  };
  // The style names the walker surveyed to the end of the list, else every record from the current one.
  const render_survey* survey = SurveyFrom(ri, ri->run.current_node);
  if (survey != nullptr && survey->to_list_end) {
    for (cdrecord_info* n : survey->style_names)
      if (!add(n)) return;
    return;
  }
  for (cdrecord_info* n = ri->run.current_node; n != nullptr; n = n->next)
    if (!add(n)) return;
}

const char* InternString(render_info* ri, const char* text) {
  for (uint16_t i = 0; i < ri->run.intern_count; ++i)
    if (std::strcmp(ri->run.intern_table[i], text) == 0) return ri->run.intern_table[i];
  if (ri->run.intern_count < kRenderInternTexts - 1) {
    char* copy = TrackedStrDup(ri->run.session, __LINE__, kLabel, text, 0);
    if (copy != nullptr) {
      ri->run.intern_table[ri->run.intern_count++] = copy;
      return copy;
    }
  }
  return "";
}

const char* PabClassText(const render_info* ri, uint16_t id) {
  const uint16_t first = ri->run.pab_class_first != nullptr ? ri->run.pab_class_first[id] : 0;
  return first != 0 && first <= ri->run.pab_class_count ? ri->run.pab_class_texts[first - 1] : nullptr;
}

void FreeRunTables(render_info* ri) {
  // The notes the markers opened are closed; the evaluation note is cleared when it is the item's own.
  if (ZeltoRTItem* item = ri->run.rt_item) {
    if (ri->settings.marker_note_open && item->eval_note != NULLHANDLE) NotesCloseNote(item->eval_note);
    if (ri->settings.marker_note_open || item->eval_note == item->note) item->eval_note = NULLHANDLE;
    ri->settings.marker_note_open = 0;
  }
  for (uint16_t i = 0; i < ri->run.border_class_count && i < kRenderBorderClasses; ++i) {
    if (ri->run.border_class_texts[i] != nullptr) TrackedFree(ri->run.session, __LINE__, kLabel, ri->run.border_class_texts[i]);
    ri->run.border_class_texts[i] = nullptr;
  }
  ri->run.border_class_count = 0;
  for (uint16_t i = 0; i < ri->run.pab_class_count; ++i) ri->run.pab_class_first[ri->run.pab_class_ids[i]] = 0;
  ri->run.pab_class_count = 0;
  ri->run.pab_kept = renderpabkept_info{};  // it names the class texts freed below
  for (uint16_t i = 0; i < ri->run.intern_count; ++i) {
    TrackedFree(ri->run.session, __LINE__, kLabel, ri->run.intern_table[i]);
    ri->run.intern_table[i] = nullptr;
  }
  ri->run.intern_count = 0;
}

NotesStatus WriteDocumentPrologue(render_info* ri) {
  rendersettings_info& s = ri->settings;
  renderrun_info& r = ri->run;
  const bool fragment = HasOpt(s.option_flags1, kOptFragment);
  const bool standardTags = HasOpt(s.option_flags1, kOptStandardFontTags);
  const bool inlineStyles = HasOpt(s.option_flags2, kOptMoveStylesInline);
  const bool newlines = HasOpt(s.option_flags1, kOptAddNewlinesCRLF | kOptAddNewlinesNL) &&
                        !(s.export_flags & kExportQuotedPrintable);
  const char* nl = HasOpt(s.option_flags1, kOptAddNewlinesCRLF) ? "\r\n" : "\n";
  SyncOutputEnd(ri);
  // What the caller's frame opened, known before a flush of the prologue sends the frame on.
  const bool htmlOpened = FindTextNoCase(s.output_buffer, "<html") != nullptr;
  const bool bodyOpened = FindTextNoCase(s.output_buffer, "<body") != nullptr;
  s.table_level = 0;
  s.layer_depth = 0;
  bool styleOpened = false;
  if (!inlineStyles) {
    Put(ri, "<style type=\"text/css\">");
    styleOpened = true;
  }
  LogTraceAbove(2, "PrXMLStr - Step 3");
  std::memset(r.font_face_counts, 0, sizeof r.font_face_counts);
  std::memset(r.font_size_counts, 0, sizeof r.font_size_counts);
  std::memset(r.font_color_counts, 0, sizeof r.font_color_counts);
  r.font_face_counts[1] = 50;
  r.font_size_counts[10] = 50;
  r.font_color_counts[0] = 50;
  r.has_caption_tables = r.has_tabbed_tables = r.has_sections = 0;
  r.max_pab_id = 0;
  cdrecord_info* first = r.current_node;
  // The records the passes act on, gathered by the walker in one walk (else each pass walks the records).
  const render_survey* survey = SurveyFrom(ri, first);
  // Pass 1 and 2: the highest id and the hide-when formulas.
  auto definition = [&](cdrecord_info* n) {
    if (n->signature == 0xFF82) {
      if (RecU16(n, 4) > r.max_pab_id) r.max_pab_id = RecU16(n, 4);
      if ((RecU16(n, 62) & kPabFlagHideFormula)) AddHideFlagPABID(ri, RemapPABID(ri, RecU16(n, 4)));
    } else if (n->signature == 0xFFBB) {
      const uint16_t id = RemapPABID(ri, RecU16(n, 4));
      AddHideFormulaPABID(ri, id, EvaluateHideFormula(ri, n));
    }
  };
  if (survey != nullptr) {
    for (cdrecord_info* n : survey->definitions) definition(n);
  } else {
    for (cdrecord_info* n = first; n != nullptr && !PastEnd(ri, n); n = n->next) definition(n);
  }
  // Pass 3: fonts, constructs, class rules. One record at a time; the record to go on with (the next, or the one
  // after the paragraphs of a hidden definition).
  const bool respectHidden = HasOpt(s.option_flags2, kOptRespectHiddenFormulas);
  FormReferenceIndex formReferences;
  NotesStatus classStatus = NOERROR;
  auto count = [&r](FONTID f) {
    Bump(r.font_face_counts[f.Face]);
    Bump(r.font_size_counts[f.PointSize]);
    Bump(r.font_color_counts[f.Color]);
  };
  auto construct = [&](cdrecord_info* n) -> cdrecord_info* {
    const uint16_t sig = n->signature;
    cdrecord_info* next = n->next;
    if (IsTextSig(sig) && n->length > 8) {
      FONTID f = RecFont(n, 4);
      cdrecord_info* p = n->previous;
      if (p != nullptr && p->signature == 0xFFC3) f = RecFont(p, 4);
      else if (p != nullptr && p->signature == 0xDD && p->previous != nullptr && p->previous->signature == 0xFFC3)
        f = RecFont(p->previous, 4);
      count(f);
    } else if (sig == 0xFFFB) {
      const uint8_t viewer = RecU8(n, 18);
      if (viewer == 8) r.has_caption_tables = 1;
      if (viewer == 1) r.has_click_tables = 1;
      if (viewer == 4 || (viewer == 5 && ((RecU32(n, 4) & 0x80) || HasOpt(s.option_flags6, kOptExpandAll))))
        r.has_tabbed_tables = 1;
    } else if ((sig == 0xFFAD && (RecU16(n, 4) == 12 || RecU16(n, 4) == 13)) || sig == 0xFFAC) {
      r.has_sections = 1;
    } else if (sig == 0xA3 || sig == 0xCF) {
      if (s.table_level < kRenderTableLevels - 1) s.table_level++;
      r.cell_padding_h[s.table_level] = RecU16(n, 8);
      r.cell_padding_v[s.table_level] = RecU16(n, 10);
      r.table_level_cells[s.table_level] = nullptr;
    } else if (sig == 0xA5 || sig == 0xD1) {
      r.table_level_cells[s.table_level] = nullptr;
      if (s.table_level > 0) s.table_level--;
    } else if (sig == 0xA4 || sig == 0xD0) {
      // The cell's border rule is the table renderer's part of this survey.
      r.table_level_cells[s.table_level] = n;
      if (HasOpt(s.option_flags1, kOptCSSBorders)) {
        cdrecord_info* keep = r.current_node;
        r.current_node = n;
        CallRenderWriter(RenderSlot::kPrologueSurvey, ri, 0, 0);
        r.current_node = keep;
      }
    } else if (IsBeginOf(n, 0x6C)) {
      s.layer_depth++;
    } else if (n->signature == 0xDE && RecU16(n, 4) == 0x6C) {
      if (s.layer_depth > 0) s.layer_depth--;
    } else if (sig == 0xFF82) {
      const uint16_t id = RemapPABID(ri, RecU16(n, 4));
      bool ruleWanted = !(HasOpt(s.option_flags5, kOptRestoreCSSRefs) && n->next != nullptr && n->next->signature == 0xA6);
      if (ruleWanted && respectHidden) {
        if (HiddenByFlags(ri, n)) {
          if (r.hidden_pab_count < kPabIdListLimit && !IsListedPABID(ri, id)) {
            AddHiddenPABID(ri, id);
            return SkipHiddenParagraphs(ri, n, id);
          }
        } else if (IsListedPABID(ri, id)) {
          ruleWanted = false;
        } else {
          // A form reference that names this definition as its destination.
          cdrecord_info* from = n->next != nullptr ? n->next : n->previous;
          for (int k = 0; k < 2 && from != nullptr && from->next != nullptr; ++k) from = from->next;
          cdrecord_info* ref = formReferences.Nearest(ri, from, id);
          if (ref != nullptr) {
            const uint16_t src = RemapPABID(ri, RecU16(ref, 2));
            if (IsListedPABID(ri, id) || (IsFlaggedPABID(ri, id) && HideFormulaResult(ri, src) == 1)) {
              AddHiddenPABID(ri, id);
              ruleWanted = false;
            }
          } else if ((RecU16(n, 62) & kPabFlagHideFormula) && HideFormulaResult(ri, id) == 1) {
            AddHiddenPABID(ri, id);
            ruleWanted = false;
          }
        }
      }
      if (ruleWanted) {
        classStatus = AddClassRule(ri, n);
        if (classStatus != NOERROR) return nullptr;  // the pass stops
      }
    }
    return next;
  };
  cdrecord_info* from = first;
  if (survey != nullptr) {
    // The survey's records in order; the text runs between them are counted by their surveyed fonts. Where the
    // paragraphs of a hidden definition are stepped over, the rest is walked record by record.
    from = nullptr;
    bool steppedOver = false;
    size_t counted = 0;
    auto countTo = [&](size_t end) {
      for (; counted < end; ++counted)
        if (survey->texts[counted].length > 8) count(survey->texts[counted].counted_font);
    };
    for (const survey_construct& c : survey->constructs) {
      countTo(c.texts_before);
      cdrecord_info* after = construct(c.node);
      if (after != c.node->next) {
        from = after;
        steppedOver = true;
        break;
      }
    }
    if (!steppedOver) countTo(survey->texts.size());
  }
  for (cdrecord_info* n = from; n != nullptr && !PastEnd(ri, n);) n = construct(n);
  if (classStatus != NOERROR) return classStatus;
  s.table_level = 0;
  s.layer_depth = 0;
  for (auto& c : r.table_level_cells) c = nullptr;

  // The style sheet.
  SyncOutputEnd(ri);
  Put(ri, OptionValue(ri, "AddStyleSheetInfo=", 4095));
  if (!standardTags || HasOpt(s.option_flags4, kOptHybridFontTags)) {
    bool anyRule = false;
    for (uint16_t i = 0; i < r.pab_class_count; ++i)
      if (r.pab_class_texts[i] != nullptr && r.pab_class_texts[i][0] != '\0') anyRule = true;
    if (r.border_class_count > 0 && !standardTags) anyRule = true;
    if (OutputEndsWith(ri, "<style type=\"text/css\">") && (standardTags || !anyRule)) {
      r.streams.pos3 -= 23;
      *r.streams.pos3 = '\0';
      r.output_length = RenderOutputUsed(ri);
    } else if (!inlineStyles) {
      if (newlines) Put(ri, nl);
      const bool pTags = HasOpt(s.option_flags4, kOptUsePTags);
      for (uint16_t i = 0; i < r.pab_class_count; ++i) {
        const char* t = r.pab_class_texts[i];
        if (t == nullptr || t[0] == '\0') continue;
        const uint16_t id = r.pab_class_ids[i];
        const char* element = FindNumberedListPAB(ri, id) != nullptr ? "ol"
                              : FindBulletListPAB(ri, id) != nullptr ? "ul"
                              : pTags                                 ? "p"
                                                                      : "div";
        Put(ri, RenderFmt("%s.pabid%d {", element, id));
        Put(ri, t);
        Put(ri, "}");
        if (newlines) Put(ri, nl);
        if (i % 100 == 0 && s.flush_size != 0) CheckRenderOutput(ri);
      }
      // The cells' border classes.
      for (uint16_t i = 0; i < r.border_class_count && i < kRenderBorderClasses; ++i) {
        if (r.border_class_texts[i] == nullptr) continue;
        Put(ri, r.border_class_texts[i]);
        Put(ri, "}");
        if (newlines) Put(ri, nl);
      }
      Put(ri, "</style>");
    } else if (styleOpened) {
      Put(ri, "</style>");
    }
  } else if (OutputEndsWith(ri, "<style type=\"text/css\">")) {
    r.streams.pos3 -= 23;
    *r.streams.pos3 = '\0';
    r.output_length = RenderOutputUsed(ri);
  } else if (styleOpened) {
    Put(ri, "</style>");
  }

  // The global font.
  int face = 1, size = 10, color = 0;
  for (int i = 0; i < 256; ++i) {
    if (r.font_face_counts[i] > r.font_face_counts[face] && r.font_face_counts[i] > 1) face = i;
    if (r.font_size_counts[i] > r.font_size_counts[size] && r.font_size_counts[i] > 1) size = i;
    if (r.font_color_counts[i] > r.font_color_counts[color] && r.font_color_counts[i] > 10) color = i;
  }
  s.global_font = FONTID{1, 0, 0, 10};
  const FONTID dominant{static_cast<uint8_t>(face), 0, static_cast<uint8_t>(color), static_cast<uint8_t>(size)};
  const std::string openingGlobal = OptionValue(ri, "OpeningGlobalStyle=", 4095);
  if (!FontEqual(dominant, s.global_font)) {
    std::string opening;
    r.current_run_font = FONTID{};
    closetag_info* top = PendingCloseTagTop(ri);
    WriteFontRunTags(dominant, nullptr, ri, 1, 1, 0, 0, &opening);
    // Nothing is pushed in build-only mode; the closing text is not needed for the body style.
    (void)top;
    RecordStyleMapping(ri, dominant, nullptr, 0);
    if (standardTags) {
      if (fragment && opening.size() > 6) {
        Put(ri, opening);
        s.final_close_text = "</font>";
        s.global_font = dominant;
      }
    } else if (!fragment) {
      if (!openingGlobal.empty()) {
        Put(ri, openingGlobal);
      } else if (opening.size() > 20) {
        std::string decl;
        const size_t q1 = opening.find('"');
        const size_t q2 = q1 == std::string::npos ? q1 : opening.find('"', q1 + 1);
        if (q2 != std::string::npos) decl = opening.substr(q1 + 1, q2 - q1 - 1);
        if (!decl.empty() && decl[0] == '{') decl.erase(0, 1);
        if (!decl.empty() && decl.back() == '}') decl.pop_back();
        Put(ri, "<style type=\"text/css\">body {" + decl + "}</style>");
      }
      s.global_font = dominant;
    }
  } else if (!fragment) {
    Put(ri, openingGlobal);
  }
  r.current_run_font = FONTID{};

  // Links and scripts.
  if (!fragment) {
    auto attr = [](const char* v) {
      std::string o;
      EscapeHtmlAttribute(o, v, std::strlen(v));
      return o;
    };
    if (s.export_stylesheet != nullptr)
      Put(ri, "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + attr(s.export_stylesheet) + "\"/>\n");
    for (int i = 0; i < 4 && s.css_links[i] != nullptr; ++i)
      Put(ri, "<link type=\"text/css\" href=\"" + attr(s.css_links[i]) + "\"/>\n");
    for (int i = 0; i < 4 && s.script_links[i] != nullptr; ++i)
      Put(ri, "<script type=\"text/javascript\" src=\"" + attr(s.script_links[i]) + "\"></script>\n");
    if (s.onload_text != nullptr) {
      Put(ri, "<script type=\"text/javascript\">\n<!--\n");
      Put(ri, std::string("window.onload = function() {") + s.onload_text + "}\n");
      Put(ri, "//-->\n</script>\n");
    }
    // The style and script functions of tabbed, caption and click tables and sections go into the head.
    if (r.has_tabbed_tables || r.has_caption_tables || r.has_click_tables || r.has_sections)
      WriteFixedHeaderScripts(ri);
    const std::string headTag = OptionValue(ri, "HeadTag=", 4095);
    const bool closeHead = headTag.empty() || (FindTextNoCase(headTag.c_str(), "<head>") != nullptr &&
                                               FindTextNoCase(headTag.c_str(), "</head>") == nullptr);
    if (closeHead) Put(ri, "</head>");
    if (newlines) Put(ri, nl);
  }

  // The body. A book chapter's body (strict XHTML) holds blocks only: its content goes into one block of its own.
  bool chapterBlock = false;
  bool bodyWritten = false;
  if (!HasOpt(s.option_flags6, kOptWrapMailFields)) {
    char paper[8];
    GetPaperColorText(r.rt_item != nullptr ? r.rt_item->note : NULLHANDLE, paper);
    const std::string openingBody = OptionValue(ri, "OpeningBody=", 4095);
    if (!openingBody.empty() || fragment) {
      Put(ri, openingBody);
      const std::string ajax = OptionValue(ri, "AjaxID=", 255);
      if (fragment && !ajax.empty() && ajax.find_first_of(" \"&'<") == std::string::npos) {
        Put(ri, "<div id='" + ajax + "'>");
      } else if (!fragment) {
        Put(ri, std::string("<body style='background: ") + paper + ";'>");
        bodyWritten = true;
      }
    } else {
      std::string bg = OptionValue(ri, "bgcolor=", 255);
      bool bgOk = bg.size() == 7 && bg[0] == '#';
      if (bgOk)
        for (size_t i = 1; i < 7; ++i) bgOk = bgOk && std::isxdigit(static_cast<unsigned char>(bg[i]));
      if (!bgOk && !bg.empty()) {
        bgOk = true;
        for (char c : bg) bgOk = bgOk && AsciiAlpha(static_cast<unsigned char>(c));
      }
      if (!bgOk) bg = paper;
      std::string body = "<body style='background-color: " + bg + ";";
      const std::string formId = OptionValue(ri, "BackgroundImgNoteID=", 20);
      const NOTEID formNoteId = static_cast<NOTEID>(
          std::strtoul(formId.c_str(), nullptr, formId.rfind("0x", 0) == 0 || formId.rfind("0X", 0) == 0 ? 16 : 10));
      if (GetPageBackgroundImage(r.session, r.rt_item != nullptr ? r.rt_item->note : NULLHANDLE, formNoteId, ri))
        body += BackgroundImageDeclarations(r.session->shared_text, r.session->text_length);
      // A book chapter (strict XHTML) has no text attribute: its colour goes into the style.
      const bool epub = HasOpt(s.option_flags5, kOptEPubOutput);
      std::string color = "#000000";
      if (s.global_font.Color >= 1 && s.global_font.Color <= 239) {
        char c[16];
        FormatNotesColor(s.global_font.Color, c, sizeof c, kColorStyleHex);
        color = c;
      }
      if (epub && !standardTags) body += " color: " + color + ";";
      body += "'";
      if (standardTags || epub) body += ">";
      else body += " text='" + color + "'>";
      // A picture in the tag may be large: what is buffered goes out first when it would pass the flush mark.
      if (s.flush_size != 0 && RenderOutputUsed(ri) != 0 &&
          RenderOutputUsed(ri) + body.size() > RenderFlushThreshold(s.flush_size)) {
        if (const NotesStatus flushed = RunOutputStage(ri, 0); flushed != NOERROR) return flushed;
        SyncOutputEnd(ri);
      }
      Put(ri, body);
      if (epub) Put(ri, "<div>");
      chapterBlock = epub;
      bodyWritten = true;
      std::snprintf(r.cell_background[0], sizeof r.cell_background[0], "#ffffff");
    }
  }

  // The item keeps the tags of every font of the stretch as internal style mappings.
  if (const NotesStatus mapped = RecordStyleMappings(ri); mapped != NOERROR) return mapped;

  // The end of the run closes what the caller's frame opened.
  DiscardPendingCloseTags(ri);
  const char* b = s.output_buffer;
  if (htmlOpened || FindTextNoCase(b, "<html") != nullptr) PushPendingCloseTag(ri, "</html>");
  if (bodyOpened || FindTextNoCase(b, "<body") != nullptr) PushPendingCloseTag(ri, "</body>");
  if (chapterBlock) PushPendingCloseTag(ri, "</div>");
  // A row or a cell of a table is no content of a body by itself: a whole document holds it in a table of its
  // own (a cell in a row of its own too). Fragments stay as they are.
  if (bodyWritten && (s.chunk_kind == CHUNK_ROW || s.chunk_kind == CHUNK_COLUMN)) {
    const bool cells = s.chunk_kind == CHUNK_COLUMN;
    Put(ri, cells ? "<table><tr>" : "<table>");
    PushPendingCloseTag(ri, "</table>");
    if (cells) PushPendingCloseTag(ri, "</tr>");
  }
  s.table_level = 0;
  r.table_count = 0;
  r.section_counter = 0;
  for (int i = 0; i < kRenderTableLevels; ++i) {
    r.table_numbers[i] = 0;
    r.table_tabbed[i] = 0;
    r.table_caption[i] = 0;
    r.table_click[i] = 0;
  }
  return r.streams.overflow ? ERR_MEMORY : NOERROR;
}
