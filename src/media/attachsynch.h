// Bringing a note's attachments and the attachment links of its MIME body back in step.
//
// Given the note's real attachments (ListNoteAttachments with variants) and the links of the body (name: the file
// named by the link target; variant: the link's display name when it has a dot and differs from the target),
// ReconcileAttachmentLinks pairs them and decides what happens to the rest:
// - a link whose file is gone is pointed at the attachment whose variant (else name) equals the link's display
//   name, ignoring case (the last such one); without one the link stays as it is;
// - an unlinked attachment listed in the note's "$DQSynchAtt" once had a link that the user deleted: it is removed
//   (by its exact stored name);
// - an unlinked attachment not listed is new: a link to it is to be added and its name joins "$DQSynchAtt".
// The note is changed (attachments removed, "$DQSynchAtt" grown) but not saved; the link edits are returned for the
// caller to make in the HTML. *changed is 1 when a link was retargeted, a link without an attachment was met, or a
// link is to be added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/api.h"
#include "richtext/rtitemi.h"  // attachchain_info

constexpr uint16_t kLinkEditAdd = 3;       // add a link to new_name at the end of the body
constexpr uint16_t kLinkEditRetarget = 5;  // the link to link_name now names new_name

struct attachlinkedit_info {
  uint16_t action;
  std::string link_name;
  std::string new_name;
};

// Sets the referenced flags of both lists. debug: write the trace lines. 0, or 257 without a note list pointer.
NotesStatus ReconcileAttachmentLinks(NOTEHANDLE note, attachchain_info* noteList, attachchain_info* linkList,
                                     int debug, std::vector<attachlinkedit_info>* edits, uint32_t* changed);

// Removes the attachment whose stored name equals name (ignoring case only). 1 when one was removed.
int RemoveAttachmentByName(NOTEHANDLE note, const char* name);

// Source of the icon image placed in an attachment link (the same for every name).
const char* AddFileImageToMime(const char* attachmentName);
// Called when an attachment link is removed; nothing to do.
NotesStatus RemoveFileImageFromMime(const char* imageSource);
