// Record helpers of the benchmarks: text runs in stored form and their packing into item values.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"

namespace benchkit {

// One block of a mixed item: a paragraph definition and reference, two text runs (one bold), a 2x2 table, a URL
// hotspot and a 900-byte graphic; the benchmarks repeat it to make items of a given size.
inline std::vector<uint8_t> MixedBlock(uint16_t pabId) {
  testkit::CdBuilder block;
  block.PabDefinition(pabId).PabReference(pabId).Text("The quick brown fox jumps over the lazy dog. ")
      .Text("Lorem ipsum dolor sit amet, consectetur adipiscing elit.", testkit::Font(kFaceRoman, 12, kFontBold))
      .Paragraph()
      .PreTableBegin(2, 2)
      .TableBegin()
      .Cell(0, 0).Text("cell one")
      .Cell(0, 1).Text("cell two")
      .Cell(1, 0).Cell(1, 1)
      .TableEnd()
      .Paragraph()
      .UrlHotspot("http://example.com/page")
      .Text("a link")
      .HotspotEnd()
      .Graphic(3, 16, 16, std::string(900, 'g'));
  return block.Records();
}

// One block of the walk benchmarks: a 3x2 table (14 records) and 50 paragraphs of one text run each (100 records).
constexpr size_t kWalkBlockRecords = 14 + 100;
inline std::vector<uint8_t> WalkBlock() {
  testkit::CdBuilder block;
  block.TableBegin();
  for (uint8_t r = 0; r < 3; ++r)
    for (uint8_t c = 0; c < 2; ++c) block.Cell(r, c).Text("cell text");
  block.TableEnd();
  for (int p = 0; p < 50; ++p) block.Paragraph().Text("A paragraph of ordinary text in the item.");
  return block.Records();
}

// A text run record (0xFF85) in the default font holding the text, padded to an even length.
inline std::string TextRecord(const std::string& text) {
  std::string rec(8 + text.size() + (text.size() & 1), '\0');
  le::PutU16(rec.data(), 0, 0xFF85);
  le::PutU16(rec.data(), 2, static_cast<uint16_t>(8 + text.size()));
  rec[4] = 1;
  rec[7] = 10;
  std::memcpy(rec.data() + 8, text.data(), text.size());
  return rec;
}

// Collects records into item values of at most 40,000 bytes each; a record is never split.
class ValuePacker {
 public:
  void Add(const std::string& rec) {
    if (current_.size() + rec.size() > 40000) {
      values_.push_back(current_);
      current_.clear();
    }
    current_ += rec;
  }
  std::vector<std::string> Finish() {
    if (!current_.empty()) values_.push_back(current_);
    current_.clear();
    return std::move(values_);
  }

 private:
  std::vector<std::string> values_;
  std::string current_;
};

// The builder's records packed into item values (a record is never split).
inline std::vector<std::string> PackedValues(const testkit::CdBuilder& b) {
  const std::vector<uint8_t> bytes = b.Records();
  const auto& offsets = b.Offsets();
  ValuePacker packer;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
    packer.Add(std::string(reinterpret_cast<const char*>(bytes.data()) + offsets[i], end - offsets[i]));
  }
  return packer.Finish();
}

// A note made in the database (made when missing), filled by fill(note) (false: not saved) and saved; its id, 0 on
// a failure.
template <typename Fill>
NOTEID SaveNewNote(const std::string& database, Fill fill) {
  PlatformCreateDatabase(database.c_str(), "bench", nullptr);
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  if (NotesOpenDatabase(database.c_str(), &db) != 0) return 0;
  if (NotesCreateNote(db, &note) == 0) {
    if (fill(note) && NotesUpdateNote(note, 0) == 0) NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return id;
}

// A new database holding one note whose "Body" has the given values; the note's id (0 on failure).
inline NOTEID NewNote(const std::string& database, const std::vector<std::string>& values) {
  if (PlatformCreateDatabase(database.c_str(), "bench", nullptr) != 0) return 0;
  return SaveNewNote(database, [&](NOTEHANDLE note) {
    for (const std::string& v : values)
      NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
    return true;
  });
}

// Whether the saved Body of a note holds the text (its values, searched as bytes): an import's answer that shows
// the whole page reached the store.
inline bool StoredBodyHolds(const std::string& database, NOTEID id, const std::string& text) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  bool found = false;
  if (NotesOpenDatabase(database.c_str(), &db) != 0) return false;
  if (NotesOpenNote(db, id, 0, &note) == 0) {
    for (const std::vector<uint8_t>& v : testkit::ReadItemValues(note, "Body"))
      found = found || std::string(v.begin(), v.end()).find(text) != std::string::npos;
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return found;
}

}  // namespace benchkit
