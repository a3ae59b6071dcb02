// The item's font table: adding faces to "$Fonts", loading, merging with remapping, listings and style mappings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/records/le.h"
#include "richtext/fonttable.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"

namespace fonttable_test {
namespace {

// Builds font table records byte by byte and feeds them to an item, either through a note's
// "$Fonts" or straight into a merge. NewItem loads the note's faces with InitialFontTable, after
// which the tests add or merge faces and look at two results: the item's table in memory and the
// note's item as StoredFaces reads it back. Merges also report old and new ids by position in the
// session's fontremap_info. A record is a 6-byte header and 34 bytes per face: id, family byte and
// a zero-padded name, which must fit in 32 bytes. A storedCount of 0xFFFF means the true count.
Bytes FontTable(const std::vector<std::pair<uint8_t, std::string>>& faces, uint16_t storedCount = 0xFFFF) {
  Bytes r(6 + 34 * faces.size(), 0);
  r[0] = 0x8B;
  r[1] = 0xFF;
  // The length covers the whole record, low byte first: 300 faces make 6 + 34 * 300 = 10206 bytes,
  // stored as 0xDE 0x27.
  r[2] = static_cast<uint8_t>(r.size());
  r[3] = static_cast<uint8_t>(r.size() >> 8);
  // Only the count can be made to lie. One face with a storedCount of 200 still gives an honest
  // length of 40, and that is what readers must go by.
  uint16_t count = storedCount == 0xFFFF ? static_cast<uint16_t>(faces.size()) : storedCount;
  r[4] = static_cast<uint8_t>(count);
  r[5] = static_cast<uint8_t>(count >> 8);
  for (size_t i = 0; i < faces.size(); ++i) {
    r[6 + 34 * i] = faces[i].first;
    r[6 + 34 * i + 1] = 0x20;
    std::memcpy(&r[6 + 34 * i + 2], faces[i].second.data(), faces[i].second.size());
  }
  return r;
}

class FontTableTest : public RichTextStoreTest {
 protected:
  // An item owning a new note (with "$Fonts" holding the faces when given).
  ZeltoRTItem* NewItem(const std::vector<std::pair<uint8_t, std::string>>* faces = nullptr) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    if (faces != nullptr) {
      Bytes t = FontTable(*faces);
      EXPECT_EQ(NotesAppendItem(note, 0, "$Fonts", 1, t.data(), t.size()), 0);
    }
    auto* item = new ZeltoRTItem(session_);
    // The note has to be in place before InitialFontTable, which reads "$Fonts" from it. A note
    // without that item loads with status 0 too.
    item->note = note;
    item->connected = 1;
    EXPECT_EQ(item->InitialFontTable(), 0);
    return item;
  }

  // Faces of the note's "$Fonts" as (id, name).
  static std::vector<std::pair<int, std::string>> StoredFaces(NOTEHANDLE note) {
    std::vector<std::pair<int, std::string>> out;
    auto values = Values(note, "$Fonts");
    if (values.empty()) return out;
    const Bytes& v = values[0];
    // The stored value has a two-byte type word in front of the record, so the count moves from
    // offset 4 to 6 and the first face from 6 to 8. The count is taken as true here, so call this
    // on an item whose count matches its faces.
    uint16_t count = le::U16(v.data(), 6);
    for (uint16_t i = 0; i < count; ++i) {
      const uint8_t* f = &v[8 + 34 * i];
      // A name that fills all 32 bytes has no terminator, hence the bounded length.
      out.emplace_back(f[0], std::string(reinterpret_cast<const char*>(f + 2), strnlen(reinterpret_cast<const char*>(f + 2), 32)));
    }
    return out;
  }
};

TEST_F(FontTableTest, AddToFontTableGenericsCanonicalNamesAndIds) {
  ZeltoRTItem* item = NewItem();
  // Generic names map to the built-in ids and write nothing to the note.
  EXPECT_EQ(item->AddToFontTable("monospace", 0), 4);
  EXPECT_EQ(item->AddToFontTable("serif", 0), 0);
  EXPECT_EQ(item->AddToFontTable("sans-serif", 0), 1);
  EXPECT_TRUE(StoredFaces(item->note).empty());

  // Ids 0 to 4 belong to built-in faces, so the first added face gets 5. It is stored with its
  // canonical capitals, and the same name in another case finds it again.
  EXPECT_EQ(item->AddToFontTable("times new roman", 0x10), 5);
  EXPECT_EQ(item->AddToFontTable("TIMES NEW ROMAN", 0), 5);
  EXPECT_EQ(item->AddToFontTable("Verdana, Arial, sans-serif", 0), 6);  // cleaned to its letters and blanks
  auto faces = StoredFaces(item->note);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0], std::make_pair(5, std::string("Times New Roman")));
  EXPECT_EQ(faces[1], std::make_pair(6, std::string("Verdana Arial sansserif")));
  char name[40];
  ASSERT_EQ(item->FindFaceByID(5, name), 1);
  EXPECT_STREQ(name, "Times New Roman");
  // An empty name is answered with 0, the default face, which is also the answer when a face
  // cannot be added.
  EXPECT_EQ(item->AddToFontTable("", 0), 0);
  delete item;
}

TEST_F(FontTableTest, NextIdIsAboveTheHighestAndStopsBefore255) {
  std::vector<std::pair<uint8_t, std::string>> faces = {{5, "Alpha"}, {9, "Beta"}};
  ZeltoRTItem* item = NewItem(&faces);
  // One above the highest id, 9; the gap from 6 to 8 is not filled.
  EXPECT_EQ(item->AddToFontTable("Gamma", 0), 10);
  delete item;

  std::vector<std::pair<uint8_t, std::string>> full = {{254, "Last"}};
  item = NewItem(&full);
  EXPECT_EQ(item->AddToFontTable("One More", 0), 0);  // the next id would be 255
  EXPECT_EQ(StoredFaces(item->note).size(), 1u);
  // A full table still finds the faces it has, whatever the case of the name.
  EXPECT_EQ(item->AddToFontTable("last", 0), 254);
  delete item;
}

TEST_F(FontTableTest, AddRefusesWhenFontsIsNotRichText) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_, &note), 0);
  ASSERT_EQ(NotesSetItemText(note, "$Fonts", "x", 1), 0);
  auto* item = new ZeltoRTItem(session_);
  item->note = note;
  EXPECT_EQ(item->InitialFontTable(), 257);
  // With a text item in the place of the font table the load fails with 257, and adding falls back
  // to face 0.
  EXPECT_EQ(item->AddToFontTable("Arial", 0), 0);
  delete item;
}

TEST_F(FontTableTest, LoadsAtMost246FacesAndFindsStandardFacesFirst) {
  std::vector<std::pair<uint8_t, std::string>> many;
  for (int i = 0; i < 300; ++i) many.emplace_back(static_cast<uint8_t>(i % 250), "Face" + std::to_string(i));
  // Claims id 1, which a built-in face already has, to show which of the two a lookup returns.
  many[0] = {1, "Imposter"};
  ZeltoRTItem* item = NewItem(&many);
  // 8 built-in faces plus the 246 that are loaded from the 300.
  EXPECT_EQ(item->state->face_count, 254);
  char name[40];
  EXPECT_EQ(item->FindFaceByID(1, name), 1);
  EXPECT_STREQ(name, "Default Sans Serif");
  EXPECT_EQ(item->FindFaceByID(4, name), 1);
  EXPECT_STREQ(name, "Default Monospace");
  // A stored count larger than the record holds reads only what is there.
  Bytes lying = FontTable({{5, "Only"}}, 200);
  item->RecordFontFaces(lying.data(), static_cast<uint32_t>(lying.size()));
  // 8 built-in faces and the single one in the 40-byte record. The 246 faces loaded before are
  // gone, so recording starts the table afresh.
  EXPECT_EQ(item->state->face_count, 9);
  delete item;
}

TEST_F(FontTableTest, MergeRemapsAndAddsMissingFaces) {
  std::vector<std::pair<uint8_t, std::string>> own = {{5, "Arial"}, {6, "Verdana"}};
  ZeltoRTItem* item = NewItem(&own);
  // A reference into the session, so the checks below see the result of the latest merge.
  fontremap_info& remap = *SessionFontRemap(item->session);

  NOTEHANDLE same = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_, &same), 0);
  Bytes t = FontTable({{5, "ARIAL"}, {6, "verdana"}});
  ASSERT_EQ(NotesAppendItem(same, 0, "$Fonts", 1, t.data(), t.size()), 0);
  EXPECT_EQ(item->MergeFontTables(same), 0);
  // Both names match under the ids they already have, regardless of case, so no id has to change.
  EXPECT_EQ(remap.changed_position, 0);
  NotesCloseNote(same);

  NOTEHANDLE swapped = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_, &swapped), 0);
  t = FontTable({{5, "Verdana"}, {6, "Arial"}});
  ASSERT_EQ(NotesAppendItem(swapped, 0, "$Fonts", 1, t.data(), t.size()), 0);
  EXPECT_EQ(item->MergeFontTables(swapped), 0);
  EXPECT_EQ(remap.changed_position, 2);
  // Faces are matched by name, not by id: the other table's 5 is Verdana, which is 6 here, and its
  // 6 is Arial, which is 5.
  EXPECT_EQ(remap.new_ids[0], 6);
  EXPECT_EQ(remap.new_ids[1], 5);
  EXPECT_EQ(StoredFaces(item->note).size(), 2u);  // nothing written
  NotesCloseNote(swapped);

  Bytes other = FontTable({{5, "Verdana"}, {7, "Georgia"}});
  EXPECT_EQ(item->MergeWithCDFONTTABLE(other.data(), 0, static_cast<uint32_t>(other.size())), 0);
  EXPECT_EQ(remap.old_ids[1], 7);
  // Georgia is new and gets the id after 6, which happens to equal its old one. Verdana is matched
  // and not added, so the note ends with three faces and the table in memory with 8 + 3 = 11.
  EXPECT_EQ(remap.new_ids[1], 7);
  auto faces = StoredFaces(item->note);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[2], std::make_pair(7, std::string("Georgia")));
  EXPECT_EQ(item->state->face_count, 11);
  delete item;
}

TEST_F(FontTableTest, MergeOfMoreThan255FacesStopsAt255Positions) {
  ZeltoRTItem* item = NewItem();
  std::vector<std::pair<uint8_t, std::string>> own = {{5, "Arial"}};
  Bytes first = FontTable(own);
  EXPECT_EQ(item->MergeWithCDFONTTABLE(first.data(), 0, static_cast<uint32_t>(first.size())), 0);
  // The note had no "$Fonts" before; the merge created it.
  EXPECT_EQ(StoredFaces(item->note).size(), 1u);

  std::vector<std::pair<uint8_t, std::string>> many;
  for (int i = 0; i < 300; ++i) many.emplace_back(static_cast<uint8_t>(i % 250), "Face" + std::to_string(i));
  Bytes big = FontTable(many);
  fontremap_info& remap = *SessionFontRemap(item->session);
  EXPECT_EQ(item->MergeWithCDFONTTABLE(big.data(), 0, static_cast<uint32_t>(big.size())), 0);
  auto faces = StoredFaces(item->note);
  ASSERT_FALSE(faces.empty());
  // Arial holds 5, so Face0 gets 6 and Face248 gets 254, the last id there is. Face249 and those
  // after it are left without one.
  EXPECT_EQ(faces.back().first, 254);  // ids stop before 255
  EXPECT_EQ(remap.changed_position, 255);
  EXPECT_EQ(remap.new_ids[254], 0);    // no id left: the default face
  delete item;
}

// A stored face count larger than the record holds, in this note's "$Fonts" and in the table merged in (a
// CDFONTTABLE record or another note's "$Fonts"): only the faces inside the record are read and merged.
TEST_F(FontTableTest, MergeReadsOnlyTheFacesTheRecordHolds) {
  // Set up by hand because NewItem builds its table with the true count.
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_, &note), 0);
  Bytes own = FontTable({{5, "Arial"}}, 200);
  ASSERT_EQ(NotesAppendItem(note, 0, "$Fonts", 1, own.data(), own.size()), 0);
  auto* item = new ZeltoRTItem(session_);
  item->note = note;
  item->connected = 1;
  ASSERT_EQ(item->InitialFontTable(), 0);

  fontremap_info& remap = *SessionFontRemap(item->session);
  Bytes record = FontTable({{5, "Verdana"}}, 200);
  EXPECT_EQ(item->MergeWithCDFONTTABLE(record.data(), 0, static_cast<uint32_t>(record.size())), 0);
  EXPECT_EQ(remap.changed_position, 1);
  EXPECT_EQ(remap.old_ids[0], 5);
  // Id 5 is Arial in this note, so the incoming Verdana moves to the next id, 6.
  EXPECT_EQ(remap.new_ids[0], 6);
  EXPECT_EQ(remap.new_ids[1], kNoFaceId);  // positions past the record are not touched
  using Faces = std::vector<std::pair<int, std::string>>;
  // Two faces read back also show that the merge replaced the false count of 200 in the note with
  // the real one.
  EXPECT_EQ(StoredFaces(item->note), (Faces{{5, "Arial"}, {6, "Verdana"}}));

  NOTEHANDLE other = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_, &other), 0);
  Bytes theirs = FontTable({{9, "arial"}, {10, "Tahoma"}}, 200);
  ASSERT_EQ(NotesAppendItem(other, 0, "$Fonts", 1, theirs.data(), theirs.size()), 0);
  EXPECT_EQ(item->MergeFontTables(other), 0);
  EXPECT_EQ(remap.changed_position, 2);
  EXPECT_EQ(remap.new_ids[0], 5);
  // Verdana took 6 in the merge before, so Tahoma gets 7, while "arial" is matched to the existing
  // 5.
  EXPECT_EQ(remap.new_ids[1], 7);
  EXPECT_EQ(remap.new_ids[2], kNoFaceId);
  EXPECT_EQ(StoredFaces(item->note), (Faces{{5, "Arial"}, {6, "Verdana"}, {7, "Tahoma"}}));
  NotesCloseNote(other);
  delete item;
}

TEST_F(FontTableTest, ListingsAndStyleMappings) {
  std::vector<std::pair<uint8_t, std::string>> own = {{5, "Arial"}, {6, "Wingdings"}};
  ZeltoRTItem* item = NewItem(&own);
  char out[2048];
  item->ListFontFaces(out, sizeof out);
  EXPECT_STREQ(out,
               "Default Serif,Default Sans Serif,Default MultiLingual,Default Monospace,Default User Interface,"
               "COURIER,Roman,Swiss,Arial,Wingdings");
  item->ListFontFacesAsRTF(out, sizeof out, nullptr);
  EXPECT_STREQ(out,
               "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}"
               "{\\f5\\fswiss \\fcharset0 \nArial;}{\\f6\\fswiss \\fcharset0 \nWingdings;}}");
  uint16_t wingdings = 0;
  // Passing a place for the id changes the output as well: Wingdings is now listed with the RTF
  // symbol character set 2, and its id is handed back.
  item->ListFontFacesAsRTF(out, sizeof out, &wingdings);
  EXPECT_EQ(wingdings, 6);
  EXPECT_NE(std::strstr(out, "{\\f6\\fnil\\fcharset2 \nWingdings;}"), nullptr);
  char small[20];
  item->ListFontFaces(small, sizeof small);
  // A list that does not fit is cut to 19 characters and still terminated.
  EXPECT_EQ(std::strlen(small), sizeof small - 1);

  item->CreateInternalStyleMapping("p.first", "cls", 0x0A000105);
  // Both strings are temporaries that die with this statement, so the mapping has to hold copies.
  // They are cut to 127 and 31 characters.
  item->CreateInternalStyleMapping(std::string(200, 'x').c_str(), std::string(50, 'y').c_str(), 0x0A000105);
  _StyleMapping_Info* m = item->GetStyleMappingByFontID(0x0A000105, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->text, "p.first");
  // Two mappings share the font id. The lookup returns the one created first, and the second
  // follows through next.
  EXPECT_EQ(std::strlen(m->next->text), 127u);
  EXPECT_EQ(std::strlen(m->next->short_text), 31u);
  EXPECT_EQ(item->GetStyleMappingByFontID(0x0A000106, 1), nullptr);
  EXPECT_EQ(item->GetStyleMappingByFontID(0x0A000105, 0), nullptr);
  delete item;
}

}  // namespace
}  // namespace fonttable_test
