// The text a form field shows for a stored note.
#include <cstring>
#include <functional>

#include "builders/builder_fixture.h"
#include "builders/fielddisplay.h"
#include "platform/formula/formula.h"
#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "builders/formulacontext.h"

namespace enginetest {
namespace {

// Checks the text that GetFieldDisplayText leaves in the session for a field record, and tests
// RewriteFormulaContext directly on compiled bytes. Compile turns formula source into bytes,
// FieldRecord puts them and the field name behind a 36-byte fixed part, and Display passes that
// record with the fixture's note to the function and reads the result from shared_text and
// text_length. Display needs item_ with an open note, so a test makes or opens one first. The
// rewrite tests need no note and compare whole buffers before and after the call.
Bytes Compile(const std::string& text) {
  DHANDLE handle = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &handle, &length, nullptr), 0) << text;
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(handle));
  // The bytes are copied while the handle is still locked, because p points into memory that the
  // next two calls unlock and free.
  Bytes out(p, p + length);
  NotesUnlockHandle(handle);
  NotesFreeHandle(handle);
  return out;
}

// A CDFIELD record: the default formula (compiled when given) and the name after the fixed part.
Bytes FieldRecord(const std::string& name, uint16_t dataType, uint16_t flags, uint16_t listDelim,
                  const std::string& formula) {
  const Bytes compiled = formula.empty() ? Bytes{} : Compile(formula);
  Bytes r(36, 0);
  le::PutU16(r.data(), 0, SIG_CD_FIELD);
  le::PutU16(r.data(), 4, flags);
  le::PutU16(r.data(), 6, dataType);
  le::PutU16(r.data(), 8, listDelim);
  le::PutU16(r.data(), 22, static_cast<uint16_t>(compiled.size()));
  le::PutU16(r.data(), 30, static_cast<uint16_t>(name.size()));
  r.insert(r.end(), compiled.begin(), compiled.end());
  r.insert(r.end(), name.begin(), name.end());
  // The record length goes in last because it counts the formula and the name: "Total" without a
  // formula gives 36 + 0 + 5 = 41.
  le::PutU16(r.data(), 2, static_cast<uint16_t>(r.size()));
  return r;
}

// The platform's own conversion produces the expected text, so the time range case holds under
// whatever date and time settings the machine has.
std::string TimeText(const TIMEDATE& t) {
  INTLFORMAT intl{};
  NotesGetIntlSettings(&intl);
  const TFMT format{};
  char text[81];
  uint16_t n = 0;
  EXPECT_EQ(NotesTimeToText(&intl, &format, &t, text, sizeof text, &n), 0);
  return std::string(text, n);
}

class FieldDisplayTest : public BuilderRunTest {
 protected:
  // The display text of the field for the open note.
  std::string Display(const Bytes& field, int32_t store = 0, uint32_t n3 = 0, NotesStatus expect = 0) {
    Bytes copy = field;
    cdrecord_info node{};
    node.signature = SIG_CD_FIELD;
    node.length = static_cast<uint32_t>(copy.size());
    // This byte lies past the record, as node.length was taken before it. The pointer is read only
    // after the push, which may move the buffer.
    copy.push_back(0);
    node.data = copy.data();
    alter_info ai{};
    ai.n3 = n3;
    // An n3 of 0 passes a null alter_info, so the plain calls also cover the path without action
    // arguments.
    EXPECT_EQ(GetFieldDisplayText(session_, n3 != 0 ? &ai : nullptr, item_->note, &node, nullptr, nullptr, nullptr,
                                  store),
              expect);
    // Built from the length and not as a C string, because lists shown on lines hold NUL bytes
    // between their entries.
    return std::string(session_->shared_text, session_->text_length);
  }
};

constexpr uint16_t kEditable = 0x0002;
constexpr uint16_t kComputed = 0x0100;

TEST_F(FieldDisplayTest, ValuesByFieldKindAndType) {
  const TIMEDATE a = zelto_platform::timedate::DateOnly(2026, 1, 2);
  const TIMEDATE b = zelto_platform::timedate::DateOnly(2026, 3, 4);
  std::string timeRange(4, '\0');  // no list entries, one pair
  // The second word counts the pairs. With the two 8-byte times behind it the value is 4 + 16 = 20
  // bytes.
  le::PutU16(reinterpret_cast<uint8_t*>(timeRange.data()), 2, 1);
  timeRange.append(reinterpret_cast<const char*>(&a), 8).append(reinterpret_cast<const char*>(&b), 8);
  struct Case {
    const char* what;
    uint16_t type, flags, delim;
    std::string formula;
    std::function<void(testkit::NoteBuilder&)> items;
    std::string expected;
  };
  // The delimiter value picks the separator: 0x1000 a blank, 0x2000 a comma, 0x3000 a semicolon,
  // 0x4000 a NUL byte between lines. A stored item wins over the formula, except that an item of
  // 65341 characters gives way to the formula's "calc".
  const Case cases[] = {
      {"computed with item", TYPE_TEXT, kComputed, 0, "\"calc\"", [](auto& n) { n.Text("Total", "item"); }, "item"},
      {"computed without item", TYPE_TEXT, kComputed, 0, "\"calc\"", [](auto&) {}, "calc"},
      {"not editable without item", TYPE_TEXT, 0, 0, "\"calc\"", [](auto&) {}, "calc"},
      {"editable without item", TYPE_TEXT, kEditable, 0, "\"dflt\"", [](auto&) {}, "dflt"},
      {"editable with item", TYPE_TEXT, kEditable, 0, "\"dflt\"", [](auto& n) { n.Text("Total", "mine"); }, "mine"},
      {"list with commas", TYPE_TEXT_LIST, kEditable, 0x2000, "",
       [](auto& n) { n.TextList("Total", {"a", "b", "c"}); }, "a,b,c"},
      {"list on lines", TYPE_TEXT_LIST, kEditable, 0x4000, "",
       [](auto& n) { n.TextList("Total", {"a", "b", "c"}); }, std::string("a\0b\0c", 5)},
      {"list with blanks", TYPE_TEXT_LIST, kEditable, 0x1000, "",
       [](auto& n) { n.TextList("Total", {"a", "b"}); }, "a b"},
      {"numbers", TYPE_NUMBER, kEditable, 0x3000, "",
       [](auto& n) { n.NumberList("Total", {1, 2.5, 3}); }, "1;2.5;3"},
      {"computed list from the formula", TYPE_TEXT_LIST, kComputed, 0x2000, "\"x\" : \"y\"", [](auto&) {}, "x,y"},
      {"empty result gives way to the item", TYPE_TEXT, kEditable, 0, "\"\"",
       [](auto& n) { n.Text("Total", "kept"); }, "kept"},
      {"value too long", TYPE_TEXT, kComputed, 0, "\"calc\"",
       [](auto& n) { n.Text("Total", std::string(65341, 'v')); }, "calc"},
      {"time range", TYPE_TIME_RANGE, kEditable, 0x3000, "",
       [&](auto& n) { n.Raw("Total", TYPE_TIME_RANGE, timeRange, 0); }, TimeText(a) + "-" + TimeText(b)},
  };
  for (const Case& c : cases) {
    testkit::NoteBuilder note = db_->Note();
    c.items(note);
    const NOTEID id = note.Save();
    item_ = new ZeltoRTItem(session_);
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &item_->note), 0);
    item_->state->borrowed_handles = 1;
    // Old text is planted first, so a call that leaves the session's text untouched fails the
    // comparison.
    session_->text_length = 3;
    std::memcpy(session_->shared_text, "old", 3);
    EXPECT_EQ(Display(FieldRecord("Total", c.type, c.flags, c.delim, c.formula)), c.expected) << c.what;
    EXPECT_EQ(session_->text_length, c.expected.size()) << c.what;
    DropItem();
  }
}

// Both rounds show the same text, but only the round with store 1 may leave a "Total" item in the
// saved note. The note is reopened through a second handle, so the check sees what was saved and
// not what item_ holds in memory.
TEST_F(FieldDisplayTest, StoreFlagKeepsTheComputedValue) {
  const Bytes field = FieldRecord("Total", TYPE_TEXT, kComputed | 0x0004, 0, "\"calc\"");
  for (int32_t store : {0, 1}) {
    MakeItem(TextParagraphs(1));
    EXPECT_EQ(Display(field, store), "calc");
    Save();
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    bool found = false;
    for (const testkit::ItemSnapshot& item : testkit::ReadItems(note)) {
      if (item.name != "Total") continue;
      found = true;
      EXPECT_EQ(item.value, "calc");
      EXPECT_EQ(item.type, TYPE_TEXT);
      EXPECT_EQ(item.flags & (0x0004 | 0x0040), 0x0004 | 0x0040);  // summary, and names for a names field
    }
    EXPECT_EQ(found, store == 1);
    NotesCloseNote(note);
    DropItem();
  }
}

TEST_F(FieldDisplayTest, NoFieldAndDamagedFields) {
  MakeItem(TextParagraphs(1));
  EXPECT_EQ(GetFieldDisplayText(session_, nullptr, item_->note, nullptr, nullptr, nullptr, nullptr, 0), 257);
  // Part lengths that pass the record: nothing is read past it, and the text is empty.
  Bytes field = FieldRecord("Total", TYPE_TEXT, kComputed, 0, "\"calc\"");
  // These offsets hold the lengths of the variable parts, with the formula at 22 and the name at
  // 30. Each is damaged alone in a fresh copy, so every length has to be checked against the
  // record by itself.
  for (size_t at : {22u, 24u, 28u, 30u}) {
    Bytes damaged = field;
    le::PutU16(damaged.data(), at, 60000);
    EXPECT_EQ(Display(damaged), "") << at;
  }
  // Twenty bytes end before the first part length at offset 22. The record's own length is set to
  // 20 as well, so the fixed part is what is too short here.
  Bytes shortField(field.begin(), field.begin() + 20);
  le::PutU16(shortField.data(), 2, 20);
  EXPECT_EQ(Display(shortField), "");
}

// Bit 0x01 turns the rewrite on, 0x02 makes the note count as new, and 0x10 or 0x20 makes it count
// as being edited. So 0x13 gives "new/ed" and 0x21 gives "old/ed".
TEST_F(FieldDisplayTest, FormulaContextIsRewrittenWhenAsked) {
  MakeItem(TextParagraphs(1));
  const Bytes field = FieldRecord("Total", TYPE_TEXT, kComputed, 0,
                                  "@If(@IsNewDoc; \"new\"; \"old\") + \"/\" + @If(@IsDocBeingEdited; \"ed\"; \"ro\")");
  EXPECT_EQ(Display(field, 0, 0x01), "old/ro");
  EXPECT_EQ(Display(field, 0, 0x03), "new/ro");
  EXPECT_EQ(Display(field, 0, 0x13), "new/ed");
  EXPECT_EQ(Display(field, 0, 0x21), "old/ed");
  EXPECT_EQ(Display(field, 0, 0x02), Display(field));  // bit 0 clear: no rewrite
  const Bytes named = FieldRecord("Total", TYPE_TEXT, kComputed, 0, "@ThisName + \"=\" + @Text(@ThisValue)");
  // With 0x80 added the field's name replaces @ThisName. The note has no "Total" item, and the
  // value part comes out empty.
  EXPECT_EQ(Display(named, 0, 0x81), "Total=");
}

TEST(FormulaContextTest, UnchangedFormulasKeepTheirBytes) {
  Bytes plain = Compile("\"a\" + \"b\"");
  const Bytes before = plain;
  // Nearly all option bits are set, yet the formula has no context function to replace. The return
  // value is the formula's length, here unchanged.
  EXPECT_EQ(RewriteFormulaContext("F", 0xBF, 0, reinterpret_cast<char*>(plain.data()),
                                  static_cast<uint16_t>(plain.size()), static_cast<uint32_t>(plain.size())),
            before.size());
  EXPECT_EQ(plain, before);
  Bytes damaged(10, 0x55);
  EXPECT_EQ(RewriteFormulaContext("F", 0xBF, 0, reinterpret_cast<char*>(damaged.data()), 10, 10), 10);
  EXPECT_EQ(damaged, Bytes(10, 0x55));
  // A rewritten formula that would not fit the caller's room leaves the buffer as it was.
  Bytes context = Compile("@IsNewDoc");
  const Bytes original = context;
  // The last argument is the room in bytes. Two bytes cannot hold the result, so the old length
  // comes back.
  EXPECT_EQ(RewriteFormulaContext("F", 0x01, 0, reinterpret_cast<char*>(context.data()),
                                  static_cast<uint16_t>(context.size()), 2),
            original.size());
  EXPECT_EQ(context, original);
}

}  // namespace
}  // namespace enginetest
