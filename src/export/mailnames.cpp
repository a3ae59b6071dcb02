// Mail names and recipients.
#include "export/mailnames.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/names/names.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// Folds ASCII letters, so that names differing only in case give the same directory key and are
// recognised as the same group while groups are expanded.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(FoldAsciiCase(c));
  return text;
}

// A name of the platform's own form: a canonical name, or one without the given mark ('@' for a name to look up,
// '.' for a group member).
bool PlatformForm(const std::string& name, char mark) {
  return StartsNoCase(name, "cn=") || name.find(mark) == std::string::npos;
}

// The session's name cache: pairs of a name and its internet address in the caller's area, with the comma-led
// text of names resolved.
class NameCache {
 public:
  // A null session, or one without globals or a name table, makes an absent cache: Find then finds
  // nothing and Add and Note store nothing, so callers need no check of their own.
  explicit NameCache(LSXLsiSession* session)
      : globals_(session != nullptr ? session->globals : nullptr),
        table_(globals_ != nullptr ? globals_->vq_names : nullptr) {}

  bool present() const { return table_ != nullptr; }

  // The cached address of the name, or null.
  const char* Find(const std::string& name, std::string* address) const {
    if (table_ == nullptr) return nullptr;
    // The match ignores ASCII case and returns the text of the caller's string, not the slot, so
    // the result lasts only as long as that string is left unchanged.
    for (int i = 0; i < Count(); ++i) {
      if (EqualsNoCase(Slot(i), name)) {
        *address = Slot(i, kVQReplacementOffset);
        return address->c_str();
      }
    }
    return nullptr;
  }

  // Adds the pair when there is a free slot, no cached name is the address, the name is not the address and
  // both fit a slot whole (a cut address would be a wrong one).
  void Add(const std::string& name, const std::string& address) {
    if (table_ == nullptr || Count() >= kVQMaxNames) return;
    if (name.empty() || name.size() >= kVQNameSize || address.size() >= kVQNameSize) return;
    if (EqualsNoCase(name, address)) return;
    // Refusing an address that is already cached as a name keeps one entry's result from being
    // another entry's key.
    for (int i = 0; i < Count(); ++i) {
      if (EqualsNoCase(Slot(i), address)) return;
    }
    const int i = Count();
    char* slot = table_ + i * kVQNameSize;
    // Clearing the whole slot also terminates the text, since the size check above leaves at least
    // one byte after it.
    std::memset(slot, 0, kVQNameSize);
    std::memcpy(slot, name.data(), name.size());
    slot = table_ + kVQReplacementOffset + i * kVQNameSize;
    std::memset(slot, 0, kVQNameSize);
    std::memcpy(slot, address.data(), address.size());
    // The count goes up last, once both halves of the pair are in place, because Find reads every
    // slot below it.
    globals_->vq_count = static_cast<uint16_t>(i + 1);
  }

  // Appends ',' and the name to the text of resolved names when it fits whole.
  void Note(const std::string& name) {
    char* text = globals_ != nullptr ? globals_->vq_name_text : nullptr;
    if (text == nullptr) return;
    const size_t used = strnlen(text, kVQNameTextSize);
    // The two extra bytes are the comma and the terminator. With 10 bytes used, a name of 5 needs
    // 17: the comma at 10, the name at 11 to 15, the terminator at 16.
    if (used == kVQNameTextSize || used + 1 + name.size() + 1 > kVQNameTextSize) return;
    text[used] = ',';
    std::memcpy(text + used + 1, name.data(), name.size());
    text[used + 1 + name.size()] = '\0';
  }

 private:
  // Limits the stored count to the table's capacity, so a larger value cannot lead the loops past
  // the last slot. Call it only when the table is present, as that is what shows the globals to be
  // there.
  int Count() const { return std::min<int>(globals_->vq_count, kVQMaxNames); }
  std::string Slot(int i, size_t base = 0) const {
    const char* slot = table_ + base + i * kVQNameSize;
    return std::string(slot, strnlen(slot, kVQNameSize - 1));
  }

  // Both pointers are borrowed from the session, which must outlive the cache object. Names lie
  // from the start of the table and their addresses at the same index from kVQReplacementOffset.
  sessionglobals_info* globals_;
  char* table_;
};

// The output of one expansion: recipients are written at pos, the end of what is kept.
struct Output {
  LSXLsiSession* session;
  char* buffer;
  uint32_t size;
  uint32_t pos = 0;
  int noSeparator;
  int* written;

  // Writes the recipient at pos, with its separator, translated into UTF-8. ERR_FILE_OPEN (nothing written)
  // without room for its length plus the slack. markWritten sets the written flag.
  NotesStatus Write(const std::string& text, bool markWritten) {
    // The sum is made in 64 bits so that it cannot wrap. The check comes before the first store,
    // which lets Replace restore pos after a failure and find the old text intact.
    if (static_cast<uint64_t>(pos) + text.size() + kRecipientSlack > size) return ERR_FILE_OPEN;
    // The separator depends on the flag shared by the whole recipient list: a comma once a
    // recipient has been written, a blank before the first. It must be chosen before this call
    // sets the flag.
    if (!noSeparator) buffer[pos++] = (written != nullptr && *written != 0) ? ',' : ' ';
    const uint32_t room = std::min<uint32_t>(size - pos, 0xFFFF);
    pos += TranslateFromLMBCS(session, text.c_str(), static_cast<uint16_t>(text.size()), buffer + pos,
                              static_cast<uint16_t>(room), CSID_UTF8, 0);
    buffer[pos] = '\0';
    if (markWritten && written != nullptr) *written = 1;
    return 0;
  }

  // Writes the recipient over what was written first.
  NotesStatus Replace(const std::string& text) {
    // The name first written did not set the flag, so its replacement gets the same separator and
    // takes exactly its place in the list.
    const uint32_t before = pos;
    pos = 0;
    NotesStatus st = Write(text, true);
    if (st != 0) pos = before;
    return st;
  }
};

// The directory's answer for one name; unlocked and freed with it.
class Lookup {
 public:
  Lookup(const std::string& key, bool withMembers) {
    // Items are later read by their position in this list, so its order must agree with the kItem
    // constants. Without members only the first two are requested, and kItemMembers must not be
    // read then.
    static const char kItems[] = "Form\0InternetAddress\0Members\0$Revisions";
    if (NotesLookupNames(nullptr, 1, "$Users", 1, key.c_str(), withMembers ? 4 : 2, kItems, &handle_) != 0) return;
    const void* data = NotesLockHandle(handle_);
    if (data == nullptr) return;
    locked_ = true;
    DWORD matches = 0;
    // The match points into the locked buffer, which is why the lock is held until the destructor.
    // When the lookup, the lock or this search fails, match() is null.
    if (NotesLookupFirstMatch(data, 0, 0, &matches, &match_) != 0) match_ = nullptr;
  }
  ~Lookup() {
    if (locked_) NotesUnlockHandle(handle_);
    if (handle_ != NULLHANDLE) NotesFreeHandle(handle_);
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  const void* match() const { return match_; }
  // Needs a match that is not null; Expand checks that once before it reads any item.
  std::string Text(WORD item) const {
    char text[kMailNameMax + 1];
    const WORD length = NotesLookupGetItemText(match_, item, text, sizeof text);
    return std::string(text, length);
  }

 private:
  DHANDLE handle_ = NULLHANDLE;
  bool locked_ = false;
  const void* match_ = nullptr;
};

constexpr WORD kItemForm = 0;
constexpr WORD kItemAddress = 1;
constexpr WORD kItemMembers = 2;

// One expansion; groups records the keys of the groups being expanded around this call.
NotesStatus Expand(LSXLsiSession* session, const char* name, char* output, uint32_t outputSize, int expandGroups,
                   int noSeparator, int* written, std::vector<std::string>& groups) {
  if (output == nullptr || outputSize == 0) return ERR_FILE_OPEN;
  output[0] = '\0';
  Output out{session, output, outputSize, 0, noSeparator, written};
  const std::string given(name != nullptr ? name : "", name != nullptr ? strnlen(name, kMailNameMax) : 0);
  // The name goes out first as a provisional recipient, without setting the written flag. Later
  // branches write over it, and some failures leave it standing.
  if (NotesStatus st = out.Write(given, false); st != 0) return st;
  // Keeps the UTF-8 form of the name, past its separator, because Replace will overwrite it in the
  // output.
  const std::string first(output + (noSeparator ? 0 : 1));

  NameCache cache(session);
  std::string work = given;
  if (PlatformForm(work, '@')) {
    // The cache is keyed by the abbreviated name, so a canonical one is shortened before both Find
    // and Add. If shortening fails, the buffer still holds the canonical name and the work goes on
    // with that.
    if (StartsNoCase(work, "cn=")) {
      std::vector<char> buffer(work.begin(), work.end());
      buffer.push_back('\0');
      AbbreviateName(buffer.data(), nullptr, kMailNameMax);
      work = buffer.data();
    }
    std::string cached;
    // A cached address answers the call without a directory lookup, even when groups are to be
    // expanded.
    if (cache.Find(work, &cached) != nullptr) return out.Replace(cached);
  }

  const std::string key = Lower(work);
  Lookup lookup(key, expandGroups != 0);
  // This return skips the emptying at the end, so the name as given stays in the output and the
  // caller decides what becomes of it.
  if (lookup.match() == nullptr) return ERR_NOT_FOUND;

  NotesStatus status = 0;
  const std::string form = lookup.Text(kItemForm);
  const bool person = EqualsNoCase(form, "Person");
  if (!person && !EqualsNoCase(form, "Group")) {
    // An entry of another form is still a valid recipient: writing the name again changes no text
    // but marks it as written, so that it is not emptied below.
    status = out.Replace(given);
  } else if (!expandGroups) {
    const std::string address = lookup.Text(kItemAddress);
    if (!address.empty()) {
      cache.Add(work, address);
      // The name is noted in its UTF-8 form, and only when the translation changed it and it was
      // not given as a canonical name.
      if (!StartsNoCase(given, "cn=") && !EqualsNoCase(given, first)) cache.Note(first);
      status = out.Replace(address);
    }
  } else if (person) {
    std::string address = lookup.Text(kItemAddress);
    if (!address.empty()) {
      std::vector<char> buffer(address.begin(), address.end());
      buffer.push_back('\0');
      SplitNameAddress(buffer.data(), 0);
      address = buffer.data();
      cache.Add(work, address);
      status = out.Replace(address);
    } else {
      status = out.Replace(given);
    }
  } else if (std::find(groups.begin(), groups.end(), key) != groups.end()) {
    // A group inside itself: its members are being written by the call that expands it.
    output[0] = '\0';
    return ERR_EM_CONTINUE;
  } else if (static_cast<int>(groups.size()) >= kMaxGroupDepth) {
    // Bounds the recursion for groups nested without a cycle. The expanding call treats this as
    // the end of its own group and keeps the members already written.
    return ERR_TOO_LARGE;
  } else {
    groups.push_back(key);
    // Drops the group's own name, since its members take its place from the start of this call's
    // output.
    out.pos = 0;
    bool handled = false;
    const WORD members = NotesLookupCountListEntries(lookup.match(), kItemMembers);
    // Members are visited only while at least kGroupMemberRoom bytes remain. The subtraction
    // cannot wrap, as pos stays within size.
    for (WORD i = 0; i < members && out.size - out.pos >= kGroupMemberRoom; ++i) {
      char entry[kMailNameMax + 1];
      const WORD length = NotesLookupGetListEntry(lookup.match(), kItemMembers, i, entry, sizeof entry);
      if (length == 0) continue;
      handled = true;
      const std::string member(entry, length);
      std::string cached;
      // A member with a '.' and no "cn=" is taken as an address and written unchanged; a cached
      // one is written as its address. Any other may be a person or a nested group and goes
      // through Expand.
      if (PlatformForm(member, '.') && cache.Find(member, &cached) == nullptr) {
        // The nested call gets the rest of the buffer and the same flag and group path, so
        // separators continue across levels and a cycle is noticed at any depth.
        const NotesStatus st = Expand(session, member.c_str(), output + out.pos, out.size - out.pos, expandGroups,
                                      noSeparator, written, groups);
        if (st == 0 || st == ERR_EM_CONTINUE) {
          // Advances by what the member really left. A group met inside itself leaves an empty
          // string, so pos stays put.
          out.pos += static_cast<uint32_t>(strnlen(output + out.pos, out.size - out.pos));
        } else {
          // Erases the provisional name of a member that failed. One the directory does not know
          // is thus left out, and the loop goes on with the next.
          output[out.pos] = '\0';
          // A member that found no room, or groups nested too deep, end the group: what was written stays.
          if (st == ERR_FILE_OPEN || st == ERR_TOO_LARGE) {
            status = st;
            break;
          }
        }
      } else if (NotesStatus st = out.Write(cached.empty() ? member : cached, true); st != 0) {
        status = st;
        break;
      }
    }
    // The list holds only the path now being expanded, so a group reached through two separate
    // branches is expanded in both; only true nesting counts as a cycle.
    groups.pop_back();
    output[out.pos] = '\0';
    // ERR_EM_CONTINUE here means the group was replaced by its members, and callers treat it as
    // success. A group with no usable entry keeps status 0.
    if (status == 0 && handled) status = ERR_EM_CONTINUE;
  }
  // Nothing written: the output is emptied (a recipient that found no room leaves the name as given).
  if (status != ERR_FILE_OPEN && written != nullptr && *written == 0) output[0] = '\0';
  return status;
}

}  // namespace

// Rewrites the text in place and returns 1, or returns 0 with the text untouched. Mode 0 extracts
// the address between angle brackets; any other mode extracts a name for display.
int SplitNameAddress(char* text, int displayMode) {
  if (text == nullptr || text[0] == '\0') return 0;
  const size_t n = strnlen(text, kMailNameMax);
  if (n >= kMailNameMax) return 0;
  std::string work(text, n);
  std::string result;
  const size_t lt = work.find('<');
  if (displayMode != 0 && lt != std::string::npos) {
    if (lt != 0) work.resize(lt);
    const size_t open = work.find('"');
    if (open == std::string::npos) {
      result = work;
    } else {
      const size_t close = work.find('"', open + 1);
      // Quotes delimit the name and are dropped, so "Sales, North" in quotes before an address
      // gives Sales, North. Without a closing quote the rest of the text is taken.
      result = work.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    // Semicolons become blanks only when the name also holds a comma. Each pass removes one
    // semicolon, so the loop ends.
    while (result.find(',') != std::string::npos && result.find(';') != std::string::npos) {
      result[result.find(';')] = ' ';
    }
    const size_t first = result.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    result = result.substr(first, result.find_last_not_of(' ') - first + 1);
  } else {
    size_t start = std::string::npos;
    size_t end = work.size();
    for (size_t i = 0; i < work.size(); ++i) {
      const char c = work[i];
      if (c == '"') {
        // Jumps over a quoted stretch so that brackets inside it are not taken for those of the
        // address. An unclosed quote ends the scan.
        const size_t close = work.find('"', i + 1);
        if (close == std::string::npos) break;
        i = close;
      } else if (c == '<') {
        start = i + 1;
      } else if (c == '>') {
        end = i;
        break;
      }
    }
    if (start == std::string::npos) {
      if (displayMode == 0) return 0;
      start = 0;
    }
    result = start < end ? work.substr(start, end - start) : std::string();
    if (displayMode != 0) {
      const size_t at = result.find('@');
      if (at != std::string::npos && at > 0) result.resize(at);
    }
  }
  // The result is never longer than the text it came from, so it fits back in place with its
  // terminator.
  std::memcpy(text, result.c_str(), result.size() + 1);
  return 1;
}

uint16_t AbbreviateName(char* name, char* output, uint16_t size) {
  if (name == nullptr || size == 0) return 0;
  const size_t n = std::strlen(name);
  if (n + 16 > 0xFFFF) return 0;
  // Works in a separate buffer, so the name may also be the target and stays unchanged when the
  // call fails. The length check above keeps this size within the 16 bits the call accepts.
  std::vector<char> abbreviated(n + 16);
  WORD length = 0;
  if (NotesAbbreviateName(0, name, nullptr, abbreviated.data(), static_cast<WORD>(abbreviated.size()), &length) != 0) {
    return 0;
  }
  // A result too long for the target is cut to leave room for the terminator, and the returned
  // length is that of the cut text.
  const uint16_t cut = std::min<uint16_t>(length, static_cast<uint16_t>(size - 1));
  char* target = output != nullptr ? output : name;
  std::memcpy(target, abbreviated.data(), cut);
  target[cut] = '\0';
  return cut;
}

NotesStatus ExpandRecipient(LSXLsiSession* session, const char* name, char* output, uint32_t outputSize,
                            int expandGroups, int noSeparator, int* written) {
  // Each top-level call starts with an empty group path; nested groups share this one through
  // Expand.
  std::vector<std::string> groups;
  return Expand(session, name, output, outputSize, expandGroups, noSeparator, written, groups);
}

uint16_t AbbreviateNameCommon(char* name, char* output, uint16_t size) {
  const uint16_t length = AbbreviateName(name, output, size);
  if (length == 0) return 0;
  char* text = output != nullptr ? output : name;
  // Keeps only the common name: "CN=Mail Admin/O=Org" is abbreviated to "Mail Admin/Org", then cut
  // to "Mail Admin", and 10 is returned.
  if (char* slash = std::strchr(text, '/')) *slash = '\0';
  return static_cast<uint16_t>(std::strlen(text));
}

NotesStatus EscapeAngleQuotes(char* text, size_t capacity) {
  if (text == nullptr) return ERR_BAD_ARGUMENT;
  const size_t n = strnlen(text, capacity);
  if (n == capacity) return ERR_MEMORY;  // not terminated within its buffer
  // The final length is worked out first, so a text that would not fit is refused unchanged. For
  // the three characters a<" it is 3 + 3 + 5 = 11, which needs a capacity of 12.
  size_t grown = n;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '<' || text[i] == '>') grown += 3;
    else if (text[i] == '"') grown += 5;
  }
  if (grown + 1 > capacity) return ERR_MEMORY;
  // From the end backwards, so that every character is read before its place is written.
  text[grown] = '\0';
  size_t w = grown;
  for (size_t i = n; i-- > 0;) {
    const char* put = text[i] == '<' ? "&lt;" : text[i] == '>' ? "&gt;" : text[i] == '"' ? "&quot;" : nullptr;
    if (put == nullptr) {
      text[--w] = text[i];
      continue;
    }
    const size_t k = std::strlen(put);
    // The write position never falls below the read position, because the gap equals the growth
    // still owed by the characters not yet read.
    w -= k;
    std::memcpy(text + w, put, k);
  }
  return 0;
}

char* NameToToken(char* text) {
  if (text == nullptr) return text;
  const size_t n = strnlen(text, kMailNameMax);
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Other characters are dropped, so "R&D Team (EU)" becomes "RD_Team_EU". The write index never
    // passes the read index, which makes working in place possible.
    if (AsciiAlnum(c) || c == '_' || c == '-') text[w++] = static_cast<char>(c);
    else if (c == ' ') text[w++] = '_';
  }
  text[w] = '\0';
  return text;
}

// Returns 1 with the domain in the output, ERR_NOT_FOUND when the directory has no such server,
// and 0 in the other cases without a domain. The output is then an empty string, so 1 must not be
// read as an error.
NotesStatus GetMailServerDomain(char* output, uint16_t size) {
  if (output == nullptr || size == 0) return 0;
  output[0] = '\0';
  char server[kMailNameMax + 1] = "";
  NotesIniGetText(NotesIniGetNumber("KitType") == 1 ? "MailServer" : "ServerName", server, sizeof server);
  if (server[0] == '\0') return 0;
  static const char kItem[] = "SMTPFullHostDomain";
  DHANDLE handle = NULLHANDLE;
  if (NotesLookupNames(nullptr, 1, "($ServersLookup)", 1, server, 1, kItem, &handle) != 0) return 0;
  NotesStatus result = 0;
  const void* data = NotesLockHandle(handle);
  if (data != nullptr) {
    DWORD matches = 0;
    const void* match = nullptr;
    const NotesStatus st = NotesLookupFirstMatch(data, 0, 0, &matches, &match);
    if (st == ERR_NOT_FOUND) {
      result = ERR_NOT_FOUND;
    } else if (st == 0 && match != nullptr) {
      char domain[kMailNameMax + 1];
      const WORD length = NotesLookupGetItemText(match, 0, domain, sizeof domain);
      if (length != 0) {
        const size_t cut = std::min<size_t>(length, size - 1u);
        // The text is copied out before the buffer is unlocked and freed, cut if needed to leave
        // room for the terminator.
        std::memcpy(output, domain, cut);
        output[cut] = '\0';
        result = 1;
      }
    }
    NotesUnlockHandle(handle);
  }
  NotesFreeHandle(handle);
  return result;
}

// Builds the header text from the item's list entries and returns its length in bytes, 0 when
// there is nothing to format. The written flag is cleared here and then tells each recipient
// whether another came before it.
uint32_t FormatAddressHeader(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, char* output,
                             uint32_t outputSize, int expandGroups, int displayMode, int* written) {
  if (note == NULLHANDLE || itemName == nullptr || output == nullptr || outputSize == 0) return 0;
  const WORD entries = NotesCountTextListEntries(note, itemName);
  if (entries == 0) return 0;
  output[0] = '\0';
  int localWritten = 0;
  int* flag = written != nullptr ? written : &localWritten;
  *flag = 0;
  uint32_t pos = 0;
  // One recipient at pos: ", " between display names, else the list form; UTF-8 out of LMBCS. False without room.
  auto put = [&](const char* text) {
    const size_t n = std::strlen(text);
    if (static_cast<uint64_t>(pos) + n + kRecipientSlack > outputSize) return false;
    if (displayMode != 0) {
      if (*flag != 0) {
        output[pos++] = ',';
        output[pos++] = ' ';
      }
    } else {
      output[pos++] = *flag != 0 ? ',' : ' ';
    }
    const uint32_t room = std::min<uint32_t>(outputSize - pos, 0xFFFF);
    pos += TranslateFromLMBCS(session, text, static_cast<uint16_t>(n), output + pos, static_cast<uint16_t>(room),
                              CSID_UTF8, 0);
    output[pos] = '\0';
    return true;
  };
  for (WORD i = 0; i < entries && static_cast<uint64_t>(pos) + 10 <= outputSize; ++i) {
    char entry[kMailNameMax + 1];
    if (NotesGetTextListEntry(note, itemName, i, entry, sizeof entry) == 0 || entry[0] == '\0') continue;
    char shown[kMailNameMax + 1];
    // The shown form is altered below, while the stored entry must stay whole for the lookup key
    // and the fallback.
    std::memcpy(shown, entry, sizeof entry);
    if (NoCaseCmpN(shown, "cn=", 3) == 0) AbbreviateName(shown, nullptr, kMailNameMax);
    if (displayMode != 0) SplitNameAddress(shown, 1);
    const uint32_t at = pos;
    // The entry is written before any expansion and leaves the flag alone, so ExpandRecipient,
    // starting again at the same position, picks its separator as for a first attempt.
    if (!put(shown)) break;
    if (!expandGroups) {
      *flag = 1;
      continue;
    }
    char key[kMailNameMax];
    std::snprintf(key, sizeof key, "%s", entry);
    // An '@' without any '.' does not mark an internet address, so "Mail Admin@Org" is looked up
    // as "Mail Admin".
    if (std::strchr(key, '@') != nullptr && std::strchr(key, '.') == nullptr) *std::strchr(key, '@') = '\0';
    const NotesStatus st = ExpandRecipient(session, key, output + at, outputSize - at, expandGroups, 0, flag);
    if (st == 0 || st == ERR_EM_CONTINUE) {
      // The expansion may be longer or shorter than the entry it overwrote, or empty, so the
      // position is taken from the text it left.
      pos = at + static_cast<uint32_t>(strnlen(output + at, outputSize - at));
      continue;
    }
    // The directory could not give it: the entry as stored.
    pos = at;
    output[pos] = '\0';
    std::memcpy(shown, entry, sizeof entry);
    if (displayMode != 0) SplitNameAddress(shown, 1);
    if (!put(shown)) break;
    *flag = 1;
  }
  output[pos] = '\0';
  return pos;
}

// Gives the title up to its first comma, cut to the output size: "Sales, North" gives "Sales".
// After a failure the status is returned and the output, if there is one, is an empty string.
NotesStatus GetDatabaseTitle(DBHANDLE db, char* output, uint16_t size) {
  if (output == nullptr || size == 0) return ERR_BAD_ARGUMENT;
  output[0] = '\0';
  char info[kDbInfoSize + 1] = "";
  if (NotesStatus st = NotesGetDatabaseInfo(db, info); st != 0) return st;
  char title[kDbInfoSize + 1] = "";
  if (NotesStatus st = NotesParseDatabaseInfo(info, kDbInfoTitle, title, sizeof title); st != 0) return st;
  if (char* comma = std::strchr(title, ',')) *comma = '\0';
  std::snprintf(output, size, "%s", title);
  return 0;
}
