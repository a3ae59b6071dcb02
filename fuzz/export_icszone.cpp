// Zone texts ("StartTimeZone") into the VTIMEZONE record: no read outside the exact-size text, every sub-block's
// DTSTART a real date of 1950 at 02:00, its RRULE's month that date's month and its weekday that date's weekday,
// the offsets within 14 hours (and a daylight offset one hour past the standard one), the zone id at most 31
// characters without a control character or a quote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "export/icalendar.h"

namespace {

std::string g_input;

// Reports the input and the broken check.
[[noreturn]] void FailAt(int line) {
  std::fprintf(stderr, "check at line %d failed for the zone text \"%s\"\n", line, g_input.c_str());
  std::abort();
}
#define Fail() FailAt(__LINE__)

int Minutes(const std::string& text, const char* name) {
  const size_t at = text.find(name);
  if (at == std::string::npos) Fail();
  const char* p = text.c_str() + at + std::strlen(name);
  if ((p[0] != '+' && p[0] != '-') || std::strspn(p + 1, "0123456789") != 4) Fail();
  const int hours = (p[1] - '0') * 10 + (p[2] - '0'), minutes = (p[3] - '0') * 10 + (p[4] - '0');
  if (minutes > 59 || hours * 60 + minutes > 14 * 60) Fail();
  return (p[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
}

// Checks one sub-block and gives its offsets.
void Check(const std::string& block, int* from, int* to) {
  int month = 0, day = 0, ruleMonth = 0, week = 0;
  char code[3] = "";
  if (std::sscanf(block.c_str(), "DTSTART:1950%2d%2dT020000\n", &month, &day) != 2) Fail();
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) Fail();
  const size_t rule = block.find("\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=");
  if (rule == std::string::npos) Fail();
  if (std::sscanf(block.c_str() + rule + 45, "%d%2[A-Z];BYMONTH=%d\n", &week, code, &ruleMonth) != 3) Fail();
  if (ruleMonth != month || !(week == -1 || (week >= 1 && week <= 4))) Fail();
  int yday = day - 1;
  for (int m = 1; m < month; ++m) yday += kDays[m - 1];
  static const char* const kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  if (std::strcmp(code, kCodes[yday % 7]) != 0) Fail();  // 1 January 1950 was a Sunday
  if (week == -1 && day + 7 <= kDays[month - 1]) Fail();
  if (week >= 1 && (day - 1) / 7 + 1 != week) Fail();
  *from = Minutes(block, "TZOFFSETFROM:");
  *to = Minutes(block, "TZOFFSETTO:");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  g_input = text;
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  std::memcpy(exact.get(), text.c_str(), text.size() + 1);
  timezone_ics_info zone{};
  if (!FillIcsTimeZone(exact.get(), &zone)) {
    if (text.substr(0, 200).find('=') != std::string::npos) Fail();
    return 0;
  }
  if (std::strlen(zone.zone_id) > 31) Fail();
  for (const char* p = zone.zone_id; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == '"' || *p == 0x7F) Fail();
  int from = 0, to = 0;
  Check(zone.standard_text, &from, &to);
  if (zone.daylight_text[0] != '\0') {
    int dFrom = 0, dTo = 0;
    Check(zone.daylight_text, &dFrom, &dTo);
    if (dFrom != to || dTo != from || dTo != dFrom + 60) Fail();
  } else if (from != to) {
    Fail();
  }
  if (to < -14 * 60 || to > 14 * 60) Fail();
  return 0;
}
