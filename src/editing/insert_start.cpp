// The start worker's insertion families.
#include <cstring>

#include "editing/alterinfo.h"
#include "editing/insert_start.h"

NotesStatus InsertStartFamilies(uint8_t*, uint16_t, uint32_t, alter_info*) { return 0; }
