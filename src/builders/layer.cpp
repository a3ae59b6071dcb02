// Positioned layers (see layer.h).
#include "builders/layer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "builders/links.h"
#include "builders/recordplan.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/pabstring.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/lsxsessi.h"

using builders::BuilderItem;
using builders::Option;
using builders::RecordPlan;

namespace {

constexpr uint16_t kBackgroundSignature = SIG_CD_BACKGROUNDPROPS;  // 99
constexpr size_t kLayerLength = 18;
// The offsets step by 12 because PutLength stores a 12-byte value at each (8, 20, 32, 44). The two
// 8-byte doubles follow at 56 and 64, and the box record holds its lengths at 2 and 14.
constexpr size_t kTopOffset = 8, kLeftOffset = 20, kBottomOffset = 32, kRightOffset = 44;
constexpr size_t kBrowserLeftOffset = 56, kBrowserRightOffset = 64;
constexpr size_t kWidthOffset = 2, kHeightOffset = 14;
constexpr uint16_t kResourceTypeNamed = 3;
constexpr uint16_t kResourceClassImage = 19;
constexpr uint32_t kResourceFlagsWithPath = 0x000C;
constexpr uint8_t kRepeatTile = 4;

// Parses a length into the 12-byte field at `offset` of the record, which is cleared first.
void PutLength(std::vector<uint8_t>& record, size_t offset, const char* text) {
  // The value starts zeroed, so bytes the parser leaves alone go out as zeros. A second call for
  // the same offset replaces the whole field, which is how BuildLayer lets an option override a
  // position token.
  length_value v{};
  ParseLengthValue(&v, text, 1);
  std::memcpy(record.data() + offset, &v, sizeof v);
}

void PutDouble(std::vector<uint8_t>& record, size_t offset, double value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

// Up to four tokens of the position text: the non-empty runs between semicolons.
std::vector<std::string> PositionTokens(const char* position) {
  std::vector<std::string> tokens;
  if (position == nullptr) return tokens;
  const char* p = position;
  while (*p != '\0' && tokens.size() < 4) {
    const char* end = std::strchr(p, ';');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // An empty run adds no token, so later lengths move up: "1px;;300px" yields "1px" and "300px",
    // and BuildLayer takes the second as left, not as width.
    if (n != 0) tokens.emplace_back(p, n);
    p += n;
    if (*p == ';') ++p;
  }
  return tokens;
}

uint8_t Scheme(const char* options) {
  Option v;
  // "Scheme=" wins when both keys are present. The result is 1 for a missing key and also for a
  // value that matches none of the three names.
  if (!v.Read(options, "Scheme=") && !v.Read(options, "position=")) return 1;
  if (EqualsNoCase(v.text, "static")) return 0;
  if (EqualsNoCase(v.text, "relative")) return 2;
  if (EqualsNoCase(v.text, "fixed")) return 3;
  return 1;
}

uint8_t RepeatMode(const char* options) {
  Option v;
  if (!v.Read(options, "BackgroundRepeat=")) return kRepeatTile;
  if (EqualsNoCase(v.text, "once")) return 1;
  if (EqualsNoCase(v.text, "tile")) return 4;
  if (StartsNoCase(v.text, "vert")) return 2;
  if (StartsNoCase(v.text, "horiz")) return 3;
  if (StartsNoCase(v.text, "cente")) return 6;  // the first five characters of "center"
  if (StartsNoCase(v.text, "size")) return 5;
  return kRepeatTile;
}

// The image resource of the background: server and path hints, the replica ID and the name.
void AddBackgroundResource(RecordPlan& plan, const std::string& image, const char* options) {
  Option server, path, replica, temp;
  const std::string serverHint = server.Read(options, "BackgroundServer=") ? server.text : "";
  const std::string pathHint = path.Read(options, "BackgroundFilePath=") ? path.text : "";
  std::vector<uint8_t>& r = plan.Add(SIG_CD_HREF, sizeof(CDHREF));
  // This pointer holds only until the first insert below, which may move the buffer, so the fixed
  // fields have to be filled before the strings are appended.
  uint8_t* p = r.data();
  le::PutU32(p, 4, pathHint.empty() ? 0 : kResourceFlagsWithPath);
  le::PutU16(p, 8, kResourceTypeNamed);
  le::PutU16(p, 10, kResourceClassImage);
  le::PutU16(p, 12, static_cast<uint16_t>(image.size()));
  le::PutU16(p, 14, static_cast<uint16_t>(serverHint.size()));
  le::PutU16(p, 16, static_cast<uint16_t>(pathHint.size()));
  // A non-empty "TempOption=" replaces the flags chosen from the path hint. It is read as decimal
  // and cut to 16 bits: "12" gives 0x000C, text without digits gives 0.
  if (temp.ReadNonEmpty(options, "TempOption="))
    le::PutU32(p, 4, static_cast<uint16_t>(std::strtol(temp.text, nullptr, 10)));
  uint8_t slot[8] = {};
  // The length is tested first because ParseReplica starts reading at the ninth character. Without
  // a valid ID the slot stays eight zero bytes and is still appended, as no length field describes
  // it.
  if (replica.Read(options, "BackgroundReplica=") && std::strlen(replica.text) == 16 && !ParseReplica(replica.text, slot))
    std::memset(slot, 0, sizeof slot);
  // The data runs server, path, replica slot, name, although the lengths above are stored name
  // first. With a 3-character server and a 5-character path, the slot starts at sizeof(CDHREF) +
  // 8.
  r.insert(r.end(), serverHint.begin(), serverHint.end());
  r.insert(r.end(), pathHint.begin(), pathHint.end());
  r.insert(r.end(), slot, slot + sizeof slot);
  r.insert(r.end(), image.begin(), image.end());
}

// The layer's paragraph: the paragraph record, a copy of the run's definition under a new id with the operation's
// paragraph settings (and the hide formula's flag and record when one is pending), and the reference.
NotesStatus WriteLayerParagraph(editrun_info* ai) {
  NotesStatus status = WriteParagraphRecord(ai);
  if (status != 0) return status;
  uint8_t copy[kPabRecordSize];
  std::memcpy(copy, ai->current_pab, kPabRecordSize);
  // The new id is stored back as the base, so the next definition numbered from it does not reuse
  // this one.
  const uint16_t id = static_cast<uint16_t>(PabIdBase(ai) + 1);
  ai->pab_id_base = id;
  le::PutU16(copy, 4, id);
  ApplyParagraphRequest(&ai->pab_request, copy);
  MarkItemModified(ai);
  LSXLsiSession* session = ai->session;
  // A length of zero, or one that reaches the buffer size, means no hide formula is used. The flag
  // goes into the copy before the definition is written from it, with OR to keep the other bits of
  // that word.
  const bool hide = session->text_length != 0 && session->text_length < kSharedTextSize;
  if (hide) le::PutU16(copy, 62, static_cast<uint16_t>(le::U16(copy, 62) | 0x0800));
  if ((status = WriteRunRecord(ai, copy, SIG_CD_PABDEFINITION, DefinitionWriteLength(copy))) != 0) return status;
  if (hide && (status = WriteHideRecord(ai, id)) != 0) return status;
  uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  le::PutU16(reference, 2, id);
  return WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4);
}

}  // namespace

// The records up to the background are gathered in a plan and checked together, so a layer refused
// for its size leaves nothing written. The paragraph, the text run and the closing record follow,
// each only if the step before succeeded.
NotesStatus BuildLayer(uint16_t zIndex, editrun_info* ai, const char* options, const char* position) {
  if (ai == nullptr) return builders::kRecordRefused;
  RecordPlan plan;
  plan.AddBracket(true, SIG_CD_LAYER, 2);
  plan.Add(SIG_CD_LAYER, kLayerLength);

  if (FindTextNoCase(options, "LayerHTML") != nullptr) {
    // The buffer has room for the fixed part and six strings with a terminator each; the record is
    // then cut to the length held in its own word at offset 2.
    std::vector<uint8_t> idname(kIdNameFixedLength + 6 * (kPropertyStringLimit + 1), 0);
    if (ParseHTMLAttributes(ai->session, idname.data(), static_cast<uint32_t>(idname.size()), "Layer", options)) {
      idname.resize(le::U16(idname.data(), 2));
      plan.Add(SIG_CD_IDNAME, 0) = std::move(idname);
    }
  }

  const std::vector<std::string> tokens = PositionTokens(position);
  Option v;
  std::vector<uint8_t>& pos = plan.Add(SIG_CD_POSITIONING, sizeof(CDPOSITIONING));
  pos[2] = Scheme(options);
  le::PutU32(pos.data(), 4, zIndex);
  // Tokens come first and named options after them, so an option wins: position "10px;20px" with
  // "top=5px" gives top 5px and left 20px. Bottom and right come from options only.
  if (tokens.size() > 0) PutLength(pos, kTopOffset, tokens[0].c_str());
  if (tokens.size() > 1) PutLength(pos, kLeftOffset, tokens[1].c_str());
  if (v.Read(options, "top=")) PutLength(pos, kTopOffset, v.text);
  if (v.Read(options, "left=")) PutLength(pos, kLeftOffset, v.text);
  if (v.Read(options, "bottom=")) PutLength(pos, kBottomOffset, v.text);
  if (v.Read(options, "right=")) PutLength(pos, kRightOffset, v.text);
  PutDouble(pos, kBrowserLeftOffset, v.Read(options, "BrowserLeftOffset=") ? ReadDoubleC(v.text, nullptr) : 0.0);
  PutDouble(pos, kBrowserRightOffset, v.Read(options, "BrowserRightOffset=") ? ReadDoubleC(v.text, nullptr) : 0.0);

  std::vector<uint8_t>& box = plan.Add(SIG_CD_BOXSIZE, sizeof(CDBOXSIZE));
  PutLength(box, kWidthOffset, "100px");
  PutLength(box, kHeightOffset, "100px");
  if (tokens.size() > 2) PutLength(box, kWidthOffset, tokens[2].c_str());
  if (tokens.size() > 3) PutLength(box, kHeightOffset, tokens[3].c_str());
  if (v.Read(options, "width=")) PutLength(box, kWidthOffset, v.text);
  if (v.Read(options, "height=")) PutLength(box, kHeightOffset, v.text);

  Option image, colour;
  const bool hasImage = image.Read(options, "BackgroundImage=") || image.Read(options, "background-image=");
  // The bracket opens before the colour is handled, so the colour record falls inside it when
  // there is an image. Without an image the colour record stands alone.
  if (hasImage) plan.AddBracket(true, kBackgroundSignature, 1);
  if (colour.Read(options, "BackgroundColor=") || colour.Read(options, "background-color=")) {
    uint16_t index = 0, flags = 0;
    uint32_t value = 0;
    if (ParseColorName(colour.text, &index, &value, &flags) == 0) {
      std::vector<uint8_t>& c = plan.Add(SIG_CD_BACKGROUNDCOLOR, sizeof(CDCOLOR));
      le::PutU16(c.data(), 2, static_cast<uint16_t>(flags | 0x0001));
      // The three low bytes go out lowest first: 0x332211 is stored as 0x11, 0x22, 0x33.
      c[4] = static_cast<uint8_t>(value);
      c[5] = static_cast<uint8_t>(value >> 8);
      c[6] = static_cast<uint8_t>(value >> 16);
    }
  }
  if (hasImage) {
    AddBackgroundResource(plan, image.text, options);
    plan.Add(kBackgroundSignature, sizeof(CDBACKGROUNDPROPERTIES))[2] = RepeatMode(options);
    plan.AddBracket(false, kBackgroundSignature, 1);
  }
  if (!plan.Fits()) return builders::kRecordRefused;

  // The text and its font, read before anything is written.
  Option text, font;
  const bool hasText = text.Read(options, "Text=");
  const bool hasFont = font.Read(options, "TextFont=");
  NotesStatus status = plan.Write(&ai->writer);
  if (status == 0) status = WriteLayerParagraph(ai);
  if (status != 0) return status;

  uint8_t header[8];
  DefaultTextHeader(ai, header);
  ZeltoRTItem* item = BuilderItem(ai);
  if (hasFont) {
    AddFontTextFace(item, font.text);
    ParseFontString(font.text, nullptr, item, ai->fontspec, ai->fontspec_flags);
  }
  // A permanent pen applies the run's font settings even without "TextFont=". The header must be
  // patched before the text run is written with it.
  if (hasFont || (item != nullptr && item->permanent_pen)) {
    FONTID id = le::Load<FONTID>(header, 4);
    ApplyFontSpec(&id, nullptr, nullptr, &ai->fontspec[0], &ai->fontspec_flags[0]);
    le::Store(header, 4, id);
  }
  const std::string layerText = hasText ? text.text : "";
  status = WriteTextRun(layerText.c_str(), static_cast<uint32_t>(layerText.size()), header, &ai->writer);
  if (status != 0) return status;
  // This pairs with the first bracket of the plan, so both arguments have to match that AddBracket
  // call.
  return WriteEndRecord(SIG_CD_LAYER, 2, &ai->writer);
}

// The z-index keeps only the low 16 bits of n1.
NotesStatus InsertLayerEntry(editrun_info* ai) { return BuildLayer(static_cast<uint16_t>(ai->n1), ai, ai->str1, ai->str2); }
