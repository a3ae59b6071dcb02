// Image maps: a map element record and its area records as one HTML map element with an area per area.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/docids.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"

using namespace hotspot_detail;

namespace {

// Writes an HTML map element by walking the record list that follows a map record. WriteImageMap
// finds the map record, builds the opening tag and hands each area to WriteArea, which reads the
// records belonging to that area and returns the one it stopped at, where the walk resumes. The
// markup collects in one string shared by both; it reaches the output at the end, or earlier when
// an id-name record calls the attribute writer, which writes to the output directly.
constexpr uint16_t kSigMap = 0xFFF4;
constexpr uint16_t kSigArea = 0xFFF5;
constexpr uint16_t kSigHref = 0xFFF6;
constexpr uint16_t kSigAltText = 0xFFCA;
constexpr uint16_t kSigTarget = 0xFFF2;
constexpr uint16_t kSigBegin = 0xDD;
constexpr uint16_t kSigEnd = 0xDE;
constexpr uint16_t kSigParagraph = 0x81;

int32_t I32(const cdrecord_info* n, size_t off) { return static_cast<int32_t>(RecU32(n, off)); }

// A text of `length` bytes at `at`, cut to what the record holds.
std::string RecordText(const cdrecord_info* n, size_t lengthAt, size_t at) {
  // This test also keeps the subtraction below from wrapping. In a 40-byte record with its text at
  // 34, a stated length of 10 is cut to 6.
  if (n->length <= at) return {};
  size_t length = RecU16(n, lengthAt);
  if (length > n->length - at) length = n->length - at;
  return std::string(reinterpret_cast<const char*>(n->data) + at, length);
}

// True for a text usable as an id as it stands: an ASCII letter, then letters, digits and the four
// marks tested below. An empty text fails.
bool IsIdToken(const std::string& s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == ':'))
      return false;
  return true;
}

// The area element of an area record; the records that follow it are read up to the end of its bracket.
cdrecord_info* WriteArea(render_info* ri, cdrecord_info* area, std::string& out) {
  out += "<area style=\"cursor:pointer;\"";
  char b[96];
  const uint16_t shape = RecU16(area, 8);
  // These four values are meaningful for shapes 1 and 2 only; in a polygon record the point count
  // sits at offset 30 and the points follow at 32.
  const int32_t left = I32(area, 30), top = I32(area, 34), right = I32(area, 38), bottom = I32(area, 42);
  if (shape == 1) {
    std::snprintf(b, sizeof b, " shape=\"rect\" coords=\"%d,%d,%d,%d\"", left, top, right, bottom);
    out += b;
  } else if (shape == 2) {
    // The circle is stored as its bounding box. Left 10, top 20, right 50, bottom 60 give the
    // centre 30,40 and the radius 50 - 30 = 20. The sums are 64-bit so that large coordinates
    // cannot overflow.
    const int64_t cx = (static_cast<int64_t>(left) + right) / 2, cy = (static_cast<int64_t>(top) + bottom) / 2;
    std::snprintf(b, sizeof b, " shape=\"circle\" coords=\"%lld,%lld,%lld\"", static_cast<long long>(cx),
                  static_cast<long long>(cy), static_cast<long long>(right - cx));
    out += b;
  } else if (shape == 3) {
    uint32_t count = RecU16(area, 30);
    // The count is cut to the points the record can hold at 8 bytes each: a 56-byte record has
    // room for (56 - 32) / 8 = 3, whatever its count says.
    const uint32_t room = area->length > 32 ? (area->length - 32) / 8 : 0;
    if (count > room) count = room;
    out += " shape=\"poly\" coords=\"";
    for (uint32_t i = 0; i < count; ++i) {
      std::snprintf(b, sizeof b, "%s%d,%d", i == 0 ? "" : ",", I32(area, 32 + i * 8), I32(area, 36 + i * 8));
      out += b;
    }
    out += "\"";
  } else if (shape == 4) {
    out += " shape=\"default\"";
  }
  bool alt = false;
  cdrecord_info* m = area->next;
  for (; m != nullptr && !PastEnd(ri, m); m = m->next) {
    const uint16_t s = m->signature;
    // A following area or bracket stops the loop unread, so its link and texts are not taken for
    // this area's.
    if (s == kSigEnd || s == kSigParagraph || s == kSigArea || s == kSigBegin) break;
    if (s == kSigHref && RecU16(m, 8) == 1 && m->data != nullptr) {
      CdHrefLayout parts;
      if (CdHrefParts(m->data, m->length, &parts)) {
        // The address is first put through DocumentAddress and then escaped without urlEncode, so
        // its backslashes and blanks stay as they are.
        out += " href=\"";
        out += AddressAttr(DocumentAddress(ri, std::string(reinterpret_cast<const char*>(m->data) + parts.data,
                                                           parts.data_length)),
                           false);
        out += "\"";
      }
    } else if (s == kSigAltText) {
      out += " alt=\"" + AttrText(ri, RecordText(m, 4, 12), Breaks::kDrop) + "\"";
      alt = true;
    } else if (s == 0xFF7A) {
      // The attribute writer writes at the end of the output: what is built so far goes first.
      Put(ri, out);
      out.clear();
      WriteIdNameAttributes(m, ri);
    } else if (s == kSigTarget) {
      const std::string target = RecordText(m, 4, 12);
      // A target that is not accepted is left out, and the area keeps its link without one.
      if (IsKnownFrameTarget(ri, target.data(), target.size())) {
        out += " target=\"";
        EscapeHtmlAttribute(out, target.data(), target.size());
        out += "\"";
      }
    }
  }
  // Both document types require the alternate text of an area.
  if (!alt) out += " alt=\"\"";
  out += ri->settings.empty_tag_suffix != nullptr ? ri->settings.empty_tag_suffix : "";
  out += ">";
  // Null when the list ran out; otherwise the first record that is not part of this area, which
  // the caller has to examine.
  return m;
}

}  // namespace

NotesStatus WriteImageMap(render_info* ri, cdrecord_info* node, uint16_t, uint16_t) {
  if (ri == nullptr || node == nullptr) return NOERROR;
  cdrecord_info* map = node;
  if (node->signature == kSigBegin) {
    // The word at offset 4 of a begin record names the signature it brackets; a bracket around
    // anything else writes nothing.
    if (RecU16(node, 4) != kSigMap) return NOERROR;
    map = node->next;
    while (map != nullptr && map->signature != kSigMap && map->signature != kSigEnd) map = map->next;
    if (map == nullptr || map->signature != kSigMap) return NOERROR;
  }
  if (map->signature != kSigMap) return NOERROR;
  SyncOutputEnd(ri);
  std::string out;
  const std::string name = RecordText(map, 8, 34);
  if (!name.empty()) {
    std::string escaped = DocumentIdPrefix(ri);
    EscapeHtmlAttribute(escaped, name.data(), name.size());
    std::string id;
    // The name attribute keeps the map's own name, while the id has to be a valid token, so a name
    // with a blank, for example, gets a derived id.
    if (IsIdToken(name)) id = escaped;
    else id = DocumentElementId(ri, name.data(), name.size());
    out = "<map name=\"" + escaped + "\" id=\"" + id + "\">";
  } else {
    const uint32_t first = le::U32(ri->settings.replica_id, 0), second = le::U32(ri->settings.replica_id, 4);
    std::string itemName;
    ZeltoRTItem* item = ri->run.rt_item;
    const char* raw = item != nullptr && item->item_name != nullptr ? item->item_name : "";
    // The name is tested behind a letter because the generated id begins with "m": an item name
    // that starts with a digit, or an empty one, is fine here, while one containing "$" goes
    // through MakeElementId.
    if (IsIdToken(std::string("a") + raw)) itemName = raw;
    else MakeElementId(itemName, raw, std::strlen(raw));
    char b[128];
    std::snprintf(b, sizeof b, "m%08X%08X-", second, first);
    // An unnamed map is named after replica id, item and record number. Replica words 1A (first)
    // and 85 (second), item Body and record 12 give m000000850000001A-Body-12.
    const std::string generated = b + itemName + "-" + std::to_string(map->number);
    out = "<map name=\"" + generated + "\" id=\"" + generated + "\">";
  }
  // The loop has no step of its own: each pass moves m on, either by one record or to where the
  // area ended.
  for (cdrecord_info* m = map->next; m != nullptr && !PastEnd(ri, m);) {
    const uint16_t s = m->signature;
    if (s == kSigEnd || s == kSigParagraph) break;
    cdrecord_info* area = nullptr;
    if (s == kSigArea) {
      area = m;
    } else if (s == kSigBegin && RecU16(m, 4) == kSigArea) {
      // A bracketed area may have other records ahead of it; the search stays inside the bracket
      // and the paragraph.
      for (cdrecord_info* a = m->next; a != nullptr && a->signature != kSigEnd && a->signature != kSigParagraph;
           a = a->next) {
        if (a->signature == kSigArea) {
          area = a;
          break;
        }
      }
    }
    if (area == nullptr) {
      m = m->next;
      continue;
    }
    cdrecord_info* stop = WriteArea(ri, area, out);
    // The list ended inside the area; the map element is still closed below.
    if (stop == nullptr) break;
    // The end of the area's own bracket belongs to it; any other stop is looked at by the walk.
    m = stop->signature == kSigEnd && area != m ? stop->next : stop;
  }
  out += "</map>";
  Put(ri, out);
  SyncOutputEnd(ri);
  return NOERROR;
}
