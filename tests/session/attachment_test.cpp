// Attachments as base64 text: stored and compressed objects, every destination, pieces of any size, the lookup by
// name, the repair of a wrong compressed size, and the plain text copy.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoding_fixture.h"
#include "session/attachment.h"
#include "session/base64.h"

using namespace enctest;

namespace {

// Checks that an attachment yields the same base64 text whether it is stored or compressed, read
// whole or in pieces, and written to a buffer, a file or the cache, and that the plain text copy
// turns CR LF into LF. The tests build a note with NoteWith, encode it through ToBuffer, ToFile or
// a direct call, and mostly compare the result with Plain, which encodes the same bytes in one
// call. The extract piece size is set outside the fixture and holds for the encodings that follow,
// so loops over it depend on where it is set back. ScopedTmpDir lets the repair test see files
// left behind.
class AttachmentTest : public EncodingTest {
 protected:
  // The text EncodeAttachmentForMIME gives into a buffer; *status gets its status.
  std::string ToBuffer(NOTEHANDLE note, const char* name, Base64LineKind kind, NotesStatus* status = nullptr,
                       uint32_t capacity = 1 << 20) {
    std::vector<char> out(capacity + 1, '#');
    // Starts at a value other than 0, so that the check after a failing call proves the encoder
    // itself cleared the count.
    uint32_t count = 7;
    NotesStatus st = EncodeAttachmentForMIME(session_, note, out.data(), capacity, name, nullptr, nullptr, kind,
                                             &count);
    if (status) *status = st;
    else EXPECT_EQ(st, 0) << name;
    if (st != 0) EXPECT_EQ(count, 0u);
    // After a failure only the first character comes back: "#" means the buffer was left
    // untouched.
    return st == 0 ? std::string(out.data(), count) : std::string(out.data(), 1);
  }
  std::string ToFile(NOTEHANDLE note, const char* name, Base64LineKind kind) {
    FILE* f = std::tmpfile();
    uint32_t count = 0;
    EXPECT_EQ(EncodeAttachmentForMIME(session_, note, nullptr, 0, name, nullptr, f, kind, &count), 0);
    // The encoder leaves the file position at the end of what it wrote, so the position is the
    // text's length; it must be read before the rewind.
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    EXPECT_EQ(count, text.size());
    return text;
  }
};

std::string Plain(const std::string& data, Base64LineKind kind) {
  // Twice the data plus 100 is ample for kinds 0 and 1: 10,000 bytes become 13,336 characters plus
  // 176 line ends of two bytes, 13,688 in all.
  std::vector<char> out(data.size() * 2 + 100);
  uint32_t n = Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                  reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                                  nullptr, kind, 1);
  return std::string(out.data(), n);
}

// Line lengths (without the line end and the leading blank).
std::vector<size_t> LineLengths(const std::string& text) {
  // Only LF ends a line here, so in text with CR LF the CR would count towards the length.
  std::vector<size_t> lengths;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t from = at < text.size() && text[at] == ' ' ? at + 1 : at;
    lengths.push_back(end - from);
    at = end + 1;
  }
  return lengths;
}

TEST_F(AttachmentTest, StoredAndCompressedGiveTheSameTextForKindsZeroAndOne) {
  const std::string data = RandomBytes(10000, 61);
  NOTEHANDLE note = NoteWith({{"plain.bin", data}, {"packed.bin", data, true}});
  for (Base64LineKind kind : {kBase64CrLf, kBase64Lf}) {
    const std::string want = Plain(data, kind);  // equal to coreutils' base64 -w 76 (base64 tests)
    EXPECT_EQ(ToBuffer(note, "plain.bin", kind), want);
    EXPECT_EQ(ToBuffer(note, "packed.bin", kind), want);
    EXPECT_EQ(ToFile(note, "packed.bin", kind), want);
  }
  // Kind 2: a blank, 68 characters (stored) or 72 (streamed), LF.
  const std::string stored = ToBuffer(note, "plain.bin", kBase64Folded);
  const std::string streamed = ToBuffer(note, "packed.bin", kBase64Folded);
  // The first 68 characters lie within one 76-character line of kind 1, so no line end of that
  // layout gets into the expected text.
  EXPECT_EQ(stored.substr(0, 70), " " + Plain(data, kBase64Lf).substr(0, 68) + "\n");
  const std::vector<size_t> a = LineLengths(stored), b = LineLengths(streamed);
  // The last line is left out because it may be shorter; i + 1 < size() also holds for no lines at
  // all, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_EQ(a[i], 68u);
  for (size_t i = 0; i + 1 < b.size(); ++i) EXPECT_EQ(b[i], 72u);
  EXPECT_EQ(stored[0], ' ');
  EXPECT_EQ(streamed[0], ' ');
  // Kind 3 into a file: escaped line ends, no real line break.
  const std::string json = ToFile(note, "plain.bin", kBase64Json);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 4), "\\r\\n");
  std::string joined, unescaped;
  size_t at = 0, lines = 0;
  while (at < json.size()) {
    // The search cannot stop inside the data: there a backslash stands only before "/", never
    // before "r".
    const size_t end = json.find("\\r\\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = json.substr(at, end - at);
    // Drops the backslash of each "\/" and keeps the slash, so the line has its unescaped length
    // again.
    for (size_t i; (i = line.find("\\/")) != std::string::npos;) line.erase(i, 1);
    // Only the last line may be short: 175 lines take 57 bytes each, and the remaining 25 bytes
    // give 36 characters.
    if (end + 4 < json.size()) EXPECT_EQ(line.size(), 76u);
    joined += line;
    at = end + 4;
    ++lines;
  }
  for (char c : Plain(data, kBase64Lf))
    if (c != '\n') unescaped += c;
  EXPECT_EQ(joined, unescaped);
  // Rounds up to whole lines: 10,056 / 57 gives 176.
  EXPECT_EQ(lines, (10000u + 56) / 57);
}

TEST_F(AttachmentTest, PiecesOfAnySizeGiveTheTextOfOnePiece) {
  const std::string data = RandomBytes(3001, 67);
  NOTEHANDLE note = NoteWith({{"packed.bin", data, true}});
  for (Base64LineKind kind : {kBase64CrLf, kBase64Folded, kBase64Json}) {
    const std::string whole = ToBuffer(note, "packed.bin", kind);
    // Pieces of 1, 2 and 7 bytes end inside base64's groups of three, so bytes must be carried
    // over from one piece to the next; 3,001 bytes also leave one byte for a padded last group.
    for (uint32_t piece : {1u, 2u, 3u, 7u}) {
      PlatformSetExtractPieceSize(piece);
      EXPECT_EQ(ToBuffer(note, "packed.bin", kind), whole) << kind << " " << piece;
    }
    // Must be set back before the next kind, or its reference text would itself be made from
    // pieces of 7 bytes.
    PlatformSetExtractPieceSize(0);
  }
  // The cache form streams the same text.
  uint32_t count = 0;
  ASSERT_EQ(EncodeAttachmentToOutput(session_, note, "AttText", "packed.bin", nullptr, kBase64Lf, &count), 0);
  const std::string want = Plain(data, kBase64Lf);
  EXPECT_EQ(count, want.size());
  std::vector<char> back(want.size() + 1);
  session_->CopyFromCachedStuff(static_cast<uint32_t>(back.size()), "AttText", back.data());
  EXPECT_EQ(std::string(back.data(), want.size()), want);
}

TEST_F(AttachmentTest, LookupByNameAndResultCounts) {
  // 750 bytes with kind 0 give exactly 1,028 characters: a count, not a status.
  const std::string data = RandomBytes(750, 71);
  // The first two names differ only in case and hold different data, so the text shows which one
  // the lookup took.
  NOTEHANDLE note = NoteWith({{"Report.PDF", data}, {"report.pdf", "second"}, {"empty.txt", ""}});
  NotesStatus st = 1;
  EXPECT_EQ(ToBuffer(note, "report.pdf", kBase64CrLf, &st), Plain(data, kBase64CrLf));  // the first of the name
  EXPECT_EQ(st, 0);
  uint32_t count = 0;
  std::vector<char> out(2000, '#');
  // 750 bytes are 250 groups, or 1,000 characters, on 14 lines with two bytes of line end each:
  // 1,028. The status must still be 0, as 1028 is also the status for a name that is not found.
  ASSERT_EQ(EncodeAttachmentForMIME(session_, note, out.data(), 2000, "REPORT.pdf", nullptr, nullptr, kBase64CrLf,
                                    &count),
            0);
  EXPECT_EQ(count, 1028u);
  out.assign(2000, '#');
  // A trailing blank is part of the name, so nothing matches.
  EXPECT_EQ(EncodeAttachmentForMIME(session_, note, out.data(), 2000, "report.pdf ", nullptr, nullptr, kBase64CrLf,
                                    &count),
            1028);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out[0], '#');
  // An empty attachment succeeds with a count of 0 and does not even write a terminator, so
  // callers must go by the count.
  EXPECT_EQ(EncodeAttachmentForMIME(session_, note, out.data(), 2000, "empty.txt", nullptr, nullptr, kBase64CrLf,
                                    &count),
            0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out[0], '#');
  // A buffer too small: 263 and nothing written.
  EXPECT_EQ(EncodeAttachmentForMIME(session_, note, out.data(), 1028, "Report.PDF", nullptr, nullptr, kBase64CrLf,
                                    &count),
            263);
  EXPECT_EQ(out[0], '#');
}

// Points TMPDIR at a fresh folder for the length of a scope (restored on every path).
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& dir) : dir_(dir) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    ::mkdir(dir.c_str(), 0700);
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // Unsets the variable if it was not set before, rather than leaving it empty; the folder itself
  // stays.
  ~ScopedTmpDir() {
    if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  // A folder that cannot be opened counts as 0, like an empty one.
  size_t Entries() const {
    size_t n = 0;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
      ::closedir(d);
    }
    return n;
  }

 private:
  std::string dir_, old_;
  bool had_ = false;
};

TEST_F(AttachmentTest, AWrongCompressedSizeIsRepairedInMemory) {
  const std::string data = std::string(20000, 'a') + RandomBytes(100, 73);  // compresses well
  // The last value gives the uncompressed length, 20,100, as the compressed size, which is wrong
  // for data that shrinks.
  NOTEHANDLE note = NoteWith({{"fix.bin", data, true, static_cast<uint32_t>(data.size())}});
  ScopedTmpDir tmp(PathIn("tmp"));
  const std::string want = Plain(data, kBase64Lf);
  EXPECT_EQ(ToBuffer(note, "fix.bin", kBase64Lf), want);
  EXPECT_EQ(CountLogContaining("Zelto: Defect detected! Attachment with incorrect compression size."), 1u);
  EXPECT_EQ(CountLogContaining("Zelto: Defect corrected! Attachment compression size fixed."), 1u);
  EXPECT_EQ(tmp.Entries(), 0u);
  // The repairing extraction fails: the attachment is streamed instead, whole.
  ClearCaptures();
  PlatformFailCallbackExtractions(1);
  EXPECT_EQ(ToBuffer(note, "fix.bin", kBase64Lf), want);
  // Found a second time, so the first call's repair did not change the note itself.
  EXPECT_EQ(CountLogContaining("Defect detected!"), 1u);
  EXPECT_EQ(CountLogContaining("Defect corrected!"), 0u);
  EXPECT_EQ(tmp.Entries(), 0u);
}

TEST_F(AttachmentTest, TextCopyWritesLfForCrLfAndLongLinesWhole) {
  const std::string longLine(5000, 'L');
  const std::string text = "one\r\ntwo\r\n" + longLine + "\r\nlast words";
  NOTEHANDLE note = NoteWith({{"notes.txt", text}});
  // 0 reads the text in one piece; 3 makes one of the three CR LF pairs straddle two pieces.
  for (uint32_t piece : {0u, 3u}) {
    PlatformSetExtractPieceSize(piece);
    FILE* f = std::tmpfile();
    ASSERT_EQ(ReadAttachmentStream(note, "NOTES.TXT", nullptr, f), 0);
    std::string got(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    std::fclose(f);
    if (piece == 0) {
      EXPECT_EQ(got, "one\ntwo\n" + longLine + "\nlast words");
    } else {
      // A CR LF split between two pieces stays as it is: here the CR before "two"'s LF (bytes 8 and 9).
      std::string want = text;
      want.erase(3, 1);  // bytes 3 and 4 lie in one piece
      const size_t third = 10 + longLine.size();  // the last CR LF: bytes 5010 and 5011, one piece (5010..5012)
      // The first erase moved everything after it down by one, so the CR once at 5010 is now at
      // 5009.
      want.erase(third - 1, 1);
      EXPECT_EQ(got, want);
    }
  }
  // Without a file to write to, the call still reports success for a name that exists.
  EXPECT_EQ(ReadAttachmentStream(note, "notes.txt", nullptr, nullptr), 0);
  FILE* f = std::tmpfile();
  EXPECT_EQ(ReadAttachmentStream(note, "nothere.txt", nullptr, f), 1028);
  std::fclose(f);
}

}  // namespace
