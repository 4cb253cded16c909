#include "download/page_batch.h"

#include "core/text.h"

namespace ob::kit {

void PageBatch::Add(std::string_view statement) {
  text_ += '\r';
  text_ += statement;
}

bool PageBatch::blank() const { return IsBlank(text_); }

bool PageBatch::FirstSighting(std::string_view key) {
  if (seen_.find(key) != seen_.end()) return false;
  seen_.emplace(key);
  return true;
}

namespace {
// The page's records count once its batch has run.
void Settle(ExchangeTally& t, bool committed) {
  if (committed) {
    t.staged_new += t.pending_new;
    t.refreshed += t.pending_refreshed;
  } else {
    ++t.failed_batches;
  }
  t.pending_new = 0;
  t.pending_refreshed = 0;
}
}  // namespace

bool RunPageBatch(DownloadContext& ctx, const PageBatch& batch) {
  if (batch.blank()) {
    Settle(ctx.tally, true);
    return true;
  }
  std::string error;
  try {
    error = ctx.db.ExecBatch(batch.text());
  } catch (const std::exception& e) {
    error = e.what();
  }
  Settle(ctx.tally, error.empty());
  if (error.empty()) {
    ctx.log.Progress("OK！");
    return true;
  }
  ctx.log.Progress("Fail！");
  ctx.log.Error(batch.text());
  ctx.log.Error(Stamped(ctx.clock, "Fail：" + error));
  return false;
}

db::QueryResult LookUpStaged(DownloadContext& ctx, const std::string& statement) {
  try {
    return ctx.db.QueryValue(statement);
  } catch (const std::exception&) {
    return db::QueryResult();
  }
}

void LogDownloading(DownloadContext& ctx, std::string_view key) {
  ++ctx.tally.pending_new;
  ctx.log.Progress(Stamped(ctx.clock, "：" + std::string(key) + "正在下载！"));
}

void LogAlreadyStaged(DownloadContext& ctx, std::string_view key) {
  ++ctx.tally.pending_refreshed;
  ctx.log.Progress(Stamped(ctx.clock, "：" + std::string(key) + "已经下载！"));
}

std::string ShopSummaryLine(const DownloadContext& ctx) {
  const ExchangeTally& t = ctx.tally;
  return "：【" + ctx.shop().ShopName + "】本次：请求" + std::to_string(t.requests) + "次，失败" +
         std::to_string(t.failed_exchanges) + "次，错误回答" + std::to_string(t.error_answers) +
         "次；新下载" + std::to_string(t.staged_new) + "条，已下载" +
         std::to_string(t.refreshed) + "条，失败批次" + std::to_string(t.failed_batches);
}

void ReportList::Add(std::string_view key) { keys_.emplace_back(key); }

std::string ReportList::Text() const {
  std::string out;
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    out += *it;
    out += ';';
  }
  return out;
}

}  // namespace ob::kit
