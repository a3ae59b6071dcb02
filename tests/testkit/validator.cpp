/*
 * Checks a document by writing it to a temporary file, running a command-line validator on that
 * file and turning its exit status and output into a ValidationResult. Both public validators go
 * through Run; the HTML one then filters the messages and judges validity again by what is left.
 * The two document builders wrap fragments into whole pages to pass to the matching validator.
 */
#include "testkit/validator.h"
#include "testkit/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testkit {

namespace {

ValidationResult Run(const std::string& document, const std::string& suffix, const std::string& command) {
  char path[] = "/tmp/zelto-validate-XXXXXX";
  const int fd = mkstemp(path);
  ValidationResult r;
  if (fd < 0) {
    r.messages = "cannot make a temporary file";
    return r;
  }
  // mkstemp needs the six X at the very end of its template, so the suffix can only be added by
  // the rename below, after the content is written and closed.
  const std::string file = std::string(path) + suffix;
  FILE* f = fdopen(fd, "wb");
  std::fwrite(document.data(), 1, document.size(), f);
  std::fclose(f);
  std::rename(path, file.c_str());
  // Standard error is joined to standard output because the pipe carries only the latter.
  FILE* p = testkit::Popen((command + " '" + file + "' 2>&1").c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.messages.append(buf, n);
    // Both conditions count: output with exit status 0 still makes the document invalid.
    r.valid = pclose(p) == 0 && r.messages.empty();
  }
  std::remove(file.c_str());
  return r;
}

}  // namespace

ValidationResult ValidateXhtml10(const std::string& document) {
  return Run(document, ".xhtml", "xmllint --noout --valid --nonet");
}

ValidationResult ValidateHtml401(const std::string& document) {
  ValidationResult r =
      Run(document, ".html",
          "SP_CHARSET_FIXED=YES SP_ENCODING=XML onsgmls -s -c /usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc");
  if (r.valid) return r;
  // The HTML 4.01 document character set reaches U+10FFFF, but this onsgmls holds only 16-bit characters and
  // complains of references past U+FFFF: those complaints are the tool's limit, not faults of the document.
  std::string kept;
  size_t start = 0;
  while (start < r.messages.size()) {
    size_t end = r.messages.find('\n', start);
    if (end == std::string::npos) end = r.messages.size();
    const std::string line = r.messages.substr(start, end - start);
    start = end + 1;
    const std::string marker = "cannot convert character reference to number ";
    const size_t at = line.find(marker);
    // The number is read right after the marker: a complaint about 65536 is dropped, one about
    // 65535 is kept.
    if (at != std::string::npos && line.find("not in internal character set") != std::string::npos &&
        std::strtoul(line.c_str() + at + marker.size(), nullptr, 10) > 0xFFFF)
      continue;
    if (!line.empty()) kept += line + "\n";
  }
  r.messages = kept;
  // Run's verdict is replaced here, since the complaints just dropped had already made it false.
  r.valid = kept.empty();
  return r;
}

std::string XhtmlDocument(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>" +
         head + "</head><body>" + body + "</body></html>\n";
}

std::string Html401Document(const std::string& head, const std::string& body) {
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html><head><title>t</title>" +
         head + "</head><body>" + body + "</body></html>\n";
}

}  // namespace testkit
