// Views from a compact description, for tests and fixtures:
//   "Subject sorted categorized; Date descending width=20; {@LowerCase(Name)} sorted title=Key"
// Columns are separated by ";". A column starts with its item name, or with a formula in braces (an item name may
// also be followed by a formula in braces). Words after it: sorted, ascending, descending (sorted, descending),
// categorized (sorted, categorized), multiple (a list gives a row per value), response (response-only column),
// icon, totals, width=N, font=N, title=Text (no blanks).
#pragma once

#include <string>
#include <string_view>

#include "platform/api.h"
#include "platform/view/format.h"

namespace testkit {

// The design of a description; failures are reported as test failures.
zelto_platform::view::ViewDesign ViewDesignOf(std::string_view columns, bool hierarchy = true);
// The "$ViewFormat" value (without its type word) of a description.
std::string ViewFormatValue(std::string_view columns, bool hierarchy = true);
// Saves a view note (class 8, "$TITLE" title, "$Flags" "", "$ViewFormat", and "$FORMULA" compiled from selection
// unless it is empty) and returns its note id (0 on failure).
NOTEID MakeView(DBHANDLE db, std::string_view title, std::string_view columns, std::string_view selection = "",
                bool hierarchy = true);

}  // namespace testkit
