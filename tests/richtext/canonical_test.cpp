// Canonical (stored) and host forms of single CD records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader_fixture.h"
#include "platform/records/le.h"
#include "richtext/canonical.h"

namespace canonical_test {
namespace {

using testkit::CdBuilder;

Bytes Record(const CdBuilder& b) {
  Bytes r = b.Records();
  uint32_t length = 0;
  uint16_t signature = 0;
  ReadRecordHeader(r.data(), &length, &signature);
  r.resize(length);
  return r;
}

// A link record (0xFFF6) of the given kind with its parts; the length words at 12, 14 and 16 as given.
Bytes Link(uint16_t kind, uint32_t flags, const Bytes& tail, uint16_t last, uint16_t server, uint16_t file) {
  Bytes r(26, 0);
  r.reserve(r.size() + tail.size());
  r.insert(r.end(), tail.begin(), tail.end());
  le::PutU16(r.data(), 0, 0xFFF6);
  le::PutU16(r.data(), 2, static_cast<uint16_t>(r.size()));
  le::PutU32(r.data(), 4, flags);
  le::PutU16(r.data(), 8, kind);
  le::PutU16(r.data(), 12, last);
  le::PutU16(r.data(), 14, server);
  le::PutU16(r.data(), 16, file);
  return r;
}

class CanonicalTest : public LoaderTest {
 protected:
  // Converts both ways and expects the record back byte for byte, with its length unchanged.
  void ExpectRoundTrip(const Bytes& record, uint16_t signature) {
    ZeltoRTItem* item = DetachedItem();
    uint32_t length = static_cast<uint32_t>(record.size());
    uint8_t* host = item->ConvertFromCanonicalData(record.data(), signature, &length);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(length, record.size());
    EXPECT_EQ(Bytes(host, host + length), record);
    Bytes hostCopy(host, host + length);
    uint8_t* canon = item->ConvertToCanonicalData(hostCopy.data(), signature, &length);
    ASSERT_NE(canon, nullptr);
    ASSERT_EQ(length, record.size());
    EXPECT_EQ(Bytes(canon, canon + length), record);
  }
};

TEST_F(CanonicalTest, Lengths) {
  EXPECT_EQ(ZeltoRTItem::CanonicalLength(0x52, 999), 20);
  EXPECT_EQ(ZeltoRTItem::CanonicalLength(0x52, 0), 20);
  EXPECT_EQ(ZeltoRTItem::NonCanonicalLength(0x52, 7), 20);
  EXPECT_EQ(ZeltoRTItem::NonCanonicalLength(0x99, 300), 28);
  EXPECT_EQ(ZeltoRTItem::CanonicalLength(0xFF82, 90), 70);
  EXPECT_EQ(ZeltoRTItem::NonCanonicalLength(0xFFEC, 0), 270);
  EXPECT_EQ(ZeltoRTItem::NonCanonicalLength(0x1234, 77), 77);
  EXPECT_EQ(ZeltoRTItem::CanonicalLength(0x1234, 77), 77);
  EXPECT_EQ(ZeltoRTItem::NonCanonicalLength(0xFF87, 50), 50);
  EXPECT_EQ(ZeltoRTItem::NonCanonicalLength(0xFF88, 51), 51);
}

TEST_F(CanonicalTest, RecordsComeBackUnchanged) {
  Bytes unknown = {0x34, 0x12, 9, 8, 7, 6, 5};
  ExpectRoundTrip(unknown, 0x1234);
  Bytes pab90 = Record(CdBuilder().PabDefinition(3));
  pab90.resize(90, 0);
  le::PutU16(pab90.data(), 2, 90);
  for (size_t i = 70; i < 90; ++i) pab90[i] = static_cast<uint8_t>(i);
  ExpectRoundTrip(pab90, 0xFF82);
  Bytes pab82(pab90.begin(), pab90.begin() + 82);
  le::PutU16(pab82.data(), 2, 82);
  ExpectRoundTrip(pab82, 0xFF82);
  Bytes imageHeader2 = {0x52, 20, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  ExpectRoundTrip(imageHeader2, 0x52);
  ExpectRoundTrip(Record(CdBuilder().Text("some text")), 0xFF85);
  Bytes ff87 = {0x87, 0xFF, 10, 0, 1, 2, 3, 4, 5, 6};
  ExpectRoundTrip(ff87, 0xFF87);
}

TEST_F(CanonicalTest, LinkRecords) {
  // Kind 2 without the inline flag: server and file hints, a 16-bit "$Links" index, then the anchor.
  Bytes kind2 = Link(2, 0, {'s', 'r', 'v', 'f', 'l', 0x05, 0x00, 'a', 'n', 'c'}, 3, 3, 2);
  ExpectRoundTrip(kind2, 0xFFF6);
  Bytes notelink(40, 0x5A);
  notelink.push_back('x');
  ExpectRoundTrip(Link(2, 0x0002, notelink, 1, 0, 0), 0xFF71);
  Bytes replica(8, 0x11);
  replica.reserve(12);
  replica.insert(replica.end(), {'n', 'a', 'm', 'e'});
  ExpectRoundTrip(Link(3, 0, replica, 4, 0, 0), 0xFF78);
  ExpectRoundTrip(Link(1, 0, {'u', 'r', 'l'}, 3, 0, 0), 0xFF5A);
  // Part lengths that reach past the record: the record is copied as it is, nothing past it is read.
  ExpectRoundTrip(Link(1, 0, {'u', 'r', 'l'}, 3, 60000, 60000), 0xFFF6);
  ExpectRoundTrip(Link(2, 0x0002, {'x'}, 0, 0, 0), 0xFFF6);
}

TEST_F(CanonicalTest, Refusals) {
  ZeltoRTItem* item = DetachedItem();
  Bytes big(kConvertMaxLength + 1, 0);
  uint32_t length = static_cast<uint32_t>(big.size());
  EXPECT_EQ(item->ConvertFromCanonicalData(big.data(), 0x1234, &length), nullptr);
  EXPECT_EQ(item->ConvertToCanonicalData(big.data(), 0x1234, &length), nullptr);
  EXPECT_EQ(item->ConvertFromCanonicalData(big.data(), 0x1234, nullptr), nullptr);
  length = kConvertMaxLength;
  EXPECT_NE(item->ConvertFromCanonicalData(big.data(), 0x1234, &length), nullptr);
  // A record shorter than its fixed part is copied as it is.
  Bytes shortCell = {0xA4, 4, 1, 2};
  ExpectRoundTrip(shortCell, 0xA4);
}

TEST(RecordLengthField, FollowsTheHeaderForm) {
  uint8_t rec[8] = {};
  SetRecordLengthField(rec, 0xD1, 9);
  EXPECT_EQ(rec[1], 9);
  SetRecordLengthField(rec, 0xFF85, 0x1234);
  EXPECT_EQ(le::U16(rec, 2), 0x1234);
  SetRecordLengthField(rec, 0x99, 0x12345);
  EXPECT_EQ(le::U32(rec, 2), 0x12345u);
}

}  // namespace
}  // namespace canonical_test
