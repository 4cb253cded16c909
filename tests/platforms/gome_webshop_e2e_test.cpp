// Gome and the own web shop end to end: the real simulator (its clock moved so that statuses
// change), the real Qt transport and a fresh embedded database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <tuple>

#include "core/text.h"
#include "core/time.h"
#include "platforms/gome_routines.h"
#include "platforms/webshop_routines.h"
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
constexpr const char* kChangedAt = "2026-03-05 13:00:00";
constexpr const char* kLater = "2026-03-05 14:00:00";
constexpr const char* kLateOrderAt = "2026-03-05 12:30:00";
constexpr const char* kNewPayTime = "2026-03-05 12:59:00";

struct ShopKeys {
  int no;
  const char* app_key;
  const char* app_secret;
  const char* token;
};
// Gome's application key is the vendor id; the web shop's service takes no token.
constexpr ShopKeys kGome{301, "301301", "gome-secret-0123456789abcdef",
                         "gome301-session-5d4c3b2a19"};
constexpr ShopKeys kWebShop{302, "WEB302KEY1", "webshop-secret-0123456789abcd",
                            "webshop302-unused"};
constexpr const char* kGomeEndpoint = "/gome/api";
constexpr const char* kWebShopEndpoint = "/webshop/api";

using ob::test::EnsureQtApp;

// "yyyy-MM-dd HH:mm:ss" `m` minutes before the simulator's starting clock.
std::string Ago(int m) { return FormatDateTime(AddSeconds(*ParseDateTime(kClock), -60 * m)); }

std::string GomeNo(int i) { return "G30100" + std::to_string(100 + i); }

// Gome: 12 orders paid before the clock, one more paid after it. At kChangedAt orders 0-3
// ship, 4-6 and the late one are delivered, and order 7 gets a new pay time while its status
// stays the same.
SimJson GomeOrders() {
  SimJson list = SimJson::array();
  for (int i = 0; i < 13; ++i) {
    const std::string no = GomeNo(i);
    const std::string paid = i < 12 ? Ago(300 - i * 10) : kLateOrderAt;
    SimJson fields = {{"order_no", no},
                      {"order_id", "9" + no.substr(1)},
                      {"vendor_id", "301301"},
                      {"pay_type", "在线支付"},
                      {"status", "PR"},
                      {"customer_remark", i == 2 ? "请 'O'Neil' 签收 \"加急\"" : ""},
                      {"freight_price", "5.00"},
                      {"order_time", paid},
                      {"order_change_time", paid},
                      {"item_total_price", "199.00"},
                      {"order_total_price", "204.00"},
                      {"payment", "204.00"},
                      {"part_discount_price", "0.00"},
                      {"coupon_value", "0.00"},
                      {"pay_status", "1"},
                      {"ex_time", ""},
                      {"tracking_no", ""},
                      {"gome_freight", "0.00"},
                      {"address_short_name", "北京"},
                      {"package_num", "1"},
                      {"tracking_company", ""},
                      {"warehouse_id", "W01"},
                      {"warehouse_name", "北京仓"},
                      {"pay_time", paid},
                      {"blacklist_id", ""},
                      {"blacklist_type", ""},
                      {"reason", ""},
                      {"userid", "gm" + std::to_string(1000 + i)},
                      {"opinion_desc", ""},
                      {"head_type", "1"},
                      {"consignee",
                       {{"name", "顾客" + std::to_string(i)},
                        {"province", "北京"},
                        {"city", "北京市"},
                        {"county", "朝阳区"},
                        {"address", "建国路 'A' 座" + std::to_string(i) + "号"},
                        {"post", "100000"},
                        {"mobilephone", "1390000" + std::to_string(1000 + i)},
                        {"telephone", "010-6000" + std::to_string(1000 + i)},
                        {"email", ""},
                        {"want_send_time", ""},
                        {"invoice", "0"},
                        {"customer_tax_num", ""},
                        {"invoice_title", ""}}}};
    SimJson items = SimJson::array();
    for (int k = 0; k < (i % 2 == 0 ? 2 : 1); ++k) {
      items.push_back({{"main_id", no},
                       {"price", "99.50"},
                       {"item_id", "I" + std::to_string(i * 10 + k)},
                       {"item_type", "1"},
                       {"item_name", "国美电器 \"节能\" O'Neil"},
                       {"outId", "GM-" + std::to_string(k)},
                       {"size", "大"},
                       {"color", "白色"},
                       {"part_discount_price", "0.00"},
                       {"count", std::to_string(k + 2)},
                       {"coupon_value", "0.00"}});
    }
    SimJson events = SimJson::array({{{"at", paid}, {"set", {{"status", "PR"}}}}});
    if (i < 4) {
      events.push_back({{"at", kChangedAt},
                        {"set",
                         {{"status", "EX"},
                          {"ex_time", kChangedAt},
                          {"tracking_no", "SF" + std::to_string(i)},
                          {"order_change_time", kChangedAt}}}});
    } else if (i < 7 || i == 12) {
      events.push_back(
          {{"at", kChangedAt}, {"set", {{"status", "DL"}, {"order_change_time", kChangedAt}}}});
    } else if (i == 7) {
      events.push_back({{"at", kChangedAt},
                        {"set", {{"pay_time", kNewPayTime}, {"order_change_time", kChangedAt}}}});
    }
    list.push_back({{"shop", kGome.no}, {"fields", fields}, {"items", items}, {"events", events}});
  }
  return list;
}

std::string WebNo(int i) { return "Q302" + std::to_string(10000 + i); }

// The web shop: 55 orders placed before the clock with two items each, and two placed after
// it. At kChangedAt orders 0-4 ship (flag 2), 5-9 and the two late ones finish (listed under
// status 3 by their finishing time), and order 10 gets a new pay time with its flag unchanged.
SimJson WebShopOrders() {
  SimJson list = SimJson::array();
  for (int i = 0; i < 57; ++i) {
    const std::string no = WebNo(i);
    const std::string added = i < 55 ? Ago(600 - i * 10) : kLateOrderAt;
    SimJson fields = {{"OrderNo", no},
                      {"C_UserName", "web" + std::to_string(i)},
                      {"C_Name", "收件人 'O'Neil' " + std::to_string(i)},
                      {"MobiTel", "1370000" + std::to_string(1000 + i)},
                      {"Phone", "0571-8800" + std::to_string(1000 + i)},
                      {"Province", "浙江省"},
                      {"City", "杭州市"},
                      {"County", "西湖区"},
                      {"Town", "文新街道"},
                      {"Address", "文三路 \"一号\" " + std::to_string(i)},
                      {"C_Remark", ""},
                      {"O_Remark", ""},
                      {"C_Paytime", added},
                      {"AddTime", added},
                      {"OrderSumPrice", "88.00"},
                      {"EShop_Exp_Price", "6.00"},
                      {"EShopName", "又一城官网"},
                      {"StoreName", "总店"},
                      {"Order_Flag", "1"},
                      {"ExpTime", ""},
                      {"_status", "1"}};
    SimJson items = SimJson::array();
    for (int k = 0; k < 2; ++k) {
      items.push_back({{"proSku", "SKU" + std::to_string(i * 10 + k)},
                       {"proNo", "NO" + std::to_string(i * 10 + k)},
                       {"proTitle", "自营商品 \"新品\" O'Neil"},
                       {"proCount", std::to_string(k + 1)},
                       {"proPrice", "41.00"},
                       {"fxPrice", "40.00"},
                       {"ProSizesName", "均码"}});
    }
    SimJson events = SimJson::array({{{"at", added}}});
    if (i < 5) {
      events.push_back(
          {{"at", kChangedAt}, {"set", {{"Order_Flag", "2"}, {"ExpTime", kChangedAt}}}});
    } else if (i < 10 || i >= 55) {
      events.push_back(
          {{"at", kChangedAt},
           {"set", {{"_status", "3"}, {"Order_Flag", "3"}, {"_finished_time", kChangedAt}}}});
    } else if (i == 10) {
      events.push_back({{"at", kChangedAt}, {"set", {{"C_Paytime", kNewPayTime}}}});
    }
    list.push_back(
        {{"shop", kWebShop.no}, {"fields", fields}, {"items", items}, {"events", events}});
  }
  return list;
}

class GomeWebShopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SimJson world = {{"anchor", kClock}, {"settings", SimJson::object()}};
    world["shops"] = SimJson::array();
    for (const auto& [keys, platform, endpoint] :
         {std::tuple{kGome, "gome", kGomeEndpoint}, {kWebShop, "webshop", kWebShopEndpoint}}) {
      world["shops"].push_back({{"shop_no", keys.no},
                                {"name", std::string(platform) + "店"},
                                {"platform", platform},
                                {"app_key", keys.app_key},
                                {"app_secret", keys.app_secret},
                                {"session_key", keys.token},
                                {"endpoint", endpoint}});
    }
    world["gome"] = {{"orders", GomeOrders()}};
    world["webshop"] = {{"orders", WebShopOrders()}};
    std::ofstream(temp_.File("world.json")) << world.dump(1);
    // Both gateways are called directly, so no relay key is agreed.
    sim_ = std::make_unique<SimProcess>(
        std::vector<std::string>{"--data", temp_.path(), "--clock", kClock, "--frozen-clock"});
    DownloadOptions options;
    options.wait_scale = 0;
    options.page_size = 10;  // Gome's 12 orders on two pages
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, "");
    ctx_->ApplyOptions(options);
  }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }

  // The shop as the registry would hand it to a routine.
  void UseShop(const ShopKeys& keys, const char* source, const char* endpoint) {
    db::ShopRecord shop;
    shop.AppKey = keys.app_key;
    shop.AppSecret = keys.app_secret;
    shop.SessionKey = keys.token;
    shop.SessionUrl = sim_->BaseUrl() + endpoint;
    shop.ShopNo = std::to_string(keys.no);
    shop.ShopName = source;
    shop.ShopSource = source;
    ctx_->SetShop(shop);
  }

  // The order pass's window: the day up to the simulator's clock.
  kit::Window LastDay() const { return kit::WindowBefore(sim_now_, 1440); }
  void SetSimClock(const char* at) {
    sim_->SetClock(at);
    sim_now_ = *ParseDateTime(at);
  }

  std::string One(const std::string& query) {
    auto rows = edb_.Rows(query);
    if (rows.rows.empty()) return "<no row>";
    return rows.rows[0][0].IsNull() ? "<null>" : rows.rows[0][0].AsText();
  }

  // How many requests the peer got since the log was last cleared; each must have been
  // accepted (signature, time stamp, key).
  size_t AcceptedRequests(const std::string& peer) {
    size_t n = 0;
    for (const SimJson& r : sim_->Requests()) {
      if (r["peer"] != peer) continue;
      ++n;
      EXPECT_EQ(r["verdict"], "ok") << r.dump();
      EXPECT_EQ(r["status"], 200) << r.dump();
    }
    return n;
  }

  // Neither pane ever shows the shop's secret or token.
  void ExpectNotLogged(const ShopKeys& keys) {
    std::vector<std::string> lines = log_.progress();
    for (const auto& l : log_.errors()) lines.push_back(l);
    for (const auto& l : lines) {
      EXPECT_FALSE(Contains(l, keys.app_secret) || Contains(l, keys.token)) << l;
    }
  }

  test::TempDir temp_{"ob-gome-webshop-e2e"};
  std::unique_ptr<SimProcess> sim_;
  ChinaTime sim_now_ = *ParseDateTime(kClock);  // the simulator's clock, moved by the tests
  // The product's side: its real clock signs the requests.
  EmbeddedDb edb_;
  transport::QtHttpClient http_;
  SystemClock clock_;
  SleepWaiter waiter_{0};
  MemoryActivityLog log_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(GomeWebShopEndToEnd, GomeOrdersStagedWithItemsThenUpdatedOnlyWhenTheirStatusChanged) {
  UseShop(kGome, "国美", kGomeEndpoint);
  DownloadGomeTrades(*ctx_, kGomeNewStatus, LastDay());
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(edb_.Count("sGome_Trades"), 12);
  EXPECT_EQ(edb_.Count("sGome_Order"), 18);
  EXPECT_EQ(AcceptedRequests("gome"), 2u) << "12 orders at 10 a page";
  // The consignee's mobile number is kept in `telephone`, the fixed line in `mobilephone`.
  const std::string no = GomeNo(2);
  EXPECT_EQ(One("SELECT telephone || '|' || mobilephone || '|' || shopno || '|' || "
                "customer_remark || '|' || address FROM sGome_Trades WHERE order_no ='" +
                no + "'"),
            "13900001002|010-60001002|301|请 'O'Neil' 签收 \"加急\"|建国路 'A' 座2号");
  // An item's count is its amount.
  EXPECT_EQ(One("SELECT group_concat(amount || '/' || \"size\" || '/' || item_name, '|') FROM "
                "(SELECT * FROM sGome_Order WHERE sorder_no ='" +
                no + "' ORDER BY item_id)"),
            "2/大/国美电器 \"节能\" O'Neil|3/大/国美电器 \"节能\" O'Neil");
  EXPECT_EQ(One("SELECT count(*) FROM sGome_Trades WHERE want_send_time = '' AND ex_time IS NULL"),
            "12");

  // An hour past the changes. Listed again under PR, order 7 has a new pay time but the same
  // status: it stays as it was staged.
  SetSimClock(kLater);
  sim_->ClearRequests();
  DownloadGomeTrades(*ctx_, kGomeNewStatus, LastDay());
  EXPECT_EQ(AcceptedRequests("gome"), 1u);
  EXPECT_EQ(One("SELECT pay_time || '|' || order_change_time FROM sGome_Trades WHERE order_no ='" +
                GomeNo(7) + "'"),
            Ago(230) + "|" + Ago(230));
  EXPECT_EQ(edb_.Count("sGome_Order"), 18) << "known orders get no second set of items";

  // The shipped orders, asked for by their status: status and times refreshed.
  DownloadGomeTrades(*ctx_, "EX", LastDay());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(One("SELECT status || '|' || order_change_time || '|' || pay_time FROM sGome_Trades "
                  "WHERE order_no ='" +
                  GomeNo(i) + "'"),
              std::string("EX|") + kChangedAt + "|" + Ago(300 - i * 10));
  }

  // Delivered: the three staged ones finish; the late order was never staged and stays so.
  SyncGomeTrades(*ctx_, kGomeFinishedStatus, LastDay());
  EXPECT_EQ(edb_.Count("sGome_Trades"), 12);
  EXPECT_EQ(One("SELECT group_concat(order_no, ',') FROM (SELECT order_no FROM sGome_Trades "
                "WHERE status ='DL' AND end_time IS NOT NULL ORDER BY order_no)"),
            GomeNo(4) + "," + GomeNo(5) + "," + GomeNo(6));
  EXPECT_EQ(One("SELECT count(*) FROM sGome_Trades WHERE end_time IS NULL"), "9");
  // A second sync finds their status unchanged and leaves the end time alone.
  ASSERT_EQ(edb_.db().ExecBatch("UPDATE sGome_Trades SET end_time ='2026-03-05 13:30:00' WHERE "
                                "order_no ='" +
                                GomeNo(4) + "'"),
            "");
  SyncGomeTrades(*ctx_, kGomeFinishedStatus, LastDay());
  EXPECT_EQ(One("SELECT end_time FROM sGome_Trades WHERE order_no ='" + GomeNo(4) + "'"),
            "2026-03-05 13:30:00");
  EXPECT_EQ(ctx_->page.number(), 1);
  ExpectNotLogged(kGome);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
}

TEST_F(GomeWebShopEndToEnd, WebShopOrdersStagedWithItemsAndTheFinishedListNeverInserts) {
  UseShop(kWebShop, "又一城", kWebShopEndpoint);
  // A page counter left high by another routine does not move the web shop off page 1.
  ctx_->page.set_number(3);
  DownloadWebShopTrades(*ctx_, kWebShopNewOrders, LastDay());
  EXPECT_EQ(edb_.Count("sQor_Trades"), 55);
  EXPECT_EQ(edb_.Count("sQor_Items"), 110);
  EXPECT_EQ(AcceptedRequests("webshop"), 2u) << "55 orders at the service's 50 a page";
  const std::string no = WebNo(3);
  EXPECT_EQ(One("SELECT shopNo || '|' || receiver_name || '|' || receiver_mobile || '|' || "
                "receiver_phone || '|' || receiver_address || '|' || status || '|' || Filed1 "
                "FROM sQor_Trades WHERE tid ='" +
                no + "'"),
            "302|收件人 'O'Neil' 3|13700001003|0571-88001003|文三路 \"一号\" 3|1|又一城官网");
  // The picture path holds the product number.
  EXPECT_EQ(One("SELECT group_concat(itemNo || '=' || itemPicPath || '/' || itemNumber || '/' || "
                "itemName, '|') FROM (SELECT * FROM sQor_Items WHERE sTid ='" +
                no + "' ORDER BY itemNo)"),
            "NO30=NO30/1/自营商品 \"新品\" O'Neil|NO31=NO31/2/自营商品 \"新品\" O'Neil");

  SetSimClock(kLater);
  DownloadWebShopTrades(*ctx_, kWebShopNewOrders, LastDay());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(One("SELECT status || '|' || ExpTime FROM sQor_Trades WHERE tid ='" + WebNo(i) + "'"),
              std::string("2|") + kChangedAt);
  }
  // Same flag, new pay time: left as staged.
  EXPECT_EQ(One("SELECT status || '|' || Paytime FROM sQor_Trades WHERE tid ='" + WebNo(10) + "'"),
            "1|" + Ago(500));
  EXPECT_EQ(edb_.Count("sQor_Items"), 110);

  // The finished list (time type 6): staged orders finish, the two never staged stay out.
  sim_->ClearRequests();
  DownloadWebShopTrades(*ctx_, kWebShopFinishedOrders, LastDay());
  EXPECT_EQ(AcceptedRequests("webshop"), 1u);
  EXPECT_EQ(edb_.Count("sQor_Trades"), 55);
  EXPECT_EQ(edb_.Count("sQor_Items"), 110);
  EXPECT_EQ(One("SELECT group_concat(tid, ',') FROM (SELECT tid FROM sQor_Trades WHERE status "
                "='3' ORDER BY tid)"),
            WebNo(5) + "," + WebNo(6) + "," + WebNo(7) + "," + WebNo(8) + "," + WebNo(9));
  bool listed_late = false;
  for (const auto& l : log_.progress()) listed_late |= Contains(l, WebNo(55));
  EXPECT_TRUE(listed_late) << "the never-staged order was listed and took the update path";
  ExpectNotLogged(kWebShop);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
}

}  // namespace
}  // namespace ob::platforms
