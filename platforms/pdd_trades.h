// The Pinduoduo order routines: new orders confirmed in a window (pdd.order.list.get) staged
// in sYHD_Trades and sYHD_Order with their receivers decrypted, and the changed-order sync
// (pdd.order.number.list.increment.get) that follows the status of staged orders.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_read.h"
#include "api/params.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::platforms {

inline constexpr const char* kPddNewOrderStatus = "1";   // waiting for shipment
inline constexpr const char* kPddSyncOrderStatus = "3";  // received: the trade is done
// The platform's sign of a dead access token, in its error object.
inline constexpr const char* kPddExpirySign = "access_token已过期";

// The increment method takes half an hour at most, the order list a day.
inline constexpr int64_t kPddIncrementMinutes = 30;
inline constexpr int64_t kPddOrderListMinutes = 1440;
// The trade-success pass follows the changes of the last twelve hours.
inline constexpr int64_t kPddSyncPassMinutes = 720;

inline constexpr std::chrono::milliseconds kPddOrderWait{400};

// A window bound as the platform takes it: Unix seconds of the China time.
std::string PddPlatformTime(const ChinaTime& t);

// The order list's parameters for one page of orders confirmed within the window.
api::ParamList PddOrderListParams(std::string_view status, const kit::Window& window, int page,
                                  int page_size);

// The statements of one order object.
std::string PddTradeLookup(std::string_view order_sn);
std::string PddTradeInsert(int64_t shop_no, const api::Json& order);
// The items of order_sn get the oids order_sn*1, order_sn*2, ... in list order.
std::string PddItemInsert(std::string_view order_sn, size_t position, const api::Json& item);
std::string PddStatusUpdate(std::string_view order_sn, const api::Json& order);

// The manual history download's slices: the ceil slices of the period and, as this
// platform has always had, one more call at the end of the period.
std::vector<kit::Window> PddHistorySlices(const kit::Window& period, int64_t slice_minutes);

// New orders of ctx.shop() confirmed within the window, page by page from the counter's
// number; a window longer than the order list takes is asked for a day at a time.
void DownloadPddTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window);

// Staged orders changed within the window, in 30-minute windows each from page 1.
void SyncPddTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window);

}  // namespace ob::platforms
