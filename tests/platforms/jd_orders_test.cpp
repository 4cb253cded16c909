// The JD order download and finished-order sync on the fake platform and a fresh embedded
// database: what is staged, decrypted, refreshed and left alone.
#include "platforms/jd_orders.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "platforms/jd_remarks.h"
#include "tests/platforms/jd_fake.h"

namespace ob::platforms {
namespace {

using test::JdFixture;
using test::JdTestEncrypt;

const kit::Window kWindow{{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}};

std::string Id(int i) { return "30000000" + std::to_string(100 + i); }

class JdOrdersTest : public ::testing::Test {
 protected:
  // An order with its consignee under the fake's three keys (current, retired, other service).
  api::Json Order(int i, const std::string& remark = "请尽快发货") {
    const auto& k = f.jd.keys;
    return {{"orderId", Id(i)},
            {"venderId", "V1"},
            {"orderTotalPrice", "106.00"},
            {"orderPayment", "106.00"},
            {"orderState", "WAIT_SELLER_STOCK_OUT"},
            {"orderStateRemark", "等待出库"},
            {"orderRemark", remark},
            {"orderStartTime", "2026-03-05 09:00:00"},
            {"modified", "2026-03-05 09:30:00"},
            {"paymentConfirmTime", "2026-03-05 09:01:00"},
            {"consigneeInfo",
             {{"fullname", JdTestEncrypt(k[0], "張三 O'Neil")},
              {"fullAddress", JdTestEncrypt(k[1], "浙江省杭州市 \"文三路\" 1号")},
              {"telephone", ""},
              {"mobile", JdTestEncrypt(k[2], "1381234567" + std::to_string(i % 10))},
              {"province", "浙江"},
              {"city", "杭州市"},
              {"county", "西湖区"}}},
            {"itemInfoList",
             {{{"skuId", "S1"},
               {"skuName", "商品 \"特价\""},
               {"jdPrice", "50.00"},
               {"itemTotal", "2"},
               {"productNo", "P1"}}}},
            {"couponDetailList",
             {{{"skuId", "S1"}, {"couponPrice", "5.00"}, {"couponType", "20-套装优惠"}}}}};
  }
  std::string Field(const std::string& column, int i) {
    return f.edb.Rows("SELECT " + column + " FROM sJD_Trades WHERE order_id ='" + Id(i) + "'")
        .rows.at(0)
        .at(0)
        .AsText();
  }
  JdFixture f;
};

TEST_F(JdOrdersTest, NewOrdersStagedWithItemsCouponsRemarksAndDecryptedConsignee) {
  for (int i = 0; i < 12; ++i) f.jd.orders.push_back(Order(i));
  f.jd.orders.push_back(Order(3));  // listed twice on the second page
  f.jd.remarks[Id(1)] = {{"order_id", Id(1)},
                         {"created", "1546300800"},
                         {"modified", "1546300800000"},
                         {"remark", "加急 'vip'"},
                         {"flag", "2"}};
  DownloadJdOrders(f.ctx, "", kWindow);
  EXPECT_TRUE(f.log.errors().empty()) << f.log.errors().front();
  EXPECT_EQ(f.ctx.page.number(), 1);
  EXPECT_EQ(f.Of(kJdOrderSearchMethod).size(), 2u);
  EXPECT_EQ(f.edb.Count("sJD_Trades"), 12);
  EXPECT_EQ(f.edb.Count("sJD_ItemInfo"), 12);
  EXPECT_EQ(f.edb.Count("sJD_CouponDetail"), 12);
  EXPECT_EQ(Field("fullname", 4), "張三 O'Neil");
  EXPECT_EQ(Field("full_address", 4), "浙江省杭州市 \"文三路\" 1号");
  EXPECT_EQ(Field("mobile", 4), "13812345674");
  EXPECT_EQ(Field("telephone", 4), "");
  EXPECT_EQ(Field("province", 4), "浙江");
  EXPECT_EQ(Field("order_total_price", 4), "106");
  auto remark = f.edb.Rows("SELECT created, modified, remark, flag FROM sJD_VenderRemark");
  ASSERT_EQ(remark.rows.size(), 1u);
  EXPECT_EQ(remark.rows[0][0].AsText(), "2019-01-01 00:00:00");
  EXPECT_EQ(remark.rows[0][1].AsText(), "2019-01-01 00:00:00");
  EXPECT_EQ(remark.rows[0][2].AsText(), "加急 'vip'");
  EXPECT_EQ(remark.rows[0][3].AsInteger(), 2);
  EXPECT_EQ(f.keys.counts().decrypted, 36);
  EXPECT_EQ(f.keys.counts().failed, 0);
  // The request carried the order states and the field list.
  auto p = api::ParseJson(f.Of(kJdOrderSearchMethod)[0].Item("360buy_param_json"));
  EXPECT_EQ((*p)["order_state"], kJdOrderStates);
  EXPECT_EQ((*p)["page"], "1");
  EXPECT_EQ((*p)["optional_fields"], kJdOrderFields);
}

TEST_F(JdOrdersTest, StoredOrdersGetTheirStateAndRemarkAndNothingElse) {
  f.jd.orders = {Order(0), Order(1)};
  DownloadJdOrders(f.ctx, "", kWindow);
  f.jd.orders[0]["orderState"] = "WAIT_GOODS_RECEIVE_CONFIRM";
  f.jd.orders[0]["orderStateRemark"] = "等待确认收货";
  f.jd.orders[0]["modified"] = "2026-03-05 11:00:00";
  f.jd.orders[0]["consigneeInfo"]["province"] = "江苏";
  f.jd.remarks[Id(0)] = {{"order_id", Id(0)}, {"created", "1546300800"}, {"modified", "123"}};
  DownloadJdOrders(f.ctx, "", kWindow);
  EXPECT_EQ(Field("order_state", 0), "WAIT_GOODS_RECEIVE_CONFIRM");
  EXPECT_EQ(Field("modified", 0), "2026-03-05 11:00:00");
  EXPECT_EQ(Field("province", 0), "浙江");
  EXPECT_EQ(Field("order_state", 1), "WAIT_SELLER_STOCK_OUT");
  EXPECT_EQ(f.edb.Count("sJD_ItemInfo"), 2);
  // A modified time of another length is no time; a missing flag is a new row's '0'.
  auto remark = f.edb.Rows("SELECT created, modified, flag FROM sJD_VenderRemark");
  ASSERT_EQ(remark.rows.size(), 1u);
  EXPECT_EQ(remark.rows[0][0].AsText(), "2019-01-01 00:00:00");
  EXPECT_TRUE(remark.rows[0][1].IsNull());
  EXPECT_EQ(remark.rows[0][2].AsInteger(), 0);
}

TEST_F(JdOrdersTest, TokenExpiresOnlyByJdsErrorObject) {
  ASSERT_EQ(
      f.edb.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, AppKey, SessionKey, "
                           "ShopSource) VALUES (12, '京东旗舰店', 'JDAPPKEY01', 'S', '京东')"),
      "");
  f.jd.orders = {Order(0, "买家留言：Invalid access_token")};
  DownloadJdOrders(f.ctx, "", kWindow);
  EXPECT_EQ(f.edb.Count("sJD_Trades"), 1);
  EXPECT_EQ(Field("order_remark", 0), "买家留言：Invalid access_token");
  auto key = [&] { return f.edb.Rows("SELECT SessionKey FROM sTaoBao_Shop").rows[0][0].AsText(); };
  EXPECT_EQ(key(), "S");

  f.jd.search_extra =
      R"({"error_response":{"code":"19","zh_desc":"token已过期","en_desc":"Invalid access_token"}})";
  DownloadJdOrders(f.ctx, "", kWindow);
  EXPECT_EQ(key(), "");
}

TEST_F(JdOrdersTest, UndecryptableFieldsStayAsSentWithOneLineAndStoreEncryptedKeepsAll) {
  auto order = Order(0);
  const std::string unknown = JdTestEncrypt(test::MakeJdKey("svc-own", 7), "赵六");
  order["consigneeInfo"]["fullname"] = unknown;
  f.jd.orders = {order, Order(1)};
  f.ctx.options.store_encrypted = false;
  DownloadJdOrders(f.ctx, "", kWindow);
  EXPECT_EQ(Field("fullname", 0), unknown);
  EXPECT_EQ(Field("full_address", 0), "浙江省杭州市 \"文三路\" 1号");
  int lines = 0;
  for (const auto& l : f.log.progress()) lines += Contains(l, "未能解密") ? 1 : 0;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(f.keys.counts().failed, 1);

  JdFixture g;
  g.ctx.options.store_encrypted = true;
  g.jd.orders = {Order(2)};
  g.jd.orders[0]["consigneeInfo"] = f.jd.orders[1]["consigneeInfo"];
  DownloadJdOrders(g.ctx, "", kWindow);
  auto rows = g.edb.Rows("SELECT fullname, mobile FROM sJD_Trades").rows;
  EXPECT_EQ(rows.at(0).at(0).AsText(), f.jd.orders[1]["consigneeInfo"]["fullname"]);
  EXPECT_EQ(g.keys.counts().decrypted, 3);  // still decrypted and counted
}

TEST_F(JdOrdersTest, FinishedSyncWritesStateAndEndTime) {
  f.jd.orders = {Order(0), Order(1)};
  DownloadJdOrders(f.ctx, "", kWindow);
  f.jd.orders[0]["orderState"] = "FINISHED_L";
  f.jd.orders[0]["orderStateRemark"] = "完成";
  f.jd.orders[0]["orderEndTime"] = "2026-03-06 10:00:00";
  f.jd.orders = {f.jd.orders[0], f.jd.orders[0]};
  SyncJdFinishedOrders(f.ctx, "", kWindow);
  EXPECT_EQ(Field("order_state", 0), "FINISHED_L");
  EXPECT_EQ(Field("order_end_time", 0), "2026-03-06 10:00:00");
  EXPECT_EQ(Field("order_state", 1), "WAIT_SELLER_STOCK_OUT");
  auto p = api::ParseJson(f.Of(kJdOrderSearchMethod).back().Item("360buy_param_json"));
  EXPECT_EQ((*p)["order_state"], kJdFinishedState);
  EXPECT_EQ((*p)["optional_fields"], kJdFinishedFields);
}

TEST(JdRemarkTime, TenAndThirteenCharacterTexts) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{"1546300800", "2019-01-01 00:00:00"},
               {"1546300800999", "2019-01-01 00:00:00"},
               {"154630080000", ""},
               {"15463008x0", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(JdUnixText(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace ob::platforms
