// HTML imported into a stored item through ZeltoRTChunk::AppendHTML, saved, and read back as records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editing/engine_fixture.h"

namespace htmlimporttest {

using enginetest::Bytes;
using enginetest::StoredRecord;

class HtmlImportTest : public enginetest::EngineTest {
 protected:
  // A note whose "Body" holds one empty paragraph (definition 1), and a chunk over all of it.
  void NewItem() {
    DropItem();
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("");
    MakeItem(b.Records());
    chunk_ = Define("Everything");
    base_records_ = 3;
  }
  void SetUp() override {
    EngineTest::SetUp();
    NewItem();
  }
  // Imports the HTML text, saves the note and returns the status.
  NotesStatus Import(const std::string& html, const char* options = nullptr) {
    const NotesStatus s = chunk_->AppendHTML("INLINE", html.c_str(), options);
    if (s == 0) Save();
    return s;
  }
  // Imports the page of the file (AppendHTML's file road), saves the note and returns the status.
  NotesStatus ImportFile(const std::string& path, const char* options = nullptr) {
    const NotesStatus s = chunk_->AppendHTML("FILE", path.c_str(), options);
    if (s == 0) Save();
    return s;
  }
  // The records the import added (after the item's own), as stored.
  std::vector<StoredRecord> Added() const {
    std::vector<StoredRecord> all = StoredRecords();
    if (all.size() <= base_records_) return {};
    return std::vector<StoredRecord>(all.begin() + static_cast<long>(base_records_), all.end());
  }
  // Signatures, text runs with their text; with fonts, a run's FONTID as face/attributes/colour/size.
  static std::string Dump(const std::vector<StoredRecord>& recs, bool fonts = false) {
    std::string s;
    char b[64];
    for (const StoredRecord& r : recs) {
      std::snprintf(b, sizeof b, "%04X", r.signature);
      s += b;
      if ((r.signature == 0xFF85 || r.signature == 0xFFE4) && r.bytes.size() >= 8) {
        std::string text(r.bytes.begin() + 8, r.bytes.end());
        for (char& c : text)
          if (c == '\0') c = '|';
        s += "'" + text + "'";
        if (fonts) {
          std::snprintf(b, sizeof b, "<%u/%u/%u/%u>", r.bytes[4], r.bytes[5], r.bytes[6], r.bytes[7]);
          s += b;
        }
      }
      s += " ";
    }
    if (!s.empty()) s.pop_back();
    return s;
  }
  // The text of the added runs (a line break or paragraph as one blank).
  std::string AddedText() const {
    std::string out;
    for (const StoredRecord& r : Added()) {
      if (r.signature == 0x81) out += ' ';
      if ((r.signature == 0xFF85 || r.signature == 0xFFE4) && r.bytes.size() > 8) {
        for (size_t i = 8; i < r.bytes.size(); ++i) out += r.bytes[i] == 0 ? ' ' : static_cast<char>(r.bytes[i]);
      }
    }
    return out;
  }

  ZeltoRTChunk* chunk_ = nullptr;
  size_t base_records_ = 0;
};

}  // namespace htmlimporttest
