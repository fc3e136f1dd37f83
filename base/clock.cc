#include "base/clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace base {

namespace {

// Every name has three letters.
constexpr char kDayNames[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonthNames[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char* PutName(char* out, const char (&name)[4]) { return std::copy_n(name, 3, out); }

char* PutTwoDigits(char* out, int value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

char* PutText(char* out, std::string_view text) {
  for (char c : text) *out++ = c;
  return out;
}

}  // namespace

HttpDateText FormatHttpDate(std::time_t seconds) {
  // The calendar date of a day count since 1970-01-01 in the proleptic Gregorian calendar, by
  // eras of 400 years (146,097 days) counted from 0000-03-01, so that a leap day ends its year.
  // gmtime_r would give the same fields, but takes a lock and goes through the time-zone code.
  constexpr int64_t kSecondsPerDay = 86400;
  const int64_t total = seconds;
  int64_t days = total / kSecondsPerDay;
  int64_t second_of_day = total % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const int64_t weekday = ((days + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  const int64_t shifted = days + 719468;             // days since 0000-03-01
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const int64_t day_of_era = shifted - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month = static_cast<int>(month_from_march < 10 ? month_from_march + 2
                                                           : month_from_march - 10);  // 0 = January
  const int year = static_cast<int>(era * 400 + year_of_era + (month < 2 ? 1 : 0));

  HttpDateText text;
  char* out = PutName(text.bytes, kDayNames[weekday]);
  out = PutText(out, ", ");
  out = PutTwoDigits(out, day);
  *out++ = ' ';
  out = PutName(out, kMonthNames[month]);
  *out++ = ' ';
  out = PutTwoDigits(out, year / 100 % 100);
  out = PutTwoDigits(out, year % 100);
  *out++ = ' ';
  out = PutTwoDigits(out, static_cast<int>(second_of_day / 3600));
  *out++ = ':';
  out = PutTwoDigits(out, static_cast<int>(second_of_day / 60 % 60));
  *out++ = ':';
  out = PutTwoDigits(out, static_cast<int>(second_of_day % 60));
  PutText(out, " GMT");
  return text;
}

void AppendHttpDate(std::string* out, std::time_t seconds) {
  out->append(FormatHttpDate(seconds).View());
}

std::string_view CachedHttpDate() {
  // The coarse clock is enough for a text with one-second resolution and costs no system call.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached_text;
  if (now.tv_sec != cached_second) {
    cached_second = now.tv_sec;
    cached_text.assign(FormatHttpDate(now.tv_sec).View());
  }
  return cached_text;
}

std::string LogTimePrefix(std::time_t seconds) {
  std::tm local;
  ::localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string FormatDuration(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  return std::to_string(ms / 1000) + "s";
}

}  // namespace base
