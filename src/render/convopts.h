// Conversion options: the option text of an export, with its doctype, MIME and output-file arguments, turned into
// the settings part of a render context. LSXLsiSession::PreprocessXMLProperties, ResetXMLProperties and
// CleanupXMLProperties are the session's methods over these; the keys are read in one fixed order, listed in
// conversion_option_keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
struct render_info;

// Own error of the session when the image database of "ImageFilePath=" cannot be opened.
constexpr uint16_t kOwnErrorImageDatabase = 20017;

// Fills the settings of the context from the option text (may be null) and the arguments. 0, or 263 when a
// session-pool copy failed (the settings stay as filled so far). A null context or session does nothing (0).
NotesStatus ProcessConversionOptions(LSXLsiSession* session, render_info* context, int32_t mime,
                                     const char* doctype, const char* options, int32_t toFile, const char* fileName);

// The settings' texts that the context owns (what its release frees), as slots: their count.
struct rendersettings_info;
constexpr int kOwnedSettingsTexts = 28 + 4 + 4 + 5 + 6 + 4 + 4;
int OwnedSettingsTexts(rendersettings_info* settings, char** slots[kOwnedSettingsTexts]);
// Frees one of those texts and empties its slot.
void FreeSettingsText(LSXLsiSession* session, char** field);
// Frees what the run part of the context owns (pending close tags, scratch streams, its blocks) and leaves the rest
// of the run as it is: ResetXMLProperties clears the run after it, a caller about to overwrite the run need not.
void ReleaseRenderRun(LSXLsiSession* session, render_info* context);

// Turns a local path into the URL form of the URL-directory options, in place: a drive path ("C:...") gets
// "file:///" in front, one trailing back or forward slash goes, every back slash becomes a forward slash. path
// holds pathSize bytes; work (workSize bytes) is the scratch area of the prefix. What does not fit is cut.
void PathToFileURL(char* path, size_t pathSize, char* work, size_t workSize);

// How a key is read.
enum class OptionRule : uint8_t {
  kYesNo,        // Yes sets the bit, No clears it, anything else leaves it
  kNoSets,       // No sets the bit, Yes clears it, anything else leaves it
  kText,         // a session-pool copy of a non-empty value into a text field
  kSwitchYes,    // 32-bit switch, default Yes: only No turns it off
  kSwitchNo,     // 32-bit switch, default No: only Yes turns it on
  kOwn,          // a rule of its own
};

// When a key is read (besides the HTML-only keys, which plain output never reads).
enum class OptionCondition : uint8_t {
  kAlways,
  kVamoLinksPreset,        // under the VamoLinks preset ("VamoLinks=" Yes)
  kNoFormatYet,            // no earlier data format key was Yes
  kCsv,                    // "CSV=" chose the format
  kIcs,                    // "ICS=" chose the format
  kNoFormat,               // none of the five data formats is Yes
  kOutputToEvent,          // "OutputToEvent=" is given
  kJavaScriptDefers,       // "UseJavaScript=" is none of Yes, No, Pseudo
  kTabbedTablesInCSS,      // `TabbedTablesInCSS` is on
  kPreviousText,           // the key before it in its chain gave a text
  kRespectHiddenFormulas,  // `RespectHiddenFormulas` is on
  kStandardFontTags,       // `StandardFontTags` is on
  kNoStandardFontTags,     // `StandardFontTags` is off
  kVamoLinksMode,          // `VamoLinksMode` is on
  kImagesDiskOrResource,   // image handling 2 or 4
  kFileNaming,             // attachments 2, or images 2 or 4
  kImagesResource,         // image handling 4
  kAttachmentsDisk,        // attachment handling 2
  kOwnRule,                // the key's own rule decides (chains of file-naming keys, local symbols)
};

struct render_option_state;  // the working state of one ProcessConversionOptions call
struct conversion_option_key {
  const char* key;             // with its "="
  OptionRule rule;
  uint8_t word;                // 1..7 option_flags1..7, 8 export_flags, 0 none
  uint32_t bit;
  OptionCondition condition;
  uint8_t html_only;           // read only for HTML and XHTML output
  uint16_t field;              // offset of the text or switch field in rendersettings_info
  const char* defaults;        // the default after the presets
  NotesStatus (*own)(render_option_state&, const conversion_option_key&);  // kOwn rows
};

// Every key, in reading order.
extern const conversion_option_key conversion_option_keys[];
extern const size_t conversion_option_key_count;
