// The rating download on a fake relay and a fresh embedded database.
#include <gtest/gtest.h>

#include <set>

#include "api/json_read.h"
#include "core/text.h"
#include "extras/trade_rates.h"
#include "shell/routine_table.h"
#include "tests/support/fakes.h"

namespace ob::extras {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

const char* kRelayKey = "RelayKey-0123456789abcdef";

api::Json Rate(int i, const api::Json& change = api::Json::object()) {
  const std::string tid = std::to_string(4101000000000000000ULL + i * 100);
  api::Json r = {{"tid", tid},
                 {"oid", std::to_string(4101000000000000001ULL + i * 100)},
                 {"role", "buyer"},
                 {"nick", "~nick~" + std::to_string(i) + "~~"},
                 {"result", "good"},
                 {"created", "2026-03-05 10:00:00"},
                 {"rated_nick", "~shop~" + std::to_string(i) + "~~"},
                 {"item_title", "保温杯 'O'Neil'"},
                 {"item_price", "10.50"},
                 {"content", "宝贝很好"},
                 {"reply", ""},
                 {"num_iid", 600000000001},
                 {"valid_score", true}};
  for (auto it = change.begin(); it != change.end(); ++it) {
    if (it.value().is_null()) {
      r.erase(it.key());
    } else {
      r[it.key()] = it.value();
    }
  }
  return r;
}

class RatingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ShopRecord shop;
    shop.AppKey = "12345678";
    shop.AppSecret = "secret-secret-secret";
    shop.SessionKey = "session-session-session";
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "7";
    shop.ShopSource = "天猫";
    ctx_.SetShop(shop);
  }

  std::optional<std::string> Answer(const RelayRequest& r) {
    if (r.state == "taobaodec") {
      auto rec = api::ParseJson(r.record);
      const std::string tid = api::ReadJsonText((*rec)[0], "tid");
      if (undecipherable_.count(tid)) return std::nullopt;
      if (decryption_answer_) return *decryption_answer_;
      return api::Json::array({{{"tid", tid},
                                {"buyer_nick", "买家" + tid.substr(tid.size() - 3)},
                                {"receiver_name", "旗舰店"}}})
          .dump();
    }
    if (r.method() == "tmall.traderate.feeds.get") {
      const std::string oid = r.Item("child_trade_id");
      if (feed_error_) {
        return R"({"error_response":{"code":11,"msg":"Insufficient isv permissions"}})";
      }
      if (oid == rates_.at(0)["oid"].get<std::string>()) {
        return R"({"tmall_traderate_feeds_get_response":{"tmall_rate_info":{)"
               R"("append_content":"追评：'好'","append_time":"2026-03-06 09:00:00"}}})";
      }
      return R"({"tmall_traderate_feeds_get_response":{"tmall_rate_info":{}}})";
    }
    if (r.method() == "taobao.traderates.get") {
      const size_t no = std::stoul(r.Item("page_no")), size = std::stoul(r.Item("page_size"));
      api::Json page = api::Json::array();
      for (size_t i = (no - 1) * size; i < no * size && i < rates_.size(); ++i)
        page.push_back(rates_[i]);
      api::Json body = {{"total_results", rates_.size()}};
      if (!page.empty()) body["trade_rates"] = {{"trade_rate", page}};
      return api::Json{{"traderates_get_response", body}}.dump();
    }
    return std::nullopt;
  }

  void Run() {
    DownloadTradeRates(ctx_, kit::Window{*ParseDateTime("2026-03-04 12:00:00"),
                                         *ParseDateTime("2026-03-05 12:00:00")});
  }
  db::ResultSet Rows(const std::string& q) { return edb_.Rows(q); }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 12, 0, 0})};
  FakeRelay relay_{kRelayKey, [this](const RelayRequest& r) { return Answer(r); }};
  DownloadContext ctx_{edb_.db(), relay_, log_, waiter_, clock_, kRelayKey};
  std::vector<api::Json> rates_;
  std::set<std::string> undecipherable_;
  bool feed_error_ = false;
  std::optional<std::string> decryption_answer_;
};

TEST_F(RatingTest, NewRatingsAreStagedWithTheirOwnNicksAndTheAppendedComment) {
  rates_ = {Rate(1), Rate(2, {{"valid_score", "false"}, {"created", nullptr}}), Rate(3)};
  // The relay cannot decipher the second rating: it keeps what the platform sent, never the
  // first rating's nicks.
  undecipherable_ = {rates_[1]["tid"].get<std::string>()};
  Run();
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  auto rows = Rows(
      "SELECT oid, nick, rated_nick, valid_score, created, item_price, num_iid, item_title, "
      "append_content, append_time, shopno FROM sTaoBao_TradeRate ORDER BY oid");
  ASSERT_EQ(rows.rows.size(), 3u);
  EXPECT_EQ(rows.rows[0][1].AsText(), "买家100");
  EXPECT_EQ(rows.rows[0][2].AsText(), "旗舰店");
  EXPECT_EQ(rows.rows[0][3].AsInteger(), 1);
  EXPECT_EQ(rows.rows[0][5].AsText(), "10.5");
  EXPECT_EQ(rows.rows[0][6].AsText(), "600000000001");
  EXPECT_EQ(rows.rows[0][7].AsText(), "保温杯 'O'Neil'");
  EXPECT_EQ(rows.rows[0][8].AsText(), "追评：'好'");
  EXPECT_EQ(rows.rows[0][9].AsText(), "2026-03-06 09:00:00");
  EXPECT_EQ(rows.rows[0][10].AsInteger(), 7);
  EXPECT_EQ(rows.rows[1][1].AsText(), "~nick~2~~");
  EXPECT_EQ(rows.rows[1][2].AsText(), "~shop~2~~");
  EXPECT_EQ(rows.rows[1][3].AsInteger(), 0);
  EXPECT_TRUE(rows.rows[1][4].IsNull());
  EXPECT_TRUE(rows.rows[1][8].IsNull());
  EXPECT_TRUE(rows.rows[1][9].IsNull());
  EXPECT_EQ(rows.rows[2][1].AsText(), "买家300");
  // Each new rating asks for the decryption and the feed once.
  EXPECT_EQ(relay_.Of("tmall.traderate.feeds.get").size(), 3u);
}

// However the nicks' decryption brings nothing usable, the rating keeps the nicks as sent and
// one line says so: the exchange's own when nothing came back, else one naming the shop and the
// sub-order, without promising a retry (a staged rating is not sent again).
TEST_F(RatingTest, ANickDecryptionThatBringsNothingUsableLeavesOneLine) {
  db::ShopRecord shop = ctx_.shop();
  shop.ShopName = "天猫七店";
  ctx_.SetShop(shop);
  rates_ = {Rate(1)};
  const std::string tid = rates_[0]["tid"].get<std::string>();
  const std::string oid = rates_[0]["oid"].get<std::string>();
  const std::string unread =
      "：【天猫七店】" + oid + " 买家信息解密失败（解密回答无法读取），保持加密";
  struct Case {
    const char* name;
    bool request_fails;
    std::string answer;
    std::string line;  // the failure line without its time stamp; a prefix when it names a call
  };
  const Case cases[] = {
      {"request failed", true, "", "：【天猫七店】请求没有收到可用的回答"},
      {"answer not JSON", false, R"([{"tid":")" + tid + R"(","buyer_nick":"买)", unread},
      {"another trade's answer", false,
       R"([{"tid":"4101000000000000999","buyer_nick":"买家","receiver_name":"店"}])", unread},
      {"the platform's error", false,
       R"({"error_response":{"code":15,"msg":"Remote service error"}})", unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sTaoBao_TradeRate"), "");
    log_.ClearProgress();
    undecipherable_.clear();
    if (c.request_fails) undecipherable_.insert(tid);
    decryption_answer_ = c.answer;
    Run();
    auto rows = Rows("SELECT nick, rated_nick FROM sTaoBao_TradeRate");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][0].AsText(), "~nick~1~~");
    EXPECT_EQ(rows.rows[0][1].AsText(), "~shop~1~~");
    const std::vector<std::string> failures = test::FailureLines(log_);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(c.request_fails ? StartsWith(failures[0], c.line) : failures[0] == c.line)
        << failures[0];
  }
}

TEST_F(RatingTest, AStagedRatingOnlyGetsItsContentRefreshed) {
  rates_ = {Rate(1)};
  Run();
  relay_.requests.clear();
  rates_ = {Rate(1, {{"content", "改评：一般 'x'"}, {"reply", "谢谢"}, {"nick", "other"}})};
  Run();
  auto rows = Rows("SELECT content, reply, nick FROM sTaoBao_TradeRate");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0].AsText(), "改评：一般 'x'");
  EXPECT_EQ(rows.rows[0][1].AsText(), "");
  EXPECT_EQ(rows.rows[0][2].AsText(), "买家100");
  // No decryption and no feed for a rating staged before.
  EXPECT_EQ(relay_.requests.size(), 1u);
}

TEST_F(RatingTest, AFeedErrorIsLoggedAndLeavesTheCommentUnset) {
  rates_ = {Rate(1)};
  feed_error_ = true;
  Run();
  EXPECT_TRUE(Rows("SELECT append_content FROM sTaoBao_TradeRate").rows.at(0).at(0).IsNull());
  EXPECT_TRUE(Contains(log_.AllText(), "Insufficient isv permissions"));
}

TEST_F(RatingTest, PagesOnTheTradeCounterThroughTheRoutineTable) {
  for (int i = 0; i < 50; ++i) rates_.push_back(Rate(i));
  ctx_.page.set_size(25);
  const Routine* routine = ProductRoutines().Find("DownloadTradeRates");
  ASSERT_TRUE(routine != nullptr && routine->built());
  EXPECT_EQ(routine->command(), "trade-rates");
  RoutineRequest request;
  request.window =
      kit::Window{*ParseDateTime("2026-03-04 12:00:00"), *ParseDateTime("2026-03-05 12:00:00")};
  routine->run(ctx_, request);
  // 50 = 2 × 25: no third page, the counter back at 1.
  const auto lists = relay_.Of("taobao.traderates.get");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1].Item("page_no"), "2");
  EXPECT_EQ(lists[0].Item("start_date"), "2026-03-04 12:00:00");
  EXPECT_EQ(lists[0].Item("rate_type"), "get");
  EXPECT_EQ(lists[0].Item("role"), "buyer");
  EXPECT_EQ(lists[0].Item("fields"), kRateFields);
  EXPECT_EQ(ctx_.page.number(), 1);
  EXPECT_EQ(edb_.Count("sTaoBao_TradeRate"), 50);
}

}  // namespace
}  // namespace ob::extras
