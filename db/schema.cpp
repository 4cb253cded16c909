#include "db/schema.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "core/hash.h"
#include "core/text.h"
#include "db/sqlite_backend.h"
#include "db/sqlserver_values.h"

namespace ob::db {
namespace {

// Column lists and types as the statements of the product use them. Types of columns the
// product only names are reasonable guesses (lengths generous, amounts decimal(18,2)).
std::vector<SchemaTable> BuildTables() {
  std::vector<SchemaTable> tables = {
      {"sTaoBao_Trades",
       {{"id", "int IDENTITY(1,1) PRIMARY KEY"},
        {"shopno", "int"},
        {"tid", "varchar(30)"},
        {"title", "nvarchar(500)"},
        {"total_fee", "decimal(18,2)"},
        {"status", "nvarchar(100)"},
        {"seller_nick", "nvarchar(200)"},
        {"seller_flag", "bigint"},
        {"receiver_zip", "nvarchar(50)"},
        {"receiver_phone", "nvarchar(100)"},
        {"type", "nvarchar(200)"},
        {"receiver_state", "nvarchar(200)"},
        {"receiver_name", "nvarchar(200)"},
        {"receiver_mobile", "nvarchar(100)"},
        {"receiver_district", "nvarchar(200)"},
        {"receiver_city", "nvarchar(200)"},
        {"receiver_town", "varchar(200)"},
        {"receiver_address", "nvarchar(2000)"},
        {"post_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"pay_time", "datetime"},
        {"modified", "datetime"},
        {"is_force_wlb", "bit"},
        {"is_brand_sale", "bit"},
        {"discount_fee", "decimal(18,2)"},
        {"created", "datetime"},
        {"buyer_nick", "nvarchar(200)"},
        {"alipay_no", "nvarchar(200)"},
        {"alipay_id", "bigint"},
        {"buyer_obtain_point_fee", "decimal(18,2)"},
        {"adjust_fee", "decimal(18,2)"},
        {"seller_rate", "bit"},
        {"received_payment", "decimal(18,2)"},
        {"point_fee", "bigint"},
        {"buyer_message", "nvarchar(2000)"},
        {"seller_memo", "nvarchar(2000)"},
        {"seller_name", "nvarchar(100)"},
        {"seller_mobile", "nvarchar(100)"},
        {"seller_email", "nvarchar(200)"},
        {"buyer_alipay_no", "nvarchar(200)"},
        {"end_time", "datetime"},
        {"tradeno", "nvarchar(36)"},
        {"num", "int"},
        {"num_iid", "bigint"},
        {"price", "decimal(18,2)"},
        {"seller_cod_fee", "decimal(18,2)"},
        {"has_post_fee", "bit"},
        {"buyer_memo", "nvarchar(2000)"},
        {"buyer_flag", "bigint"},
        {"invoice_name", "nvarchar(200)"},
        {"buyer_area", "nvarchar(500)"},
        {"buyer_email", "nvarchar(200)"},
        {"shipping_type", "nvarchar(100)"},
        {"buyer_cod_fee", "decimal(18,2)"},
        {"express_agency_fee", "decimal(18,2)"},
        {"cod_fee", "decimal(18,2)"},
        {"trade_from", "nvarchar(200)"},
        {"cod_status", "nvarchar(200)"},
        {"commission_fee", "decimal(18,2)"},
        {"trade_memo", "nvarchar(1000)"},
        {"buyer_rate", "bit"},
        {"pic_path", "nvarchar(2000)"},
        {"snapshot_url", "nvarchar(2000)"},
        {"snapshot", "nvarchar(2000)"},
        {"real_point_fee", "bigint"},
        {"consign_time", "datetime"},
        {"seller_alipay_no", "nvarchar(200)"},
        {"seller_phone", "nvarchar(100)"},
        {"available_confirm_fee", "decimal(18,2)"},
        {"timeout_action_time", "datetime"},
        {"is_3D", "bit"},
        {"promotion", "nvarchar(2000)"},
        {"alipay_Url", "nvarchar(2000)"},
        {"alipay_warnmsg", "nvarchar(2000)"},
        {"iid", "nvarchar(50)"},
        {"sms", "bit"},
        {"trade_type", "int"},
        {"sys_status", "bit"},
        {"parent_order_no", "nvarchar(200)"},
        {"createtime", "datetime"},
        {"filed1", "nvarchar(100)"},
        {"filed2", "nvarchar(100)"},
        {"filed3", "nvarchar(100)"},
        {"Gifts", "bit"}}},
      {"sTaoBao_Order",
       {{"tradeKey", "varchar(30)"},
        {"oid", "varchar(30)"},
        {"status", "nvarchar(100)"},
        {"title", "nvarchar(300)"},
        {"price", "decimal(18,2)"},
        {"num", "int"},
        {"num_iid", "bigint"},
        {"sku_id", "nvarchar(50)"},
        {"outer_iid", "nvarchar(50)"},
        {"outer_sku_id", "nvarchar(50)"},
        {"total_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"discount_fee", "decimal(18,2)"},
        {"adjust_fee", "decimal(18,2)"},
        {"divide_order_fee", "decimal(18,2)"},
        {"part_mjz_discount", "decimal(18,2)"},
        {"sku_properties_name", "nvarchar(2000)"},
        {"refund_status", "nvarchar(100)"},
        {"buyer_rate", "bit"},
        {"seller_rate", "bit"},
        {"seller_type", "nvarchar(10)"},
        {"pic_path", "varchar(2000)"},
        {"iid", "nvarchar(50)"},
        {"item_meal_id", "bigint"},
        {"modified", "datetime"},
        {"refund_id", "bigint"},
        {"is_oversold", "bit"},
        {"end_time", "datetime"},
        {"item_meal_name", "nvarchar(2000)"},
        {"seller_nick", "nvarchar(200)"},
        {"buyer_nick", "nvarchar(200)"},
        {"snapshot_url", "nvarchar(2000)"},
        {"snapshot", "nvarchar(2000)"},
        {"timeout_action_time", "datetime"},
        {"cid", "bigint"},
        {"buy_status", "int"},
        {"is_cancel", "bit"},
        {"prodeliverytime", "datetime"},
        {"inventoryKey", "int"},
        {"createtime", "datetime"},
        {"filed1", "nvarchar(100)"},
        {"filed2", "nvarchar(100)"},
        {"filed3", "nvarchar(100)"},
        {"discountprices", "decimal(18,2)"}}},
      {"sTaobao_ServiceOrder",
       {{"item_oid", "varchar(30)"},
        {"oid", "varchar(30)"},
        {"service_id", "varchar(50)"},
        {"service_detail_url", "nvarchar(2000)"},
        {"num", "int"},
        {"price", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"title", "nvarchar(500)"},
        {"total_fee", "decimal(18,2)"},
        {"pic_path", "nvarchar(2000)"},
        {"tmser_spu_code", "nvarchar(100)"}}},
      {"sTaoBao_TradesClose",
       {{"shopno", "int"},
        {"tid", "varchar(30)"},
        {"title", "nvarchar(500)"},
        {"total_fee", "decimal(18,2)"},
        {"status", "nvarchar(100)"},
        {"seller_nick", "nvarchar(200)"},
        {"seller_flag", "bigint"},
        {"receiver_zip", "nvarchar(50)"},
        {"receiver_phone", "nvarchar(100)"},
        {"receiver_state", "nvarchar(200)"},
        {"receiver_name", "nvarchar(200)"},
        {"receiver_mobile", "nvarchar(100)"},
        {"receiver_district", "nvarchar(200)"},
        {"receiver_city", "nvarchar(200)"},
        {"receiver_town", "varchar(200)"},
        {"receiver_address", "nvarchar(2000)"},
        {"post_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"pay_time", "datetime"},
        {"modified", "datetime"},
        {"is_force_wlb", "bit"},
        {"is_brand_sale", "bit"},
        {"discount_fee", "decimal(18,2)"},
        {"created", "datetime"},
        {"buyer_nick", "nvarchar(200)"},
        {"alipay_no", "nvarchar(200)"},
        {"alipay_id", "bigint"},
        {"adjust_fee", "decimal(18,2)"},
        {"seller_rate", "bit"},
        {"received_payment", "decimal(18,2)"},
        {"point_fee", "bigint"}}},
      {"sTaoBao_OrderClose",
       {{"tradeKey", "varchar(30)"},
        {"oid", "varchar(30)"},
        {"status", "nvarchar(100)"},
        {"title", "nvarchar(300)"},
        {"price", "decimal(18,2)"},
        {"num", "int"},
        {"num_iid", "bigint"},
        {"sku_id", "nvarchar(50)"},
        {"outer_iid", "nvarchar(50)"},
        {"outer_sku_id", "nvarchar(50)"},
        {"total_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"discount_fee", "decimal(18,2)"},
        {"adjust_fee", "decimal(18,2)"},
        {"divide_order_fee", "decimal(18,2)"},
        {"part_mjz_discount", "decimal(18,2)"},
        {"sku_properties_name", "nvarchar(2000)"},
        {"refund_status", "nvarchar(100)"},
        {"buyer_rate", "bit"},
        {"seller_rate", "bit"},
        {"seller_type", "nvarchar(10)"},
        {"pic_path", "varchar(2000)"}}},
      {"sTaoBao_RefundsOrder",
       {{"tradeno", "varchar(50)"},
        {"shopno", "int"},
        {"refund_id", "varchar(50)"},
        {"tid", "varchar(50)"},
        {"oid", "varchar(50)"},
        {"total_fee", "decimal(18,2)"},
        {"buyer_nick", "nvarchar(300)"},
        {"seller_nick", "nvarchar(300)"},
        {"created", "datetime"},
        {"modified", "datetime"},
        {"order_status", "nvarchar(300)"},
        {"status", "nvarchar(300)"},
        {"good_status", "nvarchar(300)"},
        {"has_good_return", "bit"},
        {"refund_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"reason", "nvarchar(2000)"},
        {"Pdesc", "nvarchar(2000)"},
        {"title", "nvarchar(2000)"},
        {"old_modified", "datetime"},
        {"RefundNum", "int"},
        {"old_status", "varchar(100)"},
        {"good_return_time", "datetime"},
        {"cs_status", "int"},
        {"advance_status", "int"},
        {"refund_version", "varchar(100)"},
        {"attribute", "nvarchar(2000)"},
        {"operation_contraint", "varchar(100)"},
        {"receiver_name", "nvarchar(200)"},
        {"receiver_mobile", "nvarchar(100)"},
        {"receiver_phone", "nvarchar(100)"},
        {"receiver_address", "nvarchar(2000)"},
        {"buyer_alipay_no", "nvarchar(200)"}}},
      {"sTaoBao_AG",
       {{"RefundFee", "decimal(18,2)"}, {"reason", "nvarchar(2000)"}, {"title", "nvarchar(2000)"}}},
      {"sTaoBao_RefundsAG",
       {{"IsFromSource", "int"},
        {"shopno", "int"},
        {"refund_id", "varchar(50)"},
        {"buyer_nick", "nvarchar(300)"},
        {"refund_fee", "decimal(18,2)"},
        {"tradeno", "varchar(50)"}}},
      {"sTaoBao_TradeRate",
       {{"shopno", "int"},
        {"tid", "varchar(30)"},
        {"oid", "varchar(30)"},
        {"role", "varchar(100)"},
        {"nick", "varchar(200)"},
        {"result", "varchar(200)"},
        {"created", "datetime"},
        {"rated_nick", "varchar(200)"},
        {"item_title", "varchar(500)"},
        {"item_price", "decimal(18,2)"},
        {"content", "varchar(4000)"},
        {"reply", "varchar(4000)"},
        {"num_iid", "bigint"},
        {"valid_score", "bit"},
        {"append_content", "varchar(4000)"},
        {"append_time", "datetime"}}},
      {"sTaobao_Area",
       {{"id", "bigint"},
        {"name", "nvarchar(100)"},
        {"parent_id", "bigint"},
        {"type", "int"},
        {"zip", "varchar(20)"}}},
      {"sTaoBao_Item",
       {{"shopno", "int"},
        {"num_iid", "bigint"},
        {"title", "nvarchar(500)"},
        {"nick", "nvarchar(200)"},
        {"type", "nvarchar(50)"},
        {"valid_thru", "int"},
        {"outer_id", "nvarchar(100)"},
        {"cid", "bigint"},
        {"seller_cids", "nvarchar(500)"},
        {"props", "nvarchar(2000)"},
        {"pic_url", "nvarchar(2000)"},
        {"num", "int"},
        {"list_time", "datetime"},
        {"delist_time", "datetime"},
        {"price", "decimal(18,2)"},
        {"has_discount", "bit"},
        {"has_invoice", "bit"},
        {"has_warranty", "bit"},
        {"has_showcase", "bit"},
        {"modified", "datetime"},
        {"approve_status", "nvarchar(50)"},
        {"postage_id", "bigint"},
        {"is_virtual", "bit"},
        {"is_taobao", "bit"},
        {"is_ex", "bit"}}},
      {"sJD_Trades",
       {{"shopno", "int"},
        {"order_id", "varchar(50)"},
        {"vender_id", "varchar(50)"},
        {"pay_type", "nvarchar(100)"},
        {"order_total_price", "decimal(18,2)"},
        {"order_payment", "decimal(18,2)"},
        {"order_seller_price", "decimal(18,2)"},
        {"freight_price", "decimal(18,2)"},
        {"seller_discount", "decimal(18,2)"},
        {"order_state", "nvarchar(100)"},
        {"order_state_remark", "nvarchar(200)"},
        {"delivery_type", "nvarchar(200)"},
        {"invoice_info", "nvarchar(2000)"},
        {"order_remark", "nvarchar(2000)"},
        {"order_start_time", "datetime"},
        {"order_end_time", "datetime"},
        {"vender_remark", "nvarchar(2000)"},
        {"pin", "nvarchar(200)"},
        {"balance_used", "decimal(18,2)"},
        {"modified", "datetime"},
        {"payment_confirm_time", "datetime"},
        {"logistics_id", "nvarchar(100)"},
        {"waybill", "nvarchar(200)"},
        {"parent_order_id", "varchar(50)"},
        {"order_type", "nvarchar(50)"},
        {"fullname", "nvarchar(500)"},
        {"full_address", "nvarchar(2000)"},
        {"telephone", "nvarchar(500)"},
        {"mobile", "nvarchar(500)"},
        {"province", "nvarchar(100)"},
        {"city", "nvarchar(100)"},
        {"county", "nvarchar(100)"}}},
      {"sJD_ItemInfo",
       {{"order_id", "varchar(50)"},
        {"sku_id", "varchar(50)"},
        {"outer_sku_id", "nvarchar(100)"},
        {"sku_name", "nvarchar(500)"},
        {"jd_price", "decimal(18,2)"},
        {"gift_point", "int"},
        {"ware_id", "varchar(50)"},
        {"item_total", "int"},
        {"Filed1", "nvarchar(100)"}}},
      {"sJD_CouponDetail",
       {{"order_id", "varchar(50)"},
        {"sku_id", "varchar(50)"},
        {"coupon_price", "decimal(18,2)"},
        {"coupon_type", "nvarchar(100)"}}},
      {"sJD_VenderRemark",
       {{"order_id", "varchar(50)"},
        {"created", "datetime"},
        {"modified", "datetime"},
        {"remark", "nvarchar(2000)"},
        {"flag", "int"}}},
      {"sSuning_Trades",
       {{"shopno", "int"},
        {"orderCode", "varchar(50)"},
        {"orderTotalStatus", "nvarchar(50)"},
        {"userName", "nvarchar(200)"},
        {"customerName", "nvarchar(200)"},
        {"provinceCode", "varchar(20)"},
        {"cityCode", "varchar(20)"},
        {"districtCode", "varchar(20)"},
        {"provinceName", "nvarchar(100)"},
        {"cityName", "nvarchar(100)"},
        {"districtName", "nvarchar(100)"},
        {"customerAddress", "nvarchar(2000)"},
        {"mobNum", "nvarchar(100)"},
        {"orderSaleTime", "datetime"},
        {"invoiceHead", "nvarchar(500)"},
        {"invoiceType", "nvarchar(50)"},
        {"invoice", "nvarchar(500)"},
        {"vatTaxpayerNumber", "nvarchar(100)"},
        {"registerAddress", "nvarchar(500)"},
        {"registerPhone", "nvarchar(100)"},
        {"bank", "nvarchar(200)"},
        {"account", "nvarchar(100)"},
        {"invoiceRecipientAddress", "nvarchar(500)"},
        {"invoiceRecipientName", "nvarchar(200)"},
        {"invoiceRecipientPhone", "nvarchar(100)"},
        {"invoiceRecipientHandPhone", "nvarchar(100)"},
        {"sellerOrdRemark", "nvarchar(2000)"},
        {"buyerOrdRemark", "nvarchar(2000)"},
        {"evaluationMark", "nvarchar(50)"},
        {"payType", "nvarchar(50)"},
        {"payTotalAmount", "decimal(18,2)"}}},
      {"sSuning_Order",
       {{"sOrderCode", "varchar(50)"},
        {"orderLineStatusChangeTime", "datetime"},
        {"invCode", "nvarchar(100)"},
        {"orderLineNumber", "varchar(50)"},
        {"productCode", "nvarchar(100)"},
        {"itemCode", "nvarchar(100)"},
        {"productName", "nvarchar(500)"},
        {"unitPrice", "decimal(18,2)"},
        {"payAmount", "decimal(18,2)"},
        {"saleNum", "int"},
        {"orderLineStatus", "nvarchar(50)"},
        {"coupontotalMoney", "decimal(18,2)"},
        {"vouchertotalMoney", "decimal(18,2)"},
        {"returnOrderFlag", "nvarchar(20)"},
        {"transportFee", "decimal(18,2)"},
        {"receivezipCode", "varchar(50)"},
        {"hwgFlag", "nvarchar(20)"},
        {"disType", "nvarchar(50)"},
        {"orderchannel", "nvarchar(50)"},
        {"prmtcode", "nvarchar(100)"}}},
      {"sSuning_TradesrNote",
       {{"nOrderCode", "varchar(50)"},
        {"noteContent", "nvarchar(2000)"},
        {"colorMarkFlag", "nvarchar(20)"}}},
      {"sVip_Trades",
       {{"shopno", "int"},
        {"order_id", "varchar(50)"},
        {"order_status", "nvarchar(50)"},
        {"buyer", "nvarchar(200)"},
        {"address", "nvarchar(2000)"},
        {"mobile", "nvarchar(100)"},
        {"tel", "nvarchar(100)"},
        {"country_id", "nvarchar(50)"},
        {"province", "nvarchar(100)"},
        {"city", "nvarchar(100)"},
        {"country", "nvarchar(100)"},
        {"postcode", "varchar(50)"},
        {"invoice", "nvarchar(500)"},
        {"carriage", "decimal(18,2)"},
        {"remark", "nvarchar(2000)"},
        {"transport_day", "nvarchar(100)"},
        {"vendor_id", "varchar(50)"},
        {"vendor_name", "nvarchar(200)"},
        {"promo_discount_amount", "decimal(18,2)"},
        {"discount_amount", "decimal(18,2)"},
        {"product_money", "decimal(18,2)"},
        {"add_time", "datetime"},
        {"po_no", "varchar(50)"},
        {"EndTime", "datetime"}}},
      {"sVip_Order",
       {{"order_id", "varchar(50)"},
        {"brand_name", "nvarchar(200)"},
        {"product_name", "nvarchar(500)"},
        {"size", "nvarchar(100)"},
        {"art_no", "nvarchar(100)"},
        {"barcode", "nvarchar(100)"},
        {"amount", "int"},
        {"sell_price", "decimal(18,2)"}}},
      {"sGome_Trades",
       {{"shopno", "int"},
        {"order_no", "varchar(50)"},
        {"order_id", "varchar(50)"},
        {"vendor_id", "varchar(50)"},
        {"pay_type", "nvarchar(50)"},
        {"status", "nvarchar(50)"},
        {"customer_remark", "nvarchar(2000)"},
        {"freight_price", "decimal(18,2)"},
        {"order_time", "datetime"},
        {"order_change_time", "datetime"},
        {"item_total_price", "decimal(18,2)"},
        {"order_total_price", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"part_discount_price", "decimal(18,2)"},
        {"coupon_value", "decimal(18,2)"},
        {"pay_status", "nvarchar(50)"},
        {"ex_time", "datetime"},
        {"tracking_no", "nvarchar(100)"},
        {"gome_freight", "nvarchar(50)"},
        {"address_short_name", "nvarchar(200)"},
        {"package_num", "nvarchar(50)"},
        {"tracking_company", "nvarchar(200)"},
        {"warehouse_id", "nvarchar(50)"},
        {"warehouse_name", "nvarchar(200)"},
        {"pay_time", "datetime"},
        {"blacklist_id", "nvarchar(50)"},
        {"blacklist_type", "nvarchar(50)"},
        {"reason", "nvarchar(2000)"},
        {"userid", "nvarchar(100)"},
        {"opinion_desc", "nvarchar(2000)"},
        {"head_type", "nvarchar(50)"},
        {"name", "nvarchar(200)"},
        {"province", "nvarchar(100)"},
        {"city", "nvarchar(100)"},
        {"county", "nvarchar(100)"},
        {"address", "nvarchar(2000)"},
        {"post", "varchar(50)"},
        {"telephone", "nvarchar(100)"},
        {"mobilephone", "nvarchar(100)"},
        {"email", "nvarchar(200)"},
        {"want_send_time", "nvarchar(100)"},  // the buyer's words ("不限"), not a time
        {"invoice", "nvarchar(500)"},
        {"customer_tax_num", "nvarchar(100)"},
        {"invoice_title", "nvarchar(500)"},
        {"end_time", "datetime"}}},
      {"sGome_Order",
       {{"sorder_no", "varchar(50)"},
        {"main_id", "varchar(50)"},
        {"price", "decimal(18,2)"},
        {"item_id", "varchar(50)"},
        {"item_type", "nvarchar(50)"},
        {"item_name", "nvarchar(500)"},
        {"outId", "nvarchar(100)"},
        {"size", "nvarchar(100)"},
        {"color", "nvarchar(100)"},
        {"part_discount_price", "decimal(18,2)"},
        {"amount", "int"},
        {"coupon_value", "decimal(18,2)"}}},
      {"sYHD_Trades",
       {{"shopno", "int"},
        {"orderId", "varchar(50)"},
        {"total_fee", "decimal(18,2)"},
        {"status", "nvarchar(50)"},
        {"seller_flag", "int"},
        {"receiver_state", "nvarchar(200)"},
        {"receiver_name", "nvarchar(500)"},
        {"receiver_mobile", "nvarchar(500)"},
        {"receiver_district", "nvarchar(200)"},
        {"receiver_city", "nvarchar(200)"},
        {"receiver_address", "nvarchar(2000)"},
        {"received_payment", "decimal(18,2)"},
        {"post_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"pay_time", "datetime"},
        {"modified", "datetime"},
        {"created", "datetime"},
        {"buyer_nick", "nvarchar(500)"},
        {"invoice_name", "nvarchar(100)"},
        {"buyer_alipay_no", "nvarchar(200)"},
        {"seller_memo", "nvarchar(2000)"},
        {"filed1", "nvarchar(100)"},
        {"filed2", "nvarchar(100)"},
        {"filed3", "nvarchar(100)"},
        {"End_Time", "datetime"}}},
      {"sYHD_Order",
       {{"orderId", "varchar(50)"},
        {"oid", "varchar(60)"},
        {"title", "nvarchar(500)"},
        {"price", "decimal(18,2)"},
        {"num", "int"},
        {"num_iid", "bigint"},
        {"sku_id", "varchar(50)"},
        {"outer_iid", "nvarchar(100)"},
        {"outer_sku_id", "nvarchar(100)"},
        {"filed1", "nvarchar(500)"},
        {"pic_path", "nvarchar(2000)"}}},
      {"sQor_Trades",
       {{"tid", "varchar(50)"},
        {"shopNo", "int"},
        {"customerNo", "nvarchar(100)"},
        {"receiver_name", "nvarchar(200)"},
        {"receiver_mobile", "nvarchar(100)"},
        {"receiver_phone", "nvarchar(100)"},
        {"receiver_state", "nvarchar(100)"},
        {"receiver_city", "nvarchar(100)"},
        {"receiver_district", "nvarchar(100)"},
        {"receiver_town", "nvarchar(100)"},
        {"receiver_address", "nvarchar(2000)"},
        {"remark", "nvarchar(2000)"},
        {"SaleRemark", "nvarchar(2000)"},
        {"Paytime", "datetime"},
        {"Addtime", "datetime"},
        {"Payment", "decimal(18,2)"},
        {"Postfee", "decimal(18,2)"},
        {"Filed1", "nvarchar(200)"},
        {"Filed2", "nvarchar(200)"},
        {"status", "nvarchar(50)"},
        {"ExpTime", "datetime"}}},
      {"sQor_Items",
       {{"sTid", "varchar(50)"},
        {"itemSku", "nvarchar(100)"},
        {"itemNo", "nvarchar(100)"},
        {"itemName", "nvarchar(500)"},
        {"itemNumber", "int"},
        {"itemValue", "decimal(18,2)"},
        {"itemPrice", "decimal(18,2)"},
        {"itemRemark", "nvarchar(500)"},
        {"itemPicPath", "nvarchar(2000)"}}},
      {"sTaoBao_Shop",
       {{"ShopNo", "int NOT NULL PRIMARY KEY"},
        {"ShopName", "nvarchar(200)"},
        {"AppKey", "varchar(100)"},
        {"AppSecret", "varchar(1000)"},
        {"SessionKey", "varchar(2000)"},
        {"RefreshToken", "varchar(2000)"},
        {"SessionUrl", "varchar(500)"},
        {"APIUrl", "varchar(500)"},
        {"CallBackUrl", "varchar(500)"},
        {"ShopSource", "nvarchar(50)"},
        {"taobao_user_id", "nvarchar(200)"},
        {"IsDownTrade", "int DEFAULT 1"},
        {"IsSyncStore", "bit", true},
        {"Paytime", "datetime"}}},
      {"sOprLogHis",
       {{"DptID", "int"},
        {"FilialeID", "int"},
        {"RelCode", "varchar(100)"},
        {"FuncID", "int"},
        {"FuncName", "nvarchar(100)"},
        {"OprType", "nvarchar(100)"},
        {"OprID", "int"},
        {"OprName", "nvarchar(100)"},
        {"OprComputer", "nvarchar(100)"},
        {"OprComputerNO", "nvarchar(100)"},
        {"ExecSQL", "nvarchar(4000)"}}},
      {"cCtrSplr",
       {{"RelCode", "int"},
        {"Name", "nvarchar(200)"},
        {"CtryName", "nvarchar(2000)"},
        {"comMode", "int"},
        {"dptKind", "int"},
        {"isUsed", "bit"}}},
      {"dTrade",
       {{"PINO", "varchar(50)"},
        {"FollowMan1", "nvarchar(200)"},
        {"FollowMan2", "nvarchar(200)"},
        {"FollowMan3", "nvarchar(200)"},
        {"PostPosition", "nvarchar(700)"},
        {"SendAddress", "nvarchar(2000)"},
        {"ContPhone", "nvarchar(100)"},
        {"MobileNumber", "nvarchar(100)"},
        {"FollowMan", "nvarchar(200)"},
        {"CtrSplrName", "nvarchar(200)"},
        {"AZMoney", "decimal(18,2)"}}},
      {"dTaoBaoPdtOdr",
       {{"RelCode", "int"},
        {"IsChkIn", "bit"},
        {"tid", "varchar(30)"},
        {"receiver_state", "nvarchar(200)"},
        {"receiver_city", "nvarchar(200)"},
        {"receiver_district", "nvarchar(200)"},
        {"CompanyActivities", "nvarchar(200)"},
        {"receiver_address", "nvarchar(2000)"},
        {"receiver_phone", "nvarchar(100)"},
        {"receiver_mobile", "nvarchar(100)"},
        {"receiver_name", "nvarchar(200)"},
        {"buyer_nick", "nvarchar(200)"},
        {"total_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"post_fee", "decimal(18,2)"}}},
      {"dPdtOdr",
       {{"PINO", "varchar(50)"},
        {"FileName", "nvarchar(200)"},
        {"OldBillNo", "nvarchar(200)"},
        {"CtryArea", "nvarchar(200)"},
        {"FilePath", "nvarchar(2000)"},
        {"ContPhone", "nvarchar(100)"},
        {"UseStatus", "nvarchar(100)"},
        {"Buyer", "nvarchar(200)"},
        {"CtrSplrName", "nvarchar(200)"},
        {"tMoney", "decimal(18,2)"}}},
      {"dTaobaoPdtOdrDtl", {{"mRelCode", "int"}, {"tid", "varchar(30)"}}},
      {"dTaoBaoPdtOdrDtlOthrFee", {{"mRelCode", "int"}, {"tid", "varchar(30)"}}},
      {"dTaobaoRefundsOrder",
       {{"ID", "int IDENTITY(1,1) PRIMARY KEY"},
        {"RelCode", "int"},
        {"RefundId", "varchar(50)"},
        {"BuyerNick", "nvarchar(300)"},
        {"reason", "nvarchar(2000)"},
        {"Pdesc", "nvarchar(2000)"},
        {"RefundFee", "decimal(18,2)"},
        {"IsChkIn", "bit"},
        {"IsAccount", "bit"},
        {"RefusedStatus", "nvarchar(50)"}}},
      {"dTaobaoRefundsOrderDtl",
       {{"mRelCode", "int"},
        {"RefundId", "varchar(50)"},
        {"reason", "nvarchar(2000)"},
        {"Pdesc", "nvarchar(2000)"},
        {"RefundFee", "decimal(18,2)"}}},
      {"dTaobao_booking",
       {{"ID", "int IDENTITY(1,1) PRIMARY KEY"},
        {"creDpt", "int"},
        {"tid", "varchar(30)"},
        {"total_fee", "decimal(18,2)"},
        {"status", "nvarchar(100)"},
        {"seller_flag", "bigint"},
        {"receiver_phone", "nvarchar(100)"},
        {"receiver_state", "nvarchar(200)"},
        {"receiver_name", "nvarchar(200)"},
        {"receiver_mobile", "nvarchar(100)"},
        {"receiver_district", "nvarchar(200)"},
        {"receiver_city", "nvarchar(200)"},
        {"receiver_address", "nvarchar(2000)"},
        {"post_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"pay_time", "datetime"},
        {"modified_time", "datetime"},
        {"buyer_nick", "nvarchar(200)"},
        {"step_trade_status", "nvarchar(100)"},
        {"step_paid_fee", "decimal(18,2)"},
        {"Filed1", "nvarchar(200)"},
        {"Filed2", "nvarchar(200)"},
        {"Filed3", "nvarchar(200)"},
        {"buyer_message", "nvarchar(2000)"},
        {"seller_memo", "nvarchar(2000)"},
        {"buyer_alipay_no", "nvarchar(200)"}}},
      {"dTaobao_bookingSku",
       {{"sTid", "varchar(30)"},
        {"oid", "varchar(30)"},
        {"title", "nvarchar(500)"},
        {"pic_path", "nvarchar(2000)"},
        {"outer_iid", "nvarchar(100)"},
        {"outer_sku_id", "nvarchar(100)"},
        {"Number", "int"},
        {"total_fee", "decimal(18,2)"},
        {"payment", "decimal(18,2)"},
        {"part_mjz_discount", "decimal(18,2)"},
        {"divide_order_fee", "decimal(18,2)"},
        {"sku_properties_name", "nvarchar(2000)"}}},
      {"GoodsBagStore",
       {{"SID", "int IDENTITY(1,1) PRIMARY KEY"}, {"GoodsID", "varchar(50)"}, {"GoodsNum", "int"}}},
  };

  // Staging tables get unique indexes on their natural keys so that a row can never be staged
  // twice without an error; detail tables and the ERP tables get plain indexes on the keys the
  // statements look them up by.
  struct IndexSpec {
    const char* table;
    std::vector<std::string> columns;
    bool unique;
  };
  const IndexSpec specs[] = {
      {"sTaoBao_Trades", {"tid"}, true},
      {"sTaoBao_Trades", {"modified"}, false},
      {"sTaoBao_Order", {"oid"}, true},
      {"sTaoBao_Order", {"tradeKey"}, false},
      {"sTaobao_ServiceOrder", {"item_oid"}, false},
      {"sTaoBao_TradesClose", {"tid"}, true},
      {"sTaoBao_OrderClose", {"oid"}, true},
      {"sTaoBao_OrderClose", {"tradeKey"}, false},
      // JD and Pinduoduo refunds share the table with Taobao's; their numbers are unique
      // per platform, so the key includes the shop.
      {"sTaoBao_RefundsOrder", {"refund_id", "shopno"}, true},
      {"sTaoBao_RefundsOrder", {"modified"}, false},
      {"sTaoBao_RefundsAG", {"refund_id"}, false},
      // A sub-order can be rated from both sides.
      {"sTaoBao_TradeRate", {"oid"}, false},
      {"sJD_Trades", {"order_id"}, true},
      {"sJD_ItemInfo", {"order_id"}, false},
      {"sJD_CouponDetail", {"order_id"}, false},
      {"sJD_VenderRemark", {"order_id"}, true},
      {"sSuning_Trades", {"orderCode"}, true},
      // Line numbers may come blank.
      {"sSuning_Order", {"sOrderCode"}, false},
      {"sSuning_TradesrNote", {"nOrderCode"}, false},
      {"sVip_Trades", {"order_id"}, true},
      {"sVip_Order", {"order_id"}, false},
      {"sGome_Trades", {"order_no"}, true},
      {"sGome_Order", {"sorder_no"}, false},
      {"sYHD_Trades", {"orderId"}, true},
      {"sYHD_Order", {"oid"}, true},
      {"sQor_Trades", {"tid"}, true},
      {"sQor_Items", {"sTid"}, false},
      {"dTaobao_booking", {"tid"}, true},
      {"dTaobao_bookingSku", {"sTid"}, false},
      {"dTrade", {"PINO"}, false},
      {"dTaoBaoPdtOdr", {"tid"}, false},
      {"dPdtOdr", {"PINO"}, false},
      {"dTaobaoPdtOdrDtl", {"tid"}, false},
      {"dTaoBaoPdtOdrDtlOthrFee", {"tid"}, false},
      {"dTaobaoRefundsOrder", {"RefundId"}, false},
      {"dTaobaoRefundsOrderDtl", {"RefundId"}, false},
  };
  for (const IndexSpec& index : specs) {
    for (SchemaTable& t : tables) {
      if (t.name != index.table) continue;
      std::string name = std::string(index.unique ? "UX_" : "IX_") + t.name;
      for (const auto& c : index.columns) name += "_" + c;
      t.indexes.push_back({name, index.columns, index.unique});
    }
  }
  return tables;
}

// "nvarchar(200) NOT NULL" -> base "nvarchar", modifiers "NOT NULL".
void SplitType(const std::string& type, std::string* base, std::string* modifiers) {
  size_t i = 0;
  while (i < type.size() && (std::isalnum(static_cast<unsigned char>(type[i])) || type[i] == '_')) {
    ++i;
  }
  *base = ToLowerAscii(type.substr(0, i));
  if (i < type.size() && type[i] == '(') {
    size_t close = type.find(')', i);
    i = close == std::string::npos ? type.size() : close + 1;
  }
  *modifiers = Trim(type.substr(i));
}

std::string JoinColumns(const std::vector<std::string>& columns, char open, char close) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    out += open + c + close;
  }
  return out;
}

// The type without modifiers: "int DEFAULT 1" -> "int".
std::string BareType(const SchemaColumn& c) {
  std::string base, modifiers;
  SplitType(c.type, &base, &modifiers);
  return Trim(c.type.substr(0, c.type.size() - modifiers.size()));
}

// INTEGER PRIMARY KEY columns are SQLite's rowid: SQLite itself refuses anything but integers.
bool IsRowid(const SchemaColumn& c) {
  std::string base, modifiers;
  SplitType(c.type, &base, &modifiers);
  return SqliteType(c.type) == "INTEGER" && Contains(ToUpperAscii(modifiers), "PRIMARY KEY");
}

bool IsText(const SqlServerType& t) {
  return t.kind == SqlServerType::Kind::kText || t.kind == SqlServerType::Kind::kUnicodeText;
}

// The column as SQLite declares it, with SQL Server's rules: a CHECK raising the server's
// error for a value it refuses, and the database collation on texts.
std::string SqliteColumn(const std::string& table, const SchemaColumn& c) {
  std::string base, modifiers;
  SplitType(c.type, &base, &modifiers);
  std::string out = "\"" + c.name + "\" " + SqliteType(c.type);
  if (StartsWith(ToUpperAscii(modifiers), "IDENTITY")) {
    // IDENTITY(1,1) PRIMARY KEY: a rowid that is never reused, as an identity never is.
    return out + " PRIMARY KEY AUTOINCREMENT";
  }
  if (!modifiers.empty()) out += " " + modifiers;
  if (IsRowid(c)) return out;
  const SqlServerType type = ParseSqlServerType(c.type);
  if (IsText(type)) out += std::string(" COLLATE ") + kSqlServerCollation;
  if (type.kind != SqlServerType::Kind::kOther) {
    out += std::string(" CHECK (") + kSqlServerCheckFunction + "('" + BareType(c) + "', '" + table +
           "', '" + c.name + "', \"" + c.name + "\"))";
  }
  return out;
}

// Triggers that store what SQL Server would have stored where it converts instead of refusing
// (blank integers and bits, blank and non-canonical date-times). They are rebuilt on every
// start so that they follow the description.
std::string StoredValueTriggers(const SchemaTable& t) {
  std::string when, set;
  for (const SchemaColumn& c : t.columns) {
    const SqlServerType type = ParseSqlServerType(c.type);
    if (IsRowid(c)) continue;
    if (type.kind != SqlServerType::Kind::kInteger && type.kind != SqlServerType::Kind::kBit &&
        type.kind != SqlServerType::Kind::kDateTime) {
      continue;
    }
    const std::string value =
        std::string(kSqlServerValueFunction) + "('" + BareType(c) + "', NEW.\"" + c.name + "\")";
    when += (when.empty() ? "" : " OR ") + std::string("NEW.\"") + c.name + "\" IS NOT " + value;
    set += (set.empty() ? "" : ", ") + std::string("\"") + c.name + "\" = " + value;
  }
  std::string sql;
  for (const char* event : {"INSERT", "UPDATE"}) {
    const std::string name = "OB_stored_" + t.name + "_" + ToLowerAscii(event);
    sql += "DROP TRIGGER IF EXISTS \"" + name + "\";\n";
    if (when.empty()) continue;
    sql += "CREATE TRIGGER \"" + name + "\" AFTER " + event + " ON \"" + t.name +
           "\" FOR EACH ROW WHEN " + when + " BEGIN UPDATE \"" + t.name + "\" SET " + set +
           " WHERE rowid = NEW.rowid; END;\n";
  }
  return sql;
}

std::string TablesSql() {
  std::string sql;
  for (const SchemaTable& t : SchemaTables()) {
    sql += "CREATE TABLE IF NOT EXISTS \"" + t.name + "\" (\n";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      sql += "  " + SqliteColumn(t.name, t.columns[i]) + (i + 1 < t.columns.size() ? ",\n" : "\n");
    }
    sql += ");\n";
  }
  return sql;
}

std::string IndexesAndTriggersSql() {
  std::string sql;
  for (const SchemaTable& t : SchemaTables()) {
    for (const SchemaIndex& ix : t.indexes) {
      sql += std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS \"" +
             ix.name + "\" ON \"" + t.name + "\" (" + JoinColumns(ix.columns, '"', '"') + ");\n";
    }
    sql += StoredValueTriggers(t);
  }
  return sql;
}

bool IsSqlite(Connection& connection) { return IsSqliteConnection(connection); }

}  // namespace

const std::vector<SchemaTable>& SchemaTables() {
  static const std::vector<SchemaTable> tables = BuildTables();
  return tables;
}

namespace {

// Staging asks for a column for every value of every row, so the description is read once into
// an open table keyed by table and column name, ASCII case ignored. Only the first table of a
// name is in it, as a scan of the tables would find that one.
class ColumnIndex {
 public:
  ColumnIndex() {
    size_t count = 0;
    for (const SchemaTable& t : SchemaTables()) count += t.columns.size();
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
    std::vector<std::string_view> seen;
    for (const SchemaTable& t : SchemaTables()) {
      bool again = false;
      for (std::string_view name : seen) again = again || EqualsIgnoreCase(name, t.name);
      if (again) continue;
      seen.push_back(t.name);
      for (const SchemaColumn& c : t.columns) {
        Slot& slot = slots_[Probe(t.name, c.name)];
        if (slot.column == nullptr) slot = Slot{t.name, &c};
      }
    }
  }
  const SchemaColumn* Find(std::string_view table, std::string_view column) const {
    return slots_[Probe(table, column)].column;
  }

 private:
  struct Slot {
    std::string_view table;
    const SchemaColumn* column = nullptr;
  };
  // The slot of the name, or the free slot where it would go (the table is never full).
  size_t Probe(std::string_view table, std::string_view column) const {
    for (size_t i = QuickHash(column, true, QuickHash(table, true)) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.column == nullptr ||
          (EqualsIgnoreCase(slot.column->name, column) && EqualsIgnoreCase(slot.table, table))) {
        return i;
      }
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace

const SchemaColumn* FindSchemaColumn(std::string_view table, std::string_view column) {
  static const ColumnIndex index;
  return index.Find(table, column);
}

bool IsUnicodeTextColumn(std::string_view table, std::string_view column) {
  const SchemaColumn* c = FindSchemaColumn(table, column);
  if (c == nullptr) return false;
  std::string base, modifiers;
  SplitType(c->type, &base, &modifiers);
  return base == "nvarchar" || base == "nchar" || base == "ntext";
}

std::string SqliteType(const std::string& sqlserver_type) {
  std::string base, modifiers;
  SplitType(sqlserver_type, &base, &modifiers);
  static const std::set<std::string> kInteger = {"int", "bigint", "smallint", "tinyint", "bit"};
  static const std::set<std::string> kNumeric = {"decimal",    "numeric", "money",
                                                 "smallmoney", "float",   "real"};
  if (kInteger.count(base)) return "INTEGER";
  if (kNumeric.count(base)) return "NUMERIC";
  // Texts, and date-times kept as the "yyyy-MM-dd HH:mm:ss" texts they are written as.
  return "TEXT";
}

std::string EmbeddedSchemaSql() { return TablesSql() + IndexesAndTriggersSql(); }

std::string SqlServerSchemaSql() {
  std::string sql =
      "-- Tables and procedures orderbridge reads and writes, for setting up a test ERP\n"
      "-- database on SQL Server. Generated from db/schema.cpp; do not edit by hand.\n"
      "-- The database should use a Chinese (code page 936), case-insensitive collation such as\n"
      "-- Chinese_PRC_CI_AS: the product writes text literals without the N prefix and spells\n"
      "-- some names in two letter cases.\n"
      "SET ANSI_NULLS ON;\nSET QUOTED_IDENTIFIER ON;\nGO\n\n";
  for (const SchemaTable& t : SchemaTables()) {
    sql += "IF OBJECT_ID(N'dbo." + t.name + "', N'U') IS NULL\nCREATE TABLE dbo." + t.name + " (\n";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      sql += "  [" + t.columns[i].name + "] " + t.columns[i].type +
             (i + 1 < t.columns.size() ? ",\n" : "\n");
    }
    sql += ");\nGO\n";
    for (const SchemaIndex& ix : t.indexes) {
      sql += "IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'" + ix.name +
             "' AND object_id = OBJECT_ID(N'dbo." + t.name + "'))\nCREATE " +
             (ix.unique ? "UNIQUE " : "") + "INDEX " + ix.name + " ON dbo." + t.name + " (" +
             JoinColumns(ix.columns, '[', ']') + ");\nGO\n";
    }
    sql += "\n";
  }
  // The ERP's own procedures turn staged rows into ERP orders; a test database only needs
  // them to exist. Arguments as the product passes them.
  struct Stub {
    const char* name;
    const char* parameters;
  };
  const Stub stubs[] = {
      {"AdjustTaoBaoTradeOdr", "@Tag varchar(50) = NULL, @Kind int = 0"},
      {"AdjustTaoBaoRefundsOrder", "@Tag varchar(50) = NULL"},
      {"dCtrStoreAutoStore", "@Kind int = 0"},
      {"AdjustTaoBaoBookingSKUtoDtl", "@Tag varchar(50) = NULL"},
  };
  for (const Stub& s : stubs) {
    sql += std::string("IF OBJECT_ID(N'dbo.") + s.name +
           "', N'P') IS NULL\n  EXEC(N'CREATE PROCEDURE dbo." + s.name + " " + s.parameters +
           " AS BEGIN SET NOCOUNT ON; END');\nGO\n";
  }
  return sql;
}

void ApplyEmbeddedSchema(Connection& connection) {
  if (!IsSqlite(connection)) {
    throw DbError(
        "the embedded schema is for SQLite databases; set up SQL Server with "
        "db/schema_sqlserver.sql",
        "SQLITE_MISUSE", 21);
  }
  connection.BeginTransaction();
  try {
    ExecuteSqliteScript(connection, TablesSql());
    // Tables created by an older version lack the columns added since. Their own columns keep
    // the declarations they were created with (no CHECK, no collation): SQLite cannot change a
    // column in place, and copying a table the user's data lives in is not worth the risk; the
    // triggers below still convert their values as SQL Server would.
    for (const std::string& gap : CheckSchema(connection)) {
      size_t dot = gap.find('.');
      if (dot == std::string::npos) continue;
      std::string table = gap.substr(0, dot), column = gap.substr(dot + 1);
      for (const SchemaTable& t : SchemaTables()) {
        if (!EqualsIgnoreCase(t.name, table)) continue;
        for (const SchemaColumn& c : t.columns) {
          if (EqualsIgnoreCase(c.name, column)) {
            connection.Execute("ALTER TABLE \"" + t.name + "\" ADD COLUMN " +
                               SqliteColumn(t.name, c));
          }
        }
      }
    }
    ExecuteSqliteScript(connection, IndexesAndTriggersSql());
    connection.Commit();
  } catch (...) {
    connection.Rollback();
    throw;
  }
}

namespace {

// The columns of the tables a connection's unqualified statements reach, as rows of the given
// INFORMATION_SCHEMA.COLUMNS select list. On SQL Server those of the user's default schema, on
// PostgreSQL those of the current schema; each engine refuses the other's function, so the
// first form that runs decides.
ResultSet InformationSchemaColumns(Connection& connection, const std::string& select_list) {
  const std::string select = "SELECT " + select_list + " FROM INFORMATION_SCHEMA.COLUMNS";
  for (const char* filter :
       {" WHERE TABLE_SCHEMA = SCHEMA_NAME()", " WHERE TABLE_SCHEMA = current_schema()"}) {
    try {
      return connection.Query(select + filter);
    } catch (const DbError&) {
      // not this engine's dialect; try the next form
    }
  }
  return connection.Query(select);
}

ResultSet CatalogueColumns(Connection& connection) {
  if (IsSqlite(connection)) {
    return connection.Query(
        "SELECT m.name, p.name FROM sqlite_master m JOIN pragma_table_info(m.name) p "
        "WHERE m.type = 'table'");
  }
  return InformationSchemaColumns(connection, "TABLE_NAME, COLUMN_NAME");
}

// INFORMATION_SCHEMA's type names in SQL Server's spelling (PostgreSQL says "character varying").
std::string SqlServerTypeName(const std::string& data_type) {
  const std::string t = ToLowerAscii(Trim(data_type));
  if (t == "character varying") return "varchar";
  if (t == "character") return "char";
  return t;
}

}  // namespace

std::vector<NarrowColumn> CheckColumnWidths(Connection& connection) {
  if (IsSqlite(connection)) return {};
  ResultSet rs = InformationSchemaColumns(
      connection, "TABLE_NAME, COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE");
  struct Present {
    std::string table, column, type, nullable;
    std::optional<int64_t> length;
  };
  std::map<std::pair<std::string, std::string>, Present> present;
  for (const Row& row : rs.rows) {
    if (row.size() < 5) continue;
    Present p{row[0].AsText(), row[1].AsText(), SqlServerTypeName(row[2].AsText()), row[4].AsText(),
              std::nullopt};
    if (!row[3].IsNull()) {
      const std::string text = Trim(row[3].AsText());
      char* end = nullptr;
      const long long v = std::strtoll(text.c_str(), &end, 10);
      if (!text.empty() && end != nullptr && *end == '\0') p.length = v;
    }
    present[{ToLowerAscii(p.table), ToLowerAscii(p.column)}] = std::move(p);
  }
  std::vector<NarrowColumn> narrow;
  for (const SchemaTable& t : SchemaTables()) {
    for (const SchemaColumn& c : t.columns) {
      const SqlServerType wanted = ParseSqlServerType(c.type);
      if (!IsText(wanted) || wanted.length <= 0) continue;
      auto it = present.find({ToLowerAscii(t.name), ToLowerAscii(c.name)});
      if (it == present.end() || !it->second.length) continue;  // missing: CheckSchema says so
      const Present& p = it->second;
      // -1 is SQL Server's "max"; a length on a column that is not text is no text limit.
      if (*p.length <= 0 || *p.length >= wanted.length) continue;
      if (!IsText(ParseSqlServerType(p.type))) continue;
      NarrowColumn n;
      n.table = p.table;
      n.column = p.column;
      n.length = static_cast<int>(*p.length);
      n.needed = wanted.length;
      n.alter = "ALTER TABLE " + p.table + " ALTER COLUMN " + p.column + " " + p.type + "(" +
                std::to_string(wanted.length) + ")" +
                (EqualsIgnoreCase(Trim(p.nullable), "NO") ? " NOT NULL" : " NULL");
      narrow.push_back(std::move(n));
    }
  }
  return narrow;
}

std::vector<std::string> CheckSchema(Connection& connection) {
  ResultSet rs = CatalogueColumns(connection);
  std::map<std::string, std::set<std::string>> present;
  for (const Row& row : rs.rows) {
    if (row.size() < 2) continue;
    present[ToLowerAscii(row[0].AsText())].insert(ToLowerAscii(row[1].AsText()));
  }
  std::vector<std::string> missing;
  for (const SchemaTable& t : SchemaTables()) {
    auto it = present.find(ToLowerAscii(t.name));
    if (it == present.end()) {
      missing.push_back(t.name);
      continue;
    }
    for (const SchemaColumn& c : t.columns) {
      if (!c.optional && !it->second.count(ToLowerAscii(c.name))) {
        missing.push_back(t.name + "." + c.name);
      }
    }
  }
  return missing;
}

}  // namespace ob::db
