// JD refunds into the shared refund table: the amount in fen divided as a decimal on staging
// and on the ERP's header and lines.
#include "refunds/jd_refunds.h"

#include <gtest/gtest.h>

#include "tests/platforms/jd_fake.h"

namespace ob::refunds {
namespace {

using test::JdFixture;

const kit::Window kWindow{{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}};

api::Json Refund(const std::string& id, const api::Json& fee) {
  api::Json r = {{"id", id},          {"orderId", "O" + id},
                 {"buyerId", "pin1"}, {"buyerName", "买家 O'Neil"},
                 {"status", "0"},     {"applyTime", "2026-03-05 09:00:00"}};
  if (!fee.is_null()) r["applyRefundSum"] = fee;
  return r;
}

TEST(JdRefunds, RefundFeeAsATable) {
  struct Case {
    const char* what;
    api::Json fee;
    double stored;
  } cases[] = {{"whole fen as text", "1234", 12.34},
               {"fen as a number", 1234, 12.34},
               {"a text with a fraction", "12.34", 0.12},
               {"zero", "0", 0},
               {"missing", nullptr, 0}};
  JdFixture f;
  for (size_t i = 0; i < std::size(cases); ++i) {
    f.jd.refunds.push_back(Refund("R" + std::to_string(i), cases[i].fee));
  }
  DownloadJdRefunds(f.ctx, kWindow);
  EXPECT_TRUE(f.log.errors().empty()) << f.log.errors().front();
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto rows = f.edb.Rows(
        "SELECT refund_fee, tid, seller_nick FROM sTaoBao_RefundsOrder WHERE "
        "refund_id ='R" +
        std::to_string(i) + "'");
    ASSERT_EQ(rows.rows.size(), 1u) << cases[i].what;
    // To the cent, as decimal(18,2) keeps it.
    EXPECT_NEAR(std::stod(rows.rows[0][0].AsText()), cases[i].stored, 0.005) << cases[i].what;
    EXPECT_EQ(rows.rows[0][1].AsText(), "OR" + std::to_string(i));
  }

  // Stored refunds: the amount follows on staging and on the ERP rows not checked in.
  ASSERT_EQ(f.edb.db().ExecBatch(
                "INSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, RefundFee, IsChkIn) VALUES "
                "(1, 'R0', 1, 0)\rINSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, RefundFee, "
                "IsChkIn) VALUES (2, 'R2', 1, 1)\rINSERT INTO dTaobaoRefundsOrderDtl(mRelCode, "
                "RefundId, RefundFee) VALUES (1, 'R0', 1)"),
            "");
  f.jd.refunds[0]["applyRefundSum"] = "5000";
  f.jd.refunds[2]["applyRefundSum"] = "5000";
  DownloadJdRefunds(f.ctx, kWindow);
  auto value = [&](const std::string& q) {
    return std::stod(f.edb.Rows(q).rows.at(0).at(0).AsText());
  };
  EXPECT_DOUBLE_EQ(value("SELECT refund_fee FROM sTaoBao_RefundsOrder WHERE refund_id ='R0'"), 50);
  EXPECT_DOUBLE_EQ(value("SELECT RefundFee FROM dTaobaoRefundsOrder WHERE RefundId ='R0'"), 50);
  EXPECT_DOUBLE_EQ(value("SELECT RefundFee FROM dTaobaoRefundsOrderDtl WHERE RefundId ='R0'"), 50);
  EXPECT_DOUBLE_EQ(value("SELECT RefundFee FROM dTaobaoRefundsOrder WHERE RefundId ='R2'"), 1);
}

TEST(JdRefunds, AnAnswerWithErrorMsgAnywhereIsLoggedAndNotStaged) {
  JdFixture f;
  f.jd.refunds = {Refund("R1", "100")};
  f.jd.refunds[0]["note"] = "errorMsg";
  DownloadJdRefunds(f.ctx, kWindow);
  EXPECT_EQ(f.edb.Count("sTaoBao_RefundsOrder"), 0);
  EXPECT_NE(f.log.AllText().find("errorMsg"), std::string::npos);
}

}  // namespace
}  // namespace ob::refunds
