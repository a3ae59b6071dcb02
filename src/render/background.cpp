// The page background image of a document (see background.h).
#include "render/background.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "chunk/rtchunki.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"

namespace {

// The encoded picture's size limits: a MIME part's data, and a data URI in the body's style.
constexpr uint16_t kMimeEncodedLimit = 64381;
// Smaller than the MIME limit because this text must also fit the session's shared text behind its
// "data:image/...;base64," lead: for a four-letter format that is 23 characters, so at most 48023
// if the encoder keeps to the limit.
constexpr uint16_t kInlineEncodedLimit = 48000;

// Text beyond kSharedTextSize - 1 bytes is cut without notice; text_length holds the cut length,
// so it agrees with the terminator.
void SetSessionText(LSXLsiSession* session, const std::string& text) {
  const size_t n = text.size() < kSharedTextSize - 1 ? text.size() : kSharedTextSize - 1;
  std::memcpy(session->shared_text, text.data(), n);
  session->shared_text[n] = '\0';
  session->text_length = static_cast<uint16_t>(n);
}

void ClearText(LSXLsiSession* session) {
  session->shared_text[0] = '\0';
  session->text_length = 0;
}

// The first of the names that is a rich-text item of the note, or null.
const char* FindRichTextItem(NOTEHANDLE note, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    NotesItemType type = 0;
    // An item that bears the name but is not rich text is passed over and the next name is tried,
    // so the order of the names is their precedence.
    if (NotesGetItemInfo(note, names[i], nullptr, &type, nullptr, nullptr) == NOERROR && type == TYPE_COMPOSITE)
      return names[i];
  }
  return nullptr;
}

// The picture of the item's first graphic as a reference in the session's shared text: 1, or 0 with it empty.
int ReferenceOfFirstGraphic(LSXLsiSession* session, ZeltoRTItem* item, NOTEHANDLE note, bool onNote,
                            render_info* ri) {
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  if (everything == nullptr || everything->GetCount("Graphic") < 1) return 0;
  // Conversion comes before "Graphic 1" is defined and its format read, since only JPEG, GIF, PNG
  // and image resources are accepted below.
  everything->ConvertBitmaps("");
  ZeltoRTChunk* graphic = item->DefineChunk("Graphic 1");
  if (graphic == nullptr) return 0;
  char format[128] = "";
  graphic->GetPropertyText("GraphicFormat", format, sizeof format - 1);
  format[sizeof format - 1] = '\0';
  if (ContainsNoCase(format, "Image Resource")) {
    // An image resource chosen by formula has no fixed name to refer to, so it counts as no
    // picture.
    if (ContainsNoCase(format, "formula")) return 0;
    char name[512] = "";
    graphic->GetPropertyText("GraphicOffset", name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    if (name[0] == '\0') return 0;
    SetSessionText(session, name);
    return 1;
  }
  if (NoCaseCmp(format, "JPEG") != 0 && NoCaseCmp(format, "GIF") != 0 && NoCaseCmp(format, "PNG") != 0) return 0;
  std::string lower(format);
  for (char& c : lower) c = static_cast<char>(FoldAsciiCase(c));
  // Only a picture of the note itself becomes a message part; one taken from the form goes on to
  // the data URI. So does one that cannot be encoded or stored here, encoded afresh under the
  // smaller limit.
  if (ri != nullptr && ri->settings.mime_output && onNote) {
    const char* data = graphic->GetEncodedValue(kMimeEncodedLimit, 0, 0);
    if (data != nullptr) {
      // The length is read from text_length, which the encoding call sets, so nothing that changes
      // the session's text may come between the two.
      const std::string part = "image/" + lower + ";" + std::string(data, session->text_length);
      if (part.size() <= 0xFFFE &&
          NotesSetItemTextNonSummary(note, "$$BackgroundUsed", part.c_str(), static_cast<WORD>(part.size())) ==
              NOERROR) {
        SetSessionText(session, "cid:_background_image");
        return 1;
      }
    }
  }
  const char* data = graphic->GetEncodedValue(kInlineEncodedLimit, 0, 0);
  if (data == nullptr) return 0;
  SetSessionText(session, "data:image/" + lower + ";base64," + std::string(data, session->text_length));
  return 1;
}

}  // namespace

// Returns 1 with the reference in the session's shared text, or 0 with that text empty. The form
// is consulted only when the note has no rich-text background item: a note whose item yields no
// usable picture gives 0, without trying the form.
int GetPageBackgroundImage(LSXLsiSession* session, NOTEHANDLE note, NOTEID formNoteId, render_info* ri) {
  if (session == nullptr) return 0;
  ClearText(session);
  if (note == NULLHANDLE) return 0;
  static const char* const kNoteItems[] = {"$BackgroundBody", "$BackgroundR5", "$Background"};
  static const char* const kFormItems[] = {"$BackgroundR5", "$Background"};
  NOTEHANDLE source = note;
  NOTEHANDLE form = NULLHANDLE;
  const char* name = FindRichTextItem(note, kNoteItems, 3);
  if (name == nullptr) {
    if (formNoteId == 0) return 0;
    DBHANDLE db = NULLHANDLE;
    if (NotesGetNoteHeader(note, kNoteFieldDatabase, &db) != NOERROR || db == NULLHANDLE) return 0;
    if (NotesOpenNote(db, formNoteId, 0, &form) != NOERROR) return 0;
    name = FindRichTextItem(form, kFormItems, 2);
    if (name == nullptr) {
      NotesCloseNote(form);
      return 0;
    }
    source = form;
  }
  int found = 0;
  ZeltoRTItem* item = new (std::nothrow) ZeltoRTItem(session);
  if (item != nullptr) {
    if (item->ConnectBackend(source, name, 0) == NOERROR && item->connected)
      found = ReferenceOfFirstGraphic(session, item, note, form == NULLHANDLE, ri);
    // The reference is copied out and put back after the deletion, so the result does not depend
    // on what the item's teardown leaves in the shared text.
    const std::string kept = found ? std::string(session->shared_text, session->text_length) : std::string();
    delete item;  // its chunks go with it
    if (found) SetSessionText(session, kept);
  }
  // Closed only after the item connected to it is gone.
  if (form != NULLHANDLE) NotesCloseNote(form);
  // A failed attempt may have left a property text or encoded data behind.
  if (!found) ClearText(session);
  return found;
}

std::string BackgroundImageDeclarations(const char* reference, size_t length) {
  std::string url;
  EscapeUrl(url, reference, length);
  std::string inner;
  for (char c : url) {
    // The address stands unquoted in url(...), where a bare ")" would end it early: "a(1).gif"
    // becomes "a%281%29.gif".
    if (c == '(') inner += "%28";
    else if (c == ')') inner += "%29";
    else inner += c;
  }
  return " background-image: url(" + inner + "); background-repeat: no-repeat; background-size: 100% 100%;";
}
