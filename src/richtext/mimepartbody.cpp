/*
 * Rewrites a MIME part's header text and body together so that the declared encoding and charset
 * fit newly printed bytes. DescribeReprintedBody splits the headers into fields, chooses the
 * encoding from the declared one and from what LinesFit and Ascii find in the raw body, and joins
 * the fields again. The body has to arrive unencoded, since a declared base64 or quoted-printable
 * is applied to it on each call. Fields that are not rewritten come back byte for byte, because
 * Field::text keeps their line ends.
 */
#include "richtext/mimepartbody.h"
#include "session/nocase.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kLineLimit = 998;  // octets of a line without its line end (RFC 5322)

struct Field {
  std::string text;  // the whole field, its continuation lines and line ends included
  std::string name;
};

// The header text as fields (a line starting with a blank or tab continues the field before it); the blank line
// and anything after it go into `tail`.
std::vector<Field> SplitFields(const std::string& headers, std::string* tail) {
  std::vector<Field> fields;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    end = end == std::string::npos ? headers.size() : end + 1;
    const std::string line = headers.substr(at, end - at);
    // The tail starts with the blank line itself, so a field appended to the result later still
    // lands above it.
    if (line == "\r\n" || line == "\n") {
      *tail = headers.substr(at);
      return fields;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back().text += line;
    } else {
      Field f;
      f.text = line;
      const size_t colon = line.find(':');
      // A line without a colon gets an empty name, matches no lookup and is passed through as it
      // came.
      f.name = colon == std::string::npos ? std::string() : line.substr(0, colon);
      while (!f.name.empty() && (f.name.back() == ' ' || f.name.back() == '\t')) f.name.pop_back();
      fields.push_back(f);
    }
    at = end;
  }
  return fields;
}

// A field's value: after the colon, continuation line ends taken out, blanks trimmed.
std::string FieldValue(const Field& f) {
  const size_t colon = f.text.find(':');
  std::string v;
  // Without a colon the loop starts at the end and the value is empty. The blank that opened a
  // continuation line is kept, so the words on both sides stay apart.
  for (size_t i = colon == std::string::npos ? f.text.size() : colon + 1; i < f.text.size(); ++i)
    if (f.text[i] != '\r' && f.text[i] != '\n') v += f.text[i];
  const size_t a = v.find_first_not_of(" \t");
  const size_t b = v.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
}

// Changes ASCII letters only, one byte for one byte, so an offset found in the lowered copy also
// holds in the original; WithCharset depends on that.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool LinesFit(const std::string& body) {
  size_t run = 0;
  for (char c : body) {
    if (c == '\n') {
      run = 0;
    } else if (c != '\r' && ++run > kLineLimit) {
      return false;
    }
  }
  return true;
}

bool Ascii(const std::string& body) {
  for (char c : body) {
    // With a signed char, bytes from 0x80 up would be negative and slip through the test below.
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80) return false;
  }
  return true;
}

// The Content-Type value with its charset parameter set (added when missing).
std::string WithCharset(const std::string& value, const char* charset) {
  const std::string lower = Lower(value);
  size_t at = std::string::npos;
  for (size_t p = lower.find("charset"); p != std::string::npos; p = lower.find("charset", p + 1)) {
    // a whole parameter name: after ";" and blanks
    size_t q = p;
    while (q > 0 && (lower[q - 1] == ' ' || lower[q - 1] == '\t')) --q;
    // 7 is the length of "charset". Blanks aside, ";" must stand before the name and "=" after it,
    // so "x-charset" is passed over and the search goes on.
    size_t e = p + 7;
    while (e < lower.size() && (lower[e] == ' ' || lower[e] == '\t')) ++e;
    if (q > 0 && lower[q - 1] == ';' && e < lower.size() && lower[e] == '=') {
      at = p;
      break;
    }
  }
  if (at == std::string::npos) return value + "; charset=" + charset;
  // With UTF-8 as the charset, text/html; charset="us-ascii"; format=flowed becomes text/html;
  // charset=UTF-8; format=flowed. The old value goes together with its quotes.
  size_t v = value.find('=', at) + 1;
  while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
  size_t end = v;
  if (end < value.size() && value[end] == '"') {
    end = value.find('"', end + 1);
    end = end == std::string::npos ? value.size() : end + 1;
  } else {
    while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t') ++end;
  }
  return value.substr(0, v) + charset + value.substr(end);
}

}  // namespace

// Gathers one output line at a time in `line`, so that a blank at its end can still become an
// escape when the line end arrives. An escape goes to put as one piece, so a soft break cannot
// split "=HH".
std::string EncodeQuotedPrintableBody(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::string line;
  auto put = [&](const std::string& piece) {
    // a soft break keeps the line within 76 characters, the "=" counted
    if (line.size() + piece.size() > 75) {
      out += line;
      out += "=\r\n";
      line.clear();
    }
    line += piece;
  };
  auto endLine = [&]() {
    // a blank or tab right before the line end would be lost on the way
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      const unsigned char c = static_cast<unsigned char>(line.back());
      line.pop_back();
      // A space becomes "=20", a tab "=09". It passes through put because one character grows to
      // three: a line of 75 would end up at 77.
      const std::string escaped = {'=', kHex[c >> 4], kHex[c & 15]};
      put(escaped);
    }
    out += line;
    out += "\r\n";
    line.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A CR without LF after it is no line end and is escaped below as "=0D".
    if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
      if (c == '\r') ++i;
      endLine();
      continue;
    }
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
      put(std::string(1, static_cast<char>(c)));
    } else {
      put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
    }
  }
  if (!line.empty()) {
    if (line.back() == ' ' || line.back() == '\t') {
      const unsigned char c = static_cast<unsigned char>(line.back());
      line.pop_back();
      put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
    }
    out += line;
  }
  return out;
}

std::string EncodeBase64Body(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // indexes 19, 22, 5 and 46, so "TWFu". A last group of one byte ends in "==", one of two bytes
    // in "=".
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
    column += 4;
    if (column == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // A full line already got its CR LF at column 76, so 57 bytes end in a single line end and empty
  // input gives empty output.
  if (column != 0) out += "\r\n";
  return out;
}

void DescribeReprintedBody(std::string& headers, std::string& body, const char* charset) {
  std::string tail;
  std::vector<Field> fields = SplitFields(headers, &tail);
  const std::string eol = headers.find("\r\n") != std::string::npos || headers.empty() ? "\r\n" : "\n";
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t type = kNone, transfer = kNone;
  // The first field of each name counts; later duplicates stay untouched.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (NoCaseCmp(fields[i].name.c_str(), "Content-Type") == 0 && type == kNone) type = i;
    if (NoCaseCmp(fields[i].name.c_str(), "Content-Transfer-Encoding") == 0 && transfer == kNone) transfer = i;
  }
  const std::string declared = transfer != kNone ? Lower(FieldValue(fields[transfer])) : std::string();
  std::string wanted;  // empty: the declaration stays
  if (declared == "base64") {
    body = EncodeBase64Body(body);
  } else if (declared == "quoted-printable") {
    body = EncodeQuotedPrintableBody(body);
  } else {
    const bool eight = declared == "8bit" || declared == "binary";
    if (!LinesFit(body) || (!eight && !Ascii(body))) {
      body = EncodeQuotedPrintableBody(body);
      wanted = "quoted-printable";
    } else if (!eight && !declared.empty() && declared != "7bit") {
      wanted = "7bit";  // a declaration the reader could not undo
    }
  }
  if (charset != nullptr && type != kNone) {
    const std::string value = FieldValue(fields[type]);
    const std::string changed = WithCharset(value, charset);
    // Compared without case, so utf-8 against UTF-8 leaves the field's bytes alone. A rewritten
    // field comes out unfolded, on one line.
    if (Lower(changed) != Lower(value)) fields[type].text = fields[type].name + ": " + changed + eol;
  }
  if (!wanted.empty()) {
    const std::string line = "Content-Transfer-Encoding: " + wanted + eol;
    if (transfer != kNone) {
      fields[transfer].text = line;
    } else {
      Field f;
      f.name = "Content-Transfer-Encoding";
      f.text = line;
      fields.push_back(f);
    }
  }
  std::string out;
  for (const Field& f : fields) out += f.text;
  out += tail;
  headers.swap(out);
}
