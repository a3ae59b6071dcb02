// The shared record-kind predicates: each kind accepts exactly its own signatures, in both table forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/records/recordkinds.h"

namespace {

// Tests the record-kind predicates by brute force: a table pairs each predicate with the
// signatures it must accept, and a double loop compares the two over the whole 16-bit range. A
// second test reads the signature a bracket record carries. Nothing is shared between the tests.
struct KindCase {
  const char* name;
  bool (*test)(uint16_t);
  std::vector<uint16_t> accepted;
};

TEST(RecordKinds, EachPredicateAcceptsExactlyItsSignatures) {
  const KindCase cases[] = {
      {"table begin", IsTableBeginRecord, {0xA3, 0xCF}},
      {"table cell", IsTableCellRecord, {0xA4, 0xD0}},
      {"table end", IsTableEndRecord, {0xA5, 0xD1}},
      {"table structure", IsTableStructureRecord, {0xA3, 0xA4, 0xA5, 0xCF, 0xD0, 0xD1}},
      {"hotspot begin", IsHotspotBeginRecord, {0xFFA9, 0xFFAD, 0xFF7E, 0xFF74}},
      {"hotspot end", IsHotspotEndRecord, {0xAA, 0xAE, 0x7F}},
      {"classic hotspot begin", IsClassicHotspotBeginRecord, {0xFFA9, 0xFFAD}},
      {"classic hotspot end", IsClassicHotspotEndRecord, {0xAA, 0xAE}},
      {"text run", IsTextRunRecord, {0xFF85, 0xFFE4}},
      {"text effect", IsTextEffectRecord, {0xFFC3, 0xFFE5}},
      {"paragraph format", IsParagraphFormatRecord, {0xFF82, 0x83, 0xFFBB, 0xBC}},
      {"bracket", IsBracketRecord, {0xDD, 0xDE}},
  };
  for (const KindCase& c : cases) {
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t s = 0; s <= 0xFFFF; ++s) {
      bool expected = false;
      for (uint16_t a : c.accepted) expected = expected || a == s;
      ASSERT_EQ(c.test(static_cast<uint16_t>(s)), expected) << c.name << " " << std::hex << s;
    }
  }
}

TEST(RecordKinds, BracketedSignatureIsReadOnlyFromABracketThatHoldsIt) {
  const uint8_t begin[] = {0xDD, 0x08, 0x00, 0x00, 0x85, 0xFF, 0, 0};
  // Bytes 4 and 5, 0x85 0xFF, are read low byte first as 0xFF85. The same buffer answers for both
  // bracket signatures, so the kind is taken from the argument; any refusal gives 0.
  EXPECT_EQ(BracketedRecordSignature(SIG_CD_BEGIN, begin, sizeof begin), 0xFF85);
  EXPECT_EQ(BracketedRecordSignature(SIG_CD_END, begin, sizeof begin), 0xFF85);
  EXPECT_EQ(BracketedRecordSignature(SIG_CD_BEGIN, begin, 5), 0);  // too short for the word at byte 4
  EXPECT_EQ(BracketedRecordSignature(SIG_CD_TEXT, begin, sizeof begin), 0);
  EXPECT_EQ(BracketedRecordSignature(SIG_CD_BEGIN, nullptr, 8), 0);
}

}  // namespace
