// The note workers called in the test's own process on notes saved to the store: the steps they share (field
// pairs, settings texts, passes), the classic web open, the editor table, the XPages open cases, the report of a
// failure inside a conversion and the handle a document names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "addin/addin.h"
#include "addin/workers.h"
#include "addin_documents.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/validator.h"

namespace addin_workers_test {

using addin_documents::Text;
using addin_documents::TypeOf;

std::vector<std::string> g_strings;  // "operation|field|target\noptions:<options>" and "args:<a>|<b>|..."
std::string g_throwAt;

void Record(const addinconversion_info* call) {
  g_strings.push_back(std::string(call->operation) + "|" + call->field + "|" + call->target + "\noptions:" +
                      call->options);
  if (call->arguments != nullptr) {
    std::string a;
    for (int i = 0; i < 5; ++i) a += std::string(i ? "|" : "") + call->arguments[i];
    g_strings.push_back("args:" + a);
  }
  if (!g_throwAt.empty() && g_throwAt == call->operation) throw std::runtime_error("forced");
}

// The recorded conversions and passes.
std::vector<std::string> Calls() {
  std::vector<std::string> out;
  for (const std::string& s : g_strings)
    if (s.rfind("args:", 0) != 0) out.push_back(s);
  return out;
}

class AddinWorkers : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    g_strings.clear();
    g_throwAt.clear();
    SetAddInConversionHook(Record);
    session_ = NewSession();
  }
  void TearDown() override {
    for (NOTEHANDLE n : open_) NotesCloseNote(n);
    db_.reset();
    AddInProcessDetach();
    SetAddInWorkers(nullptr);
    SetAddInConversionHook(nullptr);
    ::unsetenv("ZELTO_PROCESS_IMAGE");
    session_.reset();
    ZeltoTest::TearDown();
  }
  // Starts the add-in as the host process image names it; the handler calls no worker (the tests call them).
  void Start(const char* image) {
    AddInProcessDetach();
    ::setenv("ZELTO_PROCESS_IMAGE", image, 1);
    ASSERT_EQ(MainEntryPoint(), 0);
    SetAddInWorkers(nullptr);
  }
  testkit::TestDb& Db(const std::string& path = "w.nsf") {
    if (!db_) db_ = std::make_unique<testkit::TestDb>(path);
    return *db_;
  }
  NOTEHANDLE Open(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(Db().handle(), id, 0, &note), 0);
    open_.push_back(note);
    return note;
  }
  // A document with a rich-text Body holding the attachments, and text items; its note id.
  NOTEID Document(const std::map<std::string, std::string>& items,
                  const std::vector<std::pair<std::string, std::string>>& attachments = {}) {
    return addin_documents::StoreDocument(session_.get(), Db().handle(), DataDir(), items, attachments);
  }
  NotesStatus RunOpen(NOTEHANDLE note, char* client) {
    client[0] = '\0';
    return ProcessNoteOpen(nullptr, Db().handle(), note, client, addin_globals.web_process, 0, EM_NSFNOTEOPEN);
  }
  NotesStatus RunUpdate(NOTEHANDLE note, char* client) {
    client[0] = '\0';
    return ProcessNoteUpdate(nullptr, Db().handle(), note, client, addin_globals.web_process, 0, EM_NSFNOTEUPDATE);
  }
  std::vector<std::string> ItemNames(NOTEHANDLE note) {
    std::vector<std::string> names;
    for (const auto& item : testkit::ReadItems(note)) names.push_back(item.name);
    return names;
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<testkit::TestDb> db_;
  std::vector<NOTEHANDLE> open_;
};

TEST_F(AddinWorkers, FieldPairsSettingsBasePathAndPassArguments) {
  Start("/opt/zelto/server.bin");
  // Field pairs from the field items.
  struct PairCase {
    std::vector<std::string> rich, html;
    std::vector<std::string> expected;  // "rich,html", "rich,html shared", "refused" or "too long"
  };
  const std::string long40(40, 'L');
  const PairCase pairCases[] = {
      {{}, {}, {"Body,BodyWeb"}},
      // One HTML name pairs with every rich-text field: the pairs share it.
      {{"Body", "Summary", "Details"},
       {"BodyWeb"},
       {"Body,BodyWeb shared", "Summary,BodyWeb shared", "Details,BodyWeb shared"}},
      {{"Body", "Summary", "Details"}, {"BodyWeb", "SummaryWeb"}, {"Body,BodyWeb", "Summary,SummaryWeb", "Details,"}},
      // A name longer than 31 bytes is never cut (it would name another field): the pair is left alone.
      {{long40}, {}, {"too long"}},
      {{"Notes2"}, {"CustomerCorrespondenceHistory01_Web"}, {"too long"}},
      {{std::string(30, 'N') + "\xC3\xA9"}, {}, {"too long"}},
      {{std::string(29, 'N') + "\xC3\xA9"}, {}, {std::string(29, 'N') + "\xC3\xA9,BodyWeb"}},
      {{"Body", "$Readers"}, {"BodyWeb", "ReadersWeb"}, {"Body,BodyWeb", "refused"}},
      // The pairs after one without a name are not judged, but every name of the lists counts: a refused pair's,
      // one after an empty entry, one past the end of the other list.
      {{"Body", "$Readers", "Summary", "Extra"},
       {"BodyWeb", "BodyWeb", "summary", ""},
       {"Body,BodyWeb shared", "refused", "Summary,summary", "Extra,"}},
      {{"Body", "$Readers"}, {"BodyWeb", "ReadersWeb", "Body"}, {"Body,BodyWeb", "refused"}},
      {{"Body", "Summary", "Extra"}, {"Extra", "SummaryWeb"}, {"Body,Extra shared", "Summary,SummaryWeb", "Extra,"}},
      {{"Body", "", "Summary"}, {"Summary", "", "SummaryWeb"}, {"Body,Summary shared", ",", "Summary,SummaryWeb"}},
      {{"Body", "", "Summary"}, {"BodyWeb"}, {"Body,BodyWeb shared", ",BodyWeb", "Summary,BodyWeb"}},
      {{"Body", "Summary"}, {"BodyWeb", "SummaryWeb", "", "Summary"}, {"Body,BodyWeb", "Summary,SummaryWeb"}},
      {{"Body"}, {"BodyWeb", "BODYWEB", "BodyWeb"}, {"Body,BodyWeb shared"}},
      {{"Body", "Summary", "Extra", "BODY"},
       {"BodyWeb", "Body", "ExtraWeb", "x"},
       {"Body,BodyWeb shared", "Summary,Body shared", "Extra,ExtraWeb", "BODY,x shared"}},
      // The same pair named twice shares nothing with itself; names too long count as they are.
      {{"Body", "BODY"}, {"BodyWeb", "bodyweb"}, {"Body,BodyWeb", "BODY,bodyweb"}},
      {{"Body"}, {"BODY"}, {"Body,BODY"}},
      {{"Body", "Summary"}, {"BODY", "Body"}, {"Body,BODY shared", "Summary,Body shared"}},
      {{long40, long40 + "2"}, {"a", "b"}, {"too long", "too long"}},
      {{"Body", long40}, {"BodyWeb", "BodyWeb"}, {"Body,BodyWeb shared", "too long"}},
  };
  for (const PairCase& pc : pairCases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(Db().handle(), &note), 0);
    for (size_t i = 0; i < pc.rich.size(); ++i)
      NotesAppendTextListEntry(note, "$DrovantixFlds", pc.rich[i].c_str(), static_cast<WORD>(pc.rich[i].size()), 1);
    for (size_t i = 0; i < pc.html.size(); ++i)
      NotesAppendTextListEntry(note, "$DrovantixFldsH", pc.html[i].c_str(), static_cast<WORD>(pc.html[i].size()), 1);
    std::vector<std::string> got;
    for (const fieldpair_info& p : ReadFieldPairs(note))
      got.push_back(p.refused     ? "refused"
                    : p.long_name ? "too long"
                                  : p.rich + "," + p.html + (p.shared ? " shared" : ""));
    EXPECT_EQ(got, pc.expected) << (pc.rich.empty() ? "none" : pc.rich[0]);
    NotesCloseNote(note);
  }

  // Settings texts of the two variants.
  struct SettingsCase {
    const char* document;  // null: no item
    const char* ini;
    SettingsVariant variant;
    const char* expected;
  };
  const SettingsCase settingsCases[] = {
      {"WikiView='Lookup'", "Links='Yes'", SettingsVariant::kOpen, "WikiView='Lookup' Links='Yes'"},
      {nullptr, "Links='Yes'", SettingsVariant::kOpen, "Links='Yes'"},
      {"WikiView='Lookup'", "Links='Yes'", SettingsVariant::kUpdate, "WikiView='Lookup'"},
      {nullptr, "Links='Yes'", SettingsVariant::kUpdate, "Links='Yes'"},
      // The document never overrides the administrator, nor names servers, paths or items.
      {"WikiView='V' Links='No' BasePathname='/etc' WikiServer='Evil/Org' FileNamesFld='Form'", "Links='Yes'",
       SettingsVariant::kOpen, "WikiView='V' Links='Yes'"},
      {"DBResource='x.nsf' DrovantixEditor='TinyMCE' AttachNoteHandle=17", "", SettingsVariant::kUpdate,
       "DrovantixEditor='TinyMCE'"},
  };
  for (const SettingsCase& sc : settingsCases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(Db().handle(), &note), 0);
    if (sc.document != nullptr) NotesSetItemText(note, "$DrovantixProperties", sc.document, 0xFFFF);
    SetIni("DrovantixProperties", sc.ini);
    std::string text = SettingsText(ReadSettings(note, sc.variant), "");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, sc.expected) << (sc.document ? sc.document : "(none)");
    NotesCloseNote(note);
  }
  // A key the worker's own settings set is taken from the worker.
  {
    const settings_info s{"HideAttachments='No' Quality='High'", "", SettingsVariant::kOpen};
    EXPECT_EQ(SettingsText(s, " HideAttachments='Yes' "), "Quality='High' ");
  }

  EXPECT_EQ(BasePathOf("Srv/Org!!apps\\help desk.nsf"), "apps/help+desk.nsf");
  EXPECT_EQ(BasePathOf("plain.nsf"), "plain.nsf");
  EXPECT_EQ(QuotedValue("it's.nsf"), "\"it's.nsf\"");

  // The wiki and auto-link passes: their arguments through the recording hook.
  const NOTEID id = Document({});
  const NOTEHANDLE note = Open(id);
  ZeltoRTItem item(addin_globals.session);
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
  const std::string path = item.database_path != nullptr ? item.database_path : "";
  struct PassCase {
    const char* options;
    const char* autoLinks;  // notes.ini DrovantixAutoLinks
    const char* wikiLinks;
    const char* expected;   // "operation|view" then "args:..."; empty: no call
  };
  const PassCase passCases[] = {
      {"", nullptr, nullptr, ""},
      {"WikiView='Lookup'", nullptr, nullptr, "WikiMatching|Body|Lookup;args:@DbName|P|Lookup|Subject|"},
      {"WikiView='Lookup' WikiServer='' WikiField='Title' WikiField2='Alt' Links='yes'", nullptr, nullptr,
       "LinkMatching|Body|Lookup;args:|P|Lookup|Title|Alt"},
      {"WikiView='Lookup' WikiField2='Alt' WikiFilePath='other.nsf'", nullptr, nullptr,
       "WikiMatching|Body|Lookup;args:@DbName|other.nsf|Lookup|Subject|"},
      {"auto", "1", "1", "LinkMatching|Body|($All);args:@DbName|P|($All)|Subject|"},
      {"auto", "0", "1", "WikiMatching|Body|($All);args:@DbName|P|($All)|Subject|"},
      {"auto", nullptr, nullptr, ""},
  };
  for (const PassCase& pc : passCases) {
    g_strings.clear();
    SetIni("DrovantixAutoLinks", pc.autoLinks != nullptr ? pc.autoLinks : "");
    SetIni("DrovantixWikiLinks", pc.wikiLinks != nullptr ? pc.wikiLinks : "");
    std::string options = pc.options;
    if (options == "auto") {
      options.clear();
      AutoLinkPass(&item, &options, note);
      EXPECT_EQ(options, std::string(pc.autoLinks && pc.autoLinks[0] == '1' ? " OneWayOnly='yes' WikiDelimiters='(())' " : ""));
    } else {
      WikiLinkPass(&item, options, note);
    }
    std::string got;
    for (const std::string& s : g_strings) {
      if (s.rfind("WikiMatching|", 0) == 0 || s.rfind("LinkMatching|", 0) == 0) got += s.substr(0, s.find('\n'));
      if (s.rfind("args:", 0) == 0) got += ";" + s;
    }
    std::string expected = pc.expected;
    if (const size_t at = expected.find("|P|"); at != std::string::npos) expected.replace(at, 3, "|" + path + "|");
    EXPECT_EQ(got, expected) << pc.options;
  }
}

TEST_F(AddinWorkers, ClassicWebOpenRendersBodyIntoBodyWebAndMarksTheDocument) {
  SetIni("DrovantixClassicEnabled", "1");
  SetIni("DrovantixClassic1", "<cl/>;*");
  SetIni("DrovantixDebug", "4");
  Db("cl/help desk.nsf");
  const NOTEID id = Document({{"Form", "Memo"}}, {{"a.doc", addin_documents::FileBytes("a.doc")}});
  Start("/opt/zelto/http.bin");
  const NOTEHANDLE note = Open(id);
  char client[kClientTextSize];
  EXPECT_EQ(RunOpen(note, client), 0);
  EXPECT_STREQ(client, "Web-Server");
  EXPECT_EQ(Text(note, "$Drovantix"), "Web-Server");
  EXPECT_EQ(Text(note, "$DrovantixVersion"), "Drovantix Edit V3.0");
  EXPECT_EQ(Text(note, "$V2AttachmentOptions"), "0");
  const std::string html = Text(note, "BodyWeb");
  EXPECT_NE(html.find("First paragraph of the document."), std::string::npos) << html;
  EXPECT_NE(html.find("bold words"), std::string::npos) << html;
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].substr(0, calls[0].find('\n')), "ConvertToHTML|Body|BodyWeb");
  EXPECT_NE(calls[0].find(" BasePathname='cl/help+desk.nsf' "), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(" HideAttachments='Yes' PreserveImageNotes='Yes' "), std::string::npos) << calls[0];
  // Saved and opened again: BodyWeb exists and the marker says it was done, so nothing runs again.
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  g_strings.clear();
  const NOTEHANDLE again = Open(id);
  EXPECT_EQ(RunOpen(again, client), 0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(AddinWorkers, EditorTableRows) {
  SetIni("DrovantixClassicEnabled", "1");
  SetIni("DrovantixClassic1", "<cl/>;*");
  Db("cl/e.nsf");
  struct Case {
    const char* editor;
    const char* expected;  // a text the rendering's options hold; null: nothing is rendered
    const char* name;      // the editor name kept
    NotesStatus status;
  };
  const Case cases[] = {
      {"tinymce", " LocalResourcePrefix='/TinyMCEResourceDB.nsf/'  PassthruHTML='All' CreateRTItem='Yes' ", "tinymce",
       0},
      {"XPage", nullptr, "XPage", ERR_EM_CONTINUE},
      {"Word", " PassthruHTML='All' CreateRTItem='Yes' AddFontColor='yes' ", "NONE", 0},
      {"", " LocalResourcePrefix='/ckeditor/' PassthruHTML='All' ", "CKeditor", 0},
  };
  std::vector<NOTEID> ids;
  for (size_t i = 0; i < std::size(cases); ++i) ids.push_back(Document({{"Form", "Memo"}}));
  Start("/opt/zelto/http.bin");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SetIni("DrovantixEditor", cases[i].editor);
    g_strings.clear();
    const NOTEHANDLE note = Open(ids[i]);
    char client[kClientTextSize];
    EXPECT_EQ(RunOpen(note, client), cases[i].status) << cases[i].editor;
    EXPECT_STREQ(addin_globals.editor_name, cases[i].name);
    const std::vector<std::string> calls = Calls();
    if (cases[i].expected == nullptr) {
      EXPECT_TRUE(calls.empty()) << cases[i].editor;
      EXPECT_EQ(TypeOf(note, "BodyWeb"), 0);
    } else {
      ASSERT_EQ(calls.size(), 1u) << cases[i].editor;
      EXPECT_NE(calls[0].find(cases[i].expected), std::string::npos) << calls[0];
    }
  }
}

TEST_F(AddinWorkers, XPagesOpenCases) {
  SetIni("DrovantixXPagesEnabled", "1");
  SetIni("DrovantixServerTasks", "HTTP,AMGR");
  // A Body of type text, a MIME Body with "$DrovantixVersion", and three rich-text Bodies with a hotspot whose
  // file is gone and two attachments without hotspots (web, web with the conversion stopped, agent manager).
  const addin_documents::XPagesCases docs = addin_documents::MakeXPagesCases(session_.get(), Db().handle(), DataDir(), 3);
  const std::vector<NOTEID>& rich = docs.rich;

  Start("/opt/zelto/http.bin");
  char client[kClientTextSize];
  for (const NOTEID id : {docs.text, docs.mime}) {
    g_strings.clear();
    const NOTEHANDLE note = Open(id);
    auto before = testkit::ReadItems(note);
    EXPECT_EQ(RunOpen(note, client), ERR_EM_CONTINUE) << id;
    auto after = testkit::ReadItems(note);
    std::erase_if(after, [](const testkit::ItemSnapshot& i) { return i.name == "$DrovantixHandle"; });
    EXPECT_EQ(after, before) << id;
    EXPECT_TRUE(Calls().empty()) << id;
  }

  g_strings.clear();
  const NOTEHANDLE note = Open(rich[0]);
  EXPECT_EQ(RunOpen(note, client), 0);
  ASSERT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_NE(Calls()[0].find("XPage='Yes' "), std::string::npos) << Calls()[0];
  const addin_documents::ParsedMessage m = addin_documents::ParseMessage(DataDir(), testkit::ReadMimeMessage(note, "Body"));
  EXPECT_EQ(m.defects, "") << m.tree;
  ASSERT_NE(m.html, "") << m.tree;
  const testkit::ValidationResult v = testkit::ValidateXhtml10(testkit::XhtmlDocument("", m.html));
  EXPECT_TRUE(v.valid) << v.messages << m.html;
  EXPECT_NE(m.html.find("First paragraph of the document."), std::string::npos);
  EXPECT_NE(m.html.find("<strong>bold words</strong>"), std::string::npos);
  EXPECT_NE(m.html.find("<table"), std::string::npos);
  EXPECT_NE(m.html.find("href=\"http://example.org/\""), std::string::npos);
  EXPECT_NE(m.html.find("<img src=\"cid:"), std::string::npos);
  double handle = 0;
  EXPECT_TRUE(NotesGetItemNumber(note, "$DrovantixHandle", &handle));
  EXPECT_EQ(handle, static_cast<double>(note));

  // The attachment hotspots as the conversion receives them (the conversion stopped by the hook, the field kept).
  g_throwAt = "ConvertToMIME";
  const NOTEHANDLE passes = Open(rich[2]);
  EXPECT_EQ(RunOpen(passes, client), 0);
  g_throwAt.clear();
  {
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.ConnectBackend(passes, "Body", 0), 0);
    std::vector<std::string> hotspots;
    ZeltoRTChunk* c = item.DefineChunk("File 1");
    ASSERT_NE(c, nullptr);
    for (int guard = 0; c->Exists() && guard < 10; ++guard) {
      char name[256] = {};
      c->GetPropertyText("FileName", name, 255);
      hotspots.push_back(name);
      if (!c->GetNextTarget(1)) break;
    }
    delete c;
    // a.doc kept, gone.txt's hotspot removed, report.pdf appended, the picture photo.JPG left without one
    EXPECT_EQ(hotspots, (std::vector<std::string>{"a.doc", "report.pdf"}));
  }

  // The agent manager: nothing happens.
  Start("/opt/zelto/amgr.bin");
  ASSERT_STREQ(addin_globals.process_kind, "AMGR");
  g_strings.clear();
  const NOTEHANDLE agent = Open(rich[1]);
  EXPECT_EQ(RunOpen(agent, client), 0);
  EXPECT_EQ(TypeOf(agent, "Body"), TYPE_COMPOSITE);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(AddinWorkers, FileAutoGetsItsNameAndIconAndOnlyARecordedHandleOfTheSameNoteIsUsed) {
  SetIni("DrovantixXPagesEnabled", "1");
  using addin_documents::FileBytes;
  const NOTEID xpage = Document({{"$DrovantixXPage", "1"}});
  const NOTEID again = Document({{"$DrovantixXPage", "1"}});
  const NOTEID file = addin_documents::StoreUpload(Db().handle());
  Start("/opt/zelto/http.bin");
  char client[kClientTextSize];
  // Another document's open handle, recorded by the open worker, forged into the "File=" document.
  const NOTEHANDLE other = Open(xpage);
  ASSERT_EQ(RunOpen(other, client), 0);
  const NOTEHANDLE upload = Open(file);
  NotesSetItemNumber(upload, "$DrovantixHandle", static_cast<double>(other));
  EXPECT_EQ(RunUpdate(upload, client), 0);
  EXPECT_STREQ(client, "File=contract.pdf");
  EXPECT_EQ(Text(upload, "$Drovantix"), "File=contract.pdf");
  const auto files = addin_documents::Attachments(upload);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].first, "icon.gif");
  EXPECT_EQ(files[2].second.substr(0, 4), "GIF8");
  // The other note: still open, nothing attached, nothing saved.
  WORD noteClass = 0;
  EXPECT_EQ(NotesGetNoteHeader(other, kNoteFieldClass, &noteClass), 0);
  EXPECT_EQ(addin_documents::Attachments(other).size(), 0u);
  {
    const NOTEHANDLE stored = Open(xpage);
    EXPECT_EQ(TypeOf(stored, "Body"), TYPE_COMPOSITE);
    EXPECT_EQ(addin_documents::Attachments(stored).size(), 0u);
  }
  // The same document's handle, recorded when it was opened: the icon goes there too, and that note is saved and
  // its handle closed.
  const NOTEHANDLE first = Open(again);
  ASSERT_EQ(RunOpen(first, client), 0);
  const NOTEHANDLE second = Open(again);
  NotesSetItemText(second, "$DrovantixXPage", "7", 1);
  NotesSetItemNumber(second, "$DrovantixHandle", static_cast<double>(first));
  ASSERT_EQ(CreateAttachmentBFB(Db().handle(), second, "guide.pdf", FileBytes("guide.pdf").data(), 1500), 0);
  EXPECT_EQ(RunUpdate(second, client), 0);
  EXPECT_STREQ(client, "File=guide.pdf");
  EXPECT_NE(NotesGetNoteHeader(first, kNoteFieldClass, &noteClass), 0);  // closed
  const NOTEHANDLE stored = Open(again);
  bool icon = false;
  for (const auto& [name, bytes] : addin_documents::Attachments(stored)) icon = icon || name == "icon.gif";
  EXPECT_TRUE(icon);
  // A handle is used once.
  NotesSetItemNumber(second, "$DrovantixHandle", static_cast<double>(first));
  EXPECT_EQ(RunUpdate(second, client), 0);
}

TEST_F(AddinWorkers, AFailureInsideAConversionIsReportedAndTheHandlerGoesOn) {
  SetIni("DrovantixXPagesEnabled", "1");
  const NOTEID id = Document({{"$DrovantixXPage", "1"}});
  Start("/opt/zelto/http.bin");
  static const addinworkers_info workers{ProcessNoteOpen, ProcessNoteUpdate};
  SetAddInWorkers(&workers);
  g_throwAt = "ConvertToMIME";
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNoteWithOptions(Db().handle(), id, kOpenSummary, 0, nullptr, &note), 0);  // filtered: no worker
  NotesCloseNote(note);
  ClearCaptures();
  note = Open(id);  // the handler runs the open worker
  EXPECT_EQ(CountLogStartingWith("Drovantix: Catastrophic error while converting to MIME in Open event. Process "
                                 "aborted."),
            1u);
  EXPECT_TRUE(LogHas("Drovantix: Catastrophic error while converting to MIME in Open event. Process aborted."));
  EXPECT_EQ(CountLogStartingWith("[INF]Database: w.nsf"), 1u);
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  char unid[64];
  std::snprintf(unid, sizeof unid, "[INF]UNID: %08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  EXPECT_TRUE(LogHas(unid)) << unid;
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_COMPOSITE);  // nothing converted
  // The handler's answer to the same event.
  EMRecord record{};
  record.EId = EM_NSFNOTEOPEN;
  record.NotificationType = EM_AFTER;
  record.Args.Db = Db().handle();
  record.Args.NoteHandle = &note;
  EXPECT_EQ(EMHandlerProc(&record), ERR_EM_CONTINUE);
  EXPECT_EQ(CountLogStartingWith("Drovantix: Catastrophic error while converting to MIME in Open event."), 2u);
}

}  // namespace addin_workers_test
