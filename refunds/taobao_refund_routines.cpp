#include "refunds/taobao_refund_routines.h"

#include "refunds/taobao_refunds.h"

namespace ob::refunds {

namespace {

void RunTaobaoRefunds(DownloadContext& ctx, const RoutineRequest& request) {
  RefundCall call;
  call.status = request.status.empty() ? kDefaultRefundStatus : request.status;
  call.dry_run = request.dry_run;
  call.jj_refunds = ctx.options.jj_refunds;
  if (request.page_size > 0) ctx.refund_page.set_size(request.page_size);
  if (request.refund_rules != nullptr) {
    // The refund pass: every waiting refund, whenever it changed, under the rule rows the
    // pass read.
    call.rule = FirstRefundRule(*request.refund_rules);
  } else {
    // A user action or the command line: the chosen period, under the rules as they stand.
    call.window = request.window;
    std::optional<db::ResultSet> rules;
    try {
      rules = ctx.db.OpenQuery(kRefundRuleQueryText);
    } catch (const std::exception&) {
    }
    call.rule = FirstRefundRule(rules);
  }
  DownloadTaobaoRefunds(ctx, call);
}

}  // namespace

void AddTaobaoRefundRoutines(RoutineTable& table) {
  Routine refunds;
  refunds.name = "DownloadTaobaoRefunds";
  refunds.platforms = {db::PlatformSource::kTaobao, db::PlatformSource::kTmall};
  refunds.default_status = kDefaultRefundStatus;
  refunds.takes_status = true;
  refunds.takes_dry_run = true;
  refunds.run = RunTaobaoRefunds;
  table.Add(std::move(refunds));
}

}  // namespace ob::refunds
