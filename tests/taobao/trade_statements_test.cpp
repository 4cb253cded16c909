#include "taobao/trade_statements.h"

#include <gtest/gtest.h>

namespace ob::taobao {
namespace {

api::Json Parse(const std::string& text) { return *api::ParseJson(text); }

// A trade with a 19-digit number tid, a quote in the title, JSON true/false/null and missing
// members, so every default and literal form of the insert shows.
const char* kTrade = R"({"tid":3000000000000000001,"title":"O'Neil \"杯\"","total_fee":"12.50",
  "status":"WAIT_SELLER_SEND_GOODS","seller_nick":"店","type":"fixed","receiver_state":"浙江省",
  "receiver_name":"~abc~1~~","pay_time":null,"is_force_wlb":false,"is_brand_sale":true,
  "created":"2026-03-05 09:00:00","alipay_id":2088000000000001,"credit_card_fee":"1.00"})";

TEST(TradeStatementsTest, TradeInsert) {
  EXPECT_EQ(TradeInsertText(7, Parse(kTrade)),
            "INSERT INTO sTaoBao_Trades(shopno,tid,title,total_fee,status,"
            "  seller_nick,seller_flag,receiver_zip,receiver_phone,type,"
            "  receiver_state,receiver_name,receiver_mobile,receiver_district,"
            "  receiver_city,receiver_town,receiver_address,"
            "  post_fee,payment,pay_time,modified,is_force_wlb,"
            "  is_brand_sale,discount_fee,created,"
            "  buyer_nick,alipay_no,alipay_id,buyer_obtain_point_fee,adjust_fee)"
            "VALUES (7,'3000000000000000001',N'O''Neil \"杯\"','12.50','WAIT_SELLER_SEND_GOODS',"
            "N'店','0','','','fixed',N'浙江省','~abc~1~~','','','','','','0','0',null,null,0,1,'0',"
            "'2026-03-05 09:00:00','','','2088000000000001','1.00','0')");
}

TEST(TradeStatementsTest, OrderInsert) {
  auto order = Parse(R"({"oid":3000000000000000002,"status":"WAIT_SELLER_SEND_GOODS",
    "title":"杯","price":"9.90","num":2,"num_iid":600000000001,"sku_id":"5","buyer_rate":false,
    "sku_properties_name":"颜色:红;尺码:'L'","pic_path":"http://x/y.jpg"})");
  EXPECT_EQ(OrderInsertText("3000000000000000001", order),
            "INSERT INTO sTaoBao_Order(tradeKey, oid, status, title,"
            "   price, num, num_iid, sku_id, outer_iid, outer_sku_id, "
            "   total_fee, payment, discount_fee, adjust_fee,"
            "   divide_order_fee, part_mjz_discount, sku_properties_name, "
            "   refund_status, buyer_rate, seller_rate, seller_type, pic_path)"
            "VALUES ('3000000000000000001','3000000000000000002','WAIT_SELLER_SEND_GOODS',N'杯',"
            "'9.90','2','600000000001','5','','','0','0','0','0','0','0',N'颜色:红;尺码:''L''',"
            "'',0,'0','','http://x/y.jpg')");
}

TEST(TradeStatementsTest, RefreshTakesDefaultsForMembersTheListDoesNotCarry) {
  EXPECT_EQ(TradeRefreshText("3000000000000000001", Parse(kTrade)),
            " UPDATE sTaoBao_Trades SET title =N'O''Neil \"杯\"'    , total_fee ='12.50'"
            "    , seller_rate ='0'    , seller_nick =N'店'    , receiver_name ='~abc~1~~'"
            "    , receiver_mobile =''    , receiver_phone =''    , receiver_address =''"
            "    , received_payment ='0'    , post_fee ='0'    , point_fee ='0'"
            "    , payment ='0'    , pay_time =null    , modified =null    , is_force_wlb =0"
            "    , is_brand_sale =1    , discount_fee ='0'    , created ='2026-03-05 09:00:00'"
            "    , buyer_nick =''    , alipay_no =''    , adjust_fee ='0'"
            " WHERE tid = '3000000000000000001'");
}

TEST(TradeStatementsTest, FullInfoUpdate) {
  auto trade = Parse(R"({"tid":"3000000000000000001","buyer_message":"快点'发货'",
    "o2o_guide_name":"导购","o2o":"13800000000","receiver_state":"浙江省","receiver_city":"杭州市",
    "receiver_district":"西湖区","receiver_town":"","o2o_shop_name":"门店","seller_memo":null,
    "status":"WAIT_SELLER_SEND_GOODS","modified":"2026-03-05 10:00:00"})");
  EXPECT_EQ(FullInfoUpdateText(trade),
            "UPDATE sTaoBao_Trades SET buyer_message =N'快点''发货'''    , seller_name =N'导购'"
            "    , seller_mobile ='13800000000'    , receiver_state =N'浙江省'"
            "    , receiver_city =N'杭州市'    , receiver_district =N'西湖区'"
            "    , receiver_town =''    , seller_email =N'门店'    , seller_memo =''"
            "    , status ='WAIT_SELLER_SEND_GOODS'    , modified ='2026-03-05 10:00:00'"
            "    , pay_time =null    , buyer_obtain_point_fee ='0'"
            " WHERE tid = '3000000000000000001'");
}

TEST(TradeStatementsTest, ServiceOrderStatements) {
  EXPECT_EQ(ServiceOrderCountText("1'2"),
            "select count(*) from sTaobao_ServiceOrder WITH(NOLOCK)  where item_oid ='1''2'");
  auto e = Parse(R"({"oid":11,"service_id":22,"num":1,"price":"5.00","title":"运费险"})");
  EXPECT_EQ(ServiceOrderInsertText("9", e),
            " INSERT INTO sTaobao_ServiceOrder(item_oid, oid, service_id,"
            "    service_detail_url, num, price, payment, title, total_fee,"
            "    pic_path, tmser_spu_code)"
            "VALUES ('9','11','22','','1','5.00','0',N'运费险','0','','')");
}

// What a real SQL Server would refuse or lose: a JSON null or empty amount or date must not
// become '' (the whole page rolls back on the conversion error), and text outside the code
// page goes into a Unicode column with the N prefix; keys and WHERE comparisons stay plain.
TEST(TradeStatementsTest, BlankAmountsAndDatesTakeTheirDefaultAndUnicodeTextKeepsItsCharacters) {
  auto trade = Parse(R"({"tid":"42","title":"杯子🎁","total_fee":"","payment":null,"post_fee":" ",
    "pay_time":"","modified":"","created":null,"adjust_fee":"","is_force_wlb":"","alipay_id":"",
    "seller_flag":"","credit_card_fee":"","receiver_name":"张三"})");
  const std::string insert = TradeInsertText(7, trade);
  EXPECT_NE(insert.find("VALUES (7,'42',N'杯子🎁','0',"), std::string::npos) << insert;
  EXPECT_NE(insert.find(",'0','0',null,null,'0','0','0',null,"), std::string::npos) << insert;
  EXPECT_NE(insert.find(",N'张三',"), std::string::npos) << insert;
  EXPECT_EQ(insert.find("'',null"), std::string::npos) << insert;
  const std::string refresh = TradeRefreshText("42", trade);
  EXPECT_NE(refresh.find(", pay_time =null"), std::string::npos) << refresh;
  EXPECT_NE(refresh.find(", total_fee ='0'"), std::string::npos) << refresh;
  EXPECT_NE(refresh.find(" WHERE tid = '42'"), std::string::npos) << refresh;
  EXPECT_NE(refresh.find("SET title =N'杯子🎁'"), std::string::npos) << refresh;
}

TEST(TradeStatementsTest, LookupQuotesTheTid) {
  EXPECT_EQ(TradeLookupText("12'3"),
            "select tid, receiver_state, receiver_name,    ReceiverNameLen =len(Receiver_name) "
            "from sTaoBao_Trades WITH(NOLOCK)    where tid ='12''3'");
}

}  // namespace
}  // namespace ob::taobao
