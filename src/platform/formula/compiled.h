// The compiled form of a formula: a self-contained, position-independent byte string that can be copied into
// records and items and moved between processes.
//
//   offset 0  u8[2]  "ZF"
//   offset 2  u8     version (1)
//   offset 3  u8     flags: 0x01 the formula has a SELECT statement
//   offset 4  u32    total length of the compiled formula (even, header and padding included)
//   offset 8  u32    source length
//   offset 12 u32    FNV-1a checksum of the source
//   offset 16        the source text (LMBCS), then one zero byte when the total would be odd
//
// Compiling checks the source fully; the source is kept so that decompiling gives back exactly the text that was
// compiled. A compiled formula is at most 65,340 bytes, so that it always fits the 65,342-byte text buffer in which
// callers copy and rewrite formulas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::formula {

constexpr size_t kCompiledHeader = 16;
constexpr size_t kMaxCompiled = 65340;

// Builds the compiled bytes of an already checked source.
std::string BuildCompiled(std::string_view source, bool has_select);

// Checks a compiled formula held in `size` readable bytes (a record or item may hold more bytes after it) and
// gives its source and total length. False when the bytes are too short, foreign, damaged or truncated; nothing
// outside [data, data + size) is read.
bool ReadCompiled(const void* data, size_t size, std::string_view* source, size_t* total);

}  // namespace zelto::formula
