// The design script item written into a stored form note.
#include "builders/builder_fixture.h"
#include "builders/hotspot.h"

namespace enginetest {
namespace {

// Stores a form that already has a script item, has the design script written over it, saves, and
// reads the item back from a newly opened note. The value is then split into its records, which
// are checked in order: two events, each followed by its script text, then two entries that name
// the same events.
class DesignScriptTest : public BuilderRunTest {};

TEST_F(DesignScriptTest, ReplacesTheFormsScriptItem) {
  const NOTEID id = db_->Note().Class(0x0004).Raw("$HTMLCode", TYPE_COMPOSITE, "old", 0).Save();
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &form), 0);
  EXPECT_EQ(WriteDesignScriptItem(session_, form), 0);
  ASSERT_EQ(NotesUpdateNote(form, kUpdateForce), 0);
  NotesCloseNote(form);

  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &form), 0);
  const std::vector<Bytes> values = testkit::ReadItemValues(form, "$HTMLCode");
  NotesCloseNote(form);
  // One value means the "old" content was replaced, not added to.
  ASSERT_EQ(values.size(), 1u);
  const Bytes& v = values[0];
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(le::U16(v.data(), 0), TYPE_COMPOSITE);
  // Walk the records: event 15 with its script, event 13 with the onload text, two event entries.
  std::vector<std::pair<uint16_t, Bytes>> recs;
  // Starts at 2, behind the type word, and goes on only while a 4-byte record header fits.
  for (size_t at = 2; at + 4 <= v.size();) {
    const uint16_t length = le::U16(v.data(), at + 2);
    // A length below 4 could not cover the header, and a zero would keep the loop in place
    // forever.
    ASSERT_GE(length, 4);
    ASSERT_LE(at + length, v.size());
    recs.emplace_back(le::U16(v.data(), at), Bytes(v.begin() + static_cast<long>(at),
                                                   v.begin() + static_cast<long>(at + length)));
    // Records start at even offsets, so an odd length is followed by one pad byte.
    at += length + (length & 1);
  }
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[0].first, SIG_CD_EVENT);
  EXPECT_EQ(le::U16(recs[0].second.data(), 8), 15);
  EXPECT_EQ(le::U16(recs[0].second.data(), 10), 4);
  const uint32_t scriptLength = le::U32(recs[0].second.data(), 12);
  EXPECT_EQ(recs[1].first, SIG_CD_BLOBPART);
  const Bytes& blob = recs[1].second;
  // The event holds the true script length; the blob holds it rounded up to even.
  EXPECT_EQ(le::U16(blob.data(), 6), scriptLength + (scriptLength & 1));
  const std::string script(blob.begin() + 18, blob.begin() + 18 + scriptLength);
  EXPECT_EQ(script.find('\r'), std::string::npos);
  for (const char* function :
       {"function toEditMode()", "function toReadMode()", "function loadDrovantixDesign()",
        "function switchTab(numberOfTabs, tbl, i)", "function expandCollapseSection(i)",
        "function collapseSections()", "function switchCaption(numberOfCaptions, tbl, i)",
        "function loadActiveElements()"})
    EXPECT_NE(script.find(std::string(function) + " {" + std::string(1, '\0')), std::string::npos) << function;
  EXPECT_NE(script.find("'ttbl' + tbl + 'row' + f"), std::string::npos);
  EXPECT_EQ(recs[2].first, SIG_CD_EVENT);
  EXPECT_EQ(le::U16(recs[2].second.data(), 8), 13);
  // The onload text has 45 characters; the zero that evens it to 46 is not counted.
  EXPECT_EQ(le::U32(recs[2].second.data(), 12), 45u);
  EXPECT_EQ(std::string(recs[3].second.begin() + 18, recs[3].second.end()),
            std::string("{loadDrovantixDesign();loadActiveElements();}") + std::string(1, '\0'));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(recs[4 + i].first, SIG_CD_EVENTENTRY);
    EXPECT_EQ(le::U16(recs[4 + i].second.data(), 4), 2);
    EXPECT_EQ(le::U16(recs[4 + i].second.data(), 6), i == 0 ? 15 : 13);
    EXPECT_EQ(le::U16(recs[4 + i].second.data(), 8), 4);
  }
}

}  // namespace
}  // namespace enginetest
