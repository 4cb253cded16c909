// The Pinduoduo refund statements on a fresh embedded database: amounts in fen stored as
// yuan, Unix-second times as date-times, the buyer from the staged order, and the updates of
// a staged refund that leave a checked-in ERP refund alone.
#include "refunds/pdd_refunds.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tests/support/fakes.h"

namespace ob::refunds {
namespace {

using Json = nlohmann::ordered_json;

Json Refund(const Json& amount) {
  Json r = {{"id", 700000001},
            {"order_sn", "260305-1"},
            {"goods_name", "拼多多好物"},
            {"after_sales_status", 2},
            {"speed_refund_status", "0"},
            {"confirm_time", "1772672400"},
            {"after_sale_reason", "不想要了 'O'"},
            {"updated_time", "1772679600"}};
  if (!amount.is_null()) r["refund_amount"] = amount;
  r["order_amount"] = "3880";
  return r;
}

TEST(PddRefundStatements, AmountsInFenAreStoredAsYuan) {
  struct Case {
    Json amount;
    const char* stored;
  };
  const Case cases[] = {{"1234", "12.34"}, {"12.34", "0.12"}, {"0", "0"},
                        {1234, "12.34"},   {"", "0"},         {nullptr, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount.dump());
    test::EmbeddedDb edb;
    ASSERT_EQ(edb.db().ExecBatch(PddRefundInsert(301, "700000001", Refund(c.amount))), "");
    auto r = edb.Rows(
                    "SELECT refund_fee, total_fee, payment, created, modified, reason "
                    "FROM sTaoBao_RefundsOrder")
                 .rows.at(0);
    // SQL Server keeps two decimals of the quotient; the embedded file may keep more.
    EXPECT_NEAR(std::stod(r[0].AsText()), std::stod(c.stored), 0.005);
    EXPECT_DOUBLE_EQ(std::stod(r[1].AsText()), 38.80);
    EXPECT_DOUBLE_EQ(std::stod(r[2].AsText()), 38.80);
    EXPECT_TRUE(StartsWith(r[3].AsText(), "2026-03-05 09:00:00")) << r[3].AsText();
    EXPECT_TRUE(StartsWith(r[4].AsText(), "2026-03-05 11:00:00")) << r[4].AsText();
    EXPECT_EQ(r[5].AsText(), "不想要了 'O'");
  }
}

TEST(PddRefundStatements, BuyerFromTheStagedOrderAndUpdatesSpareACheckedInRefund) {
  test::EmbeddedDb edb;
  ASSERT_EQ(edb.db().ExecBatch("INSERT INTO sYHD_Trades(shopno, orderId, receiver_name) VALUES "
                               "(301, '260305-1', N'李雷')"),
            "");
  Json other = Refund("100");
  other["id"] = 700000002;
  other["order_sn"] = "260305-9";  // its order is not staged
  ASSERT_EQ(edb.db().ExecBatch(PddRefundInsert(301, "700000001", Refund("100")) + "\r" +
                               PddRefundBuyerUpdate("700000001") + "\r" +
                               PddRefundInsert(301, "700000002", other) + "\r" +
                               PddRefundBuyerUpdate("700000002")),
            "");
  auto buyers =
      edb.Rows("SELECT refund_id, buyer_nick FROM sTaoBao_RefundsOrder ORDER BY refund_id").rows;
  ASSERT_EQ(buyers.size(), 2u);
  EXPECT_EQ(buyers[0][1].AsText(), "李雷");
  EXPECT_TRUE(buyers[1][1].IsNull() || buyers[1][1].AsText().empty());

  // The ERP refund of 700000001 is open, that of 700000002 checked in.
  ASSERT_EQ(edb.db().ExecBatch(
                "INSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, RefundFee, IsChkIn) VALUES "
                "(1, '700000001', 1, 0)\r"
                "INSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, RefundFee, IsChkIn) VALUES "
                "(2, '700000002', 1, 1)\r"
                "INSERT INTO dTaobaoRefundsOrderDtl(mRelCode, RefundId, RefundFee) VALUES "
                "(1, '700000001', 1)\r"
                "INSERT INTO dTaobaoRefundsOrderDtl(mRelCode, RefundId, RefundFee) VALUES "
                "(2, '700000002', 1)"),
            "");
  Json changed = Refund("2500");
  changed["after_sales_status"] = 3;
  Json changed_other = changed;
  changed_other["id"] = 700000002;
  ASSERT_EQ(edb.db().ExecBatch(PddRefundUpdates("700000001", changed) + "\r" +
                               PddRefundUpdates("700000002", changed_other)),
            "");
  auto staged =
      edb.Rows("SELECT status, refund_fee FROM sTaoBao_RefundsOrder ORDER BY refund_id").rows;
  for (const auto& row : staged) {
    EXPECT_EQ(row[0].AsText(), "3");
    EXPECT_DOUBLE_EQ(std::stod(row[1].AsText()), 25.0);
  }
  for (const char* table : {"dTaobaoRefundsOrder", "dTaobaoRefundsOrderDtl"}) {
    SCOPED_TRACE(table);
    auto fees =
        edb.Rows(std::string("SELECT RefundId, RefundFee FROM ") + table + " ORDER BY RefundId")
            .rows;
    ASSERT_EQ(fees.size(), 2u);
    EXPECT_DOUBLE_EQ(std::stod(fees[0][1].AsText()), 25.0);
    EXPECT_DOUBLE_EQ(std::stod(fees[1][1].AsText()), 1.0);
  }
}

}  // namespace
}  // namespace ob::refunds
