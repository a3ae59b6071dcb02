// Graphics moved into an attachment of their note and back ("GraphicStorage"), checked on the saved note.
#include <string>

#include "editing/engine_fixture.h"
#include "editing/graphicstore.h"
#include "media/attachments.h"
#include "platform/store/objects.h"
#include "platform/store/store_host.h"

namespace enginetest {
namespace {

using testkit::CdBuilder;

// Byte i is the low byte of i * 7 + i / 251. The product alone would repeat every 256 bytes; the
// quotient shifts it, so byte 0 is 0 but byte 256 is 1 (1,792 + 1), and data put back in the wrong
// place shows up.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The bytes of an attachment of the open note, or "<none>".
std::string AttachmentBytes(NOTEHANDLE note, const char* name) {
  char* buffer = nullptr;
  uint32_t size = 0;
  if (ReadAttachmentToBuffer(note, name, &buffer, &size, 0) != 0) return "<none>";
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

// In the storage tests MakeItem stores the records, SetStorage moves the graphic, Save writes the
// note, and the result is read back with Records, StoredRecords or StoredValues. Attachments are
// then looked up on the note Reopen gives.
class GraphicStoreTest : public EngineTest {
 protected:
  // A paragraph of text, the graphic (GIF bytes of `size`), and a paragraph of text after it.
  Bytes Item(size_t size) {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Paragraph().Text("before").Paragraph();
    b.Graphic(1, 40, 30, Pattern(size)).Paragraph().Text("after");
    return b.Records();
  }
  // Replaces item_ with one over the note opened again by its id, so callers save first. Note
  // handles and chunks from the earlier item must not be used afterwards.
  NOTEHANDLE Reopen() {
    DropItem();
    item_ = new ZeltoRTItem(session_);
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
    item_->item_name = strdup("Body");
    item_->connected = 1;
    item_->state->borrowed_handles = 1;
    return item_->note;
  }
  // The stored records, each as its bytes (however the values split them).
  std::vector<Bytes> Records() const {
    std::vector<Bytes> out;
    for (const StoredRecord& r : StoredRecords()) out.push_back(r.bytes);
    return out;
  }
  NotesStatus SetStorage(const char* value) {
    ZeltoRTChunk* c = Define("Graphic 1");
    // Cleared first, so the status returned comes from SetPropertyText and not from defining the
    // chunk.
    c->status = 0;
    c->SetPropertyText("GraphicStorage", value, static_cast<uint16_t>(std::strlen(value)));
    return c->status;
  }
};

TEST_F(GraphicStoreTest, StorageThenInlineGivesBackTheSameRecords) {
  // 100,000 image bytes do not fit one segment of at most 63,358, so the object must take two.
  MakeItem(Item(100000));
  const std::vector<Bytes> original = Records();
  ASSERT_EQ(SetStorage("storage"), 0);
  Save();

  // In the text: the graphic, a storage link naming "Graphic" and a minimal bitmap header of the image's size.
  auto recs = StoredRecords();
  std::string sigs = DumpRecords(recs);
  EXPECT_NE(sigs.find("0099 FFC4 0095 "), std::string::npos) << sigs;
  EXPECT_EQ(sigs.find("007C"), std::string::npos) << sigs;
  for (const StoredRecord& r : recs) {
    if (r.signature == SIG_CD_STORAGELINK) {
      EXPECT_EQ(le::U16(r.bytes.data(), 4), 1);
      EXPECT_EQ(std::string(r.bytes.begin() + 24, r.bytes.begin() + 31), "Graphic");
    }
    if (r.signature == SIG_CD_BITMAPHEADER) {
      EXPECT_EQ(le::U16(r.bytes.data(), 22), 40);
      EXPECT_EQ(le::U16(r.bytes.data(), 24), 30);
    }
  }
  // The object: two segments, the first at most 63,358 bytes, the table adding up to the object.
  NOTEHANDLE note = Reopen();
  const std::string object = AttachmentBytes(note, "Graphic");
  ASSERT_GT(object.size(), 100000u);
  // The object opens with a word for the segment count, then one length word per segment, then the
  // segments. With two segments the data starts at 2 + 2 * 2 = 6, where the first marker is read
  // below.
  const uint16_t count = le::U16(object.data(), 0);
  ASSERT_EQ(count, 2);
  const uint16_t first = le::U16(object.data(), 2), second = le::U16(object.data(), 4);
  EXPECT_LE(first, kStoredSegmentLimit);
  EXPECT_EQ(2u + 4u + first + second, object.size());
  EXPECT_EQ(le::U16(object.data(), 6), 1);  // the first segment's marker
  NotesBlockRef item{};
  FILEOBJECT fo{};
  ASSERT_EQ(FindAttachmentItem(note, "Graphic", 0, &item, &fo), 0);
  EXPECT_EQ(fo.HostType, kStoredHostType);
  EXPECT_EQ(fo.FileSize, object.size());

  // Back inline: the same records, the attachment gone, the storage read "Inline".
  ASSERT_EQ(SetStorage("inline"), 0);
  Save();
  EXPECT_EQ(Records(), original);
  EXPECT_EQ(AttachmentBytes(Reopen(), "Graphic"), "<none>");
  EXPECT_EQ(FindAttachmentItem(item_->note, "Graphic", 0, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}

TEST_F(GraphicStoreTest, EveryGraphicOfTheChunkGoesAndComesBack) {
  CdBuilder b;
  // One graphic sits inside a begin/end bracket and the other is a bitmap, so two signatures must
  // vanish from the text: 007C for image segments and 0096 for bitmap segments.
  b.PabDefinition(1).PabReference(1).Paragraph().Begin(SIG_CD_GRAPHIC).Graphic(2, 8, 8, Pattern(30000));
  b.End(SIG_CD_GRAPHIC).Paragraph().Text("between").Paragraph().Bitmap(4, 2, 24, Pattern(24)).Paragraph().Text("end");
  MakeItem(b.Records());
  const std::vector<Bytes> original = Records();
  ZeltoRTChunk* all = Define("Everything");
  all->status = 0;
  // The length counts the letters alone. The capitals here and in "INLINE" below check that the
  // value is matched regardless of case.
  all->SetPropertyText("GraphicStorage", "Storage", 7);
  ASSERT_EQ(all->status, 0);
  Save();
  const std::string sigs = DumpRecords(StoredRecords());
  EXPECT_EQ(sigs.find("007C"), std::string::npos) << sigs;
  EXPECT_EQ(sigs.find("0096"), std::string::npos) << sigs;
  NOTEHANDLE note = Reopen();
  EXPECT_NE(AttachmentBytes(note, "Graphic"), "<none>");
  EXPECT_NE(AttachmentBytes(note, "Graphic0"), "<none>");
  // The chunk has to be defined anew, since Reopen dropped the item the first one belonged to.
  all = Define("Everything");
  all->status = 0;
  all->SetPropertyText("GraphicStorage", "INLINE", 6);
  ASSERT_EQ(all->status, 0);
  Save();
  EXPECT_EQ(Records(), original);
  EXPECT_EQ(FindAttachmentItem(Reopen(), "Graphic0", 0, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}

TEST_F(GraphicStoreTest, ATakenNameGivesGraphic0) {
  MakeItem(Item(500));
  // The name is in lower case and still blocks "Graphic": attachment names are compared without
  // regard to case.
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "graphic", "x", 1), 0);
  Save();
  ASSERT_EQ(SetStorage("storage"), 0);
  Save();
  NOTEHANDLE note = Reopen();
  EXPECT_EQ(AttachmentBytes(note, "graphic"), "x");
  EXPECT_NE(AttachmentBytes(note, "Graphic0"), "<none>");
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == SIG_CD_STORAGELINK) EXPECT_EQ(std::string(r.bytes.begin() + 24, r.bytes.end()), "Graphic0");
}

TEST_F(GraphicStoreTest, EveryNameTakenStoresNothing) {
  MakeItem(Item(500));
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "Graphic", "x", 1), 0);
  // Together with "Graphic" this takes 1,001 names. ASSERT_EQ ends the test if one cannot be made,
  // since a single free name would let the storage succeed.
  for (int i = 0; i <= 999; ++i)
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, ("Graphic" + std::to_string(i)).c_str(), "x", 1), 0);
  Save();
  const auto before = StoredValues();
  EXPECT_EQ(SetStorage("storage"), 1028);
  Save();
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(GraphicStoreTest, AFailedObjectWriteKeepsTheGraphic) {
  MakeItem(Item(500));
  const auto before = StoredValues();
  PlatformFailObjectWriteAfter(0);
  // EXPECT_NE carries on after a mismatch, and the next line depends on that: an ASSERT here could
  // leave the test with object writes still set to fail.
  EXPECT_NE(SetStorage("storage"), 0);
  PlatformFailObjectWriteAfter(kNoWriteFailure);
  Save();
  EXPECT_EQ(StoredValues(), before);
  EXPECT_EQ(FindAttachmentItem(Reopen(), "Graphic", 0, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}

// A damaged stored object is refused: 257, no hang, the attachment kept and the item unchanged.
TEST_F(GraphicStoreTest, DamagedObjectsAreRefused) {
  // Puts each word low byte first and then the tail: {1, 40, 1} gives 01 00 28 00 01 00, one
  // segment of 40 bytes whose marker is 1.
  auto object = [](std::initializer_list<uint16_t> words, const std::string& tail) {
    std::string s;
    for (uint16_t w : words) s.append({static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)});
    return s + tail;
  };
  // The count 8 is needed because the literal holds zero bytes. "abcd" is a literal of its own,
  // since hex letters right after \x0A would be read as part of that escape.
  const std::string text = std::string("\x85\xFF\x0C\x00\x01\x00\x00\x0A", 8) + "abcd";  // a 12-byte CDTEXT
  // The last four cases break one thing each. For the record longer than its segment, marker, text
  // and padding make 2 + 12 + 2 = 16 bytes, which agrees with the table's 8 + 8, but the first
  // segment has only 6 bytes left for a 12-byte record. A record length of 0 would keep a walk
  // over the records on the same spot.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"count 0", object({0}, "")},
      {"count 1001", object({1001}, "")},
      {"record length 0", object({1, 8, 1}, std::string("\x85\xFF\x00\x00\x00\x00", 6))},
      {"record longer than its segment", object({2, 8, 8, 1}, text + std::string(2, '\0'))},
      {"table larger than the object", object({1, 40, 1}, text)},
      {"marker not 1", object({1, 14, 7}, text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CdBuilder b;
    // The array includes the 4-byte header so that its offsets match the stored record; Record
    // writes the header itself and gets the 28 bytes after it. The name's length, 8, is at offset
    // 10.
    uint8_t link[32] = {};
    le::PutU16(link, 4, 1);
    le::PutU16(link, 6, 1);
    le::PutU16(link, 10, 8);
    std::memcpy(link + 24, "Stored01", 8);
    uint8_t bitmap[36] = {};
    b.PabDefinition(1).PabReference(1).Paragraph();
    b.Struct(SIG_CD_GRAPHIC, CDGRAPHIC{});
    b.Record(SIG_CD_STORAGELINK, link + 4, 28);
    b.Record(SIG_CD_BITMAPHEADER, bitmap, sizeof bitmap);
    b.Paragraph().Text("after");
    DropItem();
    MakeItem(b.Records());
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "Stored01", c.bytes.data(),
                                  static_cast<uint32_t>(c.bytes.size())),
              0);
    Save();
    const auto before = StoredValues();
    EXPECT_EQ(SetStorage("inline"), 257);
    Save();
    EXPECT_EQ(StoredValues(), before);
    EXPECT_EQ(AttachmentBytes(Reopen(), "Stored01"), c.bytes);
  }
}

TEST_F(GraphicStoreTest, ImageDimensions) {
  auto dims = [](const Bytes& records, uint16_t w0, uint16_t h0) {
    std::vector<cdrecord_info> nodes;
    // Nodes over the records, linked in order.
    size_t at = 0;
    std::vector<Bytes> copies;
    while (at + 2 <= records.size()) {
      CdHeader h;
      if (!CdDecodeHeader(records.data() + at, records.size() - at, &h)) break;
      copies.emplace_back(records.begin() + static_cast<long>(at), records.begin() + static_cast<long>(at + h.length));
      copies.back().push_back(0);
      nodes.push_back(cdrecord_info{h.signature, h.length, static_cast<uint32_t>(nodes.size() + 1), 0, nullptr,
                                    nullptr, nullptr, nullptr});
      at += CdPaddedLength(h.length);
    }
    // Linked in a second pass, because nodes grows in the loop above and a growing vector moves
    // its elements, which would leave earlier addresses dangling.
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].data = copies[i].data();
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
      nodes[i].previous = i > 0 ? &nodes[i - 1] : nullptr;
    }
    uint16_t w = w0, h = h0;
    EXPECT_EQ(GetImageDataDimensions(nodes.empty() ? nullptr : &nodes[0], &w, &h), 0);
    return std::to_string(w) + "x" + std::to_string(h);
  };
  std::string gif = "GIF89a";
  gif += std::string("\x2C\x01\xC8\x00", 4);  // 300 x 200
  gif += std::string(20, '\0');
  // A segment of length 4 has to be skipped to reach the frame header at FF C0. Its sizes are high
  // byte first, height before width: 01 E0 is 480 and 02 80 is 640.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08\x01\xE0\x02\x80", 17) +
                           std::string(16, '\0');  // 640 x 480 in its frame header
  CdBuilder header;
  header.Graphic(2, 640, 480, "xyz");
  CdBuilder sniffedGif, sniffedJpeg, none;
  {
    CDGRAPHIC g{};
    sniffedGif.Struct(SIG_CD_GRAPHIC, g);
    CDIMAGEHEADER ih{};
    sniffedGif.Struct(SIG_CD_IMAGEHEADER, ih);
    sniffedJpeg.Struct(SIG_CD_GRAPHIC, g).Struct(SIG_CD_IMAGEHEADER, ih);
    none.Struct(SIG_CD_GRAPHIC, g).Paragraph();
  }
  auto segment = [](CdBuilder& b, const std::string& data) {
    CDIMAGESEGMENT s{};
    s.DataSize = static_cast<uint16_t>(data.size());
    // Rounded up to even: the JPEG's 17 + 16 = 33 bytes give DataSize 33, SegSize 34 and one pad
    // byte.
    s.SegSize = static_cast<uint16_t>(data.size() + (data.size() & 1));
    std::string padded = data;
    if (padded.size() & 1) padded.push_back('\0');
    b.Struct(SIG_CD_IMAGESEGMENT, s, padded);
  };
  segment(sniffedGif, gif);
  segment(sniffedJpeg, jpeg);
  EXPECT_EQ(dims(header.Records(), 0, 0), "640x480");
  EXPECT_EQ(dims(sniffedGif.Records(), 0, 0), "300x200");
  EXPECT_EQ(dims(sniffedJpeg.Records(), 0, 0), "640x480");
  // Without image data, sizes of 0 on entry become 100, while the 7 and 9 of the next line are
  // kept.
  EXPECT_EQ(dims(none.Records(), 0, 0), "100x100");
  EXPECT_EQ(dims(none.Records(), 7, 9), "7x9");
  uint16_t w = 0;
  EXPECT_EQ(GetImageDataDimensions(nullptr, &w, nullptr), 1028);
}

}  // namespace
}  // namespace enginetest
