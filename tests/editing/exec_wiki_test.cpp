// Wiki spans of a stored item turned into links by the engine's wiki action, checked in the saved item.
#include <algorithm>
#include <cstring>

#include "editing/engine_fixture.h"
#include "media/attachments.h"
#include "testkit/viewbuilder.h"

namespace enginetest {
namespace exec_wiki_test {
namespace {

using testkit::CdBuilder;

struct Rec : StoredRecord {
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? le::U16(bytes.data(), at) : 0; }
  // The i-th text of a CDIDNAME.
  std::string IdText(int i) const {
    size_t at = 26;
    for (int k = 0; k < i; ++k) at += U16(4 + 2 * static_cast<size_t>(k));
    return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + U16(4 + 2 * i)));
  }
};

class WikiTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testkit::MakeView(db_->handle(), "Titles", "Subject sorted");
    home_ = db_->Note().Text("Subject", "Home").Save();
    db_->Note().Text("Subject", "Other").Save();
    db_->Note().Text("Subject", "It's \"q\"").Save();
  }
  // One paragraph per span; runs the wiki action over the whole item and returns the saved records.
  std::vector<Rec> Run(std::initializer_list<const char*> spans, const char* tag = nullptr,
                       const char* options = nullptr) {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (const char* s : spans) b.Paragraph().Text(s);
    MakeItem(b.Records());
    ZeltoRTChunk* c = Define("Everything");
    sessionglobals_info* g = session_->globals;
    g->open_db = db_->handle();
    g->current_options = options;
    std::string tagText = tag != nullptr ? tag : "";
    c->AlterRichText(2816, 2816, 0, 0, 0, "Titles", tag != nullptr ? tagText.data() : nullptr, nullptr, nullptr);
    g->current_options = nullptr;
    g->open_db = NULLHANDLE;
    EXPECT_EQ(c->status, 0);
    Save();
    return StoredRecords<Rec>();
  }
  static std::vector<std::string> Texts(const std::vector<Rec>& recs) {
    std::vector<std::string> out;
    for (const Rec& r : recs)
      if (r.signature == SIG_CD_TEXT && !r.Text().empty()) out.push_back(r.Text());
    return out;
  }
  static std::vector<const Rec*> All(const std::vector<Rec>& recs, uint16_t signature) {
    std::vector<const Rec*> out;
    for (const Rec& r : recs)
      if (r.signature == signature) out.push_back(&r);
    return out;
  }
  NOTEID home_ = 0;
};

TEST_F(WikiTest, TitlesBecomeLinksToTheirDocuments) {
  auto recs = Run({"((Home))", "((Home#top|start page))", "((Nowhere))", "((http://example.org/a|site))"});
  const auto exports = All(recs, SIG_CD_LINKEXPORT2);
  ASSERT_EQ(exports.size(), 2u) << DumpRecords(recs);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), home_, &oid, nullptr, nullptr), 0);
  for (const Rec* e : exports) EXPECT_EQ(std::memcmp(e->bytes.data() + 28, &oid, 16), 0);
  // The second link keeps its anchor.
  EXPECT_EQ(std::string(exports[1]->bytes.begin() + 44, exports[1]->bytes.end()).substr(0, 9),
            std::string("Home\0top\0", 9));
  const auto names = All(recs, SIG_CD_IDNAME);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0]->IdText(1), "WikiLink");
  EXPECT_EQ(names[0]->IdText(3), "Home");
  EXPECT_EQ(names[1]->IdText(3), "Home#top");
  // The URL span links with its shown text; the unknown title stays text.
  const auto resources = All(recs, SIG_CD_HREF);
  size_t urls = static_cast<size_t>(std::count_if(resources.begin(), resources.end(), [](const Rec* r) {
    return r->U16(8) == 1;
  }));
  EXPECT_EQ(urls, 1u);
  const std::vector<std::string> texts = Texts(recs);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "((Nowhere))"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "site"), texts.end());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Home"), 2);  // a title link shows its key
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "((Home))"), texts.end());
}

TEST_F(WikiTest, TagsAndDelimiters) {
  struct Case {
    const char* tag;
    const char* options;
    std::initializer_list<const char*> spans;
    size_t links;
  };
  const Case cases[] = {
      {"wiki2", nullptr, {"((wiki2:Home))", "((Home))", "((wiki3:Home))"}, 1},
      {nullptr, "WikiDelimiters='[[]]'", {"[[Home]]", "((Home))"}, 1},
      {nullptr, "WikiDelimiters='[[]'", {"[[Home]]", "((Home))"}, 1},    // three characters: the defaults
      {nullptr, "WikiDelimiters='[[]]]'", {"[[Home]]", "((Other))"}, 1},  // five characters: the defaults
  };
  for (const Case& c : cases) {
    auto recs = Run(c.spans, c.tag, c.options);
    EXPECT_EQ(All(recs, SIG_CD_LINKEXPORT2).size(), c.links) << (c.options ? c.options : c.tag) << DumpRecords(recs);
    DropItem();
  }
}

TEST_F(WikiTest, RepeatedRunsGiveTheSameRecordsAndOddTitlesStayWhole) {
  // A second run finds no spans left and changes nothing.
  auto first = Run({"((Home))", "((Nowhere))"});
  ZeltoRTChunk* c = Define("Everything");
  session_->globals->open_db = db_->handle();
  c->AlterRichText(2816, 2816, 0, 0, 0, "Titles", nullptr, nullptr, nullptr);
  session_->globals->open_db = NULLHANDLE;
  Save();
  auto second = StoredRecords<Rec>();
  ASSERT_EQ(first.size(), second.size()) << DumpRecords(first) << "\n" << DumpRecords(second);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].bytes, second[i].bytes) << i;
  DropItem();
  // A title with an apostrophe and a quotation mark links with its title exact; a too long title stays text.
  const std::string longTitle = "((" + std::string(300, 'x') + "))";
  auto odd = Run({"((It's \"q\"))", longTitle.c_str()});
  ASSERT_EQ(All(odd, SIG_CD_LINKEXPORT2).size(), 1u) << DumpRecords(odd);
  EXPECT_EQ(All(odd, SIG_CD_IDNAME)[0]->IdText(3), "It's \"q\"");
  const std::vector<std::string> texts = Texts(odd);
  EXPECT_NE(std::find(texts.begin(), texts.end(), longTitle), texts.end());
}

TEST_F(WikiTest, SearchSpansNeedTheirAddress) {
  auto plain = Run({"((google:two words))"});
  EXPECT_TRUE(All(plain, SIG_CD_HREF).empty());
  DropItem();
  ASSERT_EQ(NotesIniSetText("WikiSearchAddress", "https://search.example/?q="), 0);
  auto recs = Run({"((google:two \"words\"))", "((vexil:page one|help))", "((google:a&b=c?d%e/f'g<h>~i))"});
  NotesIniSetText("WikiHelpAddress", nullptr);
  NotesIniSetText("WikiSearchAddress", nullptr);
  const auto resources = All(recs, SIG_CD_HREF);
  ASSERT_EQ(resources.size(), 2u) << DumpRecords(recs);  // no help address: the second span stays text
  EXPECT_EQ(std::string(resources[0]->bytes.begin() + 26, resources[0]->bytes.begin() + 26 + resources[0]->U16(12)),
            "https://search.example/?q=two%20%22words%22");
  // Every character outside the unreserved set is percent-encoded, so the query cannot change the address.
  EXPECT_EQ(std::string(resources[1]->bytes.begin() + 26, resources[1]->bytes.begin() + 26 + resources[1]->U16(12)),
            "https://search.example/?q=a%26b%3Dc%3Fd%25e%2Ff%27g%3Ch%3E~i");
  const std::vector<std::string> texts = Texts(recs);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "two \"words\""), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "((vexil:page one|help))"), texts.end());
}

TEST_F(WikiTest, AttachmentSpansBecomeFileHotspotsOfAttachmentsTheNoteHas) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Text("((attach:c:\\docs\\report.pdf|the report))");
  b.Paragraph().Text("((attach:/tmp/missing.pdf))");
  MakeItem(b.Records());
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "report.pdf", "%PDF", 4), 0);
  Save();
  ZeltoRTChunk* c = Define("Everything");
  c->AlterRichText(2816, 2816, 0, 0, 0, "Titles", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  Save();
  const auto recs = StoredRecords<Rec>();
  const auto hotspots = All(recs, SIG_CD_HOTSPOTBEGIN);
  ASSERT_EQ(hotspots.size(), 1u) << DumpRecords(recs);
  EXPECT_EQ(hotspots[0]->U16(4), 4);  // a file hotspot
  EXPECT_EQ(std::string(hotspots[0]->bytes.begin() + 12, hotspots[0]->bytes.end()).substr(0, 11),
            std::string("report.pdf\0", 11));
  // The attachment is not attached a second time; a span naming no attachment of the note stays text.
  NotesBlockRef item{};
  EXPECT_EQ(FindAttachmentItem(item_->note, "report.pdf", 0, &item, nullptr), 0);
  const std::vector<std::string> texts = Texts(recs);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "((attach:/tmp/missing.pdf))"), texts.end());
}

}  // namespace
}  // namespace exec_wiki_test
}  // namespace enginetest
