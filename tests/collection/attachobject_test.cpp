// What the export roads of a collection do with an attachment whose stored object is not its file, and with a
// picture whose folder cannot be made: the attachment (or picture) is left out, its document is logged by its UNID,
// the run answers non-zero, no output carries another document's bytes or a file under a name it was not made for,
// the good documents' attachments are written whole, and a file that was there before stays as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "collection/collection.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "rowtest.h"

namespace {

using testkit::CdBuilder;
using testkit::Contains;
using testkit::Lines;
using testkit::Shell;
using testkit::TestDb;

// Every file and picture a run wrote, as "<name>\t<md5 of its bytes>": the files of the folder (a book is unpacked
// beside itself), the parts of the web and mail archives in it (by file name, else by location or id), and the
// pictures pages carry as data URLs ("data-url").
constexpr const char* kAttachmentsWritten = R"PY(
import base64, email, email.policy, hashlib, os, re, sys
for d, _, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(d, f)
        if f.endswith(('.eml', '.mht')):
            m = email.message_from_bytes(open(p, 'rb').read(), policy=email.policy.default)
            for part in m.walk():
                if part.is_multipart(): continue
                name = part.get_filename()
                if not name and part.get_content_maintype() != 'text':
                    name = part['Content-Location'] or part['Content-ID']
                if name:
                    print(str(name) + '\t' + hashlib.md5(part.get_payload(decode=True)).hexdigest())
        elif os.path.isfile(p):
            data = open(p, 'rb').read()
            print(f + '\t' + hashlib.md5(data).hexdigest())
            if f.endswith(('.html', '.htm', '.xhtml')):
                for url in re.findall(rb'data:image/[a-z]+;base64,([A-Za-z0-9+/=\s]+)', data):
                    print('data-url\t' + hashlib.md5(base64.b64decode(re.sub(rb'\s', b'', url))).hexdigest())
)PY";

struct Road {
  const char* name;
  std::function<void(ZeltoCollection&, const std::string& dir)> run;
};

std::vector<Road> AttachmentRoads() {
  auto archive = [](const char* file, int kind, const char* options) {
    return [=](ZeltoCollection& c, const std::string& dir) {
      const std::string p = dir + "/" + file;
      if (kind == 0) c.ExportToHTML(p.c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
      else if (kind == 1) c.ExportToWebArchive(p.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
      else c.ExportToMailArchive(p.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
    };
  };
  auto rows = [](const char* file, uint16_t format) {
    return [=](ZeltoCollection& c, const std::string& dir) {
      const std::string p = dir + "/" + file;
      if (format == 1) c.ExportToCSV(p.c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
      else if (format == 2) c.ExportToJSON(p.c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
      else c.ExportToXML(p.c_str(), "", "Title,Body", "", "RTFieldsToFiles=Yes", 0, nullptr);
    };
  };
  auto generate = [](ZeltoCollection& c, const std::string& dir) {
    const std::string options = "RTFieldsToFiles=Yes AttachmentDirectory='" + dir + "'";
    std::vector<char> buffer(65406, '\0');
    c.GenerateCSV("", "Title,Body", "", options.c_str(), 0, buffer.data(), nullptr, nullptr);
  };
  // The roads that write an attachment's bytes (a book holds pictures of attachments, the rows without field
  // files their names).
  return {
      {"pages", archive("p.html", 0, "Title=Title")},
      {"contents pages", archive("t.html", 0, "Title=Title IncludeTOC=Yes")},
      {"web archive", archive("w.mht", 1, "Title=Title")},
      {"web archive with contents", archive("wt.mht", 1, "Title=Title IncludeTOC=Yes")},
      {"mail archive", archive("m.eml", 2, "Title=Title")},
      {"single file", archive("s.html", 0, "Title=Title Capsule=Yes IncludeTOC=Yes")},
      {"csv with field files", rows("rows.csv", 1)},
      {"json with field files", rows("rows.json", 2)},
      {"xml with field files", rows("rows.xml", 16)},
      {"GenerateCSV", generate},
  };
}

// The EPUB of the collection, unpacked into a folder beside it (a book holds pictures of attachments, not their
// bytes: it is a road for pictures).
Road BookRoad() {
  return {"epub", [](ZeltoCollection& c, const std::string& dir) {
            const std::string book = dir + "/book.epub";
            c.ExportToEPub(book.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
            Shell("test -f '" + book + "' && unzip -q -o '" + book + "' -d '" + dir + "/book'");
          }};
}

// The book with front pages and end pages: the first memo's Body before the chapters, the last memo's after them.
Road BookPagesRoad() {
  return {"epub_front_and_end_pages", [](ZeltoCollection& c, const std::string& dir) {
            std::vector<zelto_collection*> entries;
            for (zelto_collection* e = c.first_entry; e != nullptr; e = e->next) entries.push_back(e);
            ASSERT_EQ(entries.size(), 3u);
            std::unique_ptr<ZeltoRTItem> pages[2];
            NOTEHANDLE notes[2] = {NULLHANDLE, NULLHANDLE};
            for (int k = 0; k < 2; ++k) {
              zelto_collection* e = entries[k == 0 ? 0 : 2];
              ASSERT_TRUE(c.GetAvailableDatabase(&e->link.ReplicaID, 1));
              const DBHANDLE db = c.database_handles[c.current_database];
              NOTEID id = 0;
              ASSERT_EQ(NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr), 0);
              ASSERT_EQ(NotesOpenNote(db, id, 0, &notes[k]), 0);
              pages[k] = std::make_unique<ZeltoRTItem>(c.session);
              pages[k]->ConnectBackend(notes[k], "Body", 1);
            }
            const std::string book = dir + "/book.epub";
            c.ExportToEPub(book.c_str(), "", "Title=Title", 0, nullptr, pages[0].get(), pages[1].get());
            for (auto& p : pages) p.reset();
            for (NOTEHANDLE n : notes) NotesCloseNote(n);
            Shell("test -f '" + book + "' && unzip -q -o '" + book + "' -d '" + dir + "/book'");
            // Every page the package names is in the book.
            if (testkit::System(("test -f '" + book + "'").c_str()) == 0)
              EXPECT_EQ(Shell("cd '" + dir + "/book/EPUB' && grep -o 'href=\"xhtml/[^\"]*' content.opf | cut -c7- | "
                              "while read f; do test -f \"$f\" || echo \"missing $f\"; done"), "");
          }};
}

class AttachObjectTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  static std::string Bytes(int i) { return "attached notes of memo " + std::to_string(i); }
  // Three memos, each with text, a picture and an attachment of its own; the attachments are of one size.
  void Memos(TestDb& db, std::vector<NOTEID>* ids, std::vector<std::string>* unids) {
    for (int i = 0; i < 3; ++i) {
      CdBuilder b;
      b.Text("text of memo " + std::to_string(i) + " picture ").Graphic(3, 8, 8, png_);
      const auto r = b.Records();
      const std::string title = "Memo " + std::to_string(i);
      const NOTEID id = db.Note()
                            .Text("Title", title)
                            .Text("Subject", title)
                            .RichText("Body", std::string(r.begin(), r.end()))
                            .Save();
      ZeltoRTItem item(session_.get());
      ASSERT_EQ(item.Connect("", db.path().c_str(), id, "Body", 0, nullptr), 0);
      ZeltoRTChunk* all = item.DefineChunk("Everything");
      ASSERT_NE(all, nullptr);
      const std::string source = WriteFile("source-" + std::to_string(i), Bytes(i));
      const std::string name = "notes-" + std::to_string(i) + ".txt";
      ASSERT_EQ(all->AppendFileAttachment(source.c_str(), name.c_str(), 1, nullptr), 0);
      ASSERT_EQ(item.Save(), 0);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), 0);
      unids->push_back(rowtest::UnidOf(note));
      NotesCloseNote(note);
      ids->push_back(id);
    }
  }
  // Runs a statement of Python's sqlite3 on the store's file, as damage from outside the library would come.
  void Store(TestDb& db, const std::string& python) {
    const std::string script = WriteFile("damage.py", "import sqlite3, struct\nc = sqlite3.connect('" +
                                                          PathIn(db.path()) + "')\n" + python + "\nc.commit()\n");
    ASSERT_EQ(Shell("python3 '" + script + "' && echo done"), "done\n");
  }
  // By file name (the base name; a name may come more than once, from several folders).
  std::multimap<std::string, std::string> Written(const std::string& dir) {
    // Written for each call: the fixture's folder goes with each test.
    const std::string script = WriteFile("attachments-written.py", kAttachmentsWritten);
    std::multimap<std::string, std::string> out;
    for (const std::string& line : Lines(Shell("python3 '" + script + "' '" + dir + "'"))) {
      const size_t tab = line.rfind('\t');
      out.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
  }
  static std::string Md5(const std::string& bytes) {
    return Lines(Shell("printf '%s' '" + bytes + "' | md5sum | cut -c1-32")).front();
  }

  std::unique_ptr<LSXLsiSession> session_ = NewSession();
  std::string png_ = Shell("convert -size 8x8 xc:red png:-");
};

// Every road that writes attachment bytes x {the "$FILE" names another memo's object of the very same size, the
// object is marked compressed while its bytes are not, the object is compressed while the "$FILE" says it is not}
// x {first, middle, last, every memo}: the damaged memo's
// attachment is not written under its name on any road (nor the other memo's bytes a second time), the memo is
// logged by its UNID, the run answers non-zero, and the good memos' attachments are written whole.
TEST_F(AttachObjectTest, AnObjectThatIsNotTheFileIsLeftOutOnEveryRoad) {
  const std::vector<Road> roads = AttachmentRoads();
  enum class Fault { kForeign, kCompression, kUnmarkedCompression };
  const struct {
    Fault fault;
    const char* name;
  } faults[] = {{Fault::kForeign, "another memo's object"},
                {Fault::kCompression, "compression flag on plain bytes"},
                {Fault::kUnmarkedCompression, "compressed object, the file says plain"}};
  const std::vector<std::pair<const char*, std::vector<int>>> positions = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  int dbs = 0;
  for (const auto& f : faults) {
    for (const auto& [where, faulty] : positions) {
      TestDb db("objects" + std::to_string(++dbs) + ".nsf", "Memos");
      std::vector<NOTEID> ids;
      std::vector<std::string> unids;
      Memos(db, &ids, &unids);
      const std::set<int> bad(faulty.begin(), faulty.end());
      for (int i : faulty) {
        const std::string note = std::to_string(ids[i]);
        if (f.fault == Fault::kForeign) {
          // The next memo's object id into this memo's file object.
          const std::string next = std::to_string(ids[(i + 1) % 3]);
          Store(db, "o = c.execute('select object_id from objects where note_id=" + next + "').fetchone()[0]\n"
                    "for iid, v in c.execute(\"select item_id, value from items where note_id=" + note +
                    " and cast(name as text)='$FILE'\").fetchall():\n"
                    "    c.execute('update items set value=? where item_id=?', (v[:2] + struct.pack('<I', o) + v[6:], iid))");
        } else if (f.fault == Fault::kCompression) {
          Store(db, "c.execute('update objects set compression=1 where note_id=" + note + "')");
        } else {
          // The object's bytes deflated and marked so; the "$FILE" keeps its compression type 0.
          Store(db, "import zlib\n"
                    "for (o,) in c.execute('select object_id from objects where note_id=" + note + "').fetchall():\n"
                    "    rows = c.execute('select chunk, data from object_data where object_id=? order by chunk', (o,)).fetchall()\n"
                    "    z = zlib.compress(b''.join(bytes(r[1]) for r in rows))\n"
                    "    c.execute('delete from object_data where object_id=?', (o,))\n"
                    "    c.execute('insert into object_data(object_id, chunk, data) values (?,?,?)', (o, rows[0][0], z))\n"
                    "    c.execute('update objects set compression=1, size=? where object_id=?', (len(z), o))");
        }
      }
      for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.name) + ", " + f.name + ", " + where);
        const std::string dir = PathIn("run" + std::to_string(dbs) + "/" + std::to_string(&road - roads.data()));
        Shell("mkdir -p '" + dir + "'");
        ClearCaptures();
        ZeltoCollection c(session_.get());
        EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
        road.run(c, dir);
        EXPECT_NE(c.status, 0);
        const std::multimap<std::string, std::string> written = Written(dir);
        std::string listing;
        for (const auto& [name, sum] : written) listing += name + " " + sum + "\n";
        // Whatever carries a memo's attachment name holds that memo's bytes, never another's.
        for (const auto& [name, sum] : written)
          for (int k = 0; k < 3; ++k)
            if (name == "notes-" + std::to_string(k) + ".txt") EXPECT_EQ(sum, Md5(Bytes(k))) << name << "\n" << listing;
        for (int i = 0; i < 3; ++i) {
          const std::string name = "notes-" + std::to_string(i) + ".txt";
          if (bad.count(i) != 0) {
            EXPECT_EQ(written.count(name), 0u) << name << "\n" << listing;
            EXPECT_GE(CountLogContaining(unids[i]), 1u) << unids[i] << " is not logged";
          } else {
            EXPECT_GE(written.count(name), 1u) << name << "\n" << listing;
          }
        }
      }
    }
  }
}

// The roads that put a document's pictures into a folder of its own x {first, middle, last, every memo}, with a file
// of the user's where that folder would go: the file stays as it was (never replaced by a picture), no page or
// field file refers into it, the memo is logged by its UNID, the run answers non-zero, and the good memos' pages
// and pictures are written.
TEST_F(AttachObjectTest, AFileWhereAPictureFolderWouldGoIsKept) {
  const std::vector<Road> all = AttachmentRoads();
  const std::vector<std::pair<const Road*, std::string>> roads = {
      {&all[0], "p_%s"}, {&all[1], "t_%s"}, {&all[9], "%s_Body"}};
  const std::vector<std::pair<const char*, std::vector<int>>> positions = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  TestDb db("folders.nsf", "Memos");
  std::vector<NOTEID> ids;
  std::vector<std::string> unids;
  Memos(db, &ids, &unids);
  int runs = 0;
  for (const auto& [road, pattern] : roads) {
    for (const auto& [where, faulty] : positions) {
      SCOPED_TRACE(std::string(road->name) + ", " + where);
      const std::string dir = PathIn("folders" + std::to_string(++runs));
      Shell("mkdir -p '" + dir + "'");
      auto folderOf = [&, pattern = pattern](int i) {
        std::string f = pattern;
        f.replace(f.find("%s"), 2, unids[i]);
        return f;
      };
      const std::set<int> bad(faulty.begin(), faulty.end());
      for (int i : faulty) WriteFile("folders" + std::to_string(runs) + "/" + folderOf(i), "the user's own notes\n");
      ClearCaptures();
      ZeltoCollection c(session_.get());
      EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
      road->run(c, dir);
      EXPECT_NE(c.status, 0);
      for (int i = 0; i < 3; ++i) {
        const std::string folder = dir + "/" + folderOf(i);
        // Every reference into the folder, in every page and field file of the run.
        const std::string refs = Shell("cd '" + dir + "' && grep -rhoa '[\"/]" + folderOf(i) + "/[^\"]*' . || true");
        if (bad.count(i) != 0) {
          EXPECT_EQ(Shell("cat '" + folder + "'"), "the user's own notes\n") << folder;
          EXPECT_EQ(refs, "") << folder;
          EXPECT_GE(CountLogContaining(unids[i]), 1u) << unids[i] << " is not logged";
        } else {
          // A good memo's picture is there, and its references lead to it.
          EXPECT_NE(Shell("find '" + folder + "' -type f -size +0"), "") << folder;
          for (const std::string& ref : Lines(refs))
            EXPECT_EQ(testkit::System(("test -f '" + dir + "/" + ref.substr(1) + "'").c_str()), 0) << ref;
        }
      }
    }
  }
}

// Every road that writes a document's pictures (as files, archive parts, data URLs or entries of a book) x {a
// picture that lost one of its segments (its header records more bytes and segments than are left), a picture
// kept in an attachment whose stored object is damaged} x {first, middle, last, every memo}: nothing the run wrote
// holds the cut picture or leads to the attachment that keeps the picture, the memo is logged by its UNID, the run
// answers non-zero, and the good memos' pictures are written whole.
TEST_F(AttachObjectTest, APictureThatCannotBeReadWholeIsNotWritten) {
  std::vector<Road> roads = AttachmentRoads();
  roads.push_back(BookRoad());
  roads.push_back(BookPagesRoad());
  enum class Fault { kLostSegment, kDamagedObject };
  const std::pair<Fault, const char*> faults[] = {{Fault::kLostSegment, "a segment lost"},
                                                  {Fault::kDamagedObject, "kept in a damaged object"}};
  const std::vector<std::pair<const char*, std::vector<int>>> positions = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  // The picture in segments of 16 bytes, and the same records with the third segment gone.
  const std::string picture = Shell("convert -size 40x40 plasma:red-blue png:-");
  ASSERT_GT(picture.size(), 64u);
  auto records = [](const std::string& data) {
    CdBuilder b;
    b.Text("picture ").Graphic(3, 40, 40, data, 16).Text(" the words after the picture");
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  };
  const std::string whole = records(picture);
  const std::string cut = picture.substr(0, 32) + picture.substr(48);
  const size_t header = whole.find(std::string("\x7D\x00\x1C\x00\x00\x00", 6));
  ASSERT_NE(header, std::string::npos);
  const std::string lost = whole.substr(0, header + 28) + records(cut).substr(header + 28);
  ASSERT_EQ(lost.size() + 16 + 10, whole.size());
  auto md5 = [&](const std::string& bytes) {
    return Lines(Shell("md5sum < '" + WriteFile("picture-bytes", bytes) + "' | cut -c1-32")).front();
  };
  const std::string cutSum = md5(cut), wholeSum = md5(picture);
  int runs = 0, dbs = 0;
  for (const auto& [fault, faultName] : faults) {
    for (const auto& [where, faulty] : positions) {
      TestDb db("pictures" + std::to_string(++dbs) + ".nsf", "Memos");
      std::vector<NOTEID> ids;
      std::vector<std::string> unids;
      Memos(db, &ids, &unids);
      const std::set<int> bad(faulty.begin(), faulty.end());
      for (int i = 0; i < 3; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NotesOpenNote(db.handle(), ids[i], 0, &note), 0);
        while (NotesDeleteItem(note, "Body") == NOERROR) {
        }
        const std::string& body = fault == Fault::kLostSegment && bad.count(i) != 0 ? lost : whole;
        ASSERT_EQ(NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())), 0);
        ASSERT_EQ(NotesUpdateNote(note, 0), 0);
        NotesCloseNote(note);
      }
      if (fault == Fault::kDamagedObject) {
        for (int i : faulty) {
          // The picture moved into an attachment of its note ("Graphic"), whose object then loses its bytes.
          ZeltoRTItem item(session_.get());
          ASSERT_EQ(item.Connect("", db.path().c_str(), ids[i], "Body", 0, nullptr), 0);
          ZeltoRTChunk* graphic = item.DefineChunk("Graphic 1");
          ASSERT_NE(graphic, nullptr);
          graphic->status = 0;
          graphic->SetPropertyText("GraphicStorage", "storage", 7);
          ASSERT_EQ(graphic->status, 0);
          ASSERT_EQ(item.Save(), 0);
          const std::string note = std::to_string(ids[i]);
          Store(db, "n = c.execute(\"select count(*) from objects where note_id=" + note + "\").fetchone()[0]\n"
                    "assert n == 2, n\n"
                    "o = c.execute('select max(object_id) from objects where note_id=" + note + "').fetchone()[0]\n"
                    "c.execute('update object_data set data=substr(data,1,10) where object_id=?', (o,))");
        }
      }
      for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.name) + ", " + faultName + ", " + where);
        const std::string dir = PathIn("pictures-run" + std::to_string(++runs));
        Shell("mkdir -p '" + dir + "'");
        ClearCaptures();
        ZeltoCollection c(session_.get());
        EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
        road.run(c, dir);
        EXPECT_NE(c.status, 0);
        std::map<std::string, int> copies;
        std::string listing;
        for (const auto& [name, sum] : Written(dir)) {
          ++copies[sum];
          listing += name + " " + sum + "\n";
        }
        EXPECT_EQ(copies[cutSum], 0) << listing;
        EXPECT_GE(copies[wholeSum], static_cast<int>(3 - bad.size())) << listing;
        // Nothing leads to the attachment that keeps a picture (an address of the note's "Graphic" file).
        EXPECT_EQ(Shell("grep -rla 'File/Graphic' '" + dir + "' || true"), "");
        for (int i : faulty) EXPECT_GE(CountLogContaining(unids[i]), 1u) << unids[i] << " is not logged";
      }
    }
  }
}

// Every road that writes attachment bytes x {first, middle, last, every memo}, with a memo whose first of two
// attachments has a damaged "$FILE" (cut to 20 bytes): only that attachment is left out; the text after it and the
// second attachment are written; the memo is logged by its UNID and the run answers non-zero.
TEST_F(AttachObjectTest, ADamagedAttachmentCutsNothingElse) {
  const std::vector<Road> roads = AttachmentRoads();
  const std::vector<std::pair<const char*, std::vector<int>>> positions = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  int runs = 0;
  for (const auto& [where, faulty] : positions) {
    TestDb db("cut" + std::to_string(runs) + ".nsf", "Memos");
    std::vector<NOTEID> ids;
    std::vector<std::string> unids;
    Memos(db, &ids, &unids);
    for (int i = 0; i < 3; ++i) {
      ZeltoRTItem item(session_.get());
      ASSERT_EQ(item.Connect("", db.path().c_str(), ids[i], "Body", 0, nullptr), 0);
      ZeltoRTChunk* all = item.DefineChunk("Everything");
      ASSERT_NE(all, nullptr);
      const std::string source = WriteFile("second-" + std::to_string(i), "the second file of memo " + std::to_string(i));
      ASSERT_EQ(all->AppendFileAttachment(source.c_str(), ("second-" + std::to_string(i) + ".txt").c_str(), 1, nullptr), 0);
      ASSERT_EQ(all->AppendText("closing-words-of-the-memo", 25, nullptr), 0);
      ASSERT_EQ(item.Save(), 0);
    }
    // The first "$FILE" of each faulty memo cut to 20 bytes.
    for (int i : faulty)
      Store(db, "r = c.execute(\"select min(item_id) from items where note_id=" + std::to_string(ids[i]) +
                    " and cast(name as text)='$FILE'\").fetchone()[0]\n"
                    "c.execute('update items set value=substr(value,1,20) where item_id=?', (r,))");
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.name) + ", " + where);
      const std::string dir = PathIn("cut-run" + std::to_string(++runs));
      Shell("mkdir -p '" + dir + "'");
      ClearCaptures();
      ZeltoCollection c(session_.get());
      EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
      road.run(c, dir);
      EXPECT_NE(c.status, 0);
      const std::multimap<std::string, std::string> written = Written(dir);
      // The archives and the single file leave the whole memo out (the single file checks its attachments first).
      const bool archive = Contains(road.name, "archive");
      const bool single = Contains(road.name, "single");
      for (int i : faulty) {
        EXPECT_GE(CountLogContaining(unids[i]), 1u) << unids[i] << " is not logged";
        EXPECT_EQ(written.count("notes-" + std::to_string(i) + ".txt"), 0u);
        // A page or field file of the memo is whole after the attachment left out (an archive leaves the memo out).
        if (!archive && !single)
          EXPECT_EQ(written.count("second-" + std::to_string(i) + ".txt"), 1u) << "second-" << i;
      }
      // Every memo's closing words are in its page or field file (the single file: every memo's it holds).
      if (!archive)
        EXPECT_EQ(Lines(Shell("cd '" + dir + "' && grep -roa 'closing-words-of-the-memo' .")).size(),
                  single ? 3 - faulty.size() : 3u);
    }
  }
}

}  // namespace
