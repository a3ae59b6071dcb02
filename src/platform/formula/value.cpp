/*
 * Converts formula values between the lists held in memory and the little-endian bytes of stored
 * items and results. DecodeStoredValue takes its type as an argument and expects the data without
 * it, while EncodeResult puts the type word first, so an encoded result has to be split after two
 * bytes before it can be decoded again. The decoder fills a local value and hands it over only on
 * success. The encoder writes straight into the caller's string, which may hold an incomplete
 * result after a false return.
 */
#include "platform/formula/value.h"

#include <cstring>

#include "platform/records/le.h"

namespace zelto::formula {

// Counts only the list that the kind selects, by size and not by capacity: the texts "ab" and "c"
// come to 3 bytes plus two string objects.
size_t ValueBytes(const Value& v) {
  switch (v.kind) {
    case Kind::Text: {
      size_t n = 0;
      for (const auto& s : v.texts) n += s.size() + sizeof(std::string);
      return n;
    }
    case Kind::Number: return v.nums.size() * sizeof(double);
    case Kind::Time: return v.times.size() * sizeof(TimeElem);
  }
  return 0;
}

namespace {

double ReadDouble(const uint8_t* p) {
  // Built from two 32-bit halves, low half first, so the stored bytes need no alignment and the
  // host's byte order does not matter.
  uint64_t bits = static_cast<uint64_t>(le::U32(p, 0)) | (static_cast<uint64_t>(le::U32(p, 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void PutDouble(std::string* out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  uint8_t b[8];
  le::PutU32(b, 0, static_cast<uint32_t>(bits));
  le::PutU32(b, 4, static_cast<uint32_t>(bits >> 32));
  out->append(reinterpret_cast<const char*>(b), 8);
}

void PutU16(std::string* out, uint16_t v) {
  uint8_t b[2];
  le::PutU16(b, 0, v);
  out->append(reinterpret_cast<const char*>(b), 2);
}

void PutTime(std::string* out, const TimeWords& t) {
  uint8_t b[8];
  le::PutU32(b, 0, t.w[0]);
  le::PutU32(b, 4, t.w[1]);
  out->append(reinterpret_cast<const char*>(b), 8);
}

TimeWords ReadTime(const uint8_t* p) {
  TimeWords t;
  t.w[0] = le::U32(p, 0);
  t.w[1] = le::U32(p, 4);
  return t;
}

}  // namespace

bool DecodeStoredValue(uint16_t type, const uint8_t* data, size_t size, Value* out) {
  Value v;
  switch (type) {
    case kTypeText:
      v.kind = Kind::Text;
      v.texts.emplace_back(reinterpret_cast<const char*>(data), size);
      break;
    case kTypeTextList: {
      v.kind = Kind::Text;
      uint16_t count;
      if (!le::ReadU16(data, size, 0, &count)) return false;
      // The texts start behind the count and all the lengths: with two texts the lengths stand at
      // 2 and 4 and the first text at 6.
      size_t pos = 2 + static_cast<size_t>(count) * 2;
      if (!le::Fits(size, 0, pos)) return false;
      for (uint16_t i = 0; i < count; ++i) {
        size_t len = le::U16(data, 2 + static_cast<size_t>(i) * 2);
        // Checked per text, because the lengths are data too and their sum may run past the end
        // although the length table fits.
        if (!le::Fits(size, pos, len)) return false;
        v.texts.emplace_back(reinterpret_cast<const char*>(data) + pos, len);
        pos += len;
      }
      // Keeps the rule that a value has at least one element.
      if (v.texts.empty()) v.texts.emplace_back();
      break;
    }
    case kTypeNumber:
      if (size < 8) return false;
      v.kind = Kind::Number;
      v.nums.push_back(ReadDouble(data));
      break;
    case kTypeNumberRange: {
      uint16_t count, pairs;
      if (!le::ReadU16(data, size, 0, &count) || !le::ReadU16(data, size, 2, &pairs)) return false;
      // Pairs count towards the required size although only the single numbers are read: 2 numbers
      // and 1 pair need 4 + 16 + 16 = 36 bytes.
      if (!le::Fits(size, 4, static_cast<size_t>(count) * 8 + static_cast<size_t>(pairs) * 16)) return false;
      v.kind = Kind::Number;
      for (uint16_t i = 0; i < count; ++i) v.nums.push_back(ReadDouble(data + 4 + static_cast<size_t>(i) * 8));
      if (v.nums.empty()) v.nums.push_back(0);
      break;
    }
    case kTypeTime:
      if (size < 8) return false;
      v.kind = Kind::Time;
      v.times.push_back(TimeElem{ReadTime(data), ReadTime(data), false});
      break;
    case kTypeTimeRange: {
      uint16_t count, pairs;
      if (!le::ReadU16(data, size, 0, &count) || !le::ReadU16(data, size, 2, &pairs)) return false;
      if (!le::Fits(size, 4, static_cast<size_t>(count) * 8 + static_cast<size_t>(pairs) * 16)) return false;
      v.kind = Kind::Time;
      const uint8_t* p = data + 4;
      // p is left just behind the last single time, which is where the pairs begin.
      for (uint16_t i = 0; i < count; ++i, p += 8) v.times.push_back(TimeElem{ReadTime(p), ReadTime(p), false});
      for (uint16_t i = 0; i < pairs; ++i, p += 16) v.times.push_back(TimeElem{ReadTime(p), ReadTime(p + 8), true});
      // An empty time list is refused, unlike empty text and number lists, which get a default
      // element.
      if (v.times.empty()) return false;
      break;
    }
    default:
      return false;
  }
  *out = std::move(v);
  return true;
}

bool EncodeResult(const Value& v, std::string* out) {
  out->clear();
  switch (v.kind) {
    case Kind::Text: {
      if (v.texts.size() == 1) {
        PutU16(out, kTypeText);
        out->append(v.texts[0]);
        return true;
      }
      // An empty list also comes this way and is written with a count of 0.
      if (v.texts.size() > 0xFFFF) return false;
      PutU16(out, kTypeTextList);
      PutU16(out, static_cast<uint16_t>(v.texts.size()));
      for (const auto& s : v.texts) {
        // All lengths precede the first text, so an overlong text is found before any text bytes
        // are appended.
        if (s.size() > 0xFFFF) return false;
        PutU16(out, static_cast<uint16_t>(s.size()));
      }
      for (const auto& s : v.texts) out->append(s);
      return true;
    }
    case Kind::Number: {
      if (v.nums.size() == 1) {
        PutU16(out, kTypeNumber);
        PutDouble(out, v.nums[0]);
        return true;
      }
      if (v.nums.size() > 0xFFFF) return false;
      PutU16(out, kTypeNumberRange);
      PutU16(out, static_cast<uint16_t>(v.nums.size()));
      PutU16(out, 0);
      for (double d : v.nums) PutDouble(out, d);
      return true;
    }
    case Kind::Time: {
      // A lone pair cannot use the single type, which has room for one time only; it becomes a
      // range of 0 singles and 1 pair.
      if (v.times.size() == 1 && !v.times[0].pair) {
        PutU16(out, kTypeTime);
        PutTime(out, v.times[0].lo);
        return true;
      }
      size_t singles = 0, pairs = 0;
      // The layout groups singles before pairs, so a mixed list may change order: a pair followed
      // by a single decodes as the single, then the pair.
      for (const auto& t : v.times) (t.pair ? pairs : singles)++;
      if (singles > 0xFFFF || pairs > 0xFFFF) return false;
      PutU16(out, kTypeTimeRange);
      PutU16(out, static_cast<uint16_t>(singles));
      PutU16(out, static_cast<uint16_t>(pairs));
      for (const auto& t : v.times)
        if (!t.pair) PutTime(out, t.lo);
      for (const auto& t : v.times)
        if (t.pair) {
          PutTime(out, t.lo);
          PutTime(out, t.hi);
        }
      return true;
    }
  }
  return false;
}

}  // namespace zelto::formula
