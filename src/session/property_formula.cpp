// Readers that need the session (DupPropertyValue) and the formula result as text (EvaluateFormulaText).
#include <cstring>

#include "session/isodate.h"
#include "platform/formula/formula.h"
#include "platform/records/le.h"
#include "platform/text/charset.h"
#include "platform/time/timetext.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/textutil.h"

namespace {

// Turns the result of a formula into text. EvaluateFormulaText compiles source text if needed,
// starts or continues an evaluation, locks the result and hands the bytes behind its two-byte type
// word to WriteResult. WriteResult picks the form by type and writes through a BoundedText laid
// over the caller's buffer, so a lack of room comes back as a status. Text and text lists are
// translated when the session has an output character set. DupPropertyValue stands apart and
// shares only the session, reading into its first scratch buffer.
constexpr NotesStatus kStatusBadArgument = 0x404;
constexpr NotesStatus kStatusResultTooLarge = 0x409;

constexpr uint16_t kTypeNumber = 768;
constexpr uint16_t kTypeNumberRange = 769;
constexpr uint16_t kTypeTime = 1024;
constexpr uint16_t kTypeTimeRange = 1025;
constexpr uint16_t kTypeText = 1280;
constexpr uint16_t kTypeTextList = 1281;

// Longest texts of the platform's time roles.
constexpr uint16_t kTimeTextMax = 80;
constexpr uint16_t kTimePairTextMax = 163;

// Bounded writer over out[0 .. room): every append checks the room left, the text stays terminated.
class BoundedText {
 public:
  // The terminator is written at once, so room must be at least 1.
  BoundedText(char* out, size_t room) : out_(out), room_(room) { out_[0] = '\0'; }
  bool Append(const char* text, size_t length) {
    // Equality is refused too, which keeps one byte for the terminator: with room 10 and 4 bytes
    // used, 5 more fit (9 < 10) and 6 do not. A refused append leaves the text as it was.
    if (used_ + length >= room_) return false;
    std::memcpy(out_ + used_, text, length);
    used_ += length;
    out_[used_] = '\0';
    return true;
  }
  bool Append(const char* text) { return Append(text, std::strlen(text)); }
  char* End() { return out_ + used_; }
  size_t Room() const { return room_ - used_; }  // terminator included
  // For writers that put their bytes straight at End(). Nothing is checked here: length must be at
  // most Room() - 1, or the terminator lands outside the buffer.
  void Advance(size_t length) {
    used_ += length;
    out_[used_] = '\0';
  }
  void Clear() {
    used_ = 0;
    out_[0] = '\0';
  }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
};

// The ISO form in the wanted style comes first; when it is refused or empty, the platform's own
// time text is used and the style has no effect.
bool AppendTime(BoundedText& text, const TIMEDATE& time, uint16_t style) {
  char buffer[kTimeTextMax + 1];
  uint16_t length = 0;
  if (FormatIsoDateTime(&time, buffer, &length, style) && length > 0) return text.Append(buffer, length);
  length = 0;
  NotesTimeToText(nullptr, nullptr, &time, buffer, sizeof buffer, &length);
  return text.Append(buffer, std::strlen(buffer));
}

bool AppendTimePair(BoundedText& text, const TIMEDATE_PAIR& pair) {
  char buffer[kTimePairTextMax + 1];
  uint16_t length = 0;
  NotesTimePairToText(nullptr, nullptr, &pair, buffer, sizeof buffer, &length);
  return text.Append(buffer, std::strlen(buffer));
}

// The platform's number text: the shortest that reads back as the same double, plain decimals up to 1e15.
bool AppendNumber(BoundedText& text, double number) {
  char buffer[64];
  uint16_t length = 0;
  // A failed conversion returns false just as a lack of room does, so WriteResult reports 0x409
  // for both.
  if (NotesNumberToText(nullptr, nullptr, number, buffer, sizeof buffer, &length) != 0) return false;
  return text.Append(buffer, length);
}

// Writes the result value by its type. Returns 0, kStatusResultTooLarge when the text does not fit, or the status
// of a failed list read.
NotesStatus WriteResult(LSXLsiSession* session, uint16_t type, const uint8_t* data, size_t dataLength,
                        uint16_t timeStyle, BoundedText& text) {
  const sessionglobals_info* globals = session ? session->globals : nullptr;
  const NotesCharsetInfo output = globals ? globals->output_charset : 0;
  // Without a session, its globals or a set LMBCS entry, the platform's LMBCS character set stands
  // in. The output set has no such substitute: 0 means the text is copied untranslated.
  const NotesCharsetInfo lmbcs = globals && globals->lmbcs_charset ? globals->lmbcs_charset : NotesGetLmbcsCharset();
  switch (type) {
    case kTypeNumber: {
      // A value too short for its type counts as an empty text with status 0, not as an error; the
      // other branches that check lengths do the same.
      if (dataLength < 8) return 0;
      return AppendNumber(text, le::Load<double>(data)) ? 0 : kStatusResultTooLarge;
    }
    // Only the first number of the range is written. It stands at offset 4, and the count at
    // offset 0 must not be 0.
    case kTypeNumberRange: {
      uint16_t count = 0;
      if (!le::ReadU16(data, dataLength, 0, &count) || count == 0 || !le::Fits(dataLength, 4, 8)) return 0;
      return AppendNumber(text, le::Load<double>(data, 4)) ? 0 : kStatusResultTooLarge;
    }
    case kTypeTime: {
      if (dataLength < sizeof(TIMEDATE)) return 0;
      return AppendTime(text, le::Load<TIMEDATE>(data), timeStyle) ? 0 : kStatusResultTooLarge;
    }
    case kTypeTimeRange: {
      uint16_t singles = 0, pairs = 0;
      // Two 16-bit counts come first, then the single times of 8 bytes, then the pairs of 16. Two
      // singles and one pair need 4 + 16 + 16 = 36 bytes; checking this once lets both loops read
      // without further tests.
      if (!le::ReadU16(data, dataLength, 0, &singles) || !le::ReadU16(data, dataLength, 2, &pairs) ||
          !le::Fits(dataLength, 4, static_cast<size_t>(singles) * 8 + static_cast<size_t>(pairs) * 16))
        return 0;
      const uint8_t* p = data + 4;
      // Shared by both loops, so a separator also stands between the last single time and the
      // first pair.
      bool first = true;
      for (uint16_t i = 0; i < singles; ++i, p += 8) {
        if ((!first && !text.Append(";")) || !AppendTime(text, le::Load<TIMEDATE>(p), timeStyle))
          return kStatusResultTooLarge;
        first = false;
      }
      for (uint16_t i = 0; i < pairs; ++i, p += 16) {
        if ((!first && !text.Append(";")) || !AppendTimePair(text, le::Load<TIMEDATE_PAIR>(p)))
          return kStatusResultTooLarge;
        first = false;
      }
      return 0;
    }
    case kTypeText: {
      if (!output) return text.Append(reinterpret_cast<const char*>(data), dataLength) ? 0 : kStatusResultTooLarge;
      uint32_t written = 0;
      // The translation writes directly into the buffer. It is offered one byte less than the room
      // because Advance still has to place the terminator.
      if (TranslateLmbcsBounded(lmbcs, output, data, static_cast<uint32_t>(dataLength),
                                reinterpret_cast<uint8_t*>(text.End()), static_cast<uint32_t>(text.Room() - 1),
                                &written) != 0)
        return kStatusResultTooLarge;
      // A translated text ending in a NUL byte is counted without it.
      if (written > 1 && text.End()[written - 1] == '\0') --written;
      text.Advance(written);
      return 0;
    }
    case kTypeTextList: {
      // The joiner takes a 16-bit size, so a larger room is capped: 70,000 bytes are offered as
      // 65,535.
      const size_t room = text.Room();
      uint16_t length = 0, joined = 0, entries = 0;
      if (!le::ReadU16(data, dataLength, 0, &entries)) return 0;
      // The joiner returns 0 even when it stops early for lack of room. The number of entries
      // joined is therefore compared with the list's own count before the text is accepted by
      // Advance.
      const NotesStatus status = JoinTextListTranslatedStatus(
          data, text.End(), ";", static_cast<uint16_t>(room < 0xFFFF ? room : 0xFFFF), output, lmbcs, &length,
          &joined);
      if (status) return status;
      if (joined < entries) return kStatusResultTooLarge;  // a list cut short is not the result
      text.Advance(length);
      return 0;
    }
    default:
      return 0;  // any other type gives the empty text
  }
}

}  // namespace

char* DupPropertyValue(LSXLsiSession* session, int line, const char* label, const char* text, const char* name) {
  if (!session) return nullptr;
  // A setting that is present but empty makes GetPropertyString succeed, so the first byte is
  // tested as well.
  if (!GetPropertyString(text, name, session->scratch1) || session->scratch1[0] == '\0') return nullptr;
  return TrackedStrDup(session, line, label, session->scratch1, 0);
}

NotesStatus EvaluateFormulaText(LSXLsiSession* session, uint32_t note, const void* formula, uint16_t formulaLength,
                                uint32_t runningEvaluation, uint16_t* resultType, char* buffer, uint32_t size,
                                int append, uint16_t timeStyle, int compiled) {
  if (!note || !buffer || size == 0) return kStatusBadArgument;
  // A compiled formula needs its length, while source text may come with length 0 and is then
  // measured up to its NUL. With a running evaluation the formula is not looked at.
  if (!runningEvaluation && (!formula || (compiled && formulaLength == 0))) return kStatusBadArgument;

  FORMULAHANDLE compute = runningEvaluation;
  if (!runningEvaluation) {
    if (compiled) {
      const NotesStatus status = NotesFormulaBegin(0, formula, formulaLength, &compute);
      if (status) return status;
    } else {
      const auto* source = static_cast<const char*>(formula);
      const DWORD textLength = formulaLength ? formulaLength : static_cast<DWORD>(std::strlen(source));
      DHANDLE compiledHandle = NULLHANDLE;
      WORD compiledLength = 0;
      NotesStatus status = NotesCompileFormula(source, textLength, &compiledHandle, &compiledLength, nullptr);
      if (status) return status;
      const void* bytes = NotesLockHandle(compiledHandle);
      status = bytes ? NotesFormulaBegin(0, bytes, compiledLength, &compute) : ERR_MEMORY;
      // The compiled formula is released before the status is tested, so a failed start does not
      // leave its handle behind.
      NotesUnlockHandle(compiledHandle);
      NotesFreeHandle(compiledHandle);
      if (status) return status;
    }
  }
  // Ends only an evaluation started here; one passed in belongs to the caller and stays open on
  // success and failure alike. Every return after this point must call it.
  auto endStarted = [&] {
    if (!runningEvaluation) NotesFormulaEnd(compute);
  };

  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  NotesStatus status = NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
  if (status) {
    endStarted();
    return status;
  }
  auto freeResult = [&] {
    NotesUnlockHandle(result);
    NotesFreeHandle(result);
  };

  // The result text starts behind the present text when appending; it is emptied.
  const size_t start = append ? strnlen(buffer, size) : 0;
  const auto* value = static_cast<const uint8_t*>(NotesLockHandle(result));
  // The result length includes the type word: a single number has 10 bytes, of which 8 are data.
  const size_t dataLength = value && resultLength >= 2 ? resultLength - 2 : 0;
  // start equals size when appending to a buffer with no NUL in its size bytes; nothing may be
  // written then. The second test compares the raw data size, not the length of the finished text.
  if (start >= size || start + dataLength >= size) {
    if (start < size) buffer[start] = '\0';
    freeResult();
    endStarted();
    return kStatusResultTooLarge;
  }
  // Type 0 leads to WriteResult's default branch, which reads no data.
  const uint16_t type = value && resultLength >= 2 ? le::U16(value) : 0;
  if (resultType) *resultType = type;

  BoundedText text(buffer + start, size - start);
  status = value ? WriteResult(session, type, value + 2, dataLength, timeStyle, text) : 0;
  // Removes a partly written text only from start onwards, so text present before an append
  // survives.
  if (status) text.Clear();
  // The value points into the locked result, so this must come after WriteResult.
  freeResult();
  endStarted();
  return status;
}
