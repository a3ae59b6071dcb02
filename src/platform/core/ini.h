// Platform-internal: notes.ini and the data directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/api.h"

namespace zelto_platform {

// The notes.ini path in use: HostSetIniPath, else $ZELTO_INI, else ./notes.ini.
std::string IniPath();
// The data directory: notes.ini "Directory=" (relative to notes.ini's folder), else notes.ini's folder.
// Absolute, without a trailing slash.
std::string DataDirectory();
// Value of a setting; false when unset. Names compare without regard to ASCII case; the first occurrence wins.
bool IniLookup(const std::string& name, std::string* value);
// Counts the loads of notes.ini in this process (a setting written, a reload, another file, a change seen): what
// was read before is still current while it stays the same, except for changes other processes made since.
uint64_t IniGeneration();

}  // namespace zelto_platform
