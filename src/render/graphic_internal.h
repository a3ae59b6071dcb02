// The state of one picture that the graphics writer and the picture-file stages share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "media/imagechain.h"

struct cdrecord_info;

namespace graphic_detail {

struct picture_info {
  cdrecord_info* graphic = nullptr;        // the CDGRAPHIC
  cdrecord_info* image_header = nullptr;
  cdrecord_info* bitmap_header = nullptr;
  cdrecord_info* storage_link = nullptr;
  cdrecord_info* id_name = nullptr;
  cdrecord_info* alt_text = nullptr;
  cdrecord_info* caption = nullptr;
  cdrecord_info* float_record = nullptr;
  cdrecord_info* valign = nullptr;
  cdrecord_info* map = nullptr;
  cdrecord_info* border = nullptr;
  cdrecord_info* resource = nullptr;       // the first resource reference of class image
  uint16_t image_type = 1;
  std::string extra;                       // processed extra attributes
  bool has_extra = false;
  bool source_open = false;
  bool handled = false;
  bool height_written = false;
  bool width_written = false;
  bool border_seen = false;
  bool border_attribute = false;           // a border attribute is on the element
  bool alt_present = false;                // an alternate text counts for the generated ones
  bool alt_written = false;                // an alt attribute is on the element
  std::string style;
  NotesStatus status = NOERROR;
  std::string unid;                        // 32 digits
  uint16_t segment = 0;                    // computed position of the CDGRAPHIC
  uint32_t offset = 0;
  std::string db_path;                     // relative database path ("/" separators)
};

// Type words by image type.
const char* ExtensionWord(uint16_t type);   // gif png jpg
const char* DataWord(uint16_t type);        // gif png jpeg
const char* UpperWord(uint16_t type);       // GIF PNG JPEG

// The URL directory prefix: "file://" for a drive-letter directory, else "".
std::string FileUrlPrefix(const render_info* ri);
// The URL directory and "/" when it is not empty.
std::string UrlDirectoryWithSlash(const render_info* ri);
// "?OpenImageResource" or the option's text.
std::string OpenResourceText(const render_info* ri);

// A name as one path component: separators, drive prefixes, leading dots and control characters replaced by "_";
// an empty result becomes "_".
std::string SafeComponent(const std::string& name);

// Appends the source value (attribute-escaped) and its closing quote.
void PutSource(render_info* ri, picture_info& pic, const std::string& url);
// Opens the source attribute when it is not open yet.
void OpenSource(render_info* ri, picture_info& pic);

// The server URL of the default handling.
void ServerUrlSource(render_info* ri, picture_info& pic);

// Writing stages of picture files and image resources. Each ends with the closing quote of the source and marks
// the picture handled; 263 ends the writer.
NotesStatus ImageResourceStage(render_info* ri, picture_info& pic);
NotesStatus SavedFileSource(render_info* ri, picture_info& pic);
NotesStatus NewResourceSource(render_info* ri, picture_info& pic);

}  // namespace graphic_detail
