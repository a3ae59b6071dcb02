// Files an export writes, staged: each is created exclusively under a temporary name in the folder of the name it
// is asked for ("<folder>/.zelto-<random>.part", never made from the asked name), and takes the asked name only
// when the export commits it; an export that fails removes what it staged, so that a file under an asked name is
// always a whole one and a file that was there before stays as it was.
#pragma once

#include <string>
#include <vector>

#include "platform/api.h"

class LSXLsiSession;

// Creates the temporary file for `path` ("\" taken as "/") in its folder, exclusively, with the mode a new file of
// that name would get (the mode of the file it will replace, when there is one). Answers the open descriptor and
// the temporary path, or -1 with errno set.
int CreateStagedFile(const std::string& path, std::string* temp);
// Gives the temporary file the asked name (replacing a file of that name); false, with the temporary file removed,
// when it cannot.
bool CommitStagedFile(const std::string& temp, const std::string& path);

// The files of one export run that are written by name beside its main output (pictures, attachments). Made on
// the stack by the export, it is the session's current set until it goes; the renderer stages through
// `StageExportFile`. Sets nest: an export inside another (a page of a collection) has its own.
class ExportFileSet {
 public:
  explicit ExportFileSet(LSXLsiSession* session);
  ~ExportFileSet();  // removes what was not committed and makes the outer set current again
  ExportFileSet(const ExportFileSet&) = delete;
  ExportFileSet& operator=(const ExportFileSet&) = delete;

  // The temporary path to write in place of `path` (the same one when `path` was staged already); empty when it
  // cannot be made.
  std::string Stage(const std::string& path);
  // Every staged file under its asked name, in the order staged (inside an outer set: handed to it, to be named
  // when it commits); on a failure the files of the set are removed
  // (those renamed already too) and the status is 3021 (ERR_IO).
  NotesStatus Commit();
  // Removes the staged file of `path` (a write that failed): it will not be named.
  void Drop(const std::string& path);
  // Removes every staged file.
  void Discard();

 private:
  struct Entry {
    std::string temp;
    std::string path;
  };
  LSXLsiSession* session_;
  ExportFileSet* outer_;
  std::vector<Entry> files_;
};

// The path to write a file of the session's running export into: a staged temporary one when the export keeps a
// set (empty when it cannot be made), else `path` itself.
std::string StageExportFile(LSXLsiSession* session, const std::string& path);
// A staged file of the session's running export whose write failed: removed, it will not be named.
void DropExportFile(LSXLsiSession* session, const std::string& path);
