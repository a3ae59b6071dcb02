// Chunk definitions from outside: parse, print the canonical text, parse that again and compare the clauses;
// printing the second list must give the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk/chunkdef.h"

namespace {

// Walks both lists in step and stops when either runs out, so a list that is only a prefix of the
// other fails at the final null check.
bool SameClauses(const chunkdef_info* a, const chunkdef_info* b) {
  for (; a && b; a = a->next, b = b->next) {
    if (a->relation != b->relation || a->kind != b->kind || a->qualifier != b->qualifier ||
        a->text_given != b->text_given || a->instance_count != b->instance_count)
      return false;
    // Text on one side only is a difference; past this test, a->text being set means both are, so
    // strcmp never gets a null.
    if ((a->text == nullptr) != (b->text == nullptr)) return false;
    if (a->text && std::strcmp(a->text, b->text) != 0) return false;
    for (uint32_t i = 0; i < a->instance_count; ++i) {
      if (a->instance_start[i] != b->instance_start[i]) return false;
      // A range end not above its start counts as no range: with start 3, ends 0 and 3 both become
      // 0, while 5 stays 5.
      uint32_t ea = a->range_end[i] > a->instance_start[i] ? a->range_end[i] : 0;
      uint32_t eb = b->range_end[i] > b->instance_start[i] ? b->range_end[i] : 0;
      if (ea != eb) return false;
    }
  }
  return a == nullptr && b == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // a definition ends at its first NUL
  uint32_t simple = 0;
  chunkdef_info* first = ParseChunkDefinition(nullptr, nullptr, text.c_str(), &simple);
  if (!first) return 0;
  if (simple > 1) std::abort();

  char canonical[kChunkDefinitionBufferSize];
  // A refused print is accepted here, but not for the second list, whose equal clauses must fit a
  // buffer of the same size.
  if (PrintChunkDefinition(first, canonical, sizeof canonical) != 0) {
    FreeChunkDefinition(first);
    return 0;
  }
  chunkdef_info* second = ParseChunkDefinition(nullptr, nullptr, canonical, nullptr);
  if (!second || !SameClauses(first, second)) std::abort();

  char again[kChunkDefinitionBufferSize];
  if (PrintChunkDefinition(second, again, sizeof again) != 0 || std::strcmp(canonical, again) != 0) std::abort();

  FreeChunkDefinition(first);
  FreeChunkDefinition(second);
  return 0;
}
