#include "taobao/history_download.h"

#include <cmath>
#include <optional>

#include "core/text.h"
#include "download/page_batch.h"
#include "taobao/closed_trades.h"
#include "taobao/trade_status_sync.h"
#include "taobao/trades_download.h"

namespace ob::taobao {

namespace {

using db::PlatformSource;

// Not a std::exception: the routines' own catch blocks must let it through.
struct HistoryStopped {};

// How a platform's routine covers the period.
enum class Span {
  kWhole,          // one call for the whole period
  kSlices,         // one call per slice, at most a day each
  kSlicesAndEnd,   // one call per slice and one more at the end of the period
  kDaysTwoStates,  // per day: finished trades, then closed ones
};

struct PlatformWork {
  const char* routine;
  std::string status;  // empty: the routine's default
  Span span = Span::kWhole;
};

std::optional<PlatformWork> WorkFor(const HistoryRequest& request,
                                    std::optional<PlatformSource> source) {
  if (!source) return std::nullopt;
  using P = PlatformSource;
  const char* jd_open = "WAIT_SELLER_STOCK_OUT,WAIT_GOODS_RECEIVE_CONFIRM";
  switch (request.kind) {
    case HistoryKind::kOrders:
      switch (*source) {
        case P::kJd:
          return PlatformWork{"DownloadJdOrders", jd_open};
        case P::kTaobao:
        case P::kTmall:
          return PlatformWork{"DownloadTaobaoTrades", kDefaultTradeStatus, Span::kSlices};
        case P::kSuning:
          return PlatformWork{"DownloadSuningOrders", "10"};
        case P::kPinduoduo:
          return PlatformWork{"DownloadPddTrades", "1", Span::kSlicesAndEnd};
        case P::kVipshop:
          return PlatformWork{"DownloadVipTrades", ""};
        case P::kVipshopMp:
          return PlatformWork{"DownloadVipMpTrades", ""};
        case P::kGome:
          return PlatformWork{"DownloadGomeTrades", ""};
        case P::kWebShop:
          return PlatformWork{"DownloadWebShopTrades", ""};
        default:
          return std::nullopt;
      }
    case HistoryKind::kFinished:
      switch (*source) {
        case P::kJd:
          return PlatformWork{"SyncJdFinishedOrders", "FINISHED_L"};
        case P::kTaobao:
        case P::kTmall:
          return PlatformWork{"SyncTaobaoTradeStatus", "", Span::kDaysTwoStates};
        case P::kSuning:
          return PlatformWork{"DownloadSuningOrders", "30"};
        case P::kPinduoduo:
          return PlatformWork{"SyncPddTrades", ""};
        case P::kVipshop:
          return PlatformWork{"DownloadVipTrades", ""};
        case P::kVipshopMp:
          return PlatformWork{"DownloadVipMpTrades", ""};
        case P::kGome:
          return PlatformWork{"SyncGomeTrades", ""};
        case P::kWebShop:
          return PlatformWork{"DownloadWebShopTrades", ""};
        default:
          return std::nullopt;
      }
    case HistoryKind::kClosed:
      switch (*source) {
        case P::kJd:
          return PlatformWork{"DownloadJdOrders", jd_open};
        case P::kTaobao:
        case P::kTmall:
          return PlatformWork{"DownloadTaobaoClosedTrades",
                              request.status.empty() ? kDefaultClosedStatus : request.status};
        case P::kSuning:
          return PlatformWork{"DownloadSuningOrders", "10"};
        default:
          return std::nullopt;
      }
  }
  return std::nullopt;
}

struct Call {
  std::string status;
  kit::Window window;
  bool pause_first = false;  // the short pause before each slice
};

std::vector<Call> CallsFor(const PlatformWork& work, const HistoryRequest& request) {
  std::vector<Call> calls;
  switch (work.span) {
    case Span::kWhole:
      calls.push_back({work.status, request.window});
      break;
    case Span::kSlices: {
      const int64_t minutes = std::min(request.slice_minutes, kTaobaoMaxSliceMinutes);
      for (const auto& w : HistorySlices(request.window, minutes))
        calls.push_back({work.status, w, true});
      break;
    }
    case Span::kSlicesAndEnd:
      for (const auto& w : HistorySlices(request.window, request.slice_minutes))
        calls.push_back({work.status, w, true});
      // The extra call asks for the very end of the period, never for a window past it.
      calls.push_back({work.status, kit::Window{request.window.to, request.window.to}, true});
      break;
    case Span::kDaysTwoStates:
      for (const auto& day : HistorySlices(request.window, kTaobaoMaxSliceMinutes)) {
        calls.push_back({kTradeFinished, day});
        calls.push_back({kTradeClosed, day});
      }
      break;
  }
  return calls;
}

// The waits of the run's routines: each reports progress; a stop asked for ends the run at the
// first wait between two pages, after the page in hand was committed. Waits inside a page
// (a time-out's repeat, the pause per presale trade) let the page finish.
class StoppableWaiter final : public Waiter {
 public:
  StoppableWaiter(Waiter& inner, const HistoryControl* control, std::function<void()> on_wait)
      : inner_(inner), control_(control), on_wait_(std::move(on_wait)) {}
  void Watch(const PageCounter* trade_page, const PageCounter* refund_page) {
    trade_page_ = trade_page;
    refund_page_ = refund_page;
    Mark();
  }
  void Mark() {
    last_trade_ = trade_page_ ? trade_page_->number() : 0;
    last_refund_ = refund_page_ ? refund_page_->number() : 0;
  }
  void Wait(std::chrono::milliseconds duration) override {
    if (on_wait_) on_wait_();
    const bool between_pages = (trade_page_ && trade_page_->number() != last_trade_) ||
                               (refund_page_ && refund_page_->number() != last_refund_);
    Mark();
    if (between_pages && stopping()) throw HistoryStopped{};
    inner_.Wait(duration);
    if (between_pages && stopping()) throw HistoryStopped{};
  }
  bool stopping() const { return control_ != nullptr && control_->stop_requested(); }

 private:
  Waiter& inner_;
  const HistoryControl* control_;
  std::function<void()> on_wait_;
  const PageCounter* trade_page_ = nullptr;
  const PageCounter* refund_page_ = nullptr;
  int last_trade_ = 0;
  int last_refund_ = 0;
};

class HistoryRun {
 public:
  HistoryRun(DownloadContext& base, db::ShopRegistry& registry, const db::ResultSet& shops,
             const RoutineTable& routines, const HistoryRequest& request, HistoryControl* control,
             HistoryObserver* observer)
      : base_(base),
        registry_(registry),
        shops_(shops),
        routines_(routines),
        request_(request),
        control_(control),
        observer_(observer),
        waiter_(base.waiter, control, [this] { Report(); }),
        run_(base.db, base.http, base.log, waiter_, base.clock, base.relay_key) {
    run_.ApplyOptions(base.options);
    run_.page.set_size(base.page.size());
    run_.risk = base.risk;
    waiter_.Watch(&run_.page, &run_.refund_page);
    progress_.shops_total = static_cast<int>(shops.rows.size());
  }

  HistoryOutcome Run() {
    try {
      if (request_.kind != HistoryKind::kClosed) {
        run_.options.store_encrypted = ReadStoreEncrypted(base_.db);
      }
      for (size_t row = 0; row < shops_.rows.size(); ++row) {
        if (row == 0) {
          // Checked when the first shop is reached: without shops there is nothing to refuse.
          out_.warning = RangeWarning(request_.kind, request_.window);
          if (!out_.warning.empty()) {
            out_.end = HistoryEnd::kRefused;
            return out_;
          }
        }
        CheckStop();
        Shop(row);
        progress_.shops_done = static_cast<int>(row) + 1;
        Report();
      }
    } catch (const HistoryStopped&) {
      SettleShop();
      out_.end = HistoryEnd::kStopped;
      Line(kHistoryStoppedLine);
      return out_;
    } catch (const std::exception& e) {
      SettleShop();
      out_.end = HistoryEnd::kFailed;
      out_.error = e.what();
      Line(std::string("：") + HistoryCaption(request_.kind) + "出错，已结束：" + e.what());
      return out_;
    }
    if (request_.kind != HistoryKind::kClosed) Generate();
    return out_;
  }

 private:
  void Line(const std::string& text) { base_.log.Progress(Stamped(base_.clock, text)); }

  void CheckStop() {
    if (control_ != nullptr && control_->stop_requested()) throw HistoryStopped{};
  }

  void Report() {
    progress_.page = run_.page.number();
    progress_.records = done_records_ + run_.tally.staged_new + run_.tally.refreshed;
    if (observer_ != nullptr && !(progress_ == last_)) {
      last_ = progress_;
      observer_->Progress(progress_);
    }
  }

  // The shop in hand's tally joins the run's, once.
  void SettleShop() {
    if (!in_shop_) return;
    in_shop_ = false;
    if (run_.tally.requests > 0) Line(kit::ShopSummaryLine(run_));
    out_.total += run_.tally;
    done_records_ += run_.tally.staged_new + run_.tally.refreshed;
    run_.tally = {};
  }

  void Shop(size_t row) {
    const std::string name = shops_.Get(row, "ShopName").AsText();
    const std::string source_text = shops_.Get(row, "ShopSource").AsText();
    const auto work = WorkFor(request_, db::ParsePlatformSource(source_text));
    if (!work) return;  // the button has nothing for this platform
    progress_.shop_name = name;
    progress_.slice = 0;
    progress_.slices = 0;
    const Routine* routine = routines_.Find(work->routine);
    if (routine == nullptr || !routine->built()) {
      Line("：【" + name + "】" + source_text + "平台的" + HistoryCaption(request_.kind) +
           "暂不支持，已跳过");
      return;
    }
    if (!db::IsAuthorised(shops_, row)) {
      ++out_.shops_skipped;
      Line("：【" + name + "】没有授权（SessionKey为空），跳过该店铺");
      return;
    }
    auto record = registry_.Load(shops_, row);
    if (!record) {
      // Never another shop's token: this shop is left out.
      ++out_.shops_skipped;
      Line("：【" + name + "】的授权信息无法解密，跳过该店铺：" + record.message());
      return;
    }
    run_.SetShop(*record);
    ++out_.shops_worked;
    in_shop_ = true;
    run_.tally = {};
    Line("：正在手动下载【" + name + "】" + HistoryCaption(request_.kind) + "...");
    if (work->span == Span::kSlices && request_.slice_minutes > kTaobaoMaxSliceMinutes &&
        !cap_line_written_) {
      cap_line_written_ = true;
      Line("：淘宝/天猫每次最多下载一天，间隔" + std::to_string(request_.slice_minutes) +
           "分钟按1440分钟分段");
    }
    const std::vector<Call> calls = CallsFor(*work, request_);
    progress_.slices = static_cast<int>(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      CheckStop();
      if (calls[i].pause_first) run_.waiter.Wait(kSliceWait);
      CheckStop();
      // Every call starts at page 1, so an early end on page n never costs the next call its
      // first pages.
      run_.page.Reset();
      run_.refund_page.Reset();
      waiter_.Mark();
      progress_.slice = static_cast<int>(i) + 1;
      Report();
      routine->run(run_, RoutineRequest{calls[i].window, calls[i].status});
      run_.page.Reset();
      run_.refund_page.Reset();
      waiter_.Mark();
      Report();
    }
    SettleShop();
  }

  void Generate() {
    const std::string caption = HistoryCaption(request_.kind);
    if (!run_.options.erp_generation) {
      Line(kErpGenerationOffLine);
      return;
    }
    const std::string name = SqlLiteral(kProgramName);
    const std::string text =
        request_.kind == HistoryKind::kOrders
            ? "EXEC AdjustTaoBaoTradeOdr " + name + "\r" + "EXEC AdjustTaoBaoRefundsOrder " + name
            : "EXEC AdjustTaoBaoTradeOdr " + name + ", 1";
    try {
      const auto start = std::chrono::steady_clock::now();
      const std::string error = base_.db.ExecBatch(text);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string took = FormatElapsed(seconds);
      if (error.empty()) {
        Line("-" + caption + "-OK！用时:" + took);
      } else {
        Line("-" + caption + "-Fail！用时:" + took);
        base_.log.Error(text);
        base_.log.Error(
            Stamped(base_.clock, "-" + caption + "-Fail！用时:" + took + ";错误:" + error));
      }
    } catch (const std::exception&) {
      // The generation's own failure ends nothing further.
    }
  }

  DownloadContext& base_;
  db::ShopRegistry& registry_;
  const db::ResultSet& shops_;
  const RoutineTable& routines_;
  const HistoryRequest& request_;
  HistoryControl* control_;
  HistoryObserver* observer_;
  StoppableWaiter waiter_;
  DownloadContext run_;
  HistoryOutcome out_;
  HistoryProgress progress_;
  HistoryProgress last_;
  int64_t done_records_ = 0;
  bool in_shop_ = false;
  bool cap_line_written_ = false;
};

}  // namespace

const char* HistoryCaption(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::kOrders:
      return "下载订单(最多下载一个月)";
    case HistoryKind::kFinished:
      return "获取订单(交易成功)";
    case HistoryKind::kClosed:
      return "下载关闭订单";
  }
  return "";
}

int64_t MonthCount(const kit::Window& window) {
  const int64_t seconds =
      UnixSeconds(FromChinaTime(window.to)) - UnixSeconds(FromChinaTime(window.from));
  return static_cast<int64_t>(std::trunc(static_cast<double>(seconds) / 86400.0 / 30.4375));
}

std::string RangeWarning(HistoryKind kind, const kit::Window& window) {
  const bool three = kind == HistoryKind::kClosed;
  if (MonthCount(window) <= (three ? 3 : 1)) return {};
  return "从" + window.FromText() + "至" + window.ToText() +
         (three ? "不在3个月内，查询的时间范围必须是3个月内！"
                : "不在一个月内，查询的时间范围必须是一个月内！");
}

std::vector<kit::Window> HistorySlices(const kit::Window& window, int64_t minutes) {
  return kit::Slices(window, minutes);
}

HistoryOutcome RunHistoryDownload(DownloadContext& ctx, db::ShopRegistry& registry,
                                  const db::ResultSet& shops, const RoutineTable& routines,
                                  const HistoryRequest& request, HistoryControl* control,
                                  HistoryObserver* observer) {
  HistoryRun run(ctx, registry, shops, routines, request, control, observer);
  return run.Run();
}

}  // namespace ob::taobao
