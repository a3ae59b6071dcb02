// The page background image of a document: the picture of the note's (or its form's) background item as the
// reference the body's style points at.
#pragma once

#include <string>

#include "platform/api.h"
#include "render/renderinfo.h"

class LSXLsiSession;

// Looks for the rich-text background item of the note ("$BackgroundBody", "$BackgroundR5", "$Background"), else,
// with a form note id, for "$BackgroundR5" or "$Background" of that form, and takes its first graphic:
// - an image resource: its name;
// - a JPEG, GIF or PNG picture: in a MIME render of a picture on the note itself "cid:_background_image" (the
//   note's text item "$$BackgroundUsed" then holds "image/<format>;" and the base64 data for the message writer);
//   otherwise a "data:image/<format>;base64," URI.
// 1 with the reference in the session's shared text (and its length word), else 0 with the shared text empty.
// The temporary item and chunks are deleted and an opened form note is closed on every path.
int GetPageBackgroundImage(LSXLsiSession* session, NOTEHANDLE note, NOTEID formNoteId, render_info* ri);

// The body style's background declarations for a reference left by GetPageBackgroundImage: the reference as a URL
// inside url() (characters that would leave the URL, the url() or the attribute percent-encoded), no repeat, the
// whole page.
std::string BackgroundImageDeclarations(const char* reference, size_t length);
