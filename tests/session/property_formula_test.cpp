// Formula results as text (EvaluateFormulaText), the translated list joiner and DupPropertyValue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/text/charset.h"
#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "session/property.h"
#include "session/session_fixture.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

namespace td = zelto_platform::timedate;

// Stores one note with a number, text list, time, time range and text item for each fixture test,
// then checks what EvaluateFormulaText makes of formulas over it: status, result type and text.
// Most cases go through Eval, which fixes the rarer arguments; the argument test calls the
// function directly to vary them. Expected time texts that depend on platform defaults come from
// the platform's own converters, fed with the same time and pair that were stored. The translated
// joiner is tested without a session, and DupPropertyValue needs only the session.
std::string Raw(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

class FormulaTextTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = std::make_unique<testkit::TestDb>("formula.nsf");
    time = td::FromUnix(1797225067, 25, 330, false);  // 2026-12-14 05:11:07.25 UTC, zone +05:30
    pair.Lower = time;
    pair.Upper = td::FromUnix(1797225067 + 3600, 0, 330, false);
    std::string range;
    // The range value is 28 bytes: two 16-bit counts, then the 8-byte time, then the 16-byte pair.
    // The counts must match what follows them.
    const uint16_t header[2] = {1, 1};  // one time, one pair
    range += Raw(header, 4) + Raw(&time, 8) + Raw(&pair, 16);
    note = std::make_unique<testkit::NoteBuilder>(db->Note());
    note->Number("N", 1.5)
        .Number("Big", -1.23456789e300)
        .TextList("L", {"a", "b", "c"})
        .Time("T", time)
        .Raw("R", 1025, range)
        .Text("S", "Gr\x81\xE1" "e");
  }
  void TearDown() override {
    // Reverse of SetUp: the note goes before the database it was made in, and both go while the
    // session still exists.
    note.reset();
    db.reset();
    SessionTest::TearDown();
  }

  // Evaluates a formula text into a buffer of exactly `size` bytes (so the sanitizer sees any overrun).
  NotesStatus Eval(const char* formula, uint32_t size, std::string* text, uint16_t style = 7,
                   uint16_t* type = nullptr) {
    std::unique_ptr<char[]> buffer(new char[size]);
    // Zeroed so that a call which writes nothing reads back as the empty text. The strnlen below
    // keeps the read inside the buffer even when no terminator was written.
    std::memset(buffer.get(), 0, size);
    const NotesStatus status = EvaluateFormulaText(session.get(), note->handle(), formula,
                                                   static_cast<uint16_t>(std::strlen(formula)), 0, type,
                                                   buffer.get(), size, 0, style, 0);
    *text = std::string(buffer.get(), strnlen(buffer.get(), size));
    return status;
  }

  // Null formats select the platform's defaults, so the expected text follows them instead of
  // being spelled out here.
  std::string TimeText(const TIMEDATE& t) {
    char buffer[128];
    uint16_t length = 0;
    NotesTimeToText(nullptr, nullptr, &t, buffer, sizeof buffer, &length);
    return buffer;
  }
  std::string PairText() {
    char buffer[200];
    uint16_t length = 0;
    NotesTimePairToText(nullptr, nullptr, &pair, buffer, sizeof buffer, &length);
    return buffer;
  }

  std::unique_ptr<testkit::TestDb> db;
  std::unique_ptr<testkit::NoteBuilder> note;
  TIMEDATE time{};
  TIMEDATE_PAIR pair{};
};

TEST_F(FormulaTextTest, WritesEachResultTypeAsText) {
  struct Case {
    const char* formula;
    uint16_t type;
    std::string text;
  };
  // A list's type is one above that of its single value: 768 and 769 for numbers, 1280 and 1281
  // for text. Text lists are joined with semicolons and a range writes its single times before its
  // pairs, but a number list yields just its first entry. Style 7 gives UTC and drops the quarter
  // second.
  const Case cases[] = {
      {"N", 768, "1.5"},
      {"Big", 768, "-1.23456789E+300"},
      {"100000", 768, "100000"},
      {"0.1", 768, "0.1"},
      {"1e20", 768, "1E+20"},
      {"1:2:3", 769, "1"},
      {"L", 1281, "a;b;c"},
      {"T", 1024, "2026-12-14T05:11:07Z"},
      {"R", 1025, "2026-12-14T05:11:07Z;" + PairText()},
      {"S", 1280, "Gr\x81\xE1" "e"},  // no output character set: copied
      {"\"\"", 1280, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    std::string text;
    uint16_t type = 0;
    EXPECT_EQ(Eval(c.formula, 1000, &text, 7, &type), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.text);
  }
  // A style FormatIsoDateTime does not know falls back to the platform's own time text.
  std::string text;
  EXPECT_EQ(Eval("T", 1000, &text, 42), 0);
  EXPECT_EQ(text, TimeText(time));
}

TEST_F(FormulaTextTest, TextThatDoesNotFitIsRefusedWithoutOverrun) {
  struct Case {
    const char* formula;
    uint32_t size;
  };
  // N into 4 bytes shows that the stored value counts too: "1.5" and its terminator would fit
  // exactly, but the 8-byte number does not. Big into 10 is the opposite case: the number fits,
  // its 16 characters do not.
  const Case cases[] = {
      {"N", 4},  {"L", 4},  {"T", 4},  {"R", 4},
      // The value's own bytes fit but its text does not.
      {"Big", 10}, {"T", 10}, {"R", 40}, {"N", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.formula) + " into " + std::to_string(c.size));
    std::string text = "unchanged";
    EXPECT_EQ(Eval(c.formula, c.size, &text), 0x409);
    // Eval hands over a zeroed buffer, so an empty text here means that a refusal leaves no
    // partial result behind.
    EXPECT_EQ(text, "");
  }
  // Just enough room: the text and its terminator.
  std::string text;
  EXPECT_EQ(Eval("Big", 17, &text), 0);
  EXPECT_EQ(text, "-1.23456789E+300");
  EXPECT_EQ(Eval("Big", 16, &text), 0x409);
  // The time text has 20 characters, so 21 bytes are the least that will do.
  EXPECT_EQ(Eval("T", 21, &text), 0);
  EXPECT_EQ(text, "2026-12-14T05:11:07Z");
  EXPECT_EQ(Eval("T", 20, &text), 0x409);
}

TEST_F(FormulaTextTest, ArgumentsCompiledAndRunningEvaluations) {
  // The "x=" has to survive all the refused calls below, because the appending call further down
  // expects to find it.
  char buffer[64] = "x=";
  EXPECT_EQ(EvaluateFormulaText(session.get(), 0, "N", 1, 0, nullptr, buffer, 64, 0, 7, 0), 0x404);
  EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), "N", 1, 0, nullptr, nullptr, 64, 0, 7, 0), 0x404);
  EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), "N", 1, 0, nullptr, buffer, 0, 0, 7, 0), 0x404);
  // A null formula is refused here because no running evaluation is given either; with one, as at
  // the end of this test, null is accepted.
  EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), nullptr, 0, 0, nullptr, buffer, 64, 0, 7, 0), 0x404);
  EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), "1 +", 3, 0, nullptr, buffer, 64, 0, 7, 0),
            ERR_FORMULA_SYNTAX);

  // Appending writes behind the present text.
  EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), "N", 1, 0, nullptr, buffer, 64, 1, 7, 0), 0);
  EXPECT_STREQ(buffer, "x=1.5");

  // A compiled formula, and a running evaluation that stays open for the caller.
  DHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  ASSERT_EQ(NotesCompileFormula("L", 1, &compiled, &compiledLength, nullptr), 0);
  const void* bytes = NotesLockHandle(compiled);
  // The last argument marks the formula as compiled, and its length is then that of the compiled
  // bytes. Append is 0 again, so the earlier "x=1.5" is overwritten.
  EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), bytes, compiledLength, 0, nullptr, buffer, 64, 0, 7,
                                1),
            0);
  EXPECT_STREQ(buffer, "a;b;c");
  FORMULAHANDLE compute = 0;
  ASSERT_EQ(NotesFormulaBegin(0, bytes, compiledLength, &compute), 0);
  // The compiled bytes are released as soon as the evaluation has begun; both rounds below must
  // work without them.
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  // Two rounds prove that the call does not end an evaluation it was given. Ending it remains the
  // caller's job, and NotesFormulaEnd must still succeed afterwards.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(EvaluateFormulaText(session.get(), note->handle(), nullptr, 0, compute, nullptr, buffer, 64, 0, 7, 0),
              0);
    EXPECT_STREQ(buffer, "a;b;c");
  }
  EXPECT_EQ(NotesFormulaEnd(compute), 0);
}

TEST_F(FormulaTextTest, OutputCharacterSetTranslatesTextAndLists) {
  NotesCharsetInfo utf8 = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_UTF8, &utf8), 0);
  // From here on results are translated from LMBCS: the 5 stored bytes of S become 7 in UTF-8, as
  // two letters take two bytes each.
  session->globals->output_charset = utf8;
  std::string text;
  EXPECT_EQ(Eval("S", 100, &text), 0);
  EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(Eval("S : \"x\"", 100, &text), 0);
  EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F" "e;x");
  EXPECT_EQ(Eval("S", 7, &text), 0x409);  // 7 bytes of UTF-8 need an eighth for the terminator
  EXPECT_EQ(text, "");
  // A list whose stored value (30 bytes) fits but whose translated text (31 bytes and the terminator) does not is
  // refused whole, never cut after its third entry.
  EXPECT_EQ(Eval("S : S : S : S", 31, &text), 0x409);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Eval("S : S : S : S", 32, &text), 0);
  EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F" "e;Gr\xC3\xBC\xC3\x9F" "e;Gr\xC3\xBC\xC3\x9F" "e;Gr\xC3\xBC\xC3\x9F" "e");
  // Cleared before the unload, so that the session never refers to a character set that is gone.
  session->globals->output_charset = 0;
  NotesUnloadCharset(utf8);
}

TEST(PropertyTranslatedJoin, EntriesAreTranslatedAndBounded) {
  // u16 count 3, lengths 5, 1, 2, then "Grüße" (LMBCS), "x", "ab".
  const std::string list = std::string("\x03\x00\x05\x00\x01\x00\x02\x00", 8) + "Gr\x81\xE1" "e" + "x" + "ab";
  NotesCharsetInfo iso = 0;
  ASSERT_EQ(NotesLoadCharset(CSID_ISO_8859_1, &iso), 0);
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  char buffer[64];
  // The result is the length without the terminator: 5 + 2 + 1 + 2 + 2 = 12.
  EXPECT_EQ(JoinTextListTranslated(list.data(), buffer, ", ", sizeof buffer, iso, lmbcs), 12);
  EXPECT_STREQ(buffer, "Gr\xFC\xDF" "e, x, ab");
  // Too small for the last entry: it is left out whole.
  std::vector<char> small(11, '#');
  // Unlike EvaluateFormulaText, which refuses a list that does not fit, the joiner keeps the
  // entries that do and returns their length.
  EXPECT_EQ(JoinTextListTranslated(list.data(), small.data(), ", ", 10, iso, lmbcs), 8);
  EXPECT_STREQ(small.data(), "Gr\xFC\xDF" "e, x");
  EXPECT_EQ(small[10], '#');
  // Without both character sets it is the plain joiner.
  EXPECT_EQ(JoinTextListTranslated(list.data(), buffer, ";", sizeof buffer, 0, lmbcs), 10);
  EXPECT_STREQ(buffer, "Gr\x81\xE1" "e;x;ab");
  NotesUnloadCharset(iso);
}

TEST_F(FormulaTextTest, DupPropertyValueCopiesPresentValues) {
  // The name matches regardless of case and the quotes are dropped. The copy belongs to the
  // caller, who releases it with TrackedFree on the same session.
  char* value = DupPropertyValue(session.get(), __LINE__, "test", "A=1 Path='c d' E=", "path=");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "c d");
  TrackedFree(session.get(), __LINE__, "test", value);
  // A property that is present but empty gives null, just like an absent one.
  EXPECT_EQ(DupPropertyValue(session.get(), __LINE__, "test", "A=1 E=", "E="), nullptr);
  EXPECT_EQ(DupPropertyValue(session.get(), __LINE__, "test", "A=1", "B="), nullptr);
  EXPECT_EQ(DupPropertyValue(nullptr, __LINE__, "test", "A=1", "A="), nullptr);
}

}  // namespace
