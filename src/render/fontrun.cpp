// Font runs: the opening tags of a run's font, the HTML font sizes and the CSS of border records.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "session/cssmodel.h"
#include "render/closetag.h"
#include "render/output.h"
#include "render/runtext.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/nocase.h"

using namespace std::string_view_literals;

namespace {

// The values a run's size, colour and decoration declarations are made of.
struct RunLookKey {
  uint32_t font, global, flags3, flags5;
  // The colour record's five bytes, the switches (colour record, forced size, size forced by the caller, forced
  // colour, in a link, blank) and the CSS3 features, made in a register and stored as one word: the compares read
  // it as one, which small stores would keep waiting.
  uint64_t tail;
  bool operator==(const RunLookKey& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
static_assert(sizeof(RunLookKey) == 24, "the key has no padding");

// The last few looks and their declarations, per thread (runs repeat a handful of looks).
struct RunLook {
  RunLookKey key;
  std::string text;
  bool used = false;
};
constexpr int kRunLooks = 8;

// The opening tag of a run's span follows from the run's look, the face name, the direction and the style texts
// around the declarations: the tags of the last few of them, per thread (runs repeat a handful of looks).
struct SpanTagKey {
  RunLookKey look;
  uint32_t flags;  // forced face, face wanted, right to left, direction set before
  bool operator==(const SpanTagKey& o) const { return look == o.look && flags == o.flags; }
};
struct SpanTag {
  SpanTagKey key{};
  std::string face, style_open, style_close;
  bool has_style_open = false, has_style_close = false;
  std::string tag;  // "" when the look opens no span
  uint64_t serial = 0;  // new for every tag kept: the same serial, the same tag
  bool used = false;
};
constexpr int kSpanTags = 4;

// The style span the last text run of a context opened (its opening tag and its pending close node), and where the
// output ended when a text record closed it.
struct RunSpan {
  const render_info* ri = nullptr;
  const closetag_info* node = nullptr;
  std::string open;
  uint64_t open_serial = 0;  // the kept tag's serial the opening tag came from (0: none)
  bool closed = false;
  size_t closed_at = 0;
};

// The last look written in the style-attribute form, and what it gave: the span tag kept for it (or none when the
// look is the document's). Most runs of an item continue the look of the run before or toggle one inline tag: a run
// whose look depends on the same values is written from it, with the steps that depend on the run before and the
// pending tags taken as the full writer takes them.
struct KeptLook {
  const render_info* ri = nullptr;  // null: none
  const void* item = nullptr;       // faces are named by the item
  uint32_t font = 0, global = 0, flags1 = 0, flags3 = 0, flags4 = 0, flags5 = 0, flags6 = 0;
  uint64_t switches = 0;  // KeptLookSwitches
  const char* style_open = nullptr;
  const char* style_close = nullptr;
  bool differs_global = false, face_wanted = false;
  const SpanTag* span = nullptr;  // the kept tag (null: the look differs from the document's in nothing)
  uint64_t serial = 0;            // the tag's serial when it was taken (another serial: the place was reused)
};

constexpr int kKeptLooks = 4;

// What the run writer keeps per thread between runs. Reached once per call through Kept(): a thread-local
// variable of the shared library costs a call to the runtime at every use.
struct RunWriterKept {
  RunLook looks[kRunLooks];
  int next_look = 0;
  SpanTag span_tags[kSpanTags];
  int next_span_tag = 0;
  uint64_t span_tag_serial = 0;
  RunSpan run_span;
  KeptLook looks_kept[kKeptLooks];
  int next_look_kept = 0;
  // The texts are built in buffers kept by the thread, so that a run allocates nothing once they have grown.
  RunText out, open, declarations;
  // The escaped family of the last face: runs repeat their face.
  std::string last_face, last_attr;
};

[[gnu::noinline]] RunWriterKept& KeptOfThread() {
  static thread_local RunWriterKept kept;
  return kept;
}

// The thread's, as the walk bound it to the context (else looked up).
RunWriterKept& Kept(const render_info* ri) {
  void* bound = ri->run.thread_kept[kKeptRunWriter];
  return bound != nullptr ? *static_cast<RunWriterKept*>(bound) : KeptOfThread();
}

std::string_view FindRunLook(const RunWriterKept& k, const RunLookKey& key, bool* found) {
  for (const RunLook& l : k.looks)
    if (l.used && l.key == key) {
      *found = true;
      return l.text;
    }
  *found = false;
  return {};
}

void KeepRunLook(RunWriterKept& k, const RunLookKey& key, std::string_view text) {
  RunLook& l = k.looks[k.next_look];
  k.next_look = (k.next_look + 1) % kRunLooks;
  l.key = key;
  l.text.assign(text);
  l.used = true;
}

// (The kept text was assigned from a C string: it holds no zero byte.)
bool SameText(const std::string& kept, bool had, const char* text) {
  if (text == nullptr) return !had;
  return had && (kept.empty() ? text[0] == '\0' : std::strcmp(kept.c_str(), text) == 0);
}

const SpanTag* FindSpanTag(const RunWriterKept& k, const SpanTagKey& key, std::string_view face, const char* open,
                           const char* close) {
  for (const SpanTag& t : k.span_tags)
    if (t.used && t.key == key && t.face == face && SameText(t.style_open, t.has_style_open, open) &&
        SameText(t.style_close, t.has_style_close, close))
      return &t;
  return nullptr;
}

uint64_t KeepSpanTag(RunWriterKept& k, const SpanTagKey& key, std::string_view face, const char* open,
                     const char* close, std::string_view tag) {
  SpanTag& t = k.span_tags[k.next_span_tag];
  k.next_span_tag = (k.next_span_tag + 1) % kSpanTags;
  t.key = key;
  t.face.assign(face);
  t.has_style_open = open != nullptr;
  t.style_open.assign(open != nullptr ? open : "");
  t.has_style_close = close != nullptr;
  t.style_close.assign(close != nullptr ? close : "");
  t.tag.assign(tag);
  t.serial = ++k.span_tag_serial;
  t.used = true;
  return t.serial;
}

// "font-size:Npt; " without a formatted print.
template <typename Text>
void AppendPoints(Text& d, int points) {
  d += "font-size:"sv;
  if (points < 0) d += '-';
  AppendNumber(d, points < 0 ? 0u - static_cast<unsigned>(points) : static_cast<unsigned>(points));
  d += "pt; "sv;
}


// Appends the colour text of a run: the colour record's RGB when it counts, else the palette colour.
template <typename Text>
void AppendColorText(Text& d, FONTID font, const uint8_t* color, int style) {
  if (color != nullptr) {
    const uint16_t flags = static_cast<uint16_t>(color[0] | (color[1] << 8));
    const uint8_t r = color[2], g = color[3], b = color[4];
    if ((flags & 0x0001) && !(font.Color != 0 && r == 0 && g == 0 && b == 0)) {
      if (style == kColorStyleRgb) {
        d += "rgb("sv;
        AppendNumber(d, r);
        d += ',';
        AppendNumber(d, g);
        d += ',';
        AppendNumber(d, b);
        d += ')';
      } else {
        d += RenderFmt("#%02x%02x%02x", r, g, b);
      }
      return;
    }
  }
  d += PaletteColorText(font.Color, style);
}

// Whether two names differ in their first characters under the folding of the names' comparison (NoCaseCmp):
// ASCII letters of either case match, every other byte only itself.
bool FirstCharsDiffer(char x, char y) {
  return FoldAsciiCase(static_cast<unsigned char>(x)) != FoldAsciiCase(static_cast<unsigned char>(y));
}

bool IsSuper(FONTID f) { return (f.Attrib & 0x90) == 0x10; }
bool IsSub(FONTID f) { return (f.Attrib & 0xA0) == 0x20; }

constexpr std::string_view kSpanEnd = "</span>";
// The value the pending "</span>" of a run's style span carries (a node of another span has 0).
constexpr uint16_t kRunSpanValue = 0x5350;

// Takes the "</span>" a text record just closed back off the output's end, when nothing was written after it.
// Answers the output's length before (0: nothing taken back).
size_t TakeBackSpanEnd(const RunSpan& last, render_info* ri) {
  SyncOutputEnd(ri);
  const size_t used = RenderOutputUsed(ri);
  char* base = ri->settings.output_buffer;
  if (base == nullptr || used != last.closed_at || used < kSpanEnd.size() ||
      std::string_view(base + used - kSpanEnd.size(), kSpanEnd.size()) != kSpanEnd)
    return 0;
  const size_t mark = used - kSpanEnd.size();
  std::memset(base + mark, 0, kSpanEnd.size());
  ri->run.streams.pos3 = base + mark;
  ri->run.output_length = static_cast<uint32_t>(mark);
  return used;
}

// After a span that continues: the closing tags of bold, italic, superscript and subscript that the text record
// wrote right before the span's "</span>", where the run about to be written has the same look, are taken back
// and pending again, so that its text goes on inside them (runs of one look in records of their own, such as the
// runs of one colour, are not closed and opened again between them).
void ContinueRunInlineTags(render_info* ri, FONTID font) {
  const bool bold = (font.Attrib & kFontBold) != 0, italic = (font.Attrib & kFontItalic) != 0;
  const struct {
    const closetag_literal& tag;
    std::string_view text;
    bool on;
  } tails[] = {{kTagB, "</b>", bold},          {kTagStrong, "</strong>", bold}, {kTagI, "</i>", italic},
               {kTagEm, "</em>", italic},      {kTagSup, "</sup>", IsSuper(font)}, {kTagSub, "</sub>", IsSub(font)}};
  for (bool taken = true; taken;) {
    taken = false;
    SyncOutputEnd(ri);
    const size_t used = RenderOutputUsed(ri);
    char* base = ri->settings.output_buffer;
    if (base == nullptr) return;
    for (const auto& t : tails) {
      if (!t.on || used < t.text.size() || std::string_view(base + used - t.text.size(), t.text.size()) != t.text ||
          HasPendingCloseTag(ri, t.tag, 0))
        continue;
      if (PushPendingCloseTag(ri, t.tag) != NOERROR) return;  // memory short: the tag is opened again
      const size_t mark = used - t.text.size();
      std::memset(base + mark, 0, t.text.size());
      ri->run.streams.pos3 = base + mark;
      ri->run.output_length = static_cast<uint32_t>(mark);
      taken = true;
      break;
    }
  }
}

// Whether the span about to be opened continues the one a text record just closed: the same opening tag, nothing
// written since its "</span>". Then that "</span>" is taken back and the span is pending again.
bool ContinueRunSpan(RunSpan& last, render_info* ri, std::string_view open, uint64_t serial) {
  if (!last.closed || last.ri != ri || (!(serial != 0 && serial == last.open_serial) && last.open != open))
    return false;
  // With line ends added to the output, the line end between two spans shows as a blank: kept as it was.
  if (ri->settings.option_flags1 & (kOptAddNewlinesCRLF | kOptAddNewlinesNL)) return false;
  const size_t used = TakeBackSpanEnd(last, ri);
  if (used == 0) return false;
  char* base = ri->settings.output_buffer;
  const size_t mark = used - kSpanEnd.size();
  if (PushPendingCloseTag(ri, kTagSpan, kRunSpanValue) != NOERROR) {  // memory short: the span is written again
    std::memcpy(base + mark, kSpanEnd.data(), kSpanEnd.size());
    ri->run.streams.pos3 = base + used;
    ri->run.output_length = static_cast<uint32_t>(used);
    return false;
  }
  last.node = PendingCloseTagTop(ri);
  last.closed = false;
  return true;
}

void OpenedRunSpan(RunSpan& last, render_info* ri, std::string_view open, uint64_t serial) {
  last.ri = ri;
  last.node = PendingCloseTagTop(ri);
  if (serial == 0 || serial != last.open_serial) last.open.assign(open);  // the same serial, the same text
  last.open_serial = serial;
  last.closed = false;
}

}  // namespace

void CloseRunSpan(render_info* ri) {
  RunSpan& last = Kept(ri).run_span;
  const closetag_info* top = PendingCloseTagTop(ri);
  const closetag_key& span = kTagSpan.key;
  const bool own = last.ri == ri && last.node != nullptr && top == last.node && top->value == kRunSpanValue &&
                   NodeHolds(top, span);
  SyncOutputEnd(ri);
  // The span is on top of the stack but where a tag opened inside it is still pending.
  if (!EmitTopPendingCloseTag(ri, span)) EmitPendingCloseTags(ri, kTagSpan, 1, 1);
  SyncOutputEnd(ri);
  last.node = nullptr;
  last.closed = own;
  if (own) last.closed_at = RenderOutputUsed(ri);
}

bool HoldBackRunSpanEnd(render_info* ri) {
  RunSpan& last = Kept(ri).run_span;
  if (!last.closed || last.ri != ri || ri->settings.pending_anchor != nullptr ||
      (ri->settings.option_flags1 & (kOptAddNewlinesCRLF | kOptAddNewlinesNL)))
    return false;
  return TakeBackSpanEnd(last, ri) != 0;
}

NotesStatus PutBackRunSpanEnd(render_info* ri) {
  const NotesStatus st = RenderOutputAppend(ri, kSpanEnd.data(), static_cast<uint32_t>(kSpanEnd.size()));
  RunSpan& last = Kept(ri).run_span;
  if (st == NOERROR) last.closed_at = RenderOutputUsed(ri);
  else last.closed = false;
  return st;
}

void* RunWriterKeptOfThread() { return &KeptOfThread(); }

const char* PaletteColorText(uint8_t index, int style) {
  // The palette is fixed: its texts are made once.
  struct Texts {
    char rgb[256][24];
    char hex[256][24];
    Texts() {
      for (int i = 0; i < 256; ++i) {
        FormatNotesColor(static_cast<uint16_t>(i), rgb[i], sizeof rgb[i], kColorStyleRgb);
        FormatNotesColor(static_cast<uint16_t>(i), hex[i], sizeof hex[i], kColorStyleHex);
      }
    }
  };
  static const Texts texts;
  if (style == kColorStyleRgb) return texts.rgb[index];
  if (style == kColorStyleHex) return texts.hex[index];
  static thread_local char other[32];
  FormatNotesColor(index, other, sizeof other, style);
  return other;
}

namespace {

std::string FindFaceName(render_info* ri, uint8_t face, bool allMapEntries, uint16_t* group);

}  // namespace

std::string FaceNameOf(render_info* ri, uint8_t face, bool allMapEntries) {
  return std::string(FaceNameView(ri, face, allMapEntries));
}

namespace {

// FaceNameView when the run keeps no answer for the face: the name found and kept.
[[gnu::noinline]] std::string_view FindAndKeepFaceName(render_info* ri, uint8_t face, bool allMapEntries) {
  renderrun_info& run = ri->run;
  const int k = allMapEntries ? 1 : 0;
  uint16_t group = 0;
  std::string n = FindFaceName(ri, face, allMapEntries, &group);
  if (n.size() < sizeof run.face_cache_name[k]) {
    std::memcpy(run.face_cache_name[k], n.c_str(), n.size() + 1);
    run.face_cache_item[k] = run.rt_item;
    run.face_cache_face[k] = static_cast<uint16_t>(face + 1);
    run.face_cache_group[k] = group;
    run.face_cache_length[k] = static_cast<uint16_t>(n.size());
    return {run.face_cache_name[k], n.size()};
  }
  run.face_cache_face[k] = 0;
  // A name too long for the run's place: kept by the thread until the next such name.
  static thread_local std::string longName;
  longName = std::move(n);
  return longName;
}

}  // namespace

std::string_view FaceNameView(render_info* ri, uint8_t face, bool allMapEntries) {
  // Runs ask for the same face again and again: the last answer of each kind is kept in the run.
  renderrun_info& run = ri->run;
  const int k = allMapEntries ? 1 : 0;
  if (run.face_cache_face[k] == face + 1 && run.face_cache_item[k] == run.rt_item) {
    if (run.face_cache_group[k] != 0) ri->settings.symbol_font_group = run.face_cache_group[k];
    return {run.face_cache_name[k], run.face_cache_length[k]};
  }
  return FindAndKeepFaceName(ri, face, allMapEntries);
}

namespace {

// FaceNameOf's work: *group the symbol font group it set (0: none).
std::string FindFaceName(render_info* ri, uint8_t face, bool allMapEntries, uint16_t* group_out) {
  char name[64];
  name[0] = '\0';
  if (ri->run.rt_item != nullptr) ri->run.rt_item->FindFaceByID(face, name);
  std::string n = name;
  if (n.empty()) return n;  // neither a symbol face nor one of the generic names
  if (HasOpt(ri->settings.option_flags6, kOptReplaceWingdings) &&
      (!FirstCharsDiffer(n[0], 'W') || !FirstCharsDiffer(n[0], 'S'))) {
    uint16_t group = 0;
    if (NoCaseCmpN(n.c_str(), "Wingding", 8) == 0) group = n.find('2') != std::string::npos ? 2
                                                             : n.find('3') != std::string::npos ? 3
                                                                                               : 1;
    else if (NoCaseCmp(n.c_str(), "Webdings") == 0) group = 4;
    else if (NoCaseCmp(n.c_str(), "Symbol") == 0) group = 5;
    if (group != 0) {
      ri->settings.symbol_font_group = group;
      *group_out = group;
      n = ri->settings.symbol_font_family[0] != '\0' ? ri->settings.symbol_font_family : "Courier New,monospace";
    }
  }
  for (int i = 0; i < kRenderFaces; ++i) {
    const char* from = ri->settings.face_names[i];
    if (from[0] == '\0') break;
    if (FirstCharsDiffer(from[0], n[0])) continue;
    if (NoCaseCmp(from, n.c_str()) == 0) {
      n = ri->settings.face_substitutes[i];
      if (!allMapEntries) break;
    }
  }
  return n;
}

}  // namespace

int PointSizeToHTMLSize(const render_info* ri, uint8_t pointSize) {
  static const uint16_t kDefaults[6] = {8, 10, 12, 14, 18, 24};
  for (int i = 0; i < 6; ++i) {
    const uint16_t t = ri->settings.font_size_thresholds[i] != 0 ? ri->settings.font_size_thresholds[i] : kDefaults[i];
    if (pointSize <= t) return i + 1;
  }
  return 7;
}

namespace {

// The values besides the font, the document font and the option words that a run's look depends on.
uint64_t KeptLookSwitches(const render_info* ri, int forceSize, int rightToLeft, int blank) {
  const rendersettings_info& s = ri->settings;
  return static_cast<uint64_t>(s.css3_features) | static_cast<uint64_t>(s.force_font_face ? 1 : 0) << 16 |
         static_cast<uint64_t>(s.force_font_size ? 1 : 0) << 17 | static_cast<uint64_t>(s.force_font_color ? 1 : 0) << 18 |
         static_cast<uint64_t>(ri->run.in_link ? 1 : 0) << 19 | static_cast<uint64_t>(ri->run.direction_set ? 1 : 0) << 20 |
         static_cast<uint64_t>(forceSize ? 1 : 0) << 21 | static_cast<uint64_t>(rightToLeft ? 1 : 0) << 22 |
         static_cast<uint64_t>(blank ? 1 : 0) << 23;
}

// The run's face name as the run keeps it, without asking for it (an empty view when not kept).
std::string_view KeptFaceName(const render_info* ri, uint8_t face) {
  const renderrun_info& run = ri->run;
  if (run.face_cache_face[0] == face + 1 && run.face_cache_item[0] == run.rt_item)
    return {run.face_cache_name[0], run.face_cache_length[0]};
  return {};
}

// The run of a kept look (WriteFontRunTagsFull's style-attribute form for it, step by step). False, with nothing
// done, when the run's look is not the kept one.
bool WriteRunOfKeptLook(RunWriterKept& k, FONTID font, render_info* ri, int forceSize, int rightToLeft, int blank) {
  const KeptLook* kept = nullptr;
  for (const KeptLook& l : k.looks_kept)
    if (l.font == FontIdToU32(font) && l.ri == ri) {
      kept = &l;
      break;
    }
  if (kept == nullptr) return false;
  const KeptLook& l = *kept;
  rendersettings_info& s = ri->settings;
  if (l.global != FontIdToU32(s.global_font) ||
      l.flags1 != s.option_flags1 || l.flags3 != s.option_flags3 || l.flags4 != s.option_flags4 ||
      l.flags5 != s.option_flags5 || l.flags6 != s.option_flags6 || l.item != ri->run.rt_item ||
      l.style_open != s.style_open_text || l.style_close != s.style_close_text || ri->run.language_set ||
      l.switches != KeptLookSwitches(ri, forceSize, rightToLeft, blank))
    return false;
  if (const auto* rule = static_cast<const cssrule_info*>(s.paragraph_style_rule); rule != nullptr && rule->font_id != 0)
    return false;
  const SpanTag* span = l.span;
  std::string_view face;
  // The tag is the kept one (the style texts are fixed texts: the same pointer, the same text).
  if (l.differs_global) {
    if (span == nullptr || span->serial != l.serial || !span->used) return false;
    if (l.face_wanted) {
      face = KeptFaceName(ri, font.Face);
      if (face.data() == nullptr) return false;
    }
    if (span->face != face) return false;
  }
  const FONTID g = s.global_font;
  const FONTID prev = ri->run.current_run_font;
  const uint32_t f3 = s.option_flags3;
  const bool noFace = HasOpt(f3, kOptSuppressFontFace), noSize = HasOpt(f3, kOptSuppressFontSize);
  const bool noAttr = HasOpt(f3, kOptSuppressFontAttr), noColor = HasOpt(f3, kOptSuppressFontColor);
  s.symbol_font_group = 0;
  if (((!noFace && font.Face != prev.Face) || (!noColor && font.Color != prev.Color) ||
       (!noSize && font.PointSize != prev.PointSize)) &&
      HasPendingCloseTag(ri, kTagSpan, 0)) {
    SyncOutputEnd(ri);
    EmitPendingCloseTags(ri, kTagSpan, 1, 1);
  }
  if ((prev.Attrib & kFontBold) && !(font.Attrib & kFontBold))
    if (!EmitPendingCloseTags(ri, kTagB, 1, 1)) EmitPendingCloseTags(ri, kTagStrong, 1, 1);
  if ((prev.Attrib & kFontItalic) && !(font.Attrib & kFontItalic))
    if (!EmitPendingCloseTags(ri, kTagI, 1, 1)) EmitPendingCloseTags(ri, kTagEm, 1, 1);
  if (IsSuper(prev) && !IsSuper(font)) EmitPendingCloseTags(ri, kTagSup, 1, 1);
  if (IsSub(prev) && !IsSub(font)) EmitPendingCloseTags(ri, kTagSub, 1, 1);
  RunText& out = k.out;
  out.clear();
  const bool differsPrev =
      !HasPendingCloseTag(ri, kTagSpan, 1) || !FontEqual(font, prev) || rightToLeft || ri->run.direction_set;
  if (l.differs_global && differsPrev) {
    // What asking for the face name does when the run keeps it.
    if (l.face_wanted && ri->run.face_cache_group[0] != 0) s.symbol_font_group = ri->run.face_cache_group[0];
    if (rightToLeft) ri->run.direction_set = 1;
    if (!span->tag.empty()) {
      out += span->tag;
      if (ContinueRunSpan(k.run_span, ri, out.view(), span->serial)) {
        out.clear();
        if (font.Attrib != g.Attrib && !noAttr) ContinueRunInlineTags(ri, font);
      } else if (PushPendingCloseTag(ri, kTagSpan, kRunSpanValue) == NOERROR) {
        OpenedRunSpan(k.run_span, ri, out.view(), span->serial);
      }
    }
  }
  if (font.Attrib != g.Attrib && !noAttr) {
    const bool wai = HasOpt(s.option_flags1, kOptWAICompliant);
    if ((font.Attrib & kFontBold) && !HasPendingCloseTag(ri, kTagB, 0) && !HasPendingCloseTag(ri, kTagStrong, 0)) {
      out += wai ? "<strong>"sv : "<b>"sv;
      PushPendingCloseTag(ri, wai ? kTagStrong : kTagB);
    }
    if ((font.Attrib & kFontItalic) && !HasPendingCloseTag(ri, kTagI, 0) && !HasPendingCloseTag(ri, kTagEm, 0)) {
      out += wai ? "<em>"sv : "<i>"sv;
      PushPendingCloseTag(ri, wai ? kTagEm : kTagI);
    }
    if (IsSuper(font) && !HasPendingCloseTag(ri, kTagSup, 0)) {
      out += "<sup>"sv;
      PushPendingCloseTag(ri, kTagSup);
    }
    if (IsSub(font) && !HasPendingCloseTag(ri, kTagSub, 0)) {
      out += "<sub>"sv;
      PushPendingCloseTag(ri, kTagSub);
    }
  }
  Put(ri, out.view());
  ri->run.current_run_font = font;
  return true;
}

NotesStatus WriteFontRunTagsFull(FONTID font, const uint8_t* textColor, render_info* ri, int buildOnly, int forceSize,
                                 int rightToLeft, int blank, std::string* text, const uint8_t* buttonColor);

}  // namespace

NotesStatus WriteFontRunTags(FONTID font, const uint8_t* textColor, render_info* ri, int buildOnly, int forceSize,
                             int rightToLeft, int blank, std::string* text, const uint8_t* buttonColor) {
  if (textColor == nullptr && buttonColor == nullptr && !buildOnly && text == nullptr &&
      WriteRunOfKeptLook(Kept(ri), font, ri, forceSize, rightToLeft, blank))
    return NOERROR;
  return WriteFontRunTagsFull(font, textColor, ri, buildOnly, forceSize, rightToLeft, blank, text, buttonColor);
}

namespace {

NotesStatus WriteFontRunTagsFull(FONTID font, const uint8_t* textColor, render_info* ri, int buildOnly, int forceSize,
                                 int rightToLeft, int blank, std::string* text, const uint8_t* buttonColor) {
  rendersettings_info& s = ri->settings;
  const FONTID g = s.global_font;
  const FONTID prev = ri->run.current_run_font;
  const uint32_t f3 = s.option_flags3;
  const bool noFace = HasOpt(f3, kOptSuppressFontFace), noSize = HasOpt(f3, kOptSuppressFontSize);
  const bool noAttr = HasOpt(f3, kOptSuppressFontAttr), noColor = HasOpt(f3, kOptSuppressFontColor);
  RunWriterKept& k = Kept(ri);
  RunText& out = k.out;
  out.clear();
  s.symbol_font_group = 0;
  const bool hasColor = textColor != nullptr;
  const uint16_t current = ri->run.current_node != nullptr ? ri->run.current_node->signature : 0;
  const bool button = buttonColor != nullptr && current == 0xFFAB;
  if (!(noFace && noSize && noAttr && noColor) || button) {
    const bool wai = HasOpt(s.option_flags1, kOptWAICompliant);
    if (!HasOpt(s.option_flags1, kOptStandardFontTags) && !HasOpt(s.option_flags4, kOptHybridFontTags)) {
      // CSS form.
      const uint64_t lookSwitches = KeptLookSwitches(ri, forceSize, rightToLeft, blank);
      if (((!noFace && font.Face != prev.Face) || (!noColor && (font.Color != prev.Color || hasColor)) ||
           (!noSize && font.PointSize != prev.PointSize)) &&
          HasPendingCloseTag(ri, "</span>", 0)) {
        SyncOutputEnd(ri);
        EmitPendingCloseTags(ri, "</span>", !buildOnly, 1, 0, 0);
      }
      // A named style with a font of its own gives the look of its runs: nothing is built.
      if (const auto* rule = static_cast<const cssrule_info*>(s.paragraph_style_rule);
          rule != nullptr && rule->font_id != 0) {
        ri->run.current_run_font = FontIdFromU32(rule->font_id);
        return NOERROR;
      }
      // Attributes the previous run had and this one has not.
      if (!buildOnly) {
        if ((prev.Attrib & kFontBold) && !(font.Attrib & kFontBold))
          if (!EmitPendingCloseTags(ri, "</b>", 1, 1, 0, 0)) EmitPendingCloseTags(ri, "</strong>", 1, 1, 0, 0);
        if ((prev.Attrib & kFontItalic) && !(font.Attrib & kFontItalic))
          if (!EmitPendingCloseTags(ri, "</i>", 1, 1, 0, 0)) EmitPendingCloseTags(ri, "</em>", 1, 1, 0, 0);
        if (IsSuper(prev) && !IsSuper(font)) EmitPendingCloseTags(ri, "</sup>", 1, 1, 0, 0);
        if (IsSub(prev) && !IsSub(font)) EmitPendingCloseTags(ri, "</sub>", 1, 1, 0, 0);
      }
      const bool hasButtonColor = buttonColor != nullptr;
      const bool differsGlobal = !FontEqual(font, g) || hasColor || hasButtonColor || s.force_font_face ||
                                 s.force_font_size || s.force_font_color || forceSize;
      const bool differsPrev = !HasPendingCloseTag(ri, "</span>", 1) || !FontEqual(font, prev) || hasColor ||
                               hasButtonColor || rightToLeft || ri->run.direction_set;
      const bool textButton = button && HasOpt(s.option_flags6, kOptTextButtons);
      // The span of the look is opened, or continues the span a text record just closed.
      // serial: the kept tag's (0: none).
      auto openSpan = [&](size_t at, uint64_t serial) {
        const std::string_view tag = out.view().substr(at);
        if (at == 0 && ContinueRunSpan(k.run_span, ri, tag, serial)) {
          out.clear();
          if (font.Attrib != g.Attrib && !noAttr) ContinueRunInlineTags(ri, font);
        } else if (PushPendingCloseTag(ri, "</span>", kRunSpanValue) == NOERROR) {
          OpenedRunSpan(k.run_span, ri, tag, serial);
        }
      };
      const bool faceWanted = !noFace && (s.force_font_face || font.Face != g.Face);
      // The declarations up to the font family depend on the key's values alone: the last looks are kept.
      RunLookKey key{};
      const bool cacheable = !hasButtonColor && !((s.css3_features & 2) && (font.Attrib & 0x80));
      if (cacheable) {
        key.font = FontIdToU32(font);
        key.global = FontIdToU32(g);
        key.flags3 = f3;
        key.flags5 = s.option_flags5;
        uint64_t color = 0;
        if (hasColor) {
          uint32_t low = 0;
          std::memcpy(&low, textColor, sizeof low);
          color = low | static_cast<uint64_t>(textColor[4]) << 32;
        }
        const uint64_t switches = (hasColor ? 1 : 0) | (s.force_font_size ? 2 : 0) | (forceSize ? 4 : 0) |
                                  (s.force_font_color ? 8 : 0) | (ri->run.in_link ? 16 : 0) | (blank ? 32 : 0);
        key.tail = color | switches << 40 | static_cast<uint64_t>(s.css3_features) << 48;
      }
      const bool spanKept = cacheable && !button && !ri->run.language_set;
      SpanTagKey spanKey{key, static_cast<uint32_t>((s.force_font_face ? 1 : 0) | (faceWanted ? 2 : 0) |
                                                    (rightToLeft ? 4 : 0) | (ri->run.direction_set ? 8 : 0))};
      std::string_view face;
      const SpanTag* known = nullptr;
      if (differsGlobal && differsPrev) {
        if (faceWanted) face = FaceNameView(ri, font.Face, false);
        if (spanKept) known = FindSpanTag(k, spanKey, face, s.style_open_text, s.style_close_text);
      }
      if (known != nullptr) {
        if (rightToLeft) ri->run.direction_set = 1;
        if (!known->tag.empty()) {
          const size_t at = out.size();
          out += known->tag;
          if (!buildOnly) openSpan(at, known->serial);
        }
      } else if (differsGlobal && differsPrev) {
        // A div has no colour attribute of its own: the text button's background is in its style.
        RunText& open = k.open;
        open.clear();
        open += !button       ? "<span "sv
                : textButton ? "<div class='buttonbg' style='background-color:#e4e4e4;'><span "sv
                             : "<button disabled=\"disabled\" type=\"button\" "sv;
        if (ri->run.language_set && ri->run.language_tag[0] != '\0') {
          std::string tag;
          EscapeHtmlAttribute(tag, ri->run.language_tag, strnlen(ri->run.language_tag, sizeof ri->run.language_tag));
          open += "lang=\""sv;
          open += tag;
          open += "\" "sv;
        }
        if (HasOpt(s.option_flags5, kOptEPubOutput) && !button) {
          if (rightToLeft) open += "dir=\"rtl\" "sv;
          else if (ri->run.direction_set) open += "dir=\"ltr\" "sv;
        }
        open += "style=\""sv;
        open += s.style_open_text != nullptr ? s.style_open_text : "";
        const size_t emptyLength = button ? 0 : open.size();
        if (button) {
          open += "background-color:#e4e4e4;"sv;
          const uint32_t buttonFlags = RecU32(ri->run.current_node, 4);
          if (buttonFlags & 0x1000) open += "border-radius: 6px;"sv;
          else if (buttonFlags & 0x2000) open += "border-radius: 0px;"sv;
        }
        RunText& d = k.declarations;
        d.clear();
        bool lookKnown = false;
        const std::string_view look = cacheable ? FindRunLook(k, key, &lookKnown) : std::string_view();
        if (lookKnown) {
          d += look;
        } else {
          const bool supSub = IsSuper(font) || IsSub(font);
          if (!noSize) {
            if (!s.force_font_size && !forceSize && font.PointSize == g.PointSize) {
              if (supSub) AppendPoints(d, font.PointSize * 8 / 10);
            } else if (HasOpt(s.option_flags5, kOptRelativePtSizePercent)) {
              d += RenderFmt("font-size:%ld%%; ", static_cast<long>(font.PointSize) * 10);
            } else if (HasOpt(s.option_flags5, kOptRelativePtSize)) {
              d += RenderFmt("font-size:%3.1fem; ", font.PointSize / 10.0);
            } else {
              AppendPoints(d, supSub ? font.PointSize * 8 / 10 : font.PointSize);
            }
          }
          if (hasColor) {
            const uint16_t flags = static_cast<uint16_t>(textColor[0] | (textColor[1] << 8));
            const bool rgba = (s.css3_features & 1) != 0;
            if (flags & 0x8000) d += rgba ? "background:rgba(255,255,194,0.7);" : "background:#ffffc2;";
            else if (flags & 0x4000) d += rgba ? "background:rgba(255,224,230,0.7);" : "background:#ffe0e6;";
            else if (flags & 0x2000) d += rgba ? "background:rgba(224,255,255,0.7);" : "background:#e0ffff;";
          }
          if (!noColor && (s.force_font_color || font.Color != g.Color || hasColor)) {
            d += "color:"sv;
            AppendColorText(d, font, textColor, kColorStyleRgb);
            d += "; "sv;
          }
          if (hasButtonColor)
            d += RenderFmt("background-color: rgb(%d,%d,%d);", buttonColor[2], buttonColor[3], buttonColor[4]);
          if (!noAttr) {
            const bool u = font.Attrib & kFontUnderline, st = font.Attrib & kFontStrike;
            if (font.Attrib == g.Attrib) {
              if (ri->run.in_link && !u) d += "text-decoration:none;"sv;
            } else if (!blank) {
              if (u && st) d += "text-decoration:underline line-through; "sv;
              else if (u) d += "text-decoration:underline; "sv;
              else if (st) d += "text-decoration:line-through; "sv;
              else if (ri->run.in_link) d += "text-decoration:none; "sv;
              if ((s.css3_features & 2) && (font.Attrib & 0x80)) {
                if (HasOpt(s.option_flags4, kOptLogImprovements)) s.improvement_count++;
                const char* shade = (s.css3_features & 1) ? "rgba(0,0,0,.2)" : "#888888";
                const uint8_t a = font.Attrib;
                if ((a & 0x90) == 0x90) d += RenderFmt("text-shadow:1px 0px 1px %s;", shade);
                else if ((a & 0xA0) == 0xA0) d += RenderFmt("text-shadow: -1px -1px 1px %s;", shade);
                else if ((a & 0xB0) == 0x80) d += RenderFmt("text-shadow:2px 2px 1px %s;", shade);
              }
            }
          }
          if (cacheable) KeepRunLook(k, key, d.view());
        }
        if (faceWanted) {
          if (!face.empty()) {  // a face without a name gives no family
            if (face != k.last_face || k.last_attr.empty()) {
              std::string css, attr;
              EscapeCssString(css, face.data(), face.size());
              EscapeHtmlAttribute(attr, css.data(), css.size());
              k.last_face = face;
              k.last_attr = attr;
            }
            d += "font-family: "sv;
            d += k.last_attr;
            d += ';';
          }
        }
        // A book's style sheets may not hold "direction" (its paragraphs say it by their dir attribute).
        if (HasOpt(s.option_flags5, kOptEPubOutput)) {
          if (rightToLeft) ri->run.direction_set = 1;
        } else if (rightToLeft) {
          d += "direction:rtl;"sv;
          ri->run.direction_set = 1;
        } else if (ri->run.direction_set) {
          d += "direction:ltr;"sv;
        }
        // A span without declarations is not opened.
        if (button) {
          out += open.view();
          out += d.view();
          out += s.style_close_text != nullptr ? s.style_close_text : "";
          out += "\">"sv;
          if (!buildOnly) {
            if (textButton) {
              PushPendingCloseTag(ri, "</div>");
              PushPendingCloseTag(ri, "</span>");
            } else {
              PushPendingCloseTag(ri, "</button>");
            }
          }
        } else if (!d.empty() && emptyLength + d.size() >= 15) {
          const bool emptyControl = hasButtonColor && current == 0xFFF7;
          const size_t at = out.size();
          out += open.view();
          out += d.view();
          out += s.style_close_text != nullptr ? s.style_close_text : "";
          out += emptyControl ? "\" />" : "\">";
          const uint64_t serial =
              spanKept ? KeepSpanTag(k, spanKey, face, s.style_open_text, s.style_close_text, out.view().substr(at)) : 0;
          if (!buildOnly && !emptyControl) openSpan(at, serial);
        } else if (spanKept) {
          KeepSpanTag(k, spanKey, face, s.style_open_text, s.style_close_text, {});
        }
      }
      // The look is kept for the runs after it (WriteRunOfKeptLook), once its span tag is known.
      if (textColor == nullptr && buttonColor == nullptr && !buildOnly && text == nullptr && spanKept &&
          !HasOpt(s.option_flags4, kOptAddFontColor) && (!differsGlobal || differsPrev)) {
        // In the place of the kept look of the font, else in the next.
        KeptLook* place = nullptr;
        for (KeptLook& l : k.looks_kept)
          if (l.font == FontIdToU32(font) && l.ri == ri) place = &l;
        if (place == nullptr) {
          place = &k.looks_kept[k.next_look_kept];
          k.next_look_kept = (k.next_look_kept + 1) % kKeptLooks;
        }
        KeptLook& l = *place;
        l.ri = ri;
        l.item = ri->run.rt_item;
        l.font = FontIdToU32(font);
        l.global = FontIdToU32(g);
        l.flags1 = s.option_flags1;
        l.flags3 = f3;
        l.flags4 = s.option_flags4;
        l.flags5 = s.option_flags5;
        l.flags6 = s.option_flags6;
        l.switches = lookSwitches;
        l.style_open = s.style_open_text;
        l.style_close = s.style_close_text;
        l.differs_global = differsGlobal;
        l.face_wanted = faceWanted;
        // Else the tag was found or made and kept just now, in the place before the next.
        l.span = !differsGlobal      ? nullptr
                 : known != nullptr ? known
                                    : &k.span_tags[(k.next_span_tag + kSpanTags - 1) % kSpanTags];
        l.serial = l.span != nullptr ? l.span->serial : 0;
      }
      if (HasOpt(s.option_flags4, kOptAddFontColor) && (s.force_font_color || font.Color != g.Color) && !noColor) {
        out += "<font color='"sv;
        AppendColorText(out, font, textColor, kColorStyleHex);
        out += "'>"sv;
        if (!buildOnly) PushPendingCloseTag(ri, "</font>");
      }
      if (font.Attrib != g.Attrib && !noAttr) {
        if ((font.Attrib & kFontBold) && !HasPendingCloseTag(ri, "</b>", 0) && !HasPendingCloseTag(ri, "</strong>", 0)) {
          out += wai ? "<strong>"sv : "<b>"sv;
          if (!buildOnly) wai ? PushPendingCloseTag(ri, "</strong>") : PushPendingCloseTag(ri, "</b>");
        }
        if ((font.Attrib & kFontItalic) && !HasPendingCloseTag(ri, "</i>", 0) && !HasPendingCloseTag(ri, "</em>", 0)) {
          out += wai ? "<em>"sv : "<i>"sv;
          if (!buildOnly) wai ? PushPendingCloseTag(ri, "</em>") : PushPendingCloseTag(ri, "</i>");
        }
        if (IsSuper(font) && !HasPendingCloseTag(ri, "</sup>", 0)) {
          out += "<sup>"sv;
          if (!buildOnly) PushPendingCloseTag(ri, "</sup>");
        }
        if (IsSub(font) && !HasPendingCloseTag(ri, "</sub>", 0)) {
          out += "<sub>"sv;
          if (!buildOnly) PushPendingCloseTag(ri, "</sub>");
        }
      }
    } else {
      // Font-element form.
      const bool strong = wai || HasOpt(s.option_flags4, kOptHybridFontTags);
      const bool colorNeeded = !noColor && (s.force_font_color || font.Color != g.Color || hasColor);
      const bool faceNeeded = !noFace && (s.force_font_face || font.Face != g.Face);
      const bool sizeNeeded = !noSize && (s.force_font_size || forceSize ||
                                          PointSizeToHTMLSize(ri, font.PointSize) != PointSizeToHTMLSize(ri, g.PointSize));
      if (colorNeeded || faceNeeded || sizeNeeded) {
        const bool base = HasOpt(s.option_flags1, kOptStandardFontTags) && !HasOpt(s.option_flags1, kOptFragment) &&
                          ri->run.base_font_pass;
        out += base ? "<basefont" : "<font";
        if (colorNeeded) {
          out += " color='"sv;
          AppendColorText(out, font, textColor, kColorStyleHex);
          out += "'"sv;
        }
        if (sizeNeeded) out += RenderFmt(" size='%d'", PointSizeToHTMLSize(ri, font.PointSize));
        if (faceNeeded) {
          const std::string face = FaceNameOf(ri, font.Face, true);
          std::string attr;
          EscapeHtmlAttribute(attr, face.data(), face.size(), '\'');
          out += " face='" + attr + "'";
        }
        if (rightToLeft) {
          out += " dir='rtl'"sv;
          ri->run.direction_set = 1;
        } else if (ri->run.direction_set) {
          out += " dir='ltr'"sv;
        }
        if (base) {
          out += "/>"sv;
        } else {
          out += ">"sv;
          if (!buildOnly) PushPendingCloseTag(ri, "</font>");
        }
      }
      if (!noAttr && font.Attrib != g.Attrib) {
        struct {
          bool on;
          const char* open;
          const char* close;
          const char* alt;
        } const kinds[] = {
            {(font.Attrib & kFontBold) != 0, strong ? "<strong>" : "<b>", strong ? "</strong>" : "</b>",
             strong ? "</b>" : "</strong>"},
            {(font.Attrib & kFontItalic) != 0, strong ? "<em>" : "<i>", strong ? "</em>" : "</i>",
             strong ? "</i>" : "</em>"},
            {(font.Attrib & kFontUnderline) != 0, "<u>", "</u>", "</u>"},
            {(font.Attrib & kFontStrike) != 0, "<strike>", "</strike>", "</s>"},
            {IsSuper(font), "<sup>", "</sup>", "</sup>"},
            {IsSub(font), "<sub>", "</sub>", "</sub>"},
        };
        for (const auto& k : kinds) {
          if (!k.on || HasPendingCloseTag(ri, k.close, 0) || HasPendingCloseTag(ri, k.alt, 0)) continue;
          out += k.open;
          if (!buildOnly) PushPendingCloseTag(ri, k.close);
        }
      }
    }
  }
  if (!buildOnly) Put(ri, out.view());
  if (text != nullptr) text->assign(out.view());
  ri->run.current_run_font = font;
  return NOERROR;
}

}  // namespace

std::string WriteBorderCSS(const cdrecord_info* b, render_info* ri) {
  std::string out = " ";
  if (b == nullptr) return out;
  const uint16_t style = RecU16(b, 8);
  const uint16_t top = RecU16(b, 10), left = RecU16(b, 12), bottom = RecU16(b, 14), right = RecU16(b, 16);
  const bool shadow = (RecU16(b, 22) & 1) != 0;
  const uint16_t shadowWidth = RecU16(b, 24);
  const bool boxShadow = (ri->settings.css3_features & 4) != 0, rgba = (ri->settings.css3_features & 1) != 0;
  static const char* const kNames[] = {"none", "solid", "double", "inset", "outset", "ridge", "groove", "dotted",
                                       "dashed"};
  const char* name = shadow && style <= 1 ? "inset" : style < 9 ? kNames[style] : "solid";
  const bool equal = top == left && left == bottom && bottom == right;
  out += "border-style:"sv;
  if (equal) {
    out += name;
  } else {
    auto side = [&](uint16_t w) { return std::string(w == 0 ? "none" : name); };
    out += side(top) + " " + side(right) + " " + side(bottom) + " " + side(left);
  }
  out += ";"sv;
  if (boxShadow && shadow) {
    if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
    out += RenderFmt("box-shadow: %dpx %dpx %dpx #888888;", shadowWidth >> 1, shadowWidth >> 1, shadowWidth / 3);
  }
  const uint16_t cflags = RecU16(b, 42);
  const uint8_t cr = RecU8(b, 44), cg = RecU8(b, 45), cb = RecU8(b, 46);
  const bool black = cr == 0 && cg == 0 && cb == 0;
  const char* grey = rgba ? "border-color:rgba(211,211,211,0.5);" : "border-color:rgb(211,211,211);";
  if (!shadow || !black) {
    if (cflags & 1) out += RenderFmt("border-color:rgb(%d,%d,%d);", cr, cg, cb);
    else if (shadow && !boxShadow) out += grey;
  } else if (!boxShadow) {
    out += grey;
  }
  if (equal) {
    if (boxShadow) out += RenderFmt("border-width: %upx %upx %upx %upx;", top, right, bottom, left);
    else if (shadow && top <= 11) out += RenderFmt("border-width: %upx %upx %upx %upx;", top, 6u, 6u, left);
    else out += RenderFmt("border-width:%upx;", top);
  } else if (!shadow || boxShadow) {
    // With a box shadow the border keeps its own widths: left out, each side drawn would take the browser's
    // medium width.
    out += RenderFmt("border-width: %upx %upx %upx %upx;", top, right, bottom, left);
  } else {
    out += "border-width:0px 6px 6px 0px;"sv;
  }
  const uint16_t ot = RecU16(b, 34), ol = RecU16(b, 36), ob = RecU16(b, 38), orr = RecU16(b, 40);
  if (ot == ol && ol == ob && ob == orr) {
    if (ot != 0) out += RenderFmt("margin:%upx;", ot);
  } else if (ot + ol + ob + orr != 0) {
    out += RenderFmt("margin: %upx %upx %upx %upx;", ot, orr, ob, ol);
  }
  const uint16_t it = RecU16(b, 26), il = RecU16(b, 28), ib = RecU16(b, 30), ir = RecU16(b, 32);
  if (it == il && il == ib && ib == ir) {
    if (it != 0) out += RenderFmt("padding:%upx;", it);
  } else if (it + il + ib + ir != 0) {
    out += RenderFmt("padding: %upx %upx %upx %upx;", it, ir, ib, il);
  }
  return out;
}
