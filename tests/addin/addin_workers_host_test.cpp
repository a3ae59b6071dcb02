// The note workers as a host runs them: emhost processes of the web kind and the client or server kind load
// libzelto.so, open and save documents of one database, and the test reads back what the store holds. Saves killed
// half-way, two processes serialised by the lock, and the XPages and classic round trips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "addin/addin.h"
#include "addin_documents.h"
#include "addin_hosts.h"
#include "chunk/rtchunki.h"
#include "platform/kernel/kernel.h"
#include "platform/store/store.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/mimestore.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/validator.h"

namespace addin_workers_host_test {

using addin_documents::Text;
using addin_documents::TypeOf;
using addin_hosts::Host;

const std::map<std::string, std::string> kXPages = {{"DrovantixXPagesEnabled", "1"},
                                                    {"DrovantixServerTasks", "HTTP,NOTES"}};

class WorkersHost : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    const std::string scope = "wh" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    ::setenv("ZELTO_MUTEX_SCOPE", scope.c_str(), 1);
    session_ = NewSession();
    ::mkdir(PathIn("s").c_str(), 0700);
  }
  void TearDown() override {
    db_.reset();
    session_.reset();
    ::unsetenv("ZELTO_MUTEX_SCOPE");
    ZeltoTest::TearDown();
  }
  // A host whose data directory is the test's (the database is shared), with the settings.
  std::unique_ptr<Host> NewHost(const std::string& name, std::map<std::string, std::string> ini,
                                const std::string& testAddin = "") {
    return std::make_unique<Host>(PathIn(name), ini, true, testAddin, DataDir());
  }
  // Runs a host to its end; its output.
  std::string Run(const std::string& name, const std::map<std::string, std::string>& ini, const std::string& image,
                  const std::string& script, const std::string& testAddin = "") {
    auto host = NewHost(name, ini, testAddin);
    host->Start(script, image);
    EXPECT_TRUE(host->Finish()) << host->Output();
    return host->Output();
  }
  testkit::TestDb& Db() {
    if (!db_) db_ = std::make_unique<testkit::TestDb>(path_);
    return *db_;
  }
  // A document with Body (and its attachments) and text items; its note id.
  NOTEID Document(const std::map<std::string, std::string>& items,
                  const std::vector<std::pair<std::string, std::string>>& attachments = {},
                  const std::string& paragraph = "First paragraph of the document.") {
    return addin_documents::StoreDocument(session_.get(), Db().handle(), DataDir(), items, attachments, paragraph);
  }
  // An XPages document (Subject "saved 0") with the attachments whose Body a web open turned into MIME and the host
  // stored, as the web editor holds it: its note id and the stored message.
  NOTEID WebEditedDocument(const std::vector<std::pair<std::string, std::string>>& files, std::string* message) {
    Db().Reopen();
    const NOTEID id = Document({{"$DrovantixXPage", "1"}, {"Subject", "saved 0"}}, files);
    Db().Close();
    Run("web-open", kXPages, "/opt/zelto/http.bin", Script("open " + std::to_string(id) + "\nupdate 0x8000\n"));
    NOTEHANDLE note = Stored(id);
    *message = TypeOf(note, "Body") == TYPE_MIME_PART ? testkit::ReadMimeMessage(note, "Body") : std::string();
    NotesCloseNote(note);
    Db().Close();
    return id;
  }
  // The stored note (a fresh handle the caller closes).
  NOTEHANDLE Stored(NOTEID id) {
    Db().Reopen();
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(Db().handle(), id, 0, &note), 0);
    return note;
  }
  static std::string Script(const std::string& text) { return "db " + std::string(kPath) + "\n" + text; }

  static constexpr const char* kPath = "s/workers.nsf";
  std::string path_ = kPath;
  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<testkit::TestDb> db_;
  static inline int counter_ = 0;
};

const std::map<std::string, std::string> kClassic = {
    {"DrovantixClassicEnabled", "1"}, {"DrovantixClassic1", "<s/>;*"}, {"DrovantixServerTasks", "HTTP,SERVER"}};

TEST_F(WorkersHost, TwoProcessesRunTheirWorkersOneAtATimeAndEveryStoredNoteIsOneWholeSave) {
  std::vector<NOTEID> ids;
  {
    for (int i = 0; i < 350; ++i) {
      auto b = Db().Note();
      b.Text("Form", "Memo").Text("Subject", "Document " + std::to_string(i));
      NOTEHANDLE note = b.handle();
      ZeltoRTItem item(session_.get());
      ASSERT_EQ(item.ConnectBackend(note, "Body", 1), 0);
      const std::string text = "Body of document " + std::to_string(i);
      ASSERT_EQ(item.default_chunk->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), nullptr), 0);
      item.Commit();
      ids.push_back(b.Save());
    }
  }
  Db().Close();
  std::map<std::string, std::string> ini = kClassic;
  ini["DrovantixSemaphoreWait"] = "10";
  // The web process renders on open; the server process renders on open and save; 50 documents are shared.
  auto script = [&](size_t from, size_t to) {
    std::string s = "db " + std::string(kPath) + "\n";
    for (size_t i = from; i < to; ++i) s += "open " + std::to_string(ids[i]) + "\nupdate\n";
    return s;
  };
  auto web = NewHost("web", ini, "traceworker");
  auto server = NewHost("server", ini, "traceworker");
  web->Start(script(0, 200), "/opt/zelto/http.bin");
  server->Start(script(150, 350), "/opt/zelto/server.bin");
  ASSERT_TRUE(web->Finish()) << web->Output();
  ASSERT_TRUE(server->Finish()) << server->Output();

  std::vector<std::tuple<uint64_t, uint64_t, int>> runs;
  for (Host* h : {web.get(), server.get()}) {
    for (const std::string& line : h->TraceLines()) {
      std::istringstream in(line);
      std::string what;
      int pid = 0;
      uint64_t begin = 0, end = 0;
      in >> what >> pid >> begin >> end;
      runs.emplace_back(begin, end, pid);
    }
  }
  ASSERT_EQ(runs.size(), 800u);  // one open and one update run per document and process
  std::sort(runs.begin(), runs.end());
  for (size_t i = 1; i < runs.size(); ++i)
    ASSERT_GE(std::get<0>(runs[i]), std::get<1>(runs[i - 1])) << "runs " << i - 1 << " and " << i << " overlap";

  // Every stored note: its HTML field renders its own Body, with the marker of the conversion that wrote it.
  for (size_t i = 0; i < ids.size(); ++i) {
    const NOTEHANDLE note = Stored(ids[i]);
    const std::string own = "Body of document " + std::to_string(i);
    EXPECT_NE(Text(note, "BodyWeb").find(own), std::string::npos) << i;
    const std::string marker = Text(note, "$Drovantix");
    EXPECT_TRUE(marker == "Web-Server" || marker == "Notes-Server") << i << " " << marker;
    EXPECT_EQ(Text(note, "Subject"), "Document " + std::to_string(i));
    NotesCloseNote(note);
  }
}

TEST_F(WorkersHost, AHostKilledWhileSavingAConvertedDocumentLosesNothing) {
  const std::vector<std::pair<std::string, std::string>> files = addin_documents::TwoDocs();
  const NOTEID id = Document({{"Form", "Memo"}, {"Subject", "first"}}, files);
  Db().Close();
  const std::string open = "open " + std::to_string(id) + "\n";
  // A web open renders BodyWeb and the host saves the document.
  const std::string first = Run("h1", kClassic, "/opt/zelto/http.bin", Script(open + "update\n"));
  NOTEHANDLE note = Stored(id);
  const std::string bodyWeb = Text(note, "BodyWeb");
  ASSERT_NE(bodyWeb.find("First paragraph"), std::string::npos) << first << ReadFile(PathIn("log.txt"));
  EXPECT_EQ(Text(note, "$Drovantix"), "Notes-Server");  // the save rendered it again
  NotesCloseNote(note);
  Db().Close();
  // The next save dies when its items are written.
  {
    auto host = NewHost("h2", kClassic);
    host->Start(Script("dieat update:items-written\n" + open + "set Subject second\nupdate\n"), "/opt/zelto/server.bin");
    host->Finish();
    EXPECT_EQ(host->Output().find("t0 update"), std::string::npos) << host->Output();
  }
  note = Stored(id);
  EXPECT_EQ(Text(note, "Subject"), "first");
  EXPECT_EQ(Text(note, "BodyWeb"), bodyWeb);
  EXPECT_EQ(addin_documents::Attachments(note), files);
  NotesCloseNote(note);
  Db().Close();
  // A new save completes.
  const std::string out = Run("h3", kClassic, "/opt/zelto/server.bin", Script(open + "set Subject third\nupdate\n"));
  EXPECT_NE(out.find("t0 update 0"), std::string::npos) << out;
  note = Stored(id);
  EXPECT_EQ(Text(note, "Subject"), "third");
  EXPECT_EQ(Text(note, "$Drovantix"), "Notes-Server");
  EXPECT_EQ(addin_documents::Attachments(note), files);
  NotesCloseNote(note);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// Replaces the note's MIME Body by the message (the note is saved).
void StoreBody(NOTEHANDLE note, const std::string& message) {
  while (NotesDeleteItem(note, "Body") == NOERROR) {
  }
  ASSERT_GT(testkit::StoreMimeMessage(note, "Body", message), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
}

TEST_F(WorkersHost, XPagesRoundTripThroughTheWebAndBackToRichText) {
  std::vector<std::pair<std::string, std::string>> files = addin_documents::TwoDocs();
  // The first paragraph ends in text of several scripts, which every conversion must keep.
  const std::string scripts = " Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                              "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
                              "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA";
  const NOTEID id = Document({{"$DrovantixXPage", "1"}}, files, testkit::LmbcsOf("First paragraph of the document." + scripts));
  // And an attachment without a hotspot whose name is not ASCII.
  const std::string named = testkit::LmbcsOf("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.doc");
  NOTEHANDLE note = Stored(id);
  ASSERT_EQ(CreateAttachmentBFB(Db().handle(), note, named.c_str(), "unlinked", 8), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);
  files.emplace_back(named, "unlinked");
  Db().Close();
  const std::string open = "open " + std::to_string(id) + "\n";
  // A web open turns Body into MIME; the host stores the note as the web editor received it.
  Run("w1", kXPages, "/opt/zelto/http.bin", Script(open + "update 0x8000\n"));
  note = Stored(id);
  ASSERT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART);
  const std::string message = testkit::ReadMimeMessage(note, "Body");
  const addin_documents::ParsedMessage parsed = addin_documents::ParseMessage(DataDir(), message);
  EXPECT_EQ(parsed.defects, "") << parsed.tree;
  const testkit::ValidationResult valid = testkit::ValidateXhtml10(testkit::XhtmlDocument("", parsed.html));
  EXPECT_TRUE(valid.valid) << valid.messages << parsed.html;
  // The web editor changes a paragraph.
  const std::string before = "First paragraph of the document.", after = "Final paragraph, edited on the web.";
  std::string edited = message;
  const size_t at = edited.find(before);
  ASSERT_NE(at, std::string::npos) << message;
  edited.replace(at, before.size(), after);
  StoreBody(note, edited);
  NotesCloseNote(note);
  Db().Close();
  // The web save converts, saves and converts back to MIME; a client open then makes rich text of it.
  const std::string saved = Run("w2", kXPages, "/opt/zelto/http.bin", Script(open + "update\n"));
  EXPECT_NE(saved.find("t0 update 0 "), std::string::npos) << saved;
  note = Stored(id);
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART);
  EXPECT_EQ(Text(note, "$DrovantixVersion"), "4.4");
  NotesCloseNote(note);
  Db().Close();
  Run("c1", kXPages, "/opt/zelto/notes.bin", Script(open + "update 0x8000\n"));
  note = Stored(id);
  ASSERT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
  const std::string body = Text(note, "Body");
  EXPECT_NE(body.find(testkit::LmbcsOf(after + scripts)), std::string::npos) << body;
  EXPECT_EQ(body.find(before), std::string::npos) << body;
  std::map<std::string, std::string> stored;
  for (const auto& [name, bytes] : addin_documents::Attachments(note)) stored[name] = bytes;
  for (const auto& [name, bytes] : files) EXPECT_TRUE(stored[name] == bytes) << name;
  NotesCloseNote(note);
}

// The worker runs a host made, in order: "open 0", "update 3040", ... (the trace worker's lines).
std::vector<std::string> Runs(const Host& host) {
  std::vector<std::string> out;
  for (const std::string& line : host.TraceLines()) {
    std::istringstream in(line);
    std::string what, pid, begin, end, status;
    in >> what >> pid >> begin >> end >> status;
    out.push_back(what + " " + status);
  }
  return out;
}

std::string Run725(const char* what) { return std::string(what) + " " + std::to_string(ERR_EM_CONTINUE); }

// The stored note: the subject, Body as the web editor had it (MIME, the message) or as the worker saved it (rich
// text), and every attachment's bytes.
void ExpectStored(NOTEHANDLE note, const char* subject, const std::string& message,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  EXPECT_EQ(Text(note, "Subject"), subject);
  if (!message.empty()) {
    EXPECT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART) << subject;
    EXPECT_TRUE(testkit::ReadMimeMessage(note, "Body") == message) << subject;
  } else {
    EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE) << subject;
    EXPECT_TRUE(Has(Text(note, "Body"), "First paragraph of the document.")) << subject;
  }
  std::map<std::string, std::string> stored;
  for (const auto& [name, bytes] : addin_documents::Attachments(note)) stored[name] = bytes;
  for (const auto& [name, bytes] : files) EXPECT_TRUE(stored[name] == bytes) << subject << ": " << name;
}

// A host killed (-9) inside its worker while it holds the lock and another host waits for it: the waiter takes the
// lock, converts its document and the host saves it; when the waiter, the last host, ends, nothing of the lock is
// left in the shared-memory folder.
TEST_F(WorkersHost, AHolderKilledInsideItsWorkerLetsTheWaiterConvertAndTheLastHostRemovesTheLock) {
  const std::string scope = std::getenv("ZELTO_MUTEX_SCOPE");
  const NOTEID held = Document({{"Form", "Memo"}, {"Subject", "held"}});
  const NOTEID waited = Document({{"Form", "Memo"}, {"Subject", "waited"}}, {}, "Words of the waiting document.");
  Db().Close();
  std::map<std::string, std::string> ini = kClassic;
  ini["DrovantixSemaphoreWait"] = "600";  // far longer than any bound below
  std::map<std::string, std::string> pausing = ini;
  pausing["ConversionPauseAt"] = "ConvertToHTML";
  auto holder = NewHost("holder", pausing, "traceworker");
  holder->Start(Script("open " + std::to_string(held) + "\n"), "/opt/zelto/server.bin");
  ASSERT_TRUE(holder->WaitFor("paused in ConvertToHTML")) << holder->Output();
  auto waiter = NewHost("waiter", ini, "traceworker");
  // The waiter converts on open and saves (its update worker leaves that save alone), then ends: a killed
  // process keeps its files until its memory is gone, long after the next owner took the lock.
  waiter->Start(Script("open " + std::to_string(waited) + "\nupdate 0x8000\n"), "/opt/zelto/server.bin");
  // The waiter logs that it found the lock taken before it waits.
  bool waiting = false;
  for (int i = 0; i < 6000 && !waiting; ++i) {
    waiting = Has(LogFileText(), "Drovantix: Attached semephore, but not initial owner");
    if (!waiting) ::usleep(10000);
  }
  ASSERT_TRUE(waiting) << LogFileText();
  EXPECT_FALSE(Has(waiter->Output(), "t0 open")) << waiter->Output();
  holder->Kill();
  holder->Finish();
  ASSERT_TRUE(waiter->WaitFor("t0 update 0 ")) << waiter->Output() << LogFileText();
  ASSERT_TRUE(waiter->Finish()) << waiter->Output();
  EXPECT_EQ(Runs(*waiter), std::vector<std::string>{"open 0"});
  NOTEHANDLE note = Stored(waited);
  EXPECT_TRUE(Has(Text(note, "BodyWeb"), "Words of the waiting document.")) << Text(note, "BodyWeb");
  EXPECT_EQ(Text(note, "$Drovantix"), "Notes-Server");
  NotesCloseNote(note);
  EXPECT_EQ(addin_hosts::ScopeObjects(scope), std::vector<std::string>{});
}

TEST_F(WorkersHost, ASaveByAnotherProcessBetweenOpenAndSaveIsNotOverwritten) {
  const std::vector<std::pair<std::string, std::string>> files = addin_documents::TwoDocs();
  std::string message;
  const NOTEID id = WebEditedDocument(files, &message);
  ASSERT_NE(message, "");
  const std::string open = "open " + std::to_string(id) + "\n";
  // The web process has opened the document when another process saves it; the web process's save comes after
  // (it waits for a mutex the test holds until then). Its worker converts and saves without force: the conflict
  // is the worker's status, and the host's own save meets it too.
  KERNELMUTEX gate = 0;
  BOOL created = 0;
  ASSERT_EQ(KernelMutexCreate("savegate", 1, &created, &gate), 0);
  ASSERT_TRUE(created);
  auto slow = NewHost("slow", kXPages, "traceworker");
  slow->Start(Script(open + "set Subject slow\nlock savegate 120000\nupdate\n"), "/opt/zelto/http.bin");
  ASSERT_TRUE(slow->WaitFor("t0 set"));
  Run("other", {}, "", Script(open + "set Subject other\nupdate\n"));
  KernelMutexRelease(gate);
  ASSERT_TRUE(slow->Finish()) << slow->Output();
  KernelMutexClose(gate);
  EXPECT_TRUE(Has(slow->Output(), "t0 lock 0 acquired")) << slow->Output();
  EXPECT_TRUE(Has(slow->Output(), "t0 update 3040 ")) << slow->Output();
  const std::vector<std::string> runs = Runs(*slow);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back(), "update 3040");
  NOTEHANDLE note = Stored(id);
  ExpectStored(note, "other", message, files);
  NotesCloseNote(note);
}

TEST_F(WorkersHost, AWebSaveOfMIMEConvertsSavesAndConvertsBackWhenTheSynchronisationListIsThere) {
  // Two web-edited documents without attachments; one carries "$DQSynchAtt".
  std::string plain, listed;
  const NOTEID without = WebEditedDocument({}, &plain);
  const NOTEID with = WebEditedDocument({}, &listed);
  ASSERT_NE(plain, "");
  ASSERT_NE(listed, "");
  NOTEHANDLE note = Stored(with);
  ASSERT_EQ(NotesSetItemText(note, "$DQSynchAtt", "old.doc", 7), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NotesCloseNote(note);
  Db().Close();
  for (const NOTEID id : {without, with}) {
    const std::string n = std::to_string(id);
    auto web = NewHost("w" + n, kXPages, "traceworker");
    web->Start(Script("open " + n + "\nset Subject edited\nupdate\n"), "/opt/zelto/http.bin");
    ASSERT_TRUE(web->Finish()) << web->Output();
    EXPECT_EQ(Runs(*web), (std::vector<std::string>{Run725("open"), "update 0"})) << n;
    const std::vector<std::string> calls = web->ConversionLines();
    note = Stored(id);
    EXPECT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART) << n;
    EXPECT_EQ(Text(note, "Subject"), "edited");
    EXPECT_EQ(Text(note, "$DrovantixVersion"), "4.4");
    const std::string message = testkit::ReadMimeMessage(note, "Body");
    NotesCloseNote(note);
    Db().Close();
    if (id == without) {
      // Nothing to keep in step: the field stays as the editor saved it.
      EXPECT_TRUE(calls.empty()) << calls.size();
      EXPECT_TRUE(message == plain);
      continue;
    }
    // Synchronised, converted into rich text and saved, then converted back for the web editor.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "SynchronizeAttachments|Body|Body|");
    EXPECT_EQ(calls[1], "ConvertToMIME|Body|Body| CVTB='No' XPage='Yes' charset='iso-8859-1' Overwrite='Yes' "
                        "ForceSave='No' ");
    const addin_documents::ParsedMessage parsed = addin_documents::ParseMessage(DataDir(), message);
    EXPECT_EQ(parsed.defects, "") << parsed.tree;
    EXPECT_TRUE(Has(parsed.html, "First paragraph of the document.")) << parsed.html;
  }
}

TEST_F(WorkersHost, AHostKilledDuringTheWorkersSaveOrItsOwnLeavesOneWholeSave) {
  const std::vector<std::pair<std::string, std::string>> files = addin_documents::TwoDocs();
  std::string message;
  const NOTEID id = WebEditedDocument(files, &message);
  ASSERT_NE(message, "");
  const std::string open = "open " + std::to_string(id) + "\n";
  // A web save converts Body into rich text, saves (the worker's save: the first items written), converts Body
  // into MIME again and saves (the host's save: the second). Killed in the worker's save, the web editor's save
  // stays; killed in the host's, the worker's save stays, Body in rich text. After each a new save completes.
  for (const int nth : {1, 2}) {
    const std::string n = std::to_string(nth);
    auto host = NewHost("k" + n, kXPages);
    host->Start(Script("dieat update:items-written " + n + "\n" + open + "set Subject killed " + n + "\nupdate\n"),
                "/opt/zelto/http.bin");
    host->Finish();
    EXPECT_FALSE(Has(host->Output(), "t0 update")) << host->Output();
    NOTEHANDLE note = Stored(id);
    if (nth == 1) ExpectStored(note, "saved 0", message, files);
    else ExpectStored(note, "killed 2", "", files);
    NotesCloseNote(note);
    Db().Close();

    const std::string out = Run("s" + n, kXPages, "/opt/zelto/http.bin", Script(open + "set Subject saved " + n +
                                                                                 "\nupdate\n"));
    EXPECT_TRUE(Has(out, "t0 update 0 ")) << out;
    note = Stored(id);
    EXPECT_EQ(Text(note, "$DrovantixVersion"), "4.4");
    message = testkit::ReadMimeMessage(note, "Body");
    ExpectStored(note, ("saved " + n).c_str(), message, files);
    NotesCloseNote(note);
    Db().Close();
  }
}

// The HTML the field holds, with the link that names the file removed.
std::string WithoutLinkTo(const std::string& html, const std::string& file) {
  std::string out = html;
  const size_t name = out.find(file + "\"");
  if (name == std::string::npos) return {};
  const size_t open = out.rfind("<a ", name);
  const size_t close = out.find("</a>", name);
  if (open == std::string::npos || close == std::string::npos) return {};
  out.erase(open, close + 4 - open);
  return out;
}

TEST_F(WorkersHost, ClassicWebSaveRebuildsBodyAndRemovesTheAttachmentsTheEditDropped) {
  using addin_documents::FileBytes;
  const std::vector<std::pair<std::string, std::string>> files = {{"b_final.doc", FileBytes("b_final.doc")},
                                                                   {"b.doc", FileBytes("b.doc")}};
  const NOTEID matched = Document({{"Form", "Memo"}, {"$Drovantix", "Notes"}}, files);
  const NOTEID unmatched =
      Document({{"Form", "Memo"}, {"$Drovantix", "Notes"}, {"$DrovantixProperties", "MatchAttachments='No'"}}, files);
  Db().Close();
  const std::map<std::string, std::string> ini = {{"DrovantixClassicEnabled", "1"},
                                                  {"DrovantixServerTasks", "HTTP,SERVER"}};
  // A server save renders Body into BodyWeb with the names of the attachments it offers.
  for (const NOTEID id : {matched, unmatched})
    Run("s" + std::to_string(id), ini, "/opt/zelto/server.bin", Script("open " + std::to_string(id) + "\nupdate\n"));
  // The web editor drops the link to b.doc; its save comes back with the client text "Web".
  for (const NOTEID id : {matched, unmatched}) {
    NOTEHANDLE note = Stored(id);
    EXPECT_EQ(Text(note, "$Drovantix"), "Notes-Server");
    const std::string html = Text(note, "BodyWeb");
    std::string edited = WithoutLinkTo(html, "b.doc");
    ASSERT_NE(edited, "") << html;
    ZeltoRTItem web(session_.get());
    ASSERT_EQ(web.CreateBackend(note, "BodyWeb", 1), 0);
    for (char& ch : edited)
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    for (size_t at = 0; at < edited.size(); at += 8000) {
      const std::string piece = edited.substr(at, 8000);
      ASSERT_EQ(web.default_chunk->AppendText(piece.c_str(), static_cast<uint16_t>(piece.size()), nullptr), 0)
          << piece.size() << " " << edited.size();
    }
    ASSERT_EQ(web.Commit(), 0);
    NotesSetItemText(note, "$Drovantix", "Web", 3);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  Db().Close();
  for (const NOTEID id : {matched, unmatched}) {
    const std::string out =
        Run("w" + std::to_string(id), ini, "/opt/zelto/http.bin", Script("open " + std::to_string(id) + "\nupdate\n"));
    EXPECT_NE(out.find("t0 update 0 "), std::string::npos) << out;
  }
  std::map<std::string, std::string> stored;
  NOTEHANDLE note = Stored(matched);
  EXPECT_EQ(Text(note, "$Drovantix"), "Web-Server");
  EXPECT_NE(Text(note, "Body").find("First paragraph of the document."), std::string::npos);
  for (const auto& [name, bytes] : addin_documents::Attachments(note)) stored[name] = bytes;
  EXPECT_EQ(stored.count("b.doc"), 0u);
  EXPECT_EQ(stored["b_final.doc"], files[0].second);
  NotesCloseNote(note);
  stored.clear();
  note = Stored(unmatched);
  for (const auto& [name, bytes] : addin_documents::Attachments(note)) stored[name] = bytes;
  EXPECT_EQ(stored["b.doc"], files[1].second);
  EXPECT_EQ(stored["b_final.doc"], files[0].second);
  NotesCloseNote(note);
}

// The cases each host runs through once (a suite of their own: CTest runs it beside the long ones above).
class WorkersInHosts : public WorkersHost {};

TEST_F(WorkersInHosts, ClassicWebOpenInAWebHostMarksTheDocumentAndTheAdministratorsSettingsHold) {
  using addin_documents::FileBytes;
  path_ = "s/help desk.nsf";
  const NOTEID id = Document({{"Form", "Memo"},
                              {"$DrovantixProperties",
                               "Quality='High' BasePathname='/etc' WikiServer='Evil/Org' FileNamesFld='Form'"}},
                             {{"a.doc", FileBytes("a.doc")}});
  Db().Close();
  const std::string script = "db " + path_ + "\nopen " + std::to_string(id) + "\nupdate 0x8000\n";
  auto web = NewHost("w1", kClassic, "traceworker");
  web->Start(script, "/opt/zelto/http.bin");
  ASSERT_TRUE(web->Finish()) << web->Output();
  EXPECT_EQ(Runs(*web), std::vector<std::string>{"open 0"});
  NOTEHANDLE note = Stored(id);
  EXPECT_EQ(Text(note, "$Drovantix"), "Web-Server");
  EXPECT_EQ(Text(note, "$DrovantixVersion"), "Drovantix Edit V3.0");
  EXPECT_EQ(Text(note, "$V2AttachmentOptions"), "0");
  EXPECT_EQ(Text(note, "Form"), "Memo");
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
  const std::string html = Text(note, "BodyWeb");
  EXPECT_TRUE(Has(html, "First paragraph of the document.") && Has(html, "bold words")) << html;
  NotesCloseNote(note);
  // One rendering, with the worker's base path and without the document's paths, server and item names.
  const std::vector<std::string> calls = web->ConversionLines();
  ASSERT_EQ(calls.size(), 1u);
  const std::string& call = calls[0];
  EXPECT_EQ(call.rfind("ConvertToHTML|Body|BodyWeb|", 0), 0u) << call;
  EXPECT_TRUE(Has(call, " BasePathname='s/help+desk.nsf' ")) << call;
  EXPECT_TRUE(Has(call, " HideAttachments='Yes' PreserveImageNotes='Yes' ")) << call;
  EXPECT_TRUE(Has(call, "Quality='High'")) << call;
  for (const char* refused : {"/etc", "Evil/Org", "WikiServer", "FileNamesFld"})
    EXPECT_FALSE(Has(call, refused)) << refused << " in " << call;
  // Opened again by another web process: BodyWeb and the marker are there, nothing is rendered again.
  Db().Close();
  auto again = NewHost("w2", kClassic, "traceworker");
  again->Start(script, "/opt/zelto/http.bin");
  ASSERT_TRUE(again->Finish()) << again->Output();
  EXPECT_TRUE(again->ConversionLines().empty());
}

// The conversion and link-pass calls a host's workers made, as "operation|field|target".
std::vector<std::string> CallsOf(const Host& host) {
  std::vector<std::string> out;
  for (const std::string& line : host.ConversionLines()) {
    size_t bar = line.find('|');
    for (int i = 0; i < 2 && bar != std::string::npos; ++i) bar = line.find('|', bar + 1);
    out.push_back(line.substr(0, bar));
  }
  return out;
}

TEST_F(WorkersInHosts, FieldPairsSettingsTextsAndLinkPassesInWebServerAndClientHosts) {
  const std::string long40(40, 'L');
  struct Case {
    std::vector<std::string> rich, html;  // "$DrovantixFlds" and "$DrovantixFldsH" (none: the defaults)
    std::vector<std::string> expected;    // the web open's calls
  };
  const Case cases[] = {
      // One HTML name for three rich-text fields: the pairs share it and none is rendered.
      {{"Body", "Summary", "Details"}, {"BodyWeb"}, {}},
      // A name longer than 31 bytes is not cut (onto another field's name): the pair is left alone.
      {{long40}, {}, {}},
      {{"Body", "$Readers"}, {"BodyWeb", "ReadersWeb"}, {"ConvertToHTML|Body|BodyWeb"}},
  };
  std::string script;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const NOTEID id = Document({{"Form", "Memo"}});
    NOTEHANDLE note = Stored(id);
    for (const std::string& name : c.rich)
      NotesAppendTextListEntry(note, "$DrovantixFlds", name.c_str(), static_cast<WORD>(name.size()), 1);
    for (const std::string& name : c.html)
      NotesAppendTextListEntry(note, "$DrovantixFldsH", name.c_str(), static_cast<WORD>(name.size()), 1);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
    script += "open " + std::to_string(id) + "\n";
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  }
  // The document's settings and the administrator's: the open joins both (the administrator's Links= wins), the
  // update takes the document's alone; the wiki pass links or matches by Links=.
  const NOTEID settings = Document({{"Form", "Memo"}, {"$Drovantix", "Notes"},
                                    {"$DrovantixProperties", "WikiView='Lookup' Links='No'"}});
  Db().Close();
  std::map<std::string, std::string> ini = kClassic;
  ini["DrovantixProperties"] = "Links='Yes'";
  auto web = NewHost("web", ini, "traceworker");
  web->Start(Script(script + "open " + std::to_string(settings) + "\n"), "/opt/zelto/http.bin");
  ASSERT_TRUE(web->Finish()) << web->Output();
  expected.insert(expected.end(), {"LinkMatching|Body|Lookup", "ConvertToHTML|Body|BodyWeb"});
  EXPECT_EQ(CallsOf(*web), expected);
  const std::vector<std::string> opened = web->ConversionLines();
  ASSERT_EQ(opened.size(), expected.size());
  const std::string& link = opened[opened.size() - 2];
  const std::string& render = opened.back();
  EXPECT_TRUE(Has(link, "|args:@DbName|" + std::string(kPath) + "|Lookup|Subject|")) << link;
  EXPECT_EQ(render.rfind("ConvertToHTML|Body|BodyWeb|WikiView='Lookup' Links='Yes' ", 0), 0u) << render;
  EXPECT_FALSE(Has(render, "Links='No'")) << render;

  auto server = NewHost("server", ini, "traceworker");
  server->Start(Script("open " + std::to_string(settings) + "\nupdate\n"), "/opt/zelto/server.bin");
  ASSERT_TRUE(server->Finish()) << server->Output();
  // The server's open renders as the web's did; its save renders again with the update's settings.
  EXPECT_EQ(CallsOf(*server), (std::vector<std::string>{"LinkMatching|Body|Lookup", "ConvertToHTML|Body|BodyWeb",
                                                         "WikiMatching|Body|Lookup", "ConvertToHTML|Body|BodyWeb"}));
  const std::vector<std::string> saved = server->ConversionLines();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[1].rfind("ConvertToHTML|Body|BodyWeb|WikiView='Lookup' Links='Yes' ", 0), 0u) << saved[1];
  EXPECT_EQ(saved[3].rfind("ConvertToHTML|Body|BodyWeb|WikiView='Lookup' Links='No' ", 0), 0u) << saved[3];
  EXPECT_FALSE(Has(saved[3], "Links='Yes'")) << saved[3];

  // A client opening a web-edited document makes rich text of it and runs the automatic link pass:
  // "DrovantixAutoLinks" wins over "DrovantixWikiLinks".
  std::string message;
  const NOTEID edited = WebEditedDocument({}, &message);
  ASSERT_NE(message, "");
  struct AutoCase {
    const char* autoLinks;
    const char* wikiLinks;
    std::string expected;  // the call with its arguments
  };
  const AutoCase autoCases[] = {
      {"1", "1", "LinkMatching|Body|($All)| OneWayOnly='yes' WikiDelimiters='(())' |args:@DbName|" + std::string(kPath) +
                     "|($All)|Subject|"},
      {"0", "1", "WikiMatching|Body|($All)||args:@DbName|" + std::string(kPath) + "|($All)|Subject|"},
  };
  for (const AutoCase& c : autoCases) {
    std::map<std::string, std::string> client = kXPages;
    client["DrovantixAutoLinks"] = c.autoLinks;
    client["DrovantixWikiLinks"] = c.wikiLinks;
    auto host = NewHost(std::string("client") + c.autoLinks, client, "traceworker");
    host->Start(Script("open " + std::to_string(edited) + "\ntext Body\n"), "/opt/zelto/notes.bin");
    ASSERT_TRUE(host->Finish()) << host->Output();
    EXPECT_EQ(host->ConversionLines(), std::vector<std::string>{c.expected}) << c.autoLinks;
    EXPECT_TRUE(Has(host->Output(), "First paragraph of the document.")) << host->Output();
  }
}

// A pair that names the rich-text field as its own HTML field: the web open would render Body over itself and the
// server's would delete it as the HTML field. Every host leaves it as it was.
TEST_F(WorkersInHosts, APairNamingOneFieldTwiceLeavesTheFieldAsItWas) {
  const std::pair<const char*, const char*> hosts[] = {
      {"web", "/opt/zelto/http.bin"}, {"server", "/opt/zelto/server.bin"}, {"client", "/opt/zelto/notes.bin"}};
  for (const auto& [name, image] : hosts) {
    SCOPED_TRACE(name);
    Db().Reopen();
    const NOTEID id = Document({{"Form", "Memo"}});
    NOTEHANDLE note = Stored(id);
    NotesAppendTextListEntry(note, "$DrovantixFlds", "Body", 4, 1);
    NotesAppendTextListEntry(note, "$DrovantixFldsH", "BODY", 4, 1);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
    Db().Close();
    const std::string script = "open " + std::to_string(id) + "\nupdate\nopen " + std::to_string(id) + "\nupdate\n";
    auto host = NewHost(name, kClassic);
    host->Start(Script(script), image);
    ASSERT_TRUE(host->Finish()) << host->Output();
    note = Stored(id);
    EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
    const std::string body = Text(note, "Body");
    EXPECT_TRUE(Has(body, "First paragraph of the document.") && !Has(body, "<")) << body;
    NotesCloseNote(note);
  }
  EXPECT_TRUE(Has(LogFileText(), "Drovantix: field pair 'Body' and 'BODY' names one field: not converted"))
      << LogFileText();
}

// Field lists whose pairs share a field, name a field too long to be one, or aim the HTML at a field holding rich
// text, and sound ones, through a web, a server, a web and a client host (each opens and saves the document):
// every rich-text field keeps its own words and holds no tags, an HTML field holds the words of its own pair's
// rich-text field only, and no item is made under a cut name. Every pair left alone is logged, by every worker.
TEST_F(WorkersInHosts, FieldListsWhosePairsShareAFieldNeverWriteOneFieldIntoAnother) {
  const std::string history = "CustomerCorrespondenceHistory01";  // 31 characters
  const std::string history30 = history.substr(0, 30);
  const std::vector<std::string> richFields = {"Body", "Extra", "Summary", "Details", "Notes2", history, history30};
  const std::vector<std::string> htmlFields = {"BodyWeb", "SummaryWeb", "ArchiveWeb", history + "_Web"};
  // Names that a cut to 31 bytes would make: no item of these names may appear.
  const std::string long200 = "Z" + std::string(199, 'z');
  const std::string utf8 = history30 + "\xC3\xA9" + "_Archive";  // the 31st byte is the first of "é"
  const std::vector<std::string> cutNames = {long200.substr(0, 31), utf8.substr(0, 31)};
  auto words = [](const std::string& field) { return "Own words of " + field + " only."; };
  auto shared = [](const std::string& rich, const std::string& html) {
    return "Drovantix: field pair '" + rich + "' and '" + html + "' shares a field with another pair: not converted";
  };
  auto tooLong = [](const std::string& rich, const std::string& html) {
    return "Drovantix: field pair '" + rich + "' and '" + html +
           "' names a field longer than 31 bytes: not converted";
  };
  auto richText = [](const std::string& rich, const std::string& html) {
    return "Drovantix: field pair '" + rich + "' and '" + html + "' is not converted: '" + html +
           "' holds rich text, not HTML";
  };
  struct Case {
    std::vector<std::string> rich, html;        // "$DrovantixFlds" and "$DrovantixFldsH" (none: not written)
    std::map<std::string, std::string> owners;  // HTML field -> the rich-text field it renders
    std::vector<std::string> logged;            // the log lines of the pairs left alone
  };
  const Case cases[] = {
      // Sharing a field: each lost a field's words before.
      {{"Extra", "Body"}, {}, {}, {shared("Extra", "BodyWeb"), shared("Body", "BodyWeb")}},
      {{"Body", "Summary"}, {"BodyWeb"}, {}, {shared("Body", "BodyWeb"), shared("Summary", "BodyWeb")}},
      {{"Body", "Summary"}, {"Summary", "SummaryWeb"}, {{"SummaryWeb", "Summary"}}, {shared("Body", "Summary")}},
      {{"Body", "Summary"}, {"BodyWeb", "Body"}, {{"BodyWeb", "Body"}}, {shared("Summary", "Body")}},
      // A rich-text field named past the end of the HTML list, or after an empty entry, is named as HTML field.
      {{"Body", "Summary", "Extra"}, {"Extra", "SummaryWeb"}, {{"SummaryWeb", "Summary"}}, {shared("Body", "Extra")}},
      {{"Body", "", "Summary"}, {"Summary", "", "SummaryWeb"}, {}, {shared("Body", "Summary")}},
      // Names longer than 31 bytes, which a cut would turn into another field's name or a broken one.
      {{"Notes2"}, {history + "_Web"}, {}, {tooLong("Notes2", history + "_Web")}},
      {{history + "_Archive"}, {"ArchiveWeb"}, {}, {tooLong(history + "_Archive", "ArchiveWeb")}},
      {{long200}, {}, {}, {tooLong(long200, "BodyWeb")}},
      {{utf8}, {"ArchiveWeb"}, {}, {tooLong(utf8, "ArchiveWeb")}},
      // A rich-text field in no pair of its own named as the HTML field.
      {{"Body"}, {"Summary", "BodyWeb"}, {}, {richText("Body", "Summary")}},
      // Sound lists.
      {{}, {}, {{"BodyWeb", "Body"}}, {}},
      {{"Body", "Summary"}, {"BodyWeb", "SummaryWeb"}, {{"BodyWeb", "Body"}, {"SummaryWeb", "Summary"}}, {}},
      {{"Body", "Summary", "Details"}, {"BodyWeb", "SummaryWeb"}, {{"BodyWeb", "Body"}, {"SummaryWeb", "Summary"}}, {}},
      {{"Body"}, {"Body"}, {}, {}},
  };
  std::vector<NOTEID> ids;
  for (const Case& c : cases) {
    const NOTEID id = Document({{"Form", "Memo"}, {"$Drovantix", "Auto"}}, {}, words("Body"));
    NOTEHANDLE note = Stored(id);
    for (const std::string& field : richFields) {
      if (field == "Body") continue;
      ZeltoRTItem item(session_.get());
      ASSERT_EQ(item.ConnectBackend(note, field.c_str(), 1), 0);
      const std::string text = words(field);
      ASSERT_EQ(item.default_chunk->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), nullptr), 0);
      ASSERT_EQ(item.Commit(), 0);
    }
    for (const std::string& name : c.rich)
      NotesAppendTextListEntry(note, "$DrovantixFlds", name.c_str(), static_cast<WORD>(name.size()), 1);
    for (const std::string& name : c.html)
      NotesAppendTextListEntry(note, "$DrovantixFldsH", name.c_str(), static_cast<WORD>(name.size()), 1);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
    ids.push_back(id);
  }
  Db().Close();
  std::string script;
  for (const NOTEID id : ids) script += "open " + std::to_string(id) + "\nupdate\n";
  const std::map<std::string, std::string> ini = {{"DrovantixClassicEnabled", "1"},
                                                  {"DrovantixServerTasks", "HTTP,SERVER,NOTES"}};
  const std::pair<const char*, const char*> stages[] = {{"web1", "/opt/zelto/http.bin"},
                                                        {"server", "/opt/zelto/server.bin"},
                                                        {"web2", "/opt/zelto/http.bin"},
                                                        {"client", "/opt/zelto/notes.bin"}};
  for (const auto& [stage, image] : stages) {
    Run(stage, ini, image, Script(script));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(stage) + ", case " + std::to_string(i));
      NOTEHANDLE note = Stored(ids[i]);
      for (const std::string& field : richFields) {
        EXPECT_EQ(TypeOf(note, field.c_str()), TYPE_COMPOSITE) << field;
        const std::string text = Text(note, field.c_str());
        EXPECT_TRUE(Has(text, words(field))) << field << ": " << text;
        EXPECT_FALSE(Has(text, "<")) << field << ": " << text;
        for (const std::string& other : richFields) {
          if (other != field) {
            EXPECT_FALSE(Has(text, words(other))) << field << ": " << text;
          }
        }
      }
      for (const std::string& html : htmlFields) {
        const auto owner = cases[i].owners.find(html);
        if (owner == cases[i].owners.end()) {
          EXPECT_EQ(TypeOf(note, html.c_str()), 0) << html;
          continue;
        }
        const std::string text = Text(note, html.c_str());
        for (const std::string& field : richFields)
          EXPECT_EQ(Has(text, words(field)), field == owner->second) << html << ": " << text;
      }
      for (const std::string& cut : cutNames) EXPECT_EQ(TypeOf(note, cut.c_str()), 0) << cut;
      NotesCloseNote(note);
    }
    Db().Close();
  }
  const std::string log = LogFileText();
  for (const Case& c : cases)
    for (const std::string& line : c.logged) EXPECT_TRUE(Has(log, line + "\n")) << line << "\n" << log;
  // By the open and the update worker: the documents never converted are judged by all eight events.
  for (const std::string& line : {shared("Extra", "BodyWeb"), tooLong(long200, "BodyWeb"), richText("Body", "Summary")})
    EXPECT_EQ(addin_hosts::Count(log, line + "\n"), 8u) << line << "\n" << log;
  // An HTML field that a rendering wrote (and a save marked as pass-through HTML) is written again.
  EXPECT_EQ(addin_hosts::Count(log, "holds rich text, not HTML"), 8u) << log;
}

TEST_F(WorkersInHosts, EditorTableRowsInWebHosts) {
  struct Case {
    const char* editor;
    const char* expected;  // a text the rendering's options hold; null: nothing is rendered
  };
  const Case cases[] = {
      {"tinymce", " LocalResourcePrefix='/TinyMCEResourceDB.nsf/'  PassthruHTML='All' CreateRTItem='Yes' "},
      {"XPage", nullptr},
      // An editor the table does not know renders as the row without one.
      {"Word", " PassthruHTML='All' CreateRTItem='Yes' AddFontColor='yes' "},
      {"", " LocalResourcePrefix='/ckeditor/' PassthruHTML='All' "},
  };
  std::vector<NOTEID> ids;
  for (size_t i = 0; i < std::size(cases); ++i) ids.push_back(Document({{"Form", "Memo"}}));
  Db().Close();
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::map<std::string, std::string> ini = kClassic;
    ini["DrovantixEditor"] = cases[i].editor;
    auto web = NewHost("e" + std::to_string(i), ini, "traceworker");
    web->Start(Script("open " + std::to_string(ids[i]) + "\nupdate 0x8000\n"), "/opt/zelto/http.bin");
    ASSERT_TRUE(web->Finish()) << web->Output();
    const std::vector<std::string> calls = web->ConversionLines();
    NOTEHANDLE note = Stored(ids[i]);
    if (cases[i].expected == nullptr) {
      EXPECT_TRUE(calls.empty()) << cases[i].editor;
      EXPECT_EQ(TypeOf(note, "BodyWeb"), 0);
      EXPECT_EQ(Runs(*web), std::vector<std::string>{Run725("open")});
    } else {
      ASSERT_EQ(calls.size(), 1u) << cases[i].editor;
      EXPECT_TRUE(Has(calls[0], cases[i].expected)) << calls[0];
      EXPECT_TRUE(Has(Text(note, "BodyWeb"), "First paragraph of the document.")) << cases[i].editor;
      EXPECT_EQ(Runs(*web), std::vector<std::string>{"open 0"});
    }
    NotesCloseNote(note);
    Db().Close();
  }
}

// The file attachment hotspots of a rich-text field, in order.
std::vector<std::string> Hotspots(LSXLsiSession* session, NOTEHANDLE note) {
  ZeltoRTItem item(session);
  std::vector<std::string> names;
  if (item.ConnectBackend(note, "Body", 0) != 0) return names;
  ZeltoRTChunk* c = item.DefineChunk("File 1");
  for (int guard = 0; c != nullptr && c->Exists() && guard < 10; ++guard) {
    char name[256] = {};
    c->GetPropertyText("FileName", name, 255);
    names.push_back(name);
    if (!c->GetNextTarget(1)) break;
  }
  delete c;
  return names;
}

TEST_F(WorkersInHosts, XPagesOpenCasesInWebAndAgentHosts) {
  // A Body of type text, a MIME Body with "$DrovantixVersion", and three rich-text Bodies with a hotspot whose
  // file is gone and two attachments without hotspots (web, web with the conversion failing, agent manager).
  const addin_documents::XPagesCases docs = addin_documents::MakeXPagesCases(session_.get(), Db().handle(), DataDir(), 3);
  const NOTEID text = docs.text, mime = docs.mime;
  const std::vector<NOTEID>& rich = docs.rich;
  auto items = [&](NOTEID id) {
    NOTEHANDLE note = Stored(id);
    auto all = testkit::ReadItems(note);
    std::erase_if(all, [](const testkit::ItemSnapshot& i) { return i.name == "$DrovantixHandle"; });
    NotesCloseNote(note);
    return all;
  };
  const auto textBefore = items(text), mimeBefore = items(mime);
  Db().Close();
  auto openAndStore = [&](NOTEID id) { return "open " + std::to_string(id) + "\nupdate 0x8000\n"; };

  // The web process: text and MIME+version give 725 and change nothing; rich text becomes MIME.
  auto web = NewHost("web", kXPages, "traceworker");
  web->Start(Script(openAndStore(text) + openAndStore(mime) + openAndStore(rich[0])), "/opt/zelto/http.bin");
  ASSERT_TRUE(web->Finish()) << web->Output();
  EXPECT_EQ(Runs(*web), (std::vector<std::string>{Run725("open"), Run725("open"), "open 0"}));
  EXPECT_EQ(items(text), textBefore);
  EXPECT_EQ(items(mime), mimeBefore);
  const std::vector<std::string> calls = web->ConversionLines();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("ConvertToMIME|Body|Body|", 0), 0u) << calls[0];
  EXPECT_TRUE(Has(calls[0], " XPage='Yes' ")) << calls[0];
  NOTEHANDLE note = Stored(rich[0]);
  ASSERT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART);
  const addin_documents::ParsedMessage m = addin_documents::ParseMessage(DataDir(), testkit::ReadMimeMessage(note, "Body"));
  NotesCloseNote(note);
  EXPECT_EQ(m.defects, "") << m.tree;
  const testkit::ValidationResult v = testkit::ValidateXhtml10(testkit::XhtmlDocument("", m.html));
  EXPECT_TRUE(v.valid) << v.messages << m.html;
  for (const char* part : {"First paragraph of the document.", "<strong>bold words</strong>", "<table",
                           "href=\"http://example.org/\"", "<img src=\"cid:"})
    EXPECT_TRUE(Has(m.html, part)) << part << " not in " << m.html;

  // The conversion failing inside (the test hook throws): the failure is logged with the database and the UNID,
  // the open goes on, and the field keeps the passes' rich text: a.doc kept, the hotspot of gone.txt removed,
  // report.pdf given one, the picture photo.JPG left without.
  std::map<std::string, std::string> failing = kXPages;
  failing["ConversionThrowAt"] = "ConvertToMIME";
  Db().Close();
  auto broken = NewHost("broken", failing, "traceworker");
  broken->Start(Script(openAndStore(rich[1])), "/opt/zelto/http.bin");
  ASSERT_TRUE(broken->Finish()) << broken->Output();
  EXPECT_TRUE(Has(broken->Output(), "t0 open 0 ")) << broken->Output();
  EXPECT_TRUE(Has(broken->Output(), "t0 update 0 ")) << broken->Output();
  note = Stored(rich[1]);
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
  EXPECT_EQ(Hotspots(session_.get(), note), (std::vector<std::string>{"a.doc", "report.pdf"}));
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  NotesCloseNote(note);
  char unid[64];
  std::snprintf(unid, sizeof unid, "[INF]UNID: %08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  // A caught failure has no status: the line ends with what happened, no status text after it.
  const std::string log = broken->Log();
  EXPECT_EQ(addin_hosts::Count(log, std::string("Drovantix: Catastrophic error while converting to MIME in Open event. "
                                                "Process aborted.\n")),
            1u)
      << log;
  EXPECT_EQ(addin_hosts::Count(log, "[INF]Database: " + path_ + "\n"), 1u) << log;
  EXPECT_EQ(addin_hosts::Count(log, std::string(unid) + "\n"), 1u) << unid << "\n" << log;

  // The agent manager: nothing happens.
  std::map<std::string, std::string> agents = kXPages;
  agents["DrovantixServerTasks"] = "HTTP,AMGR";
  Db().Close();
  auto amgr = NewHost("amgr", agents, "traceworker");
  amgr->Start(Script(openAndStore(rich[2])), "/opt/zelto/amgr.bin");
  ASSERT_TRUE(amgr->Finish()) << amgr->Output();
  EXPECT_TRUE(amgr->ConversionLines().empty());
  note = Stored(rich[2]);
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
  NotesCloseNote(note);
}

TEST_F(WorkersInHosts, FileAutoInAWebHostGetsItsNameAndIconAndAForgedHandleIsNotUsed) {
  using addin_documents::FileBytes;
  const NOTEID xpage = Document({{"$DrovantixXPage", "1"}});
  const NOTEID file = addin_documents::StoreUpload(Db().handle());
  Db().Close();
  // The web process opens another document (its open worker records that handle) and keeps it open; the upload's
  // save names that handle.
  auto web = NewHost("web", kXPages, "traceworker");
  web->Start(Script("open " + std::to_string(xpage) + "\nkeep\nopen " + std::to_string(file) +
                    "\nsethandle $DrovantixHandle\nupdate\n"),
             "/opt/zelto/http.bin");
  ASSERT_TRUE(web->Finish()) << web->Output();
  EXPECT_TRUE(Has(web->Output(), "t0 update 0 ")) << web->Output();
  NOTEHANDLE note = Stored(file);
  EXPECT_EQ(Text(note, "$Drovantix"), "File=contract.pdf");
  const auto files = addin_documents::Attachments(note);
  NotesCloseNote(note);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].first, "contract.pdf");
  EXPECT_EQ(files[0].second, FileBytes("contract.pdf"));
  EXPECT_EQ(files[2].first, "icon.gif");
  EXPECT_EQ(files[2].second.substr(0, 4), "GIF8");
  // The other document: not saved, nothing attached.
  note = Stored(xpage);
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
  EXPECT_TRUE(addin_documents::Attachments(note).empty());
  NotesCloseNote(note);
}


// ---- every kind of item a pair's lists may name ----

// The kinds of item a field list may name, each under a name of its own (so that every log line names its row).
enum class Kind { kAbsent, kText, kWorkers, kWorkersPart, kRich, kRichTag, kDraft, kNumber, kTime, kTags, kMime, kForm,
                  kPart };
struct KindRow {
  Kind kind;
  const char* name;
};
const KindRow kKinds[] = {
    {Kind::kAbsent, "Absent"},   {Kind::kText, "Subject"}, {Kind::kWorkers, "Rendered"}, {Kind::kRich, "Notes"},
    {Kind::kRichTag, "NotesB"},  {Kind::kDraft, "Draft"},  {Kind::kNumber, "Count"},     {Kind::kTime, "Due"},
    {Kind::kTags, "Tags"},       {Kind::kMime, "Mail"},    {Kind::kForm, "Form"},        {Kind::kPart, "Part"},
    {Kind::kWorkersPart, "RenderedPart"},
};

// The words a kind's item holds.
std::string OwnWords(const std::string& name) { return "Own words of " + name + " only."; }

// Rich text a user typed: a text run in a paragraph.
void UserRichText(LSXLsiSession* session, NOTEHANDLE note, const std::string& name, const std::string& text) {
  ZeltoRTItem item(session);
  ASSERT_EQ(item.ConnectBackend(note, name.c_str(), 1), 0);
  ASSERT_EQ(item.default_chunk->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), nullptr), 0);
  ASSERT_EQ(item.Commit(), 0);
}

// A value whose second text run claims 65,535 bytes where a few are left, then a whole run: the loader skips the
// rest of the value and logs that it read the item only in part.
std::vector<uint8_t> DamagedValue(const std::string& words) {
  testkit::CdBuilder b;
  b.Paragraph().Text(words);
  b.Raw({0x85, 0xFF, 0xFF, 0xFF});
  b.Raw(std::string(16, 'x'));
  b.Paragraph().Text("Tail words");
  return b.Records();
}

// The item of the kind (the kinds that a rendering makes are made by the caller).
void MakeItem(LSXLsiSession* session, NOTEHANDLE note, const KindRow& row) {
  const std::string words = OwnWords(row.name);
  switch (row.kind) {
    case Kind::kAbsent:
    case Kind::kWorkers:
    case Kind::kWorkersPart:
    case Kind::kForm:  // the document's own Form item, "Memo"
      break;
    case Kind::kText: NotesSetItemText(note, row.name, words.c_str(), 0xFFFF); break;
    case Kind::kRich: UserRichText(session, note, row.name, words); break;
    case Kind::kRichTag: UserRichText(session, note, row.name, "<b>" + words + "</b> typed as plain text"); break;
    case Kind::kDraft: UserRichText(session, note, row.name, "<Draft> " + words); break;
    case Kind::kNumber: NotesSetItemNumber(note, row.name, 42); break;
    case Kind::kTime: {
      const TIMEDATE due{{0x00112233u, 0x00256A10u}};
      ASSERT_EQ(NotesAppendItem(note, kItemSummary, row.name, TYPE_TIME, &due, sizeof due), 0);
      break;
    }
    case Kind::kTags:
      NotesAppendTextListEntry(note, row.name, "tagone", 6, 0);
      NotesAppendTextListEntry(note, row.name, "tagtwo", 6, 0);
      break;
    case Kind::kMime:
      ASSERT_GT(testkit::StoreMimeMessage(note, row.name,
                                          "MIME-Version: 1.0\r\nContent-Type: text/html; charset=\"us-ascii\"\r\n\r\n"
                                          "<p>" + words + "</p>\r\n"),
                0);
      break;
    case Kind::kPart: {
      const std::vector<uint8_t> records = DamagedValue(words);
      ASSERT_EQ(NotesAppendItem(note, 0, row.name, TYPE_COMPOSITE, records.data(), records.size()), 0);
      break;
    }
  }
}

// The words an item holds: a MIME item's message, any other item's text.
std::string WordsOf(NOTEHANDLE note, const char* name) {
  const std::string text =
      TypeOf(note, name) == TYPE_MIME_PART ? testkit::ReadMimeMessage(note, name) : Text(note, name);
  // Line ends (a MIME body's folded lines) and runs of blanks as one blank.
  std::string words;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\r' || c == '\n' || c == '\t';
    if (!blank) words += c;
    else if (words.empty() || words.back() != ' ') words += ' ';
  }
  return words;
}

// Every kind of item as a pair's HTML field and as its rich-text field, in the classic branch (a recognised
// template: the renderings; a web-edited document without one: the conversions back from HTML) and the XPages
// branch, through a web, a server and a client host that open and save each document. The pair writes only its own
// fields: its rich-text field when it is missing or rich text read whole (a MIME part in the XPages branch), its HTML
// field when it is missing or holds the rendering the workers wrote. Every other item keeps its words and type byte
// for byte, and the pair left alone is logged once by every worker that meets it.
TEST_F(WorkersInHosts, APairWritesOnlyItsOwnFieldsWhateverKindOfItemItsListsName) {
  enum class Branch { kTemplate, kWebEdited, kXPages };
  const std::pair<Branch, const char*> branches[] = {
      {Branch::kTemplate, "template"}, {Branch::kWebEdited, "web-edited"}, {Branch::kXPages, "xpages"}};
  const std::pair<const char*, const char*> processes[] = {
      {"web", "/opt/zelto/http.bin"}, {"server", "/opt/zelto/server.bin"}, {"client", "/opt/zelto/notes.bin"}};
  const std::string tasks = "HTTP,SERVER,NOTES";
  auto iniOf = [&](Branch b) -> std::map<std::string, std::string> {
    if (b == Branch::kTemplate)
      return {{"DrovantixClassicEnabled", "1"}, {"DrovantixClassic1", "<s/>;*"}, {"DrovantixServerTasks", tasks}};
    if (b == Branch::kWebEdited) return {{"DrovantixClassicEnabled", "1"}, {"DrovantixServerTasks", tasks}};
    return {{"DrovantixXPagesEnabled", "1"}, {"DrovantixServerTasks", tasks}};
  };
  struct Row {
    Branch branch;
    size_t process;
    KindRow kind;
    bool asHtml;  // named as the HTML field (else as the rich-text field)
    NOTEID id;
    std::string field, other;  // the kind's item and the pair's other field
    std::vector<std::vector<uint8_t>> before, bodyBefore;
  };
  std::vector<Row> rows;
  for (const auto& [branch, branchName] : branches)
    for (size_t p = 0; p < std::size(processes); ++p)
      for (const KindRow& k : kKinds)
        for (bool asHtml : {true, false}) rows.push_back({branch, p, k, asHtml, 0, k.name, "", {}, {}});

  // The documents: Body of the user's words, the kind's item, the field lists.
  const std::string bodyWords = OwnWords("Body");
  for (Row& r : rows) {
    r.id = Document({{"Form", "Memo"}, {"$Drovantix", "Web-Server"}}, {}, bodyWords);
    NOTEHANDLE note = Stored(r.id);
    MakeItem(session_.get(), note, r.kind);
    // The rendering a web open writes comes first under the lists that name it as the HTML field.
    NotesAppendTextListEntry(note, "$DrovantixFlds", "Body", 4, 0);
    NotesAppendTextListEntry(note, "$DrovantixFldsH", r.field.c_str(), static_cast<WORD>(r.field.size()), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  Db().Close();
  {
    std::string script;
    for (const Row& r : rows)
      if (r.kind.kind == Kind::kWorkers || r.kind.kind == Kind::kWorkersPart)
        script += "open " + std::to_string(r.id) + "\nupdate\n";
    Run("prepare", iniOf(Branch::kTemplate), "/opt/zelto/http.bin", Script(script));
  }
  for (Row& r : rows) {
    NOTEHANDLE note = Stored(r.id);
    if (r.kind.kind == Kind::kWorkers || r.kind.kind == Kind::kWorkersPart)
      ASSERT_TRUE(Has(Text(note, r.field.c_str()), bodyWords)) << Text(note, r.field.c_str()) << LogFileText();
    // The rendering, then a damaged value: the workers' HTML field that can be read only in part.
    if (r.kind.kind == Kind::kWorkersPart) {
      const std::vector<uint8_t> damaged = DamagedValue(OwnWords(r.field));
      ASSERT_EQ(NotesAppendItem(note, 0, r.field.c_str(), TYPE_COMPOSITE, damaged.data(), damaged.size()), 0);
    }
    NotesDeleteItem(note, "$DrovantixFlds");
    NotesDeleteItem(note, "$DrovantixFldsH");
    r.other = r.asHtml ? "Body" : r.field + "Web";
    const std::string rich = r.asHtml ? "Body" : r.field, html = r.asHtml ? r.field : r.other;
    NotesAppendTextListEntry(note, "$DrovantixFlds", rich.c_str(), static_cast<WORD>(rich.size()), 0);
    NotesAppendTextListEntry(note, "$DrovantixFldsH", html.c_str(), static_cast<WORD>(html.size()), 0);
    NotesSetItemText(note, "$Drovantix", "Web-Server", 0xFFFF);
    if (r.branch == Branch::kXPages) NotesSetItemText(note, "$DrovantixXPage", "1", 1);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    r.before = testkit::ReadItemValues(note, r.field.c_str());
    r.bodyBefore = testkit::ReadItemValues(note, "Body");
    NotesCloseNote(note);
  }
  Db().Close();

  for (const auto& [branch, branchName] : branches) {
    for (size_t p = 0; p < std::size(processes); ++p) {
      std::string script;
      for (const Row& r : rows)
        if (r.branch == branch && r.process == p) script += "open " + std::to_string(r.id) + "\nupdate\n";
      const std::string logBefore = LogFileText();
      Run(std::string(branchName) + "-" + processes[p].first, iniOf(branch), processes[p].second, Script(script));
      const std::string logged = LogFileText().substr(logBefore.size());
      // The events that judge the pairs: the web-edited document is left alone by the web's workers (its marker)
      // and by every open; the others are judged on open and on save.
      const size_t events = branch != Branch::kWebEdited ? 2 : p == 0 ? 0 : 1;
      for (const Row& r : rows) {
        if (r.branch != branch || r.process != p) continue;
        SCOPED_TRACE(std::string(branchName) + " " + processes[p].first + " " + r.kind.name +
                     (r.asHtml ? " as HTML field" : " as rich-text field"));
        const Kind k = r.kind.kind;
        bool mayWrite;
        if (branch == Branch::kXPages)
          mayWrite = !r.asHtml && (k == Kind::kAbsent || k == Kind::kRich || k == Kind::kRichTag ||
                                   k == Kind::kDraft || k == Kind::kMime);
        else if (r.asHtml)
          mayWrite = k == Kind::kAbsent || k == Kind::kWorkers;
        else
          mayWrite = k == Kind::kAbsent || k == Kind::kRich || k == Kind::kRichTag || k == Kind::kDraft;
        NOTEHANDLE note = Stored(r.id);
        // Body keeps its words (as the XPages field it may be MIME now).
        EXPECT_TRUE(Has(WordsOf(note, "Body"), bodyWords)) << WordsOf(note, "Body");
        if (!(branch == Branch::kXPages && r.asHtml)) EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
        const std::string line = branch == Branch::kXPages
                                     ? "Drovantix: field '" + r.field + "' is not converted: "
                                     : "Drovantix: field pair '" + (r.asHtml ? "Body' and '" + r.field
                                                                             : r.field + "' and '" + r.other) +
                                           "' is not converted: ";
        if (!mayWrite) {
          EXPECT_EQ(testkit::ReadItemValues(note, r.field.c_str()), r.before);
          if (!r.asHtml) EXPECT_EQ(TypeOf(note, r.other.c_str()), 0) << Text(note, r.other.c_str());
          if (!(branch == Branch::kXPages && r.asHtml)) EXPECT_EQ(testkit::ReadItemValues(note, "Body"), r.bodyBefore);
          // The XPages field in rich text needs nothing outside a web process: nobody judges it there. The XPages
          // branch has no HTML field: the item's line would be its row as the rich-text field's (counted there).
          const bool unjudged = branch == Branch::kXPages && p != 0 &&
                                (k == Kind::kPart || k == Kind::kWorkers || k == Kind::kWorkersPart);
          if (!(branch == Branch::kXPages && r.asHtml))
            EXPECT_EQ(addin_hosts::Count(logged, line), unjudged ? 0 : events) << logged;
        } else {
          EXPECT_EQ(addin_hosts::Count(logged, line), 0u) << logged;
          if (r.asHtml) {
            // The HTML field holds the rendering of Body (or is still missing where nothing ran).
            if (TypeOf(note, r.field.c_str()) != 0) {
              EXPECT_EQ(TypeOf(note, r.field.c_str()), TYPE_COMPOSITE);
              EXPECT_TRUE(Has(Text(note, r.field.c_str()), bodyWords)) << Text(note, r.field.c_str());
            }
          } else if (k != Kind::kAbsent) {
            // The rich-text field keeps its words (as the XPages field it may be MIME now); its HTML field holds
            // them or nothing.
            const std::string words = WordsOf(note, r.field.c_str());
            EXPECT_TRUE(Has(words, OwnWords(r.field))) << words;
            if (branch != Branch::kXPages) EXPECT_EQ(TypeOf(note, r.field.c_str()), TYPE_COMPOSITE);
            if (TypeOf(note, r.other.c_str()) != 0)
              EXPECT_TRUE(Has(Text(note, r.other.c_str()), OwnWords(r.field))) << Text(note, r.other.c_str());
          }
        }
        NotesCloseNote(note);
      }
      Db().Close();
    }
  }
}


// A notes.ini template entry of 67 characters and a form's field list of 84: a cut to the 63 and 80 characters they
// are read into would make "SubjectHtml" the field "Subject". Each is refused whole and logged with its name; no
// template or form is made of it (the document gets no field lists and keeps every item), and the entries after
// the refused one are still loaded.
TEST_F(WorkersInHosts, TemplateEntriesAndFieldListsLongerThanTheirRoomAreRefusedWholeNotCut) {
  const std::string entry = "<s/>;*;Body,Extra,Notes;BodyWebPaddingPaddingPaddingXYZ,SubjectHtml";
  ASSERT_EQ(entry.size(), 67u);
  const std::string fields = "Body,Extra;" + std::string("BodyWeb") + std::string(54, 'P') + ",SubjectHtml";
  ASSERT_EQ(fields.size(), 84u);
  ASSERT_EQ(fields.substr(0, 80).substr(73), "Subject");
  const std::map<std::string, std::string> ini = {
      {"DrovantixClassicEnabled", "1"},      {"DrovantixServerTasks", "HTTP,SERVER"},
      {"DrovantixClassic1", entry},          {"DrovantixClassic2", "<s/>;Other;Body;BodyWeb"},
      {"DrovantixClassic3", "<s/>"},         {"DrovantixClassic3Form1", "Memo2"},
      {"DrovantixClassic3Fields1", fields}};
  std::map<std::string, NOTEID> ids;
  for (const char* form : {"Memo", "Memo2", "Other"}) {
    ids[form] = Document({{"Form", form}, {"Subject", OwnWords("Subject")}}, {}, OwnWords("Body"));
    NOTEHANDLE note = Stored(ids[form]);
    UserRichText(session_.get(), note, "Extra", OwnWords("Extra"));
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  std::map<std::string, std::vector<std::vector<uint8_t>>> subjects;
  for (const auto& [form, id] : ids) {
    NOTEHANDLE note = Stored(id);
    subjects[form] = testkit::ReadItemValues(note, "Subject");
    NotesCloseNote(note);
  }
  Db().Close();
  std::string script;
  for (const auto& [form, id] : ids) script += "open " + std::to_string(id) + "\nupdate\n";
  for (const auto& [name, image] : {std::pair{"web", "/opt/zelto/http.bin"}, {"server", "/opt/zelto/server.bin"}}) {
    Run(name, ini, image, Script(script));
    for (const auto& [form, id] : ids) {
      SCOPED_TRACE(std::string(name) + " " + form);
      NOTEHANDLE note = Stored(id);
      EXPECT_EQ(testkit::ReadItemValues(note, "Subject"), subjects[form]);
      EXPECT_TRUE(Has(Text(note, "Extra"), OwnWords("Extra"))) << Text(note, "Extra");
      EXPECT_TRUE(Has(Text(note, "Body"), OwnWords("Body"))) << Text(note, "Body");
      if (form == "Other") {
        // The entry after the refused one: its form's pair is converted.
        EXPECT_TRUE(Has(Text(note, "BodyWeb"), OwnWords("Body"))) << Text(note, "BodyWeb");
      } else {
        EXPECT_EQ(TypeOf(note, "$DrovantixFlds"), 0) << Text(note, "$DrovantixFlds");
        EXPECT_EQ(TypeOf(note, "$DrovantixFldsH"), 0) << Text(note, "$DrovantixFldsH");
        EXPECT_EQ(TypeOf(note, "BodyWeb"), 0);
      }
      NotesCloseNote(note);
    }
    Db().Close();
  }
  const std::string log = LogFileText();
  // Once per process (the templates are loaded once).
  EXPECT_EQ(addin_hosts::Count(log, "Drovantix: notes.ini DrovantixClassic1 is longer than 63 characters: the setting "
                                    "is refused, not cut\n"),
            2u)
      << log;
  EXPECT_EQ(addin_hosts::Count(log, "Drovantix: notes.ini DrovantixClassic3Fields1 is longer than 80 characters: the "
                                    "setting is refused, not cut\n"),
            2u)
      << log;
}

// A process stopped while it holds the lock's ".guard" (it was making its first handle or closing its last): an
// event of another process gives up on the lock after "DrovantixSemaphoreWait", says so in the log, and converts
// without it. The guard stays held by the test until the host has ended.
TEST_F(WorkersInHosts, AGuardHeldByAStoppedProcessBoundsTheWaitOfEveryEvent) {
  const std::string scope = std::getenv("ZELTO_MUTEX_SCOPE");
  const std::string guardPath = "/dev/shm/zelto-mutex." + scope + ".Drovantix.guard";
  const int guard = ::open(guardPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(guard, 0) << guardPath;
  ASSERT_EQ(::flock(guard, LOCK_EX), 0);
  const NOTEID id = Document({{"Form", "Memo"}}, {}, OwnWords("Body"));
  Db().Close();
  std::map<std::string, std::string> ini = kClassic;
  ini["DrovantixSemaphoreWait"] = "1";
  auto host = NewHost("held", ini);
  host->Start(Script("open " + std::to_string(id) + "\nupdate\nopen " + std::to_string(id) + "\n"),
              "/opt/zelto/server.bin");
  // Without a bound the host would wait for as long as the guard is held: until the end of the test.
  const bool finished = host->Finish();
  ::flock(guard, LOCK_UN);
  ::close(guard);
  ::unlink(guardPath.c_str());
  ASSERT_TRUE(finished) << host->Output();
  const std::string log = LogFileText();
  // Every event of the host gave up after its wait and said so.
  EXPECT_EQ(addin_hosts::Count(log, "Drovantix: Unable to attach to semephore within 1 seconds - proceeding with "
                                    "processing"),
            3u)
      << log;
  NOTEHANDLE note = Stored(id);
  EXPECT_TRUE(Has(Text(note, "BodyWeb"), OwnWords("Body"))) << Text(note, "BodyWeb");
  NotesCloseNote(note);
  // The host never had a handle of the lock: nothing of it was made.
  EXPECT_EQ(addin_hosts::ScopeObjects(scope), std::vector<std::string>{});
}


// Settings of the option text and notes.ini texts longer than the room they are read into are refused whole and
// logged with their names, never cut: a database path of 140 characters for the wiki pass (a cut one names another
// database) counts as absent, so the pass works in the document's own database; an editor name of 40 characters
// in notes.ini leaves the default editor.
TEST_F(WorkersInHosts, PassSettingsAndEditorNamesLongerThanTheirRoomAreRefusedWholeNotCut) {
  const std::string longPath = "apps/" + std::string(131, 'w') + ".nsf";
  ASSERT_EQ(longPath.size(), 140u);
  const NOTEID id = Document({{"Form", "Memo"}, {"$Drovantix", "Notes"}});
  Db().Close();
  std::map<std::string, std::string> ini = kClassic;
  ini["DrovantixProperties"] = "WikiView='Lookup' WikiFilePath='" + longPath + "'";
  ini["DrovantixEditor"] = "TinyMCE" + std::string(33, 'x');
  auto web = NewHost("web", ini, "traceworker");
  web->Start(Script("open " + std::to_string(id) + "\n"), "/opt/zelto/http.bin");
  ASSERT_TRUE(web->Finish()) << web->Output();
  const std::vector<std::string> calls = web->ConversionLines();
  ASSERT_EQ(calls.size(), 2u) << ReadFile(PathIn("log.txt"));
  EXPECT_TRUE(Has(calls[0], "|args:@DbName|" + std::string(kPath) + "|Lookup|Subject|")) << calls[0];
  EXPECT_FALSE(Has(calls[0].substr(calls[0].find("|args:")), "apps/www")) << calls[0];
  // The default editor's settings, not TinyMCE's.
  EXPECT_TRUE(Has(calls[1], " LocalResourcePrefix='/ckeditor/' ")) << calls[1];
  const std::string log = LogFileText();
  EXPECT_TRUE(Has(log, "Drovantix: setting WikiFilePath= is longer than 131 characters: the setting is refused, not "
                       "cut\n"))
      << log;
  EXPECT_EQ(addin_hosts::Count(log, "Drovantix: notes.ini DrovantixEditor is longer than 31 characters: the setting "
                                    "is refused, not cut\n"),
            1u)
      << log;
}

}  // namespace addin_workers_host_test
