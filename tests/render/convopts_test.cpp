// Conversion options: every key with its default, its values and its reading condition; the argument rules, the
// presets, line length and flush size; files, directories and face names; the image database; reset and cleanup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "render/renderinfo.h"
#include "render/convopts.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Arguments of one option pass.
struct Args {
  // The defaults describe HTML kept in memory: no MIME part and no output file. In the cases below
  // a file name is given together with toFile 1, and otherwise both stay unset.
  const char* doctype = "HTML";
  int32_t mime = 0;
  int32_t toFile = 0;
  const char* file = nullptr;
};
const Args kHtml{};
// Plain output is the usual way to switch off the keys marked html_only, so many cases run once
// with kHtml and once with this.
const Args kPlain{"Plain Text", 0, 0, nullptr};

uint32_t WordOf(const rendersettings_info& s, int word) {
  // Slot 0 is a filler, so that word numbers 1 to 7 select option_flags1 to option_flags7 and 8
  // selects export_flags. The index is not checked: a table row must keep its word within this
  // range.
  const uint32_t words[] = {0, s.option_flags1, s.option_flags2, s.option_flags3, s.option_flags4,
                            s.option_flags5, s.option_flags6, s.option_flags7, s.export_flags};
  return words[word];
}

// Gives each test its own session and a list of contexts taken from that session's pool. The
// contexts are handed out by NewContext or Run and stay valid until EndSession, which lets a test
// hold references into the settings of several runs at once.
class ConvOptsTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session = NewSession();
  }
  void TearDown() override {
    // A test may already have called EndSession to check for leaks, which leaves the session null.
    // Otherwise the session is ended here, before the base fixture is torn down.
    if (session != nullptr) EndSession();
    ZeltoTest::TearDown();
  }

  // Cleans up and frees every context of the test, ends the session and gives the number of the pool's report
  // lines (blocks still in use).
  size_t EndSession() {
    // The order matters: cleanup releases what a context holds, such as texts and an open image
    // database, then the block itself is freed. Both calls need the session, so it is reset after
    // the loop.
    for (render_info* ri : contexts_) {
      session->CleanupXMLProperties(ri);
      TrackedFree(session.get(), __LINE__, "test", ri);
    }
    // The list is emptied so that no freed pointer stays behind in the fixture.
    contexts_.clear();
    session.reset();
    // The lines are counted after the session has ended, because that is when the pool reports. A
    // result of 0 means that nothing was left allocated.
    return CountLogStartingWith("ZeltoDeallocate all:");
  }

  // A zero-filled context from the session's pool, cleaned up and freed at the end of the test.
  render_info* NewContext() {
    // The last argument asks for zeroed memory. The option pass depends on it: a flush size that
    // is not 0 counts as one from an earlier pass and is kept for HTML output.
    auto* ri = static_cast<render_info*>(TrackedAlloc(session.get(), __LINE__, "test", sizeof(render_info), 1));
    // Registering the context hands its release to EndSession. A test whose context is freed in
    // another way, such as through the session's cache, must allocate it directly, or it would be
    // freed twice.
    contexts_.push_back(ri);
    return ri;
  }
  // A fresh context processed with the options.
  render_info* Run(const std::string& options, const Args& a = kHtml) {
    render_info* ri = NewContext();
    // The status is stored and not checked here, so that failing runs can be tested as well. A
    // later call overwrites it, so a test has to look at last_status before it starts the next
    // run.
    last_status = ProcessConversionOptions(session.get(), ri, a.mime, a.doctype, options.c_str(), a.toFile, a.file);
    return ri;
  }

  std::unique_ptr<LSXLsiSession> session;
  // Status of the latest Run call; calls made directly to ProcessConversionOptions do not touch
  // it.
  NotesStatus last_status = 0;

 private:
  // Contexts that EndSession still has to clean up and free. The raw pointers belong to the
  // session's pool, so they must not outlive the session.
  std::vector<render_info*> contexts_;
};

// ---------------------------------------------------------------------------------------------------------------
// The key table
// ---------------------------------------------------------------------------------------------------------------

TEST_F(ConvOptsTest, KeysAreReadInTheirOrder) {
  // The complete table in its reading order, so adding, removing or moving a key in the table
  // needs the same change here. Order counts because some keys depend on an earlier one: "ICS="
  // stands before "ICSImages=", "StandardFontTags=" before "Font1=" and "IncludeCSSLink=" before
  // "IncludeCSSLink2=". There are 24 keys ahead of "BasePathname=", which is the limit used by the
  // html_only check at the end; a new key for every output kind shifts that number.
  const std::vector<std::string> order = {
      "VamoLinks=", "LogImprovements=", "ProcName=", "Generation=", "Translation=", "MakeURLHotspots=",
      "FormulaLanguage=", "CSV=", "CSVFieldSizeLimit=", "JSON=", "XML=", "ICS=", "ICSImages=",
      "ContentTransferEncoding=", "AttachedFileNewline=", "UseCurlyBracesInline=", "MaxLineLength=",
      "NewlineOnParagraph=", "CharsetNum=", "Charset=", "ForceParagraphs=", "AddNewlines=", "OutputToEvent=",
      "OutputAllToEvent=", "BasePathname=", "HideFullPercent=", "PreserveSpaces=", "WAICompliant=",
      "MoveStylesInline=", "OpenFormElement=", "DisableDoclinks=", "ExpandAll=", "WrapMailFields=", "TextButtons=",
      "UseJavaScript=", "SectionsInCSS=", "CaptionTablesInCSS=", "OnClickTablesInCSS=", "TabbedTablesInCSS=",
      "PseudoJavaScript=", "ExtendedSpecialCharacters=", "CSSCaptionNoSelBackgroundColor=",
      "CSSCaptionSelBackgroundColor=", "CSSTabNoSelBackgroundColor=", "CSSTabNoSelTextColor=",
      "CSSTabSelBackgroundColor=", "CSSTabSelTextColor=", "IncludeCSSLink=", "IncludeCSSLink2=", "IncludeCSSLink3=",
      "IncludeCSSLink4=", "ExportStylesheet=", "IncludeJavaScript=", "IncludeJavaScript2=", "IncludeJavaScript3=",
      "IncludeJavaScript4=", "Onload=", "AutoTag=", "AutoClass=", "UsePTags=", "CheckParaIDs=", "AllowEmptyDivs=",
      "RelativeIndents=", "ImageRelativeToPage=", "LocalDuderuSymbols=", "FillEmptyTableCells=", "UseXMLEntities=",
      "EncapsulateTable=", "RespectHiddenFormulas=", "ReplaceWingdings=", "SuppressSectionLines=", "RenderBegin=",
      "UseFileReference=", "UseImageResourceRef=", "ConsolidatePABIDS=", "UseAttachCaption=", "PreviewMode=",
      "WebMode=", "PreserveTabs=", "RaiseLinkEvent=", "RaiseNamesEvent=", "CSS3=", "SuppressFonts=", "FormulaTrue=",
      "SuppressImages=", "SuppressAttachments=", "SuppressLinks=", "SuppressDivInfo=", "SparseTable=",
      "HybridFontTags=", "StandardFontTags=", "AddFontColor=", "Font1=", "Font2=", "Font3=", "Font4=", "Font5=",
      "Font6=", "CSSBorders=", "ForceFontSize=", "ForceFontFace=", "ForceFontColor=", "ForceDirection=",
      "InitialFont1=", "InitialFont2=", "InitialFont3=", "InitialFont4=", "InitialFont5=", "SubstituteFont1=",
      "SubstituteFont2=", "SubstituteFont3=", "SubstituteFont4=", "SubstituteFont5=", "SymbolFont=", "IconFont=",
      "IconPtSize=", "XPage=", "SupportOutlook=", "SupportGMail=", "OpenFormData=", "VamoLinksSections=",
      "VamoLinksTabs=", "RestoreCSSRefs=", "AttachmentLinks=", "RelativePtSize=", "SeeAttachedMsg=",
      "AttachmentHandling=", "ImageHandling=", "ImageOverwrite=", "ImageUseName=", "ImageResourceToDisk=",
      "MD5AsName=", "UNIDAsFolder=", "UNIDAsPrefix=", "ImageMD5AsName=", "ImageUNIDFldAsFolder=",
      "ImageUNIDAsFolder=", "ImageUNIDAsPrefix=", "AttachmentMD5AsName=", "AttachmentUNIDFldAsFolder=",
      "AttachmentUNIDAsFolder=", "AttachmentUNIDAsPrefix=", "DataImages=", "ImageDirectory=", "IncludeTOC=",
      "CollectionPrefix=", "Capsule=", "ImageServer=", "ImageFilePath=", "DefaultSubdirectory=",
      "DefaultURLDirectory=", "ImageURLDirectory=", "ResourcePath=", "DBResource=", "InPlaceImageURLDirectory=",
      "AttachmentDirectory=", "AttachmentURLDirectory=", "InPlaceAttachmentURLDirectory=", "URLEncodeFilenames=",
      "AutoQuoteHTMLParams=", "LinkURLDirectory=", "AttachmentTextInLink=", "AttachmentImageInLink=",
      "DoclinksRelative=", "AttachmentGraphic=", "CSSBulletGraphic=", "CSSCircleBulletGraphic=",
      "CSSSquareBulletGraphic=", "CSSCheckBulletGraphic=", "OpenDatabaseString=", "OpenViewString=",
      "OpenDocumentString=", "OpenImageResourceString=", "OpenElementString=", "BlankAltString=", "FileNamesFld="};
  std::vector<std::string> code;
  // The keys are copied into strings so that the comparison goes by content and not by pointer,
  // and a failure prints readable names.
  for (size_t i = 0; i < conversion_option_key_count; ++i) code.push_back(conversion_option_keys[i].key);
  EXPECT_EQ(code, order);
  // The HTML-only keys are exactly those from "BasePathname=" on.
  for (size_t i = 0; i < conversion_option_key_count; ++i)
    EXPECT_EQ(conversion_option_keys[i].html_only != 0, i >= 24) << conversion_option_keys[i].key;
}

// One flag key: its word and bit, its default under the default and the VamoLinks preset, options that make its
// condition hold, and the value that sets the bit (the other of Yes and No clears it).
struct FlagKey {
  // The name includes its "=", so a test can append the value directly, as in "Translation="
  // followed by "Yes".
  const char* key;
  int word;  // 1..7 option_flags, 8 export_flags
  // Mask within the chosen word. The same value occurs in different words, for example 0x100 in
  // words 2, 3, 4, 5, 6 and 7, so it means nothing without the word number.
  uint32_t bit;
  // State after an HTML run with empty option text.
  bool byDefault;
  // State after an HTML run with "VamoLinks=Yes" alone. The two presets differ in both directions:
  // "ExpandAll=" is on by default and off here, "WAICompliant=" the reverse.
  bool underVamoLinks;
  const char* enable;        // options that make the key's condition hold ("" none needed)
  const char* setWord;       // the value that sets the bit
  const char* clearWord;     // the value that clears it
  // An empty string means that the key is not read under the plain defaults, that is, without the
  // options in enable. The marker kEveryOutput is recognised by its address, so a row must name
  // that array and not repeat its text.
  const char* disable;       // options under which the key is not read (null: only plain output)
  // Arguments for the run in which the key must be ignored. They count when disable holds options;
  // with a null disable the test takes kPlain whatever stands here.
  Args disableArgs;
};

// Marks a key that is read for every output kind under every condition.
const char kEveryOutput[] = "(every output)";

// One row for each key that switches a single bit. The setting word is not always Yes:
// "ExtendedSpecialCharacters=" and "ImageOverwrite=" set their bit with No, and
// "PseudoJavaScript=" sets it with Pseudo. A row's enable and disable texts have to fit the key's
// reading condition, for example "ImageHandling=DISK" against "ImageHandling=IGNORE" for
// "ImageOverwrite=".
const FlagKey kFlagKeys[] = {
    {"LogImprovements=", 4, 0x8000, false, false, "VamoLinks=Yes", "Yes", "No", "", kHtml},
    {"Translation=", 1, 0x1000, false, false, "", "Yes", "No", kEveryOutput, kHtml},
    {"MakeURLHotspots=", 1, 0x8000, false, false, "", "Yes", "No", kEveryOutput, kHtml},
    {"ForceParagraphs=", 1, 0x1, true, true, "", "Yes", "No", kEveryOutput, kHtml},
    {"OutputAllToEvent=", 3, 0x1, false, false, "OutputToEvent=Yes", "Yes", "No", "", kHtml},
    {"HideFullPercent=", 2, 0x8, false, false, "", "Yes", "No", nullptr, kPlain},
    {"PreserveSpaces=", 1, 0x40, true, true, "", "Yes", "No", nullptr, kPlain},
    {"WAICompliant=", 1, 0x200, false, true, "", "Yes", "No", nullptr, kPlain},
    {"MoveStylesInline=", 2, 0x1, true, true, "Generation=Full", "Yes", "No", nullptr, kPlain},
    {"OpenFormElement=", 2, 0x10000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"DisableDoclinks=", 2, 0x20000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"ExpandAll=", 6, 0x1000, true, false, "", "Yes", "No", nullptr, kPlain},
    {"WrapMailFields=", 6, 0x4000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"TextButtons=", 6, 0x8000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SectionsInCSS=", 2, 0x200, false, false, "", "Yes", "No", "UseJavaScript=No", kHtml},
    {"CaptionTablesInCSS=", 5, 0x1, false, false, "", "Yes", "No", "UseJavaScript=No", kHtml},
    {"OnClickTablesInCSS=", 5, 0x10000, false, false, "", "Yes", "No", "UseJavaScript=No", kHtml},
    {"TabbedTablesInCSS=", 2, 0x100, false, false, "", "Yes", "No", "UseJavaScript=No", kHtml},
    {"PseudoJavaScript=", 6, 0x800, false, false, "", "Pseudo", "No", "UseJavaScript=No", kHtml},
    {"ExtendedSpecialCharacters=", 2, 0x400, false, false, "", "No", "Yes", nullptr, kPlain},
    {"UsePTags=", 4, 0x100, false, false, "", "Yes", "No", nullptr, kPlain},
    {"CheckParaIDs=", 4, 0x4000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"AllowEmptyDivs=", 4, 0x200, true, true, "", "Yes", "No", nullptr, kPlain},
    {"RelativeIndents=", 4, 0x800, false, false, "", "Yes", "No", nullptr, kPlain},
    {"ImageRelativeToPage=", 2, 0x4, false, false, "", "Yes", "No", nullptr, kPlain},
    {"FillEmptyTableCells=", 3, 0x8, true, true, "", "Yes", "No", nullptr, kPlain},
    {"UseXMLEntities=", 3, 0x800, false, false, "", "Yes", "No", nullptr, kPlain},
    {"EncapsulateTable=", 2, 0x2, false, false, "", "Yes", "No", nullptr, kPlain},
    {"RespectHiddenFormulas=", 2, 0x2000, false, true, "", "Yes", "No", nullptr, kPlain},
    {"ReplaceWingdings=", 6, 0x2000, true, true, "", "Yes", "No", nullptr, kPlain},
    {"SuppressSectionLines=", 6, 0x2, false, false, "", "Yes", "No", nullptr, kPlain},
    {"RenderBegin=", 6, 0x10, false, false, "", "Yes", "No", nullptr, kPlain},
    {"UseFileReference=", 6, 0x40, false, false, "", "Yes", "No", nullptr, kPlain},
    {"UseImageResourceRef=", 6, 0x80, false, false, "", "Yes", "No", nullptr, kPlain},
    {"ConsolidatePABIDS=", 6, 0x100, true, false, "", "Yes", "No", nullptr, kPlain},
    {"PreviewMode=", 3, 0x100, false, false, "RespectHiddenFormulas=Yes", "Yes", "No", "", kHtml},
    {"WebMode=", 3, 0x200, false, false, "RespectHiddenFormulas=Yes", "Yes", "No", "", kHtml},
    {"SuppressImages=", 3, 0x10, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SuppressAttachments=", 3, 0x20, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SuppressLinks=", 3, 0x40, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SuppressDivInfo=", 4, 0x400, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SparseTable=", 4, 0x1, false, false, "", "Yes", "No", nullptr, kPlain},
    {"HybridFontTags=", 4, 0x1000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"StandardFontTags=", 1, 0x8, false, false, "", "Yes", "No", nullptr, kPlain},
    {"AddFontColor=", 4, 0x10000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"CSSBorders=", 1, 0x4000, true, true, "", "Yes", "No", "StandardFontTags=Yes", kHtml},
    {"XPage=", 5, 0x100, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SupportOutlook=", 5, 0x2, false, false, "", "Yes", "No", nullptr, kPlain},
    {"SupportGMail=", 1, 0x20000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"OpenFormData=", 5, 0x10, false, false, "", "Yes", "No", nullptr, kPlain},
    {"VamoLinksSections=", 5, 0x20, true, true, "", "Yes", "No", nullptr, kPlain},
    {"VamoLinksTabs=", 5, 0x40, true, true, "", "Yes", "No", nullptr, kPlain},
    {"RestoreCSSRefs=", 5, 0x800, true, false, "", "Yes", "No", nullptr, kPlain},
    {"AttachmentLinks=", 5, 0x2000, true, false, "", "Yes", "No", nullptr, kPlain},
    {"ImageOverwrite=", 7, 0x4, false, false, "ImageHandling=DISK", "No", "Yes", "ImageHandling=IGNORE", kHtml},
    {"ImageUseName=", 7, 0x2, false, false, "ImageHandling=RESOURCE", "Yes", "No", "ImageHandling=x", kHtml},
    {"ImageResourceToDisk=", 7, 0x8, false, false, "ImageHandling=DISK", "Yes", "No", "ImageHandling=IGNORE", kHtml},
    {"ImageMD5AsName=", 6, 0x4, false, false, "ImageHandling=DISK", "Yes", "No", "", kHtml},
    {"ImageUNIDFldAsFolder=", 7, 0x2000, false, false, "ImageHandling=DISK", "Yes", "No", "", kHtml},
    {"ImageUNIDAsFolder=", 7, 0x1, false, false, "ImageHandling=DISK", "Yes", "No", "", kHtml},
    {"ImageUNIDAsPrefix=", 7, 0x100, false, false, "ImageHandling=DISK", "Yes", "No", "", kHtml},
    {"AttachmentMD5AsName=", 6, 0x8, false, false, "AttachmentHandling=DISK", "Yes", "No", "", kHtml},
    {"AttachmentUNIDFldAsFolder=", 7, 0x4000, false, false, "AttachmentHandling=DISK", "Yes", "No", "", kHtml},
    {"AttachmentUNIDAsFolder=", 7, 0x800, false, false, "AttachmentHandling=DISK", "Yes", "No", "", kHtml},
    {"AttachmentUNIDAsPrefix=", 7, 0x1000, false, false, "AttachmentHandling=DISK", "Yes", "No", "", kHtml},
    {"URLEncodeFilenames=", 2, 0x8000, false, false, "", "Yes", "No", nullptr, kPlain},
    {"AutoQuoteHTMLParams=", 3, 0x2, false, false, "", "Yes", "No", nullptr, kPlain},
    {"DoclinksRelative=", 2, 0x4000, false, false, "LinkURLDirectory=/x", "Yes", "No", nullptr, kPlain},
};

// Puts each row through the same series of runs: both presets, both values, repeated keys, an
// unknown value, and a run in which the key must be ignored. Every run has a fresh context, so no
// bit carries over from the one before.
TEST_F(ConvOptsTest, EveryFlagKeyHasItsDefaultItsValuesAndItsCondition) {
  for (const FlagKey& k : kFlagKeys) {
    SCOPED_TRACE(k.key);
    const std::string key = k.key;
    const std::string enable = k.enable;
    // Defaults after each preset.
    EXPECT_EQ((WordOf(Run("")->settings, k.word) & k.bit) != 0, k.byDefault);
    // The preset is the whole option text here, so the bit shows the preset's own default and not
    // the effect of the enabling options.
    EXPECT_EQ((WordOf(Run("VamoLinks=Yes")->settings, k.word) & k.bit) != 0, k.underVamoLinks);
    // The setting each value gives; another value leaves the default; the first of two occurrences counts.
    EXPECT_NE(WordOf(Run(enable + " " + key + k.setWord)->settings, k.word) & k.bit, 0u);
    // Where enable is empty the text starts with a blank, as in " Translation=No", so these runs
    // also show that leading blanks do no harm.
    EXPECT_EQ(WordOf(Run(enable + " " + key + k.clearWord)->settings, k.word) & k.bit, 0u);
    // With "Translation=Yes Translation=No" bit 0x1000 of word 1 stays set, and the next line
    // swaps the two. Both orders are needed, because one alone could pass by the default.
    EXPECT_NE(WordOf(Run(enable + " " + key + k.setWord + " " + key + k.clearWord)->settings, k.word) & k.bit, 0u);
    EXPECT_EQ(WordOf(Run(enable + " " + key + k.clearWord + " " + key + k.setWord)->settings, k.word) & k.bit, 0u);
    // The default is measured under the enabling options and not taken from byDefault, because
    // those options might change the bit themselves.
    const bool enabledDefault = (WordOf(Run(enable)->settings, k.word) & k.bit) != 0;
    // "Maybe" is neither of the key's two values, so it has to leave the bit as if the key were
    // absent.
    EXPECT_EQ((WordOf(Run(enable + " " + key + "Maybe")->settings, k.word) & k.bit) != 0, enabledDefault);
    // Not read when its condition fails.
    if (k.disable == kEveryOutput) continue;
    // A null disable becomes an empty option text combined with plain output on the next line.
    const std::string disable = k.disable != nullptr ? k.disable : "";
    const Args& args = k.disable != nullptr ? k.disableArgs : kPlain;
    const bool disabledDefault = (WordOf(Run(disable, args)->settings, k.word) & k.bit) != 0;
    // The ignored key gets the value that would change the bit; the other value would pass even if
    // the key were read. In plain output the "PreserveSpaces=" bit 0x40 is set, so the run gets
    // "PreserveSpaces=No" and the bit has to stay set.
    const char* flip = disabledDefault ? k.clearWord : k.setWord;
    EXPECT_EQ((WordOf(Run(disable + " " + key + flip, args)->settings, k.word) & k.bit) != 0, disabledDefault);
  }
}

// Switches and texts that are not bits.
TEST_F(ConvOptsTest, SwitchesAndTextsHaveTheirDefaultsAndValues) {
  // One option text with a condition on the finished context. Used for keys that fill a number or
  // a text, set several bits, or depend on one another.
  struct Case {
    const char* name;
    const char* options;
    Args args;
    // Takes the whole context because some results, such as nbsp_text, direction_set and
    // newline_on_paragraph, lie in the run part and not in the settings.
    std::function<bool(const render_info&)> holds;
  };
  // The null test comes first, so a text that was never stored makes the case fail instead of
  // crashing strcmp.
  auto text = [](const char* t, const char* want) { return t != nullptr && std::strcmp(t, want) == 0; };
  // Numbers are limited to a range: "PreserveTabs=200" ends at 80 and "Capsule=7" at 2.
  // "CharsetNum=" wins over "Charset=", and 0 leaves the default 32. "FormulaTrue=none" leaves 0x1
  // where an absent key leaves 0, so the two can be told apart. "AutoClass=All" gives 0x70 of the
  // mask 0xF0, while "Section,Table" gives 0x90: All does not include bit 0x80.
  const Case cases[] = {
      {"force switches default", "", kHtml,
       [](const render_info& r) {
         // The three force switches belong to the settings and survive a reset. The direction
         // switch lies in the run part, which a reset clears.
         return r.settings.force_font_size == 1 && r.settings.force_font_face == 1 && r.settings.force_font_color == 1 &&
                r.run.direction_set == 0;
       }},
      {"force colour under VamoLinks", "VamoLinks=Yes", kHtml, [](const render_info& r) { return r.settings.force_font_color == 0; }},
      {"force switches off", "ForceFontSize=No ForceFontFace=No ForceFontColor=No ForceDirection=Yes", kHtml,
       [](const render_info& r) {
         // "ForceDirection=" works the other way round from the force keys in this case: it starts
         // at 0, so Yes is the value that shows it was read.
         return r.settings.force_font_size == 0 && r.settings.force_font_face == 0 && r.settings.force_font_color == 0 &&
                r.run.direction_set == 1;
       }},
      {"suppressed size keeps force off", "SuppressFonts=size,color ForceFontSize=Maybe", kHtml,
       [](const render_info& r) {
         // Suppressing size and colour also turns their force switches off, and the unknown
         // "Maybe" cannot turn size back on. The flag word is compared as a whole: 0x2000 and
         // 0x8000 come from the two suppressed parts and 0x8 is the default of
         // "FillEmptyTableCells=", so a bit for the face would be noticed.
         return r.settings.force_font_size == 0 && r.settings.force_font_color == 0 && r.settings.force_font_face == 1 &&
                r.settings.option_flags3 == (0x2000u | 0x8000u | 0x8u);
       }},
      {"suppress all", "SuppressFonts=all", kHtml, [](const render_info& r) { return (r.settings.option_flags3 & 0xF000) == 0xF000; }},
      {"include toc", "", kHtml, [](const render_info& r) { return r.settings.include_toc == 1; }},
      {"include toc no", "IncludeTOC=No", kHtml, [](const render_info& r) { return r.settings.include_toc == 0; }},
      {"text in link", "AttachmentTextInLink=Yes", kHtml,
       [](const render_info& r) { return r.settings.attachment_text_in_link == 1 && r.settings.attachment_link_without_image == 1; }},
      {"text in link, image yes", "AttachmentTextInLink=Yes AttachmentImageInLink=Yes", kHtml,
       [](const render_info& r) { return r.settings.attachment_link_without_image == 0; }},
      {"image in link no", "AttachmentImageInLink=No", kHtml,
       [](const render_info& r) { return r.settings.attachment_text_in_link == 0 && r.settings.attachment_link_without_image == 1; }},
      {"image in link default", "", kHtml, [](const render_info& r) { return r.settings.attachment_link_without_image == 0; }},
      {"local symbols default", "", kHtml, [](const render_info& r) { return r.settings.local_symbols == 0; }},
      {"local symbols to a file", "", Args{"HTML", 0, 1, "/o/a.htm"}, [](const render_info& r) { return r.settings.local_symbols == 1; }},
      {"local symbols off for a file", "LocalDuderuSymbols=No ImageHandling=IGNORE", Args{"HTML", 0, 1, "/o/a.htm"},
       [](const render_info& r) { return r.settings.local_symbols == 0; }},
      {"css links chain", "IncludeCSSLink=a.css IncludeCSSLink2=b.css IncludeCSSLink4=d.css", kHtml,
       [&](const render_info& r) {
         // The links form a chain in which each one is read only after the one before it. Here the
         // third is missing, so "IncludeCSSLink4=d.css" is dropped although it is present in the
         // text.
         return text(r.settings.css_links[0], "a.css") && text(r.settings.css_links[1], "b.css") &&
                r.settings.css_links[2] == nullptr && r.settings.css_links[3] == nullptr;
       }},
      {"css link 2 alone", "IncludeCSSLink2=b.css", kHtml, [](const render_info& r) { return r.settings.css_links[1] == nullptr; }},
      {"script chain", "IncludeJavaScript=a.js IncludeJavaScript2=b.js IncludeJavaScript3='' IncludeJavaScript4=d.js", kHtml,
       [&](const render_info& r) {
         // An empty value counts as absent: the third script stays null and so ends the chain
         // before the fourth.
         return text(r.settings.script_links[1], "b.js") && r.settings.script_links[2] == nullptr &&
                r.settings.script_links[3] == nullptr;
       }},
      {"texts", "ExportStylesheet=s.css Onload=go() AttachmentGraphic=clip.gif CSSCheckBulletGraphic=c.gif "
                "OpenViewString=?OpenView BlankAltString=blank FileNamesFld=Files", kHtml,
       [&](const render_info& r) {
         // Several text keys in one run, each landing in its own field. The check bullet fills
         // bullet_graphics[3] and must leave slot 0 null; "OpenViewString=" fills slot 1 of the
         // URL suffixes.
         const rendersettings_info& s = r.settings;
         return text(s.export_stylesheet, "s.css") && text(s.onload_text, "go()") && text(s.attachment_graphic, "clip.gif") &&
                text(s.bullet_graphics[3], "c.gif") && s.bullet_graphics[0] == nullptr &&
                text(s.open_url_suffixes[1], "?OpenView") && text(s.blank_alt_text, "blank") &&
                text(s.file_names_field, "Files");
       }},
      {"empty text", "Onload=''", kHtml, [](const render_info& r) { return r.settings.onload_text == nullptr; }},
      {"texts not read for plain output", "Onload=go()", kPlain, [](const render_info& r) { return r.settings.onload_text == nullptr; }},
      {"css colour without tabbed tables", "CSSTabSelTextColor=red", kHtml,
       [](const render_info& r) { return r.settings.css_colors[5] == nullptr; }},
      {"css colour with tabbed tables", "TabbedTablesInCSS=Yes CSSTabSelTextColor=red", kHtml,
       [&](const render_info& r) { return text(r.settings.css_colors[5], "red"); }},
      {"css colour with script", "UseJavaScript=Yes CSSCaptionNoSelBackgroundColor=#eee", kHtml,
       [&](const render_info& r) { return text(r.settings.css_colors[0], "#eee"); }},
      {"see attached default preset", "SeeAttachedMsg=see", kHtml,
       [](const render_info& r) { return r.settings.see_attached_message == nullptr; }},
      {"see attached VamoLinks", "VamoLinks=Yes SeeAttachedMsg=see", kHtml,
       [&](const render_info& r) { return text(r.settings.see_attached_message, "see"); }},
      {"collection prefix empty", "CollectionPrefix=''", kHtml,
       [&](const render_info& r) { return text(r.settings.collection_prefix, ""); }},
      {"collection prefix absent", "", kHtml, [](const render_info& r) { return r.settings.collection_prefix == nullptr; }},
      {"proc name under VamoLinks", "VamoLinks=Yes ProcName=HTTPTask", kHtml,
       [](const render_info& r) { return (r.settings.option_flags5 & 0x8000) != 0; }},
      {"proc name case", "VamoLinks=Yes ProcName=httpTask", kHtml, [](const render_info& r) { return (r.settings.option_flags5 & 0x8000) == 0; }},
      {"proc name default preset", "ProcName=HTTP", kHtml, [](const render_info& r) { return (r.settings.option_flags5 & 0x8000) == 0; }},
      {"outlook logs improvements", "SupportOutlook=Yes", kHtml,
       [](const render_info& r) { return (r.settings.option_flags4 & 0x8000) != 0; }},
      {"raise events", "RaiseNamesEvent=Images,Files RaiseLinkEvent=Docs", kHtml,
       [](const render_info& r) { return (r.settings.option_flags7 & 0x600) == 0x600 && (r.settings.option_flags1 & 0x30) == 0x10; }},
      {"raise all", "RaiseNamesEvent=All RaiseLinkEvent=All", kHtml,
       [](const render_info& r) { return (r.settings.option_flags7 & 0x600) == 0x600 && (r.settings.option_flags1 & 0x30) == 0x30; }},
      {"formula true none", "FormulaTrue=none", kHtml, [](const render_info& r) { return r.settings.formula_true_flags == 1; }},
      {"formula true edit", "FormulaTrue=edit", kHtml, [](const render_info& r) { return r.settings.formula_true_flags == 0x31; }},
      {"formula true all", "FormulaTrue=all", kHtml, [](const render_info& r) { return r.settings.formula_true_flags == 0xBF; }},
      {"formula true words", "FormulaTrue=new,compute,this", kHtml,
       [](const render_info& r) { return r.settings.formula_true_flags == 0x8B; }},
      {"sparse width", "SparseTable=Width", kHtml, [](const render_info& r) { return (r.settings.option_flags4 & 0x2001) == 0x2001; }},
      {"auto tag all", "AutoTag=All", kHtml, [](const render_info& r) { return (r.settings.option_flags4 & 0xE) == 0xE; }},
      {"auto class all", "AutoClass=All", kHtml, [](const render_info& r) { return (r.settings.option_flags4 & 0xF0) == 0x70; }},
      {"auto class section,table", "AutoClass=Section,Table", kHtml,
       [](const render_info& r) { return (r.settings.option_flags4 & 0xF0) == 0x90; }},
      {"attach caption fig", "UseAttachCaption=Fig", kHtml, [](const render_info& r) { return (r.settings.option_flags6 & 0x600) == 0x600; }},
      {"attach caption no", "UseAttachCaption=No", kHtml, [](const render_info& r) { return (r.settings.option_flags6 & 0x600) == 0; }},
      {"relative pt", "RelativePtSize=Em", kHtml, [](const render_info& r) { return (r.settings.option_flags5 & 0x1400) == 0x400; }},
      {"relative percent", "RelativePtSize=%", kHtml, [](const render_info& r) { return (r.settings.option_flags5 & 0x1400) == 0x1400; }},
      {"tabs", "PreserveTabs=200", kHtml, [](const render_info& r) { return r.settings.tab_width == 80; }},
      {"tabs no", "PreserveTabs=No", kHtml, [](const render_info& r) { return r.settings.tab_width == 0; }},
      {"css3 no", "CSS3=no", kHtml, [](const render_info& r) { return r.settings.css3_features == 0; }},
      {"css3 words", "CSS3=rgba,radius", kHtml, [](const render_info& r) { return r.settings.css3_features == 0x9; }},
      {"curly braces", "UseCurlyBracesInline=YES", kHtml,
       [&](const render_info& r) { return text(r.settings.style_open_text, "{") && text(r.settings.style_close_text, "}"); }},
      {"no curly braces", "", kHtml,
       [&](const render_info& r) { return text(r.settings.style_open_text, "") && text(r.settings.style_close_text, ""); }},
      {"xml entities", "UseXMLEntities=Yes", kHtml, [&](const render_info& r) { return text(r.run.nbsp_text, "&#160;"); }},
      {"nbsp", "", kHtml, [&](const render_info& r) { return text(r.run.nbsp_text, "&nbsp;"); }},
      {"capsule", "Capsule=yes", kHtml, [](const render_info& r) { return r.settings.capsule_mode == 1; }},
      {"capsule capped", "Capsule=7", kHtml, [](const render_info& r) { return r.settings.capsule_mode == 2; }},
      {"charset num", "CharsetNum=171 Charset=koi8", kHtml, [](const render_info& r) { return r.settings.output_csid == 171; }},
      {"charset num 0", "CharsetNum=0", kHtml, [](const render_info& r) { return r.settings.output_csid == 32; }},
      {"charset", "Charset=utf-8", kPlain, [](const render_info& r) { return r.settings.output_csid == 171; }},
      {"newline on paragraph", "NewlineOnParagraph=Yes", kHtml, [](const render_info& r) { return r.run.newline_on_paragraph == 1; }},
      {"newline on paragraph plain", "NewlineOnParagraph=No", kPlain, [](const render_info& r) { return r.run.newline_on_paragraph == 1; }},
      {"attached newline", "AttachedFileNewline=NL", kHtml, [](const render_info& r) { return (r.settings.export_flags & 0x80) != 0; }},
      {"ics images", "ICS=Yes ICSImages=No", kHtml, [](const render_info& r) { return (r.settings.export_flags & 0xA00) == 0xA00; }},
      {"ics images without ics", "ICSImages=No", kHtml, [](const render_info& r) { return (r.settings.export_flags & 0x800) == 0; }},
      {"csv size limit", "CSV=Yes CSVFieldSizeLimit=No", kPlain,
       [](const render_info& r) { return (r.settings.export_flags & 0x60) == 0x20 && r.settings.data_export == 1; }},
      {"xml is no data export", "XML=Yes", kPlain, [](const render_info& r) { return r.settings.export_flags == 0x2000 && r.settings.data_export == 0; }},
      {"transfer encoding not read with a format", "JSON=Yes ContentTransferEncoding=base64", kPlain,
       [](const render_info& r) { return (r.settings.export_flags & 0x11) == 0; }},
      {"quoted-printable", "ContentTransferEncoding=Quoted-Printable AddNewlines=NL", kHtml,
       [](const render_info& r) { return (r.settings.export_flags & 0x11) == 0x1 && (r.settings.option_flags1 & 0xC00) == 0; }},
      {"add newlines crlf", "AddNewlines=CRLF", kHtml,
       [](const render_info& r) { return (r.settings.option_flags1 & 0xC00) == 0x400 && r.settings.line_length == 72; }},
      {"add newlines in MIME", "AddNewlines=CRLF", Args{"HTML", 1, 0, nullptr},
       [](const render_info& r) { return (r.settings.option_flags1 & 0xC00) == 0; }},
  };
  // A failed case prints its name and the loop goes on. The reference passed to the condition
  // stays valid because the fixture keeps the context until the session ends.
  for (const Case& c : cases) EXPECT_TRUE(c.holds(*Run(c.options, c.args))) << c.name;
}

// ---------------------------------------------------------------------------------------------------------------
// Arguments, presets, line length and flush size
// ---------------------------------------------------------------------------------------------------------------

TEST_F(ConvOptsTest, EmptyOptionsForHtmlGiveTheDefaults) {
  // Binding a reference is fine here, since the fixture owns the context and frees it at the end
  // of the test.
  const render_info& r = *Run("");
  const rendersettings_info& s = r.settings;
  EXPECT_EQ(last_status, 0);
  // The pass stores the session in the run part, so a reset clears this pointer too.
  EXPECT_EQ(r.run.session, session.get());
  EXPECT_EQ(s.line_length, 0);
  // This is the size for HTML without further options. Plain text uses 64894 and CSV 32667, as the
  // edge cases below show.
  EXPECT_EQ(s.flush_size, 16351u);
  // "CharsetNum=0" ends at the same value, so 0 cannot be chosen as a character set.
  EXPECT_EQ(s.output_csid, 32);
  EXPECT_EQ(s.tab_width, 3);
  EXPECT_NE(s.option_flags1 & kOptFragment, 0u);
  // Slots 0 to 5 belong to "Font1=" to "Font6=". Those keys are read only with
  // "StandardFontTags=Yes", so "Font1=12" alone leaves the 8 in place.
  const uint16_t thresholds[6] = {8, 10, 12, 14, 18, 24};
  EXPECT_EQ(std::memcmp(s.font_size_thresholds, thresholds, sizeof thresholds), 0);
  // Five feature bits are on. "CSS3=no" clears them, and a list of words replaces them:
  // "rgba,radius" leaves 0x9.
  EXPECT_EQ(s.css3_features, 0x1F);
  // Writing to a file or "ImageHandling=disk" changes this to 2, and "ImageHandling=ignore" to 0.
  EXPECT_EQ(s.image_handling, 1);
  EXPECT_EQ(s.attachment_kind, 1);
  EXPECT_EQ(s.output_kind, kOutputHtml401);
  // XHTML output has " /" here, which closes an empty tag within its own brackets. HTML needs an
  // empty string and not null.
  EXPECT_STREQ(s.empty_tag_suffix, "");
  EXPECT_EQ(s.icon_point_size, 12u);
  // Slots 0 to 4 belong to "InitialFont1=" to "InitialFont5=". The matching substitutes below
  // belong to "SubstituteFont1=" to "SubstituteFont5=".
  EXPECT_STREQ(s.face_names[0], "Default Sans Serif");
  EXPECT_STREQ(s.face_names[4], "Default User Interface");
  EXPECT_STREQ(s.face_substitutes[0], "sans-serif");
  EXPECT_STREQ(s.face_substitutes[1], "serif");
  EXPECT_STREQ(s.face_substitutes[2], "monospace");
  EXPECT_STREQ(s.face_substitutes[4], "sans-serif");
  EXPECT_STREQ(s.symbol_font_family, "Courier New,monospace");
  // The value 0 means that "FormulaTrue=" was not given; even "FormulaTrue=none" leaves 1.
  EXPECT_EQ(s.formula_true_flags, 0u);
  EXPECT_EQ(s.option_flags7, 0u);
  EXPECT_EQ(s.resource_db, NULLHANDLE);
  // The image and link prefixes are empty texts by default, while the in-place and attachment
  // prefixes stay null. Code that uses them must expect both forms. In plain output the image
  // prefix is null as well.
  ASSERT_NE(s.image_url_directory, nullptr);
  EXPECT_STREQ(s.image_url_directory, "");
  EXPECT_STREQ(s.link_url_directory, "");
  EXPECT_EQ(s.inplace_image_url_directory, nullptr);
  EXPECT_EQ(s.attachment_url_directory, nullptr);
}

// Checks how doctype, MIME, file format and event output together decide the flush size, the line
// length and the output kind, with the limits of each number.
TEST_F(ConvOptsTest, EdgeCasesOfTheArgumentsLineLengthAndFlushSize) {
  struct Case {
    const char* name;
    const char* options;
    Args args;
    // Expected flush size. A value from "OutputToEvent=" is held between 80 and 64382, so 50 gives
    // 80 and 100000 gives 64382; -5 ends at the upper limit too. "OutputToEvent=No" gives 0.
    uint32_t flush;
    // Expected line length, where 0 means that no limit was set. MIME uses 512, or 72 with base64,
    // and base64 cuts a requested 200 down to 76. A "MaxLineLength=" of 10 is raised to 72.
    uint16_t line;
    // Output kind as a number: 0 for plain text and passthrough, 2 for HTML and 4 for XHTML. The
    // unknown doctype "WML" falls back to 2.
    uint16_t kind;
    // Further conditions of the case, beyond the three numbers.
    std::function<bool(const rendersettings_info&)> more;
  };
  const Args mime{"HTML", 1, 0, nullptr};
  // For cases in which the three numbers say enough.
  auto any = [](const rendersettings_info&) { return true; };
  // Formats limit the flush size again: "OutputToEvent=100000" with CSV ends at 32667, but with
  // "CSVFieldSizeLimit=No" it reaches 64382, and 90000 with JSON ends at 16351. When CSV and JSON
  // are both given, CSV wins and the JSON bit 0x8 stays clear. "AddNewlines=NL" brings a line
  // length of 0 up to 72, while "AddNewlines=No" sets it to 0 even after "MaxLineLength=300".
  const Case cases[] = {
      {"plain", "", kPlain, 64894, 0, 0, any},
      {"plain csv", "CSV=Yes", kPlain, 32667, 0, 0, any},
      {"plain json", "JSON=Yes", kPlain, 16351, 0, 0, any},
      {"plain formula", "FormulaLanguage=Yes", kPlain, 16351, 0, 0, any},
      {"html csv", "CSV=Yes", kHtml, 32667, 0, 2, any},
      {"csv and json", "CSV=Yes JSON=Yes", kPlain, 32667, 0, 0,
       [](const rendersettings_info& s) { return (s.export_flags & 0x28) == 0x20; }},
      {"ics", "ICS=Yes", kHtml, 16351, 0, 2, [](const rendersettings_info& s) { return s.data_image_limit == 2048; }},
      {"mime", "", mime, 8192, 512, 2,
       [](const rendersettings_info& s) {
         // MIME output changes defaults without a key: attachments get kind 8, the same as
         // "AttachmentHandling=REF", and the "Translation=" bit 0x1000 goes on. The
         // "MoveStylesInline=" bit in word 2 stays on.
         return s.attachment_kind == 8 && (s.option_flags1 & 0x1002) == 0x1002 && (s.option_flags2 & 1) != 0;
       }},
      {"mime base64", "ContentTransferEncoding=base64", mime, 8192, 72, 2, any},
      {"mime base64 200", "ContentTransferEncoding=base64 MaxLineLength=200", mime, 8192, 76, 2, any},
      {"mime plain", "", Args{"Plain Text", 1, 0, nullptr}, 8192, 512, 0, any},
      {"output to event 50", "OutputToEvent=50", kHtml, 80, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags1 & kOptOutputToEvent) != 0; }},
      {"output to event 100000", "OutputToEvent=100000", kHtml, 64382, 0, 2, any},
      {"output to event -5", "OutputToEvent=-5", kHtml, 64382, 0, 2, any},
      {"output to event no", "OutputToEvent=No", kHtml, 0, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags1 & kOptOutputToEvent) == 0; }},
      {"output to event no, plain", "OutputToEvent=No", kPlain, 0, 0, 0, any},
      {"output to event yes json", "OutputToEvent=Yes JSON=Yes", kPlain, 8192, 0, 0, any},
      {"output to event 100000 csv", "OutputToEvent=100000 CSV=Yes", kPlain, 32667, 0, 0, any},
      {"output to event 100000 csv no limit", "OutputToEvent=100000 CSV=Yes CSVFieldSizeLimit=No", kPlain, 64382, 0, 0,
       any},
      {"output to event json", "OutputToEvent=90000 JSON=Yes", kPlain, 16351, 0, 0, any},
      {"max line 10", "MaxLineLength=10", kHtml, 16351, 72, 2, any},
      {"max line zero", "MaxLineLength=zero", kHtml, 16351, 0, 2, any},
      {"max line zero then newlines", "MaxLineLength=zero AddNewlines=NL", kHtml, 16351, 72, 2,
       [](const rendersettings_info& s) { return (s.option_flags1 & 0x800) != 0; }},
      {"add newlines no", "MaxLineLength=300 AddNewlines=No", kHtml, 16351, 0, 2, any},
      {"xhtml", "", Args{"xhtml 1.0 transitional", 0, 0, nullptr}, 16351, 0, 4,
       [](const rendersettings_info& s) { return std::strcmp(s.empty_tag_suffix, " /") == 0; }},
      {"XHTML", "", Args{"XHTML", 0, 0, nullptr}, 16351, 0, 4, any},
      {"plain text", "", Args{"Plain text", 0, 0, nullptr}, 64894, 0, 0, any},
      {"passthrough", "", Args{"passthrough", 0, 0, nullptr}, 64894, 0, 0, any},
      {"html 4.01", "", Args{"HTML 4.01 Transitional", 0, 0, nullptr}, 16351, 0, 2, any},
      {"wml", "", Args{"WML", 0, 0, nullptr}, 16351, 0, 2,
       [](const rendersettings_info& s) { return std::strcmp(s.empty_tag_suffix, "") == 0; }},
      {"generation sparse", "Generation=Sparse", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags1 & 0x10002) == 0x10000; }},
      {"generation full", "Generation=Full", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags1 & 0x10002) == 0; }},
      {"use javascript maybe", "UseJavaScript=Maybe SectionsInCSS=Yes", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags2 & 0x200) != 0; }},
      {"use javascript no", "UseJavaScript=No SectionsInCSS=Yes", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags2 & 0x200) == 0; }},
      {"use javascript pseudo", "UseJavaScript=Pseudo", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) {
         // One value of "UseJavaScript=" sets what otherwise takes five keys: 0x300 is
         // "TabbedTablesInCSS=" with "SectionsInCSS=", 0x10001 is "CaptionTablesInCSS=" with
         // "OnClickTablesInCSS=", and 0x800 is "PseudoJavaScript=".
         return (s.option_flags2 & 0x300) == 0x300 && (s.option_flags5 & 0x10001) == 0x10001 && (s.option_flags6 & 0x800) != 0;
       }},
      {"fonts", "StandardFontTags=Yes Font1=12 Font3=72 Font6=72", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) {
         // "Font6=72" is accepted but "Font3=72" is not, so slot 2 keeps its default 12. The sixth
         // key has a higher limit than the third.
         return s.font_size_thresholds[0] == 12 && s.font_size_thresholds[2] == 12 && s.font_size_thresholds[5] == 72;
       }},
      {"fonts without standard tags", "Font1=12", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return s.font_size_thresholds[0] == 8; }},
      {"extension", "Extension=.xyz", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return s.export_extension[0] == '\0'; }},
      {"plain reads no html key", "PreserveSpaces=No", kPlain, 64894, 0, 0,
       [](const rendersettings_info& s) { return (s.option_flags1 & 0x40) != 0 && s.image_url_directory == nullptr; }},
      {"log improvements default preset", "LogImprovements=Yes", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) { return (s.option_flags4 & 0x8000) == 0; }},
      {"vamolinks preset", "VamoLinks=Yes", kHtml, 16351, 0, 2,
       [](const rendersettings_info& s) {
         // The preset switches two bits of word 5 on and leaves 0x800 of word 2 clear, but does
         // not touch the CSS3 features.
         return (s.option_flags5 & 0x4080) == 0x4080 && (s.option_flags2 & 0x800) == 0 && s.css3_features == 0x1F;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four checks read the same run, so a mistake in one number does not hide the others.
    const rendersettings_info& s = Run(c.options, c.args)->settings;
    EXPECT_EQ(s.flush_size, c.flush);
    EXPECT_EQ(s.line_length, c.line);
    EXPECT_EQ(s.output_kind, c.kind);
    EXPECT_TRUE(c.more(s));
  }
}

TEST_F(ConvOptsTest, ACachedContextKeepsItsFlushSizeWhenNothingSetsIt) {
  render_info* ri = NewContext();
  // Stands for a size left by an earlier pass over the same context. The HTML default of 16351
  // replaces a 0 but not this value.
  ri->settings.flush_size = 1234;
  EXPECT_EQ(ProcessConversionOptions(session.get(), ri, 0, "HTML", "", 0, nullptr), 0);
  EXPECT_EQ(ri->settings.flush_size, 1234u);
  EXPECT_EQ(ProcessConversionOptions(session.get(), ri, 0, "Plain Text", "", 0, nullptr), 0);
  // Plain text sets its own size even when the field is already filled. A context that changes
  // from HTML to plain text therefore does not keep its old size.
  EXPECT_EQ(ri->settings.flush_size, 64894u);
}

// ---------------------------------------------------------------------------------------------------------------
// Files, directories and face names
// ---------------------------------------------------------------------------------------------------------------

TEST_F(ConvOptsTest, WritingToAFileSetsPathsAndHandling) {
  // Both path styles are tried on whatever platform the test runs, so the split of the name must
  // accept "/" and "\\" alike.
  for (const char* file : {"/out/report.htm", "C:\\out\\report.htm"}) {
    SCOPED_TRACE(file);
    const rendersettings_info& s = Run("", Args{"HTML", 0, 1, file})->settings;
    // The base path is the folder without its final separator, with the drive kept.
    EXPECT_STREQ(s.base_path, file[0] == '/' ? "/out" : "C:\\out");
    // This is an ASSERT because the compare after it is pointless with a null text.
    ASSERT_NE(s.default_subdirectory, nullptr);
    // The file's name without its extension becomes the subdirectory.
    EXPECT_STREQ(s.default_subdirectory, "report");
    // Output to a file makes images and attachments go to disk as well, as if both handling keys
    // had been given as DISK.
    EXPECT_EQ(s.image_handling, 2);
    EXPECT_EQ(s.attachment_kind, 2);
    // The whole word is compared: the "ImageResourceToDisk=" bit is switched on, and none of the
    // naming or folder bits may come with it.
    EXPECT_EQ(s.option_flags7, 0x8u);
    EXPECT_EQ(s.local_symbols, 1u);
    ASSERT_NE(s.image_directory, nullptr);
    // Without a directory option the files go next to the page, so both directories take over the
    // base path.
    EXPECT_STREQ(s.image_directory, s.base_path);
    ASSERT_NE(s.attachment_directory, nullptr);
    EXPECT_STREQ(s.attachment_directory, s.base_path);
  }
  struct Case {
    const char* name;
    Args args;
    const char* options;
    uint16_t images;
    uint16_t attachments;
    // Must match exactly, and an empty text here asks for an empty text and not for null:
    // EXPECT_STREQ treats the two as different.
    const char* base;
    // A null entry means that the field must be null.
    const char* subdirectory;
  };
  // The file extension decides the handling for MIME files and is matched in any letter case, as
  // "a.MHT" shows. An mht file keeps images at 1 with attachments at 2, and eml and mbox use
  // attachments 4. The subdirectory ends at the first dot, so "a.b.htm" gives "a", and "sub/"
  // loses its slash. With "ImageUNIDAsFolder=Yes" no subdirectory is made.
  const Case cases[] = {
      {"mht", Args{"HTML", 1, 1, "/x/a.MHT"}, "", 1, 2, "/x", "a"},
      {"eml", Args{"HTML", 1, 1, "/x/a.eml"}, "", 1, 4, "/x", "a"},
      {"mbox", Args{"HTML", 1, 1, "b.mbox"}, "", 1, 4, ".", "b"},  // a name without a folder: the working folder
      {"base path option", Args{"HTML", 0, 1, "/x/a.b.htm"}, "BasePathname=/base", 2, 2, "/base", "a"},
      {"subdirectory option", Args{"HTML", 0, 1, "/x/a.htm"}, "DefaultSubdirectory=sub/", 2, 2, "/x", "sub"},
      {"unid folder: no subdirectory", Args{"HTML", 0, 1, "/x/a.htm"}, "ImageUNIDAsFolder=Yes", 2, 2, "/x", nullptr},
      {"handling options", kHtml, "AttachmentHandling=name ImageHandling=disk", 2, 4, "", nullptr},
      {"handling other", kHtml, "AttachmentHandling=x ImageHandling=ignore", 0, 1, "", nullptr},
      {"handling ref", kHtml, "AttachmentHandling=REF", 1, 8, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rendersettings_info& s = Run(c.options, c.args)->settings;
    EXPECT_EQ(s.image_handling, c.images);
    EXPECT_EQ(s.attachment_kind, c.attachments);
    EXPECT_STREQ(s.base_path, c.base);
    // The null case needs a branch of its own because the expected value is a plain pointer test
    // and not a text.
    if (c.subdirectory == nullptr) EXPECT_EQ(s.default_subdirectory, nullptr);
    else EXPECT_STREQ(s.default_subdirectory, c.subdirectory);
  }
}

TEST_F(ConvOptsTest, PathsBecomeFileUrls) {
  struct Case {
    const char* path;
    // Size of the buffer including the terminator, which also limits the result.
    size_t size;
    const char* url;
  };
  const Case cases[] = {
      {"C:\\web\\img\\", 64, "file:///C:/web/img"},
      {"/images/", 64, "/images"},
      {"", 64, ""},
      {"d:", 64, "file:///d:"},
      {"rel\\dir", 64, "rel/dir"},
      {"C:\\a\\b\\c", 12, "file:///C:"},
  };
  for (const Case& c : cases) {
    std::vector<char> path(c.size, 'x');
    std::strncpy(path.data(), c.path, c.size - 1);
    // strncpy writes no terminator when the source fills the given length, so the last byte is set
    // by hand.
    path[c.size - 1] = '\0';
    // A separate scratch buffer for the conversion. It is smaller than most of the path buffers,
    // and its size is passed so that the function can keep within it.
    char work[32];
    PathToFileURL(path.data(), c.size, work, sizeof work);
    EXPECT_STREQ(path.data(), c.url) << c.path;
  }
}

// Checks how directory and URL options become stored texts, which options stand in for others, and
// the limits of the sizes and the naming switches that go with them.
TEST_F(ConvOptsTest, DirectoriesAndUrlPrefixes) {
  struct Case {
    const char* name;
    const char* options;
    Args args;
    // Looks at the settings alone, since none of these options is checked in the run part.
    std::function<bool(const rendersettings_info&)> holds;
  };
  auto text = [](const char* t, const char* want) { return t != nullptr && std::strcmp(t, want) == 0; };
  // "*NONE*" gives an empty prefix but is matched in capitals only; "*none*" is stored as an
  // ordinary text. "ResourcePath=" turns slashes into backslashes and "DBResource=" does the
  // reverse. "DataImages=100" is raised to 256, Yes means 8192, and with "ICS=Yes" even No leaves
  // 2048. Icon sizes are held between 8 and 72, so 4 gives 8 and 100 gives 72, while 0 leaves the
  // default 12.
  const Case cases[] = {
      {"*NONE*", "InPlaceImageURLDirectory=*NONE*", kHtml, [&](const rendersettings_info& s) { return text(s.inplace_image_url_directory, ""); }},
      {"*none*", "InPlaceImageURLDirectory=*none*", kHtml,
       [&](const rendersettings_info& s) { return text(s.inplace_image_url_directory, "*none*"); }},
      {"image url drive path", "ImageURLDirectory=C:\\web\\img\\", kHtml,
       [&](const rendersettings_info& s) { return text(s.image_url_directory, "file:///C:/web/img"); }},
      {"default url", "DefaultURLDirectory=/base/ AttachmentURLDirectory=/att/", kHtml,
       [&](const rendersettings_info& s) {
         // "DefaultURLDirectory=" fills each prefix that has no option of its own. The attachment
         // prefix has one and keeps "/att"; the other four take "/base", without the trailing
         // slash.
         return text(s.image_url_directory, "/base") && text(s.inplace_image_url_directory, "/base") &&
                text(s.attachment_url_directory, "/att") && text(s.inplace_attachment_url_directory, "/base") &&
                text(s.link_url_directory, "/base");
       }},
      {"link url empty", "LinkURLDirectory=''", kHtml,
       [&](const rendersettings_info& s) { return text(s.link_url_directory, "") && (s.option_flags2 & 0x4000) != 0; }},
      {"link url given", "LinkURLDirectory=/l/ DoclinksRelative=Maybe", kHtml,
       [&](const rendersettings_info& s) { return text(s.link_url_directory, "/l") && (s.option_flags2 & 0x4000) == 0; }},
      {"link url in MIME", "", Args{"HTML", 1, 0, nullptr}, [&](const rendersettings_info& s) { return text(s.link_url_directory, "/"); }},
      {"resource paths", "ResourcePath=a/b/ DBResource=c\\d\\", kHtml,
       [&](const rendersettings_info& s) { return text(s.resource_path, "a\\b") && text(s.db_resource_path, "c/d"); }},
      {"image directory", "ImageHandling=DISK ImageDirectory=C:\\img\\", kHtml,
       [&](const rendersettings_info& s) { return text(s.image_directory, "C:\\img") && s.local_symbols == 1; }},
      {"image directory not read", "ImageDirectory=/img", kHtml, [](const rendersettings_info& s) { return s.image_directory == nullptr; }},
      {"attachment directory", "AttachmentHandling=DISK AttachmentDirectory=att\\", kHtml,
       [&](const rendersettings_info& s) { return text(s.attachment_directory, "att"); }},
      {"attachment directory not read", "AttachmentDirectory=att", kHtml,
       [](const rendersettings_info& s) { return s.attachment_directory == nullptr; }},
      {"data images 100", "DataImages=100", kHtml, [](const rendersettings_info& s) { return s.data_image_limit == 256; }},
      {"data images max", "DataImages=Maximum", kHtml, [](const rendersettings_info& s) { return s.data_image_limit == 4294967295u; }},
      {"data images yes", "DataImages=Yes", kHtml, [](const rendersettings_info& s) { return s.data_image_limit == 8192; }},
      {"data images no with ics", "ICS=Yes DataImages=No", kHtml, [](const rendersettings_info& s) { return s.data_image_limit == 2048; }},
      {"icon size 4", "IconPtSize=4", kHtml, [](const rendersettings_info& s) { return s.icon_point_size == 8; }},
      {"icon size 100", "IconPtSize=100", kHtml, [](const rendersettings_info& s) { return s.icon_point_size == 72; }},
      {"icon size 0", "IconPtSize=0", kHtml, [](const rendersettings_info& s) { return s.icon_point_size == 12; }},
      {"icon font", "IconFont=Mono", kHtml, [&](const rendersettings_info& s) { return text(s.icon_font, "Mono"); }},
      {"md5 wins", "ImageHandling=DISK MD5AsName=Yes UNIDAsFolder=Yes", kHtml,
       [](const rendersettings_info& s) { return (s.option_flags6 & 0xC) == 0xC && (s.option_flags7 & 0x1901) == 0; }},
      {"unid as prefix", "AttachmentHandling=DISK UNIDAsPrefix=Yes ImageUNIDAsFolder=Yes", kHtml,
       [](const rendersettings_info& s) { return (s.option_flags7 & 0x1901) == 0x1100; }},
      {"unid field folder", "ImageHandling=DISK ImageUNIDFldAsFolder=Yes ImageUNIDAsPrefix=Yes", kHtml,
       [](const rendersettings_info& s) { return (s.option_flags7 & 0x2101) == 0x2001; }},
      {"image md5 stops the rest", "ImageHandling=DISK ImageMD5AsName=Yes ImageUNIDAsFolder=Yes", kHtml,
       [](const rendersettings_info& s) { return (s.option_flags6 & 0x4) != 0 && (s.option_flags7 & 0x1) == 0; }},
      {"naming not read without disk", "MD5AsName=Yes", kHtml, [](const rendersettings_info& s) { return (s.option_flags6 & 0xC) == 0; }},
      {"overwrite maybe", "ImageHandling=DISK ImageOverwrite=Maybe", kHtml,
       [](const rendersettings_info& s) { return (s.option_flags7 & 0x4) == 0; }},
      {"own database", "ImageHandling=RESOURCE", kHtml,
       [](const rendersettings_info& s) { return (s.option_flags1 & 0x4) != 0 && s.resource_db == NULLHANDLE; }},
  };
  // The naming options exclude one another in a fixed rank: MD5 first, then the UNID forms. The
  // general keys "MD5AsName=" and "UNIDAsPrefix=" apply to images and attachments together, even
  // if just one of them goes to disk. With "UNIDAsPrefix=Yes ImageUNIDAsFolder=Yes" the mask
  // 0x1901 gives 0x1100, both prefix bits, and the image folder bit stays clear.
  for (const Case& c : cases) EXPECT_TRUE(c.holds(Run(c.options, c.args)->settings)) << c.name;
}

// Checks the fonts that come from the ini file or the options, and how long a stored name can be.
TEST_F(ConvOptsTest, FaceNamesComeFromOptionsAndNotesIni) {
  // The part from the bar on is dropped, and the generic family is appended to form the list
  // "Arial,sans-serif".
  SetIni("StaticFont1", "Arial|12");
  // The number in this ini name is not the slot number: StaticFont4 ends up in
  // face_substitutes[2], the monospace slot.
  SetIni("StaticFont4", "Courier New");
  SetIni("DrovantixIconFont", "IniFont");
  // The ini size passes through the same lower limit as "IconPtSize=", so 5 becomes 8.
  SetIni("DrovantixIconPtSize", "5");
  // Longer than a name field can take. The stored names end at 31 characters, which with the
  // terminator makes 32 bytes.
  const std::string forty(40, 'f');
  const rendersettings_info& s = Run("SubstituteFont2=" + forty + " InitialFont3=" + forty + " SymbolFont=Sym")->settings;
  EXPECT_STREQ(s.face_substitutes[0], "Arial,sans-serif");
  EXPECT_STREQ(s.face_substitutes[1], std::string(31, 'f').c_str());
  EXPECT_STREQ(s.face_substitutes[2], "Courier New,monospace");
  // No option or ini entry was given for this slot, so it shows that the settings above did not
  // spill over into others.
  EXPECT_STREQ(s.face_substitutes[3], "sans-serif");
  EXPECT_STREQ(s.face_names[2], std::string(31, 'f').c_str());
  EXPECT_STREQ(s.symbol_font_family, "Sym");
  EXPECT_STREQ(s.icon_font, "IniFont");
  EXPECT_EQ(s.icon_point_size, 8u);
  // A second run with its own context, so the settings checked above stay untouched. The base path
  // is cut at 255 characters, not at 31 like the names.
  const rendersettings_info& t = Run("BasePathname=" + std::string(300, 'b'))->settings;
  EXPECT_EQ(std::strlen(t.base_path), 255u);
}

// ---------------------------------------------------------------------------------------------------------------
// The image database, reset, cleanup and pool failures
// ---------------------------------------------------------------------------------------------------------------

TEST_F(ConvOptsTest, ImageDatabaseIsOpenedAndClosedAgain) {
  { testkit::TestDb images("images.nsf"); }
  // Taken after the TestDb object has gone out of scope, so that its own use of the database does
  // not shift the count.
  const uint32_t before = PlatformOpenStoreHandles();
  // Not taken from NewContext: the context is put into the session's cache, and the cleanup
  // without an argument frees it. In the fixture's list it would be freed a second time.
  auto* ri = static_cast<render_info*>(TrackedAlloc(session.get(), __LINE__, "test", sizeof(render_info), 1));
  session->globals->cached_render = ri;
  const char* options = "ImageHandling=RESOURCE ImageFilePath=images.nsf";
  EXPECT_EQ(ProcessConversionOptions(session.get(), ri, 0, "HTML", options, 0, nullptr), 0);
  EXPECT_NE(ri->settings.resource_db, NULLHANDLE);
  // The bit means that images come from the page's own database. It is set when
  // "ImageHandling=RESOURCE" has no file path, and must be clear once another database is open.
  EXPECT_EQ(ri->settings.option_flags1 & kOptImagesFromOwnDatabase, 0u);
  EXPECT_EQ(PlatformOpenStoreHandles(), before + 1);
  // A cached context processed again keeps one database open.
  EXPECT_EQ(ProcessConversionOptions(session.get(), ri, 0, "HTML", options, 0, nullptr), 0);
  // A second pass must not simply overwrite resource_db, because the first handle would then stay
  // open with nothing left to close it.
  EXPECT_EQ(PlatformOpenStoreHandles(), before + 1);
  EXPECT_EQ(session->own_error, 0);
  // A null argument stands for the cached context. The call closes its database, frees the block
  // and clears the pointer in the globals, which the next checks confirm one by one.
  session->CleanupXMLProperties(nullptr);
  EXPECT_EQ(session->globals->cached_render, nullptr);
  EXPECT_EQ(PlatformOpenStoreHandles(), before);
  // Cleanup without a context and without a cached one does nothing.
  session->CleanupXMLProperties(nullptr);

  const render_info& missing = *Run("ImageHandling=RESOURCE ImageFilePath=nothing.nsf");
  // A database that cannot be opened is reported through the session's own_error. The handle stays
  // null and no open handle is left over.
  EXPECT_EQ(session->own_error, kOwnErrorImageDatabase);
  EXPECT_EQ(missing.settings.resource_db, NULLHANDLE);
  EXPECT_EQ(PlatformOpenStoreHandles(), before);
  // The error is cleared by hand so that it does not remain in the session for the next run.
  session->own_error = 0;
  Run("ImageFilePath=images.nsf");  // images are not image resources: not read
  EXPECT_EQ(PlatformOpenStoreHandles(), before);

  // The cached context is freed: the session ends with no block in use.
  EXPECT_EQ(EndSession(), 0u);
}

// Fills both parts of a context, then checks that a reset clears the run part and keeps the
// settings, and that cleanup can be repeated.
TEST_F(ConvOptsTest, ResetKeepsTheSettingsAndClearsTheRun) {
  render_info* ri = Run("StandardFontTags=Yes IncludeCSSLink=a.css ForceDirection=Yes");
  // A flat copy whose text pointers are the same as those in the context. It serves for comparison
  // and must not be cleaned up itself.
  const rendersettings_info before = ri->settings;
  // These blocks belong to the run part. The reset has to free them before it zeroes the pointers,
  // or the leak check at the end would find them.
  ri->run.pab_nodes = static_cast<cdnode*>(TrackedAlloc(session.get(), __LINE__, "test", kRenderPabNodes * sizeof(cdnode), 1));
  ri->run.pab_remap_from = static_cast<uint16_t*>(TrackedAlloc(session.get(), __LINE__, "test", 64, 1));
  ri->run.pab_remap_to = static_cast<uint16_t*>(TrackedAlloc(session.get(), __LINE__, "test", 64, 1));
  ri->run.wiki_resolver = TrackedStrDup(session.get(), __LINE__, "test", "wiki/", 0);
  ri->run.table_open = 1;
  // Appending text puts the output streams into use, so the reset has to deal with them as well.
  RenderAppend(RenderStreams(ri), 1, "scratch");
  // The exception among the settings: the reset sets this count back to 0 although the rest of the
  // settings stay.
  ri->settings.style_name_count = 3;
  session->ResetXMLProperties(ri);
  const renderrun_info zero{};
  // The whole run part is compared with a zeroed one, so a field added to it later is covered
  // without a change here.
  EXPECT_EQ(std::memcmp(&ri->run, &zero, sizeof zero), 0);
  EXPECT_EQ(ri->settings.style_name_count, 0);
  // The count is put back to its earlier value so that the byte compare can cover the rest of the
  // settings. Since that compare includes pointers, the texts must be the same blocks and not new
  // copies.
  ri->settings.style_name_count = before.style_name_count;
  EXPECT_EQ(std::memcmp(&ri->settings, &before, sizeof before), 0);
  session->ResetXMLProperties(nullptr);
  session->CleanupXMLProperties(ri);
  // Cleanup sets the pointers it has freed to null, which is what makes repeated calls harmless.
  // EndSession relies on it, as it cleans this context once more.
  EXPECT_EQ(ri->settings.css_links[0], nullptr);
  session->CleanupXMLProperties(ri);  // a second cleanup finds nothing to free
  // The log length is kept because the pool writes a line when it is asked to free a pointer it
  // does not own. An unchanged length shows that the repeated cleanup did not do so.
  const size_t logLines = LogLines().size();
  EXPECT_EQ(EndSession(), 0u);
  EXPECT_EQ(LogLines().size(), logLines);  // nor a free of a pointer the pool does not own
}

// Runs the option pass while allocations fail, then the same options with memory available, then
// without a context.
TEST_F(ConvOptsTest, APoolFailureStopsWith263AndLeaksNothing) {
  std::string options;
  // Each of these keys stores its value as a text, so the pass has to ask for memory. The trailing
  // blank separates one value from the next key.
  for (const char* key : {"IncludeCSSLink=", "ExportStylesheet=", "IncludeJavaScript=", "Onload="})
    options += std::string(key) + std::string(300, 'x') + " ";
  // Made before the failures are switched on, since its own allocation would fail otherwise.
  render_info* ri = NewContext();
  HostFailNextAllocations(1000);
  const NotesStatus st = ProcessConversionOptions(session.get(), ri, 0, "HTML", options.c_str(), 0, nullptr);
  // Switched off before the first check, so that later code in the test gets its memory again.
  HostFailNextAllocations(0);
  EXPECT_EQ(st, ERR_MEMORY);
  // The same text succeeds with a new context, so the failure leaves nothing behind in the session
  // that would stop later passes.
  EXPECT_EQ(ProcessConversionOptions(session.get(), NewContext(), 0, "HTML", options.c_str(), 0, nullptr), 0);
  // Without a context the pass does nothing and reports success; the exported form on the next
  // line accepts null too.
  EXPECT_EQ(ProcessConversionOptions(session.get(), nullptr, 0, "HTML", options.c_str(), 0, nullptr), 0);
  session->PreprocessXMLProperties(nullptr, 0, 0, nullptr, nullptr, 0, 0, nullptr);
  EXPECT_EQ(EndSession(), 0u);
}

}  // namespace

namespace {

// Option texts far beyond the usual size: every key is still found, and values are cut to what the readers keep.
TEST_F(ConvOptsTest, LongOptionTextsAreReadAndLongValuesCut) {
  // Far above the 4096 bytes that a stored text can take, terminator included.
  const std::string longValue(100000, 'x');
  // The path is 5004 characters long, so the cut falls among the letters and the final backslash
  // never reaches the URL conversion.
  const std::string path = "C:\\" + std::string(5000, 'd') + "\\";
  const std::string options = "Onload=" + longValue + " ImageURLDirectory=" + path + " SymbolFont=" +
                              std::string(500, 's') + " StandardFontTags=Yes Font2=11";
  const rendersettings_info& s = Run(options)->settings;
  EXPECT_EQ(last_status, 0);
  ASSERT_NE(s.onload_text, nullptr);
  EXPECT_EQ(std::strlen(s.onload_text), 4095u);
  ASSERT_NE(s.image_url_directory, nullptr);
  EXPECT_EQ(std::string(s.image_url_directory).substr(0, 12), "file:///C:/d");
  EXPECT_EQ(std::strlen(s.image_url_directory), 4095u + 8u);
  // Font names have a much smaller limit than other texts, so 500 characters end at 31.
  EXPECT_EQ(std::strlen(s.symbol_font_family), 31u);
  // This key stands behind all the long values. Finding it, and the "Font2=" after it, shows that
  // a cut value does not end the search.
  EXPECT_NE(s.option_flags1 & kOptStandardFontTags, 0u);
  EXPECT_EQ(s.font_size_thresholds[1], 11);
  // The same in the exported form, with no doctype and no option text at all.
  render_info* ri = NewContext();
  // A null doctype is taken as HTML 4.01 and null option text as an empty one, so the results
  // match the defaults of an empty HTML run.
  session->PreprocessXMLProperties(ri, 0, 0, nullptr, nullptr, 0, 0, nullptr);
  EXPECT_EQ(ri->settings.output_kind, kOutputHtml401);
  EXPECT_EQ(ri->settings.flush_size, 16351u);
}

}  // namespace

namespace {

// Every key that fills a text: the value lands in its own field, and plain output reads none of them.
TEST_F(ConvOptsTest, EveryTextKeyFillsItsField) {
  using Get = std::function<const char*(const rendersettings_info&)>;
  // One text key with the options that make it readable and the field in which its value must
  // appear.
  struct Case {
    const char* key;
    const char* enable;
    const char* value;
    const char* stored;
    Get get;
  };
  // Values differ between neighbouring keys, such as c0 to c5 for the six colours, so a value that
  // lands in the wrong slot is noticed. The chained links name their predecessors in enable,
  // because otherwise they would not be read.
  const Case cases[] = {
      {"CSSCaptionNoSelBackgroundColor=", "TabbedTablesInCSS=Yes", "c0", "c0", [](auto& s) { return s.css_colors[0]; }},
      {"CSSCaptionSelBackgroundColor=", "TabbedTablesInCSS=Yes", "c1", "c1", [](auto& s) { return s.css_colors[1]; }},
      {"CSSTabNoSelBackgroundColor=", "TabbedTablesInCSS=Yes", "c2", "c2", [](auto& s) { return s.css_colors[2]; }},
      {"CSSTabNoSelTextColor=", "TabbedTablesInCSS=Yes", "c3", "c3", [](auto& s) { return s.css_colors[3]; }},
      {"CSSTabSelBackgroundColor=", "TabbedTablesInCSS=Yes", "c4", "c4", [](auto& s) { return s.css_colors[4]; }},
      {"CSSTabSelTextColor=", "TabbedTablesInCSS=Yes", "c5", "c5", [](auto& s) { return s.css_colors[5]; }},
      {"IncludeCSSLink3=", "IncludeCSSLink=a IncludeCSSLink2=b", "l3", "l3", [](auto& s) { return s.css_links[2]; }},
      {"IncludeCSSLink4=", "IncludeCSSLink=a IncludeCSSLink2=b IncludeCSSLink3=c", "l4", "l4",
       [](auto& s) { return s.css_links[3]; }},
      {"IncludeJavaScript4=", "IncludeJavaScript=a IncludeJavaScript2=b IncludeJavaScript3=c", "j4", "j4",
       [](auto& s) { return s.script_links[3]; }},
      {"CSSBulletGraphic=", "", "b0", "b0", [](auto& s) { return s.bullet_graphics[0]; }},
      {"CSSCircleBulletGraphic=", "", "b1", "b1", [](auto& s) { return s.bullet_graphics[1]; }},
      {"CSSSquareBulletGraphic=", "", "b2", "b2", [](auto& s) { return s.bullet_graphics[2]; }},
      {"CSSCheckBulletGraphic=", "", "b3", "b3", [](auto& s) { return s.bullet_graphics[3]; }},
      {"OpenDatabaseString=", "", "o0", "o0", [](auto& s) { return s.open_url_suffixes[0]; }},
      {"OpenViewString=", "", "o1", "o1", [](auto& s) { return s.open_url_suffixes[1]; }},
      {"OpenDocumentString=", "", "o2", "o2", [](auto& s) { return s.open_url_suffixes[2]; }},
      {"OpenImageResourceString=", "", "o3", "o3", [](auto& s) { return s.open_url_suffixes[3]; }},
      {"OpenElementString=", "", "o4", "o4", [](auto& s) { return s.open_url_suffixes[4]; }},
      {"InPlaceAttachmentURLDirectory=", "", "C:\\att\\", "file:///C:/att",
       [](auto& s) { return s.inplace_attachment_url_directory; }},
      {"AttachmentURLDirectory=", "", "/a/", "/a", [](auto& s) { return s.attachment_url_directory; }},
      {"InitialFont1=", "", "F1", "F1", [](auto& s) { return s.face_names[0]; }},
      {"InitialFont2=", "", "F2", "F2", [](auto& s) { return s.face_names[1]; }},
      {"InitialFont4=", "", "F4", "F4", [](auto& s) { return s.face_names[3]; }},
      {"InitialFont5=", "", "F5", "F5", [](auto& s) { return s.face_names[4]; }},
      {"SubstituteFont1=", "", "S1", "S1", [](auto& s) { return s.face_substitutes[0]; }},
      {"SubstituteFont3=", "", "S3", "S3", [](auto& s) { return s.face_substitutes[2]; }},
      {"SubstituteFont4=", "", "S4", "S4", [](auto& s) { return s.face_substitutes[3]; }},
      {"SubstituteFont5=", "", "S5", "S5", [](auto& s) { return s.face_substitutes[4]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string options = std::string(c.enable) + " " + c.key + c.value;
    // The pointer refers to a text held by the context, which the fixture keeps until the end of
    // the test.
    const char* stored = c.get(Run(options)->settings);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, c.stored);
    const char* plain = c.get(Run(options, kPlain)->settings);
    // Null is not required in plain output, since a field may hold a default there. It is enough
    // that the given value did not reach it.
    EXPECT_TRUE(plain == nullptr || std::strcmp(plain, c.stored) != 0);
  }
  // "Font4=" and "Font5=" take 1 to 71.
  const rendersettings_info& s = Run("StandardFontTags=Yes Font4=71 Font5=0")->settings;
  // The highest value this key accepts. The next line shows the lower end: 0 is refused, and slot
  // 4 keeps its default 18.
  EXPECT_EQ(s.font_size_thresholds[3], 71);
  EXPECT_EQ(s.font_size_thresholds[4], 18);
}

// "ImageServer=" names the server of the image database; the embedded store opens every database locally.
TEST_F(ConvOptsTest, ImageServerIsReadWithTheImageDatabase) {
  { testkit::TestDb images("img2.nsf"); }
  // Counted after the TestDb object is gone, so the difference below comes from the option pass
  // alone.
  const uint32_t before = PlatformOpenStoreHandles();
  // The server name contains "=" and "/" itself. The value runs up to the blank, so "O=Org" stays
  // part of it, and "ImageFilePath=" is still found behind it.
  const render_info& r = *Run("ImageHandling=RESOURCE ImageServer=CN=Srv/O=Org ImageFilePath=img2.nsf");
  EXPECT_NE(r.settings.resource_db, NULLHANDLE);
  EXPECT_EQ(PlatformOpenStoreHandles(), before + 1);
  // The database is still open at this point. EndSession closes it by cleaning up the context, so
  // the handle count can be compared with the starting value afterwards.
  EXPECT_EQ(EndSession(), 0u);
  EXPECT_EQ(PlatformOpenStoreHandles(), before);
}

}  // namespace
