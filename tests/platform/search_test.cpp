// Formula search and full-text search over notes saved to the store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/idtable/idtable.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/search/search.h"
#include "platform/text/lmbcs.h"
#include "platform/store/store_host.h"
#include "platform/view/view.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace {

using testkit::TestDb;

std::string Compile(const char* text) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(NotesCompileFormula(text, static_cast<DWORD>(std::strlen(text)), &h, &length, nullptr), 0) << text;
  std::string out(static_cast<const char*>(NotesLockHandle(h)), length);
  NotesFreeHandle(h);
  return out;
}

struct Collected {
  std::vector<NOTEID> ids;
  std::vector<std::string> subjects;
  NotesStatus answer = 0;
  size_t stopAfter = 0;
};

NotesStatus Collect(void* context, const NotesSearchMatch* match, const void* summary) {
  auto* c = static_cast<Collected*>(context);
  EXPECT_EQ(match->SERetFlags & kSearchMatchSelected, kSearchMatchSelected);
  EXPECT_EQ(match->NoteClass, kNoteClassDocument);
  c->ids.push_back(match->NoteID);
  const void* value = nullptr;
  WORD length = 0;
  if (NotesFindSummaryValue(summary, "Subject", &value, &length) && length >= 2)
    c->subjects.emplace_back(static_cast<const char*>(value) + 2, length - 2);
  if (c->stopAfter != 0 && c->ids.size() == c->stopAfter) return c->answer;
  return 0;
}

class Search : public testkit::ZeltoTest {};

TEST_F(Search, FormulaSearchCallsBackExactlyTheMatchingDocuments) {
  TestDb db("search.nsf");
  struct Doc {
    const char* form;
    const char* subject;
    bool match;
  } docs[] = {
      {"Memo", "box", true}, {"Memo", "bag", false}, {"Reply", "xray", false},
      {"memo", "fox", true}, {"Memo", "X marks", true}, {"Memo", "", false},
  };
  std::vector<NOTEID> want;
  for (const Doc& d : docs) {
    NOTEID id = db.Note().Text("Form", d.form).Text("Subject", d.subject).Save();
    if (d.match) want.push_back(id);
  }
  db.Design(kNoteClassForm, "Memo x", "");  // not a document
  const std::string formula = Compile("SELECT Form = \"Memo\" & @Contains(Subject; \"x\")");
  Collected c;
  ASSERT_EQ(NotesSearchDatabase(db.handle(), formula.data(), static_cast<DWORD>(formula.size()), 0,
                                kNoteClassDocument, nullptr, Collect, &c, nullptr),
            0);
  EXPECT_EQ(c.ids, want);
  EXPECT_EQ(c.subjects, (std::vector<std::string>{"box", "fox", "X marks"}));

  Collected stop;
  stop.stopAfter = 2;
  stop.answer = 20032;
  EXPECT_EQ(NotesSearchDatabase(db.handle(), formula.data(), static_cast<DWORD>(formula.size()), 0,
                                kNoteClassDocument, nullptr, Collect, &stop, nullptr),
            20032);
  EXPECT_EQ(stop.ids.size(), 2u);

  Collected every;
  ASSERT_EQ(NotesSearchDatabase(db.handle(), nullptr, 0, 0, kNoteClassDocument, nullptr, Collect, &every, nullptr), 0);
  EXPECT_EQ(every.ids.size(), 6u);
}

std::vector<NOTEID> TextSearch(DBHANDLE db, const char* query, NotesStatus* status) {
  DHANDLE search = NULLHANDLE;
  EXPECT_EQ(NotesOpenTextSearch(&search), 0);
  DHANDLE table = NULLHANDLE;
  DWORD matches = 0;
  *status = NotesRunTextSearch(db, search, query, kFtSearchIdTable, 0, &table, &matches);
  std::vector<NOTEID> ids;
  NOTEID id = 0;
  if (*status == 0) {
    for (BOOL more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) ids.push_back(id);
    EXPECT_EQ(matches, ids.size());
    NotesFreeHandle(table);
  } else {
    EXPECT_EQ(table, NULLHANDLE);
  }
  NotesCloseTextSearch(search);
  return ids;
}

TEST_F(Search, FullTextFindsRichTextWordsPrefixesAndNeverDeletedDocuments) {
  TestDb db("fulltext.nsf");
  testkit::CdBuilder body;
  body.Paragraph().Text("Our quarterly revenue grew").Paragraph();
  body.Record(SIG_CD_BIDI_TEXT, std::string("\0\0\0\0 shalom", 11));  // a right-to-left run
  const std::vector<uint8_t> records = body.Records();
  NOTEID report = db.Note()
                      .Text("Subject", "Report")
                      .RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()))
                      .Save();
  NOTEID memo = db.Note().Text("Subject", "Quarterly memo").TextList("Tags", {"plans", "budget"}).Save();
  NOTEID numbers = db.Note().Text("Subject", "Numbers").Number("Total", 4711).Save();
  NOTEID gone = db.Note().Text("Subject", "revenue lost").Save();
  ASSERT_EQ(NotesDeleteNote(db.handle(), gone, 0), 0);
  db.Design(kNoteClassForm, "revenue form", "");

  struct Case {
    const char* query;
    std::vector<NOTEID> found;
  } cases[] = {
      {"quarterly AND revenue", {report}},
      {"quarterly revenue", {report}},
      {"revenue*", {report}},
      {"reven*", {report}},
      {"REVENUE", {report}},
      {"\"quarterly revenue\"", {report}},
      {"\"revenue quarterly\"", {}},
      {"quarterly", {report, memo}},
      {"quarterly NOT revenue", {memo}},
      {"quarterly & !memo", {report}},
      {"budget OR 4711", {memo, numbers}},
      {"(budget | grew) and quarterly", {report, memo}},
      {"lost", {}},
      {"shalom", {report}},
  };
  for (const Case& c : cases) {
    NotesStatus st = 1;
    EXPECT_EQ(TextSearch(db.handle(), c.query, &st), c.found) << c.query;
    EXPECT_EQ(st, 0) << c.query;
  }
  // A document saved again is found by its new text only.
  NOTEHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), memo, 0, &h), 0);
  NotesSetItemText(h, "Subject", "Annual memo", 0xFFFF);
  ASSERT_EQ(NotesUpdateNote(h, 0), 0);
  NotesCloseNote(h);
  NotesStatus st = 1;
  EXPECT_EQ(TextSearch(db.handle(), "quarterly", &st), (std::vector<NOTEID>{report}));
  EXPECT_EQ(TextSearch(db.handle(), "annual", &st), (std::vector<NOTEID>{memo}));
}

TEST_F(Search, HostileQueriesAreSearchedAsTextOrRefusedAndChangeNothing) {
  TestDb db("hostile.nsf");
  NOTEID a = db.Note().Text("Subject", "drop table notes").Save();
  db.Note().Text("Subject", "other words").Save();
  struct Case {
    const char* query;
    bool refused;
  } cases[] = {
      {"'); DROP TABLE notes; --", true},
      {"'; DROP TABLE notes; --", false},
      {"drop\"; DELETE FROM items; \"", false},
      {"\"unclosed phrase", true},
      {"NOT drop", true},
      {"AND", true},
      {"drop AND", true},
      {"(drop", true},
      {"drop)", true},
      {"", true},
      {";;;", true},
      {"notes:*", false},
      {"body : drop", false},
      {"NEAR(drop table)", false},
      {"^drop", false},
  };
  for (const Case& c : cases) {
    NotesStatus st = 0;
    std::vector<NOTEID> found = TextSearch(db.handle(), c.query, &st);
    if (c.refused) {
      EXPECT_EQ(st, ERR_FT_QUERY) << c.query;
      char text[200];
      NotesErrorText(0, st, text, sizeof text);
      EXPECT_EQ(std::string(text).find("DROP"), std::string::npos);
    } else {
      EXPECT_EQ(st, 0) << c.query;
      for (NOTEID id : found) EXPECT_EQ(id, a) << c.query;
    }
  }
  // Nothing changed: both documents and their items are still there and searchable.
  NotesStatus st = 1;
  EXPECT_EQ(TextSearch(db.handle(), "drop table", &st), (std::vector<NOTEID>{a}));
  Collected every;
  ASSERT_EQ(NotesSearchDatabase(db.handle(), nullptr, 0, 0, kNoteClassDocument, nullptr, Collect, &every, nullptr), 0);
  EXPECT_EQ(every.subjects, (std::vector<std::string>{"drop table notes", "other words"}));
}

}  // namespace

namespace {

// A rich-text value whose last record has an odd length and no pad byte is read up to its end, never past it.
TEST_F(Search, RichTextEndingInAnOddRecordWithoutPadIsIndexed) {
  TestDb db("odd.nsf");
  std::string text = "odd";  // CDTEXT of 8 + 3 = 11 bytes
  std::string record(8, '\0');
  le::PutU16(record.data(), 0, SIG_CD_TEXT);
  le::PutU16(record.data(), 2, static_cast<uint16_t>(8 + text.size()));
  record += text;
  NOTEID id = db.Note().RichText("Body", record).Save();
  ASSERT_NE(id, 0u);
  NotesStatus st = 1;
  EXPECT_EQ(TextSearch(db.handle(), "odd", &st), (std::vector<NOTEID>{id}));
  NOTEHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &h), 0);
  char out[64];
  EXPECT_EQ(NotesItemToText(h, "Body", out, sizeof out, ';'), 3);
  EXPECT_STREQ(out, "odd");
  NotesCloseNote(h);
}

}  // namespace

namespace {

// A database written before it had a full-text index gets one, with its stored documents, at the first search.
TEST_F(Search, DatabaseWithoutAnIndexIsIndexedAtTheFirstSearch) {
  TestDb db("legacy.nsf");
  NOTEID a = db.Note().Text("Subject", "legacy words").Save();
  db.Note().Text("Subject", "other").Save();
  db.Close();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(PathIn("legacy.nsf").c_str(), &raw), SQLITE_OK);
  // As a file written before there was an index: neither the index nor the record of its stale entries.
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE IF EXISTS fulltext; DROP TABLE IF EXISTS fulltext_stale", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  db.Reopen();
  NotesStatus st = 1;
  EXPECT_EQ(TextSearch(db.handle(), "legacy", &st), (std::vector<NOTEID>{a}));
  EXPECT_EQ(st, 0);
  NOTEID b = db.Note().Text("Subject", "legacy again").Save();
  EXPECT_EQ(TextSearch(db.handle(), "legacy", &st), (std::vector<NOTEID>{a, b}));
}

}  // namespace

namespace {

// A process of its own that changes one note on demand (it opens the database for each change, as a separate
// program would): a subject to set, or "" to delete the note. Started while this process has no database open.
class OtherProcess {
 public:
  OtherProcess(const char* path, NOTEID id) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(in[1]);
      close(out[0]);
      char change[64];
      while (read(in[0], change, sizeof change) == static_cast<ssize_t>(sizeof change)) {
        uint8_t ok = 0;
        DBHANDLE db = NULLHANDLE;
        if (NotesOpenDatabase(path, &db) == NOERROR) {
          if (change[0] == '\0') {
            ok = NotesDeleteNote(db, id, 0) == NOERROR;
          } else {
            NOTEHANDLE note = NULLHANDLE;
            if (NotesOpenNote(db, id, 0, &note) == NOERROR) {
              ok = NotesSetItemText(note, "Subject", change, 0xFFFF) == NOERROR && NotesUpdateNote(note, 0) == NOERROR;
              NotesCloseNote(note);
            }
          }
          NotesCloseDatabase(db);
        }
        if (write(out[1], &ok, 1) != 1) break;
      }
      _exit(0);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~OtherProcess() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  bool Change(const char* subject) {
    char change[64] = {};
    std::strncpy(change, subject, sizeof change - 1);
    uint8_t ok = 0;
    return to_ >= 0 && write(to_, change, sizeof change) == static_cast<ssize_t>(sizeof change) &&
           read(from_, &ok, 1) == 1 && ok == 1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// A search finds a document by the text it was last saved with and never by the text it had before, whoever
// saved it: this process, or another one while this one keeps the database open; also in a file written before
// it kept a table of stale entries.
TEST_F(Search, FullTextFindsTheLastSavedTextWhoeverSavedIt) {
  const char* path = "shared.nsf";
  NOTEID id = 0, other = 0;
  {
    TestDb db(path);
    id = db.Note().Text("Subject", "walrus report").Save();
    other = db.Note().Text("Subject", "other words").Save();
  }
  ASSERT_EQ(PlatformOpenStoreHandles(), 0u);
  OtherProcess process(path, id);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase(path, &db), NOERROR);
  NotesStatus st = 1;
  ASSERT_EQ(TextSearch(db, "walrus", &st), std::vector<NOTEID>{id});

  struct Step {
    const char* what;
    bool here;             // saved by this process, else by the other one
    bool withoutTable;     // the file has no table of stale entries before the change (as an earlier build left it)
    const char* subject;   // "": the note is deleted
    std::vector<const char*> found, gone;
    const char* before = nullptr;  // saved here just before, with no search in between
  } steps[] = {
      {"changed here", true, false, "penguin report", {"penguin", "report"}, {"walrus"}},
      {"changed by the other process", false, false, "otter report", {"otter", "report"}, {"penguin"}},
      {"case only, by the other process", false, false, "OTTER Report", {"otter", "report"}, {"penguin"}},
      {"by the other process, in an earlier file", false, true, "seal report", {"seal"}, {"otter"}},
      {"here, in an earlier file", true, true, "walrus again", {"walrus", "again"}, {"seal", "report"}},
      {"changed twice before a search", true, false, "narwhal", {"narwhal"}, {"walrus", "penguin"}, "penguin"},
      {"deleted by the other process", false, false, "", {}, {"narwhal", "walrus"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.withoutTable) {
      NotesCloseDatabase(db);
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(PathIn(path).c_str(), &raw), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(raw, "DROP TABLE fulltext_stale", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
      ASSERT_EQ(NotesOpenDatabase(path, &db), NOERROR);
      EXPECT_EQ(TextSearch(db, "words", &st), std::vector<NOTEID>{other});
    }
    if (!step.here) ASSERT_TRUE(process.Change(step.subject));
    for (const char* subject : {step.before, step.here ? step.subject : nullptr}) {
      if (subject == nullptr) continue;
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NotesOpenNote(db, id, 0, &note), NOERROR);
      ASSERT_EQ(NotesSetItemText(note, "Subject", subject, 0xFFFF), NOERROR);
      ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
      NotesCloseNote(note);
    }
    for (const char* word : step.found) {
      EXPECT_EQ(TextSearch(db, word, &st), std::vector<NOTEID>{id}) << word;
      EXPECT_EQ(st, NOERROR);
    }
    for (const char* word : step.gone) EXPECT_EQ(TextSearch(db, word, &st), std::vector<NOTEID>{}) << word;
    EXPECT_EQ(TextSearch(db, "words", &st), std::vector<NOTEID>{other});
  }
  NotesCloseDatabase(db);
  // The index holds what a fresh one made from the stored notes would.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(PathIn(path).c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "INSERT INTO fulltext(fulltext) VALUES('integrity-check')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
}

// A process that may only read the file (another user's, say) still finds every document by the text it was last
// saved with, though it cannot bring the stale entries up to date in the file; and it writes nothing there.
TEST_F(Search, FileThatMayOnlyBeReadIsSearchedByTheLastSavedText) {
  const char* path = "readonly.nsf";
  NOTEID id = 0, other = 0, gone = 0;
  {
    TestDb db(path);
    id = db.Note().Text("Subject", "walrus report").Save();
    other = db.Note().Text("Subject", "other words").Save();
    gone = db.Note().Text("Subject", "seal words").Save();
    NotesStatus st = 1;
    ASSERT_EQ(TextSearch(db.handle(), "walrus", &st), std::vector<NOTEID>{id});  // the index is made
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    ASSERT_EQ(NotesSetItemText(note, "Subject", "penguin report", 0xFFFF), NOERROR);
    ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
    NotesCloseNote(note);
    ASSERT_EQ(NotesDeleteNote(db.handle(), gone, 0), NOERROR);
  }
  ASSERT_EQ(PlatformOpenStoreHandles(), 0u);
  const std::string file = PathIn(path);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(chmod(DataDir().c_str(), 0777), 0);  // the reader makes its own shared-memory files beside the file
  const pid_t pid = fork();
  if (pid == 0) {
    // As root the file's mode would not stop a write: the reader runs as a user without rights to it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    DBHANDLE db = NULLHANDLE;
    if (NotesOpenDatabase(path, &db) != NOERROR) _exit(11);
    struct Case {
      const char* word;
      std::vector<NOTEID> found;
    } cases[] = {{"penguin", {id}}, {"report", {id}}, {"walrus", {}}, {"words", {other}}, {"seal", {}}};
    int failed = 0;
    for (const Case& c : cases) {
      NotesStatus st = 1;
      const std::vector<NOTEID> found = TextSearch(db, c.word, &st);
      if (st != NOERROR || found != c.found) failed = 12;
    }
    NotesCloseDatabase(db);
    _exit(failed);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  chmod(file.c_str(), 0644);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop rights, 11: open failed, 12: a search went wrong";
  // The file still holds the stale entries: the first search of a writer brings them up to date.
  EXPECT_EQ(testkit::SqlRows(file, "SELECT note_id FROM fulltext_stale ORDER BY note_id"),
            (std::vector<std::string>{std::to_string(id), std::to_string(gone)}));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase(path, &db), NOERROR);
  NotesStatus st = 1;
  EXPECT_EQ(TextSearch(db, "penguin", &st), std::vector<NOTEID>{id});
  EXPECT_EQ(TextSearch(db, "walrus", &st), std::vector<NOTEID>{});
  NotesCloseDatabase(db);
  EXPECT_EQ(testkit::SqlRows(file, "SELECT count(*) FROM fulltext_stale"), std::vector<std::string>{"0"});
}

}  // namespace

namespace {

// The oracle of the multi-script table: a Python filter over the saved texts, with the word rules search.h
// documents (words are runs of letters, digits and private-use characters; letters compare in lower case,
// Latin letters without their accents; a final sigma is a sigma) and the query grammar (OR below AND, NOT
// before an operand, words next to each other all present, "phrases", a trailing * for prefixes).
constexpr const char* kOracle = R"PY(
import sys, unicodedata
docs, queries = [], []
for line in sys.stdin.read().split("\n"):
    if not line: continue
    kind, _, rest = line.partition("\t")
    if kind == "D":
        i, _, text = rest.partition("\t"); docs.append((int(i), text))
    else:
        queries.append(rest)
def word_char(c):
    cat = unicodedata.category(c)
    return cat[0] in "LN" or cat == "Co"
def fold(w):
    out = []
    for c in w.lower():
        if c == "\u03c2": c = "\u03c3"
        if "LATIN" in unicodedata.name(c, ""):
            c = "".join(x for x in unicodedata.normalize("NFD", c) if unicodedata.category(x) != "Mn")
        out.append(c)
    return "".join(out)
def words(text):
    res, cur = [], ""
    for c in text:
        if word_char(c): cur += c
        elif cur: res.append(fold(cur)); cur = ""
    if cur: res.append(fold(cur))
    return res
def tokens(q):
    out, i = [], 0
    while i < len(q):
        c = q[i]
        if c.isspace(): i += 1
        elif c == '"':
            j = q.index('"', i + 1); t = ("P", q[i+1:j], False); i = j + 1
            if i < len(q) and q[i] == "*": t = ("P", t[1], True); i += 1
            out.append(t)
        elif c in "()&|!": out.append(({"(": "(", ")": ")", "&": "AND", "|": "OR", "!": "NOT"}[c], None, False)); i += 1
        else:
            j = i
            while j < len(q) and not q[j].isspace() and q[j] not in '"()&|!': j += 1
            w = q[i:j]; i = j
            if w.upper() in ("AND", "OR", "NOT"): out.append((w.upper(), None, False))
            elif len(w) > 1 and w.endswith("*"): out.append(("P", w[:-1], True))
            else: out.append(("P", w, False))
    return out + [("END", None, False)]
def has(ws, phrase, prefix):
    n = len(phrase)
    for k in range(len(ws) - n + 1):
        if all(ws[k+m] == phrase[m] or (prefix and m == n - 1 and ws[k+m].startswith(phrase[m])) for m in range(n)):
            return True
    return False
def run(q, ws):
    t, pos = tokens(q), [0]
    def orx():
        v = andx()
        while t[pos[0]][0] == "OR": pos[0] += 1; v = andx() or v
        return v
    def andx():
        v = True
        while t[pos[0]][0] not in ("END", ")", "OR"):
            if t[pos[0]][0] == "AND": pos[0] += 1; continue
            neg = False
            while t[pos[0]][0] == "NOT": neg = not neg; pos[0] += 1
            p = prim()
            if p is not None: v = (not p if neg else p) and v
        return v
    def prim():
        k, text, prefix = t[pos[0]]; pos[0] += 1
        if k == "(":
            v = orx(); pos[0] += 1; return v
        phrase = words(text)
        return has(ws, phrase, prefix) if phrase else None
    return orx()
for q in queries:
    print(" ".join(str(i) for i, text in docs if run(q, words(text))))
)PY";

// Queries in Cyrillic, Greek, CJK and Latin with accents, in every case, with phrases and operators: each finds
// exactly the documents the oracle finds in the saved text, and nothing in a query's letters is taken for an
// operator.
TEST_F(Search, QueriesInEveryScriptFindWhatAFilterOverTheSavedTextFinds) {
  namespace lmbcs = zelto_platform::lmbcs;
  TestDb db("scripts.nsf");
  const char* texts[] = {
      "Москва", "МОСКВА сегодня", "москва река", "река Москва течёт", "Цена товара", "ЦЕНА: 100 рублей",
      "ТАСС сообщает", "ЦЕНТР города", "ШЩ", "Съезд в Москве", "ёлка", "x−1 = 0", "С Новым годом!",
      "Αθήνα", "ΑΘΗΝΑ", "αθηνα", "ΟΔΟΣ Σωκράτους", "οδος σωκρατους", "Κόσμος",
      "東京都", "東京 大阪", "北京市の人口", "ソウル", "서울특별시", "漢字かな混じり文",
      "naïve", "naive approach", "NAÏVE Art", "Ärger im Büro", "ärger", "arger", "Œuvre complète", "façade",
      "Façade NORD", "Straße", "STRASSE", "plain ascii words",
  };
  std::vector<NOTEID> ids;
  for (const char* t : texts) ids.push_back(db.Note().Text("Subject", lmbcs::FromUtf8(t)).Save());
  const char* queries[] = {
      "МОСКВА", "москва", "Москва", "Цена", "ЦЕНА", "ТАСС", "ЦЕНТР", "ШЩ", "С", "Съезд", "\"−1\"", "x−1",
      "\"москва река\"", "\"река москва\"", "москва AND цена", "москва OR αθήνα", "москва NOT река",
      "москва & !река", "(цена | центр) & города", "Моск*", "ЁЛКА",
      "ΑΘΗΝΑ", "αθήνα", "Αθηνα", "αθ*", "ΟΔΟΣ", "σωκράτους", "ΚΌΣΜΟΣ",
      "東京都", "東京*", "大阪", "北京*", "ソウル", "서울특별시", "東京都 | ソウル",
      "NAÏVE", "naive", "Naïve*", "ÄRGER", "arger", "\"ärger im büro\"", "fa*", "\"FAÇADE\"", "œuvre",
      "COMPLÈTE", "straße", "strasse", "plain NOT ascii", "Büro OR Москве",
  };
  std::string input;
  for (size_t i = 0; i < ids.size(); ++i) {
    NOTEHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), ids[i], 0, &h), 0);
    char saved[400];
    WORD n = NotesGetItemText(h, "Subject", saved, sizeof saved);
    NotesCloseNote(h);
    input += "D\t" + std::to_string(ids[i]) + "\t" + lmbcs::ToUtf8(std::string_view(saved, n)) + "\n";
  }
  for (const char* q : queries) input += std::string("Q\t") + q + "\n";
  const std::string script = WriteFile("oracle.py", kOracle);
  const std::string in = WriteFile("oracle-input", input);
  FILE* p = testkit::Popen(("/usr/bin/python3 '" + script + "' < '" + in + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  ASSERT_EQ(::pclose(p), 0);
  std::vector<std::string> expected;
  for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    expected.push_back(out.substr(start, nl - start));
  ASSERT_EQ(expected.size(), std::size(queries));
  size_t nonempty = 0;
  for (size_t i = 0; i < std::size(queries); ++i) {
    NotesStatus st = 1;
    const std::vector<NOTEID> found = TextSearch(db.handle(), lmbcs::FromUtf8(queries[i]).c_str(), &st);
    EXPECT_EQ(st, 0) << queries[i];
    std::string got_ids;
    for (NOTEID id : found) got_ids += (got_ids.empty() ? "" : " ") + std::to_string(id);
    EXPECT_EQ(got_ids, expected[i]) << queries[i];
    nonempty += !expected[i].empty();
  }
  EXPECT_GE(nonempty, std::size(queries) - 3);  // the table tests finding, not only missing
}

}  // namespace
