/*
 * Takes a stored item through connecting, rendering and validation, and converts test text between
 * UTF-8 and the platform's character set. RenderStoredItem gathers the outcome of each stage in
 * one result, where a failed stage leaves its status and the later checks still run on whatever
 * text there is. IsUtf8 and LmbcsOf work on plain bytes and need no session.
 */
#include "testkit/storedrender.h"

#include <memory>

#include "chunk/rtchunki.h"
#include "platform/text/charset.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace testkit {

StoredRender RenderStoredItem(LSXLsiSession* session, const std::string& database, NOTEID noteId,
                              const char* itemName, const char* doctype, const std::string& options) {
  StoredRender r;
  auto* item = new ZeltoRTItem(session);
  r.status = item->Connect(nullptr, database.c_str(), noteId, itemName, 0, nullptr);
  if (r.status == 0) {
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    // 257 is the status given when the item yields no chunk to render.
    r.status = chunk != nullptr ? RenderChunkText(chunk, doctype, options.c_str(), &r.text) : 257;
  }
  delete item;
  // A fragment (the default generation) is validated as the body of a document of its type.
  const std::string_view kind(doctype);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  const bool whole = r.text.rfind("<!DOCTYPE", 0) == 0;
  if (kind.rfind("XHTML", 0) == 0) r.validation = ValidateXhtml10(whole ? r.text : XhtmlDocument("", r.text));
  else if (kind == "HTML") r.validation = ValidateHtml401(whole ? r.text : Html401Document("", r.text));
  else r.validation.valid = true;
  r.utf8 = IsUtf8(r.text);
  return r;
}

bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    char32_t cp;
    // Lead bytes C0 and C1 could only begin overlong forms, and those above F4 only code points
    // past U+10FFFF, so they are refused here.
    if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07;
    else return false;
    if (i + more >= n) return false;
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Catches what the lead byte alone does not show: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes are for, and ED A0 80 to the surrogate D800.
    if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += more + 1;
  }
  return true;
}

std::string LmbcsOf(std::string_view utf8) {
  std::string out;
  for (size_t done = 0; done < utf8.size();) {
    // Pieces end on UTF-8 character boundaries.
    size_t take = utf8.size() - done > 8000 ? 8000 : utf8.size() - done;
    while (done + take < utf8.size() && (static_cast<unsigned char>(utf8[done + take]) & 0xC0) == 0x80) --take;
    std::string piece(take * 3 + 16, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out. A failed
    // piece ends the conversion with the text converted so far.
    uint16_t produced = static_cast<uint16_t>(piece.size());
    if (NotesTranslateText(kTranslateFromNative, utf8.data() + done, static_cast<uint16_t>(take), piece.data(),
                           &produced) != 0)
      return out;
    out.append(piece.data(), produced);
    done += take;
  }
  return out;
}

}  // namespace testkit
