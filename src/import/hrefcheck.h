// Which addresses of imported HTML may become links: web, mail, news and database addresses, and relative ones.
#pragma once

// True for an address whose scheme is http, https, ftp, mailto, news or notes (any case), for one without a scheme
// (relative, "/...", "#...", "?..."), and for an empty one. Blanks and control characters before the address and
// tabs and line ends inside its scheme are ignored, as browsers ignore them. Everything else (javascript:, data:,
// vbscript:, file:, a drive letter ...) is false.
bool IsAllowedLinkAddress(const char* address);
