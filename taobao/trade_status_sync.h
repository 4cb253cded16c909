// Finished and closed trades of a Taobao/Tmall shop followed into the staged rows: the status
// list (taobao.trades.sold.increment.get) of one window and one status, page by page, each page
// updating status, end time and modified of trades and sub-orders already staged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "core/time.h"
#include "download/download_context.h"

namespace ob::taobao {

inline constexpr const char* kTradeFinished = "TRADE_FINISHED";
inline constexpr const char* kTradeClosed = "TRADE_CLOSED";
inline constexpr const char* kStatusSyncFields =
    "buyer_nick,tid,status,end_time,modified,orders.oid,orders.status,orders.end_time";
inline constexpr std::chrono::milliseconds kStatusSyncPageWait{2000};
inline constexpr std::chrono::milliseconds kStatusSyncTimeoutWait{5000};

// The staged trade's new status, end time and modified; changes nothing when status and end
// time already match (a stored NULL end time alone does not count as a difference).
std::string TradeStatusUpdateText(std::string_view tid, const api::Json& trade);
// The same for a sub-order, keyed by its oid.
std::string OrderStatusUpdateText(const api::Json& order);

// Runs the sync for ctx.shop(); the page counter runs from its current number and is back at 1
// after the last page (a page that ends early leaves it).
void SyncTaobaoTradeStatus(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                           const ChinaTime& end);

}  // namespace ob::taobao
