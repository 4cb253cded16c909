// Pushing the ERP's stock (GoodsBagStore) to the Tmall back-end inventory, and the stock
// routine added to the routine table by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/routines.h"

namespace ob::extras {

inline constexpr int kStockBatchRows = 20;  // items per query and per adjustment

// One item's change in one warehouse.
struct StockAdjustment {
  std::string store_code;
  std::string sc_item_id;
  int64_t platform_quantity = 0;  // what the platform holds now
  int64_t change = 0;             // what the adjustment adds
  int64_t new_quantity() const { return platform_quantity + change; }
};

struct StockOutcome {
  int batches = 0;           // batches of GoodsBagStore rows read
  int adjust_requests = 0;   // adjustments sent (or, in a dry run, that would be sent)
  int rejected_adjusts = 0;  // adjustments that came back without a success
  std::vector<StockAdjustment> adjustments;
  bool stopped_early = false;  // an inventory answer was missing or an error
};

// Walks GoodsBagStore in SID order, 20 rows at a time: asks the platform for the inventory of
// those items and sends one adjustment per warehouse that brings each item to the ERP's
// figure. Every adjustment is logged with item, warehouse, old and new quantity. A dry run
// asks and logs the same but sends no adjustment.
StockOutcome SyncTmallStock(DownloadContext& ctx, bool dry_run);

void AddStockRoutines(RoutineTable& table);

}  // namespace ob::extras
