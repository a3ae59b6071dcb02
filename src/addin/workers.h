// The note workers and the steps they share: field pairs, settings texts, the editor choice, the base path, the
// link passes, the marker items, the report of a caught failure and the note handles the open worker records.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "addin/addin_internal.h"
#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"

// The workers' item and chunk objects, released at the end of their step (a chunk before its item).
struct ChunkDeleter {
  void operator()(ZeltoRTChunk* c) const { delete c; }
};
using ChunkPtr = std::unique_ptr<ZeltoRTChunk, ChunkDeleter>;
using ItemPtr = std::unique_ptr<ZeltoRTItem>;
// A new item of the global session, or null.
ItemPtr NewWorkerItem();
// Graphics of the connected item stored as attachments are stored inline again. trace: write the debug lines.
void GraphicStoragePass(ZeltoRTItem* item, bool trace);

// ---- debug lines ----
// A log line (status 0) written when the add-in's debug level is above `above`.
void WorkerTrace(int above, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same line also shown to the user.
void WorkerTraceShown(int above, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- field pairs ----
// One rich-text field and its HTML field, each at most 31 bytes. refused: a name begins with "$", so the pair is
// not converted.
struct fieldpair_info {
  std::string rich;
  std::string html;
  bool refused;
  bool same = false;  // both names are one field (ignoring case): there is nothing to convert between
  // A name is longer than a field name may be (read whole, never cut onto another field's name): the pair is left
  // alone.
  bool long_name = false;
  // The pair shares a field with another name of the lists: its rich-text field is another pair's too, its HTML
  // field is another pair's too, or its HTML field is a rich-text field the lists name anywhere (after an empty
  // entry or past the other list's end too). The workers leave it alone: converting it would write one field's
  // text into another field.
  bool shared = false;
};
// The pairs of "$DrovantixFlds" and "$DrovantixFldsH" (defaults "Body" and "BodyWeb"), in order. The workers treat
// the pairs before the first one with an empty name; `shared` is judged for those against every name of both
// lists, leaving out repeats of the same pair.
std::vector<fieldpair_info> ReadFieldPairs(NOTEHANDLE note);
// True, with a log line, when the workers leave the pair alone because a name is too long or it names a field of
// another pair.
bool FieldPairShared(const fieldpair_info& pair);
// True, with one log line, when the pair is left alone because an item it would write is not its own: the
// rich-text field must be missing or rich text read whole (with xpages, a MIME part too), and the HTML field
// missing or the rich text a rendering of the workers wrote there (marked, see MarkHTMLField), read whole. Items of
// another kind, reserved names such as Form, a user's rich text and items read only in part are never written.
bool FieldPairSkipped(NOTEHANDLE note, const fieldpair_info& pair, bool xpages);
// The same for the XPages field (rich text or a MIME part).
bool XPageFieldSkipped(NOTEHANDLE note, const std::string& field);
// Records in "$DrovantixHTMLFields" that a rendering of the workers wrote the HTML field (when it is there now).
void MarkHTMLField(NOTEHANDLE note, const std::string& field);
// True when "$DrovantixHTMLFields" names the field (ignoring case).
bool HTMLFieldMarked(NOTEHANDLE note, const std::string& field);
// The XPages field: the first name of "$DrovantixFlds", "Body" without one; empty (logged) when that name is
// refused or too long.
std::string ReadXPageField(NOTEHANDLE note);
// True (and a debug line) when the field name may not be converted: names beginning with "$" are the platform's.
bool FieldNameRefused(const std::string& name);
// True when the name is longer than a field name may be (31 bytes).
bool FieldNameTooLong(const std::string& name);

// ---- settings and option texts ----
enum class SettingsVariant { kOpen, kUpdate };
// The document's "$DrovantixProperties" and notes.ini "DrovantixProperties", each at most 2,047 characters.
struct settings_info {
  std::string document;
  std::string ini;
  SettingsVariant variant;
};
settings_info ReadSettings(NOTEHANDLE note, SettingsVariant variant);
// The settings text of the variant, the document's settings cleaned against what follows them: keys that notes.ini
// (when joined) or `later` (the worker's own settings that will follow) set are removed from the document's
// settings, and so are the keys naming servers, databases, files, directories, items or handles (logged at debug
// level 2). Open variant: the document's settings, a blank and notes.ini's; update variant: the document's, else
// notes.ini's.
std::string SettingsText(const settings_info& settings, const std::string& later);
// The names ("Name=") a property string sets, in order.
std::vector<std::string> SettingNames(const std::string& text);
// The keys a document may never set, as one list.
extern const char* const kDocumentRefusedKeys[];

// The value of a setting of the option text, at most limit characters: a longer one is refused whole (logged with the
// setting's name) and counts as absent. present (may be null): whether the setting was there and used.
std::string SettingValue(const std::string& options, const char* name, size_t limit, bool* present = nullptr);

// ' value ' quoted with a quote character the value lacks.
std::string QuotedValue(const std::string& value);

// The editor name (at most 31 characters, also stored in the add-in's globals): "DrovantixEditor=" of the
// settings when `look`, else notes.ini "DrovantixEditor", else "CKeditor". In the update variant a name that does
// not come from the settings is appended to them as " DrovantixEditor='name'".
std::string ChooseEditor(std::string* settings, bool look, SettingsVariant variant);

// The base path of the database: the path after a server's "!!", "\" as "/" and blanks as "+".
std::string BasePathOf(const char* databasePath);
std::string BasePath(DBHANDLE db);

// ---- passes ----
NotesStatus WikiLinkPass(ZeltoRTItem* item, const std::string& options, NOTEHANDLE note);
// Adds the mode's settings to options.
NotesStatus AutoLinkPass(ZeltoRTItem* item, std::string* options, NOTEHANDLE note);
// status: the worker's status, replaced by the calls' statuses when a pass runs.
void RegexLinkPass(ZeltoRTItem* item, const std::string& options, NOTEHANDLE note, NotesStatus* status);

// ---- marker items ----
void WriteMarker(NOTEHANDLE note, char* client, const char* prefix);
void WriteAttachmentOptions(NOTEHANDLE note, const std::string& options);
void WriteDelayedImagesOK(NOTEHANDLE note);
NotesStatus WriteVersion(NOTEHANDLE note, const char* version);

// ---- the global session on demand ----
// open: the open worker's variant (the host is told of a failure and the templates are loaded).
bool WorkerSession(bool open);

// ---- a caught failure ----
// Logs message (its "%s" is "Drovantix") with status 257, the database path and the note's UNID; returns the
// status of the path lookup.
NotesStatus ReportCaughtFailure(const char* message, DBHANDLE db, NOTEHANDLE note);
// Runs a worker (nothing to do without a note or a client text) under a last catch-all: a failure that its own
// guarded steps let through is reported with `failure` and answers 257.
using WorkerBody = NotesStatus (*)(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                   DWORD flags, WORD eventId);
NotesStatus RunWorker(WorkerBody body, const char* failure, void* context, DBHANDLE db, NOTEHANDLE note,
                      char* client, int32_t web, DWORD flags, WORD eventId);

// ---- the test hook ----
// Tells the installed hook that a conversion or pass is about to run (a hook may throw to stand for a failure).
void AnnounceConversion(const char* operation, const char* field, const char* target, const char* options,
                        const char* const* arguments = nullptr);

// ---- note handles recorded by the open worker ----
void RecordOpenedHandle(NOTEHANDLE note);
// True when the number is a handle the open worker recorded, still open, of the note with the same UNID as the
// note being saved (and not that note's own handle). The handle is forgotten either way.
bool TakeRecordedHandle(double number, NOTEHANDLE saving, NOTEHANDLE* handle);

// ---- the conversions of another subsystem, as the workers call them ----
NotesStatus ConvertFromHTMLField(ZeltoRTItem* item, NOTEHANDLE note, const char* htmlField,
                                 const std::string& options);

// ---- the workers ----
NotesStatus ProcessNoteOpenWorker(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                  DWORD flags, WORD eventId);
NotesStatus ProcessNoteUpdateWorker(void* context, DBHANDLE db, NOTEHANDLE note, char* client, int32_t web,
                                    DWORD flags, WORD eventId);

// The source unit the workers' trace lines name.
constexpr const char* kDQEdit = "DQEdit";
