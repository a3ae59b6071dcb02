// The design script item of a rendered form.
#include <cstring>
#include <string>

#include "builders/hotspot.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"

namespace {

// This bound has to stay even: PutEvent then pads only the last piece, and EventSize can count the
// padding once from the whole length. With the 18-byte head a full part is 20,018 bytes, which
// still fits the record's 16-bit length word.
constexpr uint32_t kBlobMax = 20000;
constexpr uint32_t kEventSize = 32;
constexpr uint32_t kBlobHead = 18;
constexpr uint32_t kEntrySize = 16;
// Both calls name functions defined in kScriptLines, so renaming one there means changing it here
// too.
constexpr const char* kOnLoad = "{loadDrovantixDesign();loadActiveElements();}";

// One line per entry; each ends with a carriage return in the composed text.
constexpr const char* kScriptLines[] = {
    "function toEditMode() {",
    "  var els = document.querySelectorAll(\".duderu-field\");",
    "  for (var i = 0; i < els.length; i++) {",
    "    if (els[i].hasAttribute(\"disabled\")) els[i].removeAttribute(\"disabled\");",
    "    if (els[i].hasAttribute(\"readonly\")) els[i].removeAttribute(\"readonly\");",
    "  }",
    "}",
    "function toReadMode() {",
    "  var els = document.querySelectorAll(\"input.duderu-field, option.duderu-field, select.duderu-field, "
    "fieldset.duderu-field\");",
    "  for (var i = 0; i < els.length; i++) els[i].setAttribute(\"disabled\", \"disabled\");",
    "  var tas = document.querySelectorAll(\"textarea.duderu-field\");",
    "  for (var j = 0; j < tas.length; j++) tas[j].setAttribute(\"readonly\", \"readonly\");",
    "}",
    "function loadDrovantixDesign() {",
    "  var f = document.forms.length > 0 ? document.forms[0] : null;",
    "  var m = f ? f.getAttribute(\"method\") : null;",
    "  if (m && m.toLowerCase() == \"post\") toEditMode(); else toReadMode();",
    "}",
    "function switchTab(numberOfTabs, tbl, i) {",
    "  for (var f = 1; f <= numberOfTabs; f++) {",
    "    var row = document.getElementById('ttbl' + tbl + 'row' + f);",
    "    if (row) row.style.display = \"none\";",
    "    var link = document.getElementById('t' + tbl + 'link' + f);",
    "    if (link) { link.style.background = \"#e0e0e0\"; link.style.color = \"#0e0e0e\"; }",
    "  }",
    "  var cur = document.getElementById('ttbl' + tbl + 'row' + i);",
    "  if (cur) cur.style.display = \"block\";",
    "  var curLink = document.getElementById('t' + tbl + 'link' + i);",
    "  if (curLink) { curLink.style.background = \"#f7f7f7\"; curLink.style.color = \"#000000\"; }",
    "}",
    "function expandCollapseSection(i) {",
    "  var body = document.getElementById('sctn' + i + 'c');",
    "  var marker = document.getElementById('sctnc' + i + 'c');",
    "  var title = document.getElementById('sctnt' + i + 'c');",
    "  if (!body) return;",
    "  if (body.style.display == \"none\") {",
    "    body.style.display = \"block\";",
    "    if (marker) marker.innerHTML = \"&#x25BC\";",
    "    if (title) title.style.display = \"none\";",
    "  } else {",
    "    body.style.display = \"none\";",
    "    if (marker) marker.innerHTML = \"&#x25B6\";",
    "    if (title) title.style.display = \"inline\";",
    "  }",
    "}",
    "function collapseSections() {",
    "  for (var s = 1; s <= 99; s++) {",
    "    var body = document.getElementById('sctn' + s + 'c');",
    "    if (body && body.style.display == \"none\") {",
    "      body.style.display = \"block\";",
    "      var marker = document.getElementById('sctnc' + s + 'c');",
    "      if (marker) marker.innerHTML = \"&#x25BC\";",
    "      var title = document.getElementById('sctnt' + s + 'c');",
    "      if (title) title.style.display = \"inline\";",
    "    }",
    "  }",
    "}",
    "function switchCaption(numberOfCaptions, tbl, i) {",
    "  for (var f = 1; f <= numberOfCaptions; f++) {",
    "    var row = document.getElementById('ctbl' + tbl + 'row' + f);",
    "    if (row) { row.style.display = \"none\"; row.style.background = \"#c0c0c0\"; }",
    "  }",
    "  var cur = document.getElementById('ctbl' + tbl + 'row' + i);",
    "  if (cur) { cur.style.display = \"block\"; cur.style.background = \"#f0f0f0\"; }",
    "}",
    "function classNumbers(c) {",
    "  var p = c.split(\" \")[0].split(\"_\");",
    "  return [parseInt(p[1], 10), parseInt(p[2], 10), parseInt(p[3], 10)];",
    "}",
    "function loadActiveElements() {",
    "  var links = document.getElementsByTagName(\"a\");",
    "  for (var a = 0; a < links.length; a++) {",
    "    var c = links[a].className;",
    "    if (c && c.indexOf(\"switchTab_\") == 0) {",
    "      links[a].onclick = (function (n) { return function () { switchTab(n[0], n[1], n[2]); return false; }; "
    "})(classNumbers(c));",
    "    }",
    "  }",
    "  var divs = document.getElementsByTagName(\"div\");",
    "  for (var d = 0; d < divs.length; d++) {",
    "    var first = divs[d].className ? divs[d].className.split(\" \")[0] : \"\";",
    "    if (first.indexOf(\"expandCollapse\") != 0) continue;",
    "    divs[d].onclick = (function (k) { return function () { expandCollapseSection(k); }; })"
    "(parseInt(first.split(\"_\")[1], 10));",
    "    var spans = divs[d].getElementsByTagName(\"span\");",
    "    for (var s = 0; s < spans.length; s++) {",
    "      if (spans[s].className != \"autoCollapse\") continue;",
    "      var rows = document.getElementsByTagName(\"tr\");",
    "      for (var r = 0; r < rows.length; r++) {",
    "        var rc = rows[r].className;",
    "        if (rc && rc.indexOf(\"switchCaption_\") == 0) {",
    "          rows[r].onclick = (function (n) { return function () { switchCaption(n[0], n[1], n[2]); }; })"
    "(classNumbers(rc));",
    "        }",
    "      }",
    "    }",
    "  }",
    "}",
};

// A CDEVENT and the blob parts of its script (each part at most 20,000 bytes, made even).
uint8_t* PutEvent(uint8_t* at, uint16_t event, const std::string& script) {
  // Clearing first leaves the words not set below at zero. The caller must have sized the buffer
  // with EventSize, since the room is not checked here.
  std::memset(at, 0, kEventSize);
  le::PutU16(at, 0, SIG_CD_EVENT);
  le::PutU16(at, 2, kEventSize);
  le::PutU16(at, 8, event);
  le::PutU16(at, 10, 4);
  // This is the length of the whole script without padding, so it stays exact when the script is
  // split into several parts or the last one is padded.
  le::PutU32(at, 12, static_cast<uint32_t>(script.size()));
  at += kEventSize;
  size_t done = 0;
  // The body runs once even for an empty script, giving one blob part without data; EventSize
  // counts that part too.
  do {
    const uint32_t piece = static_cast<uint32_t>(script.size() - done < kBlobMax ? script.size() - done : kBlobMax);
    // An odd piece grows by one zero byte so that the next record starts at an even offset: the
    // 45-byte onload text takes 46 bytes of data.
    const uint32_t data = piece + (piece & 1);
    // The clear covers the padding byte as well, which the copy of `piece` bytes does not reach.
    std::memset(at, 0, kBlobHead + data);
    le::PutU16(at, 0, SIG_CD_BLOBPART);
    le::PutU16(at, 2, static_cast<uint16_t>(kBlobHead + data));
    le::PutU16(at, 4, SIG_CD_EVENT);
    // The padded size goes here, while the event record keeps the unpadded one.
    le::PutU16(at, 6, static_cast<uint16_t>(data));
    le::PutU16(at, 8, kBlobMax);
    std::memcpy(at + kBlobHead, script.data() + done, piece);
    at += kBlobHead + data;
    done += piece;
  } while (done < script.size());
  return at;
}

// Must agree byte for byte with what PutEvent writes, because the block is allocated from this
// sum.
uint32_t EventSize(size_t scriptLength) {
  // The division rounds up: 20,000 bytes make one part and 20,001 make two, for 32 + 2 * 18 +
  // 20,001 + 1 = 20,070 bytes in all.
  const size_t parts = scriptLength == 0 ? 1 : (scriptLength + kBlobMax - 1) / kBlobMax;
  return static_cast<uint32_t>(kEventSize + parts * kBlobHead + scriptLength + (scriptLength & 1));
}

// The entry carries no script, only the event's number, so it has to be the number given to
// PutEvent for that script.
uint8_t* PutEntry(uint8_t* at, uint16_t event) {
  std::memset(at, 0, kEntrySize);
  le::PutU16(at, 0, SIG_CD_EVENTENTRY);
  le::PutU16(at, 2, kEntrySize);
  le::PutU16(at, 4, 2);
  le::PutU16(at, 6, event);
  le::PutU16(at, 8, 4);
  return at + kEntrySize;
}

}  // namespace

NotesStatus WriteDesignScriptItem(LSXLsiSession* session, NOTEHANDLE form) {
  // Removing the old item first keeps a repeated run from leaving two under the same name. The
  // status is not looked at, so a form that has none goes on as well.
  NotesDeleteItem(form, "$HTMLCode");
  std::string script;
  for (const char* line : kScriptLines) {
    script += line;
    script += '\r';
  }
  // From here on the script holds NUL bytes, so its length has to come from size(); a C-string
  // function would stop after the first line.
  for (char& c : script)
    if (c == '\r') c = '\0';  // the line end of stored code
  // The script is left in the session's shared text as well, with its length.
  if (session != nullptr) {
    // Only this copy is cut to the shared text's size, with one byte kept for the terminator; the
    // item below gets the whole script.
    const size_t n = script.size() < kSharedTextSize - 1 ? script.size() : kSharedTextSize - 1;
    std::memcpy(session->shared_text, script.data(), n);
    session->shared_text[n] = '\0';
    // Readers need this length because the NULs between the lines would otherwise end the text
    // early.
    session->text_length = static_cast<uint16_t>(n);
  }
  const std::string onload = kOnLoad;

  // Two bytes for the type word, both events with their parts, and two 16-byte entries. The onload
  // event accounts for 32 + 18 + 46 = 96 bytes.
  const uint32_t size = 2 + EventSize(script.size()) + EventSize(onload.size()) + 2 * kEntrySize;
  DHANDLE block = NULLHANDLE;
  NotesStatus status = NotesAllocHandle(0x8000, size, &block);
  if (status != 0) return status;
  auto* value = static_cast<uint8_t*>(NotesLockHandle(block));
  // The lock did not succeed, so the handle is freed without an unlock.
  if (value == nullptr) {
    NotesFreeHandle(block);
    return 0x107;
  }
  le::PutU16(value, 0, TYPE_COMPOSITE);
  // The records start after the two-byte type word. Each call returns where the next record goes;
  // both events come before both entries, in the same order, 15 then 13.
  uint8_t* at = PutEvent(value + 2, 15, script);
  at = PutEvent(at, 13, onload);
  at = PutEntry(at, 15);
  at = PutEntry(at, 13);
  NotesUnlockHandle(block);
  // `value` is no longer locked and serves only to measure the distance written, which equals
  // `size`.
  return NotesAppendItemFromBlock(form, 0, "$HTMLCode", block, static_cast<DWORD>(at - value));
}
