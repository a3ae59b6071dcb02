// A user's program on the installed headers alone: reads and writes every data object they declare (the chunk kind
// names, the colour tables, the client preference, the item's default style texts and the message-suppression flag)
// and checks each against what the library's own functions answer, so that the program and the library are seen to
// share one object. Prints "Done: " when every answer is the expected one; otherwise says what differed and exits
// with 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <strings.h>

#include "chunk/chunkdef.h"
#include "platform/host.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/lsxsessi.h"

namespace {

int failures = 0;

void Expect(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

std::string Hex(uint32_t value) {  // 0x00BBGGRR as #rrggbb
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
  return text;
}

}  // namespace

int main() {
  char cwd[4096];
  std::string dir = std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/header-data";
  ::mkdir(dir.c_str(), 0755);
  std::string ini = dir + "/notes.ini";
  std::ofstream(ini, std::ios::trunc) << "[Notes]\nDirectory=" << dir << "\n";
  ::setenv("ZELTO_INI", ini.c_str(), 1);
  HostSetIniPath(nullptr);

  // chunk/chunkdef.h: the kind names are the very texts the library's lookups give and find.
  for (int kind = 0; kind < kChunkKindCount; ++kind) {
    const char* name = chunk_kind_names[kind];
    Expect(name != nullptr && name[0] != '\0' && GetChunkKindName(kind, nullptr) == name &&
               std::strcmp(chunk_kind_names[FindChunkKindByName(name)], name) == 0,
           "chunk_kind_names[" + std::to_string(kind) + "]");
  }

  // session/colors.h: every palette entry is the colour the library writes for its index.
  for (uint16_t index = 0; index < kPaletteSize; ++index) {
    char text[16];
    FormatNotesColor(index, text, sizeof text, kColorStyleHex);
    Expect(strcasecmp(text, Hex(palette_colors[index]).c_str()) == 0,
           "palette_colors[" + std::to_string(index) + "] " + Hex(palette_colors[index]) + " written as " + text);
  }
  int rows = 0;
  for (const named_color_info* row = named_color_table; row->name != nullptr; ++row, ++rows) {
    uint16_t index = 0;
    uint32_t value = 0;
    // a name that is also a palette word ("Navy") is found by that word first, with its palette index
    Expect(ParseColorName(row->name, &index, &value, nullptr) == 0 &&
               value == (index == 0 ? ParseColorValue(row->digits, nullptr) : palette_colors[index]),
           std::string("named_color_table row ") + row->name);
  }
  Expect(rows == 143, "named_color_table has " + std::to_string(rows) + " rows");
  rows = 0;
  for (const charset_row_info* row = charset_table; row->names[0] != nullptr; ++row, ++rows) {
    bool earlier = false;  // a name an earlier row has too is found there
    for (const charset_row_info* before = charset_table; before != row; ++before)
      for (const char* name : before->names)
        if (name != nullptr && strcasecmp(name, row->names[0]) == 0) earlier = true;
    Expect(earlier || CharsetToCSID(row->names[0], 0xFFFF) == row->csid,
           std::string("charset_table row ") + row->names[0]);
  }
  Expect(rows == 60, "charset_table has " + std::to_string(rows) + " rows");

  // The client preference the program writes is the one the colour names read.
  char name[16];
  client_preference = 0;
  FormatNotesColor(3, name, sizeof name, kColorStyleName);
  Expect(std::strcmp(name, "Lime") == 0, std::string("colour 3 for the web is ") + name);
  client_preference = 1;
  FormatNotesColor(3, name, sizeof name, kColorStyleName);
  Expect(std::strcmp(name, "Green") == 0, std::string("colour 3 for the Notes client is ") + name);

  // richtext/rtitemi.h: a new item's style and file fields are the default texts themselves, and constructing it
  // sets the process-wide client preference and message-suppression flag.
  {
    auto session = std::make_unique<LSXLsiSession>();
    client_preference = 0;
    suppress_messages_flag = 0;
    auto* item = new ZeltoRTItem(session.get());
    Expect(item->action_hotspot_font == kDefaultActionHotspotFont &&
               std::strcmp(kDefaultActionHotspotFont, "DARKGREEN +UNDERLINE") == 0,
           "kDefaultActionHotspotFont");
    Expect(item->url_font == kDefaultURLFont && std::strcmp(kDefaultURLFont, "BLUE +UNDERLINE") == 0,
           "kDefaultURLFont");
    Expect(item->hyperlink_font == kDefaultHyperlinkFont && std::strcmp(kDefaultHyperlinkFont, "BLUE +UNDERLINE") == 0,
           "kDefaultHyperlinkFont");
    Expect(item->highlight_font == kDefaultHighlightFont && std::strcmp(kDefaultHighlightFont, "RED +BOLD") == 0,
           "kDefaultHighlightFont");
    Expect(item->permanent_pen_font == kDefaultPermanentPenFont &&
               std::strcmp(kDefaultPermanentPenFont, "BLUE +BOLD") == 0,
           "kDefaultPermanentPenFont");
    Expect(item->popup_font == kDefaultPopUpFont && std::strcmp(kDefaultPopUpFont, "Highlight") == 0,
           "kDefaultPopUpFont");
    Expect(item->import_export_file == kDefaultImportExportFile &&
               std::strcmp(kDefaultImportExportFile, "default.cd") == 0,
           "kDefaultImportExportFile");
    Expect(suppress_messages_flag == 1, "suppress_messages_flag after an item was made");
    Expect(client_preference == 1, "client_preference after an item was made");
    delete item;
  }

  if (failures != 0) return 1;
  std::printf("Done: the 13 data objects of the installed headers read and written\n");
  return 0;
}
