// The Gome routines, added to the routine table by name.
#pragma once

#include <string_view>

#include "download/routines.h"

namespace ob::platforms {

inline constexpr const char* kGomeNewStatus = "PR";       // paid, waiting for shipment
inline constexpr const char* kGomeFinishedStatus = "DL";  // delivered

// New orders of the window are staged with their items; staged ones get their status and
// times when the status changed.
void DownloadGomeTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window);
// The status (and end time) of staged orders listed under `status`.
void SyncGomeTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window);

// One page of the order list as the routines ask for it (on the context's page counter); with
// `list_only`, the order number, status and times only. Empty when nothing usable came back.
std::string FetchGomeOrderPage(DownloadContext& ctx, std::string_view status,
                               const kit::Window& window, bool list_only);

void AddGomeRoutines(RoutineTable& table);

}  // namespace ob::platforms
