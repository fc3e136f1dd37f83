#include "static/conditional.h"

#include <cstddef>
#include <span>

#include "base/strings.h"

namespace assets {
namespace {

constexpr std::string_view kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Consumes the date text from the front; every step either matches and advances or fails, so a
// form is recognised by a straight sequence of steps and never reads past the end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool Literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }

  // The index of the name of `names` the text starts with. No name of one list is a prefix of
  // another, so the first match is the only one.
  std::optional<int> Name(std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (Literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  // Exactly `count` ASCII digits.
  std::optional<int> Digits(int count) {
    if (text_.size() < static_cast<std::size_t>(count)) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  // The asctime day: two digits, or a space and one digit.
  std::optional<int> PaddedDay() {
    if (Literal(" ")) return Digits(1);
    return Digits(2);
  }

  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct CivilTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar. Computed here rather than
// by the C library so that the result depends on the text alone, not on the process's time zone
// or locale. Years are shifted to start in March, so the leap day ends a year; eras of 400 years
// repeat exactly.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  if (month <= 2) --year;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::optional<int64_t> ToSeconds(const CivilTime& t) {
  if (t.month < 1 || t.month > 12) return std::nullopt;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// "HH:MM:SS".
bool ReadTime(Cursor& cursor, CivilTime* t) {
  const std::optional<int> hour = cursor.Digits(2);
  if (!hour || !cursor.Literal(":")) return false;
  const std::optional<int> minute = cursor.Digits(2);
  if (!minute || !cursor.Literal(":")) return false;
  const std::optional<int> second = cursor.Digits(2);
  if (!second) return false;
  t->hour = *hour;
  t->minute = *minute;
  t->second = *second;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<CivilTime> ReadImfFixdate(std::string_view text) {
  Cursor cursor(text);
  CivilTime t;
  if (!cursor.Name(kShortDays) || !cursor.Literal(", ")) return std::nullopt;
  const std::optional<int> day = cursor.Digits(2);
  if (!day || !cursor.Literal(" ")) return std::nullopt;
  const std::optional<int> month = cursor.Name(kMonths);
  if (!month || !cursor.Literal(" ")) return std::nullopt;
  const std::optional<int> year = cursor.Digits(4);
  if (!year || !cursor.Literal(" ") || !ReadTime(cursor, &t)) return std::nullopt;
  if (!cursor.Literal(" GMT") || !cursor.AtEnd()) return std::nullopt;
  t.year = *year;
  t.month = *month + 1;
  t.day = *day;
  return t;
}

// "Sunday, 06-Nov-94 08:49:37 GMT".
std::optional<CivilTime> ReadRfc850(std::string_view text) {
  Cursor cursor(text);
  CivilTime t;
  if (!cursor.Name(kLongDays) || !cursor.Literal(", ")) return std::nullopt;
  const std::optional<int> day = cursor.Digits(2);
  if (!day || !cursor.Literal("-")) return std::nullopt;
  const std::optional<int> month = cursor.Name(kMonths);
  if (!month || !cursor.Literal("-")) return std::nullopt;
  const std::optional<int> year = cursor.Digits(2);
  if (!year || !cursor.Literal(" ") || !ReadTime(cursor, &t)) return std::nullopt;
  if (!cursor.Literal(" GMT") || !cursor.AtEnd()) return std::nullopt;
  // Two-digit years pivot at 69: the form predates 2000, and nothing it dates precedes 1969.
  t.year = *year >= 69 ? 1900 + *year : 2000 + *year;
  t.month = *month + 1;
  t.day = *day;
  return t;
}

// "Sun Nov  6 08:49:37 1994".
std::optional<CivilTime> ReadAsctime(std::string_view text) {
  Cursor cursor(text);
  CivilTime t;
  if (!cursor.Name(kShortDays) || !cursor.Literal(" ")) return std::nullopt;
  const std::optional<int> month = cursor.Name(kMonths);
  if (!month || !cursor.Literal(" ")) return std::nullopt;
  const std::optional<int> day = cursor.PaddedDay();
  if (!day || !cursor.Literal(" ") || !ReadTime(cursor, &t)) return std::nullopt;
  if (!cursor.Literal(" ")) return std::nullopt;
  const std::optional<int> year = cursor.Digits(4);
  if (!year || !cursor.AtEnd()) return std::nullopt;
  t.year = *year;
  t.month = *month + 1;
  t.day = *day;
  return t;
}

bool IsEntityTagChar(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7F); }

// The length of the entity tag (W/"..." or "...") that `text` starts with; 0 when it starts with
// none.
std::size_t EntityTagLength(std::string_view text) {
  std::size_t i = text.starts_with("W/") ? 2 : 0;
  if (i >= text.size() || text[i] != '"') return 0;
  for (++i; i < text.size(); ++i) {
    if (text[i] == '"') return i + 1;
    if (!IsEntityTagChar(static_cast<unsigned char>(text[i]))) return 0;
  }
  return 0;
}

// Whether the entity-tag list `list` holds "*" as far as it can be read. No tag the client sends
// can match (the service sends none), so only "*" counts; a malformed element ends the reading,
// and whatever follows it, "*" included, is not trusted.
bool ListMatchesAny(std::string_view list) {
  for (;;) {
    list = base::TrimAsciiSpace(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    const std::size_t tag = EntityTagLength(list);
    if (tag == 0) return false;
    list.remove_prefix(tag);
  }
}

bool IsGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// A date condition applies only when the field is there, the file has a real modification time
// and the field parses; otherwise it counts as absent (nullopt).
std::optional<int64_t> DateCondition(std::string_view field, bool has_modified) {
  if (field.empty() || !has_modified) return std::nullopt;
  return ParseHttpDate(field);
}

bool NotModifiedSince(std::string_view if_modified_since, int64_t modified, bool has_modified) {
  const std::optional<int64_t> date = DateCondition(if_modified_since, has_modified);
  return date && modified <= *date;
}

bool RangeApplies(const ConditionalFields& fields, int64_t modified) {
  if (fields.range.empty()) return false;
  if (fields.if_range.empty() || !IsGetOrHead(fields.method)) return true;
  // An entity tag can never name the current file, so it asks for the whole file.
  if (EntityTagLength(fields.if_range) > 0) return false;
  const std::optional<int64_t> date = ParseHttpDate(fields.if_range);
  // Only the very time the service sent as Last-Modified identifies the client's copy; any other
  // date may belong to another version, and joining its bytes with these would corrupt the copy.
  return date && *date == modified;
}

}  // namespace

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  std::optional<CivilTime> t = ReadImfFixdate(text);
  if (!t) t = ReadRfc850(text);
  if (!t) t = ReadAsctime(text);
  if (!t) return std::nullopt;
  return ToSeconds(*t);
}

PreconditionResult EvaluatePreconditions(const ConditionalFields& fields, int64_t modified,
                                         bool has_modified) {
  PreconditionResult result;
  if (!fields.if_match.empty()) {
    if (!ListMatchesAny(fields.if_match)) {
      result.outcome = Precondition::kFailed;
      return result;
    }
  } else if (const std::optional<int64_t> date =
                 DateCondition(fields.if_unmodified_since, has_modified);
             date && modified > *date) {
    result.outcome = Precondition::kFailed;
    return result;
  }

  if (!fields.if_none_match.empty()) {
    if (ListMatchesAny(fields.if_none_match)) {
      // A safe method may reuse the copy it has; any other must not act on a file that exists.
      result.outcome =
          IsGetOrHead(fields.method) ? Precondition::kNotModified : Precondition::kFailed;
      return result;
    }
  } else if (IsGetOrHead(fields.method) &&
             NotModifiedSince(fields.if_modified_since, modified, has_modified)) {
    result.outcome = Precondition::kNotModified;
    return result;
  }

  result.honour_range = RangeApplies(fields, modified);
  return result;
}

bool ListingNotModified(std::string_view method, std::string_view if_modified_since,
                        int64_t modified, bool has_modified) {
  return IsGetOrHead(method) && NotModifiedSince(if_modified_since, modified, has_modified);
}

}  // namespace assets
