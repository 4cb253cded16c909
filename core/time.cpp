/*
 * Converts between clock moments, China civil time and text. A moment becomes milliseconds since
 * the epoch, is shifted by the fixed China offset and split into days and a remainder, and the day
 * number becomes a calendar date; the way back reverses these steps. Divisions that may see
 * negative values go through FloorDiv, so moments before 1970 keep their fields in range. The
 * formatters print fields as given, while ParseDateTime checks them against the calendar. Nothing
 * here reads the machine's time zone or holds state.
 */
#include "core/time.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace ob {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is January 1; the year then goes from 1969 to 1970 because the month is at most 2.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// Rounds toward minus infinity where plain division rounds toward zero: FloorDiv(-1, 1000) is -1,
// not 0. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Returns 0 for a month outside 1 to 12, which also guards the table index. February follows the
// century rule: 28 days in 1900, 29 in 2000.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

ChinaTime ToChinaTime(TimePoint t) {
  using namespace std::chrono;
  int64_t ms =
      duration_cast<milliseconds>(t.time_since_epoch()).count() + kChinaOffsetSeconds * 1000;
  // Flooring keeps the remainders non-negative. A shifted value of -1 ms gives secs -1,
  // millisecond 999, days -1 and rem 86399, which is 1969-12-31 23:59:59.999.
  int64_t secs = FloorDiv(ms, 1000);
  ChinaTime out;
  out.millisecond = static_cast<int>(ms - secs * 1000);
  int64_t days = FloorDiv(secs, 86400);
  int64_t rem = secs - days * 86400;
  CivilFromDays(days, &out.year, &out.month, &out.day);
  out.hour = static_cast<int>(rem / 3600);
  out.minute = static_cast<int>(rem % 3600 / 60);
  out.second = static_cast<int>(rem % 60);
  return out;
}

// Does no range check: hours, minutes and seconds are simply summed, so an hour of 25 lands at
// 01:00 the next day.
TimePoint FromChinaTime(const ChinaTime& t) {
  int64_t days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  int64_t secs = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second - kChinaOffsetSeconds;
  return TimePoint(std::chrono::milliseconds(secs * 1000 + t.millisecond));
}

int64_t UnixSeconds(TimePoint t) {
  using namespace std::chrono;
  // Floors as well, so one millisecond before the epoch is second -1 and not 0.
  return FloorDiv(duration_cast<milliseconds>(t.time_since_epoch()).count(), 1000);
}

TimePoint FromUnixSeconds(int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

namespace {

// Every request and every log line carries a time, so the usual ones are written digit by
// digit; a field outside its usual width goes through the format instead.
bool UsualFields(const ChinaTime& t) {
  // PutPadded relies on these bounds, since it can show neither a sign nor digits beyond its
  // width. Milliseconds are not tested because neither form prints them.
  auto two = [](int v) { return v >= 0 && v <= 99; };
  return t.year >= 0 && t.year <= 9999 && two(t.month) && two(t.day) && two(t.hour) &&
         two(t.minute) && two(t.second);
}
// Fills from the right, so 7 at width 2 becomes "07". The width must not exceed 4, the size of the
// buffer.
void PutPadded(std::string& out, int v, int width) {
  char digits[4];
  for (int i = width - 1; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
  out.append(digits, static_cast<size_t>(width));
}
void PutPlain(std::string& out, int v) {
  // Twelve characters hold any 32-bit int, whose longest form has eleven, so the to_chars result
  // needs no error check.
  char digits[12];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

// The usual fields digit by digit: the ISO form pads every field, the log stamp only minutes
// and seconds.
std::string UsualForm(const ChinaTime& t, bool padded, char date_mark) {
  std::string out;
  // 19 is the length of the padded form; the plain one, such as 2024/3/5 7:08:09, is never longer.
  out.reserve(19);
  auto put = [&](int v, int width) { padded ? PutPadded(out, v, width) : PutPlain(out, v); };
  put(t.year, 4);
  out += date_mark;
  put(t.month, 2);
  out += date_mark;
  put(t.day, 2);
  out += ' ';
  put(t.hour, 2);
  out += ':';
  PutPadded(out, t.minute, 2);
  out += ':';
  PutPadded(out, t.second, 2);
  return out;
}

}  // namespace

std::string FormatDateTime(const ChinaTime& t) {
  if (UsualFields(t)) return UsualForm(t, true, '-');
  // Room for six 32-bit ints of up to eleven characters, five separators and the NUL, 72 in all.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string FormatDate(const ChinaTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string FormatLogStamp(const ChinaTime& t) {
  if (UsualFields(t)) return UsualForm(t, false, '/');
  char buf[80];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string FormatElapsed(double seconds) {
  bool negative = seconds < 0;
  if (negative) seconds = -seconds;
  // Round to thousandths first so 0.9995 becomes 1.000, as the format rounds.
  auto thousandths = static_cast<long long>(seconds * 1000.0 + 0.5);
  // Whole part and decimals come from the same rounded count, so a carry reaches both. 1234.5
  // gives 1234500, then 1234 and 500, and prints as 1,234.500.
  long long whole = thousandths / 1000;
  int frac = static_cast<int>(thousandths % 1000);
  std::string digits = std::to_string(whole);
  std::string grouped;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Digits are taken from the right, and a comma goes in only when another digit follows a full
    // group of three, so 123 gets none.
    if (count > 0 && count % 3 == 0) grouped.insert(grouped.begin(), ',');
    grouped.insert(grouped.begin(), *it);
    ++count;
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", frac);
  // The sign is dropped when the value rounds to zero: -0.0004 prints as 0.000.
  return (negative && thousandths != 0 ? "-" : "") + grouped + tail;
}

std::optional<ChinaTime> ParseDateTime(std::string_view text) {
  ChinaTime t;
  // Reads exactly n ASCII digits, with no sign or space allowed, and checks the length itself, so
  // it may be called before the size of the text is known.
  auto digits = [&](size_t pos, size_t n, int* out) {
    if (pos + n > text.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
  };
  // The size test must stay ahead of text[4] and text[7], which are read without a check of their
  // own.
  if (!digits(0, 4, &t.year) || text.size() < 10 || text[4] != '-' || !digits(5, 2, &t.month) ||
      text[7] != '-' || !digits(8, 2, &t.day)) {
    return std::nullopt;
  }
  if (text.size() == 10) {
    // date only
  } else if ((text.size() == 16 || text.size() == 19) && text[10] == ' ' &&
             digits(11, 2, &t.hour) && text[13] == ':' && digits(14, 2, &t.minute)) {
    if (text.size() == 19 && (text[16] != ':' || !digits(17, 2, &t.second))) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The month is tested before DaysInMonth is asked. 2023-02-29 fails here because that February
  // has 28 days. Lower bounds for the time fields are not needed, as digits never yields a
  // negative value.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

// Adding 2 seconds to 2024-02-28 23:59:59 gives 2024-02-29 00:00:01. Negative seconds move back,
// and milliseconds are kept.
ChinaTime AddSeconds(const ChinaTime& t, int64_t seconds) {
  return ToChinaTime(FromChinaTime(t) + std::chrono::seconds(seconds));
}

}  // namespace ob
