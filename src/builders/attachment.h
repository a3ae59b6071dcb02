// File attachments shown as the editor shows them: the file attached to the note, and a file hotspot whose face is
// the file's icon with its name drawn below (or the built-in icon followed by the name as text).
#pragma once

#include <cstdint>
#include <string>

#include "platform/api.h"

struct editrun_info;

// The built-in icon: a GIF89a picture of 23 x 32 pixels, 180 bytes.
constexpr uint16_t kBuiltInIconWidth = 23;
constexpr uint16_t kBuiltInIconHeight = 32;
constexpr uint32_t kBuiltInIconLength = 180;
extern const uint8_t kBuiltInIcon[kBuiltInIconLength];

// Attaches the disk file at path to the run's note under attachmentName (unless "AlreadyAttached=Yes"), then
// writes the file hotspot: CDBEGIN, CDHOTSPOTBEGIN (type 4, "name\0display\0", signed unless "Sign=" says
// otherwise and the platform signs), the icon, the "UseText=" text, CDHOTSPOTEND and CDEND. displayName null:
// the part of the path after its last "/" or "\". Icon by "UseGraphic=": absent, the drawn icon ("FileIcon=",
// "IconFont=", "IconPtSize=" and notes.ini), and the built-in icon with " - <display name>" when it cannot be drawn
// or inserted; present and empty, no icon; an image file, converted by the editor import filter of its extension
// (none found: no icon). A failed conversion sets the chunk's own error 20014 (unless one is set) and closes the
// hotspot before its status is returned.
// Returns 0, the attach failure (logged, nothing written), or the status of the first failing write.
NotesStatus BuildAttachmentHotspot(const char* path, const char* attachmentName, const char* displayName,
                                   uint32_t iconFlag, const char* options, editrun_info* ai);

// The drawn attachment icon of a display name (LMBCS) with the name as its caption, inserted as a GIF graphic
// through the run's writer: the custom picture of "FileIcon=" (an image resource), else of the image resource
// "custom/fileicon/<extension>.gif", the caption font of "IconFont=", "IconPtSize=" and notes.ini. 0 when it was
// drawn and inserted; else the status (263 without a work block; the drawer's or the graphic writer's status).
NotesStatus WriteAttachmentIcon(editrun_info* ai, const std::string& display, uint32_t iconFlag, const char* options);

// Insertion entry of 2812 (AppendFileAttachment): str1 the path, str2 an optional name, N1 the icon flag, the
// session's current options. The name is made unique as "Att<n><extension>" (n from 0 to 999) when the note
// already holds it; 1028 when every such name is taken, or when the path or name gives no file name.
NotesStatus InsertAttachmentEntry(editrun_info* ai);
