// Vipshop orders of both shop kinds: the delivery service ("唯品会" shops) and the marketplace
// delivery service ("唯品会MP" shops). One loop lists a page of orders, stages the new ones in
// sVip_Trades with their items in sVip_Order (one item request per page's new orders) and, in
// the trade-success pass, moves the status of staged ones; the kinds differ only in their
// request bodies, members and column tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_read.h"
#include "download/download_context.h"
#include "download/exchange.h"
#include "download/paging.h"

namespace ob::platforms {

inline constexpr const char* kVipDeliveryService = "vipapis.delivery.DvdDeliveryService";
inline constexpr const char* kVipMarketplaceService =
    "vipapis.marketplace.delivery.SovDeliveryService";

inline constexpr const char* kVipNewStatus = "STATUS_10";
inline constexpr const char* kVipFinishedStatus = "STATUS_25";
inline constexpr const char* kVipMpNewStatus = "10";
inline constexpr const char* kVipMpFinishedStatus = "25";

// Items are asked for 50 at a time.
inline constexpr int kVipItemPageSize = 50;

// The answers that mean the shop's token is no longer good.
inline constexpr const char* kVipSignatureSign = "Signature mismatch";
inline constexpr const char* kVipPermissionSign = "vipapis.api-invalidate-permission";

// Pages through the orders of the window for the context's shop. A status of the
// trade-success pass (STATUS_25 / 25) counts every listed order as staged and only moves
// statuses; any other status stages new orders with their items.
void DownloadVipTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window);
void DownloadVipMpTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window);

// The vendor id a request names: the shop's taobao_user_id, or its SessionKey when that is
// blank.
std::string VipVendorId(const api::TAuth& auth);

// A signed post of `service`.`method` with `body`: the answer body, empty (after the network
// line) when nothing came back.
std::string PostVip(DownloadContext& ctx, std::string_view service, std::string_view method,
                    const std::string& body);

// The list request bodies (compact JSON).
std::string VipOrderListBody(std::string_view status, const kit::Window& window,
                             std::string_view vendor_id, int page, int limit);
std::string VipMpOrdersBody(std::string_view status, const kit::Window& window, int page,
                            int limit);

// Whether the sign stands in the answer's error members: the error_response object, or the
// top-level members of an answer whose returnCode is not "0"; anywhere in an answer that is not
// JSON. Order data (a buyer's remark, a title) never counts.
bool VipErrorHas(const kit::Answer& answer, std::string_view sign);

// The staging statements. The delivery service's rows need every member they read: nullopt
// when one is missing, so no partial row is written.
std::optional<std::string> VipTradeInsert(int64_t shop_no, const api::Json& order);
std::string VipMpTradeInsert(int64_t shop_no, const api::Json& order);
std::optional<std::string> VipItemInsert(const api::Json& detail);
std::string VipMpItemInsert(std::string_view order_id, const api::Json& product);
std::string VipStatusUpdate(std::string_view order_id, const api::Json& order);
std::string VipMpStatusUpdate(std::string_view order_id, const api::Json& order);

}  // namespace ob::platforms
