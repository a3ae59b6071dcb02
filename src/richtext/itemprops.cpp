// The item's options by name, its formula items, the header and footer items, the check text of its values, and
// the items that attach a web editor to a field.
#include "richtext/itemprops.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/nocase.h"

namespace {

enum ItemPropertyId : uint16_t {
  kPropAutoMergeText = 1801,
  kPropAutoSave = 1802,
  kPropContainerType = 1803,
  kPropFilePath = 1805,
  kPropHandle = 1808,
  kPropHighlightFont = 1809,
  kPropHyperlinkFont = 1810,
  kPropIsConnected = 1811,
  kPropModified = 1812,
  kPropNoteID = 1813,
  kPropPermanentPen = 1814,
  kPropPermanentPenFont = 1815,
  kPropServer = 1816,
  kPropURLFont = 1818,
  kPropDefaultTableWidth = 1819,
  kPropForceToWindow = 1820,
  kPropCacheRecords = 1821,
  kPropImportNativeImages = 1822,
  kPropImportExportFile = 1823,
  kPropActionHotspotFont = 1824,
  kPropWebQueryOpen = 1825,
  kPropWebQuerySave = 1826,
  kPropSuppressMessages = 1827,
  kPropCacheLinkMatching = 1828,
  kPropWindowTitle = 1829,
  kPropPopUpFont = 1831,
  kPropClientPreference = 1832,
  kPropAutoDecrypt = 1833,
  kPropHTMLHeadContent = 1834,
};

#define TEXT_ROW(name, id, ro) {name, kPropertyText, 0, id, 0, 0, ro, 0, 1}
#define NUMBER_ROW(name, id, ro, yn) {name, kPropertyNumber, 7, id, 0, 0, ro, yn, 1}

const property_info kItemProperties[] = {
    TEXT_ROW("ActionHotspotFont", kPropActionHotspotFont, 0),
    NUMBER_ROW("AutoDecrypt", kPropAutoDecrypt, 0, 1),
    NUMBER_ROW("AutoMergeText", kPropAutoMergeText, 0, 1),
    NUMBER_ROW("AutoSave", kPropAutoSave, 0, 1),
    NUMBER_ROW("CacheLinkMatching", kPropCacheLinkMatching, 0, 1),
    NUMBER_ROW("CacheRecords", kPropCacheRecords, 0, 1),
    TEXT_ROW("ClientPreference", kPropClientPreference, 0),
    TEXT_ROW("ContainerType", kPropContainerType, 1),
    NUMBER_ROW("DefaultTableWidth", kPropDefaultTableWidth, 0, 0),
    TEXT_ROW("FilePath", kPropFilePath, 1),
    NUMBER_ROW("ForceToWindow", kPropForceToWindow, 0, 1),
    NUMBER_ROW("Handle", kPropHandle, 1, 0),
    TEXT_ROW("HighlightFont", kPropHighlightFont, 0),
    TEXT_ROW("HTMLHeadContent", kPropHTMLHeadContent, 0),
    TEXT_ROW("HyperlinkFont", kPropHyperlinkFont, 0),
    TEXT_ROW("ImportExportFile", kPropImportExportFile, 0),
    NUMBER_ROW("ImportNativeImages", kPropImportNativeImages, 0, 1),
    NUMBER_ROW("IsConnected", kPropIsConnected, 1, 1),
    NUMBER_ROW("Modified", kPropModified, 0, 1),
    TEXT_ROW("NoteID", kPropNoteID, 1),
    NUMBER_ROW("PermanentPen", kPropPermanentPen, 0, 1),
    TEXT_ROW("PermanentPenFont", kPropPermanentPenFont, 0),
    TEXT_ROW("PopUpFont", kPropPopUpFont, 0),
    TEXT_ROW("Server", kPropServer, 1),
    NUMBER_ROW("SuppressMessages", kPropSuppressMessages, 0, 1),
    TEXT_ROW("URLFont", kPropURLFont, 0),
    TEXT_ROW("WebQueryOpen", kPropWebQueryOpen, 0),
    TEXT_ROW("WebQuerySave", kPropWebQuerySave, 0),
    TEXT_ROW("WindowTitle", kPropWindowTitle, 0),
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

#undef TEXT_ROW
#undef NUMBER_ROW

// The 16-bit yes/no field a row stands for, or null.
uint16_t* YesNoField(ZeltoRTItem* item, uint16_t id) {
  switch (id) {
    case kPropAutoMergeText: return &item->auto_merge_text;
    case kPropAutoSave: return &item->auto_save;
    case kPropIsConnected: return &item->connected;
    case kPropModified: return &item->modified;
    case kPropPermanentPen: return &item->permanent_pen;
    case kPropForceToWindow: return item->state ? &item->state->force_to_window : nullptr;
    case kPropCacheRecords: return &item->cache_records;
    case kPropImportNativeImages: return &item->import_native_images;
    case kPropSuppressMessages: return &item->suppress_messages;
    case kPropCacheLinkMatching: return &item->cache_link_matching;
    case kPropAutoDecrypt: return &item->auto_decrypt;
    default: return nullptr;
  }
}

// The style or file field of a text row with its static default, or null.
const char** StyleField(ZeltoRTItem* item, uint16_t id, const char** defaultText) {
  switch (id) {
    case kPropHighlightFont: *defaultText = kDefaultHighlightFont; return &item->highlight_font;
    case kPropHyperlinkFont: *defaultText = kDefaultHyperlinkFont; return &item->hyperlink_font;
    case kPropPermanentPenFont: *defaultText = kDefaultPermanentPenFont; return &item->permanent_pen_font;
    case kPropURLFont: *defaultText = kDefaultURLFont; return &item->url_font;
    case kPropImportExportFile: *defaultText = kDefaultImportExportFile; return &item->import_export_file;
    case kPropActionHotspotFont: *defaultText = kDefaultActionHotspotFont; return &item->action_hotspot_font;
    case kPropPopUpFont: *defaultText = kDefaultPopUpFont; return &item->popup_font;
    default: return nullptr;
  }
}

// The formula item of a text row, or null.
const char* FormulaItemOf(uint16_t id) {
  switch (id) {
    case kPropWebQueryOpen: return "$WEBQueryOpen";
    case kPropWebQuerySave: return "$WEBQuerySave";
    case kPropWindowTitle: return "$WindowTitle";
    case kPropHTMLHeadContent: return "$HTMLHeadTag";
    default: return nullptr;
  }
}

void ReportRefusal(ZeltoRTItem* item, const char* format, const char* name) {
  LSXLsiSession* s = item->session;
  if (s == nullptr) return;
  std::snprintf(s->message_text, sizeof s->message_text, format, s->product_name, name);
  ReportHostMessage(s->message_text);
}

constexpr const char kReadOnlyFormat[] = "%s: Unable to set read-only property '%s'";
constexpr const char kNoHandlerFormat[] = "%s: No handler enabled to set property '%s'";

// The buffer of the session a row's text result is built in, or null.
char* ResultPlace(LSXLsiSession* s, uint16_t place) {
  if (s == nullptr) return nullptr;
  switch (place) {
    case 0: return s->shared_text;
    case 1: return s->scratch1;
    case 2: return s->scratch2;
    case 3: return s->scratch3;
    default: return nullptr;
  }
}

bool IsStaticDefault(const char* text) {
  return text == kDefaultActionHotspotFont || text == kDefaultURLFont || text == kDefaultHyperlinkFont ||
         text == kDefaultHighlightFont || text == kDefaultPermanentPenFont || text == kDefaultPopUpFont ||
         text == kDefaultImportExportFile;
}

bool SameIgnoringCase(const char* a, uint16_t length, const char* b) {
  return b != nullptr && std::strlen(b) == length && NoCaseCmpN(a, b, length) == 0;
}

}  // namespace

const property_info* ItemPropertyTable() { return kItemProperties; }

const property_info* FindPropertyRow(const property_info* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  for (uint16_t i = 0; i < kPropertyTableLimit && table[i].name != nullptr; ++i) {
    if (NoCaseCmp(table[i].name, name) == 0) return &table[i];
  }
  return nullptr;
}

double ZeltoRTItem::GetPropertyNumber(const char* name) {
  const property_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr || !row->handler_enabled) return 0;
  if (uint16_t* field = YesNoField(this, row->id)) return *field;
  if (row->id == kPropHandle) return note;
  if (row->id == kPropDefaultTableWidth) return default_table_width / 1440.0;
  return 0;
}

NotesStatus ZeltoRTItem::SetPropertyNumber(const char* name, double value) {
  const property_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr) return 0;
  if (row->read_only) {
    ReportRefusal(this, kReadOnlyFormat, row->name);
    return 0;
  }
  if (!row->handler_enabled && row->set_action == 0) {
    ReportRefusal(this, kNoHandlerFormat, row->name);
    return 0;
  }
  if (uint16_t* field = YesNoField(this, row->id)) {
    // Whole part, then its low 16 bits; values beyond the integer range count as their low bits of 0.
    double whole = std::trunc(value);
    int64_t number = std::isfinite(whole) && std::fabs(whole) < 9.2e18 ? static_cast<int64_t>(whole) : 0;
    *field = (number & 0xFFFF) != 0 ? 1 : 0;
  } else if (row->id == kPropDefaultTableWidth) {
    double twips = std::trunc(value * 1440.0);
    int64_t number = std::isfinite(twips) && std::fabs(twips) < 9.2e18 ? static_cast<int64_t>(twips) : 0;
    default_table_width = static_cast<uint16_t>(number);
  }
  return 0;
}

uint16_t ZeltoRTItem::GetPropertyText(const char* name, char* out, uint16_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  const property_info* row = FindPropertyRow(kItemProperties, name);
  if (row != nullptr && row->data_type == kPropertyText) {
    if (char* place = ResultPlace(session, row->result_place)) place[0] = '\0';
  }
  return 0;
}

int ZeltoRTItem::SetPropertyText(const char* name, const char* value, uint16_t length) {
  if (name == nullptr) return 0;
  if (value == nullptr) return std::strchr(name, '=') != nullptr ? 1 : 0;  // no row has a set action
  if (length == 0) length = static_cast<uint16_t>(strnlen(value, 0xFFFF));
  const property_info* row = FindPropertyRow(kItemProperties, name);
  if (row == nullptr) return 0;
  if (row->read_only) {
    ReportRefusal(this, kReadOnlyFormat, row->name);
    return 0;
  }
  if (!row->handler_enabled) return 0;
  const char* defaultText = nullptr;
  if (const char** field = StyleField(this, row->id, &defaultText)) {
    const char* kept = SetPropertyTextWithDefault(value, length, *field, defaultText);
    if (kept == nullptr) return 0;  // out of memory: the field is unchanged
    *field = kept;
    return 1;
  }
  if (const char* itemName = FormulaItemOf(row->id)) {
    SetFormulaItem(itemName, value, length);
    return 1;
  }
  if (row->id == kPropClientPreference) {
    uint32_t preference = length == 3 && NoCaseCmpN(value, "Web", 3) == 0 ? 0 : 1;
    if (state != nullptr) state->client_preference = preference;
    client_preference = static_cast<int>(preference);
    return 1;
  }
  return 0;
}

const char* ZeltoRTItem::SetPropertyTextWithDefault(const char* text, uint16_t length, const char* current,
                                                    const char* defaultText) {
  if (SameIgnoringCase(text, length, defaultText)) {
    if (current != defaultText && !IsStaticDefault(current)) FreeItemStyleText(current);
    return defaultText;
  }
  if (SameIgnoringCase(text, length, current)) return current;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  if (current != nullptr && !IsStaticDefault(current)) FreeItemStyleText(current);
  return copy;
}

NotesStatus ZeltoRTItem::CalculateRTItemCRC(char* out, uint16_t lengthDigits, uint16_t sumDigits) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (!connected || note == NULLHANDLE) return 0;
  return CalculateItemCRC(note, item_name, out, lengthDigits, sumDigits);
}

uint16_t ZeltoRTItem::GetFormulaItem(const char* name, char* out, uint16_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (note == NULLHANDLE || name == nullptr) return 0;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD valueLength = 0;
  if (NotesGetItemInfo(note, name, &item, &type, &value, &valueLength) != 0) return 0;
  if (type != TYPE_FORMULA || valueLength <= 2) return 0;
  const uint8_t* data = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (data == nullptr) return 0;
  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  NotesStatus status = NotesDecompileFormula(data + value.block + 2, valueLength - 2, &textHandle, &textLength);
  NotesUnlockHandle(value.pool);
  if (status != 0) return 0;
  uint16_t copied = 0;
  if (const char* text = static_cast<const char*>(NotesLockHandle(textHandle))) {
    copied = textLength < size ? textLength : static_cast<uint16_t>(size - 1);
    std::memcpy(out, text, copied);
    out[copied] = '\0';
    NotesUnlockHandle(textHandle);
  }
  NotesFreeHandle(textHandle);
  return copied;
}

NotesStatus ZeltoRTItem::SetFormulaItem(const char* name, const char* text, uint16_t length) {
  if (length == 0) {
    NotesDeleteItem(note, name);
    return 0;
  }
  DHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  NotesStatus status = NotesCompileFormula(text, length, &compiled, &compiledLength, nullptr);
  if (status != 0) {
    if (session != nullptr) {
      int prefix = std::snprintf(session->message_text, sizeof session->message_text, "%s: ", session->product_name);
      if (prefix < 0) prefix = 0;
      NotesErrorText(0, ErrorNumber(status), session->message_text + prefix,
                     static_cast<uint16_t>(sizeof session->message_text - prefix));
      ReportHostMessage(session->message_text);
      NotesLogText("%s", NOERROR, session->message_text);  // the message holds the status's text already
    }
    own_error = kFormulaCompileError;
    return ERR_FILE_OPEN;
  }
  const void* bytes = NotesLockHandle(compiled);
  if (bytes == nullptr) {
    NotesFreeHandle(compiled);
    return ERR_MEMORY;
  }
  DWORD valueLength = (static_cast<DWORD>(compiledLength) + 1) & ~1u;
  NotesDeleteItem(note, name);
  status = NotesAppendItem(note, 0, name, TYPE_FORMULA, bytes, valueLength);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  return status;
}

NotesStatus ZeltoRTItem::ResetHeaderFooter(int header, const char* text, uint32_t fontid, const char* face) {
  const char* itemName = header ? "$Header" : "$Footer";
  if (text == nullptr) text = "";
  size_t textLength = std::strlen(text);
  size_t recordLength = sizeof(CDHEADER) + textLength + 1;
  if (recordLength > kPoolSegmentMax) return ERR_NOT_FOUND;  // the record's length would not fit its block
  uint32_t valueLength = static_cast<uint32_t>((recordLength + 1) & ~static_cast<size_t>(1));
  memblock_info* block = AllocTrackedBlock(session, __LINE__, "ResetHeaderFooter", valueLength, 1);
  if (block == nullptr) return ERR_MEMORY;
  uint8_t* r = static_cast<uint8_t*>(block->data);
  le::PutU16(r, 0, SIG_CD_HEADER);
  le::PutU16(r, 2, static_cast<uint16_t>(recordLength));
  r[offsetof(CDHEADER, PitchAndFamily)] = 32;
  if (face != nullptr) {
    size_t faceLength = strnlen(face, 31);
    std::memcpy(r + offsetof(CDHEADER, FaceName), face, faceLength);
  }
  le::PutU32(r, offsetof(CDHEADER, FontID), fontid);
  le::PutU16(r, offsetof(CDHEADER, TextLength), static_cast<uint16_t>(textLength + 1));
  std::memcpy(r + sizeof(CDHEADER), text, textLength);
  NotesDeleteItem(note, itemName);
  NotesStatus status = NotesAppendItem(note, 0, itemName, TYPE_COMPOSITE, r, valueLength);
  ReleaseTrackedBlock(session, block);
  return status;
}

namespace {

// Letters, digits, "_", "$", "-" and "." only: the names go unescaped into a formula and a script.
bool IsSafeEditorName(const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

constexpr const char kEditorBase[] = "/Drovantix/DQIntegration.nsf/ckeditor/";

// The "$HTMLHeadTag" formula: three meta elements, then the editor's scripts while the document is edited, or
// scripts that do nothing otherwise.
int BuildEditorHeadFormula(char* out, size_t size, const char* field, size_t fieldLength, const char* toolbar) {
  return std::snprintf(
      out, size,
      "br := @NewLine;\n"
      "meta := \"<meta http-equiv='CACHE-CONTROL' content='NO-CACHE'>\" + br +\n"
      "  \"<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\" + br +\n"
      "  \"<meta name='robots' content='noindex, nofollow'>\";\n"
      "@If(@IsDocBeingEdited;\n"
      "  meta + br + \"<script type='text/javascript' src='%sckeditor.js'></script>\" + br +\n"
      "  \"<script type='text/javascript'>\" + br +\n"
      "  \"function doLoadAlternateEditor() {\" + br +\n"
      "  \"  var oEditor = new CKeditor('%.*s');\" + br +\n"
      "  \"  oEditor.BasePath = '%s';\" + br +\n"
      "  \"  oEditor.ToolbarSet = '%s';\" + br +\n"
      "  \"  oEditor.Height = 500;\" + br +\n"
      "  \"  oEditor.Width = '100%%';\" + br +\n"
      "  \"  oEditor.ReplaceTextarea();\" + br +\n"
      "  \"  return;\" + br + \"}\" + br +\n"
      "  \"function doSubmit() { return true; }\" + br +\n"
      "  \"function CKeditor_OnComplete(editorInstance) { window.status = editorInstance.Description; }\" + br +\n"
      "  \"var editmode = 'true';\" + br + \"</script>\";\n"
      "  meta + br + \"<script type='text/javascript'>\" + br +\n"
      "  \"function doLoadAlternateEditor() { return true; }\" + br +\n"
      "  \"function doSubmit() { return true; }\" + br + \"</script>\")",
      kEditorBase, static_cast<int>(fieldLength), field, kEditorBase, toolbar);
}

}  // namespace

NotesStatus ZeltoRTItem::SetupAlternateEditor(const char* /*ignored*/, const char* field, uint16_t fieldLength,
                                              const char* toolbar) {
  if (session == nullptr || field == nullptr) return ERR_NOT_FOUND;
  size_t available = strnlen(field, 0xFFFF);
  size_t nameLength = fieldLength == 0 || fieldLength > available ? available : fieldLength;
  if (toolbar == nullptr) toolbar = "DrovantixDefault";
  if (!IsSafeEditorName(field, nameLength) || !IsSafeEditorName(toolbar, std::strlen(toolbar))) {
    return ERR_NOT_FOUND;
  }

  DHANDLE handle = NULLHANDLE;
  NotesStatus status = NotesAllocHandle(kMemBlockType, kPoolSegmentMax, &handle);
  if (status != 0) return status;
  uint8_t* block = static_cast<uint8_t*>(NotesLockHandle(handle));
  if (block == nullptr) {
    NotesFreeHandle(handle);
    return ERR_MEMORY;
  }
  size_t at = 0;
  le::PutU16(block, at, TYPE_COMPOSITE);
  at += 2;
  const struct {
    const char* script;
    uint16_t event;
  } scripts[] = {{"doLoadAlternateEditor() ; \n", 13}, {"doSubmit() ; \n", 16}};
  for (const auto& s : scripts) {
    size_t length = std::strlen(s.script);
    std::memcpy(session->shared_text, s.script, length + 1);
    if (length % 2 != 0) --length;
    for (size_t i = 0; i < length; ++i) {
      if (session->shared_text[i] == '\r' || session->shared_text[i] == '\n') session->shared_text[i] = '\0';
    }
    std::memset(block + at, 0, sizeof(CDEVENT));
    le::PutU16(block, at, SIG_CD_EVENT);
    le::PutU16(block, at + 2, sizeof(CDEVENT));
    le::PutU16(block, at + offsetof(CDEVENT, EventType), s.event);
    le::PutU16(block, at + offsetof(CDEVENT, ActionType), 4);
    le::PutU32(block, at + offsetof(CDEVENT, ActionLength), static_cast<uint32_t>(length));
    at += sizeof(CDEVENT);
    std::memset(block + at, 0, sizeof(CDBLOBPART));
    le::PutU16(block, at, SIG_CD_BLOBPART);
    le::PutU16(block, at + 2, static_cast<uint16_t>(sizeof(CDBLOBPART) + length));
    le::PutU16(block, at + offsetof(CDBLOBPART, OwnerSig), SIG_CD_EVENT);
    le::PutU16(block, at + offsetof(CDBLOBPART, Length), static_cast<uint16_t>(length));
    le::PutU16(block, at + offsetof(CDBLOBPART, BlobMax), 16000);
    at += sizeof(CDBLOBPART);
    std::memcpy(block + at, session->shared_text, length);
    at += length;
    if (length % 2 != 0) block[at++] = 0;
  }
  for (uint16_t event : {uint16_t{13}, uint16_t{16}}) {
    std::memset(block + at, 0, sizeof(CDEVENTENTRY));
    le::PutU16(block, at, SIG_CD_EVENTENTRY);
    le::PutU16(block, at + 2, sizeof(CDEVENTENTRY));
    le::PutU16(block, at + offsetof(CDEVENTENTRY, Platform), 2);
    le::PutU16(block, at + offsetof(CDEVENTENTRY, EventId), event);
    le::PutU16(block, at + offsetof(CDEVENTENTRY, ActionType), 7);
    at += sizeof(CDEVENTENTRY);
  }
  NotesDeleteItem(note, "$HTMLCode");
  NotesUnlockHandle(handle);
  status = NotesAppendItemFromBlock(note, 0, "$HTMLCode", handle, static_cast<DWORD>(at));
  if (status != 0) return status;

  int length = BuildEditorHeadFormula(session->shared_text, sizeof session->shared_text, field, nameLength, toolbar);
  if (length < 0 || static_cast<size_t>(length) >= sizeof session->shared_text) return ERR_MEMORY;
  return SetFormulaItem("$HTMLHeadTag", session->shared_text, static_cast<uint16_t>(length));
}
