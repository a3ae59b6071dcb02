// The chunk's queries: text, table and target settings, statistics, digests, named and text elements, and the zip
// entries of its images and attachments. Text answers are left in the session's shared text.
#include <cstring>
#include <strings.h>

#include "richtext/fontspec.h"
#include "chunk/rtchunki.h"
#include "chunk/scan.h"
#include "chunk/targetprops.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Answers questions about a chunk by clearing the session slot an action writes to, calling
// AlterRichText and reading the slot back. Where a method returns text, it points into the
// session's shared text, so the caller must use or copy it before the next query overwrites it.
// The two Find methods go another way: they check the chunk's clauses, have the engine locate the
// record range and then scan that range directly. The zip methods lend the archive to the chunk's
// state for a single call.
constexpr NotesStatus kRefused = 20017;
constexpr uint16_t kEncodedDefault = 4096;
constexpr uint16_t kEncodedMax = 65341;
constexpr uint16_t kEncodedMin = 128;
constexpr size_t kDigestLength = 32;

char* Mutable(const char* text) { return const_cast<char*>(text); }

void ClearSessionText(LSXLsiSession* session) {
  session->shared_text[0] = '\0';
  // The length word must be reset too, because SessionText ends the text where it says, not at the
  // first zero.
  session->text_length = 0;
}

// The shared text as the engine left it, terminated at its length word.
const char* SessionText(LSXLsiSession* session) {
  // A length of kSharedTextSize or more is cut to kSharedTextSize - 1, which leaves room for the
  // terminator.
  const size_t n = session->text_length < kSharedTextSize ? session->text_length : kSharedTextSize - 1;
  session->shared_text[n] = '\0';
  return session->shared_text;
}

// The match mode of a mode text: the first characters of a mode word, any case.
uint16_t MatchMode(const char* mode) {
  if (mode == nullptr) return 0;
  struct Word {
    const char* word;
    size_t length;
    uint16_t mode;
  };
  static const Word kWords[] = {{"EXACT", 5, 1}, {"ENTIRE", 5, 1}, {"STARTS", 6, 2}, {"ENDS", 4, 3},
                                {"SUBSTR", 6, 4}, {"EVENT", 5, 5},  {"FONT", 4, 8},   {"NOTFONT", 7, 9}};
  // Only the listed number of characters is compared, so "Starts with" gives 2 and "entirely"
  // gives 1. An unknown word gives 0, the same as no mode.
  for (const Word& w : kWords)
    if (NoCaseCmpN(mode, w.word, w.length) == 0) return w.mode;
  return 0;
}

bool SingleInstance(const chunkdef_info* c) {
  // Besides a count of 1, the range must not run past its start: start 3 with end 0 passes, start
  // 3 with end 5 does not.
  return c->instance_count == 1 && c->range_end[0] <= c->instance_start[0];
}

// Definitions the direct scans can answer: none, a single Everything, or clauses each of which is Everything,
// Contains or After with one instance, or Inside with one instance and more clauses after it.
bool ScannableDefinition(const chunkdef_info* list) {
  if (list == nullptr) return true;
  if (list->next == nullptr && list->relation == CHUNK_REL_EVERYTHING) return true;
  for (const chunkdef_info* c = list; c != nullptr; c = c->next) {
    switch (c->relation) {
      case CHUNK_REL_EVERYTHING:
        break;
      case CHUNK_REL_CONTAINS:
      case CHUNK_REL_AFTER:
        if (!SingleInstance(c)) return false;
        break;
      case CHUNK_REL_INSIDE:
        if (!SingleInstance(c) || c->next == nullptr) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Locates the chunk's records: the first and last record numbers of its range; false when it has none.
bool LocateRecordRange(ZeltoRTChunk* chunk, uint32_t* first, uint32_t* last) {
  // Both slots are cleared so that a failed locate is not answered with an older range.
  if (sessionglobals_info* globals = chunk->session->globals) globals->result_count = globals->result_last = 0;
  chunk->AlterRichText(kAlterLocate, kLocateRangeAlt, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Without globals the outputs keep what the caller put there, so callers must start them at 0 to
  // get false.
  if (sessionglobals_info* globals = chunk->session->globals) {
    *first = globals->result_count;
    *last = globals->result_last;
  }
  return *first != 0;
}

}  // namespace

uint32_t ZeltoRTChunk::GetText(const char* definition, char* buffer, uint32_t size, int n, const char* options) {
  session->scratch1[0] = '\0';
  ClearSessionText(session);
  AlterRichText(9, 2332, static_cast<uint32_t>(n), 0, 0, options, nullptr, definition, nullptr);
  // Tested after the engine call, so a caller without a buffer still finds the answer in the
  // shared text.
  if (buffer == nullptr || size == 0) return 0;
  const char* text = SessionText(session);
  uint32_t copied = session->text_length;
  // `size` includes the terminating zero: a buffer of 10 receives at most 9 bytes.
  if (copied > size - 1) copied = size - 1;
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  return copied;
}

const char* ZeltoRTChunk::GetCellBorder(const char* side) {
  own_error = 0;
  ClearSessionText(session);
  uint32_t code = 0;
  // Only the first letter counts, and clearing bit 0x20 folds it to upper case, so "left" and "L"
  // both give 1. Null or another letter gives 0, which is still passed to the engine.
  switch (side != nullptr ? side[0] & ~0x20 : 0) {
    case 'B': code = 4; break;
    case 'L': code = 1; break;
    case 'R': code = 2; break;
    case 'T': code = 3; break;
    default: break;
  }
  AlterRichText(2407, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return SessionText(session);
}

const char* ZeltoRTChunk::GetEncodedValue(uint16_t size, uint16_t flag, uint16_t encoding) {
  own_error = 0;
  ClearSessionText(session);
  // Size 0 means 4096 and 65400 is cut to 65341, but a size from 1 to 127 returns null without an
  // engine call.
  if (size == 0) size = kEncodedDefault;
  else if (size > kEncodedMax) size = kEncodedMax;
  else if (size < kEncodedMin) return nullptr;
  // A flag other than 1 and an encoding other than 1 or 2 are passed as 0.
  AlterRichText(2825, size, flag == 1 ? 1 : 0, (encoding == 1 || encoding == 2) ? encoding : 0, 0, nullptr,
                nullptr, nullptr, nullptr);
  const char* text = SessionText(session);
  // An empty answer becomes null here, whereas GetCellBorder returns the empty text.
  return text[0] != '\0' ? text : nullptr;
}

const char* ZeltoRTChunk::GetHTMLValue(const char* attribute, const char* scope) {
  own_error = 0;
  ClearSessionText(session);
  if (attribute == nullptr) return session->shared_text;
  static const char* const kAttributes[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  uint32_t code = 0;
  // The code is the position in the list plus one, so "style" gives 4. It stays 0 for an unknown
  // attribute, and the empty text is returned without an engine call.
  for (uint32_t i = 0; i < 6 && code == 0; ++i)
    if (NoCaseCmp(attribute, kAttributes[i]) == 0) code = i + 1;
  if (code == 0) return session->shared_text;
  uint32_t where = 0;
  // Unlike the attribute, the scope is case-sensitive: "table" leaves `where` at 0.
  if (scope != nullptr && std::strcmp(scope, "Table") == 0) where = 1;
  else if (scope != nullptr && std::strcmp(scope, "Cell") == 0) where = 2;
  AlterRichText(2421, code, where, 0, 0, attribute, nullptr, nullptr, nullptr);
  return SessionText(session);
}

const char* ZeltoRTChunk::GetTableProperties(const char* name) {
  const uint16_t index = GetTargetPropertyIndex(CHUNK_TABLE, name);
  session->scratch1[0] = '\0';
  ClearSessionText(session);
  AlterRichText(2414, index, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return SessionText(session);
}

const char* ZeltoRTChunk::GetTargetProperties(const char* kindText, const char* name) {
  const int16_t kind = FindChunkKindByPrefix(kindText);
  const uint16_t index = GetTargetPropertyIndex(static_cast<uint16_t>(kind), name);
  session->scratch1[0] = '\0';
  ClearSessionText(session);
  AlterRichText(2436, index, static_cast<uint32_t>(kind), 0, 0, nullptr, nullptr, nullptr, nullptr);
  SessionText(session);
  // Without a name the engine's whole answer is returned.
  if (name == nullptr || name[0] == '\0') return session->shared_text;
  // The one setting asked for, looked up in the answer.
  const size_t n = strnlen(name, kScratchSize - 2);
  std::memcpy(session->scratch1, name, n);
  // Copies the equals sign and its zero, which is why the name was cut to kScratchSize - 2.
  std::memcpy(session->scratch1 + n, "=", 2);
  // Cleared so that no leftover value can stand in for a setting that is missing.
  session->scratch2[0] = '\0';
  const bool found = GetPropertyString(session->shared_text, session->scratch1, session->scratch2) != 0;
  const size_t v = found ? std::strlen(session->scratch2) : 0;
  // The value may overwrite the shared text only now, once the lookup has finished reading from
  // it. A setting that was not found has v = 0 and leaves an empty text.
  std::memcpy(session->shared_text, session->scratch2, v);
  session->shared_text[v] = '\0';
  session->text_length = static_cast<uint16_t>(v);
  return session->shared_text;
}

int32_t ZeltoRTChunk::GetRichTextStat(uint16_t which) {
  // Reset first, so a run that delivers no figure reads as 0.
  if (session->globals) session->globals->result_count = 0;
  AlterRichText(77, which, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session->globals ? static_cast<int32_t>(session->globals->result_count) : 0;
}

uint32_t ZeltoRTChunk::FindNamedChunk(int start, const char* kindText, const char* name, uint16_t length,
                                      const char* mode, const char* extra) {
  if (!ScannableDefinition(state->clauses)) {
    // The 20017 status tells a refused definition from a search that found nothing, since both
    // return 0.
    status = kRefused;
    return 0;
  }
  const uint16_t matchMode = MatchMode(mode);
  const int16_t kind = FindChunkKindByPrefix(kindText);
  uint32_t first = 0, last = 0;
  if (!LocateRecordRange(this, &first, &last)) return 0;
  return ScanForNamedChunk(this, start, first, last, name, length, matchMode, kind, Mutable(extra));
}

uint32_t ZeltoRTChunk::FindTextChunk(int start, const char* text, uint16_t length, const char* mode,
                                     const char* font) {
  if (!ScannableDefinition(state->clauses)) {
    status = kRefused;
    return 0;
  }
  const uint16_t matchMode = MatchMode(mode);
  // Without a font every run's font passes.
  fontspec_info spec[2] = {};
  fontspecflags_info mask[2] = {};
  const bool withFont = font != nullptr && font[0] != '\0';
  // An unreadable font ends the search with 0 before the engine is asked to locate anything.
  if (withFont && ParseFontString(font, nullptr, item, spec, mask) != 0) return 0;
  uint32_t first = 0, last = 0;
  if (!LocateRecordRange(this, &first, &last)) return 0;
  // Only the low 16 bits of the scan's answer are returned; FindNamedChunk returns it uncut.
  return ScanForTextChunk(this, start, first, last, text, length, matchMode, withFont ? spec : nullptr,
                          withFont ? mask : nullptr) & 0xFFFF;
}

NotesStatus ZeltoRTChunk::AddImageToZip(zipstorage* archive, const char* name) {
  if (archive == nullptr || name == nullptr) return 0;
  // The archive reaches the run's workers through the chunk's typed field, never through a text argument.
  state->zip_archive = archive;
  AlterRichText(73, 73, 0, 0, 0, name, nullptr, nullptr, nullptr);
  // Withdrawn straight after the call, so a later run on this chunk cannot reach an archive that
  // its caller may have closed.
  state->zip_archive = nullptr;
  return status;
}

NotesStatus ZeltoRTChunk::AddAttachmentsToZip(zipstorage* archive, const char* name) {
  if (archive == nullptr || name == nullptr) return 0;
  state->zip_archive = archive;
  AlterRichText(76, 76, 0, 0, 0, name, nullptr, nullptr, nullptr);
  state->zip_archive = nullptr;
  return status;
}

namespace {

NotesStatus Digest(ZeltoRTChunk* chunk, AlterActionCode action, uint32_t n1, char* digest) {
  LSXLsiSession* session = chunk->session;
  ClearSessionText(session);
  chunk->AlterRichText(action, n1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (digest != nullptr) {
    // At most 32 bytes are copied and a zero is added, so `digest` needs room for 33. With a null
    // digest the action still runs and its answer stays in the shared text.
    const size_t n = session->text_length < kDigestLength ? session->text_length : kDigestLength;
    std::memcpy(digest, session->shared_text, n);
    digest[n] = '\0';
  }
  return chunk->status;
}

}  // namespace

NotesStatus ZeltoRTChunk::GetTextMD5(char* digest) { return Digest(this, 80, 2650, digest); }

NotesStatus ZeltoRTChunk::GetRichTextMD5(char* digest) { return Digest(this, 81, 2651, digest); }
