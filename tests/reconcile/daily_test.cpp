// The daily reconciliation: when it is due, and a day of one Tmall shop against the simulator
// with two trades the staging lacks.
#include "reconcile/daily.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/shop_registry.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

namespace ob::reconcile {
namespace {

namespace tw = taobao::testing;

// The text must be a valid time, because the parse result is dereferenced unchecked.
ChinaTime At(const char* text) { return *ParseDateTime(text); }

// last_done names the day that was reconciled, not the day of the run. On 03-06 a last_done of
// 03-05 means nothing is left to do, while on 03-07 the same value makes 03-06 due. Seven o'clock
// itself counts as late enough, and the step back crosses a month's end.
TEST(ReconcileDaily, DueOnceADayForThePreviousDayFromSevenOutsideTheQuietHours) {
  struct Case {
    bool enabled;
    bool quiet;
    const char* now;
    const char* last_done;
    const char* day;  // nullptr: not due
  };
  const Case cases[] = {
      {true, false, "2026-03-06 07:00:00", "", "2026-03-05"},
      {true, false, "2026-03-06 06:59:59", "", nullptr},
      {true, false, "2026-03-06 18:00:00", "2026-03-05", nullptr},  // done today already
      {true, false, "2026-03-07 07:30:00", "2026-03-05", "2026-03-06"},
      {true, true, "2026-03-06 08:00:00", "", nullptr},
      {false, false, "2026-03-06 08:00:00", "", nullptr},
      {true, false, "2026-03-01 09:00:00", "", "2026-02-28"},
  };
  for (const Case& c : cases) {
    const auto day = DailyDue(c.enabled, c.quiet, At(c.now), c.last_done);
    if (c.day == nullptr) {
      EXPECT_FALSE(day.has_value()) << c.now;
      continue;
    }
    ASSERT_TRUE(day.has_value()) << c.now;
    // The window takes in both ends, from midnight to the last second of the day.
    EXPECT_EQ(day->FromText(), std::string(c.day) + " 00:00:00");
    EXPECT_EQ(day->ToText(), std::string(c.day) + " 23:59:59");
  }
}

TEST(ReconcileDaily, ADayWithTwoTradesMissingLeavesASummaryAndTheirNumbersOnTheErrorPane) {
  // The Qt HTTP client further down needs an application object, so this comes first.
  test::EnsureQtApp();
  test::TempDir temp("ob-reconcile-daily");
  // The world has to be written before the simulator starts, which is given this directory and the
  // relay key file in it. The frozen clock keeps the trades' times fixed however long the test
  // takes.
  tw::WriteSimWorld(temp.path(), 30);
  test::SimProcess sim({"--data", temp.path(), "--relay-key-file", temp.path() + "/relay.key",
                        "--clock", tw::kSimClock, "--frozen-clock"});

  test::EmbeddedDb edb;
  // The shop's secrets and its token are stored with this key, and the registry is given the same
  // one to read them.
  const std::string key = "test-storage-key-0123456789abcdef";
  db::NewShop shop;
  shop.ShopNo = tw::kSimShopNo;
  shop.ShopName = "天猫旗舰店";
  shop.AppKey = tw::kSimAppKey;
  shop.AppSecret = tw::kSimAppSecret;
  shop.SessionUrl = sim.BaseUrl() + "/relay";
  shop.ShopSource = db::PlatformSource::kTmall;
  ASSERT_EQ(edb.db().ExecBatch(db::InsertShopStatement(shop, key)), "");
  ASSERT_EQ(edb.db().ExecBatch(db::SaveTokenStatement(tw::kSimShopNo, tw::kSimSessionKey, key, {})),
            "");
  std::string batch;
  for (int i = 0; i < 30; ++i) {
    // Trades 3 and 17 are the two missing ones, which leaves 28 of 30 staged.
    if (i == 3 || i == 17) continue;
    // Trade 0 is dated 95 minutes before the simulator's clock and trade 29 is dated 66 minutes
    // before it, so later trades are newer.
    batch += "INSERT INTO sTaoBao_Trades(shopno, tid, status, modified) VALUES (101, '" +
             std::to_string(tw::SimTid(i)) + "', 'WAIT_SELLER_SEND_GOODS', '" +
             tw::SimMinutesBefore(95 - i) + "')\r";
  }
  ASSERT_EQ(edb.db().ExecBatch(batch), "");

  MemoryActivityLog log;
  SleepWaiter waiter(0);
  SystemClock clock;
  transport::QtHttpClient http;
  DownloadContext ctx(edb.db(), http, log, waiter, clock, tw::kSimRelayKey);
  DownloadOptions options;
  // A scale of nought takes the pauses out of the download, as the waiter's own nought does.
  options.wait_scale = 0;
  ctx.ApplyOptions(options);
  db::ShopRegistry registry(edb.db(), Result<std::string>::Ok(key));
  const auto shops = registry.OpenShops();
  ASSERT_TRUE(shops.has_value());

  // Five past seven on 03-06, with nothing done yet, gives 03-05 as the day to reconcile.
  const auto day = DailyDue(true, false, At("2026-03-06 07:05:00"), "");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(RunDailyReconcile(ctx, registry, *shops, *day), 1);
  // Both missing trades share a single error line, joined by a comma in the order of their times.
  ASSERT_EQ(log.errors().size(), 1u) << log.AllText();
  const std::string line = log.errors()[0];
  EXPECT_TRUE(Contains(line, "2026-03-05订单缺失2条：" + std::to_string(tw::SimTid(3)) + "," +
                                 std::to_string(tw::SimTid(17))))
      << line;
  int summaries = 0;
  for (const std::string& p : log.progress()) {
    if (Contains(p, "：对账【天猫旗舰店】2026-03-05 00:00:00至2026-03-05 23:59:59")) ++summaries;
  }
  // The shop gets one summary for each kind of list, and the refunds get theirs although only
  // orders are missing.
  EXPECT_EQ(summaries, 2) << "orders and refunds" << log.AllText();
  EXPECT_TRUE(Contains(log.AllText(), "平台30条 已暂存28条 缺失2条")) << log.AllText();
}

}  // namespace
}  // namespace ob::reconcile
