// render_diff: renders a fixed set of stored items every way the renderer is commonly asked to, one file per
// document, so that two builds of the library can be compared with `diff -r` on their output folders.
//
//   render_diff OUTDIR [ITEMS [SEED [PARAGRAPHS]]]
//
// It makes a data directory (OUTDIR.data), a database in it, and saves ITEMS random items (default 150; each from
// its own seed, SEED + index, default seed 1) plus one large item of PARAGRAPHS paragraphs (default 50,000; 0 for
// none) in the shape the render benchmark uses. Each item is rendered with every option set below, in both
// doctypes, through GenerateHTML into a file and through RenderChunkText; each document goes to
// OUTDIR/<item>-<set>-<doctype>-<road>.html and its status to OUTDIR/status.txt. The items are made from the
// seeds alone, so the same arguments give the same items with any build.
//
// It uses only what libzelto.so and libzelto_platform.so export, through their installed headers, and links the
// shared libraries: the same program runs against another build's libraries with LD_LIBRARY_PATH.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/text/charset.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"

namespace {

using testkit::CdBuilder;

const char* const kOptionSets[] = {
    "",
    "Generation=Document",
    "Generation=Document MoveStylesInline=No",
    "UsePTags=Yes StandardFontTags=Yes",
    "UseXMLEntities=Yes",
    "AddNewlines=Yes",
    "PreserveSpaces=No",
    "HybridFontTags=Yes AddFontColor=Yes",
    "Charset=UTF-8 Translation=Yes",
    "MakeURLHotspots=Yes",
    "SectionsInCSS=Yes UsePTags=Yes StandardFontTags=Yes TabbedTablesInCSS=Yes",
    "MoveStylesInline=Yes",
    "WAICompliant=Yes ForceFontFace=Verdana ForceFontSize=3 ForceFontColor=#203040 ForceParagraphs=Yes",
    "SuppressFonts=Yes",
};
const char* const kDoctypes[] = {"XHTML 1.0", "HTML"};

// UTF-8 in, LMBCS out.
std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 16, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  if (NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), out.data(), &n) != 0)
    return std::string();
  out.resize(n);
  return out;
}

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                              "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"};
const char* const kScripts[] = {
    "Grüße façade naïve",  "Ελληνικά κείμενα",   "Русский текст",     "日本語のテキスト", "中文文本",
    "한국어 텍스트",       "العربية نص",         "עברית טקסט",        "😀 🎉 👍🏽",        "e\u0301 a\u0308 n\u0303",
    "ไทย ภาษา",            "हिन्दी पाठ",             "€ £ ¥ © ® ™ “q” ‘s’", "ǅ ﬁ Å ẞ",           "\u200f\u200e\u00a0"};
const char* const kMarkup[] = {"<", ">", "&", "\"", "'", "<b>x</b>", "&amp;", "]]>", "<!--", "&#65;", "\\"};
const char* const kUrls[] = {"http://example.com/a?b=1&c=2", "https://example.org/path/to/page.html#frag",
                             "mailto:someone@example.net", "www.example.com", "ftp://files.example.com/x.zip",
                             "http://example.com/\"quoted\"<tag>"};

class Item {
 public:
  explicit Item(uint32_t seed) : rng_(seed) {}

  // The Body's records and the note's font table.
  CdBuilder Build() {
    CdBuilder b;
    // Paragraph definitions: plain, bullets and numbers at two margins, right, centred, full, odd margins.
    b.PabDefinition(1);
    b.PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
    b.PabDefinition(3, kPabJustifyLeft, 2160, 0, 2160, kPabFlagBullet);
    b.PabDefinition(4, kPabJustifyLeft, 1440, 0, 1440, kPabFlagNumbered);
    b.PabDefinition(5, kPabJustifyLeft, 2160, 0, 2160, kPabFlagNumbered);
    b.PabDefinition(6, kPabJustifyRight, 1440, 720, 1440);
    b.PabDefinition(7, kPabJustifyCenter, 720, 0, 0);
    b.PabDefinition(8, kPabJustifyFull, 2880, 1440, 1800);
    const int paragraphs = Pick(1, 4) == 1 ? Pick(100, 400) : Pick(3, 60);
    for (int p = 0; p < paragraphs; ++p) {
      const int what = Pick(0, 99);
      if (what < 4) {
        Table(b);
      } else if (what < 7) {
        Section(b);
      } else {
        Paragraph(b);
      }
    }
    return b;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  FONTID RandomFont() {
    static const uint8_t kFaces[] = {kFaceRoman, kFaceSwiss, kFaceMonospace, 5, 6, 7, 8, 9, 10};
    uint8_t attrib = 0;
    if (Pick(0, 2) == 0) attrib = static_cast<uint8_t>(Pick(0, 63));
    if (Pick(0, 30) == 0) attrib |= kFontEffect;
    return testkit::Font(kFaces[Pick(0, 8)], static_cast<uint8_t>(Pick(0, 3) == 0 ? Pick(6, 36) : 10), attrib,
                         static_cast<uint8_t>(Pick(0, 2) == 0 ? Pick(0, 15) : 0));
  }

  // A text of mixed pieces: words, blanks, tabs, line breaks, markup characters, URLs, scripts, stray bytes.
  std::string Text(int pieces) {
    std::string s;
    for (int i = 0; i < pieces; ++i) {
      const int k = Pick(0, 99);
      if (k < 45) {
        s += kWords[Pick(0, 15)];
      } else if (k < 55) {
        s += std::string(static_cast<size_t>(Pick(1, 3)), ' ');
        continue;
      } else if (k < 58) {
        s += '\t';
      } else if (k < 61) {
        s += '\0';  // a line break inside the paragraph
      } else if (k < 67) {
        s += kMarkup[Pick(0, 10)];
      } else if (k < 71) {
        s += kUrls[Pick(0, 5)];
      } else if (k < 88) {
        s += Lmbcs(kScripts[Pick(0, 14)]);
      } else if (k < 91) {
        s += static_cast<char>(Pick(0x80, 0xFF));
      } else if (k < 93) {
        s += static_cast<char>(Pick(1, 31));
      } else if (k < 95) {
        s += "  ";
      }
      if (Pick(0, 2) != 0) s += ' ';
    }
    return s;
  }

  void Runs(CdBuilder& b, int count) {
    for (int r = 0; r < count; ++r) {
      const int k = Pick(0, 99);
      if (k < 6) b.TextColor(static_cast<uint8_t>(Pick(0, 255)), static_cast<uint8_t>(Pick(0, 255)),
                             static_cast<uint8_t>(Pick(0, 255)));
      if (k >= 6 && k < 10) {
        b.UrlHotspot(kUrls[Pick(0, 5)]);
        b.Text(Text(Pick(1, 4)), RandomFont());
        b.HotspotEnd();
        continue;
      }
      if (k >= 10 && k < 12) {
        // A long run, crossing the output buffer's flush mark.
        std::string t;
        const size_t length = static_cast<size_t>(Pick(2000, 8000));
        while (t.size() < length) t += Text(16);
        b.Text(t.substr(0, length), RandomFont());
        continue;
      }
      std::string t = Text(Pick(0, 12));
      if (t.empty() && Pick(0, 3) != 0) t.push_back('x');
      b.Text(t, Pick(0, 2) == 0 ? testkit::Font() : RandomFont());
    }
  }

  void Paragraph(CdBuilder& b) {
    b.Paragraph();
    if (Pick(0, 2) != 0) b.PabReference(static_cast<uint16_t>(Pick(0, 5) == 0 ? Pick(1, 8) : Pick(1, 5)));
    Runs(b, Pick(0, 6));
  }

  void Table(CdBuilder& b) {
    const uint8_t rows = static_cast<uint8_t>(Pick(1, 3)), columns = static_cast<uint8_t>(Pick(1, 3));
    b.Paragraph();
    b.PreTableBegin(rows, columns);
    b.TableBegin(0, static_cast<uint16_t>(Pick(0, 1) * 720));
    for (uint8_t r = 0; r < rows; ++r) {
      for (uint8_t c = 0; c < columns; ++c) {
        testkit::CellSpec cell;
        cell.row = r;
        cell.column = c;
        cell.width = static_cast<uint16_t>(Pick(720, 2880));
        b.Cell(cell);
        if (Pick(0, 1) == 0) b.PabReference(static_cast<uint16_t>(Pick(1, 8)));
        Runs(b, Pick(0, 3));
        if (Pick(0, 4) == 0) {
          b.Paragraph();
          Runs(b, Pick(1, 2));
        }
      }
    }
    b.TableEnd();
    b.Paragraph();
  }

  void Section(CdBuilder& b) {
    b.Paragraph();
    b.HotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN);
    b.Bar(Text(Pick(1, 3)), static_cast<uint32_t>(Pick(0, 1) ? 0x100 : 0), RandomFont());
    for (int p = Pick(1, 4); p > 0; --p) Paragraph(b);
    b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
    b.Paragraph();
  }

  std::mt19937 rng_;
};

// The render benchmark's item: 12 words a paragraph, every third with a bold run, paragraphs 4k+1 and 4k+2 bullets.
CdBuilder BenchItem(size_t paragraphs) {
  auto words = [](size_t i, int from, int count) {
    std::string s;
    for (int w = 0; w < count; ++w) {
      if (!s.empty()) s += ' ';
      s += kWords[(i * 7 + static_cast<size_t>(from + w)) % 16];
    }
    return s;
  };
  CdBuilder b;
  b.PabDefinition(1);
  b.PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  for (size_t i = 0; i < paragraphs; ++i) {
    b.Paragraph().PabReference(i % 4 == 1 || i % 4 == 2 ? 2 : 1);
    if (i % 3 == 0) {
      b.Text(words(i, 0, 4) + " ");
      b.Text(words(i, 4, 3), testkit::Font(kFaceSwiss, 10, kFontBold));
      b.Text(std::string(1, ' ').append(words(i, 7, 5)));
    } else {
      b.Text(words(i, 0, 12));
    }
  }
  return b;
}

// The records packed into item values of at most 40,000 bytes (a record is never split).
std::vector<std::string> Values(const CdBuilder& b) {
  const std::vector<uint8_t> bytes = b.Records();
  const auto& offsets = b.Offsets();
  std::vector<std::string> values(1);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
    if (values.back().size() + (end - offsets[i]) > 40000) values.emplace_back();
    values.back().append(reinterpret_cast<const char*>(bytes.data()) + offsets[i], end - offsets[i]);
  }
  return values;
}

NOTEID Save(DBHANDLE db, const CdBuilder& body, bool fonts) {
  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(db, &note) != 0) return 0;
  NotesAppendItem(note, 0, "Subject", TYPE_TEXT, "Render <check> & \"more\"", 23);
  if (fonts) {
    CdBuilder table;
    table.FontTable({{5, "Arial"}, {6, "Symbol"}, {7, "Wingdings"}, {8, "Courier New"}, {9, "Trebuchet \"MS\" <x>"},
                     {10, "Webdings"}});
    const std::vector<uint8_t> r = table.Records();
    NotesAppendItem(note, 0, "$Fonts", TYPE_COMPOSITE, r.data(), static_cast<DWORD>(r.size()));
  }
  for (const std::string& v : Values(body))
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
  NOTEID id = 0;
  if (NotesUpdateNote(note, 0) != 0 || NotesGetNoteHeader(note, 1, &id) != 0) id = 0;
  NotesCloseNote(note);
  return id;
}

// One document by one road; its status.
unsigned Render(LSXLsiSession* session, const char* database, NOTEID id, const char* doctype, const char* options,
                bool generate, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 9999;
  auto* item = new ZeltoRTItem(session);
  unsigned st = item->Connect(nullptr, database, id, "Body", 0, nullptr);
  ZeltoRTChunk* chunk = st == 0 ? item->DefineChunk("Everything") : nullptr;
  if (chunk == nullptr) {
    st = st != 0 ? st : 9998;
  } else if (generate) {
    char* rest = chunk->GenerateHTML("", doctype, options, 0, nullptr, out, nullptr, nullptr, nullptr);
    st = chunk->status;
    if (rest != nullptr) {
      std::fwrite(rest, 1, std::strlen(rest), out);
      session->ZeltoDeallocPtr(rest);
    }
  } else {
    std::string text;
    st = RenderChunkText(chunk, doctype, options, &text);
    std::fwrite(text.data(), 1, text.size(), out);
  }
  std::fclose(out);
  delete item;
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_diff OUTDIR [ITEMS [SEED [PARAGRAPHS]]]\n");
    return 2;
  }
  const std::string outDir = argv[1];
  const int items = argc > 2 ? std::atoi(argv[2]) : 150;
  const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
  const size_t paragraphs = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 50000;
  const std::string dataDir = outDir + ".data";
  ::mkdir(outDir.c_str(), 0755);
  ::mkdir(dataDir.c_str(), 0755);
  {
    char resolved[4096];
    const std::string dir = ::realpath(dataDir.c_str(), resolved) != nullptr ? resolved : dataDir;
    std::ofstream(dir + "/notes.ini", std::ios::trunc) << "[Notes]\nDirectory=" << dir << "\n";
    ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1);
    HostSetIniPath(nullptr);
  }
  const char* database = "diff.nsf";
  std::remove((dataDir + "/" + database).c_str());
  auto session = std::make_unique<LSXLsiSession>();
  DBHANDLE db = NULLHANDLE;
  if (PlatformCreateDatabase(database, "diff", nullptr) != 0 || NotesOpenDatabase(database, &db) != 0) {
    std::fprintf(stderr, "render_diff: cannot make the database in %s\n", dataDir.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, NOTEID>> notes;
  for (int i = 0; i < items; ++i) {
    Item item(seed + static_cast<uint32_t>(i));
    char name[32];
    std::snprintf(name, sizeof name, "item%03d", i);
    notes.emplace_back(name, Save(db, item.Build(), i % 3 != 2));
  }
  if (paragraphs > 0) notes.emplace_back("bench", Save(db, BenchItem(paragraphs), false));
  NotesCloseDatabase(db);

  std::ofstream status(outDir + "/status.txt", std::ios::trunc);
  int documents = 0;
  for (const auto& [name, id] : notes) {
    if (id == 0) {
      std::fprintf(stderr, "render_diff: %s was not saved\n", name.c_str());
      return 1;
    }
    for (size_t set = 0; set < std::size(kOptionSets); ++set) {
      for (int d = 0; d < 2; ++d) {
        for (int road = 0; road < 2; ++road) {
          char file[96];
          std::snprintf(file, sizeof file, "%s-%02zu-%s-%s.html", name.c_str(), set, d == 0 ? "xhtml" : "html",
                        road == 0 ? "generate" : "text");
          const unsigned st =
              Render(session.get(), database, id, kDoctypes[d], kOptionSets[set], road == 0, outDir + "/" + file);
          status << file << ' ' << st << '\n';
          ++documents;
        }
      }
    }
  }
  std::printf("%d documents in %s\n", documents, outDir.c_str());
  return 0;
}
