// The manual download of a chosen period for every shop ("淘宝交易" and `orderbridge history`):
// the range check, the slices, the per-platform routines looked up by name in the routine
// table, the ERP generation at the end, progress as it goes and a stop that ends the work
// after the page in hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/shop_registry.h"
#include "download/download_context.h"
#include "download/paging.h"
#include "download/routines.h"
#include "download/waiter.h"

namespace ob::taobao {

enum class HistoryKind {
  kOrders,    // "下载订单(最多下载一个月)"
  kFinished,  // "获取订单(交易成功)"
  kClosed,    // "下载关闭订单"
};
const char* HistoryCaption(HistoryKind kind);

inline constexpr int kMinSliceMinutes = 20;
inline constexpr int kMaxSliceMinutes = 900000;
inline constexpr int kDefaultSliceMinutes = 300;
// The platform refuses increment windows longer than a day.
inline constexpr int kTaobaoMaxSliceMinutes = 1440;
inline constexpr std::chrono::milliseconds kSliceWait{400};

struct HistoryRequest {
  HistoryKind kind = HistoryKind::kOrders;
  kit::Window window;
  int slice_minutes = kDefaultSliceMinutes;
  std::string status;  // the closed-trade download's status key; empty: ALL_CLOSED
};

// Whole months between start and end (days / 30.4375, cut).
int64_t MonthCount(const kit::Window& window);
// The warning that refuses the period, or empty when it is within the kind's limit (one month;
// three for the closed trades).
std::string RangeWarning(HistoryKind kind, const kit::Window& window);
// n = ceil((end − start) / minutes), at least 1; the last slice ends at the end.
std::vector<kit::Window> HistorySlices(const kit::Window& window, int64_t minutes);

// How far a run has got, after every page and routine call.
struct HistoryProgress {
  int shops_done = 0;
  int shops_total = 0;
  std::string shop_name;  // the shop in hand (empty before the first)
  int slice = 0;          // call i of n of the shop in hand, from 1 (0: none yet)
  int slices = 0;
  int page = 0;         // the page asked for next
  int64_t records = 0;  // staged or updated by committed pages so far
  bool operator==(const HistoryProgress&) const = default;
};

class HistoryObserver {
 public:
  virtual ~HistoryObserver() = default;
  virtual void Progress(const HistoryProgress& progress) = 0;
};

// The stop switch of a run; RequestStop may be called from any thread or a signal handler.
class HistoryControl {
 public:
  void RequestStop() { stop_.store(true); }
  bool stop_requested() const { return stop_.load(); }

 private:
  std::atomic<bool> stop_{false};
};

enum class HistoryEnd {
  kDone,     // every shop, then the generation (orders and finished trades)
  kRefused,  // the period is out of range: nothing ran
  kStopped,  // stopped after a whole page; no generation
  kFailed,   // an error outside the routines ended the work; no generation
};

struct HistoryOutcome {
  HistoryEnd end = HistoryEnd::kDone;
  std::string warning;  // kRefused: the warning to show
  std::string error;    // kFailed: what ended the work
  int shops_worked = 0;
  int shops_skipped = 0;  // no SessionKey, or one that cannot be deciphered
  ExchangeTally total;
};

inline constexpr const char* kHistoryStoppedLine =
    "：手动下载已停止（当前页已完整保存，未生成ERP订单）";

// Runs the kind's work for every row of `shops` (a snapshot) in order. The routines run on a
// context of their own built from ctx's parts, whose waits end the run with a stop request;
// ctx's log, database and options are used. Platforms whose routine is not built write one
// line and are passed over.
HistoryOutcome RunHistoryDownload(DownloadContext& ctx, db::ShopRegistry& registry,
                                  const db::ResultSet& shops, const RoutineTable& routines,
                                  const HistoryRequest& request, HistoryControl* control = nullptr,
                                  HistoryObserver* observer = nullptr);

}  // namespace ob::taobao
