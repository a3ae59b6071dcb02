// Small pieces shared by the element builders that assemble a whole element before writing it: a list of records
// built in blocks sized from their parts, checked as a whole (no record longer than the writer takes) and only then
// handed to the record writer in order; option values read into their own buffers. (Texts compare ignoring case
// through session/nocase.h.)
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/editrun.h"
#include "richtext/cdwriter.h"
#include "session/nocase.h"
#include "session/property.h"

namespace builders {

constexpr NotesStatus kRecordRefused = 0x404;

// Records of one element, written together or not at all.
class RecordPlan {
 public:
  // A zeroed record of `length` bytes under the signature; its header is set when the plan is written, with the
  // length made even by a zero byte.
  std::vector<uint8_t>& Add(uint16_t signature, size_t length) {
    records_.push_back({signature, std::vector<uint8_t>(length, 0), false});
    return records_.back().bytes;
  }
  // The same for a record whose length word must stay its own (a text run: the writer stores the pad byte).
  std::vector<uint8_t>& AddExact(uint16_t signature, size_t length) {
    records_.push_back({signature, std::vector<uint8_t>(length, 0), true});
    return records_.back().bytes;
  }
  // A record of a fixed part of `length` bytes followed by the text (not terminated).
  std::vector<uint8_t>& AddWithText(uint16_t signature, size_t length, const std::string& text) {
    std::vector<uint8_t>& r = Add(signature, length);
    r.insert(r.end(), text.begin(), text.end());
    return r;
  }
  // A CDBEGIN or CDEND naming a signature.
  void AddBracket(bool begin, uint16_t named, uint16_t version) {
    std::vector<uint8_t>& r = Add(begin ? SIG_CD_BEGIN : SIG_CD_END, sizeof(CDBEGIN));
    le::PutU16(r.data(), 2, version);
    le::PutU16(r.data(), 4, named);
  }
  // True when every record, made even, fits the record writer.
  bool Fits() const {
    for (const Entry& e : records_)
      if (CdPaddedLength(static_cast<uint32_t>(e.bytes.size())) > kWriterRecordMax) return false;
    return true;
  }
  // Writes the records in order; the first failing write ends it with its status. 0x404 (nothing written) when a
  // record does not fit.
  NotesStatus Write(cdwriter_info* writer) {
    if (!Fits()) return kRecordRefused;
    for (Entry& e : records_) {
      if ((e.bytes.size() & 1) && !e.exact) e.bytes.push_back(0);
      const auto length = static_cast<uint32_t>(e.bytes.size());
      CdWriteHeader(e.bytes.data(), CdFormOf(e.signature), e.signature, length);
      NotesStatus status = WriteCDRecord(e.bytes.data(), e.signature, length, writer);
      if (status != 0) return status;
    }
    return 0;
  }
  bool Empty() const { return records_.empty(); }

 private:
  struct Entry {
    uint16_t signature;
    std::vector<uint8_t> bytes;
    bool exact;
  };
  std::vector<Entry> records_;
};

// An option value in its own buffer (never the session's scratch buffers, which may hold the option text itself).
struct Option {
  char text[kPropertyStringLimit + 1];
  bool Read(const char* options, const char* name) {
    text[0] = '\0';
    return options != nullptr && GetPropertyString(options, name, text) != 0;
  }
  bool ReadNonEmpty(const char* options, const char* name) { return Read(options, name) && text[0] != '\0'; }
};

// The item the operation writes into.
inline ZeltoRTItem* BuilderItem(editrun_info* ai) { return BuilderItemOfRun(ai); }

}  // namespace builders
