// The collection object and its gathering: views (whole, by key, by thread, late-bound), full-text queries,
// formulas, single documents, ID tables and links, with their limits and messages; the database table; the
// render form; and the link-data event.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "editing/alterinfo.h"
#include "platform/idtable/idtable.h"
#include "platform/store/store_host.h"
#include "platform/view/view.h"
#include "render/hooks.h"
#include "render/hotspot.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"

namespace {

using testkit::TestDb;

// The originator ID opens with the same file and note halves that make up a UNID, so copying only
// its leading bytes gives the UNID. It needs just an open note handle, which is how callers get a
// UNID before the note is saved.
UNIVERSALNOTEID NoteUnid(NOTEHANDLE h) {
  ORIGINATORID oid{};
  NotesGetNoteHeader(h, kNoteFieldOriginatorId, &oid);
  UNIVERSALNOTEID u;
  std::memcpy(&u, &oid, sizeof u);
  return u;
}

// The high word of each half is printed before the low one, with leading zeros, so the result has
// 32 digits in the order AddDoc and SetRenderWithForm accept. The tests also compare these strings
// with 32 zeros to detect an unset UNID.
std::string UnidHex(const UNIVERSALNOTEID& u) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                u.Note.Innards[0]);
  return text;
}

bool SameUnid(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 1,000 documents: Subject "doc NNNN", Form Reply (every 4th) or Memo, Key k0..k19, Categories c0..c4, a Body
// with "budget" in every 10th, and responses (every 10th from 9 answers document i/2), with the views the
// gathering tests read.
struct Corpus {
  // Both vectors are indexed by document number: unids[7] and ids[7] belong to "doc 0007".
  std::vector<UNIVERSALNOTEID> unids;
  std::vector<NOTEID> ids;
};

// The expected totals in the tests follow from the modulo rules here. With the default 1000
// documents each Key has 50, each Category 200, Reply 250, Memo 750 and "budget" 100. Changing a
// rule changes those totals in several tests.
Corpus BuildCorpus(TestDb& db, int count = 1000) {
  Corpus c;
  for (int i = 0; i < count; ++i) {
    char subject[16];
    std::snprintf(subject, sizeof subject, "doc %04d", i);
    auto b = db.Note();
    b.Text("Subject", subject).Text("Form", i % 4 == 0 ? "Reply" : "Memo");
    b.Text("Key", "k" + std::to_string(i % 20)).Text("Categories", "c" + std::to_string(i % 5));
    b.Text("Body", i % 10 == 3 ? "the budget plan" : "notes");
    // The parent index i / 2 is below i, so its UNID is already in the list when the response is
    // built. For example, document 9 answers 4 and document 19 answers 9.
    if (i % 10 == 9) b.Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({c.unids[i / 2]}), kItemSummary);
    // The UNID is read from the builder's handle before Save is called, and both pushes happen
    // once per round, which keeps the two vectors in step.
    c.unids.push_back(NoteUnid(b.handle()));
    c.ids.push_back(b.Save());
  }
  const DBHANDLE h = db.handle();
  testkit::MakeView(h, "ByAll", "Subject sorted");
  // Key is the leading sorted column, which lets a key lookup find its rows. With 1000 documents
  // each key has 50 rows, sorted among themselves by Subject.
  testkit::MakeView(h, "ByKey", "Key sorted; Subject sorted", "", false);
  testkit::MakeView(h, "ByCat", "Categories categorized; Subject sorted", "SELECT Form = \"Reply\"", false);
  testkit::MakeView(h, "($All)", "Subject sorted", "", false);
  testkit::MakeView(h, "($InBox)", "Subject sorted", "SELECT Form = \"Memo\"", false);
  // The name is the same text that introduces a full-text query. Its 250 Reply documents differ in
  // number from the 100 that hold "budget", so the count tells whether the name was taken as a
  // view or as a query.
  testkit::MakeView(h, "FT:", "Subject sorted", "SELECT Form = \"Reply\"", false);
  // This name could pass for a selection formula. It holds only the 50 documents keyed k1, so a
  // run that treats the text as a view gives 50.
  testkit::MakeView(h, "SELECT plain", "Subject sorted", "SELECT Key = \"k1\"", false);
  testkit::MakeView(h, "Empty", "Subject sorted", "SELECT Form = \"None\"", false);
  return c;
}

class CollectionTest : public testkit::ZeltoTest {
 protected:
  // The hook is global and would otherwise reach into the next test. The session goes before the
  // base fixture is torn down, because deleting it also deletes collections still linked to it and
  // closes what they hold open.
  void TearDown() override {
    UserInterruptHook = nullptr;
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  // Whole messages are compared, so a longer message that merely contains the text does not count.
  // The log checks look for contained text instead.
  size_t MessagesWith(const std::string& text) const {
    size_t n = 0;
    for (const std::string& m : Messages()) n += m == text ? 1 : 0;
    return n;
  }
  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

// The UNIDs a collection's document entries stand for, in list order.
std::vector<UNIVERSALNOTEID> EntryUnids(ZeltoCollection& c) {
  std::vector<UNIVERSALNOTEID> out;
  // The second argument is 1 to begin the walk and 0 to go on from the entry given. Walking this
  // way rather than through e->next matters for late-bound entries, where a single list entry
  // yields many documents.
  for (zelto_collection* e = NextCollectionDocument(c.first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1))
    out.push_back(e->link.Note);
  return out;
}

TEST_F(CollectionTest, GatheringByViewFormulaQueryDocumentAndTable) {
  TestDb db("corpus.nsf");
  const Corpus corpus = BuildCorpus(db);
  const std::string path = db.path();
  // The same note id is written in two forms, bare hex digits and "NT" with eight padded digits,
  // to show that a thread key accepts either.
  char noteHex[24], prefixedHex[24];
  std::snprintf(noteHex, sizeof noteHex, "%X", corpus.ids[4]);
  std::snprintf(prefixedHex, sizeof prefixedHex, "NT%08X", corpus.ids[4]);

  struct Row {
    const char* what;
    // A plain function pointer can take only lambdas without captures, so whatever a row needs
    // comes through the parameters or through static variables.
    unsigned long (*run)(ZeltoCollection&, const std::string& db, const Corpus& corpus);
    // The number is checked three ways for a fresh collection: as the return value, as
    // document_count and as the length of the walk.
    unsigned long added;
    const char* message;  // a host message the run must show ("" none)
  };
  // Static storage lets the captureless lambdas in the table name these strings. They are assigned
  // below, before any row runs.
  static std::string thread, threadPrefixed, unidText, idText;
  thread = std::string("ID:") + noteHex;
  threadPrefixed = std::string("ID:") + prefixedHex;
  unidText = UnidHex(corpus.unids[7]);
  idText = noteHex;
  const Row rows[] = {
      {"whole view", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByView("", d.c_str(), "ByAll", "", ""); }, 1000, ""},
      {"by key", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         // The key is given as "K3" while the documents hold "k3", so the 50 rows also show that
         // case does not matter in a key lookup.
         return c.AddByView("", d.c_str(), "ByKey", "K3", ""); }, 50, ""},
      {"key without rows", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         // A key that matches nothing is an ordinary empty result, unlike a view that cannot be
         // found, which shows a message.
         return c.AddByView("", d.c_str(), "ByKey", "k99", ""); }, 0, ""},
      {"thread", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByView("", d.c_str(), "ByAll", thread.c_str(), ""); }, 8, ""},
      {"thread, prefixed id", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByView("", d.c_str(), "ByAll", threadPrefixed.c_str(), ""); }, 8, ""},
      {"full text, key ignored", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         // The "budget" documents are those with i % 10 == 3, keyed k3 or k13. If the key k3 were
         // applied, only 50 of the 100 would be added.
         return c.AddByView("", d.c_str(), "FT:budget", "k3", ""); }, 100, ""},
      {"FT: alone is a view", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByView("", d.c_str(), "FT:", "", ""); }, 250, ""},
      {"All Documents", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         // No view carries this name, yet all 1000 documents are still gathered. The message text
         // is a marker: the loop below recognises it and checks the log instead of the shown
         // messages.
         return c.AddByView("", d.c_str(), "All Documents", "", ""); }, 1000, "Zelto: View 'x' not found"},
      {"inbox", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         // The short name reaches the "($InBox)" view, whose Memo selection holds 750 of the 1000
         // documents.
         return c.AddByView("", d.c_str(), "inbox", "", ""); }, 750, ""},
      {"missing view", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByView("", d.c_str(), "Nope", "", ""); }, 0, "Zelto: View 'Nope' not found"},
      {"FTSearch", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByFTSearch("", d.c_str(), "budget", ""); }, 100, ""},
      {"empty formula", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByFormula("", d.c_str(), "", ""); }, 1000, ""},
      {"formula", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByFormula("", d.c_str(), "SELECT Form = \"Memo\"", ""); }, 750, ""},
      {"SELECT plain is a view", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         // Though it is passed as a formula, the text names a view, and the view's 50 documents
         // are what is added.
         return c.AddByFormula("", d.c_str(), "SELECT plain", ""); }, 50, ""},
      {"bad formula", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddByFormula("", d.c_str(), "SELECT Form = (", ""); }, 0,
       "Zelto: Selection formula 'SELECT Form = (' does not compile"},
      {"document by UNID", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddDoc("", d.c_str(), unidText.c_str()); }, 1, ""},
      {"document by note id", [](ZeltoCollection& c, const std::string& d, const Corpus&) {
         return c.AddDoc("", d.c_str(), idText.c_str()); }, 1, ""},
      {"missing database", [](ZeltoCollection& c, const std::string&, const Corpus&) {
         return c.AddByView("", "nowhere.nsf", "ByAll", "", ""); }, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The captures are emptied for each row, so a message expected exactly once cannot be supplied
    // by an earlier row.
    ClearCaptures();
    ZeltoCollection c(session_.get());
    EXPECT_EQ(r.run(c, path, corpus), r.added);
    EXPECT_EQ(c.document_count, r.added);
    std::vector<UNIVERSALNOTEID> unids = EntryUnids(c);
    EXPECT_EQ(unids.size(), r.added);
    for (const UNIVERSALNOTEID& u : unids) EXPECT_NE(UnidHex(u), std::string(32, '0'));
    if (std::strcmp(r.message, "Zelto: View 'x' not found") == 0)
      EXPECT_EQ(CountLogContaining("Failed to find 'All Documents' view"), 1u);
    else if (r.message[0] != '\0')
      EXPECT_EQ(MessagesWith(r.message), 1u);
  }

  // The thread: the root and its descendants in view order, each one level deeper.
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByView("", path.c_str(), "ByAll", thread.c_str(), ""), 8u);
  // Document n can be answered only by 2n and 2n + 1, and only numbers ending in 9 are responses.
  // From 4 that leaves one child at each step: 9, 19, 39 and so on to 639, whose child would be
  // 1279, beyond the corpus. Hence 8 documents.
  const int chain[] = {4, 9, 19, 39, 79, 159, 319, 639};
  uint16_t level = 0;
  zelto_collection* e = c.first_entry;
  for (int i : chain) {
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(SameUnid(e->link.Note, corpus.unids[i])) << i;
    // The root has indent 0 and the expected value rises by one with each entry, ending at 7 for
    // document 639.
    EXPECT_EQ(e->indent, level++);
    e = e->next;
  }
  // A handle kept in the table, and the by-UNID document is the one asked for.
  EXPECT_NE(c.database_handles[c.current_database], NULLHANDLE);
  ZeltoCollection one(session_.get());
  ASSERT_EQ(one.AddDoc("", path.c_str(), unidText.c_str()), 1u);
  EXPECT_TRUE(SameUnid(one.first_entry->link.Note, corpus.unids[7]));
  EXPECT_EQ(one.AddDoc("", path.c_str(), unidText.c_str()), 0u);  // already there
  EXPECT_EQ(one.AddDoc("", path.c_str(), "00000000000000000000000000000001"), 0u);  // no such document
  ClearCaptures();
  EXPECT_EQ(one.AddDoc("", "nowhere.nsf", unidText.c_str()), 0u);
  EXPECT_NE(one.status, 0);
  // The server name passed was empty, and the log line shows it as "Local".
  EXPECT_EQ(CountLogContaining("Failed to open database nowhere.nsf on Local"), 1u);

  // An ID table: every note, whatever MaxToAdd says.
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(NotesCreateIdTable(4, &table), 0);
  for (int i = 0; i < 5; ++i) NotesInsertId(table, corpus.ids[i], nullptr);
  ZeltoCollection byTable(session_.get());
  byTable.MaxToAdd = 2;
  byTable.MaxDocs = 3;
  // The five notes exceed both MaxToAdd and MaxDocs, and all are still added. The duplicate check
  // does apply: the second call with the same table adds none.
  EXPECT_EQ(byTable.AddIDTable(db.handle(), table), 5u);
  EXPECT_EQ(byTable.AddIDTable(db.handle(), table), 0u);
  EXPECT_EQ(byTable.AddIDTable(NULLHANDLE, table), 0u);
  // AddIDTable leaves the table with its caller, so the test frees it after the last use.
  NotesFreeHandle(table);

  // An open note; a null one gives 20024.
  ZeltoCollection backend(session_.get());
  // With no note to read, nothing is added and the error is left in both status and own_error.
  EXPECT_EQ(backend.AddDocBackend(NULLHANDLE), 0u);
  EXPECT_EQ(backend.status, 20024);
  EXPECT_EQ(backend.own_error, 20024);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), corpus.ids[3], 0, &note), 0);
  EXPECT_EQ(backend.AddDocBackend(note), 1u);
  EXPECT_EQ(backend.AddDocBackend(note), 0u);
  // The collection does not take over the note it was given, so the test that opened it closes it.
  NotesCloseNote(note);
  EXPECT_EQ(backend.database_handles[backend.current_database], NULLHANDLE);  // the caller's database, not kept

  // The caller's handle stays the caller's: open after the collection is gone.
  DBHANDLE mine = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &mine), 0);
  {
    ZeltoCollection internal(session_.get());
    // The option string works here as it does for the other gathering calls. The null handle
    // checked next shows that the database was registered without its handle being taken over.
    EXPECT_EQ(internal.AddByFormulaInternal(mine, "", "MaxToAdd=10"), 10u);
    EXPECT_EQ(internal.database_handles[internal.current_database], NULLHANDLE);
  }
  TIMEDATE id{};
  // This call needs an open database. Its success shows that the collection's destructor, which
  // ran at the end of the block, did not close the caller's handle.
  EXPECT_EQ(NotesGetDatabaseId(mine, &id), 0);
  NotesCloseDatabase(mine);
}

// The UNID index across its growth: every document of a thousand is found as its own entry at its place in the
// list, a UNID of no document is not, and gathering the same documents again adds none.
TEST_F(CollectionTest, EveryDocumentIsFoundByItsUnidAndPlace) {
  TestDb db("index.nsf");
  const Corpus corpus = BuildCorpus(db);
  const std::string p = db.path();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", p.c_str(), "", ""), 1000u);
  uint32_t place = 0;
  for (zelto_collection* e = NextCollectionDocument(c.first_entry, 1, 1); e != nullptr;
       e = NextCollectionDocument(e, 0, 1)) {
    ++place;
    // The pointer itself is compared, so the index must return this very entry and not just one
    // with an equal UNID. ASSERT ends the test at the first mismatch instead of reporting up to a
    // thousand.
    ASSERT_EQ(c.ExistsInCollection(&e->link.Note), e) << place;
    // Places count from 1, which leaves 0 free to mean that the document is not in the collection.
    ASSERT_EQ(c.DocumentPosition(&e->link.Note), place);
  }
  EXPECT_EQ(place, 1000u);
  for (const UNIVERSALNOTEID& unid : corpus.unids) EXPECT_NE(c.ExistsInCollection(&unid), nullptr);
  UNIVERSALNOTEID stranger = corpus.unids[0];
  // Only one of the four words changes, so the stranger shares the other three with a real
  // document. A lookup that compared less than the whole UNID could wrongly find it.
  stranger.Note.Innards[0] ^= 0x5A5A5A5Au;
  EXPECT_EQ(c.ExistsInCollection(&stranger), nullptr);
  EXPECT_EQ(c.DocumentPosition(&stranger), 0u);
  EXPECT_EQ(c.AddByFormula("", p.c_str(), "", ""), 0u);
  EXPECT_EQ(c.document_count, 1000u);
}

TEST_F(CollectionTest, LimitsSkipsDuplicatesProgressAndInterrupt) {
  TestDb db("limits.nsf");
  BuildCorpus(db, 300);
  const char* path = db.path().c_str();
  std::string p = db.path();

  // MaxDocs 10 with 8 documents: MaxToAdd=5 becomes 2; at 10 nothing more.
  ZeltoCollection c(session_.get());
  // A limit given in the option string stops the run at 8 of the 75 Reply documents, which leaves
  // room for two once MaxDocs is set to 10.
  ASSERT_EQ(c.AddByFormula("", p.c_str(), "SELECT Form = \"Reply\"", "MaxToAdd=8"), 8u);
  c.MaxDocs = 10;
  ClearCaptures();
  EXPECT_EQ(c.AddByView("", p.c_str(), "ByAll", "", "MaxToAdd=5"), 2u);
  EXPECT_EQ(MessagesWith("Adjusting MaxToAdd to 2 due to your MaxDocs limit of 10"), 1u);
  EXPECT_EQ(CountLogContaining("Adjusting MaxToAdd to 2 due to your MaxDocs limit of 10"), 1u);
  EXPECT_EQ(c.AddByView("", p.c_str(), "ByAll", "", "MaxToAdd=5"), 0u);
  EXPECT_EQ(MessagesWith("Collection already has 10 documents set in MaxDocs property"), 1u);
  EXPECT_EQ(c.document_count, 10u);

  // SkipInitial=3: three found documents passed over, counted as done; again in the next run.
  ZeltoCollection skip(session_.get());
  // Three of the 15 rows are passed over and 12 are added, while done_counter counts all 15. The
  // option is stored in SkipInitial, so the next call skips three as well although its options are
  // empty.
  EXPECT_EQ(skip.AddByView("", p.c_str(), "ByKey", "k1", "SkipInitial=3"), 12u);  // 15 rows keyed k1
  EXPECT_EQ(skip.done_counter, 15u);
  EXPECT_EQ(skip.SkipInitial, 3u);
  EXPECT_EQ(skip.AddByView("", p.c_str(), "ByKey", "k2", ""), 12u);
  EXPECT_EQ(skip.done_counter, 15u);
  skip.SkipInitial = 0;
  EXPECT_EQ(skip.AddByView("", p.c_str(), "ByKey", "k2", ""), 3u);  // the three skipped before; the rest known
  skip.SkipInitial = 3;
  // The colon builds a list, and the comparison is true when Subject equals one of its values.
  // Exactly three documents match and all three are skipped, so nothing is added but three are
  // counted as done.
  EXPECT_EQ(skip.AddByFormula("", p.c_str(), "SELECT Subject = \"doc 0007\" : \"doc 0008\" : \"doc 0009\"", ""), 0u);
  EXPECT_EQ(skip.done_counter, 3u);

  // Duplicates: once, twice with SkipChecks=Yes.
  ZeltoCollection dup(session_.get());
  EXPECT_EQ(dup.AddByView("", p.c_str(), "ByKey", "k5", ""), 15u);
  EXPECT_EQ(dup.AddByView("", p.c_str(), "ByKey", "k5", ""), 0u);
  // With the check switched off, the 15 documents already held are entered a second time. The
  // option's value is accepted in lower case.
  EXPECT_EQ(dup.AddByFormula("", p.c_str(), "SELECT Key = \"k5\"", "SkipChecks=yes"), 15u);
  EXPECT_EQ(dup.document_count, 30u);

  // ReportInterval=100: lines at 100 and 200, also when a duplicate meets the count.
  ZeltoCollection report(session_.get());
  ClearCaptures();
  // Two options share the string, separated by a space. Stopping at 250 keeps a third report, at
  // 300, out of the run.
  EXPECT_EQ(report.AddByView("", p.c_str(), "ByAll", "", "ReportInterval=100 MaxToAdd=250"), 250u);
  EXPECT_EQ(MessagesWith("Collection now has 100 entries"), 1u);
  EXPECT_EQ(MessagesWith("Collection now has 200 entries"), 1u);
  ZeltoCollection again(session_.get());
  again.AddByView("", p.c_str(), "ByAll", "", "MaxToAdd=100");
  ClearCaptures();
  EXPECT_EQ(again.AddByView("", p.c_str(), "ByAll", "", "ReportInterval=100 MaxToAdd=1"), 1u);
  // The run meets the 100 known documents before it adds its one new document, and the count
  // stands at 100 all that while. The report may therefore appear more than once, so the check is
  // for at least one.
  EXPECT_GE(MessagesWith("Collection now has 100 entries"), 1u);

  // An interrupt hook: the run ends with the message and keeps what it added.
  static int asked = 0;
  // The counter is static so that the captureless hook can reach it, and it is set back here in
  // case the test runs more than once in the same process.
  asked = 0;
  UserInterruptHook = []() -> uint16_t { return ++asked >= 5 ? 1 : 0; };
  ZeltoCollection stopped(session_.get());
  ClearCaptures();
  // The hook returns 1 when asked for the fifth time. Five documents are in the collection by
  // then, so the document being handled is kept and the run stops after it.
  EXPECT_EQ(stopped.AddByView("", p.c_str(), "ByAll", "", ""), 5u);
  EXPECT_EQ(MessagesWith("VEXIL: Interrupted by user!"), 1u);
  UserInterruptHook = nullptr;
  (void)path;
}

// "$Links" value after its type word: the count, then the links.
std::string LinksValue(const std::vector<NOTELINK>& links, uint16_t count) {
  // The count is written low byte first and is a parameter of its own, not taken from the vector,
  // so a test can build a value whose count disagrees with its links.
  std::string v;
  v.push_back(static_cast<char>(count & 0xFF));
  v.push_back(static_cast<char>(count >> 8));
  for (const NOTELINK& l : links) v.append(reinterpret_cast<const char*>(&l), sizeof l);
  return v;
}

TEST_F(CollectionTest, LinkedDocumentsAreFollowedWithinTheLimits) {
  const TIMEDATE replica = testkit::MakeTimedate(0x1234, 0x5678);
  TestDb db("links.nsf", "Links", &replica);
  // A tree: 0 links to 1 and 2, 1 to 3 and 4, 2 to 0 (already there) and 5; the count of 2 says 9 (damaged).
  std::vector<UNIVERSALNOTEID> unids(6);
  std::vector<NOTEHANDLE> notes;
  // All six notes are created before any link is written, because document 0 links forward to 1
  // and 2 and needs their UNIDs.
  for (int i = 0; i < 6; ++i) {
    NOTEHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(db.handle(), &h), 0);
    unids[i] = NoteUnid(h);
    notes.push_back(h);
  }
  auto link = [&](int i) {
    alignas(8) NOTELINK l{};
    l.ReplicaID = replica;
    l.Note = unids[i];
    return l;
  };
  const std::vector<std::vector<int>> targets = {{1, 2}, {3, 4}, {0, 5}, {}, {}, {}};
  for (int i = 0; i < 6; ++i) {
    NotesSetItemText(notes[i], "Subject", ("linked " + std::to_string(i)).c_str(), 0xFFFF);
    std::vector<NOTELINK> links;
    for (int t : targets[i]) links.push_back(link(t));
    if (!links.empty()) {
      // Document 2 claims nine links but its value holds two. Following it must stop at the end of
      // the value, and document 5, its second link, must still be found.
      const std::string value = LinksValue(links, i == 2 ? 9 : static_cast<uint16_t>(links.size()));
      ASSERT_EQ(NotesAppendItem(notes[i], 0, "$Links", 7, value.data(), static_cast<DWORD>(value.size())), 0);
    }
    ASSERT_EQ(NotesUpdateNote(notes[i], 0), 0);
    NotesCloseNote(notes[i]);
  }
  ZeltoCollection c(session_.get());
  EXPECT_EQ(c.AddLinked(nullptr), 0u);  // empty
  ASSERT_EQ(c.AddDoc("", db.path().c_str(), UnidHex(unids[0]).c_str()), 1u);
  // Links are followed level by level: 1 and 2 from the first document, then 3 from document 1,
  // where the limit of three stops the run. Going deep first would have given 1, 3, 4 instead.
  c.MaxToAdd = 3;
  EXPECT_EQ(c.AddLinked(nullptr), 3u);
  std::vector<UNIVERSALNOTEID> got = EntryUnids(c);
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameUnid(got[i], unids[i])) << i;
  EXPECT_EQ(c.last_entry->TitleBlock()->linked_from, c.first_entry->next);  // 3 came through 1
  c.MaxToAdd = kCollectionNoLimit;
  // The second call goes through the documents already held and picks up what the limit cut off.
  // The link from 2 back to 0 adds nothing, which is also what keeps a loop of links from running
  // on.
  EXPECT_EQ(c.AddLinked(nullptr), 2u);  // 4 and 5; 0 is there already
  EXPECT_EQ(c.AddLinked(nullptr), 0u);

  // Links into 20 databases that are not there, then one to 5: the table keeps no place for the missing ones, so
  // the link after them and a later gathering from another database still find room.
  std::vector<NOTELINK> stale;
  // Twenty is more than the 14 places of the database table. If each missing database kept a
  // place, the table would be full before the good link, the twenty-first, was reached.
  for (uint32_t i = 0; i < 20; ++i) {
    alignas(8) NOTELINK l = link(5);
    l.ReplicaID = testkit::MakeTimedate(0x9000 + i, 0x77);
    stale.push_back(l);
  }
  stale.push_back(link(5));
  auto lost = db.Note();
  lost.Text("Subject", "stale links").Raw("$Links", 7, LinksValue(stale, 21), 0);
  const UNIVERSALNOTEID lostUnid = NoteUnid(lost.handle());
  lost.Save();
  ZeltoCollection d(session_.get());
  ASSERT_EQ(d.AddDoc("", db.path().c_str(), UnidHex(lostUnid).c_str()), 1u);
  EXPECT_EQ(d.AddLinked(nullptr), 1u);
  // The one place in use belongs to the database that holds the starting document. The good link
  // leads into that same database and needs no second place.
  EXPECT_EQ(d.database_count, 1);
  TestDb other("other.nsf");
  other.Note().Text("Subject", "elsewhere").Save();
  EXPECT_EQ(d.AddByFormula("", other.path().c_str(), "", ""), 1u);
  EXPECT_EQ(d.database_count, 2);
}

TEST_F(CollectionTest, LateBindingStandsForTheViewsDocuments) {
  TestDb db("late.nsf");
  BuildCorpus(db);
  ZeltoCollection c(session_.get());
  c.MaxToAdd = 100;
  ClearCaptures();
  // The view has 250 Reply documents, but the MaxToAdd property holds the entry to 100. The return
  // value counts the documents the entry stands for, not the single entry added to the list.
  EXPECT_EQ(c.AddByView("", db.path().c_str(), "ByCat", "", "LateBinding=Yes RestrictToForm=Reply"), 100u);
  ASSERT_NE(c.first_entry, nullptr);
  EXPECT_EQ(c.first_entry, c.last_entry);
  EXPECT_EQ(c.first_entry->flags, kEntryLateBound);
  EXPECT_EQ(c.first_entry->documents, 100u);
  EXPECT_STREQ(c.first_entry->ViewBlock()->form, "Reply");
  EXPECT_EQ(MessagesWith("Collection now has 100 entries, though not all may match form"), 1u);
  // Two passes give the same 100 distinct documents, none a category row.
  for (int pass = 0; pass < 2; ++pass) {
    std::set<std::string> seen;
    for (zelto_collection* e = NextCollectionDocument(c.first_entry, 1, 1); e != nullptr;
         e = NextCollectionDocument(e, 0, 1)) {
      const std::string hex = UnidHex(e->link.Note);
      EXPECT_NE(hex.substr(0, 8), "00000000");
      seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), 100u);
  }
  // Both calls return 257 here, where the collection's only entry stands for a whole view and has
  // no entries for its single documents.
  EXPECT_EQ(c.SetTitleAndCats("Subject", nullptr, nullptr, ""), 257);
  EXPECT_EQ(c.SortCollection("Subject", nullptr, nullptr, ""), 257);

  ZeltoCollection none(session_.get());
  EXPECT_EQ(none.AddByView("", db.path().c_str(), "ByCat", "", "LateBinding=Yes MaxToAdd=0"), 0u);
  EXPECT_EQ(none.first_entry, nullptr);

  // An empty view adds nothing and leaves no view open (handles are numbered in order).
  DBHANDLE h = db.handle();
  NOTEID viewId = 0;
  ASSERT_EQ(NotesFindDesignNote(h, "Empty", kNoteClassView, &viewId), 0);
  // Opening and closing the view once tells which handle number was last given out. A view opened
  // by the empty run would get the next number, so a failing call on before + 1 shows that none is
  // left open.
  HCOLLECTION before = 0;
  ASSERT_EQ(NotesOpenView(h, h, viewId, 0, &before), 0);
  NotesCloseView(before);
  ZeltoCollection empty(session_.get());
  EXPECT_EQ(empty.AddByView("", db.path().c_str(), "Empty", "", "LateBinding=Yes"), 0u);
  EXPECT_EQ(empty.first_entry, nullptr);
  EXPECT_NE(NotesGetCollectionInfo(static_cast<HCOLLECTION>(before + 1), nullptr, nullptr, nullptr), 0);
}

TEST_F(CollectionTest, DatabaseTableAndSessionLifetime) {
  ZeltoCollection c(session_.get());
  // Each new id takes the next free place and becomes the current database, so id i lands in place
  // i - 1. After 14 the table is full and a further id is refused with 0.
  for (uint32_t i = 1; i <= 14; ++i) {
    const TIMEDATE id = testkit::MakeTimedate(i, 77);
    EXPECT_EQ(c.MakeDatabaseAvailable(&id), 1) << i;
    EXPECT_EQ(c.current_database, i - 1);
  }
  const TIMEDATE fifteenth = testkit::MakeTimedate(15, 77);
  EXPECT_EQ(c.MakeDatabaseAvailable(&fifteenth), 0);
  EXPECT_EQ(c.database_count, 14);
  const TIMEDATE third = testkit::MakeTimedate(3, 77);
  // An id that is already registered succeeds even in a full table, but this call does not make it
  // current. GetAvailableDatabase does: it moves current_database to place 2.
  EXPECT_EQ(c.MakeDatabaseAvailable(&third), 1);
  EXPECT_EQ(c.current_database, 13);  // unchanged
  // Registered, but no such database: 1, with handle 0.
  EXPECT_EQ(c.GetAvailableDatabase(&third, 1), 1);
  EXPECT_EQ(c.current_database, 2);
  EXPECT_EQ(c.database_handles[2], NULLHANDLE);
  EXPECT_EQ(c.GetAvailableDatabase(&fifteenth, 1), 0);
  // After a failed lookup current_database is 0, which is also the number of the first place. Only
  // the return value tells the two apart.
  EXPECT_EQ(c.current_database, 0);

  // A slot without a path opens by replica id through the data directory and then holds its path.
  const TIMEDATE replica = testkit::MakeTimedate(0xABCD, 0x1234);
  { TestDb sub("sub/found.nsf", "Found", &replica); }
  ZeltoCollection byId(session_.get());
  // Registering an id opens nothing and leaves the path null. The path is filled in by
  // GetAvailableDatabase once it has found the database.
  ASSERT_EQ(byId.MakeDatabaseAvailable(&replica), 1);
  EXPECT_EQ(byId.database_paths[0], nullptr);
  ASSERT_EQ(byId.GetAvailableDatabase(&replica, 1), 1);
  EXPECT_NE(byId.database_handles[0], NULLHANDLE);
  ASSERT_NE(byId.database_paths[0], nullptr);
  EXPECT_STREQ(byId.database_paths[0], "sub/found.nsf");
  byId.CloseAllDatabases();
  EXPECT_EQ(byId.database_handles[0], NULLHANDLE);
  // Closing drops the handles but keeps the places, so every registered database can be opened
  // again from the table.
  byId.OpenAllDatabases();
  EXPECT_NE(byId.database_handles[0], NULLHANDLE);

  // Deleting the session deletes its collections with their databases, notes and views.
  TestDb db("life.nsf");
  BuildCorpus(db, 40);
  // The baseline is taken while the test's own database is open, so at the end only handles opened
  // through the session can make a difference.
  const uint32_t open = PlatformOpenStoreHandles();
  auto session = NewSession();
  // The collections are created with new and never deleted here, because the session owns them and
  // deletes them when it is reset.
  auto* kept = new ZeltoCollection(session.get());
  ASSERT_EQ(kept->AddByView("", db.path().c_str(), "ByAll", "", ""), 40u);
  auto* late = new ZeltoCollection(session.get());
  // Of the 40 documents every fourth is a Reply, which gives 10. Late binding keeps the view open,
  // so this collection gives the session's cleanup a view to close.
  ASSERT_EQ(late->AddByView("", db.path().c_str(), "ByCat", "", "LateBinding=Yes"), 10u);
  late->AddDoc("", db.path().c_str(), "4");
  // The newest collection heads the session's list and Next leads to the older one. The cast makes
  // the comparison use the base type that the list links.
  EXPECT_EQ(session->collections, static_cast<SessionLinked*>(late));
  EXPECT_EQ(late->Next(), kept);
  // Without this check the final comparison would also pass if the collections had never held
  // anything open.
  EXPECT_GT(PlatformOpenStoreHandles(), open);
  session.reset();
  EXPECT_EQ(PlatformOpenStoreHandles(), open);
}

TEST_F(CollectionTest, RenderFormHandleLooksUpAndRemembersForms) {
  TestDb db("forms.nsf");
  const NOTEID memo = db.Design(kNoteClassForm, "Memo", "");
  auto web = db.Note();
  // The form is built item by item, which lets it carry the "$Background" item that the background
  // result depends on below.
  web.Class(kNoteClassForm).Text("$TITLE", "WebMemo").Text("$Flags", "").Text("$Background", "x");
  NOTEHANDLE webNote = NULLHANDLE;
  // SaveOpen is used instead of Save because the handle is still needed on the next line to read
  // the UNID.
  const NOTEID webMemo = web.SaveOpen();
  const UNIVERSALNOTEID webUnid = NoteUnid(web.handle());
  (void)webNote;
  const NOTEID doc = db.Note().Text("Form", "Memo").Save();
  char docHex[16];
  std::snprintf(docHex, sizeof docHex, "%X", doc);

  ZeltoCollection c(session_.get());
  char colour[8] = "x";
  EXPECT_EQ(c.RenderFormHandle("Memo", "", colour, nullptr), NULLHANDLE);  // no database yet
  // Adding a document is what gives the collection a current database, and that is where forms are
  // looked up. Before it, even a form that exists gives a null handle.
  ASSERT_EQ(c.AddDoc("", db.path().c_str(), docHex), 1u);
  auto idOf = [](NOTEHANDLE h) {
    NOTEID id = 0;
    NotesGetNoteHeader(h, kNoteFieldId, &id);
    return id;
  };
  char background[16] = "";
  // The asterisk stands for the document's own form name, so "Web*" with "Memo" gives "WebMemo".
  // The background buffer receives the form's note id as decimal text.
  c.SetRenderWithForm("Web*");
  NOTEHANDLE h = c.RenderFormHandle("Memo", "-HTML", colour, background);
  ASSERT_NE(h, NULLHANDLE);
  EXPECT_EQ(idOf(h), webMemo);
  EXPECT_STREQ(colour, "#ffffff");
  EXPECT_EQ(std::string(background), std::to_string(webMemo));

  c.SetRenderWithForm(nullptr);
  c.CloseAllDatabases();
  // The forms' database must be open and current again before the next lookup, since
  // CloseAllDatabases has just dropped its handle.
  ASSERT_EQ(c.GetAvailableDatabase(&c.database_ids[0], 1), 1);
  h = c.RenderFormHandle("Memo", "-HTML", colour, nullptr);  // no Memo-HTML: Memo
  ASSERT_NE(h, NULLHANDLE);
  EXPECT_EQ(idOf(h), memo);
  const uint32_t open = PlatformOpenStoreHandles();
  // The name differs in case only and still gets the same handle. The unchanged number of open
  // handles shows that no form was opened again.
  EXPECT_EQ(c.RenderFormHandle("memo", "-HTML", colour, nullptr), h);  // from the cache
  EXPECT_EQ(PlatformOpenStoreHandles(), open);

  // A form UNID; a name past the design-name limit and a missing form are remembered misses.
  c.SetRenderWithForm(UnidHex(webUnid).c_str());
  h = c.RenderFormHandle("Other", "", colour, nullptr);
  ASSERT_NE(h, NULLHANDLE);
  EXPECT_EQ(idOf(h), webMemo);
  c.SetRenderWithForm("*");
  EXPECT_EQ(c.RenderFormHandle(std::string(300, 'F').c_str(), "", colour, nullptr), NULLHANDLE);
  c.SetRenderWithForm(nullptr);
  EXPECT_EQ(c.RenderFormHandle("Late", "", colour, nullptr), NULLHANDLE);
  EXPECT_STREQ(colour, "");
  db.Design(kNoteClassForm, "Late", "");
  // The form exists by now, but the earlier miss was stored and is returned instead. A form added
  // later is not seen under a name that has already failed.
  EXPECT_EQ(c.RenderFormHandle("Late", "", colour, nullptr), NULLHANDLE);  // not looked up again
  EXPECT_EQ(c.RenderFormHandle("", "", colour, nullptr), NULLHANDLE);
}

// Records what the link-data callback received; answers the first raise only.
struct LinkSeen {
  int calls = 0;
  TIMEDATE replica{};
  UNIVERSALNOTEID view{}, note{};
  std::string replicaText;
  uint16_t replicaLength = 0;
};
// The callback is a plain function without a place for test data, so it has to record into a
// global.
LinkSeen g_link;

uint16_t OnLinkData(ZeltoCollection* c, uint16_t, const char* replicaText, uint16_t replicaLength, TIMEDATE* replica,
                    UNIVERSALNOTEID* view, UNIVERSALNOTEID* note, const char*, uint16_t, const char*, uint16_t,
                    const char*, uint16_t) {
  // Only the first call sets an answer. If a later raise still reports one, it can only be left
  // over from the first.
  if (++g_link.calls == 1) {
    c->AnswerKind = 3;
    c->AnswerText1 = "answered";
  }
  g_link.replica = *replica;
  g_link.view = *view;
  g_link.note = *note;
  // A string cannot be built from a null pointer, so a raise without replica text is recorded as
  // empty.
  g_link.replicaText = replicaText != nullptr ? replicaText : "";
  g_link.replicaLength = replicaLength;
  return 0;
}

TEST_F(CollectionTest, LinkDataEventDecodesIdsAndForgetsOldAnswers) {
  ZeltoCollection c(session_.get());
  c.RaiseQueryLinkData(nullptr, 0, 0, "0123456789ABCDEF", nullptr, nullptr, nullptr, nullptr, nullptr);  // no callback
  g_link = LinkSeen{};
  c.link_data_callback = &OnLinkData;
  // A replica id is read from 16 hex digits in either case, with or without "__" in front, and
  // after "__" a path may follow. A digit too few, a colon inside or a letter beyond F gives
  // zeros, but the event is still raised with the original text.
  struct Case {
    const char* replica;
    uint32_t high, low;
  } cases[] = {
      {"0123456789ABCDEF", 0x01234567u, 0x89ABCDEFu},   {"__0123456789abcdef", 0x01234567u, 0x89ABCDEFu},
      {"__0123456789abcdef/x.nsf", 0x01234567u, 0x89ABCDEFu}, {"0123456789ABCDE", 0, 0},
      {"01234567:9ABCDEF0", 0, 0},                      {"__01234567:9ABCDEF", 0, 0},
      {"0123456789ABCDEG", 0, 0},                       {"", 0, 0},
  };
  // The four groups of eight digits hold 1, 2, 3 and 15. Checking the first and last words of the
  // view is enough to show that the groups land in the right order.
  const std::string unid = "0000000100000002000000030000000F";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.replica);
    // The note's UNID is the same text without its first digit. At 31 characters it must be
    // refused and left zero, not decoded with every digit shifted.
    c.RaiseQueryLinkData("x", 1, 0, k.replica, unid.c_str(), unid.substr(1).c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(g_link.replica.Innards[1], k.high);
    EXPECT_EQ(g_link.replica.Innards[0], k.low);
    EXPECT_EQ(g_link.replicaText, k.replica);
    EXPECT_EQ(g_link.replicaLength, std::strlen(k.replica));
    EXPECT_EQ(g_link.view.File.Innards[1], 1u);
    EXPECT_EQ(g_link.view.Note.Innards[0], 15u);
    EXPECT_EQ(UnidHex(g_link.note), std::string(32, '0'));  // 31 characters
  }
  // Through the renderer's interface: the first raise was answered, the next one is not.
  ASSERT_NE(render_hooks.collection_raise_link_data, nullptr);
  ASSERT_NE(render_hooks.collection_link_answer, nullptr);
  // The loop above has used up the one call that gets an answer, so the count starts again for the
  // raises through the hooks.
  g_link.calls = 0;
  const char* t1 = nullptr;
  render_hooks.collection_raise_link_data(&c, 2, "http://x/", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(render_hooks.collection_link_answer(&c, &t1, nullptr, nullptr), 3);
  EXPECT_STREQ(t1, "answered");
  render_hooks.collection_raise_link_data(&c, 2, "http://y/", nullptr, nullptr, nullptr, nullptr, nullptr);
  // Each raise must clear the old answer first. Here t1 is overwritten with null, so the caller is
  // not left holding the text from the previous link.
  EXPECT_EQ(render_hooks.collection_link_answer(&c, &t1, nullptr, nullptr), 0);
  EXPECT_EQ(t1, nullptr);
  EXPECT_EQ(g_link.calls, 2);
  // The text and export-name events reach their callbacks.
  static std::string text, kind;
  c.text_callback = [](ZeltoCollection*, const char* t, uint16_t n) -> uint16_t {
    // The text comes with a length, and exactly that many characters are copied. Raising "piece"
    // with 3 therefore gives "pie".
    text.assign(t, n);
    return 0;
  };
  c.export_names_callback = [](ZeltoCollection* col, const char* k, const char*, const char*) -> uint16_t {
    kind = k;
    // The callback answers by setting a member of the collection, as the link callback does, and
    // the renderer collects it afterwards through the names hook.
    col->AnswerText1 = "renamed.txt";
    return 0;
  };
  c.RaiseActOnText("piece", 3);
  EXPECT_EQ(text, "pie");
  const char* n1 = nullptr;
  render_hooks.collection_raise_export_names(&c, "File,txt", "a.txt", "a.txt");
  render_hooks.collection_names_answer(&c, &n1, nullptr);
  EXPECT_EQ(kind, "File,txt");
  EXPECT_STREQ(n1, "renamed.txt");
  // Nothing was ever added to this collection, and asking an empty one for a position gives 0.
  EXPECT_EQ(c.DocumentPosition(&g_link.view), 0u);
}

}  // namespace
