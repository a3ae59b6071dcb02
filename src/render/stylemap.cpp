// The style-mapping pass of the document frame: for every font of the rendered stretch the item records the
// opening tags of its runs and the matching closing tags (an internal style mapping), once per font.
#include "render/stylemap.h"

#include <string>

#include "platform/records/types.h"
#include "render/survey.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"

namespace {

// The closing tags of the elements an opening text opens, innermost first.
std::string ClosingTags(const std::string& opening) {
  std::string closing;
  for (size_t at = opening.find('<'); at != std::string::npos; at = opening.find('<', at + 1)) {
    if (at + 1 >= opening.size() || opening[at + 1] == '/') continue;
    size_t end = at + 1;
    while (end < opening.size() && opening[end] != ' ' && opening[end] != '>' && opening[end] != '/') ++end;
    const size_t close = opening.find('>', at);
    if (close == std::string::npos || (close > 0 && opening[close - 1] == '/')) continue;  // an empty element
    closing.insert(0, "</" + opening.substr(at + 1, end - at - 1) + ">");
  }
  return closing;
}

}  // namespace

NotesStatus RecordStyleMapping(render_info* ri, FONTID font, const uint8_t* textColor, int rightToLeft) {
  ZeltoRTItem* item = ri->run.rt_item;
  if (item == nullptr || item->GetStyleMappingByFontID(FontIdToU32(font), 1) != nullptr) return NOERROR;
  const FONTID kept = ri->run.current_run_font;
  const uint32_t direction = ri->run.direction_set;
  const uint16_t group = ri->settings.symbol_font_group;
  ri->run.current_run_font = FONTID{};
  std::string opening;
  const NotesStatus st = WriteFontRunTags(font, textColor, ri, 1, 0, rightToLeft, 0, &opening);
  // The writer's state is left as it was.
  ri->run.current_run_font = kept;
  ri->run.direction_set = direction;
  ri->settings.symbol_font_group = group;
  if (st != NOERROR) return kRenderNotBuilt;
  item->CreateInternalStyleMapping(opening.c_str(), ClosingTags(opening).c_str(), FontIdToU32(font));
  return NOERROR;
}

NotesStatus RecordStyleMappings(render_info* ri) {
  if (ri->run.rt_item == nullptr) return NOERROR;
  // The last few fonts the item was found to hold the mapping of: runs of a few fonts taking turns ask the item
  // once for each.
  constexpr int kKnown = 8;
  uint32_t known[kKnown];
  int knownCount = 0, knownNext = 0;
  ZeltoRTItem* item = ri->run.rt_item;
  auto map = [&](FONTID font, uint32_t length, const uint8_t* colour, bool bidi) -> NotesStatus {
    if (length <= 8) return NOERROR;
    const uint32_t id = FontIdToU32(font);
    for (int i = 0; i < knownCount; ++i)
      if (known[i] == id) return NOERROR;
    if (item->GetStyleMappingByFontID(id, 1) != nullptr) {
      known[knownNext] = id;
      knownNext = (knownNext + 1) % kKnown;
      if (knownCount < kKnown) ++knownCount;
      return NOERROR;
    }
    return RecordStyleMapping(ri, font, colour, bidi ? 1 : 0);
  };
  // The text runs the walker surveyed, when it surveyed this stretch.
  if (const render_survey* survey = SurveyFrom(ri, ri->run.current_node)) {
    for (const survey_text& t : survey->texts)
      if (const NotesStatus st = map(t.mapped_font, t.length, t.colour, t.bidi); st != NOERROR) return st;
    return NOERROR;
  }
  bool effect = false;
  FONTID effectFont{};
  for (cdrecord_info* n = ri->run.current_node; n != nullptr && !PastEnd(ri, n); n = n->next) {
    if (n->signature == 0xFFC3) {
      effectFont = RecFont(n, 4);
      effect = true;
      continue;
    }
    if (!IsTextSig(n->signature)) continue;
    const FONTID font = effect ? effectFont : RecFont(n, 4);
    effect = false;
    const uint8_t* colour = n->next != nullptr && n->next->signature == 0xD2 && n->next->length >= 8
                                ? n->next->data + 2
                                : nullptr;
    if (const NotesStatus st = map(font, n->length, colour, n->signature == 0xFFE4); st != NOERROR) return st;
  }
  return NOERROR;
}
