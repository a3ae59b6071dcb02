/*
 * Answers small text questions from two constant tables, from a Notes database or from the bytes
 * passed in. The extension and reserved word searches walk their table from the front and give up
 * at the first entry that sorts after the wanted text, so both depend on the order of the rows and
 * on the closing null. The two table functions at the end hand out those same arrays, which lets a
 * caller check that order. The title lookup is the one function here that opens anything, and it
 * closes its note before it returns. No function keeps state between calls, so they can be called
 * in any order.
 */
#include "chunk/lookups.h"

#include <strings.h>

#include <cstring>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/nocase.h"

namespace {

// In ascending order of extension, compared without regard to case; a null extension ends the table.
const mimetype_row kMimeTypes[] = {
    {"acx", "application/internet-property-stream"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"},
    {"asr", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"axs", "application/olescript"},
    {"bas", "text/plain"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"c", "text/plain"},
    {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"class", "application/octet-stream"},
    {"clp", "application/x-msclip"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"},
    {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"},
    {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"},
    {"dms", "application/octet-stream"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"evy", "application/envoy"},
    {"exe", "application/octet-stream"},
    {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"h", "text/plain"},
    {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"},
    {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"},
    {"htc", "text/x-component"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htt", "text/webviewhtml"},
    {"ico", "image/x-icon"},
    {"ief", "image/ief"},
    {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"},
    {"isp", "application/x-internet-signup"},
    {"jfif", "image/pipeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"},
    {"lsf", "video/x-la-asf"},
    {"lsx", "video/x-la-asf"},
    {"lzh", "application/octet-stream"},
    {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"},
    {"mht", "message/rfc822"},
    {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"},
    {"mny", "application/x-msmoney"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"},
    {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"msg", "application/vnd.ms-outlook"},
    {"mvb", "application/x-msmediaview"},
    {"nc", "application/x-netcdf"},
    {"nws", "message/rfc822"},
    {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"},
    {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"},
    {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/octet-stream"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"},
    {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"oxt", "application/vnd.openofficeorg.extension"},
    {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"},
    {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"},
    {"pgm", "image/x-portable-graymap"},
    {"pko", "application/ynd.ms-pkipko"},
    {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"},
    {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"},
    {"pmw", "application/x-perfmon"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"prf", "application/pics-rules"},
    {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rmi", "audio/mid"},
    {"roff", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"},
    {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"},
    {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"uls", "text/iuls"},
    {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"},
    {"vrml", "x-world/x-vrml"},
    {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"},
    {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"},
    {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"},
    {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlc", "application/vnd.ms-excel"},
    {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlt", "application/vnd.ms-excel"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xlw", "application/vnd.ms-excel"},
    {"xof", "x-world/x-vrml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"z", "application/x-compress"},
    {"zip", "application/zip"},
    {nullptr, nullptr},
};

// In ascending byte order; a null entry ends the list.
const char* const kReservedWords[] = {
    "Infinity",  "NaN",        "abstract", "arguments", "boolean",   "break",        "byte",       "case",
    "catch",     "char",       "class",    "const",     "continue",  "debugger",     "default",    "delete",
    "do",        "double",     "else",     "enum",      "eval",      "export",       "extends",    "false",
    "final",     "finally",    "float",    "for",       "function",  "goto",         "if",         "implements",
    "import",    "in",         "instanceof", "int",     "interface", "let",          "long",       "native",
    "new",       "null",       "package",  "private",   "protected", "public",       "return",     "short",
    "static",    "super",      "switch",   "synchronized", "this",   "throw",        "throws",     "transient",
    "true",      "try",        "typeof",   "var",       "void",      "volatile",     "while",      "with",
    "yield",     nullptr,
};

// The general type for bytes of unknown kind. The table also gives it for known extensions such as
// "bin" and "exe", so a caller cannot tell from this result alone that the extension was missing
// from the table.
constexpr const char kOctetStream[] = "application/octet-stream";
// Size in bytes, closing zero included, that GetDefaultFormTitle assumes for its caller's buffer.
// The function takes no size argument and cannot check it, so raising this value means enlarging
// the buffer of every caller first.
constexpr WORD kDefaultFormTitleSize = 64;

}  // namespace

// Returns a pointer to constant text that lives as long as the program, so the caller must neither
// free nor change it. The search is linear, with an early end for extensions that are not in the
// table.
const char* GetMimeTypeForExtension(const char* path) {
  if (path == nullptr) return kOctetStream;
  // Starting with the whole text lets a caller pass a bare extension: "gif" gives "image/gif".
  const char* extension = path;
  const char* dot = std::strrchr(path, '.');
  // Only the last dot counts: "a.tar.gz" is looked up as "gz" and gives "application/x-gzip". For
  // "name." the dot is the last character, so the whole "name." is looked up, matches no row and
  // ends as the general type. Folder separators are not considered: "a.b/readme" is looked up as
  // "b/readme".
  if (dot != nullptr && dot[1] != '\0') extension = dot + 1;
  for (const mimetype_row* row = kMimeTypes; row->extension != nullptr; ++row) {
    // The row is the first argument, so a positive result means that the row sorts after the
    // wanted extension. Swapping the arguments would turn the early end below the wrong way round.
    int order = NoCaseCmp(row->extension, extension);
    if (order == 0) return row->type;
    // No later row can match once one sorts higher. For "htx" the walk passes "htt", meets "ico"
    // and stops. A new row put in the wrong place could therefore never be found, or could hide
    // rows behind it, so it must be inserted in order, without regard to case.
    if (order > 0) break;
  }
  return kOctetStream;
}

int IsNotJavaScriptReservedWord(const char* name) {
  // A null name gets the same answer as a reserved word, so a caller that accepts names on 1 turns
  // it down.
  if (name == nullptr) return 0;
  for (const char* const* word = kReservedWords; *word != nullptr; ++word) {
    // This is a byte comparison, unlike the one for extensions, so capitals sort before small
    // letters and "Infinity" and "NaN" must stay at the head of the list. "Class" is not reserved:
    // it already sorts before "Infinity", and the loop ends at the first word.
    int order = std::strcmp(*word, name);
    if (order == 0) return 0;
    // For "lets" the walk passes "let", meets "long" and stops, giving 1. As with the extensions,
    // a word added out of order may never be reached.
    if (order > 0) break;
  }
  return 1;
}

// Works in three steps: find the id of the default form, open that note, then copy its title as
// text. Each of the first two steps returns the platform's status at once when it fails, and no
// note is open at that point.
NotesStatus GetDefaultFormTitle(DBHANDLE db, char* buffer) {
  if (db == NULLHANDLE || buffer == nullptr) return 257;
  // Emptied before the first platform call, so that a caller who ignores a failure status from the
  // steps below still reads a terminated, empty text. With a null database the function has
  // already returned and the buffer is untouched.
  buffer[0] = '\0';
  NOTEID id = 0;
  // The two class bits together ask for the form marked as default, not for any form of the
  // database.
  NotesStatus status = NotesGetSpecialNoteId(db, kNoteClassDefault | kNoteClassForm, &id);
  if (status != 0) return status;
  NOTEHANDLE note = NULLHANDLE;
  status = NotesOpenNote(db, id, 0, &note);
  if (status != 0) return status;
  // Several values are joined with a comma, the same character that is searched for below; the two
  // must be changed together. The final 0 of the function says that the form was found and opened,
  // whatever this call put into the buffer.
  NotesItemToText(note, "$TITLE", buffer, kDefaultFormTitleSize, ',');
  // Sets byte 63 to zero, so the search for the comma stays inside the buffer even when the text
  // fills it. A title is thus at most 63 bytes long.
  buffer[kDefaultFormTitleSize - 1] = '\0';
  // "Memo,Reply" becomes "Memo". A comma within the first value cuts it in the same way, as it
  // looks just like a separator.
  if (char* comma = std::strchr(buffer, ',')) *comma = '\0';
  // From the successful open on there is no earlier return, so this one call releases the note. A
  // return added above it would have to close the note too.
  NotesCloseNote(note);
  return 0;
}

// Works on a counted text that needs no closing zero. With length 0 the text is not read at all,
// so the pointer may then be null. Line breaks and zero bytes count as content, and the answer is
// 0 at the first such byte.
int IsBlankText(const char* text, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return 0;
  }
  return 1;
}

const mimetype_row* MimeTypeTable(uint16_t* count) {
  // The size is taken from the array itself, so added rows are counted without further change; the
  // 1 taken off is the closing null row. The count is optional, since a caller can also walk to
  // that null row.
  if (count != nullptr) *count = static_cast<uint16_t>(sizeof(kMimeTypes) / sizeof(kMimeTypes[0]) - 1);
  return kMimeTypes;
}

// Gives the list that IsNotJavaScriptReservedWord searches, not a copy, so it is read-only and
// must not be freed.
const char* const* ReservedWordTable(uint16_t* count) {
  // The list holds 66 entries with its closing null, so the count given is 65, and the last word,
  // "yield", is at index 64.
  if (count != nullptr) *count = static_cast<uint16_t>(sizeof(kReservedWords) / sizeof(kReservedWords[0]) - 1);
  return kReservedWords;
}

