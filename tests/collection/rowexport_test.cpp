// Row exports of a collection (CSV, JSON and its flavours, XML, RSS) on documents saved in the store, each output
// read back by its standard consumer: Python's csv, json and html modules, xmllint and feedparser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "collection/rowexport.h"
#include "editing/alterinfo.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/isodate.h"
#include "session/itemtext.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "rowtest.h"

namespace rowtest {

using testkit::TestDb;

// A Python literal of a UTF-8 text.
std::string Py(const std::string& utf8) {
  std::string s = "b'";
  for (const unsigned char c : utf8) {
    if (std::isalnum(c) || c == ' ') {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s + "'.decode('utf-8')";
}

// The texts of the corpus (UTF-8) and what a reader gets back from them.
struct Variant {
  std::string stored;
  std::string read;
};
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> v = {
      {"plain text", "plain text"},
      {"comma, here", "comma, here"},
      {"say \"hi\" now", "say \"hi\" now"},
      {std::string("line1\0line2", 11), "line1 line2"},
      {"ctl\x01\x0b\x1f" "end", "ctlend"},
      {"a & b < c > d", "a & b < c > d"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xCE\x95\xCE\xBB \xD8\xB9\xD8\xB1\xD8\xA8 \xD7\xA9\xD7\x9C", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xCE\x95\xCE\xBB \xD8\xB9\xD8\xB1\xD8\xA8 \xD7\xA9\xD7\x9C"},
      {"tab\there", "tab here"},
      {"back\\slash /slash", "back\\slash /slash"},
      {"]]> end", "]]> end"},
  };
  return v;
}

struct Expected {
  std::string unid;
  std::string subject;  // as read back
  std::string amount;   // number text
  std::vector<std::string> tags;
  std::vector<std::string> nums;
  std::string when;
  bool has_extra = false;
};

class RowExport : public RowTest {
 protected:

  // count documents: Subject (tricky texts), Amount, Tags, Nums, When, and Extra on two of three.
  std::vector<Expected> BuildCorpus(TestDb& db, int count) {
    std::vector<Expected> out;
    const double amounts[] = {1234567.89, 100000, 0.1, -3.5};
    const char* amountTexts[] = {"1234567.89", "100000", "0.1", "-3.5"};
    for (int i = 0; i < count; ++i) {
      const Variant& v = Variants()[static_cast<size_t>(i) % Variants().size()];
      auto b = db.Note();
      b.Text("Form", "Memo");
      std::string stored;
      for (size_t from = 0;;) {
        const size_t nul = v.stored.find('\0', from);
        stored += Lmbcs(session_.get(), v.stored.substr(from, nul == std::string::npos ? nul : nul - from));
        if (nul == std::string::npos) break;
        stored += '\0';
        from = nul + 1;
      }
      b.Text("Subject", stored);
      b.Number("Amount", amounts[i % 4]);
      Expected e;
      if (i % 2 == 0) {
        b.TextList("Tags", {"a", "b"});
        e.tags = {"a", "b"};
      } else {
        b.TextList("Tags", {"x, y", "q\"z"});
        e.tags = {"x, y", "q\"z"};
      }
      b.NumberList("Nums", {1, 2});
      e.nums = {"1", "2"};
      const TIMEDATE when = testkit::MakeTimedate(3600 * 100 * (i % 24), 0x00258000u + 2461000u + i % 365);
      b.Time("When", when);
      char iso[kIsoDateBufferSize] = {};
      uint16_t isoLength = 0;
      FormatIsoDateTime(&when, iso, &isoLength, 0);
      e.when = std::string(iso, isoLength);
      if (i % 3 != 0) {
        b.Text("Extra", "x" + std::to_string(i));
        e.has_extra = true;
      }
      e.unid = UnidOf(b.handle());
      e.subject = v.read;
      e.amount = amountTexts[i % 4];
      b.Save();
      out.push_back(e);
    }
    return out;
  }

  // The expected values as a Python dict: unid -> {column: value}.
  static std::string ExpectedDict(const std::vector<Expected>& docs, bool jsonLists) {
    std::string s = "{";
    for (const Expected& e : docs) {
      s += "'" + e.unid + "':{'Subject':" + Py(e.subject) + ",'Amount':'" + e.amount + "',";
      auto list = [&](const std::vector<std::string>& l, bool numbers) {
        std::string t;
        if (jsonLists) {
          t = "[";
          for (const std::string& x : l) t += (numbers ? x : Py(x)) + ",";
          return t + "]";
        }
        std::string joined;
        for (size_t i = 0; i < l.size(); ++i) joined += (i ? ";" : "") + l[i];
        return Py(joined);
      };
      s += "'Tags':" + list(e.tags, false) + ",'Nums':" + list(e.nums, true) + ",'When':" + Py(e.when) +
           ",'Extra':" + (e.has_extra ? Py("x") : "None") + "},\n";
    }
    return s + "}";
  }

};

constexpr char kFields[] = "Subject,Amount,Tags,Nums,When,Extra";

TEST_F(RowExport, CsvOfAThousandDocumentsReadsBackInPythonsCsvReader) {
  TestDb db("rows.nsf");
  const std::vector<Expected> docs = BuildCorpus(db, 1000);
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1000u);
  struct Case {
    const char* options;
    const char* delimiter;
  } cases[] = {{"FieldTitles=Yes IncludeUNID=Yes Charset=UTF-8", ","},
               {"FieldTitles=Yes IncludeUNID=Yes Charset=UTF-8 Separator=tab", "\\t"}};
  for (const Case& k : cases) {
    const std::string path = PathIn("out.csv");
    std::string fields = kFields;
    c.ExportToCSV(path.c_str(), "", fields.c_str(), "", k.options, 0, nullptr);
    ASSERT_EQ(c.status, 0) << k.options;
    const std::string script = std::string(R"PY(
import csv, html, sys
expected = )PY") + ExpectedDict(docs, false) + R"PY(
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), delimiter=')PY" + k.delimiter + R"PY('))
head = rows[0]
bad = [i for i, r in enumerate(rows) if len(r) != len(head)]
if bad: print('column counts differ in rows', bad[:5]); sys.exit()
if head != ['UNID','Subject','Amount','Tags','Nums','When','Extra']: print('head', head); sys.exit()
seen = 0
for r in rows[1:]:
    d = dict(zip(head, r)); e = expected[d['UNID']]; seen += 1
    for k in ('Subject','Tags','Extra'):
        want = e[k] if e[k] is not None else ''
        got = html.unescape(d[k])
        if k == 'Extra' and want: want = d[k] if d[k].startswith('x') else 'x?'
        if got != want: print('value', k, repr(got), repr(want)); sys.exit()
    for k in ('Amount','Nums','When'):
        if d[k] != e[k]: print('value', k, repr(d[k]), repr(e[k])); sys.exit()
print('OK' if seen == len(expected) else 'rows %d' % seen)
)PY";
    EXPECT_EQ(RunPython(script, path), "OK") << k.options;
  }
}

TEST_F(RowExport, JsonPlainAndEveryFlavourParseAndGiveTheValuesBack) {
  TestDb db("rows.nsf");
  const std::vector<Expected> docs = BuildCorpus(db, 120);
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 120u);
  // Header members that hold quotation marks and backslashes (Salesforce "Id", Duderu "@form" and "@authors").
  struct Case {
    const char* options;
    const char* docs;  // Python expression of the document list
  } cases[] = {
      {"ObjectName=report PrettyPrint=Yes", "data['report']['documents']"},
      {"JSONFormat=Cloudant", "data['docs']"},
      {"JSONFormat=Duderu Single=No HREFBase='http://h/a\"b\\c/'", "data"},
      {"JSONFormat=Salesforce SalesforceIDItem=Form", "data"},
      {"JSONFormat=MongoDB", "data"},
      {"Watson=Yes", "data"},
  };
  for (const Case& k : cases) {
    const std::string path = PathIn("out.json");
    std::string fields = kFields;
    c.ExportToJSON(path.c_str(), "", fields.c_str(), "", k.options, 0, nullptr);
    ASSERT_EQ(c.status, 0) << k.options;
    const std::string script = std::string(R"PY(
import json, html, sys
expected = )PY") + ExpectedDict(docs, true) + R"PY(
raw = open(sys.argv[1], encoding='utf-8').read()
if any(ord(ch) < 32 and ch not in '\n\r\t' for ch in raw): print('raw control character'); sys.exit()
data = json.loads(raw)
docs = )PY" + k.docs + R"PY(
seen = 0
for d in docs:
    unid = d.get('UNID') or d.get('_id') or d.get('@unid') or d.get('NotesUNID__c')
    e = expected[unid]; seen += 1
    if html.unescape(d['Subject']) != e['Subject']: print('Subject', repr(d['Subject']), repr(e['Subject'])); sys.exit()
    if float(d['Amount']) != float(e['Amount']): print('Amount', d['Amount']); sys.exit()
    if d['Tags'] != e['Tags']: print('Tags', d['Tags'], e['Tags']); sys.exit()
    if d['Nums'] != e['Nums']: print('Nums', d['Nums']); sys.exit()
    if d['When'] != e['When']: print('When', d['When']); sys.exit()
    if (e['Extra'] is None) != (d['Extra'] == ''): print('Extra', d['Extra']); sys.exit()
    if '@href' in d and not d['@href'].startswith('http://h/a"b\\c/'): print('href', d['@href']); sys.exit()
if 'Count' in raw and data['report']['Count'] != len(expected): print('Count'); sys.exit()
print('OK' if seen == len(expected) else 'rows %d' % seen)
)PY";
    EXPECT_EQ(RunPython(script, path), "OK") << k.options;
  }
}

// The members a flavour writes before the columns, from items and options holding quotation marks, backslashes
// and a tab, come back as they were.
TEST_F(RowExport, JsonHeaderMembersKeepQuotesAndBackslashes) {
  TestDb db("head.nsf");
  const std::string odd = "say \"hi\" \\ now\t\xE6\x97\xA5";
  std::string unid;
  {
    auto b = db.Note();
    b.Text("Form", Lmbcs(session_.get(), odd)).Text("$UpdatedBy", "CN=A \"B\"/O=C\\D").Text("Subject", "s");
    unid = UnidOf(b.handle());
    b.Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const std::string link = " IncludeLink=htm LinkURLDirectory=http://h/\"a\\b/";
  struct Case {
    const char* options;
    const char* members;  // Python expression of the members checked, from the document object d
  } cases[] = {
      {"JSONFormat=Salesforce SalesforceIDItem=Form", "[d['Id'], d['LINKPATH']]"},
      {"JSONFormat=Duderu Single=No", "[d['@form'], d['@authors'], d['LINKPATH']]"},
      {"ObjectName=report", "[d['LINKPATH']]"},
  };
  const std::string expected = "{'Salesforce': [" + Py(odd) + ", L], 'Duderu': [" + Py(odd) + ", " +
                               Py("CN=A \"B\"/O=C\\D") + ", L], 'report': [L]}";
  for (const Case& k : cases) {
    const std::string path = PathIn("head.json");
    std::string fields = "Subject";
    c.ExportToJSON(path.c_str(), "", fields.c_str(), "", (std::string(k.options) + link + " Charset=UTF-8").c_str(), 0,
                   nullptr);
    ASSERT_EQ(c.status, 0) << k.options;
    const std::string script = "import json, sys\nL = " + Py("http://h/\"a\\b/" + unid + ".htm") +
                               "\nexpected = " + expected + "\ndata = json.load(open(sys.argv[1], encoding='utf-8'))\n" +
                               "d = data[0] if isinstance(data, list) else data['report']['documents'][0]\n" +
                               "key = '" + (std::strstr(k.options, "Salesforce") ? "Salesforce" :
                                            std::strstr(k.options, "Duderu") ? "Duderu" : "report") +
                               "'\ngot = " + k.members + "\nprint('OK' if got == expected[key] else got)";
    EXPECT_EQ(RunPython(script, path), "OK") << k.options;
  }
}

TEST_F(RowExport, XmlWithCdataListsAndALatinCharsetPassesXmllint) {
  TestDb db("rows.nsf");
  const std::vector<Expected> docs = BuildCorpus(db, 30);
  {
    auto b = db.Note();
    b.Text("2ndName", "second").Text("Subject", "with 2nd");
    b.Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 31u);
  const std::string path = PathIn("out.xml");
  // Every item (no field list): "2ndName" becomes an XML name; Subject in CDATA with "]]>" in a value.
  c.ExportToXML(path.c_str(), "", "", "", "Charset=ISO-8859-1 SeparateListEntries=Yes UseCDATA=Yes AllItems=Yes IncludeUNID=Yes",
                0, nullptr);
  ASSERT_EQ(c.status, 0);
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(RunTool("xmllint --noout " + path), "");
  EXPECT_EQ(RunTool("xmllint --xpath 'string(//document/_2ndName[. != \"\"])' " + path), "second") << text;
  EXPECT_EQ(RunTool("xmllint --xpath 'count(//document)' " + path), "31");
  // A text list gives one element per entry; numbers and dates are written as such.
  EXPECT_EQ(RunTool("xmllint --xpath 'string(//document[@unid=\"" + docs[0].unid + "\"]/Tags[2])' " + path), "b");
  EXPECT_EQ(RunTool("xmllint --xpath 'string(//document[@unid=\"" + docs[0].unid + "\"]/Amount)' " + path),
            "1234567.89");
  // With a field list and CDATA columns: the "]]>" value and the non-Latin letters come back.
  std::string fields = "Subject{C},Amount,Tags";
  c.ExportToXML(path.c_str(), "", fields.c_str(), "", "Charset=ISO-8859-1 IncludeUNID=Yes", 0, nullptr);
  EXPECT_EQ(RunTool("xmllint --noout " + path), "");
  for (size_t i : {size_t{5}, size_t{6}, size_t{9}}) {
    const std::string got = RunTool("xmllint --encode UTF-8 --xpath 'string(//document[@unid=\"" + docs[i].unid +
                                    "\"]/Subject)' " + path);
    EXPECT_EQ(got, docs[i].subject);  // letters outside Latin-1 as references between CDATA sections
  }
}

// The declaration names the set the bytes are in: a name nobody knows is ISO-8859-1, a set the converter knows
// by a name of its own is declared by that name, and a set that does not keep ASCII as ASCII (UTF-16, UTF-7,
// EBCDIC) is replaced by UTF-8. The values read back whole.
TEST_F(RowExport, XmlDeclarationNamesTheSetWritten) {
  TestDb db("sets.nsf");
  const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD0\x9F\xD1\x80 \xF0\x9F\x98\x80 e\xCC\x81 \xE2\x82\xAC &<";
  db.Note().Text("Subject", Lmbcs(session_.get(), text)).TextList("Tags", {"a", Lmbcs(session_.get(), text)}).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  struct Case {
    const char* charset;
    const char* declared;
  } cases[] = {{"UTF8", "UTF-8"},          {"windows-1252", "windows-1252"}, {"ISO88595", "ISO-8859-5"},
               {"KS_C_5601", "EUC-KR"},    {"NECESJIS", "MS932"},            {"ISO-8859-5", "ISO-8859-5"},
               {"xyz-bogus", "ISO-8859-1"}, {"UNICODE", "UTF-8"},            {"UTF-7", "UTF-8"},
               {"IBMCP37", "UTF-8"},        {"KOI8-R", "KOI8-R"},            {"Shift_JIS", "MS932"},
               {"EUC-JP", "EUC-JP"},        {"ISO-8859-15", "ISO-8859-15"},  {"windows-1253", "windows-1253"},
               {"KOI8-U", "KOI8-U"},        {"UTF-16", "UTF-8"},             {"IBM500", "UTF-8"}};
  const std::string path = PathIn("sets.xml");
  for (const Case& k : cases) {
    std::string fields = "Subject,Tags,Subject{C}=Raw";
    c.ExportToXML(path.c_str(), "", fields.c_str(), "", (std::string("Charset=") + k.charset).c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0) << k.charset;
    EXPECT_EQ(ReadFile(path).rfind(std::string("<?xml version=\"1.0\" encoding=\"") + k.declared + "\"?>", 0), 0u)
        << k.charset;
    for (const char* xpath : {"//Subject", "//Tags[2]", "//Raw"})
      EXPECT_EQ(RunTool(std::string("xmllint --encode UTF-8 --xpath 'string(") + xpath + ")' " + path), text)
          << k.charset << " " << xpath;
  }
}

TEST_F(RowExport, RssChannelAndItemsReadBackInFeedparser) {
  TestDb db("rows.nsf", "Feed & News");
  BuildCorpus(db, 12);
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 12u);
  const std::string path = PathIn("feed.xml");
  std::string fields = "Subject=title,Tags=category,When=pubDate";
  c.ExportToXML(path.c_str(), "", fields.c_str(), "", "XMLFormat=RSS PermalinkBase=http://example.org/doc/", 0,
                nullptr);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(RunTool("xmllint --noout " + path), "");
  const std::string script = R"PY(
import sys, feedparser
f = feedparser.parse(sys.argv[1])
ok = f.bozo == 0 and f.version == 'rss20' and f.feed.get('title') == 'Feed & News' and f.feed.get('link') and \
     'description' in f.feed and len(f.entries) == 12 and all(e.get('id') for e in f.entries)
print('OK' if ok else (f.bozo, f.get('bozo_exception'), f.version, f.feed, len(f.entries)))
)PY";
  EXPECT_EQ(RunPython(script, path), "OK");
  // One guid per item.
  EXPECT_EQ(RunTool("xmllint --xpath 'count(//item[count(guid)=1])' " + path), "12");
}

// One character set per file: without Charset= a CSV file is UTF-8, plain texts and text lists alike, in every
// script; with Charset= naming a set the converter knows (the platform's table has an id for some of them, not for
// the others) the file reads back in Python's codec of that set, the values of its script equal. The UTF-8
// byte-order mark goes only into a file in UTF-8.
TEST_F(RowExport, CsvIsUtf8UnlessCharsetNamesASetTheConverterKnows) {
  const std::vector<std::string> texts = {
      "Z\xC3\xBCrich \xC3\x85re \xC5\x92uvre \xE2\x82\xAC",                                         // Latin
      "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5",  // Greek
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80",                // Cyrillic
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",                                                 // Arabic
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x81\x8B\xE3\x81\xAA",                            // Japanese
      "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",                 // Devanagari
  };
  TestDb db("csvsets.nsf");
  std::string expected = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    db.Note()
        .Text("N", std::to_string(i))
        .Text("Subject", Lmbcs(session_.get(), texts[i]))
        .TextList("Tags", {Lmbcs(session_.get(), texts[i]), Lmbcs(session_.get(), texts[(i + 1) % texts.size()])})
        .Save();
    expected += Py(texts[i]) + ",";
  }
  expected += "]";
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), texts.size());
  struct Case {
    const char* option;  // the Charset= setting, "" for none
    const char* codec;   // Python's codec
    std::vector<int> scripts;  // the texts the set holds
  } cases[] = {{"", "utf-8", {0, 1, 2, 3, 4, 5}},
               {" AddBOM=Yes", "utf-8-sig", {0, 1, 2, 3, 4, 5}},
               {" Charset=KOI8-R", "koi8_r", {2}},
               {" Charset=KOI8-R AddBOM=Yes", "koi8_r", {2}},  // no UTF-8 mark in a file of another set
               {" Charset=KOI8-U", "koi8_u", {2}},
               {" Charset=ISO-8859-7", "iso8859_7", {1}},
               {" Charset=windows-1253", "cp1253", {1}},
               {" Charset=ISO-8859-15", "iso8859_15", {0}},
               {" Charset=Shift_JIS", "cp932", {4}},
               {" Charset=EUC-JP", "euc_jp", {4}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    c.ExportToCSV(PathIn("s.csv").c_str(), "", "N,Subject,Tags", "", (std::string("FieldTitles=Yes") + k.option).c_str(),
                  0, nullptr);
    ASSERT_EQ(c.status, 0);
    std::string scripts = "[";
    for (int i : k.scripts) scripts += std::to_string(i) + ",";
    const std::string script = "T = " + expected + "\nS = " + scripts + "]\nenc = '" + k.codec + "'\n" + R"PY(
import csv, io, sys
rows = list(csv.reader(io.StringIO(open(sys.argv[1], 'rb').read().decode(enc), newline='')))
bad = [r for r in rows if len(r) != 3] + [r for r in rows[:1] if r != ['N', 'Subject', 'Tags']]
for r in rows[1:]:
    i = int(r[0])
    if i in S and (r[1] != T[i] or r[2].split(';')[0] != T[i]): bad.append(r)
    if len(S) == len(T) and r[2] != T[i] + ';' + T[(i + 1) % len(T)]: bad.append(r)
print('OK' if not bad and len(rows) == len(T) + 1 else bad[:3])
)PY";
    EXPECT_EQ(RunPython(script, PathIn("s.csv")), "OK");
  }
}

// Text of every script, in a text item, a text list and a CDATA column, under UTF-8 and ISO-8859-1: what the set
// lacks comes back through references XML reads (escaped once, and between two sections in CDATA) and HTML reads in
// a CSV text; a CSV list entry holds "?" for it, so that the list splits at its joiner; JSON is UTF-8 whatever the
// set. The database's title heads the RSS channel.
TEST_F(RowExport, EveryScriptComesBackUnderUtf8AndLatin1) {
  const std::vector<std::string> texts = {
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 \xED\x95\x9C\xEA\xB5\xAD",
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 fam \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
      "e\xCC\x81 a\xCC\x88 n\xCC\x83 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
      "caf\xC3\xA9 \xC3\xB1 \xC3\x9F \xC2\xA3 \xD0\x9F\xD1\x80\xD0\xB8 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
  };
  const std::string title = "T\xC3\xADtulo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  TestDb db("scripts.nsf", Lmbcs(session_.get(), title));
  std::string expected = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    db.Note()
        .Text("N", std::to_string(i))
        .Text("Subject", Lmbcs(session_.get(), texts[i]))
        .TextList("Tags", {Lmbcs(session_.get(), texts[i]), "x & y"})
        .Save();
    expected += Py(texts[i]) + ",";
  }
  expected += "]";
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), texts.size());
  for (const char* charset : {"UTF-8", "ISO-8859-1"}) {
    const std::string set = std::string(" Charset=") + charset;
    std::string fields = "N,Subject,Tags";
    c.ExportToCSV(PathIn("s.csv").c_str(), "", fields.c_str(), "", ("FieldTitles=Yes" + set).c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    c.ExportToJSON(PathIn("s.json").c_str(), "", fields.c_str(), "", set.c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    fields = "N,Subject,Tags,Subject{C}=Raw";
    c.ExportToXML(PathIn("s.xml").c_str(), "", fields.c_str(), "", set.c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    c.ExportToXML(PathIn("joined.xml").c_str(), "", fields.c_str(), "",
                  ("SeparateListEntries=No UseCDATA=No" + set).c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    fields = "Subject=title,Tags=category";
    c.ExportToXML(PathIn("feed.xml").c_str(), "", fields.c_str(), "", ("XMLFormat=RSS" + set).c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    for (const char* xml : {"s.xml", "joined.xml", "feed.xml"})
      EXPECT_EQ(RunTool("xmllint --noout " + PathIn(xml)), "") << charset << " " << xml;
    const std::string script = "T = " + expected + "\ntitle = " + Py(title) + "\nenc = '" +
                               (std::string(charset) == "UTF-8" ? "utf-8" : "latin-1") + "'\n" + R"PY(
import csv, html, json, sys, os, feedparser, xml.dom.minidom
d = os.path.dirname(sys.argv[1])
bad = []
rows = list(csv.reader(open(os.path.join(d, 's.csv'), newline='', encoding=enc)))
for r in rows[1:]:
    t = T[int(r[0])]
    if html.unescape(r[1]) != t or r[2].split(';') != [t.encode(enc, 'replace').decode(enc), 'x & y']:
        bad.append(('csv', r))
for r in json.loads(open(os.path.join(d, 's.json'), 'rb').read().decode('utf-8'))['vexil-results']['documents']:
    if r['Subject'] != T[int(r['N'])] or r['Tags'] != [T[int(r['N'])], 'x & y']: bad.append(('json', r))
def texts(doc, tag):
    return [''.join(n.data for n in e.childNodes) for e in doc.getElementsByTagName(tag)]
for name, tags in (('s.xml', lambda t: [t, 'x & y']), ('joined.xml', lambda t: [t + ';x & y'])):
    for doc in xml.dom.minidom.parse(os.path.join(d, name)).getElementsByTagName('document'):
        t = T[int(texts(doc, 'N')[0])]
        got = (texts(doc, 'Subject'), texts(doc, 'Tags'), texts(doc, 'Raw'))
        if got != ([t], tags(t), [t]): bad.append((name, got))
f = feedparser.parse(os.path.join(d, 'feed.xml'))
if f.bozo or f.feed.get('title') != title: bad.append(('rss', f.bozo, f.feed.get('title')))
for e in f.entries:
    if [x['term'] for x in e.tags] != [e.title, 'x & y'] or e.title not in T: bad.append(('rss', e.title, e.tags))
print('OK' if not bad and len(f.entries) == len(T) else bad[:3])
)PY";
    EXPECT_EQ(RunPython(script, PathIn("s.csv")), "OK") << charset;
  }
}

}  // namespace rowtest

namespace rowtest {

// Items named in other scripts, exported with every item ("*"): the JSON member names are their names in UTF-8, and
// the CSV title row holds them as letters of the file's set (UTF-8 without Charset=).
TEST_F(RowExport, ItemNamesInOtherScriptsAreKeysAndTitles) {
  TestDb db("names.nsf");
  const std::string names[] = {"Gr\xC3\xB6\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC", "\xD8\xB9\xD8\xB1\xD8\xA8"};
  for (int i = 0; i < 2; ++i) {
    auto b = db.Note();
    for (const std::string& n : names) b.Text(Lmbcs(session_.get(), n), Lmbcs(session_.get(), n + " " + std::to_string(i)));
    b.Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 2u);
  const std::string fields = "*";
  c.ExportToJSON(PathIn("n.json").c_str(), "", fields.c_str(), "", "", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  c.ExportToCSV(PathIn("n.csv").c_str(), "", fields.c_str(), "", "FieldTitles=Yes", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  c.ExportToCSV(PathIn("u.csv").c_str(), "", fields.c_str(), "", "FieldTitles=Yes Charset=UTF-8", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  std::string expected = "[";
  for (const std::string& n : names) expected += Py(n) + ",";
  const std::string script = "N = " + expected + "]\n" + R"PY(
import csv, html, json, os, sys
d = os.path.dirname(sys.argv[1])
bad = []
for doc in json.loads(open(os.path.join(d, 'n.json'), 'rb').read().decode('utf-8'))['vexil-results']['documents']:
    if any(doc.get(n, '').split(' ')[0] != n for n in N): bad.append(('json', sorted(doc)))
for name, unescape in (('n.csv', html.unescape), ('u.csv', lambda t: t)):
    rows = list(csv.reader(open(os.path.join(d, name), newline='', encoding='utf-8')))
    titles = [unescape(t) for t in rows[0]]
    for r in rows[1:]:
        if any(unescape(r[titles.index(n)]).split(' ')[0] != n for n in N): bad.append((name, titles, r))
print(bad or 'OK')
)PY";
  EXPECT_EQ(RunPython(script, PathIn("n.json")), "OK");
}

}  // namespace rowtest

namespace rowtest {

// The export opens each document by the note id the gathering found; a document that was deleted since is left out,
// and one saved again under its UNID (a new note id) is still found by that UNID.
TEST_F(RowExport, DocumentsChangedAfterGatheringAreFoundByTheirUnid) {
  TestDb db("moved.nsf");
  std::vector<NOTEID> ids;
  for (const char* s : {"one", "two", "three"}) ids.push_back(db.Note().Text("Subject", s).Save());
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
  NOTEHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), ids[1], 0, &h), 0);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(h, kNoteFieldOriginatorId, &oid), 0);
  NotesCloseNote(h);
  ASSERT_EQ(NotesDeleteNote(db.handle(), ids[1], 0), 0);
  ASSERT_EQ(NotesDeleteNote(db.handle(), ids[2], 0), 0);
  ASSERT_EQ(NotesCreateNote(db.handle(), &h), 0);
  ASSERT_EQ(NotesSetNoteHeader(h, kNoteFieldOriginatorId, &oid), 0);
  ASSERT_EQ(NotesSetItemText(h, "Subject", "two again", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(h, 0), 0);
  NOTEID moved = 0;
  NotesGetNoteHeader(h, kNoteFieldId, &moved);
  NotesCloseNote(h);
  ASSERT_NE(moved, ids[1]);
  const std::string path = PathIn("moved.csv");
  c.ExportToCSV(path.c_str(), "", "Subject", "", "Charset=UTF-8", 0, nullptr);
  EXPECT_EQ(c.status, 0);
  const std::string out = ReadFile(path);
  EXPECT_NE(out.find("one"), std::string::npos) << out;
  EXPECT_NE(out.find("two again"), std::string::npos) << out;
  EXPECT_EQ(out.find("three"), std::string::npos) << out;
}

// Item names that hold the separator, a quotation mark, a blank, CJK letters or a leading digit, exported with every
// item: the title line has one cell per column, each title is the item's name, and every row is as wide as the
// titles (one document lacks an item) with its values under their own titles.
TEST_F(RowExport, CsvTitlesOfOddItemNamesAreOneCellPerColumn) {
  TestDb db("titles.nsf");
  const std::vector<std::string> names = {"c,d", "q\"t", "a b", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "2nd",
                                          "Subject"};
  for (int i = 0; i < 3; ++i) {
    auto b = db.Note();
    for (const std::string& n : names)
      if (!(i == 1 && n == "a b")) b.Text(Lmbcs(session_.get(), n), Lmbcs(session_.get(), n + " " + std::to_string(i)));
    b.Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
  struct Case {
    const char* options;
    const char* delimiter;
  } cases[] = {{"FieldTitles=Yes", ","},
               {"FieldTitles=Yes Charset=UTF-8", ","},
               {"FieldTitles=Yes Charset=UTF-8 IncludeUNID=Yes Separator=tab", "\\t"}};
  std::string expected = "[";
  for (const std::string& n : names) expected += Py(n) + ",";
  expected += "]";
  for (const Case& k : cases) {
    const std::string path = PathIn("titles.csv");
    c.ExportToCSV(path.c_str(), "", "*", "", k.options, 0, nullptr);
    ASSERT_EQ(c.status, 0) << k.options;
    const std::string script = "N = " + expected + "\n" + R"PY(
import csv, html, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), delimiter=')PY" + k.delimiter + R"PY('))
titles = [html.unescape(t) for t in rows[0]]
bad = []
if len(rows) != 4: bad.append(('rows', len(rows)))
if sorted(t for t in titles if t != 'UNID') != sorted(N): bad.append(('titles', titles))
for i, r in enumerate(rows[1:]):
    if len(r) != len(titles): bad.append(('width', len(r), len(titles))); continue
    for t, v in zip(titles, r):
        v = html.unescape(v)
        if t == 'UNID': continue
        if v == '' and t == 'a b': continue
        if v.rsplit(' ', 1)[0] != t: bad.append(('value', t, v))
print(bad[:4] or 'OK')
)PY";
    EXPECT_EQ(RunPython(script, path), "OK") << k.options << "\n" << ReadFile(path);
  }
}

// Every field-list entry gives an element XML takes, also one that cleans to nothing (a formula that does not
// compile is left without a name: no element, and the log says why); JSON and CSV of the same list read back.
TEST_F(RowExport, EveryFieldListEntryGivesWellFormedXml) {
  TestDb db("fields.nsf");
  db.Note().Text("Subject", "one").Text("up", "u").Save();
  db.Note().Text("Subject", "two").Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 2u);
  const char* entries[] = {"../up", "/", "a/b", "-x", "+", "((", "@", "1", "xml", ".", "$", "a b", "up=../x",
                           "Subject=/", "@Created", "\"\"", "@Nothing(", "up[", "{x}"};
  for (const char* entry : entries) {
    const std::string fields = std::string("Subject,") + entry + ",up";
    const std::string xml = PathIn("f.xml"), json = PathIn("f.json"), csv = PathIn("f.csv");
    c.ExportToXML(xml.c_str(), "", fields.c_str(), "", "IncludeUNID=Yes", 0, nullptr);
    EXPECT_EQ(c.status, 0) << entry;
    EXPECT_EQ(RunTool("xmllint --noout " + xml), "") << entry << "\n" << ReadFile(xml);
    EXPECT_EQ(RunTool("xmllint --xpath 'count(//document/Subject)' " + xml), "2") << entry;
    c.ExportToJSON(json.c_str(), "", fields.c_str(), "", "", 0, nullptr);
    EXPECT_EQ(c.status, 0) << entry;
    EXPECT_EQ(RunPython("import json, sys\njson.load(open(sys.argv[1], encoding='utf-8'))\nprint('OK')", json), "OK")
        << entry << "\n" << ReadFile(json);
    c.ExportToCSV(csv.c_str(), "", fields.c_str(), "", "FieldTitles=Yes", 0, nullptr);
    EXPECT_EQ(c.status, 0) << entry;
    EXPECT_EQ(RunPython("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                        "print('OK' if len(rows) == 3 and len(set(map(len, rows))) == 1 else rows)", csv), "OK")
        << entry << "\n" << ReadFile(csv);
  }
  EXPECT_GE(CountLogContaining("VEXIL: Field formula '../up' does not compile"), 1u);
}

// A collection without documents gives, in every JSON form and in XML and RSS, a document its reader takes with no
// rows; CSV its title line alone (when asked), replacing what an earlier run left in the file.
TEST_F(RowExport, EmptyCollectionGivesDocumentsTheReadersTake) {
  ZeltoCollection c(session_.get());
  struct Case {
    const char* options;
    const char* value;  // Python literal of what json.loads gives
  } cases[] = {
      {"", "{'vexil-results': {'documents': [], 'Count': 0}}"},
      {"ObjectName=report PrettyPrint=Yes", "{'report': {'documents': [], 'Count': 0}}"},
      {"RepeatBy=Chunk RepeatChunk=Section", "{'vexil-results': {'chunks': [], 'Count': 0}}"},
      {"JSONFormat=Cloudant", "{'docs': []}"},
      {"JSONFormat=Duderu", "None"},
      {"JSONFormat=Duderu Single=No", "[]"},
      {"JSONFormat=Salesforce", "[]"},
      {"JSONFormat=Salesforce Single=Yes", "None"},
      {"JSONFormat=MongoDB", "[]"},
      {"Watson=Yes", "[]"},
      {"Single=Yes", "{'vexil-results': None}"},
      {"DirectPrint=Yes", "{'vexil-results': {'documents': [], 'Count': 0}}"},
  };
  const std::string path = PathIn("empty.json");
  for (const Case& k : cases) {
    std::remove(path.c_str());
    c.ExportToJSON(path.c_str(), "", "Subject", "", k.options, 0, nullptr);
    EXPECT_EQ(c.status, 0) << k.options;
    const std::string script = std::string("import json, sys\nraw = open(sys.argv[1], newline='').read()\n") +
                               "if raw.startswith('Content-Type:'): raw = raw.split('\\r\\n\\r\\n', 1)[1]\n" +
                               "got = json.loads(raw)\nprint('OK' if got == " + k.value + " else repr(raw))";
    EXPECT_EQ(RunPython(script, path), "OK") << k.options;
  }
  // The stream form gives the same text.
  std::vector<char> buffer(65406, 'x');
  c.GenerateJSON("", "Subject", "", "JSONFormat=MongoDB", 0, buffer.data(), nullptr, nullptr);
  EXPECT_EQ(c.status, 0);
  EXPECT_STREQ(buffer.data(), "[\n]");

  struct XmlCase {
    const char* options;
    const char* root;
  } xmlCases[] = {{"", "vexil-results"}, {"ObjectName=report GroupTag=rows", "report"}, {"XMLFormat=RSS", "rss"}};
  const std::string xml = PathIn("empty.xml");
  for (const XmlCase& k : xmlCases) {
    std::remove(xml.c_str());
    c.ExportToXML(xml.c_str(), "", "Subject", "", k.options, 0, nullptr);
    EXPECT_EQ(c.status, 0) << k.options;
    EXPECT_EQ(RunTool("xmllint --noout " + xml), "") << k.options;
    EXPECT_EQ(RunTool("xmllint --xpath 'name(/*)' " + xml), k.root) << k.options;
    EXPECT_EQ(RunTool("xmllint --xpath 'count(/*/*/*[name() != \"title\" and name() != \"link\" and "
                      "name() != \"description\" and name() != \"pubDate\" and name() != \"generator\"])' " + xml),
              "0")
        << k.options;
  }
  const std::string feed = R"PY(
import sys, feedparser
f = feedparser.parse(sys.argv[1])
print('OK' if f.bozo == 0 and f.version == 'rss20' and len(f.entries) == 0 and f.feed.get('title') else f)
)PY";
  EXPECT_EQ(RunPython(feed, xml), "OK");
  // CSV: the title line alone, over the rows an earlier run left in the file.
  const std::string csv = WriteFile("empty.csv", "Subject\r\nold row\r\n");
  c.ExportToCSV(csv.c_str(), "", "Subject", "", "FieldTitles=Yes", 0, nullptr);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(ReadFile(csv), "Subject\r\n");
  c.ExportToCSV(csv.c_str(), "", "Subject", "", "", 0, nullptr);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(ReadFile(csv), "");
  EXPECT_EQ(RunTool("ls -A '" + PathIn("") + "' | grep -c zelto"), "0");
}

// Stored times whose day lies outside the years 1 to 9999 or whose time of day runs past the day are no dates: null
// in JSON, an empty cell in CSV, an empty element in XML, and an empty entry of a time list. A time of the year 372
// is a date, written with four digits.
TEST_F(RowExport, DamagedStoredTimesAreWrittenAsEmptyValues) {
  TestDb db("times.nsf");
  const uint32_t east0515 = (5u << 24) | (1u << 28) | (1u << 30);
  const TIMEDATE good = testkit::MakeTimedate(100, 2461000);
  const struct {
    const char* name;
    TIMEDATE when;
  } docs[] = {
      {"far", testkit::MakeTimedate(1000, 8603154)},              // 18842-07-14
      {"last", testkit::MakeTimedate(0, 0x00FFFFFF)},             // the last day the word holds
      {"before", testkit::MakeTimedate(1000, 1000)},              // before the year 1
      {"ticks", testkit::MakeTimedate(9000000, 2461000)},         // beyond the day
      {"old", testkit::MakeTimedate(4619265, 1857218 | east0515)},  // 0372-10-15T18:04:52.65+05:15
  };
  for (const auto& d : docs) {
    std::string list(4, '\0');
    list[0] = 2;
    list.append(reinterpret_cast<const char*>(&good), 8).append(reinterpret_cast<const char*>(&d.when), 8);
    db.Note().Text("N", d.name).Time("When", d.when).Raw("Times", TYPE_TIME_RANGE, list, kItemSummary).Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 5u);
  std::string fields = "N,When,Times";
  c.ExportToJSON(PathIn("t.json").c_str(), "", fields.c_str(), "", "", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  c.ExportToCSV(PathIn("t.csv").c_str(), "", fields.c_str(), "", "FieldTitles=Yes", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  c.ExportToXML(PathIn("t.xml").c_str(), "", fields.c_str(), "", "", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(RunTool("xmllint --noout " + PathIn("t.xml")), "");
  const std::string script = R"PY(
import csv, json, os, sys, xml.dom.minidom
d = os.path.dirname(sys.argv[1])
old = '0372-10-15T18:04:52.65+05:15'
bad = []
docs = json.load(open(os.path.join(d, 't.json')))['vexil-results']['documents']
for r in docs:
    ok = r['N'] == 'old'
    if r['When'] != (old if ok else None): bad.append(('json', r))
    if not isinstance(r['Times'][0], str) or not r['Times'][0] or (r['Times'][1] is None) == ok: bad.append(('json', r))
for r in csv.DictReader(open(os.path.join(d, 't.csv'), newline='')):
    ok = r['N'] == 'old'
    if r['When'] != (old if ok else ''): bad.append(('csv', r))
    if r['Times'].endswith(';') == ok: bad.append(('csv', r))
for e in xml.dom.minidom.parse(os.path.join(d, 't.xml')).getElementsByTagName('document'):
    text = lambda tag: ''.join(n.data for n in e.getElementsByTagName(tag)[0].childNodes)
    ok = text('N') == 'old'
    if text('When') != (old if ok else ''): bad.append(('xml', text('N'), text('When')))
print(bad[:4] or ('OK' if len(docs) == 5 else len(docs)))
)PY";
  EXPECT_EQ(RunPython(script, PathIn("t.json")), "OK");
}

}  // namespace rowtest

namespace rowtest {

// Stored values holding characters XML does not allow (U+FFFE and U+FFFF, as another client or a damaged database
// stores them: LMBCS 14 FF FE and 14 FF FF) in a text, a text list, the Form item, a rich-text field and a formula
// column: every XML form of the row exports, in UTF-8 and in sets that lack other letters of the values, is read by
// libxml2 and by Python's parser (decoding with the declared name), those characters left out and the rest kept.
TEST_F(RowExport, CharactersXmlForbidsAreLeftOutOfEveryXmlForm) {
  TestDb db("forbidden.nsf");
  const std::string ffff = "\x14\xFF\xFF", fffe = "\x14\xFF\xFE";
  const std::string kept = "\xC3\xA9\xE6\x97\xA5\xD0\x96";  // é日Ж
  const std::string l = Lmbcs(session_.get(), kept);
  testkit::CdBuilder body;
  body.Text("r" + ffff + l + fffe);
  const std::vector<uint8_t> records = body.Records();
  db.Note()
      .Text("Form", "Memo" + ffff)
      .Text("Subject", "a" + ffff + l + fffe + "b")
      .TextList("Tags", {"t" + ffff, fffe + l})
      .RichText("Body", std::string(records.begin(), records.end()))
      .Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const char* variants[] = {"",
                            "UseCDATA=No SeparateListEntries=No",
                            "DuderuMetadata=Yes Charset=ISO-8859-1",
                            "DuderuMetadata=Yes UseCDATA=No Charset=KOI8-R",
                            "Charset=Shift_JIS SeparateListEntries=No",
                            "XMLFormat=RSS",
                            "XMLFormat=RSS Charset=ISO-8859-1"};
  const std::string script = "K = " + Py(kept) + "\n" + R"PY(
import re, sys, feedparser, xml.dom.minidom
path, options = sys.argv[1].split('|')
raw = open(path, 'rb').read()
codec = re.match(rb'<\?xml version="1.0" encoding="([^"]+)"', raw).group(1).decode()
text = raw.decode(codec).replace('encoding="%s"' % codec, 'encoding="utf-8"', 1)
doc = xml.dom.minidom.parseString(text.encode('utf-8'))
def texts(tag):
    return [''.join(n.data for n in e.childNodes if n.nodeType in (n.TEXT_NODE, n.CDATA_SECTION_NODE))
            for e in doc.getElementsByTagName(tag)]
bad = []
rss = 'RSS' in options
subject, tags = ('title', 'category') if rss else ('Subject', 'Tags')
joined = 'SeparateListEntries=No' in options
if texts(subject)[-1:] != ['a' + K + 'b']: bad.append((subject, texts(subject)))
if texts(tags) != (['t;' + K] if joined else ['t', K]): bad.append((tags, texts(tags)))
if texts('F') != ['a' + K + 'b!'] and not rss: bad.append(('F', texts('F')))
if 'Duderu' in options and doc.getElementsByTagName('document')[0].getAttribute('form') != 'Memo':
    bad.append(('form', doc.getElementsByTagName('document')[0].getAttribute('form')))
if rss:
    f = feedparser.parse(path)
    if f.bozo or [e.title for e in f.entries] != ['a' + K + 'b']: bad.append(('feedparser', f.bozo, f.get('bozo_exception')))
print(bad or 'OK')
)PY";
  for (const char* options : variants) {
    SCOPED_TRACE(options);
    const bool rss = std::strstr(options, "RSS") != nullptr;
    const std::string fields = rss ? "Subject=title,Tags=category,Body=description" : "Subject,Tags,Body,Subject+\"!\"=F";
    const std::string path = PathIn("forbidden.xml");
    c.ExportToXML(path.c_str(), "", fields.c_str(), "", options, 0, nullptr);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(RunTool("xmllint --noout " + path), "");
    EXPECT_EQ(RunPython(script, path + "|" + options), "OK") << ReadFile(path);
  }
}

}  // namespace rowtest

namespace rowtest {

// Charset=Shift_JIS: the XML and the feed declare MS932, the name under which Python's codecs (feedparser), libxml2
// and browsers all read the bytes the platform's Shift_JIS writes (Windows-31J: a backslash is a backslash, the NEC
// and IBM rows, the full-width tilde), and feedparser takes both unflagged with every value equal. A letter that a
// set would write as another one (the yen sign as a backslash, the em dash as the horizontal bar) or lacks is a
// reference. The other multi-byte sets are declared by names Python knows (EUC-TW, which it does not know, gives
// UTF-8), and their values come back equal too.
TEST_F(RowExport, CharsetsAreDeclaredByNamesTheReadersKnow) {
  const std::string common = "a\\b~c & <q> \xC2\xA5 \xC2\xA2 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                             "\xE3\x82\xAB\xE3\x83\x8A \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string japanese = common + " \xEF\xBD\x9E \xE2\x91\xA0 \xEF\xBD\xB6\xEF\xBE\x85 \xE2\x82\xAC";
  const struct Case {
    const char* charset;
    const char* declared;
    const std::string& text;
  } cases[] = {{"Shift_JIS", "MS932", japanese}, {"EUC-JP", "EUC-JP", common}, {"EUC-KR", "EUC-KR", common},
               {"GB2312", "GB18030", common},   {"GB18030", "GB18030", common}, {"Big5", "Big5", common},
               {"KOI8-R", "KOI8-R", common},    {"ISO-2022-JP", "ISO-2022-JP", common},
               {"EUC-TW", "UTF-8", common}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.charset);
    TestDb db((std::string("sets_") + k.charset + ".nsf").c_str(), Lmbcs(session_.get(), k.text));
    const std::string l = Lmbcs(session_.get(), k.text);
    db.Note().Text("Subject", l).TextList("Tags", {l, "x"}).Save();
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
    const std::string set = std::string(" Charset=") + k.charset;
    std::string fields = "Subject=title,Tags=category";
    c.ExportToXML(PathIn("feed.xml").c_str(), "", fields.c_str(), "", ("XMLFormat=RSS" + set).c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    fields = "Subject,Tags,Subject{C}=Raw";
    c.ExportToXML(PathIn("rows.xml").c_str(), "", fields.c_str(), "", set.c_str(), 0, nullptr);
    ASSERT_EQ(c.status, 0);
    for (const char* name : {"feed.xml", "rows.xml"}) {
      EXPECT_EQ(ReadFile(PathIn(name)).rfind(std::string("<?xml version=\"1.0\" encoding=\"") + k.declared + "\"?>", 0),
                0u);
      EXPECT_EQ(RunTool("xmllint --encode UTF-8 --xpath 'string(//" + std::string(name[0] == 'f' ? "item/title" : "Raw") +
                        ")' " + PathIn(name)),
                k.text);
    }
    const std::string script = "T = " + Py(k.text) + "\n" + R"PY(
import os, re, sys, feedparser, xml.dom.minidom
d = os.path.dirname(sys.argv[1])
f = feedparser.parse(os.path.join(d, 'feed.xml'))
bad = []
if f.bozo or f.feed.get('title') != T or [(e.title, [t['term'] for t in e.tags]) for e in f.entries] != [(T, [T, 'x'])]:
    bad.append(('feed', f.bozo, f.get('bozo_exception'), f.get('encoding'), f.feed.get('title'), f.entries[:1]))
raw = open(os.path.join(d, 'rows.xml'), 'rb').read()
codec = re.match(rb'<\?xml version="1.0" encoding="([^"]+)"', raw).group(1).decode()
doc = xml.dom.minidom.parseString(raw.decode(codec).replace(codec, 'utf-8', 1).encode('utf-8'))
texts = lambda tag: [''.join(n.data for n in e.childNodes) for e in doc.getElementsByTagName(tag)]
if (texts('Subject'), texts('Tags'), texts('Raw')) != ([T], [T, 'x'], [T]): bad.append(('xml', texts('Subject')))
print(bad or 'OK')
)PY";
    EXPECT_EQ(RunPython(script, PathIn("feed.xml")), "OK");
  }
}

}  // namespace rowtest

namespace rowtest {

// In a CSV whose set lacks letters of the values, a text-list entry holds "?" for each (the ";" of a reference would
// read as the list's joiner), so that every list splits into its entries; a column title holds a reference for each,
// so that titles outside the set stay distinct. In every set the file may be written in.
TEST_F(RowExport, CsvListsSplitAndTitlesStayDistinctInEverySet) {
  const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC", china = "\xE4\xB8\xAD\xE5\x9B\xBD";
  const std::string moscow = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
  TestDb db("csvlists.nsf");
  const auto L = [&](const std::string& u) { return Lmbcs(session_.get(), u); };
  db.Note().TextList(L(japan), {L(moscow), L(tokyo), L("Caf\xC3\xA9")}).TextList(L(china), {L(tokyo), "x"}).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const struct Case {
    const char* charset;
    const char* codec;
  } cases[] = {{"UTF-8", "utf-8"}, {"ISO-8859-1", "latin-1"}, {"KOI8-R", "koi8_r"}, {"Shift_JIS", "cp932"},
               {"US-ASCII", "ascii"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.charset);
    const std::string path = PathIn("lists.csv");
    c.ExportToCSV(path.c_str(), "", "*", "", (std::string("FieldTitles=Yes Charset=") + k.charset).c_str(), 0,
                  nullptr);
    ASSERT_EQ(c.status, 0);
    const std::string script = "J, C, M, T = " + Py(japan) + ", " + Py(china) + ", " + Py(moscow) + ", " + Py(tokyo) +
                               "\nenc = '" + k.codec + "'\n" + R"PY(
import csv, html, io, sys
rows = list(csv.reader(io.StringIO(open(sys.argv[1], 'rb').read().decode(enc), newline='')))
held = lambda t: t.encode(enc, 'replace').decode(enc)
titles = [html.unescape(t) for t in rows[0]]
bad = []
if len(rows) != 2 or J not in titles or C not in titles: bad.append(rows)
else:
    if rows[1][titles.index(J)].split(';') != [held(M), held(T), held('Caf\u00e9')]: bad.append(rows[1])
    if rows[1][titles.index(C)].split(';') != [held(T), 'x']: bad.append(rows[1])
print(bad or 'OK')
)PY";
    EXPECT_EQ(RunPython(script, path), "OK");
  }
}

}  // namespace rowtest
