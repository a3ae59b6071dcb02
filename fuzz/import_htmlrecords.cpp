// HTML into rich-text records: outside bytes imported through ZeltoRTChunk::AppendHTML into the "Body" of a stored
// note, saved, and read back from the store. The first input byte picks a set of import options; the rest is the
// HTML text.
//
// Oracles (a broken one aborts):
// - an import that answers 0 leaves an item that the loader reads whole (no damaged or cut record);
// - every CDBEGIN has its CDEND (same object signature, properly nested) and nothing is left open;
// - the letters and digits of the item's text runs (read back to UTF-8) are the letters and digits of the document's
//   body text, in order (script, style sheet and title text left out); separators may differ, since paragraphs, line
//   breaks and blanks between runs are the import's to place. Where a cell spans rows or columns its content sits
//   in the last slot it covers, so there the letters are compared as a multiset; a document in which a collapsible
//   section was recognised is left out of this check (the header's text becomes the section's title);
// - links: every address a URL link stores (its CDHREF and its hotspot) has an allowed scheme (never "javascript:",
//   "data:", "file:" ...); named anchors, link records and file hotspots hold what their lengths say; a document
//   with a Notes link by replica id or with a file hotspot is left out of the letters check (a link text equal to
//   the doclink text is dropped by design; a file hotspot's icon, captioned with the link's text, replaces it);
//   the captions of a table are the table's setting, not text, and are left out of the document's letters with the
//   fields and pictures in them, as that setting holds text only (the captions of a table without rows, which makes
//   no table, are content where the table stood); an input's
//   value counts as text at its place (it becomes an edit control holding it), and so does the alternate text of a
//   picture whose address has a refused scheme (the picture is left out for it); in an in-page link ("#name") with
//   text, whose text is written whole where the link starts, both follow the link's text, as its pictures do; the
//   picture an in-page link without text stands on (the first one in it) is replaced by the link and leaves no text;
// - pictures: an image header of GIF, JPEG or PNG followed by exactly its segments, their bytes adding up to its
//   size and beginning with that type's signature; alternate texts within their records;
// - form fields: each edit-control hotspot holds its control record;
// - an import that fails leaves the note as it was (no "Body" item).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "chunk/rtchunki.h"
#include "fuzz_store.h"
#include "import/html_links.h"
#include "import/htmlimport.h"
#include "import/treequery.h"
#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"

namespace {

const uint8_t* g_input = nullptr;
constexpr int kConvertedTableLevels = 9;  // tables nested deeper are walked as plain content
size_t g_size = 0;

[[noreturn]] void Broken(const char* what, const std::string& detail = "") {
  std::string input;
  for (size_t i = 0; i < g_size; ++i) {
    char hex[8];
    const uint8_t c = g_input[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') input += static_cast<char>(c);
    else input += (std::snprintf(hex, sizeof hex, "\\x%02x", c), hex);
  }
  std::fprintf(stderr, "HTML import broken: %s\n%s\ninput: %s\n", what, detail.c_str(), input.c_str());
  std::abort();
}

constexpr const char* kOptions[] = {
    nullptr,
    "BasePtSize=14 H2Fmt=20 Size3=9",
    "SuppressBlackBackground=Yes CellBorder='2N1x' CellColor='#ff0000'",
    "TitleField=Subject StoreMetaData=1",
    "FCKeditor=1 IconPtSize=8",
    "CharEncoding=latin1",
    "BlankAltString=Yes AllowZeroSize=Yes",
    "DisableSectionRecognition=1",
    "BasePathname=db.nsf ImageView=$DQIV",
    "ResolveDoclinks=No AutoAttachFiles=No",
};

struct Fixture {
  fuzzkit::NoteStore store{"htmlrecords"};
  NOTEID id = 0;
  Fixture() {
    NotesSetItemText(store.note, "Subject", "fuzz", 4);
    if (NotesUpdateNote(store.note, 0) != 0) Broken("cannot save the note");
    NotesGetNoteHeader(store.note, 1, &id);
    NotesCloseNote(store.note);
    store.note = NULLHANDLE;
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// The letters and digits of UTF-8 text (ASCII ones; other characters are separators here).
void KeepAlnum(const char* text, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  }
}

void KeepLmbcsAlnum(const uint8_t* text, size_t length, std::string& out) {
  while (length > 0) {
    const uint16_t part = static_cast<uint16_t>(length > 8000 ? 8000 : length);
    // Never split a character: LMBCS group bytes lead (below 0x20), so cut before a trailing group byte.
    uint16_t take = part;
    if (take < length)
      while (take > 1 && text[take - 1] < 0x20 && text[take - 1] != 0) --take;
    std::vector<char> utf8(take * 4u + 4u);
    uint16_t got = static_cast<uint16_t>(utf8.size() > 0xFFFF ? 0xFFFF : utf8.size());
    NotesTranslateText(kTranslateToNative, text, take, utf8.data(), &got);
    KeepAlnum(utf8.data(), got, out);
    text += take;
    length -= take;
  }
}

// Whether a node follows a body element (the parser leaves text after a closed body there; the import writes it,
// as a browser shows it).
bool AfterBody(const htmlnode_info* n) {
  for (const htmlnode_info* a = n; a != nullptr && a->parent != nullptr; a = a->parent)
    for (const htmlnode_info* s = a->prev; s != nullptr; s = s->prev)
      if (s->element != nullptr && s->tag == kTagBody) return true;
  return false;
}

bool InBody(const htmlnode_info* n) {
  bool body = AfterBody(n);
  for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent) {
    if (p->element == nullptr) continue;
    if (p->tag == kTagBody) body = true;
    if (p->tag == kTagScript || p->tag == kTagHead || p->tag == kTagTitle || p->tag == kTagStyle) return false;
  }
  return body;
}

// The stored pictures: an image header of a known type followed by exactly its segments, whose bytes add up to its
// size and begin with that type's signature.
struct PictureCheck {
  bool open = false;
  uint16_t type = 0;
  uint32_t size = 0, segments = 0, seen = 0;
  std::vector<uint8_t> bytes;

  void Record(const cdrecord_info* r) {
    const uint8_t* d = r->data;
    auto u16 = [&](uint32_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); };
    auto u32 = [&](uint32_t at) { return static_cast<uint32_t>(u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16)); };
    if (open && r->signature != SIG_CD_IMAGESEGMENT) Broken("a picture without all its segments");
    if (r->signature == SIG_CD_IMAGEHEADER) {
      if (r->length < 28) Broken("a short image header");
      type = u16(6);
      size = u32(12);
      segments = u32(16);
      if (type < kImageGIF || type > kImagePNG) Broken("a picture of no known type", std::to_string(type));
      if (segments == 0 || size == 0) Broken("an empty picture");
      open = true;
      seen = 0;
      bytes.clear();
    } else if (r->signature == SIG_CD_IMAGESEGMENT) {
      if (!open) Broken("an image segment without its header");
      if (r->length < 10 || 10u + u16(6) > r->length) Broken("an image segment longer than its record");
      if (bytes.size() < 8) bytes.insert(bytes.end(), d + 10, d + 10 + u16(6));
      if (u16(6) > size) Broken("segments beyond the picture's size");
      size -= u16(6);
      if (++seen == segments) {
        if (size != 0) Broken("segments short of the picture's size");
        static const std::string kMagic[] = {"GIF8", "\xFF\xD8\xFF", "\x89PNG"};
        const std::string& magic = kMagic[type - 1];
        if (bytes.size() < magic.size() || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0)
          Broken("a picture whose bytes are not of its type");
        open = false;
      }
    } else if (r->signature == SIG_CD_ALTTEXT && (r->length < 12 || 12u + u16(4) > r->length)) {
      Broken("an alternate text longer than its record");
    }
  }
};

// A form field: a hotspot of the edit-control kind holds its control record before it ends.
struct FieldCheck {
  bool open = false, control = false;
  void Record(const cdrecord_info* r) {
    if (r->signature == SIG_CD_HOTSPOTBEGIN && r->length >= 6 && (r->data[4] | (r->data[5] << 8)) == 28) {
      open = true;
      control = false;
    } else if (open && r->signature == SIG_CD_EMBEDDEDCTL) {
      if (r->length < 36) Broken("a short edit control");
      control = true;
    } else if (open && (r->signature == SIG_CD_HOTSPOTEND || r->signature == SIG_CD_V4HOTSPOTEND)) {
      if (!control) Broken("a form field without its edit control");
      open = false;
    }
  }
};

bool IsElement(const htmlnode_info* n, const char* name) {
  return n->element != nullptr && strcasecmp(n->element, name) == 0;
}

// Whether a table has a row of its own (directly or in a row group); one without rows makes no table.
bool HasRows(const htmlnode_info* table) {
  for (const htmlnode_info* c = table->first_child; c != nullptr; c = c->next) {
    if (IsElement(c, "tr")) return true;
    if (IsElement(c, "thead") || IsElement(c, "tbody") || IsElement(c, "tfoot"))
      for (const htmlnode_info* r = c->first_child; r != nullptr; r = r->next)
        if (IsElement(r, "tr")) return true;
  }
  return false;
}

// The attribute's last value, as the import reads a picture's attributes.
const char* LastValue(const htmlnode_info* element, const char* name, bool* valueless) {
  const char* found = nullptr;
  for (const htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    if (a->name != nullptr && strcasecmp(a->name, name) == 0) {
      found = a->value != nullptr ? a->value : "";
      *valueless = a->value == nullptr;
    }
  }
  return found;
}

// The text a picture leaves in its place: a picture whose address has a refused scheme is left out for its
// alternate text (the blank-alt text where that is empty). Null when the picture leaves no text.
const char* PictureText(const htmlnode_info* img, const char* blankAlt) {
  bool valueless = false;
  const char* src = LastValue(img, "src", &valueless);
  if (src == nullptr) return nullptr;
  while (*src == ' ' || *src == '\n' || *src == '\r' || *src == '\t') ++src;
  if (*src == '\0' || strncasecmp(src, "data:", 5) == 0 || IsAllowedLinkAddress(src)) return nullptr;
  if (strncasecmp(src, "cid:_a_", 7) == 0 && std::strchr(src, '.') == nullptr) return nullptr;
  const char* alt = LastValue(img, "alt", &valueless);
  if (alt == nullptr) return nullptr;
  if ((alt[0] == '\0' || valueless) && blankAlt != nullptr) alt = blankAlt;
  return alt;
}

// Whether the node lies in a caption of a converted table (one with rows, within the converted levels): the
// table's setting, which holds the caption's text only.
bool InTableCaption(const htmlnode_info* n) {
  bool caption = false;
  int tables = 0;
  for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent) {
    if (p->element == nullptr) continue;
    if (p->tag == kTagTable) ++tables;
    if (p->tag == kTagCaption && p->parent != nullptr && p->parent->tag == kTagTable && HasRows(p->parent))
      caption = true;
  }
  return caption && tables <= kConvertedTableLevels;
}

bool Within(const htmlnode_info* n, const htmlnode_info* top) {
  for (const htmlnode_info* p = n; p != nullptr; p = p->parent)
    if (p == top) return true;
  return false;
}

// An in-page link ("#name") with content, not inside another link.
bool InPageLink(const htmlnode_info* n) {
  if (n->element == nullptr || n->tag != kTagA || n->first_child == nullptr) return false;
  bool valueless = false;
  const char* href = LastValue(n, "href", &valueless);
  if (href == nullptr || href[0] != '#') return false;
  for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent)
    if (p->element != nullptr && p->tag == kTagA && LastValue(p, "href", &valueless) != nullptr) return false;
  return true;
}

bool HoldsText(const htmlnode_info* n) {
  for (const htmlnode_info* t = NextNodeInTree(n, n); t != nullptr; t = NextNodeInTree(t, n))
    if (t->type == kHtmlText && NodeTextLength(t) != 0) return true;
  return false;
}

// The first picture below an element, null for none.
const htmlnode_info* PictureBelow(const htmlnode_info* n) {
  for (const htmlnode_info* t = NextNodeInTree(n, n); t != nullptr; t = NextNodeInTree(t, n))
    if (t->element != nullptr && t->tag == kTagImg) return t;
  return nullptr;
}

// The body text of the document as the import parses it (the same parse words).
bool BodyText(const std::string& html, const char* words, const char* blankAlt, std::string& out,
              bool* longAlt) {
  htmlimport_info* info = NewHtmlImportInfo(Shared().store.session);
  const bool parsed =
      ParseHtmlBuffer(html.data(), static_cast<uint32_t>(html.size()), words, 1, info, nullptr) == 0 &&
      info->document != nullptr;
  bool body = false;
  // An in-page link with text is written whole where it starts: what its pictures and fields leave follows that
  // text. One without text stands on its first picture: that picture leaves nothing.
  const htmlnode_info* link = nullptr;
  const htmlnode_info* linkPicture = nullptr;
  std::string afterLink;
  if (parsed) {
    for (htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, nullptr)) {
      if (link != nullptr && !Within(n, link)) {
        out += afterLink;
        afterLink.clear();
        link = nullptr;
      }
      if (link == nullptr && InPageLink(n) && InBody(n)) {
        if (HoldsText(n)) link = n;
        else linkPicture = PictureBelow(n);
      }
      if (n == linkPicture) continue;
      std::string& placed = link != nullptr ? afterLink : out;
      // An input is an edit control holding its value, at its place.
      if (n->element != nullptr && n->tag == kTagInput && InBody(n)) {
        if (InTableCaption(n)) continue;
        if (const char* value = GetAttributeValue(n, "value")) KeepAlnum(value, std::strlen(value), placed);
        continue;
      }
      if (n->element != nullptr && n->tag == kTagImg && InBody(n)) {
        if (InTableCaption(n)) continue;
        if (const char* alt = PictureText(n, blankAlt)) {
          if (std::strlen(alt) > 200) *longAlt = true;  // cut to its record's size: not compared
          KeepAlnum(alt, std::strlen(alt), placed);
        }
        continue;
      }
      if (n->type != kHtmlText) continue;
      bool inBody = AfterBody(n), hidden = false;
      for (const htmlnode_info* p = n->parent; p != nullptr; p = p->parent) {
        if (p->element == nullptr) continue;
        if (p->tag == kTagBody) inBody = true;
        if (p->tag == kTagScript || p->tag == kTagHead || p->tag == kTagTitle) hidden = true;
        if (p->tag == kTagStyle) {
          const char* type = GetAttributeValue(p, "type");
          if (type == nullptr || type[0] == '\0' || strcasecmp(type, "text/css") == 0) hidden = true;
        }
      }
      // A converted table keeps its caption as its own setting, not as text.
      if (InTableCaption(n)) hidden = true;
      if (!inBody || hidden) continue;
      body = true;
      KeepAlnum(NodeTextData(info->lexer, n), NodeTextLength(n), out);
    }
    out += afterLink;
  }
  FreeHtmlImportInfo(info);
  return parsed && body;
}

// Whether a CDEND naming `end` closes a CDBEGIN naming `begin`: the same record, or a hotspot's end record.
bool Closes(uint16_t end, uint16_t begin) {
  if (end == begin) return true;
  return (begin == SIG_CD_V4HOTSPOTBEGIN && end == SIG_CD_V4HOTSPOTEND) ||
         (begin == SIG_CD_HOTSPOTBEGIN && end == SIG_CD_HOTSPOTEND) ||
         (begin == SIG_CD_V5HOTSPOTBEGIN && end == SIG_CD_V5HOTSPOTEND);
}

// The link records: URL addresses no script runs from, lengths within their records.
void CheckLinkRecord(const cdrecord_info* r) {
  const uint8_t* d = r->data;
  const uint32_t n = r->length;
  auto u16 = [&](uint32_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); };
  if (r->signature == SIG_CD_HREF && n >= 26 && u16(8) == 1) {
    if (26u + u16(12) > n) Broken("a link address longer than its record");
    const std::string url(reinterpret_cast<const char*>(d + 26), u16(12));
    if (!IsKeptLinkAddress(url.c_str())) Broken("a link to an address of a refused scheme", url);
  } else if (r->signature == SIG_CD_V4HOTSPOTBEGIN && n >= 12 && u16(4) == kHotspotLink &&
             (d[6] | (d[7] << 8) | (d[8] << 16) | (static_cast<uint32_t>(d[9]) << 24)) == 0x1008) {
    if (12u + u16(10) > n) Broken("a hotspot text longer than its record");
    const std::string url(reinterpret_cast<const char*>(d + 12), strnlen(reinterpret_cast<const char*>(d + 12), u16(10)));
    if (!IsKeptLinkAddress(url.c_str())) Broken("a URL hotspot of a refused scheme", url);
  } else if (r->signature == SIG_CD_ANCHOR && (n < 10 || 10u + u16(4) > n)) {
    Broken("a named anchor longer than its record");
  } else if (r->signature == SIG_CD_HOTSPOTBEGIN && (n < 12 || 12u + u16(10) > n)) {
    Broken("a file hotspot longer than its record");
  } else if (r->signature == SIG_CD_LINKEXPORT2 && n < 44) {
    Broken("a short link record");
  }
}

bool HasReplicaLink(const std::string& html) {
  return strcasestr(html.c_str(), "notes:") != nullptr || html.find("__") != std::string::npos;
}

bool HasSpans(const std::string& html) {
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("rowspan") != std::string::npos || lower.find("colspan") != std::string::npos;
}

}  // namespace

// The parser itself loses a few blocks on some malformed input (inside libtidy, out of this library's reach).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libtidy.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  g_input = data;
  g_size = size;
  const char* options = kOptions[data[0] % (sizeof kOptions / sizeof kOptions[0])];
  const std::string html(reinterpret_cast<const char*>(data + 1), size - 1);
  if (html.find('\0') != std::string::npos) return 0;
  Fixture& f = Shared();
  const std::string file = "htmlrecords.nsf";

  // A note without a "Body".
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenNote(f.store.db, f.id, 0, &note) != 0) Broken("cannot open the note");
  NotesDeleteItem(note, "Body");
  NotesUpdateNote(note, 0);
  NotesCloseNote(note);

  // The import.
  auto* item = new ZeltoRTItem(f.store.session);
  NotesStatus status = item->Connect(nullptr, file.c_str(), f.id, "Body", 1, nullptr);
  if (status != 0) Broken("cannot connect the item");
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) Broken("no chunk");
  status = chunk->AppendHTML("INLINE", html.c_str(), options);
  NotesStatus saved = status == 0 ? item->Save() : 0;
  delete item;
  if (saved != 0) Broken("the imported item was not saved");

  // Read back.
  if (NotesOpenNote(f.store.db, f.id, 0, &note) != 0) Broken("cannot reopen the note");
  const bool hasBody = NotesGetItemInfo(note, "Body", nullptr, nullptr, nullptr, nullptr) == 0;
  if (status != 0) {
    NotesCloseNote(note);
    if (hasBody) Broken("a failed import changed the note");
    return 0;
  }
  auto* reader = new ZeltoRTItem(f.store.session);
  cdlist_info* list = hasBody ? LoadRecordList(reader, 0, note, "Body") : nullptr;
  if (hasBody && list == nullptr) Broken("the item does not load");
  std::string itemText;
  bool section = false;
  if (list != nullptr) {
    if (list->load_status != 0) Broken("a damaged record", std::to_string(list->load_status));
    std::vector<uint16_t> open;
    PictureCheck pictures;
    FieldCheck fields;
    for (const cdrecord_info* r = list->first; r != nullptr; r = r->next) {
      if (r->signature == SIG_CD_BEGIN || r->signature == SIG_CD_END) {
        if (r->length < 6) Broken("a short bracket record");
        const uint16_t object = static_cast<uint16_t>(r->data[4] | (r->data[5] << 8));
        if (r->signature == SIG_CD_BEGIN) {
          open.push_back(object);
        } else {
          if (open.empty() || !Closes(object, open.back())) Broken("a CDEND without its CDBEGIN");
          open.pop_back();
        }
      } else if ((r->signature == SIG_CD_TEXT || r->signature == SIG_CD_BIDI_TEXT) && r->length > 8) {
        KeepLmbcsAlnum(r->data + 8, r->length - 8, itemText);
      } else if (r->signature == SIG_CD_BAR) {
        section = true;
      }
      CheckLinkRecord(r);
      pictures.Record(r);
      fields.Record(r);
      // A file hotspot's drawn icon takes the place of the link's content (its text becomes the icon's caption).
      if (r->signature == SIG_CD_HOTSPOTBEGIN) section = true;
    }
    if (!open.empty()) Broken("a CDBEGIN without its CDEND");
    if (pictures.open) Broken("a picture without all its segments");
    if (fields.open) Broken("a form field not ended");
    DestroyRecordList(f.store.session, list);
  }
  delete reader;
  NotesCloseNote(note);

  // A recognised section takes its title from the header's text by its own rules (what the header holds besides is
  // not walked): the letters are compared only where no section was made.
  if (section || HasReplicaLink(html)) return 0;
  std::string bodyText;
  const bool latin1 = options != nullptr && std::strstr(options, "CharEncoding=latin1") != nullptr;
  const char* blankAlt = options != nullptr && std::strstr(options, "BlankAltString=Yes") != nullptr ? "Yes" : nullptr;
  bool longAlt = false;
  if (!BodyText(html, latin1 ? "indent CharEncoding=latin1" : "indent", blankAlt, bodyText, &longAlt) || longAlt)
    return 0;
  // A cell spanning rows or columns keeps its content in the last slot it covers, after the cells of the rows it
  // spans: there the letters are compared as a multiset.
  if (HasSpans(html)) {
    std::sort(bodyText.begin(), bodyText.end());
    std::sort(itemText.begin(), itemText.end());
  }
  if (bodyText != itemText) Broken("the words differ", bodyText + "\n" + itemText);
  return 0;
}
