// The Pinduoduo order routines on a scripted relay and a fresh embedded database: what a page
// stages, what marks a token expired, and the windows the routines ask for.
#include "platforms/pdd_trades.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "download/waiter.h"
#include "tests/support/fakes.h"

namespace ob::platforms {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kRelayKey = "Pk3#vQ8!yT2n";

class ManualClock final : public Clock {
 public:
  TimePoint Now() const override { return FromChinaTime(*ParseDateTime("2026-03-05 12:00:00")); }
};

Json OrderObject(const std::string& sn, const std::string& remark) {
  return {{"order_sn", sn},
          {"goods_amount", "20.00"},
          {"order_status", 1},
          {"receiver_name", "enc-name-" + sn},
          {"receiver_phone", "enc-phone-" + sn},
          {"receiver_address", "enc-addr-" + sn},
          {"remark", remark},
          {"item_list", Json::array({{{"goods_name", "A"}, {"goods_id", 7}},
                                     {{"goods_name", "B"}, {"goods_id", 8}}})}};
}

class PddTradesTest : public ::testing::Test {
 protected:
  PddTradesTest() {
    ctx_.ApplyOptions(DownloadOptions{});
    db::ShopRecord shop;
    shop.AppKey = "client";
    shop.AppSecret = "secret-of-the-client";
    shop.SessionKey = "access-token-value";
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "301";
    shop.ShopName = "拼多多小店";
    ctx_.SetShop(shop);
    EXPECT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, SessionKey, "
                                  "ShopSource) VALUES (301, '拼多多小店', 'X', '拼多多')"),
              "");
  }

  // The decryption answer: each value decrypted by dropping "enc-"; the list answer scripted.
  std::optional<std::string> Answer(const test::RelayRequest& r) {
    if (r.method() == "pdd.open.decrypt.batch") {
      if (decryption_answer_) return *decryption_answer_;
      Json out = Json::array();
      for (const auto& e : Json::parse(r.Item("data_list"))) {
        const std::string cipher = e["encrypted_data"];
        Json d = {{"data_tag", e["data_tag"]},
                  {"encrypted_data", cipher},
                  {"decrypted_data", cipher.substr(4)}};
        // A phone element whose code cannot be read is skipped, not taken.
        if (StartsWith(cipher, "enc-phone")) {
          d["error_code"] = "n/a";
        } else {
          d["error_code"] = 0;
        }
        out.push_back(d);
      }
      return Json({{"open_decrypt_batch_response", {{"data_decrypt_list", out}}}}).dump();
    }
    lists_.push_back(r);
    return list_answer_(r);
  }

  kit::Window Window(const char* from, const char* to) {
    return kit::Window{*ParseDateTime(from), *ParseDateTime(to)};
  }

  std::function<std::string(const test::RelayRequest&)> list_answer_;
  std::vector<test::RelayRequest> lists_;
  // Replaces the decryption answer; nullopt inside: the request brings nothing.
  std::optional<std::optional<std::string>> decryption_answer_;
  test::FakeRelay relay_{kRelayKey, [this](const test::RelayRequest& r) { return Answer(r); }};
  test::EmbeddedDb edb_;
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  ManualClock clock_;
  DownloadContext ctx_{edb_.db(), relay_, log_, waiter_, clock_, kRelayKey};
};

TEST_F(PddTradesTest, AnOrderListedTwiceOnAPageIsStagedOnceAndThePageCommits) {
  list_answer_ = [](const test::RelayRequest&) {
    return Json({{"order_list_get_response",
                  {{"total_count", 3},
                   {"order_list", Json::array({OrderObject("A1", "O'Neil 的备注"),
                                               OrderObject("A1", "x"), OrderObject("A2", "")})}}}})
        .dump();
  };
  DownloadPddTrades(ctx_, kPddNewOrderStatus, Window("2026-03-05 00:00:00", "2026-03-05 12:00:00"));
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 2);
  EXPECT_EQ(edb_.Count("sYHD_Order"), 4);
  auto r = edb_.Rows(
                   "SELECT receiver_name, buyer_nick, receiver_address, receiver_mobile, "
                   "seller_memo, created FROM sYHD_Trades WHERE orderId ='A1'")
               .rows.at(0);
  EXPECT_EQ(r[0].AsText(), "name-A1");
  EXPECT_EQ(r[1].AsText(), "name-A1");
  EXPECT_EQ(r[2].AsText(), "addr-A1");
  EXPECT_EQ(r[3].AsText(), "enc-phone-A1");  // its element had no readable error_code
  EXPECT_EQ(r[4].AsText(), "x");             // the second sighting's status update
  EXPECT_TRUE(r[5].IsNull());                // no created_time: NULL, not 1900-01-01
  auto oids = edb_.Rows("SELECT oid FROM sYHD_Order WHERE orderId ='A1' ORDER BY oid").rows;
  ASSERT_EQ(oids.size(), 2u);
  EXPECT_EQ(oids[0][0].AsText(), "A1*1");
  EXPECT_EQ(oids[1][0].AsText(), "A1*2");
  // The window as the platform takes it, Unix seconds of China time.
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0].Item("start_confirm_at"), "1772640000");
  EXPECT_EQ(lists_[0].Item("end_confirm_at"), "1772683200");
  EXPECT_EQ(lists_[0].Item("refund_status"), "5");
}

// However the receivers' decryption brings nothing usable, the order is staged with the texts
// the platform sent and one line says so: the exchange's own, naming the call, when nothing came
// back, else one naming the shop and the order, without promising a retry (a staged order is not
// sent again).
TEST_F(PddTradesTest, ADecryptionThatBringsNothingUsableLeavesOneLine) {
  list_answer_ = [](const test::RelayRequest&) {
    return Json({{"order_list_get_response",
                  {{"total_count", 1}, {"order_list", Json::array({OrderObject("A1", "")})}}}})
        .dump();
  };
  const std::string unread = "：【拼多多小店】A1 买家信息解密失败（解密回答无法读取），保持加密";
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    std::string line;  // the failure line without its time stamp; a prefix when it names a call
  };
  const Case cases[] = {
      {"request failed", std::nullopt,
       "：【拼多多小店】pdd.open.decrypt.batch 请求没有收到可用的回答"},
      {"answer not JSON", R"({"open_decrypt_batch_response":{"data_decrypt_list":[{"err)", unread},
      {"another order's answer",
       Json({{"open_decrypt_batch_response",
              {{"data_decrypt_list", Json::array({{{"error_code", 0},
                                                   {"data_tag", "A2"},
                                                   {"encrypted_data", "enc-name-A1"},
                                                   {"decrypted_data", "name-A1"}}})}}}})
           .dump(),
       unread},
      {"the platform's error",
       R"({"error_response":{"error_code":70031,"error_msg":"调用过于频繁"}})", unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sYHD_Trades\rDELETE FROM sYHD_Order"), "");
    log_.ClearProgress();
    decryption_answer_ = c.answer;
    DownloadPddTrades(ctx_, kPddNewOrderStatus,
                      Window("2026-03-05 00:00:00", "2026-03-05 12:00:00"));
    auto rows = edb_.Rows("SELECT receiver_name, receiver_address FROM sYHD_Trades").rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].AsText(), "enc-name-A1");
    EXPECT_EQ(rows[0][1].AsText(), "enc-addr-A1");
    const std::vector<std::string> failures = test::FailureLines(log_);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(!c.answer ? StartsWith(failures[0], c.line) : failures[0] == c.line) << failures[0];
  }
}

TEST_F(PddTradesTest, OnlyThePlatformsErrorObjectMarksTheTokenExpired) {
  struct Case {
    const char* name;
    std::string answer;
    bool expired;
  };
  const Case cases[] = {
      {"error object",
       R"({"error_response":{"error_code":10019,"error_msg":"access_token已过期"}})", true},
      {"a remark with the words",
       Json({{"order_list_get_response",
              {{"total_count", 1},
               {"order_list", Json::array({OrderObject("B1", "access_token已过期")})}}}})
           .dump(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(edb_.db().ExecBatch("UPDATE sTaoBao_Shop SET SessionKey ='X'"), "");
    list_answer_ = [&](const test::RelayRequest&) { return c.answer; };
    DownloadPddTrades(ctx_, kPddNewOrderStatus,
                      Window("2026-03-05 00:00:00", "2026-03-05 12:00:00"));
    EXPECT_EQ(edb_.Rows("SELECT SessionKey FROM sTaoBao_Shop").rows.at(0).at(0).AsText(),
              c.expired ? "" : "X");
  }
}

TEST_F(PddTradesTest, SyncStartsEveryHalfHourFromPageOne) {
  // The first window reports three pages and fails on its second; the next window must still
  // begin at page 1.
  list_answer_ = [this](const test::RelayRequest& r) -> std::string {
    if (lists_.size() == 2) return R"({"error_response":{"error_code":50000,"error_msg":"busy"}})";
    (void)r;
    return Json({{"order_sn_increment_get_response",
                  {{"total_count", lists_.size() == 1 ? 100 : 0},
                   {"order_sn_list", Json::array({{{"order_sn", "C1"}}})}}}})
        .dump();
  };
  SyncPddTrades(ctx_, kPddSyncOrderStatus, Window("2026-03-05 09:00:00", "2026-03-05 12:00:00"));
  ASSERT_EQ(lists_.size(), 7u);  // six windows, the first one with two pages
  EXPECT_EQ(lists_[0].Item("page"), "1");
  EXPECT_EQ(lists_[1].Item("page"), "2");
  for (size_t i = 2; i < lists_.size(); ++i) EXPECT_EQ(lists_[i].Item("page"), "1") << i;
  EXPECT_EQ(lists_[6].Item("end_updated_at"), "1772683200");
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 0);  // an order not staged is not inserted
}

TEST(PddHistorySlicesTest, TheCeilSlicesAndOneCallAtTheEnd) {
  struct Case {
    const char* from;
    const char* to;
    int64_t minutes;
    std::vector<std::pair<std::string, std::string>> slices;
  };
  const Case cases[] = {
      {"2024-01-01 00:00:00",
       "2024-01-01 10:00:00",
       300,
       {{"2024-01-01 00:00:00", "2024-01-01 05:00:00"},
        {"2024-01-01 05:00:00", "2024-01-01 10:00:00"},
        {"2024-01-01 10:00:00", "2024-01-01 10:00:00"}}},
      {"2024-01-01 00:00:00",
       "2024-01-01 00:30:00",
       300,
       {{"2024-01-01 00:00:00", "2024-01-01 00:30:00"},
        {"2024-01-01 00:30:00", "2024-01-01 00:30:00"}}},
      {"2024-01-01 00:00:00",
       "2024-01-01 10:20:00",
       300,
       {{"2024-01-01 00:00:00", "2024-01-01 05:00:00"},
        {"2024-01-01 05:00:00", "2024-01-01 10:00:00"},
        {"2024-01-01 10:00:00", "2024-01-01 10:20:00"},
        {"2024-01-01 10:20:00", "2024-01-01 10:20:00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    auto got =
        PddHistorySlices(kit::Window{*ParseDateTime(c.from), *ParseDateTime(c.to)}, c.minutes);
    ASSERT_EQ(got.size(), c.slices.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].FromText(), c.slices[i].first);
      EXPECT_EQ(got[i].ToText(), c.slices[i].second);
    }
  }
}

}  // namespace
}  // namespace ob::platforms
