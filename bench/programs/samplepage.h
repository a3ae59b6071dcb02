// A web page of about 4 KB for the programs and tests that import pages: a first paragraph of the caller's, six
// paragraphs with bold, italic and a link each, a list of eight entries, a table of four rows and three columns, and
// more paragraphs up to the size.
#pragma once

#include <string>

inline std::string SamplePage(const std::string& first) {
  std::string page = "<html><head><title>A page</title></head><body><p>" + first + "</p>";
  for (int i = 0; i < 6; ++i)
    page += "<p>Paragraph " + std::to_string(i) + " of the page, with <b>bold words</b>, <i>italic words</i> and a "
            "<a href=\"https://example.org/" + std::to_string(i) + ".html\">link</a>, then more plain text.</p>";
  page += "<ul>";
  for (int i = 0; i < 8; ++i) page += "<li>An entry of the list, number " + std::to_string(i) + "</li>";
  page += "</ul><table border=\"1\">";
  for (int r = 0; r < 4; ++r) {
    page += "<tr>";
    for (int c = 0; c < 3; ++c) page += "<td>cell " + std::to_string(r) + "," + std::to_string(c) + "</td>";
    page += "</tr>";
  }
  page += "</table>";
  while (page.size() < 4000) page += "<p>More text of the page, in a paragraph of its own.</p>";
  return page + "</body></html>";
}
