// The header fields and body of a MIME part whose body was printed again (the write-back of an edited HTML part):
// the part's Content-Type charset parameter and Content-Transfer-Encoding are made to describe the new bytes, and
// the bytes are encoded as that field says.
#pragma once

#include <string>

// `headers` is the part's header text as stored (field lines, each with its line end, and the blank line);
// `charset` names the character set the printer wrote (null: the parameter is left as it is). On return `headers`
// and `body` are the part's new header text and encoded body:
// - a part declared base64 or quoted-printable stays so, its body encoded again;
// - otherwise the body stays as printed when every line is at most 998 bytes (and, for a part declared 7bit or
//   undeclared, holds only ASCII without NUL); else it becomes quoted-printable.
// Header fields that need no change keep their bytes.
void DescribeReprintedBody(std::string& headers, std::string& body, const char* charset);

// Quoted-printable (RFC 2045) of the bytes: line ends become CR LF hard breaks, lines are at most 76 characters
// with "=" soft breaks, blanks before a line end and every byte outside 33..126 but blank and tab as "=HH".
std::string EncodeQuotedPrintableBody(const std::string& bytes);
// Base64 in lines of 76 characters, each ended by CR LF.
std::string EncodeBase64Body(const std::string& bytes);
