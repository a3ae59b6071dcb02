// Validates a whole document with the standard validators: XHTML 1.0 with xmllint (--valid --nonet, through the
// system XML catalog), HTML 4.01 Transitional with onsgmls -s on the w3c-sgml-lib SGML catalog (its complaints
// about references past U+FFFF, a limit of this onsgmls build, are left out).
#pragma once

#include <string>

namespace testkit {

struct ValidationResult {
  bool valid = false;
  std::string messages;  // the validator's complaints
};

ValidationResult ValidateXhtml10(const std::string& document);
ValidationResult ValidateHtml401(const std::string& document);
// The document wrapped around head content and body content, with the doctype of the output kind.
std::string XhtmlDocument(const std::string& head, const std::string& body);
std::string Html401Document(const std::string& head, const std::string& body);

}  // namespace testkit
