// The memo header block of a mail note (ZeltoRTItem::WrapMailFields): the compact banner with the sender, the
// recipients, the date and the subject beside the letterhead picture, the table of the full From, To, Cc and Bcc
// fields, and a rule.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "export/mailnames.h"
#include "media/imageexport.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/stagedfile.h"
#include "session/nocase.h"

namespace {

// Collects the fields of a mail note as strings, wraps them in fixed HTML in one growing string,
// and copies that string out only when it fits the caller's buffer. Recipients and names go
// through the mail name functions, and Angles escapes most values at the moment they are inserted;
// the subject is escaped when it is read. The letterhead's file name is needed by the markup, so
// it is worked out first, but the picture files are staged only after the size check. With a
// stream the buffer is just a work area that is cleared after writing.
constexpr WORD kFieldText = 4096;
// Passed as the output size, which includes the terminator, so a list holds at most 4094
// characters. A longer list ends after the last recipient that fits.
constexpr uint32_t kListSize = 4095;
// Used in two ways: as the image resource when the note has no Logo text, and as the file name
// when LetterheadFile is left with nothing usable.
constexpr const char* kDefaultLogo = "StdNotesLtr25";

// Tests for presence only: an item that exists but is empty still counts.
bool Has(NOTEHANDLE note, const char* name) {
  return NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

std::string Text(NOTEHANDLE note, const char* name) {
  // One byte more than the text limit leaves room for the terminator. The resize to the returned
  // length then drops the unused zero bytes, and the entries of a list come joined by ','.
  std::string text(kFieldText + 1, '\0');
  text.resize(NotesItemToText(note, name, text.data(), kFieldText + 1, ','));
  return text;
}

std::string Utf8(LSXLsiSession* session, const std::string& text) {
  if (text.empty()) return text;
  // Reserves three output bytes for each input byte and four spare. Both sizes are passed as 16
  // bits, so a text must not exceed 21843 bytes (21843 * 3 + 4 = 65533); a full field of 4096
  // gives 12292.
  std::string out(text.size() * 3 + 4, '\0');
  out.resize(TranslateFromLMBCS(session, text.data(), static_cast<uint16_t>(text.size()), out.data(),
                                static_cast<uint16_t>(out.size()), CSID_UTF8, 0));
  return out;
}

// A sender or recipient text with '<', '>' and '"' escaped.
std::string Angles(const std::string& text) {
  // Six is the length of "&quot;", the longest replacement, so the escaping cannot run out of
  // room. The three characters "a" with their quotes get 19 bytes and need 14, terminator
  // included.
  std::vector<char> work(text.size() * 6 + 1);
  std::memcpy(work.data(), text.c_str(), text.size() + 1);
  EscapeAngleQuotes(work.data(), work.size());
  return work.data();
}

// One recipient list of the item (names item, else its internet item): display names or internet addresses.
std::string Recipients(LSXLsiSession* session, NOTEHANDLE note, const char* names, const char* internet,
                       bool display, bool undisclosedIsEmpty, bool sayUndisclosed) {
  std::vector<char> list(kListSize + 1);
  int written = 0;
  // The internet item is read only when the names item is absent, or when it gives no text and
  // sayUndisclosed is off.
  if (Has(note, names)) {
    // The two flags are opposites: display names are listed without expanding groups, while
    // addresses are looked up with groups expanded into their members.
    const uint32_t n = FormatAddressHeader(session, note, names, list.data(), kListSize, display ? 0 : 1,
                                           display ? 1 : 0, &written);
    std::string text(list.data(), n);
    if (!text.empty() && !(undisclosedIsEmpty && ContainsNoCase(text.c_str(), "undisclosed-recipients")))
      return text;
    // An empty names item ends here for the To list, so its internet item is not consulted.
    if (sayUndisclosed && text.empty()) return "undisclosed-recipients";
    // Reached only by a list that mentions undisclosed recipients while undisclosedIsEmpty is set.
    // The empty result makes the caller leave the row out, and the internet item is deliberately
    // not tried.
    if (!text.empty()) return {};
  }
  if (Has(note, internet)) {
    const uint32_t n = FormatAddressHeader(session, note, internet, list.data(), kListSize, display ? 0 : 1,
                                           display ? 1 : 0, &written);
    return std::string(list.data(), n);
  }
  return {};
}

// The letterhead's file name: one path component of safe characters, ".gif" added when it has no extension.
std::string LetterheadFile(const std::string& logo) {
  // For example "art/Blue Logo" loses its folder, becomes "Blue_Logo" and ends as "Blue_Logo.gif".
  std::string name = logo.substr(0, 63);
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  // The name is put without quotes into url(...) inside style attributes quoted both ways, so a
  // blank, a quote or a parenthesis would end the value early. Each byte outside the list becomes
  // one '_', so a character of several bytes gives several.
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                      u == '-' || u == '_';
    if (!safe) c = '_';
  }
  // A text ending in a separator leaves an empty name, and the dot names mean folders rather than
  // files.
  if (name.empty() || name == "." || name == "..") name = kDefaultLogo;
  if (name.find('.') == std::string::npos) name += ".gif";
  return name;
}

// The file beside the base path: the part after its last separator replaced by the name; a base path without one
// is a folder.
std::string Beside(const std::string& base, const std::string& name) {
  // "/out/page.html" with "spacer.gif" gives "/out/spacer.gif", "out" gives "out/spacer.gif", and
  // an empty base gives the bare name.
  const size_t cut = base.find_last_of("/\\");
  if (cut == std::string::npos) return base.empty() ? name : base + "/" + name;
  return base.substr(0, cut + 1) + name;
}

void ExportIfMissing(ZeltoRTItem* item, const char* resource, const std::string& path) {
  struct stat st{};
  // A picture already there is kept, so notes exported into the same folder share one copy.
  if (stat(path.c_str(), &st) == 0) return;
  const std::string staged = StageExportFile(item->session, path);  // named when the whole export is done
  // A failed picture is not reported to the caller: its staged entry is dropped and the header
  // still refers to the file name.
  if (staged.empty() ||
      ExportImageResourceToFile(item->session, item->server_name != nullptr ? item->server_name : "",
                                item->database_path != nullptr ? item->database_path : "", resource,
                                staged.c_str()) != NOERROR)
    DropExportFile(item->session, path);
}

const char kSpan10[] = "<span style='font-size: 10pt; font-family: sans-serif; '>";
const char kGreySpan10[] = "<span style='font-size: 10pt; color: rgb(146,146,146); font-family: sans-serif; '>";
const char kCellDiv[] = "<div align='left' style='background-color:#ffffff;'>";

}  // namespace

NotesStatus ZeltoRTItem::WrapMailFields(const char* basePath, char* output, uint32_t outputSize, std::FILE* stream,
                                        int head) {
  if (output == nullptr || outputSize == 0) return ERR_BAD_ARGUMENT;
  // Set before the remaining checks, so the later error returns leave an empty string and not old
  // buffer content.
  output[0] = '\0';
  // The evaluated note takes precedence over the item's own note for every field read below.
  const NOTEHANDLE source = eval_note != NULLHANDLE ? eval_note : note;
  if (source == NULLHANDLE || session == nullptr) return ERR_BAD_ARGUMENT;

  // Pictures.
  const std::string logoText = Has(source, "Logo") ? Text(source, "Logo") : std::string();
  // The Logo text stays unchanged here because it is the key for finding the image resource; only
  // the file name made from it is cleaned.
  const std::string logoResource = logoText.empty() ? std::string(kDefaultLogo) : logoText;
  const std::string letterhead = LetterheadFile(logoResource);
  const std::string base = basePath != nullptr ? basePath : "";

  // Field texts.
  std::string subject;
  {
    const std::string raw = Text(source, "Subject");
    // Escaped here once, which is why the subject goes into the title and the banner below without
    // Angles.
    EscapeTextToHTML(CSID_UTF8, raw.data(), static_cast<uint16_t>(raw.size()), subject, 1, 1, 0);
  }
  // Both texts stay in the header when the note has no From item.
  std::string senderShort = "Not retrieved", senderFull = "Not retrieved";
  if (Has(source, "From")) {
    const std::string from = Text(source, "From");
    char work[kMailNameMax + 1];
    // The name functions take a writable buffer, so they work on a copy cut to 256 characters, and
    // the full text in from stays available for the second pass.
    std::snprintf(work, sizeof work, "%s", from.c_str());
    char shown[kMailNameMax + 1] = "";
    if (NoCaseCmpN(work, "cn=", 3) == 0) {
      AbbreviateNameCommon(work, shown, sizeof shown);
    } else {
      std::snprintf(shown, sizeof shown, "%s", work);
      SplitNameAddress(shown, 1);
    }
    senderShort = Utf8(session, shown);
    // Filled again from the stored text, since the first pass was free to change the copy.
    std::snprintf(work, sizeof work, "%s", from.c_str());
    // A result of 0 means failure, and the sender is then shown as stored.
    if (AbbreviateName(work, shown, sizeof shown) == 0) std::snprintf(shown, sizeof shown, "%s", work);
    senderFull = Utf8(session, shown);
  }
  // The To lists keep a text naming undisclosed recipients and supply that phrase for an empty
  // item. The Cc and Bcc lists treat such a text as empty, which hides their rows.
  const std::string toShort = Recipients(session, source, "SendTo", "INetSendTo", true, false, true);
  const std::string toFull = Recipients(session, source, "SendTo", "INetSendTo", false, false, true);
  const std::string ccShort = Recipients(session, source, "CopyTo", "INetCopyTo", true, true, false);
  const std::string ccFull = Recipients(session, source, "CopyTo", "INetCopyTo", false, true, false);
  const std::string bccFull = Recipients(session, source, "BlindCopyTo", "INetBlindCopyTo", false, true, false);
  std::string date;
  // The first item present decides, even if its text is empty; in that case the current time is
  // used and the later items are not tried.
  for (const char* name : {"DeliveredDate", "PostedDate", "OriginalModTime"}) {
    if (Has(source, name)) {
      date = Utf8(session, Text(source, name));
      break;
    }
  }
  if (date.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    // Months count from 0 and years from 1900, so tm_mon 2, tm_mday 5 and tm_year 124 print as
    // "03/05/2024 (mm/dd/yyyy)".
    std::snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    date = text;
  }

  // The block.
  std::string b;
  b.reserve(8192);
  // The body element is opened but not closed in this function, so a caller that sets head has to
  // close it after the note's content.
  if (head) b += "<head><title>" + subject + "</title></head><body>";
  b += "<div align='left' style='background-color:#ffffff;'><span style=\"font-size: 3pt; color: rgb(128,128,128); "
       "font-family: sans-serif; \">&nbsp;<br></span></div><div align='left' style='background-color:#ffffff;'>";
  b += "<table cellspacing='0' cellpadding='0' style='background-color:#ffffff;width:100%;border-spacing:0;"
       "padding:none;border:none;'>";
  b += "<colgroup><col style='width:9%;'><col style='width:90%;'></colgroup><tr style='vertical-align:middle;'>";
  b += "<td width='80' style=\"background-image: url(" + letterhead +
       ");background-repeat:no-repeat;background-position:left top;border:none;\">";
  // The letterhead again on the cell's block (a table cell has no background attribute in HTML 4.01).
  b += "<div align='left' style='background-color:#ffffff;background-image: url(" + letterhead +
       ");background-repeat:no-repeat;background-position:left top;'>";
  b += "<img src='spacer.gif' alt='' height='1' width='80' style='height:0.0in;width:0.8in;border:none;'><br></div>"
       "</td><td width='91%' style='border:none;'><div style='margin-left: 0.13in; margin-right:10%;"
       "background-color:#ffffff;' align='left'>";
  b += std::string(kSpan10) + "&nbsp;<br></span></div>";
  b += "<div style='margin-left: 0.13in; margin-right:10%;background-color:#ffffff;' align='left'><table "
       "cellspacing='0' cellpadding='0' style='width:100%;border:none;'><tr style='vertical-align:middle;'><td "
       "style='border:none;'>";
  b += kCellDiv;
  b += "<span style='font-size: 11pt; font-family: sans-serif; '>";
  b += "<strong>" + subject + "</strong></span></div></td></tr></table></div><div style='background-color:#ffffff;"
       "margin-left: 0.13in;' align='left'>";
  // The compact header.
  b += "<table id='tmpdisplaysendto' cellspacing='0' cellpadding='0' style='table-layout:fixed;width:100%;"
       "border:none;'><colgroup><col style='width:14%;'><col style='width:2%;'><col style='width:63%;'><col "
       "style='width:18%;'></colgroup>";
  b += "<tr style='vertical-align:middle;'><td width='113' style='border:none;'>";
  b += kCellDiv;
  b += "<span style='font-size: 10pt; color: rgb(226,98,0); font-family: sans-serif; '><strong>" +
       Angles(senderShort) + "</strong></span><strong>&nbsp;&nbsp;</strong></div></td>";
  b += "<td id='dst1' width='20' style='border:none;'>";
  b += kCellDiv;
  b += std::string(kGreySpan10) + "to:</span></div></td><td width='64%' style='border:none;'>" + kCellDiv;
  b += std::string(kSpan10) + Angles(toShort) + "</span></div></td><td width='140' style='border:none;'><div "
       "align='right' style='background-color:#ffffff;'><span style='font-size: 9pt; font-family: sans-serif; '>" +
       Angles(date) + "</span></div></td></tr>";
  // The compact table has no Bcc line; blind copies appear only in the full table below.
  if (!ccShort.empty()) {
    b += "<tr style='vertical-align:middle;'><td width='113' style='border:none;'>";
    b += kCellDiv;
    b += std::string(kGreySpan10) + "cc:&nbsp;&nbsp;</span>" + kSpan10 + Angles(ccShort) + "</span></div></td>";
    b += "<td width='20' style='border:none;'></td><td width='64%' style='border:none;'></td><td width='140' "
         "style='border:none;'></td></tr>";
  }
  b += "</table>";
  b += "<table id='detailsTbl' cellspacing='0' cellpadding='0' style='table-layout:fixed;width:100%;border:none;'>"
       "<colgroup><col style='width:81%;'><col style='width:18%;'></colgroup><tr style='vertical-align:middle;'>"
       "<td width='81%' style='border:none;'><br></td><td id='dt1' width='19%' style='border:none;'><br></td></tr>";
  b += "</table></div></td></tr></table></div>";
  // The full header.
  b += "<table id='memoReadTable' cellspacing='0' cellpadding='0' style='width:100%;border:none;'><colgroup><col "
       "style='width:10%;'><col style='width:83%;'><col style='width:6%;'></colgroup>";
  // Appends one line to b. The value is escaped here and must arrive unescaped, while the label is
  // inserted as it is and has to be fixed text.
  auto row = [&](const char* label, const std::string& value, bool grey) {
    b += "<tr style='vertical-align:middle;'><td width='90' style='border:none;'><div align='left'><span "
         "style='font-size: 9pt; color: rgb(146,146,146); font-family: sans-serif; '>";
    b += label;
    b += "</span></div></td><td width='83%' style='vertical-align:middle;margin-right:3%;border:none;'><div "
         "align='left'><span style='font-size: 9pt; ";
    if (grey) b += "color: rgb(146,146,146); ";
    b += "font-family: sans-serif; '>" + Angles(value) + "</span></div></td><td width='54' style='border:none;'>"
         "</td></tr>";
  };
  row("From:", senderFull, false);
  row("To:", toFull, false);
  // From and To are shown even when empty; the copy rows appear only with content and are written
  // in grey.
  if (!ccFull.empty()) row("Cc:", ccFull, true);
  if (!bccFull.empty()) row("Bcc:", bccFull, true);
  b += "</table>";
  b += "<div align='left'><span style='font-size: 2pt; color: rgb(255,0,0); font-family: sans-serif; '>&nbsp;<br>"
       "</span></div>";
  b += "<hr align='left' noshade='noshade' style='background-color:rgb(128,145,165);width: 100%;height: 1px;'>"
       "<div><span style='font-size: 1pt; '></span></div>";
  b += "<div style='line-height:1px;'><span style='font-size: 1pt; '>&nbsp;<br></span></div>";
  b += "<div style='line-height:normal;'>" + std::string(kSpan10) + "&nbsp;<br></span></div>";

  // The extra byte is the terminator: a block of 8000 bytes needs a buffer of 8001. Returning
  // here, before the pictures, means a buffer that is too small stages no files.
  if (b.size() + 1 > outputSize) return ERR_MEMORY;
  ExportIfMissing(this, logoResource.c_str(), Beside(base, letterhead));
  ExportIfMissing(this, "Calendar - Spacer One", Beside(base, "spacer.gif"));
  std::memcpy(output, b.c_str(), b.size() + 1);
  // The text has left through the stream, so the buffer is cleared, even after a failed write, and
  // a caller that also uses the buffer does not output the block twice.
  if (stream != nullptr) {
    const bool ok = std::fwrite(output, 1, b.size(), stream) == b.size();
    std::memset(output, 0, b.size());
    if (!ok) return ERR_IO;
  }
  return NOERROR;
}
