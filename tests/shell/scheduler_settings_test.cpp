#include <gtest/gtest.h>

#include "shell/scheduler.h"

namespace ob {
namespace {

TEST(SchedulerSettingsTest, FromTheSettingsFileWithTheSpinnerRanges) {
  Settings s;
  SchedulerSettings d = SchedulerSettingsFrom(s);
  EXPECT_EQ(d.minute, 20);
  EXPECT_EQ(d.minute_refunds, 20);
  EXPECT_EQ(d.ys_time, 120);
  EXPECT_EQ(d.ys_month, "5;6;8;9;10;11;12");
  EXPECT_TRUE(d.auto_down);
  EXPECT_TRUE(d.no_down_trade);
  EXPECT_EQ(d.quiet_to_hour, 6);

  s.brindle.Minute = 0;
  s.brindle.MinuteRefunds = 3;
  s.server.TaoBaoDownMinRefunds = 0;
  s.server.YSTime = 5000;
  s.brindle.HourFinish = 22;
  s.brindle.AutoFinish = true;
  d = SchedulerSettingsFrom(s);
  EXPECT_EQ(d.minute, 15);  // TaoBaoDownMin, the spinner's lower bound
  EXPECT_EQ(d.minute_refunds, 3);
  EXPECT_EQ(d.ys_time, 500);
  EXPECT_EQ(d.quiet_from_hour, 22);
  EXPECT_TRUE(d.auto_finish);
}

// Values the window hands over keep to the keys' ranges as the file's do; the interval lower
// bounds never let an interval fall below one minute.
TEST(SchedulerSettingsTest, OutOfRangeValuesFromTheWindow) {
  struct Case {
    int minute, down_min, hour_from, hour_to, ys_time;
    int want_minute, want_from, want_to, want_ys_time;
  };
  const Case cases[] = {
      {0, 0, -3, 30, 10, 1, 0, 24, 30},
      {-5, -5, 0, 6, 501, 1, 0, 6, 500},
      {40, 15, 24, 24, 30, 40, 24, 24, 30},
      {10, 25, 5, 5, 500, 25, 5, 5, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minute << "/" << c.down_min << " hours " << c.hour_from
                                      << "-" << c.hour_to << " ys " << c.ys_time);
    Settings s;
    s.brindle.Minute = c.minute;
    s.server.TaoBaoDownMin = c.down_min;
    s.brindle.HourFinish = c.hour_from;
    s.brindle.MinuteFinish = c.hour_to;
    s.server.YSTime = c.ys_time;
    const SchedulerSettings d = SchedulerSettingsFrom(s);
    EXPECT_EQ(d.minute, c.want_minute);
    EXPECT_EQ(d.quiet_from_hour, c.want_from);
    EXPECT_EQ(d.quiet_to_hour, c.want_to);
    EXPECT_EQ(d.ys_time, c.want_ys_time);
  }
}

}  // namespace
}  // namespace ob
