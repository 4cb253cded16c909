/*
 * Checks that calendar fields in China time and Unix seconds differ by a fixed eight hours, and
 * that formatting, parsing and second arithmetic agree on those fields. The fixture moves the
 * process to another zone before each test and restores the old one afterwards, so code that
 * leaned on the machine's zone would give wrong hours here. Several tests read their result
 * through FormatDateTime, so a fault in it shows up in more than one of them.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ob {
namespace {

// Runs the checks under a machine zone far from China, to prove nothing reads it.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    // The value is copied before setenv runs, because the pointer from getenv may not survive that
    // call. The flag keeps an unset TZ apart from an empty one.
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(TimeTest, ChinaTimeIsEpochPlusEightHours) {
  // 2014-05-01 10:20:30 in China is 02:20:30 UTC.
  ChinaTime t{2014, 5, 1, 10, 20, 30};
  EXPECT_EQ(UnixSeconds(FromChinaTime(t)), 1398910830);
  EXPECT_EQ(ToChinaTime(FromUnixSeconds(1398910830)), t);
  EXPECT_EQ(FormatDateTime(ToChinaTime(FromUnixSeconds(0))), "1970-01-01 08:00:00");
}

TEST_F(TimeTest, Forms) {
  ChinaTime t{2026, 3, 5, 9, 7, 3};
  EXPECT_EQ(FormatDateTime(t), "2026-03-05 09:07:03");
  EXPECT_EQ(FormatDate(t), "2026-03-05");
  EXPECT_EQ(FormatLogStamp(t), "2026/3/5 9:07:03");
  // The usual widths are written by hand; the rest as the format writes them.
  const struct {
    ChinaTime t;
    const char *iso, *stamp;
  } cases[] = {
      {{987, 12, 31, 23, 59, 59}, "0987-12-31 23:59:59", "987/12/31 23:59:59"},
      {{0, 1, 1, 0, 0, 0}, "0000-01-01 00:00:00", "0/1/1 0:00:00"},
      {{12345, 1, 2, 3, 4, 5}, "12345-01-02 03:04:05", "12345/1/2 3:04:05"},
      {{2026, 3, 5, -1, 7, 100}, "2026-03-05 -1:07:100", "2026/3/5 -1:07:100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.t), c.iso);
    EXPECT_EQ(FormatLogStamp(c.t), c.stamp);
  }
}

TEST_F(TimeTest, ElapsedForm) {
  EXPECT_EQ(FormatElapsed(0), "0.000");
  EXPECT_EQ(FormatElapsed(1.2345), "1.235");  // rounds half up like the format
  EXPECT_EQ(FormatElapsed(0.9996), "1.000");
  EXPECT_EQ(FormatElapsed(1234567.5), "1,234,567.500");
  // Rounding comes before grouping: 999.9999 carries into a fourth whole digit, which then needs
  // its comma.
  EXPECT_EQ(FormatElapsed(999.9999), "1,000.000");
}

TEST_F(TimeTest, ParseAndArithmetic) {
  auto t = ParseDateTime("2024-02-28 23:59:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatDateTime(AddSeconds(*t, 60)), "2024-02-29 00:00:30");
  // 28 days back is 2024-01-31 23:59:30, and 59 minutes more gives 23:00:30.
  EXPECT_EQ(FormatDateTime(AddSeconds(*t, -28 * 86400 - 59 * 60)), "2024-01-31 23:00:30");
  EXPECT_EQ(FormatDateTime(*ParseDateTime("2024-12-31")), "2024-12-31 00:00:00");
  for (const char* bad : {"2023-02-29 00:00:00", "2024-13-01", "2024-1-01", "2024-01-01 24:00:00",
                          "2024-01-01T00:00:00", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(ParseDateTime(bad)) << bad;
  }
}

TEST_F(TimeTest, FakeClockMoves) {
  FakeClock clock(FromChinaTime({2026, 12, 31, 23, 59, 59}));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(FormatDateTime(clock.ChinaNow()), "2027-01-01 00:00:00");
}

}  // namespace
}  // namespace ob
