// Hotspots, buttons and field controls written by the chunk operation that appends a hotspot, checked in the
// saved and reopened item.
#include "builders/builder_fixture.h"

#include <algorithm>
#include <string>

#include "builders/hotspot.h"
#include "platform/formula/formula.h"
#include "platform/sign/sign.h"

namespace enginetest {
namespace {

// The tests here run one hotspot build per pass, take the item's records back as a vector, pick
// them out by signature with Find or Count, and check fields at fixed byte offsets. Most call
// AppendHotspot on the chunk that Run hands to a lambda; the last installs ColourControl as a
// builder entry and reaches it through an action number. The hotspot record is read the same way
// throughout: a type word at byte 4, flags at 6, the data length at 10 and the data from 12. Tests
// that loop over cases end each pass with DropItem, so the next pass starts without the previous
// item.
class HotspotTest : public BuilderRunTest {};

// Widths are given in inches and stored in twips, 1440 to the inch: 1.5 becomes 2160, 0.1 is
// raised to 0.25 and stored as 360, and 30 is lowered to 22.75 and stored as 32760.
TEST_F(HotspotTest, ButtonWidthsAreClampedAndReported) {
  struct Case {
    const char* width;
    uint16_t twips;
    const char* message;
  } cases[] = {
      {"0.1", 360, "VEXIL: Minimum button width of 0.25 used."},
      {"30", 32760, "VEXIL: Maximum button width of 22.75 used."},
      {"1.5", 2160, nullptr},
  };
  for (const Case& k : cases) {
    const std::string options = std::string("ButtonWidth='") + k.width + "' Sign='No'";
    // Both counts are taken before the run because the checks below compare differences, so
    // messages from earlier passes don't disturb them.
    const size_t minBefore = CountMessages(cases[0].message), maxBefore = CountMessages(cases[1].message);
    auto recs = Run([&](ZeltoRTChunk* c) {
      EXPECT_EQ(c->AppendHotspot("BUTTON DUDERUSCRIPT", "Print 1", 7, options.c_str(), "Go", 2), 0);
    });
    const Rec* button = Find(recs, SIG_CD_BUTTON);
    ASSERT_NE(button, nullptr) << k.width << ": " << DumpRecords(recs);
    EXPECT_EQ(button->U16(8), k.twips) << k.width;
    EXPECT_EQ(std::string(button->bytes.begin() + 16, button->bytes.begin() + 18), "Go");
    // This compares pointers, not text. It holds only when k is the case that owns the message, so
    // the 1.5 case, whose message is null, expects no new report of either kind.
    EXPECT_EQ(CountMessages(cases[0].message) - minBefore, k.message == cases[0].message ? 1u : 0u) << k.width;
    EXPECT_EQ(CountMessages(cases[1].message) - maxBefore, k.message == cases[1].message ? 1u : 0u) << k.width;
    DropItem();
  }
}

TEST_F(HotspotTest, ScriptButtonIsSignedOnlyWithASignerAndWithoutSignNo) {
  // The unsigned pass comes first, before this test sets a signer, and also says Sign='No'. The
  // signed pass leaves Sign out and uses its options to ask for wrapping instead.
  for (bool signer : {false, true}) {
    if (signer) NotesSetHotspotSigner(&NotesTestHotspotSigner);
    auto recs = Run([&](ZeltoRTChunk* c) {
      EXPECT_EQ(c->AppendHotspot("BUTTON DUDERUSCRIPT", "Print 1", 7, signer ? "ButtonWrap='Yes'" : "Sign='No'", "Go", 2),
                0);
    });
    // The bracket, the hotspot, the button and the end records.
    const Rec* hotspot = Find(recs, SIG_CD_V4HOTSPOTBEGIN);
    ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
    EXPECT_EQ(hotspot->U16(4), 3);
    const uint16_t dataLength = hotspot->U16(10);
    // The session's shared text still holds the script data after the run, so it serves as the
    // expected content of the hotspot. Copy it before another build can reuse the buffer.
    const std::string module(session_->shared_text, session_->text_length);
    ASSERT_GE(hotspot->bytes.size(), 12u + dataLength);
    EXPECT_EQ(std::string(hotspot->bytes.begin() + 12, hotspot->bytes.begin() + 12 + dataLength), module);
    if (!signer) {
      EXPECT_EQ(hotspot->U32(6) & 0x10000u, 0u);
      // Without a signature, nothing may follow the data except one byte that pads the record to
      // an even length.
      EXPECT_LE(hotspot->bytes.size(), 12u + dataLength + 1);
    } else {
      EXPECT_EQ(hotspot->U32(6) & 0x10000u, 0x10000u);
      // A signed record carries a 2-byte signature length and 16 signature bytes straight after
      // the data. The size is asserted first because the reads below depend on it.
      ASSERT_GE(hotspot->bytes.size(), 12u + dataLength + 2 + 16);
      EXPECT_EQ(hotspot->U16(12 + dataLength), 16);
      EXPECT_EQ(std::string(hotspot->bytes.begin() + 14 + dataLength, hotspot->bytes.begin() + 18 + dataLength), "ZSIG");
      // The signature's second four bytes repeat the data length, which ties it to the data it was
      // made for.
      EXPECT_EQ(hotspot->U32(18 + dataLength), dataLength);
    }
    const Rec* button = Find(recs, SIG_CD_BUTTON);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->U32(4) & 0x2u, signer ? 0u : 2u);  // ButtonWrap='Yes' keeps wrapping
    EXPECT_EQ(Count(recs, SIG_CD_V4HOTSPOTEND), 1u);
    DropItem();
  }
}

TEST_F(HotspotTest, FormulaPopupHoldsTheCompiledFormula) {
  const char* formula = "\"a\" + \"b\"";
  auto recs = Run([&](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHotspot("POPUP", formula, static_cast<uint16_t>(std::strlen(formula)), "Sign='No'", "see", 3), 0);
  });
  // The formula is compiled a second time here to get the expected bytes. They are copied into a
  // string before the handle is unlocked and freed, since the pointer is not valid after that.
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  ASSERT_EQ(NotesCompileFormula(formula, static_cast<DWORD>(std::strlen(formula)), &compiled, &length, nullptr), 0);
  const auto* bytes = static_cast<const uint8_t*>(NotesLockHandle(compiled));
  const std::string expected(reinterpret_cast<const char*>(bytes), length);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  const Rec* hotspot = Find(recs, SIG_CD_HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
  EXPECT_EQ(hotspot->U16(4), 1);
  // The whole flag word is compared, so this also shows that the signature flag 0x10000 is clear.
  EXPECT_EQ(hotspot->U32(6), 0x10u | 0x0Cu);
  ASSERT_EQ(hotspot->U16(10), length);
  EXPECT_EQ(std::string(hotspot->bytes.begin() + 12, hotspot->bytes.begin() + 12 + length), expected);
  EXPECT_EQ(Count(recs, SIG_CD_HOTSPOTEND), 1u);
}

// Script text is split into blob parts of at most 20000 bytes: 45000 gives 20000, 20000 and 5000.
// A part length is even, so the five characters of "alert" are stored as 6.
TEST_F(HotspotTest, JavaScriptEventsAndBlobParts) {
  const std::string big(45000, 'j');
  struct Case {
    std::string script;
    const char* options;
    size_t events;
    std::vector<uint16_t> partLengths;
  } cases[] = {
      {"alert", nullptr, 1, {6}},
      {"alert", "CommonJavaScript='Yes'", 2, {6}},
      {big, nullptr, 1, {20000, 20000, 5000}},
  };
  for (const Case& k : cases) {
    auto recs = Run([&](ZeltoRTChunk* c) {
      EXPECT_EQ(c->AppendHotspot("ACTION JAVASCRIPT", k.script.data(), static_cast<uint16_t>(k.script.size()),
                                 k.options, "Do", 2),
                0);
    });
    // CommonJavaScript='Yes' adds a second event record under another signature, so both
    // signatures are counted together.
    EXPECT_EQ(Count(recs, SIG_CD_EVENT) + Count(recs, 0xFF66), k.events) << DumpRecords(recs);
    const Rec* event = Find(recs, SIG_CD_EVENT);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->U16(8), 1);
    EXPECT_EQ(event->U16(10), 4);
    // The event keeps the exact script length, 5 for "alert", while the part length is the rounded
    // one.
    EXPECT_EQ(event->U32(12), k.script.size());
    ASSERT_EQ(Count(recs, SIG_CD_BLOBPART), k.partLengths.size());
    std::string joined;
    for (size_t i = 0; i < k.partLengths.size(); ++i) {
      const Rec* part = Find(recs, SIG_CD_BLOBPART, i);
      EXPECT_EQ(part->U16(6), k.partLengths[i]);
      EXPECT_EQ(part->bytes.size(), 18u + k.partLengths[i]);
      joined.append(part->bytes.begin() + 18, part->bytes.end());
    }
    // The joined parts may end in a padding byte, so only the script's own length is compared.
    EXPECT_EQ(joined.substr(0, k.script.size()), k.script);
    // The client parts belong to the second event: none with one event, one for the short script
    // with two.
    EXPECT_EQ(Count(recs, SIG_CD_CLIENT_BLOBPART), k.events - 1);
    DropItem();
  }
}

TEST_F(HotspotTest, PopupLeftUnfinishedHasNoEndRecords) {
  auto recs = Run([&](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHotspot("POPUP TEXT", "popup text", 10, "LeaveHotspotUnfinished='Yes'", "see", 3), 0);
  });
  const Rec* hotspot = Find(recs, SIG_CD_HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
  EXPECT_EQ(std::string(hotspot->bytes.begin() + 12, hotspot->bytes.begin() + 22), "popup text");
  // Find returns a pointer into recs, so the subtraction gives the record's index, and its
  // neighbours can then be checked.
  size_t at = static_cast<size_t>(hotspot - recs.data());
  ASSERT_GE(at, 1u);
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_BEGIN);
  EXPECT_EQ(recs[at - 1].U16(4), SIG_CD_V4HOTSPOTBEGIN);
  ASSERT_LT(at + 1, recs.size());
  EXPECT_EQ(recs[at + 1].Text(), "see");
  EXPECT_EQ(Count(recs, SIG_CD_HOTSPOTEND), 0u);
  // An end bracket names the record it closes in the word at byte 4. Other brackets may close
  // here, but not one for the hotspot.
  for (const Rec& r : recs) EXPECT_FALSE(r.signature == SIG_CD_END && r.U16(4) == SIG_CD_V4HOTSPOTEND);
}

NotesStatus ColourControl(alter_info* ai) {
  // Emptying the shared text leaves the hotspot without data, which is why the test expects its
  // record to be just the 12-byte header.
  ai->session->text_length = 0;
  return BuildHotspot(35, 8, "ctl", 3, "ColorCtl='yes' CtlWidth='100' CtlHeight='20000'", 0, ai);
}

TEST_F(HotspotTest, FieldControlSizesAreClamped) {
  static insertbuilders_info builders{};
  builders.hotspot = &ColourControl;
  ScopedInsertBuilders installed(&builders);
  auto recs = RunAction(2423);
  const Rec* element = Find(recs, SIG_CD_EMBEDDEDELEMENT);
  ASSERT_NE(element, nullptr) << DumpRecords(recs);
  // The width of 100 is raised to 120 and the height of 20000 is lowered to 14400, so one control
  // covers both limits.
  EXPECT_EQ(element->U16(10), 120);
  EXPECT_EQ(element->U16(12), 14400);
  const Rec* ctl = Find(recs, SIG_CD_EMBEDDEDCTL);
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->U16(16), 7);
  const Rec* hotspot = Find(recs, SIG_CD_V4HOTSPOTBEGIN);
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(hotspot->U16(4), 35);
  EXPECT_EQ(hotspot->bytes.size(), 12u);
  EXPECT_EQ(Count(recs, SIG_CD_V4HOTSPOTEND), 1u);
}

}  // namespace
}  // namespace enginetest
