// Titles, categories and the order of a collection's documents, read back from the stored documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "session/itemtext.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"
#include "testkit/shell.h"

namespace {

using testkit::TestDb;

class CollectionTitles : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

std::vector<std::string> Titles(const ZeltoCollection& c) {
  std::vector<std::string> out;
  for (zelto_collection* e = c.first_entry; e != nullptr; e = e->next)
    out.push_back(e->TitleBlock() != nullptr ? e->TitleBlock()->title : "?");
  return out;
}

std::vector<std::string> Categories(const ZeltoCollection& c) {
  std::vector<std::string> out;
  for (CategoryNode* n = c.first_category; n != nullptr; n = n->next)
    out.push_back(std::string(n->category1) + (n->category2[0] != '\0' ? "/" + std::string(n->category2) : ""));
  return out;
}

std::string Lmbcs(LSXLsiSession* session, const std::string& utf8) {
  char buffer[1024] = {};
  const uint16_t n = TranslateToLMBCS(session, utf8.c_str(), static_cast<uint16_t>(utf8.size()), buffer,
                                      sizeof buffer, 171);
  return std::string(buffer, n);
}

std::string RunPython(const std::string& script, const std::string& file) {
  std::string out;
  if (FILE* p = testkit::Popen(("/usr/bin/python3 -c '" + script + "' " + file + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(CollectionTitles, TitlesCategoriesAndSortOrders) {
  TestDb db("titles.nsf");
  const std::string amp = std::string(59, 'x') + "&" + std::string(20, 'y');
  const std::string semi = std::string(61, 'x') + ";" + std::string(18, 'y');
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";  // e with acute accent, 40 times
  const std::string accents = Lmbcs(session_.get(), e40);
  std::string kanji;
  for (int i = 0; i < 30; ++i) kanji += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // three CJK characters
  const std::string cjk = Lmbcs(session_.get(), kanji);
  struct Doc {
    const char* subject;
    double num;
    const char* cat;
    const char* cat2;
  } docs[] = {{"b", 9, "9", "z"}, {"B", 10, "10", "y"}, {"a", 2.5, "", ""}, {"A", 1e20, "9", "x"}};
  for (const Doc& d : docs) {
    auto b = db.Note();
    b.Text("Subject", d.subject).Number("Num", d.num).Text("Long", amp).Text("Semi", semi).Text("Accents", accents).Text("Kanji", cjk);
    if (d.cat[0] != '\0') b.Text("Cat", d.cat).Text("Cat2", d.cat2);
    if (d.num == 9) b.TextList("Names", {"x", "y"});
    b.Save();
  }
  const std::string path = db.path();

  struct Case {
    const char* what;
    const char* title;
    const char* cat1;
    const char* options;
    std::vector<std::string> titles;
    std::vector<std::string> categories;
  } cases[] = {
      {"item list", "Names", nullptr, "Sort=No", {"x,y", "", "", ""}, {}},
      {"number formula", "(Num*1)", nullptr, "Sort=No", {"9", "10", "2.5", "1E+20"}, {}},
      {"numbers with an exponent", "(Num*1)", nullptr, "TitleSort=num", {"2.5", "9", "10", "1E+20"}, {}},
      {"text list formula", "@Explode(\"p q\")", nullptr, "Sort=No", {"p;q", "p;q", "p;q", "p;q"}, {}},
      {"date formula", "@Date(2026;12;15)", nullptr, "ISODate=2 Sort=No", {"2026-12-15", "2026-12-15",
                                                                            "2026-12-15", "2026-12-15"}, {}},
      {"escaped, cut before a reference", "Long", nullptr, "Sort=No", {std::string(59, 'x'), std::string(59, 'x'),
                                                                       std::string(59, 'x'), std::string(59, 'x')}, {}},
      {"a lone ';' is cut as any character", "Semi", nullptr, "Sort=No",
       {std::string(61, 'x') + ";", std::string(61, 'x') + ";", std::string(61, 'x') + ";",
        std::string(61, 'x') + ";"}, {}},
      {"ascending without case, stable", "Subject", nullptr, "", {"a", "A", "b", "B"}, {}},
      {"titles alike in their first 16 bytes", "@If(Num > 1000; \"same sixteen byt\"; \"same sixteen byt\" + Subject)",
       nullptr, "", {"same sixteen byt", "same sixteen byta", "same sixteen bytb", "same sixteen bytB"}, {}},
      {"the same, descending with case", "\"same sixteen byt\" + Subject", nullptr, "TitleSort=desc,case",
       {"same sixteen bytb", "same sixteen byta", "same sixteen bytB", "same sixteen bytA"}, {}},
      {"descending with case", "Subject", nullptr, "TitleSort='desc case' Cat2Sort=num", {"b", "a", "B", "A"}, {}},
      {"sorting off", "Subject", nullptr, "Sort=No", {"b", "B", "a", "A"}, {}},
      {"any value but Yes turns sorting off", "Subject", nullptr, "Sort=maybe", {"b", "B", "a", "A"}, {}},
      {"sorting on", "Subject", nullptr, "Sort=YES", {"a", "A", "b", "B"}, {}},
      {"a 'no' inside a word turns a key off", "Subject", nullptr, "TitleSort=nothing", {"b", "B", "a", "A"}, {}},
      {"categories as text, loose documents last", "Subject", "Cat", "", {"B", "A", "b", "a"}, {"10", "9", ""}},
      {"categories as numbers", "Subject", "Cat", "Cat1Sort=num", {"A", "b", "B", "a"}, {"9", "10", ""}},
      {"second category", "Subject", nullptr, "Category1=Cat Category2=Cat2 Cat1Sort=num Cat2Sort=desc",
       {"b", "A", "B", "a"}, {"9/z", "9/x", "10/y", ""}},
      {"category formula", "Subject", "@Left(Subject;1)", "Cat1Sort=case", {"A", "B", "a", "b"},
       {"A", "B", "a", "b"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", path.c_str(), "", ""), 4u);
    EXPECT_EQ(c.SortCollection(k.title, k.cat1, nullptr, k.options), 0);
    EXPECT_EQ(Titles(c), k.titles);
    EXPECT_EQ(Categories(c), k.categories);
    size_t n = 0;
    for (zelto_collection* e = c.first_entry; e != nullptr; e = e->next) ++n;
    EXPECT_EQ(n, 4u);  // every document stays in the list
    // A second call computes the values again, formulas included.
    EXPECT_EQ(c.SortCollection(k.title, k.cat1, nullptr, k.options), 0);
    EXPECT_EQ(Titles(c), k.titles);
  }

  // A later call makes the categories again: the ones no document has any more go, and without categories the
  // list is sorted as one.
  ZeltoCollection again(session_.get());
  ASSERT_EQ(again.AddByFormula("", path.c_str(), "", ""), 4u);
  ASSERT_EQ(again.SortCollection("Subject", "Cat", nullptr, ""), 0);
  EXPECT_EQ(Categories(again), (std::vector<std::string>{"10", "9", ""}));
  ASSERT_EQ(again.SortCollection("Subject", "@Left(Subject;1)", nullptr, "Cat1Sort=case"), 0);
  EXPECT_EQ(Categories(again), (std::vector<std::string>{"A", "B", "a", "b"}));
  ASSERT_EQ(again.SortCollection("Subject", nullptr, nullptr, ""), 0);
  EXPECT_EQ(Categories(again), std::vector<std::string>{});
  EXPECT_EQ(Titles(again), (std::vector<std::string>{"A", "a", "B", "b"}));  // stable: the order before

  // Translated titles: two-byte characters are never split, and the text decodes as strict UTF-8.
  ZeltoCollection utf(session_.get());
  ASSERT_EQ(utf.AddByFormula("", path.c_str(), "", ""), 4u);
  ASSERT_EQ(utf.SortCollection("Accents", nullptr, nullptr, "Charset=UTF-8 Sort=No"), 0);
  const std::string title = utf.first_entry->TitleBlock()->title;
  EXPECT_EQ(title.size(), 62u);
  const std::string file = WriteFile("title.txt", title);
  EXPECT_EQ(RunPython("import sys; t=open(sys.argv[1],\"rb\").read().decode(\"utf-8\",\"strict\"); "
                      "print(len(t), t==\"\\u00e9\"*31)",
                      file),
            "31 True\n");
  ASSERT_EQ(utf.SortCollection("Kanji", nullptr, nullptr, "Charset=utf-8 Sort=No"), 0);
  const std::string cjkTitle = utf.first_entry->TitleBlock()->title;
  EXPECT_EQ(cjkTitle, kanji.substr(0, 60));
  ASSERT_EQ(utf.SortCollection("Kanji", nullptr, nullptr, "Sort=No"), 0);  // references, none cut
  EXPECT_EQ(std::string(utf.first_entry->TitleBlock()->title), "&#26085;&#26412;&#35486;&#26085;&#26412;&#35486;&#26085;");
  // The XHTML charset escapes, and so does an absent one.
  ASSERT_EQ(utf.SortCollection("Accents", nullptr, nullptr, "Charset=XHTML Sort=No"), 0);
  EXPECT_EQ(std::string(utf.first_entry->TitleBlock()->title).substr(0, 12), "&#233;&#233;");
}

TEST_F(CollectionTitles, BlanksFallbacksFailuresAndKinds) {
  TestDb db("blanks.nsf");
  db.Note().Text("Other", "1").Save();
  db.Note().Text("Other", "2").Save();
  db.Note().Text("Title", "The title").Save();
  db.Note().Text("Subject", "A subject").Save();
  ZeltoCollection c(session_.get());
  EXPECT_EQ(c.SortCollection("Subject", nullptr, nullptr, ""), 1028);
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 4u);
  ASSERT_EQ(c.SetTitleAndCats("Missing", nullptr, nullptr, ""), 0);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"", "", "", ""}));
  ASSERT_EQ(c.SetTitleAndCats(nullptr, nullptr, nullptr, "Title=Missing AllowBlanks=no"), 0);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"Document 1", "Document 2", "The title", "A subject"}));

  // A formula that does not compile: the message, the status, no title changed.
  ClearCaptures();
  EXPECT_NE(c.SortCollection("@Left(Subject", nullptr, nullptr, ""), 0);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"Document 1", "Document 2", "The title", "A subject"}));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "VEXIL: Title formula '@Left(Subject' failed to compile.");
  EXPECT_NE(c.SortCollection("Subject", "@Left(Subject", nullptr, ""), 0);
  EXPECT_EQ(Messages().back(), "VEXIL: Category formula '@Left(Subject' failed to compile.");
  EXPECT_NE(c.SortCollection("Subject", "Subject", "\"x", ""), 0);
  EXPECT_EQ(Messages().back(), "VEXIL: Category 2 formula '\"x' failed to compile.");

  // Entries made without a title block get one; a document that cannot be reached keeps its title.
  EXPECT_EQ(c.first_entry->flags, kEntryDocument | kEntryHasTitleBlock);
  c.CloseAllDatabases();
  std::free(c.database_paths[0]);
  c.database_paths[0] = strdup("gone.nsf");
  c.database_ids[0].Innards[0] ^= 1;  // neither by path nor by replica id
  ASSERT_EQ(c.SortCollection("Other", nullptr, nullptr, "AllowBlanks=No"), 0);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"A subject", "Document 1", "Document 2", "The title"}));
}

// The first count code points of a UTF-8 text.
std::string FirstCodePoints(const std::string& utf8, size_t count) {
  size_t at = 0;
  for (; at < utf8.size() && count > 0; --count) {
    ++at;
    while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
  }
  return utf8.substr(0, at);
}

TEST_F(CollectionTitles, LongTitlesInEveryScriptAreCutAtWholeCharacters) {
  TestDb db("cuts.nsf");
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two stored units, one character
  struct Case {
    const char* what;
    std::string text;
    size_t kept;  // code points left by the cuts at 63 stored bytes and 62 bytes of UTF-8
  } cases[] = {
      {"Arabic", times("\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", 20), 21},
      {"CJK", times("\xE6\x97\xA5\xE6\x9C\xAC", 30), 20},
      {"emoji", times(emoji, 30), 10},
      {"emoji after one letter", "a" + times(emoji, 30), 11},
      {"emoji after two letters", "ab" + times(emoji, 30), 12},
      {"emoji after three letters", "abc" + times(emoji, 30), 13},
      {"combining marks", times("e\xCC\x81", 40), 31},
      {"euro sign across the cut", std::string(61, 'x') + "\xE2\x82\xAC" + std::string(10, 'y'), 61},
  };
  for (const Case& k : cases) db.Note().Text("Subject", Lmbcs(session_.get(), k.text)).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), std::size(cases));
  ASSERT_EQ(c.SortCollection("Subject", "Subject", nullptr, "Charset=UTF-8 Sort=No"), 0);
  std::string lines;
  zelto_collection* e = c.first_entry;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_NE(e, nullptr);
    const std::string expected = FirstCodePoints(k.text, k.kept);
    EXPECT_EQ(std::string(e->TitleBlock()->title), expected);
    ASSERT_NE(e->TitleBlock()->category, nullptr);
    EXPECT_EQ(std::string(e->TitleBlock()->category->category1), expected);
    lines += std::string(e->TitleBlock()->title) + "\n";
    e = e->next;
  }
  EXPECT_EQ(RunPython("import sys; t=open(sys.argv[1],\"rb\").read().decode(\"utf-8\",\"strict\"); "
                      "print(len(t.splitlines()), \"\\ufffd\" in t, \"?\" in t)",
                      WriteFile("cut-titles.txt", lines)),
            "8 False False\n");

  // Escaped for HTML, the same texts end with whole references, never half of a pair.
  ASSERT_EQ(c.SortCollection("Subject", nullptr, nullptr, "Sort=No"), 0);
  e = c.first_entry->next->next;
  EXPECT_EQ(std::string(e->TitleBlock()->title), times("&#128512;", 6));
  for (e = c.first_entry; e != nullptr; e = e->next) {
    const std::string title = e->TitleBlock()->title;
    EXPECT_EQ(title.find("&#55"), std::string::npos) << title;
    EXPECT_EQ(title.find('?'), std::string::npos) << title;
  }
}

}  // namespace

namespace {

TEST_F(CollectionTitles, OddInputsAndOtherScripts) {
  TestDb db("scripts.nsf");
  const char* subjects[] = {"Ёлка", "ёлка", "日本語", "Αθήνα", "plain"};
  for (const char* s : subjects) db.Note().Text("Subject", Lmbcs(session_.get(), s)).Save();
  testkit::MakeView(db.handle(), "BySubject", "Subject sorted", "", false);
  ZeltoCollection c(session_.get());
  // Missing arguments add nothing; odd option values are read as numbers as they stand.
  EXPECT_EQ(c.AddByView(nullptr, nullptr, "BySubject", nullptr, nullptr), 0u);
  EXPECT_EQ(c.AddByView(nullptr, db.path().c_str(), nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(c.AddByFTSearch("", db.path().c_str(), "", ""), 0u);
  EXPECT_EQ(c.AddDoc("", db.path().c_str(), "NT"), 0u);
  EXPECT_EQ(c.AddDoc("", db.path().c_str(), ""), 0u);
  EXPECT_EQ(c.AddByView("", db.path().c_str(), "BySubject", "ID:", nullptr), 0u);  // "ID:" alone is a key
  EXPECT_EQ(c.AddByView("", db.path().c_str(), "BySubject", "", "MaxToAdd=abc"), 0u);
  c.MaxToAdd = kCollectionNoLimit;
  // A key in another script finds its rows without regard to case.
  EXPECT_EQ(c.AddByView("", db.path().c_str(), "BySubject", Lmbcs(session_.get(), "ЁЛКА").c_str(), nullptr), 2u);
  EXPECT_EQ(c.AddByView("", db.path().c_str(), "BySubject", nullptr, nullptr), 3u);
  EXPECT_EQ(c.SortCollection(nullptr, nullptr, nullptr, nullptr), 0);  // no title: empty titles, order kept
  EXPECT_EQ(Titles(c), std::vector<std::string>(5, ""));
  ASSERT_EQ(c.SortCollection("Subject", nullptr, nullptr, "Charset=UTF-8 TitleSort=desc"), 0);
  std::vector<std::string> titles = Titles(c);
  EXPECT_EQ(titles.front(), "日本語");
  EXPECT_EQ(titles.back(), "plain");
  EXPECT_EQ(c.RenderFormHandle(nullptr, nullptr, nullptr, nullptr), NULLHANDLE);
  EXPECT_EQ(NextCollectionDocument(nullptr, 1, 1), nullptr);
  EXPECT_EQ(AllocEntryAux(nullptr), 0);
}

}  // namespace

namespace {

// Title, category 1 and category 2 of every entry, in list order.
std::vector<std::string> Values(const ZeltoCollection& c) {
  std::vector<std::string> out;
  for (zelto_collection* e = c.first_entry; e != nullptr; e = e->next) {
    const EntryTitleBlock* b = e->TitleBlock();
    std::string v = b->title;
    if (b->category != nullptr) v += std::string(" | ") + b->category->category1 + " | " + b->category->category2;
    out.push_back(v);
  }
  return out;
}

// Item titles and categories are read for all documents of a database at once; what that gives must be what
// opening each document gives (a formula among the three texts makes every document be opened): odd items,
// documents changed or deleted after gathering, duplicates, notes that are no documents, several databases, and
// collections that are a small part of their database as well as whole ones.
TEST_F(CollectionTitles, ItemTextsReadTogetherEqualEveryDocumentOpened) {
  TestDb db("together.nsf");
  TestDb other("together2.nsf");
  std::string record(8, '\0');  // a rich-text item with one text record
  le::PutU16(record.data(), 0, SIG_CD_TEXT);
  le::PutU16(record.data(), 2, 8 + 9);
  record += "rich text";
  std::string damaged(2, '\0');  // a text list whose lengths run past its value
  le::PutU16(damaged.data(), 0, 3);
  damaged += std::string("\x05\0\x09\0", 4) + "ab";
  std::vector<NOTEID> ids;
  ids.push_back(db.Note().TextList("Subject", {"x", "y, z"}).Save());
  ids.push_back(db.Note().Number("Subject", 2.5).Save());
  ids.push_back(db.Note().RichText("Subject", record).Save());
  ids.push_back(db.Note().Text("Subject", "not in the summary", 0).Save());
  ids.push_back(db.Note().Text("Subject", "first").Text("Subject", "second").Save());
  ids.push_back(db.Note().Text("subject", "lower-case name").Save());
  ids.push_back(db.Note().Text("Other", "no subject").Save());
  ids.push_back(db.Note().Text("Title", "a title").Text("Subject", "").Save());
  ids.push_back(db.Note().TextList("Title", {"t1", "t2"}).Save());
  ids.push_back(db.Note().Raw("Subject", TYPE_TEXT_LIST, damaged, kItemSummary).Save());
  ids.push_back(db.Note().Text("Subject", Lmbcs(session_.get(), "Ёлка & 日本語 <b>")).Save());
  ids.push_back(db.Note().Text("Subject", std::string("nul\0inside", 10)).Save());
  ids.push_back(db.Note().Text("Subject", "to be deleted").Save());
  ids.push_back(db.Note().Text("Subject", "to be changed").Save());
  const NOTEID form = db.Design(kNoteClassForm, "A form", "");
  for (int i = 0; i < 300; ++i) db.Note().Text("Subject", "filler " + std::to_string(i)).Save();
  other.Note().Text("Subject", "in the other database").Save();
  auto hex = [](NOTEID id) {
    char text[16];
    std::snprintf(text, sizeof text, "NT%08X", id);
    return std::string(text);
  };

  const char* options = "Sort=No AllowBlanks=No";
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    ZeltoCollection read(session_.get()), opened(session_.get());
    for (ZeltoCollection* c : {&read, &opened}) {
      if (variant == 0) {  // the whole database
        ASSERT_EQ(c->AddByFormula("", db.path().c_str(), "", ""), 314u);
      } else {  // a part of it: a few documents, one twice, a design note and another database
        for (NOTEID id : ids) ASSERT_EQ(c->AddDoc("", db.path().c_str(), hex(id).c_str()), 1u);
        ASSERT_EQ(c->AddDoc("", db.path().c_str(), hex(form).c_str()), 1u);
        if (variant == 2) {
          ASSERT_EQ(c->AddByFormula("", other.path().c_str(), "", ""), 1u);
          ASSERT_EQ(c->AddByFormula("", db.path().c_str(), "SELECT Subject = \"first\"", "SkipChecks=Yes"), 1u);
        }
      }
    }
    // Changed and deleted after the gathering.
    NOTEHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), ids[13], 0, &h), 0);
    ASSERT_EQ(NotesSetItemText(h, "Subject", "changed", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(h, 0), 0);
    NotesCloseNote(h);
    ASSERT_EQ(NotesDeleteNote(db.handle(), ids[12], 0), 0);

    ASSERT_EQ(read.SortCollection("Subject", "Subject", nullptr, options), 0);
    ASSERT_EQ(opened.SortCollection("Subject", "Subject", "\"\"", options), 0);  // the formula: every one opened
    const std::vector<std::string> got = Values(read);
    EXPECT_EQ(got, Values(opened));
    ASSERT_GE(got.size(), 15u);
    EXPECT_EQ(got[0], "x,y, z | x,y, z | ");
    EXPECT_EQ(got[2], "rich text | rich text | ");
    EXPECT_EQ(got[3], "not in the summary | not in the summary | ");
    EXPECT_EQ(got[4], "first | first | ");
    EXPECT_EQ(got[7], "a title");
    EXPECT_EQ(got[8], "t1");
    EXPECT_EQ(got[11], "nul | nul | ");
    EXPECT_EQ(got[12], "");  // deleted: passed over, keeps its empty title, in no category
    EXPECT_EQ(got[13], "changed | changed | ");
    // Numbers for untitled documents count the documents read, not the deleted one.
    EXPECT_EQ(got[6], "Document 7");
    if (variant == 2) {
      EXPECT_EQ(got[15], "in the other database | in the other database | ");
      EXPECT_EQ(got[16], "first | first | ");
    }
    ids[12] = db.Note().Text("Subject", "to be deleted").Save();  // another one to delete in the next variant
  }
}

}  // namespace
