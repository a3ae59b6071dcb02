// Messages of every common structure, stored as native MIME part items and connected: the messages of Python's
// email test data (Debian 12's libpython3.11-testsuite, kept in tests/pages/test_email) and ones Python's email package builds (plain,
// HTML, alternative, related with cid: pictures, mixed with attachments, nested, a forwarded message; 7bit, 8bit,
// quoted-printable and base64; UTF-8, ISO-8859-1, windows-1252 and ISO-2022-JP). Where Python's email package
// (policy=default) decodes the text parts the body shows (every text part, an alternative as the version it shows)
// without defects, the item holds those texts in order (of an HTML part, the text of its body as html5lib, which
// parses as browsers do, reads it); every GIF, JPEG or PNG part not attached as a file is a picture of its bytes,
// and every attachment part an attachment of its bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mimecorpus_fixture.h"
#include "testkit/keptpages.h"
#include "testkit/storedrender.h"

namespace mimecorpustest {
namespace {

// Writes the generated messages into the folder of argv[1]; then, for every message file, prints "file <path>",
// "text <base64 of UTF-8>" (the visible text of the chosen part) or "text -" (no part, or one that does not decode
// cleanly), "image <base64>" per picture the HTML names by cid:, "attach <base64>" per inline application part.
const std::string kCorpusScript = R"PY(
import base64, html, os, struct, sys, zlib, email, email.policy
from email.message import EmailMessage
import html5lib

DATA = '@DATA@'
out = sys.argv[1]
PICTURES = {'gif': 'gif', 'jpg': 'jpeg', 'png': 'png'}
BYTES = {k: open(os.path.join(DATA, 'python.' + k), 'rb').read() for k in PICTURES}
# A picture too large for an item (its part's body then lies in an object): the PNG with a long comment chunk.
comment = b'tEXtComment\x00' + b'x' * 90000
BYTES['large.png'] = BYTES['png'][:33] + struct.pack('>I', len(comment) - 4) + comment + \
    struct.pack('>I', zlib.crc32(comment)) + BYTES['png'][33:]
PICTURES['large.png'] = 'png'
TEXTS = {
    'us-ascii': 'Plain old ASCII text: 5 < 6 & 7 > 4, "quoted" and =equals= signs.',
    'utf-8': 'Gr\u00fc\u00dfe, \u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1, \u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435, '
             '\u3053\u3093\u306b\u3061\u306f \u4e16\u754c, \uc548\ub155\ud558\uc138\uc694, \u05e9\u05dc\u05d5\u05dd, '
             '\u0645\u0631\u062d\u0628\u0627, \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35, \u2014 \u201cquotes\u201d \u20ac 5 < 6 & 7',
    'iso-8859-1': 'Caf\u00e9 r\u00e9sum\u00e9 na\u00efve \u00c6r\u00f8sk\u00f8bing \u00bfQu\u00e9? \u00bd \u00a9 \u00ab \u00bb 5 < 6 & 7',
    'windows-1252': '\u201cSmart\u201d \u2018quotes\u2019 \u2013 dash \u2014 \u20ac 100\u2026 \u0152uvre \u0161 \u017e \u0178 5 < 6 & 7',
    'iso-2022-jp': '\u3053\u3093\u306b\u3061\u306f\u3001\u4e16\u754c\u3002\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8'
                   '\uff08\u5168\u89d2\uff09\u30ab\u30bf\u30ab\u30ca 5 < 6 & 7',
}

def plain(text):
    long_line = ' '.join([text] * 3)
    return text + '\nSecond line\twith a tab.\n\n' + long_line + '\nLast line.\n'

def page(text, cids=()):
    pictures = ''.join('<img src="cid:%s" alt="picture %d">' % (c, i) for i, c in enumerate(cids))
    return ('<html><head><title>Title words</title><style>p { color: red }</style></head><body>'
            '<h1>Heading</h1><p>%s</p><p>%s</p><p>Second &amp; last %s</p><ul><li>one</li><li>two</li></ul>'
            '</body></html>\n' % (html.escape(text, quote=False), html.escape(' '.join([text] * 3), quote=False), pictures))

def related(msg, text, cs, cte, tag):
    cids = ['%s-%s@example.com' % (k, tag) for k in PICTURES]
    msg.set_content(page(text, cids), subtype='html', charset=cs, cte=cte)
    for k, cid in zip(PICTURES, cids):
        msg.add_related(BYTES[k], 'image', PICTURES[k], cid='<%s>' % cid)

def attachments(msg):
    msg.add_attachment(b'%PDF-1.4 report \x00\x01\xff', maintype='application', subtype='pdf', filename='report.pdf',
                       disposition='inline')
    msg.add_attachment(b'\x00zip\xff' * 10, maintype='application', subtype='octet-stream', filename='data.bin')
    msg.add_attachment(b'%PDF-1.5 \xc3\xa9', maintype='application', subtype='pdf', filename='Gr\u00fc\u00dfe \u2603.pdf',
                       disposition='inline')
    msg.add_attachment(bytes(range(256)) * 400, maintype='application', subtype='octet-stream', filename='large.bin',
                       disposition='inline')
    msg.add_attachment(b'quoted =printable \x00\x01\xff caf\xe9 ' * 8, maintype='application', subtype='x-note',
                       filename='note.txt', disposition='inline', cte='quoted-printable')

def build(structure, text, cs, cte):
    m = EmailMessage()
    m['From'] = 'Sender <a@example.com>'
    m['To'] = 'b@example.com'
    m['Subject'] = text[:40]
    if structure == 'plain':
        m.set_content(plain(text), charset=cs, cte=cte)
    elif structure == 'html':
        m.set_content(page(text), subtype='html', charset=cs, cte=cte)
    elif structure == 'alternative':
        m.set_content(plain(text), charset=cs, cte=cte)
        m.add_alternative(page(text), subtype='html', charset=cs, cte=cte)
    elif structure == 'related':
        related(m, text, cs, cte, 'r')
    elif structure == 'mixed':
        m.set_content(plain(text), charset=cs, cte=cte)
        m.add_alternative(page(text), subtype='html', charset=cs, cte=cte)
        attachments(m)
    elif structure == 'nested':
        m.set_content(plain(text), charset=cs, cte=cte)
        m.add_alternative('', subtype='html')
        related(m.get_body(('html',)), text, cs, cte, 'n')
        attachments(m)
    elif structure == 'forwarded':
        m.set_content('See the message below.\n', cte='7bit')
        inner = EmailMessage()
        inner['From'] = 'c@example.com'
        inner['Subject'] = 'inner'
        related(inner, text, cs, cte, 'f')
        inner.add_attachment(b'%PDF-1.4 inner', maintype='application', subtype='pdf', filename='inner.pdf',
                             disposition='inline')
        m.add_attachment(inner)
    return m

files = sorted(os.path.join(DATA, f) for f in os.listdir(DATA) if f.startswith('msg_'))
for structure in ('plain', 'html', 'alternative', 'related', 'mixed', 'nested', 'forwarded'):
    for cs, text in TEXTS.items():
        for cte in ('7bit', '8bit', 'quoted-printable', 'base64'):
            try:
                m = build(structure, text, cs, cte)
                data = m.as_bytes(policy=email.policy.default)
            except (ValueError, UnicodeError):
                continue  # e.g. 7bit of 8-bit text
            path = os.path.join(out, '%s_%s_%s.eml' % (structure, cs, cte))
            open(path, 'wb').write(data)
            files.append(path)

)PY" + kShownTextsScript + R"PY(
def b64(data):
    return base64.b64encode(data).decode('ascii')

for path in files:
    print('file ' + path)
    msg = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    parts = list(msg.walk())
    leaves = [p for p in parts if not p.is_multipart()]
    # The texts the body shows, in order (an alternative as its version of HTML with words, the last such ...).
    shown = shown_texts(msg)
    chosen = shown[0] if shown else None
    text = None
    if chosen is not None:
        try:
            pieces, raws = [], []
            for part in shown:
                decoded = part.get_payload(decode=True).decode(part.get_content_charset() or 'us-ascii')
                if decoded != part.get_content():
                    raise ValueError
                raws.append(decoded)
                if part.get_content_type() == 'text/html':
                    decoded = visible(decoded)
                pieces.append(decoded)
            if not any(p.defects for p in parts):
                text = ''.join(raws)
        except (LookupError, UnicodeError, ValueError, AttributeError):
            pass
    if text is None:
        print('text -')
        continue
    if any(p.get_content_type() == 'text/html' for p in shown):
        print('text ' + b64((''.join(pieces)).encode('utf-8')))
    else:
        print('text ' + b64(text.encode('utf-8')))
    # Every picture the import shows that is not attached as a file is shown.
    for p in leaves:
        if p.get_content_type() in ('image/gif', 'image/jpeg', 'image/png') and \
                p.get_content_disposition() != 'attachment':
            print('image ' + b64(p.get_payload(decode=True)))
    # Every attachment part: attached, named, or neither text nor a picture shown; a raw body's line ends are the
    # CR LF the store keeps. Parts of one name and the same bytes are one file.
    files_seen = set()
    for p in leaves:
        t, d, named = p.get_content_type(), p.get_content_disposition(), p.get_filename() is not None
        pictures = ('image/gif', 'image/jpeg', 'image/jpg', 'image/pjpeg', 'image/png', 'image/x-png')
        if not (d == 'attachment' or (named and (t not in pictures or d == 'inline')) or
                (t not in pictures and p.get_content_maintype() != 'text' and not named)):
            continue
        cte = (p.get('Content-Transfer-Encoding') or '').strip().lower()
        if cte not in ('', '7bit', '8bit', 'binary', 'base64', 'quoted-printable'):
            continue
        data = p.get_payload(decode=True)
        if cte != 'base64':
            data = data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
        if named and (p.get_filename().lower(), data) in files_seen:
            continue
        if named:
            files_seen.add((p.get_filename().lower(), data))
        print('attach ' + b64(data))
)PY";

// What the Python script says about one message file. When `decoded` is false the script has
// printed "text -" and gone on to the next file, so `text`, `images` and `attachments` are empty
// and say nothing about the message. When it is true, an empty `text` is a real expectation: the
// body shows no words.
struct Expected {
  std::string path;
  bool decoded = false;
  // UTF-8, the shown parts joined in order with nothing between them. If one of them is HTML, each
  // HTML part has been reduced to its visible text; otherwise these are the decoded parts as they
  // stand.
  std::string text;
  // Raw bytes, one entry for each "image" or "attach" line, in the order the script walks the
  // parts. Two parts with the same picture give two entries.
  std::vector<std::string> images, attachments;
};

// Builds the list in one pass: a "file" line starts a new entry, and each line after it fills the
// last entry until the next "file". The order of the script's lines therefore carries meaning.
// Python() mixes standard error into the output, so a traceback arrives here too and is reported
// line by line instead of being taken for data. ADD_FAILURE is used because it does not leave the
// function, which an ASSERT could not do in one that returns a value.
std::vector<Expected> ParseExpectations(const std::string& out) {
  std::vector<Expected> all;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    // Only the first blank separates, so a path with blanks stays whole. "text QQ==" gives the key
    // "text" and the value "QQ==", which decodes to "A". For "text " the blank is the last
    // character, and substr at the very end of the string yields an empty value rather than
    // throwing.
    const std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "file") {
      // Sets the path alone; the entry counts as not decoded until its "text" line comes.
      all.push_back(Expected{value});
    } else if (all.empty()) {
      ADD_FAILURE() << line;
    } else if (key == "text") {
      // "-" cannot be mistaken for content, as the Base64 alphabet of Python's b64encode has no
      // such character. An empty value is different from "-": it means a message that decoded to
      // no text.
      all.back().decoded = value != "-";
      if (all.back().decoded) all.back().text = FromBase64(value);
    } else if (key == "image") {
      all.back().images.push_back(FromBase64(value));
    } else if (key == "attach") {
      all.back().attachments.push_back(FromBase64(value));
    } else {
      ADD_FAILURE() << line;
    }
  }
  return all;
}

// Used in failure messages, where the bytes of a picture would be unreadable. Pictures of 120 and
// 90211 bytes give "120 90211 ".
std::string Sizes(const std::vector<std::string>& pictures) {
  std::string out;
  for (const std::string& p : pictures) out += std::to_string(p.size()) + " ";
  return out;
}

}  // namespace

// Runs the script once for the whole corpus, then takes each message through StoreMessage, Connect
// and Save and compares what the store holds with what Python read. Text is compared in order,
// while pictures and attachments are matched by their bytes in any order. Mismatches in content
// are EXPECTs, so one bad message does not hide the others; a message that Python decodes but
// Connect refuses ends the test.
TEST_F(MimeCorpusTest, MessagesConnectAsTheirTextPart) {
  const std::string folder = PathIn("messages");
  // The script opens files in this folder but does not create it, so it must exist before Python
  // runs.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::string script = kCorpusScript;
  // 6 is the length of "@DATA@", which occurs once in the script. The path lands between single
  // quotes in Python source, so it must hold no quote or backslash. If the mark were ever removed
  // from the script, find would give npos and replace would throw.
  script.replace(script.find("@DATA@"), 6, testkit::KeptPage("test_email/data"));
  // Python() reads until the script closes its output and then waits for it, so the generated
  // messages are all written before the loop below reads the first one.
  const std::vector<Expected> corpus = ParseExpectations(Python(script, folder));
  int fromPython = 0, compared = 0, pictures = 0, attachments = 0;
  for (const Expected& e : corpus) {
    SCOPED_TRACE(e.path);
    // Tells the kept messages from the generated ones by path, because the script lists both in
    // one run. It counts before the `decoded` check, so kept messages that do not decode are
    // included.
    if (e.path.find("/test_email/data/") != std::string::npos) ++fromPython;
    // Each message gets a new note, and note_id_ moves to it. The corpus covers bodies on both
    // sides of the default inlineLimit of 60000: large.bin, for one, has 256 * 400 = 102400 bytes.
    StoreMessage(ReadFile(e.path));
    const NotesStatus status = Connect();
    // The status is deliberately not looked at before this point: for a message Python cannot read
    // cleanly, an error from Connect is as acceptable as success.
    if (!e.decoded) continue;  // only that nothing crashes
    ASSERT_EQ(status, 0);
    Save();
    // Packing both sides is what makes them comparable. StoredTextUtf8 puts a blank after each
    // text run, and a run may end in the middle of a word, while the script joins parts with no
    // blank at all. "5 < 6 & 7" becomes "5<6&7" on either side. The order of the texts still
    // counts.
    EXPECT_EQ(Packed(StoredTextUtf8()), Packed(e.text));
    ++compared;
    // A copy that is used up as pictures are matched. What is left over at the end is not checked,
    // so a stored picture that Python did not list is no failure.
    std::vector<std::string> stored = StoredPictures();
    for (const std::string& image : e.images) {
      const auto found = std::find(stored.begin(), stored.end(), image);
      EXPECT_NE(found, stored.end()) << "a picture of " << image.size() << " bytes among " << Sizes(stored);
      // A stored picture answers for one expected picture only. Without the erase, a message with
      // the same GIF twice would pass with a single stored copy. It also means that the sizes in
      // the message above are those still unmatched.
      if (found != stored.end()) stored.erase(found);
      ++pictures;
    }
    // Attachments() reads through item_->note, so the item has to stay open here, after Save. Only
    // the bytes are kept, because the script prints no names.
    std::vector<std::string> attached;
    for (const auto& a : Attachments()) attached.push_back(a.second);
    for (const std::string& bytes : e.attachments) {
      const auto found = std::find(attached.begin(), attached.end(), bytes);
      EXPECT_NE(found, attached.end()) << "an attachment of " << bytes.size() << " bytes";
      if (found != attached.end()) attached.erase(found);
      // Counts what was expected, found or not; a missing attachment is reported by the EXPECT
      // above.
      ++attachments;
    }
  }
  // The data folder is read in place: all of its messages, and most of them decode cleanly.
  EXPECT_GE(fromPython, 46);
  // These minimums keep the test from passing on nothing. If Python printed no messages, the loop
  // would not run and no comparison could fail. They measure how much the corpus asks for, not how
  // much the import got right.
  EXPECT_GE(compared, 140);
  EXPECT_GE(pictures, 100);
  EXPECT_GE(attachments, 100);
}


// Messages in character sets the platform's table has no id for, written by Python's email package (plain and
// HTML, every transfer encoding it takes for the set): stored, connected, saved, and rendered from the store, the
// page shows each text as written.
const char kSetsScript[] = R"PY(
import base64, html, os, sys, email.policy
from email.message import EmailMessage
out = sys.argv[1]
TEXTS = {
    'iso-8859-15': 'Prix 100 \u20ac, \u0152uvre et \u0153uvre, \u0160 \u0161 \u017d \u017e \u0178, caf\u00e9 5 < 6 & 7',
    'windows-1253': '\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5, \u038f\u03c1\u03b1 \u0390 \u03b0, \u20ac 5 < 6 & 7',
    'koi8-u': '\u041f\u0440\u0438\u0432\u0456\u0442, \u0441\u0432\u0456\u0442\u0435! \u0490\u0430\u043d\u043e\u043a, \u0457\u0436\u0430\u043a, \u0454\u043d\u043e\u0442 \u0406\u0407\u0404 5 < 6 & 7',
    'utf-16': 'Gr\u00fc\u00dfe, \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1, \u041f\u0440\u0438\u0432\u0456\u0442, \u3053\u3093\u306b\u3061\u306f \u4e16\u754c, \U0001F600 5 < 6 & 7',
}
for cs, text in TEXTS.items():
    for kind in ('plain', 'html'):
        for cte in ('8bit', 'quoted-printable', 'base64'):
            if cs == 'utf-16' and cte == '8bit':
                continue  # line ends of 8-bit transport are no UTF-16 bytes
            m = EmailMessage()
            m['From'] = 'a@example.com'
            m['Subject'] = 'sets'
            body = text + '\nSecond line.\n' if kind == 'plain' else '<p>%s</p><p>Second line.</p>\n' % html.escape(text, quote=False)
            try:
                m.set_content(body, subtype=kind, charset=cs, cte=cte)
                data = m.as_bytes(policy=email.policy.default)
            except (ValueError, UnicodeError):
                continue
            path = os.path.join(out, '%s_%s_%s.eml' % (kind, cs, cte))
            open(path, 'wb').write(data)
            print('file %s %s' % (path, base64.b64encode(text.encode('utf-8')).decode('ascii')))
)PY";

// The visible text of an HTML page, read by Python's HTML parser (references resolved), in base64 of UTF-8.
const char kVisibleScript[] = R"PY(
import base64, sys
from html.parser import HTMLParser
class Visible(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
    def handle_data(self, data):
        self.text.append(data)
v = Visible()
v.feed(open(sys.argv[1], 'rb').read().decode('utf-8'))
v.close()
print(base64.b64encode(''.join(v.text).encode('utf-8')).decode('ascii'))
)PY";

// Unlike the test above, this one judges the rendered page instead of the stored records: each
// message is stored, connected and saved, then rendered to HTML, and Python's HTML parser extracts
// the text. The expected text comes from the string the message was built from, so no decoder of
// the character set takes part in making it.
TEST_F(MimeCorpusTest, TextsInSetsTheConverterKnowsRenderAsWritten) {
  const std::string folder = PathIn("sets");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::istringstream list(Python(kSetsScript, folder));
  int messages = 0;
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    // Three fields split at blanks, so the path must contain none. The third is the Base64 of the
    // UTF-8 text.
    std::string key, path, text;
    fields >> key >> path >> text;
    // Any other line is error output from Python, and the fields after it would name no file, so
    // the test stops and shows it.
    ASSERT_EQ(key, "file") << line;
    SCOPED_TRACE(path);
    StoreMessage(ReadFile(path));
    ASSERT_EQ(Connect(), 0);
    Save();
    // The item is dropped first so that the page is made from the saved note and not from the item
    // still open.
    DropItem();
    const testkit::StoredRender page = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
    ASSERT_EQ(page.status, 0);
    EXPECT_TRUE(page.utf8);
    // WriteFile hands its path to the script as the argument. The line end that print adds is
    // trimmed below, so that FromBase64 gets the Base64 text alone.
    std::string visible = Python(kVisibleScript, WriteFile("page.html", page.text));
    while (!visible.empty() && visible.back() == '\n') visible.pop_back();
    const std::string shown = FromBase64(visible);
    // Looks for the text within the page rather than for equality, because each body also holds
    // "Second line.", which the expected text leaves out. Both sides are packed, so line breaks
    // and no-break spaces put in by the rendering do not matter.
    EXPECT_NE(Packed(shown).find(Packed(FromBase64(text))), std::string::npos) << shown;
    ++messages;
  }
  // An exact count, because the script silently skips a combination that Python's package refuses
  // to encode; a minimum would let a whole set go untested.
  EXPECT_EQ(messages, 22);  // four sets, plain and HTML, three transfer encodings each (UTF-16 two)
}

}  // namespace mimecorpustest
