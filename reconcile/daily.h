// The daily reconciliation: the previous day (China time) of every shop, once a day after the
// first pass past 07:00, with a summary line per shop and kind and the missing numbers on the
// error pane.
#pragma once

#include <optional>
#include <string>

#include "core/time.h"
#include "db/shop_registry.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::reconcile {

inline constexpr int kDailyHour = 7;

// The day to reconcile after a pass that ended at `now`: the previous day, when the setting is
// on, it is 07:00 or later, outside the quiet hours, and that day is not `last_done` (its
// "yyyy-MM-dd"). nullopt otherwise.
std::optional<kit::Window> DailyDue(bool enabled, bool in_quiet_hours, const ChinaTime& now,
                                    const std::string& last_done);

// Orders and refunds of every shop of `shops` for the day. The number of shops with records
// missing.
int RunDailyReconcile(DownloadContext& ctx, db::ShopRegistry& registry, const db::ResultSet& shops,
                      const kit::Window& day);

}  // namespace ob::reconcile
