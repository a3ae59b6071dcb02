// Compiled formulas made ready for evaluation outside an editing client: the context functions get fixed answers.
#pragma once

#include <cstdint>

// Context bits: 0x01 rewrite (every context function answers "@No" unless its bit is set), 0x02 new document,
// 0x04 being loaded, 0x08 being recalculated, 0x10 being mailed, 0x20 being saved (0x02 or 0x20: being edited),
// 0x80 "@ThisName" and "@ThisValue" name the field thisName.
constexpr uint32_t kFormulaContextMask = 0xBF;

// Rewrites the compiled formula of `length` bytes in `buffer` (capacity bytes of room) and returns its new length.
// The buffer is left as it was, and `length` returned, when no context bit is set, nothing was replaced, the
// formula does not decompile or recompile, or the recompiled formula does not fit the capacity.
uint16_t RewriteFormulaContext(const char* thisName, uint32_t contextFlags, int selection, char* buffer,
                               uint16_t length, uint32_t capacity);
