// The corrections run on the embedded schema: only ERP orders of listed trades whose
// province is missing, or whose long receiver name differs from the staged one, change.
#include <gtest/gtest.h>

#include "taobao/receiver_correction.h"
#include "tests/support/fakes.h"

namespace ob::taobao {
namespace {

using test::EmbeddedDb;

class ReceiverCorrectionDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Staged trades with their receiver data; trade 4 is not in the list.
    for (int i = 1; i <= 4; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(edb_.db().ExecBatch(
                    "INSERT INTO sTaoBao_Trades(shopno, tid, receiver_state, receiver_city, "
                    "receiver_district, receiver_town, receiver_address, receiver_phone, "
                    "receiver_mobile, receiver_name, buyer_nick, total_fee, payment, post_fee) "
                    "VALUES (7, '" +
                    n + "', '浙江省', '杭州市', '西湖区', '文新街道', '文三路" + n +
                    "号', '0571-1', '1380000000" + n + "', '收件人" + n + "', '买家" + n +
                    "', '20.50', '19.50', '6.00')"),
                "");
    }
  }
  std::string Run(const char* edition) {
    return edb_.db().ExecBatch(ReceiverCorrection(edition, "'1','2','3'"));
  }
  EmbeddedDb edb_;
};

TEST_F(ReceiverCorrectionDbTest, EditionJia) {
  // 1: no province yet; 2: complete, short name; 3: a long encrypted name; 4: not listed.
  const char* rows[][3] = {{"1", "", "x"},
                           {"2", "广东省", "李四"},
                           {"3", "广东省", "~abcdefghijklmnop~1~~"},
                           {"4", "", "y"}};
  for (auto& r : rows) {
    ASSERT_EQ(edb_.db().ExecBatch(std::string("INSERT INTO dTaoBaoPdtOdr(tid, receiver_state, "
                                              "receiver_name) VALUES ('") +
                                  r[0] + "', '" + r[1] + "', '" + r[2] + "')"),
              "");
  }
  ASSERT_EQ(Run("甲型"), "");
  auto got = edb_.Rows(
      "SELECT tid, receiver_state, receiver_city, receiver_district, CompanyActivities, "
      "receiver_address, receiver_phone, receiver_mobile, receiver_name, buyer_nick, total_fee, "
      "payment, post_fee FROM dTaoBaoPdtOdr ORDER BY tid");
  ASSERT_EQ(got.rows.size(), 4u);
  for (int i : {0, 2}) {
    const auto& r = got.rows[static_cast<size_t>(i)];
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(r[1].AsText(), "浙江省");
    EXPECT_EQ(r[2].AsText(), "杭州市");
    EXPECT_EQ(r[3].AsText(), "西湖区");
    EXPECT_EQ(r[4].AsText(), "文新街道");
    EXPECT_EQ(r[5].AsText(), "文三路" + n + "号");
    EXPECT_EQ(r[6].AsText(), "0571-1");
    EXPECT_EQ(r[7].AsText(), "1380000000" + n);
    EXPECT_EQ(r[8].AsText(), "收件人" + n);
    EXPECT_EQ(r[9].AsText(), "买家" + n);
    EXPECT_DOUBLE_EQ(std::stod(r[10].AsText()), 20.5);
    EXPECT_DOUBLE_EQ(std::stod(r[11].AsText()), 19.5);
    EXPECT_DOUBLE_EQ(std::stod(r[12].AsText()), 6.0);
  }
  EXPECT_EQ(got.rows[1][1].AsText(), "广东省");
  EXPECT_EQ(got.rows[1][8].AsText(), "李四");
  EXPECT_EQ(got.rows[3][1].AsText(), "");
  EXPECT_EQ(got.rows[3][8].AsText(), "y");
}

TEST_F(ReceiverCorrectionDbTest, EditionsYiAndBing) {
  ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO dTrade(PINO, FollowMan1, FollowMan) VALUES ('1', '', "
                                "'x')\rINSERT INTO dTrade(PINO, FollowMan1, FollowMan) VALUES "
                                "('2', '广东省', '李四')"),
            "");
  ASSERT_EQ(Run("乙型"), "");
  auto yi = edb_.Rows(
      "SELECT FollowMan1, FollowMan2, FollowMan3, PostPosition, SendAddress, MobileNumber, "
      "FollowMan, CtrSplrName, AZMoney FROM dTrade ORDER BY PINO");
  ASSERT_EQ(yi.rows.size(), 2u);
  EXPECT_EQ(yi.rows[0][0].AsText(), "浙江省");
  EXPECT_EQ(yi.rows[0][1].AsText(), "杭州市");
  EXPECT_EQ(yi.rows[0][2].AsText(), "西湖区");
  EXPECT_EQ(yi.rows[0][3].AsText(), "浙江省-杭州市-西湖区");
  EXPECT_EQ(yi.rows[0][4].AsText(), "文三路1号");
  EXPECT_EQ(yi.rows[0][5].AsText(), "13800000001");
  EXPECT_EQ(yi.rows[0][6].AsText(), "收件人1");
  EXPECT_EQ(yi.rows[0][7].AsText(), "买家1");
  EXPECT_DOUBLE_EQ(std::stod(yi.rows[0][8].AsText()), 19.5);
  EXPECT_EQ(yi.rows[1][0].AsText(), "广东省");

  ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO dPdtOdr(PINO, FileName, Buyer) VALUES ('3', '', 'x')"),
            "");
  ASSERT_EQ(Run("丙型"), "");
  auto bing = edb_.Rows(
      "SELECT FileName, OldBillNo, CtryArea, FilePath, UseStatus, Buyer, tMoney FROM "
      "dPdtOdr");
  ASSERT_EQ(bing.rows.size(), 1u);
  EXPECT_EQ(bing.rows[0][0].AsText(), "浙江省");
  EXPECT_EQ(bing.rows[0][1].AsText(), "杭州市");
  EXPECT_EQ(bing.rows[0][2].AsText(), "西湖区");
  EXPECT_EQ(bing.rows[0][3].AsText(), "文三路3号");
  EXPECT_EQ(bing.rows[0][4].AsText(), "13800000003");
  EXPECT_EQ(bing.rows[0][5].AsText(), "收件人3");
  EXPECT_DOUBLE_EQ(std::stod(bing.rows[0][6].AsText()), 19.5);
}

}  // namespace
}  // namespace ob::taobao
