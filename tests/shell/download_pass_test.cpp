#include "shell/download_pass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "shell/routine_table.h"
#include "taobao/routines.h"
#include "tests/support/fakes.h"

namespace ob {
namespace {

using db::PlatformSource;
using test::EmbeddedDb;
using test::FakeRelay;

constexpr const char* kStorageKey = "storage-key-for-pass-tests";
constexpr const char* kRelayKey = "relay-key-0001";

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += Contains(l, part);
  return n;
}

// What a fake routine saw when it was called.
struct Seen {
  std::string routine, shop_no, app_secret, session_key;
  int page_at_start = 0;
  bool store_encrypted = false;
};

class PassTest : public ::testing::Test {
 protected:
  PassTest()
      : clock_(FromChinaTime(ChinaTime{2026, 5, 12, 10, 0, 0})),
        relay_(kRelayKey, [](const auto&) { return std::optional<std::string>(); }),
        ctx_(db_.db(), relay_, log_, waiter_, clock_, kRelayKey),
        registry_(db_.db(), Result<std::string>::Ok(kStorageKey)) {}

  void AddShop(int64_t no, const std::string& name, PlatformSource source,
               const std::string& session_key) {
    db::NewShop shop;
    shop.ShopNo = no;
    shop.ShopName = name;
    shop.AppKey = "app" + std::to_string(no);
    shop.AppSecret = "secret-of-" + std::to_string(no);
    shop.SessionUrl = "http://127.0.0.1:9/relay";
    shop.ShopSource = source;
    ASSERT_EQ(db_.db().ExecBatch(db::InsertShopStatement(shop, kStorageKey)), "");
    if (!session_key.empty()) {
      ASSERT_EQ(db_.db().ExecBatch(db::SaveTokenStatement(no, session_key, kStorageKey, {})), "");
    }
  }
  void Exec(const std::string& sql) { ASSERT_EQ(db_.db().ExecBatch(sql), "") << sql; }

  // A routine that records the shop it was handed and calls Invoke `calls` times, spoiling
  // the page counter inside each call.
  PassRoutine Recorder(const std::string& name, int calls = 1) {
    return [this, name, calls](PassCall& call) {
      for (int i = 0; i < calls; ++i) {
        call.Invoke([&] {
          const auto& shop = call.ctx().shop();
          seen_.push_back({name, shop.ShopNo, shop.AppSecret, shop.SessionKey,
                           call.ctx().page.number(), call.ctx().options.store_encrypted});
          call.ctx().page.set_number(7);
        });
      }
    };
  }

  PassOutcome Run(PassKind kind, const DispatchTable& table, PassSwitches switches = {},
                  std::function<bool()> stop = {}) {
    DownloadPass pass(kind, ctx_, registry_, table, switches, std::move(stop));
    return pass.Run();
  }

  EmbeddedDb db_;
  FakeClock clock_;
  FakeRelay relay_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  DownloadContext ctx_;
  db::ShopRegistry registry_;
  std::vector<Seen> seen_;
};

// Every routine of the product's table, none built, so what a pass does about a routine that is
// still missing does not depend on which platforms are built by now.
DispatchTable NothingBuilt() {
  RoutineTable t;
  for (const Routine& r : ProductRoutines().all()) t.Plan(r.name, r.platforms);
  return DispatchTableFrom(t);
}

TEST_F(PassTest, OrderPassDispatchesByPlatformWithEachShopsOwnCredentials) {
  AddShop(1, "天猫一店", PlatformSource::kTmall, "session-1");
  AddShop(2, "未授权店", PlatformSource::kTmall, "");
  AddShop(3, "京东店", PlatformSource::kJd, "session-3");
  AddShop(4, "淘宝店", PlatformSource::kTaobao, "session-4");
  AddShop(5, "一号店", PlatformSource::kYhd, "session-5");
  DispatchTable table = NothingBuilt();
  table.order[PlatformSource::kTmall].run = Recorder("tmall");
  table.order[PlatformSource::kTaobao].run = Recorder("taobao");

  PassOutcome out = Run(PassKind::kOrder, table);

  EXPECT_EQ(out.error, "");
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].routine, "tmall");
  EXPECT_EQ(seen_[0].shop_no, "1");
  EXPECT_EQ(seen_[0].app_secret, "secret-of-1");
  EXPECT_EQ(seen_[0].session_key, "session-1");
  EXPECT_EQ(seen_[1].routine, "taobao");
  EXPECT_EQ(seen_[1].session_key, "session-4");

  const auto lines = log_.progress();
  // The JD entry exists in the schedule but its routine does not yet: exactly one line.
  EXPECT_EQ(CountContaining(lines, "暂不支持"), 1);
  EXPECT_EQ(CountContaining(lines, "【京东店】京东平台的订单下载暂不支持，已跳过"), 1);
  // 1号店 has no order entry at all: its per-shop line, nothing else.
  EXPECT_EQ(CountContaining(lines, "：正在定时下载【一号店】店铺订单..."), 1);
  // A shop without a SessionKey is passed over, and the pass says so.
  EXPECT_EQ(CountContaining(lines, "【未授权店】没有授权（SessionKey为空），跳过该店铺"), 1);
  EXPECT_EQ(waiter_.count(), 4);  // 500 ms before each authorised shop
  EXPECT_EQ(waiter_.total(), std::chrono::milliseconds(2000));
  // The embedded database has no ERP procedures: generation is off by default, one line.
  EXPECT_EQ(CountContaining(lines, kErpGenerationOffLine), 1);
}

TEST_F(PassTest, UndecipherableCredentialSkipsThatShopAndThePassGoesOn) {
  AddShop(1, "坏密钥店", PlatformSource::kTmall, "session-1");
  AddShop(2, "坏令牌店", PlatformSource::kTmall, "session-2");
  AddShop(3, "好店", PlatformSource::kTmall, "session-3");
  Exec("UPDATE sTaoBao_Shop SET AppSecret ='0400000011' WHERE ShopNo ='1'");  // not whole blocks
  Exec("UPDATE sTaoBao_Shop SET SessionKey ='not hex at all' WHERE ShopNo ='2'");
  DispatchTable table;
  table.order[PlatformSource::kTmall] = {"tmall", Recorder("tmall")};

  PassOutcome out = Run(PassKind::kOrder, table);

  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.shops_skipped, 2);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].shop_no, "3");
  EXPECT_EQ(seen_[0].session_key, "session-3");
  const auto lines = log_.progress();
  EXPECT_EQ(CountContaining(lines, "【坏密钥店】的授权信息无法解密，跳过该店铺"), 1);
  EXPECT_EQ(CountContaining(lines, "【坏令牌店】的授权信息无法解密，跳过该店铺"), 1);
  EXPECT_EQ(CountContaining(lines, "正在定时下载【坏密钥店】"), 0);
  // The lines name the column, never a value.
  EXPECT_FALSE(Contains(log_.AllText(), "not hex at all"));
}

TEST_F(PassTest, PageCounterIsOneAtEveryRoutineCall) {
  AddShop(1, "甲", PlatformSource::kTmall, "s1");
  AddShop(2, "乙", PlatformSource::kTmall, "s2");
  DispatchTable table;
  table.order[PlatformSource::kTmall] = {"tmall", Recorder("tmall", 3)};

  Run(PassKind::kOrder, table);

  ASSERT_EQ(seen_.size(), 6u);
  for (const Seen& s : seen_) EXPECT_EQ(s.page_at_start, 1) << s.shop_no;
  EXPECT_EQ(ctx_.page.number(), 1);
}

TEST_F(PassTest, ErpGenerationFollowsTheSettingPerPassForm) {
  AddShop(1, "甲", PlatformSource::kTmall, "s1");
  struct Case {
    PassKind kind;
    bool enabled;
    const char* begin_word;  // nullptr: no generation at all
  };
  const Case cases[] = {
      {PassKind::kOrder, true, "-生成订单-Begin！"},
      {PassKind::kRefund, true, "-RefundsOrder-Begin！"},
      {PassKind::kTradeSuccess, true, "-TradeSucces-Begin！"},
      {PassKind::kPresale, true, nullptr},
      {PassKind::kOrder, false, nullptr},
  };
  for (const Case& c : cases) {
    log_.ClearProgress();
    ctx_.options.erp_generation = c.enabled;
    Run(c.kind, DispatchTable{});
    const auto lines = log_.progress();
    SCOPED_TRACE(std::string(PassName(c.kind)) + (c.enabled ? " on" : " off"));
    if (c.begin_word) {
      EXPECT_EQ(CountContaining(lines, c.begin_word), 1);
      EXPECT_EQ(CountContaining(lines, kErpGenerationOffLine), 0);
    } else {
      EXPECT_EQ(CountContaining(lines, "Begin！"), 0);
      EXPECT_EQ(CountContaining(lines, kErpGenerationOffLine),
                c.kind == PassKind::kPresale ? 0 : 1);
    }
  }
}

TEST_F(PassTest, PerShopLinesOfEachPass) {
  AddShop(1, "天猫店", PlatformSource::kTmall, "s1");
  AddShop(2, "京东店", PlatformSource::kJd, "s2");
  DispatchTable table = NothingBuilt();
  PassSwitches on{true, true, true, true, true};

  Run(PassKind::kRefund, table, on);
  Run(PassKind::kTradeSuccess, table, on);
  Run(PassKind::kPresale, table, on);
  const auto lines = log_.progress();
  EXPECT_EQ(CountContaining(lines, "：正在定时下载【天猫店】淘宝店铺【买家申请退款】..."), 1);
  EXPECT_EQ(CountContaining(lines, "：正在定时下载【京东店】京东店铺【买家申请退款】..."), 1);
  EXPECT_EQ(CountContaining(lines, "：正在下载【天猫店】交易成功订单..."), 1);
  EXPECT_EQ(CountContaining(lines, "：正在下载【京东店】交易成功订单..."), 1);
  // Ratings and presale orders are Taobao/Tmall work only.
  EXPECT_EQ(CountContaining(lines, "：正在定时下载【天猫店】评价订单..."), 1);
  EXPECT_EQ(CountContaining(lines, "【京东店】评价订单"), 0);
  EXPECT_EQ(CountContaining(lines, "：正在定时下载【天猫店】预售订单..."), 1);
  EXPECT_EQ(CountContaining(lines, "【京东店】预售订单"), 0);
  // Each missing routine says so once per call: refunds 2, trade success 2, rating 1,
  // presale 1.
  EXPECT_EQ(CountContaining(lines, "暂不支持"), 6);

  // Switched off, a pass does no shop work at all.
  log_.ClearProgress();
  Run(PassKind::kRefund, table, PassSwitches{true, false, false, false, false});
  EXPECT_EQ(CountContaining(log_.progress(), "正在"), 0);
}

TEST_F(PassTest, TaobaoTradeSuccessErrorIsLoggedAndThePassGoesOn) {
  AddShop(1, "甲", PlatformSource::kTmall, "s1");
  AddShop(2, "乙", PlatformSource::kTmall, "s2");
  DispatchTable table;
  int calls = 0;
  table.trade_success[PlatformSource::kTmall] = {"sync", [&](PassCall&) {
                                                   ++calls;
                                                   throw std::runtime_error("platform said no");
                                                 }};
  PassOutcome out =
      Run(PassKind::kTradeSuccess, table, PassSwitches{true, false, true, false, true});
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(CountContaining(log_.progress(), "platform said no"), 2);

  // Elsewhere an error ends the pass and is handed back to be shown.
  table.order[PlatformSource::kTmall] = {
      "order", [&](PassCall&) { throw std::runtime_error("服务器忙，请稍候再试"); }};
  ctx_.options.erp_generation = true;
  log_.ClearProgress();
  out = Run(PassKind::kOrder, table);
  EXPECT_EQ(out.error, "服务器忙，请稍候再试");
  EXPECT_EQ(out.shops_worked, 1);
  EXPECT_EQ(CountContaining(log_.progress(), "Begin！"), 0);
}

TEST_F(PassTest, StoreEncryptedIsReadForOrderAndPresalePasses) {
  AddShop(1, "甲", PlatformSource::kTmall, "s1");
  std::string pieces;
  for (int i = 1; i <= 34; ++i) pieces += "x|";
  Exec("INSERT INTO cCtrSplr(Name, CtryName, comMode) VALUES('公司', '" + pieces + "1|y', 120)");
  DispatchTable table;
  table.order[PlatformSource::kTmall] = {"o", Recorder("o")};
  table.presale[PlatformSource::kTmall] = {"p", Recorder("p")};
  table.refund[PlatformSource::kTmall] = {"r", Recorder("r")};

  Run(PassKind::kOrder, table);
  Run(PassKind::kPresale, table);
  ctx_.options.store_encrypted = false;
  Run(PassKind::kRefund, table, PassSwitches{true, true, false, false, true});
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_TRUE(seen_[0].store_encrypted);
  EXPECT_TRUE(seen_[1].store_encrypted);
  EXPECT_FALSE(seen_[2].store_encrypted);  // the refund pass does not read it
}

TEST_F(PassTest, StockWalkAfterTheOrderPassForSyncedTmallShops) {
  AddShop(1, "同步店", PlatformSource::kTmall, "s1");
  AddShop(2, "不同步店", PlatformSource::kTmall, "s2");
  AddShop(3, "淘宝店", PlatformSource::kTaobao, "s3");
  Exec("UPDATE sTaoBao_Shop SET IsSyncStore =1 WHERE ShopNo IN (1, 3)");
  DispatchTable table;
  std::vector<std::string> synced;
  table.stock_sync = [&](PassCall& call) { synced.push_back(call.ctx().shop().ShopNo); };

  Run(PassKind::kOrder, table);
  EXPECT_EQ(synced, std::vector<std::string>{"1"});
  EXPECT_EQ(CountContaining(log_.progress(), "：正在同步后台天猫库存数【同步店】..."), 1);

  synced.clear();
  Run(PassKind::kOrder, table, PassSwitches{false, false, false, false, false});
  EXPECT_TRUE(synced.empty());
}

TEST_F(PassTest, StopEndsThePassBetweenShopsOrAtTheNextWait) {
  AddShop(1, "甲", PlatformSource::kTmall, "s1");
  AddShop(2, "乙", PlatformSource::kTmall, "s2");
  DispatchTable table;
  table.order[PlatformSource::kTmall] = {"o", Recorder("o")};
  ctx_.options.erp_generation = true;

  bool stop = false;
  table.order[PlatformSource::kTmall].run = [&](PassCall& call) {
    Recorder("o")(call);
    stop = true;  // asked while the first shop is worked on
  };
  PassOutcome out = Run(PassKind::kOrder, table, {}, [&] { return stop; });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(CountContaining(log_.progress(), "Begin！"), 0);  // generation waits for next time

  // A wait that finds the stop raises PassStopped through the routine.
  seen_.clear();
  table.order[PlatformSource::kTmall].run = [&](PassCall&) { throw PassStopped{}; };
  out = Run(PassKind::kOrder, table);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.shops_worked, 1);
}

TEST_F(PassTest, DefaultTaobaoEntryDownloadsTheShopsTradesThroughTheRelay) {
  std::vector<std::map<std::string, std::string>> calls;
  FakeRelay relay(kRelayKey, [&](const test::RelayRequest& r) {
    calls.push_back(r.params);
    return std::optional<std::string>(
        R"({"trades_sold_increment_get_response":{"total_results":0}})");
  });
  DownloadContext ctx(db_.db(), relay, log_, waiter_, clock_, kRelayKey);
  ctx.options.inc_hour = 60;
  AddShop(1, "甲", PlatformSource::kTmall, "session-1");
  AddShop(2, "乙", PlatformSource::kTaobao, "session-2");
  RoutineTable taobao_only;
  taobao::AddTaobaoRoutines(taobao_only);
  DispatchTable table = DispatchTableFrom(taobao_only);
  DownloadPass pass(PassKind::kOrder, ctx, registry_, table, PassSwitches{});
  EXPECT_EQ(pass.Run().error, "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["method"], "taobao.trades.sold.increment.get");
  EXPECT_EQ(calls[0]["status"], "WAIT_SELLER_SEND_GOODS");
  EXPECT_EQ(calls[0]["session"], "session-1");
  EXPECT_EQ(calls[1]["session"], "session-2");
  EXPECT_EQ(calls[0]["start_modified"], "2026-05-12 09:00:00");
  EXPECT_EQ(calls[0]["end_modified"], "2026-05-12 10:00:00");
  EXPECT_EQ(calls[0]["page_no"], "1");
}

}  // namespace
}  // namespace ob
