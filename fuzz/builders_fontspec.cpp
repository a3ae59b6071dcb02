// Font texts and "$Fonts" records from outside bytes: ParseFontString, the face-table readers RecordFontFaces and
// InitialFontTable, MergeWithCDFONTTABLE, and what reads the resulting face table (face names in font texts,
// DescribeFontID, FindFaceByID, ListFontFaces).
// Input: byte 0 flags (bit 0: the note gets "$Fonts" from the first table, bit 1: as text instead of rich text,
// bit 2: merge the second table, bit 3: the item's face table is loaded from the first table directly, bit 4:
// colour words read for the client instead of the web);
// then [u16 length][first table][u16 length][second table] (each a CDFONTTABLE record in stored form, lengths
// cut to what is there); the rest is the font text, a line break separating the first text from the second.
// Checked: no read or write outside the given bytes and buffers, face counts within the table's bounds, parsed
// flags 0 or 1 and sizes in range, a remap that never names more positions than it has, applying the face,
// size and colour of a parse gives a font that matches them, described texts always terminated within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "richtext/fontspec.h"
#include "fuzz_input.h"
#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/fonttable.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// The test kit's fixture (temporary data directory, notes.ini, captured log) outside a test run, with one
// database and a session kept for all inputs.
class FuzzStore : public testkit::ZeltoTest {
 public:
  FuzzStore() {
    SetUp();
    if (PlatformCreateDatabase("fonts.nsf", "fonts", nullptr) == 0) NotesOpenDatabase("fonts.nsf", &db);
    session = new LSXLsiSession();
  }
  ~FuzzStore() override {
    delete session;
    if (db != NULLHANDLE) NotesCloseDatabase(db);
    TearDown();
  }
  void TestBody() override {}
  void Forget() { ClearCaptures(); }

  DBHANDLE db = NULLHANDLE;
  LSXLsiSession* session = nullptr;
};

FuzzStore& TheStore() {
  static FuzzStore* store = new FuzzStore();  // kept until the process ends (its directory is removed at exit)
  static const int cleanup = std::atexit([] { delete store; });
  (void)cleanup;
  return *store;
}

// Takes [u16 length][bytes] from the input; the length is cut to what is left.
std::string TakeChunk(const uint8_t* data, size_t size, size_t* at) {
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  if (!fuzzkit::NextChunk(data, size, at, &bytes, &n)) {
    *at = size;
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// An exact-size heap copy of the bytes, so a read past their end is caught.
std::unique_ptr<uint8_t[]> Exact(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
  std::memcpy(p.get(), bytes.data(), bytes.size());
  return p;
}

void CheckFaceCount(const ZeltoRTItem* item) {
  const uint16_t count = item->state->face_count;
  if (count < kStandardFaceCount || count > kStandardFaceCount + kMaxNoteFaces) Fail();
}

// Faces a stored table can give: those lying inside its bytes.
uint32_t FacesInside(uint32_t length) { return length < 6 ? 0 : (length - 6) / 34; }

void CheckText(const char* out, size_t size) {
  if (size == 0) return;
  if (std::memchr(out, '\0', size) == nullptr) Fail();
}

void CheckParse(const fontspec_info& spec, const fontspecflags_info& flags) {
  const uint32_t parts[] = {flags.face,           flags.size,        flags.color,
                            flags.attributes,     flags.attributes_add, flags.attributes_remove,
                            flags.effects_set,    flags.effects_add, flags.effects_remove};
  for (uint32_t p : parts)
    if (p > 1) Fail();
  if (flags.size && (spec.size < 1 || spec.size > 200)) Fail();
  if (spec.rgb > 0xFFFFFFu) Fail();

  // Face, size and colour applied to any font make a font that matches them.
  fontspecflags_info basic{};
  basic.face = flags.face;
  basic.size = flags.size;
  basic.color = flags.color;
  FONTID font{7, 0x55, 3, 9};
  uint32_t rgb = 0;
  uint16_t colorFlags = 0;
  ApplyFontSpec(&font, &rgb, &colorFlags, &spec, &basic);
  if (MatchFontSpec(font, &spec, &basic) != 1) Fail();

  // The whole font spec on a run with and without a colour value.
  fontspec_info copy = spec;
  COLOR_VALUE run{};
  run.Flags = 0x8001;
  uint32_t needs = 0, effect = 0;
  FONTID other{1, 0xB0, 0, 12};
  ApplyFontSpecToTextRun(&other, &run, &needs, &effect, &copy, &flags);
  if (needs > 1 || effect > 1 || effect != ((other.Attrib & kFontAttrEffect) ? 1u : 0u)) Fail();
  ApplyFontSpecToTextRun(&other, nullptr, &needs, &effect, &copy, &flags);
  MatchFontSpecWithColor(other, &run, &spec, &flags);
  MatchFontSpecWithColor(other, nullptr, &spec, &flags);
}

void Describe(FONTID font, ZeltoRTItem* item, const uint8_t* colorRecord) {
  const uint16_t properties[] = {kFontPropertyFont, kFontPropertyColor, kFontPropertyFace, kFontPropertyPointSize,
                                 kFontPropertyAttributes, 1};
  for (uint16_t property : properties) {
    for (size_t size : {size_t{1}, size_t{7}, kFontDescriptionSize}) {
      std::unique_ptr<char[]> out(new char[size]);
      DescribeFontID(font, colorRecord, item, out.get(), size, property);
      CheckText(out.get(), size);
    }
  }
  char name[32];
  const int found = item->FindFaceByID(font.Face, name);
  if (found != 0 && found != 1) Fail();
  if (std::strlen(name) > kFaceNameMax) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  FuzzStore& store = TheStore();
  if (store.db == NULLHANDLE) return 0;
  store.Forget();
  const uint8_t mode = data[0];
  client_preference = (mode & 0x10) ? 1 : 0;
  size_t at = 1;
  const std::string first = TakeChunk(data, size, &at);
  const std::string second = TakeChunk(data, size, &at);
  std::string texts(reinterpret_cast<const char*>(data) + at, size - at);
  texts = texts.c_str();  // up to an embedded NUL, as a C caller would pass it
  const size_t newline = texts.find('\n');
  const std::string firstText = newline == std::string::npos ? texts : texts.substr(0, newline);
  const bool hasSecond = newline != std::string::npos;
  const std::string secondText = hasSecond ? texts.substr(newline + 1) : std::string();

  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store.db, &note) != 0) return 0;
  auto item = std::make_unique<ZeltoRTItem>(store.session);  // owns the note from here on
  item->note = note;
  item->connected = 1;

  if (mode & 1) {
    const NotesItemType type = (mode & 2) ? TYPE_TEXT : TYPE_COMPOSITE;
    NotesAppendItem(note, 0, "$Fonts", type, first.data(), static_cast<DWORD>(first.size()));
  }
  const NotesStatus loaded = item.get()->InitialFontTable();
  if (loaded != 0 && loaded != ERR_FILE_OPEN && loaded != ERR_BAD_DATA) Fail();
  CheckFaceCount(item.get());
  if ((mode & 3) == 1 && loaded == 0 &&
      item->state->face_count > kStandardFaceCount + FacesInside(static_cast<uint32_t>(first.size())))
    Fail();

  if (mode & 8) {
    auto table = Exact(first);
    item.get()->RecordFontFaces(table.get(), static_cast<uint32_t>(first.size()));
    CheckFaceCount(item.get());
    if (item->state->face_count > kStandardFaceCount + FacesInside(static_cast<uint32_t>(first.size()))) Fail();
  }

  if (mode & 4) {
    auto table = Exact(second);
    fontremap_info& remap = *SessionFontRemap(item->session);
    const NotesStatus merged =
        item.get()->MergeWithCDFONTTABLE(table.get(), 0, static_cast<uint32_t>(second.size()));
    if (merged == 0 && remap.changed_position > FacesInside(static_cast<uint32_t>(second.size()))) Fail();
    if (remap.changed_position > kFontRemapSize) Fail();
    CheckFaceCount(item.get());
    // The rewritten table reads back.
    if (merged == 0 && item.get()->InitialFontTable() == 0) CheckFaceCount(item.get());
  }

  char list[64];
  item.get()->ListFontFaces(list, sizeof list);
  CheckText(list, sizeof list);
  uint16_t wingdings = 0;
  char rtf[96];
  item.get()->ListFontFacesAsRTF(rtf, sizeof rtf, &wingdings);
  CheckText(rtf, sizeof rtf);

  // Exact-size texts: a read past their terminator is caught.
  std::unique_ptr<char[]> a(new char[firstText.size() + 1]);
  std::memcpy(a.get(), firstText.c_str(), firstText.size() + 1);
  std::unique_ptr<char[]> b(new char[secondText.size() + 1]);
  std::memcpy(b.get(), secondText.c_str(), secondText.size() + 1);
  fontspec_info spec[2];
  fontspecflags_info flags[2];
  if (ParseFontString(a.get(), hasSecond ? b.get() : nullptr, item.get(), spec, flags) != 0) Fail();
  CheckParse(spec[0], flags[0]);
  CheckParse(spec[1], flags[1]);
  if (ParseFontString(a.get(), nullptr, nullptr, spec, flags) != 0) Fail();
  CheckParse(spec[0], flags[0]);
  if (ParseFontString(nullptr, a.get(), item.get(), spec, flags) != 0x404) Fail();

  // The parsed font described back, with the colour record taken from the input when it is long enough.
  FONTID font{spec[0].face, spec[0].attributes, spec[0].color, spec[0].size};
  const uint8_t* colorRecord = nullptr;
  std::unique_ptr<uint8_t[]> color;
  if (second.size() >= 8) {
    color = Exact(second.substr(0, 8));
    colorRecord = color.get();
  }
  Describe(font, item.get(), colorRecord);
  Describe(FONTID{static_cast<uint8_t>(mode), static_cast<uint8_t>(size), static_cast<uint8_t>(at), 0xFF},
           item.get(), nullptr);
  client_preference = 0;
  return 0;
}
