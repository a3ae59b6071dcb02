// Attachments and the attachment links of a MIME body (see attachsynch.h).
#include "media/attachsynch.h"

#include <cstring>

#include "media/attachments.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "richtext/hooks.h"
#include "session/nocase.h"

namespace {

// Pairs a note's attachments with the links of its MIME body and settles what is left over on
// either side. ReconcileAttachmentLinks makes three passes over two caller-owned lists and passes
// its findings on through their referenced flags, so the order of the passes matters. Detaching
// goes through RemoveAttachmentByName and changes the note at once, while link changes are
// returned as edits. The "$DQSynchAtt" text list on the note carries the memory from one run to
// the next. The two item methods at the end forward to hooks.
constexpr const char* kSynchList = "$DQSynchAtt";

bool InSynchList(NOTEHANDLE note, const char* name) {
  const WORD count = NotesCountTextListEntries(note, kSynchList);
  for (WORD i = 0; i < count; ++i) {
    char entry[256] = {};
    NotesGetTextListEntry(note, kSynchList, i, entry, sizeof entry);
    // The comparison ignores case, unlike the link pairing, so a listed "Plan.doc" also covers an
    // attachment named "plan.doc".
    if (EqualsNoCase(entry, name)) return true;
  }
  return false;
}

}  // namespace

int RemoveAttachmentByName(NOTEHANDLE note, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  // exact (case-blind) name first; the loose rule only ever sees an exact name here
  char stored[256] = {};
  // Turns the caller's spelling into the stored one, so the walk below can compare bytes. For
  // "report.pdf" this may give "Report.PDF", and n is then 10. A stored name that does not fit in
  // 256 bytes with its terminator ends here with 0.
  if (GetAttachmentName(note, name, 0, stored, sizeof stored) != 0) return 0;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  const size_t n = std::strlen(stored);
  for (NotesStatus st = NotesGetItemInfo(note, "$FILE", &item, &type, &value, &length); st == 0;
       st = NotesGetNextItemInfo(note, item, "$FILE", &item, &type, &value, &length)) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) continue;
    const uint8_t* v = base + value.block;
    bool match = false;
    // The value is a 2-byte type word, the FILEOBJECT, then the name without a terminator. The
    // lengths are checked before the name is compared, so a truncated item cannot cause a read
    // past its value.
    if (length >= 2 + sizeof(FILEOBJECT)) {
      FILEOBJECT fo;
      // Copied out because the structure starts 2 bytes into the value and need not be aligned.
      std::memcpy(&fo, v + 2, sizeof fo);
      match = fo.FileNameLength == n && fo.FileNameLength <= length - 2 - sizeof(FILEOBJECT) &&
              std::memcmp(v + 2 + sizeof(FILEOBJECT), stored, n) == 0;
    }
    NotesUnlockHandle(value.pool);
    // The value is unlocked before its item is detached, and the function returns at once because
    // the walk could not continue from an item that is gone. A failed detach also gives 0.
    if (match) return NotesDetachFile(note, item) == 0 ? 1 : 0;
  }
  return 0;
}

// Flags already set on entry count as paired, since nothing here clears them. On return, an
// attachment whose flag is still 0 is one that was found in the synch list, whether or not its
// removal succeeded.
NotesStatus ReconcileAttachmentLinks(NOTEHANDLE note, attachchain_info* noteList, attachchain_info* linkList,
                                     int debug, std::vector<attachlinkedit_info>* edits, uint32_t* changed) {
  if (edits == nullptr) return 257;
  if (changed) *changed = 0;
  auto mark = [&] {
    if (changed) *changed = 1;
  };
  if (debug) {
    NotesLogText("Drovantix 1) Derived attachment chain from note", 0);
    for (attachchain_info* a = noteList; a; a = a->next)
      NotesLogText("Drovantix 1) Attachment (note) '%s' (or '%s')", 0, a->name, a->variant);
    NotesLogText("Drovantix 1) Derived attachment chain from MIME", 0);
    for (attachchain_info* l = linkList; l; l = l->next)
      NotesLogText("Drovantix 1) Attachment (mime) '%s' (or '%s')", 0, l->name, l->variant);
  }
  // pairs by name, case and all
  for (attachchain_info* a = noteList; a; a = a->next) {
    // The scan goes on after a match, so several links to the same file are all paired with it and
    // none is left for the next pass to treat as broken.
    for (attachchain_info* l = linkList; l; l = l->next) {
      if (std::strcmp(a->name, l->name) != 0) continue;
      if (a->referenced && debug)
        NotesLogText("Drovantix 1) Attached file '%s' appears in more than one MIME hotspot", 0, a->name);
      a->referenced = 1;
      l->referenced = 1;
    }
    if (debug) {
      if (a->referenced) NotesLogText("Attached file '%s' found referenced in MIME", 0, a->name);
      else NotesLogText("Drovantix 1) Attached file '%s' NOT found referenced in MIME", 0, a->name);
    }
  }
  // links whose file is gone
  for (attachchain_info* l = linkList; l; l = l->next) {
    if (l->referenced || l->name[0] == '\0') continue;
    attachchain_info* partner = nullptr;
    for (attachchain_info* a = noteList; a; a = a->next) {
      if (a->referenced) continue;
      if (debug)
        NotesLogText("Drovantix 1) Checking unreferenced attachment '%s' (or '%s') against '%s' or (or '%s')", 0,
                     a->name, a->variant, l->name, l->variant);
      // With a link displayed as "Plan.doc" whose target name matches no file, an unpaired
      // attachment with variant "plan.doc" becomes the partner. The loop has no break, so a later
      // match replaces an earlier one.
      const char* own = a->variant[0] ? a->variant : a->name;
      if (own[0] != '\0' && l->variant[0] != '\0' && EqualsNoCase(l->variant, own)) partner = a;
    }
    // Runs before the partner is checked, so a link that finds no attachment sets *changed even
    // though no edit is produced for it.
    mark();
    if (partner == nullptr) {
      if (debug) NotesLogText("Drovantix 1) Attachment hotspot in MIME for '%s' but no attachment", 0, l->name);
      continue;
    }
    if (debug)
      NotesLogText("Drovantix 1) Swapping attachment hotspot in MIME from '%s to '%s'", 0, l->name, partner->name);
    edits->push_back({kLinkEditRetarget, l->name, partner->name});
    // Claims the attachment. Without this a second broken link could take it too, and the last
    // pass would detach it or add another link to it.
    partner->referenced = 1;
    l->referenced = 1;
  }
  // removed links and new attachments
  for (attachchain_info* a = noteList; a; a = a->next) {
    if (a->referenced) continue;
    // A listed name has been through the branch below in an earlier run, so its missing link means
    // a removal. Detaching here leaves *changed alone, because the body needs no edit.
    if (InSynchList(note, a->name)) {
      const int removed = RemoveAttachmentByName(note, a->name);
      if (debug)
        NotesLogText(removed ? "Drovantix 1) Attached file '%s' NOT found referenced in MIME. Detached."
                             : "Drovantix 1) Attached file '%s' NOT found referenced in MIME. Not detached.",
                     0, a->name);
      continue;
    }
    if (debug)
      NotesLogText("Drovantix 1) Attached file '%s' NOT found referenced in MIME and not in synch list. Adding "
                   "hotspot to MIME.",
                   0, a->name);
    edits->push_back({kLinkEditAdd, std::string(), a->name});
    a->referenced = 1;
    // Recording the name is what lets a later run tell a deleted link from a new file. If "b.pdf"
    // gets its link now and that link is gone next time, "b.pdf" is found in the list and
    // detached.
    NotesAppendTextListEntry(note, kSynchList, a->name, static_cast<WORD>(std::strlen(a->name)), 0);
    mark();
  }
  return 0;
}

const char* AddFileImageToMime(const char*) { return "/icons/fileatt.gif"; }

NotesStatus RemoveFileImageFromMime(const char*) { return 0; }

// Both run in the HTML and MIME import, which parses and reprints the HTML part (richtext_hooks); 257 without it.
NotesStatus ZeltoRTItem::SynchronizeAttachments(NOTEHANDLE, uint16_t charset, uint32_t* changed) {
  // Cleared before the hook is tested, so a caller that gets 257 still reads a defined value. The
  // note handle is ignored; the hook works from the item itself.
  if (changed != nullptr) *changed = 0;
  if (richtext_hooks.synchronize_attachments == nullptr) return 257;
  return richtext_hooks.synchronize_attachments(this, charset, changed);
}

NotesStatus ZeltoRTItem::ConvertCIDToDisk(const char* directory, uint32_t* converted) {
  // Set to 0 first for the same reason: the count is valid even when no hook is installed.
  if (converted != nullptr) *converted = 0;
  if (richtext_hooks.convert_cid_to_disk == nullptr) return 257;
  return richtext_hooks.convert_cid_to_disk(this, directory, converted);
}
