/*
 * Chooses the writer for the record at current_node by its signature and calls it. A signature
 * leads through the route list to a slot, and the slot leads to the function that
 * ListRenderWriters entered for it. Both steps are folded into one table of 512 functions on the
 * first dispatch, so later records cost a single indexed call. A slot without a writer gets a
 * substitute that logs the record and moves past it. Both skipping and the substitute advance
 * current_node themselves, because the dispatcher never does.
 */
#include "render/writertable.h"

#include <array>
#include <atomic>
#include <utility>

#include "render/walker.h"
#include "richtext/cdlist.h"
#include "session/log.h"

namespace {

using S = RenderSlot;

// Indexed by slot number, so the order must follow the enumerators of RenderSlot. The assertion
// below checks only the count: two swapped names would still compile and mislabel the log.
const char* const kSlotNames[] = {
    "skip",           "text properties", "hotspot",        "text",          "field",
    "keyword",        "document link",   "section bar",    "horizontal rule", "anchor",
    "passthrough",    "table begin",     "table cell",     "table end",     "block end",
    "language end",   "language begin",  "hotspot end",    "paragraph",     "paragraph reference",
    "graphic",        "layout",          "begin",          "table",         "cell",
    "section close",  "image map",       "layer",          "button",        "embedded control",
    "embedded view",  "prologue survey",
};
static_assert(sizeof kSlotNames / sizeof kSlotNames[0] == static_cast<size_t>(S::kCount));


// After the last record current_node becomes null, and a further call leaves it so.
void StepOver(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

// A writer isn't told its slot, so each slot gets its own instance, with the slot fixed at compile
// time for the log text.
template <RenderSlot slot>
NotesStatus NotYet(render_info* ri, uint16_t, uint16_t) {
  LogTraceAbove(0, "Renderer: the %s writer is not available; record skipped", kSlotNames[static_cast<size_t>(slot)]);
  StepOver(ri);
  return NOERROR;
}

template <size_t... I>
constexpr auto MakeNotYet(std::index_sequence<I...>) {
  return std::array<RenderWriterFn, sizeof...(I)>{&NotYet<static_cast<RenderSlot>(I)>...};
}
const auto kNotYet = MakeNotYet(std::make_index_sequence<static_cast<size_t>(S::kCount)>());

}  // namespace

// Several signatures may share a slot: 0xFF85 and 0xFFE4 both go to the text writer, the same pair
// IsTextSig accepts.
const renderroute_info render_routes[] = {
    {0xFF68, S::kTextProperties}, {0xFF7E, S::kHotspot},        {0xFFA9, S::kHotspot},
    {0xFFAD, S::kHotspot},        {0xFF82, S::kSkip},           {0xFF85, S::kText},
    {0xFFE4, S::kText},           {0xFF8A, S::kField},          {0xFF8F, S::kKeyword},
    {0xFF91, S::kDocumentLink},   {0xFF92, S::kDocumentLink},   {0xFFAC, S::kSectionBar},
    {0xFFC9, S::kHorizontalRule}, {0xFFCB, S::kAnchor},         {0xFFCC, S::kPassthrough},
    {0xFFCD, S::kSkip},           {0xFFFB, S::kTableBegin},     {0xDE, S::kBlockEnd},
    {0x6E, S::kLanguageEnd},      {0x6F, S::kLanguageBegin},    {0x7F, S::kHotspotEnd},
    {0xAA, S::kHotspotEnd},       {0xAE, S::kHotspotEnd},       {0x81, S::kParagraph},
    {0x83, S::kParagraphReference}, {0x99, S::kGraphic},        {0xA3, S::kTableBegin},
    {0xCF, S::kTableBegin},       {0xA4, S::kTableCell},        {0xD0, S::kTableCell},
    {0xA5, S::kTableEnd},         {0xD1, S::kTableEnd},         {0xA6, S::kSkip},
    {0xB7, S::kLayout},           {0xDD, S::kBegin},
};
const size_t render_route_count = sizeof render_routes / sizeof render_routes[0];

RenderSlot RenderSlotOf(uint16_t signature) {
  // Every routed signature has 0x00 or 0xFF as its high byte: one table of both ranges, made from the routes
  // once (the first route of a signature counts).
  static const auto kBySignature = [] {
    // Signatures without a route keep the zero-initialised slot, number 0, the one named "skip"
    // above.
    std::array<RenderSlot, 512> t{};
    std::array<bool, 512> seen{};
    for (size_t i = 0; i < render_route_count; ++i) {
      const uint16_t sig = render_routes[i].signature;
      if ((sig >> 8) != 0 && (sig >> 8) != 0xFF) continue;
      // The low range fills 0 to 255 and the high range 256 to 511: 0x0081 lands at 129, 0xFF85 at
      // 256 + 133 = 389.
      const size_t at = ((sig >> 8) != 0 ? 256 : 0) + (sig & 0xFF);
      if (!seen[at]) t[at] = render_routes[i].slot;
      seen[at] = true;
    }
    return t;
  }();
  if ((signature >> 8) == 0 || (signature >> 8) == 0xFF)
    return kBySignature[((signature >> 8) != 0 ? 256 : 0) + (signature & 0xFF)];
  // Other high bytes have no place in the table, so the routes are searched in order; here too the
  // first match counts.
  for (size_t i = 0; i < render_route_count; ++i)
    if (render_routes[i].signature == signature) return render_routes[i].slot;
  return S::kSkip;
}

const char* RenderSlotName(RenderSlot slot) {
  return slot < S::kCount ? kSlotNames[static_cast<size_t>(slot)] : "";
}

RenderWriterFn GetRenderWriter(RenderSlot slot) {
  // Filled once, under the language's guard for local statics. ListRenderWriters must not call
  // back into this function, since re-entering the initialisation is undefined.
  static const auto kWriters = [] {
    std::array<RenderWriterFn, static_cast<size_t>(S::kCount)> t{};
    ListRenderWriters(t.data());
    // Filling the gaps means a valid slot never yields null; only a slot outside the range does.
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] == nullptr) t[i] = kNotYet[i];
    return t;
  }();
  return slot < S::kCount ? kWriters[static_cast<size_t>(slot)] : nullptr;
}

NotesStatus CallRenderWriter(RenderSlot slot, render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  // The range test also keeps the null answer of GetRenderWriter from being called below.
  if (slot == S::kSkip || slot >= S::kCount) {
    StepOver(ri);
    return NOERROR;
  }
  return GetRenderWriter(slot)(ri, nestedDatatype, nestingLevel);
}

namespace {

// Gives skipping the form of a writer, so that the signature table needs no null entries or
// special case.
NotesStatus SkipRecord(render_info* ri, uint16_t, uint16_t) {
  StepOver(ri);
  return NOERROR;
}

// The writer of each signature with the high byte 0x00 or 0xFF (every routed one): 0x00nn at nn, 0xFFnn at 256 + nn.
// Made on the first dispatch; until then null.
std::atomic<const RenderWriterFn*> g_writers_by_signature{nullptr};

[[gnu::cold, gnu::noinline]] const RenderWriterFn* MakeWritersBySignature() {
  static const auto kTable = [] {
    std::array<RenderWriterFn, 512> t{};
    for (size_t at = 0; at < t.size(); ++at) {
      // Reverses the index: 389 gives 0xFF00 | 133 = 0xFF85.
      const RenderSlot slot = RenderSlotOf(static_cast<uint16_t>(at < 256 ? at : 0xFF00 | (at - 256)));
      t[at] = slot == S::kSkip || slot >= S::kCount ? &SkipRecord : GetRenderWriter(slot);
    }
    return t;
  }();
  // The release store pairs with the acquire load in DispatchRenderRecord, so a thread that sees
  // the pointer also sees the filled table. Threads that arrive here together store the same
  // address.
  g_writers_by_signature.store(kTable.data(), std::memory_order_release);
  return kTable.data();
}

[[gnu::noinline]] NotesStatus DispatchOtherSignature(render_info* ri, uint16_t signature, uint16_t nestedDatatype,
                                                     uint16_t nestingLevel) {
  return CallRenderWriter(RenderSlotOf(signature), ri, nestedDatatype, nestingLevel);
}

}  // namespace

NotesStatus DispatchRenderRecord(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  const cdrecord_info* node = ri->run.current_node;
  // With no current record there is nothing to write, which counts as success.
  if (node == nullptr) return NOERROR;
  // A record costs one look-up and its writer's call.
  const RenderWriterFn* writers = g_writers_by_signature.load(std::memory_order_acquire);
  if (writers == nullptr) writers = MakeWritersBySignature();
  const uint16_t signature = node->signature;
  const uint16_t high = signature >> 8;
  if (high == 0 || high == 0xFF) return writers[(high != 0 ? 256 : 0) + (signature & 0xFF)](ri, nestedDatatype, nestingLevel);
  return DispatchOtherSignature(ri, signature, nestedDatatype, nestingLevel);
}
