// Attachment icons drawn with libgd (see icondraw.h).
#include "platform/assist/icondraw.h"

#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/imagepixels.h"
#include "platform/text/ascii.h"

namespace {

constexpr int kPage = 32;              // side of the generated page
constexpr int kMaxPicture = 128;       // largest side a custom picture is shown at
constexpr int kMargin = 2;
constexpr size_t kMaxCaption = 512;    // caption bytes drawn
constexpr size_t kMaxCustomText = 16u << 20;

std::atomic<NotesStatus> g_failWith{0};  // HostFailIconDrawing

struct GdImage {
  gdImagePtr image = nullptr;
  explicit GdImage(gdImagePtr i = nullptr) : image(i) {}
  ~GdImage() {
    if (image != nullptr) gdImageDestroy(image);
  }
  GdImage(const GdImage&) = delete;
  GdImage& operator=(const GdImage&) = delete;
  void Reset(gdImagePtr i) {
    if (image != nullptr) gdImageDestroy(image);
    image = i;
  }
};

// ---- custom picture: "CUSTOM," + base64 ----
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool DecodeBase64(const char* text, std::string& out) {
  uint32_t bits = 0;
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '=') break;
    if (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t') continue;
    const int v = Base64Value(*p);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return false;
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return true;
}

// The custom picture as a true-colour image composed over white, at most kMaxPicture a side; null when the text
// is not a decodable image.
gdImagePtr CustomPicture(const char* text) {
  const size_t n = strnlen(text, kMaxCustomText + 8);
  if (n < 7 || !zelto_platform::ascii::EqualNoCase(std::string_view(text, 7), "CUSTOM,") || n > kMaxCustomText)
    return nullptr;
  std::string bytes;
  if (!DecodeBase64(text + 7, bytes)) return nullptr;
  GdImage source(zelto_platform::DecodeImageBounded(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                    kIconMaxCustomPixels, nullptr));
  if (source.image == nullptr) return nullptr;
  const int sw = gdImageSX(source.image), sh = gdImageSY(source.image);
  int w = sw, h = sh;
  if (w > kMaxPicture || h > kMaxPicture) {  // shrink to fit, keeping the proportions
    if (w >= h) {
      h = std::max(1, h * kMaxPicture / w);
      w = kMaxPicture;
    } else {
      w = std::max(1, w * kMaxPicture / h);
      h = kMaxPicture;
    }
  }
  gdImagePtr picture = gdImageCreateTrueColor(w, h);
  if (picture == nullptr) return nullptr;
  gdImageFilledRectangle(picture, 0, 0, w - 1, h - 1, gdTrueColor(255, 255, 255));
  gdImageAlphaBlending(picture, 1);
  if (!gdImageTrueColor(source.image)) {
    // a palette picture: its transparent colour shows the white page
    gdImagePtr full = gdImageCreateTrueColor(sw, sh);
    if (full == nullptr) {
      gdImageDestroy(picture);
      return nullptr;
    }
    gdImageFilledRectangle(full, 0, 0, sw - 1, sh - 1, gdTrueColor(255, 255, 255));
    const int transparent = gdImageGetTransparent(source.image);
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        const int c = gdImageGetPixel(source.image, x, y);
        if (c == transparent) continue;
        gdImageSetPixel(full, x, y,
                        gdTrueColor(gdImageRed(source.image, c), gdImageGreen(source.image, c),
                                    gdImageBlue(source.image, c)));
      }
    }
    source.Reset(full);
  }
  if (w == sw && h == sh) {
    gdImageCopy(picture, source.image, 0, 0, 0, 0, sw, sh);
  } else {
    gdImageCopyResampled(picture, source.image, 0, 0, 0, 0, w, h, sw, sh);
  }
  return picture;
}

// ---- generated page ----
struct PageColour {
  const char* extensions;  // a space-separated list
  int r, g, b;
};
constexpr PageColour kPageColours[] = {
    {"pdf ps eps", 200, 30, 30},
    {"doc docx rtf odt dot dotx wpd", 40, 90, 200},
    {"xls xlsx csv ods xlsm", 30, 140, 60},
    {"ppt pptx odp pps ppsx", 220, 110, 30},
    {"zip gz tgz tar 7z rar bz2 xz", 150, 110, 40},
    {"gif jpg jpeg png bmp tif tiff svg webp", 140, 60, 170},
    {"htm html xml xhtml json css js", 0, 130, 140},
    {"txt log md ini cfg", 110, 110, 110},
    {"mp3 wav ogg flac mp4 avi mov mkv", 200, 40, 130},
};

bool InList(const char* list, const std::string& word) {
  const size_t n = word.size();
  for (const char* p = list; *p != '\0';) {
    const char* end = std::strchr(p, ' ');
    const size_t m = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // ASCII letters folded, whatever LC_CTYPE the program set ("AVI" is "avi" under a Turkish one too)
    if (zelto_platform::ascii::EqualNoCase(std::string_view(p, m), word)) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

void DrawPage(gdImagePtr im, int left, int top, const std::string& extension) {
  int r = 90, g = 90, b = 90;
  for (const PageColour& c : kPageColours) {
    if (InList(c.extensions, extension)) {
      r = c.r;
      g = c.g;
      b = c.b;
      break;
    }
  }
  const int outline = gdTrueColor(64, 64, 64);
  const int paper = gdTrueColor(250, 250, 250);
  const int fold = gdTrueColor(200, 200, 200);
  const int lines = gdTrueColor(170, 170, 170);
  const int band = gdTrueColor(r, g, b);
  gdPoint sheet[] = {{left + 4, top}, {left + 21, top}, {left + 27, top + 6}, {left + 27, top + 31},
                     {left + 4, top + 31}};
  gdImageFilledPolygon(im, sheet, 5, paper);
  gdImagePolygon(im, sheet, 5, outline);
  gdPoint corner[] = {{left + 21, top}, {left + 21, top + 6}, {left + 27, top + 6}};
  gdImageFilledPolygon(im, corner, 3, fold);
  gdImagePolygon(im, corner, 3, outline);
  for (int y = 6; y <= 12; y += 3) gdImageLine(im, left + 7, top + y, left + 18, top + y, lines);
  gdImageFilledRectangle(im, left + 1, top + 16, left + 30, top + 26, band);
  std::string label;
  for (char c : extension) {
    if (label.size() == 5) break;
    // ASCII letters and digits, as the "C" locale tells them: "zip" is "ZIP" under a Turkish locale too, and no
    // byte of a UTF-8 or LMBCS character is taken for a letter under a Latin-1 one
    if (zelto_platform::ascii::IsAlnum(static_cast<unsigned char>(c)))
      label.push_back(zelto_platform::ascii::ToUpper(c));
  }
  if (!label.empty()) {
    gdFontPtr tiny = gdFontGetTiny();
    const int width = static_cast<int>(label.size()) * tiny->w;
    gdImageString(im, tiny, left + (kPage - width) / 2, top + 17, reinterpret_cast<unsigned char*>(label.data()),
                  gdTrueColor(255, 255, 255));
  }
}

// ---- caption ----
// Splits UTF-8 text into characters (a damaged byte is a character of its own).
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) n = 1;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The box FreeType gives a text in a font file at a size (gdImageStringFT without an image): kept per thread for the
// texts measured last, as the captions of one run share their beginnings (the wrap measures every beginning of a
// caption, and attachments of a folder share most of their names). A box is kept for the file the path named when
// it was measured (`identity`): another file at that path later (replaced, or a relative path read from another
// folder) is measured anew. False when the font cannot draw the text.
bool MeasuredBox(const std::string& file, const std::string& identity, double points, const std::string& text,
                 int box[8]) {
  struct Measured {
    bool drawn;
    int box[8];
  };
  constexpr size_t kKept = 4096;
  thread_local std::map<std::string, Measured> t_measured;
  std::string key = file;
  key.append(1, '\0').append(identity).append(1, '\0').append(std::to_string(points)).append(1, '\0').append(text);
  if (const auto found = t_measured.find(key); found != t_measured.end()) {
    std::memcpy(box, found->second.box, sizeof found->second.box);
    return found->second.drawn;
  }
  Measured m{};
  m.drawn = gdImageStringFT(nullptr, m.box, 0, const_cast<char*>(file.c_str()), points, 0, 0, 0,
                            const_cast<char*>(text.c_str())) == nullptr;
  if (t_measured.size() >= kKept) t_measured.clear();
  t_measured.emplace(std::move(key), m);
  std::memcpy(box, m.box, sizeof m.box);
  return m.drawn;
}

struct CaptionFont {
  std::string file;            // FreeType font file; empty: bitmap font
  std::string identity;        // the file's device, inode, size and change time when it was chosen
  double points = 12;
  gdFontPtr bitmap = nullptr;
  int line_height = 0;
  int ascent = 0;              // baseline below the line's top (FreeType)

  int Width(const std::string& text) const {
    if (file.empty()) return static_cast<int>(Characters(text).size()) * bitmap->w;
    int box[8];
    if (!MeasuredBox(file, identity, points, text, box)) return -1;
    return box[2] - box[0] + 1;
  }
};

gdFontPtr BitmapFont(uint32_t points) {
  if (points <= 8) return gdFontGetTiny();
  if (points <= 11) return gdFontGetSmall();
  if (points <= 13) return gdFontGetMediumBold();
  if (points <= 17) return gdFontGetLarge();
  return gdFontGetGiant();
}

// A readable regular file at the path; *identity tells the file (device, inode, size, last change).
bool ReadableFile(const char* path, std::string* identity) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || ::access(path, R_OK) != 0) return false;
  char text[128];
  std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  *identity = text;
  return true;
}

CaptionFont ChooseFont(const char* font, uint32_t points) {
  CaptionFont f;
  f.points = points;
  f.bitmap = BitmapFont(points);
  if (ReadableFile(font, &f.identity)) {
    f.file = font;
    int box[8];
    if (MeasuredBox(f.file, f.identity, f.points, "Hgjy", box)) {
      f.ascent = -box[7];
      f.line_height = box[1] - box[7] + 3;
      if (f.line_height > 0 && f.ascent >= 0) return f;
    }
    f.file.clear();  // not a font FreeType can use
  }
  f.line_height = f.bitmap->h + 1;
  return f;
}

// Wraps the caption into lines of at most wrap pixels: at the last blank of a line when it has one, else between
// characters. Each line is drawn centred.
std::vector<std::string> Wrap(const std::string& caption, const CaptionFont& font, int wrap) {
  std::vector<std::string> lines;
  std::string line;
  size_t lastBlank = std::string::npos;
  for (const std::string& c : Characters(caption)) {
    if (c == "\r" || c == "\n") {
      lines.push_back(line);
      line.clear();
      lastBlank = std::string::npos;
      continue;
    }
    const std::string wider = line + c;
    const int w = font.Width(wider);
    if (w < 0 || w <= wrap || line.empty()) {
      if (c == " ") lastBlank = line.size();
      line = wider;
      continue;
    }
    if (c == " ") {  // a blank at the end of a full line ends it
      lines.push_back(line);
      line.clear();
      lastBlank = std::string::npos;
      continue;
    }
    if (lastBlank != std::string::npos && lastBlank > 0) {
      lines.push_back(line.substr(0, lastBlank));
      line = line.substr(lastBlank + 1) + c;
    } else {
      lines.push_back(line);
      line = c;
    }
    lastBlank = std::string::npos;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The caption colour from "rgba(r,g,b,a)", "rgb(r,g,b)" or "#rrggbb"; black otherwise.
int CaptionColour(const char* text) {
  int r = 0, g = 0, b = 0;
  if (text != nullptr) {
    unsigned x = 0;
    double a = 1;
    if (std::sscanf(text, " rgba ( %d , %d , %d , %lf )", &r, &g, &b, &a) == 4 ||
        std::sscanf(text, " rgb ( %d , %d , %d )", &r, &g, &b) == 3) {
    } else if (std::sscanf(text, " #%6x", &x) == 1 && std::strlen(text) >= 7) {
      r = static_cast<int>(x >> 16);
      g = static_cast<int>((x >> 8) & 0xFF);
      b = static_cast<int>(x & 0xFF);
    } else {
      r = g = b = 0;
    }
  }
  return gdTrueColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

// The canvas as a palette image: its own colours when there are at most 256, else quantized.
gdImagePtr ToPalette(gdImagePtr canvas) {
  const int w = gdImageSX(canvas), h = gdImageSY(canvas);
  std::map<int, int> colours;
  for (int y = 0; y < h && colours.size() <= 256; ++y)
    for (int x = 0; x < w && colours.size() <= 256; ++x) colours.emplace(gdImageGetTrueColorPixel(canvas, x, y), 0);
  if (colours.size() > 256) return gdImageCreatePaletteFromTrueColor(canvas, 0, 256);
  gdImagePtr out = gdImageCreate(w, h);
  if (out == nullptr) return nullptr;
  for (auto& [c, index] : colours) index = gdImageColorAllocate(out, gdTrueColorGetRed(c), gdTrueColorGetGreen(c),
                                                                gdTrueColorGetBlue(c));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) gdImageSetPixel(out, x, y, colours[gdImageGetTrueColorPixel(canvas, x, y)]);
  return out;
}

}  // namespace

extern "C" void HostFailIconDrawing(NotesStatus status) { g_failWith.store(status); }

extern "C" NotesStatus AnnotateGifToBuffer(const char* customIcon, const char* caption, void* buffer,
                                           uint32_t* length, int iconFlag, uint32_t pointSize,
                                           const char* extension, const char* colour, const char* font,
                                           uint16_t* width, uint16_t* height) {
  if (const NotesStatus fail = g_failWith.load(); fail != 0) return fail;
  if (buffer == nullptr || length == nullptr) return ERR_BAD_ARGUMENT;
  zelto_platform::QuietImageErrors();
  const uint32_t points = std::clamp<uint32_t>(pointSize == 0 ? 12 : pointSize, 6, 72);

  GdImage picture;
  if (customIcon != nullptr && customIcon[0] != '\0') {
    picture.Reset(CustomPicture(customIcon));
    if (picture.image == nullptr) return ERR_BAD_DATA;
  }
  // Without the icon flag the extension's page is left out: the caption alone, under a custom picture if given.
  const bool page = picture.image == nullptr && iconFlag != 0;
  const int pw = picture.image != nullptr ? gdImageSX(picture.image) : page ? kPage : 0;
  const int ph = picture.image != nullptr ? gdImageSY(picture.image) : page ? kPage : 0;

  std::string text = caption != nullptr ? std::string(caption, strnlen(caption, kMaxCaption)) : std::string();
  const CaptionFont captionFont = ChooseFont(font, points);
  const int wrap = std::max(pw, static_cast<int>(points) * 8);
  const std::vector<std::string> lines = text.empty() ? std::vector<std::string>() : Wrap(text, captionFont, wrap);
  if (ph == 0 && lines.empty()) return ERR_BAD_ARGUMENT;  // neither a picture nor a caption
  int textWidth = 0;
  std::vector<int> widths;
  for (const std::string& l : lines) {
    widths.push_back(std::max(0, captionFont.Width(l)));
    textWidth = std::max(textWidth, widths.back());
  }
  // The caption's first line starts a margin below the picture, or at the top margin when there is none.
  const int captionTop = ph == 0 ? kMargin : kMargin + ph + kMargin;
  const long w = std::max({pw, textWidth, 1}) + 2L * kMargin;
  const long h = lines.empty() ? kMargin + ph + kMargin
                               : captionTop + static_cast<long>(lines.size()) * captionFont.line_height + kMargin;
  if (w > kIconMaxSide || h > kIconMaxSide) return ERR_TOO_LARGE;

  GdImage canvas(gdImageCreateTrueColor(static_cast<int>(w), static_cast<int>(h)));
  if (canvas.image == nullptr) return ERR_MEMORY;
  gdImageAlphaBlending(canvas.image, 1);
  gdImageFilledRectangle(canvas.image, 0, 0, static_cast<int>(w) - 1, static_cast<int>(h) - 1,
                         gdTrueColor(255, 255, 255));
  const int left = (static_cast<int>(w) - pw) / 2;
  if (picture.image != nullptr) {
    gdImageCopy(canvas.image, picture.image, left, kMargin, 0, 0, pw, ph);
  } else if (page) {
    std::string ext = extension != nullptr ? extension : "";
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    DrawPage(canvas.image, left, kMargin, ext);
  }
  const int ink = CaptionColour(colour);
  int y = captionTop;
  for (size_t i = 0; i < lines.size(); ++i, y += captionFont.line_height) {
    const int x = (static_cast<int>(w) - widths[i]) / 2;
    if (captionFont.file.empty()) {
      std::string bytes;
      for (const std::string& c : Characters(lines[i])) bytes.push_back(c.size() == 1 && c[0] >= 0x20 ? c[0] : '?');
      gdImageString(canvas.image, captionFont.bitmap, x, y, reinterpret_cast<unsigned char*>(bytes.data()), ink);
    } else {
      int box[8];
      gdImageStringFT(canvas.image, box, ink, const_cast<char*>(captionFont.file.c_str()), captionFont.points, 0,
                      x, y + captionFont.ascent, const_cast<char*>(lines[i].c_str()));
    }
  }

  GdImage palette(ToPalette(canvas.image));
  void* gif = nullptr;
  int size = 0;
  if (!zelto_platform::EncodeGif(palette.image, &gif, &size)) return ERR_MEMORY;
  NotesStatus status = 0;
  if (static_cast<uint32_t>(size) > *length) {
    status = ERR_BUFFER_SMALL;
  } else {
    std::memcpy(buffer, gif, static_cast<size_t>(size));
    *length = static_cast<uint32_t>(size);
    if (width != nullptr) *width = static_cast<uint16_t>(w);
    if (height != nullptr) *height = static_cast<uint16_t>(h);
  }
  gdFree(gif);
  return status;
}
