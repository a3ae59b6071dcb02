// Conversion options from random option texts under every doctype, MIME and output-file case: the settings stay
// within their ranges and fields, a reset clears the run part, and cleanup leaves no pool block in use and no
// database open.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_store.h"
#include "render/renderinfo.h"
#include "render/convopts.h"

namespace {

// The store is a function-local static, built on the first call and shared by every later input.
// Session, pool blocks and open handles therefore carry over, so each input has to leave them as
// it found them.
fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("options");
  return store;
}

// Searches no further than the field's own size, so a field filled to the brim gives false where
// strlen would run on past it.
bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kDoctypes[] = {nullptr, "", "HTML", "HTML 4.01 Strict", "XHTML 1.0 Strict", "xhtml",
                                          "Plain Text", "Passthrough", "WML"};
  static const char* const kFiles[] = {nullptr, "", "/out/report.htm", "C:\\out\\report.htm", "a.mht", "b.EML",
                                       "c.mbox", "noext", "/dir.x/"};
  const uint8_t mode = data[0];
  const uint8_t args = data[1];
  std::string options(reinterpret_cast<const char*>(data) + 2, size - 2);
  options = options.c_str();

  fuzzkit::NoteStore& store = Store();
  LSXLsiSession* session = store.session;
  // Baseline for both handle checks below, so it has to be taken before any options are processed.
  const uint32_t handles = PlatformOpenStoreHandles();
  auto* ri = static_cast<render_info*>(TrackedAlloc(session, __LINE__, "fuzz", sizeof(render_info), 1));
  if (ri == nullptr) std::abort();
  if (mode & 0x80) ri->settings.option_flags5 |= kOptEPubOutput;
  const char* doctype = kDoctypes[mode % 9];
  // One byte drives several choices: args 0x70 is 112, and 112 % 9 = 4 picks "a.mht", while its
  // bits turn on mime, toFile and the second pass.
  const char* file = kFiles[args % 9];
  const int32_t mime = (args >> 4) & 1;
  const int32_t toFile = (args >> 5) & 1;
  // A second pass starts from the settings the first one left, with no reset between.
  for (int pass = 0; pass < 1 + ((args >> 6) & 1); ++pass) {
    const NotesStatus st = ProcessConversionOptions(session, ri, mime, doctype, options.c_str(), toFile, file);
    // Status 263 doesn't end the run: the settings must be within range after it too.
    if (st != 0 && st != 263) std::abort();
  }
  const rendersettings_info& s = ri->settings;
  if (s.output_kind != 0 && s.output_kind != 2 && s.output_kind != 4) std::abort();
  if (s.tab_width > 80 || s.capsule_mode > 2) std::abort();
  if (s.flush_size > 64894) std::abort();
  if (s.output_kind != 0 && (s.icon_point_size < 8 || s.icon_point_size > 72)) std::abort();
  for (uint16_t t : s.font_size_thresholds)
    if (s.output_kind != 0 && (t < 1 || t > 72)) std::abort();
  if (!Terminated(s.base_path, sizeof s.base_path) || !Terminated(s.icon_font, sizeof s.icon_font) ||
      !Terminated(s.symbol_font_family, sizeof s.symbol_font_family) ||
      !Terminated(s.export_extension, sizeof s.export_extension))
    std::abort();
  for (int i = 0; i < kRenderFaces; ++i)
    if (std::strlen(s.face_names[i]) > 31 || !Terminated(s.face_substitutes[i], kRenderFaceFamilySize)) std::abort();
  // Exactly one more handle than the baseline goes with a set resource_db. If a second pass left
  // the first database open, the count would be handles + 2 and fail here.
  if ((s.resource_db != NULLHANDLE) != (PlatformOpenStoreHandles() == handles + 1)) std::abort();

  session->ResetXMLProperties(ri);
  // Compares raw bytes, padding included.
  static const renderrun_info kZero{};
  if (std::memcmp(&ri->run, &kZero, sizeof kZero) != 0) std::abort();
  session->CleanupXMLProperties(ri);
  TrackedFree(session, __LINE__, "fuzz", ri);
  if (PlatformOpenStoreHandles() != handles) std::abort();
  // A block with an empty label counts as released; constant-backed blocks may stay labelled.
  for (const memblock_info* b = session->globals->blocks; b != nullptr; b = b->next)
    if (b->label[0] != '\0' && b->backing != kBackingConstant) std::abort();
  return 0;
}
