#include "base/clock.h"

#include <cstdio>

namespace base {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AppendTwoDigits(std::string* out, int value) {
  out->push_back(static_cast<char>('0' + value / 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

void AppendHttpDate(std::string* out, std::time_t seconds) {
  std::tm utc;
  ::gmtime_r(&seconds, &utc);
  out->append(kDayNames[utc.tm_wday]);
  out->append(", ");
  AppendTwoDigits(out, utc.tm_mday);
  out->push_back(' ');
  out->append(kMonthNames[utc.tm_mon]);
  out->push_back(' ');
  const int year = utc.tm_year + 1900;
  AppendTwoDigits(out, year / 100 % 100);
  AppendTwoDigits(out, year % 100);
  out->push_back(' ');
  AppendTwoDigits(out, utc.tm_hour);
  out->push_back(':');
  AppendTwoDigits(out, utc.tm_min);
  out->push_back(':');
  AppendTwoDigits(out, utc.tm_sec);
  out->append(" GMT");
}

std::string_view CachedHttpDate() {
  // The coarse clock is enough for a text with one-second resolution and costs no system call.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached_text;
  if (now.tv_sec != cached_second) {
    cached_second = now.tv_sec;
    cached_text.clear();
    AppendHttpDate(&cached_text, now.tv_sec);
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
