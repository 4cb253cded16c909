#include "taobao/trades_download.h"

#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "taobao/full_info.h"
#include "tests/support/fakes.h"

namespace ob::taobao {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RecordingDatabase;
using test::RecordingRisk;
using test::RelayRequest;

const char* kRelayKey = "RelayKey-0123456789abcdef";
const char* kAppSecret = "AppSecret-5f1e2d3c4b5a69788796a5b4";
const char* kSessionKey = "6100a1b2c3d4e5f60718293a4b5c6d7e8f90SessionKey";

std::string Tid(int i) {
  std::string n = std::to_string(i);
  return "3000000000" + std::string(9 - n.size(), '0') + n;  // 19 digits
}

std::string Cipher(const std::string& plain) { return "~" + plain + "~1~~"; }
std::string Plain(const std::string& text) {
  if (text.size() > 5 && text[0] == '~') return text.substr(1, text.size() - 5);
  return text;
}

api::Json ListTrade(int i) {
  return {
      {"tid", std::stoll(Tid(i))},
      {"title", "商品" + std::to_string(i)},
      {"status", "WAIT_SELLER_SEND_GOODS"},
      {"payment", "10.00"},
      {"receiver_name", Cipher("收件人" + std::to_string(i))},
      {"receiver_state", "浙江省"},
      {"orders",
       {{"order", {{{"oid", std::stoll(Tid(i)) + 500000000}, {"title", "商品"}, {"num", 1}}}}}}};
}

// A small platform: the list pages, the full records and the decryption service. A script
// may answer first (time-outs, errors).
class TradesDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(db(), relay_, log_, waiter_, clock_, kRelayKey);
    db::ShopRecord shop;
    shop.AppKey = "12345678";
    shop.AppSecret = kAppSecret;
    shop.SessionKey = kSessionKey;
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "7";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.page_size = 40;
    ctx_->ApplyOptions(options);
    ctx_->risk = &risk_;
  }

  virtual db::Database& db() { return edb_.db(); }

  std::optional<std::string> Answer(const RelayRequest& r) {
    if (script_) {
      if (auto a = script_(r)) return a;
    }
    if (r.method() == "taobao.trades.sold.increment.get") {
      int no = std::stoi(r.params.at("page_no"));
      int size = std::stoi(r.params.at("page_size"));
      api::Json list = api::Json::array();
      for (int i = (no - 1) * size; i < no * size && i < static_cast<int>(trades_.size()); ++i)
        list.push_back(trades_[i]);
      api::Json response = {{"total_results", trades_.size()}};
      if (!list.empty()) response["trades"] = {{"trade", list}};
      return api::Json({{"trades_sold_increment_get_response", response}}).dump();
    }
    if (r.method() == "taobao.trade.fullinfo.get") {
      const std::string tid = r.params.at("tid");
      api::Json trade = {{"tid", std::stoll(tid)},
                         {"receiver_name", Cipher("收件人")},
                         {"receiver_state", "浙江省"},
                         {"receiver_city", "杭州市"},
                         {"buyer_message", "留言"}};
      if (full_info_edit_) full_info_edit_(tid, trade);
      return api::Json({{"trade_fullinfo_get_response", {{"trade", trade}}}}).dump();
    }
    if (r.state == "taobaodec") {
      // The record travels in the code page the relay reads.
      std::string text = IsValidUtf8(r.record) ? r.record : GbkToUtf8(r.record).value_or("");
      api::Json record = api::Json::parse(text)[0];
      for (auto& [k, v] : record.items())
        if (k != "tid") v = Plain(v.get<std::string>());
      return api::Json::array({record}).dump();
    }
    return std::nullopt;
  }

  void Run() {
    DownloadTaobaoTrades(*ctx_, kDefaultTradeStatus, {2026, 3, 4, 10, 0, 0},
                         {2026, 3, 5, 10, 0, 0});
  }

  int CountLines(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const auto& l : lines) n += Contains(l, part) ? 1 : 0;
    return n;
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::vector<api::Json> trades_;
  FakeRelay::Handler script_;
  std::function<void(const std::string&, api::Json&)> full_info_edit_;
  FakeRelay relay_{kRelayKey, [this](const RelayRequest& r) { return Answer(r); }};
  RecordingRisk risk_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(TradesDownloadTest, PagesThroughAndSetsThePageBackToOne) {
  for (int i = 0; i < 95; ++i) trades_.push_back(ListTrade(i));
  Run();

  auto lists = relay_.Of("taobao.trades.sold.increment.get");
  ASSERT_EQ(lists.size(), 3u);
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(lists[p].params.at("page_no"), std::to_string(p + 1));
    EXPECT_EQ(lists[p].params.at("page_size"), "40");
    EXPECT_EQ(lists[p].params.at("start_modified"), "2026-03-04 10:00:00");
    EXPECT_EQ(lists[p].params.at("end_modified"), "2026-03-05 10:00:00");
    EXPECT_EQ(lists[p].params.at("status"), "WAIT_SELLER_SEND_GOODS");
    EXPECT_EQ(lists[p].params.at("fields"), kIncrementFields);
  }
  EXPECT_EQ(log_.status_history(),
            (std::vector<std::string>{"当前40条/共95条", "当前80条/共95条", "当前95条/共95条"}));
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(waiter_.count(), 2);
  EXPECT_EQ(waiter_.total(), std::chrono::milliseconds(8000));
  EXPECT_EQ(CountLines(log_.progress(), "OK！"), 3);
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 95);
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), 95);
  // Decrypted by the full-info refresh, and the tid kept to the last digit.
  auto rows = edb_.Rows(
      "SELECT receiver_name, receiver_city, buyer_message FROM sTaoBao_Trades "
      "WHERE tid ='" +
      Tid(94) + "'");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0].AsText(), "收件人");
  EXPECT_EQ(rows.rows[0][1].AsText(), "杭州市");
  EXPECT_EQ(rows.rows[0][2].AsText(), "留言");
}

TEST_F(TradesDownloadTest, NoTradesShowsZeroOfZeroAndWritesNothing) {
  Run();
  EXPECT_EQ(log_.status(), "当前0条/共0条");
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 0);
  EXPECT_TRUE(risk_.calls.empty());
  EXPECT_EQ(ctx_->page.number(), 1);
}

TEST_F(TradesDownloadTest, SecondRunStagesNothingTwiceAndRefreshesOnlyIncompleteRows) {
  for (int i = 0; i < 12; ++i) trades_.push_back(ListTrade(i));
  // Three trades get no province from the full record; the list does not carry one either.
  for (int i : {2, 5, 9}) trades_[i]["receiver_state"] = "";
  full_info_edit_ = [](const std::string& tid, api::Json& t) {
    for (int i : {2, 5, 9})
      if (tid == Tid(i)) t["receiver_state"] = "";
  };
  Run();
  ASSERT_EQ(edb_.Count("sTaoBao_Trades"), 12);

  full_info_edit_ = nullptr;  // the platform knows the province now
  log_.ClearProgress();
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 12);
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), 12);
  EXPECT_EQ(CountLines(log_.progress(), "正在下载！"), 0);
  EXPECT_EQ(CountLines(log_.progress(), "已经下载！"), 12);
  EXPECT_EQ(CountLines(log_.progress(), "OK！"), 1);
  EXPECT_EQ(edb_.Count("sTaoBao_Trades WHERE receiver_state ='浙江省'"), 12);
}

TEST_F(TradesDownloadTest, TimeOutAnswersRepeatThePageAtMostTimeoutRetriesTimes) {
  trades_.push_back(ListTrade(1));
  const std::string timeout =
      R"({"error_response":{"code":15,"msg":"Remote service error","sub_code":"isp.remote-service-timeout","sub_msg":"API调用服务超时"}})";
  struct Case {
    int timeouts;  // answers before the real one (-1: never stops)
    int retries;
    int error_lines;
    bool staged;
  };
  for (const Case c : {Case{2, 5, 2, true}, Case{-1, 3, 3, false}, Case{1, 0, 0, false}}) {
    SCOPED_TRACE(c.timeouts);
    edb_.db().ExecBatch("DELETE FROM sTaoBao_Trades");
    edb_.db().ExecBatch("DELETE FROM sTaoBao_Order");
    log_.ClearProgress();
    relay_.requests.clear();
    int left = c.timeouts;
    script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
      if (r.method() != "taobao.trades.sold.increment.get" || left == 0) return std::nullopt;
      if (left > 0) --left;
      return timeout;
    };
    auto options = ctx_->options;
    options.timeout_retries = c.retries;
    RecordingWaiter waiter;
    DownloadContext ctx(edb_.db(), relay_, log_, waiter, clock_, kRelayKey);
    ctx.SetShop(ctx_->shop());
    ctx.ApplyOptions(options);
    const size_t errors_before = log_.errors().size();
    DownloadTaobaoTrades(ctx, kDefaultTradeStatus, {2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0});
    auto errors = log_.errors();
    EXPECT_EQ(static_cast<int>(errors.size() - errors_before), c.error_lines);
    for (size_t i = errors_before; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i], "2026-03-05 10:00:00：" + timeout);
    }
    EXPECT_EQ(waiter.count(), c.error_lines);
    EXPECT_EQ(waiter.total(), std::chrono::milliseconds(10000) * c.error_lines);
    EXPECT_EQ(edb_.Count("sTaoBao_Trades") == 1, c.staged);
    EXPECT_EQ(relay_.Of("taobao.trades.sold.increment.get").size(),
              static_cast<size_t>(c.error_lines + 1));
    if (!c.staged) {
      EXPECT_EQ(log_.progress().back(), timeout);
    }
  }
}

class ExpiryMarkTest : public TradesDownloadTest {};

TEST_F(ExpiryMarkTest, OnlyThePlatformsErrorAnswerMarksTheShop) {
  struct Case {
    const char* name;
    std::string answer;
    bool marked;
  };
  const std::string with_note =
      R"({"trades_sold_increment_get_response":{"total_results":1,"trades":{"trade":[{"tid":1,"title":"invalid-sessionkey 买家留言","receiver_state":"x"}]}}})";
  const Case cases[] = {
      {"expired token",
       R"({"error_response":{"code":27,"msg":"Invalid session","sub_code":"invalid-sessionkey","sub_msg":"SessionKey已过期"}})",
       true},
      {"sign in msg", R"({"error_response":{"code":27,"msg":"invalid-sessionkey"}})", true},
      {"not JSON", "<html>invalid-sessionkey</html>", true},
      {"buyer text in a good answer", with_note, false},
      {"other error", R"({"error_response":{"code":7,"msg":"App Call Limited"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edb_.db().ExecBatch("DELETE FROM sTaoBao_Shop");
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, SessionKey, "
                                  "taobao_user_id, IsDownTrade) VALUES (7, 'shop', 'ABCDEF', "
                                  "'u1', 1)"),
              "");
    script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
      if (r.method() == "taobao.trades.sold.increment.get") return c.answer;
      return std::nullopt;
    };
    Run();
    auto rows = edb_.Rows("SELECT SessionKey, taobao_user_id FROM sTaoBao_Shop WHERE ShopNo =7");
    ASSERT_EQ(rows.rows.size(), 1u);
    if (c.marked) {
      EXPECT_EQ(rows.rows[0][0].AsText(), "");
      EXPECT_EQ(rows.rows[0][1].AsText(), "是否过期？请重新授权！");
    } else {
      EXPECT_EQ(rows.rows[0][0].AsText(), "ABCDEF");
      EXPECT_EQ(rows.rows[0][1].AsText(), "u1");
    }
  }
}

TEST(ErrorAnswerHasTest, LooksOnlyAtTheErrorObjectOfJsonAnswers) {
  EXPECT_TRUE(ErrorAnswerHas(R"({"error_response":{"sub_msg":"API调用服务超时"}})", kTimeoutSign));
  EXPECT_TRUE(ErrorAnswerHas("API调用服务超时 (gateway)", kTimeoutSign));
  EXPECT_FALSE(ErrorAnswerHas(
      R"({"trades_sold_increment_get_response":{"trades":{"trade":[{"title":"API调用服务超时"}]}}})",
      kTimeoutSign));
  EXPECT_FALSE(ErrorAnswerHas(R"({"error_response":"invalid-sessionkey"})", kExpirySign));
}

TEST_F(TradesDownloadTest, ATradeListedTwiceOnAPageIsStagedOnce) {
  trades_ = {ListTrade(1), ListTrade(2), ListTrade(1)};
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 2);
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), 2);
  EXPECT_EQ(CountLines(log_.progress(), "OK！"), 1);
  EXPECT_EQ(CountLines(log_.progress(), Tid(1) + "已经下载！"), 1);
  EXPECT_EQ(relay_.Of("taobao.trade.fullinfo.get").size(), 2u);
  ASSERT_EQ(risk_.calls.size(), 1u);
  EXPECT_EQ(risk_.calls[0].subject, Tid(2) + ";" + Tid(1) + ";");
}

TEST_F(TradesDownloadTest, ReportListNewestFirstWithIsIncLogOnAndOff) {
  for (bool inc_log : {true, false}) {
    SCOPED_TRACE(inc_log);
    edb_.db().ExecBatch("DELETE FROM sTaoBao_Trades");
    edb_.db().ExecBatch("DELETE FROM sTaoBao_Order");
    risk_.calls.clear();
    // B is staged already; A and C are new.
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Trades(shopno, tid, receiver_state, "
                                  "receiver_name) VALUES (7, '" +
                                  Tid(2) + "', 'x', 'y')"),
              "");
    trades_ = {ListTrade(1), ListTrade(2), ListTrade(3)};
    auto options = ctx_->options;
    options.is_inc_log = inc_log;
    ctx_->ApplyOptions(options);
    Run();
    ASSERT_EQ(risk_.calls.size(), 1u);
    EXPECT_EQ(risk_.calls[0].kind, "order");
    EXPECT_EQ(risk_.calls[0].text, "下载订单");
    EXPECT_EQ(risk_.calls[0].shop_no, "7");
    EXPECT_EQ(risk_.calls[0].subject,
              inc_log ? Tid(3) + ";" + Tid(1) + ";" : Tid(3) + ";" + Tid(2) + ";" + Tid(1) + ";");
  }
}

TEST_F(TradesDownloadTest, AFailingBatchRollsThePageBack) {
  for (int i = 0; i < 50; ++i) trades_.push_back(ListTrade(i));
  // A sub-order of a trade of page 2 is already in the table: the unique key stops the batch.
  const std::string oid = std::to_string(std::stoll(Tid(45)) + 500000000);
  ASSERT_EQ(
      edb_.db().ExecBatch("INSERT INTO sTaoBao_Order(tradeKey, oid) VALUES ('x', '" + oid + "')"),
      "");
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 40);  // page 1 only
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), 41);
  auto progress = log_.progress();
  EXPECT_EQ(CountLines(progress, "OK！"), 1);
  EXPECT_EQ(CountLines(progress, "Fail！"), 1);
  auto errors = log_.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(StartsWith(errors[0], "\\rINSERT INTO sTaoBao_Trades"));  // one log line
  EXPECT_TRUE(Contains(errors[0], oid));
  EXPECT_TRUE(Contains(errors[1], "Fail：")) << errors[1];
  EXPECT_EQ(ctx_->page.number(), 1);
}

// Existing trades, seen through the batch the page would run.
class ExistingTradeTest : public TradesDownloadTest {
 protected:
  db::Database& db() override { return recording_; }
  RecordingDatabase recording_;
};

TEST_F(ExistingTradeTest, RefreshAndFullInfoOnlyWhereReceiverDataIsMissing) {
  trades_ = {ListTrade(1), ListTrade(2)};
  trades_[0]["receiver_state"] = "";  // the list lacks it too: only the full record has it
  auto row = [](const char* state, const char* name) {
    return db::QueryResult({db::Value::Text("t"), db::Value::Text(state), db::Value::Text(name),
                            db::Value::Integer(1)});
  };
  recording_.answers = {{"where tid ='" + Tid(1) + "'", row("", "张三")},
                        {"where tid ='" + Tid(2) + "'", row("浙江省", "李四")}};
  auto options = ctx_->options;
  options.store_encrypted = true;
  ctx_->ApplyOptions(options);
  Run();
  ASSERT_EQ(recording_.batches.size(), 1u);
  const std::string& batch = recording_.batches[0];
  EXPECT_TRUE(Contains(batch, " UPDATE sTaoBao_Trades SET title =N'商品1'"));
  EXPECT_FALSE(Contains(batch, " UPDATE sTaoBao_Trades SET title =N'商品2'"));
  // Trade 2 is complete on both sides and kept encrypted: no full-info request for it.
  auto full = relay_.Of("taobao.trade.fullinfo.get");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].params.at("tid"), Tid(1));
  // Both enter the correction of the edition "甲型".
  EXPECT_TRUE(Contains(batch, " UPDATE dTaoBaoPdtOdr SET"));
  EXPECT_TRUE(Contains(batch, "WHERE K.tid IN ('" + Tid(1) + "','" + Tid(2) + "')"));
  EXPECT_FALSE(Contains(batch, "INSERT INTO sTaoBao_Trades"));
}

TEST_F(ExistingTradeTest, APageOfNewTradesHasNoCorrection) {
  trades_ = {ListTrade(1)};
  Run();
  ASSERT_EQ(recording_.batches.size(), 1u);
  EXPECT_FALSE(Contains(recording_.batches[0], "dTaoBaoPdtOdr"));
  EXPECT_TRUE(StartsWith(recording_.batches[0], "\rINSERT INTO sTaoBao_Trades"));
}

}  // namespace
}  // namespace ob::taobao
