// Suning and Vipshop downloads end to end: the real simulator, the real Qt transport (HTTP/1.1,
// connection closed after each post) and a fresh embedded database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platforms/suning_orders.h"
#include "platforms/vip_orders.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "transport/qt_http_client.h"

namespace ob::platforms {
namespace {

using test::EmbeddedDb;
using test::SimJson;
using test::SimProcess;

constexpr const char* kClock = "2026-03-05 12:00:00";
constexpr const char* kLater = "2026-03-05 14:00:00";
constexpr const char* kFinishedAt = "2026-03-05 13:00:00";
constexpr int kSuningShop = 201, kVipShop = 202, kVipTokenShop = 203, kVipMpShop = 204;
constexpr const char* kVipTokenShopToken = "vip203-access-token-6a5b4c3d2e1f";

using ob::test::EnsureQtApp;

std::string MinutesBefore(int m) {
  const int total = 12 * 60 - m;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-03-05 %02d:%02d:00", total / 60, total % 60);
  return buf;
}

std::string SuningCode(int i) { return "30201" + std::to_string(100000 + i); }

// Suning: 12 paid orders; the first 8 finish at kFinishedAt. One product name and one remark
// hold "error"; every third order has a note.
SimJson SuningOrders() {
  SimJson list = SimJson::array();
  for (int i = 0; i < 12; ++i) {
    const std::string code = SuningCode(i), paid = MinutesBefore(300 - i * 10);
    SimJson line = {{"orderLineStatusChangeTime", paid},
                    {"invCode", "INV" + std::to_string(i)},
                    {"orderLineNumber", code + "01"},
                    {"productCode", "1000" + std::to_string(i)},
                    {"itemCode", "SN-" + std::to_string(i)},
                    {"productName", i == 4 ? "error 保温杯 \"error\"" : "苏宁商品 O'Neil"},
                    {"unitPrice", "12.50"},
                    {"payAmount", "25.00"},
                    {"saleNum", "2"},
                    {"orderLineStatus", "10"},
                    {"coupontotalMoney", "0.00"},
                    {"vouchertotalMoney", "0.00"},
                    {"returnOrderFlag", "0"},
                    {"transportFee", "0.00"},
                    {"receivezipCode", "210000"},
                    {"hwgFlag", "0"},
                    {"disType", "01"},
                    {"orderchannel", "PC"},
                    {"prmtcode", ""}};
    SimJson fields = {{"orderCode", code},
                      {"orderTotalStatus", "10"},
                      {"userName", "sn" + std::to_string(i)},
                      {"customerName", "顾客" + std::to_string(i)},
                      {"provinceName", "江苏省"},
                      {"cityName", "南京市"},
                      {"customerAddress", "玄武区 'O'Hare' 路" + std::to_string(i) + "号"},
                      {"mobNum", "1380000" + std::to_string(1000 + i)},
                      {"orderSaleTime", paid},
                      {"sellerOrdRemark", ""},
                      {"buyerOrdRemark", i == 5 ? "error sn_error error_response" : "尽快"},
                      {"evaluationMark", "0"},
                      {"payType", "在线支付"},
                      {"payTotalAmount", "25.00"}};
    if (i % 3 == 0) fields["_note"] = "备注 \"加急\" " + std::to_string(i);
    SimJson events = SimJson::array({{{"at", paid}, {"set", {{"orderTotalStatus", "10"}}}}});
    if (i < 8) {
      events.push_back(
          {{"at", kFinishedAt},
           {"set", {{"orderTotalStatus", "30"}}},
           {"items_set", {{"orderLineStatus", "30"}, {"orderLineStatusChangeTime", kFinishedAt}}}});
    }
    list.push_back({{"shop", kSuningShop},
                    {"fields", fields},
                    {"items", SimJson::array({line})},
                    {"events", events}});
  }
  return list;
}

std::string VipId(int shop, int i) { return "V" + std::to_string(shop * 1000 + i); }

// Delivery orders with two items each; the first 10 finish at kFinishedAt. Some remarks hold
// the token signs.
SimJson VipOrders(int shop, int count) {
  SimJson list = SimJson::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = VipId(shop, i), added = MinutesBefore(600 - i * 5);
    SimJson fields = {{"order_id", id},
                      {"order_status", "STATUS_10"},
                      {"buyer", "买家" + std::to_string(i)},
                      {"address", "上海市 'O'Neil' 路"},
                      {"mobile", "13900000000"},
                      {"tel", ""},
                      {"country_id", "CN"},
                      {"province", "上海市"},
                      {"city", "上海市"},
                      {"country", "浦东新区"},
                      {"postcode", "200000"},
                      {"invoice", ""},
                      {"carriage", "0.00"},
                      {"remark", i % 9 == 2 ? "Signature mismatch vipapis.api-invalidate-permission"
                                            : "送货前电话"},
                      {"transport_day", "工作日"},
                      {"vendor_id", "v" + std::to_string(shop)},
                      {"vendor_name", "唯品店"},
                      {"promo_discount_amount", "0.00"},
                      {"discount_amount", "1.50"},
                      {"product_money", "66.00"},
                      {"add_time", added},
                      {"po_no", "PO" + std::to_string(i)}};
    SimJson items = SimJson::array();
    for (int k = 0; k < 2; ++k) {
      items.push_back({{"brand_name", "品牌"},
                       {"product_name", "唯品商品 \"特卖\" " + std::to_string(k)},
                       {"size", "M"},
                       {"art_no", "ART" + std::to_string(k)},
                       {"barcode", id + "-" + std::to_string(k)},
                       {"amount", "1"},
                       {"sell_price", "33.00"}});
    }
    SimJson events = SimJson::array({{{"at", added}, {"set", {{"order_status", "STATUS_10"}}}}});
    if (i < 10) events.push_back({{"at", kFinishedAt}, {"set", {{"order_status", "STATUS_25"}}}});
    list.push_back({{"shop", shop}, {"fields", fields}, {"items", items}, {"events", events}});
  }
  return list;
}

SimJson VipMpOrders(int count) {
  SimJson list = SimJson::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = "M" + std::to_string(kVipMpShop * 1000 + i),
                      added = MinutesBefore(600 - i * 5);
    SimJson fields = {{"order_id", id},
                      {"status", "10"},
                      {"receiver_name", "收件人" + std::to_string(i)},
                      {"receiver_address", "杭州市 \"西湖\" 路"},
                      {"receiver_mobile", "13700000000"},
                      {"receiver_phone", ""},
                      {"country_id", "CN"},
                      {"receiver_state", "浙江省"},
                      {"receiver_city", "杭州市"},
                      {"receiver_district", "西湖区"},
                      {"receiver_zip", "310000"},
                      {"invoice_title", ""},
                      {"post_fee", "6.00"},
                      {"remark", i == 1 ? "vipapis.api-invalidate-permission" : ""},
                      {"transport_day", "1"},
                      {"ex_discount_fee", "0.00"},
                      {"discount_fee", "2.00"},
                      {"total_fee", "88.00"},
                      {"store_add_time", added},
                      {"old_order_id", ""}};
    SimJson items = SimJson::array();
    for (int k = 0; k < 2; ++k) {
      items.push_back({{"customization", ""},
                       {"title", "标题 error " + std::to_string(k)},
                       {"size", "L"},
                       {"outer_spu_id", "SPU" + std::to_string(k)},
                       {"outer_sku_id", id + "-" + std::to_string(k)},
                       {"num", "2"},
                       {"price", "44.00"}});
    }
    SimJson events =
        SimJson::array({{{"at", added}, {"set", {{"status", "10"}, {"_status_time", added}}}}});
    if (i < 5) {
      events.push_back(
          {{"at", kFinishedAt}, {"set", {{"status", "25"}, {"_status_time", kFinishedAt}}}});
    }
    list.push_back(
        {{"shop", kVipMpShop}, {"fields", fields}, {"items", items}, {"events", events}});
  }
  return list;
}

SimJson Shop(int no, const char* platform, const std::string& token, const std::string& user,
             const char* endpoint) {
  return {{"shop_no", no},
          {"name", std::string(platform) + std::to_string(no)},
          {"platform", platform},
          {"app_key", std::string(platform) + "-app"},
          {"app_secret", std::string(platform) + "-secret-0123456789"},
          {"session_key", token},
          {"user_id", user},
          {"endpoint", endpoint}};
}

class SuningVipEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SimJson world = {{"anchor", kClock}, {"settings", SimJson::object()}};
    world["shops"] = {Shop(kSuningShop, "suning", "suning201-access-token-0a1b2c", "",
                           "/suning/api/http/sopRequest"),
                      Shop(kVipShop, "vip", "vip202-access-token-9f8e7d6c5b", "v202", "/vip"),
                      Shop(kVipTokenShop, "vip", kVipTokenShopToken, "", "/vip"),
                      Shop(kVipMpShop, "vipmp", "vipmp204-access-token-1a2b3c4d", "", "/vip")};
    SimJson vip = VipOrders(kVipShop, 60);
    for (const SimJson& r : VipOrders(kVipTokenShop, 3)) vip.push_back(r);
    world["suning"] = {{"orders", SuningOrders()}};
    world["vip"] = {{"orders", vip}};
    world["vipmp"] = {{"orders", VipMpOrders(45)}};
    std::ofstream(temp_.File("world.json")) << world.dump(1);
    std::ofstream(temp_.File("relay.key")) << "RelayKey-e2e\n";
    sim_ = std::make_unique<SimProcess>(
        std::vector<std::string>{"--data", temp_.path(), "--relay-key-file",
                                 temp_.File("relay.key"), "--clock", kClock, "--frozen-clock"});
    ctx_ =
        std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, "RelayKey-e2e");
    DownloadOptions options;
    options.page_size = 40;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
  }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }

  // The shop as the registry would load it, and its row (for the expiry mark).
  void UseShop(int no, const char* source) {
    for (const SimJson& s : sim_->Shops()) {
      if (s["shop_no"] != no) continue;
      db::ShopRecord shop;
      shop.AppKey = s["app_key"];
      shop.AppSecret = s["app_secret"];
      shop.SessionKey = s["session_key"];
      shop.SessionUrl = s["session_url"];
      shop.taobao_user_id = s.value("user_id", "");
      shop.ShopNo = std::to_string(no);
      shop.ShopName = s["name"];
      shop.ShopSource = source;
      ctx_->SetShop(shop);
      ASSERT_EQ(
          edb_.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, SessionKey, "
                              "taobao_user_id, ShopSource) VALUES (" +
                              std::to_string(no) + ", 'x', 'ENC', " +
                              SqlLiteral(shop.taobao_user_id) + ", " + SqlLiteral(source) + ")"),
          "");
      return;
    }
    FAIL() << "no shop " << no;
  }

  kit::Window LastDay() {
    const ChinaTime now = ToChinaTime(sim_clock_);
    return kit::WindowBefore(now, 1440);
  }
  void SetSimClock(const char* at) {
    sim_->SetClock(at);
    sim_clock_ = FromChinaTime(*ParseDateTime(at));
  }

  std::string One(const std::string& query) {
    auto rows = edb_.Rows(query);
    if (rows.rows.empty()) return "<no row>";
    return rows.rows[0][0].IsNull() ? "<null>" : rows.rows[0][0].AsText();
  }

  // Every request of the peer was accepted (signature, headers, time stamp, token).
  void ExpectAllAccepted(const std::string& peer, size_t at_least) {
    size_t n = 0;
    for (const SimJson& r : sim_->Requests()) {
      if (r["peer"] != peer) continue;
      ++n;
      EXPECT_EQ(r["verdict"], "ok") << r.dump();
      EXPECT_EQ(r["status"], 200) << r.dump();
    }
    EXPECT_GE(n, at_least);
  }

  void ExpectNoSecretLogged(const std::vector<std::string>& secrets) {
    for (const auto& lines : {log_.progress(), log_.errors()}) {
      for (const auto& l : lines) {
        for (const auto& s : secrets) EXPECT_FALSE(Contains(l, s)) << l;
      }
    }
  }

  test::TempDir temp_{"ob-platforms-e2e"};
  EmbeddedDb edb_;
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
  TimePoint sim_clock_ = FromChinaTime(*ParseDateTime(kClock));
  transport::QtHttpClient http_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(SuningVipEndToEnd, SuningOrdersNotesAndFinishedLinesByBothMethods) {
  UseShop(kSuningShop, "苏宁");
  ctx_->page.set_size(10);
  DownloadSuningOrders(*ctx_, *ParseSuningStatusWord(kSuningOrderPassStatus), LastDay());
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(edb_.Count("sSuning_Trades"), 12);
  EXPECT_EQ(edb_.Count("sSuning_Order"), 12);
  EXPECT_EQ(edb_.Count("sSuning_TradesrNote"), 4);
  EXPECT_EQ(
      One("SELECT noteContent FROM sSuning_TradesrNote WHERE nOrderCode ='" + SuningCode(3) + "'"),
      "备注 \"加急\" 3");
  EXPECT_EQ(One("SELECT productName FROM sSuning_Order WHERE sOrderCode ='" + SuningCode(4) + "'"),
            "error 保温杯 \"error\"");
  EXPECT_EQ(
      One("SELECT customerAddress FROM sSuning_Trades WHERE orderCode ='" + SuningCode(7) + "'"),
      "玄武区 'O'Hare' 路7号");
  EXPECT_EQ(One("SELECT orderLineStatusChangeTime FROM sSuning_Order WHERE sOrderCode ='" +
                SuningCode(2) + "'"),
            MinutesBefore(280));

  // Two hours on, the finished lines move their own orders only.
  SetSimClock(kLater);
  DownloadSuningOrders(*ctx_, *ParseSuningStatusWord(kSuningFinishedPassStatus), LastDay());
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const char* want = i < 8 ? "30" : "10";
    EXPECT_EQ(
        One("SELECT orderTotalStatus FROM sSuning_Trades WHERE orderCode ='" + SuningCode(i) + "'"),
        want);
    EXPECT_EQ(One("SELECT orderLineStatus || '|' || orderLineStatusChangeTime FROM sSuning_Order "
                  "WHERE sOrderCode ='" +
                  SuningCode(i) + "'"),
              std::string(want) + "|" + (i < 8 ? kFinishedAt : MinutesBefore(300 - i * 10)));
  }
  EXPECT_EQ(edb_.Count("sSuning_Trades"), 12);

  // The history form: by order status, with the remarks.
  ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sSuning_Trades\rDELETE FROM sSuning_Order"), "");
  DownloadSuningOrders(*ctx_, *ParseSuningStatusWord("orderStatus=10"), LastDay());
  EXPECT_EQ(edb_.Count("sSuning_Trades"), 4);
  EXPECT_EQ(
      One("SELECT buyerOrdRemark FROM sSuning_Trades WHERE orderCode ='" + SuningCode(9) + "'"),
      "尽快");
  DownloadSuningOrders(*ctx_, *ParseSuningStatusWord("orderStatus=30"), LastDay());
  EXPECT_EQ(edb_.Count("sSuning_Trades"), 4) << "the history's finished orders are only reported";

  ExpectAllAccepted("suning", 20);
  ExpectNoSecretLogged({"suning201-access-token-0a1b2c", "suning-secret-0123456789"});
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
}

TEST_F(SuningVipEndToEnd, VipDeliveryOrdersWithItemsThenTheirFinishedStatus) {
  UseShop(kVipShop, "唯品会");
  DownloadVipTrades(*ctx_, kVipNewStatus, LastDay());
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(edb_.Count("sVip_Trades"), 60);
  EXPECT_EQ(edb_.Count("sVip_Order"), 120);
  const std::string id = VipId(kVipShop, 2);
  EXPECT_EQ(One("SELECT remark || '|' || vendor_id || '|' || add_time FROM sVip_Trades WHERE "
                "order_id ='" +
                id + "'"),
            "Signature mismatch vipapis.api-invalidate-permission|v202|" + MinutesBefore(590));
  EXPECT_EQ(One("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo ='202'"), "ENC")
      << "signs in a buyer remark do not mark the shop";
  EXPECT_EQ(
      One("SELECT group_concat(product_name, '|') FROM sVip_Order WHERE order_id ='" + id + "'"),
      "唯品商品 \"特卖\" 0|唯品商品 \"特卖\" 1");
  // 40 new orders with 80 items: two sub-pages of 50, then one for the second page.
  int detail_calls = 0;
  for (const SimJson& r : sim_->Requests()) {
    detail_calls += r["method"] == "getOrderDetail" ? 1 : 0;
  }
  EXPECT_EQ(detail_calls, 3);

  SetSimClock(kLater);
  DownloadVipTrades(*ctx_, kVipFinishedStatus, LastDay());
  EXPECT_EQ(One("SELECT count(*) FROM sVip_Trades WHERE order_status ='STATUS_25' AND EndTime IS "
                "NOT NULL"),
            "10");
  EXPECT_EQ(One("SELECT count(*) FROM sVip_Trades WHERE order_status ='STATUS_10' AND EndTime IS "
                "NULL"),
            "50");
  ExpectAllAccepted("vip", 4);

  // An expired token: the platform's answer marks the shop.
  sim_->AddFault("expired_token,shop=202");
  DownloadVipTrades(*ctx_, kVipNewStatus, LastDay());
  EXPECT_EQ(One("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo ='202'"), "");
  ExpectNoSecretLogged({"vip202-access-token-9f8e7d6c5b", "vip-secret-0123456789"});
}

TEST_F(SuningVipEndToEnd, VipVendorIdFromTheTokenIsSentButNeverLogged) {
  UseShop(kVipTokenShop, "唯品会");
  DownloadVipTrades(*ctx_, kVipNewStatus, LastDay());
  EXPECT_EQ(edb_.Count("sVip_Trades"), 3);
  EXPECT_EQ(edb_.Count("sVip_Order"), 6);
  ExpectAllAccepted("vip", 2);
  bool masked_copy = false;
  for (const auto& l : log_.progress()) masked_copy |= Contains(l, R"("vendor_id":"***")");
  EXPECT_TRUE(masked_copy);
  ExpectNoSecretLogged({kVipTokenShopToken});
}

TEST_F(SuningVipEndToEnd, VipMarketplaceOrdersWithProductsThenTheirFinishedStatus) {
  UseShop(kVipMpShop, "唯品会MP");
  DownloadVipMpTrades(*ctx_, kVipMpNewStatus, LastDay());
  EXPECT_EQ(edb_.Count("sVip_Trades"), 45);
  EXPECT_EQ(edb_.Count("sVip_Order"), 90);
  EXPECT_EQ(One("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo ='204'"), "ENC");
  const std::string id = "M" + std::to_string(kVipMpShop * 1000 + 1);
  EXPECT_EQ(One("SELECT buyer || '|' || remark || '|' || product_money FROM sVip_Trades WHERE "
                "order_id ='" +
                id + "'"),
            "收件人1|vipapis.api-invalidate-permission|88");
  EXPECT_EQ(
      One("SELECT group_concat(product_name, '|') FROM sVip_Order WHERE order_id ='" + id + "'"),
      "标题 error 0|标题 error 1");

  SetSimClock(kLater);
  DownloadVipMpTrades(*ctx_, kVipMpFinishedStatus, LastDay());
  EXPECT_EQ(
      One("SELECT count(*) FROM sVip_Trades WHERE order_status ='25' AND EndTime IS NOT NULL"),
      "5");
  EXPECT_EQ(edb_.Count("sVip_Trades"), 45);
  ExpectAllAccepted("vip", 4);
  ExpectNoSecretLogged({"vipmp204-access-token-1a2b3c4d", "vipmp-secret-0123456789"});
}

}  // namespace
}  // namespace ob::platforms
