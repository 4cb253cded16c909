// The own web shop's order download on a fake service and a fresh embedded database.
#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "platforms/webshop_routines.h"
#include "tests/support/fakes.h"

namespace ob::platforms {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

// Amounts and counts are strings here, so the download has to convert them: "3" in proCount is
// later read from the items table as the integer 3. The single quotes in the address make sure the
// text has to survive being written through SQL.
api::Json WebOrder(const std::string& no, const char* flag = "1") {
  api::Json o = {{"OrderNo", no},
                 {"C_UserName", "web-buyer"},
                 {"C_Name", "李四"},
                 {"MobiTel", "13900000002"},
                 {"Phone", "0571-7654321"},
                 {"Province", "浙江省"},
                 {"City", "杭州市"},
                 {"County", "西湖区"},
                 {"Town", "文新街道"},
                 {"Address", "文三路 'A' 座"},
                 {"C_Paytime", "2026-03-05 09:00:00"},
                 {"AddTime", "2026-03-05 08:55:00"},
                 {"OrderSumPrice", "99.90"},
                 {"EShop_Exp_Price", "10"},
                 {"ExpTime", "2026-03-05 09:40:00"},
                 {"ProSpec",
                  {{{"proSku", "SKU1"},
                    {"proNo", "NO-77"},
                    {"proTitle", "自营商品"},
                    {"proCount", "3"},
                    {"proPrice", "33.30"},
                    {"fxPrice", "30"},
                    {"ProSizesName", "均码"}}}}};
  // With a null flag the member is absent, not empty. The tests rely on this difference, because
  // an insert and an update store different statuses for an absent flag.
  if (flag != nullptr) o["Order_Flag"] = flag;
  return o;
}

class WebShopTradesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, "RelayKey");
    db::ShopRecord shop;
    shop.AppKey = "web-app-key";
    shop.AppSecret = "web-secret-0123";
    shop.SessionKey = "not-used-by-the-service";
    shop.SessionUrl = "http://webshop.invalid/api";
    // The shop number is text in the record but is read back from the trades table as the integer
    // 41, the value Stage() also writes.
    shop.ShopNo = "41";
    shop.ShopName = "自营商城";
    ctx_->SetShop(shop);
  }

  std::optional<std::string> Answer(const RelayRequest& r) {
    // A script replaces the paged answer completely, so orders_ has no effect while one is set.
    if (script_) return script_(r);
    // Pages count from one: page 2 covers orders 50 to 99, and a page past the end gives an empty
    // list. The 50 here has to agree with the pageSize the download sends, which the first test
    // checks.
    const int no = std::stoi(r.Item("pageIndex"));
    api::Json list = api::Json::array();
    for (int i = (no - 1) * 50; i < no * 50 && i < static_cast<int>(orders_.size()); ++i)
      list.push_back(orders_[i]);
    // SumNum is the total over all pages, not the length of this one. With 51 orders both pages
    // report 51, and from that the download knows a second page exists.
    return api::Json({{"SumNum", orders_.size()}, {"Result", list}}).dump();
  }

  // The window is the 24 hours up to the fake clock's fixed time. Answer() does not filter by it,
  // so the orders' own times do not decide what is listed.
  void Run(const WebShopQuery& q) {
    DownloadWebShopTrades(*ctx_, q, {{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}});
  }
  // The tests read these columns by position: 0 status, 1 Paytime, 2 ExpTime, 3 shopNo, 4 mobile,
  // 5 phone, 6 Postfee, 7 address. A new column belongs at the end, or the indexes in the tests
  // shift.
  db::ResultSet Trade(const std::string& tid) {
    return edb_.Rows(
        "SELECT status, Paytime, ExpTime, shopNo, receiver_mobile, receiver_phone, "
        "Postfee, receiver_address FROM sQor_Trades WHERE tid ='" +
        tid + "'");
  }
  // The row gets an old Paytime and no ExpTime, so an update shows in both columns. An empty
  // string from ExecBatch means success. A failed ASSERT leaves only this helper, and the test
  // itself goes on.
  void Stage(const std::string& tid, const std::string& status) {
    ASSERT_EQ(
        edb_.db().ExecBatch("INSERT INTO sQor_Trades(tid, shopNo, status, Paytime) VALUES ('" +
                            tid + "', 41, '" + status + "', '2026-01-01 00:00:00')"),
        "");
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::vector<api::Json> orders_;
  FakeRelay::Handler script_;
  // The handler goes through this object at each request, so a test may change orders_ or script_
  // between two runs.
  FakeRelay relay_{"RelayKey", [this](const RelayRequest& r) { return Answer(r); }};
  // Declared last, so it is destroyed before the database, log, waiter, clock and relay it was
  // built from.
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(WebShopTradesTest, NewOrdersAreStagedWithTheirItems) {
  orders_ = {WebOrder("Q1001"), WebOrder("Q1002", nullptr)};
  Run(kWebShopNewOrders);
  // Two orders are fewer than a page of 50, so the first answer already reaches the total and no
  // second page is asked for.
  ASSERT_EQ(relay_.requests.size(), 1u);
  const RelayRequest& r = relay_.requests[0];
  EXPECT_EQ(r.platform, api::Platform::kWebShop);
  EXPECT_EQ(r.Item("method"), "IWQBOpenAPI.GetOnLineOrder");
  EXPECT_EQ(r.Item("orderStatus"), "1");
  EXPECT_EQ(r.Item("timeType"), "0");
  EXPECT_EQ(r.Item("pageSize"), "50");
  EXPECT_EQ(r.Item("pageIndex"), "1");
  EXPECT_EQ(waiter_.count(), 2);  // the pause before each order's look-up

  auto t = Trade("Q1001");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][0].AsText(), "1");
  EXPECT_EQ(t.rows[0][3].AsInteger(), 41);
  EXPECT_EQ(t.rows[0][4].AsText(), "13900000002");
  EXPECT_EQ(t.rows[0][5].AsText(), "0571-7654321");
  EXPECT_TRUE(t.rows[0][2].IsNull());  // the insert does not take the express time
  // The quotes come back unchanged, so they passed through the write as data and did not end the
  // SQL text.
  EXPECT_EQ(t.rows[0][7].AsText(), "文三路 'A' 座");
  EXPECT_EQ(Trade("Q1002").rows[0][0].AsText(), "0");  // no Order_Flag: the insert's '0'

  // Each order carries one ProSpec entry, which makes one item row per order. Sorting by sTid puts
  // Q1001 first.
  auto items = edb_.Rows(
      "SELECT sTid, itemNo, itemPicPath, itemNumber, itemRemark FROM "
      "sQor_Items ORDER BY sTid");
  ASSERT_EQ(items.rows.size(), 2u);
  EXPECT_EQ(items.rows[0][0].AsText(), "Q1001");
  EXPECT_EQ(items.rows[0][1].AsText(), "NO-77");
  EXPECT_EQ(items.rows[0][2].AsText(), "NO-77");  // the product number, again
  EXPECT_EQ(items.rows[0][3].AsInteger(), 3);
  EXPECT_EQ(items.rows[0][4].AsText(), "均码");
}

// An absent flag counts as an empty status, which differs from the stored "1", so the row is
// updated and its status becomes empty. The insert path stores '0' for the same answer.
TEST_F(WebShopTradesTest, KnownOrdersAreUpdatedOnlyWhenTheStatusChanged) {
  struct Case {
    const char* stored;
    const char* listed;  // nullptr: the answer has no Order_Flag
    const char* expected;
    bool refreshed;
  };
  for (const Case& c :
       {Case{"1", "2", "2", true}, Case{"2", "2", "2", false}, Case{"1", nullptr, "", true}}) {
    SCOPED_TRACE(std::string(c.stored) + " -> " + (c.listed ? c.listed : "(none)"));
    // Every case stages the same number, so the row of the case before has to go first.
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sQor_Trades"), "");
    Stage("Q2001", c.stored);
    orders_ = {WebOrder("Q2001", c.listed)};
    Run(kWebShopNewOrders);
    auto t = Trade("Q2001");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0][0].AsText(), c.expected);
    EXPECT_EQ(t.rows[0][1].AsText(), c.refreshed ? "2026-03-05 09:00:00" : "2026-01-01 00:00:00");
    EXPECT_EQ(t.rows[0][2].IsNull(), !c.refreshed);
    // The items table is not cleared between cases, so a count of zero shows that no update so far
    // has written items, although each listed order has one.
    EXPECT_EQ(edb_.Count("sQor_Items"), 0);
  }
}

// Q3001 is staged and moves from 2 to 3. Q3002 is not staged, so it is passed over and not even
// announced in the log.
TEST_F(WebShopTradesTest, FinishedOrderListNeverInserts) {
  Stage("Q3001", "2");
  orders_ = {WebOrder("Q3001", "3"), WebOrder("Q3002", "3")};
  Run(kWebShopFinishedOrders);
  ASSERT_EQ(relay_.requests.size(), 1u);
  EXPECT_EQ(relay_.requests[0].Item("orderStatus"), "3");
  EXPECT_EQ(relay_.requests[0].Item("timeType"), "6");
  EXPECT_EQ(edb_.Count("sQor_Trades"), 1);
  EXPECT_EQ(edb_.Count("sQor_Items"), 0);
  EXPECT_EQ(Trade("Q3001").rows[0][0].AsText(), "3");
  EXPECT_FALSE(Contains(log_.AllText(), "Q3002正在下载！"));
}

// 50 orders end with the first page, 51 need a second page for the last one, and 100 end exactly
// with the second, without a request for an empty third.
TEST_F(WebShopTradesTest, PagingByFiftyEndsAtTheTotal) {
  struct Case {
    int orders;
    size_t requests;
  };
  for (const Case& c : {Case{50, 1}, Case{51, 2}, Case{100, 2}}) {
    SCOPED_TRACE(c.orders);
    // The fake keeps every request it has received, so the list is emptied to count those of this
    // case alone.
    relay_.requests.clear();
    orders_.clear();
    // The case's size is part of the number, P50-0 against P51-0, so later cases insert new orders
    // and do not meet those already staged.
    for (int i = 0; i < c.orders; ++i)
      orders_.push_back(WebOrder("P" + std::to_string(c.orders) + "-" + std::to_string(i)));
    Run(kWebShopNewOrders);
    EXPECT_EQ(relay_.requests.size(), c.requests);
  }
  // Trades pile up over the cases: 50 + 51 + 100 = 201. A lost or repeated order would change the
  // sum.
  EXPECT_EQ(edb_.Count("sQor_Trades"), 201);
}

// In the last case Q4001 is complete, yet it is not written either: one order without items spoils
// the whole answer. The truncated answer shows that finding the word SumNum is not enough.
TEST_F(WebShopTradesTest, UnusableAnswersWriteNothing) {
  api::Json no_items = WebOrder("Q4002");
  no_items.erase("ProSpec");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no SumNum", R"({"Code":-1,"Msg":"token验证失败"})"},
      {"SumNum, not JSON", R"({"SumNum":2,"Result":[{"OrderNo":)"},
      {"an order without items",
       api::Json({{"SumNum", 2}, {"Result", {WebOrder("Q4001"), no_items}}}).dump()},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    // The handler stays in script_ after this iteration, so it keeps its own copy of the answer.
    script_ = [&, a = answer](const RelayRequest&) { return a; };
    Run(kWebShopNewOrders);
    EXPECT_EQ(edb_.Count("sQor_Trades"), 0);
    EXPECT_EQ(edb_.Count("sQor_Items"), 0);
  }
  EXPECT_TRUE(Contains(log_.AllText(), "token验证失败"));
}

}  // namespace
}  // namespace ob::platforms
