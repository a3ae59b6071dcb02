// Messages stored as native MIME part items of a saved note, connected as rich text and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editing/engine_fixture.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "testkit/cdbuilder.h"
#include "testkit/mimestore.h"
#include "testkit/shell.h"

namespace mimeimporttest {

using enginetest::StoredRecord;

// The start of a check by Python's email package (policy=default): the message of the file named by the first
// argument as `msg`, and a line "defects=N" counting the defects of the message and of every part.
inline const std::string kEmailDefects = R"PY(
import sys, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
defects = list(msg.defects)
for p in msg.walk():
    if p is not msg:
        defects += p.defects
print('defects=%d' % len(defects))
)PY";

class MimeImportTest : public enginetest::EngineTest {
 protected:
  // A saved note whose "Body" holds the message as part items (and the note's other items from `more`).
  template <class More>
  NOTEID StoreMessage(const std::string& message, More more, size_t inlineLimit = 60000) {
    testkit::NoteBuilder n = db_->Note();
    n.Text("Form", "Memo");
    EXPECT_GT(testkit::StoreMimeMessage(n.handle(), "Body", message, inlineLimit, store_depth_), 0);
    more(n);
    note_id_ = n.Save();
    EXPECT_NE(note_id_, 0u);
    return note_id_;
  }
  NOTEID StoreMessage(const std::string& message, size_t inlineLimit = 60000) {
    return StoreMessage(message, [](testkit::NoteBuilder&) {}, inlineLimit);
  }
  // A saved note as a web editor leaves it: the page's HTML source in "Body_HTML" beside the rich text of "Body".
  NOTEID StoreWebEditorNote(const testkit::CdBuilder& source, const testkit::CdBuilder& body) {
    const std::vector<uint8_t> html = source.Records(), text = body.Records();
    note_id_ = db_->Note()
                   .RichText("Body_HTML", std::string_view(reinterpret_cast<const char*>(html.data()), html.size()))
                   .RichText("Body", std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))
                   .Save();
    return note_id_;
  }
  // Opens the stored note and connects a new item to its "Body" (ZeltoRTItem::ConnectBackend); the status.
  NotesStatus Connect() {
    DropItem();
    item_ = new ZeltoRTItem(session_);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    const NotesStatus st = item_->ConnectBackend(note, "Body", 0);
    item_->note = note;
    return st;
  }
  // After a conversion that refused the message (Connect answered an error): the item is not connected, and the
  // note, updated and opened again, holds the message in its "Body" as it was stored, and no attachment.
  void ExpectMessageKeptAsStored(const std::string& message) {
    EXPECT_EQ(item_->connected, 0);
    NotesUpdateNote(item_->note, 0);
    DropItem();
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
    EXPECT_EQ(testkit::ReadMimeMessage(note, "Body"), testkit::CrLfMessage(message));
    std::vector<std::string> names;
    ListAttachmentNames(note, &names);
    EXPECT_TRUE(names.empty());
    NotesCloseNote(note);
  }
  // The open note's attachments: name -> bytes.
  std::vector<std::pair<std::string, std::string>> Attachments() const {
    std::vector<std::string> names;
    ListAttachmentNames(item_->note, &names);
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& n : names) {
      char* bytes = nullptr;
      uint32_t size = 0;
      std::string data;
      if (ReadAttachmentToBuffer(item_->note, n.c_str(), &bytes, &size, 0) == 0) data.assign(bytes, size);
      std::free(bytes);
      out.emplace_back(n, data);
    }
    return out;
  }
  // The saved note's UNID as the 32 hexadecimal digits a link names it by.
  std::string NoteUnidText() const {
    ORIGINATORID oid{};
    EXPECT_EQ(NotesGetNoteInfo(db_->handle(), note_id_, &oid, nullptr, nullptr), 0);
    const auto* o = reinterpret_cast<const uint8_t*>(&oid);
    char unid[40];
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", le::U32(o, 4), le::U32(o, 0), le::U32(o, 12), le::U32(o, 8));
    return unid;
  }
  // The file names the stored item's file hotspots open, in order.
  std::vector<std::string> FileHotspotNames() const {
    std::vector<std::string> names;
    for (const StoredRecord& r : StoredRecords())
      if (r.signature == SIG_CD_HOTSPOTBEGIN && r.bytes.size() > 12 && le::U16(r.bytes.data(), 4) == 4)
        names.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) + 12);
    return names;
  }
  // The words of the stored item's text runs, one blank between them.
  std::string StoredWords() const {
    std::string text;
    for (const StoredRecord& r : StoredRecords()) {
      if (r.signature == 0xFF85 && r.bytes.size() > 8) text.append(r.bytes.begin() + 8, r.bytes.end());
      text += ' ';
    }
    return Words(text);
  }
  static std::string Words(const std::string& text) {
    std::string out, word;
    for (size_t i = 0; i <= text.size(); ++i) {
      const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
      if (c <= ' ' || c == 0xA0) {
        if (!word.empty()) out += (out.empty() ? "" : " ") + word;
        word.clear();
      } else {
        word += static_cast<char>(c);
      }
    }
    return out;
  }
  // The message, read without defects by Python's email package, stored, imported by Connect and saved; the item
  // is dropped, so that the stored records are what was saved.
  void ImportSavedMessage(const std::string& fileName, const std::string& message) {
    const std::string check = Python(kEmailDefects, WriteFile(fileName, message));
    EXPECT_NE(check.find("defects=0"), std::string::npos) << check;
    StoreMessage(message);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(item_->connected, 1);
    Save();
    DropItem();
  }
  // Runs python3 with the script on the file; its standard output.
  std::string Python(const std::string& script, const std::string& argument) {
    const std::string path = WriteFile("script.py", script);
    const std::string command = "/usr/bin/python3 " + path + " '" + argument + "' 2>&1";
    std::string out;
    if (FILE* p = testkit::Popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

  int store_depth_ = 40;  // entities nested deeper are stored as one body part each
};

}  // namespace mimeimporttest
