// Pass-through runs of HTML held in rich text, escaped so that the parser keeps them as text.
#include <cstring>
#include <string>

#include "import/htmlimport.h"
#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "richtext/cdlist.h"

namespace {

// An empty marker never matches, so a match always moves the scan forward.
bool At(const std::string& text, size_t i, const char* marker) {
  const size_t n = std::strlen(marker);
  return n > 0 && text.compare(i, n, marker) == 0;
}

// The record is a bare header: signature low byte first, then its length of 8 in byte 2, where
// text records also keep their length.
cdrecord_info* NewMarkerNode(uint16_t signature) {
  uint8_t record[8] = {0};
  record[0] = static_cast<uint8_t>(signature & 0xFF);
  record[1] = static_cast<uint8_t>(signature >> 8);
  record[2] = 8;
  return NewRecordNode(record, signature, 8);
}

}  // namespace

// The run state lives outside the record loop, so a run may begin in one text record and end in a
// later one. Missing records or markers give 0 with nothing changed; after status 263, records
// already rewritten stay rewritten.
NotesStatus EscapePassthruRuns(cdlist_info* records, htmlimport_info* info) {
  if (records == nullptr || info == nullptr || info->passthru_start == nullptr || info->passthru_end == nullptr)
    return 0;
  const char* begin = info->passthru_start;
  const char* end = info->passthru_end;
  const size_t beginLength = std::strlen(begin);
  const size_t endLength = std::strlen(end);
  bool passthruOpen = false;
  bool inRun = false;
  bool closedForRun = false;
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  for (cdrecord_info* node = records->first; node != nullptr; node = node->next) {
    if (node->signature == SIG_CD_HTMLBEGIN) {
      passthruOpen = true;
      continue;
    }
    if (node->signature == SIG_CD_HTMLEND) {
      passthruOpen = false;
      continue;
    }
    if (node->signature != SIG_CD_TEXT || node->length < 8 || node->data == nullptr) continue;
    std::string text;
    const auto* view = static_cast<const cdtextview_info*>(node->extra);
    if (view != nullptr) text.assign(view->text, view->length);
    else text.assign(reinterpret_cast<const char*>(node->data) + 8, node->length - 8);
    if (!inRun && text.find(begin) == std::string::npos) continue;
    std::string out;
    bool changed = false;
    bool justBegan = false;
    cdrecord_info* linkAfter = nullptr;
    for (size_t i = 0; i < text.size();) {
      if (!inRun) {
        if (At(text, i, begin)) {
          if (passthruOpen) {
            InsertRecordNodeBefore(node, NewMarkerNode(SIG_CD_HTMLEND));
            passthruOpen = false;
            // Remembers that this run ended an open HTML section, which is then reopened after the
            // record. A second run in the same record finds passthruOpen already false, so one
            // HTMLBEGIN still answers one HTMLEND.
            closedForRun = true;
          }
          out += '[';
          i += beginLength;
          inRun = true;
          justBegan = true;
          changed = true;
          continue;
        }
        out += text[i++];
        continue;
      }
      if (justBegan) {
        justBegan = false;
        // Run text that does not start with a left angle bracket gets an empty HTML comment right
        // after the square bracket.
        if (text[i] != '<') out += "<!-- -->";
      }
      if (At(text, i, end)) {
        out += ']';
        i += endLength;
        inRun = false;
        if (closedForRun) linkAfter = node;
        closedForRun = false;
        continue;
      }
      if (At(text, i, begin) && beginLength > 0) {
        out += ']';
        i += 1;
        inRun = false;
        linkAfter = node;
        continue;
      }
      // Multi-byte characters are copied whole, so a later byte that equals a quote or ampersand
      // is not escaped. A failed or impossible length counts as one byte, which keeps the scan
      // moving.
      uint16_t bytes = 1;
      const uint16_t room = static_cast<uint16_t>(text.size() - i > 8 ? 8 : text.size() - i);
      if (NotesCharBytes(lmbcs, text.data() + i, room, 1, &bytes) != 0 || bytes == 0 || bytes > room) bytes = 1;
      if (bytes > 1) {
        out.append(text, i, bytes);
        i += bytes;
        continue;
      }
      switch (text[i]) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += text[i]; break;
      }
      ++i;
    }
    changed = changed || out != text;
    if (changed) {
      // The 8-byte header is kept and only its length renewed, low byte first: 300 is 0x012C, so
      // byte 2 becomes 0x2C and byte 3 0x01.
      std::string record(reinterpret_cast<const char*>(node->data), 8);
      record += out;
      const uint32_t length = static_cast<uint32_t>(record.size());
      record[2] = static_cast<char>(length & 0xFF);
      record[3] = static_cast<char>((length >> 8) & 0xFF);
      cdrecord_info* replacement = NewRecordNode(record.data(), node->signature, length);
      if (replacement == nullptr) return 263;
      replacement->number = node->number;
      InsertRecordNodeAfter(node, replacement);
      // The old node is about to go, so list pointers to it move to the replacement; node moves
      // too, because the loop reads its next.
      if (records->first == node) records->first = replacement;
      if (records->current == node) records->current = replacement;
      RemoveRecordNode(node);
      node = replacement;
    }
    if (linkAfter != nullptr) {
      cdrecord_info* marker = NewMarkerNode(SIG_CD_HTMLBEGIN);
      if (marker == nullptr) return 263;
      InsertRecordNodeAfter(node, marker);
      node = marker;
      passthruOpen = true;
    }
  }
  return 0;
}
