// What the item exports share.
#pragma once

class ZeltoRTItem;

// The item's record list, committed when it was changed or loaded when missing, and its default chunk ("Everything"
// when missing or detached). false, with last_status 263 and own_error 20014, when the records cannot be read.
bool ReadyExportRecords(ZeltoRTItem* item);
