// Values of the formula language. Every value is a list of one or more elements of one kind: text (LMBCS bytes),
// number (double) or time (a TIMEDATE, or a pair of them for a time range). A single value is a list of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::formula {

// A stored TIMEDATE: [0] hundredths of a second since midnight UTC, [1] day number (Julian day) in the low 24 bits,
// zone and daylight-saving bits in the high byte. Kept as raw words; conversions live in timeutil.h.
struct TimeWords {
  uint32_t w[2] = {0, 0};
  bool operator==(const TimeWords& o) const { return w[0] == o.w[0] && w[1] == o.w[1]; }
};

// One element of a time list: a single time, or a range (pair) of two times.
struct TimeElem {
  TimeWords lo;
  TimeWords hi;
  bool pair = false;
};

enum class Kind : uint8_t { Text, Number, Time };

struct Value {
  Kind kind = Kind::Text;
  std::vector<std::string> texts;  // Kind::Text
  std::vector<double> nums;        // Kind::Number
  std::vector<TimeElem> times;     // Kind::Time

  size_t size() const {
    switch (kind) {
      case Kind::Text: return texts.size();
      case Kind::Number: return nums.size();
      case Kind::Time: return times.size();
    }
    return 0;
  }

  static Value Text(std::string s) {
    Value v;
    v.kind = Kind::Text;
    v.texts.push_back(std::move(s));
    return v;
  }
  static Value Number(double d) {
    Value v;
    v.kind = Kind::Number;
    v.nums.push_back(d);
    return v;
  }
  static Value Time(TimeWords t) {
    Value v;
    v.kind = Kind::Time;
    v.times.push_back(TimeElem{t, t, false});
    return v;
  }
  static Value Bool(bool b) { return Number(b ? 1.0 : 0.0); }
  static Value Empty() { return Text(std::string()); }
};

// Item data types of stored values and of formula results.
constexpr uint16_t kTypeText = 0x0500;
constexpr uint16_t kTypeTextList = 0x0501;
constexpr uint16_t kTypeNumber = 0x0300;
constexpr uint16_t kTypeNumberRange = 0x0301;
constexpr uint16_t kTypeTime = 0x0400;
constexpr uint16_t kTypeTimeRange = 0x0401;
constexpr uint16_t kTypeComposite = 0x0001;
constexpr uint16_t kTypeFormula = 0x0600;

// Most bytes a value may hold while a formula runs (texts, numbers and times together). Past it the evaluation
// fails instead of growing without bound.
constexpr size_t kMaxValueBytes = 16u * 1024u * 1024u;

// Approximate memory a value takes, element overhead included, for the bound above.
size_t ValueBytes(const Value& v);

// Decodes a stored item value (without its type word) into a value. False when the type is not one of text,
// text list, number, number range, time or time range, or when the bytes are damaged (a length or count that
// runs past the end). Nothing outside [data, data + size) is read.
bool DecodeStoredValue(uint16_t type, const uint8_t* data, size_t size, Value* out);

// Encodes a value in the result layout: the type word, then the value (text: the bytes; text list: count, lengths,
// texts; number: a double; number list: range header and doubles; time: a TIMEDATE; time list: range header,
// single times, then pairs). A single text, number or time gives the single type. False when a text list would
// not fit its 16-bit counts and lengths.
bool EncodeResult(const Value& v, std::string* out);

}  // namespace zelto::formula
