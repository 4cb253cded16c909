// Buyers' ratings of the shop's Taobao/Tmall sub-orders (taobao.traderates.get), one row per
// sub-order in sTaoBao_TradeRate with both nicks deciphered, and Tmall's appended comment
// (tmall.traderate.feeds.get). A rating staged before only gets its content refreshed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::extras {

inline constexpr const char* kRateFields =
    "tid,oid,role,nick,result,created,rated_nick,item_title,item_price,content,reply,num_iid,"
    "valid_score";

std::string RateCountText(std::string_view oid);
std::string RateContentUpdateText(const api::Json& rate);
// nick and rated_nick as they are to be stored (deciphered, or as the platform sent them).
std::string RateInsertText(int64_t shop_no, const api::Json& rate, std::string_view nick,
                           std::string_view rated_nick);

// The UPDATE that stores the appended comment of one sub-order, or "" when there is none.
std::string FetchRateAppend(DownloadContext& ctx, std::string_view oid);

// Runs the download for ctx.shop() over the window, from the trade page counter's current
// number; the counter is back at 1 after the last page.
void DownloadTradeRates(DownloadContext& ctx, const kit::Window& window);

}  // namespace ob::extras
