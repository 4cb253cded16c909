// The statements the product's builders write, built from sample platform records and run on
// a fresh embedded database through the Database port as the routines run them (page batches
// joined by PageBatch, look-ups by QueryValue, lists by OpenQuery). Nothing here pins a text:
// a case fails when a statement does not run or does not leave the rows it should.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/decrypt.h"
#include "api/json_read.h"
#include "core/result.h"
#include "db/procedures.h"
#include "db/shop_registry.h"
#include "download/erp_generation.h"
#include "download/page_batch.h"
#include "risk/risk_report.h"
#include "taobao/receiver_correction.h"
#include "taobao/trade_statements.h"
#include "tests/support/fakes.h"

namespace ob {
namespace {

using api::Json;
using db::Value;

constexpr int64_t kShopNo = 3;
constexpr const char* kStorageKey = "storage-key-for-tests";

// An element of the incremental trade list, with two sub-orders.
Json NewTrade() {
  return Json::parse(R"({
    "tid": 1001,
    "title": "连衣裙 \"夏季\" it's 🌸",
    "total_fee": "128.00", "payment": "118.00", "post_fee": "10.00",
    "discount_fee": "0.00", "adjust_fee": null, "credit_card_fee": "",
    "status": "WAIT_SELLER_SEND_GOODS", "type": "fixed",
    "seller_nick": "禾鸢旗舰店", "seller_flag": 1,
    "receiver_state": "浙江省", "receiver_city": "杭州市", "receiver_district": null,
    "receiver_town": "转塘街道", "receiver_address": "文三路 1号 \"B座\"",
    "receiver_name": "张三", "receiver_mobile": "13800000000", "receiver_phone": "",
    "receiver_zip": "310000",
    "created": "2024-05-10 09:00:00", "modified": "2024-05-10 09:05:00", "pay_time": "",
    "is_force_wlb": false, "is_brand_sale": true,
    "buyer_nick": "tb买家'O", "alipay_no": "2024051022001", "alipay_id": 2088102000000001,
    "orders": {"order": [
      {"oid": 100101, "status": "WAIT_SELLER_SEND_GOODS", "title": "裙 🌸 'A'",
       "price": "59.00", "num": 2, "num_iid": 600000000001, "sku_id": "42",
       "outer_iid": "DR-1", "outer_sku_id": "DR-1-M", "total_fee": "118.00",
       "payment": "108.00", "discount_fee": null, "adjust_fee": "",
       "divide_order_fee": "108.00", "part_mjz_discount": "10.00",
       "sku_properties_name": "颜色:红;尺码:M", "refund_status": "NO_REFUND",
       "buyer_rate": false, "seller_rate": false, "seller_type": "B", "pic_path": ""},
      {"oid": "100102", "title": "赠品", "price": "", "num": 1, "num_iid": null,
       "total_fee": null, "payment": "0.00"}
    ]}
  })");
}

// A staged trade's receiver as the refresh finds it in a later list.
Json RefreshedTrade() {
  return Json::parse(R"({
    "tid": 1002, "title": "已改标题", "total_fee": "30.00", "payment": null,
    "receiver_state": "浙江省", "receiver_city": "杭州市",
    "seller_nick": "禾鸢旗舰店", "receiver_name": "赵六", "receiver_mobile": "13900000000",
    "receiver_phone": "0571-1234", "receiver_address": "西溪路 8号", "received_payment": "",
    "post_fee": "0", "point_fee": null, "pay_time": "2024-05-10 10:01:00",
    "modified": "2024-05-11 09:00:00", "created": "2024-05-10 10:00:00",
    "buyer_nick": "nick'2", "alipay_no": "", "adjust_fee": "0"
  })");
}

// The "trade" object of the full-info answer.
Json FullInfo() {
  return Json::parse(R"({
    "tid": 1001, "buyer_message": "请尽快发货 🚚", "seller_memo": "备注 it's",
    "o2o_guide_name": "", "o2o": null, "o2o_shop_name": "",
    "receiver_state": "浙江省", "receiver_city": "杭州市", "receiver_district": "西湖区",
    "receiver_town": "转塘街道", "status": "WAIT_BUYER_CONFIRM_GOODS",
    "modified": "2024-05-12 08:00:00", "pay_time": "2024-05-10 09:01:00",
    "credit_card_fee": null
  })");
}

Json ServiceOrder() {
  return Json::parse(R"({
    "oid": 900001, "service_id": 77, "service_detail_url": "http://s.invalid/?a=1&b='2'",
    "num": 1, "price": "5.00", "payment": "", "title": "安装服务 🔧", "total_fee": null,
    "pic_path": "", "tmser_spu_code": "spu-1"
  })");
}

double Number(const Value& v) { return std::stod(v.AsText()); }
// A blank amount is stored as NULL or as its default; anything else would be a made-up value.
bool BlankAmount(const Value& v) { return v.IsNull() || Number(v) == 0; }

class StatementFormsTest : public ::testing::Test {
 protected:
  // Runs statements as one page batch; the error text, empty on success.
  std::string RunPage(const std::vector<std::string>& statements) {
    kit::PageBatch batch;
    for (const auto& s : statements) batch.Add(s);
    return db_.db().ExecBatch(batch.text());
  }
  void MustRun(const std::vector<std::string>& statements) {
    const std::string error = RunPage(statements);
    std::string all;
    for (const auto& s : statements) all += "\n" + s;
    ASSERT_EQ(error, "") << "statements:" << all;
  }
  // The first cell of a query's first row (Null when there is none).
  Value One(const std::string& sql) {
    auto rows = db_.Rows(sql);
    return rows.rows.empty() ? Value::Null() : rows.rows[0].at(0);
  }
  Value Cell(const std::string& table, const std::string& column, const std::string& where) {
    return One("SELECT " + column + " FROM " + table + " WHERE " + where);
  }
  void StageNewTrade() {
    const Json trade = NewTrade();
    std::vector<std::string> page = {taobao::TradeInsertText(kShopNo, trade)};
    for (const Json& order : trade["orders"]["order"]) {
      page.push_back(taobao::OrderInsertText("1001", order));
    }
    MustRun(page);
  }

  test::EmbeddedDb db_;
};

TEST_F(StatementFormsTest, ANewTradeWithItsSubOrdersIsStaged) {
  ASSERT_NO_FATAL_FAILURE(StageNewTrade());

  const std::string trade = "tid ='1001'";
  EXPECT_EQ(Cell("sTaoBao_Trades", "shopno", trade), Value::Integer(kShopNo));
  EXPECT_EQ(Cell("sTaoBao_Trades", "title", trade).AsText(), "连衣裙 \"夏季\" it's 🌸");
  EXPECT_EQ(Cell("sTaoBao_Trades", "buyer_nick", trade).AsText(), "tb买家'O");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_address", trade).AsText(), "文三路 1号 \"B座\"");
  EXPECT_DOUBLE_EQ(Number(Cell("sTaoBao_Trades", "payment", trade)), 118.0);
  EXPECT_DOUBLE_EQ(Number(Cell("sTaoBao_Trades", "total_fee", trade)), 128.0);
  EXPECT_EQ(Cell("sTaoBao_Trades", "alipay_id", trade).AsText(), "2088102000000001")
      << "a long number sent as a number keeps every digit";
  EXPECT_EQ(Cell("sTaoBao_Trades", "modified", trade).AsText(), "2024-05-10 09:05:00");
  EXPECT_TRUE(Cell("sTaoBao_Trades", "pay_time", trade).IsNull()) << "an empty date is no date";
  EXPECT_TRUE(Cell("sTaoBao_Trades", "receiver_district", trade).IsNull() ||
              Cell("sTaoBao_Trades", "receiver_district", trade).AsText().empty());
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Trades", "adjust_fee", trade))) << "JSON null";
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Trades", "buyer_obtain_point_fee", trade)))
      << "empty string";

  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Order WHERE tradeKey ='1001'"), Value::Integer(2));
  const std::string first = "oid ='100101'";
  EXPECT_EQ(Cell("sTaoBao_Order", "title", first).AsText(), "裙 🌸 'A'");
  EXPECT_EQ(Cell("sTaoBao_Order", "num_iid", first).AsText(), "600000000001");
  EXPECT_DOUBLE_EQ(Number(Cell("sTaoBao_Order", "price", first)), 59.0);
  EXPECT_DOUBLE_EQ(Number(Cell("sTaoBao_Order", "num", first)), 2.0);
  EXPECT_EQ(Cell("sTaoBao_Order", "sku_properties_name", first).AsText(), "颜色:红;尺码:M");
  const std::string gift = "oid ='100102'";
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Order", "price", gift))) << "empty string";
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Order", "total_fee", gift))) << "JSON null";
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Order", "discount_fee", gift))) << "missing";
}

TEST_F(StatementFormsTest, TheLookUpTellsAStagedTradeByItsReceiverNameLength) {
  EXPECT_TRUE(db_.db().QueryValue(taobao::TradeLookupText("1001")).IsNull())
      << "nothing staged yet";
  ASSERT_NO_FATAL_FAILURE(StageNewTrade());
  const db::QueryResult row = db_.db().QueryValue(taobao::TradeLookupText("1001"));
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row.at(0).AsText(), "1001");
  EXPECT_EQ(row.at(1).AsText(), "浙江省");
  EXPECT_EQ(row.at(2).AsText(), "张三");
  EXPECT_EQ(row.at(3).AsInteger(), 2) << "characters, not bytes";
  EXPECT_TRUE(db_.db().QueryValue(taobao::TradeLookupText("1001' OR '1'='1")).IsNull());
}

TEST_F(StatementFormsTest, AStagedTradeMissingItsReceiverIsRefreshed) {
  Json bare = RefreshedTrade();
  for (const char* member : {"receiver_name", "receiver_mobile", "receiver_address"}) {
    bare.erase(member);
  }
  bare["title"] = "旧标题";
  ASSERT_NO_FATAL_FAILURE(MustRun({taobao::TradeInsertText(kShopNo, bare)}));
  ASSERT_NO_FATAL_FAILURE(MustRun({taobao::TradeRefreshText("1002", RefreshedTrade())}));

  const std::string where = "tid ='1002'";
  EXPECT_EQ(Cell("sTaoBao_Trades", "title", where).AsText(), "已改标题");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_name", where).AsText(), "赵六");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_address", where).AsText(), "西溪路 8号");
  EXPECT_EQ(Cell("sTaoBao_Trades", "buyer_nick", where).AsText(), "nick'2");
  EXPECT_EQ(Cell("sTaoBao_Trades", "pay_time", where).AsText(), "2024-05-10 10:01:00");
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Trades", "payment", where))) << "JSON null";
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Trades", "received_payment", where))) << "empty string";
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades"), Value::Integer(1));
}

TEST_F(StatementFormsTest, TheFullInfoFillsInMessageMemoAndStatusWithItsServiceOrders) {
  ASSERT_NO_FATAL_FAILURE(StageNewTrade());
  EXPECT_EQ(db_.db().QueryValue(taobao::ServiceOrderCountText("1001")).value(), Value::Integer(0));
  ASSERT_NO_FATAL_FAILURE(MustRun({taobao::FullInfoUpdateText(FullInfo()),
                                   taobao::ServiceOrderInsertText("1001", ServiceOrder())}));

  const std::string where = "tid ='1001'";
  EXPECT_EQ(Cell("sTaoBao_Trades", "buyer_message", where).AsText(), "请尽快发货 🚚");
  EXPECT_EQ(Cell("sTaoBao_Trades", "seller_memo", where).AsText(), "备注 it's");
  EXPECT_EQ(Cell("sTaoBao_Trades", "status", where).AsText(), "WAIT_BUYER_CONFIRM_GOODS");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_district", where).AsText(), "西湖区");
  EXPECT_EQ(Cell("sTaoBao_Trades", "modified", where).AsText(), "2024-05-12 08:00:00");
  EXPECT_TRUE(BlankAmount(Cell("sTaoBao_Trades", "buyer_obtain_point_fee", where)));
  EXPECT_EQ(Cell("sTaoBao_Trades", "title", where).AsText(), "连衣裙 \"夏季\" it's 🌸")
      << "what the full info does not carry stays";

  EXPECT_EQ(db_.db().QueryValue(taobao::ServiceOrderCountText("1001")).value(), Value::Integer(1));
  const std::string service = "item_oid ='1001'";
  EXPECT_EQ(Cell("sTaobao_ServiceOrder", "oid", service).AsText(), "900001");
  EXPECT_EQ(Cell("sTaobao_ServiceOrder", "title", service).AsText(), "安装服务 🔧");
  EXPECT_EQ(Cell("sTaobao_ServiceOrder", "service_detail_url", service).AsText(),
            "http://s.invalid/?a=1&b='2'");
  EXPECT_TRUE(BlankAmount(Cell("sTaobao_ServiceOrder", "payment", service)));
  EXPECT_TRUE(BlankAmount(Cell("sTaobao_ServiceOrder", "total_fee", service)));
}

TEST_F(StatementFormsTest, DecryptedBuyerFieldsReplaceTheStagedOnes) {
  ASSERT_NO_FATAL_FAILURE(StageNewTrade());
  const std::string answer =
      R"([{"tid":"1001","receiver_name":"張'三","buyer_nick":"買家 O'Neil",)"
      R"("receiver_mobile":"13811112222","receiver_address":"文三路 9號","receiver_phone":"",)"
      R"("buyer_alipay_no":""}])";
  const std::string update = api::TaobaoDecryptUpdate(answer, "sTaoBao_Trades", "tid", "1001");
  ASSERT_FALSE(update.empty());
  ASSERT_NO_FATAL_FAILURE(MustRun({update}));

  const std::string where = "tid ='1001'";
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_name", where).AsText(), "张三")
      << "simplified, without its quote";
  EXPECT_EQ(Cell("sTaoBao_Trades", "buyer_nick", where).AsText(), "买家 ONeil");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_mobile", where).AsText(), "13811112222");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_address", where).AsText(), "文三路 9号");
  EXPECT_EQ(Cell("sTaoBao_Trades", "receiver_phone", where).AsText(), "")
      << "an empty decrypted field leaves the staged one";
}

TEST_F(StatementFormsTest, DecryptedPinduoduoBuyerFieldsReplaceTheStagedOnes) {
  ASSERT_NO_FATAL_FAILURE(MustRun(
      {"INSERT INTO sYHD_Trades (shopno, orderId, receiver_name, buyer_nick, receiver_mobile, "
       "receiver_address) VALUES (8, 'PDD1', '~n~', '~n~', '~p~', '~a~')"}));
  const std::string answer = R"({"open_decrypt_batch_response":{"data_decrypt_list":[
      {"error_code":0,"data_tag":"PDD1","encrypted_data":"~n~","decrypted_data":"王'五"},
      {"error_code":0,"data_tag":"PDD1","encrypted_data":"~a~","decrypted_data":"北京市 🏠"},
      {"error_code":0,"data_tag":"PDD1","encrypted_data":"~p~","decrypted_data":"13900000000"}]}})";
  const std::string update = api::PddDecryptUpdate(answer, "PDD1", "~n~", "~p~", "~a~");
  ASSERT_FALSE(update.empty());
  ASSERT_NO_FATAL_FAILURE(MustRun({update}));

  const std::string where = "orderId ='PDD1'";
  EXPECT_EQ(Cell("sYHD_Trades", "receiver_name", where).AsText(), "王'五");
  EXPECT_EQ(Cell("sYHD_Trades", "buyer_nick", where).AsText(), "王'五");
  EXPECT_EQ(Cell("sYHD_Trades", "receiver_address", where).AsText(), "北京市 🏠");
  EXPECT_EQ(Cell("sYHD_Trades", "receiver_mobile", where).AsText(), "13900000000");
}

// Each ERP edition keeps its orders in its own table; the correction copies the staged
// receiver into the rows that lack one.
TEST_F(StatementFormsTest, TheReceiverCorrectionFillsEachEditionsOrderTable) {
  ASSERT_NO_FATAL_FAILURE(StageNewTrade());
  ASSERT_NO_FATAL_FAILURE(
      MustRun({"INSERT INTO dTrade (PINO, FollowMan1) VALUES ('1001', '')",
               "INSERT INTO dTaoBaoPdtOdr (RelCode, IsChkIn, tid, receiver_state) VALUES "
               "(88, 0, '1001', '')",
               "INSERT INTO dPdtOdr (PINO) VALUES ('1001')"}));
  struct Edition {
    const char* name;
    const char* table;
    const char* key;
    const char* receiver_column;
    const char* state_column;
  };
  const Edition editions[] = {
      {"乙型", "dTrade", "PINO", "FollowMan", "FollowMan1"},
      {"甲型", "dTaoBaoPdtOdr", "tid", "receiver_name", "receiver_state"},
      {"丙型", "dPdtOdr", "PINO", "Buyer", "FileName"},
  };
  for (const Edition& e : editions) {
    SCOPED_TRACE(e.name);
    const std::string statement = taobao::ReceiverCorrection(e.name, "'1001','1999'");
    ASSERT_FALSE(statement.empty());
    ASSERT_NO_FATAL_FAILURE(MustRun({statement}));
    const std::string where = std::string(e.key) + " ='1001'";
    EXPECT_EQ(Cell(e.table, e.receiver_column, where).AsText(), "张三");
    EXPECT_EQ(Cell(e.table, e.state_column, where).AsText(), "浙江省");
  }
  EXPECT_EQ(Cell("dTrade", "PostPosition", "PINO ='1001'").AsText(), "浙江省-杭州市-")
      << "a district the trade lacks leaves the position's last part empty";
  EXPECT_EQ(taobao::ReceiverCorrection("丁型", "'1001'"), "");
}

// A page runs as one transaction: the routine's order of statements commits together, and a
// trade staged twice takes the whole page back.
TEST_F(StatementFormsTest, APageBatchCommitsWholeOrNotAtAll) {
  Json refreshed = RefreshedTrade();
  ASSERT_NO_FATAL_FAILURE(MustRun({taobao::TradeInsertText(kShopNo, refreshed)}));
  ASSERT_NO_FATAL_FAILURE(MustRun({"INSERT INTO dTrade (PINO, FollowMan1) VALUES ('1002', '')"}));
  const Json trade = NewTrade();
  std::vector<std::string> page = {taobao::TradeInsertText(kShopNo, trade)};
  for (const Json& order : trade["orders"]["order"]) {
    page.push_back(taobao::OrderInsertText("1001", order));
  }
  page.push_back(taobao::TradeRefreshText("1002", refreshed));
  page.push_back("");  // a trade whose full info added nothing
  page.push_back(taobao::ReceiverCorrection("乙型", "'1001','1002'"));
  ASSERT_NO_FATAL_FAILURE(MustRun(page));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Order WHERE tradeKey ='1001'"), Value::Integer(2));
  EXPECT_EQ(Cell("dTrade", "FollowMan", "PINO ='1002'").AsText(), "赵六");

  Json again = NewTrade();
  again["tid"] = 1003;
  const std::string error =
      RunPage({taobao::TradeInsertText(kShopNo, again), taobao::OrderInsertText("1003", again),
               taobao::TradeInsertText(kShopNo, NewTrade())});
  EXPECT_NE(error, "") << "1001 is staged already";
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades WHERE tid ='1003'"), Value::Integer(0));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Order"), Value::Integer(2));
}

TEST_F(StatementFormsTest, AShopIsAddedAuthorisedMarkedExpiredAndDeleted) {
  db::NewShop shop;
  shop.ShopName = "O'Brien 旗舰店";
  shop.ShopNo = 5;
  shop.AppKey = "0123456789abcdef0123456789abcdef";
  shop.AppSecret = "A1B2'C3";
  shop.CallBackUrl = "http://cb.invalid/?x='1'";
  shop.SessionUrl = "http://relay.invalid/r";
  shop.APIUrl = "http://api.invalid/";
  shop.ShopSource = db::PlatformSource::kTmall;
  ASSERT_NO_FATAL_FAILURE(MustRun({db::InsertShopStatement(shop, kStorageKey)}));
  ASSERT_NO_FATAL_FAILURE(
      MustRun({"UPDATE sTaoBao_Shop SET IsDownTrade =1 WHERE ShopNo =5"}));  // the ERP's tick
  ASSERT_NO_FATAL_FAILURE(
      MustRun({db::SaveTokenStatement(5, "session-5", kStorageKey, std::string("2200"))}));

  for (const std::string& query : {std::string(db::kShopQuery), db::ShopQueryByAppKey(shop.AppKey),
                                   std::string(db::kAllShopsQuery)}) {
    SCOPED_TRACE(query);
    auto rows = db_.db().OpenQuery(query);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 1u);
    auto record = db::LoadShopRecord(*rows, 0, Result<std::string>::Ok(kStorageKey));
    ASSERT_TRUE(record.ok()) << record.message();
    EXPECT_EQ(record.value().ShopName, "O'Brien 旗舰店");
    EXPECT_EQ(record.value().ShopNo, "5");
    EXPECT_EQ(record.value().AppSecret, "A1B2'C3");
    EXPECT_EQ(record.value().SessionKey, "session-5");
    EXPECT_EQ(record.value().taobao_user_id, "2200");
    EXPECT_EQ(record.value().ShopSource, "天猫");
  }
  EXPECT_EQ(db_.db().OpenQuery(db::ShopQueryByAppKey("x' OR '1'='1"))->rows.size(), 0u);

  ASSERT_NO_FATAL_FAILURE(MustRun({db::ExpiryMark("5")}));
  auto rows = db_.db().OpenQuery(db::kShopQuery);
  ASSERT_TRUE(rows);
  EXPECT_FALSE(db::IsAuthorised(*rows, 0));
  EXPECT_EQ(Cell("sTaoBao_Shop", "taobao_user_id", "ShopNo =5").AsText(), "是否过期？请重新授权！");

  ASSERT_NO_FATAL_FAILURE(MustRun({db::DeleteShopStatement(5)}));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Shop"), Value::Integer(0));
}

TEST_F(StatementFormsTest, EachErpGenerationCallsItsProceduresInOrder) {
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<db::ScopedProcedure>> procedures;
  for (const char* name : db::kErpProcedureNames) {
    procedures.push_back(std::make_unique<db::ScopedProcedure>(
        name,
        [&calls, n = std::string(name)](db::ProcedureContext&, const std::vector<Value>& args) {
          std::string call = n;
          for (const Value& a : args) call += " " + a.AsText();
          calls.push_back(call);
        }));
  }
  struct Form {
    const char* name;
    ErpGenerationForm form;
    std::vector<std::string> calls;
  };
  const Form forms[] = {
      {"end of the order pass",
       ErpGenerationForm::kOrderPass,
       {"AdjustTaoBaoTradeOdr BRINDLE", "AdjustTaoBaoRefundsOrder BRINDLE",
        "dCtrStoreAutoStore 2"}},
      {"every three minutes",
       ErpGenerationForm::kEveryThreeMinutes,
       {"AdjustTaoBaoTradeOdr BRINDLE", "AdjustTaoBaoRefundsOrder BRINDLE"}},
      {"end of the trade-success pass",
       ErpGenerationForm::kTradeSuccess,
       {"AdjustTaoBaoTradeOdr BRINDLE 1"}},
      {"end of the refund pass",
       ErpGenerationForm::kRefundPass,
       {"AdjustTaoBaoRefundsOrder BRINDLE"}},
      {"the manual button",
       ErpGenerationForm::kManual,
       {"AdjustTaoBaoTradeOdr BRINDLE", "AdjustTaoBaoRefundsOrder BRINDLE"}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    calls.clear();
    EXPECT_EQ(db_.db().ExecBatch(ErpGenerationText(f.form)), "");
    EXPECT_EQ(calls, f.calls);
  }
}

// A procedure that fails takes the whole generation batch with it.
TEST_F(StatementFormsTest, AFailingProcedureTakesTheGenerationBatchBack) {
  db::ScopedProcedure trade("AdjustTaoBaoTradeOdr",
                            [](db::ProcedureContext& ctx, const std::vector<Value>&) {
                              ctx.Execute("INSERT INTO sOprLogHis (FuncName) VALUES ('generated')");
                            });
  db::ScopedProcedure refunds("AdjustTaoBaoRefundsOrder",
                              [](db::ProcedureContext&, const std::vector<Value>&) {});
  db::ScopedProcedure store("dCtrStoreAutoStore",
                            [](db::ProcedureContext&, const std::vector<Value>&) {
                              throw db::DbError("库存不足", "SQLITE_ERROR", 1);
                            });
  EXPECT_THAT(db_.db().ExecBatch(ErpGenerationText(ErpGenerationForm::kOrderPass)),
              ::testing::HasSubstr("库存不足"));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sOprLogHis"), Value::Integer(0));
}

TEST_F(StatementFormsTest, AnUnsentReportIsLoggedForTheErp) {
  ASSERT_NO_FATAL_FAILURE(MustRun(
      {risk::OprLogStatement("M-01'x", "1.2.3.4", "order", "1001;1002;", "下载订单 '完成' 🌸")}));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sOprLogHis"), Value::Integer(1));
  EXPECT_EQ(One("SELECT OprComputer FROM sOprLogHis").AsText(), "M-01'x");
  EXPECT_EQ(One("SELECT OprType FROM sOprLogHis").AsText(), "order");
  EXPECT_EQ(One("SELECT FuncName FROM sOprLogHis").AsText(), "淘宝日志错误");
  EXPECT_EQ(One("SELECT ExecSQL FROM sOprLogHis").AsText(),
            "IP:1.2.3.4;接口:order;操作:下载订单 '完成' 🌸;tradeIds:1001;1002;");
}

}  // namespace
}  // namespace ob
