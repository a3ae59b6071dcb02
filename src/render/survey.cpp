/*
 * Walks the record list once from the context's current node and sorts what it meets into four
 * short lists for the frame's later passes. A text run is stored with its fonts already resolved
 * from nearby effect records, and a construct with the number of runs before it, so a reader can
 * merge both lists in document order. Past the end node the walk goes on just for style names,
 * when the caller asks for them. The start and end nodes are kept because SurveyFrom matches on
 * them.
 */
#include "render/survey.h"

#include <cstdint>

#include "render/walker.h"

void BuildRenderSurvey(render_info* ri, render_survey* survey, bool toListEnd) {
  survey->start = ri->run.current_node;
  survey->end = ri->run.end_node;
  survey->to_list_end = toListEnd;
  survey->style_names.clear();
  survey->definitions.clear();
  survey->constructs.clear();
  survey->texts.clear();
  bool inStretch = true;
  bool effect = false;
  FONTID effectFont{};
  // The number past which a node is past the end (PastEnd), read once: the walk changes no node.
  const uint32_t last = ri->run.end_node != nullptr ? ri->run.end_node->number : UINT32_MAX;
  for (cdrecord_info* n = survey->start; n != nullptr; n = n->next) {
    const uint16_t sig = n->signature;
    // Paragraphs and their references, most of the records, matter to no list.
    if ((sig == 0x81 || sig == 0x83) && n->number <= last) continue;
    if (inStretch && n->number > last) {
      inStretch = false;
      if (!toListEnd) break;
    }
    if (sig == 0xA6) survey->style_names.push_back(n);
    if (!inStretch) continue;
    switch (sig) {
      case 0xFF85:
      case 0xFFE4: {
        survey_text t;
        t.node = n;
        t.length = n->length;
        t.bidi = sig == 0xFFE4;
        const FONTID own = RecFont(n, 4);
        // A pending effect font survives whatever records lie between it and the run, and is used
        // up by one run. The counted font below is stricter: it looks directly before the run, or
        // past a single 0xDD record.
        t.mapped_font = effect ? effectFont : own;
        effect = false;
        t.counted_font = own;
        const cdrecord_info* p = n->previous;
        if (p != nullptr && p->signature == 0xFFC3) t.counted_font = RecFont(p, 4);
        else if (p != nullptr && p->signature == 0xDD && p->previous != nullptr && p->previous->signature == 0xFFC3)
          t.counted_font = RecFont(p->previous, 4);
        const cdrecord_info* c = n->next;
        t.colour = c != nullptr && c->signature == 0xD2 && c->length >= 8 ? c->data + 2 : nullptr;
        survey->texts.push_back(t);
        break;
      }
      case 0xFFC3:
        effectFont = RecFont(n, 4);
        effect = true;
        break;
      case 0xFFBB:
        survey->definitions.push_back(n);
        break;
      case 0xFF82:
        survey->definitions.push_back(n);
        // The size at this moment is the construct's place among the runs: one met after three
        // runs gets 3.
        survey->constructs.push_back({n, static_cast<uint32_t>(survey->texts.size())});
        break;
      case 0xFFFB:
      case 0xFFAD:
      case 0xFFAC:
      case 0xA3:
      case 0xCF:
      case 0xA5:
      case 0xD1:
      case 0xA4:
      case 0xD0:
      case 0xDD:
      case 0xDE:
        survey->constructs.push_back({n, static_cast<uint32_t>(survey->texts.size())});
        break;
      default:
        break;
    }
  }
}
