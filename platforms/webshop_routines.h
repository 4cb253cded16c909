// The own web shop's routines, added to the routine table by name.
#pragma once

#include <string_view>

#include "download/routines.h"

namespace ob::platforms {

inline constexpr const char* kWebShopMethod = "IWQBOpenAPI.GetOnLineOrder";

// Which orders one call lists: the service's order-status and time-type codes.
struct WebShopQuery {
  std::string_view order_status;
  std::string_view time_type;
};
// The order pass: paid orders by the time they were placed.
inline constexpr WebShopQuery kWebShopNewOrders{"1", "0"};
// The trade-success pass: finished orders by the time they finished; never inserts.
inline constexpr WebShopQuery kWebShopFinishedOrders{"3", "6"};

// Lists the orders of the window page by page (50 to a page): new ones are staged with their
// items (except for the finished-order time type), staged ones get pay time, express time
// and status when the status changed.
void DownloadWebShopTrades(DownloadContext& ctx, const WebShopQuery& query,
                           const kit::Window& window);

void AddWebShopRoutines(RoutineTable& table);

}  // namespace ob::platforms
