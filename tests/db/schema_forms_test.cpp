// Statement forms that no builder below the shell writes yet (the routines still to come, the
// look-ups of the pages and the start-up), as they are sent, run on the embedded schema
// through the SQLite backend the way its helper runs them: ExecBatch and QueryValue texts in
// the batch frame (the in-batch ones preceded by a carriage return, as page batches join
// them), OpenQuery texts as they are, data-set statements in the portable form the product
// writes for them. Values are samples that fit their columns. What the builders already write
// is run from sample records in tests/statements; a routine's forms move there with its
// builder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/text.h"
#include "db/procedures.h"
#include "db/schema.h"
#include "db/sqlite_backend.h"
#include "db/tsql.h"
#include "tests/db/sqlite_test_util.h"

namespace ob::db {
namespace {

using testing::TempDbFile;

enum class Helper { kExecBatch, kQueryValue, kOpenQuery, kInBatch, kDataSet };

struct Form {
  std::string name;  // what the statement does
  Helper helper;
  std::string text;
};

constexpr const char* kNow = "2024-06-01 08:30:00";  // the fake clock, China time

const SchemaColumn* FindColumn(const std::string& table, const std::string& column) {
  for (const SchemaTable& t : SchemaTables()) {
    if (!EqualsIgnoreCase(t.name, table)) continue;
    for (const SchemaColumn& c : t.columns) {
      if (EqualsIgnoreCase(c.name, column)) return &c;
    }
  }
  return nullptr;
}

// The declared length of a text column, 0 when it has none.
size_t DeclaredLength(const std::string& type) {
  size_t open = type.find('(');
  if (open == std::string::npos || type.find("char") == std::string::npos) return 0;
  return static_cast<size_t>(std::atoi(type.c_str() + open + 1));
}

// The sample text of a column: Chinese with a quote where it fits, plain ASCII cut to the
// declared length where it does not.
std::string SampleText(const std::string& table, const std::string& column) {
  const SchemaColumn* c = FindColumn(table, column);
  const std::string wide = "样例 O'Brien " + column;
  size_t length = c ? DeclaredLength(ToLowerAscii(c->type)) : 0;
  if (length == 0 || length >= wide.size()) return wide;  // bytes: enough in any code page
  return ("O'Brien " + column).substr(0, length);
}

// A sample literal for a column, by the column's type, as the product writes values: numbers
// and date-times as quoted texts, texts quoted with quotes doubled.
std::string SampleLiteral(const std::string& table, const std::string& column) {
  const SchemaColumn* c = FindColumn(table, column);
  if (c == nullptr) {
    ADD_FAILURE() << "no column " << table << "." << column;
    return "''";
  }
  std::string type = ToLowerAscii(c->type);
  if (StartsWith(type, "datetime")) return "'2024-05-01 10:20:30'";
  if (StartsWith(type, "bit")) return "1";
  if (StartsWith(type, "decimal")) return "'12.50'";
  if (StartsWith(type, "int") || StartsWith(type, "bigint")) return "'7'";
  return SqlLiteral(SampleText(table, column));
}

// "(c1, c2, ...)VALUES (v1,v2,...)" pieces: the values of the listed columns, with the
// given ones in place of samples.
std::string Values(const std::string& table, const std::string& columns,
                   const std::map<std::string, std::string>& given) {
  std::string out;
  size_t start = 0;
  while (start <= columns.size()) {
    size_t comma = columns.find(',', start);
    std::string name =
        Trim(columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!name.empty() && name.front() == '"') name = name.substr(1, name.size() - 2);
    if (!out.empty()) out += ",";
    auto it = given.find(name);
    out += it != given.end() ? it->second : SampleLiteral(table, name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string Insert(const std::string& table, const std::string& columns,
                   const std::map<std::string, std::string>& given) {
  return "INSERT INTO " + table + "(" + columns + ")VALUES (" + Values(table, columns, given) + ")";
}

const char* kOrderColumns =
    "tradeKey, oid, status, title,   price, num, num_iid, sku_id, outer_iid, outer_sku_id,    "
    "total_fee, payment, discount_fee, adjust_fee,   divide_order_fee, part_mjz_discount, "
    "sku_properties_name,    refund_status, buyer_rate, seller_rate, seller_type, pic_path";

const char* kRefundLookup =
    "SELECT refund_id, buyer_nick,    refund_version =max(refund_version),   NoAccountNum "
    "=sum(case when (isnull(M.IsAccount, 0) <>1) then 1 else 0 end),    AccountNum =sum(case "
    "when (isnull(M.IsAccount, 0) =1 and M.RefusedStatus ='拒绝退款') then 1 else 0 end),    "
    "BuyerNickLen =len(buyer_nick)  FROM sTaoBao_RefundsOrder R WITH(NOLOCK)    LEFT JOIN "
    "dTaobaoRefundsOrderDtl D WITH(NOLOCK)  ON R.refund_id =D.RefundId    LEFT JOIN "
    "dTaobaoRefundsOrder M WITH(NOLOCK) ON D.mRelCode =M.RelCode  WHERE R.refund_id ='7001' "
    "GROUP BY refund_id, buyer_nick";

const char* kDetailExists =
    "   AND EXISTS(SELECT ID FROM dTaobaoRefundsOrder H WITH(NOLOCK) WHERE "
    "dTaobaoRefundsOrderDtl.mRelCode =H.RelCode AND IsChkIn <> 1)";

std::string PayTimeUpdate(const std::string& shop) {
  return " UPDATE sTaoBao_Shop SET Paytime = case when Paytime <'1899-12-30 00:00:00'  then "
         "'1899-12-30 00:00:00' else Paytime end WHERE ShopNo =" +
         shop;
}

// The forms, in the order the routines send them.
std::vector<Form> Catalogue() {
  return {
      {"company name of the ERP", Helper::kQueryValue,
       "SELECT Name FROM cCtrSplr WITH(NOLOCK) WHERE comMode =120"},
      {"company country list", Helper::kQueryValue,
       "SELECT CtryName FROM cCtrSplr WITH(NOLOCK) WHERE comMode =120"},
      {"refund rules", Helper::kOpenQuery, " SELECT * FROM sTaoBao_AG WITH(NOLOCK)"},
      {"trade-success generation without a trailing blank", Helper::kExecBatch,
       "EXEC AdjustTaoBaoTradeOdr 'BRINDLE', 1"},
      {"trades modified in a month", Helper::kOpenQuery,
       "select * from sTaoBao_Trades WITH(NOLOCK)   where modified BETWEEN '2024-05-01 "
       "00:00:00' AND'2024-05-31 23:59:59'"},
      {"sub-orders of trades modified in a month", Helper::kOpenQuery,
       "select * from sTaoBao_Order  WITH(NOLOCK)    where EXISTS(select id from sTaoBao_Trades  "
       "WITH(NOLOCK)  where modified BETWEEN '2024-05-01 00:00:00' AND'2024-05-31 23:59:59'     "
       "           and  tradeKey =tid )"},
      {"refunds modified in two months", Helper::kOpenQuery,
       "select * from sTaoBao_RefundsOrder WITH(NOLOCK)  where modified BETWEEN '2024-04-01 "
       "00:00:00' AND'2024-05-31 23:59:59'"},
      {"items list", Helper::kOpenQuery, "select * from sTaoBao_Item WITH(NOLOCK) "},
      {"shops taking part, with a leading blank", Helper::kOpenQuery,
       " SELECT * FROM sTaoBao_Shop WITH(NOLOCK) WHERE IsDownTrade =1"},
      {"decrypted refund buyer", Helper::kInBatch,
       "UPDATE sTaoBao_RefundsOrder SET  buyer_nick = '退款买家' WHERE refund_id ='7001'"},
      {"decrypted presale buyer", Helper::kInBatch,
       "UPDATE dTaobao_booking SET  receiver_name = '李四', buyer_nick = 'b2', receiver_mobile = "
       "'139', receiver_phone = '0571', receiver_address = '西溪路', buyer_alipay_no = 'a@b' "
       "WHERE tid ='3001'"},
      {"a finished trade closes", Helper::kInBatch,
       " UPDATE sTaoBao_Trades SET status ='TRADE_FINISHED'  , end_time ='2024-05-20 10:00:00'  "
       ", modified ='2024-05-20 10:00:00' WHERE tid = '1001'   AND (status <>'TRADE_FINISHED'   "
       "  or end_time <>'2024-05-20 10:00:00')"},
      {"a closed trade without an end time", Helper::kInBatch,
       " UPDATE sTaoBao_Trades SET status ='TRADE_CLOSED'  , end_time =null  , modified =null "
       "WHERE tid = '1002'   AND (status <>'TRADE_CLOSED'     or end_time <>null)"},
      {"a finished sub-order closes", Helper::kInBatch,
       " UPDATE sTaoBao_Order SET status ='TRADE_FINISHED'  , end_time ='2024-05-20 10:00:00' "
       "WHERE oid = '100101'   AND (status <>'TRADE_FINISHED'     or end_time <>'2024-05-20 "
       "10:00:00')"},
      {"closed trade look-up", Helper::kQueryValue,
       "select tid, receiver_state, receiver_name from sTaoBao_TradesClose  WITH(NOLOCK)   where "
       "tid ='2001'"},
      {"a closed trade is staged", Helper::kInBatch,
       Insert("sTaoBao_TradesClose",
              "shopno,tid,title,total_fee,status,  seller_nick,seller_flag,receiver_zip,"
              "receiver_phone,  receiver_state,receiver_name,receiver_mobile,receiver_district,  "
              "receiver_city,receiver_town,receiver_address,  post_fee,payment,pay_time,modified,"
              "is_force_wlb,  is_brand_sale,discount_fee,created,  buyer_nick,alipay_no,alipay_id,"
              "adjust_fee",
              {{"shopno", "3"}, {"tid", "'2001'"}, {"status", "'TRADE_CLOSED'"}})},
      {"a closed sub-order is staged", Helper::kInBatch,
       Insert("sTaoBao_OrderClose", kOrderColumns, {{"tradeKey", "'2001'"}, {"oid", "'200101'"}})},
      {"a staged closed trade is refreshed", Helper::kInBatch,
       " UPDATE sTaoBao_TradesClose SET title ='关闭'    , total_fee ='1'    , seller_rate ='0'  "
       "  , seller_nick =''    , receiver_zip =''    , receiver_phone =''    , receiver_state "
       "=''    , receiver_name =''    , receiver_mobile =''    , receiver_district =''    , "
       "receiver_city =''    , receiver_town =''    , receiver_address =''    , received_payment "
       "='0'    , post_fee ='0'    , point_fee ='0'    , payment ='0'    , pay_time =null    , "
       "modified =null    , is_force_wlb ='0'    , is_brand_sale ='0'    , discount_fee ='0'    "
       ", created =null    , buyer_nick =''    , alipay_no =''    , adjust_fee ='0' WHERE tid = "
       "'2001'"},
      {"presale look-up", Helper::kQueryValue,
       "select COUNT(*) from dTaobao_booking WITH(NOLOCK)    where tid ='3001'"},
      {"a presale trade is staged", Helper::kInBatch,
       Insert("dTaobao_booking",
              "creDpt,tid,total_fee,status,  seller_flag,receiver_phone,receiver_state,"
              "receiver_name,  receiver_mobile,receiver_district,receiver_city,  receiver_address,"
              "post_fee,payment,pay_time,modified_time,  buyer_nick,step_trade_status,"
              "step_paid_fee, Filed1, Filed2, Filed3",
              {{"creDpt", "3"}, {"tid", "'3001'"}, {"status", "'WAIT_BUYER_PAY'"}})},
      {"a presale sku is staged", Helper::kInBatch,
       Insert("dTaobao_bookingSku",
              "sTid, oid, title, pic_path,   outer_iid, outer_sku_id, Number, total_fee, payment,  "
              "  part_mjz_discount, divide_order_fee, sku_properties_name",
              {{"sTid", "'3001'"}})},
      {"a presale's status moves on", Helper::kInBatch,
       " UPDATE dTaobao_booking SET status ='FRONT_PAID_FINAL_NOPAID'    , modified_time = "
       "'2024-05-02 10:00:00'    , step_trade_status ='FRONT_PAID_FINAL_NOPAID'    , Filed1 =''  "
       "  , Filed2 =''    , Filed3 ='' WHERE tid = '3001'  AND status <>'FRONT_PAID_FINAL_NOPAID'"},
      {"a presale's messages", Helper::kInBatch,
       "UPDATE dTaobao_booking SET buyer_message ='定金已付'  , seller_memo ='' WHERE tid = "
       "'3001'"},
      {"orphan presale skus are dropped", Helper::kInBatch,
       "DELETE FROM dTaobao_bookingsku  WHERE NOT EXISTS (SELECT ID FROM dTaobao_booking "
       "WITH(NOLOCK) WHERE Tid =sTid)"},
      {"presale skus become ERP lines", Helper::kInBatch,
       " EXEC AdjustTaoBaoBookingSKUtoDtl 'BRINDLE' "},
      {"JD order look-up", Helper::kQueryValue,
       "select Num =count(*) from sJD_Trades WITH(NOLOCK)    where order_id ='JD1'"},
      {"a JD order is staged", Helper::kInBatch,
       Insert("sJD_Trades",
              "shopno,order_id,vender_id,pay_type,order_total_price,order_payment,"
              "order_seller_price,freight_price,seller_discount,order_state,order_state_remark,"
              "delivery_type,invoice_info,order_remark,order_start_time,order_end_time,"
              "vender_remark,pin,balance_used,modified,payment_confirm_time,logistics_id,waybill,"
              "parent_order_id,order_type,fullname,full_address,telephone,mobile,province,city,"
              "county",
              {{"shopno", "4"}, {"order_id", "'JD1'"}, {"order_state_remark", "'等待出库'"}})},
      {"a JD item is staged", Helper::kInBatch,
       Insert("sJD_ItemInfo",
              "order_id,sku_id,outer_sku_id,   sku_name,jd_price,gift_point,ware_id,item_total,"
              "Filed1",
              {{"order_id", "'JD1'"}})},
      {"a JD coupon is staged", Helper::kInBatch,
       Insert("sJD_CouponDetail", "order_id,sku_id,coupon_price,coupon_type",
              {{"order_id", "'JD1'"}})},
      {"a JD order's state moves on", Helper::kInBatch,
       " UPDATE sJD_Trades SET order_state_remark ='等待确认收货'  , order_state "
       "='WAIT_GOODS_RECEIVE_CONFIRM'  , modified ='2024-05-02 10:00:00'  , payment_confirm_time "
       "=null WHERE order_id ='JD1' AND order_state_remark <>'等待确认收货'"},
      {"a JD order finishes", Helper::kInBatch,
       " UPDATE sJD_Trades SET order_state_remark ='完成'  , order_state ='FINISHED_L'  , "
       "order_end_time ='2024-05-09 10:00:00' WHERE order_id ='JD1' AND order_state_remark "
       "<>'完成'"},
      {"a shop's pay time floor", Helper::kInBatch, PayTimeUpdate("4")},
      {"a shop's pay time floor, shop number quoted", Helper::kInBatch, PayTimeUpdate("'4'")},
      {"Suning order look-up", Helper::kQueryValue,
       "select Num = count(*) from sSuning_Trades WITH(NOLOCK)    where orderCode ='SN1'"},
      {"a Suning order is staged", Helper::kInBatch,
       Insert("sSuning_Trades",
              "shopno, orderCode, orderTotalStatus, userName, customerName, provinceCode, "
              "cityCode, districtCode, provinceName, cityName, districtName, customerAddress, "
              "mobNum, orderSaleTime, invoiceHead, invoiceType, invoice, vatTaxpayerNumber, "
              "registerAddress, registerPhone, bank, account, invoiceRecipientAddress, "
              "invoiceRecipientName, invoiceRecipientPhone, invoiceRecipientHandPhone, "
              "sellerOrdRemark, buyerOrdRemark, evaluationMark,  payType, payTotalAmount",
              {{"shopno", "5"}, {"orderCode", "'SN1'"}, {"orderTotalStatus", "'10'"}})},
      {"a Suning line is staged", Helper::kInBatch,
       Insert("sSuning_Order",
              "sOrderCode, orderLineStatusChangeTime, invCode, orderLineNumber, productCode, "
              "itemCode, productName, unitPrice, payAmount, saleNum, orderLineStatus, "
              "coupontotalMoney, vouchertotalMoney, returnOrderFlag, transportFee, "
              "receivezipCode, hwgFlag, disType, orderchannel, prmtcode",
              {{"sOrderCode", "'SN1'"}, {"orderLineNumber", "'L1'"}, {"orderLineStatus", "'10'"}})},
      {"a Suning note is staged", Helper::kInBatch,
       "INSERT INTO sSuning_TradesrNote(nOrderCode,noteContent,colorMarkFlag)VALUES "
       "('SN1','加急','1')"},
      {"a Suning order's status moves on", Helper::kInBatch,
       " UPDATE sSuning_Trades SET orderTotalStatus ='30' WHERE orderCode ='SN1' AND "
       "orderTotalStatus <>'30'"},
      {"a Suning line's status moves on", Helper::kInBatch,
       " UPDATE sSuning_Order SET orderLineStatus ='30', orderLineStatusChangeTime ='2024-05-03 "
       "10:00:00' WHERE (sorderCode ='SN1' AND ISNULL(orderLineNumber,'') ='' OR         "
       "orderLineNumber = 'L1') AND orderLineStatus <>'30'"},
      {"Vipshop order look-up", Helper::kQueryValue,
       "select Num = count(*) from sVip_Trades WITH(NOLOCK)    where order_id ='VIP1'"},
      {"Vipshop MP order look-up", Helper::kQueryValue,
       "select Num =COUNT(*) from sVip_Trades WITH(NOLOCK)    where order_id ='VIP2'"},
      {"a Vipshop order is staged", Helper::kInBatch,
       Insert("sVip_Trades",
              "shopno,order_id,order_status,buyer,address,mobile,tel,country_id,province,city,"
              "country,postcode,invoice,carriage,remark,transport_day,vendor_id,vendor_name,"
              "promo_discount_amount,discount_amount,product_money,add_time,po_no",
              {{"shopno", "6"}, {"order_id", "'VIP1'"}, {"order_status", "'STATUS_10'"}})},
      {"a Vipshop MP order is staged", Helper::kInBatch,
       Insert("sVip_Trades",
              "shopno,order_id,order_status,buyer,address,mobile,tel,country_id,province,city,"
              "country,postcode,invoice,carriage,remark,transport_day,promo_discount_amount,"
              "discount_amount,product_money,add_time,po_no",
              {{"shopno", "6"}, {"order_id", "'VIP2'"}, {"order_status", "'10'"}})},
      {"a Vipshop line is staged", Helper::kInBatch,
       Insert("sVip_Order",
              "order_id,brand_name,product_name,size,art_no,barcode,amount,sell_price",
              {{"order_id", "'VIP1'"}})},
      {"a Vipshop order finishes", Helper::kInBatch,
       " UPDATE sVip_Trades SET order_status ='STATUS_25'   ,  EndTime =GetDate() WHERE order_id "
       "='VIP1' AND order_status <>'STATUS_25'"},
      {"a Vipshop MP order finishes", Helper::kInBatch,
       " UPDATE sVip_Trades SET EndTime =GetDate(),     order_status ='25' WHERE order_id ='VIP2' "
       "AND order_status <>'25'"},
      {"Gome order look-up", Helper::kQueryValue,
       "select Num =count(*) from sGome_Trades WITH(NOLOCK)    where order_no ='GM1'"},
      {"a Gome order is staged", Helper::kInBatch,
       Insert("sGome_Trades",
              "shopno,order_no,order_id,vendor_id,pay_type,status,customer_remark,freight_price,"
              "order_time,order_change_time,item_total_price,order_total_price,payment,"
              "part_discount_price,coupon_value,pay_status,ex_time,tracking_no,gome_freight,"
              "address_short_name,package_num,tracking_company,warehouse_id,warehouse_name,"
              "pay_time,blacklist_id,blacklist_type,reason,userid,opinion_desc,head_type,name,"
              "province,city,county,address,post,telephone,mobilephone,email,want_send_time,"
              "invoice,customer_tax_num,invoice_title",
              {{"shopno", "7"}, {"order_no", "'GM1'"}, {"status", "'PP'"}})},
      {"a Gome line is staged", Helper::kInBatch,
       Insert("sGome_Order",
              "sorder_no, main_id, price, item_id, item_type, item_name, outId, \"size\", color, "
              "part_discount_price, amount, coupon_value",
              {{"sorder_no", "'GM1'"}})},
      {"a Gome order's status moves on", Helper::kInBatch,
       " UPDATE sGome_Trades SET status ='EX'    , pay_time = '2024-05-01 10:00:00'    , "
       "order_time = null    , order_change_time = '2024-05-02 10:00:00' WHERE order_no = 'GM1' "
       " AND status <>'EX'"},
      {"a Gome order is received", Helper::kInBatch,
       " UPDATE sGome_Trades SET status ='RV'   , end_time =getdate(), order_change_time = "
       "'2024-05-05 10:00:00' WHERE order_no = 'GM1'  AND status <>'RV'"},
      {"Pinduoduo order look-up", Helper::kQueryValue,
       "select Num =count(*) from sYHD_Trades WITH(NOLOCK)    where orderId ='PDD1'"},
      {"Pinduoduo order count", Helper::kQueryValue,
       "select COUNT(*) from sYHD_Trades WITH(NOLOCK)    where orderId ='PDD1'"},
      {"a Pinduoduo order is staged", Helper::kInBatch,
       Insert("sYHD_Trades",
              "shopno,orderId,total_fee,status,seller_flag,receiver_state,receiver_name,"
              "receiver_mobile,receiver_district,receiver_city,receiver_address,received_payment,"
              "post_fee,payment,pay_time,modified,created,buyer_nick,invoice_name,buyer_alipay_no,"
              "seller_memo,filed1,filed2,filed3",
              {{"shopno", "8"}, {"orderId", "'PDD1'"}, {"receiver_name", "'~enc~name~'"}})},
      {"a Pinduoduo line is staged", Helper::kInBatch,
       Insert("sYHD_Order",
              "orderId,oid,title,price,num,num_iid,sku_id,outer_iid,outer_sku_id,filed1,pic_path",
              {{"orderId", "'PDD1'"}, {"oid", "'PDD1*1'"}})},
      {"a Pinduoduo order's status moves on", Helper::kInBatch,
       " UPDATE sYHD_Trades SET status ='2', End_Time =null, seller_memo ='', modified "
       "='2024-05-04 10:00:00' WHERE orderId ='PDD1'"},
      {"the server's clock", Helper::kQueryValue, "SELECT TData =GetDate() "},
      {"又一城 order look-up", Helper::kQueryValue,
       "select tid from sQor_Trades WITH(NOLOCK)    where tid ='QOR1'"},
      {"a 又一城 order is staged", Helper::kInBatch,
       Insert("sQor_Trades",
              "tid,shopNo,customerNo,receiver_name,receiver_mobile,receiver_phone,receiver_state,"
              "receiver_city,receiver_district,receiver_town,receiver_address,remark,SaleRemark,"
              "Paytime,Addtime,Payment,Postfee,Filed1,Filed2,status",
              {{"tid", "'QOR1'"}, {"shopNo", "9"}})},
      {"a 又一城 item is staged", Helper::kInBatch,
       Insert("sQor_Items",
              "sTid,itemSku,itemNo,itemName,itemNumber,itemValue,itemPrice,itemRemark,itemPicPath",
              {{"sTid", "'QOR1'"}})},
      {"a 又一城 order's status moves on", Helper::kInBatch,
       " UPDATE sQor_Trades SET Paytime = '2024-05-01 10:00:00'    ,ExpTime = null    ,status = "
       "'2' WHERE tid = 'QOR1'"},
      {"JD seller remark look-up", Helper::kQueryValue,
       "select Num =count(*) from sJD_VenderRemark WITH(NOLOCK)  where order_id ='JD1'"},
      {"a JD seller remark is staged", Helper::kInBatch,
       "INSERT INTO sJD_VenderRemark(order_id,created,modified,remark,flag)VALUES "
       "('JD1','2024-05-01 02:20:30','','先发顺丰','0')"},
      {"a JD seller remark is replaced", Helper::kInBatch,
       "UPDATE sJD_VenderRemark SET created ='2024-05-01 02:20:30', modified ='2024-05-02 "
       "02:20:30', remark =null, flag =null WHERE order_id ='JD1'"},
      {"Taobao refund look-up", Helper::kQueryValue, kRefundLookup},
      {"a Taobao refund is staged", Helper::kInBatch,
       "INSERT INTO sTaoBao_RefundsOrder(shopno,refund_id,tid,title,buyer_nick,  seller_nick,"
       "total_fee,status,created,refund_fee,oid,good_status,  payment,reason,Pdesc,"
       "has_good_return,modified,old_status,  order_status,good_return_time,cs_status,"
       "advance_status,  refund_version,attribute,operation_contraint)VALUES (3,'7001','1002',"
       "'商品','~enc~nick~','卖家','20.00','WAIT_SELLER_AGREE','2024-05-05 10:00:00','10.00',"
       "'100201','BUYER_NOT_RECEIVED','20.00','不想要了','拍错了',0,'2024-05-05 10:00:00',"
       "'WAIT_SELLER_AGREE','WAIT_SELLER_SEND_GOODS',null,'1','0',1714900000000,'','')"},
      {"a Taobao refund moves on", Helper::kInBatch,
       " UPDATE sTaoBao_RefundsOrder SET modified ='2024-05-06 10:00:00'    , order_status "
       "='WAIT_SELLER_SEND_GOODS'    , status ='SUCCESS'    , old_status ='SUCCESS'    , "
       "has_good_return =0    , refund_fee ='10.00'    , reason ='不想要了'    , Pdesc ='拍错了'  "
       "  , refund_version =1714900000001 where refund_id ='7001'"},
      {"the ERP refund takes the buyer", Helper::kInBatch,
       " UPDATE dTaobaoRefundsOrder SET BuyerNick =T.buyer_nick  FROM sTaoBao_RefundsOrder T "
       "WITH(NOLOCK)  WHERE T.refund_id =dTaobaoRefundsOrder.RefundId AND T.refund_id ='7001'  "
       "AND dTaobaoRefundsOrder.IsChkIn <> 1"},
      {"the ERP refund takes the amounts", Helper::kInBatch,
       " UPDATE dTaobaoRefundsOrder SET reason ='不想要了'    , Pdesc ='拍错了'    , RefundFee "
       "='10.00' WHERE RefundId ='7001' AND IsChkIn <> 1 "},
      {"the ERP refund lines take the amounts", Helper::kInBatch,
       std::string(" UPDATE dTaobaoRefundsOrderDtl SET reason ='不想要了'    , Pdesc ='拍错了'    "
                   ", RefundFee ='10.00' WHERE RefundId ='7001'") +
           kDetailExists},
      {"a refund's trade number is cleared", Helper::kInBatch,
       " UPDATE sTaoBao_RefundsOrder SET tradeno =''  WHERE refund_id ='7001'"},
      {"ERP order lines of a trade", Helper::kQueryValue,
       "SELECT mRelCode, P.IsChkIn  FROM dTaobaoPdtOdrDtl D WITH(NOLOCK)    left join "
       "dTaobaoPdtOdr P WITH(NOLOCK) on P.RelCode =D.mRelCode  WHERE D.tid ='1002'"},
      {"ERP fee lines of a trade", Helper::kQueryValue,
       "SELECT mRelCode, P.IsChkIn  FROM dTaoBaoPdtOdrDtlOthrFee D WITH(NOLOCK)    left join "
       "dTaobaoPdtOdr P WITH(NOLOCK) on P.RelCode =D.mRelCode  WHERE D.tid ='1002'"},
      {"a refund rule match is recorded", Helper::kInBatch,
       "INSERT INTO sTaoBao_RefundsAG(IsFromSource,shopno,refund_id,buyer_nick,refund_fee,"
       "tradeno)VALUES (1,3,'7001','退款买家','10.00','88')"},
      {"a bare refund rule match", Helper::kInBatch,
       "INSERT INTO sTaoBao_RefundsAG(IsFromSource,shopno,refund_id)VALUES (1,3,'7002')"},
      {"refunds modified in a month", Helper::kOpenQuery,
       "select * from sTaoBao_RefundsOrder WITH(NOLOCK) where modified BETWEEN '2024-05-01 "
       "00:00:00' AND'2024-05-31 23:59:59'"},
      {"JD refund look-up", Helper::kQueryValue,
       "select Num =count(*) from sTaoBao_RefundsOrder WITH(NOLOCK)  where refund_id ='JDR1'   "
       "and shopno =4"},
      {"a JD refund is staged", Helper::kInBatch,
       "INSERT INTO sTaoBao_RefundsOrder(shopno,refund_id,tid,oid,buyer_nick,  seller_nick,"
       "status,refund_fee,modified,refund_version)VALUES (4,'JDR1','JD1','JD1','pin1','买家名',"
       "'0','1299'/100,'2024-05-07 10:00:00','JD1')"},
      {"a JD refund's amount", Helper::kInBatch,
       " UPDATE sTaoBao_RefundsOrder SET refund_fee ='1299'/100 WHERE refund_id ='JDR1'"},
      {"the ERP takes a JD refund's amount", Helper::kInBatch,
       " UPDATE dTaobaoRefundsOrder SET RefundFee ='1299'/100 WHERE RefundId ='JDR1' AND "
       "IsChkIn <> 1 "},
      {"the ERP lines take a JD refund's amount", Helper::kInBatch,
       std::string(" UPDATE dTaobaoRefundsOrderDtl SET RefundFee ='1299'/100 WHERE RefundId "
                   "='JDR1'") +
           kDetailExists},
      {"Pinduoduo refund look-up", Helper::kQueryValue,
       "select COUNT(*) from sTaoBao_RefundsOrder WITH(NOLOCK)    where refund_id ='PDDR1'"},
      {"a Pinduoduo refund is staged", Helper::kInBatch,
       "INSERT INTO sTaoBao_RefundsOrder(shopno,refund_id,tid,title,  total_fee,status,created,"
       "refund_fee,oid,good_status,  payment,reason,Pdesc,modified,old_status,  order_status,"
       "good_return_time,  refund_version)VALUES (8,'PDDR1','PDD1','纸巾','9.90','2',null,"
       "'9.90','PDD1','0','9.90','质量问题','质量问题','2024-05-08 10:00:00','2','2',null,"
       "'PDDR1')"},
      {"a Pinduoduo refund takes its buyer", Helper::kInBatch,
       "UPDATE sTaoBao_RefundsOrder SET buyer_nick =T.receiver_name  FROM sYHD_Trades AS T "
       "WITH(NOLOCK) WHERE tid =orderId AND refund_id ='PDDR1'"},
      {"a Pinduoduo refund moves on", Helper::kInBatch,
       " UPDATE sTaoBao_RefundsOrder SET modified ='2024-05-09 10:00:00'    , status ='3'    , "
       "refund_fee ='9.90'    , reason ='质量问题'    , Pdesc ='质量问题'    , refund_version "
       "='PDDR1' where refund_id ='PDDR1'"},
      {"the ERP takes a Pinduoduo refund", Helper::kInBatch,
       " UPDATE dTaobaoRefundsOrder SET reason ='质量问题'    , Pdesc ='质量问题'    , RefundFee "
       "='9.90' WHERE RefundId ='PDDR1' AND IsChkIn <> 1 "},
      {"the ERP lines take a Pinduoduo refund", Helper::kInBatch,
       " UPDATE dTaobaoRefundsOrderDtl SET reason ='质量问题'    , Pdesc ='质量问题'    , "
       "RefundFee ='9.90' WHERE RefundId ='PDDR1'"},
      {"rate look-up", Helper::kQueryValue,
       "select Num =count(*) from sTaoBao_TradeRate WITH(NOLOCK)  where oid ='100101'"},
      {"a rate's content", Helper::kInBatch,
       " UPDATE sTaoBao_TradeRate SET content ='好评' WHERE oid ='100101'"},
      {"a rate is staged", Helper::kInBatch,
       Insert("sTaoBao_TradeRate",
              "shopno,tid,oid,role,nick,result,created,rated_nick,item_title,item_price,content,"
              "reply,num_iid,valid_score",
              {{"shopno", "3"}, {"tid", "'1001'"}, {"oid", "'100101'"}})},
      {"a follow-up rate", Helper::kInBatch,
       "UPDATE sTaoBao_TradeRate SET append_content = '追评'  , append_time = null WHERE oid = "
       "'100101'"},
      {"areas are cleared", Helper::kExecBatch, "DELETE sTaobao_Area "},
      {"areas list", Helper::kOpenQuery, "select * from sTaobao_Area WITH(NOLOCK) "},
      {"an area is added", Helper::kDataSet,
       "INSERT INTO sTaobao_Area (id, name, parent_id, type, zip) VALUES ('110000', '北京', "
       "'1', '2', '100000')"},
      {"goods bag store page", Helper::kOpenQuery,
       "SELECT top 20 SID, GoodsID, GoodsNum FROM GoodsBagStore  WHERE SID >3 ORDER BY SID"},
      {"ERP shops to choose from", Helper::kOpenQuery,
       "Select RelCode, Name From cCtrSplr Where comMode =122 and dptKind IN (135, 143) and "
       "isUsed =1"},
  };
}

class SchemaFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<FakeClock>(FromUnixSeconds(1717201800));  // 2024-06-01 08:30 CST
    conn_ = OpenSqliteConnection(file_.path(), SqliteOptions{5000, clock_});
    ApplyEmbeddedSchema(*conn_);
    for (const char* name : kErpProcedureNames) {
      procs_.push_back(std::make_unique<ScopedProcedure>(
          name, [this, n = std::string(name)](ProcedureContext&, const std::vector<Value>& a) {
            std::string call = n;
            for (const Value& v : a) call += " " + v.AsText();
            calls_.push_back(call);
          }));
    }
    Seed(
        "INSERT INTO cCtrSplr (RelCode, Name, CtryName, comMode, dptKind, isUsed) VALUES "
        "(1, '禾鸢测试公司', 'a|b|c', 120, 0, 1), (5, '旗舰店', '', 122, 135, 1), "
        "(6, '停用店', '', 122, 143, 0)\r"
        "INSERT INTO sTaoBao_AG (RefundFee, reason, title) VALUES ('50', '', '')\r"
        "INSERT INTO sTaoBao_Shop (ShopNo, ShopName, AppKey, ShopSource) VALUES "
        "(3, '淘宝店', '0123456789abcdef0123456789abcdef', '淘宝'), (4, '京东店', 'k', '京东'), "
        "(9, '待删店', 'k', '淘宝')\r"
        "INSERT INTO sTaoBao_Trades (shopno, tid, receiver_state, receiver_city, "
        "receiver_district, receiver_town, receiver_name, buyer_nick, payment, modified) VALUES "
        "(3, '1002', '浙江省', '杭州市', '西湖区', '转塘', '赵六  ', 'nick', '30.00', "
        "'2024-05-10 10:00:00')\r"
        "INSERT INTO sTaoBao_Trades (shopno, tid, receiver_state, receiver_name, status, "
        "modified) VALUES (3, '1001', '浙江省', '张三', 'WAIT_SELLER_SEND_GOODS', "
        "'2024-06-01 08:00:00')\r"
        "INSERT INTO sTaoBao_Order (tradeKey, oid, status) VALUES ('1002', '100201', NULL), "
        "('1001', '100101', 'WAIT_SELLER_SEND_GOODS')\r"
        "INSERT INTO dTrade (PINO, FollowMan1) VALUES ('1002', '')\r"
        "INSERT INTO dTaoBaoPdtOdr (RelCode, IsChkIn, tid, receiver_state) VALUES (88, 0, '1002', "
        "'')\r"
        "INSERT INTO dPdtOdr (PINO) VALUES ('1002')\r"
        "INSERT INTO dTaobaoPdtOdrDtl (mRelCode, tid) VALUES (88, '1002')\r"
        "INSERT INTO dTaoBaoPdtOdrDtlOthrFee (mRelCode, tid) VALUES (88, '1002')\r"
        "INSERT INTO dTaobaoRefundsOrder (RelCode, RefundId, IsChkIn, IsAccount, RefusedStatus) "
        "VALUES (90, '7001', 0, 1, '拒绝退款'), (91, 'JDR1', 0, 0, ''), (92, 'PDDR1', 1, 0, '')\r"
        "INSERT INTO dTaobaoRefundsOrderDtl (mRelCode, RefundId) VALUES (90, '7001'), "
        "(91, 'JDR1'), (92, 'PDDR1')\r"
        "INSERT INTO dTaobao_bookingSku (sTid, oid) VALUES ('9999', 'orphan')\r"
        "INSERT INTO sTaobao_Area (id, name) VALUES (1, '中国')");
    for (int i = 0; i < 25; ++i) {
      Seed("INSERT INTO GoodsBagStore (GoodsID, GoodsNum) VALUES ('G" + std::to_string(i + 1) +
           "', " + std::to_string(i) + ")");
    }
  }

  void Seed(const std::string& text) { conn_->Execute(text); }

  // Runs a form as its helper does; failures are reported with the form's id.
  ResultSet Run(const Form& form) {
    SCOPED_TRACE(form.name);
    ResultSet rows;
    try {
      switch (form.helper) {
        case Helper::kExecBatch:
        case Helper::kInBatch: {
          const std::string text = form.helper == Helper::kInBatch ? "\r" + form.text : form.text;
          conn_->BeginTransaction();
          conn_->Execute(WrapBatch(text));
          EXPECT_TRUE(conn_->Errors().empty()) << form.name << ": " << conn_->Errors()[0].message;
          conn_->Commit();
          break;
        }
        case Helper::kQueryValue:
          rows = conn_->Query(WrapBatch(form.text));
          EXPECT_FALSE(rows.columns.empty()) << form.name;
          break;
        case Helper::kOpenQuery:
          rows = conn_->Query(form.text);
          EXPECT_FALSE(rows.columns.empty()) << form.name;
          break;
        case Helper::kDataSet:
          conn_->Execute(form.text);
          break;
      }
    } catch (const DbError& e) {
      ADD_FAILURE() << form.name << " failed: " << e.what() << "\nstatement: " << form.text;
      conn_->Rollback();
    }
    return rows;
  }

  Value One(const std::string& sql) {
    ResultSet rs = conn_->Query(sql);
    if (rs.rows.empty() || rs.rows[0].empty()) return Value::Text("<no row>");
    return rs.rows[0][0];
  }

  TempDbFile file_;
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<Connection> conn_;
  std::vector<std::unique_ptr<ScopedProcedure>> procs_;
  std::vector<std::string> calls_;
};

TEST_F(SchemaFormsTest, EveryFormRunsWithItsHelperAndDoesWhatItSays) {
  std::map<std::string, ResultSet> results;
  for (const Form& form : Catalogue()) results[form.name] = Run(form);

  // Read forms.
  EXPECT_EQ(results["company name of the ERP"].rows.at(0).at(0), Value::Text("禾鸢测试公司"));
  EXPECT_EQ(results["refund rules"].rows.size(), 1u);
  EXPECT_EQ(results["trades modified in a month"].rows.size(), 1u)
      << "1002 was modified in May; 1001 only later";
  EXPECT_EQ(results["the server's clock"].rows.at(0).at(0), Value::Text(kNow));
  EXPECT_EQ(results["the server's clock"].columns, std::vector<std::string>{"TData"});
  ASSERT_EQ(results["ERP order lines of a trade"].rows.size(), 1u);
  EXPECT_EQ(results["ERP order lines of a trade"].rows[0],
            (Row{Value::Integer(88), Value::Integer(0)}));
  EXPECT_EQ(results["areas list"].rows.size(), 0u) << "read after the reset";
  ASSERT_EQ(results["goods bag store page"].rows.size(), 20u);
  EXPECT_EQ(results["goods bag store page"].rows.front().at(0), Value::Integer(4));
  EXPECT_EQ(results["goods bag store page"].rows.back().at(0), Value::Integer(23));
  ASSERT_EQ(results["ERP shops to choose from"].rows.size(), 1u);
  EXPECT_EQ(results["ERP shops to choose from"].rows[0].at(1), Value::Text("旗舰店"));

  // Look-ups again, now that their rows exist: aliases name the columns, values by position.
  for (const Form& form : Catalogue()) {
    if (form.name == "Taobao refund look-up" || form.name == "JD order look-up") {
      results[form.name] = Run(form);
    }
  }
  EXPECT_EQ(results["JD order look-up"].rows.at(0).at(0), Value::Integer(1));
  const ResultSet& refund = results["Taobao refund look-up"];
  ASSERT_EQ(refund.rows.size(), 1u);
  EXPECT_EQ(refund.columns[2], "refund_version");
  EXPECT_EQ(refund.rows[0][0], Value::Text("7001"));
  EXPECT_EQ(refund.rows[0][2].AsText(), "1714900000001") << "the highest version, not a 0/1";
  EXPECT_EQ(refund.rows[0][3], Value::Integer(0)) << "NoAccountNum";
  EXPECT_EQ(refund.rows[0][4], Value::Integer(1)) << "AccountNum";
  EXPECT_EQ(refund.rows[0][5], Value::Integer(10)) << "BuyerNickLen of the stored '~enc~nick~'";

  // Procedures, in batch order.
  EXPECT_THAT(calls_, ::testing::ElementsAre("AdjustTaoBaoTradeOdr BRINDLE 1",
                                             "AdjustTaoBaoBookingSKUtoDtl BRINDLE"));

  // Write forms.
  EXPECT_EQ(One("SELECT status FROM sTaoBao_Trades WHERE tid ='1001'"),
            Value::Text("TRADE_FINISHED"));
  EXPECT_EQ(One("SELECT end_time FROM sTaoBao_Order WHERE oid ='100101'"),
            Value::Text("2024-05-20 10:00:00"));
  EXPECT_EQ(One("SELECT buyer_alipay_no FROM dTaobao_booking WHERE tid ='3001'"), Value::Null())
      << "decrypted before the booking row existed";
  EXPECT_EQ(One("SELECT status FROM dTaobao_booking WHERE tid ='3001'"),
            Value::Text("FRONT_PAID_FINAL_NOPAID"));
  EXPECT_EQ(One("SELECT group_concat(sTid) FROM dTaobao_bookingSku"), Value::Text("3001"))
      << "the orphan sku is gone, the booked one kept";
  EXPECT_EQ(One("SELECT order_end_time FROM sJD_Trades WHERE order_id ='JD1'"),
            Value::Text("2024-05-09 10:00:00"));
  EXPECT_EQ(One("SELECT orderLineStatus FROM sSuning_Order WHERE sOrderCode ='SN1'"),
            Value::Text("30"));
  EXPECT_EQ(One("SELECT group_concat(EndTime) FROM sVip_Trades"),
            Value::Text(std::string(kNow) + "," + kNow));
  EXPECT_EQ(One("SELECT end_time FROM sGome_Trades WHERE order_no ='GM1'"), Value::Text(kNow));
  EXPECT_EQ(One("SELECT \"size\" FROM sGome_Order"),
            Value::Text(SampleText("sGome_Order", "size")));
  EXPECT_EQ(One("SELECT status FROM sQor_Trades WHERE tid ='QOR1'"), Value::Text("2"));
  EXPECT_EQ(One("SELECT flag IS NULL FROM sJD_VenderRemark WHERE order_id ='JD1'"),
            Value::Integer(1));
  EXPECT_EQ(One("SELECT BuyerNick FROM dTaobaoRefundsOrder WHERE RefundId ='7001'"),
            Value::Text("~enc~nick~"));
  EXPECT_EQ(One("SELECT RefundFee FROM dTaobaoRefundsOrderDtl WHERE RefundId ='7001'"),
            Value::Integer(10));
  EXPECT_EQ(One("SELECT tradeno FROM sTaoBao_RefundsOrder WHERE refund_id ='7001'"),
            Value::Text(""));
  // '1299'/100 is whole-number division on both engines.
  EXPECT_EQ(One("SELECT refund_fee FROM sTaoBao_RefundsOrder WHERE refund_id ='JDR1'"),
            Value::Integer(12));
  EXPECT_EQ(One("SELECT RefundFee FROM dTaobaoRefundsOrderDtl WHERE RefundId ='JDR1'"),
            Value::Integer(12));
  EXPECT_EQ(One("SELECT buyer_nick FROM sTaoBao_RefundsOrder WHERE refund_id ='PDDR1'"),
            Value::Text("~enc~name~"));
  EXPECT_EQ(One("SELECT RefundFee FROM dTaobaoRefundsOrder WHERE RefundId ='PDDR1'"), Value::Null())
      << "checked-in ERP refunds are left alone";
  EXPECT_EQ(One("SELECT append_content FROM sTaoBao_TradeRate WHERE oid ='100101'"),
            Value::Text("追评"));
  EXPECT_EQ(One("SELECT group_concat(name) FROM sTaobao_Area"), Value::Text("北京"));
}

// A presale page joins its forms with carriage returns (an empty piece leaves a bare one) and
// runs as one ExecBatch: head clean-up, rows, procedure tail.
TEST_F(SchemaFormsTest, APresalePageRunsAsOneBatch) {
  auto exec_batch = [&](const std::string& text) -> std::string {
    conn_->BeginTransaction();
    try {
      conn_->Execute(WrapBatch(text));
    } catch (const DbError& e) {
      conn_->Rollback();
      return e.what();
    }
    if (!conn_->Errors().empty()) {
      conn_->Rollback();
      return conn_->Errors()[0].message;
    }
    conn_->Commit();
    return {};
  };
  std::string presale =
      "DELETE FROM dTaobao_bookingsku  WHERE NOT EXISTS (SELECT ID FROM dTaobao_booking "
      "WITH(NOLOCK) WHERE Tid =sTid)\r\r" +
      Insert("dTaobao_booking", "creDpt,tid,status", {{"creDpt", "3"}, {"tid", "'3001'"}}) + "\r" +
      Insert("dTaobao_bookingSku", "sTid, oid", {{"sTid", "'3001'"}}) + "\r" +
      " EXEC AdjustTaoBaoBookingSKUtoDtl 'BRINDLE' ";
  EXPECT_EQ(exec_batch(presale), "");
  EXPECT_EQ(One("SELECT group_concat(sTid) FROM dTaobao_bookingSku"), Value::Text("3001"));
  EXPECT_EQ(calls_, std::vector<std::string>{"AdjustTaoBaoBookingSKUtoDtl BRINDLE"});
}

}  // namespace
}  // namespace ob::db
