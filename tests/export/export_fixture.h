// Notes saved in a database of the test's data directory and opened again through the exported classes, for the
// chunk and item exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"

namespace exporttest {

class ExportTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("export.nsf");
    session_ = NewSession();
  }
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
    for (const std::string& line : LogLines())
      if (line.rfind("ZeltoDeallocate all:", 0) == 0) ADD_FAILURE() << line;
    db_.reset();
    ZeltoTest::TearDown();
  }
  static std::string Bytes(const testkit::CdBuilder& b) {
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  }
  // Saves a note whose item (default "Body") holds the records; more items through `more`.
  template <class More>
  NOTEID Store(const testkit::CdBuilder& b, More more, const char* name = "Body") {
    testkit::NoteBuilder note = db_->Note();
    note.RichText(name, Bytes(b));
    more(note);
    return note.Save();
  }
  NOTEID Store(const testkit::CdBuilder& b, const char* name = "Body") {
    return Store(b, [](testkit::NoteBuilder&) {}, name);
  }
  // The item of the stored note, connected through the exported surface.
  ZeltoRTItem* Open(NOTEID id, const char* name = "Body") {
    auto* item = new ZeltoRTItem(session_.get());
    EXPECT_EQ(item->Connect("", "export.nsf", id, name, 0, nullptr), 0);
    return item;
  }
  // The paragraphs "p0" ... of `count` paragraphs of `width` characters each.
  static testkit::CdBuilder Paragraphs(int count, size_t width = 20) {
    testkit::CdBuilder b;
    for (int i = 0; i < count; ++i) {
      if (i > 0) b.Paragraph();
      std::string t = "p" + std::to_string(i) + " ";
      t.resize(width, 'x');
      b.Text(t);
    }
    return b;
  }
  // The directory "directory.nsf": the persons Ann Lee and Bo Ek of Acme with their internet addresses, the group
  // "team" (Ann Lee and cy@ext.example), and the "$Users" view that finds them by their names.
  static std::unique_ptr<testkit::TestDb> Directory() {
    auto dir = std::make_unique<testkit::TestDb>("directory.nsf");
    dir->Note().Text("Form", "Person").Text("FullName", "CN=Ann Lee/O=Acme").Text("InternetAddress",
                                                                                   "ann@acme.example").Save();
    dir->Note().Text("Form", "Person").Text("FullName", "CN=Bo Ek/O=Acme").Text("InternetAddress",
                                                                                 "bo@acme.example").Save();
    dir->Note().Text("Form", "Group").Text("ListName", "team").TextList("Members", {"Ann Lee", "cy@ext.example"})
        .Save();
    testkit::MakeView(dir->handle(), "$Users",
                      "{@LowerCase(@Name([Abbreviate]; FullName) : @Name([CN]; FullName) : ListName)} sorted "
                      "multiple");
    return dir;
  }
  static std::string Take(LSXLsiSession* session, char* text) {
    std::string s = text != nullptr ? text : "";
    if (text != nullptr) session->ZeltoDeallocPtr(text);
    return s;
  }

  std::unique_ptr<testkit::TestDb> db_;
  std::unique_ptr<LSXLsiSession> session_;
};

// Bytes as a MIME body in base64, its lines ended by CR LF.
inline std::string Base64Body(const std::string& bytes) {
  std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0, 1) + 1, '\0');
  out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                nullptr, kBase64CrLf, 1));
  return out;
}

}  // namespace exporttest
