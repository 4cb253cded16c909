// The Pinduoduo routines end to end: the real simulator, the real Qt transport and a fresh
// embedded database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/waiter.h"
#include "platforms/pdd_token.h"
#include "platforms/pdd_trades.h"
#include "refunds/pdd_refunds.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "transport/qt_http_client.h"

namespace ob::platforms {
namespace {

using test::SimJson;

constexpr int kShopNo = 301;
constexpr const char* kClientId = "0123456789abcdef0123456789abcdef";
constexpr const char* kClientSecret = "fedcba9876543210fedcba9876543210fedcba98";
constexpr const char* kAccessToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr const char* kRefreshToken = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
constexpr const char* kRelayKey = "Pk3#vQ8!yT2n";
constexpr const char* kStorageKey = "StoreKey123456";
constexpr const char* kClock = "2026-03-05 12:00:00";

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += Contains(l, part) ? 1 : 0;
  return n;
}

using ob::test::EnsureQtApp;

SimJson Order(const std::string& sn, const std::string& name, const std::string& remark,
              int items) {
  SimJson fields = {{"order_sn", sn},
                    {"goods_amount", 41.8},
                    {"order_status", 1},
                    {"refund_status", 1},
                    {"is_lucky_flag", 1},
                    {"province", "广东省"},
                    {"city", "深圳市"},
                    {"town", "南山区"},
                    {"discount_amount", 3.0},
                    {"postage", 0.0},
                    {"pay_amount", 38.8},
                    {"pay_time", "2026-03-05 09:00:00"},
                    {"confirm_time", "2026-03-05 09:00:00"},
                    {"created_time", "2026-03-05 08:59:00"},
                    {"pay_type", "WEIXIN"},
                    {"pay_no", "4200000000000000000000000001"},
                    {"remark", remark},
                    {"platform_discount", 0.0},
                    {"seller_discount", 3.0},
                    {"capital_free_discount", 0.0},
                    {"receive_time", ""}};
  SimJson list = SimJson::array();
  for (int i = 1; i <= items; ++i) {
    list.push_back({{"goods_name", "拼多多好物" + std::to_string(i)},
                    {"goods_price", 20.9},
                    {"goods_count", i},
                    {"goods_id", 300000000 + i},
                    {"sku_id", "5000000" + std::to_string(i)},
                    {"outer_goods_id", "PDD-G" + std::to_string(i)},
                    {"outer_id", "PDD-S" + std::to_string(i)},
                    {"goods_spec", "颜色:蓝色"},
                    {"goods_img", "https://img.example.cn/pdd/" + std::to_string(i) + ".jpg"}});
  }
  return {{"shop", kShopNo},
          {"fields", fields},
          {"secret",
           {{"receiver_name", name},
            {"receiver_phone", "1380013" + sn.substr(sn.size() - 4)},
            {"receiver_address", "深圳市南山区科技园 \"8栋\" O'Hare " + sn.substr(sn.size() - 2)}}},
          {"items", list},
          {"events", SimJson::array({{{"at", "2026-03-05 09:00:00"},
                                      {"set", {{"updated_at", "2026-03-05 09:00:00"}}}},
                                     // Received later: the changed-order sync follows it.
                                     {{"at", "2026-03-05 13:40:00"},
                                      {"set",
                                       {{"order_status", 3},
                                        {"receive_time", "2026-03-05 13:40:00"},
                                        {"updated_at", "2026-03-05 13:40:00"}}}}})}};
}

std::string WriteWorld(const std::string& dir) {
  SimJson world = {
      {"anchor", kClock},
      {"settings", {{"vendor_pdd_client_id", kClientId}}},
      {"shops",
       {{{"shop_no", kShopNo},
         {"name", "拼多多小店"},
         {"platform", "pdd"},
         {"app_key", kClientId},
         {"app_secret", kClientSecret},
         {"session_key", kAccessToken},
         {"refresh_token", kRefreshToken},
         {"endpoint", "/relay"}}}},
      {"pdd",
       {{"orders",
         {Order("260305-000000000000011", "李雷", "请尽快发货 'O'Neil'", 2),
          Order("260305-000000000000012", "", "", 1),  // no name: the later fields still match
          Order("260305-000000000000013", "韩梅梅", "", 0)}},
        {"refunds",
         {{{"shop", kShopNo},
           {"fields",
            {{"id", 700000301},
             {"order_sn", "260305-000000000000011"},
             {"goods_name", "拼多多好物1"},
             {"order_amount", "3880"},
             {"after_sales_status", 2},
             {"speed_refund_status", "0"},
             {"confirm_time", "1772672400"},  // 2026-03-05 09:00:00 China time
             {"created_time", "1772679600"},
             {"refund_amount", "1234"},
             {"after_sale_reason", "不想要了"},
             {"updated_time", "1772679600"}}},  // 11:00:00
           {"events", SimJson::array({{{"at", "2026-03-05 11:00:00"}}})}}}}}}};
  std::ofstream(dir + "/world.json") << world.dump(2);
  std::ofstream(dir + "/relay.key") << kRelayKey << "\n";
  return dir;
}

class PddEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    const std::string dir = WriteWorld(world_temp_.path());
    sim_ = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"--data", dir, "--relay-key-file", dir + "/relay.key", "--clock",
                                 kClock, "--frozen-clock"});
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, kRelayKey);
    DownloadOptions options;
    options.page_size = 40;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
    db::NewShop shop;
    shop.ShopName = "拼多多小店";
    shop.ShopNo = kShopNo;
    shop.AppKey = kClientId;
    shop.AppSecret = kClientSecret;
    shop.SessionUrl = sim_->BaseUrl() + "/relay";
    shop.ShopSource = db::PlatformSource::kPinduoduo;
    ASSERT_EQ(registry_.Add(shop), "");
    ASSERT_EQ(registry_.SaveTokens(kShopNo, kAccessToken, kRefreshToken), "");
    LoadShop();
  }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }

  // The shop as a pass loads it from the registry.
  void LoadShop() {
    auto rows = registry_.OpenShops();
    ASSERT_TRUE(rows && rows->rows.size() == 1);
    auto record = registry_.Load(*rows, 0);
    ASSERT_TRUE(record) << record.message();
    ctx_->SetShop(*record);
  }
  std::string Stored(const char* column) {
    const std::string v =
        edb_.Rows(std::string("SELECT ") + column + " FROM sTaoBao_Shop").rows.at(0).at(0).AsText();
    return IsBlank(v) ? "" : db::AppSecretCipher::Decipher(v, kStorageKey);
  }
  kit::Window Window(const char* from, const char* to) {
    return kit::Window{*ParseDateTime(from), *ParseDateTime(to)};
  }
  void DownloadDay() {
    DownloadPddTrades(*ctx_, kPddNewOrderStatus, Window("2026-03-04 12:00:00", kClock));
  }
  SimJson Truth() { return sim_->Truth(kShopNo)["records"]; }
  SimJson RequestsOf(const std::string& method) {
    SimJson out = SimJson::array();
    for (const SimJson& r : sim_->Requests()) {
      if (r.value("method", "") == method) out.push_back(r);
    }
    return out;
  }

  test::EmbeddedDb edb_;
  db::ShopRegistry registry_{edb_.db(), Result<std::string>::Ok(kStorageKey)};
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
  transport::QtHttpClient http_;
  test::TempDir world_temp_{"ob-pdd-e2e"};
  std::unique_ptr<test::SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(PddEndToEnd, OrdersStagedWithItemsAndReceiversDecryptedToTheTruth) {
  DownloadDay();
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  EXPECT_EQ(ctx_->page.number(), 1);
  const SimJson truth = Truth()["pdd.orders"];
  ASSERT_EQ(truth.size(), 3u);
  ASSERT_EQ(edb_.Count("sYHD_Trades"), 3);
  for (const SimJson& o : truth) {
    const std::string sn = o["order_sn"].get<std::string>();
    SCOPED_TRACE(sn);
    auto r = edb_.Rows(
                     "SELECT shopno, status, receiver_name, buyer_nick, receiver_mobile, "
                     "receiver_address, seller_memo, payment, pay_time, receiver_state FROM "
                     "sYHD_Trades WHERE orderId ='" +
                     sn + "'")
                 .rows.at(0);
    EXPECT_EQ(r[0].AsInteger(), kShopNo);
    EXPECT_EQ(r[1].AsText(), "1");
    // The truth is the plain text the platform holds; an empty name stays as it came.
    EXPECT_EQ(r[2].AsText(), o["receiver_name"].get<std::string>());
    EXPECT_EQ(r[3].AsText(), o["receiver_name"].get<std::string>());
    EXPECT_EQ(r[4].AsText(), o["receiver_phone"].get<std::string>());
    EXPECT_EQ(r[5].AsText(), o["receiver_address"].get<std::string>());
    EXPECT_EQ(r[6].AsText(), o["remark"].get<std::string>());
    EXPECT_DOUBLE_EQ(std::stod(r[7].AsText()), 38.8);
    EXPECT_TRUE(StartsWith(r[8].AsText(), "2026-03-05 09:00:00"));
    EXPECT_EQ(r[9].AsText(), "广东省");

    auto items =
        edb_.Rows("SELECT oid, num, num_iid, outer_sku_id FROM sYHD_Order WHERE orderId ='" + sn +
                  "' ORDER BY oid");
    ASSERT_EQ(items.rows.size(), o["items"].size());
    for (size_t i = 0; i < items.rows.size(); ++i) {
      EXPECT_EQ(items.rows[i][0].AsText(), sn + "*" + std::to_string(i + 1));
      EXPECT_EQ(items.rows[i][1].AsInteger(), static_cast<int64_t>(i + 1));
      EXPECT_EQ(items.rows[i][2].AsInteger(), 300000001 + static_cast<int64_t>(i));
    }
  }
  // One decryption per new order.
  EXPECT_EQ(RequestsOf("pdd.open.decrypt.batch").size(), 3u);

  // A second run finds them staged: status only, items and receivers untouched.
  DownloadDay();
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 3);
  EXPECT_EQ(edb_.Count("sYHD_Order"), 3);
  EXPECT_EQ(RequestsOf("pdd.open.decrypt.batch").size(), 3u);
}

TEST_F(PddEndToEnd, SyncFollowsStagedOrdersInHalfHourWindowsEachFromPageOne) {
  DownloadDay();
  ASSERT_EQ(edb_.Count("sYHD_Trades"), 3);
  ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sYHD_Trades WHERE orderId ='260305-000000000000013'"),
            "");
  sim_->SetClock("2026-03-05 15:00:00");
  sim_->ClearRequests();
  SyncPddTrades(*ctx_, kPddSyncOrderStatus, Window(kClock, "2026-03-05 15:00:00"));
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();

  const SimJson calls = RequestsOf("pdd.order.number.list.increment.get");
  ASSERT_EQ(calls.size(), 6u);
  int64_t start = UnixSeconds(FromChinaTime(*ParseDateTime(kClock)));
  for (const SimJson& c : calls) {
    const SimJson& items = c["params"];
    EXPECT_EQ(items["page"], "1");
    EXPECT_EQ(items["start_updated_at"], std::to_string(start));
    EXPECT_EQ(items["end_updated_at"], std::to_string(start + 1800));
    EXPECT_EQ(items["order_status"], "3");
    start += 1800;
  }
  for (const char* sn : {"260305-000000000000011", "260305-000000000000012"}) {
    auto r = edb_.Rows(std::string("SELECT status, End_Time, modified FROM sYHD_Trades WHERE "
                                   "orderId ='") +
                       sn + "'")
                 .rows.at(0);
    EXPECT_EQ(r[0].AsText(), "3") << sn;
    EXPECT_TRUE(StartsWith(r[1].AsText(), "2026-03-05 13:40:00")) << sn;
    EXPECT_TRUE(StartsWith(r[2].AsText(), "2026-03-05 13:40:00")) << sn;
  }
  // The order that is not staged is left to the order download.
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 2);
}

TEST_F(PddEndToEnd, RefundsTakeTheBuyerFromTheStagedOrderAndStoreYuan) {
  DownloadDay();
  sim_->ClearRequests();
  refunds::DownloadPddRefundWindows(*ctx_, Window("2026-03-05 10:30:00", "2026-03-05 11:30:00"));
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  const SimJson calls = RequestsOf("pdd.refund.list.increment.get");
  ASSERT_EQ(calls.size(), 4u);  // two steps, both statuses each
  const char* statuses[] = {"2", "3", "2", "3"};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]["params"]["after_sales_status"], statuses[i]);
    EXPECT_EQ(calls[i]["params"]["page"], "1");
  }
  auto r = edb_.Rows(
                   "SELECT refund_id, tid, oid, buyer_nick, refund_fee, total_fee, status, "
                   "modified, created FROM sTaoBao_RefundsOrder")
               .rows;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].AsText(), "700000301");
  EXPECT_EQ(r[0][1].AsText(), "260305-000000000000011");
  EXPECT_EQ(r[0][3].AsText(), "李雷");
  EXPECT_DOUBLE_EQ(std::stod(r[0][4].AsText()), 12.34);
  EXPECT_DOUBLE_EQ(std::stod(r[0][5].AsText()), 38.80);
  EXPECT_EQ(r[0][6].AsText(), "2");
  EXPECT_TRUE(StartsWith(r[0][7].AsText(), "2026-03-05 11:00:00"));
  EXPECT_TRUE(StartsWith(r[0][8].AsText(), "2026-03-05 09:00:00"));
  // Changed at 11:00, the bound both steps share: found by each status-2 call, staged once.
  EXPECT_EQ(Count(log_.status_history(), "共1条"), 2);
  EXPECT_EQ(Count(log_.progress(), "700000301正在下载！"), 1);
  EXPECT_EQ(Count(log_.progress(), "700000301已经下载！"), 1);
}

TEST_F(PddEndToEnd, AnExpiredTokenIsRenewedAndTheNextDownloadSucceeds) {
  sim_->AddFault("expired_token,shop=" + std::to_string(kShopNo));
  DownloadDay();
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 0);
  EXPECT_EQ(Stored("SessionKey"), "");  // marked expired by the platform's error object

  const PddRefreshRun run = RefreshPddTokens(*ctx_, registry_, sim_->BaseUrl() + "/pdd-auth");
  EXPECT_EQ(run.renewed, 1);
  EXPECT_EQ(run.failed, 0);
  const SimJson shop = sim_->Shops().at(0);
  const std::string access = shop["session_key"].get<std::string>();
  const std::string refresh = shop["refresh_token"].get<std::string>();
  EXPECT_NE(access, kAccessToken);
  EXPECT_NE(refresh, kRefreshToken);
  EXPECT_EQ(Stored("SessionKey"), access);
  EXPECT_EQ(Stored("RefreshToken"), refresh);

  LoadShop();
  DownloadDay();
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 3);

  // No token or secret in any line, nor unmasked in the simulator's request log.
  const std::string logged = log_.AllText() + sim_->Requests().dump();
  for (const std::string& secret : {std::string(kAccessToken), std::string(kRefreshToken),
                                    std::string(kClientSecret), access, refresh}) {
    EXPECT_FALSE(Contains(logged, secret)) << secret;
  }
}

TEST_F(PddEndToEnd, AWrongRefreshTokenKeepsTheStoredTokens) {
  ASSERT_EQ(registry_.SaveTokens(kShopNo, kAccessToken, "00000000000000000000000000000000"), "");
  const PddRefreshRun run = RefreshPddTokens(*ctx_, registry_, sim_->BaseUrl() + "/pdd-auth");
  EXPECT_EQ(run.renewed, 0);
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(Stored("SessionKey"), kAccessToken);
  EXPECT_EQ(Stored("RefreshToken"), "00000000000000000000000000000000");
  EXPECT_EQ(Count(log_.progress(), "拼多多令牌刷新失败：refresh_token无效或已过期"), 1);
  // The old token still works.
  LoadShop();
  DownloadDay();
  EXPECT_EQ(edb_.Count("sYHD_Trades"), 3);
}

}  // namespace
}  // namespace ob::platforms
