// The manual history download: range checks, slices, per-platform dispatch through a routine
// table, skipped shops, the generation and a stop after a whole page.
#include "taobao/history_download.h"

#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "taobao/routines.h"
#include "tests/support/fakes.h"

namespace ob::taobao {
namespace {

using db::PlatformSource;
using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

const char* kRelayKey = "RelayKey-0123456789abcdef";
const char* kStorageKey = "StorageKey-history-0123456789";

ChinaTime At(const char* text) { return *ParseDateTime(text); }

TEST(HistoryRangeTest, MonthLimitsAndTheExactWarnings) {
  struct Case {
    HistoryKind kind;
    const char* from;
    const char* to;
    std::string warning;
  };
  const Case cases[] = {
      {HistoryKind::kOrders, "2024-01-01 00:00:00", "2024-02-15 00:00:00", ""},    // 45 days
      {HistoryKind::kFinished, "2024-01-01 00:00:00", "2024-03-01 20:59:59", ""},  // < 60.875 d
      {HistoryKind::kOrders, "2024-01-01 00:00:00", "2024-03-02 00:00:00",
       "从2024-01-01 00:00:00至2024-03-02 00:00:00不在一个月内，查询的时间范围必须是一个月内！"},
      {HistoryKind::kClosed, "2024-01-01 00:00:00", "2024-03-02 00:00:00", ""},
      {HistoryKind::kClosed, "2024-01-01 00:00:00", "2024-05-02 00:00:00",
       "从2024-01-01 00:00:00至2024-05-02 00:00:00不在3个月内，查询的时间范围必须是3个月内！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    EXPECT_EQ(RangeWarning(c.kind, kit::Window{At(c.from), At(c.to)}), c.warning);
  }
}

TEST(HistorySlicesTest, CeilingOfThePeriodTheLastCutBackToTheEnd) {
  struct Case {
    const char* to;
    int64_t minutes;
    std::vector<std::string> ends;
  };
  const Case cases[] = {
      {"2024-01-01 10:00:00", 300, {"2024-01-01 05:00:00", "2024-01-01 10:00:00"}},  // 600 min
      {"2024-01-01 00:30:00", 300, {"2024-01-01 00:30:00"}},
      {"2024-01-01 10:02:00",
       300,
       {"2024-01-01 05:00:00", "2024-01-01 10:00:00", "2024-01-01 10:02:00"}},  // 602 min
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto slices = HistorySlices(kit::Window{At("2024-01-01 00:00:00"), At(c.to)}, c.minutes);
    std::vector<std::string> ends;
    for (size_t i = 0; i < slices.size(); ++i) {
      ends.push_back(slices[i].ToText());
      EXPECT_EQ(slices[i].FromText(), i == 0 ? "2024-01-01 00:00:00" : slices[i - 1].ToText());
    }
    EXPECT_EQ(ends, c.ends);
  }
}

struct Seen {
  std::string routine, shop_no, session_key, status, from, to;
  int page_at_start;
};

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest()
      : ctx_(edb_.db(), relay_, log_, waiter_, clock_, kRelayKey),
        registry_(edb_.db(), Result<std::string>::Ok(kStorageKey)) {
    DownloadOptions options;
    options.page_size = 40;
    ctx_.ApplyOptions(options);
  }

  void AddShop(int64_t no, const std::string& name, PlatformSource source,
               const std::string& session_key) {
    db::NewShop shop;
    shop.ShopNo = no;
    shop.ShopName = name;
    shop.AppKey = "app" + std::to_string(no);
    shop.AppSecret = "secret-of-" + std::to_string(no);
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopSource = source;
    ASSERT_EQ(edb_.db().ExecBatch(db::InsertShopStatement(shop, kStorageKey)), "");
    if (!session_key.empty()) {
      ASSERT_EQ(edb_.db().ExecBatch(db::SaveTokenStatement(no, session_key, kStorageKey, {})), "");
    }
  }

  // A routine that records what it was handed and spoils the page counter, as a routine that
  // ends early on page 7 would.
  void Record(const std::string& name, std::vector<PlatformSource> platforms) {
    Routine r;
    r.name = name;
    r.platforms = std::move(platforms);
    r.run = [this, name](DownloadContext& ctx, const RoutineRequest& request) {
      seen_.push_back({name, ctx.shop().ShopNo, ctx.shop().SessionKey, request.status,
                       request.window.FromText(), request.window.ToText(), ctx.page.number()});
      ctx.page.set_number(7);
    };
    table_.Add(std::move(r));
  }

  HistoryOutcome Run(const HistoryRequest& request, HistoryControl* control = nullptr,
                     HistoryObserver* observer = nullptr) {
    auto shops = registry_.OpenShops();
    EXPECT_TRUE(shops.has_value());
    return RunHistoryDownload(ctx_, registry_, *shops, table_, request, control, observer);
  }

  int Lines(const std::string& part) {
    int n = 0;
    for (const auto& l : log_.progress()) n += Contains(l, part) ? 1 : 0;
    return n;
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2024, 1, 20, 10, 0, 0})};
  std::vector<api::Json> trades_;
  std::function<void(const RelayRequest&)> on_list_;
  FakeRelay relay_{kRelayKey, [this](const RelayRequest& r) -> std::optional<std::string> {
                     if (r.method() != "taobao.trades.sold.increment.get") return std::nullopt;
                     if (on_list_) on_list_(r);
                     const int no = std::stoi(r.Item("page_no"));
                     api::Json list = api::Json::array();
                     for (int i = (no - 1) * 40;
                          i < no * 40 && i < static_cast<int>(trades_.size()); ++i)
                       list.push_back(trades_[i]);
                     api::Json body = {{"total_results", trades_.size()}};
                     if (!list.empty()) body["trades"] = {{"trade", list}};
                     return api::Json({{"trades_sold_increment_get_response", body}}).dump();
                   }};
  DownloadContext ctx_;
  db::ShopRegistry registry_;
  RoutineTable table_;
  std::vector<Seen> seen_;
};

TEST_F(HistoryTest, OrdersAskForTheWholePeriodPerPlatformEachCallFromPageOne) {
  Record("DownloadTaobaoTrades", {PlatformSource::kTaobao, PlatformSource::kTmall});
  Record("DownloadPddTrades", {PlatformSource::kPinduoduo});
  Record("DownloadJdOrders", {PlatformSource::kJd});
  table_.Plan("DownloadSuningOrders", {PlatformSource::kSuning});
  AddShop(1, "天猫店", PlatformSource::kTmall, "tok-1");
  AddShop(2, "没授权", PlatformSource::kTaobao, "");
  AddShop(3, "拼多多店", PlatformSource::kPinduoduo, "tok-3");
  AddShop(4, "苏宁店", PlatformSource::kSuning, "tok-4");
  AddShop(5, "京东店", PlatformSource::kJd, "tok-5");
  // A SessionKey that cannot be deciphered: never replaced by the previous shop's.
  AddShop(6, "坏令牌", PlatformSource::kTaobao, "tok-6");
  ASSERT_EQ(
      edb_.db().ExecBatch("UPDATE sTaoBao_Shop SET SessionKey = 'not-enciphered' WHERE ShopNo = 6"),
      "");

  HistoryRequest request{
      HistoryKind::kOrders, {At("2024-01-01 00:00:00"), At("2024-01-01 10:02:00")}, 300, ""};
  const HistoryOutcome out = Run(request);
  EXPECT_EQ(out.end, HistoryEnd::kDone);
  EXPECT_EQ(out.shops_worked, 3);
  EXPECT_EQ(out.shops_skipped, 2);

  std::vector<std::string> got;
  for (const auto& s : seen_) {
    EXPECT_EQ(s.page_at_start, 1) << s.routine << " " << s.from;
    got.push_back(s.shop_no + " " + s.session_key + " " + s.status + " " + s.from + "~" + s.to);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 tok-1 WAIT_SELLER_SEND_GOODS 2024-01-01 00:00:00~2024-01-01 05:00:00",
                     "1 tok-1 WAIT_SELLER_SEND_GOODS 2024-01-01 05:00:00~2024-01-01 10:00:00",
                     "1 tok-1 WAIT_SELLER_SEND_GOODS 2024-01-01 10:00:00~2024-01-01 10:02:00",
                     "3 tok-3 1 2024-01-01 00:00:00~2024-01-01 05:00:00",
                     "3 tok-3 1 2024-01-01 05:00:00~2024-01-01 10:00:00",
                     "3 tok-3 1 2024-01-01 10:00:00~2024-01-01 10:02:00",
                     "3 tok-3 1 2024-01-01 10:02:00~2024-01-01 10:02:00",
                     "5 tok-5 WAIT_SELLER_STOCK_OUT,WAIT_GOODS_RECEIVE_CONFIRM "
                     "2024-01-01 00:00:00~2024-01-01 10:02:00"}));
  EXPECT_EQ(Lines("【没授权】没有授权"), 1);
  EXPECT_EQ(Lines("【坏令牌】的授权信息无法解密"), 1);
  EXPECT_EQ(Lines("【苏宁店】苏宁平台的下载订单(最多下载一个月)暂不支持"), 1);
  // A pause before each slice; the generation is off on the embedded database.
  EXPECT_EQ(waiter_.total(), std::chrono::milliseconds(400) * 7);
  EXPECT_EQ(Lines(kErpGenerationOffLine), 1);
}

TEST_F(HistoryTest, FinishedTradesOfTaobaoRunPerDayFinishedThenClosed) {
  Record("SyncTaobaoTradeStatus", {PlatformSource::kTaobao, PlatformSource::kTmall});
  AddShop(1, "淘宝店", PlatformSource::kTaobao, "tok-1");
  HistoryRequest request{
      HistoryKind::kFinished, {At("2024-01-01 08:00:00"), At("2024-01-02 20:00:00")}, 300, ""};
  Run(request);
  std::vector<std::string> got;
  for (const auto& s : seen_) got.push_back(s.status + " " + s.from + "~" + s.to);
  EXPECT_EQ(got,
            (std::vector<std::string>{"TRADE_FINISHED 2024-01-01 08:00:00~2024-01-02 08:00:00",
                                      "TRADE_CLOSED 2024-01-01 08:00:00~2024-01-02 08:00:00",
                                      "TRADE_FINISHED 2024-01-02 08:00:00~2024-01-02 20:00:00",
                                      "TRADE_CLOSED 2024-01-02 08:00:00~2024-01-02 20:00:00"}));
}

TEST_F(HistoryTest, LongSlicesAreCutToADayForTaobaoWithOneLine) {
  Record("DownloadTaobaoTrades", {PlatformSource::kTaobao, PlatformSource::kTmall});
  AddShop(1, "淘宝店", PlatformSource::kTaobao, "tok-1");
  AddShop(2, "天猫店", PlatformSource::kTmall, "tok-2");
  HistoryRequest request{
      HistoryKind::kOrders, {At("2024-01-01 00:00:00"), At("2024-01-03 12:00:00")}, 5000, ""};
  Run(request);
  ASSERT_EQ(seen_.size(), 6u);
  EXPECT_EQ(seen_[1].from, "2024-01-02 00:00:00");
  EXPECT_EQ(seen_[2].to, "2024-01-03 12:00:00");
  EXPECT_EQ(Lines("按1440分钟分段"), 1);
}

TEST_F(HistoryTest, AnOutOfRangePeriodRefusesBeforeAnyShopAndGeneratesNothing) {
  Record("DownloadTaobaoTrades", {PlatformSource::kTaobao, PlatformSource::kTmall});
  HistoryRequest request{
      HistoryKind::kOrders, {At("2024-01-01 00:00:00"), At("2024-03-02 00:00:00")}, 300, ""};
  // Without shops nothing is checked.
  EXPECT_EQ(Run(request).end, HistoryEnd::kDone);
  AddShop(1, "淘宝店", PlatformSource::kTaobao, "tok-1");
  log_.ClearProgress();
  const HistoryOutcome out = Run(request);
  EXPECT_EQ(out.end, HistoryEnd::kRefused);
  EXPECT_TRUE(Contains(out.warning, "不在一个月内"));
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(Lines(kErpGenerationOffLine), 0);
}

class Collect final : public HistoryObserver {
 public:
  void Progress(const HistoryProgress& p) override { seen.push_back(p); }
  std::vector<HistoryProgress> seen;
};

TEST_F(HistoryTest, AStopEndsAfterTheWholePageInHandWithoutGeneration) {
  taobao::AddTaobaoRoutines(table_);
  AddShop(1, "淘宝店", PlatformSource::kTaobao, "tok-1");
  AddShop(2, "天猫店", PlatformSource::kTmall, "tok-2");
  for (int i = 0; i < 130; ++i) {
    trades_.push_back({{"tid", 4300000000000000000LL + i},
                       {"status", "WAIT_SELLER_SEND_GOODS"},
                       {"receiver_state", "浙江省"},
                       {"receiver_name", "王"}});
  }
  HistoryControl control;
  // The user presses 停止 while page 2 of the first slice is on its way.
  on_list_ = [&](const RelayRequest& r) {
    if (r.Item("page_no") == "2") control.RequestStop();
  };
  auto options = ctx_.options;
  options.erp_generation = true;
  ctx_.ApplyOptions(options);
  Collect progress;
  HistoryRequest request{
      HistoryKind::kOrders, {At("2024-01-01 00:00:00"), At("2024-01-01 10:00:00")}, 300, ""};
  const HistoryOutcome out = Run(request, &control, &progress);
  EXPECT_EQ(out.end, HistoryEnd::kStopped);
  EXPECT_EQ(relay_.Of("taobao.trades.sold.increment.get").size(), 2u);
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 80) << "pages 1 and 2, whole";
  EXPECT_EQ(Lines(kHistoryStoppedLine), 1);
  EXPECT_EQ(Lines("-下载订单(最多下载一个月)-"), 0) << "no generation after a stop";
  EXPECT_EQ(out.total.staged_new, 80);
  ASSERT_FALSE(progress.seen.empty());
  const HistoryProgress& last = progress.seen.back();
  EXPECT_EQ(last.shops_total, 2);
  EXPECT_EQ(last.shop_name, "淘宝店");
  EXPECT_EQ(last.slice, 1);
  EXPECT_EQ(last.slices, 2);
  EXPECT_EQ(last.page, 3);
  EXPECT_EQ(last.records, 80);
}

}  // namespace
}  // namespace ob::taobao
