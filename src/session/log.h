// Logging, the debug level, the host's message routine, and directory creation for output files.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/api.h"

// The library's debug level: process-wide, 0 until an entry point sets it from GetDebugLevel. Trace lines are
// written only when it is high enough (each writer states its gate). Unguarded, as the host runs one library thread
// per operation; a thread may see a level another operation set.
extern uint16_t DebugLevel;

// notes.ini "DrovantixDebug" as 16 bits: a setting written in this process counts at once, a change another program
// makes to the file within a second.
uint16_t GetDebugLevel();
// Sets DebugLevel from notes.ini and returns it (what the item, export and import entry points do on entry).
uint16_t RefreshDebugLevel();

// Shows text to the user through the host's status-message routine (NotesGetMessageHandler(3), called with the
// text and 6); returns its answer, 0 when the host has none or text is null.
uint16_t ReportHostMessage(const char* text);

// The words that give a status as the reason of a log line: the platform's text, or "status N" for a status it has
// no text for.
std::string StatusReason(NotesStatus status);

// One log line through NotesLogText (status 0: plain line; else ": " and the status's reason, StatusReason, are
// appended). The line names the status once: a line that already ends with the status's text (or its reason) gets
// the reason in its place, not a second time.
void LogLine(NotesStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same, written only when DebugLevel is above `above`.
void LogTraceAbove(uint16_t above, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs the line and passes the same text to ReportHostMessage.
void LogAndReport(NotesStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Makes the directory and every missing parent; 1 when it exists afterwards, 0 after a logged failure.
// "/" and "\" both separate levels; an absolute path's empty first prefix is skipped.
int MakeDirectoryPath(const char* path);
