// AutoUpdate of design elements: saving an AutoUpdate form copies (or replaces) the marked design elements of the
// resource database into the form's database and unpacks its marked zip file resources once into the data
// directory. With debugging on, the form's "$Body" receives a report of the run.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "addin/addin_internal.h"
#include "chunk/rtchunki.h"
#include "media/zipstorage.h"
#include "platform/names/names.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr const char* kInstallLockName = ".drovantix-install.lock";

// The report written into the form's "$Body" when the debug level is not 0.
class Report {
 public:
  Report(LSXLsiSession* session, NOTEHANDLE form) : form_(form) {
    if (session == nullptr) return;
    item_ = new (std::nothrow) ZeltoRTItem(session);
    if (item_ == nullptr) return;
    if (item_->ConnectBackend(form, "$Body", 1) != NOERROR) {
      delete item_;
      item_ = nullptr;
      return;
    }
    chunk_ = item_->DefineChunk("Everything");
    if (chunk_ == nullptr) {
      item_->Commit();
      delete item_;
      item_ = nullptr;
      return;
    }
    chunk_->SetPropertyText("Text", "", 0);
  }
  ~Report() { Finish(false); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // One line of the report.
  void Add(const std::string& line) {
    if (chunk_ == nullptr) return;
    // One paragraph per line. (The text goes without its terminating zero: a text holding a zero is refused.)
    if (lines_++ > 0) chunk_->AppendParagraph("", nullptr, nullptr, 0);
    chunk_->AppendText(line.c_str(), static_cast<uint16_t>(std::min<size_t>(line.size(), 60000)), nullptr);
  }
  // Writes the report into the form (finished: the run reached its end).
  void Finish(bool finished) {
    if (item_ == nullptr) return;
    delete chunk_;
    chunk_ = nullptr;
    item_->Commit();
    if (finished) NotesFinishUpdatedNote(form_);
    delete item_;
    item_ = nullptr;
  }

 private:
  NOTEHANDLE form_;
  ZeltoRTItem* item_ = nullptr;
  ZeltoRTChunk* chunk_ = nullptr;
  int lines_ = 0;
};

std::string Format(const char* format, const char* text) {
  char line[600];
  std::snprintf(line, sizeof line, format, text);
  return line;
}

// The first value of a text or text-list summary value; false when there is none.
bool FirstText(const void* summary, const char* name, std::string* out) {
  const void* value = nullptr;
  WORD length = 0;
  if (!NotesFindSummaryValue(summary, name, &value, &length) || length < 2) return false;
  WORD type;
  std::memcpy(&type, value, 2);
  if (type == TYPE_TEXT) {
    out->assign(static_cast<const char*>(value) + 2, length - 2u);
    return true;
  }
  if (type == TYPE_TEXT_LIST) {
    char* text = nullptr;
    WORD textLength = 0;
    if (NotesGetListText(value, 1, 0, &text, &textLength) != NOERROR || text == nullptr) return false;
    out->assign(text, textLength);
    return true;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Holds the install lock of the data directory: installs in every thread and process of this data directory run
// one at a time.
class InstallLock {
 public:
  explicit InstallLock(const std::string& dataDir) {
    fd_ = ::open((dataDir + kInstallLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Unpacks an archive's bytes below the data directory; 0, or the failing step's status. A failure leaves nothing
// of the archive behind.
NotesStatus Unpack(LSXLsiSession* session, const char* bytes, uint32_t length, const std::string& dataDir) {
  zipstorage* zip = new (std::nothrow) zipstorage(session);
  if (zip == nullptr) return ERR_MEMORY;
  NotesStatus st = NOERROR;
  if (ZipLoadFromBuffer(zip, bytes, length) != 0 || ZipOpenReader(zip) != 0) {
    st = ERR_BAD_DATA;
  } else {
    ZipListEntries(zip);
    if (ZipExtractAll(zip, 0, dataDir.c_str()) != 0) st = ERR_IO;
    ZipCloseReader(zip);
  }
  DeleteZipStorage(zip);
  return st;
}

// One file resource marked for install; false when the install failed (the run then ends).
bool Install(LSXLsiSession* session, DBHANDLE resources, NOTEID id, const std::string& name,
             const std::string& dataDir, Report* report) {
  std::string target = dataDir + name;
  for (char& c : target)
    if (c == '\\') c = '/';
  const size_t cut = target.rfind('/');
  if (cut != std::string::npos) target.resize(cut);
  if (Exists(target)) return true;
  if (name.size() <= 4 || NoCaseCmp(name.c_str() + name.size() - 4, ".zip") != 0) return true;
  InstallLock lock(dataDir);
  if (!lock.held()) {
    NotesLogText("Drovantix: Auto Install file resource '%s' failed during install", ERR_IO, name.c_str());
    report->Add(Format("Drovantix: Auto Install file resource '%s' failed during install", name.c_str()));
    return false;
  }
  if (Exists(target)) return true;  // another run installed it while this one waited
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenNote(resources, id, 0, &note) != NOERROR) return true;
  char* bytes = nullptr;
  uint32_t length = 0;
  const NotesStatus read = ExtractItemText(note, "$FileData", &bytes, &length, 0, 1, 0, 0);
  NotesCloseNote(note);
  if (read != NOERROR || bytes == nullptr || length == 0) {
    std::free(bytes);
    return true;
  }
  const std::string start = Format("Drovantix: Auto installing '%s' under data directory...", name.c_str());
  NotesLogText("%s", NOERROR, start.c_str());
  report->Add(start);
  const NotesStatus st = Unpack(session, bytes, length, dataDir);
  std::free(bytes);
  if (st != NOERROR) {
    NotesLogText("Drovantix: Auto Install file resource '%s' failed during install", st, name.c_str());
    report->Add(Format("Drovantix: Auto Install file resource '%s' failed during install", name.c_str()));
    return false;
  }
  const std::string done = Format("Drovantix: Finished auto installing '%s' under data directory.", name.c_str());
  NotesLogText("%s", NOERROR, done.c_str());
  report->Add(done);
  return true;
}

// One design element marked for update.
void Update(DBHANDLE resources, NOTEID id, WORD noteClass, DBHANDLE target, const std::string& name, int replace,
            Report* report) {
  NOTEID existing = 0;
  const NotesStatus found = NotesFindDesignNote(target, name.c_str(), static_cast<WORD>(noteClass & 0x7FFF), &existing);
  bool missing = found == ERR_NOT_FOUND;
  if (found == NOERROR) {
    if (!replace) return;
    report->Add(Format("Drovantix: Deleting existing design element '%s'", name.c_str()));
    missing = NotesDeleteNote(target, existing, 1) == NOERROR;
  }
  if (!missing) return;
  const std::string line = Format("Drovantix: Adding design element '%s'", name.c_str());
  NotesLogText("%s", NOERROR, line.c_str());
  report->Add(line);
  NotesCopyNoteToDatabase(resources, nullptr, nullptr, id, target, nullptr, nullptr, nullptr, nullptr);
}

// Logs a message of the run's start and adds it to the report.
void Fail(Report* report, const char* format, const char* text) {
  const std::string line = Format(format, text);
  NotesLogText("%s", NOERROR, line.c_str());
  report->Add(line);
}

}  // namespace

bool AutoUpdateAllowed(const char* user) {
  if (user == nullptr || user[0] == '\0') return false;
  // A list too long to be read whole is refused (logged): a cut list could name another user.
  const std::string list = IniSettingText("DrovantixAutoUpdateUsers", 1023);
  if (list.empty()) return false;
  char canonicalUser[kMaxUserName] = {};
  if (NotesCanonicalizeName(0, user, nullptr, canonicalUser, sizeof canonicalUser, nullptr) != NOERROR) return false;
  std::string entries = list;
  for (size_t start = 0; start <= entries.size();) {
    size_t end = entries.find_first_of(",;", start);
    if (end == std::string::npos) end = entries.size();
    std::string entry = entries.substr(start, end - start);
    start = end + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty()) continue;
    char canonical[kMaxUserName] = {};
    if (NotesCanonicalizeName(0, entry.c_str(), nullptr, canonical, sizeof canonical, nullptr) != NOERROR) continue;
    if (NoCaseCmp(canonical, canonicalUser) == 0) return true;
  }
  return false;
}

int AutoUpdateDesign(DBHANDLE db, NOTEHANDLE form, const char* resourcePath, int replace) {
  if (db == NULLHANDLE || form == NULLHANDLE) return 0;
  {
    std::lock_guard<std::recursive_mutex> lock(AddInStateMutex());
    if (!EnsureGlobalSession()) return 0;
  }
  // The run's own session: runs may overlap in several threads, and a session serves one thread at a time.
  std::unique_ptr<LSXLsiSession> session(new (std::nothrow) LSXLsiSession());
  if (session == nullptr || session->globals == nullptr) {
    NotesLogText("%s: Processing disabled because of memory restrictions.", NOERROR, kProductWord);
    return 0;
  }
  int result = 0;
  {
    const bool debug = NotesIniGetNumber("DrovantixDebug") != 0;
    Report report(debug ? session.get() : nullptr, form);
    if (resourcePath == nullptr || resourcePath[0] == '\0') {
      const char* line = "Drovantix: Auto update resource database not specified";
      NotesLogText("%s", NOERROR, line);
      report.Add(line);
      return 0;
    }
    DBHANDLE resources = NULLHANDLE;
    if (NotesOpenDatabase(resourcePath, &resources) != NOERROR) {
      Fail(&report, "Drovantix: Auto update resource database '%s' not found or inaccessible", resourcePath);
      return 0;
    }
    HCOLLECTION design = 0;
    if (NotesOpenView(resources, resources, kNoteIdDesignCollection, 0, &design) != NOERROR) {
      Fail(&report, "Drovantix: Could not read AutoInstall resource database '%s'", resourcePath);
      NotesCloseDatabase(resources);
      return 0;
    }
    char directory[kMaxPath + 1] = {};
    std::string dataDir;
    if (NotesGetDataDirectory(directory) > 0) {
      dataDir = directory;
      if (dataDir.back() != '/') dataDir += '/';
    }

    COLLECTIONPOSITION position{};
    position.Tumbler[0] = 1;
    bool ok = true;
    for (bool first = true;; first = false) {
      DHANDLE buffer = NULLHANDLE;
      DWORD used = 0, returned = 0;
      WORD signal = 0;
      const NotesStatus st = NotesReadViewEntries(
          design, &position, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1, kNavigateNext, kReturnAll,
          kReadMaskNoteId | kReadMaskNoteClass | kReadMaskSummary, &buffer, &used, nullptr, &returned, &signal);
      if (st != NOERROR || (first && buffer == NULLHANDLE)) {
        if (buffer != NULLHANDLE) NotesFreeHandle(buffer);
        Fail(&report, "Drovantix: AutoInstall resource database '%s' has no design elements", resourcePath);
        ok = false;
        break;
      }
      if (buffer == NULLHANDLE) break;
      const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
      const uint32_t size = std::min<uint32_t>(used, NotesHandleSize(buffer));
      uint32_t at = 0;
      for (DWORD row = 0; p != nullptr && row < returned && at + 8 <= size && ok; ++row) {
        NOTEID id;
        WORD noteClass, summaryLength;
        std::memcpy(&id, p + at, 4);
        std::memcpy(&noteClass, p + at + 4, 2);
        std::memcpy(&summaryLength, p + at + 6, 2);
        const uint8_t* summary = p + at + 6;
        if (at + 6 + summaryLength > size) break;
        at += 6 + summaryLength;
        std::string comment, name;
        if (!FirstText(summary, "$Comment", &comment)) continue;
        const bool install = (noteClass & kNoteClassForm) != 0 && NoCaseCmpN(comment.c_str(), "Drovantix AutoIns", 17) == 0;
        const bool update = NoCaseCmpN(comment.c_str(), "Drovantix AutoUp", 16) == 0;
        if (!install && !update) continue;
        if (!FirstText(summary, "$TITLE", &name)) continue;
        name = name.substr(0, 130);
        if (const size_t bar = name.find('|'); bar != std::string::npos) name.resize(bar);
        if (install && !dataDir.empty()) {
          ok = Install(session.get(), resources, id, name, dataDir, &report);
        } else {
          Update(resources, id, noteClass, db, name, replace, &report);
        }
      }
      NotesUnlockHandle(buffer);
      NotesFreeHandle(buffer);
      if (!ok || (signal & kSignalMoreToDo) == 0) break;
    }
    NotesCloseView(design);
    NotesCloseDatabase(resources);
    result = ok ? 1 : 0;
    report.Finish(ok);
  }
  return result;
}
