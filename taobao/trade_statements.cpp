#include "taobao/trade_statements.h"

#include "core/text.h"
#include "download/columns.h"

namespace ob::taobao {

namespace {

using kit::Column;
using kit::Literal;
using kit::SetList;
using kit::ValuesList;

constexpr std::string_view kTrades = "sTaoBao_Trades";
constexpr std::string_view kOrders = "sTaoBao_Order";
constexpr std::string_view kServiceOrders = "sTaobao_ServiceOrder";

}  // namespace

std::string TradeLookupText(std::string_view tid) {
  return "select tid, receiver_state, receiver_name,    ReceiverNameLen =len(Receiver_name) "
         "from sTaoBao_Trades WITH(NOLOCK)    where tid =" +
         SqlLiteral(tid);
}

std::string TradeInsertText(int64_t shop_no, const api::Json& trade) {
  std::string text =
      "INSERT INTO sTaoBao_Trades(shopno,tid,title,total_fee,status,"
      "  seller_nick,seller_flag,receiver_zip,receiver_phone,type,"
      "  receiver_state,receiver_name,receiver_mobile,receiver_district,"
      "  receiver_city,receiver_town,receiver_address,"
      "  post_fee,payment,pay_time,modified,is_force_wlb,"
      "  is_brand_sale,discount_fee,created,"
      "  buyer_nick,alipay_no,alipay_id,buyer_obtain_point_fee,adjust_fee)"
      "VALUES (";
  // The shop number is ours, parsed as a number: it is the only bare value.
  text += std::to_string(shop_no) + ",";
  text += ValuesList(trade, kTrades,
                     {{"tid"},
                      {"title"},
                      {"total_fee", "0"},
                      {"status"},
                      {"seller_nick"},
                      {"seller_flag", "0"},
                      {"receiver_zip"},
                      {"receiver_phone"},
                      {"type"},
                      {"receiver_state"},
                      {"receiver_name"},
                      {"receiver_mobile"},
                      {"receiver_district"},
                      {"receiver_city"},
                      {"receiver_town"},
                      {"receiver_address"},
                      {"post_fee", "0"},
                      {"payment", "0"},
                      {"pay_time", "null"},
                      {"modified", "null"},
                      {"is_force_wlb", "0"},
                      {"is_brand_sale", "0"},
                      {"discount_fee", "0"},
                      {"created", "null"},
                      {"buyer_nick"},
                      {"alipay_no"},
                      {"alipay_id", "0", Literal::kInteger},
                      {"credit_card_fee", "0", Literal::kValue, "buyer_obtain_point_fee"},
                      {"adjust_fee", "0"}});
  text += ")";
  return text;
}

std::string OrderRowInsertText(std::string_view table, std::string_view trade_tid,
                               const api::Json& order, const char* num_iid_fallback) {
  std::string text = "INSERT INTO " + std::string(table) +
                     "(tradeKey, oid, status, title,"
                     "   price, num, num_iid, sku_id, outer_iid, outer_sku_id, "
                     "   total_fee, payment, discount_fee, adjust_fee,"
                     "   divide_order_fee, part_mjz_discount, sku_properties_name, "
                     "   refund_status, buyer_rate, seller_rate, seller_type, pic_path)"
                     "VALUES (";
  text += SqlLiteral(trade_tid) + ",";
  text += ValuesList(order, table,
                     {{"oid"},
                      {"status"},
                      {"title"},
                      {"price", "0"},
                      {"num", "0"},
                      {"num_iid", num_iid_fallback, Literal::kInteger},
                      {"sku_id"},
                      {"outer_iid"},
                      {"outer_sku_id"},
                      {"total_fee", "0"},
                      {"payment", "0"},
                      {"discount_fee", "0"},
                      {"adjust_fee", "0"},
                      {"divide_order_fee", "0"},
                      {"part_mjz_discount", "0"},
                      {"sku_properties_name"},
                      {"refund_status"},
                      {"buyer_rate", "0"},
                      {"seller_rate", "0"},
                      {"seller_type"},
                      {"pic_path"}});
  text += ")";
  return text;
}

std::string OrderInsertText(std::string_view trade_tid, const api::Json& order) {
  return OrderRowInsertText(kOrders, trade_tid, order, "0");
}

std::string TradeRefreshText(std::string_view tid, const api::Json& trade) {
  std::string text =
      " UPDATE sTaoBao_Trades SET title =" + kit::ColumnLiteral(trade, kTrades, {"title"});
  text += SetList(trade, kTrades,
                  {{"    , total_fee =", {"total_fee", "0"}},
                   {"    , seller_rate =", {"seller_rate", "0"}},
                   {"    , seller_nick =", {"seller_nick"}},
                   {"    , receiver_name =", {"receiver_name"}},
                   {"    , receiver_mobile =", {"receiver_mobile"}},
                   {"    , receiver_phone =", {"receiver_phone"}},
                   {"    , receiver_address =", {"receiver_address"}},
                   {"    , received_payment =", {"received_payment", "0"}},
                   {"    , post_fee =", {"post_fee", "0"}},
                   {"    , point_fee =", {"point_fee", "0"}},
                   {"    , payment =", {"payment", "0"}},
                   {"    , pay_time =", {"pay_time", "null"}},
                   {"    , modified =", {"modified", "null"}},
                   {"    , is_force_wlb =", {"is_force_wlb", "0"}},
                   {"    , is_brand_sale =", {"is_brand_sale", "0"}},
                   {"    , discount_fee =", {"discount_fee", "0"}},
                   {"    , created =", {"created", "null"}},
                   {"    , buyer_nick =", {"buyer_nick"}},
                   {"    , alipay_no =", {"alipay_no"}},
                   {"    , adjust_fee =", {"adjust_fee", "0"}}});
  text += " WHERE tid = " + SqlLiteral(tid);
  return text;
}

std::string FullInfoUpdateText(const api::Json& trade) {
  std::string text = "UPDATE sTaoBao_Trades SET buyer_message =" +
                     kit::ColumnLiteral(trade, kTrades, {"buyer_message"});
  text += SetList(trade, kTrades,
                  {{"    , seller_name =", {"o2o_guide_name"}},
                   {"    , seller_mobile =", {"o2o"}},
                   {"    , receiver_state =", {"receiver_state"}},
                   {"    , receiver_city =", {"receiver_city"}},
                   {"    , receiver_district =", {"receiver_district"}},
                   {"    , receiver_town =", {"receiver_town"}},
                   {"    , seller_email =", {"o2o_shop_name"}},
                   {"    , seller_memo =", {"seller_memo"}},
                   {"    , status =", {"status"}},
                   {"    , modified =", {"modified", "null"}},
                   {"    , pay_time =", {"pay_time", "null"}},
                   {"    , buyer_obtain_point_fee =", {"credit_card_fee", "0"}}});
  text += " WHERE tid = " + api::ReadJsonLiteral(trade, "tid");
  return text;
}

std::string ServiceOrderCountText(std::string_view tid) {
  return "select count(*) from sTaobao_ServiceOrder WITH(NOLOCK)  where item_oid =" +
         SqlLiteral(tid);
}

std::string ServiceOrderInsertText(std::string_view tid, const api::Json& service_order) {
  std::string text =
      " INSERT INTO sTaobao_ServiceOrder(item_oid, oid, service_id,"
      "    service_detail_url, num, price, payment, title, total_fee,"
      "    pic_path, tmser_spu_code)"
      "VALUES (";
  text += SqlLiteral(tid) + ",";
  text += ValuesList(service_order, kServiceOrders,
                     {{"oid"},
                      {"service_id"},
                      {"service_detail_url"},
                      {"num"},
                      {"price", "0"},
                      {"payment", "0"},
                      {"title"},
                      {"total_fee", "0"},
                      {"pic_path"},
                      {"tmser_spu_code"}});
  text += ")";
  return text;
}

}  // namespace ob::taobao
