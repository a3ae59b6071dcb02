// One run of a row export: its settings, its output channel (file, the caller's buffer, the text callback) and
// the state of the document loop. Built and used by SaveAsIterInternal (rowrun.cpp), the values of the columns
// (rowvalues.cpp), the repeat modes (rowrepeat.cpp) and the rich-text columns (rowrich.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "collection/collection.h"
#include "collection/rowexport.h"
#include "platform/records/types.h"
#include "platform/text/charset.h"

class ZeltoRTItem;
class ZeltoRTChunk;

constexpr size_t kRowBufferSize = 65406;     // the output buffer of a run
constexpr size_t kRowCutoff = 61311;         // pending bytes at which no further document is taken up
constexpr size_t kRowColumnMove = 8193;      // pending bytes at which a column hands its text on
constexpr uint16_t kRowBufferLimitError = 20035;
constexpr uint16_t kRowBadExtension = 20017;

enum class JsonFlavour { kPlain, kCloudant, kDuderu, kSalesforce, kMongo, kWatson };
enum class RichFiles { kOff, kHtml, kWebArchive };

// Where the pending output goes: the file when one is open, else the text callback when it is on, else it stays
// for the caller's buffer.
struct RowOutput {
  ZeltoCollection* collection = nullptr;
  std::string pending;
  std::FILE* file = nullptr;
  bool callback_on = false;
  uint16_t threshold = 0;  // 0: none (the callback takes every move)
  bool write_failed = false;

  void Put(const char* text, size_t length) { pending.append(text, length); }
  void Put(const std::string& text) { pending += text; }
  void Put(const char* text) { pending += text; }
  // Writes the pending text to the file (when open) and empties it.
  void WriteFile();
  // Before each document or row: the file takes all, the callback all (unless below its threshold).
  void BoundaryMove();
  // After every column and while a long value is copied.
  void ColumnMove();
  // After a Watson unit: everything, the callback up to the last blank or colon.
  void WatsonMove();
  // Everything to the file or the callback at once.
  void MoveAll();
};

// One repeated column's entries (item repeat).
struct RepeatList {
  std::vector<std::string> entries;
};

struct RowRun {
  ZeltoCollection* collection = nullptr;
  LSXLsiSession* session = nullptr;

  // ---- settings ----
  uint16_t format = 0;
  NOTEHANDLE definition = NULLHANDLE;
  int plain_line_breaks = 0;
  std::string path;            // output path ("" for a stream)
  std::string markup;
  std::string empty_end;       // " /" for xhtml markup
  std::string output_directory;  // ends with "/" when not empty
  std::string attachment_directory;
  // Where the rows that repeat by attachment put the attachments they extract and the field files that count them:
  // the output folder, or, for a run that hands its text over, the folder AttachmentDirectory= names.
  std::string RepeatDirectory() const {
    return !to_file && !attachment_directory.empty() ? attachment_directory : output_directory;
  }
  std::string url_folder;
  TIMEDATE start_time{};
  TIMEDATE interval_time{};
  JsonFlavour flavour = JsonFlavour::kPlain;
  bool duderu_metadata = false;
  std::string salesforce_item = "$SFDC";
  bool separate_list_entries = false;
  bool unid_as_folder = true;
  bool single = false;
  uint16_t date_style = 0;
  bool xml_declaration = true;
  std::string options;         // the caller's options
  std::string conversion;      // the option text handed to the renderer
  std::string disk_settings;  // the part of the conversion options that puts pictures and files on disk
  std::string field_file_disk_settings;  // the same for a field file (RTFieldsToFiles=), linked from its folder
  uint16_t csid = 0;           // 0: text copied untranslated
  std::string charset_name = "UTF-8";
  bool bom = false;
  std::string separator = ",";
  bool pretty = false;
  std::string prefix;          // member prefix (pretty print)
  bool include_parent = false;
  bool include_responses = false;
  std::string related_forms;
  bool repeat_chunk = false;
  std::string chunk_definition;
  std::string repeat_body = "Body";
  std::string chunk_selection;
  uint16_t repeat_items = 0;
  bool repeat_at_least_once = false;
  bool repeat_attachments = false;
  bool include_no_attachments = false;
  bool repeat_responses = false;
  bool include_hash = false;
  bool include_repeat_info = false;
  bool skip_attachment_only_fields = false;
  bool rich_text_event = false;
  uint32_t report_interval = 0;
  bool include_unid = false;
  bool include_parent_unid = false;
  RichFiles rich_files = RichFiles::kOff;
  std::string link_extension;
  std::string link_directory;
  bool include_link = false;
  bool skip_extracts = true;
  bool use_cdata = true;
  bool all_items = false;
  bool field_titles = false;
  std::string object_name = "vexil-results";
  bool rss = false;
  std::string group_tag;
  std::string root_args;
  std::string doc_tag;
  std::string object_extra;
  std::string group_extra;
  std::string doc_extra;
  bool raise_on_buffer_limit = false;
  bool raise_on_field_limit = false;
  bool field_list_given = false;
  std::string format_body;       // Watson templates (escaped once)
  std::string format_iteration;

  columnsets_info sets;
  RowOutput out;
  char* caller_buffer = nullptr;
  bool to_file = false;
  uint16_t debug_level = 0;

  // ---- loop state ----
  DBHANDLE database = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEHANDLE related = NULLHANDLE;
  DHANDLE responses = NULLHANDLE;
  uint32_t responses_left = 0;
  std::vector<NOTEID> response_ids;
  size_t response_at = 0;
  uint32_t started = 0;
  uint32_t rows_written = 0;
  uint32_t objects_written = 0;  // JSON objects / XML elements of rows, for the separators
  uint32_t items_examined = 0;
  std::string unid;
  bool member_written = false;
  bool watson_open = false;
  bool rich_json_value = false;  // the rich-text value is JSON text (a MIME rendering in JSON form)
  bool row_open = false;
  zelto_collection* entry = nullptr;

  // ---- repeat state ----
  int32_t row_count = 0;
  int32_t row_index = 0;
  ZeltoRTItem* repeat_item = nullptr;
  ZeltoRTChunk* repeat_chunk_now = nullptr;
  std::string chunk_text;
  int32_t attachment_count = 0;
  int32_t exported_count = 0;
  std::vector<std::string> attachment_names;  // stored names of the "$FILE" items, in order
  std::vector<RepeatList> repeat_lists;
  int32_t longest_list = 0;

  // ---- Watson units of the current document ----
  bool watson_started = false;
  bool watson_body_done = false;
  std::string watson_units;
  std::string watson_file;
  std::string watson_file_text;

  // ---- rich text ----
  ZeltoRTItem* column_item = nullptr;

  // The run's set's bytes for the characters met so far (UTF-8 -> bytes, "" when the set lacks the character).
  mutable std::unordered_map<std::string, std::string> encoded_characters;

  // ---- helpers ----
  const char* FormatName() const {
    return (format & kRowCSV) != 0 ? "CSV" : (format & kRowJSON) != 0 ? "JSON" : "XML";
  }
  bool IsCSV() const { return (format & kRowCSV) != 0; }
  bool IsJSON() const { return (format & kRowCSV) == 0 && (format & kRowJSON) != 0; }
  bool IsXML() const { return (format & (kRowCSV | kRowJSON)) == 0; }
  bool ItemRepeat() const { return repeat_items > 0; }
  // Option readers over the caller's options.
  bool Has(const char* name, std::string* value) const;
  bool YesNo(const char* name, bool defaultValue) const;

  // LMBCS text into the run's character set; with references, characters the set lacks become "&#N;".
  std::string ToOutput(const char* text, size_t length, bool references) const;
  // The two steps of ToOutput: LMBCS text in UTF-8, and UTF-8 text in the run's set, where a character the set
  // lacks becomes "?", a character reference, or (inside a CDATA section) a reference between two sections.
  enum class Missing { kMark, kReference, kCdataReference };
  std::string ToUtf8(const char* text, size_t length) const;
  std::string FromUtf8(const std::string& utf8, Missing missing) const;
  // LMBCS text as XML text in the run's character set: escaped once, the characters the set lacks as references.
  std::string ToOutputXml(const char* text, size_t length) const;
  // LMBCS text as HTML text in the run's character set (the item values of text type).
  std::string ToOutputHtml(const char* text, size_t length) const;
  // The escaped form of an output text for its place: a JSON string body, XML text or attribute.
  static std::string JsonString(const std::string& text);
  static std::string XmlText(const std::string& text);

  // Formats a time by the run's date style; empty for a time that is no calendar date (IsCalendarTime).
  std::string TimeText(const TIMEDATE& time) const;

  // Writes the columns of a row and ends it (rowvalues.cpp).
  void WriteColumns();
  void WriteColumn(exportcolumn_info& column, size_t position, NOTEHANDLE setNote, bool mainSet,
                   size_t positionInSet);
  // The rich-text column's value (rowrich.cpp): true when a value was obtained into value (false: missing).
  // *written is set when the value went to the output already.
  bool RichTextValue(exportcolumn_info& column, NOTEHANDLE setNote, bool repeatedBody, std::string* value,
                     bool* written, bool* quoted);
  // The field as a MIME part (the M mark): JSON objects in a JSON run, else the MIME text (rowrich.cpp).
  std::string MimeValue(ZeltoRTItem* item, const std::string& options, bool withPlain);
  // Watson units after a row, and the document's "answer_units" (and its page) after its last row (rowrich.cpp).
  void WatsonUnits();
  void WatsonFinish();
  bool Watson() const { return flavour == JsonFlavour::kWatson && IsJSON() && definition != NULLHANDLE; }
  // Repeat set-up, row header and next source (rowrepeat.cpp).
  void SetUpRepeat();
  bool RowHeader();  // false: the row is skipped
  void NextRepeatSource();
  void EndRepeat();
  // The collecting pass of an item repeat (rowrepeat.cpp).
  void CollectItemRepeat();
  // The opening of a row's object or element with the document header.
  void OpenRowObject();
  void LeadingCsvColumns();
  // Fault report of a guarded step: kind 0 repeating chunks, 1 exporting a field, 2 rendering a column.
  void ReportFault(int kind, const std::string& field);
  // A value of the current document that cannot be written (a field that cannot be read whole, a field file that
  // cannot be made): logged with the document's UNID, its value left empty, and the run's status tells of it.
  void LeaveOut(const std::string& what, NotesStatus status);
};

// false for a stored time that is no date of the calendar: a day outside the years 1 to 9999 (in UTC or in the
// value's zone) or a time of day beyond the day. A clock time without a date is a time.
bool IsCalendarTime(const TIMEDATE& time);
// The text of the boolean rule.
bool BooleanOfText(const std::string& text);
// The shortest number text that reads back as the same double.
std::string NumberText(double number);
// The byte length of the character at text[i] (UTF-8) that XML does not allow (a control character other than tab,
// line feed and carriage return, DEL, a surrogate, U+FFFE, U+FFFF), 0 for an allowed one; and the text without
// such characters.
size_t NonXmlCharacterAt(const std::string& text, size_t i);
void DropNonXmlCharacters(std::string& text);
// A single visible path component made of a name from a document (attachment, field): SafeFileName
// (session/stagedfile.h) with "," as "-"; empty when nothing is left.
std::string SafeComponent(const std::string& name);
