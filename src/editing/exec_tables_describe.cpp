// GetTableProperties (2414): the table records of the target described as option text in the session's shared
// text, each property by the first record that has it.
#include <cstring>

#include "builders/describe.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_tables.h"
#include "editing/executor.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "session/lsxsessi.h"

// Builds the option text piece by piece: a matching record adds its properties to the shared text,
// whose length is then measured again. The describe_written state goes to every describer and
// lasts through the run, so a later record knows what is already answered. The table's begin
// record sets found; after it, further pre-table, begin and tab label records are ignored, while
// timer and attribute records still count.
NotesStatus DescribeTableAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  LSXLsiSession* s = ai->session;
  char* out = s->shared_text;
  // A length of 0 means nothing has been described yet, so text left by an earlier call is emptied
  // first.
  if (s->text_length == 0) out[0] = '\0';
  const uint16_t index = static_cast<uint16_t>(ai->n1);
  uint32_t* written = ai->table_run.describe_written;
  const bool inPreTable = ai->begin_depth >= 1 && ai->begin_depth <= kBeginStackDepth &&
                          ai->begin_stack[ai->begin_depth] == SIG_CD_PRETABLEBEGIN;
  if (signature == SIG_CD_PRETABLEBEGIN && !ai->found) {
    DescribeTable(record, length, out, kSharedTextSize, index, written);
  } else if (IsTableBeginRecord(signature) && !ai->found) {
    DescribeTableStyle(record, length, out, kSharedTextSize, index, written);
    ai->found = 1;
  } else if (signature == SIG_CD_TIMERINFO) {
    DescribeRowCycle(record, length, out, kSharedTextSize, index, written);
  } else if (signature == SIG_CD_IDNAME && inPreTable) {
    DescribeHTMLAttributes(record, length, out, kSharedTextSize, "Table", index, kTableHTMLFirst, kTablePropertyAll,
                           written);
  } else if (signature == SIG_CD_TABLABELFONT && !ai->found) {
    DescribeTableTabs(record, length, ai->chunk != nullptr ? ai->chunk->item : nullptr, out, kSharedTextSize, index,
                      written);
  } else {
    return 0;
  }
  s->text_length = static_cast<uint16_t>(strnlen(out, kSharedTextSize - 1));
  return 0;
}
