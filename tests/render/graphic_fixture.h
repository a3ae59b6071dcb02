// Renders pictures saved in notes: the hotspot fixture's render, with the conversion's file and MIME arguments, a
// flush size with a file that takes the flushed text, and records for the picture's companions.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hotspot_fixture.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/graphic.h"
#include "session/base64.h"

// Renders an item through an acquired context and returns the complete text, whether it stayed in
// the output buffer or was flushed to a file on the way. RenderTo drives the render, and
// RecordWrite collects flushed text in members that tests can inspect afterwards. The static
// builders append picture, alternate text, name and resource records to a CdBuilder, and the
// remaining helpers read back files, src values and base64 data. Companion records such as
// alternate text are added by the caller after Picture.
class GraphicRenderTest : public HotspotRenderTest {
 protected:
  struct Target {
    int32_t mime = 0;
    int32_t to_file = 0;
    std::string file_name;       // the conversion's output file
    // Zero means no flush file is opened and the whole text has to fit the output buffer.
    uint32_t flush_size = 0;     // with a flush size the flushed text goes to a file
    const char* doctype = "XHTML 1.0";
  };

  // Sizes of the writes that reached the flush file (unbuffered: one per flush).
  std::vector<size_t> flush_writes;
  // The flushed text joined in write order; RenderTo clears it, so it describes the latest render
  // only.
  std::string flush_text;
  // Called by the C library with the fixture as its cookie, hence static. Returning the full size
  // tells the stream that everything was accepted; a smaller count would be treated as a short
  // write.
  static ssize_t RecordWrite(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<GraphicRenderTest*>(cookie);
    self->flush_writes.push_back(size);
    self->flush_text.append(data, size);
    return static_cast<ssize_t>(size);
  }

  // Sets up the context, runs the render over all records of the item and tears it down again. The
  // hook runs after everything else is prepared, so a test can override any setting just before
  // the walk starts.
  Rendered RenderTo(ZeltoRTItem* item, const std::string& options, const Target& t, const Hook& hook = {}) {
    last_item = item;
    render_info* owned = nullptr;
    render_info* ri = nullptr;
    Rendered r;
    EXPECT_EQ(AcquireRenderContext(session_, &owned, t.mime, t.doctype, options.c_str(), t.to_file,
                                   t.file_name.empty() ? nullptr : t.file_name.c_str(), &ri),
              0);
    // Without a context there is nothing to render or release; the expectation above has already
    // recorded a non-zero status.
    if (ri == nullptr) return r;
    // Zero-filled, so the text read back later is terminated. The output start and the write
    // position must both point at its first byte.
    std::vector<char> buffer(kRenderOutputSize, '\0');
    ri->settings.output_buffer = buffer.data();
    ri->run.streams.pos3 = buffer.data();
    ri->run.rt_item = item;
    ri->run.rt_chunk = chunk;
    if (chunk != nullptr) chunk->item = item;
    std::FILE* file = nullptr;
    flush_writes.clear();
    flush_text.clear();
    if (t.flush_size != 0) {
      cookie_io_functions_t io{};
      io.write = &GraphicRenderTest::RecordWrite;
      file = fopencookie(this, "w", io);
      // Has to come before the first write to the stream, since buffering cannot be changed
      // reliably afterwards.
      std::setvbuf(file, nullptr, _IONBF, 0);
      ri->run.caller_file = file;
      ri->settings.flush_size = t.flush_size;
    }
    cdlist_info* list = item->state->loaded;
    ri->run.current_node = list != nullptr ? list->first : nullptr;
    // Follows the links to the last record, which becomes the end of the range. With an empty list
    // both the start and the end stay null.
    cdrecord_info* last = ri->run.current_node;
    while (last != nullptr && last->next != nullptr) last = last->next;
    ri->run.end_node = last;
    CollectPABNodes(ri, ri->run.current_node);
    if (hook) hook(ri);
    r.status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
    if (file != nullptr) {
      // The stream is closed before its text is taken, and the context's pointer is cleared so
      // that release does not see a closed file.
      std::fclose(file);
      ri->run.caller_file = nullptr;
      r.text = flush_text;
    }
    // What was not flushed is still in the buffer and belongs after the flushed part. Reading
    // stops at the first zero byte.
    r.text += std::string(buffer.data());
    // The buffer is local to this method, so the context drops its pointer before being released.
    ri->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned);
    if (chunk != nullptr) chunk->item = nullptr;
    return r;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A marker distinguishes a file that cannot be opened from an empty one.
    if (!in.good()) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }

  // Bytes that look like a GIF of the size.
  static std::string GifBytes(size_t size, char fill = 'x') {
    std::string s = "GIF89a";
    // The explicit length is needed because the literal contains zero bytes. Together with the
    // six-letter signature these four size bytes make a ten-byte start.
    s += std::string("\x02\x00\x03\x00", 4);
    s.resize(size, fill);
    // Overwrites everything after the start with a pattern that depends on position and fill: at
    // index 10 with 'x' (120) it is 70 + 120 = 190. Misplaced or lost pieces therefore show up in
    // a comparison.
    for (size_t i = 10; i < size; ++i) s[i] = static_cast<char>((i * 7 + static_cast<unsigned char>(fill)) & 0xFF);
    return s;
  }

  // A CDGRAPHIC with its destination size, resize word and flags, and an image of the type.
  static void Picture(testkit::CdBuilder& b, uint16_t type, const std::string& data, uint16_t destWidth = 0,
                      uint16_t destHeight = 0, uint16_t resize = 0, uint8_t flags = 0, uint16_t width = 0,
                      uint16_t height = 0) {
    CDGRAPHIC g{};
    g.DestWidth = destWidth;
    g.DestHeight = destHeight;
    g.Resize = resize;
    g.Version = 2;
    g.Flags = flags;
    b.Struct(SIG_CD_GRAPHIC, g);
    CDIMAGEHEADER ih{};
    ih.ImageType = type;
    ih.Width = width;
    ih.Height = height;
    ih.ImageDataSize = static_cast<uint32_t>(data.size());
    // Rounds up, so one byte over two full segments counts as three. Empty data gives zero,
    // matching the loop below, which then adds no segment.
    ih.SegCount = static_cast<uint32_t>((data.size() + kImageSegmentMaxData - 1) / kImageSegmentMaxData);
    b.Struct(SIG_CD_IMAGEHEADER, ih);
    for (size_t at = 0; at < data.size(); at += kImageSegmentMaxData) {
      const size_t n = std::min<size_t>(kImageSegmentMaxData, data.size() - at);
      CDIMAGESEGMENT seg{};
      seg.DataSize = static_cast<uint16_t>(n);
      // The stored size is rounded up to an even number while DataSize keeps the real one: 101
      // bytes give 102 here and one zero byte of padding below.
      seg.SegSize = static_cast<uint16_t>(n + (n & 1));
      std::string tail = data.substr(at, n);
      if (n & 1) tail += '\0';
      b.Struct(SIG_CD_IMAGESEGMENT, seg, tail);
    }
  }

  static void AltText(testkit::CdBuilder& b, const std::string& text) {
    std::string rec(8, '\0');
    // The first two bytes of the 8-byte head hold the text length; the other six stay zero and the
    // text follows.
    le::PutU16(rec.data(), 0, static_cast<uint16_t>(text.size()));
    b.Record(SIG_CD_ALTTEXT, rec + text);
  }

  // CDIDNAME with the extra attributes and the name.
  static void IdName(testkit::CdBuilder& b, const std::string& extra, const std::string& name = {}) {
    std::string rec(22, '\0');
    // The lengths at offsets 8 and 10 describe the two strings after the 22-byte head, so extra
    // must come before name in the record.
    le::PutU16(rec.data(), 8, static_cast<uint16_t>(extra.size()));
    le::PutU16(rec.data(), 10, static_cast<uint16_t>(name.size()));
    b.Record(SIG_CD_IDNAME, rec + extra + name);
  }

  // A resource reference of class image: the replica id words and the name.
  static void ImageResourceRef(testkit::CdBuilder& b, const std::string& name, uint32_t w1, uint32_t w2,
                               const std::string& fileHint = {}) {
    std::string data(8, '\0');
    // The two words fill the first eight bytes, and the name starts right behind them.
    le::PutU32(data.data(), 0, w1);
    le::PutU32(data.data(), 4, w2);
    b.Href(3, data + name, 0, 19, {}, fileHint);
  }

  // Returns the value as it stands in the markup, with entities such as &amp; left in place. The
  // searched text is six characters long, so in '<img src="a.gif"' it is found at 4, the value
  // runs from 10 to the quote at 15, and five characters come back.
  static std::string SrcOf(const std::string& html, size_t from = 0) {
    const size_t at = html.find(" src=\"", from);
    if (at == std::string::npos) return "<none>";
    const size_t end = html.find('"', at + 6);
    return html.substr(at + 6, end - at - 6);
  }

  static std::string Decode(const std::string& text) {
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough; the returned count then trims it.
    std::vector<uint8_t> out(text.size());
    const uint32_t n = Base64Decode(text.c_str(), out.data(), static_cast<uint32_t>(text.size()),
                                    static_cast<uint32_t>(out.size()));
    return std::string(out.begin(), out.begin() + n);
  }
};
