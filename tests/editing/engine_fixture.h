// An item of a stored note, connected by hand to an item object of a session, for runs of the editing engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk/hooks.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "editing/insert_start_builders.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/shell.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

// One stored record: its signature and its bytes (header included).
struct StoredRecord {
  uint16_t signature;
  Bytes bytes;
  // A text run's text (empty for any other record).
  std::string Text() const {
    return signature == SIG_CD_TEXT && bytes.size() >= 8 ? std::string(bytes.begin() + 8, bytes.end()) : "";
  }
};

// The records as words: each signature in hex, a text run's text after it in quotes ("FF85'text' 00D2 ").
template <class R>
std::string DumpRecords(const std::vector<R>& recs) {
  std::string s;
  char b[16];
  for (const R& r : recs) {
    std::snprintf(b, sizeof b, "%04X", r.signature);
    s += b;
    if (r.signature == SIG_CD_TEXT) s.append("'").append(r.Text()).append("'");
    s += " ";
  }
  return s;
}

// Text runs of both kinds as short words, for the actions that treat a right-to-left run (CDBIDI_TEXT) as they
// treat a CDTEXT run: "t'text'" a CDTEXT run, "b'text'" a CDBIDI_TEXT run (text in UTF-8), "[t" / "t]" (and "[b" /
// "b]") a CDBEGIN / CDEND naming that kind, "c" a colour record, "|" a paragraph, "<" / ">" a hotspot's begin and end.
// RunWords reads those of the records and leaves every other record out; BuildRunWords writes the words after a
// paragraph definition and reference (font Swiss 10). In both, the kind letter '@' stands for `kind`.
inline char KindLetter(uint16_t signature) {
  return signature == SIG_CD_TEXT ? 't' : signature == SIG_CD_BIDI_TEXT ? 'b' : 0;
}
inline uint16_t KindOf(char letter, uint16_t kind) {
  return letter == 't' ? SIG_CD_TEXT : letter == 'b' ? SIG_CD_BIDI_TEXT : kind;
}
inline std::string KindWords(std::string words, uint16_t kind) {
  for (char& c : words)
    if (c == '@') c = KindLetter(kind);
  return words;
}
template <class R>
std::string RunWords(const std::vector<R>& recs, size_t from = 0) {
  std::string s;
  auto add = [&s](const std::string& w) { s += (s.empty() ? "" : " ") + w; };
  for (size_t i = from; i < recs.size(); ++i) {
    const R& r = recs[i];
    const char kind = KindLetter(r.signature);
    const uint16_t named = r.bytes.size() >= 6 ? le::U16(r.bytes.data(), 4) : 0;
    if (kind != 0 && r.bytes.size() >= 8) {
      char utf8[1024];
      uint16_t n = sizeof utf8;
      const std::string lmbcs(r.bytes.begin() + 8, r.bytes.end());
      if (NotesTranslateText(kTranslateToNative, lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), utf8, &n) != 0)
        n = 0;
      add(std::string(1, kind) + "'" + std::string(utf8, n) + "'");
    } else if (r.signature == SIG_CD_BEGIN && KindLetter(named) != 0) {
      add(std::string("[") + KindLetter(named));
    } else if (r.signature == SIG_CD_END && KindLetter(named) != 0) {
      add(std::string(1, KindLetter(named)) + "]");
    } else if (r.signature == SIG_CD_COLOR) {
      add("c");
    } else if (r.signature == SIG_CD_PARAGRAPH) {
      add("|");
    } else if (IsHotspotBeginSignature(r.signature)) {
      add("<");
    } else if (IsHotspotEndSignature(r.signature)) {
      add(">");
    }
  }
  return s;
}
// The words without the empty plain run ("t''") that an item may end with after a run of either kind.
inline std::string DropClosingRun(std::string words) {
  if (words.size() > 4 && words.compare(words.size() - 4, 4, " t''") == 0) words.resize(words.size() - 4);
  return words;
}
inline Bytes BuildRunWords(std::string_view words, uint16_t kind) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  for (size_t i = 0; i < words.size();) {
    const char c = words[i];
    if (c == ' ') {
      ++i;
    } else if (c == '|') {
      b.Paragraph();
      ++i;
    } else if (c == '[') {
      b.Begin(KindOf(words[i + 1], kind));
      i += 2;
    } else if (c == 'c' && (i + 1 == words.size() || words[i + 1] == ' ')) {
      b.TextColor(0xC0, 0, 0);
      ++i;
    } else if (i + 1 < words.size() && words[i + 1] == ']') {
      b.End(KindOf(c, kind));
      i += 2;
    } else {  // a run: kind letter, quoted text
      const size_t close = words.find('\'', i + 2);
      const std::string text = testkit::LmbcsOf(words.substr(i + 2, close - i - 2));
      CDTEXT r{};
      r.FontID = testkit::Font();
      b.Struct(KindOf(c, kind), r, text);
      i = close + 1;
    }
  }
  return b.Records();
}

// Until the end of the scope, every chunk operation runs the real engine with `builders` as its runs' insertion
// builders (AlterRichTextWithBuilders): a stand-in engine in the chunk's hook table, the saved one put back after.
class ScopedInsertBuilders {
 public:
  explicit ScopedInsertBuilders(const insertbuilders_info* builders)
      : saved_(chunk_hooks.alter_engine), saved_builders_(Builders()) {
    Builders() = builders;
    chunk_hooks.alter_engine = &Run;
  }
  ~ScopedInsertBuilders() {
    chunk_hooks.alter_engine = saved_;
    Builders() = saved_builders_;
  }
  ScopedInsertBuilders(const ScopedInsertBuilders&) = delete;
  ScopedInsertBuilders& operator=(const ScopedInsertBuilders&) = delete;

 private:
  static const insertbuilders_info*& Builders() {
    static const insertbuilders_info* builders = nullptr;
    return builders;
  }
  static NotesStatus Run(ZeltoRTChunk* chunk, NOTEHANDLE note, const char* itemName, AlterActionCode action,
                         uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, const char* str1, char* str2,
                         const char* str3, chunkdef_info* extra, ZeltoRTChunk* other) {
    return AlterRichTextWithBuilders(chunk, note, itemName, action, n1, n2, n3, n4, str1, str2, str3, extra, other,
                                     Builders());
  }
  AlterRichTextInternalFn saved_;
  const insertbuilders_info* saved_builders_;
};

class EngineTest : public testkit::ZeltoTest {
 protected:
  // The names of the note's attached files ("$FILE" items), in order.
  static std::vector<std::string> AttachedNames(NOTEHANDLE note) {
    std::vector<std::string> names;
    NotesBlockRef item{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    NotesStatus status = NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length);
    while (status == 0) {
      auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
      const uint8_t* v = base + value.block;
      names.emplace_back(reinterpret_cast<const char*>(v + 2 + 36), le::U16(v, 2 + 6));
      NotesUnlockHandle(value.pool);
      NotesBlockRef previous = item;
      status = NotesGetNextItemInfo(note, previous, "$FILE", &item, &type, &value, &length);
    }
    return names;
  }
  // The MD5 digest of `text` in hexadecimal, as md5sum prints it.
  static std::string Md5sum(const std::string& text) {
    FILE* p = testkit::Popen(("printf '%s' '" + text + "' | md5sum | cut -c1-32").c_str(), "r");
    char line[64] = "";
    if (p != nullptr) {
      if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
      ::pclose(p);
    }
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // A chunk property as text, read into a buffer of `length` + 1 bytes.
  static std::string PropertyText(ZeltoRTChunk* c, const char* name, uint16_t length = 8000) {
    std::string buffer(static_cast<size_t>(length) + 1, 'x');
    c->GetPropertyText(name, buffer.data(), length);
    return buffer.c_str();
  }
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("engine.nsf");
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    UserInterruptHook = nullptr;
    if (item_ != nullptr && item_->note != NULLHANDLE) {
      NotesCloseNote(item_->note);
      item_->note = NULLHANDLE;
    }
    delete session_;  // the item and its chunks go with it
    EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
    EXPECT_EQ(CountLogContaining("attempted to deallocate"), 0u);
    db_.reset();
    ZeltoTest::TearDown();
  }

  // Saves a note whose "Body" holds the records (without the type word) and connects the item to it.
  void MakeItem(const Bytes& records) {
    note_id_ = db_->Note().RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()),
                                                             records.size())).Save();
    ASSERT_NE(note_id_, 0u);
    item_ = new ZeltoRTItem(session_);
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
    item_->db = NULLHANDLE;
    item_->item_name = strdup("Body");
    item_->connected = 1;
    item_->state->borrowed_handles = 1;  // the fixture closes the note
  }

  // A new item connected to the saved note's "Body", `write` given the chunk over all of it, the item saved.
  void WriteThroughChunk(NOTEID id, const std::function<void(ZeltoRTChunk*)>& write) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect(nullptr, "engine.nsf", id, "Body", 1, nullptr), 0);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    if (all != nullptr) write(all);
    EXPECT_EQ(item->Save(), 0);
    delete item;
  }

  // Closes the item's note and drops the item (its chunks go with it), so that MakeItem can connect a new one.
  void DropItem() {
    if (item_ == nullptr) return;
    NotesCloseNote(item_->note);
    item_->note = NULLHANDLE;
    delete item_;
    item_ = nullptr;
  }

  ZeltoRTChunk* Define(const char* text) {
    ZeltoRTChunk* chunk = item_->DefineChunk(text);
    EXPECT_NE(chunk, nullptr) << text;
    return chunk;
  }

  // Stores the open note.
  void Save() { ASSERT_EQ(NotesUpdateNote(item_->note, kUpdateForce), 0); }

  // Every value of "Body" in the open note (type word included).
  std::vector<Bytes> OpenValues() const { return Values(item_->note); }
  // Every value of "Body" of the note as stored.
  std::vector<Bytes> StoredValues() const {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    std::vector<Bytes> v = Values(note);
    NotesCloseNote(note);
    return v;
  }
  static std::vector<Bytes> Values(NOTEHANDLE note) {
    return testkit::ReadItemValues(note, "Body");
  }

  // The records of the stored item after a reopen (all values, type words dropped), each as an R (a StoredRecord
  // or one derived from it; signatures of byte-header records cut to their low byte; long-form records included).
  template <class R = StoredRecord>
  std::vector<R> StoredRecords() const {
    std::vector<R> out;
    for (const Bytes& v : StoredValues()) {
      size_t at = 2;
      while (at + 2 <= v.size()) {
        CdHeader h;
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h)) break;
        const uint32_t length = h.length;
        if (length < h.header_size || at + length > v.size()) break;
        R rec{};
        rec.signature = h.signature;
        rec.bytes.assign(v.begin() + at, v.begin() + at + length);
        out.push_back(std::move(rec));
        at += length + (length & 1);
      }
    }
    return out;
  }

  // Stores the open note and returns its records as stored.
  std::vector<StoredRecord> Saved() {
    Save();
    return StoredRecords();
  }
  // The records of one signature, in order.
  static std::vector<StoredRecord> Only(const std::vector<StoredRecord>& recs, uint16_t signature) {
    std::vector<StoredRecord> out;
    for (const StoredRecord& r : recs)
      if (r.signature == signature) out.push_back(r);
    return out;
  }

  // The item's default text header is the last text run's: monospace 14 bold in colour 3, as the tests that walk
  // to the end of an item build it.
  void ExpectLastRunHeaderKept() const {
    const rtitem_textheader& header = item_->state->default_text_header;
    EXPECT_EQ(header.signature, SIG_CD_TEXT);
    EXPECT_EQ(header.font.face, kFaceMonospace);
    EXPECT_EQ(header.font.size, 14);
    EXPECT_EQ(header.font.attrib, kFontBold);
    EXPECT_EQ(header.font.color, 3);
  }

  // Signatures of the item's cached record list, in order.
  std::vector<uint16_t> CachedSignatures() const {
    std::vector<uint16_t> out;
    for (cdrecord_info* n = item_->state->loaded ? item_->state->loaded->first : nullptr; n; n = n->next)
      out.push_back(n->signature);
    return out;
  }

  std::unique_ptr<testkit::TestDb> db_;
  LSXLsiSession* session_ = nullptr;
  ZeltoRTItem* item_ = nullptr;
  NOTEID note_id_ = 0;
};

// A value of `paragraphs` paragraphs, each a paragraph record and a text run (the item ends with a text run).
inline Bytes TextParagraphs(int paragraphs) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  for (int i = 0; i < paragraphs; ++i) b.Paragraph().Text("Line " + std::to_string(i));
  return b.Records();
}

}  // namespace enginetest
