// Graphic verification and repair (see graphicrepair.h).
#include "media/graphicrepair.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

// Under this action the checked records are written back, changed where a check calls for it. The
// other action runs the scan and reports without writing a record.
constexpr uint16_t kRepair = 2822;
constexpr uint16_t kVerify = 2823;
// Returned by Run when a group is beyond repair. FixupGraphicRecords answers it by writing the
// untouched copies, so giving up loses no record.
constexpr NotesStatus kGivenUp = 257;
constexpr uint16_t kPayload = 10;  // image and metafile segment data start

// A working copy of one record: its bytes (with the pad byte of an odd length) and its list number (0: made here).
struct Rec {
  uint16_t sig = 0;
  uint32_t length = 0;
  uint32_t number = 0;
  std::vector<uint8_t> bytes;

  // The four accessors are bounded by the record's own length, not by the padded buffer. A field
  // past the end of a short record reads as 0, and a write there is dropped, so the checks below
  // can use header fields without testing the length first.
  uint16_t U16(size_t off) const { return off + 2 <= length ? le::U16(bytes.data(), off) : 0; }
  uint32_t U32(size_t off) const { return off + 4 <= length ? le::U32(bytes.data(), off) : 0; }
  void Put16(size_t off, uint16_t v) {
    if (off + 2 <= length) le::PutU16(bytes.data(), off, v);
  }
  void Put32(size_t off, uint32_t v) {
    if (off + 4 <= length) le::PutU32(bytes.data(), off, v);
  }
};
using Recs = std::list<Rec>;
using It = Recs::iterator;

// A node without data becomes a record of length 0, whose fields then read as 0. The buffer is
// rounded up to an even size: a length of 7 gets 8 bytes, the last one 0, while length stays 7.
Rec Copy(const cdrecord_info* n) {
  Rec r;
  r.sig = n->signature;
  r.length = n->data != nullptr ? n->length : 0;
  r.number = n->number;
  r.bytes.assign(r.length + (r.length & 1), 0);
  if (r.length) std::memcpy(r.bytes.data(), n->data, r.length);
  return r;
}

// Builds a zeroed record with its header in place, so a caller sets just the fields that differ
// from 0. The number stays 0, which marks it as having no place in the run's list.
Rec Made(uint16_t sig, uint32_t length) {
  Rec r;
  r.sig = sig;
  r.length = length;
  r.bytes.assign(length + (length & 1), 0);
  CdWriteHeader(r.bytes.data(), CdFormOf(sig), sig, length);
  return r;
}

// ---- segments ----
uint16_t DataSize(const Rec& s) { return s.U16(offsetof(CDIMAGESEGMENT, DataSize)); }
// The payload of an image or metafile segment, bounded by its record.
uint32_t PayloadLength(const Rec& s) {
  if (s.length < kPayload) return 0;
  // The declared size is not trusted beyond the record: with a length of 50 there is room for 40
  // bytes, so a DataSize of 60 counts as 40 and one of 30 as 30.
  const uint32_t room = s.length - kPayload;
  return DataSize(s) < room ? DataSize(s) : room;
}
// The pointer may be read only as far as PayloadLength says; a record shorter than 10 bytes has no
// payload.
const uint8_t* Payload(const Rec& s) { return s.bytes.data() + kPayload; }
// SegSize may exceed DataSize by up to 3 bytes of padding, and the record must hold the header and
// the data. DataSize 13 with SegSize 14 and length 24 passes (13 to 16 allowed, at least 23
// needed). SegSize 12 or 17, or a length of 22, fails.
bool Faulty(const Rec& s) {
  const uint32_t data = DataSize(s), seg = s.U16(offsetof(CDIMAGESEGMENT, SegSize));
  return s.length < kPayload || seg < data || seg > data + 3 || s.length < data + kPayload;
}
// Four characters are compared, so both GIF87a and GIF89a match.
bool StartsGif(const Rec& s) { return PayloadLength(s) >= 4 && std::memcmp(Payload(s), "GIF8", 4) == 0; }
// The signature's first byte is skipped and not compared; the letters after it decide.
bool StartsPng(const Rec& s) { return PayloadLength(s) >= 4 && std::memcmp(Payload(s) + 1, "PNG", 3) == 0; }
bool StartsJpeg(const Rec& s) { return PayloadLength(s) >= 2 && Payload(s)[0] == 0xFF && Payload(s)[1] == 0xD8; }

struct Size {
  uint16_t w = 0, h = 0;
};
// Width and height follow the six signature bytes, little-endian. Fewer than 10 payload bytes give
// 0 x 0.
Size GifSize(const Rec& s) {
  if (PayloadLength(s) < 10) return {};
  return {le::U16(Payload(s), 6), le::U16(Payload(s), 8)};
}
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The sizes are big-endian in the IHDR chunk: 8 signature bytes, 4 of chunk length and 4 of chunk
// name put the width at 16 and the height at 20, so 24 bytes are needed.
Size PngSize(const Rec& s) {
  if (PayloadLength(s) < 24) return {};
  return {static_cast<uint16_t>(Be32(Payload(s) + 16)), static_cast<uint16_t>(Be32(Payload(s) + 20))};
}
// The C0 to CF range holds the start-of-frame markers except C4, C8 and CC, which have other uses
// and carry no image size.
bool IsFrameMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC;
}
// Walks the JPEG markers from just after the two start bytes to the first frame header. It sees
// this one segment's payload, so a frame header that lies in a later segment, or is cut off here,
// gives 0 x 0.
Size JpegSize(const Rec& s) {
  const uint8_t* p = Payload(s);
  const uint32_t n = PayloadLength(s);
  uint32_t at = 2;
  while (at < n) {
    if (p[at] != 0xFF) return {};
    while (at < n && p[at] == 0xFF) ++at;
    if (at >= n) return {};
    const uint8_t m = p[at];
    // Restart markers and 01 stand alone with no length field, so reading one would take the
    // following bytes for a length.
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      ++at;
      continue;
    }
    if (at + 3 > n) return {};
    const uint16_t length = Be16(p + at + 1);
    if (IsFrameMarker(m)) {
      // From the marker byte: 2 bytes of length, 1 of precision, then the height at +4 and the
      // width at +6, hence 8 bytes in all.
      if (at + 8 > n) return {};
      return {Be16(p + at + 6), Be16(p + at + 4)};
    }
    // The length counts its own two bytes, so less than 2 is malformed and could not be stepped
    // over properly.
    if (length < 2) return {};
    // One byte for the marker plus the length leads to the next FF. With FF at 2, E0 at 3 and a
    // length of 16, at becomes 3 + 17 = 20.
    at += 1 + length;
  }
  return {};
}

// ---- records made here ----
Rec GifHeaderSegment(uint16_t w, uint16_t h) {
  // The payload is the start of a GIF: 6 signature bytes, 2 of width, 2 of height and 3 more, 13
  // in all. The 10 bytes before it make 23, and one pad byte brings the record to 24, which is why
  // SegSize is 14. RepairChecks adds the same 13 to its byte total.
  Rec r = Made(SIG_CD_IMAGESEGMENT, 24);
  r.Put16(offsetof(CDIMAGESEGMENT, DataSize), 13);
  r.Put16(offsetof(CDIMAGESEGMENT, SegSize), 14);
  static constexpr uint8_t kTail[] = {0xE7, 0, 0};
  std::memcpy(r.bytes.data() + kPayload, "GIF89a", 6);
  le::PutU16(r.bytes.data(), kPayload + 6, w);
  le::PutU16(r.bytes.data(), kPayload + 8, h);
  std::memcpy(r.bytes.data() + kPayload + 10, kTail, sizeof kTail);
  return r;
}
// Stands between two graphics when one group is split. Its signature is one that Stops accepts, so
// a later scan of the written records also sees the group end there.
Rec EmptyTextRun() {
  Rec r = Made(SIG_CD_TEXT, sizeof(CDTEXT));
  r.bytes[offsetof(CDTEXT, FontID)] = 1;       // face
  r.bytes[offsetof(CDTEXT, FontID) + 3] = 10;  // points
  return r;
}
// For a PNG the callers pass 0 for bytes and count, because those totals go into the second
// header.
Rec ImageHeader(uint16_t type, Size size, uint32_t bytes, uint32_t count) {
  Rec r = Made(SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
  r.Put16(offsetof(CDIMAGEHEADER, ImageType), type);
  r.Put16(offsetof(CDIMAGEHEADER, Width), size.w);
  r.Put16(offsetof(CDIMAGEHEADER, Height), size.h);
  r.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), bytes);
  r.Put32(offsetof(CDIMAGEHEADER, SegCount), count);
  return r;
}
// Must directly accompany a type 3 image header. The scan counts PNG segments when it finds type 4
// here together with type 3 there.
Rec SecondHeader(uint32_t bytes, uint32_t count) {
  Rec r = Made(SIG_CD_IMAGEHEADER2, sizeof(CDIMAGEHEADER2));
  r.Put16(offsetof(CDIMAGEHEADER2, ImageType), 4);
  r.Put32(offsetof(CDIMAGEHEADER2, ImageDataSize), bytes);
  r.Put32(offsetof(CDIMAGEHEADER2, SegCount), count);
  return r;
}
// Built from what the scan knows: the size is a guess taken from the graphic or image header, used
// both as the bitmap's own and as its destination size, and the format is assumed to be 8 bits a
// pixel with 256 colours. The pattern count is set when the group has a pattern table.
Rec BitmapHeader(Size size, uint16_t segments, bool patterns) {
  Rec r = Made(SIG_CD_BITMAPHEADER, sizeof(CDBITMAPHEADER));
  r.Put16(offsetof(CDBITMAPHEADER, DestWidth), size.w);
  r.Put16(offsetof(CDBITMAPHEADER, DestHeight), size.h);
  r.Put16(offsetof(CDBITMAPHEADER, Width), size.w);
  r.Put16(offsetof(CDBITMAPHEADER, Height), size.h);
  r.Put16(offsetof(CDBITMAPHEADER, BitsPerPixel), 8);
  r.Put16(offsetof(CDBITMAPHEADER, SamplesPerPixel), 1);
  r.Put16(offsetof(CDBITMAPHEADER, BitsPerSample), 8);
  r.Put16(offsetof(CDBITMAPHEADER, SegmentCount), segments);
  r.Put16(offsetof(CDBITMAPHEADER, ColorCount), 256);
  r.Put16(offsetof(CDBITMAPHEADER, PatternCount), patterns ? 64 : 0);
  return r;
}

// ---- the scan of one group ----
struct Scan {
  It graphic, end;  // the group: [graphic, end)
  It none;          // "no record" (the list's end)
  // Fallback size for rebuilt headers. Nonzero destination sizes of the graphic replace it, as do
  // those of an image header that turns out to have no segments.
  Size size{100, 100};
  // The first header of each kind, or none. Further ones set the dup flags below and are not kept.
  It ih, ih2, wmh, bmh;
  bool dup_ih = false, dup_ih2 = false, dup_wmh = false, dup_bmh = false;
  // Count and payload bytes of the image segments, without the faulty ones that were removed.
  uint32_t n = 0, b = 0;
  It s1;
  // The same two totals since the last segment that begins a GIF, kept while the image header says
  // type 1. They differ from n and b when segments come before that start.
  uint32_t ng = 0, bg = 0;
  It sg;
  // PNG segments since the last PNG start. Unlike ng, it also counts segments when no start was
  // seen.
  uint32_t np = 0;
  uint32_t nb = 0;
  It sb;
  uint32_t nm = 0, bm = 0;
  It sm;
  bool patterns = false;
  bool split = false;  // the scan split off a new graphic, which starts at `end` (after the empty text run)
  // Segments removed as faulty. A graphic that lost its segments this way is not treated as an
  // empty one.
  uint32_t faulty = 0;
};

// Position of a record in the list (for "comes before").
size_t IndexOf(Recs& recs, It it) { return static_cast<size_t>(std::distance(recs.begin(), it)); }

// Ends the group of a graphic. The same test bounds the copying in FixupGraphicRecords, so a group
// never reaches into the next graphic or into text.
bool Stops(uint16_t sig) {
  return sig == SIG_CD_TEXT || sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_GRAPHIC;
}

// Width and height scaled into 1,600 x 2,400 keeping the ratio in whole percent.
Size Scaled(Size s) {
  // The ratio is cut to a whole percent before scaling: 3200 x 1200 gives 37 percent, so 1600 x
  // 592.
  if (s.w <= 1600 && s.h <= 2400) return s;
  const uint32_t w0 = s.w, h0 = s.h;
  uint32_t w = w0, h = h0;
  if (w > 1600) {
    h = (h0 * 100 / w0) * 1600 / 100;
    w = 1600;
  }
  // Works from the original sizes, not from the first step's result. 2000 x 6000 first becomes
  // 1600 x 4800, then the width is 33 percent of 2400, so 792 x 2400.
  if (h > 2400 && h0 != 0) {
    w = (w0 * 100 / h0) * 2400 / 100;
    h = 2400;
  }
  return {static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
}

// Works on the copied records of one graphic. Run scans a group with ScanGroup, then passes the
// Scan to VerifyChecks or RepairChecks. A repair scan may cut the list into several graphics, and
// Run goes round again for each. The records are changed in place in recs_, so the caller keeps
// its own copies if it needs the originals.
class Runner {
 public:
  Runner(editrun_info* ai, Recs& recs) : ai_(ai), recs_(recs) {
    LSXLsiSession* s = ai->session;
    product_ = s != nullptr ? s->product_name : "";
    // Stays all zero without a note, so the messages then show 32 zeros as the UNID.
    ORIGINATORID oid{};
    if (ai->note != NULLHANDLE) NotesGetNoteHeader(ai->note, kNoteFieldOriginatorId, &oid);
    char text[160];
    std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    unid_ = text;
    std::snprintf(text, sizeof text, "%s: Defect detected! Faulty image.", product_.c_str());
    faulty_ = text;
    // The record number here is that of the first record, fixed when the runner is made; record_
    // serves the messages that are formatted later.
    std::snprintf(text, sizeof text, "[UNID %s, Rec# %ld]", unid_.c_str(),
                  static_cast<long>(recs.empty() ? 0 : recs.front().number));
    where_ = text;
    level_ = ai->n1;
    repair_ = ai->action == kRepair;
  }

  // Runs every group. Fills `out` with the records to write; returns 0 or 257 (given up).
  NotesStatus Run(std::vector<const Rec*>* out, bool* dropGraphicOnly);

 private:
  // Adds to the session's defect count; without a session nothing is counted. RepairChecks may
  // count several defects for one graphic, VerifyChecks at most one.
  void Defect() {
    if (sessionglobals_info* g = ai_->session ? ai_->session->globals : nullptr) g->result_count += 1;
  }
  void Line(bool report, const char* format, ...) __attribute__((format(printf, 3, 4)));
  uint32_t Number(It it) const { return it->number; }
  void ScanGroup(It start, Scan* s);
  // Repair checks of one group; `write` receives what to write (an empty list drops the group).
  enum class Outcome { kWrite, kDropGroup, kGiveUp, kDropGraphicOnly };
  // The checks depend on their order: each one may remove or insert records and then corrects the
  // Scan's iterators and totals, which the later checks read. What is written is gathered at the
  // point of return.
  Outcome RepairChecks(Scan& s, std::vector<It>* write);
  void VerifyChecks(Scan& s);
  // Erasing makes iterators to this record invalid. The caller has to take the following iterator
  // beforehand, and to reset the Scan member that named the record and adjust its count.
  void Remove(Scan&, It it) { recs_.erase(it); }

  editrun_info* ai_;
  Recs& recs_;
  std::string product_, unid_, faulty_, where_;
  // Controls more than the amount of text. At 3 and above lines also go to the host; at 2 and
  // above a badly short bitmap makes a repair give up; at 0 verification stops at a graphic's
  // first defect, and a repair writes a group with two image headers without the later checks.
  uint32_t level_ = 0;
  bool repair_ = false;
  long record_ = 0;  // the group's CDGRAPHIC number in messages
};

// Logs the line, cut at 1,023 characters, and shows it to the host at level 3. With report set it
// is also added, numbered, to the run's report text, provided the run has one.
void Runner::Line(bool report, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogLine(0, "%s", text);
  if (level_ >= 3) ReportHostMessage(text);
  char** strings = RunChunkOf(ai_).event_strings;
  if (!report || strings == nullptr || strings[0] == nullptr) return;
  // The report text grows to hold its lines.
  sessionglobals_info* g = ai_->session ? ai_->session->globals : nullptr;
  const uint32_t number = g != nullptr ? ++g->result_last : 1;
  std::string grown = strings[0];
  grown += std::to_string(number) + ") " + text + "\n";
  // The report is an owned new[] array. The new one is filled before the old one is deleted, so
  // when memory runs out the report stays as it was.
  char* copy = new (std::nothrow) char[grown.size() + 1];
  if (copy == nullptr) return;
  std::memcpy(copy, grown.c_str(), grown.size() + 1);
  delete[] strings[0];
  strings[0] = copy;
}

// Walks from the graphic to the group's end, noting the first header of each kind and totalling
// segments. It edits the list as it goes: faulty segments are removed in both actions, while
// second images are split off in a repair only. When it splits, it returns early with end at the
// new text run, and the totals cover just the records before that.
void Runner::ScanGroup(It start, Scan* s) {
  Scan& r = *s;
  r.none = recs_.end();
  r.graphic = start;
  r.ih = r.ih2 = r.wmh = r.bmh = r.s1 = r.sg = r.sb = r.sm = r.none;
  const uint16_t dw = start->U16(offsetof(CDGRAPHIC, DestWidth)), dh = start->U16(offsetof(CDGRAPHIC, DestHeight));
  if (dw != 0) r.size.w = dw;
  if (dh != 0) r.size.h = dh;
  It it = std::next(start);
  while (it != recs_.end() && !Stops(it->sig)) {
    const uint16_t sig = it->sig;
    // A bitmap header that follows only a metafile is no second image; the two may describe the
    // same picture and stay in one group.
    if (sig == SIG_CD_BITMAPHEADER && repair_ && (r.ih != r.none || r.ih2 != r.none || r.bmh != r.none)) {
      // A second image in bitmap form: a graphic of its own.
      Rec g = Made(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
      g.bytes[offsetof(CDGRAPHIC, Version)] = 1;
      recs_.insert(it, EmptyTextRun());
      // Inserting before it leaves it valid, and std::prev(it) is the text run just added. The new
      // graphic then goes between the run and the bitmap header, where Run expects it, directly
      // after end.
      r.end = std::prev(it);  // the text run
      recs_.insert(it, std::move(g));
      r.split = true;
      Defect();
      return;
    }
    if (sig == SIG_CD_IMAGEHEADER) {
      if (r.ih == r.none) r.ih = it; else r.dup_ih = true;
    } else if (sig == SIG_CD_IMAGEHEADER2) {
      if (r.ih2 == r.none) r.ih2 = it; else r.dup_ih2 = true;
    } else if (sig == SIG_CD_WINMETAHEADER) {
      if (r.wmh == r.none) r.wmh = it; else r.dup_wmh = true;
    } else if (sig == SIG_CD_BITMAPHEADER) {
      if (r.bmh == r.none) r.bmh = it; else r.dup_bmh = true;
    } else if (sig == SIG_CD_IMAGESEGMENT) {
      if (Faulty(*it)) {
        It next = std::next(it);
        // The broken segment would have held the start of the GIF. If the next segment has data
        // but does not begin a GIF itself, the start is rebuilt from the image header's size;
        // otherwise the broken segment is just removed.
        const bool afterGifHeader = r.ih != r.none && std::next(r.ih) == it &&
                                    r.ih->U16(offsetof(CDIMAGEHEADER, ImageType)) == 1;
        if (afterGifHeader && next != recs_.end() && next->sig == SIG_CD_IMAGESEGMENT && next->length > 16 &&
            !StartsGif(*next)) {
          Size hs{r.ih->U16(offsetof(CDIMAGEHEADER, Width)), r.ih->U16(offsetof(CDIMAGEHEADER, Height))};
          // The header must carry the same scaled size as the rebuilt segment, since RepairChecks
          // compares the two.
          hs = Scaled(hs);
          r.ih->Put16(offsetof(CDIMAGEHEADER, Width), hs.w);
          r.ih->Put16(offsetof(CDIMAGEHEADER, Height), hs.h);
          // The rebuilt segment stands for the broken one: it is the image's first segment and counts with it.
          next = recs_.insert(it, GifHeaderSegment(hs.w, hs.h));
        }
        recs_.erase(it);
        ++r.faulty;
        if (repair_) Defect();
        // Continues at the rebuilt segment when there is one, so that it passes through the
        // counting below like any other.
        it = next;
        continue;
      }
      const bool starts = StartsGif(*it) || StartsPng(*it);
      // The first segment never splits, because s1 is still unset. That also keeps the split-off
      // graphic from being split again at its own first segment.
      if (repair_ && starts && r.s1 != r.none) {
        // A second image: a graphic of its own, with a header counting its run of segments.
        uint32_t count = 0, bytes = 0;
        // Counts up to the next start. For segments GIF, x, GIF, y, z the split happens at the
        // second GIF and its new header gets a count of 3.
        for (It j = it; j != recs_.end() && j->sig == SIG_CD_IMAGESEGMENT; ++j) {
          if (j != it && (StartsGif(*j) || StartsPng(*j))) break;
          ++count;
          bytes += PayloadLength(*j);
        }
        // The copy takes over the first graphic's fields, destination size included; its number is
        // cleared because it has no node in the run's list.
        Rec g = *start;
        g.number = 0;
        recs_.insert(it, EmptyTextRun());
        r.end = std::prev(it);
        recs_.insert(it, std::move(g));
        if (StartsGif(*it)) {
          recs_.insert(it, ImageHeader(1, GifSize(*it), bytes, count));
        } else {
          recs_.insert(it, ImageHeader(3, PngSize(*it), 0, 0));
          recs_.insert(it, SecondHeader(bytes, count));
        }
        r.split = true;
        Defect();
        return;
      }
      if (r.s1 == r.none) r.s1 = it;
      ++r.n;
      r.b += PayloadLength(*it);
      if (r.ih != r.none && r.ih->U16(offsetof(CDIMAGEHEADER, ImageType)) == 1) {
        if (StartsGif(*it)) {
          // A new start discards the earlier count. For GIF, x, y, GIF, z in a verification, n
          // ends at 5 and ng at 2, which is how several starts are noticed.
          r.ng = 0;
          r.bg = 0;
          r.sg = it;
        }
        if (r.sg != r.none) {
          ++r.ng;
          r.bg += PayloadLength(*it);
        }
      }
      if (r.ih != r.none && r.ih->U16(offsetof(CDIMAGEHEADER, ImageType)) == 3 && r.ih2 != r.none &&
          r.ih2->U16(offsetof(CDIMAGEHEADER2, ImageType)) == 4) {
        if (StartsPng(*it)) r.np = 0;
        ++r.np;
      }
    } else if (sig == SIG_CD_BITMAPSEGMENT) {
      if (r.sb == r.none) r.sb = it;
      ++r.nb;
    } else if (sig == SIG_CD_WINMETASEG) {
      if (r.sm == r.none) r.sm = it;
      ++r.nm;
      r.bm += PayloadLength(*it);
    } else if (sig == SIG_CD_PATTERNTABLE) {
      r.patterns = true;
    }
    ++it;
    // Tested after stepping on, so the CDEND itself belongs to the group.
    if (sig == SIG_CD_END) break;
  }
  r.end = it;
}

// A metafile segment whose data begins with a valid METAHEADER: type 1, header size 9, version 0x100 or 0x300,
// no parameters.
bool ValidMetaHeader(const Rec& seg, uint8_t vals[4]) {
  const uint8_t* p = Payload(seg);
  const uint32_t n = PayloadLength(seg);
  const uint16_t type = n >= 2 ? le::U16(p, 0) : 0, header = n >= 4 ? le::U16(p, 2) : 0;
  // A payload under 18 bytes leaves params at 0xFFFF, so it fails the test instead of passing as
  // "no parameters". The vals are for the message: low bytes, except the version, where the high
  // byte tells 1 from 3.
  const uint16_t version = n >= 6 ? le::U16(p, 4) : 0, params = n >= 18 ? le::U16(p, 16) : 0xFFFF;
  vals[0] = static_cast<uint8_t>(type);
  vals[1] = static_cast<uint8_t>(header);
  vals[2] = static_cast<uint8_t>(version >> 8);
  vals[3] = static_cast<uint8_t>(params);
  return type == 1 && header == 9 && (version == 0x100 || version == 0x300) && params == 0;
}

Runner::Outcome Runner::RepairChecks(Scan& s, std::vector<It>* write) {
  const It none = s.none;
  // List iterators have no order of their own, so positions are counted from the front. This must
  // run again after each change; no position is kept.
  auto before = [&](It a, It b) { return IndexOf(recs_, a) < IndexOf(recs_, b); };
  auto clearDest = [&]() {
    s.graphic->Put16(offsetof(CDGRAPHIC, DestWidth), 0);
    s.graphic->Put16(offsetof(CDGRAPHIC, DestHeight), 0);
    s.graphic->Put16(offsetof(CDGRAPHIC, Resize), 0);
  };
  // Collects the group as it stands now, with inserted records in and removed ones gone. It
  // therefore has to be called after the last change.
  auto all = [&](auto keep) {
    write->clear();
    for (It it = s.graphic; it != s.end; ++it)
      if (keep(it)) write->push_back(it);
  };
  auto keepAll = [](It) { return true; };
  const char* p = product_.c_str();
  const char* u = unid_.c_str();

  // Empty graphic.
  if (s.ih == none && s.ih2 == none && s.wmh == none && s.bmh == none && s.n == 0 && s.nb == 0 && s.nm == 0 &&
      s.faulty == 0) {
    // Only the graphic record goes. Other records of the group, such as a closing CDEND, are still
    // kept.
    Defect();
    return Outcome::kDropGraphicOnly;
  }
  // #21: the first segment comes before the image header.
  if (s.s1 != none && s.ih != none && before(s.s1, s.ih)) {
    Defect();
    Line(true, "%s Missing image header. Scenario #21 %s)", faulty_.c_str(), where_.c_str());
    // Only a GIF can be given a new header here; any other first segment makes the whole graphic
    // revert to its original records.
    if (!StartsGif(*s.s1)) return Outcome::kGiveUp;
    // The GIF's run: the segments since the last one that begins "GIF8".
    uint32_t ng = 0, bg = 0;
    for (It it = s.s1; it != s.end; ++it) {
      if (it->sig != SIG_CD_IMAGESEGMENT) continue;
      if (StartsGif(*it)) ng = bg = 0;
      ++ng;
      bg += PayloadLength(*it);
    }
    // The misplaced header goes: a graphic keeps one image header.
    recs_.erase(s.ih);
    s.ih = recs_.insert(s.s1, ImageHeader(1, GifSize(*s.s1), bg, ng));
    s.ng = ng;
    s.bg = bg;
  }
  // Type fixes.
  if (s.ih != none && s.s1 != none && before(s.ih, s.s1)) {
    Rec& h = *s.ih;
    const uint16_t type = h.U16(offsetof(CDIMAGEHEADER, ImageType));
    // The data decides over the header: type and size are taken from the GIF's own start.
    if (StartsGif(*s.s1)) {
      const Size g = GifSize(*s.s1);
      if (type != 1 || h.U16(offsetof(CDIMAGEHEADER, Width)) != g.w || h.U16(offsetof(CDIMAGEHEADER, Height)) != g.h) {
        h.Put16(offsetof(CDIMAGEHEADER, ImageType), 1);
        h.Put16(offsetof(CDIMAGEHEADER, Width), g.w);
        h.Put16(offsetof(CDIMAGEHEADER, Height), g.h);
        Defect();
      }
    } else if (StartsJpeg(*s.s1)) {
      if (type != 2) {
        h.Put16(offsetof(CDIMAGEHEADER, ImageType), 2);
        Defect();
      }
    } else if (StartsPng(*s.s1)) {
      // A PNG needs the pair of headers: the first keeps type and size with zero totals, the
      // second takes them. Setting s.ih2 also keeps the count checks further down from comparing
      // those zeros with the segments found.
      if (s.ih2 == none) {
        const Size g = PngSize(*s.s1);
        h.Put16(offsetof(CDIMAGEHEADER, ImageType), 3);
        h.Put16(offsetof(CDIMAGEHEADER, Width), g.w);
        h.Put16(offsetof(CDIMAGEHEADER, Height), g.h);
        h.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), 0);
        h.Put32(offsetof(CDIMAGEHEADER, SegCount), 0);
        s.ih2 = recs_.insert(std::next(s.ih), SecondHeader(s.b, s.n));
        Defect();
      }
    } else if (type == 1) {
      // The data has no start that is known, yet the header says GIF, so a GIF start is put in
      // front. Zero sizes fall back on the scan's size. The header totals then grow by the one
      // segment and its 13 bytes.
      Size g{h.U16(offsetof(CDIMAGEHEADER, Width)), h.U16(offsetof(CDIMAGEHEADER, Height))};
      if (g.w == 0) g.w = s.size.w;
      if (g.h == 0) g.h = s.size.h;
      s.s1 = recs_.insert(s.s1, GifHeaderSegment(g.w, g.h));
      s.n += 1;
      s.b += 13;
      h.Put32(offsetof(CDIMAGEHEADER, SegCount), s.n);
      h.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), s.b);
      Defect();
    }
  }
  // #4: segments without an image header.
  if (s.n > 0 && s.ih == none) {
    Defect();
    bool fixed = false;
    // Looks for a first segment whose start tells the type. An unknown one is removed, and the
    // next tried, only when bitmap segments exist to show the picture instead; without them the
    // search stops and the segments stay.
    while (s.s1 != none && s.n > 0) {
      Rec& first = *s.s1;
      if (StartsGif(first)) {
        s.ih = recs_.insert(s.s1, ImageHeader(1, GifSize(first), s.b, s.n));
      } else if (StartsPng(first)) {
        s.ih = recs_.insert(s.s1, ImageHeader(3, PngSize(first), 0, 0));
        s.ih2 = recs_.insert(s.s1, SecondHeader(s.b, s.n));
      } else if (StartsJpeg(first)) {
        s.ih = recs_.insert(s.s1, ImageHeader(2, JpegSize(first), s.b, s.n));
      } else if (s.nb > 0) {
        It next = std::next(s.s1);
        s.n -= 1;
        s.b -= PayloadLength(first);
        Remove(s, s.s1);
        // Only a directly following image segment can take over as first; anything else ends the
        // search.
        s.s1 = next != recs_.end() && next->sig == SIG_CD_IMAGESEGMENT ? next : none;
        continue;
      } else {
        break;
      }
      fixed = true;
      break;
    }
    if (!fixed) Line(true, "%s Missing image header. Scenario #4 - Unfixable %s", faulty_.c_str(), where_.c_str());
  }
  if (s.dup_ih) {  // #5
    Defect();
    if (level_ == 0) {
      all(keepAll);
      return Outcome::kWrite;
    }
  }
  if (s.dup_ih2) {  // #29
    Defect();
    all(keepAll);
    return Outcome::kWrite;
  }
  // #33: leading metafile segments without a valid header.
  uint8_t vals[4] = {};
  if (s.sm != none && !ValidMetaHeader(*s.sm, vals)) {
    Defect();
    if (level_ >= 2)
      Line(true, "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
                 "(scenario #33).", p, u, record_, vals[0], vals[1], vals[2], vals[3]);
    // Removes segments from the front until one begins with a valid header, since a metafile
    // cannot be read from its middle. The total and byte count shrink with each.
    while (s.sm != none && !ValidMetaHeader(*s.sm, vals)) {
      It next = std::next(s.sm);
      s.nm -= 1;
      s.bm -= PayloadLength(*s.sm);
      Remove(s, s.sm);
      s.sm = next != recs_.end() && next->sig == SIG_CD_WINMETASEG ? next : none;
    }
    if (s.sm == none && s.wmh != none) {
      Line(false, "%s: Defect detected! %s Win meta header with no valid segments at record #%ld. Possibly unfixable "
                  "(scenario #1a)", p, u, record_);
      Remove(s, s.wmh);
      s.wmh = none;
    }
  }
  // Truncated metafile.
  if (s.wmh != none) {
    const uint32_t count = s.wmh->U16(offsetof(CDWINMETAHEADER, SegCount));
    const uint32_t size = s.wmh->U32(offsetof(CDWINMETAHEADER, MetafileSize));
    // Tolerates small losses only. Of 10 declared segments, 7 found pass (70 / 10 = 7) and 6 do
    // not. Of 20, finding 15 fails because more than 4 are missing. The bytes must likewise reach
    // 70 percent. The "less than" tests come before each division and so rule out a zero divisor,
    // and 64 bits keep the byte product from overflowing.
    if (s.nm == 0 || s.nm + 4 < count || (s.nm < count && s.nm * 10 / count < 7) ||
        (s.bm < size && uint64_t{s.bm} * 10 / size < 7)) {
      Defect();
      for (It it = std::next(s.graphic); it != s.end;) {
        It next = std::next(it);
        if (it->sig == SIG_CD_WINMETASEG) Remove(s, it);
        it = next;
      }
      Remove(s, s.wmh);
      s.wmh = s.sm = none;
      s.nm = s.bm = 0;
    }
  }
  // #21 still: the header after the first segment.
  if (s.ih != none && s.s1 != none && before(s.s1, s.ih)) {
    Defect();
    if (level_ >= 2) Line(true, "%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", p, u, record_);
    write->clear();
    return Outcome::kDropGroup;
  }
  bool bitmapAgrees = true;
  bool sixApplied = false;
  if (s.ih != none && s.ih2 == none) {
    Rec& h = *s.ih;
    const uint32_t count = h.U32(offsetof(CDIMAGEHEADER, SegCount));
    if (s.ng != 0 && s.n != s.ng && s.ng == count) {  // #3a
      Defect();
      clearDest();
      h.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), s.bg);
      Line(false, "%s: %s Skipped extraneous image segments at record #%ld. Attempted fix (scenario #3a)", p, u,
           record_);
      bool reached = false;
      all([&](It it) {
        if (it == s.sg) reached = true;
        return it->sig != SIG_CD_IMAGESEGMENT || reached;
      });
      return Outcome::kWrite;
    }
    if (s.n == 0 && count != 0) {  // #1a
      Defect();
      // Saved before the header goes: a bitmap header built further down takes its size from here.
      s.size = {h.U16(offsetof(CDIMAGEHEADER, Width)), h.U16(offsetof(CDIMAGEHEADER, Height))};
      Line(false, "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly unfixable "
                  "(scenario #1a)", p, u, record_);
      if (s.nb == 0 && s.nm == 0) {
        Line(true, "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly unfixable "
                   "(scenario #1a)", p, u, record_);
        return Outcome::kGiveUp;
      }
      // This ends the life of the record h refers to. From here s.ih must be tested before h is
      // used, as the byte check below does.
      Remove(s, s.ih);
      s.ih = none;
    } else if (s.n < count && s.bmh != none && s.bmh->U16(offsetof(CDBITMAPHEADER, SegmentCount)) == s.nb) {  // #18a
      // The image is short of segments, but the bitmap's count agrees, so the complete bitmap is
      // kept and the image and metafile records are left out. The destination size is cleared
      // along with them.
      Defect();
      clearDest();
      Line(false, "%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed (scenario #18a)", p, u,
           record_);
      all([](It it) {
        const uint16_t g = it->sig;
        return g != SIG_CD_IMAGEHEADER && g != SIG_CD_IMAGESEGMENT && g != SIG_CD_WINMETAHEADER &&
               g != SIG_CD_WINMETASEG && g != SIG_CD_IMAGEHEADER2;
      });
      return Outcome::kWrite;
    } else if (s.n > 0 && s.n < count) {  // #1
      Defect();
      h.Put32(offsetof(CDIMAGEHEADER, SegCount), s.n);
      h.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), s.b);
      if (level_ >= 1)
        Line(false, "%s: %s Reset byte count in image header at record #%ld. Attempted partial fix for Scenario #1", p,
             u, record_);
    } else if (s.n > count) {  // #2
      Defect();
      h.Put32(offsetof(CDIMAGEHEADER, SegCount), s.n);
      h.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), s.b);
      if (level_ >= 1)
        Line(false, "%s: %s Reset byte count in image header at record #%ld. Fixed (scenario #2)", p, u, record_);
    }
    // Reached with a difference only when the segment count was right or both counts are 0, since
    // the two resets above already store the byte total.
    if (s.ih != none && s.b != h.U32(offsetof(CDIMAGEHEADER, ImageDataSize))) {  // #6
      Defect();
      h.Put32(offsetof(CDIMAGEHEADER, ImageDataSize), s.b);
      clearDest();
      // Holds back the bitmap step below, which would fill in the destination size that was just
      // cleared.
      sixApplied = true;
      if (level_ >= 1)
        Line(false, "%s: %s Reset byte count in image header at record #%ld. Attempted fix for Scenario #6", p, u,
             record_);
    }
  }
  if (!sixApplied && s.bmh != none) {  // bitmap sizes
    Rec& m = *s.bmh;
    const uint16_t w = m.U16(offsetof(CDBITMAPHEADER, Width)), h = m.U16(offsetof(CDBITMAPHEADER, Height));
    // Missing destination sizes are filled from the bitmap's own size, first in its header and
    // then in the graphic; sizes that are already set stay.
    if (m.U16(offsetof(CDBITMAPHEADER, DestWidth)) == 0) m.Put16(offsetof(CDBITMAPHEADER, DestWidth), w);
    if (m.U16(offsetof(CDBITMAPHEADER, DestHeight)) == 0) m.Put16(offsetof(CDBITMAPHEADER, DestHeight), h);
    if (s.graphic->U16(offsetof(CDGRAPHIC, DestWidth)) == 0) s.graphic->Put16(offsetof(CDGRAPHIC, DestWidth), w);
    if (s.graphic->U16(offsetof(CDGRAPHIC, DestHeight)) == 0) s.graphic->Put16(offsetof(CDGRAPHIC, DestHeight), h);
    s.graphic->Put16(offsetof(CDGRAPHIC, Resize), 1);
  }
  // Bitmap segments without a bitmap header.
  bool insertedBitmap = false;
  if (s.nb > 0 && s.bmh == none) {
    Defect();
    // Placed before the first bitmap segment with the count found, so the agreement test that
    // follows holds.
    s.bmh = recs_.insert(s.sb, BitmapHeader(s.size, static_cast<uint16_t>(s.nb), s.patterns));
    insertedBitmap = true;
    if (s.wmh != none && s.nm == 0) {
      Remove(s, s.wmh);
      s.wmh = none;
    }
  }
  if (s.bmh != none) bitmapAgrees = s.bmh->U16(offsetof(CDBITMAPHEADER, SegmentCount)) == s.nb;
  if (s.wmh != none && bitmapAgrees && !insertedBitmap) {
    Rec& m = *s.wmh;
    const uint32_t count = m.U16(offsetof(CDWINMETAHEADER, SegCount));
    // With no bitmap to fall back on, the metafile is kept and its header count lowered to what is
    // there. The declared size in bytes is left alone.
    if (count > s.nm && s.bmh == none) {  // #7
      Defect();
      m.Put16(offsetof(CDWINMETAHEADER, SegCount), static_cast<uint16_t>(s.nm));
      Line(true, "%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7", p, u, record_);
    } else if (count > s.nm) {  // #18b
      // The metafile is short but a bitmap with a matching count exists, so the bitmap alone is
      // written.
      Defect();
      clearDest();
      Line(false, "%s: Defect detected! %s Skipped extraneous win meta segments at record #%ld. Fixed (scenario #18b)",
           p, u, record_);
      all([](It it) {
        const uint16_t g = it->sig;
        return g != SIG_CD_IMAGEHEADER && g != SIG_CD_IMAGESEGMENT && g != SIG_CD_WINMETAHEADER &&
               g != SIG_CD_WINMETASEG && g != SIG_CD_IMAGEHEADER2;
      });
      return Outcome::kWrite;
    } else if (count < s.nm) {  // #8
      Defect();
      clearDest();
      m.Put16(offsetof(CDWINMETAHEADER, SegCount), static_cast<uint16_t>(s.nm));
      m.Put32(offsetof(CDWINMETAHEADER, MetafileSize), s.bm);
      Line(false, "%s: Defect detected! %s Reset byte count plus bytes in win meta header at record #%ld. Attempted "
                  "fix for Scenario #8", p, u, record_);
    }
  }
  if (s.bmh != none && !bitmapAgrees) {
    Rec& m = *s.bmh;
    const uint32_t count = m.U16(offsetof(CDBITMAPHEADER, SegmentCount));
    // Fewer than half the segments, rounded up, is too few. Of 5 declared, 2 found is below (5 +
    // 1) / 2 = 3 and a repair at level 2 gives up; with 3 found the header count is lowered to 3
    // instead. Below level 2 the short bitmap is written unchanged.
    if (count > s.nb && (s.nb == 0 || s.nb < (count + 1) / 2)) {  // #12
      Defect();
      if (level_ >= 2) {
        Line(true, "%s: Defect detected! %s Too few bitmap segments at record #%ld. Presumed unfixable (scenario #12)",
             p, u, record_);
        return Outcome::kGiveUp;
      }
    } else if (count == 0 && s.nb > 0) {  // #13
      Defect();
      if (level_ >= 2)
        Line(true, "%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario #13", p, u, record_);
    } else if (count != 0 && s.nb != 0) {  // #16
      Defect();
      m.Put16(offsetof(CDBITMAPHEADER, SegmentCount), static_cast<uint16_t>(s.nb));
      Line(false, "%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for Scenario #16", p, u,
           record_);
    }
  }
  all(keepAll);
  return Outcome::kWrite;
}

// Runs the same kinds of checks as a repair but changes nothing. From level 1 up it goes through
// the whole list, so one graphic can yield several lines; lines are written from level 2.
void Runner::VerifyChecks(Scan& s) {
  const It none = s.none;
  const char* p = product_.c_str();
  const char* u = unid_.c_str();
  bool defective = false;
  // Each failing check marks the graphic; level 0 stops at the first and writes nothing.
  auto fail = [&](const char* format, auto... args) {
    defective = true;
    if (level_ >= 2) Line(true, format, args...);
    return level_ == 0;
  };
  auto before = [&](It a, It b) { return IndexOf(recs_, a) < IndexOf(recs_, b); };
  auto checks = [&]() {
    if (s.dup_ih && fail("%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5", p, u, record_)) return;
    if (s.dup_ih2 && fail("%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29", p, u, record_)) return;
    if (s.dup_wmh && fail("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #10)", p, u, record_))
      return;
    if (s.dup_bmh && fail("%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #15)", p, u, record_))
      return;
    uint8_t vals[4] = {};
    // ValidMetaHeader fills vals, and the && guarantees that this happens before fail reads them
    // for the message.
    if (s.sm != none && !ValidMetaHeader(*s.sm, vals) &&
        fail("%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
             "(scenario #33).", p, u, record_, vals[0], vals[1], vals[2], vals[3]))
      return;
    if (s.s1 != none && s.ih != none && before(s.s1, s.ih) &&
        fail("%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", p, u, record_))
      return;
    if (s.n > 0 && s.ih == none &&
        fail("%s: %s Faulty graphic at record #%ld. Possibly fixable (Scenario #4)", p, u, record_))
      return;
    const uint32_t count = s.ih != none ? s.ih->U32(offsetof(CDIMAGEHEADER, SegCount)) : 0;
    const uint32_t declared = s.ih != none ? s.ih->U32(offsetof(CDIMAGEHEADER, ImageDataSize)) : 0;
    // Left out when a second header exists, because a PNG's first header may hold zero totals; the
    // second header is then the one compared.
    if (s.ih != none && s.ih2 == none && s.b != declared &&
        fail("%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in img header. Scenario #6", p, u,
             record_, static_cast<long>(s.b), static_cast<long>(declared)))
      return;
    if (s.ih2 != none) {
      const uint32_t pngBytes = s.ih2->U32(offsetof(CDIMAGEHEADER2, ImageDataSize));
      if (pngBytes != s.b &&
          fail("%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in PNG header. Scenario #31", p, u,
               record_, static_cast<long>(s.b), static_cast<long>(pngBytes)))
        return;
    }
    if (s.bmh != none) {
      const uint32_t bc = s.bmh->U16(offsetof(CDBITMAPHEADER, SegmentCount));
      if (bc != s.nb &&
          fail(bc > s.nb ? "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #12"
                         : "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #13",
               p, u, record_, static_cast<long>(s.nb), static_cast<long>(bc)))
        return;
    }
    if (s.ih != none && s.ih2 == none && (s.n != count || (s.ng != 0 && s.n != s.ng))) {
      bool stop = false;
      // The letter tells whether the header's count matches the last GIF's segments: with 5
      // segments, 2 of them since the last start, a header count of 2 gives "a" and any other "b".
      if (s.ng != 0 && s.ng != s.n)
        stop = fail("%s: %s Faulty graphic at record #%ld. Multiple GIF starts. Scenario #3%s", p, u, record_,
                    s.ng == count ? "a" : "b");
      if (stop) return;
      if (s.n == 0)
        stop = fail("%s: %s Faulty graphic at record #%ld. No img segs found, %ld segs in header. Scenario #1a", p, u,
                    record_, static_cast<long>(count));
      else if (s.n < count)
        stop = fail("%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #1", p, u,
                    record_, static_cast<long>(s.n), static_cast<long>(count));
      else if (s.n > count)
        stop = fail("%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #2", p, u,
                    record_, static_cast<long>(s.n), static_cast<long>(count));
      if (stop) return;
    }
    if (s.ih2 != none) {
      const uint32_t pc = s.ih2->U32(offsetof(CDIMAGEHEADER2, SegCount));
      // Two separate faults lead here: a count that differs from the header, and more than one PNG
      // start, which shows as np below n.
      if (s.n != pc || (s.np != 0 && s.n != s.np)) {
        bool stop = false;
        if (s.np != 0 && s.np != s.n)
          stop = fail("%s: %s Faulty graphic at record #%ld. Multiple PNG starts. Scenario #30%s", p, u, record_,
                      s.np == pc ? "a" : "b");
        if (stop) return;
        if (s.n < pc)
          stop = fail("%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #27", p,
                      u, record_, static_cast<long>(s.n), static_cast<long>(pc));
        else if (s.n > pc)
          stop = fail("%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #28", p,
                      u, record_, static_cast<long>(s.n), static_cast<long>(pc));
        if (stop) return;
      }
    }
    if (s.wmh != none) {
      const uint32_t mc = s.wmh->U16(offsetof(CDWINMETAHEADER, SegCount));
      // The result of fail is not needed, as no check follows.
      if (mc != s.nm)
        fail(s.nm < mc ? "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #7"
                       : "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #8",
             p, u, record_, static_cast<long>(s.nm), static_cast<long>(mc));
    }
  };
  checks();
  // One defect per graphic, however many checks failed.
  if (defective) Defect();
}

// Gathers pointers to the records to write, in order. They point into recs_, whose list nodes keep
// their address while later groups insert and erase around them, so the list must outlive out.
NotesStatus Runner::Run(std::vector<const Rec*>* out, bool* dropGraphicOnly) {
  *dropGraphicOnly = false;
  It start = recs_.begin();
  bool first = true;
  while (start != recs_.end()) {
    Scan s;
    // Split-off graphics have no number of their own, so their messages name the first record,
    // where a reader can find the picture.
    record_ = static_cast<long>(recs_.front().number);
    ScanGroup(start, &s);
    if (!repair_) {
      VerifyChecks(s);
    } else {
      std::vector<It> write;
      const Outcome o = RepairChecks(s, &write);
      // Giving up in a later group gives up the earlier ones too, as the caller then writes the
      // originals of the whole range.
      if (o == Outcome::kGiveUp) return kGivenUp;
      if (o == Outcome::kDropGraphicOnly) {
        // Leaves out empty: the caller skips just the graphic, and the records after it go their
        // normal way through the run.
        if (first && !s.split) {
          *dropGraphicOnly = true;
          return 0;
        }
        for (It it = std::next(s.graphic); it != s.end; ++it) out->push_back(&*it);
      } else {
        for (It it : write) out->push_back(&*it);
      }
    }
    first = false;
    if (!s.split) break;
    // The empty text run between the groups, then the split-off graphic.
    It next = s.end;
    if (repair_ && next != recs_.end()) out->push_back(&*next);
    start = next != recs_.end() ? std::next(next) : next;
  }
  return 0;
}

bool IsImageRecord(uint16_t sig) {
  switch (sig) {
    case SIG_CD_WINMETAHEADER: case SIG_CD_WINMETASEG: case SIG_CD_BITMAPHEADER: case SIG_CD_BITMAPSEGMENT:
    case 0x97: case SIG_CD_PATTERNTABLE: case SIG_CD_IMAGEHEADER: case SIG_CD_IMAGESEGMENT:
      return true;
    default:
      return false;
  }
}

bool OneOf(uint16_t sig, std::initializer_list<uint16_t> set) {
  for (uint16_t s : set)
    if (s == sig) return true;
  return false;
}

// An image record that does not follow its owner, dropped with the image records after it.
bool DropOrphan(uint16_t sig, editrun_info* ai) {
  // Judges by the direct neighbour in the list. With no record before it prev is 0, which matches
  // no owner, so the record counts as an orphan.
  cdrecord_info* node = ai->current_node;
  if (node == nullptr) return false;
  const uint16_t prev = node->previous != nullptr ? node->previous->signature : 0;
  bool orphan = false;
  switch (sig) {
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_WINMETAHEADER: orphan = prev != SIG_CD_GRAPHIC; break;
    case SIG_CD_WINMETASEG:
    case SIG_CD_BITMAPHEADER:
      orphan = !OneOf(prev, {SIG_CD_GRAPHIC, SIG_CD_WINMETAHEADER, SIG_CD_WINMETASEG});
      break;
    case SIG_CD_BITMAPSEGMENT:
      orphan = !OneOf(prev, {SIG_CD_GRAPHIC, SIG_CD_BITMAPHEADER, SIG_CD_WINMETASEG});
      break;
    case 0x97: orphan = !OneOf(prev, {SIG_CD_BITMAPSEGMENT, SIG_CD_BITMAPHEADER}); break;
    case SIG_CD_PATTERNTABLE:
      orphan = !OneOf(prev, {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, 0x97});
      break;
    default: break;
  }
  if (!orphan) return false;
  if (sessionglobals_info* g = ai->session ? ai->session->globals : nullptr) g->result_count += 1;
  uint32_t through = node->number;
  for (cdrecord_info* n = node->next; n != nullptr; n = n->next) {
    // A run of metafile segments ends at the first other record, because a bitmap header or
    // segment may rightly follow a metafile segment. For the other kinds the image records that
    // follow are dropped as well.
    if (sig == SIG_CD_WINMETASEG ? n->signature != SIG_CD_WINMETASEG : !IsImageRecord(n->signature)) break;
    through = n->number;
  }
  // Numbers up to and including this one are passed over. A single orphan sets it to its own
  // number.
  ai->skip_through = through;
  return true;
}

}  // namespace

NotesStatus RepairGraphicRecord(uint8_t* record, uint16_t signature, uint32_t length, editrun_info* ai,
                                bool* consumed) {
  if (signature == SIG_CD_GRAPHIC) {
    const NotesStatus st = FixupGraphicRecords(record, signature, length, ai);
    *consumed = true;  // the graphic's records were written (or dropped) by the repair
    return ai->action == kRepair ? 0 : st;
  }
  // Orphans are dropped in a repair only; a verification passes them by without counting them.
  if (ai->action == kRepair && DropOrphan(signature, ai)) *consumed = true;
  return 0;
}

// Copies the graphic's records, lets a Runner check or repair the copies, and in a repair writes
// the result in place of the originals. Setting skip_through past the last copied record is what
// keeps the originals from being handled a second time.
NotesStatus FixupGraphicRecords(const uint8_t*, uint16_t, uint32_t, editrun_info* ai) {
  if (ai == nullptr || ai->current_node == nullptr || ai->current_node->signature != SIG_CD_GRAPHIC) return 0;
  if (ai->action != kRepair && ai->action != kVerify) return 0;
  // Copies of the graphic's records, up to the next text, paragraph or graphic (a CDEND included).
  Recs recs;
  cdrecord_info* last = ai->current_node;
  recs.push_back(Copy(last));
  for (cdrecord_info* n = last->next; n != nullptr && !Stops(n->signature); n = n->next) {
    recs.push_back(Copy(n));
    last = n;
    if (n->signature == SIG_CD_END) break;
  }
  // Taken before the runner starts, because the scan already edits the list. It has to stay alive
  // until the writing loop is done, as out may point into it.
  const std::vector<Rec> original(recs.begin(), recs.end());
  Runner runner(ai, recs);
  std::vector<const Rec*> out;
  bool dropGraphicOnly = false;
  NotesStatus st = runner.Run(&out, &dropGraphicOnly);
  if (dropGraphicOnly) {
    ai->skip_through = ai->current_node->number;
    return 0;
  }
  ai->skip_through = last->number;
  // A run that may not modify still goes through the repair checks, so defects are counted and
  // reported, and stops here before writing.
  if (ai->action != kRepair || !ai->modifies) return st;
  if (st == kGivenUp) {
    // Given up: the graphic stays as it was, every record of it.
    out.clear();
    for (const Rec& r : original) out.push_back(&r);
  }
  NotesStatus written = 0;
  for (const Rec* r : out) {
    // The first failing write ends the loop; records written before it stay written.
    written = WriteRunRecord(ai, r->bytes.data(), r->sig, r->length);
    if (written != 0) return written;
  }
  return st != 0 ? st : written;
}
