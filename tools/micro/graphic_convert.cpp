// Stored bitmaps to GIF as whole processes against ImageMagick doing the same work on the same picture:
//   - ours: this program started again with "--convert CDFILE OUT.gif": the CD file's records (the platform's
//     bitmap form: header, colour table, segments of rows) read into a record chain and converted by
//     ConvertBitmapToFile through the platform's graphic converter;
//   - the tool: `convert IN.bmp OUT.gif` on the same pixels as a BMP file.
// Two pictures of 2,000 x 2,000: 24 bits of many colours (both sides reduce them to 256) and 8 bits with a colour
// table of 256. Checked once before timing: every GIF decodes at 2,000 x 2,000, and ours of the 8-bit picture
// shows exactly its pixels.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/graphicimport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "process_timer.h"
#include "richtext/cdlist.h"
#include "testkit/gifread.h"
#include "testkit/scratchdir.h"

namespace {

// Must fit the 16-bit Width and Height fields that CdFile fills.
constexpr int kSide = 2000;

// ---- our side ----

int OurConvert(const char* cdFile, const char* out) {
  // The nodes point into this string, so it has to outlive the conversion.
  const std::string bytes = benchkit::ReadFile(cdFile);
  if (bytes.size() < 2) return 2;
  // the records as a chain of nodes over the file's bytes
  std::vector<cdrecord_info> nodes;
  // Skips the two bytes CdFile puts before the first record.
  size_t at = 2;
  // Six bytes are the smallest header: a 2-byte signature and a 4-byte length, the long form that
  // Put writes.
  while (at + 6 <= bytes.size()) {
    const uint16_t sig = le::U16(bytes.data(), at);
    const uint32_t length = le::U32(bytes.data(), at + 2);
    // The length includes the header, so a value below 6 is malformed, and 0 would keep the loop
    // in place.
    if (length < 6 || at + length > bytes.size()) return 3;
    cdrecord_info n{};
    n.signature = sig;
    n.length = length;
    n.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())) + at;
    nodes.push_back(n);
    // Records start at even offsets: one of 769 bytes is followed by a pad byte and moves the
    // position by 770. Put pads the same way.
    at += length + (length & 1);
  }
  // Linked only once the vector is complete, since push_back may move the nodes and leave earlier
  // pointers dangling.
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    nodes[i].previous = i > 0 ? &nodes[i - 1] : nullptr;
  }
  if (nodes.empty()) return 4;
  // The exit code tells the failures apart: 2 file too short, 3 bad record length, 4 no records, 5
  // conversion failed.
  return ConvertBitmapToFile(nullptr, out, &nodes[0]) == 0 ? 0 : 5;
}

// ---- the pictures ----

struct Picture {
  // With 8 a pixel is an index into palette; otherwise it is read as three bytes.
  int bits;
  std::vector<uint8_t> pixels;   // 1 byte (index) or 3 bytes (RGB) a pixel, rows top first
  std::vector<uint32_t> palette; // 0xRRGGBB, 8-bit pictures
  uint32_t Rgb(int x, int y) const {
    const size_t i = static_cast<size_t>(y) * kSide + x;
    if (bits == 8) return palette[pixels[i]];
    return static_cast<uint32_t>(pixels[3 * i]) << 16 | static_cast<uint32_t>(pixels[3 * i + 1]) << 8 |
           pixels[3 * i + 2];
  }
};

// In the 8-bit picture green equals the index, so the 256 colours are distinct. Pixel (16, 8) gets
// index 2 + 3 = 5, whose colour is red 185, green 5, blue 250.
Picture Make(int bits) {
  Picture p{bits, {}, {}};
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) p.palette.push_back(static_cast<uint32_t>((i * 37) & 0xFF) << 16 |
                                                      static_cast<uint32_t>(i) << 8 | ((255 - i) & 0xFF));
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) p.pixels.push_back(static_cast<uint8_t>((x / 8 + (y / 8) * 3) & 0xFF));
  } else {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // Red runs from 0 at the left edge to 255 at the right, green likewise downwards, and blue
        // changes from pixel to pixel, which gives far more than 256 colours.
        p.pixels.push_back(static_cast<uint8_t>(x * 255 / (kSide - 1)));
        p.pixels.push_back(static_cast<uint8_t>(y * 255 / (kSide - 1)));
        p.pixels.push_back(static_cast<uint8_t>((x ^ y) & 0xFF));
      }
  }
  return p;
}

// The header is written over the start of the record, so the caller must leave room for it. The
// stored length does not count the pad byte.
void Put(std::string& out, uint16_t signature, std::vector<uint8_t>& record) {
  CdWriteHeader(record.data(), CdForm::Long, signature, static_cast<uint32_t>(record.size()));
  out.append(reinterpret_cast<const char*>(record.data()), record.size());
  if (record.size() & 1) out.push_back('\0');
}

// The picture as a CD file of the platform's bitmap form.
std::string CdFile(const Picture& p) {
  // The length is passed explicitly because the second byte is zero and would end a plain C
  // string.
  std::string out("\x01\x00", 2);
  const uint32_t row = BitmapRowBytes(kSide, static_cast<uint16_t>(p.bits));
  // Segments hold whole rows. A row must fit into one segment, or this becomes 0 and the segment
  // loop would not advance.
  const uint32_t perSegment = kBitmapMaxSegmentData / row;
  std::vector<uint8_t> h(sizeof(CDBITMAPHEADER), 0);
  le::PutU16(h.data(), offsetof(CDBITMAPHEADER, Width), kSide);
  le::PutU16(h.data(), offsetof(CDBITMAPHEADER, Height), kSide);
  le::PutU16(h.data(), offsetof(CDBITMAPHEADER, BitsPerPixel), static_cast<uint16_t>(p.bits));
  le::PutU16(h.data(), offsetof(CDBITMAPHEADER, ColorCount), static_cast<uint16_t>(p.palette.size()));
  Put(out, SIG_CD_BITMAPHEADER, h);
  if (p.bits == 8) {
    std::vector<uint8_t> t(sizeof(CDCOLORTABLE) + p.palette.size() * sizeof(COLOR_VALUE), 0);
    for (size_t i = 0; i < p.palette.size(); ++i) {
      // Bytes 0 and 1 of the entry stay zero; red, green and blue follow at 2, 3 and 4.
      uint8_t* v = t.data() + sizeof(CDCOLORTABLE) + i * sizeof(COLOR_VALUE);
      v[2] = static_cast<uint8_t>(p.palette[i] >> 16);
      v[3] = static_cast<uint8_t>(p.palette[i] >> 8);
      v[4] = static_cast<uint8_t>(p.palette[i]);
    }
    Put(out, SIG_CD_COLORTABLE, t);
  }
  // Pixel bytes copied per row, 2,000 or 6,000. The row stride in the segment is row, and what it
  // has beyond these bytes stays zero.
  const size_t inRow = static_cast<size_t>(kSide) * (p.bits / 8);
  for (int first = 0; first < kSide; first += static_cast<int>(perSegment)) {
    // The last segment takes what is left: with 30 rows a segment, 66 full ones cover 1,980 rows
    // and the last holds 20.
    const int lines = std::min<int>(static_cast<int>(perSegment), kSide - first);
    std::vector<uint8_t> s(sizeof(CDBITMAPSEGMENT) + static_cast<size_t>(row) * lines, 0);
    le::PutU16(s.data(), offsetof(CDBITMAPSEGMENT, ScanLines), static_cast<uint16_t>(lines));
    // The field has 16 bits, so row * lines, which is at most kBitmapMaxSegmentData, must stay
    // within 65,535.
    le::PutU16(s.data(), offsetof(CDBITMAPSEGMENT, DataSize), static_cast<uint16_t>(row * lines));
    for (int y = first; y < first + lines; ++y)
      std::memcpy(s.data() + sizeof(CDBITMAPSEGMENT) + static_cast<size_t>(y - first) * row,
                  p.pixels.data() + static_cast<size_t>(y) * inRow, inRow);
    Put(out, SIG_CD_BITMAPSEGMENT, s);
  }
  return out;
}

// The picture as a binary PPM, for ImageMagick to turn into the tool's BMP.
std::string Ppm(const Picture& p) {
  std::string out = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Rgb resolves palette indexes, so both pictures reach the tool as the same colours our CD
      // file describes.
      const uint32_t c = p.Rgb(x, y);
      out.push_back(static_cast<char>(c >> 16));
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c));
    }
  return out;
}

bool Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

std::string g_self;
// Best seconds under keys such as "ours8" and "tool24", written by BM_Run and read by BM_Row.
std::map<std::string, double> g_best;

// The names are relative, so the process must already be in the scratch directory.
std::vector<std::string> Command(bool ours, int bits) {
  const std::string name = "picture" + std::to_string(bits);
  if (ours) return {g_self, "--convert", name + ".cd", "ours" + std::to_string(bits) + ".gif"};
  return {"convert", name + ".bmp", "tool" + std::to_string(bits) + ".gif"};
}

void BM_Run(benchmark::State& state, bool ours, int bits) {
  const std::vector<std::string> args = Command(ours, bits);
  double best = -1;
  for (auto _ : state) {
    const benchkit::ProcessRun r = benchkit::RunProcess(args);
    // A negative time marks a failed process. Returning here leaves g_best without a time from
    // this call.
    if (r.seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    if (best < 0 || r.seconds < best) best = r.seconds;
  }
  g_best[(ours ? "ours" : "tool") + std::to_string(bits)] = best;
}

// Does no work of its own: it reports the times BM_Run stored, so it has to run after them.
void BM_Row(benchmark::State& state, int bits, std::string label) {
  for (auto _ : state) state.SetIterationTime(0);
  benchkit::ReportRow(state, label, g_best["ours" + std::to_string(bits)], g_best["tool" + std::to_string(bits)], 0);
}

// Both sides convert; every GIF decodes at the picture's size; ours of the 8-bit picture is exact.
bool Check(const Picture& eight) {
  // Runs the very commands that are timed later, so what is checked is what is measured.
  for (int bits : {8, 24}) {
    for (bool ours : {true, false}) {
      if (benchkit::RunProcess(Command(ours, bits)).seconds < 0) {
        std::fprintf(stderr, "%s %d-bit failed\n", ours ? "ours" : "convert", bits);
        return false;
      }
      const testkit::GifPicture gif =
          testkit::ReadGif(benchkit::ReadFile((ours ? "ours" : "tool") + std::to_string(bits) + ".gif"));
      if (!gif.ok || gif.width != kSide || gif.height != kSide) {
        std::fprintf(stderr, "%s %d-bit: not a %d x %d GIF\n", ours ? "ours" : "convert", bits, kSide, kSide);
        return false;
      }
      // Only this case can be exact: 256 colours fit a GIF colour table, while the 24-bit picture
      // loses colours when reduced.
      if (ours && bits == 8) {
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x)
            if (gif.At(x, y) != eight.Rgb(x, y)) {
              std::fprintf(stderr, "ours 8-bit: pixel %d,%d differs\n", x, y);
              return false;
            }
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The child process leaves here, before any scratch directory or benchmark setup, and finds its
  // files through the working directory it inherits.
  if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return OurConvert(argv[2], argv[3]);
  if (!benchkit::HaveProgram("convert")) {
    std::fprintf(stderr, "ImageMagick's convert is needed (Debian package imagemagick)\n");
    return 1;
  }
  testkit::ScratchDir scratch("graphicconvert");
  if (scratch.dir.empty() || ::chdir(scratch.dir.c_str()) != 0) return 1;
  g_self = benchkit::SelfPath();
  // There is no fallback to argv[0], since a relative one would no longer resolve after the chdir.
  if (g_self.empty()) return 1;
  const Picture eight = Make(8);
  const Picture full = Make(24);
  for (const Picture* p : {&eight, &full}) {
    const std::string name = "picture" + std::to_string(p->bits);
    if (!Write(name + ".cd", CdFile(*p)) || !Write(name + ".ppm", Ppm(*p))) return 1;
    // The type keeps the tool's input at the same depth as ours, a palette BMP for 8 bits and a
    // true-colour one for 24.
    const std::string type = p->bits == 8 ? "-type Palette BMP3:" : "-type TrueColor BMP3:";
    if (std::system(("convert " + name + ".ppm " + type + name + ".bmp").c_str()) != 0) return 1;
  }
  // A wrong or missing GIF ends the program before anything is timed.
  if (!Check(eight)) return 1;

  for (int bits : {24, 8})
    for (bool ours : {true, false})
      benchmark::RegisterBenchmark((std::string("convert/") + (ours ? "zelto/" : "tool/") + std::to_string(bits)).c_str(),
                                   BM_Run, ours, bits)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
  // Registered after the conversions because benchmarks run in registration order and the rows
  // need the finished times.
  benchmark::RegisterBenchmark("row/convert/24", BM_Row, 24,
                               std::string("ConvertBitmapToFile: 2,000 x 2,000 24-bit bitmap, vs convert BMP -> GIF"))
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("row/convert/8", BM_Row, 8,
                               std::string("ConvertBitmapToFile: 2,000 x 2,000 8-bit bitmap, vs convert BMP -> GIF"))
      ->UseManualTime()
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
