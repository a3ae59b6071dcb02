// A stored message whose HTML body (1 MB and 10 MB of mail-like HTML with non-ASCII text) is kept in an object, in
// base64 and in quoted-printable, connected as a user runs it (bench/programs/zelto_mimeconnect, which links
// libzelto.so and its installed headers: a session, the note's "Body" connected, which makes the MIME body rich
// text), taking turns with the peer: Python's email package (policy=default) reading the same message file and
// getting the HTML part's content. Both are whole processes; tool_s is the peer. Beside it the store floor: the
// `sqlite3` shell reading the note's item rows and the object's rows with the store's settings. ours_cpu_s,
// tool_cpu_s and cpu_ratio give the processes' user and system time (steadier than the wall clock on a loaded
// machine); growth is time(10 MB) / time(1 MB). A second floor, in-process: libtidy alone (tidyParseBuffer and
// tidyCleanAndRepair with the import's settings) on the decoded HTML, the parse that every import of it does
// (tidy_floor_cpu_s, tidy_floor_ratio against the peer's CPU time, tidy_floor_growth).
// Each connect is checked: the converted item, saved, holds the text the peer decodes (blanks set aside).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/text/charset.h"
#include "bench_records.h"
#include "import/htmlimport.h"
#include "import/htmlparse.h"
#include "process_timer.h"
#include "render/outputwrap.h"
#include "session/base64.h"
#include "session/escape.h"
#include "testkit/mimestore.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("mimeimport") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::string g_ours;    // bench/zelto_mimeconnect of this build
std::string g_import;  // bench/zelto_htmlimport of this build

// The peer: the message parsed and the first HTML part's content taken; prints its length. With a second argument
// it writes the part's visible text there (the check, not timed).
const char kPeer[] = R"PY(
import sys, email, email.policy
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
part = next(p for p in msg.walk() if p.get_content_type() == 'text/html')
text = part.get_content()
print(len(text))
if len(sys.argv) > 2:
    from html.parser import HTMLParser
    class Visible(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.out = []
        def handle_data(self, data):
            self.out.append(data)
    v = Visible()
    v.feed(text)
    v.close()
    open(sys.argv[2], 'w', encoding='utf-8').write(''.join(v.out))
)PY";

// Mail-like HTML of about `bytes` bytes; its last paragraph holds "the end of it".
std::string MailHtml(size_t bytes) {
  std::string html = "<html><head><meta charset=\"utf-8\"></head><body>\n";
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i % 25 == 0) html += "<h2>Section " + n + "</h2>\n";
    html += "<p>Paragraph " + n + ": Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, caf\xC3\xA9 \xE2\x82\xAC " + n +
            " \xE2\x80\x94 <b>bold words</b>, <i>italic ones</i> and <a href=\"https://example.com/item/" + n +
            "\">a link</a>; \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC"
            " &amp; more text to read in a line of mail.</p>\n";
  }
  return html + "<p>the end of it</p></body></html>\n";
}

std::string Base64Lines(const std::string& bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  std::string out(Base64EncodedLength(n, 0, 1) + 1, '\0');
  out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data()), n, nullptr, 0, 1));
  return out;
}

// Quoted-printable in lines of at most 76 characters, line ends kept as CR LF.
std::string QuotedPrintable(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string escaped, wrapped;
    EscapeQuotedPrintable(escaped, text.data() + at, end - at);
    outputwrap_info wrap;
    wrap.line_length = 76;
    wrap.quoted_printable = true;
    WrapOutputText(wrap, escaped.data(), static_cast<uint32_t>(escaped.size()), wrapped);
    out += wrapped + "\r\n";
    at = end + 1;
  }
  return out;
}

std::string Message(const std::string& html, bool base64) {
  return "From: News <news@example.com>\r\nTo: reader@example.com\r\nSubject: Newsletter\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe HTML part holds the newsletter.\r\n"
         "--b1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: " +
         std::string(base64 ? "base64" : "quoted-printable") + "\r\n\r\n" +
         (base64 ? Base64Lines(html) : QuotedPrintable(html)) + "\r\n--b1--\r\n";
}

// A saved note whose "Body" holds the message as part items (the large body in an object), or without a message no
// "Body"; 0 on a failure.
NOTEID StoreMessage(const std::string& database, const std::string& message) {
  return benchkit::SaveNewNote(database, [&](NOTEHANDLE note) {
    NotesSetItemText(note, "Form", "Memo", 0xFFFF);
    return message.empty() || testkit::StoreMimeMessage(note, "Body", message) > 0;
  });
}

// The UTF-8 text of the saved item's text runs without blanks, line ends and NUL.
std::string StoredPackedText(const std::string& database, NOTEID id) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::string out;
  if (NotesOpenDatabase(database.c_str(), &db) != 0) return out;
  if (NotesOpenNote(db, id, 0, &note) == 0) {
    std::vector<char> utf(65535);
    for (const std::vector<uint8_t>& v : testkit::ReadItemValues(note, "Body")) {
      for (size_t at = 2; at + 8 <= v.size();) {
        CdHeader h;
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
          break;
        if (h.signature == SIG_CD_TEXT && h.length > 8) {
          uint16_t n = static_cast<uint16_t>(utf.size());
          NotesTranslateCharset(v.data() + at + 8, static_cast<uint16_t>(h.length - 8), utf.data(), &n,
                                kTranslateLmbcsToUtf8, NotesGetLmbcsCharset());
          for (uint16_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(utf[i]) > ' ') out += utf[i];
        }
        at += h.length + (h.length & 1);
      }
    }
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return out;
}

std::string Packed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') out += c;
  return out;
}

struct Best {
  double ours = -1, peer = -1, ours_cpu = -1, peer_cpu = -1;
  double import_cpu = -1;  // the decoded HTML imported into a note of its own (zelto_htmlimport)
  double tidy_cpu = -1;    // libtidy alone parsing and repairing the decoded HTML, in this process
};

void Keep(double value, double* best) {
  if (value >= 0 && (*best < 0 || value < *best)) *best = value;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The parser alone on the HTML, with the settings the import gives it for this message ("indent" and the part's
// charset): parse, repair, release. Its thread CPU time; -1 when the parse failed.
double TidyAlone(const std::string& html) {
  htmlparseoptions_info options;
  ReadParseWords("indent Charset=utf-8", 1, &options);
  const double start = ThreadSeconds();
  TidyDoc doc = tidyCreate();
  SetParserOptions(doc, options);
  TidyBuffer input;
  tidyBufInit(&input);
  tidyBufAppend(&input, const_cast<char*>(html.data()), static_cast<uint>(html.size()));
  const int rc = tidyParseBuffer(doc, &input);
  if (rc >= 0) tidyCleanAndRepair(doc);
  const bool parsed = rc >= 0 && tidyGetBody(doc) != nullptr;
  tidyBufFree(&input);
  tidyRelease(doc);
  const double seconds = ThreadSeconds() - start;
  return parsed ? seconds : -1;
}

// One size: ours and the peer taking turns, each fastest of kRuns; the floor. False on a failure or a check that
// does not hold.
bool Measure(const DataDir& data, const std::string& name, size_t bytes, bool base64, Best* best, double* floor,
             std::string* why) {
  const std::string html = MailHtml(bytes);
  const std::string message = Message(html, base64);
  const std::string database = name + ".nsf", file = data.dir + "/" + name + ".eml";
  std::ofstream(file, std::ios::binary) << message;
  const NOTEID id = StoreMessage(database, message);
  if (id == 0) return *why = "the message could not be stored", false;
  const std::string peer = data.dir + "/peer.py", lengthOut = data.dir + "/" + name + ".length";
  std::ofstream(peer) << kPeer;
  const std::string note = std::to_string(id);
  // Beside it: the same HTML imported directly, the share of our time that is the HTML import.
  const std::string htmlFile = data.dir + "/" + name + ".html";
  std::ofstream(htmlFile, std::ios::binary) << html;
  for (int i = 0; i < kRuns; ++i) {
    const NOTEID empty = StoreMessage(database, "");
    const benchkit::ProcessRun r = benchkit::RunProcess({g_import, database, std::to_string(empty), htmlFile});
    if (r.seconds < 0) return *why = "the direct import failed", false;
    Keep(r.cpu_seconds, &best->import_cpu);
  }
  for (int i = 0; i < kRuns; ++i) {
    const double tidy = TidyAlone(html);
    if (tidy < 0) return *why = "libtidy did not parse the HTML", false;
    Keep(tidy, &best->tidy_cpu);
    const benchkit::ProcessRun o = benchkit::RunProcess({g_ours, database, note});
    const benchkit::ProcessRun p = benchkit::RunProcess({"/usr/bin/python3", peer, file}, lengthOut);
    if (o.seconds < 0) return *why = "the connect failed", false;
    if (p.seconds < 0) return *why = "the peer failed", false;
    Keep(o.seconds, &best->ours);
    Keep(p.seconds, &best->peer);
    Keep(o.cpu_seconds, &best->ours_cpu);
    Keep(p.cpu_seconds, &best->peer_cpu);
  }
  // The check: the converted item, saved, holds the text the peer decodes.
  const std::string visible = data.dir + "/" + name + ".txt";
  if (benchkit::RunProcess({g_ours, database, note, "--save"}).seconds < 0)
    return *why = "the connect and save failed", false;
  if (benchkit::RunProcess({"/usr/bin/python3", peer, file, visible}).seconds < 0)
    return *why = "the peer's check failed", false;
  if (StoredPackedText(database, id) != Packed(benchkit::ReadFile(visible)))
    return *why = "the item's text is not the HTML part's", false;
  if (std::strtoul(benchkit::ReadFile(lengthOut).c_str(), nullptr, 10) < html.size() / 2)
    return *why = "the peer's part is too short", false;
  // The floor: the note's item rows and its object's rows read whole, with the store's settings. The object of
  // the body was taken out by the check's save, so the floor reads a stored copy of the message: the items of a
  // second note.
  const NOTEID copy = StoreMessage(database, message);
  const std::string sql = "SELECT (SELECT sum(writefile('/dev/null', value)) FROM items "
                          "WHERE note_id = " + std::to_string(copy) +
                          ") + (SELECT sum(writefile('/dev/null', data)) FROM object_data WHERE object_id IN "
                          "(SELECT object_id FROM objects WHERE note_id = " + std::to_string(copy) + "));";
  const std::string answer = data.dir + "/answer.txt";
  benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + database, sql), answer);
  if (std::strtoul(benchkit::ReadFile(answer).c_str(), nullptr, 10) < message.size() - 1000)
    return *why = "the floor did not read the message", false;
  *floor = benchkit::BestOfShell(kRuns, data.dir + "/" + database, sql, benchkit::ReadFile(answer), answer);
  return true;
}

void ConnectMime(benchmark::State& state, bool base64) {
  DataDir data;
  Best best[2];
  double floor = -1;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      std::string why;
      double f = -1;
      const std::string name = std::string(base64 ? "b64_" : "qp_") + (scale == 0 ? "1MB" : "10MB");
      if (!Measure(data, name, (scale == 0 ? 1u : 10u) * 1024 * 1024, base64, &best[scale], &f, &why)) {
        state.SkipWithError(why.c_str());
        return;
      }
      if (scale == 1) floor = f;
    }
    state.SetIterationTime(best[1].ours);
  }
  const std::string work = std::string("connect a stored message whose 10 MB HTML body (") +
                           (base64 ? "base64" : "quoted-printable") +
                           ") is in an object vs Python email reading the file and the part's content";
  benchkit::ReportRow(state, work, best[1].ours, best[1].peer, best[0].ours > 0 ? best[1].ours / best[0].ours : 0);
  benchkit::ReportStoreFloor(state, floor, best[1].peer);
  state.counters["tool_is_floor"] = 0;
  state.counters["ours_1MB_s"] = best[0].ours;
  if (best[1].ours_cpu > 0 && best[1].peer_cpu > 0) {
    state.counters["ours_cpu_s"] = best[1].ours_cpu;
    state.counters["tool_cpu_s"] = best[1].peer_cpu;
    state.counters["cpu_ratio"] = best[1].ours_cpu / best[1].peer_cpu;
    if (best[0].ours_cpu > 0) state.counters["cpu_growth"] = best[1].ours_cpu / best[0].ours_cpu;
  }
  if (best[1].import_cpu > 0) state.counters["html_import_cpu_s"] = best[1].import_cpu;
  if (best[1].tidy_cpu > 0) {
    state.counters["tidy_floor_cpu_s"] = best[1].tidy_cpu;
    if (best[1].peer_cpu > 0) state.counters["tidy_floor_ratio"] = best[1].tidy_cpu / best[1].peer_cpu;
    if (best[0].tidy_cpu > 0) state.counters["tidy_floor_growth"] = best[1].tidy_cpu / best[0].tidy_cpu;
  }
}

void BM_ConnectMimeBase64(benchmark::State& state) { ConnectMime(state, true); }
void BM_ConnectMimeQuotedPrintable(benchmark::State& state) { ConnectMime(state, false); }
BENCHMARK(BM_ConnectMimeBase64)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ConnectMimeQuotedPrintable)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string self = benchkit::SelfPath();
  g_ours = (self.empty() ? std::string(argv[0]) : self);
  g_import = g_ours.substr(0, g_ours.rfind('/')) + "/zelto_htmlimport";
  g_ours = g_ours.substr(0, g_ours.rfind('/')) + "/zelto_mimeconnect";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
