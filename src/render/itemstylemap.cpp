// The rendered item's renderer style mappings (see itemstylemap.h).
#include "render/itemstylemap.h"

#include <cstring>
#include <string>
#include <vector>

#include "richtext/fontspec.h"
#include "richtext/pabdef.h"
#include "render/closetag.h"
#include "render/output.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"

namespace {

// Writes the markup of the item's style mappings around runs and paragraphs.
// UpdateRunStyleMappings keeps a stack of mappings chosen by the run's font, and
// ApplyParagraphStyleMapping keeps a single mapping in force for the paragraph. Both work in the
// same order: first close what no longer applies, then walk the item's list and write the start
// text of what fits. Closing texts are not written at once but pushed as pending close tags, which
// later calls pop by looking for a mapping's deepest tag. The open mappings are remembered in
// ri->run between calls.
constexpr uint16_t kSigStyleName = 0xA6;
constexpr uint16_t kSigTextEffect = 0xFFC3;
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint16_t kSigPabReference = 0x83;
constexpr uint16_t kListLikeBits = 0x3802;  // second flag word: the list-like paragraph kinds

_StyleMapping_Info* RendererList(const render_info* ri) {
  const ZeltoRTItem* item = ri->run.rt_item;
  return item != nullptr && item->state != nullptr ? item->state->renderer_mappings : nullptr;
}

// The fields are fixed arrays: a text that fills its array has no terminator and is taken in full.
std::string Bounded(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

// The tags of a closing text, one per "<" (a text without tags is one piece), each cut to what a pending node holds.
std::vector<std::string> ClosePieces(const char* text, size_t capacity) {
  const std::string all = Bounded(text, capacity);
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < all.size()) {
    // The search starts one past the current piece so that its own "<" is not found again. A
    // closing text of two tags gives two pieces, and any text ahead of the first tag is a piece of
    // its own.
    size_t next = all.find('<', at + 1);
    if (next == std::string::npos) next = all.size();
    pieces.push_back(all.substr(at, std::min(next - at, kCloseTagSize - 1)));
    at = next;
  }
  return pieces;
}

// Pushes the closing text so that popping writes it in order.
void PushClose(render_info* ri, const char* text, size_t capacity) {
  const std::vector<std::string> pieces = ClosePieces(text, capacity);
  // Pending tags are a stack, so the last piece goes in first. For the closing tags of b and td,
  // in that order, td is pushed before b, and popping writes b before td.
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) PushPendingCloseTag(ri, p->c_str());
}

// Pops and writes the pending tags down to and including the closing text's deepest tag (nothing when it is not
// pending).
void CloseUpTo(render_info* ri, const char* text, size_t capacity) {
  const std::vector<std::string> pieces = ClosePieces(text, capacity);
  if (pieces.empty()) return;
  SyncOutputEnd(ri);
  // The last piece was pushed first and lies deepest, so asking for it also writes the tags pushed
  // above it, including those of mappings opened later.
  EmitPendingCloseTags(ri, pieces.back().c_str(), 1, 1, 0, 0);
  SyncOutputEnd(ri);
}

bool MatchesFont(const _StyleMapping_Info* m, FONTID font) {
  return MatchFontSpec(font, &m->font_spec, &m->font_spec_flags) != 0;
}

cdrecord_info* PabNode(const render_info* ri, uint16_t index) {
  // Index 0 stands for no definition, so callers have to expect null.
  return index != 0 && ri->run.pab_nodes != nullptr ? ri->run.pab_nodes[index] : nullptr;
}

bool IsListLike(const cdrecord_info* def) {
  return def != nullptr && ((RecU16(def, 62) & (kPabFlagBullet | kPabFlagNumbered)) != 0 ||
                            (RecU16(def, 68) & kListLikeBits) != 0);
}

// The style-name record of the paragraph: the latest collected one before the reference with its id.
uint16_t FindStyleNameIndex(const render_info* ri, const cdrecord_info* ref, uint16_t id) {
  // Counts down so that the latest record wins; slot 0 is unused and doubles as the answer for
  // none found. With records numbered 5, 20 and 40 and a reference numbered 30, 40 is skipped and
  // 20 is tried first.
  for (uint16_t i = ri->settings.style_name_count; i >= 1; --i) {
    const cdrecord_info* n = ri->run.style_name_nodes[i];
    if (n == nullptr || n->number >= ref->number) continue;
    // The record's id is remapped before the comparison, so the id passed in has to be a remapped
    // one too.
    if (RemapPABID(ri, RecU16(n, 6)) == id) return i;
  }
  return 0;
}

// The name of a style-name record (at most 31 characters are compared).
std::string StyleName(const cdrecord_info* n) {
  if (n == nullptr || n->length <= 8) return {};
  // The name begins at byte 8 and is read to byte 44 or the end of the record, at most 36 bytes,
  // and may lack a terminator.
  const size_t end = n->length < 44 ? n->length : 44;
  const char* name = reinterpret_cast<const char*>(n->data) + 8;
  return std::string(name, strnlen(name, end - 8));
}

// The font of the paragraph's first run: the first text effect or text record after the reference, searched up to
// a definition or a reference to another definition.
bool FirstRunFont(const render_info* ri, const cdrecord_info* ref, uint16_t governingId, FONTID* font) {
  for (const cdrecord_info* n = ref->next; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == kSigPabDefinition) return false;
    // A repeated reference to the governing definition does not end the search, since the
    // paragraph's formatting has not changed.
    if (s == kSigPabReference && RemapPABID(ri, RecU16(n, 2)) != governingId) return false;
    if ((s == kSigTextEffect || IsTextSig(s)) && n->length >= 8) {
      *font = RecFont(n, 4);
      return true;
    }
  }
  return false;
}

// Each criterion is tested only when its flag is set, and a single mismatch rejects the mapping.
bool FitsParagraph(const render_info* ri, const _StyleMapping_Info* m, const cdrecord_info* ref,
                   const cdrecord_info* def, const std::string& styleName, bool hasStyleName) {
  const uint16_t f = m->flags;
  // A renderer mapping without the paragraph flag is chosen by font alone and belongs to
  // UpdateRunStyleMappings.
  if ((f & kStyleMappingRenderer) && !(f & kStyleMappingByParagraph)) return false;
  if (f & kStyleMappingByStyleName) {
    const std::string wanted = Bounded(m->style_name, sizeof m->style_name);
    // An empty wanted name fits only a paragraph without a style-name record, and a given name
    // only one that has such a record.
    if (wanted.empty() != !hasStyleName) return false;
    // The paragraph's name is cut to what the mapping's field can hold, so a longer name still
    // equals its shortened form.
    if (!wanted.empty() && wanted != styleName.substr(0, sizeof m->style_name - 1)) return false;
  }
  if ((f & kStyleMappingByParagraph) && def != nullptr) {
    _CDPABDEFEXT candidate;
    LoadParagraphDefinition(def->data, def->length, &candidate);
    if (!MatchParagraphDefinition(&candidate, &m->pab_model, m->pab_wanted_lists, m->pab_excluded_lists,
                                  &m->pab_given))
      return false;
    // A renderer mapping by paragraph must also match the font of the paragraph's first run; if no
    // run is found, it does not fit.
    if (f & kStyleMappingRenderer) {
      FONTID font{};
      if (!FirstRunFont(ri, ref, RemapPABID(ri, PabDefinitionId(const_cast<cdrecord_info*>(def))), &font) ||
          !MatchesFont(m, font))
        return false;
    }
  }
  return true;
}

}  // namespace

bool LookUpRendererList(const render_info* ri) {
  // A render changes no item's renderer list: whether it has one is asked of the item once per run.
  auto& kept = const_cast<render_info*>(ri)->run.pab_kept;
  kept.renderer_list = RendererList(ri) != nullptr;
  // The item is kept beside the answer because the answer holds for that item only.
  kept.renderer_item = ri->run.rt_item;
  kept.renderer_known = true;
  return kept.renderer_list;
}

void UpdateRunStyleMappings(render_info* ri, FONTID font) {
  renderrun_info& r = ri->run;
  if (r.open_style_mapping_count > kRenderStyleMappings) r.open_style_mapping_count = kRenderStyleMappings;
  // Goes from the innermost mapping outwards, as the tags are nested.
  for (int i = r.open_style_mapping_count - 1; i >= 0; --i) {
    auto* m = static_cast<_StyleMapping_Info*>(r.open_style_mappings[i]);
    if (m == nullptr || MatchesFont(m, font)) continue;
    CloseUpTo(ri, m->short_text, sizeof m->short_text);
    // Closing entry i has also closed those above it, so all of them are forgotten. With A, B and
    // C open and only B no longer matching, the count drops to 1; the walk below then opens C
    // anew.
    for (int k = i; k < kRenderStyleMappings; ++k) r.open_style_mappings[k] = nullptr;
    r.open_style_mapping_count = static_cast<uint16_t>(i);
  }
  for (_StyleMapping_Info* m = RendererList(ri); m != nullptr; m = m->next) {
    if (!(m->flags & kStyleMappingRenderer) || (m->flags & kStyleMappingByParagraph) || !MatchesFont(m, font))
      continue;
    bool open = false;
    // A mapping that stayed open is not started a second time.
    for (int i = 0; i < r.open_style_mapping_count && !open; ++i) open = r.open_style_mappings[i] == m;
    // When the table is full the mapping is skipped entirely, so no start text is written that the
    // table could not track.
    if (open || r.open_style_mapping_count >= kRenderStyleMappings) continue;
    SyncOutputEnd(ri);
    Put(ri, Bounded(m->text, sizeof m->text));
    PushClose(ri, m->short_text, sizeof m->short_text);
    r.open_style_mappings[r.open_style_mapping_count++] = m;
  }
  SyncOutputEnd(ri);
}

bool StyleMappingSuppressesFontTags(const render_info* ri) {
  // Only the paragraph's mapping counts here; those opened for a run have no influence.
  const auto* m = static_cast<const _StyleMapping_Info*>(ri->run.style_mapping_in_force);
  return m != nullptr && (m->flags & kStyleMappingNoFontTags) != 0;
}

bool ApplyParagraphStyleMapping(render_info* ri, cdrecord_info* ref, uint16_t id) {
  renderrun_info& r = ri->run;
  // The current and previous paragraph indexes have to be set for this reference before the call,
  // as the closing below compares the two definitions.
  const cdrecord_info* def = PabNode(ri, r.cur_pab_index);
  if (auto* active = static_cast<_StyleMapping_Info*>(r.style_mapping_in_force)) {
    // The paragraph's own text lies above the group's on the pending stack and is closed first;
    // the group's follows only when a list-like paragraph gives way to one that is not.
    CloseUpTo(ri, active->short_text, sizeof active->short_text);
    const cdrecord_info* prev = PabNode(ri, r.prev_pab_index);
    if (prev != nullptr && def != nullptr && IsListLike(prev) && !IsListLike(def))
      CloseUpTo(ri, active->group_short_text, sizeof active->group_short_text);
    if (prev == nullptr || def == nullptr || !IsListLike(prev) || !IsListLike(def)) r.style_mapping_in_force = nullptr;
  }
  _StyleMapping_Info* list = RendererList(ri);
  if (list == nullptr) return false;
  ri->settings.cur_style_name_index = FindStyleNameIndex(ri, ref, id);
  const cdrecord_info* styleRecord =
      ri->settings.cur_style_name_index != 0 ? ri->run.style_name_nodes[ri->settings.cur_style_name_index] : nullptr;
  const std::string styleName = StyleName(styleRecord);
  // The first mapping that fits wins, so the order of the list decides between several.
  for (_StyleMapping_Info* m = list; m != nullptr; m = m->next) {
    if (!FitsParagraph(ri, m, ref, def, styleName, styleRecord != nullptr)) continue;
    SyncOutputEnd(ri);
    // The group text is written only when the mapping was not already in force: three list items
    // in a row under one mapping get one group start and three item starts.
    if (r.style_mapping_in_force != m && m->group_text[0] != '\0') {
      Put(ri, Bounded(m->group_text, sizeof m->group_text));
      // Pushed ahead of the mapping's own closing text, so that it lies beneath it and an item can
      // be closed without ending the group.
      PushClose(ri, m->group_short_text, sizeof m->group_short_text);
    }
    Put(ri, Bounded(m->text, sizeof m->text));
    PushClose(ri, m->short_text, sizeof m->short_text);
    SyncOutputEnd(ri);
    // Remembered for the next reference, whose call closes these texts.
    r.style_mapping_in_force = m;
    return true;
  }
  return false;
}
