// Record nodes of the HTML import.
#include "import/importnodes.h"

#include <atomic>
#include <cstring>

#include "import/htmlimport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/text/charset.h"
#include "richtext/cdlist.h"

namespace {

// Builds the import's text-run and begin/end records and adds them to the list in the import's
// info. AppendTextRunNode cuts long text into runs, makes each with MakeTextRunNode and links it
// at the list's cursor before making the next. The begin and end records share one layout, built
// by AppendBracket.
constexpr const char* kLabel = "html";
std::atomic<uint32_t> g_fail_run_at{0};  // test hook: the n-th text-run node made from now fails (0: none)

// The bytes of the whole LMBCS characters among the first `bytes` bytes of text (all of them when they cannot be
// counted).
uint32_t WholeCharacters(const char* text, uint32_t bytes) {
  NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  uint16_t chars = 0;
  // Measures all characters but the last, which the byte limit may have cut: a count of 10 returns
  // the bytes of the first 9. The result is not 0 for a nonzero `bytes`, so the caller's loop
  // advances.
  if (NotesCountChars(lmbcs, text, static_cast<uint16_t>(bytes), &chars) != 0 || chars < 2) return bytes;
  uint16_t whole = 0;
  if (NotesCharBytes(lmbcs, text, static_cast<uint16_t>(bytes), static_cast<uint16_t>(chars - 1), &whole) != 0 ||
      whole == 0)
    return bytes;
  return whole;
}

}  // namespace

cdrecord_info* MakeTextRunNode(htmlimport_info* info, const char* text, uint32_t length, const uint8_t* header8,
                               int bidi) {
  if (length > kMaxRunText || (text == nullptr && length > 0)) return nullptr;
  const uint32_t recordLength = length + 8;
  const uint16_t signature = bidi ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  uint32_t failAt = g_fail_run_at.load(std::memory_order_relaxed);
  // Armed with 3, two calls count down to 1; the third resets the counter to 0 and fails as if
  // memory had run out.
  const bool forced = failAt != 0 && (failAt == 1 ? g_fail_run_at.compare_exchange_strong(failAt, 0)
                                                  : (g_fail_run_at.fetch_sub(1), false));
  cdrecord_info* node = forced ? nullptr : NewRecordNode(nullptr, signature, recordLength);
  if (node == nullptr) {
    NotesLogText("Out of memory at %d in %s", 263, __LINE__, kLabel);
    return nullptr;
  }
  uint8_t* r = node->data;
  le::PutU16(r, 0, signature);
  le::PutU16(r, 2, static_cast<uint16_t>(recordLength));
  // Just the font, bytes 4 to 7 of the given head, is taken over; signature and length are this
  // run's own.
  if (header8 != nullptr) {
    std::memcpy(r + 4, header8 + 4, 4);
  } else {
    r[4] = 1;
    r[5] = 0;
    r[6] = 0;
    r[7] = info != nullptr && info->base_point_size != 0 ? info->base_point_size : 10;
  }
  if (length > 0) std::memcpy(r + 8, text, length);
  node->number = 1;
  return node;
}

void ImportFailTextRunNodeAt(uint32_t nth) { g_fail_run_at.store(nth, std::memory_order_relaxed); }

void LinkImportNode(htmlimport_info* info, cdrecord_info* node) { LinkRecordNodeAtCursor(&info->records, node); }

NotesStatus AppendTextRunNode(const char* text, uint32_t length, const uint8_t* header8, htmlimport_info* info) {
  if (info == nullptr) return 257;
  info->para_text_count += length + 20;
  info->empty_paragraph_run = nullptr;
  uint32_t done = 0;
  do {
    uint32_t part = length - done > kMaxRunText ? kMaxRunText : length - done;
    // A part is shortened only when more text follows, so the last one keeps its final character.
    // Empty text still passes through the loop once and gives an empty run of 8 bytes.
    if (part < length - done) part = WholeCharacters(text + done, part);
    cdrecord_info* node = MakeTextRunNode(info, text != nullptr ? text + done : nullptr, part, header8,
                                          info->rtl_text != 0);
    if (node == nullptr) {
      // Parts linked before the failure stay in the list.
      info->records.last = nullptr;
      return 263;
    }
    LinkImportNode(info, node);
    done += part;
  } while (done < length);
  return 0;
}

namespace {

NotesStatus AppendBracket(uint8_t kind, uint16_t signature, uint16_t version, htmlimport_info* info) {
  uint8_t record[6];
  record[0] = kind;
  record[1] = 6;
  // The version goes before the signature in the record, the reverse of the parameters.
  le::PutU16(record, 2, version);
  le::PutU16(record, 4, signature);
  return AppendRecordNode(record, kind, 6, &info->records);
}

}  // namespace

NotesStatus AppendBeginNode(uint16_t signature, uint16_t version, htmlimport_info* info) {
  return AppendBracket(static_cast<uint8_t>(SIG_CD_BEGIN), signature, version, info);
}

NotesStatus AppendEndNode(uint16_t signature, uint16_t version, htmlimport_info* info) {
  return AppendBracket(static_cast<uint8_t>(SIG_CD_END), signature, version, info);
}
