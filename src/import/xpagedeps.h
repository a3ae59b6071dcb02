// The design elements an XPage or custom control names in its XML source (script libraries, file resources, forms,
// views, image resources, custom controls and the pages reached by gotoPage): reported, or copied from the source
// database into a target database. The rich-text item's dependency calls (ZeltoRTItem::FindDependencies and
// ZeltoRTItem::CopyWithDependencies) reach the scan through their hook table.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
struct htmlimport_info;
struct htmlnode_info;

// Longest dependency name looked up, in bytes; a longer one names no design element.
constexpr size_t kDependencyNameLimit = 255;

// The XPage of the name (a form-class design note whose flags hold both g and K): 1 and its note id in *noteId
// (noteId may be null), else 0 with *noteId untouched.
int FindDesignElementByName(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);

// Walks the node, its following siblings and everything below them, handling each element that names a design
// element: with no target database in the record, the host is told whether the source database has it; with one,
// the source's element is copied in (an existing one is kept unless overwriting was asked for, and replaced only
// after the copy succeeded). Every outcome is logged and the walk goes on; returns 0, or the status of the first
// copy or deletion that failed.
NotesStatus CopyXPageDependencies(htmlimport_info* info, htmlnode_info* node, int depth);

// Parses the XML source (`length` bytes) and reports (target 0) or copies its dependencies. The three ids are
// handed to the platform's note copy; a target needs the last two. Options: Overwrite=Yes (any case) replaces
// elements the target has. 0 done (parser warnings included); 257 a target without its ids or a source the parser
// found errors in; 263 no memory; else the status of the first failed copy or deletion.
NotesStatus ScanDesignDependencies(LSXLsiSession* session, DBHANDLE source, DBHANDLE target,
                                   const TIMEDATE* sourceReplicaId, const TIMEDATE* targetDbId,
                                   const TIMEDATE* targetReplicaId, const char* text, uint32_t length,
                                   const char* options);

// Puts the scan into the rich-text item's hook table when the entry is empty. Every session that is made calls
// it, through RegisterHtmlImport.
void RegisterDesignDependencyScan();
