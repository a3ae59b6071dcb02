// Helpers shared by the hotspot, document link, attachment and image map writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "render/values.h"

struct cdrecord_info;

namespace hotspot_detail {

// Writes the attributes of a CDIDNAME record onto the open element.
inline void WriteIdNameAttributes(const cdrecord_info* idName, render_info* ri) {
  WriteHTMLAttributes(idName, ri, nullptr, nullptr, 0);
}

// Line breaks of an attribute value: left out, as "&#13;&#10;", or as "&#10;".
enum class Breaks { kDrop, kCrLf, kLf };

// LMBCS text as an HTML attribute value (or element text): & < > " escaped, characters beyond ASCII in the output
// character set or as references, control characters left out, line breaks (CR LF, CR, LF, NUL) as asked.
std::string AttrText(const render_info* ri, const char* text, size_t length, Breaks breaks);
inline std::string AttrText(const render_info* ri, const std::string& text, Breaks breaks) {
  return AttrText(ri, text.data(), text.size(), breaks);
}
// An address for href or src: attribute-escaped; with urlEncode each '\' as "/" and each blank as "%20".
std::string AddressAttr(const char* text, size_t length, bool urlEncode);
inline std::string AddressAttr(const std::string& text, bool urlEncode) {
  return AddressAttr(text.data(), text.size(), urlEncode);
}

// Evaluates a compiled formula on the item's evaluation note into text (text, text list joined by ";", numbers,
// times). A formula that cannot be started gives its status; a failed evaluation gives an empty text.
NotesStatus FormulaToText(render_info* ri, const uint8_t* formula, size_t length, std::string& text);
// The text of a formula result value (type word first): a text as it is, a list joined with ";", times and time
// ranges as text joined with ";", a number (or a range's first) as "%g"; empty for any other type.
std::string FormulaResultText(const uint8_t* result, DWORD length);

// Takes the last n bytes back out of the output (when the output holds that many).
void TakeBackOutput(render_info* ri, size_t n);

// The debug level read at the hotspot writer's entry.
uint16_t HotspotDebugLevel();

// Output kinds tested like settings.
inline bool IsEpub(const render_info* ri) { return (ri->settings.option_flags5 & kOptEPubOutput) != 0; }
inline bool IsVamoLinks(const render_info* ri) { return (ri->settings.option_flags5 & kOptVamoLinksMode) != 0; }
inline bool IsIcs(const render_info* ri) { return (ri->settings.export_flags & kExportICS) != 0; }

// The state of one hotspot call that the attachment branch shares.
struct hotspotcall_info {
  bool link_open = false;
  bool popup_open = false;
  bool bracketed = false;
  NotesStatus status = NOERROR;
  const char* wrapper_close = nullptr;  // the caption wrapper's outermost close tag, owed by this hotspot
};

// The file attachment branch: entered with current_node on the CDHOTSPOTBEGIN (type 4 or 10). On return
// current_node is where the hotspot loop goes on: the begin record itself (the loop then moves to the next
// record) unless the branch moved it.
void ProcessFileHotspot(render_info* ri, hotspotcall_info* call);
// The export-names event: the collection or chunk may rename the file and the URL (empty answers change nothing).
void RaiseExportNames(render_info* ri, const std::string& kind, std::string& file, std::string& url);

}  // namespace hotspot_detail
