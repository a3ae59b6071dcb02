// Documents for the note workers' tests: a Body built through the library as a user builds one (text, bold runs, a
// table, a link, a graphic, attachments with their hotspots), plain attachments, and the stored MIME parts of an
// item read back as one message.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chunk/rtchunki.h"
#include "media/attachments.h"
#include "media/attachsynch.h"
#include "platform/assist/icondraw.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/mimestore.h"
#include "testkit/shell.h"

namespace addin_documents {

// A small GIF drawn by the platform's icon drawer.
inline std::string SmallGif() {
  std::string gif(8192, '\0');
  uint32_t length = static_cast<uint32_t>(gif.size());
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, "x", gif.data(), &length, 1, 12, "txt", nullptr, nullptr, nullptr, nullptr),
            0);
  gif.resize(length);
  return gif;
}

// Bytes of a file of the test: distinct per name.
inline std::string FileBytes(const std::string& name, size_t size = 1500) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + name.size() * 7 + name[0]) & 0xFF);
  return bytes;
}

// Writes a file into dir and returns its path.
inline std::string PutFile(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Fills the note's Body (new) with text, a bold run, a 2x2 table, a link, a graphic and a hotspot for each
// attachment (name, bytes) in order; the files are written into dir first. The note is not saved.
inline void BuildBody(LSXLsiSession* session, NOTEHANDLE note, const std::string& dir,
                      const std::vector<std::pair<std::string, std::string>>& attachments,
                      const std::string& paragraph = "First paragraph of the document.") {
  auto* item = new ZeltoRTItem(session);
  ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
  ZeltoRTChunk* c = item->DefineChunk("Everything");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->AppendText(paragraph.c_str(), static_cast<uint16_t>(paragraph.size()), nullptr), 0);
  c->AppendParagraph(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(c->AppendText("Plain and ", 10, nullptr), 0);
  EXPECT_EQ(c->AppendText("bold words", 10, "+BOLD"), 0);
  c->AppendParagraph(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(c->AppendTable(2, 2, 0, nullptr, nullptr), 0);
  c->AppendParagraph(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(c->AppendLink("Example site", 12, "http://example.org/", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                          0),
            0);
  c->AppendParagraph(nullptr, nullptr, nullptr, 0);
  const std::string gif = PutFile(dir, "picture.gif", SmallGif());
  EXPECT_EQ(c->AppendGraphic("FILE", gif.c_str(), nullptr), 0);
  c->AppendParagraph(nullptr, nullptr, nullptr, 0);
  for (const auto& [name, bytes] : attachments) {
    const std::string path = PutFile(dir, name, bytes);
    EXPECT_EQ(c->AppendFileAttachment(path.c_str(), name.c_str(), 1, nullptr), 0) << name;
  }
  delete c;
  EXPECT_EQ(item->Commit(), 0);
  delete item;
}

// The note's attachments: stored name → bytes.
inline std::vector<std::pair<std::string, std::string>> Attachments(NOTEHANDLE note) {
  std::vector<std::string> names;
  ListAttachmentNames(note, &names);
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : names) {
    char* bytes = nullptr;
    uint32_t size = 0;
    ReadAttachmentToBuffer(note, name.c_str(), &bytes, &size, 0);
    out.emplace_back(name, std::string(bytes != nullptr ? bytes : "", size));
    std::free(bytes);
  }
  return out;
}

// The data type of an item of the note, 0 when missing.
inline NotesItemType TypeOf(NOTEHANDLE note, const char* name) {
  NotesItemType type = 0;
  if (NotesGetItemInfo(note, name, nullptr, &type, nullptr, nullptr) != NOERROR) return 0;
  return type;
}

// Any item as text (rich text as its plain text).
inline std::string Text(NOTEHANDLE note, const char* name) {
  std::string buffer(65000, '\0');
  const WORD n = NotesItemToText(note, name, buffer.data(), static_cast<WORD>(buffer.size()), '\n');
  buffer.resize(n);
  return buffer;
}

// A saved document whose Body BuildBody fills, with the text items; its note id.
inline NOTEID StoreDocument(LSXLsiSession* session, DBHANDLE db, const std::string& dir,
                            const std::map<std::string, std::string>& items,
                            const std::vector<std::pair<std::string, std::string>>& attachments = {},
                            const std::string& paragraph = "First paragraph of the document.") {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesCreateNote(db, &note), 0);
  BuildBody(session, note, dir, attachments, paragraph);
  for (const auto& [name, value] : items) NotesSetItemText(note, name.c_str(), value.c_str(), 0xFFFF);
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  return id;
}

// The attachments a.doc and b.doc with their bytes.
inline std::vector<std::pair<std::string, std::string>> TwoDocs() {
  return {{"a.doc", FileBytes("a.doc")}, {"b.doc", FileBytes("b.doc")}};
}

// A saved upload document of the "File=" kind ("$DrovantixXPage" 7, Form Upload) holding contract.pdf and
// notes.txt; its note id.
inline NOTEID StoreUpload(DBHANDLE db) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesCreateNote(db, &note), 0);
  NotesSetItemText(note, "$DrovantixXPage", "7", 0xFFFF);
  NotesSetItemText(note, "Form", "Upload", 0xFFFF);
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(CreateAttachmentBFB(db, note, "contract.pdf", FileBytes("contract.pdf").data(), 1500), 0);
  EXPECT_EQ(CreateAttachmentBFB(db, note, "notes.txt", FileBytes("notes.txt").data(), 1500), 0);
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  return id;
}

// The documents of the XPages open cases, saved: a Body of type text, a MIME Body with "$DrovantixVersion", and
// `rich` rich-text Bodies each holding a.doc, a hotspot whose file (gone.txt) is gone, and the attachments
// report.pdf and photo.JPG without hotspots.
struct XPagesCases {
  NOTEID text = 0;
  NOTEID mime = 0;
  std::vector<NOTEID> rich;
};
inline XPagesCases MakeXPagesCases(LSXLsiSession* session, DBHANDLE db, const std::string& dir, int rich) {
  XPagesCases cases;
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesCreateNote(db, &note), 0);
  NotesSetItemText(note, "Body", "just text", 0xFFFF);
  NotesSetItemText(note, "$DrovantixXPage", "1", 0xFFFF);
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  NotesGetNoteHeader(note, kNoteFieldId, &cases.text);
  NotesCloseNote(note);

  cases.mime = StoreDocument(session, db, dir, {{"$DrovantixXPage", "1"}});
  EXPECT_EQ(NotesOpenNote(db, cases.mime, 0, &note), 0);
  {
    ZeltoRTItem item(session);
    EXPECT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    EXPECT_EQ(item.ConvertToMIME("Body", nullptr, nullptr, "XHTML", "Overwrite='Yes'", 0, "Overwrite='Yes'", 0, nullptr),
              0);
  }
  NotesSetItemText(note, "$DrovantixVersion", "4.4", 0xFFFF);
  EXPECT_EQ(NotesUpdateNote(note, 0), 0);
  EXPECT_EQ(TypeOf(note, "Body"), TYPE_MIME_PART);
  NotesCloseNote(note);

  for (int i = 0; i < rich; ++i) {
    const NOTEID id = StoreDocument(session, db, dir, {{"$DrovantixXPage", "1"}},
                                    {{"a.doc", FileBytes("a.doc")}, {"gone.txt", FileBytes("g")}});
    EXPECT_EQ(NotesOpenNote(db, id, 0, &note), 0);
    EXPECT_EQ(RemoveAttachmentByName(note, "gone.txt"), 1);
    EXPECT_EQ(CreateAttachmentBFB(db, note, "report.pdf", FileBytes("report.pdf").data(), 1500), 0);
    EXPECT_EQ(CreateAttachmentBFB(db, note, "photo.JPG", FileBytes("photo.JPG").data(), 1500), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
    cases.rich.push_back(id);
  }
  return cases;
}

}  // namespace addin_documents

namespace addin_documents {

// Reads a MIME message with Python's email package (policy=default): its defects (one line each, "defect=...") and
// the decoded text of its first text/html part, as "defects" and "html".
struct ParsedMessage {
  std::string defects;
  std::string html;
  std::string tree;
};
inline ParsedMessage ParseMessage(const std::string& dir, const std::string& message) {
  const std::string in = PutFile(dir, "message.eml", message);
  const std::string script = PutFile(dir, "read_message.py", R"PY(
import sys, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
defects = list(msg.defects)
for p in msg.walk():
    if p is not msg:
        defects += p.defects
def tree(p):
    if p.is_multipart():
        return p.get_content_subtype() + '{' + ','.join(tree(c) for c in p.iter_parts()) + '}'
    return p.get_content_type()
open(sys.argv[2], 'w').write('\n'.join('%s %s' % (type(d).__name__, d) for d in defects))
open(sys.argv[4], 'w').write(tree(msg))
html = ''
for p in msg.walk():
    if p.get_content_type() == 'text/html':
        html = p.get_content()
        break
open(sys.argv[3], 'w', encoding='utf-8').write(html)
)PY");
  const std::string cmd = "/usr/bin/python3 " + script + " " + in + " " + dir + "/defects.txt " + dir + "/part.html " +
                          dir + "/tree.txt";
  ParsedMessage out;
  if (testkit::System(cmd.c_str()) != 0) {
    out.defects = "python failed";
    return out;
  }
  auto read = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char b[4096];
      for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) text.append(b, n);
      std::fclose(f);
    }
    return text;
  };
  out.defects = read(dir + "/defects.txt");
  out.html = read(dir + "/part.html");
  out.tree = read(dir + "/tree.txt");
  return out;
}

}  // namespace addin_documents
