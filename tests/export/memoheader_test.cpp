// The memo header block of mail notes saved in the store: pictures beside the output, the recipient fallbacks, the
// date, the head, the buffer's size, and the block valid inside an HTML 4.01 Transitional document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "platform/records/cdrecords.h"
#include "platform/records/types.h"
#include "platform/time/timedate.h"
#include "testkit/validator.h"
#include "testkit/viewbuilder.h"

namespace memotest {

using exporttest::ExportTest;

const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43);

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

class MemoHeader : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    dir_ = Directory();
    for (const char* name : {"StdNotesLtr25", "Calendar - Spacer One", "../../evil"}) Resource(name);
    mkdir(PathIn("out").c_str(), 0700);
    base_ = PathIn("out/export.htm");
  }
  void TearDown() override {
    dir_.reset();
    ExportTest::TearDown();
  }
  void Resource(const char* name) {
    testkit::CdBuilder b;
    b.Graphic(kImageGIF, 1, 1, kGif);
    db_->Note().Class(kNoteClassForm).Text("$TITLE", name).Text("$Flags", "i").RichText("$ImageData", Bytes(b))
        .Save();
  }
  template <class More>
  std::string Block(More more, int head = 0, uint32_t size = 20000, NotesStatus expect = 0) {
    testkit::CdBuilder body;
    body.Text("body");
    const NOTEID id = Store(body, more);
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    std::vector<char> out(size);
    EXPECT_EQ(item->WrapMailFields(base_.c_str(), out.data(), size, nullptr, head), expect);
    return out.data();
  }
  std::unique_ptr<testkit::TestDb> dir_;
  std::string base_;
};

TEST_F(MemoHeader, DefaultLetterheadRecipientsDateAndValidity) {
  const std::string block = Block([](testkit::NoteBuilder& n) {
    n.Text("From", "CN=Ann Lee/O=Acme")
        .Text("Subject", "Hi <there> & \"you\"  two")
        .TextList("SendTo", {"CN=Ann Lee/O=Acme", "team", "Dee <dee@far.example>"})
        .TextList("CopyTo", {"x@y.z", "Undisclosed-Recipients"})
        .TextList("BlindCopyTo", {"b<c>@d.e"});
  });
  EXPECT_EQ(ReadFile(PathIn("out/StdNotesLtr25.gif")), kGif);
  EXPECT_EQ(ReadFile(PathIn("out/spacer.gif")), kGif);
  EXPECT_EQ(Count(block, "StdNotesLtr25.gif"), 2u);
  EXPECT_EQ(block.rfind("<div align='left' style='background-color:#ffffff;'><span style=\"font-size: 3pt;", 0), 0u);
  EXPECT_NE(block.find("<strong>Hi&#160;&lt;there&gt;&#160;&amp;&#160;&quot;you&quot;&#160;&#160;two</strong>"), std::string::npos);
  // Compact: the sender's common name, display names; full: the abbreviated sender, internet addresses (groups
  // expanded; an entry the directory does not know stays as stored).
  EXPECT_NE(block.find("<strong>Ann Lee</strong>"), std::string::npos);
  EXPECT_NE(block.find(">Ann Lee/Acme, team, Dee</span>"), std::string::npos) << block;
  EXPECT_NE(block.find("> ann@acme.example,ann@acme.example,cy@ext.example,Dee &lt;dee@far.example&gt;</span>"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find(">Ann Lee/Acme</span>"), std::string::npos);
  EXPECT_EQ(block.find("cc:&nbsp;"), std::string::npos);
  EXPECT_EQ(block.find(">Cc:<"), std::string::npos);
  EXPECT_NE(block.find(">Bcc:<"), std::string::npos);
  EXPECT_NE(block.find("b&lt;c&gt;@d.e"), std::string::npos);
  // The block is dated the day it was written: the day now, or an hour ago when midnight passed meanwhile.
  const auto dated = [&block](std::time_t when) {
    char day[40];
    std::tm local{};
    localtime_r(&when, &local);
    std::snprintf(day, sizeof day, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return block.find(day) != std::string::npos;
  };
  const std::time_t now = std::time(nullptr);
  EXPECT_TRUE(dated(now) || dated(now - 3600)) << block;
  const testkit::ValidationResult v =
      testkit::ValidateHtml401(testkit::Html401Document("", block));
  EXPECT_TRUE(v.valid) << v.messages;
}

TEST_F(MemoHeader, FallbacksLogoHeadAndSize) {
  // "SendTo" that gives nothing, Cc from the internet item, a date item, a logo that names a path.
  std::string block = Block(
      [](testkit::NoteBuilder& n) {
        n.Text("SendTo", "").Text("INetCopyTo", "cc@x.example").Text("PostedDate", "01/02/2025 10:00:00 AM")
            .Text("Logo", "../../evil").Text("Subject", "S&P");
      },
      1);
  EXPECT_EQ(block.rfind("<head><title>S&amp;P</title></head><body><div align='left'", 0), 0u);
  EXPECT_NE(block.find(">undisclosed-recipients</span>"), std::string::npos);
  EXPECT_NE(block.find("cc:&nbsp;&nbsp;</span><span style='font-size: 10pt; font-family: sans-serif; '>cc</span>"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find(">01/02/2025 10:00:00 AM</span>"), std::string::npos);
  EXPECT_NE(block.find(">Not retrieved</strong>"), std::string::npos);
  EXPECT_EQ(Count(block, "url(evil.gif)"), 2u);
  EXPECT_EQ(ReadFile(PathIn("out/evil.gif")), kGif);
  EXPECT_FALSE(Exists(PathIn("../evil.gif")));
  EXPECT_FALSE(Exists(PathIn("evil.gif")));

  // Without "SendTo", "INetSendTo" gives the list.
  block = Block([](testkit::NoteBuilder& n) { n.Text("INetSendTo", "to@x.example"); });
  EXPECT_NE(block.find("> to@x.example</span>"), std::string::npos);

  // 400 recipients: each list stops quietly within its 4,095 bytes, the block stays whole.
  block = Block([](testkit::NoteBuilder& n) {
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i) many.push_back("person" + std::to_string(i) + "@far-away.example.org");
    n.Raw("SendTo", TYPE_TEXT_LIST, testkit::TextListValue(many), kItemSummary);
  });
  EXPECT_NE(block.find("person100@"), std::string::npos);
  EXPECT_EQ(block.find("person399@"), std::string::npos);
  const testkit::ValidationResult v = testkit::ValidateHtml401(testkit::Html401Document("", block));
  EXPECT_TRUE(v.valid) << v.messages;

  // Too small a buffer: 263 and nothing written.
  block = Block([](testkit::NoteBuilder& n) { n.Text("Subject", "s"); }, 0, 2000, ERR_MEMORY);
  EXPECT_EQ(block, "");
}

}  // namespace memotest
