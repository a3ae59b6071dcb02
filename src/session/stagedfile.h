// Files an export writes, staged: each is created exclusively under a temporary name in the folder of the name it
// is asked for ("<folder>/.zelto-<process>-<random>.part", never made from the asked name), and takes the asked
// name only when the export commits it; an export that fails removes what it staged, so that a file under an asked
// name is always a whole one and a file that was there before stays as it was.
//
// While a process has temporary files in a folder it holds a lock on "<folder>/.zelto-<process>.lock" (removed with
// its last temporary file there). The first staging of a process into a folder removes the temporary files of
// exports that ended without removing theirs (a killed process): those whose lock file is gone or no longer held.
//
// A name that exists and is neither a regular file nor a folder (a device, a FIFO) is written in place: it is never
// renamed over, replaced or removed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/api.h"

class LSXLsiSession;

// A name from a document or a message (an attachment's, a part's) reduced to one safe visible file name: the part
// after its last "/" or "\", without control characters, ":" and leading dots or blanks, without trailing dots or
// blanks, at most 200 bytes (cut between UTF-8 characters, before its extension); "" when nothing is left.
std::string SafeFileName(const std::string& name);

// True when `path` ("\" taken as "/") names something that exists, following a symbolic link, and is neither a
// regular file nor a folder.
bool IsSpecialFile(const std::string& path);

// Copies every byte from the descriptor `from`, from where it stands to its end, to `to`. False on a read or write
// that fails.
bool CopyFileBytes(int from, int to);

// Opens the special file at `path` ("\" taken as "/") for writing (O_WRONLY with `flags`, O_APPEND say) without
// waiting for it: a FIFO that nobody reads answers -1 at once (errno ENXIO, and a log line) instead of blocking.
// The descriptor it answers blocks as usual. -1 with errno set when it cannot be opened.
int OpenSpecialFile(const std::string& path, int flags);

// Creates the temporary file for `path` ("\" taken as "/") in its folder, exclusively, with the mode a new file of
// that name would get (the mode of the file it will replace, when there is one). Answers the open descriptor and
// the temporary path, or -1 with errno set. The temporary file ends with CommitStagedFile or RemoveStagedFile.
int CreateStagedFile(const std::string& path, std::string* temp);
// Gives the temporary file the asked name: renamed over a file of that name, or, when the name is a special file
// (IsSpecialFile), its bytes written into it. False when it cannot; the temporary file is gone either way.
bool CommitStagedFile(const std::string& temp, const std::string& path);
// Removes a temporary file of CreateStagedFile that will not be named.
void RemoveStagedFile(const std::string& temp);
// CreateStagedFile for a caller that reaches its folders through descriptors: the temporary file is made in the
// folder open as `folder` (openat, exclusively, never through a link), as a new file of mode `mode` (the process's
// file-creation mask applies). Answers the open descriptor, the temporary file's name in that folder (`leaf`) and
// its path as ReleaseStagedFile takes it (`temp`); -1 with errno set.
int CreateStagedFileAt(int folder, mode_t mode, std::string* leaf, std::string* temp);
// The temporary file of CreateStagedFileAt is no longer one: the caller gave it its name or removed it (renameat,
// unlinkat). Its folder is released as CommitStagedFile and RemoveStagedFile release it.
void ReleaseStagedFile(const std::string& temp);

// The files of one export run: its main output and those written by name beside it (pictures, attachments). Made
// on the stack by the export, it is the session's current set until it goes; the renderer stages through
// `StageExportFile` and `StageNewExportFile`. Sets nest: an export inside another (a page of a collection) has its
// own, whose files go to the outer one when it commits.
class ExportFileSet {
 public:
  // A file whose name a document chose: `path` is the name it is written under; `write_to` the temporary path to
  // write in its place, or empty when the file at `path` holds its bytes already (nothing to write).
  struct Named {
    std::string path;
    std::string write_to;
  };

  explicit ExportFileSet(LSXLsiSession* session);
  ~ExportFileSet();  // removes what was not committed and makes the outer set current again
  ExportFileSet(const ExportFileSet&) = delete;
  ExportFileSet& operator=(const ExportFileSet&) = delete;

  // The temporary path to write in place of `path` (the same one when `path` was staged already); empty when it
  // cannot be made, or when `path` is a FIFO that nobody reads (it could not take the bytes when the export
  // commits: the file is known to be lost now, not after every other file was written). A FIFO that is read is
  // held open until the export commits into it.
  std::string Stage(const std::string& path);
  // For a file named by a document (`owner` tells whose bytes it holds, the same text for the same file): `path`,
  // or, when a file that this export did not write or that another owner claimed has that name, the first free
  // "<stem>-<n><extension>" beside it; a file already there whose bytes `same` finds equal is taken as it is. False
  // (errno set) when no name can be had.
  bool StageNew(const std::string& path, const std::string& owner, const std::function<bool(const std::string&)>& same,
                Named* out);
  // Keeps `path` from the names StageNew gives (the export's own output, opened by name).
  void Claim(const std::string& path);
  // Keeps the names in `folder` whose last component `own` accepts from the names StageNew gives, in this set and
  // in every set inside it: the names a run will write for itself later (a document's page, a field file), so that
  // a file a document names never takes one of them, whatever the order the run writes them in.
  void Reserve(const std::string& folder, std::function<bool(const std::string& leaf)> own);
  // Takes a whole temporary file (of CreateStagedFile) to be named `path` when the set commits.
  void Adopt(const std::string& temp, const std::string& path);
  // Every staged file under its asked name, in the order staged (inside an outer set: handed to it, to be named
  // when it commits). When the set failed, or a file cannot be named, the files named before are taken back (a
  // replaced file is put back, one this set created removed), the others removed, and the status is 3021 (ERR_IO).
  NotesStatus Commit();
  // Removes the staged file of `path` (a write that failed): it will not be named.
  void Drop(const std::string& path);
  // The filesystem refused bytes of a file of this export (or of an export inside it): the export cannot be whole,
  // and Commit names nothing and answers 3021. The outer sets fail with it, up to one that hands its text over.
  void Fail();
  // The export hands its text over as it makes it (to a callback, into a buffer): the files that text names must
  // stay. A storage failure inside it fails the exports inside it up to this one, which keeps its other files and
  // tells of the loss as a file left out (3021).
  void HandTextOver() { hands_text_over_ = true; }
  bool failed() const { return failed_; }
  // Removes every staged file, and the folders made while the set was the thread's innermost one that are left
  // empty (newest first).
  void Discard();
  // Something of the export could not be written (a document or attachment that cannot be read whole, a file
  // that cannot be made): it was logged and left out, and the export names no file of it. The first status is
  // kept, in this set and in every set outside it; the export answers it when it has nothing worse to tell.
  void LeftOut(NotesStatus status);
  NotesStatus left_out() const { return left_out_; }
  // True for the set of an export made inside another one (a page or field file of a collection run), whose run
  // goes on past what was left out and answers it at the end.
  bool nested() const { return outer_ != nullptr; }
  // A folder MakeDirectoryPath created for the export (NoteFolderMade): removed by Discard when it is empty.
  void MadeFolder(const std::string& path);

 private:
  struct Entry {
    std::string temp;   // empty: a name claimed, nothing to write
    std::string path;
    std::string owner;  // StageNew's owner; empty for other files
    int fifo = -1;      // a FIFO at `path`, open for writing since it was staged (its reader is known to be there)
  };
  struct Reservation {
    std::string folder;  // canonical, with its "/"
    std::function<bool(const std::string&)> own;
  };
  Entry* Find(const std::string& path);
  const Entry* FindInChain(const std::string& path) const;
  bool ReservedInChain(const std::string& folder, const std::string& leaf) const;
  Entry& Add(Entry entry);
  void Clear();
  LSXLsiSession* session_;
  ExportFileSet* outer_;
  // The entries in the order staged; one that was dropped has an empty path and is no longer in the index.
  std::vector<Entry> files_;
  std::unordered_map<std::string, size_t> index_;  // path -> position in files_
  std::vector<Reservation> reserved_;
  std::vector<std::string> folders_;  // made while this set was the innermost one, oldest first
  ExportFileSet* thread_outer_ = nullptr;  // the thread's innermost set before this one
  bool failed_ = false;
  bool hands_text_over_ = false;
  NotesStatus left_out_ = NOERROR;
};

// Called by MakeDirectoryPath for each folder it creates: the thread's innermost export file set keeps it, so that
// an export that fails leaves no folder it made.
void NoteFolderMade(const std::string& path);
// ExportFileSet::LeftOut of the session's running export's set (nothing without one).
void ExportLeftOut(LSXLsiSession* session, NotesStatus status);

// The session's running export's set, or null.
ExportFileSet* CurrentExportFiles(LSXLsiSession* session);
// The path to write a file of the session's running export into: a staged temporary one when the export keeps a
// set (empty when it cannot be made), else `path` itself.
std::string StageExportFile(LSXLsiSession* session, const std::string& path);
// For a file whose name a document chose (ExportFileSet::StageNew): through the running export's set, or, without
// one, a free name created exclusively and written directly. False when no name can be had.
bool StageNewExportFile(LSXLsiSession* session, const std::string& path, const std::string& owner,
                        const std::function<bool(const std::string&)>& same, ExportFileSet::Named* out);
// Whether an errno value tells that the filesystem refused the bytes: no space, a file-size or quota limit, an I/O
// error. (A file that cannot be made where it is asked for, in a read-only or forbidden folder, is that file's
// failure alone.)
bool IsStorageError(int error);
// A staged file of the session's running export whose write failed: removed, it will not be named. `error` is the
// errno of the failure (0 when none is known); a storage error fails the export (ExportFileSet::Fail).
void DropExportFile(LSXLsiSession* session, const std::string& path, int error = 0);
