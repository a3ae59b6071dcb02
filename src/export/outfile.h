// The one opener of every export's output file. A path is taken with "\" as "/". A file opened for text ("w", "a")
// writes each LF that has no CR before it as CR LF, so that exported .htm, .eml, .mht and .ics files carry the line
// ends their formats require; a binary file ("wb", "ab"), standard output and a caller's own FILE get the bytes as
// written.
//
// The file is written under a temporary name beside the asked one (session/stagedfile.h) and takes the asked name
// only when the export ends it with CloseExportFile(file, true) after a whole document: a failed export leaves
// neither a part of a document under the asked name nor the temporary file, and a file that had the name stays as
// it was. Appending ("a", "ab") works on a copy of the file, so it too is replaced only by a whole result. A name
// that is neither a regular file nor a folder (a device, a FIFO) is written in place and never replaced or
// removed; a write it refuses makes the close fail.
#pragma once

#include <cstdio>
#include <string>

#include "session/stagedfile.h"

// The path with every "\" turned into "/".
std::string ExportPath(const char* path);
// Opens the file for an export: mode "w" or "a" for text, "wb" or "ab" for bytes. Null when it cannot be opened
// (errno tells why). With a set, the name is kept from the names the set gives to files a document names, and the
// whole file, when closed, is the set's to name with the rest of the export's files.
std::FILE* OpenExportFile(const char* path, const char* mode, ExportFileSet* set = nullptr);
// Opens the log of an export in place (truncated), for text: it is written as the run goes and kept whatever the
// run's outcome; close it with std::fclose or CloseExportFile.
std::FILE* OpenExportLog(const char* path);
// Ends a file of OpenExportFile. With `keep` the file is closed and given its name (or handed to its set): false
// when a write, the close or the rename failed, and the file is then removed. Without `keep` it is closed and
// removed (false). A file closed by std::fclose alone is removed as well.
bool CloseExportFile(std::FILE* file, bool keep);
