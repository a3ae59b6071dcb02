// The FONTID test of the chunk matchers (FONT and NOTFONT clauses), in the reference form they call it with. The
// font-spec records and every font-spec operation are in builders/fontspec.h.
#pragma once

#include "richtext/fontspec.h"

inline int MatchFontSpec(const FONTID& font, const fontspec_info& spec, const fontspecflags_info& flags) {
  return MatchFontSpec(font, &spec, &flags);
}
