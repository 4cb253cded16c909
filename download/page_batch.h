// A page's statements, run as one transaction at the end of the page, and the staged-or-not
// look-up of each record with its progress lines.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "download/download_context.h"

namespace ob::kit {

class PageBatch {
 public:
  // Each statement is preceded by a carriage return, as the page batches are joined.
  void Add(std::string_view statement);
  // Nothing but separators (no statement worth running).
  bool blank() const;
  const std::string& text() const { return text_; }

  // True the first time a record's key is seen on this page. A record listed twice on one
  // page is staged by its first sighting; staging it again in the same batch would only make
  // the whole page fail on its own duplicate.
  bool FirstSighting(std::string_view key);

 private:
  std::string text_;
  std::set<std::string, std::less<>> seen_;
};

// Runs the batch in one transaction when it is not blank: "OK！" on success; "Fail！", the
// batch and the stamped "Fail：" line with the error on failure. Never throws. True when
// committed (or nothing to run).
bool RunPageBatch(DownloadContext& ctx, const PageBatch& batch);

// The staged row of a record, or Null when it is not staged. A failed look-up counts as "not
// staged": the insert that follows fails on the key if it was, and the page says so.
db::QueryResult LookUpStaged(DownloadContext& ctx, const std::string& statement);

// "：KEY正在下载！" and "：KEY已经下载！" on the progress pane.
void LogDownloading(DownloadContext& ctx, std::string_view key);
void LogAlreadyStaged(DownloadContext& ctx, std::string_view key);

// One shop's tally as a progress line (after its work in a pass or a manual download):
// requests, failed exchanges, error answers, records staged new and seen again, failed batches.
std::string ShopSummaryLine(const DownloadContext& ctx);

// Subjects of an order report, newest first: each key followed by ";".
class ReportList {
 public:
  void Add(std::string_view key);
  std::string Text() const;
  bool empty() const { return keys_.empty(); }

 private:
  std::vector<std::string> keys_;
};

}  // namespace ob::kit
