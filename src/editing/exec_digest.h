// The digest actions of the property family: 80 (the text of the chunk's text runs) and 81 (the chunk's records
// without the paragraph definitions, with paragraph-definition ids zeroed), fed into the run's MD5 state. The driver
// makes the state before the walk and finishes it into the session's shared text after it.
#pragma once

#include "editing/actions.h"
#include "editing/executor.h"

inline bool IsDigestAction(AlterActionCode code) {
  return code == kActionTextDigest || code == kActionRichTextDigest;
}

// Lists the workers of codes 80 and 81 in the executor's table.
void ListDigestWorkers(executorworkers_info* table);

// The driver's side: a zeroed, initialised MD5 state from the session pool (0, or 263 when none can be had), and
// the end of the run: the digest into the session's shared text (32 characters, length word 32) and the state
// freed. finish 0 only frees. Returns the status of the final step.
NotesStatus BeginRunDigest(alter_info* ai);
NotesStatus EndRunDigest(alter_info* ai, int finish);
