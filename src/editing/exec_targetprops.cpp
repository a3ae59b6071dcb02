// Workers of the target-property actions: 2436 describes the chunk's target as option text, 2437 sets its
// properties from option text (see exec_graphics.h).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/describe.h"
#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_graphics.h"
#include "editing/executor.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "richtext/cdlist.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

// Target kinds (the chunk kinds of the kind-name table).
constexpr uint32_t kKindTable = 1;
constexpr uint32_t kKindSection = 4;
constexpr uint32_t kKindGraphic = 15;
constexpr uint32_t kKindField = 19;
constexpr uint32_t kKindHR = 27;
constexpr uint32_t kKindLayer = 29;
constexpr uint32_t kKindURLLink = 31;
constexpr uint32_t kKindImageMap = 32;
constexpr uint32_t kKindGraphicHotspot = 33;

// The kinds that SetPropertiesWorker sends to ParagraphSettings. DescribeWorker has no case for
// them, so a describe run leaves the shared text alone.
bool IsParagraphKind(uint32_t kind) {
  return kind == 21 || kind == 36 || (kind >= 40 && kind <= 44);
}

// One byte of the shared text is held back for the terminating zero.
constexpr uint32_t kSharedFill = kSharedTextSize - 1;

// The signature the innermost open CDBEGIN names, 0 outside every bracket.
uint16_t InnermostBegin(const alter_info* ai) {
  // The depth itself is the index, so slot 1 holds the outermost bracket. A depth beyond
  // kBeginStackDepth answers 0, the same as no bracket, instead of reading past the slots that are
  // kept.
  return ai->begin_depth > 0 && ai->begin_depth <= kBeginStackDepth ? ai->begin_stack[ai->begin_depth] : 0;
}

// ---- 2436: the target described ----

// The describers' flags of one run: one per property index of the kind.
uint32_t* WrittenFlags(alter_info* ai) { return ai->described; }

// Runs once per record and builds the answer up in the session's shared text: each describer gets
// the same buffer, the property index from n1 and the run's flags, which carry over from one
// record to the next. The record is only read, and the status is 0 on every path.
NotesStatus DescribeWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  LSXLsiSession* s = ai->session;
  char* out = s->shared_text;
  const size_t capacity = kSharedTextSize;
  const uint16_t index = static_cast<uint16_t>(ai->n1);
  const RecordView r(record, length);
  cdrecord_info* node = ai->current_node;
  // Measures the text again after each record, whether or not that record added anything, so
  // text_length agrees with the buffer whenever the run stops. The strnlen bound holds even if no
  // zero byte is found.
  auto done = [&]() {
    s->text_length = static_cast<uint16_t>(strnlen(out, kSharedFill));
    return NotesStatus{0};
  };
  // The kind is in n2 here because n1 carries the property index; SetPropertiesWorker reads the
  // kind from n1.
  switch (ai->n2) {
    case kKindTable:
      if (signature == SIG_CD_PRETABLEBEGIN) {
        // Pre-table records count only until the first table begin has set found, so those of
        // tables that begin later, such as nested ones, are not described as the target's.
        if (!ai->found) DescribeTable(record, length, out, capacity, index, WrittenFlags(ai));
      } else if (IsTableBeginRecord(signature)) {
        // The style is read from the first table begin alone; found then shuts out the begins of
        // nested tables.
        if (!ai->found) DescribeTableStyle(record, length, out, capacity, index, WrittenFlags(ai));
        ai->found = 1;
      } else if (signature == SIG_CD_TIMERINFO) {
        DescribeRowCycle(record, length, out, capacity, index, WrittenFlags(ai));
      } else if (signature == SIG_CD_IDNAME && InnermostBegin(ai) == SIG_CD_PRETABLEBEGIN) {
        // A CDIDNAME does not say what it belongs to, so the enclosing bracket decides: only one
        // directly inside the pre-table bracket holds the table's attributes.
        DescribeHTMLAttributes(record, length, out, capacity, "Table", index, kTableHTMLFirst, kTablePropertyAll,
                               WrittenFlags(ai));
      }
      return done();
    case kKindSection:
      if (signature == SIG_CD_IDNAME && InnermostBegin(ai) == SIG_CD_V4HOTSPOTBEGIN)
        DescribeHTMLAttributes(record, length, out, capacity, "Section", index, kSectionHTMLFirst,
                               kSectionPropertyAll, WrittenFlags(ai));
      return done();
    case kKindGraphic:
      // The caption describer gets the flag array from its second entry on, so its flag 0 is the
      // run's flag 1; the alt text and the attributes start at entry 0.
      if (signature == SIG_CD_ALTTEXT) DescribeAltText(record, length, out, capacity, index, WrittenFlags(ai));
      else if (signature == SIG_CD_CAPTION) DescribeCaption(record, length, out, capacity, index, WrittenFlags(ai) + 1);
      else if (signature == SIG_CD_IDNAME)
        DescribeHTMLAttributes(record, length, out, capacity, "Graphic", index, kGraphicHTMLFirst,
                               kGraphicPropertyAll, WrittenFlags(ai));
      return done();
    case kKindField: {
      // The first CDFIELD wins. Later records return without done(), which leaves the text and its
      // length as that field set them.
      if (ai->found || signature != SIG_CD_FIELD) return 0;
      // The name follows the 36-byte head and three variable parts whose lengths stand at 22, 24
      // and 28. With lengths 5, 0 and 8 it starts at 36 + 5 + 0 + 8 = 49. The sum is held in 32
      // bits, so three full 16-bit lengths cannot wrap it.
      const uint32_t at = 36u + r.U16(22) + r.U16(24) + r.U16(28);
      uint32_t n = r.ClippedLength(at, r.U16(30));
      // 10 is the length of "Fieldname=". With the name cut to kSharedFill - 10, the terminating
      // zero lands at the latest on the buffer's last byte.
      if (n > kSharedFill - 10) n = kSharedFill - 10;
      std::memcpy(out, "Fieldname=", 10);
      // With n at 0 the offset may lie past the record's end, so no source pointer is formed from
      // it.
      if (n != 0) std::memcpy(out + 10, record + at, n);
      out[10 + n] = '\0';
      // The length is taken from n and not measured, so a zero byte inside the name would not
      // shorten it.
      s->text_length = static_cast<uint16_t>(n + 10);
      ai->found = 1;
      return 0;
    }
    case kKindHR:
      // The rule's describer works from the list node, not from the record bytes; the two image
      // map describers below do the same.
      if (signature == SIG_CD_HORIZONTALRULE) DescribeHorizontalRule(node, out, capacity, index, WrittenFlags(ai));
      return done();
    case kKindLayer:
      if (signature == SIG_CD_POSITIONING) DescribeLayerPosition(record, length, out, capacity, index, WrittenFlags(ai));
      else if (signature == SIG_CD_IDNAME)
        DescribeHTMLAttributes(record, length, out, capacity, "Layer", index, kLayerHTMLFirst, kLayerPropertyAll,
                               WrittenFlags(ai));
      return done();
    case kKindURLLink: {
      if (signature != SIG_CD_TARGET) return 0;
      // The target text starts at 12 and its stated length is at 4; the clipped length keeps the
      // print inside the record, as the text has no terminator of its own. Printing starts at the
      // front of the buffer, so a later CDTARGET replaces the text of an earlier one.
      const uint32_t n = r.ClippedLength(12, r.U16(4));
      std::snprintf(out, capacity, "Target=%.*s", static_cast<int>(n), reinterpret_cast<const char*>(record) + 12);
      return done();
    }
    case kKindImageMap:
      // There is no signature test here: the describer is called for each record of the run and
      // has to pick its own from the node.
      DescribeImageMapName(node, out, capacity, index);
      return done();
    case kKindGraphicHotspot:
      DescribeImageMapArea(node, out, capacity, index);
      return done();
    default:
      return 0;
  }
}

// ---- 2437: properties set from option text ----

// One option of the run's option text, or false when it is not given.
bool Option(const alter_info* ai, const char* key, std::string* value) {
  char buffer[kScratchSize];
  // A run without option text counts as one where no option is given. On false *value keeps its
  // former text, so callers may use it only after true.
  if (ai->str1 == nullptr || GetPropertyString(ai->str1, key, buffer) == 0) return false;
  *value = buffer;
  return true;
}

// Rebuilds a record whose text follows a fixed head (its length word at lengthAt): the head kept, the text
// replaced, the record length word = head + text. false when it would pass 65,535 bytes.
bool ReplaceText(std::vector<uint8_t>* rec, uint32_t head, size_t lengthAt, const std::string& text) {
  // Both tests come before the first change, so a false return leaves rec as it was. With a head
  // of 12, a text of 65,523 bytes still fits and one more does not.
  if (head + text.size() > kRecordMaxLength || rec->size() < head) return false;
  // Cuts off the old text together with whatever followed it, such as a pad byte.
  rec->resize(head);
  rec->insert(rec->end(), text.begin(), text.end());
  // Two length words have to agree with the new text: a head of 12 with the text "Cover" gives 5
  // at lengthAt and 17 at offset 2.
  le::PutU16(rec->data(), lengthAt, static_cast<uint16_t>(text.size()));
  le::PutU16(rec->data(), 2, static_cast<uint16_t>(rec->size()));
  return true;
}

// The six HTML attribute texts of a CDIDNAME (in the order id, class, style, title, other, name), each clipped to
// the record.
void IdNameTexts(const std::vector<uint8_t>& rec, std::string texts[6]) {
  const RecordView r(rec.data(), static_cast<uint32_t>(rec.size()));
  uint32_t at = kIdNameFixedLength;
  for (int i = 0; i < 6; ++i) {
    // The six length words stand at 4, 6, 8, 10, 12 and 14, and the texts follow the fixed part
    // back to back. Moving on by the clipped length keeps the offset inside the record, so once
    // the bytes run out the remaining texts come back empty.
    const uint32_t n = r.ClippedLength(at, r.U16(4 + 2 * i));
    texts[i].assign(reinterpret_cast<const char*>(rec.data()) + (n ? at : 0), n);
    at += n;
  }
}

// A CDIDNAME rebuilt from the six options (an absent one keeps the old text); countPad: an odd length gets a zero
// byte counted in the length word (else the writer's pad byte follows it uncounted).
bool RebuildIdName(const alter_info* ai, std::vector<uint8_t>* rec, const char* const keys[6], bool countPad) {
  std::string texts[6];
  // The old texts are copied out first because the resize below cuts them off. Callers make sure
  // that rec holds at least the fixed part, where the length words are.
  IdNameTexts(*rec, texts);
  bool any = false;
  for (int i = 0; i < 6; ++i) {
    std::string v;
    if (Option(ai, keys[i], &v)) {
      texts[i] = v;
      any = true;
    }
  }
  // False means that nothing was changed, be it for want of an option or, below, for size. Callers
  // answer both by leaving the record as it is, with status 0, unlike a failed ReplaceText, which
  // they report as kAlterNoMemory.
  if (!any) return false;
  size_t total = kIdNameFixedLength;
  for (const std::string& t : texts) total += t.size();
  // The extra 1 leaves room for the pad byte that may be added at the end.
  if (total + 1 > kRecordMaxLength) return false;
  rec->resize(kIdNameFixedLength);
  for (int i = 0; i < 6; ++i) {
    le::PutU16(rec->data(), 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    rec->insert(rec->end(), texts[i].begin(), texts[i].end());
  }
  // The pad comes after the six lengths are set, so it counts in the record length but belongs to
  // none of the texts.
  if (countPad && (rec->size() & 1)) rec->push_back(0);
  le::PutU16(rec->data(), 2, static_cast<uint16_t>(rec->size()));
  return true;
}

// The order in this and the next three lists must stay id, class, style, title, other, name:
// keys[i] replaces text i of the record, so a swapped pair would store values under the wrong
// attribute.
const char* const kGraphicHtmlKeys[6] = {"GraphicHTMLID=",    "GraphicHTMLClass=", "GraphicHTMLStyle=",
                                         "GraphicHTMLTitle=", "GraphicHTMLOther=", "GraphicHTMLName="};
const char* const kRuleHtmlKeys[6] = {"HRHTMLID=",    "HRHTMLClass=", "HRHTMLStyle=",
                                      "HRHTMLTitle=", "HRHTMLOther=", "HRHTMLName="};
const char* const kLayerHtmlKeys[6] = {"LayerHTMLID=",    "LayerHTMLClass=", "LayerHTMLStyle=",
                                       "LayerHTMLTitle=", "LayerHTMLOther=", "LayerHTMLName="};
const char* const kLinkHtmlKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};

// A plain, case-sensitive substring search, used as a cheap test before the real lookup. A hit
// does not prove that the option is given, since the part may also stand inside another option's
// value.
bool Contains(const alter_info* ai, const char* part) {
  return ai->str1 != nullptr && std::strstr(ai->str1, part) != nullptr;
}

// The record as changed: in place when its length stays, else written rebuilt and the original dropped.
NotesStatus Emit(alter_info* ai, uint8_t* record, uint16_t signature, uint32_t length,
                 const std::vector<uint8_t>& rec, execframe_info* frame) {
  // Equal size lets the new bytes go over the old ones, and the frame then emits the record as
  // usual. Any other size cannot fit the place in the walked list, so the frame is told to emit
  // nothing and the rebuilt record is written here.
  if (rec.size() == length) {
    std::memcpy(record, rec.data(), length);
    return 0;
  }
  frame->emit_length = 0;
  return WriteRunRecord(ai, rec.data(), signature, static_cast<uint32_t>(rec.size()));
}

// Applies the three caption options independently of each other to a copy of the record. The
// caller has checked the 28-byte head, which holds the text length at 4, the position at 6, the
// font at 7 and the colour at 11 to 16.
NotesStatus SetCaption(alter_info* ai, std::vector<uint8_t>* rec) {
  std::string v;
  if (Option(ai, "Caption=", &v)) {
    const RecordView r(rec->data(), static_cast<uint32_t>(rec->size()));
    const uint32_t old = r.ClippedLength(28, r.U16(4));
    // Both the stated and the clipped length must match before the text is overwritten where it
    // stands. A record whose stated length runs past its end fails the second test and is rebuilt
    // instead.
    if (old == v.size() && r.U16(4) == v.size()) std::memcpy(rec->data() + 28, v.data(), v.size());
    else if (!ReplaceText(rec, 28, 4, v)) return kAlterNoMemory;
  }
  if (Option(ai, "CaptionPosition=", &v)) {
    // Only the start of the value is compared, without regard to case; a value that matches
    // neither word keeps the old position.
    if (StartsNoCase(v, "Center")) (*rec)[6] = 1;
    else if (StartsNoCase(v, "Bottom")) (*rec)[6] = 0;
  }
  if (Option(ai, "CaptionFont=", &v)) {
    ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
    if (ParseFontString(v.c_str(), nullptr, item, ai->fontspec, ai->fontspec_flags) == 0) {
      // The font id sits at the odd offset 7, so it is loaded into a local, changed there and
      // stored back.
      FONTID id = le::Load<FONTID>(rec->data(), 7);
      uint32_t colour = 0;
      uint16_t colourFlags = 0;
      ApplyFontSpec(&id, &colour, &colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
      // A colour still 0 after the font spec is looked up by the font id's colour index. The bound
      // of 16 keeps larger indexes out of the lookup; they leave the colour at 0.
      if (id.Color < 16 && colour == 0) colour = palette_colors[id.Color];
      le::Store(rec->data(), 7, id);
      // The flag word is followed by the colour, low byte first, and a zero byte: 0x336699 is
      // stored as 99 66 33 00.
      le::PutU16(rec->data(), 11, 0x0001);
      (*rec)[13] = static_cast<uint8_t>(colour);
      (*rec)[14] = static_cast<uint8_t>(colour >> 8);
      (*rec)[15] = static_cast<uint8_t>(colour >> 16);
      (*rec)[16] = 0;
    }
  }
  return 0;
}

NotesStatus GraphicSettings(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  // The changes are made on a copy, so a failure halfway leaves the walked record untouched.
  std::vector<uint8_t> rec(record, record + length);
  switch (signature) {
    case SIG_CD_GRAPHIC:
      // A graphic given settings stands in its own bracket; the end worker writes the CDEND.
      if (Contains(ai, "=") && InnermostBegin(ai) != SIG_CD_GRAPHIC) {
        // Written before the frame emits the graphic itself, so the CDBEGIN stands in front of it.
        // A graphic already directly inside such a bracket gets no second one.
        NotesStatus status = WriteBeginRecord(SIG_CD_GRAPHIC, 1, &ai->writer);
        if (status != 0) return status;
        ai->graphic_begin_open = 1;
        MarkItemModified(ai);
      }
      return 0;
    case SIG_CD_CAPTION: {
      // Set before the tests, so the flag tells that a caption was present even when it is too
      // short or not the first. The alt text, attribute and border flags below work the same way.
      ai->graphic_has_caption = 1;
      if (ai->target_caption_seen || length < 28) return 0;
      // Only the first caption of the target takes the options; later ones pass through unchanged.
      ai->target_caption_seen = 1;
      NotesStatus status = SetCaption(ai, &rec);
      if (status != 0) return status;
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    }
    case SIG_CD_IDNAME:
      ai->graphic_has_idname = 1;
      if (!Contains(ai, "GraphicHTML") || length < kIdNameFixedLength ||
          !RebuildIdName(ai, &rec, kGraphicHtmlKeys, true))
        return 0;
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    case SIG_CD_ALTTEXT: {
      ai->graphic_has_alttext = 1;
      if (ai->target_alttext_seen || length < 12) return 0;
      ai->target_alttext_seen = 1;
      std::string v;
      if (!Option(ai, "AltText=", &v)) return 0;
      if (!ReplaceText(&rec, 12, 4, v)) return kAlterNoMemory;
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    }
    case SIG_CD_BORDERINFO:
      ai->graphic_has_border = 1;
      if (length < kBorderInfoLength) return 0;
      ParseBorderProperties(ai->session, SIG_CD_BORDERINFO, record, length, ai->str1, 0);
      MarkItemModified(ai);
      return 0;
    default:
      return 0;
  }
}

// Sets the border of a paragraph target: an existing border record is changed in place, and a
// paragraph reference that has none after it gets a new one if the options ask for it.
NotesStatus ParagraphSettings(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  if (signature == SIG_CD_BORDERINFO) {
    if (length < kBorderInfoLength) return 0;
    ParseBorderProperties(ai->session, SIG_CD_BORDERINFO, record, length, ai->str1, 0);
    MarkItemModified(ai);
    return 0;
  }
  if (signature != SIG_CD_PABREFERENCE) return 0;
  const cdrecord_info* next = ai->current_node != nullptr ? ai->current_node->next : nullptr;
  // No border is made when the reference is the last record, or when one already follows, either
  // directly or as the signature named by a CDBEGIN. In the latter cases the existing border takes
  // the options when the walk reaches it.
  if (next == nullptr || next->length == 0 || next->signature == SIG_CD_BORDERINFO ||
      (next->signature == SIG_CD_BEGIN && BracketedSignature(next->data, next->length) == SIG_CD_BORDERINFO))
    return 0;
  // "BorderThickness" is searched without the equals sign, so longer keys that begin with it count
  // as well.
  if (!Contains(ai, "BorderStyle=") && !Contains(ai, "BorderColor=") && !Contains(ai, "BorderEffects=") &&
      !Contains(ai, "BorderThickness"))
    return 0;
  uint8_t border[kBorderInfoLength] = {};
  le::PutU16(border, 0, SIG_CD_BORDERINFO);
  le::PutU16(border, 2, kBorderInfoLength);
  // The last argument is 1 for this zeroed, newly made record and 0 where an existing border is
  // changed.
  ParseBorderProperties(ai->session, SIG_CD_BORDERINFO, border, kBorderInfoLength, ai->str1, 1);
  MarkItemModified(ai);
  return WriteRunRecord(ai, border, SIG_CD_BORDERINFO, kBorderInfoLength);
}

NotesStatus RuleSettings(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                         execframe_info* frame) {
  if (signature == SIG_CD_HORIZONTALRULE) {
    // ApplyHorizontalRuleOptions is not given the length, so the size has to be checked here.
    if (length < 16) return 0;
    return ApplyHorizontalRuleOptions(ai->session, signature, record, ai->str1, 0);
  }
  if (signature != SIG_CD_IDNAME || !Contains(ai, "HRHTML") || length < kIdNameFixedLength) return 0;
  std::vector<uint8_t> rec(record, record + length);
  if (!RebuildIdName(ai, &rec, kRuleHtmlKeys, false)) return 0;
  MarkItemModified(ai);
  return Emit(ai, record, signature, length, rec, frame);
}

void PutLength(uint8_t* record, size_t at, const std::string& text) {
  // Writes a whole length_value without a bounds check; the callers test the record length first.
  length_value v{};
  ParseLengthValue(&v, text.c_str(), 0);
  std::memcpy(record + at, &v, sizeof v);
}

NotesStatus LayerSettings(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                          execframe_info* frame) {
  std::string v;
  const RecordView r(record, length);
  switch (signature) {
    case SIG_CD_POSITIONING:
      // The furthest field written is the 8-byte double at 64, which ends at 72.
      if (length < 72) return 0;
      if (Option(ai, "ZIndex=", &v)) {
        long long z = std::strtoll(v.c_str(), nullptr, 10);
        // The z-index field has 32 bits, so a larger number is held at the limit instead of
        // wrapping: 3000000000 is stored as 2147483647.
        if (z > INT32_MAX) z = INT32_MAX;
        if (z < INT32_MIN) z = INT32_MIN;
        le::PutU32(record, 4, static_cast<uint32_t>(static_cast<int32_t>(z)));
      }
      if (Option(ai, "Top=", &v)) PutLength(record, 8, v);
      if (Option(ai, "Left=", &v)) PutLength(record, 20, v);
      if (Option(ai, "Scheme=", &v)) {
        // The position in this list is the value stored, so "relative" gives 2 and the order must
        // not change. An unknown word keeps the old scheme.
        static const char* const kSchemes[] = {"static", "absolute", "relative", "fixed"};
        for (uint8_t i = 0; i < 4; ++i)
          if (NoCaseCmp(v.c_str(), kSchemes[i]) == 0) record[2] = i;
      }
      if (Option(ai, "BrowserLeftOffset=", &v)) le::Store(record, 56, ReadDoubleC(v.c_str(), nullptr));
      if (Option(ai, "BrowserRightOffset=", &v)) le::Store(record, 64, ReadDoubleC(v.c_str(), nullptr));
      MarkItemModified(ai);
      return 0;
    case SIG_CD_BOXSIZE:
      // Width at 2 and Height at 14 take 12 bytes each, which makes 26.
      if (length < 26) return 0;
      if (Option(ai, "Width=", &v)) PutLength(record, 2, v);
      if (Option(ai, "Height=", &v)) PutLength(record, 14, v);
      MarkItemModified(ai);
      return 0;
    case SIG_CD_BACKGROUNDPROPS:
      if (length < 3 || !Option(ai, "BackgroundRepeat=", &v)) return 0;
      // "once" and "tile" must match in full, the others only by their first letters, so
      // "vertical" gives 2 and "horizontally" gives 3. An unknown word keeps the old byte.
      if (NoCaseCmp(v.c_str(), "once") == 0) record[2] = 1;
      else if (NoCaseCmp(v.c_str(), "tile") == 0) record[2] = 4;
      else if (StartsNoCase(v, "vert")) record[2] = 2;
      else if (StartsNoCase(v, "horiz")) record[2] = 3;
      else if (StartsNoCase(v, "cente")) record[2] = 6;
      else if (StartsNoCase(v, "size")) record[2] = 5;
      MarkItemModified(ai);
      return 0;
    case SIG_CD_HREF: {
      // Only a reference directly inside a background bracket, with exactly these head values, is
      // taken as the layer's image; others are left alone.
      if (InnermostBegin(ai) != SIG_CD_BACKGROUNDPROPS || r.U16(8) != 3 || r.U16(10) != 19 || r.U32(4) != 0 ||
          !Option(ai, "BackgroundImage=", &v))
        return 0;
      // Everything before the image text is kept: 34 bytes plus two parts whose lengths stand at
      // 14 and 16. With lengths 4 and 6 the new text starts at 44.
      const uint32_t head = 34u + r.ClippedLength(26, r.U16(14)) + r.ClippedLength(26u + r.U16(14), r.U16(16));
      if (head > length) return 0;
      std::vector<uint8_t> rec(record, record + head);
      if (head + v.size() > kRecordMaxLength) return kAlterNoMemory;
      rec.insert(rec.end(), v.begin(), v.end());
      // Only the length at 12 belongs to the replaced text; the two at 14 and 16 still describe
      // the parts kept in the head.
      le::PutU16(rec.data(), 12, static_cast<uint16_t>(v.size()));
      le::PutU16(rec.data(), 2, static_cast<uint16_t>(rec.size()));
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    }
    case SIG_CD_IDNAME: {
      if (!Contains(ai, "LayerHTML") || length < kIdNameFixedLength) return 0;
      std::vector<uint8_t> rec(record, record + length);
      if (!RebuildIdName(ai, &rec, kLayerHtmlKeys, false)) return 0;
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    }
    default:
      return 0;
  }
}

bool AnyLinkAttribute(const alter_info* ai) {
  std::string v;
  for (const char* key : kLinkHtmlKeys)
    if (Option(ai, key, &v)) return true;
  return false;
}

// Builds a CDTARGET from nothing: a 12-byte head, zero except for signature, record length and
// text length, then the text. "_top" gives a record of 16 bytes with 4 at offset 4.
NotesStatus WriteTarget(alter_info* ai, const std::string& text) {
  if (text.size() + 12 > kRecordMaxLength) return kAlterNoMemory;
  std::vector<uint8_t> rec(12, 0);
  le::PutU16(rec.data(), 0, SIG_CD_TARGET);
  rec.insert(rec.end(), text.begin(), text.end());
  le::PutU16(rec.data(), 2, static_cast<uint16_t>(rec.size()));
  le::PutU16(rec.data(), 4, static_cast<uint16_t>(text.size()));
  return WriteRunRecord(ai, rec.data(), SIG_CD_TARGET, static_cast<uint32_t>(rec.size()));
}

NotesStatus LinkSettings(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                         execframe_info* frame) {
  std::string v;
  const cdrecord_info* next = ai->current_node != nullptr ? ai->current_node->next : nullptr;
  switch (signature) {
    case SIG_CD_V4HOTSPOTBEGIN: {
      // When a CDTARGET already follows, nothing is inserted; the case below changes that record
      // instead, so the link does not end up with two.
      if ((next != nullptr && next->signature == SIG_CD_TARGET) || !Option(ai, "Target=", &v)) return 0;
      // The new target has to come after the hotspot begin, so the begin is written here first and
      // the frame's own emission is then switched off; otherwise the begin would appear twice.
      NotesStatus status = WriteRunRecord(ai, record, signature, length);
      if (status == 0) status = WriteTarget(ai, v);
      if (status != 0) return status;
      frame->emit_length = 0;
      ai->link_target_written = 1;
      MarkItemModified(ai);
      return 0;
    }
    case SIG_CD_TARGET: {
      if (length < 12 || !Option(ai, "Target=", &v)) return 0;
      std::vector<uint8_t> rec(record, record + length);
      const RecordView r(record, length);
      // As with the caption, the text is overwritten where it stands only if stated and clipped
      // length both match the new one; otherwise the record is rebuilt.
      if (r.U16(4) == v.size() && r.ClippedLength(12, r.U16(4)) == v.size()) {
        std::memcpy(rec.data() + 12, v.data(), v.size());
      } else {
        if (!ReplaceText(&rec, 12, 4, v)) return kAlterNoMemory;
        ai->found = 1;
      }
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    }
    case SIG_CD_IDNAME: {
      if (length < kIdNameFixedLength) return 0;
      std::vector<uint8_t> rec(record, record + length);
      if (!RebuildIdName(ai, &rec, kLinkHtmlKeys, false)) return 0;
      MarkItemModified(ai);
      return Emit(ai, record, signature, length, rec, frame);
    }
    case SIG_CD_V4HOTSPOTEND: {
      // The flag limits the insertion to one hotspot end per run, and without a link attribute in
      // the options no record is made.
      if (ai->link_attributes_written || !AnyLinkAttribute(ai)) return 0;
      // Starts from a CDIDNAME whose six lengths are 0, so attributes that are not given come out
      // empty. It is written before the frame emits the hotspot end and so stays inside the link.
      std::vector<uint8_t> rec(kIdNameFixedLength, 0);
      le::PutU16(rec.data(), 0, SIG_CD_IDNAME);
      if (!RebuildIdName(ai, &rec, kLinkHtmlKeys, true)) return 0;
      ai->link_attributes_written = 1;
      MarkItemModified(ai);
      return WriteRunRecord(ai, rec.data(), SIG_CD_IDNAME, static_cast<uint32_t>(rec.size()));
    }
    default:
      return 0;
  }
}

// Hands each record to the routine for the target's kind, taken from n1. Kinds not listed, such as
// tables, sections and fields, pass through unchanged with status 0.
NotesStatus SetPropertiesWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info* frame) {
  // The routines below hand str1 on to the border and rule parsers without a test of their own, so
  // a missing option text has to stop here.
  if (ai->str1 == nullptr) return 0;
  const uint32_t kind = ai->n1;
  if (kind == kKindGraphic) return GraphicSettings(record, signature, length, ai, frame);
  if (IsParagraphKind(kind)) return ParagraphSettings(record, signature, length, ai);
  if (kind == kKindHR) return RuleSettings(record, signature, length, ai, frame);
  if (kind == kKindLayer) return LayerSettings(record, signature, length, ai, frame);
  if (kind == kKindURLLink) return LinkSettings(record, signature, length, ai, frame);
  return 0;
}

}  // namespace

// The workers are local to this file, so these two table entries, indexed by action code, are the
// only way the executor reaches them.
void ListTargetPropertyWorkers(executorworkers_info* table) {
  table->code[2436] = DescribeWorker;
  table->code[2437] = SetPropertiesWorker;
}
