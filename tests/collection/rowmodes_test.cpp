// Row exports: repeat modes (chunks, item values, attachments, responses), the edge cases of the options and the
// field list, rich-text columns, Watson answer units, and the output channels with their limits and faults. Every
// output is read back by its consumer (Python's csv and json, xmllint).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "collection/rowexport.h"
#include "media/attachments.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "rowtest.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"

namespace rowtest {

using testkit::TestDb;

// The eight bytes of a double as they lie in this machine's memory, for an item value put together
// by hand. The number range with infinities further down uses it after its four-byte header.
std::string Bytes(double number) { return std::string(reinterpret_cast<const char*>(&number), sizeof number); }

// The records go into a std::string by iterator range, so zero bytes inside them survive. A
// conversion through a C string would end at the first zero.
std::string Records(const char* description) {
  const std::vector<uint8_t> r = testkit::BuildCdRecords(description);
  return std::string(r.begin(), r.end());
}

// True for a folder as well as a file. A failure of stat for another reason, such as a parent
// folder that cannot be searched, also reads as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The tests work in two steps: Generate runs one export on a collection, and Read passes the text
// to a separate parser, whose printout is compared. Formats are numbered 1 for CSV, 2 for JSON and
// 16 for XML throughout. Generate checks no status itself; it stays in the collection for the test
// to look at.
class RowModes : public RowTest {
 protected:
  // A Generate* run into the caller's buffer.
  std::string Generate(ZeltoCollection& c, uint16_t format, const char* fields, const char* options,
                       const char* linked = "") {
    // The Generate* calls get a bare pointer and no size, so the vector must hold as much as they
    // may write. It is zero-filled, so a run that writes nothing comes back as an empty string.
    std::vector<char> buffer(65406, '\0');
    std::string f = fields, l = linked;
    // Anything other than 1 or 2 runs as XML, so a wrong format number shows up as XML output and
    // not as an error.
    if (format == 1) c.GenerateCSV("", f.c_str(), l.c_str(), options, 0, buffer.data(), nullptr, nullptr);
    else if (format == 2) c.GenerateJSON("", f.c_str(), l.c_str(), options, 0, buffer.data(), nullptr, nullptr);
    else c.GenerateXML("", f.c_str(), l.c_str(), options, 0, buffer.data(), nullptr, nullptr);
    // The conversion from char* stops at the first zero byte, which is how the length of the
    // output is found.
    return buffer.data();
  }
  // The output through its consumer: CSV rows, the JSON document or the XML check, printed by Python as one
  // normalised text ("rows" of cells joined by "|", one per line).
  std::string Read(uint16_t format, const std::string& text, const char* docs = "data") {
    // The name depends on the format alone, so a later Read of the same format uses the same path
    // again. The consumer has finished by the time Read returns, so one file per format is enough.
    const std::string path = WriteFile(format == 1 ? "out.csv" : format == 2 ? "out.json" : "out.xml", text);
    // For well-formed XML, xmllint --noout prints nothing, and the result is then the count of
    // elements two levels below the root, which is the number of rows. Otherwise the complaint
    // itself is returned, so the comparison with a number fails and shows the reason.
    if (format == 16) {
      const std::string lint = RunTool("xmllint --noout " + path);
      return lint.empty() ? RunTool("xmllint --xpath 'count(/*/*/*)' " + path) : lint;
    }
    // Opening with newline='' leaves line breaks inside quoted cells to the csv module. Without it
    // Python would translate them before the parser sees them.
    if (format == 1)
      return RunPython("import csv,sys\nfor r in csv.reader(open(sys.argv[1],newline='',encoding='utf-8')): "
                       "print('|'.join(r))",
                       path);
    // The docs argument is a Python expression that reaches the list of rows from data. Keys are
    // sorted, so the order of members is not tested, and UNID is dropped because it differs from
    // run to run. Nested values print in Python's notation, which is why an expected chunkdef has
    // single quotes.
    return RunPython(std::string("import json,sys\ndata=json.load(open(sys.argv[1],encoding='utf-8'))\n") +
                         "for d in " + docs + ":\n  print('|'.join('%s=%s' % (k, d[k]) for k in sorted(d) "
                         "if k not in ('UNID',)))",
                     path);
  }
};

// ---- repeat modes ----

TEST_F(RowModes, ChunkRowsWithASelectionSkipTheSecondTable) {
  TestDb db("rows.nsf");
  // Three tables of one cell each, so each table gives one candidate row. Only the text of the
  // cell tells them apart, and the selection formula works on that.
  db.Note()
      .Text("Subject", "tables")
      .RichText("Body", Records("P T'intro' P TB C0,0 T'first' TE P TB C0,0 T'second' TE P TB C0,0 T'third' TE"))
      .Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const char* options =
      "RepeatBy=Chunk RepeatChunk='Table *.Row' RepeatChunkSelection='@ChunkStr(Text) != \"second\"' "
      "FieldTitles=Yes";
  const std::string csv = Read(1, Generate(c, 1, "Subject", options));
  // The selection removes a row without renumbering the rest: the second table's text makes the
  // formula false, and the third is still called Table 3.
  EXPECT_EQ(csv, "CHUNKRTFIELD|CHUNKTARGET|Subject\nBody|Table 1.Row|tables\nBody|Table 3.Row|tables") << csv;
  const std::string json = Generate(c, 2, "Subject", options);
  // Rows repeated by chunk are listed under 'chunks', not 'documents', and each carries a chunkdef
  // object where the CSV has two leading columns.
  EXPECT_EQ(Read(2, json, "data['vexil-results']['chunks']"),
            "Subject=tables|chunkdef={'rtfield': 'Body', 'target': 'Table 1.Row'}\n"
            "Subject=tables|chunkdef={'rtfield': 'Body', 'target': 'Table 3.Row'}");
  // One document and three tables went in, so a Count of 2 can come neither from the documents nor
  // from the tables found.
  EXPECT_NE(json.find("\"Count\":2"), std::string::npos) << json;  // rows written
  EXPECT_EQ(Read(16, Generate(c, 16, "Subject", options)), "2");
}

// With RepeatItems=2 the first two columns advance together and the longer list sets the number of
// rows. A has three entries and B two, so there are three rows; in the last one B is empty but its
// position still reads 3. Subject lies past the second column and repeats unchanged.
TEST_F(RowModes, ItemRowsPairTheEntriesOfTheFirstColumns) {
  TestDb db("rows.nsf");
  db.Note().TextList("A", {"a", "b", "c"}).TextList("B", {"x", "y"}).Text("Subject", "s").Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const char* options = "RepeatBy=Item RepeatItems=2 FieldTitles=Yes";
  EXPECT_EQ(Read(1, Generate(c, 1, "A,B,Subject", options)),
            "A|Pos1|B|Pos2|Subject\na|1|x|1|s\nb|2|y|2|s\nc|3||3|s");
  EXPECT_EQ(Read(2, Generate(c, 2, "A,B,Subject", options), "data['vexil-results']['documents']"),
            "A=a|B=x|Pos1=1|Pos2=1|Subject=s\nA=b|B=y|Pos1=2|Pos2=2|Subject=s\nA=c|B=|Pos1=3|Pos2=3|Subject=s");
  EXPECT_EQ(Read(16, Generate(c, 16, "A,B,Subject", options)), "3");
}

TEST_F(RowModes, AttachmentRowsNamesEmptyDocumentsAndExtractionStayInside) {
  TestDb db("rows.nsf");
  const std::string src = WriteFile("payload.bin", "payload bytes");
  // Declared outside the block because the builder and its note handle live only inside it, while
  // the expected paths and rows need the UNID until the end.
  std::string unid;
  {
    auto b = db.Note();
    b.Text("Subject", "with files");
    // The 5 is the length of "$FILE". The two stored names are chosen for trouble: one holds the
    // CSV separator, the other climbs two folders.
    ASSERT_EQ(NotesAttachFile(b.handle(), "$FILE", 5, src.c_str(), "a,b.txt", 0), 0);
    ASSERT_EQ(NotesAttachFile(b.handle(), "$FILE", 5, src.c_str(), "../../x.sh", 0), 0);
    unid = UnidOf(b.handle());
    b.Save();
  }
  db.Note().Text("Subject", "no files").Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 2u);
  const std::string csv = Read(1, Generate(c, 1, "Subject", "RepeatBy=attach"));
  // The cells are name, position, number of attachments, UNID and the listed field. The comma in
  // "a,b.txt" is written as a hyphen, while the climbing name stays as stored because a column is
  // only text. The document without files gives no row here.
  EXPECT_EQ(csv, "a-b.txt|1|2|" + unid + "|with files\n../../x.sh|2|2|" + unid + "|with files");
  // IncludeNoAttachments=Yes gives the document without files one row with a placeholder name, and
  // zero for both position and count.
  const std::string with = Read(1, Generate(c, 1, "Subject", "RepeatBy=attach IncludeNoAttachments=Yes"));
  EXPECT_NE(with.find("-NoAttachments-|0|0|"), std::string::npos) << with;
  const std::string json = Read(2, Generate(c, 2, "Subject", "RepeatBy=attach IncludeNoAttachments=Yes"),
                                "data['vexil-results']['documents']");
  EXPECT_NE(json.find("attname=-NoAttachments-|attpos=0"), std::string::npos) << json;
  EXPECT_NE(json.find("attname=a-b.txt|attpos=1"), std::string::npos) << json;
  // Two attachments and one placeholder make three elements.
  EXPECT_EQ(Read(16, Generate(c, 16, "Subject", "RepeatBy=attach IncludeNoAttachments=Yes")), "3");
  // Extracted: the stored name's last part inside the document's folder, never above it.
  const std::string path = PathIn("out/list.csv");
  ::mkdir(PathIn("out").c_str(), 0700);
  std::string fields = "Subject";
  // SkipExtracts=No makes the run write the attachments to disk as well as listing them.
  c.ExportToCSV(path.c_str(), "", fields.c_str(), "", "RepeatBy=attach SkipExtracts=No", 0, nullptr);
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(Exists(PathIn("out/" + unid + "/x.sh")));
  EXPECT_EQ(ReadFile(PathIn("out/" + unid + "/x.sh")), "payload bytes");
  // From out/<unid>/ the stored name "../../x.sh" would lead to x.sh in the test folder, and from
  // out/ it would lead one folder above that. The two checks cover both places.
  EXPECT_FALSE(Exists(PathIn("x.sh")));
  EXPECT_FALSE(Exists(PathIn("../x.sh")));
  // A name in letters ISO-8859-1 lacks: one reference each in the XML attribute, read back whole.
  TestDb named("named.nsf");
  // Several multi-byte UTF-8 letters with an ampersand among them, so one attribute value needs
  // numeric references and ordinary XML escaping together.
  const std::string nonLatin = "\xE6\x97\xA5\xE6\x9C\xAC & \xD9\x85\xD8\xB1.txt";
  std::string namedUnid;
  {
    auto b = named.Note();
    b.Text("Subject", "named");
    // The attach call gets the file name in LMBCS, so the UTF-8 text is converted first. The
    // exports are then expected to give the same UTF-8 back.
    ASSERT_EQ(NotesAttachFile(b.handle(), "$FILE", 5, src.c_str(), Lmbcs(session_.get(), nonLatin).c_str(), 0), 0);
    namedUnid = UnidOf(b.handle());
    b.Save();
  }
  ZeltoCollection n(session_.get());
  ASSERT_EQ(n.AddByFormula("", named.path().c_str(), "", ""), 1u);
  const std::string xml = PathIn("named.xml");
  n.ExportToXML(xml.c_str(), "", fields.c_str(), "", "RepeatBy=attach Charset=ISO-8859-1", 0, nullptr);
  ASSERT_EQ(n.status, 0);
  // xmllint resolves the references, and --encode UTF-8 makes it print UTF-8 although the document
  // is ISO-8859-1. The bytes can therefore be compared directly with the original name.
  EXPECT_EQ(RunTool("xmllint --encode UTF-8 --xpath 'string(//*[@attname]/@attname)' " + xml), nonLatin);
  // Extracted, the file has that name on the disk, and the column names it.
  ::mkdir(PathIn("named").c_str(), 0700);
  const std::string list = PathIn("named/list.json");
  n.ExportToJSON(list.c_str(), "", fields.c_str(), "", "RepeatBy=attach SkipExtracts=No", 0, nullptr);
  ASSERT_EQ(n.status, 0);
  EXPECT_EQ(ReadFile(PathIn("named/" + namedUnid + "/" + nonLatin)), "payload bytes");
  EXPECT_NE(ReadFile(list).find(namedUnid + "\\\\" + nonLatin), std::string::npos) << ReadFile(list);
}

TEST_F(RowModes, ResponseRowsOfTheRestrictedForms) {
  TestDb db("rows.nsf");
  // Filled from the parent's header and then used as the $REF value of the responses, so it has to
  // outlive the parent's builder.
  UNIVERSALNOTEID parent{};
  {
    auto b = db.Note();
    b.Text("Form", "Memo").Text("Subject", "parent");
    ORIGINATORID oid{};
    NotesGetNoteHeader(b.handle(), kNoteFieldOriginatorId, &oid);
    // An originator ID begins with the note's universal ID, so copying the first sizeof parent
    // bytes yields the value a $REF item holds.
    std::memcpy(&parent, &oid, sizeof parent);
    b.Save();
  }
  // Three responses to the same parent, of which "Other" is missing from RestrictRelatedToForm and
  // must give no row in any format.
  for (const char* form : {"Reply", "Other", "Comment"})
    db.Note()
        .Text("Form", form)
        .Text("Subject", std::string("re ") + form)
        .Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({parent}), kItemSummary)
        .Save();
  ZeltoCollection c(session_.get());
  // The selection keeps the responses out of the collection. Rows about them can then come only
  // from following the references to the parent.
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "SELECT Form = \"Memo\"", ""), 1u);
  const char* options = "RepeatBy=Response RestrictRelatedToForm=Reply,Comment";
  // The fourth argument lists fields read from the response, so "Subject=Reply" is the response's
  // Subject under the title Reply. The parent's Subject repeats in each row.
  EXPECT_EQ(Read(1, Generate(c, 1, "Subject", options, "Subject=Reply")), "parent|re Reply\nparent|re Comment");
  EXPECT_EQ(Read(2, Generate(c, 2, "Subject", options, "Subject=Reply"), "data['vexil-results']['documents']"),
            "Reply=re Reply|Subject=parent\nReply=re Comment|Subject=parent");
  EXPECT_EQ(Read(16, Generate(c, 16, "Subject", options, "Subject=Reply")), "2");
}

// ---- edge cases of the options and the field list ----

TEST_F(RowModes, FieldListEntriesGiveTheirColumns) {
  struct Case {
    uint16_t format;
    // The same entry can give different results by format, so each case names its own: "#UNID" is
    // titled $UNID for CSV and MUNID for XML.
    const char* list;
    // Position of the entry to check, counted from zero. In "a, @ChunkStr(Title) + \"x\"" the
    // formula is entry 1, so its made-up title is Formula2. That chunk formula keeps its text as
    // the name, whereas Price*Quantity is given the name Formula1.
    size_t column;
    const char* name;
    // Titles are fitted to the format. In JSON, "class" gets a leading underscore, and "2nd Name"
    // becomes "$nd_Name", its first digit and its blank replaced. In XML, "xmlData" becomes
    // "MmlData", so that it no longer begins with xml.
    const char* title;  // "" when the title is the name
    // Tested as a subset: a column may carry further marks without failing the case.
    uint32_t flags;     // marks that must be set
    // The {N} bounds are put in order, so "N100;5" means 5 to 100. A zero in second place means no
    // upper bound, so "N5;0" runs from 5 to kColumnMaximum, while in "N0;100" the zero is a real
    // minimum.
    double minimum, maximum;
  } cases[] = {
      {1, "Subject=Title,Body{T80}", 0, "Subject", "Title", kColWriteEmpty, kColumnMinimum, kColumnMaximum},
      {1, "Amount{N0;100}", 0, "Amount", "", kColNumber, 0, 100},
      {1, "Amount{N100;5}", 0, "Amount", "", kColNumber, 5, 100},
      {1, "Amount{N5;0}", 0, "Amount", "", kColNumber, 5, kColumnMaximum},
      {1, "Price*Quantity=Total", 0, "Formula1", "Total", 0, kColumnMinimum, kColumnMaximum},
      {1, "Price*Quantity", 0, "Formula1", "", 0, kColumnMinimum, kColumnMaximum},
      {1, "a, @ChunkStr(Title) + \"x\"", 1, "@ChunkStr(Title) + \"x\"", "Formula2", kColChunkFormula,
       kColumnMinimum, kColumnMaximum},
      {1, "#UNID", 0, "#UNID", "$UNID", kColSpecial, kColumnMinimum, kColumnMaximum},
      {16, "#UNID", 0, "#UNID", "MUNID", kColSpecial, kColumnMinimum, kColumnMaximum},
      {1, "Body[Text 1#Paragraph]", 0, "Body", "", kColChunk | kColChunkCount | kColRichText | kColTypeKnown,
       kColumnMinimum, kColumnMaximum},
      {2, "X=class", 0, "X", "_class", 0, kColumnMinimum, kColumnMaximum},
      {2, "X=2nd Name", 0, "X", "$nd_Name", 0, kColumnMinimum, kColumnMaximum},
      {16, "X=xmlData", 0, "X", "MmlData", 0, kColumnMinimum, kColumnMaximum},
  };
  for (const Case& k : cases) {
    exportcolumn_set set;
    ASSERT_EQ(ParseFieldList(session_.get(), k.format, k.list, &set, nullptr), 0) << k.list;
    // An ASSERT and not an EXPECT, because the next line indexes the set and a short one would be
    // read past its end.
    ASSERT_GT(set.size(), k.column) << k.list;
    const exportcolumn_info& col = set[k.column];
    EXPECT_EQ(col.name, k.name) << k.list;
    // An entry whose title equals its name has has_display unset, so display is read only when the
    // flag says it holds something.
    EXPECT_EQ(col.has_display ? col.display : "", k.title) << k.list;
    EXPECT_EQ(col.flags & k.flags, k.flags) << k.list;
    EXPECT_EQ(col.minimum, k.minimum) << k.list;
    EXPECT_EQ(col.maximum, k.maximum) << k.list;
    ReleaseColumnSet(set);
  }
  exportcolumn_set set;
  ParseFieldList(session_.get(), 1, "Subject=Title,Body{T80},Body{T999999},Body[>Dear ><Regards<]", &set, nullptr);
  ASSERT_EQ(set.size(), 4u);
  // {T80} is taken as it stands, while {T999999} is brought down to 65341, the largest text length
  // a column accepts.
  EXPECT_EQ(set[1].max_length, 80u);
  EXPECT_EQ(set[2].max_length, 65341u);
  // The marker form of the brackets names the text before and after the wanted part. The blank at
  // the end of "Dear " belongs to the marker and is kept, and the entry is not treated as a chunk.
  EXPECT_EQ(set[3].after, "Dear ");
  EXPECT_EQ(set[3].until, "Regards");
  EXPECT_FALSE(set[3].has_chunk);
  std::string many;
  // Eleven hundred short entries go past the limit of 1000 columns. The surplus is dropped and the
  // first thousand are kept.
  for (int i = 0; i < 1100; ++i) many += "F" + std::to_string(i) + ",";
  exportcolumn_set big;
  ParseFieldList(session_.get(), 1, many.c_str(), &big, nullptr);
  EXPECT_EQ(big.size(), 1000u);
  // The output threshold of the text callback.
  struct Threshold {
    const char* value;
    bool on;
    // A number is cut to 16 bits before it is limited: 70000 - 65536 = 4464, which is within the
    // limits and stays. 100 is raised to 2048 and 65000 lowered to 64382. "Yes" switches the
    // output on with threshold 0.
    uint16_t threshold;
  } thresholds[] = {{"Yes", true, 0}, {"100", true, 2048}, {"65000", true, 64382}, {"70000", true, 4464},
                    {"No", false, 0}, {"0", false, 0}};
  for (const Threshold& t : thresholds) {
    // Starts at 1 so that an expected 0 must really have been written by the parser, also when it
    // answers false.
    uint16_t got = 1;
    EXPECT_EQ(ParseOutputToEvent(t.value, &got), t.on) << t.value;
    EXPECT_EQ(got, t.threshold) << t.value;
  }
}

TEST_F(RowModes, OptionEdgesThroughTheExports) {
  TestDb db("rows.nsf");
  std::string unid;
  {
    auto b = db.Note();
    // 2.5 times 4 gives the 10 expected from the formula column further down.
    b.Text("Subject", "one").Number("Price", 2.5).Number("Quantity", 4);
    unid = UnidOf(b.handle());
    b.Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  // Refused extensions, with their messages.
  struct Refusal {
    int front;  // 1 CSV, 2 JSON, 16 XML
    const char* path;
    // What is accepted is wider than what the messages suggest: a CSV run takes .xml and a JSON
    // run takes .txt. The extension is quoted in the caller's own spelling, such as '.JSON'.
    const char* message;  // null: accepted
  } refusals[] = {
      {1, "Report.JSON", "VEXIL: Invalid extension '.JSON' for CSV file. Should be '.csv' or '.txt'"},
      {1, "report.xml", nullptr},
      {2, "x.csv", "VEXIL: Invalid extension '.csv' for JSON file. Should be '.json'"},
      {2, "x.txt", nullptr},
      {16, "x.json", "VEXIL: Invalid extension '.json' for XML file. Should be '.xml'"},
      {16, "x.HTM", "VEXIL: Invalid extension '.HTM' for XML file. Should be '.xml'"},
  };
  for (const Refusal& r : refusals) {
    // Clears earlier messages, so that the last one looked at below belongs to this run.
    ClearCaptures();
    const std::string path = PathIn(r.path);
    std::string fields = "Subject";
    if (r.front == 1) c.ExportToCSV(path.c_str(), "", fields.c_str(), "", "", 0, nullptr);
    else if (r.front == 2) c.ExportToJSON(path.c_str(), "", fields.c_str(), "", "", 0, nullptr);
    else c.ExportToXML(path.c_str(), "", fields.c_str(), "", "", 0, nullptr);
    if (r.message != nullptr) {
      // A refusal is reported twice, as the general status 1028 and as the more exact own_error
      // 20017.
      EXPECT_EQ(c.status, 1028) << r.path;
      EXPECT_EQ(c.own_error, 20017) << r.path;
      ASSERT_FALSE(Messages().empty());
      EXPECT_EQ(Messages().back(), r.message);
      // The refusal has to come before the output file is created, so nothing may be left at the
      // path.
      EXPECT_FALSE(Exists(path));
    } else {
      EXPECT_EQ(c.status, 0) << r.path;
      EXPECT_TRUE(Exists(path)) << r.path;
    }
  }
  // ObjectName= cleaning; a name that cleans to nothing lets XMLFormat=RSS choose the root.
  EXPECT_EQ(Generate(c, 2, "Subject", "ObjectName=9-lives").rfind("{\"lives\": {", 0), 0u);
  // "123" has nothing but digits, so cleaning leaves no name and the RSS format supplies the root
  // element. "9-lives" above only lost its leading digit and hyphen.
  EXPECT_NE(Generate(c, 16, "Subject", "ObjectName=123 XMLFormat=RSS").find("<rss "), std::string::npos);
  // A formula column with its title, and the special columns' titles.
  EXPECT_EQ(Read(1, Generate(c, 1, "Price*Quantity=Total,#UNID,Subject", "FieldTitles=Yes")),
            "Total|$UNID|Subject\n10|" + unid + "|one");
  // With no title given, the UNID column is called MUNID in XML, where the $UNID heading used by
  // CSV would not be a legal element name.
  EXPECT_NE(Generate(c, 16, "#UNID", "").find("<MUNID>"), std::string::npos);
  // A link directory holding a comma and a quotation mark stays one cell.
  EXPECT_EQ(Read(1, Generate(c, 1, "Subject", "IncludeLink=htm LinkURLDirectory=http://h/\"a\\b,c/ FieldTitles=Yes")),
            "LINKPATH|Subject\nhttp://h/\"a\\b,c/" + unid + ".htm|one");
  // DirectPrint= with a line break and a quotation mark stays one quoted header value.
  const std::string printed = Generate(c, 1, "Subject", "DirectPrint=|out\"x\r\ny.csv| AddBOM=Yes");
  // The bars delimit the option's value. The line break is removed, since it would end the header
  // line early, and the quotation mark is escaped with a backslash. An empty line closes the
  // headers, and the byte order mark comes after it, at the very start of the CSV text.
  EXPECT_EQ(printed.rfind("Content-Type: text/csv; name=\"out\\\"xy.csv\"\r\nContent-Disposition: attachment; "
                          "filename=\"out\\\"xy.csv\"\r\n\r\n\xEF\xBB\xBFone\n",
                          0),
            0u)
      << printed;
  // A definition note whose Fmt reads "XML plain" makes the run XML.
  auto def = db.Note();
  def.Text("Fmt", "XML plain").Text("Main1Name", "Subject");
  // SaveOpen leaves the note open, which matters because the option refers to it by handle.
  const NOTEID defId = def.SaveOpen();
  ASSERT_NE(defId, 0u);
  // The call asks for CSV and gives no fields. Both the format and the Subject column therefore
  // have to come from the definition note.
  const std::string fromNote =
      Generate(c, 1, "", ("DirectHandle=" + std::to_string(def.handle())).c_str());
  EXPECT_EQ(fromNote.rfind("<?xml", 0), 0u) << fromNote;
  // One row, although the definition note lies in the same database: the collection was filled
  // before that note was made.
  EXPECT_EQ(Read(16, fromNote), "1");
  EXPECT_NE(fromNote.find("<Subject>one</Subject>"), std::string::npos);
  // A handle that names no open note is refused.
  Generate(c, 1, "Subject", "DirectHandle=999999");
  EXPECT_EQ(c.status, 1028);
}

// ---- rich text ----

TEST_F(RowModes, RichTextColumnsFilesPropertiesAndMarkers) {
  TestDb db("rows.nsf");
  std::string unid;
  {
    auto b = db.Note();
    // The first paragraph holds the text between two markers that is picked out later, and the
    // second holds characters that must be escaped in HTML.
    b.Text("Subject", "rich").RichText("Body", Records("P T'Total: 42 items' P T'more & <text>'"));
    unid = UnidOf(b.handle());
    b.Save();
  }
  // The H12 and HE pair around this text is what separates the two bodies in the Convertible
  // checks below: this one gives 0 and the plain body gives 1.
  db.Note().Text("Subject", "section").RichText("Body", Records("P H12'' T'inside' HE")).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 2u);
  // The field to its own file beside the XML.
  const std::string path = PathIn("out.xml");
  std::string fields = "Subject,Body";
  c.ExportToXML(path.c_str(), "", fields.c_str(), "", "RTFieldsToFiles=Yes IncludeUNID=Yes", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(RunTool("xmllint --noout " + path), "");
  // The folder takes the output file's name without its extension plus "_files", and each file
  // inside is named by UNID and field.
  const std::string file = PathIn("out_files/" + unid + "_Body.htm");
  ASSERT_TRUE(Exists(file)) << ReadFile(path);
  EXPECT_EQ(RunTool("xmllint --noout " + file), "");
  // The Body element carries no rich text in this mode. Its contentDisposition reads "file" and
  // its text is the path of the file just checked.
  EXPECT_EQ(RunTool("xmllint --xpath 'string(//document[@unid=\"" + unid + "\"]/Body/@contentDisposition)' " + path),
            "file");
  EXPECT_EQ(RunTool("xmllint --xpath 'string(//document[@unid=\"" + unid + "\"]/Body)' " + path), file);
  // As a web archive: a MIME message Python's email package reads.
  c.ExportToXML(path.c_str(), "", fields.c_str(), "", "RTFieldsToFiles=MHT IncludeUNID=Yes", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  // The MHT value changes the extension and the form of the file; the folder and the UNID_field
  // name stay the same.
  const std::string archive = PathIn("out_files/" + unid + "_Body.mht");
  ASSERT_TRUE(Exists(archive));
  // get_payload(decode=True) returns None for a multipart container, so an empty byte string is
  // used in its place before the search.
  EXPECT_EQ(RunPython("import email,sys\nm=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                      "print(any(b'42 items' in (p.get_payload(decode=True) or b'') for p in m.walk()))",
                      archive),
            "True");
  // Chunk properties: Convertible, and the text between two markers.
  const std::string csv =
      Read(1, Generate(c, 1, "Subject,Body[%Convertible]=Conv,Body[$Text>Total:><items<]=Total", "FieldTitles=Yes"));
  // The blanks next to the markers are trimmed: "Total: 42 items" gives 42. The second document
  // has neither marker, so its cell is empty.
  EXPECT_EQ(csv, "Subject|Conv|Total\nrich|1|42\nsection|0|") << csv;
  EXPECT_EQ(Read(2, Generate(c, 2, "Subject,Body[%Convertible]=Conv", ""), "data['vexil-results']['documents']"),
            "Conv=1|Subject=rich\nConv=0|Subject=section");
  // The field rendered into the row: one string value (JSON), one cell (CSV), one element (XML).
  const std::string json = Generate(c, 2, "Subject,Body", "");
  const std::string got = RunPython("import json,sys\nd=json.load(open(sys.argv[1]))\n"
                                    "print(d['vexil-results']['documents'][0]['Body'])",
                                    WriteFile("r.json", json));
  EXPECT_NE(got.find("Total: 42 items"), std::string::npos) << got;
  // After JSON decoding, the ampersand and angle brackets are still escaped, because the member's
  // value is HTML and not plain text.
  EXPECT_NE(got.find("more &amp; &lt;text&gt;"), std::string::npos) << got;
  EXPECT_NE(Read(1, Generate(c, 1, "Subject,Body", "")).find("Total: 42 items"), std::string::npos);
  EXPECT_EQ(Read(16, Generate(c, 16, "Subject,Body", "")), "2");
}

// Option words are told apart whatever the program's LC_CTYPE: a program running in Turkish (where "I" is not the
// capital of "i") asks for its rich-text fields as web archives in capitals and gets them. The locale is made by the
// build in its own folder; the export runs in a child process, which sets it.
TEST_F(RowModes, OptionWordsMatchUnderATurkishLocale) {
  const char* binary = std::getenv("ZELTO_TEST_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  const std::string locales = std::string(binary) + "/locales";
  // Checked before anything runs, so a build without the locale fails here with a clear message
  // and not later as exit status 2.
  ASSERT_TRUE(Exists(locales + "/tr_TR.UTF-8/LC_CTYPE")) << "the build made no tr_TR.UTF-8 in " << locales;
  TestDb db("turkish.nsf");
  std::string unid;
  {
    auto b = db.Note();
    b.Text("Subject", "rich").RichText("Body", Records("P T'Total: 42 items'"));
    unid = UnidOf(b.handle());
    b.Save();
  }
  const std::string path = PathIn("tr.xml");
  // setlocale changes the whole process. In a child the change ends with it and cannot reach the
  // tests that run afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it never returns into the test framework and
  // does not flush buffers or run exit handlers inherited from the parent. For the same reason it
  // reports by exit status and not by assertions.
  if (child == 0) {
    ::setenv("LOCPATH", locales.c_str(), 1);
    // LOCPATH has to be set before this call, because the C library looks there for the locale
    // while setlocale runs.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) _exit(2);
    ZeltoCollection c(session_.get());
    if (c.AddByFormula("", db.path().c_str(), "", "") != 1) _exit(3);
    // Both option words contain a capital I. Under Turkish case rules it does not pair with the
    // small i, so a comparison that follows the locale would fail to recognise them.
    c.ExportToXML(path.c_str(), "", "Subject,Body", "", "RTFieldsToFiles='WEB ARCHIVE' INCLUDEUNID=YES", 0, nullptr);
    _exit(c.status == 0 ? 0 : 4);
  }
  int wst = 0;
  ASSERT_EQ(waitpid(child, &wst, 0), child);
  // An exit status has a meaning only after a normal exit; a child killed by a signal must fail
  // here first.
  ASSERT_TRUE(WIFEXITED(wst));
  ASSERT_EQ(WEXITSTATUS(wst), 0) << "2: no locale, 3: no document, 4: the export failed";
  // The .mht file shows that the option's value was understood, and the missing .htm that it was
  // not taken for the ordinary file mode. The UNID in the name is the one read in the parent
  // before the fork.
  EXPECT_TRUE(Exists(PathIn("tr_files/" + unid + "_Body.mht"))) << ReadFile(path);
  EXPECT_FALSE(Exists(PathIn("tr_files/" + unid + "_Body.htm")));
}

// A field file (RTFieldsToFiles=) lies in the run's attachment folder, and its pictures and attachments are linked
// from there: every src and href of the file, read by html5lib and resolved from the file's own folder, names a
// file holding the stored bytes (md5). Every row format, with pictures named by the document or by their MD5; a web
// archive's pictures are parts of it (cid:), its attachment a file beside it.
TEST_F(RowModes, FieldFilesLinkTheirPicturesAndAttachmentsFromTheirOwnFolder) {
  // The length 43 is given because the image contains zero bytes, at which a plain C string would
  // end.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                        43);
  // The two pictures have the same size and differ in one byte, so only their content can reveal
  // that both links lead to the same file.
  std::string other = gif;
  other[13] = '\x10';  // another colour: other bytes
  std::string attached;
  // A fixed pattern spread over the byte values: i = 1 gives 7919 >> 3 = 989, whose low byte is
  // 221. The largest product, 2999 * 7919, still fits an int.
  for (int i = 0; i < 3000; ++i) attached += static_cast<char>((i * 7919) >> 3);
  TestDb db("rows.nsf");
  std::string unid;
  {
    testkit::CdBuilder body;
    body.Text("first").Graphic(kImageGIF, 1, 1, gif).Paragraph().Text("second").Graphic(kImageGIF, 1, 1, other);
    // The hotspot's data is two zero-terminated names of ten letters, 2 * (10 + 1) = 22 bytes. The
    // name equals that of the attachment stored below, which is what ties the link to the file.
    body.Paragraph().HotspotBegin(kHotspotFile, 0, std::string("random.bin\0random.bin\0", 22)).Text("random.bin");
    body.HotspotEnd().Paragraph().Text("after");
    const std::vector<uint8_t> r = body.Records();
    auto note = db.Note();
    note.Text("Subject", "pictured").RichText("Body", std::string(r.begin(), r.end()));
    ASSERT_EQ(CreateAttachmentBFB(db.handle(), note.handle(), "random.bin", attached.data(),
                                  static_cast<uint32_t>(attached.size())),
              0);
    unid = UnidOf(note.handle());
    note.Save();
  }
  // Builds the expected line from the source bytes: the first 32 characters of each md5sum line
  // are the hash, LC_ALL=C sorts them in the order Python uses, and tr turns each line end into a
  // blank. The result ends in a blank, ready for the link count.
  const std::string stored = RunTool("cd '" + PathIn("") + "' && md5sum " + WriteFile("gif", gif) + " " +
                                     WriteFile("other", other) + " " + WriteFile("attached", attached) +
                                     " | cut -c1-32 | LC_ALL=C sort | tr '\\n' ' '");
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  // Prints the md5 of the file each link of the field file names, resolved from the file's folder ("missing" and
  // the link when there is none), sorted and unique.
  const std::string check =
      "import email,hashlib,html5lib,os,sys,urllib.parse\n"
      "page=open(sys.argv[1],'rb').read()\n"
      "parts={}\n"
      "if sys.argv[1].endswith('.mht'):\n"
      "  m=email.message_from_bytes(page)\n"
      "  parts={p.get('Content-ID','').strip('<>'):p.get_payload(decode=True) for p in m.walk()\n"
      "         if not p.is_multipart()}\n"
      "  page=[p for p in m.walk() if p.get_content_type()=='text/html'][0].get_payload(decode=True)\n"
      "doc=html5lib.parse(page,namespaceHTMLElements=False)\n"
      "links=[e.get('src') for e in doc.iter('img')]+[e.get('href') for e in doc.iter('a') if e.get('href')]\n"
      "out=set()\n"
      "for l in links:\n"
      "  if l.startswith('cid:'):\n"
      "    out.add(hashlib.md5(parts[l[4:]]).hexdigest() if l[4:] in parts else 'missing:'+l)\n"
      "    continue\n"
      "  p=os.path.join(os.path.dirname(sys.argv[1]),urllib.parse.unquote(l))\n"
      "  out.add(hashlib.md5(open(p,'rb').read()).hexdigest() if os.path.isfile(p) else 'missing:'+l)\n"
      "print(' '.join(sorted(out))+' '+str(len(links)))\n";
  struct Kind {
    const char* label;
    int format;  // 1 CSV, 2 JSON, 16 XML
    // All five option sets must arrive at the same r_files folder, whether it is named by
    // AttachmentDirectory or taken from the output file's name.
    const char* options;
  } kinds[] = {{"CSV", 1, "RTFieldsToFiles=Yes AttachmentDirectory=r_files"},
               {"JSON", 2, "RTFieldsToFiles=Yes"},
               {"XML", 16, "RTFieldsToFiles=Yes IncludeUNID=Yes"},
               {"CSV, MD5 names", 1, "RTFieldsToFiles=Yes MD5AsName=Yes"},
               {"CSV, web archives", 1, "RTFieldsToFiles=MHT"}};
  int i = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    // Each kind gets a fresh folder. A picture left by an earlier run could otherwise satisfy a
    // link that the current run failed to fill.
    const std::string folder = PathIn("run" + std::to_string(i++));
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/r." + (k.format == 1 ? "csv" : k.format == 2 ? "json" : "xml");
    if (k.format == 1) c.ExportToCSV(path.c_str(), "", "Subject,Body", "", k.options, 0, nullptr);
    else if (k.format == 2) c.ExportToJSON(path.c_str(), "", "Subject,Body", "", k.options, 0, nullptr);
    else c.ExportToXML(path.c_str(), "", "Subject,Body", "", k.options, 0, nullptr);
    ASSERT_EQ(c.status, 0);
    const std::string file = folder + "/r_files/" + unid + (strstr(k.options, "MHT") ? "_Body.mht" : "_Body.htm");
    ASSERT_TRUE(Exists(file)) << RunTool("cd '" + folder + "' && find .");
    // The script prints the distinct hashes and then the number of links: two pictures and one
    // attachment make 3. Two links to the same file would leave one hash missing, and a link to
    // nothing appears as "missing:" with its address.
    EXPECT_EQ(RunPython(check, file), stored + "3") << ReadFile(file) << RunTool("cd '" + folder + "' && find .");
  }
}

// The M mark (the Duderu flavour's default for rich text): the field as a MIME part. In JSON the part's objects are
// the member's value; in CSV and XML the message is the cell's text, which Python's email package reads whole.
TEST_F(RowModes, MimePartColumnsReadBackAsMessages) {
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                        43);
  TestDb db("rows.nsf");
  {
    testkit::CdBuilder body;
    // The literal is broken before the "e" because a \x escape takes in all hexadecimal digits
    // that follow, and "\x9Fe" would be read as one oversized character.
    body.Text(testkit::LmbcsOf("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC & <b> \"q\"")).Paragraph();
    body.Graphic(kImageGIF, 1, 1, gif).Text("after the picture").Paragraph();
    const std::vector<uint8_t> r = body.Records();
    db.Note().Text("Subject", "pictured").RichText("Body", std::string(r.begin(), r.end())).Save();
  }
  db.Note().Text("Subject", "plain").RichText("Body", Records("P T'just text'")).Save();
  // This document has no Body item at all. JSON must give nothing or an empty string for it, and
  // CSV an empty cell.
  db.Note().Text("Subject", "no body").Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 3u);
  // Written beside the outputs as a module, because the CSV and XML checks put the output's folder
  // on Python's path and import check from it. It prints the first defect and exits, so the failed
  // comparison shows what was wrong. It also requires a Content-ID among the parts for each cid
  // reference in the HTML.
  const std::string reader = WriteFile("mime_reader.py", R"PY(
import email, email.policy, re, sys, base64
def check(text, name):
    m = email.message_from_bytes(text.encode('utf-8'), policy=email.policy.default)
    out = []
    for p in m.walk():
        if p.defects: print(name, 'part defect', p.get_content_type(), p.defects); sys.exit()
        for k, v in p.items():
            if getattr(v, 'defects', None): print(name, 'header defect', k, v.defects); sys.exit()
    html = [p for p in m.walk() if p.get_content_type() == 'text/html']
    if len(html) != 1: print(name, 'html parts', len(html)); sys.exit()
    h = html[0].get_content()
    cids = {p['Content-ID'].strip('<>') for p in m.walk() if p['Content-ID']}
    for ref in re.findall(r'cid:([^"\' )]+)', h):
        if ref not in cids: print(name, 'unknown cid', ref); sys.exit()
    gifs = [p.get_payload(decode=True) for p in m.walk() if p.get_content_type() == 'image/gif']
    return h, gifs
)PY");
  // JSON, Duderu flavour: no mark needed; the member holds the part's objects.
  const std::string json = PathIn("duderu.json");
  std::string fields = "Subject,Body";
  // The JSON root is here the list of documents itself, so the script loops over it directly and
  // does not go through 'vexil-results'.
  c.ExportToJSON(json.c_str(), "", fields.c_str(), "", "JSONFormat=Duderu Single=No", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  // For the pictured document the tuple reads: one HTML part, one GIF, its first six bytes, the
  // accented text found, "just text" not found. For the plain one only the HTML part count and the
  // last flag are printed.
  EXPECT_EQ(RunPython(R"PY(
import json, sys, base64, html as H
docs = json.load(open(sys.argv[1], encoding='utf-8'))
got = {}
for d in docs:
    b = d.get('Body')
    if b is None or b == '': got[d['Subject']] = 'none'; continue
    if b.get('type') != 'multipart': print('type', b.get('type')); sys.exit()
    kinds = [o['contentType'].split(';')[0] for o in b['content']]
    html = [o['data'] for o in b['content'] if o['contentType'].startswith('text/html')]
    data = [base64.b64decode(o['data']) for o in b['content'] if o['contentType'].startswith('image/gif')]
    got[d['Subject']] = (kinds.count('text/html'), len(data), data[0][:6] if data else b'',
                         any('Gr\u00fc\u00dfe \u65e5\u672c & <b> "q"' in H.unescape(h) for h in html),
                         any('just text' in h for h in html))
print(got['pictured'], got['plain'][0], got['plain'][4], got['no body'])
)PY", json), "(1, 1, b'GIF89a', True, False) 1 True none");
  // CSV and XML with the M mark: each cell or element is one message.
  fields = "Subject,Body{M}";
  const std::string csv = PathIn("mime.csv");
  c.ExportToCSV(csv.c_str(), "", fields.c_str(), "", "Charset=UTF-8 FieldTitles=Yes", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  // A title row and three documents must give four rows of two cells each. A MIME message has many
  // line breaks, so a quoting mistake would change this shape before any message is parsed.
  EXPECT_EQ(RunPython("import csv, sys\nsys.path.insert(0, sys.argv[1].rsplit('/', 1)[0])\nfrom mime_reader import check\n"
                      "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                      "if [len(r) for r in rows] != [2, 2, 2, 2]: print('shape', rows); sys.exit()\n"
                      "h, g = check(rows[1][1], 'csv')\n"
                      "import html\nprint('Gr\\u00fc\\u00dfe \\u65e5\\u672c & <b> \"q\"' in html.unescape(h), [x[:6] for x in g], "
                      "'just text' in check(rows[2][1], 'csv2')[0], repr(rows[3][1]))",
                      csv),
            "True [b'GIF89a'] True ''");
  const std::string xml = PathIn("mime.xml");
  c.ExportToXML(xml.c_str(), "", fields.c_str(), "", "", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(RunTool("xmllint --noout " + xml), "");
  // The parser may split the element's text into several nodes, so they are joined before the
  // message is read.
  EXPECT_EQ(RunPython("import sys, xml.dom.minidom\nsys.path.insert(0, sys.argv[1].rsplit('/', 1)[0])\n"
                      "from mime_reader import check\n"
                      "d = xml.dom.minidom.parse(sys.argv[1])\n"
                      "b = d.getElementsByTagName('Body')[0]\n"
                      "h, g = check(''.join(n.data for n in b.childNodes), 'xml')\n"
                      "print('after the picture' in h, len(g))",
                      xml),
            "True 1");
}

TEST_F(RowModes, WatsonUnitsFromBothTemplatesOverThreeRows) {
  TestDb db("rows.nsf");
  std::string unid;
  {
    auto b = db.Note();
    // Quotation marks and angle brackets go through both templates: unescaped, the first would
    // break the JSON and the second the HTML page.
    b.Text("Subject", "Guide \"one\"").TextList("Tag", {"a", "b", "c"}).Text("Title", "T<1>");
    unid = UnidOf(b.handle());
    b.Save();
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  // The two Fmt values lead to different outputs from the same fields: answer units inside the
  // JSON, or one unit per document that refers to a page.
  for (const char* fmt : {"JSON", "JSON HTML"}) {
    auto def = db.Note();
    // Tag is the repeated column, so the iteration template is filled once for each of its three
    // entries, while the body template is filled once for the document. The $$ names mark where
    // field values go.
    def.Text("Fmt", fmt).Text("Main1Name", "Tag").Text("FormatBody", "Body of $$Subject\nline two");
    def.Text("FormatIteration", "Step $$Tag / \"quoted\"").Text("BodyTitle", "Title").Text("DocTitle", "Title");
    def.SaveOpen();
    const std::string path = PathIn("watson.json");
    std::string none;
    // The field list is empty, so the columns come from the definition note, whose handle is
    // passed in the options.
    c.ExportToJSON(path.c_str(), "", none.c_str(), "",
                   ("JSONFormat=Watson RepeatBy=Item RepeatItems=1 DirectHandle=" + std::to_string(def.handle())).c_str(),
                   0, nullptr);
    ASSERT_EQ(c.status, 0) << fmt;
    // Prints the number of objects, the total of answer units and the types of the first four
    // units of the run. A unit without a type is shown as 'path'.
    const std::string units = RunPython(
        "import json,sys\nd=json.load(open(sys.argv[1]))\n"
        "print(len(d), sum(len(o['answer_units']) for o in d), [u.get('type', 'path') for o in d for u in "
        "o['answer_units']][:4])",
        path);
    if (std::string(fmt) == "JSON") {
      // One body unit and one h2 unit for each of the three Tag entries make four.
      EXPECT_EQ(units, "1 4 ['body', 'h2', 'h2', 'h2']") << units;  // one object per document
    } else {
      EXPECT_EQ(units, "1 1 ['path']") << units;
      // The page is named by the UNID and written next to the JSON file. Running xmllint over it
      // shows that the quotation marks and "T<1>" were escaped.
      const std::string page = PathIn(unid + ".htm");
      ASSERT_TRUE(Exists(page));
      EXPECT_EQ(RunTool("xmllint --noout " + page), "") << ReadFile(page);
    }
  }
}

// ---- channels and ends ----

TEST_F(RowModes, LargeValuesArriveWholeThroughEveryChannel) {
  TestDb db("rows.nsf");
  std::string description;
  // The paragraph texts come to about 729,000 characters, far beyond what a 16-bit length can
  // express. The value passes the million asked for below only together with its HTML markup.
  for (int i = 0; i < 20000; ++i) description += "P T'paragraph " + std::to_string(i) + " of the long body text' ";
  const std::vector<uint8_t> body = testkit::BuildCdRecords(description);
  db.Note().Text("Subject", "big").RichTextValues("Body", std::string(body.begin(), body.end())).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  // The length guards against a cut, and the first and last paragraph show that neither end was
  // lost.
  const char* check =
      "import json,sys\nb=json.load(open(sys.argv[1]))['vexil-results']['documents'][0]['Body']\n"
      "print(len(b) > 1000000, 'paragraph 0 of' in b, 'paragraph 19999 of' in b)";
  const std::string path = PathIn("big.json");
  std::string fields = "Subject,Body";
  c.ExportToJSON(path.c_str(), "", fields.c_str(), "", "", 0, nullptr);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(RunPython(check, path), "True True True");
  // The text callback.
  static std::string received;
  // The callback is a lambda without captures, so it can reach only a static. Being static, the
  // string keeps its content between runs of the test and has to be emptied first.
  received.clear();
  fields = "Subject,Body";
  c.GenerateJSON("", fields.c_str(), "", "OutputToEvent=Yes", 0, nullptr, nullptr,
                 [](ZeltoCollection*, const char* text, uint16_t length) -> uint16_t {
                   // Each call carries at most 65535 characters because the length has 16 bits, so
                   // the document arrives in pieces. They are joined by length, with no reliance
                   // on a terminating zero.
                   received.append(text, length);
                   return 0;
                 });
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(RunPython(check, WriteFile("cb.json", received)), "True True True");
  // A 60,000-character value in the caller's buffer.
  TestDb small("small.nsf");
  small.Note().Text("Subject", std::string(60000, 'v') + "end").Save();
  ZeltoCollection s(session_.get());
  ASSERT_EQ(s.AddByFormula("", small.path().c_str(), "", ""), 1u);
  const std::string csv = Generate(s, 1, "Subject", "");
  // 60000 + 3 characters and one line feed. The value needs no quotation marks, so nothing else is
  // added.
  EXPECT_EQ(csv.size(), 60004u);
  EXPECT_EQ(RunPython("import csv,sys\nr=list(csv.reader(open(sys.argv[1])))\nprint(len(r), len(r[0][0]))",
                      WriteFile("s.csv", csv)),
            "1 60003");
}

TEST_F(RowModes, BufferCutoffTakesOneMoreDocumentBelowItsLimit) {
  // The two lengths lie on either side of the cutoff. With the line feed, 61309 leaves 61310
  // characters pending, which is below 61311, and 61310 reaches it exactly.
  for (const size_t length : {size_t{61309}, size_t{61310}}) {
    TestDb db("cut" + std::to_string(length) + ".nsf");
    db.Note().Text("Subject", std::string(length, 'a')).Save();
    db.Note().Text("Subject", "b").Save();
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 2u);
    ClearCaptures();
    const std::string plain = Generate(c, 1, "Subject", "");
    // length + "\n" pending after the first document
    if (length + 1 < 61311) {
      // The second document adds "b" and a line feed, so length + 1 grows by 2.
      EXPECT_EQ(plain.size(), length + 3);
      EXPECT_EQ(c.own_error, 0);
    } else {
      // Only the first document is there. It is whole, with its line feed, since the cutoff falls
      // between documents and not inside one.
      EXPECT_EQ(plain.size(), length + 1);
      ASSERT_FALSE(Messages().empty());
      EXPECT_EQ(Messages().back(), "VEXIL: Collection output buffer size cutoff - additional documents skipped");
      Generate(c, 1, "Subject", "RaiseErrorOnBufferLimit=Yes");
      // The option changes own_error only. The status remains 0, so a caller who looks at nothing
      // but the status does not learn of the skipped documents.
      EXPECT_EQ(c.own_error, 20035);
      EXPECT_EQ(c.status, 0);
    }
  }
}

TEST_F(RowModes, InterruptsFaultsAndUnopenableDatabases) {
  TestDb db("rows.nsf");
  for (int i = 0; i < 10; ++i)
    db.Note().Text("Subject", "doc " + std::to_string(i)).RichText("Body", Records("P T'body'")).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 10u);
  // An interrupt after document 5: status 257, no closing text, the log's last line.
  static int calls;
  calls = 0;
  // The hook returns 1 from its fifth call on. Five documents in the output then mean that it is
  // asked once for each document, after that document has been written.
  UserInterruptHook = []() -> uint16_t { return ++calls >= 5 ? 1 : 0; };
  const std::string path = PathIn("out.json");
  std::string fields = "Subject";
  c.ExportToJSON(path.c_str(), "", fields.c_str(), "", "Logging=Yes", 0, nullptr);
  // The hook is global, so it is taken away before the next export, which would otherwise be
  // interrupted too.
  UserInterruptHook = nullptr;
  EXPECT_EQ(c.status, 257);
  const std::string text = ReadFile(path);
  // Two braces open the outer object and the results object, and each flat document adds one, so
  // five documents give seven.
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 2 + 5) << text;  // the opening and five documents
  // Count belongs to the closing text, which an interrupted run does not write.
  EXPECT_EQ(text.find("Count"), std::string::npos);
  const std::string log = ReadFile(PathIn("out.log"));
  EXPECT_NE(log.find("Interrupted by Ctrl-Break.\r\n"), std::string::npos) << log;  // a text-mode file
  // A fault in one column: the three messages, "processed with errors", and the run goes on.
  g_row_fault_column = "Body";
  ClearCaptures();
  fields = "Subject,Body";
  c.ExportToJSON(path.c_str(), "", fields.c_str(), "", "Logging=Yes", 0, nullptr);
  g_row_fault_column.clear();
  EXPECT_EQ(c.status, 0);
  // The file still parses and holds all ten documents, so the fault costs the column and not the
  // row.
  EXPECT_EQ(RunPython("import json,sys\nprint(len(json.load(open(sys.argv[1]))['vexil-results']['documents']))",
                      path),
            "10");
  const std::string faultLog = ReadFile(PathIn("out.log"));
  EXPECT_NE(faultLog.find("Catastrophic error while generating HTML for Body field at 10994"), std::string::npos);
  EXPECT_NE(faultLog.find(": processed with errors"), std::string::npos) << faultLog;
  // The fault is set for a column present in all ten documents, so each kind of message is
  // expected ten times.
  EXPECT_EQ(CountLogContaining("Catastrophic error while generating HTML for Body field. Operation aborted. "
                               "[Line 10994]"),
            10u);
  EXPECT_EQ(CountLogContaining("[INF]UNID: "), 10u);
  // These messages are compared by their beginning, since the UNID that follows differs for each
  // document. The two blanks before "Body" are part of the expected wording.
  size_t hostMessages = 0;
  for (const std::string& m : Messages())
    if (m.rfind("Catastrophic error while generating HTML for  Body field. UNID: ", 0) == 0) ++hostMessages;
  EXPECT_EQ(hostMessages, 10u);
  // A database that cannot be opened: its platform status.
  c.CloseAllDatabases();
  // The collection's handles and the test's own are both closed before the file is removed, so the
  // export really has to open the database again.
  db.Close();
  ASSERT_EQ(std::remove(PathIn(db.path()).c_str()), 0);
  c.ExportToCSV(PathIn("gone.csv").c_str(), "", fields.c_str(), "", "", 0, nullptr);
  EXPECT_NE(c.status, 0);
  // A status other than 257 keeps this failure apart from an interrupt.
  EXPECT_NE(c.status, 257);
}

TEST_F(RowModes, OddFieldListsAndDamagedValuesStayWellFormed) {
  // Field lists a stranger might write: every one parses into at most a few columns, none reads past its text.
  for (const char* list : {",,,", "=x", "a[", "a[b", "a[>", "a[>b><", "a[>b><c", "{", "a{N", "a{T", "#", "!x[",
                           "\"unclosed", "(((", "a]b", "a,=b", "a[:]", "a[#]", "a[$:x]", "a{NNN;;}", "#x=,y", " , "}) {
    exportcolumn_set set;
    // The return value is ignored, because refusing such a list is as good as accepting it. What
    // counts is that the parser comes back with a small set that can be released.
    ParseFieldList(session_.get(), 2, list, &set, nullptr);
    // The three commas of ",,," cut the text into four pieces, and no list here has more.
    EXPECT_LE(set.size(), 4u) << list;
    ReleaseColumnSet(set);
  }
  // Values whose stored lengths lie: a text list, a number list, a time list and a note-reference list that
  // claim more than they hold, and a value of a type word no item has. Each is left out (its cell empty), logged by
  // its field's name, and the run says that something was left out.
  TestDb db("rows.nsf");
  // The explicit lengths keep the zero bytes inside the literals. Nums, for example, announces
  // nine numbers and ends right after its four-byte header. Range is well formed by contrast: two
  // numbers announced and two present, both infinite.
  db.Note()
      .Text("Subject", "damaged")
      .Raw("Tags", TYPE_TEXT_LIST, std::string("\x05\x00\x03\x00" "ab", 6), kItemSummary)
      .Raw("Nums", TYPE_NUMBER_RANGE, std::string("\x09\x00\x00\x00", 4), kItemSummary)
      .Raw("Times", TYPE_TIME_RANGE, std::string("\x04\x00\x02\x00", 4), kItemSummary)
      .Raw("Refs", TYPE_NOTEREF_LIST, std::string("\x07\x00", 2), kItemSummary)
      .Raw("Odd", 0x7777, "xyz", kItemSummary)
      .Number("Ratio", std::numeric_limits<double>::quiet_NaN())
      .Raw("Range", TYPE_NUMBER_RANGE, std::string("\x02\x00\x00\x00", 4) + Bytes(HUGE_VAL) + Bytes(-HUGE_VAL),
           kItemSummary)
      .Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  for (const uint16_t format : {uint16_t{1}, uint16_t{2}, uint16_t{16}}) {
    ClearCaptures();
    const std::string text = Generate(c, format, "Subject,Tags,Nums,Times,Refs,Odd", "");
    // The damage is reported by the status although the text is complete and can be parsed, so a
    // caller must not take a non-zero status to mean that there is no output.
    EXPECT_EQ(c.status, ERR_BAD_DATA);
    const std::string read = Read(format, text, "data['vexil-results']['documents']");
    // For XML, Read returns the number of rows, so "1" is looked for; the other two formats show
    // the Subject text.
    EXPECT_NE(read.find(format == 16 ? "1" : "damaged"), std::string::npos) << read;
    // Each field is expected once in the log of each run, which holds because the captures are
    // cleared at the top of the loop.
    for (const char* field : {"Tags", "Nums", "Times", "Refs", "Odd"})
      EXPECT_EQ(CountLogContaining(std::string(": the ") + field + " field left out"), 1u) << field;
  }
  // A stored NaN or infinity has no JSON number: null, which a strict reader takes too.
  EXPECT_EQ(RunPython("import json,sys\ndef no(x): raise ValueError(x)\n"
                      "d=json.load(open(sys.argv[1]),parse_constant=no)['vexil-results']['documents'][0]\n"
                      "print(d['Ratio'], d['Range'])",
                      WriteFile("strict.json", Generate(c, 2, "Subject,Ratio,Range", ""))),
            "None [None, None]");
}

TEST_F(RowModes, AnItemGivesTheJsonOfItsDocument) {
  TestDb db("rows.nsf");
  auto b = db.Note();
  b.Text("Subject", "say \"hi\"").TextList("Tags", {"a", "b"}).RichText("Body", Records("P T'body text'"));
  // The note stays open, because the item is connected through its handle and not through the
  // database.
  b.SaveOpen();
  ZeltoRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(b.handle(), "Body", 0), 0);
  // "*" asks for all items of the note. The returned text belongs to the caller, who hands it back
  // through the session's ZeltoDeallocPtr.
  char* json = item.GetJSON("*", "");
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(item.last_status, 0);
  EXPECT_EQ(RunPython("import json,sys,html\nd=json.load(open(sys.argv[1]))['vexil-results']['documents'][0]\n"
                      "print(html.unescape(d['Subject']), d['Tags'], 'body text' in d['Body'])",
                      WriteFile("item.json", json)),
            "say \"hi\" ['a', 'b'] True");
  session_->ZeltoDeallocPtr(json);
  // The item's own name when none is given.
  json = item.GetJSON(nullptr, "");
  ASSERT_NE(json, nullptr);
  // Without a field list the document contains just the connected item and the UNID.
  EXPECT_EQ(RunPython("import json,sys\nd=json.load(open(sys.argv[1]))['vexil-results']['documents'][0]\n"
                      "print(sorted(d))",
                      WriteFile("body.json", json)),
            "['Body', 'UNID']");
  session_->ZeltoDeallocPtr(json);
  // The cache of rendered text to the collection's text callback, segment by segment, and the cache callback.
  ZeltoCollection c(session_.get());
  static std::string seen;
  seen.clear();
  c.text_callback = [](ZeltoCollection*, const char* text, uint16_t length) -> uint16_t {
    seen.append(text, length);
    return 0;
  };
  // 40,000 characters fit the 16-bit length of one append, but two such pieces make 80,000, which
  // no single callback could report. The text therefore has to be delivered in several calls.
  const std::string big(40000, 'z');
  AppendCollectionTextToCache(&c, "first ", 6);
  AppendCollectionTextToCache(&c, big.data(), static_cast<uint16_t>(big.size()));
  AppendCollectionTextToCache(&c, big.data(), static_cast<uint16_t>(big.size()));
  EXPECT_EQ(RaiseCacheAsText(&c, "ActOnText"), 0);
  // The pieces must come out in the order they were put in, with nothing lost or repeated at the
  // joints.
  EXPECT_EQ(seen, "first " + big + big);
  session_->CleanUpCachedStuff("ActOnText");
}

// A word of 700 characters without a blank, in a text item and in rich text, comes back whole from every row
// format, read by its consumer.
TEST_F(RowModes, WordsLongerThanALineComeBackWhole) {
  TestDb db("rows.nsf");
  const std::string a(700, 'a'), b(700, 'b');
  db.Note().Text("Subject", a).RichText("Body", Records(("P T'" + b + "'").c_str())).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), 1u);
  const std::string csv = Read(1, Generate(c, 1, "Subject,Body", ""));
  // 700 letters followed at once by the cell separator: a break or blank put into the word, or a
  // letter lost, would move the bar.
  EXPECT_EQ(csv.substr(0, 701), a + "|") << csv;
  // In rich text the word has to stand unbroken between the end of one tag and the start of the
  // next.
  EXPECT_NE(csv.find(">" + b + "<"), std::string::npos) << csv;
  const std::string json = Read(2, Generate(c, 2, "Subject,Body", ""), "data['vexil-results']['documents']");
  EXPECT_NE(json.find("Subject=" + a), std::string::npos) << json;
  EXPECT_NE(json.find(">" + b + "<"), std::string::npos) << json;
  // The two XML forms name the row element differently, "document" by default and "item" for RSS.
  // The column titles are title and description in both, so the same queries serve with another
  // parent.
  for (const char* options : {"", "XMLFormat=RSS"}) {
    SCOPED_TRACE(options);
    const std::string path = PathIn("words.xml");
    std::string fields = "Subject=title,Body=description";
    c.ExportToXML(path.c_str(), "", fields.c_str(), "", options, 0, nullptr);
    ASSERT_EQ(c.status, 0);
    const char* parent = *options != '\0' ? "item" : "document";
    EXPECT_EQ(RunTool(std::string("xmllint --xpath 'string(//") + parent + "/title)' " + path), a);
    EXPECT_NE(RunTool(std::string("xmllint --xpath 'string(//") + parent + "/description)' " + path).find(">" + b + "<"),
              std::string::npos);
  }
}

}  // namespace rowtest
