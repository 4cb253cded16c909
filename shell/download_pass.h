// One timed download pass over every authorised shop: the shop list read into a snapshot,
// each shop turned into the pass's own ShopRecord, the platform routine picked by ShopSource
// from the pass's view of the routine table, the per-shop lines and waits, the pass's ERP
// generation and, after the order pass, the walk for stock synchronisation.
//
// Nothing here is shared with another pass or with a user action: the caller builds a fresh
// DownloadContext (own ShopRecord, own page counter) for every pass, so no click handler can
// change the shop a running routine works on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "db/shop_registry.h"
#include "download/download_context.h"
#include "download/routines.h"
#include "shell/scheduler.h"

namespace ob {

// Thrown out of a wait once a stop was asked for. It ends the running routine at its next
// wait, which lies after a committed page batch or before a page's batch is run, so a stop
// never leaves half a page behind. It is deliberately no std::exception: the routines'
// catch (const std::exception&) blocks must not swallow it.
struct PassStopped {};

// The waiter of the service's passes: the fixed waits of the inner waiter, and PassStopped
// out of the first wait after a stop was asked for (also from another thread).
class StopAwareWaiter final : public Waiter {
 public:
  explicit StopAwareWaiter(Waiter& inner) : inner_(inner) {}
  void Wait(std::chrono::milliseconds duration) override {
    if (stop_) throw PassStopped{};
    inner_.Wait(duration);
    if (stop_) throw PassStopped{};
  }
  void RequestStop() { stop_ = true; }
  bool stop_requested() const { return stop_; }

 private:
  Waiter& inner_;
  std::atomic<bool> stop_{false};
};

// What a dispatch entry gets for one shop.
class PassCall {
 public:
  PassCall(DownloadContext& ctx, const std::optional<db::ResultSet>* refund_rules)
      : ctx_(ctx), refund_rules_(refund_rules) {}

  DownloadContext& ctx() { return ctx_; }
  // The rule data set of the refund pass (" SELECT * FROM sTaoBao_AG WITH(NOLOCK)"); empty in
  // the other passes or when it could not be opened.
  const std::optional<db::ResultSet>& refund_rules() const;

  // The time window of a call: now minus IncHour minutes to now, read when asked.
  kit::Window Window() const;

  // Every routine call goes through here: the page counter is set to 1 first, so a routine
  // that stopped early (a failed page) never makes the next call start in the middle.
  void Invoke(const std::function<void()>& routine);

 private:
  DownloadContext& ctx_;
  const std::optional<db::ResultSet>* refund_rules_;
};

using PassRoutine = std::function<void(PassCall&)>;

// One platform's entry: the routine's name and the call (empty while the routine is not
// built; the pass then writes one line saying the platform is not supported yet).
struct DispatchEntry {
  std::string routine;
  PassRoutine run;
};

struct DispatchTable {
  std::map<db::PlatformSource, DispatchEntry> order;
  std::map<db::PlatformSource, DispatchEntry> refund;
  std::map<db::PlatformSource, DispatchEntry> trade_success;
  std::map<db::PlatformSource, DispatchEntry> rating;   // trade-success pass, TradeRate
  std::map<db::PlatformSource, DispatchEntry> presale;  // Tmall only
  PassRoutine stock_sync;  // SyncTmallStock "0"; empty: the walk is left out
};

// Which routine each pass runs for each platform, taken from the product's routine table.
DispatchTable DefaultDispatchTable();
DispatchTable DispatchTableFrom(const RoutineTable& routines);

// A pass entry that calls a routine of the table with the pass's window and its default status.
DispatchEntry PassEntry(const RoutineTable& routines, const std::string& name);
// The same with a window of its own length: now minus `window_minutes` to now.
DispatchEntry PassEntry(const RoutineTable& routines, const std::string& name,
                        int64_t window_minutes);

// What the pass's guards let through, read from the settings at the start of the pass.
struct PassSwitches {
  bool auto_down = true;      // AutoDown
  bool refunds_time = false;  // RefundsTime
  bool auto_finish = false;   // AutoFinish
  bool trade_rate = false;    // TradeRate
  bool is_ys_trade = true;    // IsYSTrade
  static PassSwitches From(const SchedulerSettings& s);
};

struct PassOutcome {
  // An error that ended the pass (shown to the user); empty when it ran to its end.
  std::string error;
  bool stopped = false;   // ended early because a stop was asked for
  int shops_worked = 0;   // shops whose work was done (or attempted)
  int shops_skipped = 0;  // authorised shops left out because a credential could not be read
};

inline constexpr std::chrono::milliseconds kShopWait{500};
inline constexpr const char* kRefundRuleQuery = " SELECT * FROM sTaoBao_AG WITH(NOLOCK)";

class DownloadPass {
 public:
  // registry: over ctx.db with the storage key. stop_requested is asked between shops.
  DownloadPass(PassKind kind, DownloadContext& ctx, db::ShopRegistry& registry,
               const DispatchTable& table, PassSwitches switches,
               std::function<bool()> stop_requested = {});

  // The shop work and the generation of a pass; the caller has passed the guards and
  // re-arms the timers afterwards (Scheduler::PassFinished) whatever this returns.
  PassOutcome Run();

 private:
  void WorkOnShops(const db::ResultSet& shops, PassOutcome& out);
  void ShopWork(const db::ShopRecord& shop, std::optional<db::PlatformSource> source);
  void StockWalk(const db::ResultSet& shops, PassOutcome& out);
  // Runs the entry of `source` in `table`, or writes the not-supported line; nothing when the
  // table has no entry for the platform.
  void Dispatch(const std::map<db::PlatformSource, DispatchEntry>& table,
                std::optional<db::PlatformSource> source, const char* what);
  bool StopRequested() const { return stop_requested_ && stop_requested_(); }
  // Loads the row into the context; false (with a line naming the shop) when a stored
  // credential cannot be read.
  bool LoadShop(const db::ResultSet& shops, size_t row, PassOutcome& out);

  PassKind kind_;
  DownloadContext& ctx_;
  db::ShopRegistry& registry_;
  const DispatchTable& table_;
  PassSwitches switches_;
  std::function<bool()> stop_requested_;
  std::optional<db::ResultSet> refund_rules_;
};

// The line of a platform whose routine does not exist yet.
std::string NotSupportedLine(const db::ShopRecord& shop, std::string_view what,
                             std::string_view routine);

}  // namespace ob
