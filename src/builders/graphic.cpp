// Image-resource graphics, cell background images and URL images (see graphic.h).
#include "builders/graphic.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "builders/links.h"
#include "builders/recordplan.h"
#include "builders/hooks.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "session/colors.h"
#include "session/lsxsessi.h"

using builders::Option;
using builders::RecordPlan;
using builders::BuilderItem;
using builders::kRecordRefused;

namespace {

constexpr uint16_t kResourceClassImage = 19;
constexpr uint16_t kResourceClassFile = 8;
constexpr uint16_t kResourceTypeStored = 6;
constexpr uint32_t kResourceFlagFileHint = 0x0008;
constexpr size_t kResourceFixed = sizeof(CDHREF);  // 26
constexpr uint8_t kGraphicVersion = 2;
constexpr uint8_t kGraphicDestPixels = 0x01;
constexpr uint8_t kGraphicSpansLines = 0x02;
constexpr uint16_t kDefaultImageSide = 100;
constexpr NotesStatus kNotBuilt = 257;  // the engine's merge is not registered

// Reads leading decimal digits and keeps the low 16 bits: "100%" gives 100, text without a number
// gives 0, and 65537 gives 1.
uint16_t Word(const char* text) { return static_cast<uint16_t>(std::strtol(text, nullptr, 10)); }

// The resource record: flags, type, class, the name's length, the file hint, the replica slot (unless left out)
// and the name. "FilePath=" adds the file hint and its flag (and, when asked, class 8); "ReplicaID=" of exactly 16
// hexadecimal digits fills the slot.
void AddResource(RecordPlan& plan, uint16_t signature, uint16_t type, uint16_t resourceClass, const std::string& name,
                 const char* options, bool fileClassWithPath, bool replicaSlot) {
  Option path, replica;
  const bool hasPath = path.ReadNonEmpty(options, "FilePath=");
  const std::string hint = hasPath ? path.text : "";
  std::vector<uint8_t>& r = plan.Add(signature, kResourceFixed);
  // This pointer is good only until the first insert below, which may move the vector's storage.
  // All fixed fields are therefore filled in before the hint, slot and name are appended.
  uint8_t* p = r.data();
  le::PutU32(p, 4, hasPath ? kResourceFlagFileHint : 0);
  le::PutU16(p, 8, type);
  le::PutU16(p, 10, hasPath && fileClassWithPath ? kResourceClassFile : resourceClass);
  le::PutU16(p, 12, static_cast<uint16_t>(name.size() > 0xFFFF ? 0xFFFF : name.size()));
  le::PutU16(p, 16, static_cast<uint16_t>(hint.size()));
  r.insert(r.end(), hint.begin(), hint.end());
  if (replicaSlot) {
    uint8_t slot[8] = {};
    // Sixteen digits fill the eight bytes. A parse that fails part way may have written some of
    // them, so the slot is cleared again. With the slot and without a hint, the name "logo.gif"
    // makes a record of 26 + 8 + 8 = 42 bytes.
    if (replica.Read(options, "ReplicaID=") && std::strlen(replica.text) == 16 && !ParseReplica(replica.text, slot))
      std::memset(slot, 0, sizeof slot);
    r.insert(r.end(), slot, slot + 8);
  }
  r.insert(r.end(), name.begin(), name.end());
}

NotesStatus BuildCellBackground(uint16_t type, uint16_t resourceClass, const std::string& name, const char* options,
                                editrun_info* ai) {
  RecordPlan plan;
  Option storage, repeat;
  // The option's presence alone decides, not its value. It overrides the caller's type and class
  // and leaves the replica slot out of the record.
  if (storage.Read(options, "BackgroundStorage="))
    AddResource(plan, SIG_CD_TABLECELL_HREF2, kResourceTypeStored, kResourceClassFile, name, options, false, false);
  else
    AddResource(plan, SIG_CD_TABLECELL_HREF2, type, resourceClass, name, options, false, true);
  // Tiling is the default, and it also stays when "Repeat=" holds a word not in the table.
  uint8_t mode = 4;
  if (repeat.Read(options, "Repeat=")) {
    static const struct {
      const char* word;
      uint8_t mode;
    } kModes[] = {{"REPEAT_O", 1}, {"REPEAT_V", 2}, {"REPEAT_H", 3}, {"TILE", 4}, {"SIZE_TO", 5}, {"CENTER", 6}};
    for (const auto& m : kModes)
      if (StartsNoCase(repeat.text, m.word)) {
        mode = m.mode;
        break;
      }
  }
  plan.Add(SIG_CD_CELLBACKGROUNDDATA, sizeof(CDCELLBACKGROUNDDATA))[4] = mode;
  return plan.Write(&ai->writer);
}

constexpr size_t kCaptionFixed = 28;

// The character right after the key, whatever it is, serves as the quote, and the value runs to
// its next occurrence. So ImageHTMLTitle="it's" gives it's whole. The value is cleared first and
// stays empty on every failure, which AddImageAttributes relies on, as it does not look at the
// result.
bool FindQuotedValue(const char* options, const char* key, std::string* value) {
  value->clear();
  const char* at = FindTextNoCase(options, key);
  if (at == nullptr) return false;
  const char* open = at + std::strlen(key);
  if (*open == '\0') return false;
  const char* close = std::strchr(open + 1, *open);
  if (close == nullptr || close == open + 1) return false;
  value->assign(open + 1, close);
  return true;
}

void AddAltText(RecordPlan& plan, const std::string& text) {
  // Empty text adds no record at all, so callers need not test for it.
  if (text.empty()) return;
  std::vector<uint8_t>& r = plan.AddWithText(SIG_CD_ALTTEXT, sizeof(CDALTTEXT), text);
  le::PutU16(r.data(), 4, static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()));
}

// Without a non-empty "Caption=" nothing is added, and the position and font options have no
// effect. The record holds the text length at 4, the position at 6, the font at 7 and the colour
// from 11 on, with the text after the fixed 28 bytes.
void AddCaption(RecordPlan& plan, const char* options, editrun_info* ai) {
  Option caption, position, font;
  if (!caption.ReadNonEmpty(options, "Caption=")) return;
  const std::string text = caption.text;
  std::vector<uint8_t>& r = plan.AddWithText(SIG_CD_CAPTION, kCaptionFixed, text);
  uint8_t* p = r.data();
  le::PutU16(p, 4, static_cast<uint16_t>(text.size()));
  if (position.Read(options, "CaptionPosition=")) {
    if (StartsNoCase(position.text, "Center")) p[6] = 1;
    else if (StartsNoCase(position.text, "Bottom")) p[6] = 0;
  }
  FONTID id{};
  // The font that stands when "CaptionFont=" is missing or does not parse; a font text that parses
  // changes this one.
  id.PointSize = 10;
  le::PutU16(p, 11, 0x0008);
  if (font.Read(options, "CaptionFont=") &&
      ParseFontString(font.text, nullptr, BuilderItem(ai), ai->fontspec, ai->fontspec_flags) == 0) {
    uint32_t colour = 0;
    uint16_t colourFlags = 0;
    ApplyFontSpec(&id, &colour, &colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
    // A font may name its colour by palette number only. The first 16 numbers are turned into a
    // colour value here, unless the text already gave one that is not 0.
    if (id.Color < 16 && colour == 0) colour = palette_colors[id.Color];
    le::PutU16(p, 11, 0x0001);
    // The lowest byte goes first: a colour of 0x332211 is stored as 0x11, 0x22, 0x33.
    p[13] = static_cast<uint8_t>(colour);
    p[14] = static_cast<uint8_t>(colour >> 8);
    p[15] = static_cast<uint8_t>(colour >> 16);
    p[16] = 0;
  }
  le::Store(p, 7, id);
}

// Adds one record at most. Side words and the WRAP family give a CDFLOAT; the ALIGN family and
// WRAP_AROUND give a CDVERTICALALIGN; any other word gives nothing. With plainWords, words such as
// "left" or "middle" count too. BuildGraphic allows them, BuildURLImage does not.
void AddWrap(RecordPlan& plan, const char* word, bool plainWords) {
  if (word == nullptr || word[0] == '\0') return;
  const bool plainSide = plainWords && (EqualsNoCase(word, "left") || EqualsNoCase(word, "right"));
  auto contains = [&](const char* part) { return plainWords && FindTextNoCase(word, part) != nullptr; };
  // WRAP_AROUND also begins with WRAP, so it has to be excluded here to reach the alignment branch
  // below.
  if (plainSide || (StartsNoCase(word, "WRAP") && !StartsNoCase(word, "WRAP_AROUND"))) {
    // A WRAP word that names neither side still adds the record, with mode 0.
    uint16_t mode = 0;
    if (StartsNoCase(word, "WRAP_FLOAT_LEFT") || EqualsNoCase(word, "left")) mode = 1;
    else if (StartsNoCase(word, "WRAP_FLOAT_RIGHT") || EqualsNoCase(word, "right")) mode = 2;
    // The mode is at offset 2 in this record and in the alignment record, where the records above
    // hold their first field at 4 or later.
    le::PutU16(plan.Add(SIG_CD_FLOAT, sizeof(CDFLOAT)).data(), 2, mode);
    return;
  }
  if (StartsNoCase(word, "ALIGN") || StartsNoCase(word, "WRAP_AROUND") || contains("top") || contains("middle") ||
      contains("bottom")) {
    uint16_t mode = 0;
    if (StartsNoCase(word, "ALIGN_TOP") || StartsNoCase(word, "WRAP_AROUND") || contains("top")) mode = 2;
    else if (StartsNoCase(word, "ALIGN_CENTER") || contains("middle")) mode = 1;
    else if (StartsNoCase(word, "ALIGN_BOTTOM") || contains("bottom")) mode = 5;
    le::PutU16(plan.Add(SIG_CD_VERTICALALIGN, sizeof(CDVERTICALALIGN)).data(), 2, mode);
  }
}

void AddImageAttributes(RecordPlan& plan, const char* options, const char* hspace, const char* vspace) {
  const bool spaces = hspace != nullptr || vspace != nullptr;
  // Either spacing argument is enough to add the record, even when the options hold no "ImageHTML"
  // text.
  if (FindTextNoCase(options, "ImageHTML") == nullptr && !spaces) return;
  // Record order: id, class, style, title, extra, name.
  static const char* const kKeys[6] = {"ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
                                       "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
  std::string values[6];
  for (int i = 0; i < 6; ++i) FindQuotedValue(options, kKeys[i], &values[i]);
  // Spacing is used only when "ImageHTMLOther=" gave nothing, so explicit attributes win. An
  // hspace of 5 alone gives "hspace='5' ".
  if (values[4].empty() && spaces) {
    if (hspace != nullptr) values[4] += "hspace='" + std::string(hspace) + "' ";
    if (vspace != nullptr) values[4] += "vspace='" + std::string(vspace) + "' ";
  }
  std::vector<uint8_t>& r = plan.Add(SIG_CD_IDNAME, sizeof(CDIDNAME));
  for (int i = 0; i < 6; ++i) {
    // The six lengths stand at 4, 6, 8, 10, 12 and 14, and the texts follow in the same order. The
    // data pointer is fetched anew each time round because the insert may move the storage.
    le::PutU16(r.data(), 4 + 2 * static_cast<size_t>(i),
               static_cast<uint16_t>(values[i].size() > 0xFFFF ? 0xFFFF : values[i].size()));
    r.insert(r.end(), values[i].begin(), values[i].end());
  }
}

// The image resource's records copied in through the merge engine, at the size asked for (the non-zero
// arguments, then "ImageWidth=" and "ImageHeight="). The run's node, counter, range, action and merge settings
// are kept across the copy.
NotesStatus CopyImageInLine(const char* resource, const char* options, uint16_t width, uint16_t height,
                            editrun_info* ai) {
  Option value;
  // These options replace the arguments even when their value reads as 0.
  if (value.Read(options, "ImageWidth=")) width = Word(value.text);
  if (value.Read(options, "ImageHeight=")) height = Word(value.text);
  // Copied whole, because the settings below point to text owned by the caller. Restoring the copy
  // keeps those pointers from staying in the run after this call.
  const mergerun_info saved = ai->merge;
  cdrecord_info* node = ai->current_node;
  const uint32_t counter = ai->record_counter;
  const uint32_t first = ai->range_first, last = ai->range_last;
  const uint16_t action = ai->action;
  ai->merge.options = options;
  ai->merge.design_name = resource;
  ai->merge.image_width = width;
  ai->merge.image_height = height;
  ai->action = 2424;
  const NotesStatus status =
      builders_hooks.merge_into_run != nullptr ? builders_hooks.merge_into_run(ai, 0) : kNotBuilt;
  // The restoring runs whatever the status is, including when no merge is registered. The writer
  // is not restored, since the copied records are to stay in the output.
  ai->action = action;
  ai->range_first = first;
  ai->range_last = last;
  ai->record_counter = counter;
  ai->current_node = node;
  ai->merge = saved;
  return status;
}

}  // namespace

// Collects the records in a RecordPlan and writes them in one go at the end; only the in-line form
// writes its opening bracket earlier. The order of the calls on the plan is the order of the
// records: graphic and image header, alternative text, border, caption, wrap, resource,
// attributes.
NotesStatus BuildGraphic(uint16_t resourceType, uint16_t resourceClass, const char* name, const char* options,
                         uint32_t cellBackground, editrun_info* ai, uint16_t width, uint16_t height,
                         const char* altText, const char* wrap, const char* hspace, const char* vspace,
                         const char* borderWidth) {
  if (ai == nullptr) return kRecordRefused;
  // The class is checked before the cell background is considered, so a background also needs the
  // image class from its caller.
  if (resourceClass != kResourceClassImage) return kRecordRefused;
  // The resource name ends before a suffix from the last "?" (else the last "!").
  std::string resource = name != nullptr ? name : "";
  // "logo.gif?OpenImageResource" becomes "logo.gif". A "?" takes precedence over "!", so "a!b?c"
  // is cut to "a!b" and not to "a".
  size_t cut = resource.rfind('?');
  if (cut == std::string::npos) cut = resource.rfind('!');
  if (cut != std::string::npos) resource.resize(cut);
  // A cell background uses only the type, class, name and options; size, text, wrap, spacing and
  // border arguments have no effect.
  if (cellBackground != 0) return BuildCellBackground(resourceType, resourceClass, resource, options, ai);

  Option value;
  const bool inLine = value.Read(options, "MakeInLine=") && EqualsNoCase(value.text, "Yes");

  RecordPlan plan;
  plan.AddBracket(true, SIG_CD_GRAPHIC, 1);
  if (inLine) {
    // The image resource's own records come in between the bracket's begin and the rest.
    NotesStatus status = plan.Write(&ai->writer);
    if (status == 0) status = CopyImageInLine(resource.c_str(), options, width, height, ai);
    if (status != 0) return status;
    plan = RecordPlan();
  }
  // The wrap word: the argument, else "WrapText=".
  Option wrapText;
  const bool hasWrapText = wrapText.Read(options, "WrapText=");
  const bool wrapGiven = wrap != nullptr && wrap[0] != '\0';
  const char* wrapWord = wrapGiven ? wrap : (hasWrapText ? wrapText.text : nullptr);

  if (!inLine) {
    std::vector<uint8_t>& graphic = plan.Add(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
    // A size of 0 is not written to the graphic, although the image header below falls back to 100
    // for that side.
    if (width != 0) le::PutU16(graphic.data(), 6, width);
    if (height != 0) le::PutU16(graphic.data(), 8, height);
    graphic[24] = kGraphicVersion;
    graphic[25] = kGraphicDestPixels;
    // Both sources count here, so "WrapText=WRAP..." sets the flag even when the wrap argument is
    // the word used by AddWrap.
    if ((wrapGiven && (EqualsNoCase(wrap, "left") || EqualsNoCase(wrap, "right"))) ||
        (hasWrapText && StartsNoCase(wrapText.text, "WRAP")))
      graphic[25] |= kGraphicSpansLines;

    std::vector<uint8_t>& header = plan.Add(SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
    uint16_t imageWidth = width != 0 ? width : kDefaultImageSide;
    uint16_t imageHeight = height != 0 ? height : kDefaultImageSide;
    // "ImageWidth=" is tried first and "GraphicWidth=" only when it is missing. Both change the
    // image header alone: with a width of 200 and "ImageWidth=50" the graphic keeps 200 and the
    // header gets 50.
    if (value.Read(options, "ImageWidth=") || value.Read(options, "GraphicWidth=")) imageWidth = Word(value.text);
    if (value.Read(options, "ImageHeight=") || value.Read(options, "GraphicHeight=")) imageHeight = Word(value.text);
    // The two letters cover both "JPG" and "JPEG"; any other type, or none, is written as GIF.
    le::PutU16(header.data(), 6, value.Read(options, "ImageType=") && StartsNoCase(value.text, "JP") ? kImageJPEG
                                                                                                   : kImageGIF);
    le::PutU16(header.data(), 8, imageWidth);
    le::PutU16(header.data(), 10, imageHeight);
  }

  std::string alt = altText != nullptr ? altText : "";
  if (alt.empty() && value.Read(options, "AltText=")) alt = value.text;
  AddAltText(plan, alt);

  const bool borderOptions = FindTextNoCase(options, "Border") != nullptr;
  if (borderWidth != nullptr || borderOptions) {
    std::vector<uint8_t>& border = plan.Add(SIG_CD_BORDERINFO, kBorderInfoLength);
    CdWriteHeader(border.data(), CdForm::Word, SIG_CD_BORDERINFO, kBorderInfoLength);
    // The width argument goes to all four sides, at 10, 12, 14 and 16. The options are parsed
    // afterwards into the same record, with 0 as the last argument to show that it is already
    // filled.
    if (borderWidth != nullptr) {
      const uint16_t w = Word(borderWidth);
      le::PutU16(border.data(), 8, 1);
      for (size_t i = 0; i < 4; ++i) le::PutU16(border.data(), 10 + 2 * i, w);
    }
    if (borderOptions)
      ParseBorderProperties(ai->session, SIG_CD_BORDERINFO, border.data(), kBorderInfoLength, options,
                            borderWidth != nullptr ? 0 : 1);
  }

  AddCaption(plan, options, ai);
  AddWrap(plan, wrapWord, true);
  // An in-line image has its records copied in, so it gets no reference to the resource. Otherwise
  // a "FilePath=" also changes the class to the file class.
  if (!inLine) AddResource(plan, SIG_CD_HREF, resourceType, resourceClass, resource, options, true, true);
  AddImageAttributes(plan, options, hspace, vspace);
  plan.AddBracket(false, SIG_CD_GRAPHIC, 1);
  return plan.Write(&ai->writer);
}

NotesStatus BuildURLImage(uint16_t kind, const char* url, const char* options, editrun_info* ai) {
  if (ai == nullptr) return kRecordRefused;
  const std::string link = url != nullptr ? url : "";
  // The link's length is stored in a 16-bit word, so a longer one is refused before anything is
  // written.
  if (link.size() > 0xFFFF) return kRecordRefused;
  RecordPlan plan;
  uint8_t text[8];
  DefaultTextHeader(ai, text);
  std::memcpy(plan.AddExact(SIG_CD_TEXT, sizeof text).data(), text, sizeof text);  // an empty run
  plan.AddBracket(true, SIG_CD_GRAPHIC, 1);

  Option value, wrapText;
  const bool hasWrap = wrapText.Read(options, "WrapText=");
  std::vector<uint8_t>& graphic = plan.Add(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
  graphic[24] = kGraphicVersion;
  if (hasWrap && StartsNoCase(wrapText.text, "WRAP")) graphic[25] = kGraphicSpansLines;

  std::vector<uint8_t>& storage = plan.AddWithText(SIG_CD_STORAGELINK, sizeof(CDSTORAGELINK), link);
  // Kind 2 is the only one that is treated apart; every other number is stored as 1.
  le::PutU16(storage.data(), 4, kind == 2 ? 4 : 1);
  uint16_t load = 0;
  // Three outcomes: 0 without a "LoadType=", 1 for "Deferred" and 2 for any other non-empty word.
  if (value.ReadNonEmpty(options, "LoadType=")) load = EqualsNoCase(value.text, "Deferred") ? 1 : 2;
  le::PutU16(storage.data(), 6, load);
  le::PutU16(storage.data(), 10, static_cast<uint16_t>(link.size()));

  std::vector<uint8_t>& bitmap = plan.Add(SIG_CD_BITMAPHEADER, sizeof(CDBITMAPHEADER));
  uint16_t w = kDefaultImageSide, h = kDefaultImageSide;
  // A value that reads as 0, such as text without digits, keeps the default of 100, so neither
  // side in the bitmap header is ever 0.
  if (value.Read(options, "ImageWidth=") && Word(value.text) != 0) w = Word(value.text);
  if (value.Read(options, "ImageHeight=") && Word(value.text) != 0) h = Word(value.text);
  le::PutU16(bitmap.data(), 22, w);
  le::PutU16(bitmap.data(), 24, h);

  if (value.Read(options, "AltText=")) AddAltText(plan, value.text);
  AddCaption(plan, options, ai);
  // Plain words are switched off, so "left" adds nothing here while "WRAP_FLOAT_LEFT" adds a
  // float.
  AddWrap(plan, hasWrap ? wrapText.text : nullptr, false);
  AddImageAttributes(plan, options, nullptr, nullptr);
  // The word is matched in exactly this case, and null options add no border.
  if (options != nullptr && std::strstr(options, "Border") != nullptr) {
    std::vector<uint8_t>& border = plan.Add(SIG_CD_BORDERINFO, kBorderInfoLength);
    CdWriteHeader(border.data(), CdForm::Word, SIG_CD_BORDERINFO, kBorderInfoLength);
    ParseBorderProperties(ai->session, SIG_CD_BORDERINFO, border.data(), kBorderInfoLength, options, 1);
  }
  plan.AddBracket(false, SIG_CD_GRAPHIC, 1);
  return plan.Write(&ai->writer);
}

NotesStatus InsertResourceGraphicEntry(editrun_info* ai) {
  // The zero chooses the graphic over the cell background. The run must not be null, as its fields
  // are read before BuildGraphic can check it; n1 and n2 are cut to 16 bits.
  return BuildGraphic(static_cast<uint16_t>(ai->n1), static_cast<uint16_t>(ai->n2), ai->str1, ai->str2, 0, ai);
}

NotesStatus InsertURLImageEntry(editrun_info* ai) {
  // The run must not be null here either: n1 and both strings are read before the call.
  return BuildURLImage(static_cast<uint16_t>(ai->n1), ai->str1, ai->str2, ai);
}
