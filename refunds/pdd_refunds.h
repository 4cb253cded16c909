// The Pinduoduo after-sales download (pdd.refund.list.increment.get): refunds of type 1 with
// a given after-sales status changed within a window, staged in sTaoBao_RefundsOrder with
// the buyer taken from the staged order, and the amount, status and reason of refunds already
// staged refreshed, in the ERP's refund tables too while the refund is not checked in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "api/params.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::refunds {

inline constexpr const char* kPddRefundWaitingSeller = "2";  // 买家申请退款，待商家处理
inline constexpr const char* kPddReturnWaitingSeller = "3";  // 退货退款，待商家处理
inline constexpr std::chrono::milliseconds kPddRefundCallWait{200};

// The platform's amounts are in fen; the statements store yuan ("/100.0", never a whole
// number division that would drop the fen).
std::string PddAmountLiteral(const api::Json& refund, std::string_view member);
// A refund time: the platform sends Unix seconds in a text; stored as the China date-time.
std::string PddTimeLiteral(const api::Json& refund, std::string_view member);

std::string PddRefundLookup(std::string_view refund_id);
std::string PddRefundInsert(int64_t shop_no, std::string_view refund_id, const api::Json& refund);
// The buyer of a new refund is the receiver of its staged order.
std::string PddRefundBuyerUpdate(std::string_view refund_id);
// The three updates of a staged refund.
std::string PddRefundUpdates(std::string_view refund_id, const api::Json& refund);

// The after-sales list's parameters for one page of refunds changed within the window.
api::ParamList PddRefundListParams(std::string_view status, const kit::Window& window, int page,
                                   int page_size);

// One status over one window, page by page from the counter's number.
void DownloadPddRefunds(DownloadContext& ctx, std::string_view status, const kit::Window& window);

// What the refund pass does for a shop: the window in 30-minute steps, each with both statuses,
// each call from page 1 and announced with its line.
void DownloadPddRefundWindows(DownloadContext& ctx, const kit::Window& window);

}  // namespace ob::refunds
