// Paragraph elements and lists rendered from records saved in a note.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace paragraph_test {
namespace {

struct Pab {
  uint16_t id = 1;
  uint16_t justify = kPabJustifyLeft;
  uint16_t left = 1440;
  uint16_t first_line = 1440;
  uint16_t flags = 0;
  uint16_t flags2 = 0;
  uint16_t above = 0;
};

CdBuilder& Def(CdBuilder& b, const Pab& p) {
  CDPABDEFINITION r{};
  r.PABID = p.id;
  r.JustifyMode = p.justify;
  r.LeftMargin = p.left;
  r.FirstLineLeftMargin = p.first_line;
  r.ParagraphSpacingBefore = p.above;
  r.Flags = p.flags;
  r.Flags2 = p.flags2;
  return b.Struct(SIG_CD_PABDEFINITION, r);
}

// One paragraph: CDPARAGRAPH, the reference and a text run.
CdBuilder& Para(CdBuilder& b, uint16_t id, const std::string& text, FONTID font = Font()) {
  return b.Paragraph().PabReference(id).Text(text, font);
}

// Two paragraphs "one" and "two" on definition 1.
CdBuilder& OneAndTwo(CdBuilder& b) { return Para(Para(b, 1, "one"), 1, "two"); }

// Options of a full document with class rules in its style sheet.
const std::string kClassForm = "Generation=Document MoveStylesInline=No ForceFontFace=No ForceFontSize=No "
                               "ForceFontColor=No ";

class ParagraphTest : public RenderWalkTest {
 protected:
  // The XHTML document and its validation in both frames.
  std::string Document(const CdBuilder& b, const std::string& options) {
    const auto x = Render(b.Records(), kClassForm + options, "XHTML 1.0", kXhtmlStart);
    EXPECT_EQ(x.status, 0);
    const auto vx = testkit::ValidateXhtml10(x.text);
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << x.text;
    const auto h = Render(b.Records(), kClassForm + options, "HTML", kHtmlStart);
    const auto vh = testkit::ValidateHtml401(h.text);
    EXPECT_TRUE(vh.valid) << vh.messages << "\n" << h.text;
    return x.text;
  }
};

TEST_F(ParagraphTest, LeftParagraphsInClassForm) {
  CdBuilder b;
  Pab spaced;
  spaced.above = 1;
  Def(b, spaced);
  OneAndTwo(b);
  const std::string out = Document(b, "");
  EXPECT_EQ(Count(out, "<div align='left' class=\"pabid1\">"), 2u) << out;
  EXPECT_NE(out.find("one</div><div align='left' class=\"pabid1\">two</div>"), std::string::npos) << out;

  const std::string p = Document(b, "UsePTags=Yes");
  EXPECT_EQ(Count(p, "<p align='left' class=\"pabid1\">"), 2u) << p;
}

// Runs of one look share one style span: bold or italic alone change inside it; another size, colour or face
// starts a span of its own; a paragraph starts its own.
TEST_F(ParagraphTest, RunsOfOneLookShareOneSpan) {
  CdBuilder b;
  b.PabDefinition(1);
  b.Paragraph().PabReference(1).Text("Plain ").Text("bold", Font(kFaceSwiss, 10, kFontBold)).Text(" and ");
  b.Text("italic", Font(kFaceSwiss, 10, kFontItalic)).Text(" tail").Text(" red", Font(kFaceSwiss, 10, 0, 2));
  b.Text(" big", Font(kFaceSwiss, 14)).Text(" back");
  b.Paragraph().PabReference(1).Text("second");
  const auto rendered = Render(b.Records(), "Generation=Document MoveStylesInline=No", "XHTML 1.0", kXhtmlStart);
  ASSERT_EQ(rendered.status, 0);
  const std::string& x = rendered.text;
  const auto valid = testkit::ValidateXhtml10(x);
  EXPECT_TRUE(valid.valid) << valid.messages << "\n" << x;
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const size_t first = x.find("Plain");
  ASSERT_NE(first, std::string::npos) << x;
  const size_t open = x.rfind("<span", first);
  ASSERT_NE(open, std::string::npos) << x;
  const std::string tag = x.substr(open, x.find('>', open) + 1 - open);
  EXPECT_NE(x.find(tag + "Plain&nbsp;<b>bold</b> and&nbsp;<i>italic</i> tail</span>"), std::string::npos) << x;
  EXPECT_EQ(count(x, "<span"), count(x, "</span>"));
  EXPECT_EQ(count(x, tag), 3u) << x;  // the first runs, " back" after the big run, and the next paragraph
  EXPECT_NE(x.find("</span>" + tag + " back</span>"), std::string::npos) << x;
}

TEST_F(ParagraphTest, RightToLeftSwapsAlignment) {
  const struct {
    uint16_t justify;
    const char* align;
  } cases[] = {{kPabJustifyLeft, " align='right'"}, {kPabJustifyRight, " align='left'"},
               {kPabJustifyCenter, " align='center'"}};
  for (const auto& c : cases) {
    CdBuilder b;
    Pab p;
    p.justify = c.justify;
    p.flags2 = 0x4000;
    Def(b, p);
    OneAndTwo(b);
    const std::string out = Document(b, "");
    EXPECT_NE(out.find(std::string("<div") + c.align + " class=\"pabid1\">two"), std::string::npos) << out;
    EXPECT_NE(out.find("direction: rtl;"), std::string::npos) << out;
  }
}

TEST_F(ParagraphTest, InlineFormCutsTheZeroMargin) {
  CdBuilder b;
  Pab p;
  p.left = 1445;  // 0.00in beyond the standard inch
  p.first_line = 1445;
  p.above = 2;
  Def(b, p);
  OneAndTwo(b);
  const std::string out = Body(b, "MoveStylesInline=Yes");
  EXPECT_EQ(Count(out, "<div style=\"margin-top: 1em;\" align='left'>"), 2u) << out;
  EXPECT_EQ(out.find("margin-left"), std::string::npos) << out;
}

TEST_F(ParagraphTest, LineHeightsOfTinyRuns) {
  CdBuilder b;
  Def(b, {});
  Para(b, 1, "a");
  Para(b, 1, "b", Font(kFaceSwiss, 2));
  Para(b, 1, "c");
  Para(b, 1, "d");
  const std::string out = Body(b, "StandardFontTags=Yes");
  EXPECT_NE(out.find("<div style=\"line-height:4px;\">"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "line-height:normal;"), 1u) << out;
}

TEST_F(ParagraphTest, Lists) {
  Pab bullet;
  bullet.flags = kPabFlagBullet;
  Pab numbered;
  numbered.id = 2;
  numbered.flags = kPabFlagNumbered;
  Pab deeper = numbered;
  deeper.id = 3;
  deeper.left = deeper.first_line = 2160;
  Pab roman = numbered;
  roman.id = 4;
  roman.flags2 = 0x0802;

  {  // three bullets: one list
    CdBuilder b;
    Pab wide = bullet;
    wide.left = wide.first_line = 2160;
    Def(b, wide);
    Para(b, 1, "a");
    Para(b, 1, "b");
    Para(b, 1, "c");
    const std::string out = Document(b, "");
    EXPECT_EQ(Count(out, "<ul"), 1u) << out;
    EXPECT_EQ(Count(out, "<li"), 3u) << out;
    EXPECT_NE(out.find("<ul type=\"disc\" class=\"pabid1\" style=\"margin-top:0;margin-bottom:0;padding-left: 0.00in; \">"),
              std::string::npos)
        << out;
  }
  {  // a deeper numbered paragraph nests its list in the open item
    CdBuilder b;
    Def(b, numbered);
    Def(b, deeper);
    Para(b, 2, "a");
    Para(b, 3, "a1");
    Para(b, 2, "b");
    const std::string out = Document(b, "");
    EXPECT_EQ(Count(out, "<ol"), 2u) << out;
    const size_t inner = out.find("<ol", out.find("<ol") + 1);
    EXPECT_NE(inner, std::string::npos);
    EXPECT_LT(out.find("a<"), inner) << out;                     // after the first item's text
    EXPECT_EQ(out.find("</li>", out.find("<li")), out.find("</li></ol></li>")) << out;  // the item stays open
  }
  {  // upper-roman numbering
    CdBuilder b;
    Def(b, roman);
    Para(b, 4, "i");
    const std::string out = Document(b, "");
    EXPECT_NE(out.find("<ol type=\"I\""), std::string::npos) << out;
  }
  {  // a blank bullet
    CdBuilder b;
    Def(b, bullet);
    Para(b, 1, "a");
    Para(b, 1, " ");
    Para(b, 1, "c");
    const std::string out = Document(b, "");
    EXPECT_NE(out.find("<li style=\"list-style-type: none;\">"), std::string::npos) << out;
  }
}

TEST_F(ParagraphTest, HiddenParagraphs) {
  // Hidden when reading, by its flag.
  Pab hidden;
  hidden.id = 2;
  hidden.flags = kPabFlagHideRead;
  CdBuilder b;
  Def(b, {});
  Def(b, hidden);
  Para(b, 1, "first");
  Para(b, 2, "secret");
  Para(b, 1, "shown");
  const std::string out = Body(b, "RespectHiddenFormulas=Yes");
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_NE(out.find("shown"), std::string::npos) << out;

  // Hidden by a hide-when formula the platform evaluates.
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  ASSERT_EQ(NotesCompileFormula("1+1=2", 5, &compiled, &length, nullptr), 0);
  std::string hide(10, '\0');
  le::PutU16(hide.data(), 0, 3);  // the PAB id (offset 4 of the record)
  hide.append(static_cast<const char*>(NotesLockHandle(compiled)), length);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  Pab formula;
  formula.id = 3;
  formula.flags = kPabFlagHideIf;
  CdBuilder f;
  Def(f, {});
  Def(f, formula);
  f.Record(0xFFBB, hide);
  Para(f, 1, "first");
  Para(f, 3, "secret");
  Para(f, 1, "shown");
  const std::string fo = Body(f, "RespectHiddenFormulas=Yes");
  EXPECT_EQ(fo.find("secret"), std::string::npos) << fo;
  EXPECT_NE(fo.find("shown"), std::string::npos) << fo;
  const std::string visible = Body(f, "RespectHiddenFormulas=No");
  EXPECT_NE(visible.find("secret"), std::string::npos) << visible;
}

// A definition with the hide-when flag is hidden by the form reference (CDPABFORMREF) that names it, the nearest one
// before the third record after the definition, when that reference's source formula is true; without such a reference
// by its own formula. The records before the definition, those right after it and those past it all take part.
TEST_F(ParagraphTest, FormReferencesDecideHiddenDefinitions) {
  auto hide = [](CdBuilder& b, uint16_t id, const char* formula) {
    DHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    EXPECT_EQ(NotesCompileFormula(formula, static_cast<WORD>(std::strlen(formula)), &compiled, &length, nullptr), 0);
    std::string record(10, '\0');
    le::PutU16(record.data(), 0, id);
    record.append(static_cast<const char*>(NotesLockHandle(compiled)), length);
    NotesUnlockHandle(compiled);
    NotesFreeHandle(compiled);
    b.Record(0xFFBB, record);
  };
  auto reference = [](CdBuilder& b, uint16_t source, uint16_t destination) {
    std::string record(4, '\0');
    le::PutU16(record.data(), 0, source);
    le::PutU16(record.data(), 2, destination);
    b.Record(SIG_CD_PABFORMREF, record);
  };
  // Sources 5 (true) and 6 (false); definition 3 carries the flag. Letters: t/f a reference from 5/6 to 3, o one
  // from 5 to 4, d one from 5 cut short before its destination, D definition 3, S its paragraph "secret", P a
  // paragraph "shown" of definition 1, H a formula of definition 3 itself that is true.
  const struct {
    const char* layout;
    bool hidden;
  } cases[] = {
      {"tDSP", true},   {"fDSP", false},  {"ftDSP", true},  {"tfDSP", false}, {"DtSP", true},
      {"DSPPt", false}, {"oDSP", false},  {"HDSP", true},   {"HfDSP", false}, {"tPPPPDSP", true},
      {"DSPtDSP", true}, {"fDSPtDSP", true}, {"DfSP", false}, {"dDSP", false},  {"HdDSP", true},
  };
  for (const auto& c : cases) {
    CdBuilder b;
    hide(b, 5, "1+1=2");
    hide(b, 6, "1+1=3");
    Def(b, {});
    for (const char* at = c.layout; *at != '\0'; ++at) {
      Pab flagged;
      flagged.id = 3;
      flagged.flags = kPabFlagHideIf;
      switch (*at) {
        case 't': reference(b, 5, 3); break;
        case 'f': reference(b, 6, 3); break;
        case 'o': reference(b, 5, 4); break;
        case 'd': b.Record(SIG_CD_PABFORMREF, std::string("\x05\x00", 2)); break;
        case 'D': Def(b, flagged); break;
        case 'S': Para(b, 3, "secret"); break;
        case 'P': Para(b, 1, "shown"); break;
        case 'H': hide(b, 3, "1+1=2"); break;
      }
    }
    for (const char* options : {"Generation=Fragment RespectHiddenFormulas=Yes",
                                "Generation=Document MoveStylesInline=No RespectHiddenFormulas=Yes"}) {
      const Rendered r = Render(b.Records(), options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.text.find("secret") == std::string::npos, c.hidden) << c.layout << " " << options << "\n" << r.text;
      EXPECT_NE(r.text.find("shown"), std::string::npos) << c.layout << "\n" << r.text;
    }
  }
}

// Paragraphs hidden by their definition's flag leave no trace: not their text, nor their runs in the document's
// dominant font (the runs of the item are counted once for it, those of hidden paragraphs left out), also when a
// part of the item is rendered.
TEST_F(ParagraphTest, HiddenParagraphsDoNotChooseTheDocumentFont) {
  Pab hidden;
  hidden.id = 2;
  hidden.flags = kPabFlagHideRead;
  // Enough hidden runs in a monospace font of 12 points to make it the dominant font if they counted.
  auto item = [&](bool withHidden, bool tail) {
    CdBuilder b;
    Def(b, {});
    Para(b, 1, "before", Font(kFaceRoman, 14));
    if (withHidden) {
      Def(b, hidden);
      for (int i = 0; i < 70; ++i) Para(b, 2, "secret " + std::to_string(i), Font(kFaceMonospace, 12, 0, 3));
    }
    for (int i = 0; i < 3; ++i) Para(b, 1, "shown " + std::to_string(i), Font(kFaceRoman, 14));
    if (tail)  // past the rendered part: not counted either
      for (int i = 0; i < 70; ++i) Para(b, 1, "after " + std::to_string(i), Font(kFaceMonospace, 12, 0, 3));
    return b;
  };
  for (const char* doctype : {"XHTML 1.0", "HTML"}) {
    const std::string options = kClassForm + "RespectHiddenFormulas=Yes";
    const auto with = Render(item(true, false).Records(), options, doctype);
    const auto without = Render(item(false, false).Records(), options, doctype);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.text.find("secret"), std::string::npos) << with.text;
    EXPECT_EQ(with.text, without.text) << doctype;
    // The same items with more records after the part that is rendered.
    auto part = [&](const CdBuilder& b) {  // up to the run "shown 2"
      ZeltoRTItem* it = LoadItem(b.Records());
      cdrecord_info* last = it->state->loaded->first;
      while (last->next != nullptr && !(last->signature == SIG_CD_TEXT && last->length == 8 + 7 &&
                                        std::memcmp(last->data + 8, "shown 2", 7) == 0))
        last = last->next;
      return RenderPart(it, options, doctype, last);
    };
    EXPECT_EQ(part(item(true, true)), without.text) << doctype;
    EXPECT_EQ(part(item(false, true)), without.text) << doctype;
  }
}

TEST_F(ParagraphTest, NamedStyleElementIsChecked) {
  CDSTYLENAME style{};
  style.PABID = 1;
  std::strcpy(style.StyleName, "script.x");
  CdBuilder b;
  Def(b, {});
  b.Struct(SIG_CD_STYLENAME, style);
  OneAndTwo(b);
  const std::string out = Body(b, "RestoreCSSRefs=Yes");
  EXPECT_EQ(out.find("<script"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "<div class=\"x\">"), 2u) << out;
}

TEST_F(ParagraphTest, ListItemTakesTheLookOfItsFirstRun) {
  Pab bullet;
  bullet.flags = kPabFlagBullet;
  CDCOLOR red{};
  red.Color.Flags = 0x0001;
  red.Color.Red = 200;
  const struct {
    const char* name;
    FONTID font;
    bool colour;
    const char* look;  // in the first item's style attribute, or null: no look of its own
  } cases[] = {
      {"larger", Font(kFaceSwiss, 14), false, "font-size: 14pt; "},
      {"coloured", Font(kFaceSwiss, 10), true, "color: rgb(200,0,0); "},
      {"underlined", Font(kFaceSwiss, 10, kFontUnderline), false, "text-decoration: underline; "},
      {"document font", Font(kFaceSwiss, 10), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    Def(b, bullet);
    // A first plain paragraph in the document font, so that the document font is the one the items differ from.
    Para(b, 1, "a", Font(kFaceSwiss, 10));
    b.Paragraph().PabReference(1).Text("bee", c.font);
    if (c.colour) b.Struct(0xD2, red);
    Para(b, 1, "c", Font(kFaceSwiss, 10));
    Para(b, 1, "d", Font(kFaceSwiss, 10));
    const std::string out = Document(b, "");  // the document font is the dominant one: 10-point Swiss
    const size_t item = out.rfind("<li", out.find("bee"));
    ASSERT_NE(item, std::string::npos) << out;
    const std::string tag = out.substr(item, out.find('>', item) - item);
    if (c.look != nullptr) EXPECT_NE(tag.find(c.look), std::string::npos) << out;
    else EXPECT_EQ(tag.find("font-size"), std::string::npos) << out;
  }
}

// Items of a list are written from their own definition and the look of their own first run, also where the items
// before them, or the lists of the document rendered before, looked otherwise.
TEST_F(ParagraphTest, EveryItemIsWrittenFromItsOwnDefinitionAndLook) {
  const struct {
    uint16_t flags2;
    const char* type;
  } kinds[] = {{0, "disc"}, {0x1000, "square"}, {0x0800, "circle"}, {0, "disc"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.type);
    CdBuilder b;
    Pab bullet;
    bullet.flags = kPabFlagBullet;
    bullet.flags2 = kind.flags2;
    Def(b, bullet);
    for (const char* t : {"a", "b", "c"}) Para(b, 1, t, Font(kFaceSwiss, 10));
    const std::string out = Document(b, "");
    EXPECT_EQ(Count(out, std::string("<li type=\"") + kind.type + "\""), 3u) << out;
  }

  CdBuilder b;
  Pab bullet;
  bullet.flags = kPabFlagBullet;
  Def(b, bullet);
  CDCOLOR red{};
  red.Color.Flags = 0x0001;
  red.Color.Red = 200;
  const struct {
    const char* text;
    FONTID font;
    bool colour;
    const char* look;  // in the item's style attribute, or null: no size or colour of its own
  } items[] = {
      {"i1", Font(kFaceSwiss, 10), false, nullptr},         {"i2", Font(kFaceSwiss, 14), false, "font-size: 14pt; "},
      {"i3", Font(kFaceSwiss, 14), false, "font-size: 14pt; "}, {"i4", Font(kFaceSwiss, 10), true, "color: rgb(200,0,0); "},
      {"i5", Font(kFaceSwiss, 10), false, nullptr},         {"i6", Font(kFaceSwiss, 10), false, nullptr},
      {"i7", Font(kFaceSwiss, 10, kFontUnderline), false, "text-decoration: underline; "},
      {"i8", Font(kFaceSwiss, 10), false, nullptr},
  };
  for (const auto& item : items) {
    b.Paragraph().PabReference(1).Text(item.text, item.font);
    if (item.colour) b.Struct(0xD2, red);
  }
  for (int i = 0; i < 4; ++i) Para(b, 1, "tail", Font(kFaceSwiss, 10));  // the document font stays 10-point Swiss
  const std::string out = Document(b, "");
  for (const auto& item : items) {
    SCOPED_TRACE(item.text);
    const size_t at = out.rfind("<li", out.find(item.text));
    ASSERT_NE(at, std::string::npos) << out;
    const std::string tag = out.substr(at, out.find('>', at) - at);
    if (item.look != nullptr) {
      EXPECT_NE(tag.find(item.look), std::string::npos) << tag;
    } else {
      EXPECT_EQ(tag.find("font-size"), std::string::npos) << tag;
      EXPECT_EQ(tag.find("color: rgb(200"), std::string::npos) << tag;
      EXPECT_EQ(tag.find("text-decoration"), std::string::npos) << tag;
    }
  }
}

// Lists of one definition opened one after another have the same tag, except where the first run is tiny (its line
// height) and in the list after that (back to the normal line height).
TEST_F(ParagraphTest, ListsOfOneDefinitionOpenAlikeButForTheirLineHeight) {
  CdBuilder b;
  Pab bullet;
  bullet.flags = kPabFlagBullet;
  Def(b, bullet);
  Pab plain;
  plain.id = 2;
  Def(b, plain);
  const int sizes[] = {10, 10, 2, 10, 10};
  for (int size : sizes) {
    Para(b, 1, "item", Font(kFaceSwiss, static_cast<uint8_t>(size)));
    Para(b, 2, "between", Font(kFaceSwiss, 10));
  }
  const std::string out = Document(b, "");
  std::vector<std::string> tags;
  for (size_t at = out.find("<ul"); at != std::string::npos; at = out.find("<ul", at + 1))
    tags.push_back(out.substr(at, out.find('>', at) - at));
  ASSERT_EQ(tags.size(), 5u) << out;
  EXPECT_EQ(tags[1], tags[0]);
  EXPECT_NE(tags[2].find("line-height:4px;"), std::string::npos) << tags[2];
  EXPECT_NE(tags[3].find("line-height:normal;"), std::string::npos) << tags[3];
  EXPECT_EQ(tags[4], tags[0]);
  EXPECT_EQ(tags[0].find("line-height"), std::string::npos) << tags[0];
}

TEST_F(ParagraphTest, NamedStyleWithAFontGivesTheLookOfItsRuns) {
  // The runs are 14-point bold Swiss: with the style's own font no span is written for them.
  const FONTID runFont = Font(kFaceSwiss, 14, kFontBold);
  CdBuilder plain;
  Def(plain, {});
  Para(Para(plain, 1, "one", runFont), 1, "two", runFont);
  EXPECT_NE(Document(plain, "").find("<span"), std::string::npos);

  CDSTYLENAME style{};
  style.Flags = kStyleNameHasFont;
  style.PABID = 1;
  std::strcpy(style.StyleName, ".quote");
  const FONTID styleFont = Font(kFaceSwiss, 14, kFontBold);
  CdBuilder b;
  Def(b, {});
  b.Struct(SIG_CD_STYLENAME, style, std::string_view(reinterpret_cast<const char*>(&styleFont), sizeof styleFont));
  Para(Para(b, 1, "one", runFont), 1, "two", runFont);
  const std::string out = Document(b, "RestoreCSSRefs=Yes");
  EXPECT_EQ(out.find("<span"), std::string::npos) << out;
  EXPECT_EQ(out.find("<b>"), std::string::npos) << out;
  EXPECT_NE(out.find("one"), std::string::npos) << out;
}

}  // namespace
}  // namespace paragraph_test
