// Conversion options: PreprocessXMLProperties, ResetXMLProperties, CleanupXMLProperties and the key table.
#include "render/convopts.h"

#include "session/cssmodel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/store/store.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "render/context.h"
#include "render/renderinfo.h"
#include "richtext/dbaccess.h"
#include "session/charsetnames.h"
#include "session/colors.h"
#include "session/hooks.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

// Turns an option text of "Key=value" entries into the settings of a render run and later releases
// what those settings own. ProcessConversionOptions seeds the settings from the MIME, doctype and
// output file arguments, then walks conversion_option_keys from top to bottom. ReadKey tests the
// entry's condition and applies a general rule or calls the entry's own function. The state struct
// carries facts about the current pass, so an entry sees what earlier entries decided and its
// place in the table matters. Texts are session-pool copies: ResetXMLProperties releases the run
// part, CleanupXMLProperties the settings as well.
struct render_option_state {
  LSXLsiSession* session;
  render_info* ri;
  rendersettings_info* s;
  const char* options;
  int32_t mime;
  int32_t to_file;
  const char* file_name;
  // The lookups share this one buffer, so a text found here must be used or copied before the next
  // key is looked up.
  char* value;                      // the session's first scratch buffer: every value read
  bool vamolinks = false;           // the VamoLinks preset
  // Set by DataFormat. Once true, the remaining format keys are skipped, and so is
  // "ContentTransferEncoding=".
  bool format_chosen = false;       // one of the data formats was Yes
  bool csv = false;
  bool ics = false;
  // Records that the key is present, whatever its value. "OutputToEvent=No" therefore still lets
  // "OutputAllToEvent=" be read, and its flush size of 0 is not replaced by the fallback sizes.
  bool output_to_event_given = false;
  // True from the moment "UseJavaScript=" is reached until that key turns out to be Yes, No or
  // Pseudo. The single script keys that follow it in the table are read only while this holds.
  bool javascript_defers = false;
  bool common_naming_given = false;  // "MD5AsName=", "UNIDAsFolder=" or "UNIDAsPrefix=" decided the file naming
  // False when the key is absent or empty; default_url is used only when this is true.
  bool default_url_given = false;
  char default_url[kScratchSize + 16];  // "DefaultURLDirectory=" in URL form
  // Empty until "ImageServer=" fills it. ImageFilePath uses it to open the image database, so the
  // server key has to stand before the path key in the table.
  char image_server[128];
};

namespace {

constexpr char kLabel[] = "convopts";

// A substring test that ignores case, so one value can name several things, as in "Table,Row". It
// also finds a word inside a longer one: "No" is found in "None".
bool Contains(const char* text, const char* word) { return FindTextNoCase(text, word) != nullptr; }

// A C decimal number (blanks, a sign, digits) as a signed 64-bit value; 0 when there is none.
long long Number(const char* text) {
  // Reading stops at the first character that is not a digit, so "12pt" gives 12 and "abc" gives
  // 0. Callers cannot tell an unreadable number from a real 0.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long v = 0;
  // The limit keeps the sum far from overflow: a digit is added only while v is below
  // 100,000,000,000. For "1234567890123" the first twelve digits give 123456789012, and the
  // thirteenth is passed over.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 100000000000LL) v = v * 10 + (*p - '0');
  return negative ? -v : v;
}

// Copies text into a fixed field of size bytes, cut to fit.
void CopyCut(char* field, size_t size, const char* text, size_t keep) {
  // Two limits apply: at most keep characters are taken from text, and at most size - 1 fit the
  // field. A keep shorter than the text copies just its beginning, which BasePathname uses to cut
  // a path at its folder. size must not be 0, and the two buffers must not overlap.
  size_t n = strnlen(text, keep);
  if (n >= size) n = size - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Maps the word number of a table entry to a flag word: 1 to 7 are the option words, 8 is the
// export word. Any other number gives null, and ReadKey uses the result without a test, so entries
// with the kYesNo or kNoSets rule need a number from 1 to 8.
uint32_t* Word(rendersettings_info* s, uint8_t word) {
  switch (word) {
    case 1: return &s->option_flags1;
    case 2: return &s->option_flags2;
    case 3: return &s->option_flags3;
    case 4: return &s->option_flags4;
    case 5: return &s->option_flags5;
    case 6: return &s->option_flags6;
    case 7: return &s->option_flags7;
    case 8: return &s->export_flags;
    default: return nullptr;
  }
}

// The offset comes from SET_FIELD or SET_ARRAY in the key table. The cast checks nothing, so an
// entry that uses this must name a char* field.
char** TextField(rendersettings_info* s, uint16_t offset) {
  return reinterpret_cast<char**>(reinterpret_cast<uint8_t*>(s) + offset);
}
// The counterpart of TextField for 32-bit switches, used by the two switch rules and by kOwn
// entries that have no function.
uint32_t* SwitchField(rendersettings_info* s, uint16_t offset) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s) + offset);
}

// Reading the option text: present (an empty value counts) with the value in the first scratch buffer.
bool Read(render_option_state& st, const char* key) { return GetPropertyString(st.options, key, st.value) != 0; }
// For keys where "Key=" with nothing after it should count as absent. Handlers for which an empty
// value has a meaning of its own, such as LinkUrlDirectory, call Read instead.
bool ReadNonEmpty(render_option_state& st, const char* key) { return Read(st, key) && st.value[0] != '\0'; }
int YesNo(render_option_state& st, const char* key, int defaultValue) {
  return GetPropertyYesNo(st.options, key, st.value, defaultValue);
}
// Yes sets, No clears, anything else leaves.
void FlagYesNo(render_option_state& st, const char* key, uint32_t* word, uint32_t bit) {
  *word = SetFlagFromPropertyYesNo(st.options, key, st.value, bit, *word);
}

// Replaces a text field by a session-pool copy of text (an empty text gives the shared empty text); the old
// copy is freed. false when the copy failed (the field is then null).
bool SetText(render_option_state& st, char** field, const char* text) {
  // The old copy goes first, so text must not point into the field that is being replaced. The
  // callers pass the scratch buffer or a local array.
  if (*field != nullptr) TrackedFree(st.session, __LINE__, kLabel, *field);
  *field = TrackedStrDup(st.session, __LINE__, kLabel, text, 0);
  return *field != nullptr;
}
// Setting the field to null makes a second release of the same field do nothing, and lets the
// kPreviousText condition see it as not given.
void FreeText(LSXLsiSession* session, char** field) {
  if (*field != nullptr) TrackedFree(session, __LINE__, kLabel, *field);
  *field = nullptr;
}

// Unlike FlagYesNo this writes the bits in both cases: when on is false they are cleared, not left
// as they were.
void Set(uint32_t* word, uint32_t bits, bool on) { *word = on ? (*word | bits) : (*word & ~bits); }

bool JsonOrFormula(const rendersettings_info* s) { return (s->export_flags & (kExportJSON | kExportFormulaLanguage)) != 0; }
// MaxLineLength and NewlineOnParagraph treat both encodings alike, because MIME limits their
// encoded lines to 76 characters.
bool QpOrBase64(const rendersettings_info* s) {
  return (s->export_flags & (kExportQuotedPrintable | kExportBase64)) != 0;
}

// One trailing back slash (and with alsoSlash a forward slash) removed.
void DropTrailingSeparator(char* text, bool alsoSlash) {
  // Removes a single character: a text ending in two back slashes keeps one of them. A text that
  // is just a separator becomes empty, so callers that cannot use an empty text test again
  // afterwards.
  size_t n = std::strlen(text);
  if (n > 0 && (text[n - 1] == '\\' || (alsoSlash && text[n - 1] == '/'))) text[n - 1] = '\0';
}

// ---------------------------------------------------------------------------------------------------------------
// Rules of their own, in reading order
// ---------------------------------------------------------------------------------------------------------------

NotesStatus VamoLinksPreset(render_option_state& st, const conversion_option_key&) {
  // Being the first entry of the table, this lays down the defaults that later keys then change
  // bit by bit; placed further down it would overwrite their results. Bits that it does not touch
  // keep the value they had when the pass began.
  rendersettings_info* s = st.s;
  st.vamolinks = YesNo(st, "VamoLinks=", 0) != 0;
  // both presets
  s->option_flags1 &= ~kOptStandardFontTags;
  s->option_flags2 &= ~(kOptDoclinksRelative | kOptDisableDoclinks);
  s->tab_width = 3;
  // The three force switches are read later with their current value as the default, so what is
  // set here stands unless "SuppressFonts=" or the force keys themselves change it.
  s->force_font_size = 1;
  s->force_font_face = 1;
  s->option_flags1 |= kOptForceParagraphs | kOptFragment | kOptPreserveSpaces | kOptCSSBorders;
  s->option_flags2 |= kOptMoveStylesInline;
  s->option_flags3 |= kOptFillEmptyTableCells;
  s->option_flags4 |= kOptAllowEmptyDivs;
  s->option_flags5 |= kOptVamoLinksSections | kOptVamoLinksTabs;
  // Exactly one of the branches runs, so after this entry either the standard mode bit or the
  // VamoLinks mode bit has been set. Css3 relies on that for its default.
  if (!st.vamolinks) {
    s->force_font_color = 1;
    s->option_flags2 |= kOptStandardMode;
    s->option_flags6 |= kOptConsolidatePABIDS | kOptExpandAll;
    s->option_flags5 |= kOptRestoreCSSRefs | kOptAttachmentLinks;
  } else {
    // These two bits may still be on from an earlier pass over the same settings. Their own keys,
    // "HybridFontTags=" and "UseAttachCaption=", come later and can set them again.
    s->option_flags4 &= ~kOptHybridFontTags;
    s->option_flags6 &= ~kOptUseAttachCaption;
    s->option_flags1 |= kOptWAICompliant;
    s->option_flags2 |= kOptRespectHiddenFormulas;
    s->option_flags5 |= kOptVamoLinksMode | kOptVamoLinksListStyle;
  }
  // A string literal, so there is nothing to free. UseXMLEntities replaces it with the numeric
  // form.
  st.ri->run.nbsp_text = "&nbsp;";
  return NOERROR;
}

NotesStatus ProcName(render_option_state& st, const conversion_option_key& k) {
  // Uses the third scratch buffer instead of the shared value buffer. The comparison looks at the
  // first four characters and minds case: "HTTPX" would match, "http" would not.
  char* name = st.session->scratch3;
  if (GetPropertyString(st.options, k.key, name) && std::strncmp(name, "HTTP", 4) == 0)
    st.s->option_flags5 |= kOptWebServerTask;
  return NOERROR;
}

NotesStatus Generation(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  const bool given = Read(st, k.key);
  // When the key is given, any value other than "Fragment" clears the bit. When it is absent the
  // bit stays as the preset or MIME mode left it, and the preset sets it.
  if (given) Set(&s->option_flags1, kOptFragment, EqualsNoCase(st.value, "Fragment"));
  // A fragment needs its styles inline and cannot be sparse as well. With "Generation=Sparse" the
  // line above has just cleared the fragment bit, so the second branch is reached and sets the
  // sparse bit.
  if (s->option_flags1 & kOptFragment) {
    s->option_flags2 |= kOptMoveStylesInline;
    s->option_flags1 &= ~kOptSparse;
  } else if (given && EqualsNoCase(st.value, "Sparse")) {
    s->option_flags1 |= kOptSparse;
  }
  return NOERROR;
}

// "FormulaLanguage=", "CSV=", "JSON=", "XML=", "ICS=": the first that is Yes chooses the data format.
NotesStatus DataFormat(render_option_state& st, const conversion_option_key& k) {
  // A No, or no value at all, leaves the choice open for the next format key. With "CSV=Yes" and
  // "JSON=Yes" the CSV entry stands earlier in the table, so CSV wins and JSON is not looked at.
  if (YesNo(st, k.key, 0) == 0) return NOERROR;
  rendersettings_info* s = st.s;
  st.format_chosen = true;
  s->export_flags |= k.bit;
  if (k.bit == kExportCSV) st.csv = true;
  if (k.bit == kExportICS) {
    st.ics = true;
    // In this pass no other format can have been chosen yet, so what is cleared here are bits that
    // the settings already had when the pass began.
    s->export_flags &= ~(kExportCSV | kExportJSON | kExportFormulaLanguage);
    // Raises a small limit but keeps a larger one. "DataImages=", which is read later and only for
    // HTML, can still change it.
    if (s->data_image_limit < 2048) s->data_image_limit = 2048;
  }
  // XML counts as a chosen format but not as a data export.
  if (k.bit != kExportXML) s->data_export = 1;
  return NOERROR;
}

NotesStatus CsvFieldSizeLimit(render_option_state& st, const conversion_option_key& k) {
  // The limit is on unless the key says No, and OutputToEvent uses the bit to cap the flush size
  // of CSV output. The table has this entry right after "CSV=" because it is read only when CSV
  // was chosen.
  Set(&st.s->export_flags, kExportCSVFieldSizeLimit, YesNo(st, k.key, 1) != 0);
  return NOERROR;
}

NotesStatus IcsImages(render_option_state& st, const conversion_option_key& k) {
  // The bit has the opposite sense of the key, so only a No has anything to record.
  if (YesNo(st, k.key, 1) == 0) st.s->export_flags |= kExportNoICSImages;
  return NOERROR;
}

NotesStatus ContentTransferEncoding(render_option_state& st, const conversion_option_key& k) {
  uint32_t& f = st.s->export_flags;
  // Both bits are cleared first, so an absent key or an unknown encoding such as "8bit" ends with
  // neither. The line length and paragraph keys test these bits and have to stay below this entry
  // in the table.
  f &= ~(kExportQuotedPrintable | kExportBase64);
  if (Read(st, k.key)) {
    if (EqualsNoCase(st.value, "quoted-printable")) f |= kExportQuotedPrintable;
    else if (EqualsNoCase(st.value, "base64")) f |= kExportBase64;
  }
  return NOERROR;
}

NotesStatus AttachedFileNewline(render_option_state& st, const conversion_option_key& k) {
  st.s->export_flags =
      SetFlagFromPropertyValue(st.options, k.key, st.value, kExportAttachedFileNewlineNL, st.s->export_flags, "NL", nullptr);
  return NOERROR;
}

NotesStatus CurlyBraces(render_option_state& st, const conversion_option_key& k) {
  const bool yes = Read(st, k.key) && EqualsNoCase(st.value, "YES");
  // Both fields take string literals, which is why OwnedSettingsTexts does not list them; a pool
  // copy stored here would not be freed.
  st.s->style_open_text = yes ? "{" : "";
  st.s->style_close_text = yes ? "}" : "";
  return NOERROR;
}

NotesStatus MaxLineLength(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  char word[kPropertyShortLimit + 1];
  if (GetPropertyValue(st.options, k.key, word, kPropertyShortLimit)) {
    // Only the word "zero" turns the limit off. The figure 0 goes through the other branch and,
    // like any number below 20 or an unreadable one, gives 72.
    if (EqualsNoCase(word, "zero")) {
      s->line_length = 0;
    } else {
      const long long n = Number(word);
      s->line_length = n < 20 ? 72 : static_cast<uint16_t>(n);
    }
  } else if (!st.mime) {
    // Without the key, lines are unlimited outside MIME mode. In MIME mode the length is 512, or
    // 72 when one of the two encodings is on, which stays inside their 76 characters.
    s->line_length = 0;
  } else {
    s->line_length = QpOrBase64(s) ? 72 : 512;
  }
  return NOERROR;
}

NotesStatus NewlineOnParagraph(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  // With either encoding the key itself is not consulted. The cap works on what MaxLineLength has
  // just stored: "MaxLineLength=200" ends as 76, while a length of 0 stays 0.
  if (QpOrBase64(s)) {
    if (s->line_length > 76) s->line_length = 76;
    st.ri->run.newline_on_paragraph = 1;
  } else if (s->output_kind == kOutputPlain) {
    st.ri->run.newline_on_paragraph = 1;
  } else {
    st.ri->run.newline_on_paragraph = static_cast<uint32_t>(YesNo(st, k.key, 0));
  }
  return NOERROR;
}

NotesStatus CharsetNum(render_option_state& st, const conversion_option_key& k) {
  char word[kPropertyShortLimit + 1];
  // Stands as the result when neither key is present. "Charset=" is looked up only if
  // "CharsetNum=" is absent: "CharsetNum=0" gives 32 even when a charset name is given too.
  st.s->output_csid = 32;
  if (GetPropertyValue(st.options, k.key, word, kPropertyShortLimit)) {
    const uint16_t n = static_cast<uint16_t>(Number(word));
    st.s->output_csid = n == 0 ? 32 : n;
  } else if (Read(st, "Charset=")) {
    st.s->output_csid = CharsetIdOfName(st.value, 32);
  }
  return NOERROR;
}

NotesStatus Charset(render_option_state&, const conversion_option_key&) {
  return NOERROR;  // read with "CharsetNum=", only when that key is absent
}

NotesStatus AddNewlines(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  if (Read(st, k.key)) {
    if (EqualsNoCase(st.value, "Yes") || EqualsNoCase(st.value, "NL")) {
      s->option_flags1 |= kOptAddNewlinesNL;
      // Adding newlines needs a length to break at, so an unlimited line gets 72. A length set by
      // "MaxLineLength=" is kept.
      if (s->line_length == 0) s->line_length = 72;
    } else if (EqualsNoCase(st.value, "CRLF")) {
      s->option_flags1 |= kOptAddNewlinesCRLF;
      if (s->line_length == 0) s->line_length = 72;
    } else if (EqualsNoCase(st.value, "No")) {
      s->option_flags1 &= ~(kOptAddNewlinesNL | kOptAddNewlinesCRLF);
      // No also drops the line length, even one that "MaxLineLength=" set just before: 100 becomes
      // 0 here.
      s->line_length = 0;
    }
  }
  // MIME mode and quoted-printable override the key, whatever it said. The line length chosen
  // above stays in force.
  if (st.mime || (s->export_flags & kExportQuotedPrintable))
    s->option_flags1 &= ~(kOptAddNewlinesNL | kOptAddNewlinesCRLF);
  return NOERROR;
}

NotesStatus OutputToEvent(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  const bool csv = (s->export_flags & kExportCSV) != 0;
  // Plain output gets a flush size even without the key, so the fallback at the end concerns HTML
  // and XHTML. MIME mode is tested first and takes the smallest of these sizes, 8192.
  if (s->output_kind == kOutputPlain) {
    if (st.mime) s->flush_size = 8192;
    else if (JsonOrFormula(s)) s->flush_size = 16351;
    else if (csv) s->flush_size = 32667;
    else s->flush_size = 64894;
  }
  if (Read(st, k.key)) {
    // Set before the value is examined, because an empty value counts as given too: it is read as
    // the number 0.
    st.output_to_event_given = true;
    if (EqualsNoCase(st.value, "Yes")) {
      s->flush_size = 8192;
      s->option_flags1 |= kOptOutputToEvent;
    } else if (EqualsNoCase(st.value, "No")) {
      // A size of 0 would normally bring in the fallback below; output_to_event_given keeps it
      // from doing so, and the 0 stands.
      s->flush_size = 0;
    } else {
      char word[kPropertyShortLimit + 1];
      // The number is taken from at most kPropertyShortLimit characters, the same limit that
      // GetPropertyValue gets for the other numeric keys.
      CopyCut(word, sizeof word, st.value, kPropertyShortLimit);
      // taken as an unsigned 32-bit number: -5 is a very large one
      const uint32_t n = static_cast<uint32_t>(static_cast<unsigned long long>(Number(word)));
      s->option_flags1 |= kOptOutputToEvent;
      // Numbers from 1 to 79 are raised to 80, so 50 gives 80. JSON and formula output ignore
      // larger numbers and take 16351. CSV with the field size limit is capped at 32667, the rest
      // at 64382: 100000 gives 64382 for HTML. The number 0 passes through as 0.
      if (n > 0 && n < 80) s->flush_size = 80;
      else if (JsonOrFormula(s)) s->flush_size = 16351;
      else if (csv && (s->export_flags & kExportCSVFieldSizeLimit)) s->flush_size = n < 32667 ? n : 32667;
      else s->flush_size = n < 64382 ? n : 64382;
    }
  }
  // Applies when the key is absent and no size has been set. A size other than 0 that the settings
  // already hold is kept.
  if (s->flush_size == 0 && !st.output_to_event_given) {
    if (JsonOrFormula(s)) s->flush_size = 16351;
    else if (csv) s->flush_size = 32667;
    else s->flush_size = st.mime ? 8192 : 16351;
  }
  return NOERROR;
}

NotesStatus BasePathname(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  // A key that is present decides, even when empty: the base path is then empty and the output
  // file's folder is not used. ImageDirectory and AttachmentDirectory fall back on this path, so
  // it has to be known before them.
  if (Read(st, k.key)) {
    CopyCut(s->base_path, sizeof s->base_path, st.value, kRenderBasePathSize - 1);
    return NOERROR;
  }
  s->base_path[0] = '\0';
  if (st.file_name == nullptr || st.file_name[0] == '\0') return NOERROR;
  // Ends up at the last separator of either kind, as both slashes may occur in one name.
  const char* cut = nullptr;
  for (const char* p = st.file_name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  // A name without a folder is a file of the working folder: that folder is the base path (the name itself would
  // make the folder of its pictures and attachments take the output's own name).
  if (cut == nullptr) {
    CopyCut(s->base_path, sizeof s->base_path, ".", 1);
    return NOERROR;
  }
  // Copies the characters before the last separator and leaves the separator out:
  // "out/pages/a.htm" gives "out/pages". A name like "/a.htm" has nothing before it and gives an
  // empty path.
  CopyCut(s->base_path, sizeof s->base_path, st.file_name, static_cast<size_t>(cut - st.file_name));
  return NOERROR;
}

NotesStatus UseJavaScript(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  // Assumed until a known value is found. An absent key and an unknown value both leave it true,
  // so the single keys after this one decide for themselves.
  st.javascript_defers = true;
  if (!Read(st, k.key)) return NOERROR;
  const bool yes = EqualsNoCase(st.value, "Yes");
  const bool pseudo = EqualsNoCase(st.value, "Pseudo");
  if (EqualsNoCase(st.value, "No")) {
    s->option_flags2 &= ~(kOptSectionsInCSS | kOptTabbedTablesInCSS);
    s->option_flags5 &= ~(kOptCaptionTablesInCSS | kOptOnClickTablesInCSS);
    s->option_flags6 &= ~kOptPseudoJavaScript;
  } else if (yes || pseudo) {
    s->option_flags2 |= kOptSectionsInCSS | kOptTabbedTablesInCSS;
    s->option_flags5 |= kOptCaptionTablesInCSS | kOptOnClickTablesInCSS;
    // Yes and Pseudo turn on the same four table and section bits and differ only here, so Yes
    // also clears a pseudo bit that was already on.
    Set(&s->option_flags6, kOptPseudoJavaScript, pseudo);
  } else {
    return NOERROR;
  }
  st.javascript_defers = false;
  return NOERROR;
}

NotesStatus PseudoJavaScript(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  // "Pseudo" is accepted as another way to say Yes, matching the value that "UseJavaScript="
  // takes. Other values leave the bit alone.
  if (EqualsNoCase(st.value, "Yes") || EqualsNoCase(st.value, "Pseudo")) st.s->option_flags6 |= kOptPseudoJavaScript;
  else if (EqualsNoCase(st.value, "No")) st.s->option_flags6 &= ~kOptPseudoJavaScript;
  return NOERROR;
}

// The first CSS colour key: the six colours are cleared, then read while `TabbedTablesInCSS` is on.
NotesStatus FirstCssColor(render_option_state& st, const conversion_option_key& k) {
  // The five colour keys that follow write their own slot only when they are given. Emptying all
  // six here removes colours of an earlier pass; moved below those keys, it would wipe what they
  // had just read.
  for (char*& c : st.s->css_colors) FreeText(st.session, &c);
  if ((st.s->option_flags2 & kOptTabbedTablesInCSS) && ReadNonEmpty(st, k.key) &&
      !SetText(st, &st.s->css_colors[0], st.value))
    return ERR_MEMORY;
  return NOERROR;
}

NotesStatus AutoTag(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  uint32_t& f = st.s->option_flags4;
  // The words are searched anywhere in the value and can be combined: "Row,Cell" sets two bits.
  // Bits are only added here, so a value like "none" does not clear one that is already on.
  if (Contains(st.value, "All")) {
    f |= kOptAutoTagTable | kOptAutoTagRow | kOptAutoTagCell;
    return NOERROR;
  }
  if (Contains(st.value, "Table")) f |= kOptAutoTagTable;
  if (Contains(st.value, "Row")) f |= kOptAutoTagRow;
  if (Contains(st.value, "Cell")) f |= kOptAutoTagCell;
  return NOERROR;
}

NotesStatus AutoClass(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  uint32_t& f = st.s->option_flags4;
  if (Contains(st.value, "All")) {
    // "All" covers table, row and column. The section bit is not part of it and is reached only
    // through a value without "All".
    f |= kOptAutoClassTable | kOptAutoClassRow | kOptAutoClassColumn;
    return NOERROR;
  }
  if (Contains(st.value, "Table")) f |= kOptAutoClassTable;
  if (Contains(st.value, "Row")) f |= kOptAutoClassRow;
  if (Contains(st.value, "Column")) f |= kOptAutoClassColumn;
  if (Contains(st.value, "Section")) f |= kOptAutoClassSection;
  return NOERROR;
}

NotesStatus AllowEmptyDivs(render_option_state& st, const conversion_option_key& k) {
  // On before the key is read, so only an explicit No turns it off. Clearing the relative indents
  // bit gives "RelativeIndents=", the next entry, a start from off.
  st.s->option_flags4 |= kOptAllowEmptyDivs;
  st.s->option_flags4 &= ~kOptRelativeIndents;
  FlagYesNo(st, k.key, &st.s->option_flags4, kOptAllowEmptyDivs);
  return NOERROR;
}

NotesStatus LocalSymbols(render_option_state& st, const conversion_option_key& k) {
  // Local symbols default to on when a file is written outside MIME mode. ImageDirectory may still
  // switch them on later.
  st.s->local_symbols = static_cast<uint32_t>(YesNo(st, k.key, st.to_file && !st.mime ? 1 : 0));
  return NOERROR;
}

NotesStatus UseXMLEntities(render_option_state& st, const conversion_option_key& k) {
  FlagYesNo(st, k.key, &st.s->option_flags3, kOptUseXMLEntities);
  // XML itself does not define the entity nbsp, so the numeric reference is used. The test is on
  // the bit and not on the key, so a bit that was already on has the same effect.
  if (st.s->option_flags3 & kOptUseXMLEntities) st.ri->run.nbsp_text = "&#160;";
  return NOERROR;
}

NotesStatus ReplaceWingdings(render_option_state& st, const conversion_option_key& k) {
  // Set first so that an absent key means on; the call below can only confirm or clear it.
  st.s->option_flags6 |= kOptReplaceWingdings;
  FlagYesNo(st, k.key, &st.s->option_flags6, kOptReplaceWingdings);
  return NOERROR;
}

NotesStatus UseAttachCaption(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  uint32_t& f = st.s->option_flags6;
  // "No" is looked for anywhere in the value, so "None" switches the caption off too. Any other
  // text switches it on, and "Fig" inside it adds the second bit.
  if (Contains(st.value, "No")) {
    f &= ~(kOptUseAttachCaption | kOptUseAttachCaptionFig);
  } else {
    f |= kOptUseAttachCaption;
    Set(&f, kOptUseAttachCaptionFig, Contains(st.value, "Fig"));
  }
  return NOERROR;
}

NotesStatus PreserveTabs(render_option_state& st, const conversion_option_key& k) {
  char word[kPropertyShortLimit + 1];
  if (!GetPropertyValue(st.options, k.key, word, kPropertyShortLimit)) return NOERROR;
  if (EqualsNoCase(word, "Yes")) {
    st.s->tab_width = 3;
  } else if (EqualsNoCase(word, "No")) {
    st.s->tab_width = 0;
  } else {
    // The number becomes 16 bits wide before the cap is applied: 200 gives 80, and -1 turns into
    // 65535 and so gives 80 as well. Text without digits gives 0, the same as No.
    const uint16_t n = static_cast<uint16_t>(Number(word));
    st.s->tab_width = n > 80 ? 80 : n;
  }
  return NOERROR;
}

NotesStatus RaiseLinkEvent(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  // The start of the value decides here, so one value selects documents, URLs or, with "All",
  // both. Bits are only added; a No leaves them as they are.
  const bool all = StartsNoCase(st.value, "All");
  if (all || StartsNoCase(st.value, "Doc")) st.s->option_flags1 |= kOptRaiseDocLinkEvent;
  if (all || StartsNoCase(st.value, "URL")) st.s->option_flags1 |= kOptRaiseUrlEvent;
  return NOERROR;
}

NotesStatus RaiseNamesEvent(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  const bool all = StartsNoCase(st.value, "All");
  // Here the words may stand anywhere, so "Images,Files" selects both kinds, unlike in
  // RaiseLinkEvent. "Im" is enough to match any spelling that contains it.
  if (all || Contains(st.value, "Im")) st.s->option_flags7 |= kOptRaiseImageNamesEvent;
  if (all || Contains(st.value, "File") || Contains(st.value, "Att")) st.s->option_flags7 |= kOptRaiseFileNamesEvent;
  return NOERROR;
}

NotesStatus Css3(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  static constexpr uint16_t kThresholds[6] = {8, 10, 12, 14, 18, 24};
  // The thresholds are put back to their defaults even when the key is absent. "Font1=" to
  // "Font6=" stand later in the table and change single values; moved above this entry they would
  // be lost.
  std::memcpy(s->font_size_thresholds, kThresholds, sizeof kThresholds);
  // VamoLinksPreset has set one of the two bits, so all five features are on unless the key says
  // otherwise.
  if ((s->option_flags5 & kOptVamoLinksMode) || (s->option_flags2 & kOptStandardMode)) s->css3_features = 0x1F;
  if (!Read(st, k.key)) return NOERROR;
  if (EqualsNoCase(st.value, "all") || EqualsNoCase(st.value, "yes")) {
    s->css3_features = 0x1F;
  } else if (EqualsNoCase(st.value, "no")) {
    s->css3_features = 0;
  } else {
    // A list replaces the default and does not add to it: "rgba,radius" gives 0x1 | 0x8 = 0x9, and
    // a list without a known word gives 0.
    uint16_t bits = 0;
    if (Contains(st.value, "rgba")) bits |= 0x1;
    if (Contains(st.value, "text")) bits |= 0x2;
    if (Contains(st.value, "box")) bits |= 0x4;
    if (Contains(st.value, "radius")) bits |= 0x8;
    if (Contains(st.value, "gradient")) bits |= 0x10;
    s->css3_features = bits;
  }
  return NOERROR;
}

NotesStatus SuppressFonts(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  uint32_t& f = s->option_flags3;
  if (Read(st, k.key)) {
    if (EqualsNoCase(st.value, "all")) {
      f |= kOptSuppressFontFace | kOptSuppressFontSize | kOptSuppressFontAttr | kOptSuppressFontColor;
    } else {
      if (Contains(st.value, "face")) f |= kOptSuppressFontFace;
      if (Contains(st.value, "attr")) f |= kOptSuppressFontAttr;
      // Both spellings are tested because neither contains the other.
      if (Contains(st.value, "color") || Contains(st.value, "colour")) f |= kOptSuppressFontColor;
      if (Contains(st.value, "size")) f |= kOptSuppressFontSize;
    }
  }
  // A font trait that is suppressed must not be forced at the same time. The force keys come later
  // in the table with the current value as their default, so an explicit Yes there turns the
  // switch on again.
  if (f & kOptSuppressFontSize) s->force_font_size = 0;
  if (f & kOptSuppressFontFace) s->force_font_face = 0;
  if (f & kOptSuppressFontColor) s->force_font_color = 0;
  return NOERROR;
}

NotesStatus FormulaTrue(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  // The lowest bit marks that the key was given: "none" stores 1, whereas an absent key leaves the
  // field untouched. "new,load" gives 0x1 | 0x2 | 0x4 = 0x7.
  uint32_t w = 1;
  if (EqualsNoCase(st.value, "all")) {
    w |= 0xBF;
  } else if (!EqualsNoCase(st.value, "none")) {
    if (Contains(st.value, "new")) w |= 0x2;
    if (Contains(st.value, "load")) w |= 0x4;
    if (Contains(st.value, "calc") || Contains(st.value, "comput")) w |= 0x8;
    if (Contains(st.value, "mail")) w |= 0x10;
    if (Contains(st.value, "save")) w |= 0x20;
    if (Contains(st.value, "edit")) w |= 0x30;
    if (Contains(st.value, "this")) w |= 0x80;
  }
  st.s->formula_true_flags = w;
  return NOERROR;
}

NotesStatus SparseTable(render_option_state& st, const conversion_option_key& k) {
  // "Width" includes the plain sparse bit, so "SparseTable=Width" needs no Yes beside it. Any
  // other value is handled as Yes or No for the plain bit.
  if (Read(st, k.key) && EqualsNoCase(st.value, "Width")) {
    st.s->option_flags4 |= kOptSparseTable | kOptSparseTableWidth;
    return NOERROR;
  }
  FlagYesNo(st, k.key, &st.s->option_flags4, kOptSparseTable);
  return NOERROR;
}

// "Font1=" to "Font6=": 1 to 71 (the sixth 1 to 72), others are ignored.
NotesStatus FontThreshold(render_option_state& st, const conversion_option_key& k) {
  char word[kPropertyShortLimit + 1];
  if (!GetPropertyValue(st.options, k.key, word, kPropertyShortLimit)) return NOERROR;
  // The key name carries the index: the character after "Font" is '1' to '6', giving 0 to 5.
  // "Font3=13" therefore sets the third threshold. This function must not be attached to a key
  // whose fifth character is not such a digit.
  const int which = k.key[4] - '1';
  const long long n = Number(word);
  if (n >= 1 && n <= (which == 5 ? 72 : 71)) st.s->font_size_thresholds[which] = static_cast<uint16_t>(n);
  return NOERROR;
}

NotesStatus ForceDirection(render_option_state& st, const conversion_option_key& k) {
  // The current value serves as the default. It lives in the run part, so it lasts until
  // ResetXMLProperties gives the run its starting values again.
  st.ri->run.direction_set = static_cast<uint32_t>(YesNo(st, k.key, st.ri->run.direction_set != 0));
  return NOERROR;
}

// Face names: the defaults, then "InitialFont1=" to "InitialFont5=", "SubstituteFont1=" to "SubstituteFont5=" and
// "SymbolFont=", read through the session's second scratch buffer.
void FaceNameDefaults(render_option_state& st) {
  rendersettings_info* s = st.s;
  static constexpr const char* kNames[kRenderFaces] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                                       "Default MultiLingual", "Default User Interface"};
  // Four faces have an entry in notes.ini. The fifth has none and gets its fixed family after the
  // loop.
  static constexpr const char* kIni[4] = {"StaticFont1", "StaticFont0", "StaticFont4", "StaticFont2"};
  static constexpr const char* kFamilies[4] = {"sans-serif", "serif", "monospace", "sans-serif"};
  for (int i = 0; i < kRenderFaces; ++i) CopyCut(s->face_names[i], kRenderFaceNameSize, kNames[i], 31);
  for (int i = 0; i < 4; ++i) {
    char ini[65] = {};
    if (NotesIniGetText(kIni[i], ini, sizeof ini) > 0 && ini[0] != '\0') {
      // Only the part before the first '|' is the face name; the rest of the entry is dropped. The
      // name is then held to 32 characters so that it fits the format below.
      if (char* bar = std::strchr(ini, '|')) *bar = '\0';
      ini[32] = '\0';
      // The generic family goes behind the face as a fallback: an entry "Arial|10" for the first
      // face gives "Arial,sans-serif". The precision of 12 is enough for the longest family here,
      // which has 10 letters.
      std::snprintf(s->face_substitutes[i], kRenderFaceFamilySize, "%.32s,%.12s", ini, kFamilies[i]);
    } else {
      CopyCut(s->face_substitutes[i], kRenderFaceFamilySize, kFamilies[i], 63);
    }
  }
  CopyCut(s->face_substitutes[4], kRenderFaceFamilySize, "sans-serif", 63);
  CopyCut(s->symbol_font_family, kRenderFaceFamilySize, "Courier New,monospace", 63);
}

NotesStatus FaceName(render_option_state& st, const conversion_option_key& k) {
  const bool initial = StartsNoCase(k.key, "InitialFont");
  // "InitialFont1=" is the first face key in the table, so the defaults are written when it is
  // reached, whether or not it is given. Any face key placed before it would have its value
  // overwritten.
  if (initial && k.key[11] == '1') FaceNameDefaults(st);
  char* value = st.session->scratch2;
  if (!GetPropertyString(st.options, k.key, value)) return NOERROR;
  if (initial) {
    // Position 11 is the character after "InitialFont"; '1' to '5' become the index 0 to 4.
    // Position 14 does the same for "SubstituteFont" below.
    const int i = k.key[11] - '1';
    CopyCut(st.s->face_names[i], kRenderFaceNameSize, value, 31);
  } else if (StartsNoCase(k.key, "SubstituteFont")) {
    const int i = k.key[14] - '1';
    // The value replaces the whole default, including the generic family behind the comma. A
    // caller who wants a fallback family has to write it into the value, within 31 characters.
    CopyCut(st.s->face_substitutes[i], kRenderFaceFamilySize, value, 31);
  } else {
    CopyCut(st.s->symbol_font_family, kRenderFaceFamilySize, value, 31);
  }
  return NOERROR;
}

NotesStatus IconFont(render_option_state& st, const conversion_option_key& k) {
  if (ReadNonEmpty(st, k.key)) {
    CopyCut(st.s->icon_font, kRenderIconFontSize, st.value, 63);
    return NOERROR;
  }
  // Reached when the key is absent or empty. If notes.ini has no entry either, the field keeps
  // what it holds.
  char ini[64] = {};
  if (NotesIniGetText("DrovantixIconFont", ini, sizeof ini) > 0 && ini[0] != '\0')
    CopyCut(st.s->icon_font, kRenderIconFontSize, ini, 63);
  return NOERROR;
}

NotesStatus IconPtSize(render_option_state& st, const conversion_option_key& k) {
  long long n = 0;
  char word[kPropertyShortLimit + 1];
  if (GetPropertyValue(st.options, k.key, word, kPropertyShortLimit) && word[0] != '\0') {
    n = Number(word);
  } else {
    // Room for three characters and the terminator, enough for sizes up to 72.
    char ini[4] = {};
    if (NotesIniGetText("DrovantixIconPtSize", ini, sizeof ini) > 0) n = Number(ini);
  }
  // 0 means not given or unreadable and becomes 12, so it has to be handled before the lower
  // limit. Other values are held to 8 to 72: 5 gives 8, 100 gives 72, -3 gives 8.
  if (n == 0) n = 12;
  else if (n < 8) n = 8;
  else if (n > 72) n = 72;
  st.s->icon_point_size = static_cast<uint32_t>(n);
  return NOERROR;
}

NotesStatus SupportOutlook(render_option_state& st, const conversion_option_key& k) {
  FlagYesNo(st, k.key, &st.s->option_flags5, kOptSupportOutlook);
  // Outlook support brings the other bit with it. "LogImprovements=" stands near the top of the
  // table, so its No is overruled here.
  if (st.s->option_flags5 & kOptSupportOutlook) st.s->option_flags4 |= kOptLogImprovements;
  return NOERROR;
}

NotesStatus RelativePtSize(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  uint32_t& f = st.s->option_flags5;
  if (EqualsNoCase(st.value, "No")) {
    // Two bits describe three states: off, relative, and relative in percent. The percent bit is
    // set only together with the first one, so No clears both and Yes clears the percent bit.
    f &= ~(kOptRelativePtSize | kOptRelativePtSizePercent);
  } else if (EqualsNoCase(st.value, "Yes") || StartsNoCase(st.value, "E")) {
    f |= kOptRelativePtSize;
    f &= ~kOptRelativePtSizePercent;
  } else if (StartsNoCase(st.value, "P") || st.value[0] == '%') {
    f |= kOptRelativePtSize | kOptRelativePtSizePercent;
  }
  return NOERROR;
}

NotesStatus AttachmentHandling(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  uint16_t& a = st.s->attachment_kind;
  // The first word that is found wins, so the order of the tests matters: a value with both "DISK"
  // and "NAME" gives 2. Unknown text gives 1, while an absent key keeps the kind derived from the
  // output arguments.
  if (Contains(st.value, "IGNORE")) a = 0;
  else if (Contains(st.value, "DISK")) a = 2;
  else if (Contains(st.value, "NAME")) a = 4;
  else if (Contains(st.value, "REF")) a = 8;
  else a = 1;
  return NOERROR;
}

NotesStatus ImageHandling(render_option_state& st, const conversion_option_key& k) {
  if (!Read(st, k.key)) return NOERROR;
  // Several later conditions depend on this number: 2 and 4 open the file naming keys, 4 the image
  // database keys, and 2 the image directory. The entry has to stay above all of them.
  uint16_t& i = st.s->image_handling;
  if (Contains(st.value, "IGNORE")) i = 0;
  else if (Contains(st.value, "DISK")) i = 2;
  else if (Contains(st.value, "RESOURCE")) i = 4;
  else i = 1;
  return NOERROR;
}

// "MD5AsName=", "UNIDAsFolder=", "UNIDAsPrefix=": the first of them that is present decides for both kinds.
NotesStatus CommonNaming(render_option_state& st, const conversion_option_key& k) {
  if (st.common_naming_given || !Read(st, k.key)) return NOERROR;
  // Presence alone decides. Even a value that is neither Yes nor No changes nothing here but still
  // shuts out the other common keys and the per-kind keys.
  st.common_naming_given = true;
  uint32_t& f6 = st.s->option_flags6;
  uint32_t& f7 = st.s->option_flags7;
  const bool yes = EqualsNoCase(st.value, "Yes");
  const bool no = EqualsNoCase(st.value, "No");
  constexpr uint32_t kFolders = kOptImageUNIDAsFolder | kOptAttachmentUNIDAsFolder;
  constexpr uint32_t kPrefixes = kOptImageUNIDAsPrefix | kOptAttachmentUNIDAsPrefix;
  if (StartsNoCase(k.key, "MD5")) {
    constexpr uint32_t kMd5 = kOptImageMD5AsName | kOptAttachmentMD5AsName;
    if (yes) {
      f6 |= kMd5;
      // The MD5 name takes the place of both UNID forms. In the branches below, folder and prefix
      // exclude each other in the same way, while switching one off does not switch the other on.
      f7 &= ~(kFolders | kPrefixes);
    } else if (no) {
      f6 &= ~kMd5;
    }
  } else if (StartsNoCase(k.key, "UNIDAsFolder")) {
    if (yes) {
      f7 |= kFolders;
      f7 &= ~kPrefixes;
    } else if (no) {
      f7 &= ~kFolders;
    }
  } else {
    if (yes) {
      f7 |= kPrefixes;
      f7 &= ~kFolders;
    } else if (no) {
      f7 &= ~kPrefixes;
    }
  }
  return NOERROR;
}

// The per-kind file-naming keys, each read only while the keys above it in its kind are off.
struct KindBits {
  uint32_t md5, fld, folder, prefix;  // md5 in option_flags6, the others in option_flags7
};
constexpr KindBits kImageBits{kOptImageMD5AsName, kOptImageUNIDFldAsFolder, kOptImageUNIDAsFolder,
                              kOptImageUNIDAsPrefix};
constexpr KindBits kAttachmentBits{kOptAttachmentMD5AsName, kOptAttachmentUNIDFldAsFolder,
                                   kOptAttachmentUNIDAsFolder, kOptAttachmentUNIDAsPrefix};

NotesStatus KindNaming(render_option_state& st, const conversion_option_key& k) {
  if (st.common_naming_given) return NOERROR;
  const bool image = StartsNoCase(k.key, "Image");
  const KindBits& b = image ? kImageBits : kAttachmentBits;
  // Skips "Image" (5 letters) or "Attachment" (10), so one set of tests serves both kinds.
  const char* rest = k.key + (image ? 5 : 10);
  uint32_t& f6 = st.s->option_flags6;
  uint32_t& f7 = st.s->option_flags7;
  // Taken before the current key is read, so they reflect the keys above it. The table order MD5,
  // field folder, UNID folder, prefix is thereby also the order of precedence, and rearranging the
  // entries would change which one wins.
  const bool md5 = (f6 & b.md5) != 0, fld = (f7 & b.fld) != 0, folder = (f7 & b.folder) != 0;
  if (StartsNoCase(rest, "MD5")) {
    FlagYesNo(st, k.key, &f6, b.md5);
    if (f6 & b.md5) f7 &= ~(b.folder | b.prefix);
  } else if (StartsNoCase(rest, "UNIDFld")) {
    if (md5) return NOERROR;
    FlagYesNo(st, k.key, &f7, b.fld);
    // A folder named from a field is still a folder, so the folder bit goes along. After
    // "ImageUNIDFldAsFolder=Yes" the next two image keys return at once because fld is on.
    if (f7 & b.fld) f7 = (f7 | b.folder) & ~b.prefix;
  } else if (StartsNoCase(rest, "UNIDAsFolder")) {
    if (md5 || fld) return NOERROR;
    FlagYesNo(st, k.key, &f7, b.folder);
    if (f7 & b.folder) f7 &= ~b.prefix;
  } else {
    if (md5 || fld || folder) return NOERROR;
    FlagYesNo(st, k.key, &f7, b.prefix);
    if (f7 & b.prefix) f7 &= ~b.folder;
  }
  return NOERROR;
}

NotesStatus DataImages(render_option_state& st, const conversion_option_key& k) {
  if (!ReadNonEmpty(st, k.key)) return NOERROR;
  uint32_t& limit = st.s->data_image_limit;
  if (EqualsNoCase(st.value, "Yes")) {
    limit = 8192;
  } else if (StartsNoCase(st.value, "Max")) {
    // The largest 32-bit number, in effect no limit.
    limit = 4294967295u;
  } else if (!EqualsNoCase(st.value, "No")) {
    // Reached by anything but Yes, Max and No. No leaves the limit as it is, which is at least
    // 2048 after "ICS=Yes".
    char word[kPropertyShortLimit + 1];
    CopyCut(word, sizeof word, st.value, kPropertyShortLimit);
    const long long n = Number(word);
    // Small, negative and unreadable numbers all give 256, and larger ones are cut to what 32 bits
    // hold: 100 gives 256, 5000000000 gives 4294967295.
    limit = n < 256 ? 256 : (n > 4294967295LL ? 4294967295u : static_cast<uint32_t>(n));
  }
  return NOERROR;
}

NotesStatus ImageDirectory(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  // An image folder is needed only for local symbols or for images written to disk; otherwise the
  // field stays as it is.
  if (!s->local_symbols && s->image_handling != 2) return NOERROR;
  if (!s->local_symbols) {
    char word[kPropertyShortLimit + 1] = {};
    // Asks whether the key was really given, because the switch alone does not show whether its 0
    // came from an explicit No or from the default. It is read into a local word, which leaves the
    // value buffer alone.
    const bool given = GetPropertyValue(st.options, "LocalDuderuSymbols=", word, kPropertyShortLimit) && word[0];
    if (!given && !st.to_file && !st.mime) s->local_symbols = 1;
  }
  // Without the key the images go to the base path. An empty key is not the same as an absent one:
  // it gives an empty text, and the field is then left unchanged.
  if (Read(st, k.key)) DropTrailingSeparator(st.value, false);
  else CopyCut(st.value, kScratchSize, s->base_path, kRenderBasePathSize);
  if (st.value[0] != '\0' && !SetText(st, &s->image_directory, st.value)) return ERR_MEMORY;
  return NOERROR;
}

NotesStatus CollectionPrefix(render_option_state& st, const conversion_option_key& k) {
  // An empty value is stored as an empty text here, whereas the general text rule would ignore it.
  if (Read(st, k.key) && !SetText(st, &st.s->collection_prefix, st.value)) return ERR_MEMORY;
  return NOERROR;
}

NotesStatus Capsule(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  // Settings the document drivers fill: option processing leaves them empty.
  s->export_extension[0] = '\0';
  s->form_name = nullptr;
  s->option_flags3 &= ~kOptPassthruMarkers;
  s->capsule_mode = 0;
  if (s->option_flags5 & kOptEPubOutput) return NOERROR;
  char word[kPropertyShortLimit + 1];
  if (!GetPropertyValue(st.options, k.key, word, kPropertyShortLimit) || EqualsNoCase(word, "No")) return NOERROR;
  if (EqualsNoCase(word, "yes")) {
    s->capsule_mode = 1;
  } else {
    const long long n = Number(word);
    // "yes" is 1 and figures up to 2 are taken as they are. Larger and negative numbers become 2,
    // and text without digits gives 0.
    s->capsule_mode = n > 2 ? 2 : (n < 0 ? 2 : static_cast<uint16_t>(n));
  }
  return NOERROR;
}

NotesStatus ImageServer(render_option_state& st, const conversion_option_key& k) {
  if (Read(st, k.key)) CopyCut(st.image_server, sizeof st.image_server, st.value, 127);
  return NOERROR;
}

NotesStatus ImageFilePath(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  if (!ReadNonEmpty(st, k.key)) {
    // Without a path the images come from the own database, so there is nothing to open.
    s->option_flags1 |= kOptImagesFromOwnDatabase;
    return NOERROR;
  }
  // The path leaves the scratch buffer before the call below, which receives the same session that
  // owns the buffer.
  char path[kScratchSize];
  CopyCut(path, sizeof path, st.value, kScratchSize - 1);
  DBHANDLE db = NULLHANDLE;
  // A failure here does not end the pass. It is noted in the session's own_error, resource_db
  // stays null and the remaining keys are still read.
  if (OpenDatabaseByName(st.session, st.image_server, path, &db) != NOERROR || db == NULLHANDLE) {
    st.session->own_error = kOwnErrorImageDatabase;
    return NOERROR;
  }
  // From here the settings own the handle. It is closed by ReleaseSettings, or at the start of the
  // next pass over the same settings.
  s->resource_db = db;
  return NOERROR;
}

NotesStatus DefaultSubdirectory(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  if (Read(st, k.key)) {
    // An empty value is an answer too: no name is derived from the output file.
    if (st.value[0] == '\0') return NOERROR;
    DropTrailingSeparator(st.value, true);
    return SetText(st, &s->default_subdirectory, st.value) ? NOERROR : ERR_MEMORY;
  }
  // The fallback needs a real output file and is not used when images get a UNID folder of their
  // own. That bit comes from the file naming keys, which is why they stand earlier in the table.
  if (!st.to_file || st.file_name == nullptr || st.file_name[0] == '\0' || (s->option_flags7 & kOptImageUNIDAsFolder))
    return NOERROR;
  const char* base = st.file_name;
  for (const char* p = st.file_name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  // Cuts at the first dot, not the last: "out/report.v2.htm" gives the folder "report".
  size_t n = std::strcspn(base, ".");
  CopyCut(st.value, kScratchSize, base, n);
  return SetText(st, &s->default_subdirectory, st.value) ? NOERROR : ERR_MEMORY;
}

// The value of a URL-directory key in URL form into out (kScratchSize + 16 bytes); false when absent or empty.
bool ReadUrl(render_option_state& st, const char* key, char* out) {
  if (!ReadNonEmpty(st, key)) return false;
  CopyCut(out, kScratchSize + 16, st.value, kScratchSize);
  // PathToFileURL changes the text in place and needs a second buffer for putting the prefix in
  // front.
  char work[kScratchSize + 16];
  PathToFileURL(out, kScratchSize + 16, work, sizeof work);
  return true;
}
// The key's URL form, else the default URL directory, else the empty text.
void UrlOrDefault(render_option_state& st, const char* key, char* out) {
  if (ReadUrl(st, key, out)) return;
  // The default is already in URL form, so it is copied with its terminator and not converted
  // again.
  if (st.default_url_given) std::memcpy(out, st.default_url, std::strlen(st.default_url) + 1);
  else out[0] = '\0';
}

NotesStatus DefaultUrlDirectory(render_option_state& st, const conversion_option_key& k) {
  // The link, image and attachment URL keys fall back on this result, so the entry has to come
  // before them.
  st.default_url_given = ReadUrl(st, k.key, st.default_url);
  return NOERROR;
}

NotesStatus ImageUrlDirectory(render_option_state& st, const conversion_option_key& k) {
  char url[kScratchSize + 16];
  UrlOrDefault(st, k.key, url);
  // Stores an empty text when neither a value nor a default exists, so the field is not null after
  // this. The in-place and attachment variants leave their field alone in that case.
  return SetText(st, &st.s->image_url_directory, url) ? NOERROR : ERR_MEMORY;
}

// "ResourcePath=" (back slashes) and "DBResource=" (forward slashes).
NotesStatus ResourcePath(render_option_state& st, const conversion_option_key& k) {
  if (!ReadNonEmpty(st, k.key)) return NOERROR;
  const bool back = StartsNoCase(k.key, "ResourcePath");
  // Both slashes are accepted at the end, and the loop then makes the separators uniform: "a/b/"
  // becomes "a\b" for "ResourcePath=" and "a/b" for "DBResource=". A value that was just a
  // separator is empty by now and is ignored.
  DropTrailingSeparator(st.value, true);
  for (char* p = st.value; *p != '\0'; ++p) {
    if (back && *p == '/') *p = '\\';
    if (!back && *p == '\\') *p = '/';
  }
  if (st.value[0] == '\0') return NOERROR;
  return SetText(st, back ? &st.s->resource_path : &st.s->db_resource_path, st.value) ? NOERROR : ERR_MEMORY;
}

NotesStatus InPlaceImageUrlDirectory(render_option_state& st, const conversion_option_key& k) {
  char url[kScratchSize + 16];
  // "*NONE*", in exactly this spelling, stores an empty text and so keeps the default URL
  // directory from being used. Leaving the key out brings the default in.
  if (ReadNonEmpty(st, k.key) && std::strcmp(st.value, "*NONE*") == 0) {
    url[0] = '\0';
  } else {
    UrlOrDefault(st, k.key, url);
    if (url[0] == '\0') return NOERROR;
  }
  return SetText(st, &st.s->inplace_image_url_directory, url) ? NOERROR : ERR_MEMORY;
}

NotesStatus AttachmentDirectory(render_option_state& st, const conversion_option_key& k) {
  if (Read(st, k.key)) DropTrailingSeparator(st.value, false);
  else CopyCut(st.value, kScratchSize, st.s->base_path, kRenderBasePathSize);
  // Asked for only when attachments go to disk. Unlike the image folder, an empty text is stored
  // as well.
  return SetText(st, &st.s->attachment_directory, st.value) ? NOERROR : ERR_MEMORY;
}

// "AttachmentURLDirectory=" and "InPlaceAttachmentURLDirectory=": null when empty.
NotesStatus AttachmentUrlDirectory(render_option_state& st, const conversion_option_key& k) {
  char url[kScratchSize + 16];
  UrlOrDefault(st, k.key, url);
  if (url[0] == '\0') return NOERROR;
  // Both keys share this function, and the start of the key name picks the field.
  char** field = StartsNoCase(k.key, "InPlace") ? &st.s->inplace_attachment_url_directory
                                                : &st.s->attachment_url_directory;
  return SetText(st, field, url) ? NOERROR : ERR_MEMORY;
}

NotesStatus LinkUrlDirectory(render_option_state& st, const conversion_option_key& k) {
  rendersettings_info* s = st.s;
  char url[kScratchSize + 16];
  // An empty value has its own meaning, relative links, so presence is tested before content.
  if (Read(st, k.key)) {
    if (st.value[0] == '\0') {
      s->option_flags2 |= kOptDoclinksRelative;
      url[0] = '\0';
    } else {
      // Looks the same key up again to get the URL form. The value is known not to be empty, so
      // url is filled.
      ReadUrl(st, k.key, url);
      s->option_flags2 &= ~kOptDoclinksRelative;
    }
  } else if (st.mime) {
    // Two bytes: the slash and its terminator. In MIME mode this takes precedence over a default
    // URL directory.
    std::memcpy(url, "/", 2);
  } else if (st.default_url_given) {
    std::memcpy(url, st.default_url, std::strlen(st.default_url) + 1);
  } else {
    url[0] = '\0';
  }
  return SetText(st, &s->link_url_directory, url) ? NOERROR : ERR_MEMORY;
}

NotesStatus AttachmentImageInLink(render_option_state& st, const conversion_option_key& k) {
  // "AttachmentTextInLink=" is read just before and sets the default: with the text in the link,
  // the picture is left out unless asked for. The stored field has the opposite sense, so inLink 0
  // is stored as 1.
  const int inLink = YesNo(st, k.key, st.s->attachment_text_in_link ? 0 : 1);
  st.s->attachment_link_without_image = inLink ? 0 : 1;
  return NOERROR;
}

// ---------------------------------------------------------------------------------------------------------------
// The key table
// ---------------------------------------------------------------------------------------------------------------

#define SET_FIELD(f) static_cast<uint16_t>(offsetof(rendersettings_info, f))
// The offset of one element in an array of char* fields: element 2 lies two pointers behind the
// start of the array. The kPreviousText condition steps one pointer back from it, so entries with
// that condition must name element 1 or higher.
#define SET_ARRAY(f, i) static_cast<uint16_t>(offsetof(rendersettings_info, f) + (i) * sizeof(char*))

using R = OptionRule;
using C = OptionCondition;

}  // namespace

// clang-format off
const conversion_option_key conversion_option_keys[] = {
    // output and format: read for every output kind
    {"VamoLinks=", R::kOwn, 5, kOptVamoLinksMode, C::kAlways, 0, 0, "No", VamoLinksPreset},
    {"LogImprovements=", R::kYesNo, 4, kOptLogImprovements, C::kVamoLinksPreset, 0, 0, "off", nullptr},
    {"ProcName=", R::kOwn, 5, kOptWebServerTask, C::kVamoLinksPreset, 0, 0, "none", ProcName},
    {"Generation=", R::kOwn, 1, kOptFragment, C::kAlways, 0, 0, "Fragment", Generation},
    {"Translation=", R::kYesNo, 1, kOptTranslation, C::kAlways, 0, 0, "off (on in MIME mode)", nullptr},
    {"MakeURLHotspots=", R::kYesNo, 1, kOptMakeURLHotspots, C::kAlways, 0, 0, "off", nullptr},
    {"FormulaLanguage=", R::kOwn, 8, kExportFormulaLanguage, C::kNoFormatYet, 0, 0, "No", DataFormat},
    {"CSV=", R::kOwn, 8, kExportCSV, C::kNoFormatYet, 0, 0, "No", DataFormat},
    {"CSVFieldSizeLimit=", R::kOwn, 8, kExportCSVFieldSizeLimit, C::kCsv, 0, 0, "Yes", CsvFieldSizeLimit},
    {"JSON=", R::kOwn, 8, kExportJSON, C::kNoFormatYet, 0, 0, "No", DataFormat},
    {"XML=", R::kOwn, 8, kExportXML, C::kNoFormatYet, 0, 0, "No", DataFormat},
    {"ICS=", R::kOwn, 8, kExportICS, C::kNoFormatYet, 0, 0, "No", DataFormat},
    {"ICSImages=", R::kOwn, 8, kExportNoICSImages, C::kIcs, 0, 0, "Yes", IcsImages},
    {"ContentTransferEncoding=", R::kOwn, 8, kExportQuotedPrintable | kExportBase64, C::kNoFormat, 0, 0, "neither",
     ContentTransferEncoding},
    {"AttachedFileNewline=", R::kOwn, 8, kExportAttachedFileNewlineNL, C::kAlways, 0, 0, "off", AttachedFileNewline},
    {"UseCurlyBracesInline=", R::kOwn, 0, 0, C::kAlways, 0, 0, "empty", CurlyBraces},
    {"MaxLineLength=", R::kOwn, 0, 0, C::kAlways, 0, 0, "0; in MIME 512, or 72 with quoted-printable or base64",
     MaxLineLength},
    {"NewlineOnParagraph=", R::kOwn, 0, 0, C::kAlways, 0, 0, "No (on for plain output and with those encodings)",
     NewlineOnParagraph},
    {"CharsetNum=", R::kOwn, 0, 0, C::kAlways, 0, 0, "32", CharsetNum},
    {"Charset=", R::kOwn, 0, 0, C::kOwnRule, 0, 0, "32", Charset},
    {"ForceParagraphs=", R::kYesNo, 1, kOptForceParagraphs, C::kAlways, 0, 0, "on", nullptr},
    {"AddNewlines=", R::kOwn, 1, kOptAddNewlinesNL | kOptAddNewlinesCRLF, C::kAlways, 0, 0, "off", AddNewlines},
    {"OutputToEvent=", R::kOwn, 1, kOptOutputToEvent, C::kAlways, 0, 0, "not given", OutputToEvent},
    {"OutputAllToEvent=", R::kYesNo, 3, kOptOutputAllToEvent, C::kOutputToEvent, 0, 0, "off", nullptr},
    // from here on HTML and XHTML only
    {"BasePathname=", R::kOwn, 0, 0, C::kAlways, 1, 0, "directory of the output file, or empty", BasePathname},
    {"HideFullPercent=", R::kYesNo, 2, kOptHideFullPercent, C::kAlways, 1, 0, "off", nullptr},
    {"PreserveSpaces=", R::kYesNo, 1, kOptPreserveSpaces, C::kAlways, 1, 0, "on", nullptr},
    {"WAICompliant=", R::kYesNo, 1, kOptWAICompliant, C::kAlways, 1, 0, "off; VamoLinks: on", nullptr},
    {"MoveStylesInline=", R::kYesNo, 2, kOptMoveStylesInline, C::kAlways, 1, 0, "on", nullptr},
    {"OpenFormElement=", R::kYesNo, 2, kOptOpenFormElement, C::kAlways, 1, 0, "off", nullptr},
    {"DisableDoclinks=", R::kYesNo, 2, kOptDisableDoclinks, C::kAlways, 1, 0, "off", nullptr},
    {"ExpandAll=", R::kYesNo, 6, kOptExpandAll, C::kAlways, 1, 0, "on; VamoLinks: off", nullptr},
    {"WrapMailFields=", R::kYesNo, 6, kOptWrapMailFields, C::kAlways, 1, 0, "off", nullptr},
    {"TextButtons=", R::kYesNo, 6, kOptTextButtons, C::kAlways, 1, 0, "off", nullptr},
    {"UseJavaScript=", R::kOwn, 0, 0, C::kAlways, 1, 0, "not given", UseJavaScript},
    {"SectionsInCSS=", R::kYesNo, 2, kOptSectionsInCSS, C::kJavaScriptDefers, 1, 0, "off", nullptr},
    {"CaptionTablesInCSS=", R::kYesNo, 5, kOptCaptionTablesInCSS, C::kJavaScriptDefers, 1, 0, "off", nullptr},
    {"OnClickTablesInCSS=", R::kYesNo, 5, kOptOnClickTablesInCSS, C::kJavaScriptDefers, 1, 0, "off", nullptr},
    {"TabbedTablesInCSS=", R::kYesNo, 2, kOptTabbedTablesInCSS, C::kJavaScriptDefers, 1, 0, "off", nullptr},
    {"PseudoJavaScript=", R::kOwn, 6, kOptPseudoJavaScript, C::kJavaScriptDefers, 1, 0, "off", PseudoJavaScript},
    {"ExtendedSpecialCharacters=", R::kNoSets, 2, kOptNoExtendedSpecialCharacters, C::kAlways, 1, 0, "Yes (bit off)",
     nullptr},
    {"CSSCaptionNoSelBackgroundColor=", R::kOwn, 0, 0, C::kTabbedTablesInCSS, 1, SET_ARRAY(css_colors, 0), "none",
     FirstCssColor},
    {"CSSCaptionSelBackgroundColor=", R::kText, 0, 0, C::kTabbedTablesInCSS, 1, SET_ARRAY(css_colors, 1), "none", nullptr},
    {"CSSTabNoSelBackgroundColor=", R::kText, 0, 0, C::kTabbedTablesInCSS, 1, SET_ARRAY(css_colors, 2), "none", nullptr},
    {"CSSTabNoSelTextColor=", R::kText, 0, 0, C::kTabbedTablesInCSS, 1, SET_ARRAY(css_colors, 3), "none", nullptr},
    {"CSSTabSelBackgroundColor=", R::kText, 0, 0, C::kTabbedTablesInCSS, 1, SET_ARRAY(css_colors, 4), "none", nullptr},
    {"CSSTabSelTextColor=", R::kText, 0, 0, C::kTabbedTablesInCSS, 1, SET_ARRAY(css_colors, 5), "none", nullptr},
    {"IncludeCSSLink=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(css_links, 0), "none", nullptr},
    {"IncludeCSSLink2=", R::kText, 0, 0, C::kPreviousText, 1, SET_ARRAY(css_links, 1), "none", nullptr},
    {"IncludeCSSLink3=", R::kText, 0, 0, C::kPreviousText, 1, SET_ARRAY(css_links, 2), "none", nullptr},
    {"IncludeCSSLink4=", R::kText, 0, 0, C::kPreviousText, 1, SET_ARRAY(css_links, 3), "none", nullptr},
    {"ExportStylesheet=", R::kText, 0, 0, C::kAlways, 1, SET_FIELD(export_stylesheet), "none", nullptr},
    {"IncludeJavaScript=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(script_links, 0), "none", nullptr},
    {"IncludeJavaScript2=", R::kText, 0, 0, C::kPreviousText, 1, SET_ARRAY(script_links, 1), "none", nullptr},
    {"IncludeJavaScript3=", R::kText, 0, 0, C::kPreviousText, 1, SET_ARRAY(script_links, 2), "none", nullptr},
    {"IncludeJavaScript4=", R::kText, 0, 0, C::kPreviousText, 1, SET_ARRAY(script_links, 3), "none", nullptr},
    {"Onload=", R::kText, 0, 0, C::kAlways, 1, SET_FIELD(onload_text), "none", nullptr},
    {"AutoTag=", R::kOwn, 4, kOptAutoTagTable | kOptAutoTagRow | kOptAutoTagCell, C::kAlways, 1, 0, "none", AutoTag},
    {"AutoClass=", R::kOwn, 4, kOptAutoClassTable | kOptAutoClassRow | kOptAutoClassColumn | kOptAutoClassSection,
     C::kAlways, 1, 0, "none", AutoClass},
    {"UsePTags=", R::kYesNo, 4, kOptUsePTags, C::kAlways, 1, 0, "off", nullptr},
    {"CheckParaIDs=", R::kYesNo, 4, kOptCheckParaIDs, C::kAlways, 1, 0, "off", nullptr},
    {"AllowEmptyDivs=", R::kOwn, 4, kOptAllowEmptyDivs, C::kAlways, 1, 0, "on", AllowEmptyDivs},
    {"RelativeIndents=", R::kYesNo, 4, kOptRelativeIndents, C::kAlways, 1, 0, "off", nullptr},
    {"ImageRelativeToPage=", R::kYesNo, 2, kOptImageRelativeToPage, C::kAlways, 1, 0, "off", nullptr},
    {"LocalDuderuSymbols=", R::kOwn, 0, 0, C::kAlways, 1, SET_FIELD(local_symbols),
     "Yes when writing to a file without MIME, else No", LocalSymbols},
    {"FillEmptyTableCells=", R::kYesNo, 3, kOptFillEmptyTableCells, C::kAlways, 1, 0, "on", nullptr},
    {"UseXMLEntities=", R::kOwn, 3, kOptUseXMLEntities, C::kAlways, 1, 0, "off", UseXMLEntities},
    {"EncapsulateTable=", R::kYesNo, 2, kOptEncapsulateTable, C::kAlways, 1, 0, "off", nullptr},
    {"RespectHiddenFormulas=", R::kYesNo, 2, kOptRespectHiddenFormulas, C::kAlways, 1, 0, "off; VamoLinks: on", nullptr},
    {"ReplaceWingdings=", R::kOwn, 6, kOptReplaceWingdings, C::kAlways, 1, 0, "on", ReplaceWingdings},
    {"SuppressSectionLines=", R::kYesNo, 6, kOptSuppressSectionLines, C::kAlways, 1, 0, "off", nullptr},
    {"RenderBegin=", R::kYesNo, 6, kOptRenderBegin, C::kAlways, 1, 0, "off", nullptr},
    {"UseFileReference=", R::kYesNo, 6, kOptUseFileReference, C::kAlways, 1, 0, "off", nullptr},
    {"UseImageResourceRef=", R::kYesNo, 6, kOptUseImageResourceRef, C::kAlways, 1, 0, "off", nullptr},
    {"ConsolidatePABIDS=", R::kYesNo, 6, kOptConsolidatePABIDS, C::kAlways, 1, 0, "on; VamoLinks: off", nullptr},
    {"UseAttachCaption=", R::kOwn, 6, kOptUseAttachCaption | kOptUseAttachCaptionFig, C::kAlways, 1, 0, "off",
     UseAttachCaption},
    {"PreviewMode=", R::kYesNo, 3, kOptPreviewMode, C::kRespectHiddenFormulas, 1, 0, "off", nullptr},
    {"WebMode=", R::kYesNo, 3, kOptWebMode, C::kRespectHiddenFormulas, 1, 0, "off", nullptr},
    {"PreserveTabs=", R::kOwn, 0, 0, C::kAlways, 1, 0, "3", PreserveTabs},
    {"RaiseLinkEvent=", R::kOwn, 1, kOptRaiseDocLinkEvent | kOptRaiseUrlEvent, C::kAlways, 1, 0, "none", RaiseLinkEvent},
    {"RaiseNamesEvent=", R::kOwn, 7, kOptRaiseImageNamesEvent | kOptRaiseFileNamesEvent, C::kAlways, 1, 0, "none",
     RaiseNamesEvent},
    {"CSS3=", R::kOwn, 0, 0, C::kAlways, 1, 0, "0x1F", Css3},
    {"SuppressFonts=", R::kOwn, 3,
     kOptSuppressFontFace | kOptSuppressFontSize | kOptSuppressFontAttr | kOptSuppressFontColor, C::kAlways, 1, 0,
     "none", SuppressFonts},
    {"FormulaTrue=", R::kOwn, 0, 0, C::kAlways, 1, 0, "not given (word 0)", FormulaTrue},
    {"SuppressImages=", R::kYesNo, 3, kOptSuppressImages, C::kAlways, 1, 0, "off", nullptr},
    {"SuppressAttachments=", R::kYesNo, 3, kOptSuppressAttachments, C::kAlways, 1, 0, "off", nullptr},
    {"SuppressLinks=", R::kYesNo, 3, kOptSuppressLinks, C::kAlways, 1, 0, "off", nullptr},
    {"SuppressDivInfo=", R::kYesNo, 4, kOptSuppressDivInfo, C::kAlways, 1, 0, "off", nullptr},
    {"SparseTable=", R::kOwn, 4, kOptSparseTable | kOptSparseTableWidth, C::kAlways, 1, 0, "off", SparseTable},
    {"HybridFontTags=", R::kYesNo, 4, kOptHybridFontTags, C::kAlways, 1, 0, "off", nullptr},
    {"StandardFontTags=", R::kYesNo, 1, kOptStandardFontTags, C::kAlways, 1, 0, "off", nullptr},
    {"AddFontColor=", R::kYesNo, 4, kOptAddFontColor, C::kAlways, 1, 0, "off", nullptr},
    {"Font1=", R::kOwn, 0, 0, C::kStandardFontTags, 1, 0, "8", FontThreshold},
    {"Font2=", R::kOwn, 0, 0, C::kStandardFontTags, 1, 0, "10", FontThreshold},
    {"Font3=", R::kOwn, 0, 0, C::kStandardFontTags, 1, 0, "12", FontThreshold},
    {"Font4=", R::kOwn, 0, 0, C::kStandardFontTags, 1, 0, "14", FontThreshold},
    {"Font5=", R::kOwn, 0, 0, C::kStandardFontTags, 1, 0, "18", FontThreshold},
    {"Font6=", R::kOwn, 0, 0, C::kStandardFontTags, 1, 0, "24", FontThreshold},
    {"CSSBorders=", R::kYesNo, 1, kOptCSSBorders, C::kNoStandardFontTags, 1, 0, "on", nullptr},
    {"ForceFontSize=", R::kOwn, 0, 0, C::kAlways, 1, SET_FIELD(force_font_size), "Yes", nullptr},
    {"ForceFontFace=", R::kOwn, 0, 0, C::kAlways, 1, SET_FIELD(force_font_face), "Yes", nullptr},
    {"ForceFontColor=", R::kOwn, 0, 0, C::kAlways, 1, SET_FIELD(force_font_color), "Yes; VamoLinks: No", nullptr},
    {"ForceDirection=", R::kOwn, 0, 0, C::kAlways, 1, 0, "No", ForceDirection},
    {"InitialFont1=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Default Sans Serif", FaceName},
    {"InitialFont2=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Default Serif", FaceName},
    {"InitialFont3=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Default Monospace", FaceName},
    {"InitialFont4=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Default MultiLingual", FaceName},
    {"InitialFont5=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Default User Interface", FaceName},
    {"SubstituteFont1=", R::kOwn, 0, 0, C::kAlways, 1, 0, "notes.ini StaticFont1, sans-serif", FaceName},
    {"SubstituteFont2=", R::kOwn, 0, 0, C::kAlways, 1, 0, "notes.ini StaticFont0, serif", FaceName},
    {"SubstituteFont3=", R::kOwn, 0, 0, C::kAlways, 1, 0, "notes.ini StaticFont4, monospace", FaceName},
    {"SubstituteFont4=", R::kOwn, 0, 0, C::kAlways, 1, 0, "notes.ini StaticFont2, sans-serif", FaceName},
    {"SubstituteFont5=", R::kOwn, 0, 0, C::kAlways, 1, 0, "sans-serif", FaceName},
    {"SymbolFont=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Courier New,monospace", FaceName},
    {"IconFont=", R::kOwn, 0, 0, C::kAlways, 1, 0, "notes.ini DrovantixIconFont, else unchanged", IconFont},
    {"IconPtSize=", R::kOwn, 0, 0, C::kAlways, 1, 0, "notes.ini DrovantixIconPtSize, else 12", IconPtSize},
    {"XPage=", R::kYesNo, 5, kOptXPage, C::kAlways, 1, 0, "off", nullptr},
    {"SupportOutlook=", R::kOwn, 5, kOptSupportOutlook, C::kAlways, 1, 0, "off", SupportOutlook},
    {"SupportGMail=", R::kYesNo, 1, kOptSupportGMail, C::kAlways, 1, 0, "off", nullptr},
    {"OpenFormData=", R::kYesNo, 5, kOptOpenFormData, C::kAlways, 1, 0, "off", nullptr},
    {"VamoLinksSections=", R::kYesNo, 5, kOptVamoLinksSections, C::kAlways, 1, 0, "on", nullptr},
    {"VamoLinksTabs=", R::kYesNo, 5, kOptVamoLinksTabs, C::kAlways, 1, 0, "on", nullptr},
    {"RestoreCSSRefs=", R::kYesNo, 5, kOptRestoreCSSRefs, C::kAlways, 1, 0, "on; VamoLinks: off", nullptr},
    {"AttachmentLinks=", R::kYesNo, 5, kOptAttachmentLinks, C::kAlways, 1, 0, "on; VamoLinks: off", nullptr},
    {"RelativePtSize=", R::kOwn, 5, kOptRelativePtSize | kOptRelativePtSizePercent, C::kAlways, 1, 0, "off",
     RelativePtSize},
    {"SeeAttachedMsg=", R::kText, 0, 0, C::kVamoLinksMode, 1, SET_FIELD(see_attached_message), "none", nullptr},
    {"AttachmentHandling=", R::kOwn, 0, 0, C::kAlways, 1, 0, "1 (by the output arguments)", AttachmentHandling},
    {"ImageHandling=", R::kOwn, 0, 0, C::kAlways, 1, 0, "1; 2 when writing to a file without MIME", ImageHandling},
    {"ImageOverwrite=", R::kNoSets, 7, kOptImageNoOverwrite, C::kImagesDiskOrResource, 1, 0, "off", nullptr},
    {"ImageUseName=", R::kYesNo, 7, kOptImageUseName, C::kImagesDiskOrResource, 1, 0, "off", nullptr},
    {"ImageResourceToDisk=", R::kYesNo, 7, kOptImageResourceToDisk, C::kImagesDiskOrResource, 1, 0,
     "off; on when writing to a file without MIME", nullptr},
    {"MD5AsName=", R::kOwn, 6, kOptImageMD5AsName | kOptAttachmentMD5AsName, C::kFileNaming, 1, 0, "not given",
     CommonNaming},
    {"UNIDAsFolder=", R::kOwn, 7, kOptImageUNIDAsFolder | kOptAttachmentUNIDAsFolder, C::kFileNaming, 1, 0,
     "not given", CommonNaming},
    {"UNIDAsPrefix=", R::kOwn, 7, kOptImageUNIDAsPrefix | kOptAttachmentUNIDAsPrefix, C::kFileNaming, 1, 0,
     "not given", CommonNaming},
    {"ImageMD5AsName=", R::kOwn, 6, kOptImageMD5AsName, C::kFileNaming, 1, 0, "off", KindNaming},
    {"ImageUNIDFldAsFolder=", R::kOwn, 7, kOptImageUNIDFldAsFolder, C::kFileNaming, 1, 0, "off", KindNaming},
    {"ImageUNIDAsFolder=", R::kOwn, 7, kOptImageUNIDAsFolder, C::kFileNaming, 1, 0, "off", KindNaming},
    {"ImageUNIDAsPrefix=", R::kOwn, 7, kOptImageUNIDAsPrefix, C::kFileNaming, 1, 0, "off", KindNaming},
    {"AttachmentMD5AsName=", R::kOwn, 6, kOptAttachmentMD5AsName, C::kFileNaming, 1, 0, "off", KindNaming},
    {"AttachmentUNIDFldAsFolder=", R::kOwn, 7, kOptAttachmentUNIDFldAsFolder, C::kFileNaming, 1, 0, "off", KindNaming},
    {"AttachmentUNIDAsFolder=", R::kOwn, 7, kOptAttachmentUNIDAsFolder, C::kFileNaming, 1, 0, "off", KindNaming},
    {"AttachmentUNIDAsPrefix=", R::kOwn, 7, kOptAttachmentUNIDAsPrefix, C::kFileNaming, 1, 0, "off", KindNaming},
    {"DataImages=", R::kOwn, 0, 0, C::kAlways, 1, 0, "0 (2,048 with ICS)", DataImages},
    {"ImageDirectory=", R::kOwn, 0, 0, C::kOwnRule, 1, 0, "base path", ImageDirectory},
    {"IncludeTOC=", R::kSwitchYes, 0, 0, C::kAlways, 1, SET_FIELD(include_toc), "Yes", nullptr},
    {"CollectionPrefix=", R::kOwn, 0, 0, C::kAlways, 1, 0, "none", CollectionPrefix},
    {"Capsule=", R::kOwn, 0, 0, C::kOwnRule, 1, 0, "0", Capsule},
    {"ImageServer=", R::kOwn, 0, 0, C::kImagesResource, 1, 0, "empty", ImageServer},
    {"ImageFilePath=", R::kOwn, 1, kOptImagesFromOwnDatabase, C::kImagesResource, 1, 0, "empty", ImageFilePath},
    {"DefaultSubdirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0,
     "the output file's base name when writing to a file and ImageUNIDAsFolder is off, else none", DefaultSubdirectory},
    {"DefaultURLDirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0, "none", DefaultUrlDirectory},
    {"ImageURLDirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0, "default URL directory, or empty", ImageUrlDirectory},
    {"ResourcePath=", R::kOwn, 0, 0, C::kAlways, 1, 0, "none", ResourcePath},
    {"DBResource=", R::kOwn, 0, 0, C::kAlways, 1, 0, "none", ResourcePath},
    {"InPlaceImageURLDirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0, "default URL directory, or none",
     InPlaceImageUrlDirectory},
    {"AttachmentDirectory=", R::kOwn, 0, 0, C::kAttachmentsDisk, 1, 0, "base path", AttachmentDirectory},
    {"AttachmentURLDirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0, "default URL directory, or none",
     AttachmentUrlDirectory},
    {"InPlaceAttachmentURLDirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0, "default URL directory, or none",
     AttachmentUrlDirectory},
    {"URLEncodeFilenames=", R::kYesNo, 2, kOptURLEncodeFilenames, C::kAlways, 1, 0, "off", nullptr},
    {"AutoQuoteHTMLParams=", R::kYesNo, 3, kOptAutoQuoteHTMLParams, C::kAlways, 1, 0, "off", nullptr},
    {"LinkURLDirectory=", R::kOwn, 0, 0, C::kAlways, 1, 0, "\"/\" in MIME mode, else default URL directory or empty",
     LinkUrlDirectory},
    {"AttachmentTextInLink=", R::kSwitchNo, 0, 0, C::kAlways, 1, SET_FIELD(attachment_text_in_link), "No", nullptr},
    {"AttachmentImageInLink=", R::kOwn, 0, 0, C::kAlways, 1, 0, "Yes (No with the text in the link)",
     AttachmentImageInLink},
    {"DoclinksRelative=", R::kYesNo, 2, kOptDoclinksRelative, C::kAlways, 1, 0, "off", nullptr},
    {"AttachmentGraphic=", R::kText, 0, 0, C::kAlways, 1, SET_FIELD(attachment_graphic), "none", nullptr},
    {"CSSBulletGraphic=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(bullet_graphics, 0), "none", nullptr},
    {"CSSCircleBulletGraphic=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(bullet_graphics, 1), "none", nullptr},
    {"CSSSquareBulletGraphic=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(bullet_graphics, 2), "none", nullptr},
    {"CSSCheckBulletGraphic=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(bullet_graphics, 3), "none", nullptr},
    {"OpenDatabaseString=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(open_url_suffixes, 0), "none", nullptr},
    {"OpenViewString=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(open_url_suffixes, 1), "none", nullptr},
    {"OpenDocumentString=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(open_url_suffixes, 2), "none", nullptr},
    {"OpenImageResourceString=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(open_url_suffixes, 3), "none", nullptr},
    {"OpenElementString=", R::kText, 0, 0, C::kAlways, 1, SET_ARRAY(open_url_suffixes, 4), "none", nullptr},
    {"BlankAltString=", R::kText, 0, 0, C::kAlways, 1, SET_FIELD(blank_alt_text), "none", nullptr},
    {"FileNamesFld=", R::kText, 0, 0, C::kAlways, 1, SET_FIELD(file_names_field), "none", nullptr},
};
// clang-format on
const size_t conversion_option_key_count = sizeof conversion_option_keys / sizeof conversion_option_keys[0];

namespace {

// Tested when the entry is reached, against the settings as earlier entries left them. A key that
// a condition depends on must therefore stand above the entries that use the condition.
bool ConditionHolds(const render_option_state& st, const conversion_option_key& k) {
  const rendersettings_info* s = st.s;
  switch (k.condition) {
    case C::kAlways:
    // kOwnRule does not restrict anything here; the entry's function makes the decision itself, as
    // ImageDirectory does.
    case C::kOwnRule: return true;
    case C::kVamoLinksPreset: return st.vamolinks;
    case C::kNoFormatYet: return !st.format_chosen;
    case C::kCsv: return st.csv;
    case C::kIcs: return st.ics;
    case C::kNoFormat: return !st.format_chosen;
    case C::kOutputToEvent: return st.output_to_event_given;
    case C::kJavaScriptDefers: return st.javascript_defers;
    case C::kTabbedTablesInCSS: return (s->option_flags2 & kOptTabbedTablesInCSS) != 0;
    case C::kPreviousText: {
      // Steps back to the slot before the entry's own, so a gap ends the chain: with no second
      // stylesheet link set, "IncludeCSSLink3=" is not read even if it is given.
      char* const* previous = reinterpret_cast<char* const*>(reinterpret_cast<const uint8_t*>(s) + k.field) - 1;
      return *previous != nullptr;
    }
    case C::kRespectHiddenFormulas: return (s->option_flags2 & kOptRespectHiddenFormulas) != 0;
    case C::kStandardFontTags: return (s->option_flags1 & kOptStandardFontTags) != 0;
    case C::kNoStandardFontTags: return (s->option_flags1 & kOptStandardFontTags) == 0;
    case C::kVamoLinksMode: return (s->option_flags5 & kOptVamoLinksMode) != 0;
    case C::kImagesDiskOrResource: return s->image_handling == 2 || s->image_handling == 4;
    // One condition for both kinds: the image and the attachment naming keys are read as soon as
    // either kind is written out.
    case C::kFileNaming: return s->attachment_kind == 2 || s->image_handling == 2 || s->image_handling == 4;
    case C::kImagesResource: return s->image_handling == 4;
    case C::kAttachmentsDisk: return s->attachment_kind == 2;
  }
  // Reached only by a condition value that has no case above; such an entry is skipped.
  return false;
}

NotesStatus ReadKey(render_option_state& st, const conversion_option_key& k) {
  if (!ConditionHolds(st, k)) return NOERROR;
  rendersettings_info* s = st.s;
  switch (k.rule) {
    case R::kYesNo:
      FlagYesNo(st, k.key, Word(s, k.word), k.bit);
      return NOERROR;
    // For bits whose sense is the opposite of the key: "ImageOverwrite=No" sets the bit that
    // forbids overwriting, and Yes clears it.
    case R::kNoSets: {
      uint32_t* w = Word(s, k.word);
      *w = SetFlagFromPropertyValue(st.options, k.key, st.value, k.bit, *w, "No", "Yes");
      return NOERROR;
    }
    case R::kText:
      // An absent or empty key leaves the field as it is, so a text from an earlier pass survives
      // until it is replaced or released.
      if (ReadNonEmpty(st, k.key) && !SetText(st, TextField(s, k.field), st.value)) return ERR_MEMORY;
      return NOERROR;
    case R::kSwitchYes:
      *SwitchField(s, k.field) = static_cast<uint32_t>(YesNo(st, k.key, 1));
      return NOERROR;
    case R::kSwitchNo:
      *SwitchField(s, k.field) = static_cast<uint32_t>(YesNo(st, k.key, 0));
      return NOERROR;
    case R::kOwn:
      // Entries without a function are the three force keys. They go on below and need a valid
      // field offset in the table.
      if (k.own != nullptr) return k.own(st, k);
      // the force switches: the current value is the default
      *SwitchField(s, k.field) = static_cast<uint32_t>(YesNo(st, k.key, *SwitchField(s, k.field) != 0));
      return NOERROR;
  }
  return NOERROR;
}

// Frees every owned text of the settings and closes the image database.
void ReleaseSettings(LSXLsiSession* session, rendersettings_info* s) {
  char** slots[kOwnedSettingsTexts];
  const int n = OwnedSettingsTexts(s, slots);
  // The slots hold the addresses of the fields, so FreeText can also set each one to null and a
  // second release finds nothing to do.
  for (int i = 0; i < n; ++i) FreeText(session, slots[i]);
  if (s->resource_db != NULLHANDLE) {
    NotesCloseDatabase(s->resource_db);
    s->resource_db = NULLHANDLE;
  }
}

}  // namespace

// The one list of settings texts that belong to the session pool. A new owned field has to be
// added here or it will not be released, and kOwnedSettingsTexts must grow with it, since the
// loops fill the slots without a bound. Fields that point to string literals must stay out.
int OwnedSettingsTexts(rendersettings_info* s, char** slots[kOwnedSettingsTexts]) {
  char** texts[] = {&s->option_text,        &s->driver_work_text,       &s->indentation_text,
                    &s->image_url_directory, &s->attachment_url_directory, &s->inplace_image_url_directory,
                    &s->inplace_attachment_url_directory, &s->image_directory, &s->attachment_directory,
                    &s->default_subdirectory, &s->resource_path,         &s->db_resource_path,
                    &s->attachment_graphic,   &s->link_url_directory,    &s->broken_link_url,
                    &s->broken_link_graphic,  &s->collapse_icon,         &s->expand_icon,
                    &s->delimited_html_start, &s->delimited_html_end,    &s->passthru_start_marker,
                    &s->passthru_end_marker,  &s->export_stylesheet,     &s->onload_text,
                    &s->blank_alt_text,       &s->file_names_field,      &s->see_attached_message,
                    &s->collection_prefix};
  int n = 0;
  // Addresses are collected and not the texts themselves, so null fields are listed too and the
  // caller has to allow for them.
  for (char** t : texts) slots[n++] = t;
  for (char*& t : s->bullet_graphics) slots[n++] = &t;
  for (char*& t : s->link_graphics) slots[n++] = &t;
  for (char*& t : s->open_url_suffixes) slots[n++] = &t;
  for (char*& t : s->css_colors) slots[n++] = &t;
  for (char*& t : s->css_links) slots[n++] = &t;
  for (char*& t : s->script_links) slots[n++] = &t;
  return n;
}

void FreeSettingsText(LSXLsiSession* session, char** field) { FreeText(session, field); }

void PathToFileURL(char* path, size_t pathSize, char* work, size_t workSize) {
  if (path == nullptr || pathSize == 0) return;
  // Makes sure the text ends inside the buffer before its length is measured below.
  path[pathSize - 1] = '\0';
  if (path[0] == '\0') return;
  if (path[1] == ':' && work != nullptr && workSize > 0) {
    std::snprintf(work, workSize, "file:///%s", path);
    // The prefix makes the text 8 characters longer, so a path that nearly fills its buffer is cut
    // at the end.
    CopyCut(path, pathSize, work, workSize);
  }
  DropTrailingSeparator(path, true);
  for (char* p = path; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
}

// Later steps override earlier ones: arguments give the starting values, MIME mode adjusts them,
// and the keys have the last word. Keys that are absent mostly leave the settings as they are, so
// a second pass over the same settings builds on the first.
NotesStatus ProcessConversionOptions(LSXLsiSession* session, render_info* ri, int32_t mime, const char* doctype,
                                     const char* options, int32_t toFile, const char* fileName) {
  if (ri == nullptr || session == nullptr) return NOERROR;
  // The braces zero the whole state, so both text arrays start as empty strings.
  render_option_state st{};
  st.session = session;
  st.ri = ri;
  st.s = &ri->settings;
  st.options = options != nullptr ? options : "";
  st.mime = mime;
  st.to_file = toFile;
  st.file_name = fileName;
  st.value = session->scratch1;
  rendersettings_info* s = st.s;

  // 1. The session, the indentation text; an image database of an earlier pass is closed first.
  ri->run.session = session;
  // ImageFilePath stores a new handle over the old one, so an open handle has to be closed before
  // the keys are read.
  if (s->resource_db != NULLHANDLE) {
    NotesCloseDatabase(s->resource_db);
    s->resource_db = NULLHANDLE;
  }
  if (s->indentation_switch) {
    FreeText(session, &s->indentation_text);
    // 1023 blanks and a terminator; the old text was freed just before, so a repeated pass does
    // not pile up buffers.
    s->indentation_text = static_cast<char*>(TrackedAlloc(session, __LINE__, kLabel, 1024, 0));
    if (s->indentation_text == nullptr) return ERR_MEMORY;
    std::memset(s->indentation_text, ' ', 1023);
    s->indentation_text[1023] = '\0';
  }
  // 2. MIME mode and output kind.
  s->mime_output = mime;
  // Also the result for a doctype that matches none of the names below.
  s->output_kind = kOutputHtml401;
  s->empty_tag_suffix = "";
  // "HTML" must match as a whole, whereas "HTML 4.01" may be followed by more, as in "HTML 4.01
  // Transitional".
  if (doctype == nullptr || doctype[0] == '\0' || EqualsNoCase(doctype, "HTML") || StartsNoCase(doctype, "HTML 4.01")) {
    s->output_kind = kOutputHtml401;
  } else if (StartsNoCase(doctype, "XHTML 1.0") || EqualsNoCase(doctype, "XHTML")) {
    s->output_kind = kOutputXhtml10;
    // XHTML requires empty elements to be closed, as in "<br />". The suffix is a literal and is
    // not owned.
    s->empty_tag_suffix = " /";
  } else if (EqualsNoCase(doctype, "Plain Text") || EqualsNoCase(doctype, "Passthrough")) {
    s->output_kind = kOutputPlain;
  }
  // 3. Image and attachment handling from the arguments.
  const char* name = fileName != nullptr ? fileName : "";
  if (toFile && mime) {
    s->image_handling = 1;
    // A ".mht" name writes attachments to disk, other MIME files use kind 1. For ".eml" and
    // ".mbox" the MIME step below replaces this with 4.
    s->attachment_kind = Contains(name, ".mht") ? 2 : 1;
  } else if (toFile) {
    s->image_handling = 2;
    s->attachment_kind = 2;
    // An assignment, not an addition: the other bits of this word are cleared, while the other
    // flag words keep theirs.
    s->option_flags7 = kOptImageResourceToDisk;
  } else {
    s->image_handling = 1;
    s->attachment_kind = 1;
  }
  // 4. MIME mode.
  if (mime) {
    if (!toFile) {
      // Set before the keys are read, so "Generation=" and "MoveStylesInline=" can still change
      // the two bits, as "AttachmentHandling=" can change the kind.
      s->option_flags1 |= kOptFragment;
      s->option_flags2 |= kOptMoveStylesInline;
      s->attachment_kind = 8;
    } else if (Contains(name, ".eml") || Contains(name, ".mbox")) {
      s->attachment_kind = 4;
    }
    // Only a default: "Translation=No" is read later and clears it.
    s->option_flags1 |= kOptTranslation;
  }
  // 5 to 18. The keys, in reading order; plain output reads no HTML key.
  for (size_t i = 0; i < conversion_option_key_count; ++i) {
    const conversion_option_key& k = conversion_option_keys[i];
    // This ends the loop instead of skipping one entry, which works because the HTML entries form
    // the tail of the table. An entry meant for plain output as well has to be placed before the
    // first HTML one, or it will not be reached.
    if (k.html_only && s->output_kind == kOutputPlain) return NOERROR;
    NotesStatus status = ReadKey(st, k);
    // The handlers report only a failed text copy this way. What has been read so far stays in the
    // settings and is released with them.
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

// ---------------------------------------------------------------------------------------------------------------
// The session's methods
// ---------------------------------------------------------------------------------------------------------------

void LSXLsiSession::PreprocessXMLProperties(void* context, int32_t, int32_t mime, const char* doctype,
                                            const char* options, uint16_t, int32_t toFile, const char* fileName) {
  // context has to point to a render_info, as the cast checks nothing. A null context makes the
  // call do nothing.
  ProcessConversionOptions(this, static_cast<render_info*>(context), mime, doctype, options, toFile, fileName);
}

void ReleaseRenderRun(LSXLsiSession* session, render_info* ri) {
  if (ri == nullptr) return;
  renderrun_info& run = ri->run;
  DiscardPendingCloseTags(ri);
  ReleaseAnchorIds(ri);
  ScratchFree(&run.stream_1);
  ScratchFree(&run.stream_2);
  void* blocks[] = {run.pab_nodes,         run.pab_order,        run.pab_remap_from,     run.pab_remap_to,
                    run.pab_remap_order,   run.pab_class_texts,  run.pab_class_ids,      run.pab_class_first,
                    run.pab_registry,      run.pab_registry_next, run.pab_registry_first, run.wiki_resolver};
  // Unused blocks are null, so a run that got only part of the way is released by the same loop.
  for (void* b : blocks)
    if (b != nullptr) TrackedFree(session, __LINE__, kLabel, b);
  run.pab_nodes = nullptr;
  // Capacities and counts go back to 0 together with the pointers; a capacity left behind would
  // claim room in a block that no longer exists.
  run.pab_node_capacity = 0;
  run.pab_order = nullptr;
  run.pab_remap_from = nullptr;
  run.pab_remap_to = nullptr;
  run.pab_remap_order = nullptr;
  run.pab_remap_order_of = nullptr;
  run.pab_class_texts = nullptr;
  run.pab_class_ids = nullptr;
  run.pab_class_first = nullptr;
  run.pab_class_capacity = 0;
  run.pab_class_count = 0;
  run.pab_registry = nullptr;
  run.pab_registry_next = nullptr;
  run.pab_registry_first = nullptr;
  run.pab_registry_capacity = 0;
  run.pab_registry_count = 0;
  run.wiki_resolver = nullptr;
}

void LSXLsiSession::ResetXMLProperties(render_info* ri) {
  if (ri == nullptr) return;
  // Has to come before the assignment below, which overwrites the pointers and would leave their
  // blocks with no way to free them.
  ReleaseRenderRun(this, ri);
  // The session pointer in the run is overwritten too; ProcessConversionOptions puts it back on
  // the next pass. The settings stay, apart from the two fields below.
  ri->run = renderrun_info{};
  ri->settings.style_name_count = 0;
  ri->settings.chunk_kind = 0;
}

void LSXLsiSession::CleanupXMLProperties(render_info* ri) {
  // A null argument means the contexts the session keeps for itself: the repeated ones are
  // released here, then the cached one takes the place of ri.
  if (ri == nullptr) ReleaseRepeatedRenderContexts(this);
  // The globals may not exist, in which case there is no cached context and a null argument ends
  // at the return below.
  render_info* cached = globals != nullptr ? globals->cached_render : nullptr;
  if (ri == nullptr) ri = cached;
  if (ri == nullptr) return;
  ResetXMLProperties(ri);
  ReleaseSettings(this, &ri->settings);
  FreeCssSheet(ri->settings.named_styles);
  // The sheets are not among the owned texts, so they are freed and set to null separately;
  // otherwise a second cleanup would free them again.
  ri->settings.named_styles = nullptr;
  FreeCssSheet(ri->settings.style_sheet);
  ri->settings.style_sheet = nullptr;
  // Only the cached context was allocated from the session pool on its own account, so only its
  // block is freed here; for any other ri the memory stays with the caller. A caller that passes
  // the cached pointer itself must not use it afterwards.
  if (ri == cached) {
    TrackedFree(this, __LINE__, kLabel, ri);
    globals->cached_render = nullptr;
  }
}

namespace {

// The renderer's part of the session's hook table, filled when the library is loaded: a session that ends frees the
// render context kept by "CacheContext=".
const struct KeptRenderSessionHook {
  KeptRenderSessionHook() {
    // The null argument selects the kept contexts, so the hook needs nothing but the session.
    session_hooks.cleanup_kept_render = [](LSXLsiSession* session) { session->CleanupXMLProperties(nullptr); };
  }
} g_kept_render_session_hook;

}  // namespace
