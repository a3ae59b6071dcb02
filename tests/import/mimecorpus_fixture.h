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

// Python definitions (after the imports of email and email.policy) of what the body of a message shows, read by
// Python's email package (policy=default): shown_texts(msg, preferred) lists, in order, the text parts the body
// shows: a text part not attached as a file (HTML as a browser reads its body, any other text subtype as plain
// text); an alternative shows one version: of the preferred kind with words, the last such, else the last version
// of HTML or plain text with words, else the last with any text with words, and the same without words; a related
// shows its root (the part "start" names, else its first), then the texts of its other parts that no shown text
// names by "cid:"; every other multipart (an unknown subtype too) and a message the message holds show all of their
// parts. Texts not shown are versions an alternative did not choose. words_of(part) is a text part's words.
inline const std::string kShownTextsScript = R"PY(
import html5lib

def visible(page):
    # The text of the body as a browser's parser reads it (html5lib: text standing in the head opens the body),
    # without script, style and title.
    body = html5lib.parse(page, treebuilder='etree', namespaceHTMLElements=False).find('body')
    out, stack = [], [(body, False)] if body is not None else []
    while stack:
        el, end = stack.pop()
        if not end and isinstance(el.tag, str) and el.tag not in ('script', 'style', 'title'):
            if el.text:
                out.append(el.text)
            stack.append((el, True))
            stack.extend((child, False) for child in reversed(list(el)))
            continue
        if el.tail:
            out.append(el.tail)
    return ''.join(out)

leaf = lambda p: not p.is_multipart()
is_text = lambda p: leaf(p) and p.get_content_maintype() == 'text' and p.get_content_disposition() != 'attachment'

def words_of(p):
    try:
        s = p.get_content()
    except (LookupError, UnicodeError, KeyError, AttributeError):
        return ['?']
    return (visible(s) if p.get_content_type() == 'text/html' else s).split()

def content_of(p):
    try:
        return p.get_content()
    except (LookupError, UnicodeError, KeyError, AttributeError):
        return str(p.get_payload())

def kids(p):
    # (a message/external-body's phantom part is no part of this message)
    whole = p.get_content_maintype() == 'multipart' or p.get_content_type() == 'message/rfc822'
    return p.get_payload() if p.is_multipart() and whole else []

def root(p):
    start = (p.get_param('start') or '').strip('<>')
    return next((c for c in kids(p) if start and (c['Content-ID'] or '').strip().strip('<>') == start), kids(p)[0])

def shows(p, kind, need):
    if leaf(p):
        t = p.get_content_type()
        ok = is_text(p) and (kind == 'any' or (t in ('text/html', 'text/plain') if kind == 'known' else t == kind))
        return ok and (not need or bool(words_of(p)))
    if not kids(p):
        return False
    if p.get_content_type() == 'multipart/related':
        return shows(root(p), kind, need)
    return any(shows(c, kind, need) for c in kids(p))

def shown_texts(msg, preferred='text/html'):
    shown = []
    def gather(p, chosen):
        if leaf(p):
            if is_text(p) and chosen:
                shown.append(p)
            return
        t = p.get_content_type()
        if not kids(p):
            return
        if t == 'multipart/alternative':
            tries = [(preferred, True), ('known', True), ('any', True), (preferred, False), ('known', False),
                     ('any', False)]
            version = next((c for k, n in tries for c in reversed(kids(p)) if shows(c, k, n)), None)
            for c in kids(p):
                gather(c, chosen and c is version)
        elif t == 'multipart/related':
            r = root(p)
            gather(r, chosen)
            for c in kids(p):
                if c is not r:
                    cid = (c['Content-ID'] or '').strip().strip('<>')
                    named = cid and any(('cid:' + cid).lower() in content_of(s).lower() for s in shown)
                    gather(c, chosen and not named)
        else:
            for c in kids(p):
                gather(c, chosen)
    gather(msg, True)
    return shown
)PY";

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
