// The renderer's hook table: the calls a render makes, by design, to the collection export above it. A collection
// export renders each document with the collection as the run's export_collection (void* here); the collection
// code fills this table when a collection is made. An entry left null counts as no collection: the render raises
// no collection events, its text goes to the usual target and every document is outside the export's list.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"

struct renderhooks_info {
  // The output stage. Whether the collection has a text callback of its own (0: none), a piece of text to that
  // callback, and the 16-bit field-cut marker of its bulk export.
  int (*collection_has_text_callback)(void* collection);
  NotesStatus (*collection_raise_text)(void* collection, const char* text, uint16_t length);
  uint16_t* (*collection_field_cut_marker)(void* collection);

  // The link writers. Position (from 1) in the export's document list of the exported document with this note
  // UNID; 0 when the document is not part of the export.
  uint32_t (*collection_document_position)(void* collection, const UNIVERSALNOTEID* note);
  // 1 when the export left that document of its list out (its page or chapter is not written): a link to it leads
  // nowhere, as one to a document outside the list.
  int (*collection_document_left_out)(void* collection, const UNIVERSALNOTEID* note);
  // The collection's link-data event; afterwards *answerKind and the three answer texts (null when unset).
  void (*collection_raise_link_data)(void* collection, uint16_t linkKind, const char* replicaText,
                                     const char* viewText, const char* noteText, const char* text1,
                                     const char* text2, const char* text3);
  uint16_t (*collection_link_answer)(void* collection, const char** text1, const char** text2, const char** text3);
  // The collection's export-names event; afterwards the two name answers (null when unset).
  void (*collection_raise_export_names)(void* collection, const char* kindText, const char* name1,
                                        const char* name2);
  void (*collection_names_answer)(void* collection, const char** name1, const char** name2);

  // The handles the collection holds open for its export, the only ones the markers of its combined rich text may
  // name ("[<!--$hDB=...-->]", "[<!--$hNote=...-->]"): 1 when `handle` is one of its open databases (kind 1) or the
  // note it marks (kind 2), else 0. The MIME writer of the exports asks the same. Null: no handle is held.
  int (*collection_holds_handle)(void* collection, uint16_t kind, uint32_t handle);
};

// Kinds of collection_holds_handle.
constexpr uint16_t kMarkerDatabase = 1;
constexpr uint16_t kMarkerNote = 2;

// Process-wide; filled by the collection code.
extern renderhooks_info render_hooks;
