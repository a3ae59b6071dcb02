// Hotspots, links and image maps of the renderer: the hotspot writer (links, pop-ups, script anchors, WikiLinks,
// file attachments), document/view/database links with their icons, and image maps for the graphics writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/api.h"
#include "platform/records/types.h"
#include "render/renderinfo.h"
#include "render/writertable.h"

struct cdrecord_info;

// Renders one hotspot from its begin record (or the CDBEGIN bracketing it) to its end; current_node is left on
// the record after the hotspot, or where the call stopped. nestedDatatype: the enclosing block's signature;
// nestingLevel: the caller's level (content renders one deeper).
NotesStatus PXMLH(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel);

// 1 when the frame target may be written as a target attribute: "_blank", "_top", "_self", "_parent" (any case),
// or a name of letters, digits, "_" and "-" that does not begin with "_" (not in an EPUB chapter).
int IsKnownFrameTarget(const render_info* ri, const char* text, size_t length);

// Writes the opening of an anchor for the link record at current_node (CDLINK2, CDLINKEXPORT2, or a CDHREF-family
// record of link type 2). withIcon: the element is completed with the link icon and "</a>"; otherwise it ends with
// '">' for the caller's content. sameNote (may be null) is set to 1 when the target is an anchor in the rendered
// note. Always 0.
NotesStatus ProcessXMLDoclink(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel, int withIcon,
                              int* sameNote);

// The built-in icon of a link_icon_used index (0 database, 1 view, 2 document, 3 anchor, 4 broken link): its path
// relative to the page as the renderer writes it ("icons/dblink.gif") and the GIF as base64 text. false for any
// other index.
bool BuiltInLinkIcon(int usedIndex, const char** relativePath, const char** base64, size_t* base64Length);

// Kinds of MakeExportFileName.
constexpr uint16_t kExportNameNoteId = 2322;
constexpr uint16_t kExportNameReplicaId = 2323;
constexpr uint16_t kExportNameViewId = 2324;
constexpr uint16_t kExportNameLinkPath = 2419;
constexpr uint16_t kExportNameLinkPath2 = 2431;
// Appends the id text or the link path of the NOTELINK to destination; *flag is set to 0.
void MakeExportFileName(const NOTELINK* link, std::string& destination, uint16_t kind, uint16_t outputKind,
                        render_info* ri, int* flag, int noSuffix);
// 1 when the link points at the note (its UNID, or the first entry of its "$KeepSent" list), else 0.
int IsKeepSentNote(NOTEHANDLE note, const NOTELINK* link);

// Writes the map element for the map record at node (or the CDBEGIN bracketing it); nothing for another record.
// Always 0.
NotesStatus WriteImageMap(render_info* ri, cdrecord_info* node, uint16_t signature, uint16_t nestingLevel);

// Text forms of the ids: a replica id "%08X%08X" (second word first), a UNID "%08X%08X%08X%08X".
std::string ReplicaIdText(const TIMEDATE& id);
std::string UnidText(const UNIVERSALNOTEID& id);

// The built-in icon of a link record (CDLINK2, CDLINKEXPORT2, or a CDHREF naming a note link) by its target: the
// file name an iCalendar description gives it ("textlink.gif" for a note link with an anchor, "doclink.gif",
// "viewlink.gif", "dblink.gif"), with the icon's GIF as base64 text in *base64 and its length (both may be null).
// Link-table indexes are read from the item's evaluation note, then its note. Null for another record or a link
// that cannot be resolved.
const char* LinkIconOfRecord(ZeltoRTItem* item, const cdrecord_info* node, const char** base64, size_t* length);

// Lists the hotspot, document link and image map writers in the writer table.
void ListHotspotWriters(RenderWriterFn* table);
