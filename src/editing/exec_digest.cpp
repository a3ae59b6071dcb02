// Workers of the digest actions 80 and 81 (see exec_digest.h).
#include "editing/exec_digest.h"

#include <cstring>

#include "editing/alterinfo.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "session/lsxsessi.h"
#include "session/md5.h"

namespace {

// Builds an MD5 digest over a run of records: BeginRunDigest sets up the state in ai->digest, the
// workers feed it record by record, and EndRunDigest writes the result and frees the state. One
// worker feeds only the text of runs, the other whole records with paragraph-definition ids
// blanked. Without a started digest, the workers do nothing.
constexpr const char* kLabel = "rtdigest";
constexpr uint32_t kTextHeader = 8;

NotesStatus TextDigestWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                             execframe_info*) {
  if (ai->digest == nullptr) return 0;
  if ((signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT) && length > kTextHeader)
    MD5Update(ai->digest, record + kTextHeader, length - kTextHeader);
  return 0;
}

// Feeds a copy of the record with the 16-bit paragraph-definition ids at the offsets zeroed.
void FeedWithoutIds(md5_info* digest, const uint8_t* record, uint32_t length, const uint32_t* offsets, int count) {
  uint8_t copy[16];
  // The copy holds 16 bytes, so a longer record is fed with its ids unchanged.
  if (length > sizeof copy) {
    MD5Update(digest, record, length);  // not a paragraph reference of the usual size: fed as it is
    return;
  }
  std::memcpy(copy, record, length);
  // An id that would reach past the record's end is left alone: offset 4 needs a length of at
  // least 6.
  for (int i = 0; i < count; ++i)
    if (offsets[i] + 2 <= length) le::PutU16(copy, offsets[i], 0);
  MD5Update(digest, copy, length);
}

NotesStatus RichTextDigestWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                 execframe_info*) {
  if (ai->digest == nullptr) return 0;
  static const uint32_t kReference[] = {2};
  static const uint32_t kFormRef[] = {2, 4};
  switch (signature) {
    // Style names and paragraph definitions stay out of the digest, and references lose their ids,
    // so renumbering the definitions does not change the result.
    case SIG_CD_STYLENAME:
    case SIG_CD_PABDEFINITION:
      return 0;
    case SIG_CD_PABREFERENCE:
      FeedWithoutIds(ai->digest, record, length, kReference, 1);
      return 0;
    case SIG_CD_PABFORMREF:
      FeedWithoutIds(ai->digest, record, length, kFormRef, 2);
      return 0;
    case SIG_CD_PABHIDE: {
      // The compiled formula follows the fixed part: only the id word is zeroed, in a copy of the head.
      if (length < 6) {
        MD5Update(ai->digest, record, length);
        return 0;
      }
      uint8_t head[6];
      std::memcpy(head, record, sizeof head);
      le::PutU16(head, 4, 0);
      MD5Update(ai->digest, head, sizeof head);
      MD5Update(ai->digest, record + sizeof head, length - sizeof head);
      return 0;
    }
    default:
      MD5Update(ai->digest, record, length);
      return 0;
  }
}

}  // namespace

void ListDigestWorkers(executorworkers_info* table) {
  table->code[kActionTextDigest] = TextDigestWorker;
  table->code[kActionRichTextDigest] = RichTextDigestWorker;
}

NotesStatus BeginRunDigest(alter_info* ai) {
  auto* digest = static_cast<md5_info*>(TrackedAlloc(ai->session, __LINE__, kLabel, sizeof(md5_info), 1));
  if (digest == nullptr) return 263;
  MD5Init(digest);
  ai->digest = digest;
  return 0;
}

NotesStatus EndRunDigest(alter_info* ai, int finish) {
  if (ai->digest == nullptr) return 0;
  NotesStatus status = 0;
  if (finish) {
    char text[kMD5TextSize];
    status = MD5Final(ai->digest, text);
    if (status == 0) {
      // The copy includes the closing zero, which text_length leaves out. If MD5Final fails, the
      // shared text is not touched.
      std::memcpy(ai->session->shared_text, text, kMD5TextSize);
      ai->session->text_length = kMD5TextSize - 1;
    }
  } else {
    MD5Discard(ai->digest);
  }
  TrackedFree(ai->session, __LINE__, kLabel, ai->digest);
  // Cleared after the free, so a second call returns 0 at once.
  ai->digest = nullptr;
  return status;
}
