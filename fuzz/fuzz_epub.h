// The book fuzz targets' hostile rich text, and what they check of an EPUB: the archive read by a small reader of
// its own (central directory, stored and deflated entries through zlib, CRC checked), "mimetype" first, the
// container naming the package, the package and every other XML entry well-formed for libxml2, and every manifest
// item present.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "session/itemtext.h"
#include "testkit/cdbuilder.h"

namespace fuzzkit {

// Texts a hostile author (or a damaged item) may hold: markup, entities, CDATA ends, control characters, LMBCS
// group bytes, text of several scripts as the note stores it (UTF-8 translated by the caller).
inline const char* const kBookHostile[] = {"<p>", "&amp;", "&#0;", "]]>", "\x01\x02\x0b", "\"'", "</html>",
                                           "\x10\xe4", "\x14\x01\x80", "\x7f", "<![CDATA[", "../../x", "\xff\xfe",
                                           "%2e%2e/", "\t\r\n"};

// Short texts of several scripts as the note stores them (LMBCS).
inline const std::vector<std::string>& BookScripts(LSXLsiSession* session) {
  static const std::vector<std::string> scripts = [&] {
    static const char* const utf8[] = {"\xce\x93\xce\xb5\xce\xb9\xce\xac", "\xd0\x92\xd1\x81\xd1\x82\xd1\x80",
                                       "\xd8\xa7\xd8\xac\xd8\xaa \xd7\xa9\xd7\x9c", "\xe4\xbc\x9a\xe8\xad\xb0",
                                       "\xf0\x9f\x8e\x89\xe2\x80\x8d"};
    std::vector<std::string> out;
    for (const char* s : utf8) {
      char lmbcs[256];
      const uint16_t n = TranslateToLMBCS(session, s, kTextTerminated, lmbcs, sizeof lmbcs, CSID_UTF8);
      out.emplace_back(lmbcs, n);
    }
    return out;
  }();
  return scripts;
}

inline const std::string& BookPng() {
  static const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c\x63\xf8"
      "\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
      69);
  return png;
}

inline const std::string& BookGif() {
  static const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                               "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                               43);
  return gif;
}

// Rich text from the chunks of data[*at, size) until a chunk of length 0 (or the end), at most `most` chunks: each
// [control][bytes] a text with hostile pieces (and the scripts' texts given), a paragraph, a picture, a link, a
// table, or the bytes as records of their own (possibly damaged).
inline std::vector<uint8_t> HostileBody(const uint8_t* data, size_t size, size_t* at, int most,
                                        const std::vector<std::string>& scripts) {
  testkit::CdBuilder body;
  std::string raw;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  for (int k = 0; k < most && NextChunk(data, size, at, &bytes, &n) && n != 0; ++k) {
    const uint8_t control = bytes[0];
    std::string text(reinterpret_cast<const char*>(bytes) + 1, n - 1 < 2000 ? n - 1 : 2000);
    switch (control & 7) {
      case 0:
        // The bytes as records: the damage a stored item may carry, after the records built so far.
        raw = text;
        break;
      case 1:
        if (!scripts.empty()) text += scripts[(control >> 3) % scripts.size()];
        [[fallthrough]];
      case 2:
        text.insert(text.size() / 2, kBookHostile[(control >> 3) % (sizeof kBookHostile / sizeof *kBookHostile)]);
        body.Text(text);
        break;
      case 3:
        body.Text(text).Paragraph();
        break;
      case 4:
        body.Graphic((control & 8) ? kImageGIF : kImagePNG, 1 + (control >> 4), 1, (control & 8) ? BookGif() : BookPng());
        break;
      case 5:
        body.UrlHotspot(text).Text("link").HotspotEnd();
        break;
      case 6:
        body.PreTableBegin(1, 2).TableBegin().Cell(0, 0).Text(text).Cell(0, 1, 2880).Text("b").TableEnd();
        break;
      default:
        body.HotspotBegin(kHotspotFile, 0, text.substr(0, 40) + std::string(1, '\0') + text.substr(0, 40) +
                                                std::string(1, '\0'))
            .Graphic(kImageGIF, 1, 1, BookGif())
            .HotspotEnd();
        break;
    }
  }
  std::vector<uint8_t> records = body.Records();
  records.insert(records.end(), raw.begin(), raw.end());
  return records;
}

[[noreturn]] inline void BookFail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "EPUB: %s\n%s\n", what, detail.substr(0, 6000).c_str());
  std::abort();
}

// The bytes of a file, or empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  char buffer[65536];
  for (size_t n; f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  if (f != nullptr) std::fclose(f);
  return bytes;
}

inline uint32_t Le(const std::string& b, size_t at, int n) {
  if (at + n > b.size()) BookFail("a zip structure past the end of the archive");
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The entries of the archive by name, in their order of the central directory (the first name in *first).
inline std::map<std::string, std::string> ReadZip(const std::string& zip, std::string* first) {
  if (zip.size() < 22) BookFail("no archive");
  size_t eocd = zip.size() - 22;
  while (Le(zip, eocd, 4) != 0x06054b50) {
    if (eocd == 0 || zip.size() - eocd > 22 + 0xFFFF) BookFail("no end of the central directory");
    --eocd;
  }
  const uint32_t count = Le(zip, eocd + 10, 2);
  size_t at = Le(zip, eocd + 16, 4);
  std::map<std::string, std::string> entries;
  for (uint32_t i = 0; i < count; ++i) {
    if (Le(zip, at, 4) != 0x02014b50) BookFail("a damaged central directory");
    const uint32_t method = Le(zip, at + 10, 2), crc = Le(zip, at + 16, 4), packed = Le(zip, at + 20, 4),
                   size = Le(zip, at + 24, 4), nameLength = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2),
                   comment = Le(zip, at + 32, 2), local = Le(zip, at + 42, 4);
    const std::string name = zip.substr(at + 46, nameLength);
    at += 46 + nameLength + extra + comment;
    if (i == 0 && first != nullptr) *first = name;
    if (Le(zip, local, 4) != 0x04034b50) BookFail("a damaged local header", name);
    const size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    if (data + packed > zip.size()) BookFail("an entry past the end of the archive", name);
    std::string bytes;
    if (method == 0) {
      bytes = zip.substr(data, packed);
    } else if (method == 8) {
      bytes.resize(size);
      z_stream z{};
      if (inflateInit2(&z, -15) != Z_OK) BookFail("zlib");
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = packed;
      z.next_out = reinterpret_cast<Bytef*>(bytes.data());
      z.avail_out = size;
      const int r = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (r != Z_STREAM_END || z.total_out != size) BookFail("an entry that does not inflate", name);
    } else {
      BookFail("an entry of an unknown method", name);
    }
    if (bytes.size() != size || crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), size) != crc)
      BookFail("an entry whose size or CRC is wrong", name);
    if (!entries.emplace(name, bytes).second) BookFail("an entry written twice", name);
  }
  return entries;
}

inline xmlDocPtr ParseXml(const std::string& name, const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) BookFail("an entry that is not well-formed XML", name + "\n" + text);
  return doc;
}

inline std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = v != nullptr ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

inline void FindElements(xmlNodePtr node, const char* name, std::vector<xmlNodePtr>* out) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0)
      out->push_back(node);
    FindElements(node->children, name, out);
  }
}

// %XX escapes of a manifest href undone.
inline std::string Unescape(const std::string& href) {
  std::string out;
  for (size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size()) {
      out += static_cast<char>(std::strtol(href.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += href[i];
    }
  }
  return out;
}

// Checks the book; gives the package document's text.
inline std::string CheckBook(const std::string& zip) {
  std::string first;
  const std::map<std::string, std::string> entries = ReadZip(zip, &first);
  if (first != "mimetype" || entries.at("mimetype") != "application/epub+zip") BookFail("no mimetype first");
  const auto container = entries.find("META-INF/container.xml");
  if (container == entries.end()) BookFail("no container");
  std::string packagePath;
  {
    xmlDocPtr doc = ParseXml(container->first, container->second);
    std::vector<xmlNodePtr> roots;
    FindElements(xmlDocGetRootElement(doc), "rootfile", &roots);
    if (!roots.empty()) packagePath = Attribute(roots[0], "full-path");
    xmlFreeDoc(doc);
  }
  const auto package = entries.find(packagePath);
  if (package == entries.end()) BookFail("the container names no package in the archive", packagePath);
  const std::string folder = packagePath.find('/') == std::string::npos
                                 ? std::string()
                                 : packagePath.substr(0, packagePath.rfind('/') + 1);
  xmlDocPtr doc = ParseXml(package->first, package->second);
  std::vector<xmlNodePtr> items, identifiers;
  FindElements(xmlDocGetRootElement(doc), "item", &items);
  FindElements(xmlDocGetRootElement(doc), "identifier", &identifiers);
  if (identifiers.empty()) BookFail("a package without an identifier", package->second);
  for (xmlNodePtr item : items) {
    const std::string href = folder + Unescape(Attribute(item, "href"));
    if (entries.count(href) == 0) BookFail("a manifest item missing from the archive", href + "\n" + package->second);
  }
  xmlFreeDoc(doc);
  for (const auto& [name, text] : entries) {
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (ext == "xml" || ext == "opf" || ext == "ncx" || ext == "xhtml" || ext == "html") xmlFreeDoc(ParseXml(name, text));
  }
  return package->second;
}

}  // namespace fuzzkit
