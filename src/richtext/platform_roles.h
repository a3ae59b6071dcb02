// The platform roles the record store of rich-text items calls: note store, attachments, views.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
