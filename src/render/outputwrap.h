// Line wrapping of the render output before it is delivered: HTML is broken between tags and at blanks, quoted-
// printable text into lines of at most the line length with soft line breaks that never split an escape and never
// leave a line ending in a blank.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/charset.h"

struct render_info;

struct outputwrap_info {
  uint32_t line_length = 0;      // L; 0 means no wrapping
  bool quoted_printable = false;
  bool file_target = false;      // line ends are LF alone
  bool part_file = false;        // the part file's copy rule (CR LF to LF, NUL marks dropped)
  bool crlf_mode = false;        // "AddNewlines=CRLF"
  bool nl_mode = false;          // "AddNewlines=Yes" / NL: line ends are LF alone
  bool mime = false;             // MIME output: lines are kept below L like quoted-printable lines
  bool more_follows = false;     // an intermediate flush: the text goes on in the next one
  NotesCharsetInfo charset = 0;  // character boundaries (0: LMBCS)
};

// The parameters of a context's flush.
outputwrap_info OutputWrapParameters(const render_info* ri, int final);
// Appends the wrapped form of the n bytes at text to out.
void WrapOutputText(const outputwrap_info& p, const char* text, uint32_t n, std::string& out);
