// The one table of download routines. Each routine folder adds its routines by name; the
// passes' dispatch, the download command and the window's buttons look them up here, so a new
// routine is reachable from all three once it is added.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/shop_registry.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob {

// What one call of a routine gets besides the context (which holds the shop).
struct RoutineRequest {
  kit::Window window;
  std::string status;  // the platform's status word; empty: the routine's default
  // The refund pass's rule rows (sTaoBao_AG); null outside the refund pass.
  const std::optional<db::ResultSet>* refund_rules = nullptr;
  // Say what would be sent to the platform where sending changes the shop's money (the
  // refund download's shipment-cancel notice) instead of sending it.
  bool dry_run = false;
  // The size of the routine's own page counter (the refund page); 0: as the context has it.
  int page_size = 0;
  // Runs after the last shop of a user action, on the same context (the refund button's
  // refund generation).
  std::function<void(DownloadContext&)> after_shops;
};

using RoutineRun = std::function<void(DownloadContext&, const RoutineRequest&)>;

struct Routine {
  std::string name;  // DownloadTaobaoTrades
  std::vector<db::PlatformSource> platforms;
  RoutineRun run;              // empty while the routine is not built
  std::string default_status;  // what a call without a status asks for
  bool takes_status = false;   // whether --status means anything to it
  bool takes_dry_run = false;  // whether it honours RoutineRequest::dry_run

  bool built() const { return static_cast<bool>(run); }
  bool Serves(std::optional<db::PlatformSource> source) const;
  std::string command() const;  // taobao-trades
};

// The command name of a routine: kebab case, without a leading "Download"
// (DownloadTaobaoTrades -> taobao-trades, SyncTaobaoTradeStatus -> sync-taobao-trade-status).
std::string RoutineCommandName(std::string_view routine_name);

class RoutineTable {
 public:
  // Adds the routine, or replaces the entry of the same name (a planned entry by the built one).
  void Add(Routine routine);
  // A routine that is named by the schedule but not built yet.
  void Plan(std::string name, std::vector<db::PlatformSource> platforms);

  const Routine* Find(std::string_view name) const;
  const Routine* FindCommand(std::string_view command) const;
  const std::vector<Routine>& all() const { return routines_; }

 private:
  std::vector<Routine> routines_;
};

// How many shops a run over a shop list worked on and left out.
struct ShopsRun {
  int worked = 0;
  int skipped = 0;  // not authorised, or a stored credential could not be read
  ExchangeTally total;  // over the shops worked on
};

// Runs the routine for every shop of `shops` it serves (only shop `only_shop` when given), in
// order, each announced with a progress line; a shop without a usable token is left out with a
// line saying why. The page counters are set to 1 before and after each shop; each shop's work
// ends with its summary line.
ShopsRun RunRoutineForShops(DownloadContext& ctx, db::ShopRegistry& registry,
                            const db::ResultSet& shops, const Routine& routine,
                            const RoutineRequest& request,
                            std::optional<int64_t> only_shop = std::nullopt);

// The user actions the window's pages may take, offered by the running service: each is
// refused (false, with the busy warning shown) while a pass or another action runs.
class UserActions {
 public:
  virtual ~UserActions() = default;
  virtual const RoutineTable& routines() const = 0;
  // The routine for one shop (shop_no), or for every shop it serves (no shop_no).
  virtual bool RunRoutine(std::string_view name, const RoutineRequest& request,
                          std::optional<int64_t> shop_no) = 0;
  // A page's own work over the shops (the manual history download), run the same way: a
  // context of its own, a snapshot of the shop list and the registry to load shops with.
  using ShopsWork =
      std::function<void(DownloadContext&, db::ShopRegistry&, const db::ResultSet& shops)>;
  virtual bool RunWithShops(const ShopsWork& work) = 0;
  // Work that is no download (the area list) on a context holding one shop, loaded as a
  // download loads it: false when refused, or when the shop is unknown or unusable (said
  // with a message box).
  virtual bool RunForShop(int64_t /*shop_no*/, const std::function<void(DownloadContext&)>& /*work*/) {
    return false;
  }
};

}  // namespace ob
