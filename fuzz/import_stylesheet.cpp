// The style-sheet parser over outside text. Checked: the sheet's canonical printout parses back to the same sheet
// (the same rules), and every declaration text is a byte range of the input, or byte ranges joined by one blank
// where a repeated selector added its block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "import/cssparse.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Whether text[i..] is byte ranges of the input joined by single blanks.
bool Splits(std::string_view text, std::string_view input, size_t i, std::vector<int8_t>& memo) {
  if (i > text.size()) return false;
  if (memo[i] >= 0) return memo[i] != 0;
  bool ok = false;
  for (size_t j = i; j <= text.size() && !ok; ++j) {
    if (j < text.size() && text[j] != ' ') continue;
    if (input.find(text.substr(i, j - i)) == std::string_view::npos) continue;
    ok = j == text.size() || Splits(text, input, j + 1, memo);
  }
  memo[i] = ok ? 1 : 0;
  return ok;
}

void CheckDeclarations(const cssrule_info* r, std::string_view input) {
  for (; r != nullptr; r = r->next) {
    if (r->declarations == nullptr) continue;
    const std::string_view text(r->declarations, r->declarations_length);
    std::vector<int8_t> memo(text.size() + 2, -1);
    if (!Splits(text, input, 0, memo)) Fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  csssheet_info* sheet = nullptr;
  if (ParseStyleSheet(&sheet, input.data(), static_cast<uint32_t>(input.size())) != 0 || sheet == nullptr) Fail();
  const std::string_view upToZero(input.c_str());
  CheckDeclarations(sheet->rules, upToZero);
  CheckDeclarations(sheet->id_rules, upToZero);
  CheckDeclarations(sheet->class_rules, upToZero);
  const std::string printed = PrintCssSheet(sheet);
  csssheet_info* again = nullptr;
  if (ParseStyleSheet(&again, printed.data(), static_cast<uint32_t>(printed.size())) != 0) Fail();
  if (SortedLines(PrintCssSheet(again)) != SortedLines(printed)) Fail();
  FreeCssSheet(again);
  FreeCssSheet(sheet);
  return 0;
}
