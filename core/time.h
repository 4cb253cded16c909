// Time forms and China time. Platforms and the ERP think in China time (UTC+8, no daylight
// saving since 1991), so every platform-facing reading is computed from the true epoch with a
// fixed offset, whatever the machine's own zone is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ob {

using TimePoint = std::chrono::system_clock::time_point;

// A civil date and time on the China clock.
struct ChinaTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const ChinaTime&, const ChinaTime&) = default;
};

inline constexpr int64_t kChinaOffsetSeconds = 8 * 3600;

ChinaTime ToChinaTime(TimePoint t);
TimePoint FromChinaTime(const ChinaTime& t);

// True epoch seconds of a moment (equals "China local time counted as UTC minus 28800").
int64_t UnixSeconds(TimePoint t);
TimePoint FromUnixSeconds(int64_t seconds);

// "yyyy-MM-dd HH:mm:ss" (24-hour clock): request windows, signing timestamps, stored times.
std::string FormatDateTime(const ChinaTime& t);
// "yyyy-MM-dd".
std::string FormatDate(const ChinaTime& t);
// The progress-line stamp, "short date and long time" in the Chinese default form
// "yyyy/M/d H:mm:ss".
std::string FormatLogStamp(const ChinaTime& t);
// Elapsed seconds as "#,##0.000" (thousands separated by commas, three decimals).
std::string FormatElapsed(double seconds);

// Parses "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm" or "yyyy-MM-dd" (time 00:00:00);
// nullopt when the text is not such a date or the date does not exist.
std::optional<ChinaTime> ParseDateTime(std::string_view text);

// Moves a China time by whole seconds (minutes, days) through the epoch, so month and year
// ends roll over correctly.
ChinaTime AddSeconds(const ChinaTime& t, int64_t seconds);

int DaysInMonth(int year, int month);

// The clock port: production reads the system clock, tests move a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  ChinaTime ChinaNow() const { return ToChinaTime(Now()); }
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}
  TimePoint Now() const override { return now_; }
  void Set(TimePoint t) { now_ = t; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  TimePoint now_;
};

}  // namespace ob
