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

bool RunPageBatch(DownloadContext& ctx, const PageBatch& batch) {
  if (batch.blank()) return true;
  std::string error;
  try {
    error = ctx.db.ExecBatch(batch.text());
  } catch (const std::exception& e) {
    error = e.what();
  }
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
  ctx.log.Progress(Stamped(ctx.clock, "：" + std::string(key) + "正在下载！"));
}

void LogAlreadyStaged(DownloadContext& ctx, std::string_view key) {
  ctx.log.Progress(Stamped(ctx.clock, "：" + std::string(key) + "已经下载！"));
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
