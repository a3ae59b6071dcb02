// The Unicode collation of the platform's views: ICU's root collation (the Unicode Collation Algorithm with its
// default table) over LMBCS text. Digits come before letters; scripts follow each other in Unicode's order (Latin,
// Greek, Cyrillic, ..., kana, Han); a letter with an accent sorts right after the plain letter. Case never counts;
// accents and other marks count after the letters (so "arger" < "ärger" < "argern"; "Ärger" equals "ärger"), as
// NotesCompareText with kCompareAccentSensitive compares, here for every script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto_platform::collation {

// Appends the collation key of an LMBCS text (damaged characters count as U+FFFD): two keys compare as their
// texts do, byte by byte (memcmp; a key that is a prefix of another sorts first). A key holds no zero byte except
// its last one, so keys can be joined and still compare part by part.
void AppendKey(std::string_view lmbcs, std::string* out);

// The key alone.
std::string Key(std::string_view lmbcs);

}  // namespace zelto_platform::collation
