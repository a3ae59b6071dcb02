// The platform roles the record store of rich-text items calls: note store, attachments, views.
//
// Roles that a platform build may not carry (views of the design collection) are declared weak: when one is
// absent its caller gets ERR_NOT_SUPPORTED instead of a link failure.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"

extern "C" {
PLATFORM_API NotesStatus NotesOpenView(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, DWORD flags,
                                       HCOLLECTION* collection) __attribute__((weak));
PLATFORM_API NotesStatus NotesRefreshView(HCOLLECTION collection) __attribute__((weak));
PLATFORM_API NotesStatus NotesCloseView(HCOLLECTION collection) __attribute__((weak));
}
