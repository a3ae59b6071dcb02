// The executor's text, font, paragraph and removal actions.
#include "editing/exec_text.h"

#include "editing/alterinfo.h"

int IsTextActionCode(uint16_t) { return 0; }
NotesStatus PerformTextAction(uint8_t*, uint16_t, uint32_t, alter_info*, uint32_t*) { return 0; }
