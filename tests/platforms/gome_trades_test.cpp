// The Gome order download and status sync on a fake gateway and a fresh embedded database.
#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "platforms/gome_routines.h"
#include "tests/support/fakes.h"

namespace ob::platforms {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

api::Json GomeOrder(const std::string& no, const std::string& status = "PR") {
  return {{"order_no", " " + no + " "},
          {"order_id", no.substr(1)},
          {"status", status},
          {"pay_time", "2026-03-05 09:00:00"},
          {"order_time", "2026-03-05 08:59:00"},
          {"order_change_time", "2026-03-05 09:30:00"},
          {"payment", "128.50"},
          {"freight_price", ""},
          {"customer_remark", "尽快发货 O'Neil"},
          {"consignee",
           {{"name", "王小明"},
            {"province", "北京"},
            {"city", "北京市"},
            {"county", "朝阳区"},
            {"address", "建国路1号"},
            {"mobilephone", "13800000001"},
            {"telephone", "010-12345678"},
            {"want_send_time", "不限"}}},
          {"order_details",
           {{"order_detail",
             {{{"main_id", no},
               {"price", "100.00"},
               {"item_name", "电视机"},
               {"size", "55寸"},
               {"count", "2"}},
              {{"main_id", no}, {"price", "28.50"}, {"item_name", "支架"}, {"count", "1"}}}}}}};
}

class GomeTradesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, "RelayKey");
    db::ShopRecord shop;
    shop.AppKey = "880011";
    shop.AppSecret = "gome-secret-0123456789";
    shop.SessionKey = "gome-token-abcdef";
    shop.SessionUrl = "http://gome.invalid/api";
    shop.ShopNo = "31";
    shop.ShopName = "国美店";
    shop.ShopSource = "国美";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.page_size = 40;
    ctx_->ApplyOptions(options);
  }

  std::optional<std::string> Answer(const RelayRequest& r) {
    if (script_) return script_(r);
    const int no = std::stoi(r.Item("pageNo"));
    const int size = std::stoi(r.Item("pageSize"));
    api::Json list = api::Json::array();
    for (int i = (no - 1) * size; i < no * size && i < static_cast<int>(orders_.size()); ++i)
      list.push_back(orders_[i]);
    api::Json body = {{"total_result", orders_.size()}};
    if (!list.empty()) body["orders"] = {{"order", list}};
    return api::Json({{"orders_get_response", body}}).dump();
  }

  void Download() {
    DownloadGomeTrades(*ctx_, kGomeNewStatus, {{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}});
  }
  void Sync() {
    SyncGomeTrades(*ctx_, kGomeFinishedStatus, {{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}});
  }
  db::ResultSet Trade(const std::string& no) {
    return edb_.Rows(
        "SELECT status, pay_time, order_change_time, end_time, telephone, "
        "mobilephone, shopno, payment, freight_price, want_send_time "
        "FROM sGome_Trades WHERE order_no ='" +
        no + "'");
  }
  void Stage(const std::string& no, const std::string& status) {
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sGome_Trades(shopno, order_no, status, pay_time, "
                                  "order_change_time) VALUES (31, '" +
                                  no + "', '" + status +
                                  "', '2026-01-01 00:00:00', '2026-01-01 00:00:00')"),
              "");
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::vector<api::Json> orders_;
  FakeRelay::Handler script_;
  FakeRelay relay_{"RelayKey", [this](const RelayRequest& r) { return Answer(r); }};
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(GomeTradesTest, NewOrderIsStagedWithItemsAndCrossedPhones) {
  orders_ = {GomeOrder("G1001")};
  Download();
  ASSERT_EQ(relay_.requests.size(), 1u);
  const RelayRequest& r = relay_.requests[0];
  EXPECT_EQ(r.platform, api::Platform::kGome);
  EXPECT_EQ(r.Item("method"), "coo8.orders.get");
  EXPECT_EQ(r.Item("venderId"), "880011");
  EXPECT_EQ(r.Item("status"), "PR");
  EXPECT_EQ(r.Item("startDate"), "2026-03-04 10:00:00");
  EXPECT_EQ(r.Item("endDate"), "2026-03-05 10:00:00");
  EXPECT_EQ(r.Item("pageNo"), "1");
  EXPECT_TRUE(log_.errors().empty()) << log_.AllText();

  auto t = Trade("G1001");  // stored trimmed
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][0].AsText(), "PR");
  // The gateway's mobile number lands in `telephone`, its telephone in `mobilephone`.
  EXPECT_EQ(t.rows[0][4].AsText(), "13800000001");
  EXPECT_EQ(t.rows[0][5].AsText(), "010-12345678");
  EXPECT_EQ(t.rows[0][6].AsInteger(), 31);
  EXPECT_DOUBLE_EQ(std::stod(t.rows[0][7].AsText()), 128.5);
  EXPECT_DOUBLE_EQ(std::stod(t.rows[0][8].AsText()), 0.0);  // blank amount: its default
  EXPECT_EQ(t.rows[0][9].AsText(), "不限");  // the buyer's words, not a date
  EXPECT_EQ(edb_.Rows("SELECT customer_remark FROM sGome_Trades").rows[0][0].AsText(),
            "尽快发货 O'Neil");

  auto items = edb_.Rows(
      "SELECT sorder_no, item_name, \"size\", amount FROM sGome_Order "
      "ORDER BY price DESC");
  ASSERT_EQ(items.rows.size(), 2u);
  EXPECT_EQ(items.rows[0][0].AsText(), "G1001");
  EXPECT_EQ(items.rows[0][1].AsText(), "电视机");
  EXPECT_EQ(items.rows[0][2].AsText(), "55寸");
  EXPECT_EQ(items.rows[0][3].AsInteger(), 2);  // the item's count
  EXPECT_EQ(items.rows[1][3].AsInteger(), 1);
}

TEST_F(GomeTradesTest, KnownOrderIsUpdatedOnlyWhenItsStatusChanged) {
  struct Case {
    const char* stored;
    const char* listed;
    bool refreshed;
  };
  for (const Case& c : {Case{"XX", "PR", true}, Case{"PR", "PR", false}}) {
    SCOPED_TRACE(std::string(c.stored) + " -> " + c.listed);
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sGome_Trades"), "");
    Stage("G2001", c.stored);
    orders_ = {GomeOrder("G2001", c.listed)};
    Download();
    auto t = Trade("G2001");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0][0].AsText(), c.refreshed ? c.listed : c.stored);
    // The times follow the status: refreshed with it, or left with it.
    EXPECT_EQ(t.rows[0][2].AsText(), c.refreshed ? "2026-03-05 09:30:00" : "2026-01-01 00:00:00");
    EXPECT_EQ(edb_.Count("sGome_Order"), 0);  // a known order gets no items again
    EXPECT_TRUE(Contains(log_.AllText(), "G2001已经下载！"));
  }
}

TEST_F(GomeTradesTest, PagesUntilTheTotalIsReachedAndStartsEveryCallAtPageOne) {
  for (int i = 0; i < 80; ++i) orders_.push_back(GomeOrder("G3" + std::to_string(100 + i)));
  ctx_->page.set_number(5);  // left behind by something else
  Download();
  // 80 = 2 × 40: the second page is the last.
  ASSERT_EQ(relay_.requests.size(), 2u);
  EXPECT_EQ(relay_.requests[0].Item("pageNo"), "1");
  EXPECT_EQ(relay_.requests[1].Item("pageNo"), "2");
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(edb_.Count("sGome_Trades"), 80);
  EXPECT_EQ(edb_.Count("sGome_Order"), 160);
}

TEST_F(GomeTradesTest, UnusableAnswersWriteNothing) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> answer;
  };
  api::Json no_consignee = GomeOrder("G4002");
  no_consignee.erase("consignee");
  api::Json no_items = GomeOrder("G4003");
  no_items.erase("order_details");
  const Case cases[] = {
      {"nothing received", [] { return std::nullopt; }},
      {"platform error",
       [] { return std::string(R"({"error_response":{"code":25,"msg":"Invalid signature"}})"); }},
      {"named members, not JSON",
       [] { return std::string(R"({"orders_get_response":{"total_result":1,"order_no":)"); }},
      {"an order without consignee",
       [&] {
         return api::Json({{"orders_get_response",
                            {{"total_result", 2},
                             {"orders", {{"order", {GomeOrder("G4001"), no_consignee}}}}}}})
             .dump();
       }},
      {"an order without items",
       [&] {
         return api::Json({{"orders_get_response",
                            {{"total_result", 2},
                             {"orders", {{"order", {GomeOrder("G4001"), no_items}}}}}}})
             .dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = [&](const RelayRequest&) { return c.answer(); };
    Download();
    EXPECT_EQ(edb_.Count("sGome_Trades"), 0);
    EXPECT_EQ(edb_.Count("sGome_Order"), 0);
    EXPECT_EQ(ctx_->page.number(), 1);
  }
}

TEST_F(GomeTradesTest, SyncSetsTheFinalStatusOfStagedOrdersOnly) {
  Stage("G5001", "PR");  // delivered since
  Stage("G5002", "DL");  // already delivered: left as it is
  api::Json done = {
      {"order_no", "G5001"}, {"status", "DL"}, {"order_change_time", "2026-03-05 09:45:00"}};
  api::Json again = {
      {"order_no", "G5002"}, {"status", "DL"}, {"order_change_time", "2026-03-05 09:50:00"}};
  api::Json never = {{"order_no", "G5003"}, {"status", "DL"}};
  orders_ = {done, again, never};
  Sync();
  ASSERT_EQ(relay_.requests.size(), 1u);
  EXPECT_EQ(relay_.requests[0].Item("status"), "DL");
  EXPECT_EQ(relay_.requests[0].Item("fields"), "order_no,status,order_time,order_change_time");
  EXPECT_EQ(edb_.Count("sGome_Trades"), 2);  // the sync never inserts

  auto a = Trade("G5001");
  EXPECT_EQ(a.rows[0][0].AsText(), "DL");
  EXPECT_EQ(a.rows[0][2].AsText(), "2026-03-05 09:45:00");
  EXPECT_FALSE(a.rows[0][3].IsNull());  // end_time stamped
  auto b = Trade("G5002");
  EXPECT_EQ(b.rows[0][2].AsText(), "2026-01-01 00:00:00");
  EXPECT_TRUE(b.rows[0][3].IsNull());
  EXPECT_TRUE(Contains(log_.AllText(), "G5001-'2026-03-05 09:45:00'"));
}

}  // namespace
}  // namespace ob::platforms
