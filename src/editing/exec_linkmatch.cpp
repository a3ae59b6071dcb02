// The engine side of link matching (2386 and its sub-actions) and of linking every occurrence of a text (2385).
#include "editing/exec_linkmatch.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "richtext/fontspec.h"
#include "builders/links.h"
#include "chunk/linkmatch.h"
#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "editing/executor.h"
#include "editing/merge.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "richtext/cdwriter.h"
#include "richtext/textsearch.h"
#include "platform/text/charset.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr AlterActionCode kLinkEvery = 2385;
constexpr AlterActionCode kGetHtmlValue = 2421;
constexpr uint32_t kIdNameFixed = 26;
constexpr uint32_t kTextHead = 8;
constexpr uint16_t kMinUsableKey = 2;
constexpr size_t kKeywordStop = 64906;               // no keyword is added once the result is this long
constexpr size_t kKeywordBuffer = kSegmentBufferSize;  // the method's keyword buffer

bool IsLetter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool PlainByte(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80; }

// The key equals the text at a position without regard to case: ASCII byte by byte, any other text through the
// platform's comparison (letters of every script; accents count).
bool KeyAt(const char* text, const char* key, uint32_t length) {
  bool plain = true;
  for (uint32_t i = 0; i < length && plain; ++i) plain = PlainByte(key[i]) && PlainByte(text[i]);
  if (plain) return NoCaseCmpN(text, key, length) == 0;
  return NotesCompareText(text, static_cast<uint16_t>(length), key, static_cast<uint16_t>(length),
                          kCompareAccentSensitive) == 0;
}

// The key lists read in place: count, lengths and texts after the type word.
struct KeyList {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint16_t count = 0;
  bool Open(DHANDLE handle) {
    size = NotesHandleSize(handle);
    data = static_cast<const uint8_t*>(NotesLockHandle(handle));
    if (data == nullptr || size < 4) return false;
    count = le::U16(data, 2);
    if (4u + 2u * count > size) count = 0;
    return true;
  }
};

// Per text run: the text, the scan position and the letter index.
struct Scan {
  const char* text;
  uint32_t length;   // text bytes
  uint32_t limit;    // where keys must end: before the closing delimiter
  uint32_t position = 0;
  std::vector<uint32_t> starts[26];  // the word beginnings of each letter from the scan position on

  void Index(linkmatch_info* t) {
    for (uint16_t& e : t->letter_index) e = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    for (std::vector<uint32_t>& v : starts) v.clear();
    for (uint32_t p = position; p < limit; ++p) {
      const char c = text[p];
      if (!IsLetter(c) || (p > 0 && IsLetter(text[p - 1]))) continue;
      const int letter = Lower(c) - 'a';
      uint16_t& e = t->letter_index[letter];
      if (e >= length) e = static_cast<uint16_t>(p);
      starts[letter].push_back(p);
    }
  }
};

bool Unset(const linkmatch_info* t, char first, uint32_t length) {
  return t->letter_index[first - 'a'] >= (length > 0xFFFF ? 0xFFFF : length);
}

// The text of a formula result for the session's key note (empty when it fails or there is no note).
std::string Evaluate(LSXLsiSession* session, NOTEHANDLE note, FORMULAHANDLE formula) {
  if (formula == 0 || note == NULLHANDLE) return std::string();
  std::vector<char> buffer(kSharedTextSize, '\0');
  uint16_t type = 0;
  if (EvaluateFormulaText(session, note, nullptr, 0, formula, &type, buffer.data(), kSharedTextSize, 0, 0xFFFF, 0) != 0)
    return std::string();
  return std::string(buffer.data());
}

// A handle usable in an option text: letters, digits and "_".
bool PlainHandle(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

bool NamesItem(const char* result) {
  return result != nullptr && std::strpbrk(result, " @\"+") == nullptr;
}

class Matcher {
 public:
  Matcher(uint8_t* record, uint32_t length, alter_info* ai)
      : record_(record), ai_(ai), session_(ai->session), g_(ai->session->globals), t_(ai->linkmatch) {
    scan_.text = reinterpret_cast<const char*>(record) + kTextHead;
    scan_.length = length - kTextHead;
    open_ = strnlen(ai->wiki_open, 2);
    close_ = strnlen(ai->wiki_close, 2);
    scan_.limit = scan_.length >= close_ ? scan_.length - static_cast<uint32_t>(close_) : 0;
  }

  // Whether the run is examined at all.
  bool Examined(uint32_t length) const {
    if (t_ == nullptr || t_->doc_table == nullptr || t_->used == nullptr || g_ == nullptr) return false;
    if (length < static_cast<uint32_t>(t_->shortest) + open_ + close_ + kTextHead) return false;
    if (ai_->writer.link_flag || ai_->writer.hotspot_kind_1_22_open) return false;
    if (open_ > 0 && (scan_.length < open_ || std::memcmp(scan_.text, ai_->wiki_open, open_) != 0)) return false;
    const FONTID font = le::Load<FONTID>(record_, 4);
    return MatchFontSpec(font, &ai_->fontspec[1], &ai_->fontspec_flags[1]) == 1;
  }

  // Runs every key over the text. Returns the status of a failed write; *matched tells whether the run was split.
  NotesStatus Run(bool* matched) {
    scan_.position = static_cast<uint32_t>(open_);
    scan_.Index(t_);
    uint32_t number = 0;
    for (int li = 0; li < kKeyLists && t_->key_lists[li] != NULLHANDLE; ++li) {
      KeyList list;
      if (!list.Open(t_->key_lists[li])) {
        NotesUnlockHandle(t_->key_lists[li]);
        break;
      }
      uint32_t offset = 4u + 2u * list.count;
      for (uint16_t k = 0; k < list.count; ++k, ++number) {
        const uint16_t stored = le::U16(list.data, 4u + 2u * k);
        const char* key = reinterpret_cast<const char*>(list.data) + offset;
        offset += stored;
        if (offset > list.size || number >= t_->key_count) break;
        if (scan_.position >= scan_.limit) break;
        NotesStatus status = SearchKey(key, stored, number, matched);
        if (status != 0) {
          NotesUnlockHandle(t_->key_lists[li]);
          return status;
        }
      }
      NotesUnlockHandle(t_->key_lists[li]);
      if (scan_.position >= scan_.length) break;
    }
    *matched = *matched || split_;
    if (*matched && ai_->modifies && scan_.position < scan_.length)
      return WriteTextRunInPending(scan_.text + scan_.position,
                                   static_cast<uint16_t>(scan_.length - scan_.position), record_, ai_);
    return 0;
  }

 private:
  // Word and anywhere searches start at the first word of the key's letter; end and anywhere matches may lie
  // inside words, so those searches start at the scan position.
  bool ByLetterIndex() const { return t_->match_mode == kMatchWholeWords || t_->match_mode == kMatchStarts; }

  uint32_t StartOf(char first) const {
    if (first != 0 && ByLetterIndex()) return t_->letter_index[first - 'a'];
    return scan_.position;
  }

  NotesStatus SearchKey(const char* key, uint16_t stored, uint32_t number, bool* matched) {
    const char first = t_->first_letters[number];
    if (first != 0 && ByLetterIndex() && Unset(t_, first, scan_.length)) return 0;
    if (t_->used[number] != 0 && t_->single_match) return 0;
    const uint32_t length = stored > kMaxKeyLength ? kMaxKeyLength : stored;
    if (length < kMinUsableKey || scan_.position + length > scan_.limit) return 0;
    const char lead = Lower(key[0]);
    // Whole-word and word-start matches of a key that begins with a letter can only stand where a word of that
    // letter begins: those positions are visited; every other search goes position by position.
    const bool byWords = first != 0 && ByLetterIndex();
    size_t word = 0;
    uint32_t pos = StartOf(first);
    for (;;) {
      if (byWords) {
        const std::vector<uint32_t>& v = scan_.starts[first - 'a'];
        if (word >= v.size()) break;
        pos = v[word++];
      }
      if (pos + length > scan_.limit) break;
      const uint32_t at = pos++;
      // A plain first character must be the key's letter in either case; a key that begins with another character
      // can stand only where such a character does.
      if (PlainByte(lead) ? Lower(scan_.text[at]) != lead : PlainByte(scan_.text[at])) continue;
      if (!KeyAt(scan_.text + at, key, length)) continue;
      uint32_t start = at, end = at + length;
      if (!Bounded(&start, &end)) continue;  // inside a word: the search goes on
      NotesStatus status = Matched(key, stored, number, start, end);
      if (status == kAlterNoMemory) return status;
      if (status != 0) continue;
      *matched = true;
      if (t_->single_match) return 0;
      if (byWords && Unset(t_, first, scan_.length)) return 0;
      word = 0;
      pos = StartOf(first);
    }
    return 0;
  }

  // Whether the character that starts at `at` is a letter: an ASCII letter, or a letter (or digit) of another
  // script, so that a key never stands as a whole word inside "Zurück" or "antiéducatif".
  bool LetterAt(uint32_t at) const {
    const char c = scan_.text[at];
    if (PlainByte(c) || c == '\0') return IsLetter(c);
    const uint32_t left = scan_.length - at;
    return NotesIsWordChar(scan_.text + at, static_cast<uint16_t>(left < 0xFFFF ? left : 0xFFFF)) == 0;
  }
  // Whether the character that ends right before `at` is a letter. A byte of plain text before it is taken as it
  // is; otherwise the character's start is found by reading the run's characters from its start.
  bool LetterBefore(uint32_t at) const {
    if (at == 0) return false;
    if (PlainByte(scan_.text[at - 1])) return IsLetter(scan_.text[at - 1]);
    const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
    uint32_t start = 0;
    for (uint32_t p = 0; p < at;) {
      start = p;
      uint16_t bytes = 1;
      const uint32_t left = at - p;
      if (NotesCharBytes(lmbcs, scan_.text + p, static_cast<uint16_t>(left < 0xFFFF ? left : 0xFFFF), 1, &bytes) !=
              NOERROR ||
          bytes == 0)
        bytes = 1;
      p += bytes;
    }
    return LetterAt(start);
  }

  // The boundary test of the match mode, widening the match over the adjoining letters when asked.
  bool Bounded(uint32_t* start, uint32_t* end) const {
    const char* text = scan_.text;
    const bool before = LetterBefore(*start);
    const bool after = *end < scan_.length && LetterAt(*end);
    switch (t_->match_mode) {
      case kMatchAnywhere:
        return true;
      case kMatchStarts:
        if (before) return false;
        if (t_->replace_extra)
          while (*end < scan_.limit && IsLetter(text[*end])) ++*end;
        return true;
      case kMatchEnds:
        if (after) return false;
        if (t_->replace_extra)
          while (*start > scan_.position && IsLetter(text[*start - 1])) --*start;
        return true;
      default:
        return !before && !after;
    }
  }

  NotesStatus WriteText(const std::string& text, const void* header) {
    if (!ai_->modifies || text.empty()) return 0;
    const uint16_t length = static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size());
    return WriteTextRunInPending(text.data(), length, header, ai_);
  }

  // One match: the text before it, then the sub-action's output, marked as produced by link matching.
  NotesStatus Matched(const char* key, uint16_t stored, uint32_t number, uint32_t start, uint32_t end) {
    const std::string linkText(scan_.text + start, end - start);
    const NOTEID id = t_->doc_table[number];
    NOTEHANDLE note = NULLHANDLE;
    if (t_->result_formula != 0 || t_->properties_formula != 0) {
      if (NotesOpenNote(g_->open_db, id, 0, &note) != 0) note = NULLHANDLE;
    }
    g_->open_note = note;
    auto closeNote = [&] {
      if (note != NULLHANDLE) NotesCloseNote(note);
      g_->open_note = NULLHANDLE;
    };
    if (t_->properties_formula != 0) {
      const std::string options = Evaluate(session_, note, t_->properties_formula);
      if (g_->current_options != nullptr)
        TrackedFree(session_, __LINE__, "exec_linkmatch", const_cast<char*>(g_->current_options));
      g_->current_options = nullptr;
      if (!options.empty()) {
        char* copy = TrackedStrDup(session_, __LINE__, "exec_linkmatch", options.c_str(), 0);
        if (copy == nullptr) {
          closeNote();
          return kAlterNoMemory;
        }
        g_->current_options = copy;
      }
    }
    const std::string result = t_->result_formula != 0 ? Evaluate(session_, note, t_->result_formula) : linkText;
    std::snprintf(session_->shared_text, kSharedTextSize, "%s", result.c_str());
    session_->text_length = static_cast<uint16_t>(strnlen(session_->shared_text, kSharedTextSize));

    NotesStatus status = 0;
    if (ai_->modifies && start > scan_.position)
      status = WriteTextRunInPending(scan_.text + scan_.position, static_cast<uint16_t>(start - scan_.position),
                                     record_, ai_);
    if (status != 0) {
      closeNote();
      return kAlterNoMemory;  // a failed write ends the run
    }
    if (start > scan_.position) split_ = true;
    scan_.position = start;

    ai_->writer.mark_new_records = 1;
    ai_->link_text_header = record_;  // a link's text takes the run's font and kind
    status = SubAction(key, stored, id, note, linkText, result);
    ai_->link_text_header = nullptr;
    ai_->writer.mark_new_records = 0;

    MarkItemModified(ai_);
    t_->used[number] = 1;
    closeNote();
    if (status != 0) return status;
    if (ai_->chunk != nullptr && ai_->chunk->state != nullptr) ai_->chunk->state->linkmatch_pass = 1;
    uint32_t next = end;
    if (close_ > 0 && next + close_ <= scan_.length && std::memcmp(scan_.text + next, ai_->wiki_close, close_) == 0)
      next += static_cast<uint32_t>(close_);
    scan_.position = next;
    scan_.Index(t_);
    return 0;
  }

  NotesStatus SubAction(const char* key, uint16_t stored, NOTEID id, NOTEHANDLE note, const std::string& linkText,
                        const std::string& result) {
    const uint32_t code = ai_->n1;
    const char* options = g_->current_options;
    switch (code) {
      case kActionKeywordMatching: {
        char* out = ai_->str2;
        if (out == nullptr) return 0;
        const size_t have = strnlen(out, kKeywordBuffer);
        if (have >= kKeywordStop) return 0;
        std::string separator = ",";
        char value[kScratchSize];
        if (options != nullptr && GetPropertyString(options, "Separator=", value)) separator = value;
        std::string add = have > 0 ? separator + result : result;
        if (have + add.size() + 1 > kKeywordBuffer) return 0;  // the buffer's end
        std::memcpy(out + have, add.data(), add.size());
        out[have + add.size()] = '\0';
        return 0;
      }
      case 2801: case 2803: case 2806: {
        NotesStatus status = 0;
        if (code == 2801) status = WriteText(linkText, record_);
        // A result naming a rich-text item of the key's document: that item's records come in here.
        if (status == 0) status = t_->result_formula != 0 && NamesItem(t_->result_text) ? MergeKeyItem(note)
                                                                                        : WriteText(result, record_);
        if (status == 0 && code == 2803) status = WriteText(linkText, record_);
        return status;
      }
      case 2802: {
        uint8_t header[kTextHead];
        std::memcpy(header, record_, kTextHead);
        FONTID font = le::Load<FONTID>(record_, 4);
        ApplyFontSpec(&font, nullptr, nullptr, &ai_->fontspec[0], &ai_->fontspec_flags[0]);
        std::memcpy(header + 4, &font, sizeof font);
        return WriteText(result, header);
      }
      default: {  // 2386 and 2805
        if (!ai_->modifies) return 0;
        if (t_->result_formula == 0) {
          // The link shows the text as it stands (widened matches whole, its case kept); the key is its comment.
          const std::string keyText(key, stored > kMaxKeyLength ? kMaxKeyLength : stored);
          return BuildLinkHotspot(linkText.c_str(), keyText.c_str(), id, nullptr, ai_);
        }
        std::string kind = "URL";
        char value[kScratchSize];
        if (code == 2805) kind = "POPUP";
        else if (options != nullptr && GetPropertyString(options, "Hotspot=", value) && value[0] != '\0') kind = value;
        if (NoCaseCmp(kind.c_str(), "URL") != 0)
          return BuildPopupHotspotAndEnd(linkText.c_str(), result.c_str(), options, ai_);
        // A handle of the key note's "TwitterID" names the link's HTML class when the connection asks for it.
        char* twitter = nullptr;
        if (options == nullptr && note != NULLHANDLE) {
          char connect[133] = {};
          NotesIniGetText("VamoConnect", connect, sizeof connect);
          char handle[65] = {};
          if (NoCaseCmpN(connect, "Twitter", 7) == 0 &&
              NotesItemToText(note, "TwitterID", handle, sizeof handle, ',') > 0 && PlainHandle(handle)) {
            const std::string text = std::string("HTMLClass='twitter-anywhere-user' HTMLName='") + handle + "'";
            twitter = TrackedStrDup(session_, __LINE__, "exec_linkmatch", text.c_str(), 0);
            g_->current_options = twitter;
          }
        }
        const NotesStatus status =
            BuildURLLinkAndEnd(linkText.c_str(), static_cast<uint16_t>(linkText.size()), result.c_str(),
                               static_cast<uint16_t>(result.size() > 0xFFFF ? 0xFFFF : result.size()), ai_);
        if (twitter != nullptr) {
          g_->current_options = nullptr;
          TrackedFree(session_, __LINE__, "exec_linkmatch", twitter);
        }
        return status;
      }
    }
  }

  // The rich-text item the result names, of the key's note, merged in at this place (the run's node, counter
  // and range, and the session's merge source, are kept across the copy).
  NotesStatus MergeKeyItem(NOTEHANDLE note) {
    if (!ai_->modifies || note == NULLHANDLE) return 0;
    const DBHANDLE db = g_->merge_db;
    const NOTEHANDLE source = g_->merge_note;
    char* item = g_->merge_item;
    cdrecord_info* node = ai_->current_node;
    const uint32_t counter = ai_->record_counter;
    const uint32_t first = ai_->range_first, last = ai_->range_last;
    g_->merge_db = g_->open_db;
    g_->merge_note = note;
    g_->merge_item = nullptr;
    const NotesStatus status = MergeRichText(ai_->chunk, ai_, static_cast<uint16_t>(ai_->n1));
    g_->merge_db = db;
    g_->merge_note = source;
    g_->merge_item = item;
    ai_->current_node = node;
    ai_->record_counter = counter;
    ai_->range_first = first;
    ai_->range_last = last;
    MarkItemModified(ai_);
    return status;
  }

  uint8_t* record_;
  alter_info* ai_;
  LSXLsiSession* session_;
  sessionglobals_info* g_;
  linkmatch_info* t_;
  Scan scan_{};
  size_t open_ = 0, close_ = 0;
  bool split_ = false;  // pieces of the run were written: the run itself is not emitted
};

bool NextIsText(const cdrecord_info* node) {
  return node != nullptr && node->next != nullptr && IsTextRunRecord(node->next->signature);
}

NotesStatus LinkMatchWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (node != nullptr && (node->flags & kRecordNew) != 0) return 0;  // produced by link matching
  if (HoldTextBracket(record, signature, length, ai, frame)) return 0;
  // Right-to-left runs (CDBIDI_TEXT) are matched as CDTEXT runs are; their pieces keep their kind.
  if (!IsTextRunRecord(signature) || length < kTextHead) return 0;
  Matcher matcher(record, length, ai);
  bool matched = false;
  NotesStatus status = 0;
  if (matcher.Examined(length)) status = matcher.Run(&matched);
  if (status == 0) status = EndTextRun(ai, frame, matched);
  if (status != 0) frame->return_now = 1;
  return status;
}

NotesStatus LinkEveryWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  if (!IsTextRunRecord(signature) || length <= kTextHead || ai->writer.link_flag || ai->str2 == nullptr ||
      ai->n2 == 0)
    return 0;
  const char* text = reinterpret_cast<const char*>(record) + kTextHead;
  const uint32_t total = length - kTextHead > 0xFFFF ? 0xFFFF : length - kTextHead;
  const uint16_t findLength = static_cast<uint16_t>(strnlen(ai->str2, ai->n2 > 0xFFFF ? 0xFFFF : ai->n2));
  const ZeltoRTChunk* chunk = ai->chunk;
  uint32_t pos = 0;
  bool any = false;
  NotesStatus status = 0;
  while (pos < total && status == 0) {
    uint16_t matched = 0;
    const int32_t at = FindWildcardText(text + pos, static_cast<uint16_t>(total - pos), ai->str2, findLength,
                                        ai->text_wildcards, chunk ? chunk->case_sensitive : 0,
                                        chunk ? chunk->accent_sensitive : 1, chunk ? chunk->search_word_boundaries : 0,
                                        chunk ? chunk->regular_expression : 0, &matched,
                                        ai->session->globals ? ai->session->globals->lmbcs_charset : 0);
    if (at < 0 || matched == 0 || static_cast<uint32_t>(at) + matched > total - pos) break;
    if (!ai->modifies) return 0;
    any = true;
    if (at > 0) status = WriteTextRunOfHeaderKind(text + pos, static_cast<uint32_t>(at), record, &ai->writer);
    // The matched text goes through the scratch area, cut to its size.
    char* scratch = ai->session->scratch1;
    const uint32_t kept = matched < kScratchSize - 1 ? matched : static_cast<uint32_t>(kScratchSize - 1);
    std::memcpy(scratch, text + pos + at, kept);
    scratch[kept] = '\0';
    ai->link_text_header = record;
    if (status == 0) status = BuildClickHereLinkAndEnd(scratch, static_cast<uint16_t>(kept), ai, 0);
    ai->link_text_header = nullptr;
    pos += static_cast<uint32_t>(at) + matched;
  }
  if (!any) return 0;
  if (status == 0 && pos < total) status = WriteTextRunOfHeaderKind(text + pos, total - pos, record, &ai->writer);
  MarkItemModified(ai);
  frame->emit_length = 0;
  if (status != 0) frame->return_now = 1;
  return status;
}

}  // namespace

// 2421: the chosen attribute (N1: 1 name, 2 id, 3 class, 4 style, 5 title, 6 other) of the chunk's last
// CDIDNAME or CDTABLECELL_IDNAME into the session's shared text.
NotesStatus HtmlValueWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (signature != SIG_CD_IDNAME && signature != SIG_CD_TABLECELL_IDNAME) return 0;
  static const int kSlot[7] = {-1, 5, 0, 1, 2, 3, 4};
  if (ai->n1 < 1 || ai->n1 > 6 || length < kIdNameFixed) return 0;
  const int slot = kSlot[ai->n1];
  size_t at = kIdNameFixed;
  for (int i = 0; i < slot; ++i) at += le::U16(record, 4 + 2 * static_cast<size_t>(i));
  const size_t textLength = le::U16(record, 4 + 2 * static_cast<size_t>(slot));
  if (at + textLength > length) return 0;  // a damaged record answers nothing
  const size_t kept = textLength < kSharedTextSize - 1 ? textLength : kSharedTextSize - 1;
  std::memcpy(ai->session->shared_text, record + at, kept);
  ai->session->shared_text[kept] = '\0';
  ai->session->text_length = static_cast<uint16_t>(kept);
  ai->found = 1;
  return 0;
}

namespace {

// The CDEND of a simple text bracket that begins at `begin`: a CDBEGIN naming a kind of text run (CDTEXT or
// CDBIDI_TEXT), one run of that kind that link matching did not produce, records that are neither text nor
// brackets, the CDEND naming the same kind. Null otherwise.
cdrecord_info* SimpleBracketEnd(cdrecord_info* begin) {
  const uint16_t kind = begin->length >= 6 ? le::U16(begin->data, 4) : 0;
  cdrecord_info* text = begin->next;
  if (!IsTextRunRecord(kind) || text == nullptr || text->signature != kind || (text->flags & kRecordNew) != 0)
    return nullptr;
  int seen = 0;
  for (cdrecord_info* n = text->next; n != nullptr && seen < 16; n = n->next, ++seen) {
    if (n->signature == SIG_CD_END) return n->length >= 6 && le::U16(n->data, 4) == kind ? n : nullptr;
    if (IsTextRunRecord(n->signature) || n->signature == SIG_CD_BEGIN || IsTextEffectRecord(n->signature))
      return nullptr;
  }
  return nullptr;
}

}  // namespace

bool HoldTextBracket(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (!ai->modifies || node == nullptr) return false;
  if (signature == SIG_CD_BEGIN && IsTextRunRecord(BracketedSignature(record, length))) {
    // Held only when the bracket holds just one text run; any other bracket stays where it is.
    if (ai->pending_start == nullptr && SimpleBracketEnd(node) != nullptr) {
      ai->pending_start = node;
      frame->emit_length = 0;
    }
    return true;
  }
  if (IsTextEffectRecord(signature)) {
    if (ai->pending_start == nullptr && NextIsText(node) && (node->next->flags & kRecordNew) == 0) {
      ai->pending_start = node;
      frame->emit_length = 0;
    }
    return true;
  }
  return false;
}

NotesStatus EndTextRun(alter_info* ai, execframe_info* frame, bool replaced) {
  NotesStatus status = 0;
  cdrecord_info* held = ai->pending_start;
  if (ai->modifies) {
    if (replaced) {
      frame->emit_length = 0;
    } else if (held != nullptr) {
      status = WriteTextRunInPendingEnd(ai->current_node, ai);
      frame->emit_length = 0;
    }
  }
  if (held != nullptr && held->signature == SIG_CD_BEGIN) {
    // The rest of the bracket went out with the pieces (or with the run it was replaced by): the walk skips it.
    if (cdrecord_info* end = SimpleBracketEnd(held))
      ai->skip_through = SettledNumberOf(ai->list, ai->current_node, end);
  }
  ai->pending_start = nullptr;
  return status;
}

void ListLinkMatchWorkers(executorworkers_info* table) {
  table->code[kGetHtmlValue] = HtmlValueWorker;
  table->code[kActionLinkMatching] = LinkMatchWorker;
  table->code[kLinkEvery] = LinkEveryWorker;
}

void PrepareLinkMatchRun(alter_info* ai) {
  if (ai->action != kActionLinkMatching) return;
  sessionglobals_info* g = ai->session != nullptr ? ai->session->globals : nullptr;
  ai->linkmatch = g != nullptr ? g->linkmatch : nullptr;
  char value[kScratchSize];
  const char* options = g != nullptr ? g->current_options : nullptr;
  if (options == nullptr || !GetPropertyString(options, "WikiDelimiters=", value) || std::strlen(value) != 4) {
    ai->wiki_open[0] = ai->wiki_close[0] = '\0';
  }
}

bool LinkMatchPropertiesFormulaActive(const alter_info* ai) {
  return ai->action == kActionLinkMatching && ai->linkmatch != nullptr && ai->linkmatch->properties_formula != 0;
}
