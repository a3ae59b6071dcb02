// The one opener of every export's output file. A path is taken with "\" as "/". A file opened for text ("w", "a")
// writes each LF that has no CR before it as CR LF, so that exported .htm, .eml, .mht and .ics files carry the line
// ends their formats require; a binary file ("wb", "ab"), standard output and a caller's own FILE get the bytes as
// written.
#pragma once

#include <cstdio>
#include <string>

// The path with every "\" turned into "/".
std::string ExportPath(const char* path);
// Opens the file for an export: mode "w" or "a" for text, "wb" or "ab" for bytes. Null when it cannot be opened
// (errno tells why). Close it with std::fclose.
std::FILE* OpenExportFile(const char* path, const char* mode);
