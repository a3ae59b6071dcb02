// Image-map areas (see imagemap.h).
#include "builders/imagemap.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "richtext/lengths.h"
#include "builders/recordplan.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"

using builders::Option;
using builders::RecordPlan;

namespace {

// Adds one clickable area to the image map that belongs to a graphic, opening the map when there
// is none. The two executors at the end wait for the right place in the record walk and call
// BuildImageMapHotspots, which looks at the anchor node to decide between joining a map, copying
// the one that follows, or starting a new one. AddArea then supplies the area's records, with the
// geometry from ParseImageMapArea. Everything is collected in a RecordPlan and written in one go
// at the end, and the run's found flag keeps the area from being added twice.
constexpr uint16_t kAction = 2447;
constexpr uint16_t kShapeRect = 1, kShapeCircle = 2, kShapePoly = 3, kShapeDefault = 4;
constexpr uint16_t kCodeFormula = 1;
// Byte offsets of the 16-bit shape counters inside the map element record, used directly with the
// record's data.
constexpr size_t kMapCounterRect = 10, kMapCounterCircle = 12, kMapCounterPoly = 14, kMapCounterDefault = 16;
constexpr uint16_t kResourceTypeURL = 1;

// Matches the word anywhere in the text and in any case, so "Rectangle" counts as "rect". A null
// shape matches nothing.
bool Names(const char* shape, const char* word) { return shape != nullptr && FindTextNoCase(shape, word) != nullptr; }

// The first match wins, so a text holding several words takes the earliest in this order. An
// unknown or null shape becomes a rectangle here, while CounterOf answers 0 for it and no counter
// is raised.
uint16_t ShapeOf(const char* shape) {
  if (Names(shape, "default")) return kShapeDefault;
  if (Names(shape, "rect")) return kShapeRect;
  if (Names(shape, "circle")) return kShapeCircle;
  if (Names(shape, "poly")) return kShapePoly;
  return kShapeRect;
}

// The counter of the map element a shape text raises (0: none).
size_t CounterOf(const char* shape) {
  if (Names(shape, "default")) return kMapCounterDefault;
  if (Names(shape, "rect")) return kMapCounterRect;
  if (Names(shape, "circle")) return kMapCounterCircle;
  if (Names(shape, "poly")) return kMapCounterPoly;
  return 0;
}

// Comma-separated integers: each number, and whether a comma followed it.
struct Number {
  long value;
  bool comma;
};
// Reads at most limit numbers. Text between a number and the next comma is ignored, so "12px,5"
// gives 12 and 5.
std::vector<Number> Numbers(const char* text, size_t limit) {
  std::vector<Number> out;
  const char* p = text;
  while (p != nullptr && *p != '\0' && out.size() < limit) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p) {  // not a number here: skip to the next comma
      const char* comma = std::strchr(p, ',');
      if (comma == nullptr) break;
      // An unreadable entry counts as 0 to keep the later numbers in their places: "10,x,30" gives
      // 10, 0, 30. Without a comma after it the list ends there.
      v = 0;
      end = const_cast<char*>(comma);
    }
    const char* comma = std::strchr(end, ',');
    out.push_back({v, comma != nullptr});
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return out;
}

// Points of a coordinate text as x, y pairs (at most 100); a trailing lone x is dropped.
std::vector<std::pair<uint16_t, uint16_t>> Points(const char* text) {
  std::vector<std::pair<uint16_t, uint16_t>> points;
  const std::vector<Number> numbers = Numbers(text, 2 * kImageMapMaxPoints);
  // The numbers are taken in twos, so "1,2,3" gives the one point (1, 2). Each is cut to 16 bits,
  // so -1 would become 65535.
  for (size_t i = 0; i + 1 < numbers.size() && points.size() < kImageMapMaxPoints; i += 2)
    points.emplace_back(static_cast<uint16_t>(numbers[i].value), static_cast<uint16_t>(numbers[i + 1].value));
  return points;
}

// Answers 0 both for a missing option and for one whose text is no number; the present flag tells
// the two apart.
int32_t OptionNumber(const char* options, const char* name, bool* present) {
  Option v;
  *present = v.Read(options, name);
  return *present ? static_cast<int32_t>(std::strtol(v.text, nullptr, 10)) : 0;
}

// Four 32-bit values in the order left, top, right, bottom. Negative values keep their two's
// complement bits.
void PutRect(uint8_t* block, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  le::PutU32(block, 0, static_cast<uint32_t>(left));
  le::PutU32(block, 4, static_cast<uint32_t>(top));
  le::PutU32(block, 8, static_cast<uint32_t>(right));
  le::PutU32(block, 12, static_cast<uint32_t>(bottom));
}

bool IsBracket(const cdrecord_info* node, uint16_t bracket, uint16_t named) {
  // A bracket names the record it encloses in the word at offset 4; the length is tested first so
  // that this word can be read.
  return node != nullptr && node->signature == bracket && node->data != nullptr && node->length >= sizeof(CDBEGIN) &&
         le::U16(node->data, 4) == named;
}

// The node the map is anchored to: the insertion point of a writer that extends a node list (else that list's
// last node), or the current node of the run's walk.
cdrecord_info* Anchor(const editrun_info* ai) {
  if (const cdcursor_info* cursor = ai->writer.record_target) {
    if (cursor->insertion != nullptr) return cursor->insertion;
    return cursor->last != nullptr ? cursor->last : cursor->tail;
  }
  return ai->current_node;
}

// The map records from the map's CDBEGIN up to (not including) its CDEND, the counter of the area's shape raised
// in the map element. *hadElement tells whether one was among them, *end is the map's CDEND (null when the list
// ends first).
void CopyMap(RecordPlan& plan, const cdrecord_info* begin, const char* shape, bool* hadElement,
             const cdrecord_info** end) {
  *hadElement = false;
  *end = nullptr;
  const size_t counter = CounterOf(shape);
  for (const cdrecord_info* n = begin; n != nullptr; n = n->next) {
    if (n != begin && IsBracket(n, SIG_CD_END, SIG_CD_MAPELEMENT)) {
      *end = n;
      return;
    }
    // Nodes without data, or too short to hold a signature, are left out of the copy.
    if (n->data == nullptr || n->length < 2) continue;
    std::vector<uint8_t>& r = plan.Add(n->signature, n->length);
    // The whole record is copied, header included. The counter is raised in this copy, so the node
    // in the list keeps its old value.
    std::memcpy(r.data(), n->data, n->length);
    if (n->signature == SIG_CD_MAPELEMENT && n->length >= sizeof(CDMAPELEMENT)) {
      *hadElement = true;
      if (counter != 0) le::PutU16(r.data(), counter, static_cast<uint16_t>(le::U16(r.data(), counter) + 1));
    }
  }
}

// The area bracket and its records.
void AddArea(RecordPlan& plan, const char* shape, const char* coords, const char* url, const char* id,
             const char* target, const char* options, editrun_info* ai) {
  // The area's records stand between a begin and an end bracket, so the end bracket has to be the
  // last thing added.
  plan.AddBracket(true, SIG_CD_AREAELEMENT, 1);
  const uint16_t kind = ShapeOf(shape);
  std::vector<uint8_t>& area = plan.Add(SIG_CD_AREAELEMENT, sizeof(CDAREAELEMENT));
  le::PutU16(area.data(), 8, kind);
  bool present = false;
  // A missing TabIndex is stored as 0, so the present flag is not looked at.
  le::PutU16(area.data(), 10, static_cast<uint16_t>(OptionNumber(options, "TabIndex=", &present)));
  // A default area has no geometry, so its record keeps just the fixed part.
  if (kind != kShapeDefault) {
    uint8_t block[kImageMapBlockSize] = {};
    const uint32_t n = ParseImageMapArea(ai->session, shape, coords, options, block);
    // Only the bytes the parser filled are appended: 16 for a rectangle or circle, 2 + 8 per point
    // for a polygon, none when the polygon has no usable points.
    area.insert(area.end(), block, block + n);
  }

  if (id == nullptr) {
    // Room for the fixed part and six property strings of full length with their terminators.
    std::vector<uint8_t> idname(kIdNameFixedLength + 6 * (kPropertyStringLimit + 1), 0);
    if (ParseHTMLAttributes(ai->session, idname.data(), static_cast<uint32_t>(idname.size()), "Hotspot", options)) {
      // The parser leaves the true length in the record's length word; cutting the buffer to it
      // keeps the unused zeros out of the plan.
      idname.resize(le::U16(idname.data(), 2));
      plan.Add(SIG_CD_IDNAME, 0) = std::move(idname);
    }
  } else {
    const std::string text = id;
    std::vector<uint8_t>& r = plan.AddWithText(SIG_CD_IDNAME, sizeof(CDIDNAME), text);
    // The cap keeps the word from wrapping: a text of 65,536 bytes would otherwise be recorded as
    // length 0.
    le::PutU16(r.data(), 4, static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()));
  }

  LSXLsiSession* session = ai->session;
  const sessionglobals_info* g = session->globals;
  // A URL takes precedence; the formula in the session is used only when there is none.
  if (url != nullptr) {
    const std::string link = url;
    std::vector<uint8_t>& r = plan.AddWithText(SIG_CD_HREF, sizeof(CDHREF), link);
    le::PutU16(r.data(), 8, kResourceTypeURL);
    le::PutU16(r.data(), 12, static_cast<uint16_t>(link.size() > 0xFFFF ? 0xFFFF : link.size()));
  } else if (g != nullptr && g->hotspot_code_kind == kCodeFormula) {
    // A length that reaches the buffer size is taken as no formula at all and not cut, since part
    // of a formula would be of no use.
    const uint32_t formula = session->text_length < kSharedTextSize ? session->text_length : 0;
    Option common;
    const bool client = common.Read(options, "CommonJavaScript=") && EqualsNoCase(common.text, "Yes");
    for (uint16_t signature : {SIG_CD_EVENT, SIG_CD_CLIENT_EVENT}) {
      // The client event comes second and carries the same formula; it is added only for
      // CommonJavaScript=Yes.
      if (signature == SIG_CD_CLIENT_EVENT && !client) break;
      std::vector<uint8_t>& r = plan.Add(signature, sizeof(CDEVENT));
      le::PutU16(r.data(), 8, 1);   // the click
      le::PutU16(r.data(), 10, 1);  // a formula
      le::PutU32(r.data(), 12, formula);
      r.insert(r.end(), session->shared_text, session->shared_text + formula);
    }
  }
  if (target != nullptr && target[0] != '\0') {
    const std::string text = target;
    std::vector<uint8_t>& r = plan.AddWithText(SIG_CD_TARGET, sizeof(CDTARGET), text);
    le::PutU16(r.data(), 4, static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()));
  }
  plan.AddBracket(false, SIG_CD_AREAELEMENT, 1);
}

}  // namespace

// Returns the number of bytes put in block, which must hold kImageMapBlockSize bytes. A polygon is
// a count word followed by 8 bytes a point; any other shape is one 16-byte rectangle. 0 means no
// block or no usable polygon.
uint32_t ParseImageMapArea(LSXLsiSession*, const char* shape, const char* coords, const char* options,
                           uint8_t* block) {
  if (block == nullptr) return 0;
  const bool hasCoords = coords != nullptr && coords[0] != '\0';
  if (Names(shape, "poly")) {
    if (hasCoords) {
      auto points = Points(coords);
      if (points.empty()) return 0;
      // A polygon is stored without its closing point. "0,0,10,0,10,10,0,0" reads as four points,
      // the last equal to the first, and is stored as three in 2 + 24 = 26 bytes.
      if (points.size() > 2 && points.back() == points.front()) points.pop_back();
      le::PutU16(block, 0, static_cast<uint16_t>(points.size()));
      for (size_t i = 0; i < points.size(); ++i) {
        le::PutU32(block, 2 + 8 * i, points[i].first);
        le::PutU32(block, 6 + 8 * i, points[i].second);
      }
      return static_cast<uint32_t>(2 + 8 * points.size());
    }
    bool present = false;
    const int32_t count = OptionNumber(options, "NumPoints=", &present);
    // Tested before the loop, because the count decides how far into the block the points are
    // written.
    if (count <= 0 || count > static_cast<int32_t>(kImageMapMaxPoints)) return 0;
    le::PutU16(block, 0, static_cast<uint16_t>(count));
    char name[16];
    for (int32_t n = 1; n <= count; ++n) {
      std::snprintf(name, sizeof name, "x%d=", n);
      // Point n is read from the options "x<n>=" and "y<n>=", counted from 1, while its place in
      // the block counts from 0. A missing coordinate is stored as 0.
      le::PutU32(block, 2 + 8 * static_cast<size_t>(n - 1), static_cast<uint32_t>(OptionNumber(options, name, &present)));
      std::snprintf(name, sizeof name, "y%d=", n);
      le::PutU32(block, 6 + 8 * static_cast<size_t>(n - 1), static_cast<uint32_t>(OptionNumber(options, name, &present)));
    }
    return static_cast<uint32_t>(2 + 8 * count);
  }
  // The fallback is a 20 by 20 square at the origin; it stays when a coordinate text has too few
  // numbers for its shape.
  int32_t left = 0, top = 0, right = 20, bottom = 20;
  if (hasCoords) {
    if (Names(shape, "circ")) {
      const std::vector<Number> numbers = Numbers(coords, 3);
      if (numbers.size() == 3) {
        const auto x = static_cast<int32_t>(numbers[0].value), y = static_cast<int32_t>(numbers[1].value),
                   r = static_cast<int32_t>(numbers[2].value);
        left = x - r;
        top = y + r;
        right = x + r;
        bottom = y - r;
      }
    } else {
      const auto points = Points(coords);
      if (points.size() >= 2) {
        left = points[0].first;
        top = points[0].second;
        right = points[1].first;
        bottom = points[1].second;
      }
    }
  } else {
    bool present = false;
    // The edges are applied in order and each moves its opposite when they would cross.
    // "left=100,right=50" first gives 100 to 120; right=50 then lies left of 100, so left becomes
    // 30.
    int32_t v = OptionNumber(options, "left=", &present);
    if (present) {
      left = v;
      if (right <= left) right = left + 20;
    }
    v = OptionNumber(options, "top=", &present);
    if (present) {
      top = v;
      if (bottom <= top) bottom = top + 20;
    }
    bool sized = false;
    // A width wins over a right edge, which is then not read; height and bottom work the same way.
    v = OptionNumber(options, "width=", &present);
    if (present) {
      right = left + v;
      sized = true;
    } else {
      v = OptionNumber(options, "right=", &present);
      if (present) {
        right = v;
        if (right <= left) left = right - 20;
      }
    }
    v = OptionNumber(options, "height=", &present);
    if (present) {
      bottom = top + v;
      sized = true;
    } else {
      v = OptionNumber(options, "bottom=", &present);
      if (present) {
        bottom = v;
        if (bottom <= top) top = bottom - 20;
      }
    }
    // Repairs a zero or negative size: "left=100,width=0" gives right = 100, which becomes 120.
    if (sized) {
      if (right <= left) right = left + 20;
      if (bottom <= top) bottom = top + 20;
    }
  }
  PutRect(block, left, top, right, bottom);
  return 16;
}

NotesStatus BuildImageMapHotspots(const char* shape, const char* coords, const char* url, const char* id,
                                  const char* target, int firstArea, int lastArea, const char* options, uint32_t,
                                  editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr) return builders::kRecordRefused;
  cdrecord_info* anchor = Anchor(ai);
  if (anchor == nullptr) return builders::kRecordRefused;
  // Tells the two ways of writing apart: extending a node list, where this method closes the map
  // itself, or a record walk, where an existing map's own end usually still follows.
  const bool intoList = ai->writer.record_target != nullptr;
  RecordPlan plan;
  bool existingElement = false;
  bool writeEnd = false;
  if (firstArea == 0 && intoList) {
    writeEnd = true;  // the map was opened by an earlier call
  } else if (IsBracket(anchor, SIG_CD_END, SIG_CD_MAPELEMENT)) {
    existingElement = true;  // the area goes into this map, before its end
  } else if (IsBracket(anchor->next, SIG_CD_BEGIN, SIG_CD_MAPELEMENT)) {
    const cdrecord_info* end = nullptr;
    // The map is written again without its end. During a walk that end is still to come, so none
    // is added when the copy found both the map element and the end.
    CopyMap(plan, anchor->next, shape, &existingElement, &end);
    // A map whose end is missing is closed here, so that it never stays open.
    writeEnd = intoList || !existingElement || end == nullptr;
  } else {
    plan.AddBracket(true, SIG_CD_MAPELEMENT, 1);
    std::vector<uint8_t>& element = plan.Add(SIG_CD_MAPELEMENT, sizeof(CDMAPELEMENT));
    // In a new map the counters start at 1 and that of this area's shape at 2; an unknown shape
    // leaves all four at 1.
    for (size_t counter : {kMapCounterDefault, kMapCounterRect, kMapCounterCircle, kMapCounterPoly})
      le::PutU16(element.data(), counter, CounterOf(shape) == counter ? 2 : 1);
    writeEnd = true;
  }
  AddArea(plan, shape, coords, url, id, target, options, ai);
  if (lastArea != 0 && (writeEnd || intoList)) plan.AddBracket(false, SIG_CD_MAPELEMENT, 1);
  (void)existingElement;
  // Nothing has reached the writer until here, so the returns above leave the output untouched.
  return plan.Write(&ai->writer);
}

namespace {

NotesStatus BuildChunkArea(editrun_info* ai) {
  // The coordinate text is null, so the geometry comes from the options. With no URL and no id,
  // the action can come only from the session's formula and the names from the HTML options.
  return BuildImageMapHotspots(ai->str2, nullptr, nullptr, nullptr, nullptr, 1, 1, ai->str1, ai->n3, ai);
}

}  // namespace

// The executor: once a run, at the CDEND that closes the graphic (a new map opens after it, or the map that
// follows it is written again with the area) or at the CDEND of a map the walk reaches first (the area joins it,
// before its end).
NotesStatus ImageMapAtGraphicEnd(uint8_t* record, uint16_t signature, uint32_t length, editrun_info* ai,
                                 bool* consumed) {
  // Returning with consumed unchanged leaves the record to the caller. The found test limits the
  // insertion to one in a run.
  if (ai->found || !ai->modifies || signature != SIG_CD_END || length < sizeof(CDBEGIN)) return 0;
  const uint16_t named = le::U16(record, 4);
  const cdrecord_info* node = ai->current_node;
  NotesStatus status = 0;
  if (named == SIG_CD_GRAPHIC) {
    // The graphic's end is written before the map, so that the map stands after the graphic and
    // not inside it.
    status = WriteRunRecord(ai, record, signature, length);
    // A map already after the graphic is written again with the area's counter raised and the area added; its
    // own records up to its end are then dropped as the walk reaches them, and its end follows.
    const cdrecord_info* last = nullptr;
    if (node != nullptr && IsBracket(node->next, SIG_CD_BEGIN, SIG_CD_MAPELEMENT)) {
      for (const cdrecord_info* n = node->next; n != nullptr; n = n->next) {
        if (IsBracket(n, SIG_CD_END, SIG_CD_MAPELEMENT)) break;
        // Ends up as the last node before the map's end, or the last node of the list when that
        // end is missing.
        last = n;
      }
    }
    if (status == 0) status = BuildChunkArea(ai);
    // Set only after the new copy was written, since the old records must not be skipped if the
    // copy failed.
    if (status == 0 && last != nullptr) ai->skip_through = last->number;
  } else if (named == SIG_CD_MAPELEMENT) {
    // The reverse of the graphic case: the area is written before the end record, so that it still
    // lies inside the map.
    status = BuildChunkArea(ai);
    if (status == 0) status = WriteRunRecord(ai, record, signature, length);
  } else {
    return 0;
  }
  *consumed = true;
  // Set even when a write failed, so a later record or ImageMapAtTargetEnd does not try again.
  ai->found = 1;
  MarkItemModified(ai);
  return status;
}

NotesStatus ImageMapAtTargetEnd(editrun_info* ai) {
  // The fallback for a walk that met no graphic or map end: the area is built at the end of the
  // target. Once found is set there is nothing left to do.
  if (ai->found) return 0;
  NotesStatus status = BuildChunkArea(ai);
  ai->found = 1;
  MarkItemModified(ai);
  return status;
}
