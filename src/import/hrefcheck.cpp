// Which addresses of imported HTML may become links.
#include "import/hrefcheck.h"

#include <strings.h>

#include <cctype>
#include <string>

bool IsAllowedLinkAddress(const char* address) {
  if (address == nullptr) return true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(address);
  while (*p != 0 && *p <= ' ') ++p;
  // The scheme: letters, digits, "+", "-" and "." up to a colon, tabs and line ends left out.
  std::string scheme;
  for (; *p != 0; ++p) {
    if (*p == '\t' || *p == '\n' || *p == '\r') continue;
    if (*p == ':') break;
    if (!(std::isalnum(*p) || *p == '+' || *p == '-' || *p == '.')) return true;  // "/", "?", "#" first: relative
    scheme += static_cast<char>(*p);
  }
  if (*p != ':') return true;  // no colon: relative
  if (scheme.empty()) return false;
  for (const char* allowed : {"http", "https", "ftp", "mailto", "news", "notes"})
    if (strcasecmp(scheme.c_str(), allowed) == 0) return true;
  return false;
}
