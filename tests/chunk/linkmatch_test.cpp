// Link matching through the chunk and item methods: keys from the documents of a stored view, the matching modes,
// the sub-actions, the session cache and the messages, checked in the saved and reopened item.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>

#include "chunk/linkmatch.h"
#include "editing/engine_fixture.h"
#include "platform/formula/formula.h"
#include "platform/time/timedate.h"
#include "richtext/dbaccess.h"
#include "testkit/storedrender.h"
#include "testkit/viewbuilder.h"

namespace enginetest {
namespace {

using testkit::CdBuilder;

// A local time of 14 December 2026.
time_t LocalTime(int hour, int minute) {
  struct tm t {};
  // struct tm counts years from 1900 and months from 0, so 126 is 2026 and 11 is December.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = hour;
  t.tm_min = minute;
  // With -1 mktime works out itself whether daylight saving applies, so the hour passed in is the
  // hour on the local clock.
  t.tm_isdst = -1;
  return mktime(&t);
}

struct Rec : StoredRecord {};

class LinkMatchTest : public EngineTest {
 protected:
  void SetUp() override {
    // Must come first, as the view is made in the database the base fixture opens. The view "Keys"
    // is the one Link reads; tests that need another order or column make a view of their own.
    EngineTest::SetUp();
    testkit::MakeView(db_->handle(), "Keys", "Subject sorted");
  }
  void TearDown() override {
    // Takes back the time set by the cache test, so that it does not carry over into a later test.
    // Being in TearDown, it runs also after a failed ASSERT.
    HostSetCurrentTime(-1);
    EngineTest::TearDown();
  }
  NOTEID Doc(const char* subject, const char* url = nullptr) {
    auto n = db_->Note();
    n.Text("Subject", subject);
    // Without a url the document has no URL item at all, rather than an empty one.
    if (url != nullptr) n.Text("URL", url);
    return n.Save();
  }
  // One paragraph per text; the method runs on the chunk "Everything" of a fresh item; the saved records.
  std::vector<Rec> Run(std::initializer_list<const char*> texts, const std::function<NotesStatus(ZeltoRTChunk*)>& call,
                       NotesStatus expected = 0) {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (const char* t : texts) b.Paragraph().Text(t);
    // The previous item goes first, so that a test can call Run several times and each call starts
    // from the given texts only.
    DropItem();
    MakeItem(b.Records());
    chunk_ = Define("Everything");
    // An EXPECT, so the item is saved and its records are returned even when the status is not the
    // one expected. Tests of failing calls pass that status as the last argument.
    EXPECT_EQ(call(chunk_), expected);
    // Has to come before StoredRecords, which reads the item from the store: changes still only in
    // memory would not show.
    Save();
    return StoredRecords<Rec>();
  }
  // With the default code 2386 a match becomes a link: to the key's document when result is null,
  // otherwise to the URL that the result formula gives.
  NotesStatus Link(ZeltoRTChunk* c, const char* properties, uint16_t code = 2386, const char* result = nullptr,
                   const char* key = "Subject") {
    return c->LinkMatching(nullptr, db_->path().c_str(), "Keys", key, result, properties, code);
  }
  static std::vector<std::string> Texts(const std::vector<Rec>& recs) {
    std::vector<std::string> out;
    for (const Rec& r : recs)
      if (r.signature == SIG_CD_TEXT && !r.Text().empty()) out.push_back(r.Text());
    return out;
  }
  // The brackets show where runs were split: "Go Home now" with Home linked gives "[Go ][Home][
  // now]".
  static std::string Joined(const std::vector<Rec>& recs) {
    std::string s;
    for (const std::string& t : Texts(recs)) s += "[" + t + "]";
    return s;
  }
  static size_t Count(const std::vector<Rec>& recs, uint16_t signature) {
    return static_cast<size_t>(std::count_if(recs.begin(), recs.end(), [&](const Rec& r) {
      return r.signature == signature;
    }));
  }
  // The texts shown inside link hotspots (between a hotspot begin and its end).
  static std::vector<std::string> Linked(const std::vector<Rec>& recs) {
    std::vector<std::string> out;
    // A flag and not a depth: the first hotspot end closes it, even if hotspots are nested. A link
    // whose text is made of two runs gives two entries.
    bool in = false;
    for (const Rec& r : recs) {
      if (IsHotspotBeginSignature(r.signature)) in = true;
      else if (IsHotspotEndSignature(r.signature)) in = false;
      else if (in && r.signature == SIG_CD_TEXT) out.push_back(r.Text());
    }
    return out;
  }
  ZeltoRTChunk* chunk_ = nullptr;
};

// ---- keys ----

TEST_F(LinkMatchTest, KeysComeFromEveryValueOnceAndAreCut) {
  // One document with two values gives two keys, so both matches below must lead to this one note.
  const NOTEID fruit = db_->Note().TextList("Subject", {"Apple", "Banana"}).Save();
  const std::string long90 = std::string(85, 'q') + "wxyz ";  // 90 characters, cut to 80
  Doc(long90.c_str());
  // Apple and Banana link to the same document.
  auto recs = Run({"An Apple and a Banana."}, [&](ZeltoRTChunk* c) { return Link(c, nullptr); });
  EXPECT_EQ(Linked(recs), (std::vector<std::string>{"Apple", "Banana"})) << Joined(recs);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), fruit, &oid, nullptr, nullptr), 0);
  size_t toFruit = 0;
  // Bytes 28 to 43 of a document link hold the first 16 bytes of the document's originator ID, so
  // a record that agrees there leads to the fruit document.
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_LINKEXPORT2 && std::memcmp(r.bytes.data() + 28, &oid, 16) == 0) ++toFruit;
  EXPECT_EQ(toFruit, 2u);
  // The 90-character key matches its first 80 characters.
  const std::string text = std::string(80, 'q') + " tail";
  auto cut = Run({text.c_str()}, [&](ZeltoRTChunk* c) { return Link(c, "MatchText=Substr"); });
  EXPECT_EQ(Linked(cut), std::vector<std::string>{std::string(80, 'q')}) << Joined(cut);
}

TEST_F(LinkMatchTest, ADocumentListedTwiceGivesItsKeysOnce) {
  // A view sorted on a multiple-value column lists the Plum document once under "a" and once under
  // "b", so the key reader meets it twice.
  testkit::MakeView(db_->handle(), "Tags", "Tag multiple sorted");
  db_->Note().Text("Subject", "Plum").TextList("Tag", {"a", "b"}).Save();
  Run({"Plum Plum"}, [&](ZeltoRTChunk* c) {
    return c->KeywordMatching(nullptr, db_->path().c_str(), "Tags", "Subject", nullptr, nullptr);
  });
  EXPECT_STREQ(session_->shared_text, "Plum");
}

TEST_F(LinkMatchTest, MinimumLengthAndWordBoundaries) {
  for (const char* s : {"xy", "abc", "abcdef", "(par)", "plus+", "a12"}) Doc(s);
  struct Case {
    const char* properties;
    bool boundaries;
    std::set<std::string> keywords;
  };
  // With 0 even "xy" counts. 200 is taken as 3, which drops only "xy", while 100 is taken as it
  // stands and no key is that long. With word boundaries on, the keys that begin or end in a sign,
  // "(par)" and "plus+", drop out as well.
  const Case cases[] = {
      {"MinLength=0", false, {"xy", "abc", "abcdef", "(par)", "plus+", "a12"}},
      {"MinLength=200", false, {"abc", "abcdef", "(par)", "plus+", "a12"}},  // as 3
      {"MinLength=100", false, {}},                                          // keys are at most 80
      {nullptr, true, {"abc", "abcdef", "a12"}},
  };
  for (const Case& c : cases) {
    Run({"xy", "abc", "abcdef", "(par)", "plus+", "a12"}, [&](ZeltoRTChunk* chunk) {
      item_->cache_link_matching = 0;  // the options differ from call to call
      chunk->search_word_boundaries = c.boundaries ? 1 : 0;
      // The joined property string is a temporary. It lives until KeywordMatching has returned, so
      // passing its c_str() is allowed.
      return chunk->KeywordMatching(nullptr, db_->path().c_str(), "Keys", "Subject", nullptr,
                                    c.properties != nullptr ? (std::string(c.properties) + " MatchText=Substr").c_str()
                                                            : "MatchText=Substr");
    });
    std::set<std::string> got;
    std::string all = session_->shared_text;
    // Splits at the commas: for "abc,a12" the comma is at 3, the next part starts at 4, and no
    // further comma ends the loop. An empty result must give an empty set and not one empty
    // keyword, hence the first condition.
    for (size_t at = 0; !all.empty() && at != std::string::npos;) {
      const size_t comma = all.find(',', at);
      got.insert(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      at = comma == std::string::npos ? comma : comma + 1;
    }
    EXPECT_EQ(got, c.keywords) << (c.properties ? c.properties : "boundaries") << ": " << all;
  }
}

TEST_F(LinkMatchTest, KeysPastTheTableAreNotStored) {
  // 1,000 documents of 20 keys each: 20,000 keys, of which the table takes 16,350.
  testkit::MakeView(db_->handle(), "Many", "Subject sorted");
  for (int d = 0; d < 1000; ++d) {
    char buffer[8];
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(db_->handle(), &note), 0);
    std::snprintf(buffer, sizeof buffer, "d%04d", d);
    ASSERT_EQ(NotesSetItemText(note, "Subject", buffer, 5), 0);
    for (int k = 0; k < 20; ++k) {
      // Document d holds the keys d*20 to d*20+19. Key 16350 is the eleventh of document 817, so
      // the table fills up in the middle of a document. The leading zeros keep the sorted view in
      // the order of the numbers.
      std::snprintf(buffer, sizeof buffer, "k%05d", d * 20 + k);
      ASSERT_EQ(NotesAppendTextListEntry(note, "Key", buffer, 6, 1), 0);
    }
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  auto recs = Run({"k00000 k16349 k16350 k19999"}, [&](ZeltoRTChunk* c) {
    // Caching is what keeps the key table in the session's globals after the call; without it
    // there would be no count to read below.
    item_->cache_link_matching = 1;
    return c->LinkMatching(nullptr, db_->path().c_str(), "Many", "Key", nullptr, nullptr, 2386);
  });
  EXPECT_EQ(session_->globals->linkmatch_count, 16350);
  // Keys are numbered from 0, so k16349 is the 16,350th and last one stored, and k16350 the first
  // one left out.
  EXPECT_EQ(Linked(recs), (std::vector<std::string>{"k00000", "k16349"})) << Joined(recs);
}

// ---- matching on saved items ----

TEST_F(LinkMatchTest, MatchModes) {
  Doc("anti");
  // This key is present in every case below although the texts are full of the letter, so any
  // match of a one-letter key would show up as an extra link.
  Doc("a");
  struct Case {
    const char* properties;
    const char* text;
    std::vector<std::string> linked;
  };
  // In "semantic" the key stands in the middle of the word, so Starts passes it by and takes
  // "antique". There only the four letters of the key are linked, unless ReplaceExtra widens the
  // link to the whole word. Ends works the same way from the other side: "semanti" ends in the
  // key.
  const Case cases[] = {
      {"MatchText=Starts", "semantic antique", {"anti"}},
      {"MatchText=Starts ReplaceExtra=Yes", "semantic antique", {"antique"}},
      {"MatchText=Starts", "semantic", {}},
      {nullptr, "anti antique", {"anti"}},
      {"MatchText=Ends", "semanti antique", {"anti"}},
      {"MatchText=Ends ReplaceExtra=Yes", "xsemanti", {"xsemanti"}},
      {"MatchText=Substr", "semantic", {"anti"}},
      {nullptr, "concatenate anti", {"anti"}},  // an earlier occurrence inside a word does not end the search
      {"MatchText=Substr", "a b a", {}},        // keys under 2 characters never match
  };
  for (const Case& c : cases) {
    auto recs = Run({c.text}, [&](ZeltoRTChunk* chunk) { return Link(chunk, c.properties); });
    EXPECT_EQ(Linked(recs), c.linked) << (c.properties ? c.properties : "words") << " / " << c.text << " "
                                      << Joined(recs);
    // The whole text is still there.
    std::string all;
    for (const std::string& t : Texts(recs)) all += t;
    EXPECT_EQ(all, c.text);
  }
}

// Keys match without regard to case in every script, as in ASCII (accents still count), and only as whole words
// whatever the script of the letters around them.
TEST_F(LinkMatchTest, KeysMatchInEitherCaseInEveryScript) {
  // The keys are converted to LMBCS, the character set of the stored text, and the texts below
  // likewise, so that both sides are compared in the same encoding.
  for (const char* key : {"Москва", "Éclair", "Αθηνα"}) Doc(testkit::LmbcsOf(key).c_str());
  const struct {
    const char* text;
    size_t linked;
  } cases[] = {{"в Москва сегодня", 1}, {"в МОСКВА и москва", 2}, {"un éclair ici", 1},
               {"un eclair ici", 0},    {"η ΑΘΗΝΑ σήμερα", 1},    {"η αθήνα σήμερα", 0},
               // A key inside a longer word of any script is no whole word.
               {"в Москвайск", 0},      {"éclairé", 0},           {"«Éclair»", 1}};
  for (const auto& c : cases) {
    const std::string text = testkit::LmbcsOf(c.text);
    auto recs = Run({text.c_str()}, [&](ZeltoRTChunk* chunk) { return Link(chunk, nullptr); });
    EXPECT_EQ(Linked(recs).size(), c.linked) << c.text << " " << Joined(recs);
    std::string all;
    for (const std::string& t : Texts(recs)) all += t;
    EXPECT_EQ(all, text);
  }
}

TEST_F(LinkMatchTest, AsciiKeysAreNoWholeWordsInsideWordsOfOtherLetters) {
  Doc("Zur");
  Doc("anti");
  // The ü after "Zur" and the é before or after "anti" are letters outside ASCII and make the key
  // part of a longer word. The hyphen is not a letter, so "anti-x" does hold the whole word
  // "anti".
  const struct {
    const char* text;
    size_t linked;
  } cases[] = {{"Zurück bitte", 0}, {"Zur Post", 1}, {"antiéducatif", 0}, {"éanti", 0}, {"anti-x", 1}};
  for (const auto& c : cases) {
    const std::string text = testkit::LmbcsOf(c.text);
    auto recs = Run({text.c_str()}, [&](ZeltoRTChunk* chunk) { return Link(chunk, nullptr); });
    EXPECT_EQ(Linked(recs).size(), c.linked) << c.text << " " << Joined(recs);
  }
}

TEST_F(LinkMatchTest, SingleMatchLinksTheFirstOccurrenceOnly) {
  Doc("Home");
  auto all = Run({"Home and Home", "Home"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr); });
  EXPECT_EQ(Linked(all).size(), 3u) << Joined(all);
  // The limit holds for the whole chunk and not per paragraph: three occurrences in two paragraphs
  // give one link.
  auto one = Run({"Home and Home", "Home"}, [&](ZeltoRTChunk* c) { return Link(c, "SingleMatch=Yes"); });
  EXPECT_EQ(Linked(one).size(), 1u) << Joined(one);
}

TEST_F(LinkMatchTest, DocumentLinksAndURLLinks) {
  // The document has a URL item, yet the first run below gives no result formula and so must make
  // a document link. The item is used only when the formula asks for it.
  const NOTEID home = Doc("Home", "https://example.org/home");
  auto recs = Run({"Go Home now"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr); });
  ASSERT_EQ(Count(recs, SIG_CD_LINKEXPORT2), 1u) << Joined(recs);
  // Dereferenced without a test for the end, which the ASSERT above allows: exactly one such
  // record exists.
  const Rec& link = *std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.signature == SIG_CD_LINKEXPORT2; });
  NotesReplicaInfo replica{};
  ASSERT_EQ(NotesGetReplicaInfo(db_->handle(), &replica), 0);
  // After the first 4 bytes a document link holds three IDs in a row: the database replica at 4 (8
  // bytes), the view at 12 and the document at 28 (16 bytes each).
  EXPECT_EQ(std::memcmp(link.bytes.data() + 4, &replica.ID, 8), 0);
  NOTEID viewId = 0;
  ASSERT_EQ(NotesFindDesignNote(db_->handle(), "Keys", 8, &viewId), 0);
  ORIGINATORID viewOid{}, homeOid{};
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), viewId, &viewOid, nullptr, nullptr), 0);
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), home, &homeOid, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(link.bytes.data() + 12, &viewOid, 16), 0);
  EXPECT_EQ(std::memcmp(link.bytes.data() + 28, &homeOid, 16), 0);
  EXPECT_EQ(Joined(recs), "[Go ][Home][ now]");
  // With a result formula, a URL link to its value.
  auto url = Run({"Go Home now"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 2386, "URL"); });
  EXPECT_EQ(Count(url, SIG_CD_LINKEXPORT2), 0u);
  bool found = false;
  for (const Rec& r : url)
    if (r.signature == SIG_CD_HREF) {
      // The address is stored inside the record among other data, so the record is searched as
      // plain bytes.
      const std::string bytes(r.bytes.begin(), r.bytes.end());
      found = found || bytes.find("https://example.org/home") != std::string::npos;
    }
  EXPECT_TRUE(found) << Joined(url);
  EXPECT_EQ(Linked(url), std::vector<std::string>{"Home"});
}

TEST_F(LinkMatchTest, TwitterHandlesOnlyOfPlainCharacters) {
  SetIni("VamoConnect", "Twitter");
  db_->Note().Text("Subject", "Ann").Text("URL", "https://example.org/ann").Text("TwitterID", "ann_1").Save();
  db_->Note().Text("Subject", "Bob").Text("URL", "https://example.org/bob")
      .Text("TwitterID", "x' HTMLOther='onclick=alert(1)").Save();
  auto recs = Run({"Ann", "Bob"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 2386, "URL"); });
  std::string all;
  for (const Rec& r : recs) all.append(r.bytes.begin(), r.bytes.end());
  EXPECT_NE(all.find("ann_1"), std::string::npos);
  EXPECT_NE(all.find("twitter-anywhere-user"), std::string::npos);
  // Ann's handle consists of letters, a digit and an underscore and reaches the link. Bob's holds
  // quotes, blanks and parentheses and is left out entirely, but his name is still linked to his
  // URL, as the next check shows.
  EXPECT_EQ(all.find("onclick"), std::string::npos);
  EXPECT_EQ(Linked(recs), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(LinkMatchTest, ResultsAfterBeforeInPlaceHighlightedAndPopups) {
  Doc("Home");
  struct Case {
    uint16_t code;
    const char* result;
    const char* joined;
  };
  // The result is a formula, so a literal text needs its own quotes inside the string. The codes
  // differ in where it goes: 2801 after the match, 2803 before it, 2806 and 2802 in its place.
  // With no result the matched text itself is inserted.
  const Case cases[] = {
      {2801, "\"<h>\"", "[Go ][Home][<h>][ now]"},
      {2803, "\"<h>\"", "[Go ][<h>][Home][ now]"},
      {2806, "\"<h>\"", "[Go ][<h>][ now]"},
      {2802, "\"<h>\"", "[Go ][<h>][ now]"},
      {2801, nullptr, "[Go ][Home][Home][ now]"},  // the match is not matched again
  };
  for (const Case& c : cases) {
    auto recs = Run({"Go Home now"}, [&](ZeltoRTChunk* ch) { return Link(ch, nullptr, c.code, c.result); });
    EXPECT_EQ(Joined(recs), c.joined) << c.code;
    if (c.code == 2802) {
      const Rec& h = *std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.Text() == "<h>"; });
      const Rec& g = *std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.Text() == "Go "; });
      // The font of a text run is stored at byte 4, behind the record header. The run "Go " was
      // not touched, so its font serves as the one to differ from.
      EXPECT_NE(le::U32(h.bytes.data(), 4), le::U32(g.bytes.data(), 4));  // the highlight font
    }
  }
  // A pop-up shows the result.
  auto popup = Run({"Go Home now"}, [&](ZeltoRTChunk* ch) { return Link(ch, nullptr, 2805, "\"tip\""); });
  // The matched word stays on the page as the hotspot's text. The tip must be in the hotspot's
  // begin record and not among the text runs.
  EXPECT_EQ(Linked(popup), std::vector<std::string>{"Home"}) << Joined(popup);
  bool tip = false;
  for (const Rec& r : popup)
    if (IsHotspotBeginSignature(r.signature)) tip = tip || std::string(r.bytes.begin(), r.bytes.end()).find("tip") != std::string::npos;
  EXPECT_TRUE(tip);
}

// A result naming a rich-text item of the key's document: that item's records come in at the match.
TEST_F(LinkMatchTest, ResultsNamingAnItemBringItsRichText) {
  const std::vector<uint8_t> body = CdBuilder().Paragraph().Text("rich").Records();
  // The string_view only points into body, which therefore has to live until Save has returned.
  db_->Note().Text("Subject", "Home").RichText("Body", std::string_view(reinterpret_cast<const char*>(body.data()),
                                                                        body.size())).Save();
  struct Case {
    uint16_t code;
    const char* joined;
  };
  for (const Case& c : {Case{2801, "[Go ][Home][rich][ now]"}, Case{2803, "[Go ][rich][Home][ now]"},
                        Case{2806, "[Go ][rich][ now]"}}) {
    // Without inner quotes "Body" names an item, in contrast to the quoted literals of the test
    // before.
    auto recs = Run({"Go Home now"}, [&](ZeltoRTChunk* ch) { return Link(ch, nullptr, c.code, "Body"); });
    EXPECT_EQ(Joined(recs), c.joined) << c.code;
  }
  // An item the key's document does not have brings nothing.
  auto none = Run({"Go Home now"}, [&](ZeltoRTChunk* ch) { return Link(ch, nullptr, 2806, "Missing"); });
  // The match is still replaced, only by nothing, so "Home" is gone while the text on both sides
  // stays.
  EXPECT_EQ(Joined(none), "[Go ][ now]");
}

TEST_F(LinkMatchTest, BracketsAroundASplitRunAreReplayedAroundEachPiece) {
  Doc("Home");
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Begin(SIG_CD_TEXT).Text("Go Home now").End(SIG_CD_TEXT);
  b.Paragraph().Text("tail");
  DropItem();
  MakeItem(b.Records());
  EXPECT_EQ(Link(Define("Everything"), nullptr), 0);
  Save();
  const auto recs = StoredRecords<Rec>();
  std::string shape;
  for (const Rec& r : recs) {
    // Begin and end records name the signature of the record they enclose at byte 4. Only brackets
    // of text runs are drawn; colour brackets and other records are left out of the shape.
    if (r.signature == SIG_CD_BEGIN && le::U16(r.bytes.data(), 4) == SIG_CD_TEXT) shape += "{";
    else if (r.signature == SIG_CD_END && le::U16(r.bytes.data(), 4) == SIG_CD_TEXT) shape += "}";
    else if (r.signature == SIG_CD_TEXT) shape += "[" + r.Text() + "]";
    else if (r.signature == SIG_CD_LINKEXPORT2) shape += "L";
  }
  // The one bracket pair of the run becomes three, one for each piece. The link opens before the
  // bracket of its text and closes after it, so the two stay properly nested. "tail" had no
  // bracket and gets none.
  EXPECT_EQ(shape, "{[Go ]}L{[Home]}{[ now]}[tail]");  // the link text keeps its bracket too
}

TEST_F(LinkMatchTest, DelimitedSpansOnlyWithTheOption) {
  Doc("Home");
  auto plain = Run({"Home", "[[Home]] x"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr); });
  EXPECT_EQ(Linked(plain).size(), 2u) << Joined(plain);
  // With the option only a key between the delimiters is linked and the delimiters vanish from the
  // text. The plain "Home" of the first paragraph is left alone, while without the option both
  // were linked.
  auto spans = Run({"Home", "see [[Home]] x"}, [&](ZeltoRTChunk* c) { return Link(c, "WikiDelimiters=[[]]"); });
  EXPECT_EQ(Linked(spans), std::vector<std::string>{"Home"}) << Joined(spans);
  EXPECT_EQ(Joined(spans), "[Home][see ][Home][ x]");
}

TEST_F(LinkMatchTest, KeywordMatchingCollectsAndLeavesTheNoteAlone) {
  Doc("Apple");
  Doc("Pear");
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Text("Pear and Apple, Pear");
  DropItem();
  MakeItem(b.Records());
  const std::vector<Bytes> original = StoredValues();
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->KeywordMatching(nullptr, db_->path().c_str(), "Keys", "Subject", nullptr, nullptr), 0);
  // The text has Pear first and twice, yet each keyword is listed once and Apple comes first, so
  // the list does not follow the order of the text.
  EXPECT_STREQ(session_->shared_text, "Apple,Pear");
  EXPECT_EQ(c->KeywordMatching(nullptr, db_->path().c_str(), "Keys", "Subject", nullptr, "Separator=';'"), 0);
  EXPECT_STREQ(session_->shared_text, "Apple;Pear");
  Save();
  // Compares the raw stored values after a save, so that even a change that leaves the text the
  // same would be noticed.
  EXPECT_EQ(StoredValues(), original);
}

TEST_F(LinkMatchTest, KeywordResultsStopAtTheBufferEnd) {
  for (int i = 0; i < 20; ++i) {
    char s[8];
    std::snprintf(s, sizeof s, "kw%02d", i);
    // With a result formula the list holds results instead of keywords. Twenty of 3,500
    // characters, each followed by a comma, would take about 70,000 and cannot all fit.
    db_->Note().Text("Subject", s).Text("Long", std::string(3500, static_cast<char>('a' + i))).Save();
  }
  std::string text;
  for (int i = 0; i < 20; ++i) {
    char s[8];
    std::snprintf(s, sizeof s, "kw%02d ", i);
    text += s;
  }
  Run({text.c_str()}, [&](ZeltoRTChunk* c) {
    return c->KeywordMatching(nullptr, db_->path().c_str(), "Keys", "Subject", "Long", nullptr);
  });
  const size_t length = std::strlen(session_->shared_text);
  EXPECT_LE(length, 65341u);
  // The list has to stop at a full buffer and not long before: 64,906 less one result and its
  // comma is 61,405. Eighteen whole results, about 63,000 characters, lie within both bounds,
  // while nineteen would exceed the upper one.
  EXPECT_GE(length, 64906u - 3501u);
  EXPECT_EQ(session_->text_length, length);
  EXPECT_EQ(std::string(session_->shared_text).substr(0, 3501), std::string(3500, 'a') + ",");
}

// ---- the cache ----

TEST_F(LinkMatchTest, CacheServesOneMoreCallInTheSameHour) {
  Doc("Apple");
  // Adds a document keyed `added`, then collects the keywords of a text holding every key.
  auto keywordsAfterAdding = [&](const char* added, bool cache) {
    // The document is added before the call, so a key missing from the answer shows that the keys
    // came from the cache and not from the view.
    if (added != nullptr) Doc(added);
    Run({"Apple Date Fig Kiwi Lime Pear Plum"}, [&](ZeltoRTChunk* c) {
      item_->cache_link_matching = cache ? 1 : 0;
      return c->KeywordMatching(nullptr, db_->path().c_str(), "Keys", "Subject", nullptr, nullptr);
    });
    return std::string(session_->shared_text);
  };
  HostSetCurrentTime(LocalTime(10, 20));
  EXPECT_EQ(keywordsAfterAdding("Pear", true), "Apple,Pear");           // reads the view
  HostSetCurrentTime(LocalTime(10, 40));
  EXPECT_EQ(keywordsAfterAdding("Plum", true), "Apple,Pear");           // the cached keys
  // Still the same hour, but the cached keys were used up by the call before. This one reads the
  // view and finds both Plum and Fig.
  EXPECT_EQ(keywordsAfterAdding("Fig", true), "Apple,Fig,Pear,Plum");   // reads again
  HostSetCurrentTime(LocalTime(10, 50));
  EXPECT_EQ(keywordsAfterAdding("Date", true), "Apple,Fig,Pear,Plum");  // cached
  HostSetCurrentTime(LocalTime(10, 59));
  // The call at 10:50 used the cache, so this one has to read again, and it keeps new keys for one
  // more call.
  EXPECT_EQ(keywordsAfterAdding(nullptr, true), "Apple,Date,Fig,Pear,Plum");  // reads at 10:59
  HostSetCurrentTime(LocalTime(11, 0));
  // The keys kept at 10:59 have not been used and are one minute old, but the clock hour has
  // changed. What counts is the hour on the clock and not the time passed.
  EXPECT_EQ(keywordsAfterAdding("Kiwi", true), "Apple,Date,Fig,Kiwi,Pear,Plum");  // and at 11:00
  // Without caching every call reads.
  EXPECT_EQ(keywordsAfterAdding("Lime", false), "Apple,Date,Fig,Kiwi,Lime,Pear,Plum");
  Doc("Zeta");
  // Zeta is not in the text that is searched, so the answer stays as it was. The call serves to
  // show that the next line holds after repeated calls without caching.
  EXPECT_EQ(keywordsAfterAdding(nullptr, false), "Apple,Date,Fig,Kiwi,Lime,Pear,Plum");
  EXPECT_EQ(session_->globals->linkmatch, nullptr);  // nothing is kept
}

// ---- messages ----

TEST_F(LinkMatchTest, Messages) {
  Doc("Home");
  Run({"Home"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 9999); });
  // An empty key is refused before any matching, while the unknown code 9999 of the call above
  // gives no error.
  Run({"Home"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 9999, nullptr, ""); }, 20017);
  EXPECT_NE(std::find(Messages().begin(), Messages().end(), "VEXIL: LinkMatching missing reference fieldname."),
            Messages().end());
  Run({"Home"}, [&](ZeltoRTChunk* c) {
    return c->PopupMatching(nullptr, db_->path().c_str(), "", "Subject", nullptr, nullptr);
  }, 20017);
  EXPECT_NE(std::find(Messages().begin(), Messages().end(), "VEXIL: PopupMatching method passed an invalid view name."),
            Messages().end());
  // Drops the messages and log lines so far, so that the single log line counted below can only
  // come from the call that follows.
  ClearCaptures();
  Run({"Home"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 2386, nullptr, "@Left(Subject"); }, 20017);
  EXPECT_NE(std::find(Messages().begin(), Messages().end(), "Zelto: LinkMatching URL fieldname formula failed to compile."),
            Messages().end());
  EXPECT_EQ(CountLogStartingWith("Zelto: LinkMatching URL fieldname formula failed to compile.: "), 1u);
  // The same broken key formula as above, but the code decides which method the message names:
  // InsertMatching for 2803, LinkMatching for 2386. The status is 20017 for both.
  Run({"Home"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 2803, nullptr, "@Left(Subject"); }, 20017);
  EXPECT_NE(std::find(Messages().begin(), Messages().end(),
                      "Zelto: InsertMatching result fieldname formula failed to compile."),
            Messages().end());
  // The item's form.
  ClearCaptures();
  Run({"Home"}, [&](ZeltoRTChunk*) {
    // The item's form takes no chunk argument, so the default chunk is set up first, on the fresh
    // item that Run has just made.
    item_->default_chunk = item_->DefineChunk("Everything");
    return item_->LinkMatching(nullptr, db_->path().c_str(), "Keys", "@Left(", nullptr, nullptr, 2386);
  }, 20017);
  EXPECT_NE(std::find(Messages().begin(), Messages().end(), "VEXIL: LinkMatching URL fieldname formula failed to compile."),
            Messages().end());
  EXPECT_EQ(CountLogStartingWith("VEXIL: : "), 1u);
  // A properties formula that does not compile.
  Run({"Home"}, [&](ZeltoRTChunk* c) { return Link(c, "@If("); }, 20014);
  EXPECT_NE(std::find(Messages().begin(), Messages().end(), "VEXIL: LinkMatching properties formula failed to compile."),
            Messages().end());
  // A result formula that does not compile gives 20014, like a properties formula, whereas a bad
  // key formula gives 20017.
  Run({"Home"}, [&](ZeltoRTChunk* c) { return Link(c, nullptr, 2386, "@If("); }, 20014);
}

// Right-to-left runs (CDBIDI_TEXT, as the HTML import writes dir=rtl text) are matched as CDTEXT runs are: each item
// is run with its runs of either kind ('@'), saved and read back, and gives the same records of that kind. Keys in
// Hebrew, Arabic and Latin; a key at a run's start and end, amid other scripts, split over two runs, in a coloured
// run, and runs of both kinds side by side (each piece keeps its own kind).
TEST_F(LinkMatchTest, RightToLeftRunsAreMatchedAndKeepTheirKind) {
  Doc(testkit::LmbcsOf("שלום").c_str());
  Doc(testkit::LmbcsOf("مرحبا").c_str());
  Doc("Hello");
  // A link's text is in the link font (blue: a colour bracket) and of its run's kind. (The empty plain run that an
  // item may end with is left out.)
  const struct {
    // In both columns '@' is a run of the kind under test, t a plain run and b a right-to-left
    // one; < > is a link and [ c ] a colour bracket. A key split over two runs, as in the fourth
    // case, is not matched.
    const char* item;
    const char* want;
  } cases[] = {
      {"@'שלום עולם'", "< [@ @'שלום' c @] > @' עולם'"},
      {"@'قال مرحبا'", "@'قال ' < [@ @'مرحبا' c @] >"},
      {"@'Hello, שלום!'", "< [@ @'Hello' c @] > @', ' < [@ @'שלום' c @] > @'!'"},
      {"@'של' @'ום'", "@'של' @'ום'"},
      {"[@ @'אמר שלום לכם' c @]", "[@ @'אמר ' c @] < [@ @'שלום' c @] > [@ @' לכם' c @]"},
      {"t'Hello ' b'مرحبا'", "< [t t'Hello' c t] > t' ' < [b b'مرحبا' c b] >"},
      {"b'שלום ' | t'Hello'", "< [b b'שלום' c b] > b' ' | < [t t'Hello' c t] >"},
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    for (const auto& c : cases) {
      DropItem();
      MakeItem(BuildRunWords(KindWords(c.item, kind), kind));
      chunk_ = Define("Everything");
      EXPECT_EQ(Link(chunk_, nullptr), 0);
      Save();
      const std::vector<Rec> recs = StoredRecords<Rec>();
      EXPECT_EQ(DropClosingRun(RunWords(recs)), KindWords(c.want, kind)) << c.item << " kind " << kind;
      // The page shows each link, a right-to-left one in a right-to-left span inside it, and is valid XHTML.
      const testkit::StoredRender page =
          testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "XHTML 1.0", "");
      EXPECT_EQ(page.status, 0);
      EXPECT_TRUE(page.validation.valid) << page.validation.messages << page.text;
      // Direction is looked for only where the runs are right-to-left; in the round with plain
      // runs the '@' text has none to show.
      if (kind == SIG_CD_BIDI_TEXT && c.item[0] == '@') {
        const size_t link = page.text.find("<a ");
        // The page writes the four Hebrew letters as numeric character references, so the key is
        // looked for in that form, directly followed by the ends of its span and link.
        const size_t shown = page.text.find(">&#1513;&#1500;&#1493;&#1501;</span></a>", link);  // the link's text
        const size_t rtl = page.text.find("direction:rtl", link);
        if (std::string(c.want).find("שלום' c @]") != std::string::npos) {
          EXPECT_LT(link, rtl) << page.text;
          EXPECT_LT(rtl, shown) << page.text;
          // Needed besides the comparison above: a text not found gives npos, the largest value,
          // which would pass as lying behind the direction.
          EXPECT_NE(shown, std::string::npos) << page.text;
        }
      }
    }
  }
}

// Linking every occurrence of a text (2385) in runs of either kind: the pieces and the link's text keep the run's kind.
TEST_F(LinkMatchTest, EveryOccurrenceLinksInRunsOfEitherKind) {
  const std::string shalom = testkit::LmbcsOf("שלום");
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    DropItem();
    MakeItem(BuildRunWords(KindWords("@'שלום, שלום עולם' | t'שלום'", kind), kind));
    chunk_ = Define("Everything");
    // A copy that may be written to, because the search text is passed as a plain char pointer.
    // Its length goes along separately, in bytes of LMBCS.
    std::string find = shalom;
    char url[] = "http://example.org/shalom";  // the link's target
    chunk_->event_strings[0] = url;
    chunk_->AlterRichText(2385, 0, static_cast<uint32_t>(find.size()), 0, 0, nullptr, find.data(), nullptr, nullptr);
    // The pointer leads to the local url array, which ends with this round of the loop, so it must
    // not stay in the chunk.
    chunk_->event_strings[0] = nullptr;
    EXPECT_EQ(chunk_->status, 0);
    Save();
    // All three occurrences are linked, two of them in one run, whose pieces between and after
    // stay unlinked. Unlike the links of LinkMatching above, these have no colour bracket around
    // their text.
    EXPECT_EQ(DropClosingRun(RunWords(StoredRecords<Rec>())),
              KindWords("< < @'שלום' > @', ' < < @'שלום' > @' עולם' | < < t'שלום' >", kind));
    const testkit::StoredRender page =
        testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "XHTML 1.0", "");
    EXPECT_EQ(page.status, 0);
    EXPECT_TRUE(page.validation.valid) << page.validation.messages << page.text;
    // Both sides are true or false together: the page must show a direction for right-to-left runs
    // and none for plain runs, though both hold the same Hebrew text.
    EXPECT_EQ(page.text.find("direction:rtl") != std::string::npos, kind == SIG_CD_BIDI_TEXT) << page.text;
  }
}

TEST_F(LinkMatchTest, ItemFormAndRegexMethods) {
  Doc("Home");
  auto recs = Run({"Home"}, [&](ZeltoRTChunk*) {
    item_->default_chunk = item_->DefineChunk("Everything");
    return item_->LinkMatching(nullptr, db_->path().c_str(), "Keys", "Subject", nullptr, nullptr, 2386);
  });
  EXPECT_EQ(Linked(recs), std::vector<std::string>{"Home"});
  const std::vector<Bytes> before = StoredValues();
  auto same = Run({"Home"}, [&](ZeltoRTChunk* c) {
    EXPECT_EQ(c->RegexLink("H.*", "a", "b", 2819), 0);
    EXPECT_EQ(c->RegexHighlight("H.*", "a", "b"), 0);
    EXPECT_EQ(c->RegexKeywords("H.*", "a", "b"), 0);
    EXPECT_EQ(c->RegexPopup("H.*", "a", "b"), 0);
    return c->RegexReplace("H.*", "a", "b");
  });
  EXPECT_EQ(Joined(same), "[Home]");
  EXPECT_EQ(Count(same, SIG_CD_LINKEXPORT2), 0u);
}

TEST_F(LinkMatchTest, ItemFormLeavesAMimeItemAlone) {
  Doc("Home");
  // The stored part contains the key "Home", so a method that did go through it would have
  // something to link.
  const NOTEID id = db_->Note().Raw("Body", TYPE_MIME_PART, std::string(20, '\0') + "Home page").Save();
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
  const std::vector<Bytes> before = testkit::ReadItemValues(note, "Body");
  ZeltoRTItem item(session_);
  ASSERT_EQ(item.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
  // Makes sure the item is really connected. Otherwise the 0 returned below could simply mean that
  // there was nothing to work on.
  ASSERT_EQ(item.connected, 1);
  EXPECT_EQ(item.LinkMatching(nullptr, db_->path().c_str(), "Keys", "Subject", nullptr, nullptr, 2386), 0);
  ASSERT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
  NotesCloseNote(note);
  // Opened again after the update, so that type and values are read from the stored note and not
  // from the one in memory.
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
  // The type is checked as well as the values, since turning the item into rich text would also
  // count as touching it.
  EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_MIME_PART);
  EXPECT_EQ(testkit::ReadItemValues(note, "Body"), before);
  NotesCloseNote(note);
}

}  // namespace
}  // namespace enginetest
