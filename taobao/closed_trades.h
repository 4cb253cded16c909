// Trades of a Taobao/Tmall shop created within a window and of one status (typically the
// closed ones), downloaded with taobao.trades.sold.get into their own tables
// sTaoBao_TradesClose and sTaoBao_OrderClose. Buyer data stays as the platform sent it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "core/time.h"
#include "download/download_context.h"

namespace ob::taobao {

inline constexpr const char* kClosedTradeFields =
    "seller_nick,buyer_nick,title,created,tid,status,payment,discount_fee,adjust_fee,post_fee,"
    "total_fee,pay_time,end_time,modified,consign_time,pic_path,num_iid,num,price,"
    "receiver_town,receiver_name,receiver_state,receiver_city,receiver_district,"
    "receiver_address,receiver_zip,receiver_mobile,receiver_phone,alipay_id,alipay_no,"
    "is_lgtype,is_force_wlb,is_brand_sale,mark_desc,orders,alipay_id,seller_flag";
inline constexpr const char* kDefaultClosedStatus = "ALL_CLOSED";

// A row of tid, receiver_state, receiver_name when the trade is staged.
std::string ClosedTradeLookupText(std::string_view tid);
std::string ClosedTradeInsertText(int64_t shop_no, std::string_view tid, const api::Json& trade);
std::string ClosedOrderInsertText(std::string_view trade_tid, const api::Json& order);
// A staged trade whose receiver data is missing; its status stays as stored.
std::string ClosedTradeRefreshText(std::string_view tid, const api::Json& trade);

// Runs the download for ctx.shop(); paging as the other trade downloads, without a wait.
void DownloadTaobaoClosedTrades(DownloadContext& ctx, std::string_view status,
                                const ChinaTime& start, const ChinaTime& end);

}  // namespace ob::taobao
