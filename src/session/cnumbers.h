// Numbers in text, written and read as the "C" locale writes and reads them (a decimal point, no grouping), whatever
// locale the calling program has set for itself or in its environment. Every printf-style format of the library
// that holds a floating-point conversion, and every reading of a decimal number, goes through these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// snprintf, vsnprintf and fprintf with the "C" locale's numbers: the same answers and the same bytes as those calls
// give in a program that never changed its locale. The calling thread's locale is lent for the call only, never
// the process's.
int FormatC(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatCV(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
int PrintC(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// strtod (and atof, with end null) with the "C" locale's decimal point.
double ReadDoubleC(const char* text, char** end = nullptr);

// A number that becomes an integer: its whole part (toward zero) held to [low, high], NaN taken as 0. A text may
// spell "nan", "inf" or "1e999", and a cast of such a value to an integer is undefined.
inline long WholeWithin(double value, long low, long high) {
  if (value != value) value = 0;
  if (value <= static_cast<double>(low)) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<long>(value);
}
