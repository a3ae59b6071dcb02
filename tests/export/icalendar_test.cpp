// Calendar notes saved in the store and exported as iCalendar objects, read back by python3-icalendar.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "export/icalendar.h"
#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "richtext/dbaccess.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "testkit/gifread.h"
#include "testkit/mimestore.h"
#include "testkit/viewbuilder.h"
#include "testkit/shell.h"

namespace icaltest {

using exporttest::ExportTest;
namespace td = zelto_platform::timedate;

// Parses the object with Debian's python3-icalendar and prints what the tests compare, one "key=value" a line.
const char kReader[] = R"PY(
import sys, base64, icalendar
def t(x):
    v = x.to_ical()
    return v.decode() if isinstance(v, bytes) else v
data = open(sys.argv[1], 'rb').read()
lines = data.split(b'\r\n')
print('crlf=%d' % (lines[-1] == b''))
print('long=%d' % sum(1 for l in lines if len(l) > 75 or b'\n' in l or b'\r' in l))
try:
    l = data.decode('utf-8'); print('utf8=1')
except Exception:
    print('utf8=0')
cal = icalendar.Calendar.from_ical(data)
errors = []
for c in cal.walk():
    errors += getattr(c, 'errors', [])
print('errors=%d' % len(errors))
print('version=%s' % cal.get('VERSION'))
print('method=%s' % cal.get('METHOD'))
print('timezones=%d' % len(cal.walk('VTIMEZONE')))
defined, undefined = set(), 0
for c in cal.subcomponents:
    if c.name == 'VTIMEZONE':
        defined.add(str(c['TZID']))
    for key in ('DTSTART', 'DTEND', 'DUE'):
        if c.name != 'VTIMEZONE' and key in c and 'TZID' in c[key].params:
            undefined += c[key].params['TZID'] not in defined
print('undefined=%d' % undefined)
for z in cal.walk('VTIMEZONE'):
    print('tzid=%s' % z['TZID'])
    for s in z.subcomponents:
        print('%s=%s %s %s %s' % (s.name, t(s['DTSTART']), t(s['RRULE']), t(s['TZOFFSETFROM']), t(s['TZOFFSETTO'])))
for c in cal.subcomponents:
    if c.name == 'VTIMEZONE':
        continue
    print('component=%s' % c.name)
    for key in ('SUMMARY', 'LOCATION', 'UID', 'CLASS', 'DESCRIPTION'):
        if key in c:
            print('%s=%s' % (key.lower(), str(c[key]).encode('unicode_escape').decode()))
    for key in ('SUMMARY', 'LOCATION', 'DESCRIPTION', 'X-ALT-DESC'):
        if key in c:
            print('%shex=%s' % (key.lower(), str(c[key]).encode('utf-8').hex()))
    if 'CATEGORIES' in c:
        print('categories=%s' % '|'.join(str(x) for x in c['CATEGORIES'].cats))
    for key in ('DTSTART', 'DTEND', 'DUE'):
        if key in c:
            print('%s=%s' % (key.lower(), c[key].dt.isoformat()))
    att = c.get('ATTENDEE', [])
    if not isinstance(att, list):
        att = [att]
    for a in att:
        print('attendee=%s %s %s' % (a.params.get('ROLE'), a.params.get('CN'), str(a)))
    at = c.get('ATTACH', [])
    if not isinstance(at, list):
        at = [at]
    for a in at:
        print('attach=%s %s' % (a.params.get('X-FILENAME'), base64.b64decode(str(a)).hex()))
    for key in c.keys():
        if key.startswith('X-EVIL'):
            print('evil=1')
)PY";

// The reader's output as key and value pairs. A multimap is needed because one object can hold
// several components, and so several "summary" or "dtstart" lines.
struct Read {
  std::multimap<std::string, std::string> values;
  // Gives "(none)" for a key the reader did not print, so a test can tell a property that is
  // absent from one that is present but empty (""). For a key printed several times, find may give
  // whichever of its values, so use this where there is one value or all are alike.
  std::string One(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "(none)" : it->second;
  }
  // Equal keys stay in the order they were inserted, which is the order the reader printed them
  // and so the order of the components in the object. Tests rely on this when they compare whole
  // lists.
  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [a, b] = values.equal_range(key); a != b; ++a) out.push_back(a->second);
    return out;
  }
};

// Each test builds a note, writes it as an iCalendar object (mostly with ToStream) and hands the
// text to Parse, which runs the Python reader and checks what holds for every object. The test
// then compares the values that matter to it.
class Calendar : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    // Made after the base class has set up and released in TearDown before the base class tears
    // down; keep this order when adding to the fixture.
    dir_ = Directory();
    reader_ = WriteFile("reader.py", kReader);
  }
  void TearDown() override {
    dir_.reset();
    ExportTest::TearDown();
  }
  // Writes the object to a file, runs the reader on it and collects its "key=value" lines. The
  // checks at the end apply to every object a test parses, so tests need not repeat them. If the
  // reader cannot be started the result is empty, and lookups then give "(none)".
  Read Parse(const std::string& object) {
    const std::string path = WriteFile("object.ics", object);
    // Standard error is joined to the output so that a Python traceback ends up in "all" and is
    // shown with the failed expectation.
    const std::string command = "/usr/bin/python3 " + reader_ + " " + path + " 2>&1";
    Read r;
    FILE* p = testkit::Popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char line[70000];
    std::string all;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string s(line);
      all += s;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      // Split at the first "=" only, because values hold the sign too: "STANDARD=19501105T020000
      // FREQ=YEARLY;..." gives the key "STANDARD" and keeps the whole rule as the value. Lines
      // without "=" are kept only in "all".
      const size_t eq = s.find('=');
      if (eq != std::string::npos) r.values.emplace(s.substr(0, eq), s.substr(eq + 1));
    }
    // An object icalendar refuses makes the script end with an exception, and so with a non-zero
    // status here.
    EXPECT_EQ(pclose(p), 0) << all;
    // The object must end in CRLF, as the reader looks for an empty piece after the last one.
    EXPECT_EQ(r.One("crlf"), "1");
    // Counts lines over 75 octets and lines holding a lone CR or LF, so this covers both folding
    // and line ends.
    EXPECT_EQ(r.One("long"), "0");
    EXPECT_EQ(r.One("utf8"), "1");
    EXPECT_EQ(r.One("errors"), "0") << all;
    EXPECT_EQ(r.One("version"), "2.0");
    EXPECT_EQ(r.One("undefined"), "0") << all;  // every TZID named has its block before the component
    return r;
  }
  // The item's object written to a stream.
  std::string ToStream(ZeltoRTItem* item, int* header, timezone_ics_info* zones, int end,
                       const char* options = nullptr) {
    // The flag behind "header" is 1 for the first object of a calendar and is set to 0 once the
    // calendar's head is written; a non-zero "end" closes the calendar. Several notes can
    // therefore be written one after another and joined into one object, as the zone tests do.
    char* memory = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&memory, &size);
    EXPECT_EQ(item->GenerateICSForRTItem(nullptr, options, 0, nullptr, 0, nullptr, nullptr, f, header, zones, end),
              0);
    // The stream must be closed before "memory" and "size" are read, since open_memstream brings
    // them up to date only on a flush or close. The buffer is then the caller's to free.
    std::fclose(f);
    std::string s(memory, size);
    std::free(memory);
    return s;
  }
  std::unique_ptr<testkit::TestDb> dir_;
  // Path of the Python script, written anew for each test.
  std::string reader_;
};

// The length is given because the bytes include zeros: built from the bare pointer, the string
// would stop after seven bytes, at the first zero.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43);

// Lower-case hex, the form Python's hex() prints, so the result compares directly with the
// reader's "...hex" and "attach" values.
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  // Taken as unsigned: a negative char would widen to eight digits, and the three-byte buffer
  // would then keep only its leading "ff".
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// A link of 40 bytes. With the view and note parts left zero it names a database only; the tests
// use the full form for a "doc" link and the short form for a "db" link, and expect an icon for
// each.
std::string NoteLink(bool note) {
  std::string l(40, '\0');
  l[0] = 1;  // replica id
  if (note) {
    l[8] = 2;   // view
    l[24] = 3;  // note
  }
  return l;
}

// Puts every kind of value into one appointment, among them separators, line breaks and quotes
// that would end a value or start a new property if they were written as they stand.
TEST_F(Calendar, AppointmentWithEverythingReadsBackAsTheNote) {
  testkit::CdBuilder body;
  body.Text("Agenda: one, two; three \xc3\xa9t\xc3\xa9").Paragraph();
  body.Graphic(kImageGIF, 1, 1, kGif);
  // The file name stands twice, each time with its ending zero: 2 x 10 = 20 bytes. Without the
  // explicit length the string would end at the first zero.
  body.HotspotBegin(kHotspotFile, 0, std::string("notes.txt\0notes.txt\0", 20)).Graphic(kImageGIF, 1, 1, kGif)
      .HotspotEnd();
  body.Href(2, NoteLink(true), kHrefNoteLinkInline).Text("doc").HotspotEnd();
  body.Href(2, NoteLink(false), kHrefNoteLinkInline).Text("db").HotspotEnd();
  const TIMEDATE start = td::FromUnix(1736069400, 0, 0, false);  // 2025-01-05 09:30 UTC
  const TIMEDATE end = td::FromUnix(1736073000, 0, 0, false);
  // Long enough that its ATTENDEE line passes 75 octets, so the test also covers the folding of a
  // line with parameters.
  const std::string longName(60, 'L');
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    n.Text("Form", "Appointment")
        .Text("Subject", "a,b;c\\d\nsecond line")
        .Text("Location", "Room 1\r\nX-EVIL:1")
        .TextList("Categories", {"work", "a;b"})
        .Time("StartDateTime", start)
        .Time("EndDateTime", end)
        .Text("Chair", "CN=Bo Ek/O=Acme")
        .TextList("RequiredAttendees", {"CN=Ann Lee/O=Acme", "CN=" + longName + "/O=Acme"})
        .Text("$FromPreferredLanguage", "en\"\r\nX-EVIL:2");
    // An ASSERT inside this lambda leaves only the lambda; the test itself goes on, and the
    // failure shows up in its result.
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "notes.txt", "hello attachment", 16), 0);
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  int header = 1;
  const std::string object = ToStream(item.get(), &header, nullptr, 1, "AttachmentLinks=Yes");
  // The call has cleared the flag, so a second note written with it would not start another
  // calendar.
  EXPECT_EQ(header, 0);
  const Read r = Parse(object);
  EXPECT_EQ(r.One("method"), "REQUEST");
  EXPECT_EQ(r.One("component"), "VEVENT");
  // The reader prints text with unicode_escape, which doubles the backslash and shows the line
  // break as \n. The value itself is the note's subject unchanged: the commas, the semicolon and
  // the backslash survive escaping and reading.
  EXPECT_EQ(r.One("summary"), "a,b;c\\\\d\\nsecond line");
  // The CR and LF became one line break inside the value, so "X-EVIL:1" stays part of the location
  // and is no property of its own; the next check confirms that.
  EXPECT_EQ(r.One("location"), "Room 1\\nX-EVIL:1");
  EXPECT_EQ(r.One("evil"), "(none)");
  // The reader joins the categories with "|", so this shows two of them: the semicolon in "a;b"
  // did not split it.
  EXPECT_EQ(r.One("categories"), "work|a;b");
  EXPECT_EQ(r.One("dtstart"), "2025-01-05T09:30:00+00:00");
  EXPECT_EQ(r.One("dtend"), "2025-01-05T10:30:00+00:00");
  // The chair comes first, then the required attendees in the note's order. The third has no mail
  // address to be found, so the abbreviated name itself follows "mailto:".
  EXPECT_EQ(r.All("attendee"), (std::vector<std::string>{"CHAIR Bo Ek/Acme mailto:bo@acme.example",
                                                         "REQ-PARTICIPANT Ann Lee/Acme mailto:ann@acme.example",
                                                         "REQ-PARTICIPANT " + longName + "/Acme mailto:" + longName +
                                                             "/Acme"}));
  EXPECT_NE(r.One("description").find("Agenda"), std::string::npos) << r.One("description");
  // Inside a quoted parameter a quote or a line break would end the parameter or the line, so both
  // are dropped and the rest is kept: en"<CR><LF>X-EVIL:2 becomes enX-EVIL:2.
  EXPECT_NE(object.find("SUMMARY;LANGUAGE=\"enX-EVIL:2\":"), std::string::npos);
  std::map<std::string, std::string> attached;
  // Each value is the file name, a space and the content in hex. Splitting at the first space
  // works because the names here have none.
  for (const std::string& a : r.All("attach")) attached[a.substr(0, a.find(' '))] = a.substr(a.find(' ') + 1);
  EXPECT_EQ(attached["notes.txt"], Hex("hello attachment"));
  EXPECT_EQ(attached.count("Body_0_0.gif") + attached.size() > 0, true);
  // The picture in the body is written under a generated name, so it is found by the prefix
  // "Body_" and recognised by its bytes.
  bool image = false;
  for (auto& [name, hex] : attached)
    if (name.rfind("Body_", 0) == 0) image = hex == Hex(kGif);
  EXPECT_TRUE(image);
  // The icons are only required to be there and to decode as GIF pictures; their exact bytes are
  // not fixed.
  for (const char* icon : {"doclink.gif", "dblink.gif", "ATTIMG_1.gif"}) {
    // Checked before the lookup below, because operator[] would add an empty entry for a missing
    // icon.
    ASSERT_EQ(attached.count(icon), 1u) << icon;
    std::string bytes;
    const std::string& hex = attached[icon];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_TRUE(testkit::ReadGif(bytes).ok) << icon;
  }
}

TEST_F(Calendar, TextOfEveryScriptFoldsBetweenCharacters) {
  // Characters of two, three and four UTF-8 bytes. One copy is 59 bytes, so over repeated copies
  // the 75-octet limit falls at changing places, inside characters as well as between them.
  const std::string utf8 = "\xe4\xbc\x9a\xe8\xad\xb0 \xd8\xa7\xd8\xac\xd8\xaa\xd9\x85\xd8\xa7\xd8\xb9 "
                           "\xd0\x92\xd1\x81\xd1\x82\xd1\x80\xd0\xb5\xd1\x87\xd0\xb0 \xf0\x9f\x8e\x89 "
                           "\xe0\xb8\x9b\xe0\xb8\xa3\xe0\xb8\xb0\xe0\xb8\x8a\xe0\xb8\xb8\xe0\xb8\xa1 ";
  char lmbcs[2048];
  // Items of a note hold LMBCS text, so the UTF-8 is translated before it is stored. The returned
  // length is used, not a search for an ending zero.
  const uint16_t n = TranslateToLMBCS(session_.get(), utf8.c_str(), static_cast<uint16_t>(utf8.size()), lmbcs,
                                      sizeof lmbcs, 171);
  const std::string text(lmbcs, n);
  testkit::CdBuilder body;
  for (int i = 0; i < 20; ++i) body.Text(text);
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n2) {
    // The subject is cut by bytes and may end inside a character; Parse still demands that the
    // whole object is valid UTF-8.
    n2.Text("Form", "Appointment").Text("Subject", text.substr(0, 60)).Text("Location", text + text)
        .TextList("Categories", {text});
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  int header = 1;
  const Read r = Parse(ToStream(item.get(), &header, nullptr, 1));  // UTF-8 whole, lines within 75 octets
  // The first two ideographs, a space and the first Arabic letter, as unicode_escape prints them.
  // rfind with position 0 is a test for a prefix.
  EXPECT_EQ(r.One("location").rfind("\\u4f1a\\u8b70 \\u0627", 0), 0u) << r.One("location");
  EXPECT_NE(r.One("description").find("\\u0412\\u0441\\u0442\\u0440\\u0435\\u0447\\u0430"), std::string::npos)
      << r.One("description");
  EXPECT_EQ(r.One("description").find("</"), std::string::npos) << r.One("description");  // plain text, no markup
}

// Control characters of the note's text (RFC 5545 TEXT holds none) are left out of every value, the description
// rendered from the body included.
TEST_F(Calendar, ControlCharactersAreNoCalendarText) {
  char lmbcs[256];
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // the single byte 0x1B, not 0x01 and "b".
  const std::string utf8 = "a\x01" "b\x07" "c\x1b" "d\x7f" "e";
  const uint16_t n = TranslateToLMBCS(session_.get(), utf8.c_str(), static_cast<uint16_t>(utf8.size()), lmbcs,
                                      sizeof lmbcs, 171);
  const std::string text(lmbcs, n);
  testkit::CdBuilder body;
  body.Text("body " + text);
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& note) {
    note.Text("Form", "Appointment").Text("Subject", "subject " + text).Text("Location", "room " + text);
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  int header = 1;
  const std::string object = ToStream(item.get(), &header, nullptr, 1);
  // Looks at the raw object, not the parsed values, so it covers every property. CR and LF pass as
  // line ends, and so does everything from 0x80 up, as bytes of UTF-8; a tab would fail.
  for (const char c : object) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_FALSE((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F) << static_cast<int>(u) << "\n" << object;
  }
  const Read r = Parse(object);
  // The characters are removed with nothing put in their place.
  EXPECT_EQ(r.One("summary"), "subject abcde");
  EXPECT_EQ(r.One("location"), "room abcde");
  EXPECT_EQ(r.One("description"), "body abcde");
}

// Subject and Location are read up to 132 and 256 bytes: a long text is cut before the first character that
// would not fit whole (a surrogate pair counts as one), so the text read back is a prefix of the note's that ends on
// a whole character, as long as the limit allows.
TEST_F(Calendar, LongTextsAreCutBetweenCharacters) {
  // Gives the LMBCS form of a text, both to fill the items and to measure what was kept. The
  // buffer has room for three bytes for each input byte and is then cut to the length used; sizes
  // are passed as 16 bits, so inputs must stay short.
  auto lmbcs = [&](const std::string& utf8) {
    std::string out(utf8.size() * 3 + 16, '\0');
    out.resize(TranslateToLMBCS(session_.get(), utf8.data(), static_cast<uint16_t>(utf8.size()), out.data(),
                                static_cast<uint16_t>(out.size()), 171));
    return out;
  };
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    // The rows differ in what stands before the repeated characters ("x", "xy", "abc" and so on),
    // which moves the characters against the limit so that it falls at different places inside
    // one.
    const char* name;
    std::string utf8;
  } rows[] = {
      {"CJK after one byte", "x" + repeat("\xe4\xbc\x9a\xe8\xad\xb0\xe5\xae\xa4", 40)},
      {"CJK after two bytes", "xy" + repeat("\xe4\xbc\x9a\xe8\xad\xb0\xe5\xae\xa4", 40)},
      {"kana and ideographs", repeat("\xe3\x81\x82\xe6\x97\xa5\xef\xbd\xb1", 50)},
      {"pair cut after its first unit", "abc" + repeat("\xf0\x9f\x8e\x89", 60)},
      {"pair cut inside a unit", "ab" + repeat("\xf0\x9f\x98\x80", 60)},
      {"Arabic with marks", "a" + repeat("\xd8\xa8\xd9\x90\xd8\xb3\xd9\x92\xd9\x85\xd9\x90 \xd8\xa7\xd9\x84\xd9\x84\xd9\x91"
                                         "\xd9\xb0\xd9\x87\xd9\x90 ", 20)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::CdBuilder body;
    body.Text("x");
    const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
      // The location takes the text twice so that it passes its larger limit as well.
      n.Text("Form", "Appointment").Text("Subject", lmbcs(row.utf8)).Text("Location", lmbcs(row.utf8 + row.utf8));
    });
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    int header = 1;
    const Read r = Parse(ToStream(item.get(), &header, nullptr, 1));
    // The hex values are compared because the printed text is escaped and could not be matched
    // byte for byte.
    for (const auto& [key, original, limit] : {std::tuple<std::string, std::string, size_t>{"summaryhex", row.utf8, 132},
                                               {"locationhex", row.utf8 + row.utf8, 256}}) {
      const std::string hex = r.One(key);
      // The kept text must be a prefix of the original. A property that is absent fails here too,
      // since "(none)" is never the start of a hex string.
      ASSERT_EQ(Hex(original).rfind(hex, 0), 0u) << key << " " << hex;
      const size_t kept = hex.size() / 2;
      // The text must really have been cut; this also guarantees that there is a next character to
      // try below.
      ASSERT_LT(kept, original.size()) << key;
      // Nothing more would have fitted: the next character (both units of a pair) goes past the limit.
      size_t next = kept + 1;
      while (next < original.size() && (static_cast<unsigned char>(original[next]) & 0xC0) == 0x80) ++next;
      // The limits count LMBCS bytes, not UTF-8 bytes, so both lengths are measured after
      // translating back.
      EXPECT_LE(lmbcs(original.substr(0, kept)).size(), limit) << key;
      EXPECT_GT(lmbcs(original.substr(0, next)).size(), limit) << key;
    }
  }
}

// First writes two notes of one zone through a shared zone list, then single tasks without a list,
// each in a zone of another kind.
TEST_F(Calendar, ZonesKindsAndOneTimezoneBlockPerList) {
  testkit::CdBuilder body;
  body.Text("x");
  const TIMEDATE start = td::FromUnix(1736087400, 0, -300, false);  // 09:30 in -05:00
  auto note = [&](const char* form, const char* zone, bool titled) {
    return Store(body, [&](testkit::NoteBuilder& n) {
      n.Text("Form", form).Time("StartDateTime", start).Text("StartTimeZone", zone);
      if (titled) n.Text("Subject", "Titled");
    });
  };
  // The expected blocks below show how this text is read: Z=5 is five hours west (-0500), "3 2 1"
  // is the second Sunday of March and "11 1 1" the first Sunday of November.
  const char* eastern = "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern";
  const NOTEID a = note("Appointment", eastern, false);
  const NOTEID b = note("Appointment", eastern, true);
  // Without a note there is no zone to read, so no list is made.
  timezone_ics_info* zones = BuildIcsTimeZone(session_.get(), db_->handle(), NULLHANDLE);
  EXPECT_EQ(zones, nullptr);
  {
    std::unique_ptr<ZeltoRTItem> first(Open(a));
    // The list belongs to the test: both calls below use it, and it is freed once, after the last
    // of them.
    zones = BuildIcsTimeZone(session_.get(), first->db, first->note);
    ASSERT_NE(zones, nullptr);
    int header = 1;
    std::string object = ToStream(first.get(), &header, zones, 0);
    std::unique_ptr<ZeltoRTItem> second(Open(b));
    // The flag is 0 by now and the list knows that Eastern is written, so this call adds only its
    // component and the calendar's end. The two texts together are one object.
    object += ToStream(second.get(), &header, zones, 1);
    const Read r = Parse(object);
    EXPECT_EQ(r.One("timezones"), "1");
    EXPECT_EQ(r.One("tzid"), "Eastern");
    // The printed parts are the start, the rule and the offsets before and after the change. 5
    // November 1950 is the first Sunday of that month, so the start itself agrees with the rule.
    EXPECT_EQ(r.One("STANDARD"), "19501105T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11 -0400 -0500");
    EXPECT_EQ(r.One("DAYLIGHT"), "19500312T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3 -0500 -0400");
    // The note without a Subject gets a default title. The order shows that the components follow
    // the order of the calls.
    EXPECT_EQ(r.All("summary"), (std::vector<std::string>{"Untitled Event", "Titled"}));
    // Both components have this same start, so it does not matter which of the two is looked up.
    EXPECT_EQ(r.One("dtstart"), "2025-01-05T09:30:00-05:00");  // through the VTIMEZONE block
    EXPECT_NE(object.find("DTSTART;TZID=\"Eastern\":20250105T093000\r\n"), std::string::npos);
  }
  FreeIcsTimeZone(session_.get(), zones);

  // Zones east with half hours, without daylight saving time, and a last week.
  struct Zone {
    const char* text;
    // Expected rule lines as the reader prints them. A zone without daylight saving time still has
    // a STANDARD block, with equal offsets before and after (+0530 +0530), and no DAYLIGHT block.
    const char* standard;
    const char* daylight;
  } cases[] = {
      {"Z=-3005$DO=0$ZN=India", "19501105T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11 +0530 +0530",
       "(none)"},
      {"Z=-10$DO=1$DL=10 1 1 4 5 1$ZN=Sydney",
       "19500430T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=4 +1100 +1000",
       "19501001T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=10 +1000 +1100"},
      {"Z=-12$DO=1$DL=9 5 1 4 1 1$ZN=Auckland",
       "19500402T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=4 +1300 +1200",
       "19500924T020000 FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=9 +1200 +1300"},
  };
  // Z counts westward, so negative values lie east, and -3005 gives +0530. Week 5 stands for the
  // last one: Sydney's "4 5 1" becomes BYDAY=-1SU in April, starting on 30 April 1950.
  for (const Zone& z : cases) {
    std::unique_ptr<ZeltoRTItem> item(Open(note("Task", z.text, true)));
    int header = 1;
    // No zone list is passed, yet the block is expected: it then comes from the note's own zone.
    const Read r = Parse(ToStream(item.get(), &header, nullptr, 1));
    // Tasks are published as VTODO, while the appointment above is a REQUEST with a VEVENT.
    EXPECT_EQ(r.One("method"), "PUBLISH") << z.text;
    EXPECT_EQ(r.One("component"), "VTODO") << z.text;
    EXPECT_EQ(r.One("STANDARD"), z.standard) << z.text;
    EXPECT_EQ(r.One("DAYLIGHT"), z.daylight) << z.text;
  }
}

// Notes of several zones, and one without a zone, written into one object through one zone list built from the
// first note: each zone's block comes once, before the first component that names it, and every start, end and due
// date reads back as the instant the note holds.
TEST_F(Calendar, NotesOfManyZonesThroughOneZoneList) {
  const char* eastern = "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern";
  const int64_t july = 1751725800, january = 1736087400, march = 1742481000;  // 2025-07-05, 01-05, 03-20, 14:30 UTC
  struct Case {
    const char* subject;
    const char* zone;  // null: no "StartTimeZone"
    int64_t start;
    // The standard offset of the zone in minutes; "dst" adds the hour. So -300 with dst set is
    // read back as -04:00, and 14:30 UTC as 10:30.
    int32_t minutes;
    bool dst;
    const char* dtstart;  // as read back, in the zone the object names
    const char* due;      // two hours later
  } cases[] = {
      {"Eastern summer", eastern, july, -300, true, "2025-07-05T10:30:00-04:00", "2025-07-05T12:30:00-04:00"},
      {"Berlin summer", "Z=-1$DO=1$DL=3 5 1 10 5 1$ZN=Berlin", july, 60, true, "2025-07-05T16:30:00+02:00",
       "2025-07-05T18:30:00+02:00"},
      {"No zone", nullptr, july, 0, false, "2025-07-05T14:30:00+00:00", "2025-07-05T16:30:00+00:00"},
      {"India", "Z=-3005$DO=0$ZN=India", july, 330, false, "2025-07-05T20:00:00+05:30", "2025-07-05T22:00:00+05:30"},
      {"Eastern winter", eastern, january, -300, false, "2025-01-05T09:30:00-05:00", "2025-01-05T11:30:00-05:00"},
      {"Berlin winter", "Z=-1$DO=1$DL=3 5 1 10 5 1$ZN=Berlin", january, 60, false, "2025-01-05T15:30:00+01:00",
       "2025-01-05T17:30:00+01:00"},
      // The same name with other rules (daylight time from April): not the listed zone's, so in UTC.
      {"Eastern old rules", "Z=5$DO=1$DL=4 1 1 10 -1 1$ZN=Eastern", march, -300, false, "2025-03-20T14:30:00+00:00",
       "2025-03-20T16:30:00+00:00"},
  };
  testkit::CdBuilder body;
  body.Text("x");
  timezone_ics_info* zones = nullptr;
  std::string object;
  int header = 1;
  for (const Case& c : cases) {
    std::unique_ptr<ZeltoRTItem> item(Open(Store(body, [&](testkit::NoteBuilder& n) {
      n.Text("Form", "Appointment").Text("Subject", c.subject);
      n.Time("StartDateTime", td::FromUnix(c.start, 0, c.minutes, c.dst));
      n.Time("EndDateTime", td::FromUnix(c.start + 3600, 0, c.minutes, c.dst));
      n.Time("DueDateTime", td::FromUnix(c.start + 7200, 0, c.minutes, c.dst));
      if (c.zone != nullptr) n.Text("StartTimeZone", c.zone);
    })));
    ASSERT_NE(item, nullptr);
    // Built once, from the first note. The later notes' zones enter the same list as they are
    // written, as the expected "tzid" values show.
    if (zones == nullptr) zones = BuildIcsTimeZone(session_.get(), item->db, item->note);
    ASSERT_NE(zones, nullptr);
    // Only the last note closes the calendar. Comparing addresses works because "c" refers to the
    // array's own element.
    object += ToStream(item.get(), &header, zones, &c == &cases[std::size(cases) - 1]);
  }
  const Read r = Parse(object);
  // Seven notes but three blocks: a zone met again is not repeated, and neither the note without a
  // zone nor the one with the old Eastern rules adds a block.
  EXPECT_EQ(r.All("tzid"), (std::vector<std::string>{"Eastern", "Berlin", "India"}));
  std::vector<std::string> subjects, starts, dues;
  for (const Case& c : cases) {
    subjects.push_back(c.subject);
    starts.push_back(c.dtstart);
    dues.push_back(c.due);
  }
  EXPECT_EQ(r.All("summary"), subjects);
  // For the old Eastern rules 20 March is still standard time, 09:30 at -05:00. Written under the
  // listed Eastern zone, already on daylight time that day, it would read back as 13:30 UTC, an
  // hour early; hence the expected 14:30 in UTC.
  EXPECT_EQ(r.All("dtstart"), starts);
  EXPECT_EQ(r.All("dtend").size(), std::size(cases));
  EXPECT_EQ(r.All("due"), dues);
  FreeIcsTimeZone(session_.get(), zones);
}

// Reads every start, end and due time of the object as the instant a reader in the process's zone (TZ) takes it
// for, beside the instant zoneinfo gives the wall time named for it in argv ("DUE=America/New_York 2026-11-03T17:00").
const char kInstantReader[] = R"PY(
import sys, icalendar
from datetime import datetime
from zoneinfo import ZoneInfo
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
wall = dict(a.split('=', 1) for a in sys.argv[2:])
for c in cal.walk():
    for key in ('DTSTART', 'DTEND', 'DUE'):
        if c.name in ('VEVENT', 'VTODO') and key in c:
            zone, when = wall.get(key, 'UTC 1970-01-01T00:00').split(' ')
            expected = datetime.fromisoformat(when).replace(tzinfo=ZoneInfo(zone)).timestamp()
            print('%s=%d %d' % (key.lower(), c[key].dt.timestamp(), expected))
)PY";

// A task's due date and the start and end of appointments and tasks of a zone with daylight saving time, with the
// zone's block and without one (a note that names no zone), are the same instants wherever they are read: across
// the change back to standard time and in readers west and east of the zone.
TEST_F(Calendar, TimesAreTheSameInstantsInEveryReadersZone) {
  const std::string reader = WriteFile("instants.py", kInstantReader);
  const char* eastern = "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern";
  struct Time {
    const char* item;
    int64_t unix;
    // Set for each time, not for each note: 30 October 2026 is still daylight time and 3 November
    // is not, so one note can hold both.
    bool dst;
    const char* wall;  // America/New_York
  };
  struct Case {
    const char* form;
    const char* zone;  // null: no "StartTimeZone"
    // Listed in the order start, end, due, because the reader prints them in that order and the
    // results are compared as lists.
    std::vector<Time> times;
  } cases[] = {
      {"Appointment", eastern,
       {{"StartDateTime", 1784181600, true, "2026-07-16T02:00"}, {"EndDateTime", 1784187000, true, "2026-07-16T03:30"}}},
      {"Task", eastern,
       {{"StartDateTime", 1793365200, true, "2026-10-30T09:00"}, {"DueDateTime", 1793743200, false, "2026-11-03T17:00"}}},
      {"Task", nullptr,
       {{"StartDateTime", 1784181600, true, "2026-07-16T02:00"}, {"DueDateTime", 1784566800, true, "2026-07-20T13:00"}}},
      {"Appointment", nullptr,
       {{"StartDateTime", 1793365200, true, "2026-10-30T09:00"}, {"EndDateTime", 1793743200, false, "2026-11-03T17:00"}}},
  };
  testkit::CdBuilder body;
  body.Text("x");
  for (const Case& c : cases) {
    std::unique_ptr<ZeltoRTItem> item(Open(Store(body, [&](testkit::NoteBuilder& n) {
      n.Text("Form", c.form).Text("Subject", "Times");
      for (const Time& t : c.times) n.Time(t.item, td::FromUnix(t.unix, 0, -300, t.dst));
      if (c.zone != nullptr) n.Text("StartTimeZone", c.zone);
    })));
    ASSERT_NE(item, nullptr);
    int header = 1;
    const std::string object = ToStream(item.get(), &header, nullptr, 1);
    // Only for the checks made inside; the values are not used here.
    Parse(object);  // a valid object
    const std::string path = WriteFile("instants.ics", object);
    std::string args;
    std::vector<std::string> expected;
    for (const Time& t : c.times) {
      const std::string key = std::strcmp(t.item, "StartDateTime") == 0 ? "DTSTART"
                              : std::strcmp(t.item, "EndDateTime") == 0 ? "DTEND"
                                                                        : "DUE";
      // One quoted argument for each time, as it contains a space, such as 'DUE=America/New_York
      // 2026-11-03T17:00'. The reader turns it into an instant with zoneinfo, independently of the
      // object's own zone block.
      args += " '" + key + "=America/New_York " + t.wall + "'";
      std::string lower = key;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The reader prints the object's instant and then the one from zoneinfo; both must equal the
      // time stored in the note.
      expected.push_back(lower + "=" + std::to_string(t.unix) + " " + std::to_string(t.unix));
    }
    // A time written without a zone would be taken in the reader's own zone and give another
    // number in each of these runs. That is why one zone is not enough to test with.
    for (const char* tz : {"America/New_York", "Asia/Tokyo", "Europe/Berlin"}) {
      const std::string command = std::string("TZ=") + tz + " /usr/bin/python3 " + reader + " " + path + args + " 2>&1";
      FILE* p = testkit::Popen(command.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::vector<std::string> read;
      char line[512];
      while (std::fgets(line, sizeof line, p) != nullptr) read.emplace_back(line, strcspn(line, "\n"));
      EXPECT_EQ(pclose(p), 0);
      EXPECT_EQ(read, expected) << c.form << (c.zone != nullptr ? " of a zone" : " without a zone") << ", read in "
                                << tz << "\n"
                                << object;
    }
  }
}

// Zone names in other scripts are written as UTF-8, cut to 31 bytes between characters.
TEST_F(Calendar, ZoneNamesOfEveryScriptStayUtf8) {
  testkit::CdBuilder body;
  body.Text("x");
  const TIMEDATE start = td::FromUnix(1736087400, 0, -300, false);
  const std::string cjk = "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587";  // 36 bytes
  const std::string emoji = "abcdefghijklmnopqrstuvwxyz01\U0001F600";  // the emoji's 4 bytes pass byte 31
  // The 31-byte limit falls inside the eleventh ideograph, so ten of them remain, 10 x 3 = 30
  // bytes. The emoji would end at byte 32, so only the 28 letters and digits before it remain.
  const std::pair<std::string, std::string> cases[] = {
      {"\u00c5sa \u0627\u0644\u0639\u0631\u0628\u064a\u0629", "\u00c5sa \u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
      {cjk, cjk.substr(0, 30)},
      {emoji, emoji.substr(0, 28)},
  };
  for (const auto& [name, id] : cases) {
    char lmbcs[256];
    const uint16_t n = TranslateToLMBCS(session_.get(), ("Z=5$DO=0$ZN=" + name).c_str(), kTextTerminated, lmbcs,
                                        sizeof lmbcs, CSID_UTF8);
    std::unique_ptr<ZeltoRTItem> item(Open(Store(body, [&](testkit::NoteBuilder& note) {
      note.Text("Form", "Appointment").Time("StartDateTime", start).Text("StartTimeZone", std::string(lmbcs, n));
    })));
    int header = 1;
    const Read r = Parse(ToStream(item.get(), &header, nullptr, 1));
    // Parse has already checked that the name used by the start is the name of a block, so the cut
    // must be the same in both places.
    EXPECT_EQ(r.One("tzid"), id) << name;
    EXPECT_EQ(r.One("dtstart"), "2025-01-05T09:30:00-05:00") << name;
  }
}

// A task whose dates are text or a time without a day. The start falls back to the note's creation
// time, the end and the due date are left out, and the export still succeeds.
TEST_F(Calendar, DatesNoFormCanWriteAreLeftOutOrFallBack) {
  testkit::CdBuilder body;
  body.Text("x");
  const TIMEDATE created = td::FromUnix(1700000000, 0, 60, false);  // 2023-11-14 22:13:20 UTC
  // "UID:" with 90 letters and ",x" is past 75 octets, so the identifier has to be folded and must
  // come back whole.
  const std::string uid(90, 'u');
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    n.Text("Form", "Task")
        .Text("StartDateTime", "tomorrow")
        .Time("EndDateTime", td::TimeOnly(360000))
        .Text("DueDateTime", "soon")
        .Time("$Created", created)
        .Text("$ICAL_UID", uid + ",x")
        .Number("SequenceNum", 7);
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  int header = 1;
  const std::string object = ToStream(item.get(), &header, nullptr, 1);
  const Read r = Parse(object);
  EXPECT_EQ(r.One("dtstart"), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(r.One("dtend"), "(none)");
  EXPECT_EQ(r.One("due"), "(none)");
  EXPECT_EQ(r.One("summary"), "Untitled Task");
  EXPECT_EQ(r.One("uid"), uid + ",x");
  EXPECT_NE(object.find("\r\nSEQUENCE:7\r\n"), std::string::npos);
  // Text that is no date must not reach the object in another property either.
  EXPECT_EQ(object.find("tomorrow"), std::string::npos);
}

// The same journal entry written into buffers of three sizes, then with neither stream nor
// callback, where the session's cache receives it.
TEST_F(Calendar, BuffersAndTheTextCallback) {
  testkit::CdBuilder body;
  // Large enough that the description makes up most of the object, which the size of the small
  // buffer below depends on.
  body.Text(std::string(3000, 'd'));
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    n.Text("Form", "JournalEntry").Time("StartDateTime", td::DateOnly(2025, 3, 1)).Text("Topic", "J");
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  // Into a caller's buffer: whole, with the descriptions left out when only they do not fit, or refused.
  int header = 1;
  std::vector<char> big(20000);
  uint32_t length = 0;
  EXPECT_EQ(WriteICalendar(item.get(), big.data(), big.size(), nullptr, kIcsJournal, nullptr, &header, 1, nullptr, 1,
                           &length),
            0);
  const std::string whole(big.data());
  // The buffer ends with a zero that the reported length does not count.
  EXPECT_EQ(whole.size(), length);
  Read r = Parse(whole);
  EXPECT_EQ(r.One("component"), "VJOURNAL");
  EXPECT_EQ(r.One("dtstart"), "2025-03-01");
  EXPECT_NE(r.One("description").find("ddd"), std::string::npos);
  // A thousand bytes too few for the whole object, but enough once the description of 3000 letters
  // is gone.
  std::vector<char> small(whole.size() - 1000);
  header = 1;
  EXPECT_EQ(WriteICalendar(item.get(), small.data(), small.size(), nullptr, kIcsJournal, nullptr, &header, 1, nullptr,
                           1, &length),
            0);
  r = Parse(small.data());
  // Empty, not "(none)": the property is still written, only without its text.
  EXPECT_EQ(r.One("description"), "");
  // Filled with "x" so that the zero expected at the start can only come from the call. A refused
  // export leaves an empty string, not a part of an object.
  std::vector<char> tiny(200, 'x');
  header = 1;
  EXPECT_EQ(WriteICalendar(item.get(), tiny.data(), tiny.size(), nullptr, kIcsJournal, nullptr, &header, 1, nullptr,
                           1, &length),
            ERR_MEMORY);
  EXPECT_EQ(tiny[0], '\0');

  // Without a stream: the "ActOnText" cache gets the object.
  header = 1;
  EXPECT_EQ(item->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, &header, nullptr, 1),
            0);
  EXPECT_TRUE(session_->CachedStuffExists("ActOnText"));
  // The text is taken with its stored length and must be read before the clean-up below drops the
  // cached entry.
  EXPECT_EQ(std::string(session_->shared_text, session_->text_length).rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  session_->CleanUpCachedStuff("ActOnText");
}

// An appointment whose body is a message stored as MIME parts (connected as it is stored, so without records) is
// described by the message's text, to a stream and to the text callback; the note keeps its message. A message
// with no text to describe fails the export and writes nothing.
TEST_F(Calendar, AStoredMessageDescribesTheAppointment) {
  const std::string words = "\xd0\x9f\xd0\xbb\xd0\xb0\xd0\xbd \xe4\xbc\x9a\xe8\xad\xb0 caf\xc3\xa9";
  const std::string head = "From: ann@example.com\r\nMIME-Version: 1.0\r\n";
  // The two alternatives carry different words, so the checks can tell which one was used: the
  // description must hold the HTML part's "Agenda", not "plain part".
  const std::string mail =
      head + "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\nplain part\r\n--a\r\n"
             "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
             "<p>Agenda: <b>" + words + "</b></p>\r\n--a--\r\n";
  const std::string none =
      head + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
  auto store = [&](const std::string& message) {
    testkit::NoteBuilder n = db_->Note();
    n.Text("Form", "Appointment").Text("Subject", "Plan")
        .Time("StartDateTime", td::FromUnix(1736069400, 0, 0, false))
        .Time("EndDateTime", td::FromUnix(1736073000, 0, 0, false));
    // The message is stored into the open note before it is saved.
    EXPECT_GT(testkit::StoreMimeMessage(n.handle(), "Body", message), 0);
    return n.Save();
  };
  const NOTEID id = store(mail);
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  // Taken before the exports, to compare with the message afterwards.
  const std::string before = testkit::ReadMimeMessage(item->note, "Body");
  int header = 1;
  Read r = Parse(ToStream(item.get(), &header, nullptr, 1));
  EXPECT_EQ(r.One("component"), "VEVENT");
  EXPECT_EQ(r.One("summary"), "Plan");
  EXPECT_NE(r.One("descriptionhex").find(Hex("Agenda: " + words)), std::string::npos) << r.One("description");
  // The bold text comes back as <strong>. Only the words up to " caf" are compared, so the test
  // does not fix how the accented letter is written in the HTML.
  EXPECT_NE(r.One("x-alt-deschex").find(Hex("<strong>" + words.substr(0, words.find(" caf")))), std::string::npos) << r.One("x-alt-deschex");
  // Without a stream: the pieces go to the caller's text callback.
  static std::string pieces;
  pieces.clear();
  header = 1;
  auto collect = [](ZeltoRTChunk*, const char* text, uint16_t length) -> uint16_t {
    pieces.append(text, length);
    return 0;
  };
  ASSERT_EQ(item->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, collect, nullptr, nullptr, &header, nullptr, 1),
            0);
  r = Parse(pieces);
  EXPECT_NE(r.One("descriptionhex").find(Hex("Agenda: " + words)), std::string::npos) << pieces;
  // Describing the message must not turn the stored item into rich text or alter it: both its type
  // and its content are as before.
  EXPECT_EQ(GetItemDataType(item->note, "Body"), TYPE_MIME_PART);
  EXPECT_EQ(testkit::ReadMimeMessage(item->note, "Body"), before);

  std::unique_ptr<ZeltoRTItem> bare(Open(store(none)));
  char* memory = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&memory, &size);
  header = 1;
  // ToStream is not used here because it expects success.
  EXPECT_NE(bare->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, f, &header, nullptr, 1), 0);
  std::fclose(f);
  // Read after the stream is closed, when the size is final: not even the calendar's head was
  // written.
  EXPECT_EQ(size, 0u);
  std::free(memory);
}

// An export renders every note's descriptions through the render contexts the session keeps: each note's object is
// what a fresh session writes for it, whatever notes went before, and a notes.ini change reaches the next note.
TEST_F(Calendar, NotesOfOneExportEachGetWhatAFreshSessionWrites) {
  testkit::CdBuilder rich;
  rich.Text("Rich one").Paragraph();
  rich.Graphic(kImageGIF, 1, 1, kGif);
  rich.HotspotBegin(kHotspotFile, 0, std::string("a.txt\0a.txt\0", 12)).Graphic(kImageGIF, 1, 1, kGif).HotspotEnd();
  rich.Href(2, NoteLink(true), kHrefNoteLinkInline).Text("doc").HotspotEnd();
  testkit::CdBuilder plain;
  plain.Text("Plain two");
  testkit::CdBuilder other;
  other.Href(2, NoteLink(false), kHrefNoteLinkInline).Text("db").HotspotEnd();
  other.Paragraph().Text("Other three");
  std::vector<NOTEID> ids;
  // The rich note comes first and again last, so it is rendered both by new contexts and by
  // contexts that have served the other notes.
  for (const testkit::CdBuilder* body : {&rich, &plain, &other, &rich})
    ids.push_back(Store(*body, [&](testkit::NoteBuilder& n) {
      n.Text("Form", "Appointment").Text("Subject", "S").Time("StartDateTime", td::FromUnix(1736069400, 0, 0, false));
      // Only the rich body refers to an attachment, so only its notes get the file.
      if (body == &rich) ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "a.txt", "abc", 3), 0);
    }));
  auto object = [&](NOTEID id, const char* options) {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    int header = 1;
    return ToStream(item.get(), &header, nullptr, 1, options);
  };
  for (const char* options : {static_cast<const char*>(nullptr), "AttachmentLinks=Yes"}) {
    std::vector<std::string> together;
    // All notes are written in one session before the first comparison replaces it.
    for (NOTEID id : ids) together.push_back(object(id, options));
    for (size_t i = 0; i < ids.size(); ++i) {
      // A new session for each note, so nothing kept from an earlier note can take part in the
      // object compared.
      session_ = NewSession();
      EXPECT_EQ(object(ids[i], options), together[i]) << "note " << i << " options " << (options ? options : "");
    }
  }
  const std::string before = object(ids[1], nullptr);
  ASSERT_EQ(NotesIniSetText("StaticFont1", "Zeltoface"), 0);
  const std::string after = object(ids[1], nullptr);
  EXPECT_EQ(before.find("Zeltoface"), std::string::npos);
  EXPECT_NE(after.find("Zeltoface"), std::string::npos) << after;
  Parse(after);
  // Written by another program (the file replaced) after the item was opened: the next object reads it, though
  // the one before had read the file already.
  std::unique_ptr<ZeltoRTItem> item(Open(ids[1]));
  std::string ini = ReadFile(IniPath());
  const size_t at = ini.find("Zeltoface");
  ASSERT_NE(at, std::string::npos);
  // Nine is the length of "Zeltoface".
  ini.replace(at, 9, "Farface");
  WriteFile("notes.ini.new", ini);
  // Renaming over the old file replaces it in one step, so the name never stands for a
  // half-written file. The change does not pass through the session's own call for setting an
  // entry, unlike the one above.
  ASSERT_EQ(std::rename(PathIn("notes.ini.new").c_str(), IniPath().c_str()), 0);
  int header = 1;
  const std::string outside = ToStream(item.get(), &header, nullptr, 1, nullptr);
  EXPECT_NE(outside.find("Farface"), std::string::npos) << outside;
  EXPECT_EQ(outside.find("Zeltoface"), std::string::npos);
}

}  // namespace icaltest
