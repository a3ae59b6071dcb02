// Images of the HTML import: where the picture of an img (or v:imagedata) element comes from, the graphic records
// that hold or name it, and the image map that follows it.
#include "import/html_images.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "builders/graphic.h"
#include "builders/imagemap.h"
#include "builders/links.h"
#include "editing/alterinfo.h"
#include "import/bodywalker.h"
#include "import/csscascade.h"
#include "import/csslength.h"
#include "import/html_links.h"
#include "import/htmlimport.h"
#include "import/importnodes.h"
#include "import/mimeconvert.h"
#include "import/mimereader.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "media/attachments.h"
#include "media/graphicimport.h"
#include "media/zipstorage.h"
#include "platform/assist/imagesize.h"
#include "platform/idtable/idtable.h"
#include "platform/image/imagereader.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/gather.h"
#include "richtext/lengths.h"
#include "richtext/loader.h"
#include "richtext/editrun.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Turns one img or v:imagedata element into rich text: ConvertImage reads attributes and style
// into an ImageCall, then the first rule in Resolve that claims the address decides how the
// picture is written. Sources range from an open archive, data: text, image resources and MIME
// parts to note attachments, a graphic already in an item and, last, a URL that the record merely
// names. The order of the rules matters, since one address can fit several. Note separates a
// picture left out from an error that ends the import. An image map follows its picture, and only
// while the import has no error.
constexpr uint32_t kBorderRecordLength = 58;
constexpr WORD kDeleteWithoutStub = 0x200;
// A data: picture of at least this much text is decoded into its records as they are written.
constexpr uint32_t kDecodedInPlace = 64 * 1024;

// What one call reads of the element.
struct ImageCall {
  // ConvertImage checks these three for null and sets them before it calls a helper; the helpers
  // use them unchecked.
  alter_info* ai = nullptr;
  htmlimport_info* info = nullptr;
  htmlnode_info* element = nullptr;
  uint16_t width = 0, height = 0;
  // Given is not the same as nonzero: when the import allows zero sizes, width="0" counts as given
  // and is written as a setting, while otherwise 0 means that the page named no size.
  bool width_given = false, height_given = false;
  // The number goes into border records edited here byte by byte; border_text serves the calls
  // that take the border as text.
  uint16_t border_number = 0;
  bool border_given = false;
  std::string border_text;
  // These flags tell an attribute that is present but empty from one that is absent. Options and
  // InsertResource pass null for the absent ones.
  bool has_align = false, has_alt = false, has_hspace = false, has_vspace = false;
  std::string align, alt, hspace, vspace;  // alt in LMBCS
  // The text the rules match against. ConvertImage may shorten its leading "../", so written keeps
  // the page's own spelling for InsertUrlImage. For data: pictures handled without an archive it
  // is just the start of the address, for use in log lines.
  std::string address;
  std::string written;  // the source as the page has it
  NotesStatus status = 0;
};

const char* Prefix(const htmlimport_info* info) {
  return info->session != nullptr && info->session->product_name[0] != '\0' ? info->session->product_name
                                                                             : "HTML import";
}

void TraceLine(const ImageCall& c, const char* text) {
  if (DebugLevel > 2) LogTraceAbove(2, "%s: %s", Prefix(c.info), text);
}

bool Contains(const std::string& text, const char* what) { return FindTextNoCase(text.c_str(), what) != nullptr; }
bool StartsNoCase(const std::string& text, const char* what) {
  return NoCaseCmpN(text.c_str(), what, std::strlen(what)) == 0;
}

// The value of the last attribute of the name (case ignored); null when the element has none, "" for one written
// without a value.
const char* LastAttribute(const htmlnode_info* element, const char* name, bool* valueless = nullptr) {
  // The search goes on after a match, so with width="10" width="20" the result is "20". The
  // pointer belongs to the element. *valueless is written only on a match, so the caller presets
  // it.
  const char* found = nullptr;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    if (a->name != nullptr && NoCaseCmp(a->name, name) == 0) {
      found = a->value != nullptr ? a->value : "";
      if (valueless != nullptr) *valueless = a->value == nullptr;
    }
  }
  return found;
}

// An empty value and a missing property both return "", and *present tells them apart. The copy is
// made before the owned string is released.
std::string CssValue(htmlimport_info* info, htmlnode_info* element, const char* name, bool* present) {
  int owned = 0;
  const char* v = GetCssProperty(element, name, &owned, info->style_sheet, info->style_sheet2);
  *present = v != nullptr;
  std::string out = v != nullptr ? v : "";
  if (owned) FreeCssValue(v);
  return out;
}

// A side's size: the CSS value, else the attribute, in pixels with a default of 100.
void ReadSide(ImageCall& c, const char* name, uint16_t* side, bool* given) {
  bool present = false;
  std::string text = CssValue(c.info, c.element, name, &present);
  if (!present) {
    const char* a = LastAttribute(c.element, name);
    if (a == nullptr) return;
    text = a;
  }
  // A CSS value wins over the attribute even when it is empty. Negative results become 0. A text
  // such as "0" counts as given only when zero sizes are allowed, and "auto", which has no leading
  // digit, only if it converts to a nonzero size.
  const int16_t px = CssLengthToPixels(c.info, text.c_str(), 100);
  *side = px > 0 ? static_cast<uint16_t>(px) : 0;
  *given = (!text.empty() && text[0] >= '0' && text[0] <= '9' && c.info->allow_zero_size) || *side != 0;
}

void ReadAttributes(ImageCall& c) {
  ReadSide(c, "width", &c.width, &c.width_given);
  ReadSide(c, "height", &c.height, &c.height_given);
  if (const char* b = LastAttribute(c.element, "border")) {
    c.border_given = true;
    c.border_text = b;
    // The leading digits count: "2px" gives 2 and "none" gives 0. Out-of-range values are limited,
    // so -3 becomes 0 and 70000 becomes 65535 instead of wrapping.
    const long n = std::strtol(b, nullptr, 10);
    c.border_number = n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
  }
  if (const char* a = LastAttribute(c.element, "align")) {
    c.has_align = true;
    c.align = a;
  }
  bool valueless = false;
  if (const char* a = LastAttribute(c.element, "alt", &valueless)) {
    std::string text = a;
    // An empty or valueless alt takes the import's blank text if one is set. A missing alt never
    // gets here, so has_alt stays false for it and no alternate text is written.
    if ((text.empty() || valueless) && c.info->blank_alt_text != nullptr) text = c.info->blank_alt_text;
    c.has_alt = true;
    Utf8ToLmbcs(text.data(), text.size(), c.alt);
    if (c.alt.size() > 256) c.alt.resize(256);  // the alternate-text record holds at most 256 characters
  }
  if (const char* a = LastAttribute(c.element, "hspace")) {
    c.has_hspace = true;
    c.hspace = a;
  }
  if (const char* a = LastAttribute(c.element, "vspace")) {
    c.has_vspace = true;
    c.vspace = a;
  }
  // Alignment: the wrap of Word's v:imagedata, else the CSS float over the align attribute.
  const bool imagedata = NoCaseCmp(c.element->element, "v:imagedata") == 0;
  // A v:imagedata without align may have its wrap in a sibling. Two following nodes are examined,
  // so one node, such as white space, may stand between. A square wrap becomes "left"; a w:wrap of
  // another type ends the search without an alignment.
  if (imagedata && !c.has_align) {
    htmlnode_info* n = c.element->next;
    for (int i = 0; i < 2 && n != nullptr; ++i, n = n->next) {
      if (n->element != nullptr && NoCaseCmp(n->element, "w:wrap") == 0) {
        const char* type = GetAttributeValue(n, "type");
        if (type != nullptr && NoCaseCmp(type, "square") == 0) {
          c.has_align = true;
          c.align = "left";
        }
        break;
      }
    }
  } else {
    uint16_t found = 0;
    int owned = 0;
    // A float of left or right replaces the align attribute: align="top" with float:right ends as
    // "right". Other values, such as none, leave align as it was. An owned value is released after
    // both comparisons.
    const char* fl = StyleAttrElem(c.element, "float", nullptr, nullptr, nullptr, nullptr, nullptr, &found, 1, &owned,
                                   c.info->style_sheet, c.info->style_sheet2);
    if (fl != nullptr) {
      if (StrStrNoCase(fl, "left") != nullptr) {
        c.has_align = true;
        c.align = "left";
      } else if (StrStrNoCase(fl, "right") != nullptr) {
        c.has_align = true;
        c.align = "right";
      }
      if (owned) FreeCssValue(fl);
    }
  }
}

// The result borrows the strings of c, so it must be used while c lives and before those strings
// change. Null stands for an attribute the element lacks.
graphicoptions_info Options(const ImageCall& c) {
  graphicoptions_info o;
  o.alt_text = c.has_alt ? c.alt.c_str() : nullptr;
  o.alignment = c.has_align ? c.align.c_str() : nullptr;
  o.hspace = c.has_hspace ? c.hspace.c_str() : nullptr;
  o.vspace = c.has_vspace ? c.vspace.c_str() : nullptr;
  return o;
}

// A refusal of one picture (it is left out and the import goes on) or a failed record write (it ends the import).
NotesStatus Note(ImageCall& c, NotesStatus s) {
  // c.status holds the outcome of the latest call, a success included, and ConvertImage returns
  // it.
  c.status = s;
  if (s == 0) return 0;
  // These three codes refuse this one picture: they are logged and info->status stays clear. Other
  // errors go into info->status unless one is there already, and ConvertImage then skips the image
  // map.
  if (s == 257 || s == 259 || s == 1028) {
    LogLine(s, "%s: the image '%.200s' was left out", Prefix(c.info), c.address.c_str());
  } else if (c.info->status == 0) {
    c.info->status = s;
  }
  return s;
}

// ---- (a) a picture from its bytes ----

NotesStatus InsertPicture(ImageCall& c, uint16_t type,
                          const std::function<NotesStatus(const graphicoptions_info&, int bracket)>& write) {
  // The range test relies on the three kinds being numbered without a gap from GIF to PNG. Type 0,
  // which InsertFromBytes uses for unknown bytes, falls outside and is logged. The result is 0
  // because a picture of another kind is a skip, not an error.
  if (type < kImageTypeGIF || type > kImageTypePNG) {
    LogLine(0, "%s: the image '%.200s' is no GIF, JPEG or PNG picture and was left out", Prefix(c.info),
            c.address.substr(0, 200).c_str());
    return 0;
  }
  std::string borderSet;
  CalcBorderSetFromHTML(c.info, c.element, borderSet, 1);
  // A begin and end pair is needed only when something besides the graphic has to be held
  // together: a border, an alternate text, an alignment or spacing. The writer learns of it
  // through its bracket argument.
  const bool bracket = !borderSet.empty() || c.has_alt || c.has_align || c.has_hspace || c.has_vspace;
  if (bracket) {
    const NotesStatus s = AppendBeginNode(SIG_CD_GRAPHIC, 1, c.info);
    if (s != 0) return Note(c, s);
  }
  const graphicoptions_info o = Options(c);
  NotesStatus s = write(o, bracket ? 1 : 0);
  if (s != 0) {
    Note(c, s);
    if (!bracket) return s;
  }
  if (bracket) {
    // The border record comes after the graphic and inside the bracket. It is written also when
    // borderSet is empty and, for instance, an alternate text alone called for the bracket. After
    // a refused picture there is nothing to frame, and only the end record follows.
    if (s == 0) {
      uint8_t border[kBorderRecordLength] = {};
      le::PutU16(border, 0, SIG_CD_BORDERINFO);
      le::PutU16(border, 2, kBorderRecordLength);
      // A setting it cannot read leaves the record as it is.
      ParseBorderProperties(c.info->session, SIG_CD_BORDERINFO, border, kBorderRecordLength, borderSet.c_str(), 1);
      s = WriteImportRecord(c.ai, c.info, border, SIG_CD_BORDERINFO, kBorderRecordLength);
      if (s != 0) return Note(c, s);
    }
    // The bracket is closed even when the picture was refused, so that it never stays open.
    const NotesStatus e = AppendEndNode(SIG_CD_GRAPHIC, 1, c.info);
    if (e != 0) return Note(c, e);
  }
  return s;
}

// type 0: the kind the bytes show.
NotesStatus InsertFromBytes(ImageCall& c, const uint8_t* bytes, uint32_t length, uint16_t type) {
  // A nonzero type is taken as it stands. Otherwise the bytes are measured; null bytes or a failed
  // measurement set the type back to 0, which InsertPicture then refuses. The lambda may capture
  // by reference, since InsertPicture calls it before returning.
  if (type == 0 && (bytes == nullptr || NotesImageMeasure(bytes, length, &type, nullptr, nullptr) != 0)) type = 0;
  return InsertPicture(c, type, [&](const graphicoptions_info& o, int bracket) {
    return InsertGraphicFromBuffer(bytes, length, type, &c.ai->writer, c.width, c.height, &o, bracket);
  });
}

// ---- (b) an image resource ----

NotesStatus InsertResource(ImageCall& c, DBHANDLE db, const std::string& name, const std::string& options) {
  // The lookup works on local copies, so c keeps the sizes from the page. Without a database the
  // lookup is skipped and the page's sizes go into the record as they are.
  uint16_t w = c.width, h = c.height;
  if (db != NULLHANDLE) GetImageResourceSize(c.info->session, db, name.c_str(), nullptr, &w, &h);
  const NotesStatus s =
      BuildGraphic(3, 19, name.c_str(), options.c_str(), 0, c.ai,
                   w, h, c.has_alt ? c.alt.c_str() : nullptr, c.has_align ? c.align.c_str() : nullptr,
                   c.has_hspace ? c.hspace.c_str() : nullptr, c.has_vspace ? c.vspace.c_str() : nullptr,
                   c.border_given ? c.border_text.c_str() : nullptr);
  return Note(c, s);
}

// The size is asked for just to learn whether the resource exists; w and h are dropped. Without a
// resource database, or with an empty name, the answer is false and the calling rule passes the
// address on.
bool HasResource(ImageCall& c, const std::string& name) {
  if (c.info->db_resource_handle == NULLHANDLE || name.empty()) return false;
  uint16_t w = 0, h = 0;
  return GetImageResourceSize(c.info->session, c.info->db_resource_handle, name.c_str(), nullptr, &w, &h) == 1;
}

// The replica text comes in two forms. One with "=" is taken as finished options; a bare id such
// as ABC is wrapped as ReplicaID='ABC'. With no replica text the options stay empty.
std::string ResourceOptions(const ImageCall& c) {
  if (c.info->db_resource_replica[0] == '\0') return std::string();
  if (std::strchr(c.info->db_resource_replica, '=') != nullptr) return c.info->db_resource_replica;
  return std::string("ReplicaID='") + c.info->db_resource_replica + "'";
}

// ---- (d) the note's own attachment, (i) the address ----

void AddSizeSettings(const ImageCall& c, std::string& options, uint16_t width, uint16_t height) {
  // A zero is written only if the page gave it: width 120 with no height adds ImageWidth='120' and
  // nothing for the height. The longest setting, ImageHeight='65535' and a blank, fits easily in
  // the buffer.
  char buffer[64];
  if (width != 0 || c.width_given) {
    std::snprintf(buffer, sizeof buffer, "ImageWidth='%u' ", width);
    options += buffer;
  }
  if (height != 0 || c.height_given) {
    std::snprintf(buffer, sizeof buffer, "ImageHeight='%u' ", height);
    options += buffer;
  }
}

void AddAttributeSettings(const ImageCall& c, std::string& options) {
  if (c.has_alt) AppendQuotedOption(options, "AltText=", c.alt);
  if (c.has_hspace) AppendQuotedOption(options, "HSpace=", c.hspace);
  if (c.has_vspace) AppendQuotedOption(options, "VSpace=", c.vspace);
  if (c.border_given) AppendQuotedOption(options, "Border=", c.border_text);
}

NotesStatus InsertAttachmentLink(ImageCall& c) {
  // Resolve calls this only for an address that holds "$File", so the search cannot fail. From
  // "x/$File/a.gif/M2" the name is "a.gif": five characters for "$File", one for the separator,
  // then the text up to the next slash. An address ending in "$File" gives an empty name instead
  // of reading past its end.
  const char* file = FindTextNoCase(c.address.c_str(), "$File");
  std::string name = file[5] != '\0' ? std::string(file + 6) : std::string();
  name = name.substr(0, name.find('/'));
  std::string options;
  AddSizeSettings(c, options, c.width, c.height);
  AddAttributeSettings(c, options);
  // The option text is capped at 512 bytes. The sizes were added first, so a long alternate text
  // cannot push them out.
  if (options.size() > 512) options.resize(512);
  return Note(c, BuildURLImage(3, name.c_str(), options.c_str(), c.ai));
}

// The width the enclosing cell gives an image without one (0: none).
uint16_t CellWidth(ImageCall& c, bool* onlyChild) {
  *onlyChild = false;
  htmlnode_info* cell = nullptr;
  // Climbs to the nearest td or th. Meeting a tr or table first means the image is not in a cell
  // of that table, and the search stops, so the cell of an outer table does not lend its width.
  for (htmlnode_info* n = c.element->parent; n != nullptr; n = n->parent) {
    if (n->element == nullptr) continue;
    if (NoCaseCmp(n->element, "td") == 0 || NoCaseCmp(n->element, "th") == 0) {
      cell = n;
      break;
    }
    if (NoCaseCmp(n->element, "tr") == 0 || NoCaseCmp(n->element, "table") == 0) return 0;
  }
  if (cell == nullptr) return 0;
  // The image alone in the cell (texts of blanks apart).
  *onlyChild = c.element->parent == cell;
  for (htmlnode_info* n = cell->first_child; n != nullptr && *onlyChild; n = n->next) {
    if (n == c.element) continue;
    if (n->type == kHtmlText) {
      const char* t = NodeTextData(c.info->lexer, n);
      // The cast keeps UTF-8 bytes above 127 from being negative and passing for blanks. A
      // neighbour that is neither text nor a named element does not count as company.
      for (uint32_t i = 0; i < NodeTextLength(n); ++i)
        if (static_cast<unsigned char>(t[i]) > ' ') *onlyChild = false;
    } else if (n->element != nullptr) {
      *onlyChild = false;
    }
  }
  // The percent sign is dropped, not computed: a cell width of "50%" is read as 50, the same as
  // "50".
  auto withoutPercent = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '%'), s.end());
    return s;
  };
  long value = 0;
  // The width attribute comes before the cell's inline style, and an unreadable attribute does not
  // fall back to it. Style sheets are not consulted for the cell.
  if (const char* w = GetAttributeValue(cell, "width")) {
    value = std::strtol(withoutPercent(w).c_str(), nullptr, 10);
  } else if (const cssdeclarations_info* style = InlineStyleOf(cell)) {
    int owned = 0;
    const char* v = LookupCssDeclaration(style, "width", &owned);
    if (v != nullptr) {
      value = CssLengthToPixels(c.info, withoutPercent(v).c_str(), 0);
      if (owned) FreeCssValue(v);
    }
  }
  // Zero, negative values and those beyond 16 bits all become 0, which the caller reads as no cell
  // width.
  return value > 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

// The record names the picture and does not hold its bytes. Missing sides are filled in steps:
// first from the picture itself when the import may ask for it, then, inside a table, from the
// cell. The class and size settings depend on the result, so they are built last.
NotesStatus InsertUrlImage(ImageCall& c) {
  std::string options;
  char buffer[kPropertyStringLimit + 1];
  if (GetPropertyValue(c.info->options, "LoadType=", buffer, kPropertyStringLimit) == 1)
    AppendQuotedOption(options, "LoadType=", buffer);
  else
    options += "LoadType='Deferred' ";
  uint32_t width = c.width, height = c.height;
  // The address is measured only when a side is missing and the import permits it. W and H start
  // at 0, so a failed measurement that leaves them alone changes nothing below.
  if ((width == 0 || height == 0) && c.info->retrieve_url_images) {
    uint16_t W = 0, H = 0;
    GetImageSizeFromURL(c.address.c_str(), &W, &H);
    if (width == 0 && height == 0) {
      width = W;
      height = H;
    } else if (width == 0 && H != 0) {
      // The missing side follows the picture's own proportions: a picture of 400 by 200 with
      // height 100 gets width 400 * 100 / 200 = 200. Two 16-bit numbers multiplied fit in 32 bits,
      // the test for 0 guards the division, and the quotient is limited to 16 bits afterwards.
      width = static_cast<uint32_t>(W) * height / H;
    } else if (height == 0 && W != 0) {
      height = static_cast<uint32_t>(H) * width / W;
    }
    if (width > 0xFFFF) width = 0xFFFF;
    if (height > 0xFFFF) height = 0xFFFF;
  }
  // The picture keeps the class the page gave it (a rendering of the item writes it back, so the next import
  // reads the same class); a picture without one is marked by what the page left to the picture's own size.
  const char* pageClass = LastAttribute(c.element, "class");
  const bool ownClass = pageClass != nullptr && *pageClass != '\0';
  if (c.info->table_level > 0 && width == 0) {
    bool only = false;
    const uint16_t cell = CellWidth(c, &only);
    // A cell narrower than 100 gives its width to an image even with text beside it; a wider cell
    // does so only for an image alone in it. So 80 is used in both cases, while 300 needs the
    // image to be alone.
    if (cell != 0 && (cell < 100 || only)) {
      width = cell;
      if (height == 0) {
        // The height also takes the cell's width, so both sides are now set. The chain below
        // writes a class only while a side is 0, so NBase is not added a second time.
        height = cell;
        if (!ownClass) options += "ImageHTMLClass='NBase;' ";
      }
    }
  }
  // Without a class of its own the picture gets one that says which side the others follow: width
  // 200 alone gives WBase200, height 50 alone gives HBase50, neither gives NBase. With both sides
  // set no class is added.
  if (ownClass) {
    AppendQuotedOption(options, "ImageHTMLClass=", pageClass);
  } else if (width == 0 && height == 0) {
    options += "ImageHTMLClass='NBase;' ";
  } else if (height == 0) {
    std::snprintf(buffer, sizeof buffer, "ImageHTMLClass='WBase%u;' ", width);
    options += buffer;
  } else if (width == 0) {
    std::snprintf(buffer, sizeof buffer, "ImageHTMLClass='HBase%u;' ", height);
    options += buffer;
  }
  AddSizeSettings(c, options, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  AddAttributeSettings(c, options);
  std::string borderSet;
  CalcBorderSetFromHTML(c.info, c.element, borderSet, 0);
  options += borderSet;
  // The picture is named by the address it has from the page's own place (its file, site or base element), read
  // as the page wrote it (the editor's "../" climbs to the database only for pictures kept there).
  std::string address = c.address;
  if (!c.written.empty()) ResolveImportAddress(c.info, c.written.c_str(), &address);
  return Note(c, BuildURLImage(2, address.c_str(), options.c_str(), c.ai));
}

// ---- (e), (f), (g) attachments of notes of the image view ----

uint16_t TypeOfName(const std::string& name) { return Contains(name, ".gif") ? kImageTypeGIF : kImageTypeJPEG; }

// The first attachment of the open note as the graphic.
NotesStatus InsertFirstAttachment(ImageCall& c, DBHANDLE db, NOTEHANDLE note, const char* wanted) {
  // The buffer first carries the wanted name. If that attachment is missing, or no name was asked
  // for, it is cleared and the search runs for the note's first attachment. The name then in the
  // buffer picks both the file and the picture type. A note without attachments gives 1028, which
  // Note counts as a picture left out.
  char name[kMaxPath + 1] = {0};
  if (wanted != nullptr) std::snprintf(name, sizeof name, "%s", wanted);
  if (wanted == nullptr || FindAttachmentByName(note, name, 0, 1) == 0) {
    name[0] = '\0';
    if (FindAttachmentByName(note, name, 1, 0) == 0) return Note(c, 1028);  // nothing to show: nothing taken
  }
  const graphicoptions_info o = Options(c);
  return Note(c, InsertGraphicFromAttachment(db, note, name, TypeOfName(name), static_cast<editrun_info*>(c.ai),
                                             c.width, c.height, &o));
}

// The first note the view holds under the key (0: none); *status the lookup's.
NOTEID LookUpImageNote(ImageCall& c, DBHANDLE db, const char* view, const std::string& key, NotesStatus* status) {
  // The first id is read before the table is freed, and the table is freed even if the lookup
  // reported an error but returned a handle. A result of 0 with status 0 means that the view has
  // no such note.
  DHANDLE table = NULLHANDLE;
  *status = GetNoteIDTable(c.info->session, db, view, key.empty() ? nullptr : key.c_str(), nullptr, &table, 0);
  NOTEID id = 0;
  if (*status == 0 && table != NULLHANDLE) {
    if (!NotesScanIdTable(table, 1, &id)) id = 0;
  }
  if (table != NULLHANDLE) NotesFreeHandle(table);
  return id;
}

NotesStatus InsertImageNote(ImageCall& c, DBHANDLE db, const char* view, const std::string& key, const char* wanted) {
  NotesStatus status = 0;
  const NOTEID id = LookUpImageNote(c, db, view, key, &status);
  // A key without a note returns status 0 with nothing written, so the missing picture does not
  // count as a failure. Lookup and open errors are returned without passing through Note.
  if (status != 0 || id == 0) {
    TraceLine(c, "Resolved as note id but no note id");
    return status;
  }
  NOTEHANDLE note = NULLHANDLE;
  status = NotesOpenNote(db, id, 0, &note);
  if (status != 0) {
    TraceLine(c, "Resolved as note id but error");
    return status;
  }
  // The note is closed before it may be deleted. Deletion depends on this status: if the picture
  // could not be written, the note stays.
  const NotesStatus s = InsertFirstAttachment(c, db, note, wanted);
  NotesCloseNote(note);
  // The image note was found in the image view of its database: an upload the editor left for this import.
  if (s == 0 && !c.info->preserve_image_notes) {
    // A failed deletion is only logged. The picture is already in the rich text, so its own status
    // is what the caller gets.
    const NotesStatus d = NotesDeleteNote(db, id, kDeleteWithoutStub);
    LogLine(d, "%s: image note %X of the view '%s' deleted after its picture was taken", Prefix(c.info),
            static_cast<unsigned>(id), view);
  }
  return s;
}

// (e): a note named by its UNID gives its first attachment when the image view of the item's database holds it;
// nothing is deleted.
NotesStatus InsertNamedNote(ImageCall& c, const char* hex) {
  // A text that is no UNID returns 0 with nothing written, and so does a note whose database
  // handle cannot be had.
  uint8_t unid[16];
  if (!ParseUnid(hex, unid)) return 0;
  UNIVERSALNOTEID u;
  std::memcpy(&u, unid, sizeof u);
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NotesGetNoteHeader(c.ai->note, 0, &db);
  if (db == NULLHANDLE) return 0;
  NotesStatus status = NotesOpenNoteByUnid(db, &u, 0, &note);
  if (status != 0) {
    TraceLine(c, "Resolved as unid but unable to open");
    return status;
  }
  NOTEID id = 0;
  // The view's table lists note ids, not UNIDs, so the note has to be opened to learn its id. Its
  // attachment is read only if the view lists that id.
  NotesGetNoteHeader(note, 1, &id);
  DHANDLE table = NULLHANDLE;
  status = GetNoteIDTable(c.info->session, db, c.info->image_view, nullptr, nullptr, &table, 0);
  const bool listed = status == 0 && table != NULLHANDLE && NotesIsIdInTable(table, id);
  if (table != NULLHANDLE) NotesFreeHandle(table);
  NotesStatus s = status;
  if (listed) {
    TraceLine(c, "Resolved as local profile image");
    s = InsertFirstAttachment(c, db, note, nullptr);
  } else {
    LogLine(0, "%s: the note named by the image '%.200s' is not in the image view and was not read", Prefix(c.info),
            c.address.c_str());
  }
  NotesCloseNote(note);
  return s;
}

// ---- (h) the item's own graphic ----

bool IsBracketOf(const cdrecord_info* n, uint16_t bracket, uint16_t begun) {
  return n != nullptr && n->signature == bracket && n->length >= 6 && n->data != nullptr &&
         le::U16(n->data, 4) == begun;
}

// The records a copied graphic ends before when it has no bracket of its own.
bool EndsBracketlessGraphic(const cdrecord_info* n) {
  switch (n->signature) {
    case 0xFF85:  // text run
    case 0xFFE4:  // text run with direction
    case 0x81:    // paragraph
    case 0xAA:    // hotspot ends
    case 0xAE:
    case 0xFFF4:  // image-map element
    case 0xFF68:
      return true;
    default:
      // A begin record ends the graphic only if it opens an image-map element. Begin records of
      // other kinds are copied along with it.
      return IsBracketOf(n, SIG_CD_BEGIN, 0xFFF4);
  }
}

// The flag is needed because 0 is a real value: "baseline" gives 0 and known, while "left" gives 0
// and not known.
uint16_t VerticalAlignment(const std::string& align, bool* known) {
  *known = true;
  if (NoCaseCmp(align.c_str(), "TOP") == 0) return 2;
  if (NoCaseCmp(align.c_str(), "middle") == 0) return 1;
  if (NoCaseCmp(align.c_str(), "bottom") == 0) return 5;
  if (NoCaseCmp(align.c_str(), "baseline") == 0) return 0;
  *known = false;
  return 0;
}

// Here 0 does mean no float, so no separate flag is needed. CopyGraphic drops or omits the float
// record on 0.
uint16_t FloatValue(const std::string& align) {
  if (NoCaseCmp(align.c_str(), "left") == 0) return 1;
  if (NoCaseCmp(align.c_str(), "right") == 0) return 2;
  return 0;
}

// Twelve fixed bytes precede the text: an alternate text of 5 bytes makes a record of 17, with 17
// at offset 2 and 5 at offset 4. ReadAttributes limits the text to 256 bytes, so both numbers fit
// in 16 bits.
std::vector<uint8_t> AltTextRecord(const std::string& alt) {
  std::vector<uint8_t> r(12 + alt.size(), 0);
  le::PutU16(r.data(), 0, SIG_CD_ALTTEXT);
  le::PutU16(r.data(), 2, static_cast<uint16_t>(r.size()));
  le::PutU16(r.data(), 4, static_cast<uint16_t>(alt.size()));
  std::memcpy(r.data() + 12, alt.data(), alt.size());
  return r;
}

// A CDIDNAME holding the six texts (id, class, style, title, extra, name), padded to an even length.
std::vector<uint8_t> IdNameRecord(const std::string (&texts)[6]) {
  // The six lengths lie at offsets 4 to 14 and the texts follow from 26 on without separators, so
  // a text is found by adding up the lengths before it. One text of 11 bytes makes 37, padded to
  // 38; the padded size goes into the header.
  size_t length = 26;
  for (const std::string& t : texts) length += t.size();
  std::vector<uint8_t> r(length + (length & 1), 0);
  le::PutU16(r.data(), 0, 0xFF7A);
  le::PutU16(r.data(), 2, static_cast<uint16_t>(r.size()));
  size_t at = 26;
  for (int i = 0; i < 6; ++i) {
    le::PutU16(r.data(), 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::memcpy(r.data() + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  return r;
}

// Removes a "name=..." setting (its value quoted or up to a blank) from an attribute text.
void RemoveAttributeSetting(std::string& text, const char* name) {
  // Removing hspace= from hspace="5" vspace="2" leaves vspace="2": the quoted value and the blanks
  // after it go too. A value without its closing quote is removed to the end of the text. Only the
  // first occurrence is handled.
  const char* at = FindTextNoCase(text.c_str(), name);
  if (at == nullptr) return;
  const size_t from = static_cast<size_t>(at - text.c_str());
  size_t end = from + std::strlen(name);
  if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
    const size_t close = text.find(text[end], end + 1);
    end = close == std::string::npos ? text.size() : close + 1;
  } else {
    while (end < text.size() && text[end] != ' ') ++end;
  }
  while (end < text.size() && text[end] == ' ') ++end;
  text.erase(from, end - from);
}

void EditSpaceSetting(std::string& extra, const char* name, bool has, const std::string& value) {
  // A setting that already has the wanted value stays where it is; a different one is removed and
  // the new one appended. If the element lacks the attribute, the old setting is removed as well.
  // A value stored in single quotes does not match and is rewritten in double quotes.
  const std::string wanted = std::string(name) + "\"" + value + "\"";
  const bool there = has && FindTextNoCase(extra.c_str(), wanted.c_str()) != nullptr;
  if (!there) RemoveAttributeSetting(extra, name);
  if (has && !there) extra += wanted + " ";
}

void ApplyBorderNumber(const ImageCall& c, uint8_t* border) {
  // Number 3 puts 3 into the four words at 10 to 16 and sets style 1 only where there was none, so
  // a copied record keeps its own style. Number 0 clears the style and all four words.
  const uint16_t style = le::U16(border, 8);
  if (c.border_number != 0 && style == 0) le::PutU16(border, 8, 1);
  if (c.border_number == 0) le::PutU16(border, 8, 0);
  for (size_t at : {10, 12, 14, 16}) le::PutU16(border, at, c.border_number);
}

// Writes the graphic's records from first to last (both included) again with the element's size, alternate text,
// border, alignment and spaces, then the records the graphic lacked and the closing bracket.
NotesStatus CopyGraphic(ImageCall& c, const cdrecord_info* first, const cdrecord_info* last, bool ownBracket) {
  // The flags record which kinds of record the source already had. After the loop only the missing
  // kinds are added, so the copy does not get a second one of them.
  bool altSeen = false, borderSeen = false, alignSeen = false, floatSeen = false, idSeen = false;
  NotesStatus s = 0;
  std::string borderSet;
  CalcBorderSetFromHTML(c.info, c.element, borderSet, 1);
  // Once a write has failed, later calls do nothing. The steps below can therefore run in
  // sequence, with the status looked at when it is needed.
  auto write = [&](const uint8_t* bytes, uint16_t signature, size_t length) {
    if (s == 0) s = WriteImportRecord(c.ai, c.info, bytes, signature, static_cast<uint32_t>(length));
  };
  // ownBracket means that the source graphic had no bracket, so one is opened here. Otherwise
  // first is the source's own begin record, and the loop copies it.
  if (ownBracket) s = AppendBeginNode(SIG_CD_GRAPHIC, 1, c.info);
  for (const cdrecord_info* n = first; n != nullptr && s == 0; n = n->next) {
    // Changes are made to a copy of the record. The list may be the import's source_records, which
    // later images search again.
    std::vector<uint8_t> r(n->data, n->data + n->length);
    const uint16_t sig = n->signature;
    bool keep = true;
    if (sig == SIG_CD_GRAPHIC && r.size() >= 26) {
      // The stored size is replaced only when the element gives both sides, or when zero sizes are
      // allowed. With one side missing the graphic keeps the size it had.
      if ((c.width != 0 && c.height != 0) || c.info->allow_zero_size) {
        le::PutU16(r.data(), 6, c.width);
        le::PutU16(r.data(), 8, c.height);
        le::PutU16(r.data(), 22, c.width != 0 && c.height != 0 ? 1 : 0);
        r[24] = 2;
        r[25] |= 1;
      }
    } else if (sig == SIG_CD_ALTTEXT) {
      if (c.has_alt) {
        // The first alternate-text record is replaced and further ones are dropped, so one
        // remains. If the element has no alt, the records are copied unchanged.
        if (!altSeen) r = AltTextRecord(c.alt);
        else keep = false;
      }
      altSeen = true;
    } else if (sig == SIG_CD_BORDERINFO && r.size() >= kBorderRecordLength) {
      // The border number is applied first and the settings text after it, so the settings prevail
      // where both touch the same bytes.
      if (c.border_given) ApplyBorderNumber(c, r.data());
      // The element's border settings apply to the copied record as to an added one, so that a graphic read back
      // from its own HTML keeps its border.
      if (!borderSet.empty())
        ParseBorderProperties(c.info->session, SIG_CD_BORDERINFO, r.data(), kBorderRecordLength, borderSet.c_str(), 0);
      borderSeen = true;
    } else if (sig == 0xDF && r.size() >= 4) {
      // "middle" rewrites the value. An align that is not vertical, such as "left", drops the
      // record, since the element is now placed another way. Without align the old value stands.
      if (c.has_align) {
        bool known = false;
        const uint16_t v = VerticalAlignment(c.align, &known);
        if (known) le::PutU16(r.data(), 2, v);
        keep = known;
      }
      alignSeen = true;
    } else if (sig == 0xE0 && r.size() >= 4) {
      // A graphic that floated left and now has align="top" gets 0 here and loses its float
      // record. Without align the stored value decides, and a stored 0 is dropped too.
      if (c.has_align) le::PutU16(r.data(), 2, FloatValue(c.align));
      keep = le::U16(r.data(), 2) != 0;
      floatSeen = true;
    } else if (sig == 0xFF7A && r.size() >= 26) {
      std::string texts[6];
      size_t at = 26;
      for (int i = 0; i < 6; ++i) {
        const size_t n2 = le::U16(r.data(), 4 + 2 * i);
        // A length that would run past the record ends the reading, and the remaining texts stay
        // empty.
        if (at + n2 > r.size()) break;
        texts[i].assign(reinterpret_cast<const char*>(r.data()) + at, n2);
        at += n2;
      }
      // In a copied bracket the spacing is edited into the record that is there. When the bracket
      // is new, the record is copied untouched and the spacing goes into one of its own after the
      // loop.
      if (!ownBracket) {
        EditSpaceSetting(texts[4], "hspace=", c.has_hspace, c.hspace);
        EditSpaceSetting(texts[4], "vspace=", c.has_vspace, c.vspace);
        r = IdNameRecord(texts);
      }
      idSeen = true;
    }
    if (n == last && !ownBracket) break;  // the bracket's CDEND follows the added records
    if (keep) write(r.data(), sig, n->length == r.size() ? n->length : r.size());
    if (n == last) break;
  }
  if (s != 0) return Note(c, s);
  if (c.has_alt && !altSeen) {
    const std::vector<uint8_t> r = AltTextRecord(c.alt);
    write(r.data(), SIG_CD_ALTTEXT, r.size());
  }
  if (!borderSeen && (c.border_given || !borderSet.empty())) {
    uint8_t border[kBorderRecordLength] = {};
    le::PutU16(border, 0, SIG_CD_BORDERINFO);
    le::PutU16(border, 2, kBorderRecordLength);
    if (c.border_given) ApplyBorderNumber(c, border);
    ParseBorderProperties(c.info->session, SIG_CD_BORDERINFO, border, kBorderRecordLength, borderSet.c_str(), 0);
    write(border, SIG_CD_BORDERINFO, kBorderRecordLength);
  }
  // One align text serves two kinds of record: "middle" gives vertical value 1 and no float, while
  // "left" gives float 1 and no vertical value. At most one of the two is added.
  bool known = false;
  const uint16_t vertical = c.has_align ? VerticalAlignment(c.align, &known) : 0;
  if (!alignSeen && known) {
    uint8_t r[4] = {0xDF, 4, 0, 0};
    le::PutU16(r, 2, vertical);
    write(r, 0xDF, 4);
  }
  const bool wantsId = c.has_hspace || c.has_vspace;
  auto writeId = [&]() {
    std::string texts[6];
    if (c.has_hspace) texts[4] += "hspace='" + c.hspace + "' ";
    if (c.has_vspace) texts[4] += "vspace='" + c.vspace + "'";
    const std::vector<uint8_t> r = IdNameRecord(texts);
    write(r.data(), 0xFF7A, r.size());
  };
  // If a copied bracket had an id record, the spacing is already in it, so a new record is needed
  // only when none was seen. A new bracket gets its own whenever the element has spacing.
  if (!ownBracket && !idSeen && wantsId) writeId();
  if (ownBracket && wantsId) writeId();
  const uint16_t fl = c.has_align ? FloatValue(c.align) : 0;
  if (!floatSeen && fl != 0) {
    uint8_t r[4] = {0xE0, 4, 0, 0};
    le::PutU16(r, 2, fl);
    write(r, 0xE0, 4);
  }
  // The end record must come last, or the added records would lie outside the bracket. A copied
  // bracket ends with the source's own end record, which the loop held back.
  if (s == 0) s = ownBracket ? AppendEndNode(SIG_CD_GRAPHIC, 1, c.info)
                             : WriteImportRecord(c.ai, c.info, last->data, last->signature, last->length);
  return Note(c, s);
}

// The graphic of the item (or of the note and field the address names) whose key "item/segment.offset?" the
// address holds, copied with the element's settings. False when none matched.
bool CopyItemGraphic(ImageCall& c) {
  htmlimport_info* info = c.info;
  const std::string& a = c.address;
  // The search starts from the records of the item being imported. An address that names another
  // note or field replaces them with a list loaded from there, and a note that cannot be opened
  // leaves no list, so the key is not matched against the wrong item.
  cdlist_info* list = info->source_records;
  NOTEHANDLE other = NULLHANDLE;
  cdlist_info* loaded = nullptr;
  ZeltoRTItem* item = ItemOfRun(c.ai);
  std::string field;  // the loaded list borrows it
  const char* zero = FindTextNoCase(a.c_str(), "/0/");
  if (zero != nullptr && (info->base_pathname[0] == '\0' || Contains(a, info->base_pathname)) && item != nullptr) {
    const std::string rest(zero + 3);
    uint8_t unid[16];
    // After "/0/" the address must read as 32 hex digits, a slash at position 32, and the field
    // name from 33 to the next slash. An address of another shape is matched against the import's
    // own records.
    const size_t slash = rest.find('/', 33);
    if (rest.size() > 33 && rest[32] == '/' && ParseUnid(rest.c_str(), unid) && slash != std::string::npos) {
      field = rest.substr(33, slash - 33);
      ORIGINATORID own{};
      NotesGetNoteHeader(c.ai->note, 2, &own);
      // An originator id begins with the 16 bytes of the note's UNID, hence the comparison of that
      // length. Note and field must both match for the list at hand to serve; otherwise the named
      // field is loaded.
      const bool sameNote = std::memcmp(&own, unid, 16) == 0;
      const bool sameField = c.ai->item_name != nullptr && NoCaseCmp(field.c_str(), c.ai->item_name) == 0;
      if (!field.empty() && !(sameNote && sameField)) {
        DBHANDLE db = NULLHANDLE;
        NotesGetNoteHeader(c.ai->note, 0, &db);
        UNIVERSALNOTEID u;
        std::memcpy(&u, unid, sizeof u);
        if (db != NULLHANDLE && NotesOpenNoteByUnid(db, &u, 0, &other) == 0) {
          loaded = LoadRecordList(item, 0, other, field.c_str());
          list = loaded;
        } else {
          list = nullptr;
        }
      }
    }
  }
  bool done = false;
  const cdrecord_info* graphic = nullptr;
  if (list != nullptr) {
    TraceLine(c, "Looking for graphic record #1");
    const char* itemName = list->item_name != nullptr ? list->item_name : "";
    for (const cdrecord_info* n = list->first; n != nullptr && graphic == nullptr; n = n->next) {
      uint32_t offset = 0;
      uint16_t segment = 0;
      if (n->signature == SIG_CD_GRAPHIC && n->extra != nullptr) {
        offset = static_cast<const cdgraphicpos_info*>(n->extra)->offset;
        segment = static_cast<const cdgraphicpos_info*>(n->extra)->segment;
      } else if (n->signature == 0x95 && n->extra != nullptr) {
        offset = static_cast<const cdbitmappos_info*>(n->extra)->offset;
        segment = static_cast<const cdbitmappos_info*>(n->extra)->segment;
      } else {
        continue;
      }
      char key[400];
      // Segment 1 and offset 44 of the item Body give "Body/1.2c?", compared without regard to
      // case. The closing "?" keeps offset 2c from matching an address that names 2c4.
      std::snprintf(key, sizeof key, "%s/%u.%x?", itemName, segment, offset);
      if (FindTextNoCase(a.c_str(), key) == nullptr) continue;
      // The key may belong to a 0x95 record that follows its graphic, so the walk goes back to the
      // graphic record. If there is none, the search continues with the next record.
      const cdrecord_info* g = n;
      while (g != nullptr && g->signature != SIG_CD_GRAPHIC) g = g->previous;
      graphic = g;
    }
  }
  if (graphic != nullptr) {
    done = true;
    const cdrecord_info* begin = graphic->previous;
    if (IsBracketOf(begin, SIG_CD_BEGIN, SIG_CD_GRAPHIC)) {
      const cdrecord_info* end = graphic;
      while (end != nullptr && !IsBracketOf(end, SIG_CD_END, SIG_CD_GRAPHIC)) end = end->next;
      // A begin record without its end cannot be copied as a unit. The result is then false, and
      // Resolve goes on to the later rules.
      if (end != nullptr) {
        TraceLine(c, "Looking for graphic record #3");
        CopyGraphic(c, begin, end, false);
      } else {
        done = false;
      }
    } else {
      TraceLine(c, "Looking for graphic record #4");
      // Without a bracket the graphic reaches up to the first record that belongs to other
      // content, or to the end of the list. CopyGraphic gives it a bracket of its own.
      const cdrecord_info* last = graphic;
      while (last->next != nullptr && !EndsBracketlessGraphic(last->next)) last = last->next;
      CopyGraphic(c, graphic, last, true);
    }
  }
  // The graphic points into the loaded list, so the list is released only after the copy, and the
  // note it was loaded from is closed after that.
  if (loaded != nullptr) DestroyRecordList(info->session, loaded);
  if (other != NULLHANDLE) NotesCloseNote(other);
  if (DebugLevel > 2) LogTraceAbove(2, "%s: Resolved another way #4 found=%s", Prefix(info), done ? "True" : "False");
  return done;
}

// ---- the image map ----

void ConvertImageMap(ImageCall& c, const char* usemap) {
  // Only a map of the same document is used: "#nav" looks for a map element named nav. An address
  // without a leading "#" writes nothing.
  if (usemap == nullptr || usemap[0] != '#' || c.info->document == nullptr) return;
  htmlnode_info* map =
      FindElementByAttribute(c.info, c.info->document->first_child, "map", "name", usemap + 1, 0);
  if (map == nullptr) return;
  auto isArea = [](const htmlnode_info* n) {
    return n->element != nullptr && NoCaseCmp(n->element, "area") == 0;
  };
  // This must accept exactly the areas that the loop below writes. If the two differed, the last
  // flag could fall on an area that is skipped, or on several.
  auto usable = [&](const htmlnode_info* n) {
    const char* href = GetAttributeValue(n, "href");
    return isArea(n) && href != nullptr && IsKeptLinkAddress(href);
  };
  bool first = true;
  for (htmlnode_info* area = map->first_child; area != nullptr && c.info->status == 0; area = area->next) {
    if (!isArea(area)) continue;
    const char* href = GetAttributeValue(area, "href");
    if (href == nullptr) continue;  // a click script is no hotspot of this system
    if (!IsKeptLinkAddress(href)) {
      LogLine(0, "%s: the image-map address '%.200s' is not a link address this system keeps; the area was left out",
              Prefix(c.info), href);
      continue;
    }
    // The last flag is found by looking ahead for another usable area. With a usable, a skipped
    // and a usable area the flags are first for the one and last for the other; a single area
    // carries both.
    bool last = true;
    for (htmlnode_info* n = area->next; n != nullptr; n = n->next)
      if (usable(n)) last = false;
    const char* options = c.info->options != nullptr ? c.info->options : "";
    // An area is a link: its address leads where the page's links lead.
    std::string address = href;
    ResolveImportAddress(c.info, href, &address);
    const NotesStatus s = BuildImageMapHotspots(
        GetAttributeValue(area, "shape") != nullptr ? GetAttributeValue(area, "shape") : "rect",
        GetAttributeValue(area, "coords"), address.c_str(), GetAttributeValue(area, "id"),
        GetAttributeValue(area, "target"),
        first ? 1 : 0, last ? 1 : 0, options, static_cast<uint32_t>(std::strlen(options)), c.ai);
    // Cleared only once an area has been passed to the builder, so skipped areas at the start do
    // not use up the first flag.
    first = false;
    Note(c, s);
  }
}

// ---- the sources ----

bool HasLinkIcon(const std::string& a) {
  for (const char* icon : {"icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif", "icons/textlink.gif",
                           "cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink", "cid:_a_textlink"})
    if (Contains(a, icon)) return true;
  return false;
}

// An open hotspot alone is not enough: the image must also be a direct child of the a element. An
// image in a span inside the link does not count.
bool InsideLink(const ImageCall& c) {
  return c.info->anchor_hotspot_open && c.element->parent != nullptr && c.element->parent->element != nullptr &&
         NoCaseCmp(c.element->parent->element, "a") == 0;
}

// Rules 4 to 10: an image resource named by the address. True when one was taken (or the address asked for none).
bool ResolveResource(ImageCall& c) {
  // True means that the address is claimed, even if writing failed; the outcome is then in
  // c.status. A rule whose resource is not in the database lets the address fall through to the
  // next one.
  const std::string& a = c.address;
  htmlimport_info* info = c.info;
  const DBHANDLE db = info->db_resource_handle;
  if (InsideLink(c) && Contains(a, "/icons/fileatt.gif") && info->resolve_local_resources &&
      HasResource(c, "icons/fileatt.gif")) {
    TraceLine(c, "Inside second condition");
    InsertResource(c, db, "icons/fileatt.gif", ResourceOptions(c));
    return true;
  }
  if (InsideLink(c) && (Contains(a, "/icons/fileattsm.gif") || Contains(a, "/icons/vwicn005.gif")) &&
      info->resolve_local_resources && HasResource(c, "icons/fileattsm.gif")) {
    TraceLine(c, "Inside third condition");
    // If the link already has an image, the address is still claimed but nothing is written, so
    // the link does not get a second one.
    if (!info->anchor_has_image) InsertResource(c, db, "icons/fileattsm.gif", ResourceOptions(c));
    return true;
  }
  if (db != NULLHANDLE && info->db_resource_path != nullptr && info->db_resource_path[0] != '\0') {
    const char* at = FindTextNoCase(a.c_str(), info->db_resource_path);
    if (at != nullptr) {
      // Skips the path and one separator: with the path "res.nsf", "/res.nsf/logo.gif" leaves
      // "logo.gif". The comparison with the size covers an address that ends with the path, where
      // substr would throw or give an empty name.
      const size_t after = static_cast<size_t>(at - a.c_str()) + std::strlen(info->db_resource_path) + 1;
      if (after < a.size() && HasResource(c, a.substr(after))) {
        TraceLine(c, "Inside third and a half condition");
        InsertResource(c, db, a.substr(after), ResourceOptions(c));
        return true;
      }
    }
  }
  const char* prefix = info->local_resource_prefix;
  if (info->resolve_local_resources && prefix != nullptr && prefix[0] != '\0') {
    const char* at = FindTextNoCase(a.c_str(), prefix);
    if (at != nullptr) {
      // The name is tried in two readings. With the prefix "/img/", "/img/a.gif" is looked up
      // first as "img/a.gif" and then as "a.gif"; the first one the database holds is used.
      const std::string fromSecond(at + 1);
      const std::string afterPrefix(at + std::strlen(prefix));
      const std::string* found = HasResource(c, fromSecond) ? &fromSecond
                                 : HasResource(c, afterPrefix) ? &afterPrefix
                                                               : nullptr;
      if (found != nullptr) {
        TraceLine(c, "Inside fourth condition");
        InsertResource(c, db, *found, ResourceOptions(c));
        return true;
      }
    }
  }
  // The address must be a slash, the base path, a slash and the name. The second slash keeps the
  // base "x.nsf" from matching "x.nsfold", and a first pair of slashes, which would name another
  // host, is excluded.
  if (info->resolve_local_resources && a.size() > 1 && a[0] == '/' && a[1] != '/' &&
      Contains(a, "OpenImageResource") && info->base_pathname[0] != '\0' &&
      NoCaseCmpN(a.c_str() + 1, info->base_pathname, std::strlen(info->base_pathname)) == 0 &&
      a[1 + std::strlen(info->base_pathname)] == '/') {
    std::string name = a.substr(2 + std::strlen(info->base_pathname));
    if (HasResource(c, name)) {
      TraceLine(c, "Inside fifth condition");
      InsertResource(c, db, name, ResourceOptions(c));
      return true;
    }
  }
  // This form is read by position: the replica id takes characters 3 to 18 and the name starts at
  // 24, with five characters such as ".nsf/" between. The length test ensures that the name is not
  // empty.
  if (StartsNoCase(a, "/__") && Contains(a, "OpenImageResource") && a.size() > 24) {
    TraceLine(c, "Inside fifth plus condition");
    char options[64];
    std::snprintf(options, sizeof options, "ReplicaID='%.16s'", a.c_str() + 3);
    // The resource database itself (by its replica id, or none: a reference our renderer wrote without one) gives
    // the picture's own size.
    DBHANDLE own = NULLHANDLE;
    if (db != NULLHANDLE) {
      // A replica id is written with its high half first, hence Innards[1] before Innards[0].
      NotesReplicaInfo replica{};
      char text[20] = "";
      if (NotesGetReplicaInfo(db, &replica) == 0)
        std::snprintf(text, sizeof text, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
      if (NoCaseCmpN(a.c_str() + 3, text, 16) == 0 || a.compare(3, 16, "0000000000000000") == 0) own = db;
    }
    InsertResource(c, own, a.substr(24), options);
    return true;
  }
  if (info->editor_lists && c.has_alt && a.size() > 4 && a.compare(0, 4, "cid:") == 0) {
    const std::string name = a.substr(4);
    // The alternate text carries the source here: for "cid:logo.gif" it must start with "logo.gif"
    // and later hold " from __". The marker is 8 characters long, so the id is the 16 characters
    // from there on, of at least 20 that must follow.
    const size_t from = c.alt.find(" from __");
    if (c.alt.compare(0, name.size(), name) == 0 && from != std::string::npos && c.alt.size() - from - 8 >= 20) {
      char options[64];
      std::snprintf(options, sizeof options, "ReplicaID='%.16s'", c.alt.c_str() + from + 8);
      // The text described the source rather than the picture, so it must not be stored as
      // alternate text.
      c.has_alt = false;
      InsertResource(c, NULLHANDLE, name, options);
      return true;
    }
  }
  return false;
}

// Rule 11: a picture of the editor's own html directory.
void InsertEditorFile(ImageCall& c) {
  TraceLine(c, "Inside sixth minus a bit condition");
  // Only a plain relative remainder is joined to the directory: no "..", no backslash, no empty part.
  const std::string rest = c.address.substr(1);
  if (rest.find("..") != std::string::npos || rest.find('\\') != std::string::npos ||
      rest.find("//") != std::string::npos || rest.find(':') != std::string::npos) {
    LogLine(0, "%s: the editor image '%.200s' does not name a file of the editor's directory", Prefix(c.info),
            c.address.c_str());
    return;
  }
  char directory[kMaxPath + 1] = {0};
  NotesGetProgramDirectory(directory);
  if (directory[0] == '\0') std::snprintf(directory, sizeof directory, "%s", "\\notes\\duderu\\");
  const size_t n = std::strlen(directory);
  const bool slash = n > 0 && (directory[n - 1] == '/' || directory[n - 1] == '\\');
  // The address begins with a slash, so it joins "html" directly; the program directory gets a
  // separator only if it lacks one.
  std::string path = std::string(directory) + (slash ? "" : "/") + "data/duderu/html" + c.address;
  struct stat st {};
  // A missing file, or a name that is a directory, ends the rule with nothing written and no
  // error.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string borderSet;
  CalcBorderSetFromHTML(c.info, c.element, borderSet, 1);
  graphicoptions_info o = Options(c);
  // The address takes the place of the alternate text that Options took from the element. The
  // pointers set here borrow from c and borderSet, which both outlive the insertion below.
  o.alt_text = c.address.c_str();
  o.border = c.border_given ? c.border_text.c_str() : nullptr;
  o.border_style = borderSet.empty() ? nullptr : borderSet.c_str();
  const uint16_t type = Contains(c.address, ".gif") ? kImageTypeGIF : Contains(c.address, ".png") ? kImageTypePNG
                                                                                                  : kImageTypeJPEG;
  Note(c, InsertGraphicFromFile(path.c_str(), type, &c.ai->writer, c.width, c.height, &o));
}

void InsertDataImage(ImageCall& c, const char* address) {
  // "image/" in the heading before the first comma (the picture's megabytes are not searched for it), else anywhere.
  const char* comma = std::strchr(address, ',');
  const std::string heading(address, comma != nullptr ? static_cast<size_t>(comma - address) : 0);
  const char* inHeading = FindTextNoCase(heading.c_str(), "image/");
  const char* image = inHeading != nullptr ? address + (inHeading - heading.c_str()) : FindTextNoCase(address, "image/");
  if (image == nullptr) return;
  // The comma is sought again from "image/" on, because the second search may have found that text
  // beyond the first comma. Without a comma there is no picture text, and nothing is written.
  comma = std::strchr(image, ',');
  if (comma == nullptr) return;
  const char* text = comma + 1;
  uint32_t size = 0;
  // The length counts characters of text. At the limit of 65536 they stand for about 48 KB of
  // picture.
  const uint32_t length = Base64TextLength(text, &size);
  if (length >= kDecodedInPlace) {
    // A large picture is decoded straight into its records, never held whole.
    base64picture_info picture;
    // An unreadable or empty picture is skipped with no record written and no error noted.
    if (!ReadBase64Picture(text, length, size, &picture) || picture.size == 0) return;
    InsertPicture(c, picture.type, [&](const graphicoptions_info& o, int bracket) {
      return InsertGraphicFromBase64(picture, picture.type, &c.ai->writer, c.width, c.height, &o, bracket);
    });
    return;
  }
  // Four characters hold three bytes, and the extra three make room for an incomplete last group:
  // 10 characters reserve 10 / 4 * 3 + 3 = 9 bytes for the 7 they can hold.
  const size_t capacity = static_cast<size_t>(length) / 4 * 3 + 3;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[capacity]);  // written before it is read
  if (bytes == nullptr) {
    // The allocation returns null instead of throwing, so a lack of memory becomes a status. Note
    // does not count 263 among the refusals of one picture, so it ends the import.
    Note(c, 263);
    return;
  }
  const uint32_t n = Base64Decode(text, bytes.get(), length, static_cast<uint32_t>(capacity));
  if (n == 0) return;
  // Type 0 makes the bytes tell the kind, whatever the heading named.
  InsertFromBytes(c, bytes.get(), n, 0);
}

bool InsertArchiveEntry(ImageCall& c) {
  zipstorage* zip = c.info->session != nullptr && c.info->session->globals != nullptr
                        ? c.info->session->globals->archive
                        : nullptr;
  // False lets the later rules try the address: no archive is open, the address is a web address,
  // or no entry has that name. Once an entry is found the address is claimed, even if its data
  // cannot be read.
  if (zip == nullptr || StartsNoCase(c.address, "http:") || StartsNoCase(c.address, "https:")) return false;
  // ZipFindEntry takes a writable text, so it gets a copy and c.address stays intact for the rules
  // and log lines that follow.
  std::string path = c.address;
  zipentry_info* entry = ZipFindEntry(zip, path.data());
  if (entry == nullptr) return false;
  if (ZipReadEntry(zip, entry, 0) == 2 || GetZipEntryData(entry) == nullptr) {
    LogLine(0, "%s: the archive entry '%.200s' could not be read", Prefix(c.info), c.address.c_str());
    return true;
  }
  InsertFromBytes(c, GetZipEntryData(entry), entry->length, 0);
  return true;
}

void Resolve(ImageCall& c) {
  htmlimport_info* info = c.info;
  const std::string& a = c.address;
  // The archive comes first because its entries can have names that a later rule would claim.
  // ConvertImage deals with data: addresses itself when no archive is open, so the next test
  // serves the case with one.
  if (InsertArchiveEntry(c)) return;
  if (StartsNoCase(a, "data:")) {
    InsertDataImage(c, a.c_str());
    return;
  }
  // This has to precede the resource rules, or the link's icon could be stored as a picture inside
  // the link.
  if (InsideLink(c) && HasLinkIcon(a)) {
    TraceLine(c, "Inside first condition");
    return;
  }
  if (ResolveResource(c)) return;
  if (StartsNoCase(a, "/ckeditor/") && (Contains(a, ".gif") || Contains(a, ".jpg") || Contains(a, ".jpeg"))) {
    InsertEditorFile(c);
    return;
  }
  // An absolute local path is never read: imported HTML does not choose files of this machine.
  // A "cid:" address names an inline picture of the MIME message being imported; one naming a link's own icon
  // ("_a_doclink") writes nothing.
  const inlineimage_info* images = StartsNoCase(a, "cid:") ? ImportInlineImages(c.ai) : nullptr;
  if (images != nullptr) {
    if (DebugLevel > 2) LogTraceAbove(2, "%s: Possible image packets to match '%s'", Prefix(info), a.c_str());
    TraceLine(c, "cid condition");
    if (StartsNoCase(a, "cid:_a_") && a.find('.') == std::string::npos) return;
    // Once the message has inline pictures, a "cid:" address ends here, found or not. Its name is
    // good for no other source.
    const inlineimage_info* image = FindInlineImage(images, a.c_str());
    // The bytes tell the kind (the part's heading may name another); a part that is no picture is left out.
    if (image != nullptr && image->data != nullptr && image->length != 0)
      InsertFromBytes(c, image->data, image->length, 0);
    return;
  }
  // Without inline pictures a link's icon still writes nothing: "cid:_a_doclink" has no dot and
  // stops here, while a name with a dot goes on to the rules below.
  if (StartsNoCase(a, "cid:")) {
    if (DebugLevel > 2) LogTraceAbove(2, "%s: No image packets to match '%s'", Prefix(info), a.c_str());
    if (StartsNoCase(a, "cid:_a_") && a.find('.') == std::string::npos) return;
  }
  // An address with "FieldElemFormat" names a graphic inside an item, not an attachment, and is
  // left for CopyItemGraphic further down.
  if (Contains(a, "$File") && Contains(a, "?OpenElement") && !Contains(a, "FieldElemFormat")) {
    TraceLine(c, "Resolved another way #1");
    InsertAttachmentLink(c);
    return;
  }
  if (info->anchor_hotspot_open && !StartsNoCase(a, "0/") && Contains(a, "/M1.")) return;
  const bool picture = Contains(a, ".gif") || Contains(a, ".jp");
  const char* file = FindTextNoCase(a.c_str(), "$File");
  if (file != nullptr && picture && info->base_pathname[0] != '\0') {
    const size_t at = static_cast<size_t>(file - a.c_str());
    // The 36 characters before "$File" are "/0/", 32 hex digits and a slash. The id therefore
    // starts 33 characters before "$File".
    if (at >= 36 && a.compare(at - 36, 3, "/0/") == 0) {
      TraceLine(c, "Resolved as unid");
      const std::string hex = a.substr(at - 33, 32);
      const NotesStatus s = InsertNamedNote(c, hex.c_str());
      // Failures to look up or open the note did not pass through Note, so they are put into
      // c.status here. They do not reach info->status, and the import goes on.
      if (s != 0 && c.status == 0) c.status = s;
      return;
    }
  }
  if (info->image_view[0] != '\0' && file != nullptr && picture) {
    const char* view = FindTextNoCase(a.c_str(), info->image_view);
    const bool resourceDb = info->db_resource_path != nullptr && info->db_resource_path[0] != '\0';
    if (view != nullptr && (resourceDb || info->base_pathname[0] != '\0')) {
      // If the view's name first occurs after "$File", it is part of the file name and gives no
      // key. The status is set without Note, so this case leaves no log line.
      if (view > file) {
        c.status = 257;
        return;
      }
      // The key: after the view name and one character, up to the "/" before "$File".
      const char* keyStart = view + std::strlen(info->image_view) + 1;
      // With the view "images", "/images/ABC/$File/a.gif" gives "ABC/", and the slash is dropped
      // next. The comparison prevents a reversed range when "$File" follows the view's name
      // directly.
      std::string key = keyStart < file ? std::string(keyStart, file) : std::string();
      if (!key.empty() && key.back() == '/') key.pop_back();
      if (key.size() > 31) key.resize(31);
      if (resourceDb) {
        TraceLine(c, "Resolved as local db resource image");
        const NotesStatus s = InsertImageNote(c, info->db_resource_handle, "$DQIV", key, nullptr);
        if (s != 0 && c.status == 0) c.status = s;
      } else {
        TraceLine(c, "Resolved as local image");
        DBHANDLE db = NULLHANDLE;
        NotesGetNoteHeader(c.ai->note, 0, &db);
        // In the item's own database the attachment is asked for by the name after "/$File/", or
        // as icon.gif if the address ends there. InsertFirstAttachment falls back to the note's
        // first attachment if that name is missing.
        const char* after = FindTextNoCase(a.c_str(), "/$File/");
        std::string wanted = after != nullptr ? std::string(after + 7) : std::string();
        if (wanted.empty()) wanted = "icon.gif";
        const NotesStatus s = InsertImageNote(c, db, info->image_view, key, wanted.c_str());
        if (s != 0 && c.status == 0) c.status = s;
      }
      return;
    }
  }
  // If no record matches the key, the address is not lost: it goes on and may still be written as
  // a URL image.
  if (Contains(a, "?OpenElement") && Contains(a, "FieldElemFormat") && CopyItemGraphic(c)) return;
  if (!IsAllowedLinkAddress(a.c_str())) {
    // A script or local-file address is no picture to show: the picture's text takes its place.
    LogLine(0, "%s: the picture '%.200s' was left out: its address scheme is not allowed", Prefix(info), a.c_str());
    if (c.has_alt && !c.alt.empty())
      Note(c, AppendTextRunNode(c.alt.data(), static_cast<uint32_t>(c.alt.size()), ImportTextHeader(c.ai), info));
    return;
  }
  InsertUrlImage(c);
}

}  // namespace

NotesStatus ConvertImage(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  (void)depth;
  if (ai == nullptr || info == nullptr || element == nullptr || element->element == nullptr) return 0;
  ImageCall c;
  c.ai = ai;
  c.info = info;
  c.element = element;
  ReadAttributes(c);
  const char* src = LastAttribute(element, "src");
  const char* start = src != nullptr ? src : "";
  while (*start == ' ' || *start == '\n' || *start == '\r' || *start == '\t') ++start;
  // An image without a source writes nothing, and its image map is left out as well.
  if (*start == '\0') return 0;
  const bool archiveOpen =
      info->session != nullptr && info->session->globals != nullptr && info->session->globals->archive != nullptr;
  if (!archiveOpen && NoCaseCmpN(start, "data:", 5) == 0) {
    // A picture's bytes, often megabytes of them: decoded where they stand (the address kept is their heading).
    const char* comma = std::strchr(start, ',');
    c.address.assign(start, comma != nullptr && comma - start < 200 ? static_cast<size_t>(comma - start + 1) : 200);
    RefreshDebugLevel();
    if (DebugLevel > 2) LogTraceAbove(2, "%s: Resolving image address '%.300s'", Prefix(info), c.address.c_str());
    InsertDataImage(c, start);
    if (info->status == 0) ConvertImageMap(c, LastAttribute(element, "usemap"));
    return c.status;
  }
  c.address = start;
  c.written = start;
  if ((info->import_flags & 1) != 0 && !archiveOpen) {
    // One slash is kept: "../../x.gif" and "../x.gif" both become "/x.gif". The longer form is
    // tested first, since it also begins with the shorter one.
    if (c.address.compare(0, 6, "../../") == 0) c.address.erase(0, 5);
    else if (c.address.compare(0, 3, "../") == 0) c.address.erase(0, 2);
  }
  RefreshDebugLevel();
  if (DebugLevel > 2) LogTraceAbove(2, "%s: Resolving image address '%.300s'", Prefix(info), c.address.c_str());
  Resolve(c);
  // The map comes after the picture's records. It is converted also when the picture was left out,
  // because such a refusal does not set info->status.
  if (info->status == 0) ConvertImageMap(c, LastAttribute(element, "usemap"));
  return c.status;
}

// The children are walked whatever became of the picture. The status can be dropped, since an
// error that ends the import is kept in info->status.
int ImportImageEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth) {
  ConvertImage(ai, info, element, depth);
  return kWalkChildren;
}
