#include "ui/grid_captions.h"

namespace ob::ui {

const CaptionTable& TradeCaptions() {
  static const CaptionTable captions = {
      {"tid", "淘宝单号"},
      {"buyer_nick", "买家昵称"},
      {"title", "交易标题"},
      {"price", "商品价格"},
      {"adjust_fee", "调整金额"},
      {"discount_fee", "优惠金额"},
      {"total_fee", "商品总额"},
      {"post_fee", "邮费"},
      {"payment", "实付金额"},
      {"receiver_name", "收货人"},
      {"receiver_state", "收货省份"},
      {"receiver_city", "收货城市"},
      {"receiver_district", "收货区县"},
      {"receiver_address", "收货地址"},
      {"receiver_zip", "邮编"},
      {"receiver_mobile", "手机"},
      {"receiver_phone", "电话"},
      {"point_fee", "积分抵扣"},
      {"has_post_fee", "含邮费"},
      {"created", "下单时间"},
      {"pay_time", "付款时间"},
      {"modified", "修改时间"},
      {"end_time", "结束时间"},
      {"buyer_message", "买家留言"},
      {"alipay_no", "支付宝交易号"},
      {"buyer_memo", "买家备注"},
      {"seller_memo", "卖家备注"},
      {"invoice_name", "发票抬头"},
      {"shipping_type", "配送方式"},
      {"commission_fee", "佣金"},
      {"trade_memo", "交易备注"},
      {"buyer_rate", "买家已评价"},
      {"seller_rate", "卖家已评价"},
      {"real_point_fee", "实付积分"},
      {"buyer_alipay_no", "买家支付宝账号"},
      {"consign_time", "发货时间"},
      {"promotion", "优惠信息"},
      {"shopno", "店铺编码"},
      {"status", "交易状态"},
      {"tradeno", "ERP订单号"},
  };
  return captions;
}

const CaptionTable& OrderCaptions() {
  static const CaptionTable captions = {
      {"oid", "子订单号"},
      {"title", "商品标题"},
      {"num", "数量"},
      {"price", "单价"},
      {"discount_fee", "优惠金额"},
      {"adjust_fee", "调整金额"},
      {"total_fee", "应付金额"},
      {"payment", "实付金额"},
      {"outer_iid", "商家编码"},
      {"outer_sku_id", "SKU商家编码"},
      {"modified", "修改时间"},
      {"refund_id", "退款单号"},
      {"end_time", "结束时间"},
      {"refund_status", "退款状态"},
      {"timeout_action_time", "超时时间"},
      {"buyer_rate", "买家已评价"},
      {"tradeKey", "淘宝单号"},
  };
  return captions;
}

const CaptionTable& ItemCaptions() {
  static const CaptionTable captions = {
      {"shopno", "店铺编码"},       {"num_iid", "商品数字ID"},   {"title", "商品标题"},
      {"nick", "卖家昵称"},         {"type", "商品类型"},        {"valid_thru", "有效期（天）"},
      {"outer_id", "商家编码"},     {"cid", "类目ID"},           {"seller_cids", "店铺类目"},
      {"props", "商品属性"},        {"pic_url", "主图地址"},     {"num", "数量"},
      {"list_time", "上架时间"},    {"delist_time", "下架时间"}, {"price", "价格"},
      {"has_discount", "会员打折"}, {"has_invoice", "有发票"},   {"has_warranty", "有保修"},
      {"has_showcase", "橱窗推荐"}, {"modified", "修改时间"},    {"approve_status", "上架状态"},
      {"postage_id", "运费模板ID"}, {"is_virtual", "虚拟商品"},  {"is_taobao", "淘宝商品"},
      {"is_ex", "外店商品"},
  };
  return captions;
}

const CaptionTable& ShopCaptions() {
  static const CaptionTable captions = {
      {"ShopName", "店铺名称"},     {"ShopNo", "店铺编码"},         {"AppKey", "AppKey"},
      {"SessionKey", "店铺授权码"}, {"AppSecret", "AppSecret密钥"}, {"APIUrl", "接口容器"},
  };
  return captions;
}

const CaptionTable& JdKeyCaptions() {
  static const CaptionTable captions = {
      {"ShopNo", "店铺编码"},      {"service", "服务"},         {"voucher_id", "凭证编号"},
      {"voucher_key", "凭证密钥"}, {"key_id", "密钥编号"},      {"key_status", "密钥状态"},
      {"key_string", "密钥"},      {"key_version", "密钥版本"},
  };
  return captions;
}

}  // namespace ob::ui
