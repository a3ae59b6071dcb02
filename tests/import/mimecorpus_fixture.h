// Stored MIME messages connected as rich text, read back as UTF-8 text and picture bytes for comparison with what
// Python's email package reads from the same message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mimeimport_fixture.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/text/charset.h"
#include "session/base64.h"

namespace mimecorpustest {

inline std::string FromBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  out.resize(Base64Decode(text.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(text.size()),
                          static_cast<uint32_t>(out.size())));
  return out;
}

// The UTF-8 text without blanks, line ends, NUL and no-break spaces: what is left when layout is set aside.
inline std::string Packed(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (c > ' ') out += static_cast<char>(c);
  }
  return out;
}

class MimeCorpusTest : public mimeimporttest::MimeImportTest {
 protected:
  // The stored item's text runs in UTF-8, a blank between runs.
  std::string StoredTextUtf8() const {
    std::string out;
    std::vector<char> utf(65535);
    for (const mimeimporttest::StoredRecord& r : StoredRecords()) {
      if (r.signature != 0xFF85 || r.bytes.size() <= 8) continue;
      uint16_t n = static_cast<uint16_t>(utf.size());
      EXPECT_EQ(NotesTranslateCharset(r.bytes.data() + 8, static_cast<uint16_t>(r.bytes.size() - 8), utf.data(), &n,
                                      kTranslateLmbcsToUtf8, NotesGetLmbcsCharset()),
                0);
      out.append(utf.data(), n);
      out += ' ';
    }
    return out;
  }
  // The bytes of each picture of the stored item (its image segments joined), in order.
  std::vector<std::string> StoredPictures() const {
    std::vector<std::string> out;
    bool open = false;
    for (const mimeimporttest::StoredRecord& r : StoredRecords()) {
      if (r.signature == SIG_CD_IMAGEHEADER) {
        out.emplace_back();
        open = true;
      } else if (r.signature == SIG_CD_IMAGESEGMENT && open && r.bytes.size() >= 10) {
        const uint16_t size = le::U16(r.bytes.data(), 6);
        if (10u + size <= r.bytes.size()) out.back().append(r.bytes.begin() + 10, r.bytes.begin() + 10 + size);
      } else if (r.signature != SIG_CD_IMAGESEGMENT && r.signature != SIG_CD_IMAGEHEADER2) {
        open = false;
      }
    }
    return out;
  }
};

}  // namespace mimecorpustest
