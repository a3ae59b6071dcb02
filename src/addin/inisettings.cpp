// The add-in's notes.ini texts, each read into room of its own size. A value longer than that room is refused whole
// and logged with its name: a cut value is another value (a cut template entry names other fields, a cut number
// another number), so it is never used.
#include <map>
#include <mutex>
#include <string>

#include "addin/addin_internal.h"

namespace {

// The refused values already logged, by setting name: a setting read at every event is logged once until its value
// changes. Never destroyed: an event may come while the process ends.
std::mutex& RefusedLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, std::string>& RefusedLogged() {
  static auto* logged = new std::map<std::string, std::string>();
  return *logged;
}

}  // namespace

IniSetting ReadIniSetting(const char* name, size_t limit, std::string* value) {
  value->clear();
  // One character more than the room tells a longer value from one that fills it.
  const size_t room = limit + 2;
  std::string buffer(room, '\0');
  const uint16_t length = NotesIniGetText(name, buffer.data(), static_cast<uint16_t>(room > 0xFFFF ? 0xFFFF : room));
  if (length == 0 || buffer[0] == '\0') return IniSetting::kUnset;
  buffer.resize(length);
  if (length > limit) {
    std::lock_guard<std::mutex> lock(RefusedLock());
    std::string& logged = RefusedLogged()[name];
    if (logged != buffer) {
      logged = buffer;
      NotesLogText("%s: notes.ini %s is longer than %ld characters: the setting is refused, not cut", NOERROR,
                   kProductWord, name, static_cast<long>(limit));
    }
    return IniSetting::kRefused;
  }
  {
    std::lock_guard<std::mutex> lock(RefusedLock());
    RefusedLogged().erase(name);
  }
  *value = buffer;
  return IniSetting::kRead;
}

std::string IniSettingText(const char* name, size_t limit) {
  std::string value;
  ReadIniSetting(name, limit, &value);
  return value;
}
