// The records the document frame looks at before the body, gathered in one walk: the frame's passes (the style
// names, the paragraph definitions and hide formulas, the fonts and constructs, the fonts of the style mappings)
// read these short lists instead of walking every record of the item again.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/records/types.h"
#include "render/renderinfo.h"

struct cdrecord_info;

struct survey_text {
  cdrecord_info* node;
  FONTID counted_font;   // the font the frame counts: of an effect record right before the run, else its own
  FONTID mapped_font;    // the font of its style mapping: of an effect record since the last run, else its own
  const uint8_t* colour; // the colour record's data right after the run (at least 8 bytes long), or null
  uint32_t length;
  bool bidi;
};

struct survey_construct {
  cdrecord_info* node;
  uint32_t texts_before;  // the text runs of the stretch before it
};

struct render_survey {
  cdrecord_info* start = nullptr;  // the node the walk began at
  cdrecord_info* end = nullptr;    // the context's end node then
  bool to_list_end = false;        // the style names were gathered to the end of the list
  std::vector<cdrecord_info*> style_names;  // 0xA6 records, to the end of the list when to_list_end
  std::vector<cdrecord_info*> definitions;  // 0xFF82 and 0xFFBB records of the stretch
  std::vector<survey_construct> constructs; // the records other than text runs that the frame's survey of
                                            // fonts and constructs acts on
  std::vector<survey_text> texts;           // the text runs of the stretch
};

// Gathers the lists from the context's current node: the stretch ends before the first node past its end node;
// the style names are gathered to the end of the list when toListEnd.
void BuildRenderSurvey(render_info* ri, render_survey* survey, bool toListEnd);

// The survey the context holds for a walk from start (null when there is none or it was made for another
// stretch).
inline const render_survey* SurveyFrom(const render_info* ri, const cdrecord_info* start) {
  const auto* s = static_cast<const render_survey*>(ri->run.survey);
  return s != nullptr && s->start == start && s->end == ri->run.end_node ? s : nullptr;
}
