/*
 * Breaks a piece of output text into lines near a set length and appends them to a string,
 * favouring places after tags, at blanks and at newlines. OutputWrapParameters condenses the
 * render context into one parameter record, and WrapOutputText works from that record alone,
 * keeping no state between calls. For each line it scans ahead for break candidates, picks a
 * length, moves the cut back off a character or escape it would split, then copies the bytes and
 * writes the line end. Quoted-printable text gets soft breaks, other text plain line ends.
 */
#include "render/outputwrap.h"

#include <algorithm>

#include "render/renderinfo.h"

namespace {

// Byte length of the character at t (left bytes remain); ASCII bytes are single in every output set.
uint32_t CharLength(NotesCharsetInfo charset, const uint8_t* t, uint32_t left) {
  if (*t >= 0x20 && *t < 0x80) return 1;
  // Other control bytes go on to the library, because in LMBCS a low byte can open a character of
  // several bytes.
  if (*t == 0 || *t == '\t' || *t == '\r' || *t == '\n') return 1;
  uint16_t bytes = 0;
  // The count is 16 bits wide, hence the cap; a failed or empty answer counts as one byte, so the
  // scan still advances.
  if (NotesCharBytes(charset, t, static_cast<uint16_t>(left > 0xFFFE ? 0xFFFE : left), 1, &bytes) != 0 || bytes == 0)
    return 1;
  return std::min<uint32_t>(bytes, left);
}

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

}  // namespace

outputwrap_info OutputWrapParameters(const render_info* ri, int final) {
  outputwrap_info p;
  const rendersettings_info& s = ri->settings;
  p.line_length = s.line_length;
  p.quoted_printable = (s.export_flags & kExportQuotedPrintable) != 0;
  p.file_target = ri->run.caller_file != nullptr || ri->run.part_file != nullptr;
  // The caller's file takes precedence: with both files set this stays false.
  p.part_file = ri->run.caller_file == nullptr && ri->run.part_file != nullptr;
  p.crlf_mode = (s.option_flags1 & kOptAddNewlinesCRLF) != 0;
  p.nl_mode = (s.option_flags1 & kOptAddNewlinesNL) != 0;
  p.mime = s.mime_output != 0;
  p.more_follows = final == 0;
  p.charset = NotesGetLmbcsCharset();
  return p;
}

// A line length of 0 passes the text through. With length 8, no file and no flags, "aaa bbb ccc"
// becomes "aaa bbb", CR LF, " ccc": the break falls before the blank, which opens the next line.
void WrapOutputText(const outputwrap_info& p, const char* text, uint32_t n, std::string& out) {
  const long L = p.line_length;
  if (L == 0 || n == 0) {
    out.append(text, n);
    return;
  }
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const bool qp = p.quoted_printable;
  // Quoted-printable soft breaks always use this; for other text the CRLF and NL modes override
  // it.
  const char* eol = p.file_target ? "\n" : "\r\n";
  long S = -1;  // the last blank; kept from line to line until a line is cut by the second rule
  bool inTag = false;
  bool closing = false;
  long s = 0;
  const long N = n;
  while (s < N) {
    long B = -1;
    long P = -1;
    bool newlineEnd = false;
    bool reachedLast = false;
    long i = s;
    // The first candidate is accepted even past L, so a long run ends at its first chance; a later
    // one replaces it only within L. The line's first byte never qualifies.
    auto take = [&](long candidate) { return i != s && i + 1 - s < L + 1000 && (candidate < 0 || i - s + 1 <= L); };
    for (; i < N; ++i) {
      const uint8_t c = t[i];
      const uint32_t width = qp ? 1 : CharLength(p.charset, t + i, static_cast<uint32_t>(N - i));
      if (width > 1) {
        i += width - 1;  // a character of several bytes is never a break candidate nor split
      } else {
        switch (c) {
          case 0:
            if (qp && take(B)) B = i;
            break;
          case '\n':
            if (take(P)) P = i;
            if (take(B)) B = i;
            // With L of 100 or more, a newline among the first five bytes of a line does not end
            // the scan.
            if (i != 0 && (L < 100 || i - s > 4)) newlineEnd = true;
            break;
          case ' ':
            S = i;
            closing = false;
            if (!inTag) {
              if (take(B)) B = i - 1;
              if (take(P) && ((i > 0 && t[i - 1] == '>') || (i + 1 < N && t[i + 1] == '<'))) P = i;
            }
            break;
          case ';':
            if (take(B)) B = i;
            break;
          case '<':
            inTag = true;
            closing = i + 1 < N && t[i + 1] == '/';
            if (i > s && take(B)) B = i - 1;
            break;
          case '>': {
            inTag = false;
            const bool brNext = i + 3 < N && t[i + 1] == '<' && (t[i + 2] == 'b' || t[i + 2] == 'B') &&
                                (t[i + 3] == 'r' || t[i + 3] == 'R');
            if (closing) {
              if (take(P)) P = i;
            } else if (i + 3 < N && t[i + 1] == '<' && t[i + 2] != '/' && !brNext) {
              if (take(P)) P = i;
            }
            closing = false;
            if (!(brNext && (B >= 0 || i - s + 1 <= L + 100)) && take(B)) B = i;
            break;
          }
          default:
            break;
        }
      }
      if (i >= N - 1) reachedLast = true;
      if (newlineEnd) break;
      if (B >= 0 && i - s + 1 >= L) break;
      // Bounds the scan when no break turns up: 160 bytes for L = 80, 3000 for L = 2000.
      if (i - s + 1 >= 2 * L || i - s + 1 >= L + 1000) break;
    }
    if (i >= N) reachedLast = true;
    // The end of the text counts as a break, so a short tail can go out whole.
    if (reachedLast && !newlineEnd) B = N - 1;
    const long rest = N - s;
    const bool cutByScan = !(B < 0 && (S < 0 || rest <= L));

    long k = 0;
    if (!cutByScan) {
      k = std::min(L, rest);
    } else if (newlineEnd && B >= 0 && B - s + 1 <= L) {
      k = B - s + 1;
    } else if (B < 0 && P < 0 && S >= s && S - s + 1 >= L / 2) {
      // Blanks inside a tag set only S, so a long tag is cut before its last blank if that lies
      // about half a line in.
      k = S - s;
    } else if (P >= 0 && B >= 0 && P < B && P - s + 1 < L / 2) {
      // A tag end in the first half loses to a later break: with L = 80, P at offset 19 and B at
      // 69 give 70 bytes.
      k = B - s + 1;
    } else if (P < 0 || (B >= 0 && B < P && P - s + 1 > L)) {
      k = B > s ? B - s + 1 : (L < 2 ? 70 : L - 1);
    } else {
      k = P - s + 1;
    }
    if (cutByScan) {
      if (p.mime || qp) {
        // In MIME or quoted-printable output a length chosen by the scan stays below L; elsewhere
        // an unbroken run may exceed it.
        if (k > L - 1) {
          k = L - 1;
        } else if (k > 64 && k < L / 2) {
          if (S - s > 6 && S - s + 1 < L) k = S - s;
          else if (L > 69 && rest > L) k = L - 1;
        }
      }
      k = std::min(k, rest);
      while (k >= L / 2 && k > 1 && t[s + k - 1] == ' ') --k;
      if (k <= 0) k = L > 1 ? L - 1 : 1;
      S = -1;
    }
    k = std::min(k, rest);
    if (qp) {
      // Room for the soft break, and never an escape or a CR LF pair cut in two.
      const bool follows = s + k < N || p.more_follows;
      if (follows && k >= L && L > 1 && t[s + k - 1] != '\n') k = L - 1;
      if (s + k < N) {
        const auto escapeAt = [&](long at) {
          return at >= s && t[at] == '=' && at + 1 < N && !IsLineEnd(t[at + 1]);
        };
        // An escape is three bytes: a cut after "=4" of "=4E" moves back two, a cut after "=" one.
        if (k > 1 && escapeAt(s + k - 1)) k -= 1;
        else if (k > 2 && escapeAt(s + k - 2)) k -= 2;
        if (k > 1 && t[s + k - 1] == '\r' && t[s + k] == '\n') k -= 1;
      }
    } else if (s + k < N) {
      // Back to the start of the character that the cut would split.
      long at = s;
      // Characters are measured from the line start, since a byte in mid-text does not show
      // whether it begins one.
      while (at < s + k) {
        const long w = CharLength(p.charset, t + at, static_cast<uint32_t>(N - at));
        if (at + w > s + k) break;
        at += w;
      }
      if (at > s) k = at - s;
    }
    if (k < 1) k = 1;  // every line takes at least one byte
    const bool lineNewlineEnd = newlineEnd && s + k - 1 == B;

    // Copy the line.
    const size_t lineStart = out.size();
    if (!qp && !p.part_file && !p.nl_mode) {
      out.append(text + s, static_cast<size_t>(k));
    } else {
      bool lineEndEarly = false;
      for (long j = 0; j < k; ++j) {
        const uint8_t c = t[s + j];
        if (j < L / 2 && IsLineEnd(c)) lineEndEarly = true;
        if (j == 0 && c == 0) {
          // A NUL mark never reaches quoted-printable text nor LF-only text.
          if (!(qp || p.nl_mode)) out += static_cast<char>(c);
        } else if (c == 0) {
          if (j == k - 1) {
            if (qp) {
              if (s + k < N || p.more_follows) {
                out += '=';
                out += eol;
              }
            } else if (!lineNewlineEnd && !lineEndEarly) {
              out += '\n';
            }
          }
        } else if (!qp && c == '\r' && s + j + 1 < N && t[s + j + 1] == '\n') {
          // CR LF becomes LF in a part file and with LF line ends
        } else {
          out += static_cast<char>(c);
        }
      }
    }

    // Line end.
    const bool follows = s + k < N || p.more_follows;
    // At the end of the text this is 0, which is no line end, so a quoted-printable piece with
    // more to follow still closes with a soft break.
    const uint8_t next = s + k < N ? t[s + k] : 0;
    if (!qp) {
      // Only breaks between lines are written here; the last line of a piece gets none, even when
      // more follows.
      if (!lineNewlineEnd && s + k < N) {
        if (p.crlf_mode) out += "\r\n";
        else if (p.nl_mode) out += '\n';
        else out += eol;
      }
    } else {
      const size_t written = out.size() - lineStart;
      const char last = written > 0 ? out.back() : '\0';
      // Quoted-printable forbids a bare blank at a line end, so it is written as an escape.
      if (last == ' ') {
        out.pop_back();
        out += "=20";
        if (follows && !IsLineEnd(next)) {
          out += '=';
          out += eol;
        }
      } else if (written > 0 && last != '=' && last != '\n' && follows && next != '\r') {
        out += '=';
        out += eol;
      }
    }
    s += k;
  }
}
