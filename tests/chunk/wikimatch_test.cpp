// Wiki matching through the chunk method: titles of a stored view become links, missing titles compose hotspots,
// and a repeated run turns its own links back into markup first; checked in the saved and reopened item.
#include <algorithm>
#include <cstring>
#include <functional>

#include "editing/engine_fixture.h"
#include "platform/formula/formula.h"
#include "testkit/viewbuilder.h"

namespace enginetest {
namespace wikimatch_test {
namespace {

using testkit::CdBuilder;

struct Rec : StoredRecord {
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? le::U16(bytes.data(), at) : 0; }
  std::string IdText(int i) const {  // the i-th text of a CDIDNAME
    size_t at = 26;
    for (int k = 0; k < i; ++k) at += U16(4 + 2 * static_cast<size_t>(k));
    return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + U16(4 + 2 * i)));
  }
  // The formula of an action hotspot begin, decompiled.
  std::string Formula() const {
    const uint16_t n = U16(10);
    if (bytes.size() < 12u + n || n == 0) return "";
    DHANDLE text = NULLHANDLE;
    WORD length = 0;
    if (NotesDecompileFormula(bytes.data() + 12, n, &text, &length) != 0) return "<bad>";
    std::string s(static_cast<const char*>(NotesLockHandle(text)), length);
    NotesUnlockHandle(text);
    NotesFreeHandle(text);
    return s;
  }
};

class WikiMatchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testkit::MakeView(db_->handle(), "Titles", "Subject sorted");
    home_ = db_->Note().Text("Subject", "Home").Save();
    db_->Note().Text("Subject", "Other").Save();
  }
  void NewItem(std::initializer_list<const char*> texts) {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (const char* t : texts) b.Paragraph().Text(t);
    DropItem();
    MakeItem(b.Records());
  }
  // Wiki matching on the whole item; the saved records.
  std::vector<Rec> Wiki(const char* properties, const char* server = nullptr, NotesStatus expected = 0) {
    ZeltoRTChunk* c = Define("Everything");
    EXPECT_EQ(c->WikiMatching(server, db_->path().c_str(), "Titles", "Subject", nullptr, properties), expected);
    Save();
    return StoredRecords<Rec>();
  }
  std::vector<Rec> Run(std::initializer_list<const char*> texts, const char* properties = nullptr,
                       const char* server = nullptr) {
    NewItem(texts);
    return Wiki(properties, server);
  }
  static std::vector<const Rec*> All(const std::vector<Rec>& recs, uint16_t signature) {
    std::vector<const Rec*> out;
    for (const Rec& r : recs)
      if (r.signature == signature) out.push_back(&r);
    return out;
  }
  static std::vector<const Rec*> Actions(const std::vector<Rec>& recs) {
    std::vector<const Rec*> out;
    for (const Rec& r : recs)
      if (IsHotspotBeginSignature(r.signature) && r.U16(4) == 2) out.push_back(&r);
    return out;
  }
  static std::string Joined(const std::vector<Rec>& recs) {
    std::string s;
    for (const Rec& r : recs)
      if (r.signature == SIG_CD_TEXT && !r.Text().empty()) s += "[" + r.Text() + "]";
    return s;
  }
  NOTEID home_ = 0;
};

TEST_F(WikiMatchTest, TitlesLinkAndMissingTitlesCompose) {
  auto recs = Run({"((Home))", "((Home#top|start page))", "((Nowhere))"});
  const auto exports = All(recs, SIG_CD_LINKEXPORT2);
  ASSERT_EQ(exports.size(), 2u) << Joined(recs);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), home_, &oid, nullptr, nullptr), 0);
  for (const Rec* e : exports) EXPECT_EQ(std::memcmp(e->bytes.data() + 28, &oid, 16), 0);
  const auto names = All(recs, SIG_CD_IDNAME);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0]->IdText(1), "WikiLink");
  EXPECT_EQ(names[1]->IdText(3), "Home#top");
  EXPECT_EQ(std::string(exports[1]->bytes.begin() + 44, exports[1]->bytes.end()).substr(0, 9),
            std::string("Home\0top\0", 9));
  // The missing title: an action hotspot showing it, composing a Document and inserting it into Subject.
  const auto actions = Actions(recs);
  ASSERT_EQ(actions.size(), 1u) << Joined(recs);
  EXPECT_EQ(actions[0]->Formula(), "@Command([Compose]; \"\":\"" + db_->path() +
                                       "\"; \"Document\"); @Command([EditGoToField]; \"Subject\"); "
                                       "@Command([EditInsertText]; \"Nowhere\");");
  EXPECT_EQ(names.back()->IdText(1), "WikiLink");
  EXPECT_EQ(names.back()->IdText(3), "Nowhere");
  EXPECT_NE(Joined(recs).find("[Nowhere]"), std::string::npos);
  EXPECT_EQ(Joined(recs).find("(("), std::string::npos) << Joined(recs);
}

TEST_F(WikiMatchTest, ASecondRunGivesTheSameRecords) {
  auto first = Run({"((Home))", "((Nowhere))", "see ((Home#top|start page)) here"});
  auto second = Wiki(nullptr);
  ASSERT_EQ(first.size(), second.size()) << Joined(first) << " / " << Joined(second);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].bytes, second[i].bytes) << i;
  // A title that appeared since becomes a link on the next run.
  db_->Note().Text("Subject", "Nowhere").Save();
  auto third = Wiki(nullptr);
  EXPECT_EQ(All(third, SIG_CD_LINKEXPORT2).size(), 3u) << Joined(third);
  EXPECT_TRUE(Actions(third).empty());
}

TEST_F(WikiMatchTest, TagsAndDelimiters) {
  struct Case {
    const char* properties;
    std::initializer_list<const char*> spans;
    size_t links, actions;
  };
  const Case cases[] = {
      {"Tag=wiki2:", {"((wiki2:Home))", "((Home))", "((wiki2:Gone))"}, 1, 1},
      {"WikiDelimiters=[[]]", {"[[Home]]", "((Home))"}, 1, 0},
      {"WikiDelimiters=[[]", {"[[Home]]", "((Home))"}, 1, 0},    // three characters: the defaults
      {"WikiDelimiters=[[]]]", {"[[Home]]", "((Other))"}, 1, 0}, // five characters: the defaults
  };
  for (const Case& c : cases) {
    auto recs = Run(c.spans, c.properties);
    EXPECT_EQ(All(recs, SIG_CD_LINKEXPORT2).size(), c.links) << c.properties << " " << Joined(recs);
    EXPECT_EQ(Actions(recs).size(), c.actions) << c.properties << " " << Joined(recs);
  }
  // A run with the tag turns back only its own links, an untagged run only the untagged ones.
  NewItem({"((wiki2:Home))", "((Home))"});
  auto tagged = Wiki("Tag=wiki2");
  EXPECT_EQ(All(tagged, SIG_CD_LINKEXPORT2).size(), 1u) << Joined(tagged);
  EXPECT_NE(Joined(tagged).find("[((Home))]"), std::string::npos) << Joined(tagged);
  auto both = Wiki(nullptr);
  EXPECT_EQ(All(both, SIG_CD_LINKEXPORT2).size(), 2u) << Joined(both);
  auto recs = Wiki("Tag=wiki2 ResolveTags=no");
  EXPECT_EQ(All(recs, SIG_CD_LINKEXPORT2).size(), 1u) << Joined(recs);
  EXPECT_NE(Joined(recs).find("[((wiki2:Home))]"), std::string::npos) << Joined(recs);
}

TEST_F(WikiMatchTest, OneWayAndResolveTags) {
  NewItem({"((Home))", "((Nowhere))"});
  auto made = Wiki(nullptr);
  ASSERT_EQ(Actions(made).size(), 1u);
  // ResolveTags=no turns the links and hotspots back into markup and resolves nothing.
  auto back = Wiki("ResolveTags=no");
  EXPECT_TRUE(All(back, SIG_CD_LINKEXPORT2).empty()) << Joined(back);
  EXPECT_TRUE(Actions(back).empty());
  EXPECT_EQ(Joined(back), "[((Home))][((Nowhere))]");
  // OneWayOnly=yes links what it finds and makes no compose hotspots; existing ones stay.
  auto oneWay = Wiki("OneWayOnly=yes");
  EXPECT_EQ(All(oneWay, SIG_CD_LINKEXPORT2).size(), 1u) << Joined(oneWay);
  EXPECT_TRUE(Actions(oneWay).empty());
  EXPECT_NE(Joined(oneWay).find("[((Nowhere))]"), std::string::npos);
  Wiki(nullptr);
  auto kept = Wiki("OneWayOnly=yes");
  EXPECT_EQ(Actions(kept).size(), 1u) << Joined(kept);
}

TEST_F(WikiMatchTest, ServersFormsAndOddTitles) {
  // "@DbName" opens the local database and stays unquoted in the formula; a stored Form names the form.
  NewItem({"((New page))"});
  NOTEHANDLE note = item_->note;
  ASSERT_EQ(NotesSetItemText(note, "Form", "Memo", 4), 0);
  auto recs = Wiki(nullptr, "@DbName");
  ASSERT_EQ(Actions(recs).size(), 1u);
  EXPECT_EQ(Actions(recs)[0]->Formula(), "@Command([Compose]; @DbName; \"Memo\"); @Command([EditGoToField]; "
                                         "\"Subject\"); @Command([EditInsertText]; \"New page\");");
  // A title with a quotation mark, a back slash and an apostrophe compiles and inserts itself exactly.
  const std::string odd = "It's \"a\\b\"";
  const std::string span = "((" + odd + "))";
  auto oddRecs = Run({span.c_str()}, "Form=Page");
  ASSERT_EQ(Actions(oddRecs).size(), 1u) << Joined(oddRecs);
  const std::string formula = Actions(oddRecs)[0]->Formula();
  EXPECT_NE(formula.find("@Command([EditInsertText]; \"It's \\\"a\\\\b\\\"\");"), std::string::npos) << formula;
  EXPECT_NE(formula.find("\"Page\""), std::string::npos);
  EXPECT_EQ(All(oddRecs, SIG_CD_IDNAME).back()->IdText(3), odd);
  // A title whose formula would pass 1,024 characters, and a missing attachment, stay text.
  const std::string longSpan = "((" + std::string(1100, 'w') + "))";
  auto plain = Run({longSpan.c_str(), "((attach:c:\\files\\none.pdf))"});
  EXPECT_NE(Joined(plain).find("[" + longSpan + "]"), std::string::npos);
  EXPECT_TRUE(Actions(plain).empty()) << Joined(plain);
  EXPECT_NE(Joined(plain).find("[((attach:c:\\files\\none.pdf))]"), std::string::npos) << Joined(plain);
}

// Spans in right-to-left runs (CDBIDI_TEXT) resolve as in CDTEXT runs: each item with its runs of either kind ('@'),
// saved and read back, gives the same records of that kind; a link keeps its span's kind, the pieces around it
// theirs. A compose hotspot's title is new text, plain. (The empty plain run an item may end with is left out.)
TEST_F(WikiMatchTest, SpansInRightToLeftRunsResolve) {
  db_->Note().Text("Subject", testkit::LmbcsOf("בית")).Save();
  const struct {
    const char* item;
    const char* want;
  } cases[] = {
      {"@'((בית))'", "< < [@ @'בית' c @] >"},
      {"@'ראה ((Home)) כאן'", "@'ראה ' < < [@ @'Home' c @] > @' כאן'"},
      {"t'see ' b'((בית))' | b'((Other))' t' too'", "t'see ' < < [b b'בית' c b] > | < < [b b'Other' c b] > t' too'"},
      {"@'((חדש))'", "@'' < t'חדש' >"},
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    for (const auto& c : cases) {
      DropItem();
      MakeItem(BuildRunWords(KindWords(c.item, kind), kind));
      const std::vector<Rec> recs = Wiki(nullptr);
      EXPECT_EQ(DropClosingRun(RunWords(recs)), KindWords(c.want, kind)) << c.item << " kind " << kind;
      // A second run turns the links back into spans and makes them again (an empty run aside).
      auto solid = [](std::string words) {
        for (const char* empty : {"t'' ", "b'' "})
          for (size_t at; (at = (words + " ").find(empty)) != std::string::npos;) words.erase(at, 4);
        return DropClosingRun(words);
      };
      EXPECT_EQ(solid(RunWords(Wiki(nullptr))), solid(RunWords(recs))) << "again: " << c.item << " kind " << kind;
      const testkit::StoredRender page =
          testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "XHTML 1.0", "");
      EXPECT_EQ(page.status, 0);
      EXPECT_TRUE(page.validation.valid) << page.validation.messages << page.text;
      if (kind == SIG_CD_BIDI_TEXT && c.item == cases[0].item) {  // the link's text in a right-to-left span
        const size_t link = page.text.find("<a ");
        const size_t rtl = page.text.find("direction:rtl", link);
        const size_t shown = page.text.find(">&#1489;&#1497;&#1514;</span></a>", link);
        EXPECT_NE(shown, std::string::npos) << page.text;
        EXPECT_LT(link, rtl) << page.text;
        EXPECT_LT(rtl, shown) << page.text;
      }
    }
  }
}

TEST_F(WikiMatchTest, SpansInsideTextBracketsResolve) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Begin(SIG_CD_TEXT).Text("((Home))").End(SIG_CD_TEXT);
  b.Paragraph().Begin(SIG_CD_TEXT).Text("plain").End(SIG_CD_TEXT);
  DropItem();
  MakeItem(b.Records());
  auto recs = Wiki(nullptr);
  EXPECT_EQ(All(recs, SIG_CD_LINKEXPORT2).size(), 1u) << Joined(recs);
  size_t begins = 0, ends = 0;
  for (const Rec& r : recs) {
    if (r.signature == SIG_CD_BEGIN && r.U16(4) == SIG_CD_TEXT) ++begins;
    if (r.signature == SIG_CD_END && r.U16(4) == SIG_CD_TEXT) ++ends;
  }
  EXPECT_EQ(begins, ends);
  EXPECT_GE(begins, 1u);  // the bracket of the plain run stays
  EXPECT_NE(Joined(recs).find("[plain]"), std::string::npos);
}

TEST_F(WikiMatchTest, ManySpansInOneItem) {
  // 60 spans, half of them titles the view lacks: every one is resolved once, and a second run keeps them.
  CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  for (int i = 0; i < 30; ++i) b.Paragraph().Text("((Home))").Text(" and ").Text("((Missing " + std::to_string(i) + "))");
  DropItem();
  MakeItem(b.Records());
  auto recs = Wiki(nullptr);
  EXPECT_EQ(All(recs, SIG_CD_LINKEXPORT2).size(), 30u);
  EXPECT_EQ(Actions(recs).size(), 30u);
  auto again = Wiki(nullptr);
  EXPECT_EQ(again.size(), recs.size());
}

TEST_F(WikiMatchTest, ArgumentsAreChecked) {
  NewItem({"((Home))"});
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->WikiMatching(nullptr, "", "Titles", "Subject", nullptr, nullptr), 20017);
  EXPECT_EQ(c->WikiMatching(nullptr, db_->path().c_str(), nullptr, "Subject", nullptr, nullptr), 20017);
  EXPECT_EQ(c->WikiMatching(nullptr, db_->path().c_str(), "Titles", "", nullptr, nullptr), 20017);
  for (const char* m : {"VEXIL: WikiMatching method passed an invalid database filepath.",
                        "VEXIL: WikiMatching method passed an invalid view name.",
                        "VEXIL: WikiMatching missing reference fieldname."})
    EXPECT_NE(std::find(Messages().begin(), Messages().end(), m), Messages().end()) << m;
  EXPECT_NE(c->WikiMatching(nullptr, "missing.nsf", "Titles", "Subject", nullptr, nullptr), 0);
  EXPECT_NE(c->WikiMatching(nullptr, db_->path().c_str(), "NoSuchView", "Subject", nullptr, nullptr), 0);
  Save();
  EXPECT_EQ(Joined(StoredRecords<Rec>()), "[((Home))]");
}

}  // namespace
}  // namespace wikimatch_test
}  // namespace enginetest
