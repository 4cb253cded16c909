// The finished/closed trade sync, the closed-trade download and the presale download against a
// scripted relay and a fresh embedded database.
#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "taobao/closed_trades.h"
#include "taobao/presale.h"
#include "taobao/trade_status_sync.h"
#include "tests/support/fakes.h"

namespace ob::taobao {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RecordingRisk;
using test::RelayRequest;

const char* kRelayKey = "RelayKey-0123456789abcdef";

std::string Tid(int i) { return std::to_string(4200000000000000000LL + i); }
std::string Oid(int i) { return std::to_string(4200000000000000000LL + i * 10 + 1); }

// A list page cut from `trades` by page_no / page_size, under `member`.
std::string ListAnswer(const RelayRequest& r, const std::vector<api::Json>& trades,
                       const char* member, int64_t total = -1) {
  const int no = std::stoi(r.params.at("page_no"));
  const int size = std::stoi(r.params.at("page_size"));
  api::Json list = api::Json::array();
  for (int i = (no - 1) * size; i < no * size && i < static_cast<int>(trades.size()); ++i)
    list.push_back(trades[i]);
  api::Json body = {{"total_results", total >= 0 ? total : static_cast<int64_t>(trades.size())}};
  if (!list.empty()) body["trades"] = {{"trade", list}};
  return api::Json({{member, body}}).dump();
}

class TradeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, kRelayKey);
    db::ShopRecord shop;
    shop.AppKey = "12345678";
    shop.AppSecret = "AppSecret-5f1e2d3c4b5a69788796a5b4";
    shop.SessionKey = "6100a1b2c3d4e5f60718293a4b5c6d7e8f90SessionKey";
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "7";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.page_size = 40;
    options.store_encrypted = true;
    ctx_->ApplyOptions(options);
    ctx_->risk = &risk_;
  }

  std::optional<std::string> Answer(const RelayRequest& r) {
    if (script_) {
      if (auto a = script_(r)) return a;
    }
    const std::string m = r.method();
    if (m == "taobao.trades.sold.increment.get")
      return ListAnswer(r, trades_, "trades_sold_increment_get_response");
    if (m == "taobao.trades.sold.get") return ListAnswer(r, trades_, "trades_sold_get_response");
    if (m == "taobao.trade.fullinfo.get") {
      api::Json trade = {{"tid", std::stoll(r.params.at("tid"))},
                         {"buyer_message", "尽快发货"},
                         {"seller_memo", "备注"}};
      return api::Json({{"trade_fullinfo_get_response", {{"trade", trade}}}}).dump();
    }
    return std::nullopt;
  }

  void Stage(int i, const std::string& status, const std::string& end_time) {
    const std::string end = end_time.empty() ? "NULL" : "'" + end_time + "'";
    ASSERT_EQ(
        edb_.db().ExecBatch("INSERT INTO sTaoBao_Trades(shopno, tid, status, end_time, "
                            "modified) VALUES (7, '" +
                            Tid(i) + "', '" + status + "', " + end + ", '2026-03-01 08:00:00')"),
        "");
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Order(tradeKey, oid, status, end_time) "
                                  "VALUES ('" +
                                  Tid(i) + "', '" + Oid(i) + "', '" + status + "', " + end + ")"),
              "");
  }

  static api::Json SyncTrade(int i, const std::string& status, const std::string& end_time) {
    return {
        {"tid", std::stoll(Tid(i))},
        {"status", status},
        {"end_time", end_time},
        {"modified", end_time},
        {"orders",
         {{"order", {{{"oid", std::stoll(Oid(i))}, {"status", status}, {"end_time", end_time}}}}}}};
  }

  int Lines(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const auto& l : lines) n += Contains(l, part) ? 1 : 0;
    return n;
  }

  const ChinaTime from_{2026, 3, 4, 10, 0, 0};
  const ChinaTime to_{2026, 3, 5, 10, 0, 0};
  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::vector<api::Json> trades_;
  FakeRelay::Handler script_;
  FakeRelay relay_{kRelayKey, [this](const RelayRequest& r) { return Answer(r); }};
  RecordingRisk risk_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(TradeSyncTest, SyncUpdatesOnlyStagedTradesWhoseStatusOrEndTimeDiffers) {
  Stage(1, "WAIT_BUYER_CONFIRM_GOODS", "");           // finished now
  Stage(2, "TRADE_FINISHED", "2026-03-05 09:00:00");  // unchanged
  Stage(3, "WAIT_SELLER_SEND_GOODS", "");             // closed now
  trades_ = {SyncTrade(1, "TRADE_FINISHED", "2026-03-05 09:30:00"),
             SyncTrade(2, "TRADE_FINISHED", "2026-03-05 09:00:00"),
             SyncTrade(9, "TRADE_FINISHED", "2026-03-05 09:10:00"),  // never staged
             SyncTrade(1, "TRADE_FINISHED", "2026-03-05 09:30:00"),  // listed twice
             SyncTrade(3, "TRADE_CLOSED", "2026-03-05 09:40:00")};
  SyncTaobaoTradeStatus(*ctx_, kTradeFinished, from_, to_);

  auto list = relay_.Of("taobao.trades.sold.increment.get");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Item("status"), "TRADE_FINISHED");
  EXPECT_EQ(list[0].Item("fields"), kStatusSyncFields);
  EXPECT_EQ(list[0].Item("start_modified"), "2026-03-04 10:00:00");
  EXPECT_EQ(list[0].Item("end_modified"), "2026-03-05 10:00:00");

  auto rows = edb_.Rows(
      "SELECT t.tid, t.status, t.end_time, t.modified, o.status, o.end_time FROM sTaoBao_Trades t "
      "JOIN sTaoBao_Order o ON o.tradeKey = t.tid ORDER BY t.tid");
  ASSERT_EQ(rows.rows.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"TRADE_FINISHED", "2026-03-05 09:30:00", "2026-03-05 09:30:00"},
      {"TRADE_FINISHED", "2026-03-05 09:00:00", "2026-03-01 08:00:00"},  // modified untouched
      {"TRADE_CLOSED", "2026-03-05 09:40:00", "2026-03-05 09:40:00"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows.rows[i][1].AsText(), want[i][0]);
    EXPECT_TRUE(StartsWith(rows.rows[i][2].AsText(), want[i][1])) << rows.rows[i][2].AsText();
    EXPECT_TRUE(StartsWith(rows.rows[i][3].AsText(), want[i][2])) << rows.rows[i][3].AsText();
    EXPECT_EQ(rows.rows[i][4].AsText(), want[i][0]);
    EXPECT_TRUE(StartsWith(rows.rows[i][5].AsText(), want[i][1]));
  }
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 3) << "an unstaged trade is not inserted";
  EXPECT_EQ(Lines(log_.progress(), "-交易完成"), 4);
  EXPECT_EQ(Lines(log_.progress(), "OK！"), 1);
  ASSERT_EQ(risk_.calls.size(), 1u);
  EXPECT_EQ(risk_.calls[0].text, "同步交易成功订单");
  EXPECT_EQ(risk_.calls[0].subject, Tid(3) + ";" + Tid(9) + ";" + Tid(2) + ";" + Tid(1) + ";");
}

TEST_F(TradeSyncTest, SyncTimeOutsRepeatTheSamePageBoundedWithTheirWaitAndErrorLine) {
  trades_ = {SyncTrade(1, "TRADE_FINISHED", "2026-03-05 09:30:00")};
  Stage(1, "WAIT_BUYER_CONFIRM_GOODS", "");
  const std::string timeout =
      R"({"error_response":{"code":15,"msg":"Remote service error","sub_msg":"API调用服务超时"}})";
  struct Case {
    int timeouts;  // -1: never ends
    int retries;
    int repeats;
    bool synced;
  };
  for (const Case c : {Case{2, 5, 2, true}, Case{-1, 3, 3, false}}) {
    SCOPED_TRACE(c.timeouts);
    relay_.requests.clear();
    edb_.db().ExecBatch("UPDATE sTaoBao_Trades SET status = 'WAIT_BUYER_CONFIRM_GOODS'");
    int left = c.timeouts;
    script_ = [&](const RelayRequest&) -> std::optional<std::string> {
      if (left == 0) return std::nullopt;
      if (left > 0) --left;
      return timeout;
    };
    RecordingWaiter waiter;
    DownloadContext ctx(edb_.db(), relay_, log_, waiter, clock_, kRelayKey);
    ctx.SetShop(ctx_->shop());
    auto options = ctx_->options;
    options.timeout_retries = c.retries;
    ctx.ApplyOptions(options);
    const size_t errors_before = log_.errors().size();
    SyncTaobaoTradeStatus(ctx, kTradeFinished, from_, to_);
    EXPECT_EQ(relay_.requests.size(), static_cast<size_t>(c.repeats + 1));
    EXPECT_EQ(log_.errors().size() - errors_before, static_cast<size_t>(c.repeats));
    EXPECT_EQ(waiter.total(), std::chrono::milliseconds(5000) * c.repeats);
    for (const auto& r : relay_.requests) EXPECT_EQ(r.Item("page_no"), "1");
    EXPECT_EQ(edb_.Count("sTaoBao_Trades WHERE status = 'TRADE_FINISHED'"), c.synced ? 1 : 0);
  }
}

TEST_F(TradeSyncTest, ClosedTradesInsertedThenRefreshedOnlyWhenReceiverDataIsMissing) {
  auto trade = [](int i, const std::string& name) {
    return api::Json{{"tid", std::stoll(Tid(i))},
                     {"title", "商品"},
                     {"status", "TRADE_CLOSED"},
                     {"payment", "12.50"},
                     {"receiver_state", "浙江省"},
                     {"receiver_name", name},
                     {"alipay_id", 2088000000000001LL},
                     {"created", "2026-03-04 12:00:00"},
                     {"orders",
                      {{"order",
                        {{{"oid", std::stoll(Oid(i))},
                          {"title", "商品"},
                          {"num", 2},
                          {"num_iid", 600000000001LL}}}}}}};
  };
  trades_ = {trade(1, "~abc~1~~"), trade(2, "~def~1~~"), trade(1, "~abc~1~~")};
  DownloadTaobaoClosedTrades(*ctx_, "ALL_CLOSED", from_, to_);
  auto sent = relay_.Of("taobao.trades.sold.get");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Item("status"), "ALL_CLOSED");
  EXPECT_EQ(sent[0].Item("start_created"), "2026-03-04 10:00:00");
  EXPECT_EQ(sent[0].Item("fields"), kClosedTradeFields);
  EXPECT_EQ(edb_.Count("sTaoBao_TradesClose"), 2);
  EXPECT_EQ(edb_.Count("sTaoBao_OrderClose"), 2);
  EXPECT_EQ(edb_.Count("sTaoBao_TradesClose WHERE shopno = 7 AND alipay_id = 2088000000000001"), 2);

  // Trade 2 lost its receiver name; the platform now shows trade 1 with another status.
  ASSERT_EQ(edb_.db().ExecBatch("UPDATE sTaoBao_TradesClose SET receiver_name = '' WHERE tid = '" +
                                Tid(2) + "'"),
            "");
  trades_ = {trade(1, "~abc~1~~"), trade(2, "~xyz~1~~")};
  trades_[0]["status"] = "TRADE_CLOSED_BY_TAOBAO";
  trades_[1]["status"] = "TRADE_CLOSED_BY_TAOBAO";
  log_.ClearProgress();
  DownloadTaobaoClosedTrades(*ctx_, "ALL_CLOSED", from_, to_);
  EXPECT_EQ(Lines(log_.progress(), "已经下载！"), 2);
  EXPECT_EQ(Lines(log_.progress(), "正在下载！"), 0);
  auto rows = edb_.Rows("SELECT tid, receiver_name, status FROM sTaoBao_TradesClose ORDER BY tid");
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0][1].AsText(), "~abc~1~~");
  EXPECT_EQ(rows.rows[1][1].AsText(), "~xyz~1~~") << "refreshed";
  EXPECT_EQ(rows.rows[0][2].AsText(), "TRADE_CLOSED");
  EXPECT_EQ(rows.rows[1][2].AsText(), "TRADE_CLOSED") << "the refresh keeps the stored status";
  EXPECT_EQ(edb_.Count("sTaoBao_OrderClose"), 2);
}

TEST_F(TradeSyncTest, PagingAsksPagesOneToThreeThenGoesBackToOne) {
  struct Case {
    const char* method;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"taobao.trades.sold.get",
       [&] { DownloadTaobaoClosedTrades(*ctx_, "ALL_CLOSED", from_, to_); }},
      {"taobao.trades.sold.increment.get",
       [&] { SyncTaobaoTradeStatus(*ctx_, kTradeClosed, from_, to_); }},
      {"taobao.trades.sold.increment.get", [&] { DownloadPresaleTrades(*ctx_, "", from_, to_); }},
  };
  for (int i = 0; i < 100; ++i) trades_.push_back({{"tid", std::stoll(Tid(i))}, {"status", "X"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    relay_.requests.clear();
    c.run();
    auto sent = relay_.Of(c.method);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t p = 0; p < 3; ++p) EXPECT_EQ(sent[p].Item("page_no"), std::to_string(p + 1));
    EXPECT_EQ(ctx_->page.number(), 1);
  }
}

TEST_F(TradeSyncTest, PresaleStagesOnlyDepositPaidTradesWithTheirSkus) {
  auto step = [](int i, const char* step_status, int skus) {
    api::Json orders = api::Json::array();
    for (int k = 0; k < skus; ++k)
      orders.push_back(
          {{"oid", std::stoll(Oid(i)) + k}, {"title", "预售"}, {"num", 1}, {"payment", "30.00"}});
    api::Json t = {{"tid", std::stoll(Tid(i))},         {"status", "WAIT_BUYER_PAY"},
                   {"step_trade_status", step_status},  {"step_paid_fee", "10.00"},
                   {"modified", "2026-03-05 09:00:00"}, {"o2o_shop_name", "门店"}};
    if (skus > 0) t["orders"] = {{"order", orders}};
    return t;
  };
  // An orphan left by an earlier booking that is gone.
  ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO dTaobao_bookingSku(sTid, oid) VALUES ('1', '2')"), "");
  trades_ = {step(1, "FRONT_PAID_FINAL_NOPAID", 2), step(2, "FRONT_NOPAID_FINAL_NOPAID", 1),
             step(3, "FRONT_PAID_FINAL_NOPAID", 0), step(4, "FRONT_PAID_FINAL_PAID", 1)};
  struct Case {
    bool erp_generation;
    bool exec_sent;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.erp_generation);
    test::RecordingDatabase recorded;
    DownloadContext ctx(recorded, relay_, log_, waiter_, clock_, kRelayKey);
    ctx.SetShop(ctx_->shop());
    auto options = ctx_->options;
    options.erp_generation = c.erp_generation;
    ctx.ApplyOptions(options);
    const int off_lines = Lines(log_.progress(), kBookingProcedureOffLine);
    DownloadPresaleTrades(ctx, kDefaultPresaleStatus, from_, to_);
    EXPECT_EQ(Lines(log_.progress(), kBookingProcedureOffLine) - off_lines, c.exec_sent ? 0 : 1);
    ASSERT_EQ(recorded.batches.size(), 1u);
    EXPECT_TRUE(StartsWith(recorded.batches[0], std::string("\r") + kOrphanSkuDelete));
    EXPECT_EQ(Contains(recorded.batches[0], "EXEC AdjustTaoBaoBookingSKUtoDtl 'BRINDLE'"),
              c.exec_sent);
  }

  // On the embedded database the batch runs without the procedure.
  DownloadPresaleTrades(*ctx_, kDefaultPresaleStatus, from_, to_);
  auto sent = relay_.Of("taobao.trades.sold.increment.get").back();
  EXPECT_EQ(sent.Item("type"), "step");
  EXPECT_EQ(sent.Item("status"), "WAIT_BUYER_PAY");
  EXPECT_EQ(sent.Item("fields"), kPresaleFields);
  EXPECT_EQ(edb_.Count("dTaobao_booking"), 2);
  EXPECT_EQ(edb_.Count("dTaobao_booking WHERE tid IN ('" + Tid(1) + "','" + Tid(3) + "')"), 2);
  EXPECT_EQ(edb_.Count("dTaobao_bookingSku"), 2) << "trade 1's two SKUs; the orphan is gone";
  EXPECT_EQ(edb_.Count("dTaobao_bookingSku WHERE sTid = '" + Tid(1) + "'"), 2);
  auto rows = edb_.Rows(
      "SELECT creDpt, step_trade_status, Filed1, buyer_message, seller_memo "
      "FROM dTaobao_booking WHERE tid = '" +
      Tid(1) + "'");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0].AsInteger(), 7);
  EXPECT_EQ(rows.rows[0][1].AsText(), "FRONT_PAID_FINAL_NOPAID");
  EXPECT_EQ(rows.rows[0][2].AsText(), "门店");
  EXPECT_EQ(rows.rows[0][3].AsText(), "尽快发货");
  EXPECT_EQ(rows.rows[0][4].AsText(), "备注");

  // A page without a deposit-paid trade: no statement, no report, no batch.
  trades_ = {step(2, "FRONT_NOPAID_FINAL_NOPAID", 1)};
  risk_.calls.clear();
  test::RecordingDatabase quiet;
  DownloadContext ctx(quiet, relay_, log_, waiter_, clock_, kRelayKey);
  ctx.SetShop(ctx_->shop());
  ctx.risk = &risk_;
  DownloadPresaleTrades(ctx, kDefaultPresaleStatus, from_, to_);
  EXPECT_TRUE(quiet.batches.empty());
  EXPECT_TRUE(risk_.calls.empty());
}

}  // namespace
}  // namespace ob::taobao
