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

}  // namespace
}  // namespace ob
