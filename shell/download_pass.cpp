#include "shell/download_pass.h"

#include "core/text.h"
#include "download/page_batch.h"
#include "shell/routine_table.h"
#include "taobao/trade_status_sync.h"

namespace ob {

using db::PlatformSource;

namespace {

bool IsTaobaoFamily(std::optional<PlatformSource> s) {
  return s == PlatformSource::kTaobao || s == PlatformSource::kTmall;
}

}  // namespace

const std::optional<db::ResultSet>& PassCall::refund_rules() const {
  static const std::optional<db::ResultSet> kNone;
  return refund_rules_ != nullptr ? *refund_rules_ : kNone;
}

kit::Window PassCall::Window() const {
  return kit::WindowBefore(ctx_.clock.ChinaNow(), ctx_.options.inc_hour);
}

void PassCall::Invoke(const std::function<void()>& routine) {
  ctx_.page.Reset();
  routine();
}

PassSwitches PassSwitches::From(const SchedulerSettings& s) {
  return PassSwitches{s.auto_down, s.refunds_time, s.auto_finish, s.trade_rate, s.is_ys_trade};
}

DispatchEntry PassEntry(const RoutineTable& routines, const std::string& name) {
  return PassEntry(routines, name, -1);
}

DispatchEntry PassEntry(const RoutineTable& routines, const std::string& name,
                        int64_t window_minutes) {
  const Routine* routine = routines.Find(name);
  if (routine == nullptr || !routine->built()) return DispatchEntry{name, {}};
  return DispatchEntry{
      name, [run = routine->run, status = routine->default_status, window_minutes](PassCall& call) {
        call.Invoke([&] {
          const kit::Window window =
              window_minutes < 0 ? call.Window()
                                 : kit::WindowBefore(call.ctx().clock.ChinaNow(), window_minutes);
          RoutineRequest request{window, status, &call.refund_rules()};
          run(call.ctx(), request);
        });
      }};
}

namespace {

// A Taobao/Tmall shop's trade success: the finished trades, then the closed ones, each call
// from page 1. An error in the first call ends both.
DispatchEntry TaobaoTradeSuccessEntry(const RoutineTable& routines) {
  const std::string name = "SyncTaobaoTradeStatus";
  const Routine* routine = routines.Find(name);
  if (routine == nullptr || !routine->built()) return DispatchEntry{name, {}};
  return DispatchEntry{name, [run = routine->run](PassCall& call) {
                         for (const char* status : {taobao::kTradeFinished, taobao::kTradeClosed}) {
                           call.Invoke([&] {
                             RoutineRequest request{call.Window(), status, &call.refund_rules()};
                             run(call.ctx(), request);
                           });
                         }
                       }};
}

}  // namespace

DispatchTable DispatchTableFrom(const RoutineTable& routines) {
  using P = PlatformSource;
  auto entry = [&](const char* name) { return PassEntry(routines, name); };
  DispatchTable t;
  t.order = {
      {P::kJd, entry("DownloadJdOrders")},
      {P::kTmall, entry("DownloadTaobaoTrades")},
      {P::kTaobao, entry("DownloadTaobaoTrades")},
      {P::kPinduoduo, entry("DownloadPddTrades")},
      {P::kGome, entry("DownloadGomeTrades")},
      {P::kSuning, entry("DownloadSuningOrders")},
      {P::kVipshop, entry("DownloadVipTrades")},
      {P::kVipshopMp, entry("DownloadVipMpTrades")},
      // The web shop's finished orders come in the trade-success pass, never inserted.
      {P::kWebShop, entry("DownloadWebShopTrades")},
  };
  t.trade_success = {
      {P::kJd, entry("SyncJdFinishedOrders")},
      {P::kTmall, TaobaoTradeSuccessEntry(routines)},
      {P::kTaobao, TaobaoTradeSuccessEntry(routines)},
      {P::kSuning, entry("SyncSuningFinishedOrders")},
      {P::kGome, entry("SyncGomeTrades")},
      {P::kVipshop, entry("SyncVipFinishedTrades")},
      {P::kVipshopMp, entry("SyncVipMpFinishedTrades")},
      // Pinduoduo changes are followed over the last twelve hours, whatever IncHour says.
      {P::kPinduoduo, PassEntry(routines, "SyncPddTrades", 720)},
      {P::kWebShop, entry("SyncWebShopTrades")},
  };
  t.rating = {
      {P::kTmall, entry("DownloadTradeRates")},
      {P::kTaobao, entry("DownloadTradeRates")},
  };
  t.refund = {
      {P::kJd, entry("DownloadJdRefunds")},
      {P::kTmall, entry("DownloadTaobaoRefunds")},
      {P::kTaobao, entry("DownloadTaobaoRefunds")},
      {P::kPinduoduo, entry("DownloadPddRefunds")},
  };
  t.presale = {{P::kTmall, entry("DownloadPresaleTrades")}};
  t.stock_sync = entry("SyncTmallStock").run;
  return t;
}

DispatchTable DefaultDispatchTable() { return DispatchTableFrom(ProductRoutines()); }

std::string NotSupportedLine(const db::ShopRecord& shop, std::string_view what,
                             std::string_view /*routine*/) {
  return "：【" + shop.ShopName + "】" + shop.ShopSource + "平台的" + std::string(what) +
         "暂不支持，已跳过";
}

DownloadPass::DownloadPass(PassKind kind, DownloadContext& ctx, db::ShopRegistry& registry,
                           const DispatchTable& table, PassSwitches switches,
                           std::function<bool()> stop_requested)
    : kind_(kind),
      ctx_(ctx),
      registry_(registry),
      table_(table),
      switches_(switches),
      stop_requested_(std::move(stop_requested)) {}

PassOutcome DownloadPass::Run() {
  PassOutcome out;
  try {
    // Errors while opening the lists or reading StoreEncrypted are ignored: without a shop
    // list the pass does no shop work but still runs its generation.
    std::optional<db::ResultSet> shops;
    try {
      shops = registry_.OpenShops();
    } catch (const std::exception&) {
    }
    if (kind_ == PassKind::kRefund) {
      try {
        refund_rules_ = ctx_.db.OpenQuery(kRefundRuleQuery);
      } catch (const std::exception&) {
      }
    }
    if (kind_ == PassKind::kOrder || kind_ == PassKind::kPresale) {
      ctx_.options.store_encrypted = ReadStoreEncrypted(ctx_.db);
    }
    if (shops) WorkOnShops(*shops, out);

    switch (kind_) {
      case PassKind::kOrder:
        RunErpGenerationIfEnabled(ctx_.options.erp_generation, ErpGenerationForm::kOrderPass,
                                  ctx_.db, ctx_.log, ctx_.clock);
        break;
      case PassKind::kRefund:
        RunErpGenerationIfEnabled(ctx_.options.erp_generation, ErpGenerationForm::kRefundPass,
                                  ctx_.db, ctx_.log, ctx_.clock);
        break;
      case PassKind::kTradeSuccess:
        RunErpGenerationIfEnabled(ctx_.options.erp_generation, ErpGenerationForm::kTradeSuccess,
                                  ctx_.db, ctx_.log, ctx_.clock);
        break;
      case PassKind::kPresale:
        break;
    }
    if (kind_ == PassKind::kOrder && shops && table_.stock_sync) StockWalk(*shops, out);
  } catch (const PassStopped&) {
    out.stopped = true;
    ctx_.log.Progress(Stamped(ctx_.clock, "：收到停止请求，本轮下载到此结束"));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  ctx_.page.Reset();
  return out;
}

bool DownloadPass::LoadShop(const db::ResultSet& shops, size_t row, PassOutcome& out) {
  auto record = registry_.Load(shops, row);
  if (!record) {
    // The routine must never be handed another shop's key: leave this shop out, go on.
    ++out.shops_skipped;
    ctx_.log.Progress(Stamped(ctx_.clock, "：【" + shops.Get(row, "ShopName").AsText() +
                                              "】的授权信息无法解密，跳过该店铺：" +
                                              record.message()));
    return false;
  }
  ctx_.SetShop(*record);
  return true;
}

void DownloadPass::WorkOnShops(const db::ResultSet& shops, PassOutcome& out) {
  for (size_t row = 0; row < shops.rows.size(); ++row) {
    if (StopRequested()) throw PassStopped{};
    if (!db::IsAuthorised(shops, row)) {
      // Said in every pass, so a shop whose authorization was never finished is not forgotten.
      ctx_.log.Progress(Stamped(ctx_.clock, "：【" + shops.Get(row, "ShopName").AsText() +
                                                "】没有授权（SessionKey为空），跳过该店铺"));
      continue;
    }
    if (!LoadShop(shops, row, out)) continue;
    ctx_.page.Reset();
    ++out.shops_worked;
    ctx_.tally = {};
    ShopWork(ctx_.shop(), db::ParsePlatformSource(ctx_.shop().ShopSource));
    // Only a shop that sent something has anything to sum up.
    if (ctx_.tally.requests > 0) ctx_.log.Progress(Stamped(ctx_.clock, kit::ShopSummaryLine(ctx_)));
    ctx_.page.Reset();
  }
}

void DownloadPass::Dispatch(const std::map<PlatformSource, DispatchEntry>& table,
                            std::optional<PlatformSource> source, const char* what) {
  if (!source) return;
  auto it = table.find(*source);
  if (it == table.end()) return;  // the schedule has nothing for this platform here
  if (!it->second.run) {
    ctx_.log.Progress(Stamped(ctx_.clock, NotSupportedLine(ctx_.shop(), what, it->second.routine)));
    return;
  }
  PassCall call(ctx_, &refund_rules_);
  it->second.run(call);
}

void DownloadPass::ShopWork(const db::ShopRecord& shop, std::optional<PlatformSource> source) {
  auto line = [&](const std::string& text) { ctx_.log.Progress(Stamped(ctx_.clock, text)); };
  switch (kind_) {
    case PassKind::kOrder:
      if (!switches_.auto_down) return;
      ctx_.waiter.Wait(kShopWait);
      line("：正在定时下载【" + shop.ShopName + "】店铺订单...");
      Dispatch(table_.order, source, "订单下载");
      return;
    case PassKind::kRefund:
      if (!switches_.refunds_time) return;
      ctx_.waiter.Wait(kShopWait);
      if (source == PlatformSource::kJd) {
        line("：正在定时下载【" + shop.ShopName + "】京东店铺【买家申请退款】...");
      } else if (IsTaobaoFamily(source)) {
        line("：正在定时下载【" + shop.ShopName + "】淘宝店铺【买家申请退款】...");
      }
      Dispatch(table_.refund, source, "退款下载");
      return;
    case PassKind::kTradeSuccess:
      if (switches_.auto_finish) {
        ctx_.waiter.Wait(kShopWait);
        line("：正在下载【" + shop.ShopName + "】交易成功订单...");
        if (IsTaobaoFamily(source)) {
          // The two status synchronisations of a Taobao shop may raise; the message goes to
          // the progress pane and the pass goes on.
          try {
            Dispatch(table_.trade_success, source, "交易成功同步");
          } catch (const std::exception& e) {
            ctx_.log.Progress(e.what());
          }
        } else {
          Dispatch(table_.trade_success, source, "交易成功同步");
        }
      }
      if (switches_.trade_rate) {
        ctx_.waiter.Wait(kShopWait);
        if (IsTaobaoFamily(source)) {
          line("：正在定时下载【" + shop.ShopName + "】评价订单...");
          Dispatch(table_.rating, source, "评价下载");
        }
      }
      return;
    case PassKind::kPresale:
      if (!switches_.is_ys_trade || source != PlatformSource::kTmall) return;
      line("：正在定时下载【" + shop.ShopName + "】预售订单...");
      ctx_.waiter.Wait(kShopWait);
      Dispatch(table_.presale, source, "预售订单下载");
      return;
  }
}

void DownloadPass::StockWalk(const db::ResultSet& shops, PassOutcome& out) {
  if (!switches_.auto_down || shops.ColumnIndex("IsSyncStore") < 0) return;
  for (size_t row = 0; row < shops.rows.size(); ++row) {
    if (StopRequested()) throw PassStopped{};
    if (!db::IsAuthorised(shops, row)) continue;
    if (db::ParsePlatformSource(shops.Get(row, "ShopSource").AsText()) != PlatformSource::kTmall ||
        !shops.Get(row, "IsSyncStore").AsBool()) {
      continue;
    }
    if (!LoadShop(shops, row, out)) continue;
    ctx_.log.Progress(
        Stamped(ctx_.clock, "：正在同步后台天猫库存数【" + ctx_.shop().ShopName + "】..."));
    ctx_.waiter.Wait(kShopWait);
    PassCall call(ctx_, &refund_rules_);
    table_.stock_sync(call);
  }
}

}  // namespace ob
