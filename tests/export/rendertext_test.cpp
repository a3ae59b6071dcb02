// RenderChunkText as a stranger meets it: notes titled and written in many scripts, and damaged stored items,
// rendered through the chunk document driver into the caller's string; RenderChunkToFile writes the same text to a
// file as it is made.
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "render/render.h"
#include "testkit/storedrender.h"
#include "testkit/validator.h"

namespace {

using exporttest::ExportTest;
using testkit::CdBuilder;

class RenderTextTest : public ExportTest {
 protected:
  // Both HTML kinds as full documents: status 0, UTF-8, valid.
  void ExpectValidDocuments(ZeltoRTChunk* chunk, const std::string& options) {
    for (const char* kind : {"XHTML 1.0", "HTML"}) {
      std::string out;
      EXPECT_EQ(RenderChunkText(chunk, kind, ("Generation=Document " + options).c_str(), &out), 0);
      SCOPED_TRACE(std::string(kind) + " " + options + "\n" + out);
      EXPECT_TRUE(testkit::IsUtf8(out));
      const auto v = kind[0] == 'X' ? testkit::ValidateXhtml10(out) : testkit::ValidateHtml401(out);
      EXPECT_TRUE(v.valid) << v.messages;
    }
  }
};

// The title comes from the note's Subject and the text from the item; plain text gets Preface= and Postscript=
// around the text, all in the output character set.
TEST_F(RenderTextTest, TitlesAndTextInManyScripts) {
  const char* const scripts[] = {"Ελληνικά", "Кириллица", "中文字符", "日本語のかな", "한국어", "עברית",
                                 "العربية", "हिन्दी", "ไทย", "\xF0\x9F\x98\x80 emoji", "e\xCC\x81 combining"};
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const NOTEID id = Store(CdBuilder().Text(testkit::LmbcsOf(std::string("body ") + script)),
                            [&](testkit::NoteBuilder& n) { n.Text("Subject", testkit::LmbcsOf(script)); });
    ZeltoRTItem* item = Open(id);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    ExpectValidDocuments(chunk, "Charset=UTF-8");
    std::string plain;
    EXPECT_EQ(RenderChunkText(chunk, "Plain Text", "Charset=UTF-8 Preface='[' Postscript=']'", &plain), 0);
    EXPECT_EQ(plain, std::string("[body ") + script + "]");
    delete item;
  }
}

// Damaged items: a text record cut inside a character renders what it holds; an item the loader cannot read (a
// record longer than the item, an unknown signature, zero bytes, nothing but stray bytes) answers 3012 in every
// kind, never 0, and its HTML kinds are still whole documents of what could be read.
TEST_F(RenderTextTest, DamagedItemsRenderWholeOrAnswer3012) {
  const struct {
    const char* name;
    CdBuilder records;
    NotesStatus status;
  } cases[] = {
      {"text cut inside a character",
       CdBuilder().Text("cut ").Raw({0x85, 0x00, 0x0B, 0x00, 0, 0, 0, 0, 'a', 0x14, 0x4E}), 0},
      {"record longer than the item", CdBuilder().Text("before").Raw({0x85, 0x00, 0xFF, 0x7F, 'x', 'y'}), ERR_BAD_DATA},
      {"unknown signature", CdBuilder().Raw({0x01, 0xF0, 0x08, 0x00, 1, 2, 3, 4}).Text("after"), ERR_BAD_DATA},
      {"zero bytes", CdBuilder().Text("z").Raw(std::string(64, '\0')), ERR_BAD_DATA},
      {"nothing but stray bytes", CdBuilder().Raw({0x01, 0x00}), ERR_BAD_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZeltoRTItem* item = Open(Store(c.records));
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    if (c.status == 0) {
      ExpectValidDocuments(chunk, "");
    } else {
      for (const char* kind : {"XHTML 1.0", "HTML", "Plain Text"}) {
        std::string out;
        EXPECT_EQ(RenderChunkText(chunk, kind, "Generation=Document", &out), c.status) << kind;
        if (kind[0] == 'P') continue;
        const auto v = kind[0] == 'X' ? testkit::ValidateXhtml10(out) : testkit::ValidateHtml401(out);
        EXPECT_TRUE(v.valid) << kind << "\n" << out << "\n" << v.messages;
      }
    }
    delete item;
  }
}

// The text written to a file is the text given in a string, byte for byte, whatever the kind, the options and the
// size (a picture of 300 KB written inline passes through many flushes); a file that cannot be written answers
// 3021, no file or a data format 257.
TEST_F(RenderTextTest, ToFileWritesWhatTheStringGets) {
  std::mt19937 rng(5);
  std::string picture = "\x89PNG\r\n\x1a\n";
  while (picture.size() < 300 * 1024) picture += static_cast<char>(rng() & 0xFF);
  const NOTEID id = Store(CdBuilder()
                              .Text(testkit::LmbcsOf("before \xE4\xB8\xAD\xE6\x96\x87 <&>"))
                              .PabDefinition(1)
                              .PabReference(1)
                              .Graphic(kImagePNG, 64, 48, picture)
                              .Text("after"),
                          [](testkit::NoteBuilder& n) { n.Text("Subject", testkit::LmbcsOf("Τίτλος")); });
  ZeltoRTItem* item = Open(id);
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  const struct {
    const char* kind;
    const char* options;
    size_t least;  // the picture inline: 4/3 of its bytes
  } cases[] = {
      {"XHTML 1.0", "DataImages=Max", 400 * 1024},
      {"HTML", "Generation=Document DataImages=Max Charset=UTF-8", 400 * 1024},
      {"XHTML 1.0", "", 0},
      {"Plain Text", "Charset=UTF-8 Preface='[' Postscript=']'", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.options);
    std::string want;
    ASSERT_EQ(RenderChunkText(chunk, c.kind, c.options, &want), 0);
    ASSERT_GE(want.size(), c.least);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RenderChunkToFile(chunk, c.kind, c.options, f), 0);
    std::string got(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    std::fclose(f);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
  if (std::FILE* full = std::fopen("/dev/full", "w")) {
    EXPECT_EQ(RenderChunkToFile(chunk, "XHTML 1.0", "DataImages=Max", full), 3021);
    EXPECT_EQ(RenderChunkToFile(chunk, "Plain Text", "", full), 3021);  // a short text: the end's flush fails
    std::fclose(full);
  }
  EXPECT_EQ(RenderChunkToFile(chunk, "XHTML 1.0", "", nullptr), 257);
  EXPECT_EQ(RenderChunkToFile(nullptr, "XHTML 1.0", "", stdout), 257);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(RenderChunkToFile(chunk, "XHTML 1.0", "JSON=Yes", f), 257);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
  delete item;
}

// "ICS=" asks for the HTML or plain text folded and escaped as iCalendar text (a calendar object's descriptions):
// healthy notes (text of several scripts, an attachment with its hotspot, a picture) render with status 0 into the
// string and the file alike, in lines of at most 75 octets of whole UTF-8 characters that unfold to the note's text.
TEST_F(RenderTextTest, IcsFormOfHealthyNotesRendersToTextAndFile) {
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                        43);
  const std::string scripts = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC \xD0\x9A\xD0\xB8\xD1\x80 "
                              "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
  std::string name(60, 'n');
  name += ".txt";
  CdBuilder withFile;
  withFile.Text("before ").HotspotBegin(kHotspotFile, 0, name + '\0' + name + '\0').Graphic(kImageGIF, 1, 1, gif)
      .HotspotEnd().Text(" after");
  const NOTEID notes[] = {
      Store(CdBuilder().Text(testkit::LmbcsOf("words " + scripts + " " + std::string(300, 'w')))),
      Store(withFile,
            [&](testkit::NoteBuilder& n) {
              ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), name.c_str(), "attached bytes", 14), 0);
            }),
      Store(CdBuilder().Text("picture ").Graphic(kImageGIF, 1, 1, gif).Text(" end")),
  };
  const char* const words[] = {"words", "after", "end"};
  for (size_t i = 0; i < 3; ++i) {
    const std::pair<const char*, const char*> forms[] = {
        {"HTML", "Charset=UTF-8 Translation=Yes AttachmentLinks=Yes ICS=YES"},
        {"HTML", "Charset=UTF-8 Translation=Yes AttachmentLinks=Yes ICS=YES ICSImages=NO"},
        {"Plain Text", "Charset=UTF-8 Translation=Yes ICS=Yes"}};
    for (const auto& [kind, options] : forms) {
      SCOPED_TRACE(std::string(words[i]) + " " + kind + " " + options);
      ZeltoRTItem* item = Open(notes[i]);
      ZeltoRTChunk* chunk = item->DefineChunk("Everything");
      ASSERT_NE(chunk, nullptr);
      std::string text;
      EXPECT_EQ(RenderChunkText(chunk, kind, options, &text), 0);
      std::FILE* f = std::tmpfile();
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(RenderChunkToFile(chunk, kind, options, f), 0);
      std::string file(static_cast<size_t>(std::ftell(f)), '\0');
      std::rewind(f);
      EXPECT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
      std::fclose(f);
      EXPECT_TRUE(file == text);
      std::string unfolded;
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 75u) << line;
        EXPECT_TRUE(testkit::IsUtf8(line)) << line;  // no fold inside a character
        unfolded += at == 0 ? line : line.substr(line.empty() || line[0] != ' ' ? 0 : 1);
        at = end + 1;
      }
      EXPECT_NE(unfolded.find(words[i]), std::string::npos) << text;
      if (i == 0 && kind[0] == 'P') EXPECT_NE(unfolded.find(scripts), std::string::npos) << text;
      delete item;
    }
  }
}

}  // namespace
