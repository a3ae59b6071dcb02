// The add-in's process-wide state, its hook table, the recognised templates and the steps its parts share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "addin/addin.h"
#include "platform/kernel/kernel.h"
#include "platform/records/types.h"
#include "session/nocase.h"

class LSXLsiSession;

constexpr const char* kProductWord = "Drovantix";
constexpr double kAddInVersion = 3.0;

// One row of the hook table; a null name ends the table.
struct emhook_info {
  uint16_t hook_id;
  uint16_t flags;  // EM_REG_BEFORE / EM_REG_AFTER
  HEMREGISTRATION registration;
  int32_t registered;
  const char* name;
};
extern emhook_info addin_hooks[6];

// One form of a recognised template.
struct templateform_info {
  char name[33];
  char* field_list;  // pool text, or null for the default field
  uint16_t flags;    // 1 XPages, 2 classic; +4 / +8 with a field list
  templateform_info* next;
};

// One recognised template.
struct template_info {
  char name[64];  // "<path>", "[replica id]" or a design-template name
  templateform_info* forms;
  int32_t kind;  // 1 XPages, 2 classic
  template_info* next;
};

// One entry of the per-replica match cache.
struct replicamatch_info {
  int32_t use_count;
  TIMEDATE replica_id;
  template_info* matched;  // null: the database is known to have none
  replicamatch_info* next;
};

// The design-template name of one replica, read once from its icon note (empty: it has none).
struct designname_info {
  TIMEDATE replica_id;
  char name[101];
  designname_info* next;
};

struct addinglobals_info {
  int32_t started;
  char role_label[16];
  uint16_t debug_level;
  char charset_name[16];
  uint16_t charset_id;
  char editor_name[32];
  char icon_font[64];
  char server_tasks[257];
  char autoupdate_db[257];
  char process_kind[256];
  int32_t web_process;
  int32_t admitted;  // start-up admitted this process (its hooks are the add-in's)
  LSXLsiSession* session;
  int16_t enabled_level;
  int16_t xpages_level;
  int16_t classic_level;
  char version_text[64];
  uint16_t recursion_id;
  EMHandler handler;
  template_info* templates;
  template_info* last_template;
  templateform_info* last_form;
  replicamatch_info* match_cache;
  designname_info* design_names;
};
extern addinglobals_info addin_globals;

// Guards the template list, the match cache, the level memories, the last match and the global session's pool
// between the host's threads, whatever the cross-process lock does. Recursive: a decision's own note opens may
// reach the handler again on the same thread when the decision was asked outside an event.
std::recursive_mutex& AddInStateMutex();

// ---- entry (entry.cpp) ----
NotesStatus RegisterHook(int row);
NotesStatus DeregisterHook(int row);
void CleanupAddInGlobals();
// The host module's file name, upper-cased; a last component without "." gets one. 1, or 0 when it cannot be read.
int GetProcessPath(char* buffer, uint16_t size);
// Makes the global session when there is none (state mutex held); false when it cannot be made (logged).
bool EnsureGlobalSession();

// ---- notes.ini texts (inisettings.cpp) ----
enum class IniSetting { kUnset, kRead, kRefused };
// Reads the notes.ini text `name` of at most `limit` characters into *value. Unset or empty: kUnset. Longer: kRefused,
// *value empty, and a log line with the name (once until the value changes); the value is never cut.
IniSetting ReadIniSetting(const char* name, size_t limit, std::string* value);
// The text ReadIniSetting reads; empty when unset or refused.
std::string IniSettingText(const char* name, size_t limit);

// ---- the cross-process lock (lock.cpp) ----
int LockAddInMutex(KERNELMUTEX* mutex);
void UnlockAddInMutex(KERNELMUTEX* mutex, int locked);
// Closes the process's kept handle of the mutex (the library's unload); the next event makes it again.
void CloseAddInMutex();
extern const char* const kAddInMutexName;

// ---- templates (templates.cpp), state mutex held ----
void LoadRecognizedTemplates();
template_info* MatchRecognizedTemplate(DBHANDLE db, NOTEHANDLE note, char* marker, templateform_info** form);

// ---- the enable decision (decision.cpp) ----
// The notes.ini settings the decision keeps for a second are read again at its next call (start-up does this).
void ForgetDecisionSettings();

// ---- AutoUpdate (autoupdate.cpp) ----
// 1 when the resource database's design was walked to its end, 0 when the run stopped early.
int AutoUpdateDesign(DBHANDLE db, NOTEHANDLE form, const char* resourcePath, int replace);
// 1 when notes.ini "DrovantixAutoUpdateUsers" names the user (canonical forms compared without regard to case).
bool AutoUpdateAllowed(const char* user);

// ---- database names (templates.cpp) ----
// One of the six system databases the add-in never converts in: log.nsf, names.nsf, dbdirman.nsf, webadmin.nsf,
// admin4.nsf, bookmark.nsf (compared without regard to case).
bool IsSystemDatabase(const char* path);
