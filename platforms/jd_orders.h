// JD orders: the order search into sJD_Trades with items, coupons, decrypted consignees and
// the seller's remark, and the finished-order sync.
#pragma once

#include <string>
#include <string_view>

#include "api/json_read.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::platforms {

inline constexpr const char* kJdOrderStates = "WAIT_SELLER_STOCK_OUT,WAIT_GOODS_RECEIVE_CONFIRM";
inline constexpr const char* kJdFinishedState = "FINISHED_L";
inline constexpr const char* kJdOrderSearchMethod = "jingdong.pop.order.search";
inline constexpr const char* kJdOrderFields =
    "orderId,venderId,payType,orderTotalPrice,orderPayment,orderSellerPrice,freightPrice,"
    "sellerDiscount,orderState,orderStateRemark,deliveryType,invoiceInfo,orderRemark,"
    "orderStartTime,orderEndTime,consigneeInfo,itemInfoList,couponDetailList,returnOrder,"
    "venderRemark,pin,balanceUsed,modified,paymentConfirmTime,logisticsId,waybill,"
    "parentOrderId,orderType";
inline constexpr const char* kJdFinishedFields =
    "orderId,orderState,orderStateRemark,orderEndTime,modified";

// The order search's 360buy_param_json.
std::string JdOrderSearchJson(const kit::Window& window, std::string_view states, int page,
                              int page_size, std::string_view fields);

// The statements of one order (consignee values already as they are to be stored).
std::string JdOrderLookupText(std::string_view order_id);
std::string JdTradeInsertText(int64_t shop_no, const api::Json& order, const api::Json& consignee);
std::string JdItemInsertText(std::string_view order_id, const api::Json& item);
std::string JdCouponInsertText(std::string_view order_id, const api::Json& coupon);
std::string JdStateUpdateText(std::string_view order_id, const api::Json& order);
std::string JdFinishedUpdateText(std::string_view order_id, const api::Json& order);

// Orders of the shop in the window with the given states (empty: kJdOrderStates).
void DownloadJdOrders(DownloadContext& ctx, std::string_view states, const kit::Window& window);
// The state and end time of the shop's orders that reached `state` in the window.
void SyncJdFinishedOrders(DownloadContext& ctx, std::string_view state, const kit::Window& window);

}  // namespace ob::platforms
