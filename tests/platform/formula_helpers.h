// Shared helpers of the formula tests: compile + begin + evaluate against an item source, and a decoder of the
// result layout written independently of the engine's encoder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api.h"
#include "platform/formula/engine.h"
#include "platform/formula/formula.h"
#include "platform/formula/memory_note.h"
#include "platform/formula/timeutil.h"
#include "platform/records/le.h"
#include "platform/store/store.h"

namespace formula_test {

using zelto::formula::ItemSource;

struct Outcome {
  NotesStatus status = 0;  // first non-zero status of compile, begin or evaluate
  uint16_t type = 0;       // result type word
  std::vector<std::string> values;  // texts as they are, numbers "%.15g", times "YYYY-MM-DD HH:MM:SS"
  std::string raw;         // the result bytes, type word included
  bool selected = false;
};

inline uint16_t U16(const std::string& s, size_t off) { return le::U16(s.data(), off); }
inline uint32_t U32(const std::string& s, size_t off) { return le::U32(s.data(), off); }
inline std::string Num(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", d);
  return b;
}
inline std::string TimeText(const std::string& s, size_t off) {
  zelto::formula::TimeWords t;
  t.w[0] = U32(s, off);
  t.w[1] = U32(s, off + 4);
  return zelto::formula::FormatTime(t);
}

// Decodes a result (type word first) into the outcome's values; false when the layout is inconsistent.
inline bool DecodeResult(const std::string& r, Outcome* o) {
  if (r.size() < 2) return false;
  o->type = U16(r, 0);
  o->values.clear();
  switch (o->type) {
    case 0x0500:
      o->values.push_back(r.substr(2));
      return true;
    case 0x0501: {
      if (r.size() < 4) return false;
      uint16_t n = U16(r, 2);
      size_t pos = 4 + 2u * n;
      for (uint16_t i = 0; i < n; ++i) {
        uint16_t len = U16(r, 4 + 2u * i);
        if (pos + len > r.size()) return false;
        o->values.push_back(r.substr(pos, len));
        pos += len;
      }
      return pos == r.size();
    }
    case 0x0300: {
      if (r.size() != 10) return false;
      double d;
      std::memcpy(&d, r.data() + 2, 8);
      o->values.push_back(Num(d));
      return true;
    }
    case 0x0301: {
      uint16_t n = U16(r, 2), pairs = U16(r, 4);
      if (pairs != 0 || r.size() != 6 + 8u * n) return false;
      for (uint16_t i = 0; i < n; ++i) {
        double d;
        std::memcpy(&d, r.data() + 6 + 8 * i, 8);
        o->values.push_back(Num(d));
      }
      return true;
    }
    case 0x0400:
      if (r.size() != 10) return false;
      o->values.push_back(TimeText(r, 2));
      return true;
    case 0x0401: {
      uint16_t n = U16(r, 2), pairs = U16(r, 4);
      if (r.size() != 6 + 8u * n + 16u * pairs) return false;
      for (uint16_t i = 0; i < n; ++i) o->values.push_back(TimeText(r, 6 + 8 * i));
      for (uint16_t i = 0; i < pairs; ++i)
        o->values.push_back(TimeText(r, 6 + 8 * n + 16 * i) + " - " + TimeText(r, 6 + 8 * n + 16 * i + 8));
      return true;
    }
    default:
      return false;
  }
}

// Compiles, begins (freeing the compiled block first thing, as callers do), evaluates and ends.
inline Outcome RunFormula(std::string_view formula, ItemSource* note) {
  Outcome o;
  DHANDLE compiled = NULLHANDLE;
  WORD len = 0;
  o.status = NotesCompileFormula(formula.data(), static_cast<DWORD>(formula.size()), &compiled, &len, nullptr);
  if (o.status != NOERROR) return o;
  FORMULAHANDLE compute = 0;
  o.status = NotesFormulaBegin(0, NotesLockHandle(compiled), len, &compute);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  if (o.status != NOERROR) return o;
  DHANDLE result = NULLHANDLE;
  DWORD rlen = 0;
  bool selected = false;
  o.status = zelto::formula::EvaluateWithSource(compute, note, &result, &rlen, &selected);
  if (o.status == NOERROR) {
    o.raw.assign(static_cast<const char*>(NotesLockHandle(result)), rlen);
    NotesUnlockHandle(result);
    NotesFreeHandle(result);
    o.selected = selected;
    EXPECT_TRUE(DecodeResult(o.raw, &o)) << formula;
  }
  EXPECT_EQ(NotesFormulaEnd(compute), NOERROR);
  return o;
}

// A formula compiled and begun for evaluations against notes of the store; ended when the object goes.
struct Computation {
  FORMULAHANDLE handle = 0;
  explicit Computation(const std::string& text) {
    DHANDLE compiled = NULLHANDLE;
    WORD len = 0;
    EXPECT_EQ(NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &compiled, &len, nullptr), NOERROR)
        << text;
    if (compiled == NULLHANDLE) return;
    EXPECT_EQ(NotesFormulaBegin(0, NotesLockHandle(compiled), len, &handle), NOERROR);
    NotesUnlockHandle(compiled);
    NotesFreeHandle(compiled);
  }
  ~Computation() {
    if (handle) {
      EXPECT_EQ(NotesFormulaEnd(handle), NOERROR);
    }
  }
};

// Evaluates a formula against an open note of the store (NotesFormulaEvaluate) and decodes the result.
inline Outcome Evaluate(const std::string& text, NOTEHANDLE note) {
  Outcome o;
  Computation c(text);
  DHANDLE r = NULLHANDLE;
  DWORD len = 0;
  BOOL sel = 0, del = 1, mod = 1;
  o.status = NotesFormulaEvaluate(c.handle, note, &r, &len, &sel, &del, &mod);
  if (o.status != NOERROR) return o;
  EXPECT_FALSE(del);
  EXPECT_FALSE(mod);
  o.raw.assign(static_cast<const char*>(NotesLockHandle(r)), len);
  NotesUnlockHandle(r);
  EXPECT_EQ(NotesFreeHandle(r), NOERROR);
  EXPECT_TRUE(formula_test::DecodeResult(o.raw, &o)) << text;
  o.selected = sel != 0;
  return o;
}

inline std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "|" : "") + v[i];
  return s;
}

}  // namespace formula_test
