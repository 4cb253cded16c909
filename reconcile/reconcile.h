// Reconciliation: the record numbers a platform lists for a period against the rows the
// staging tables hold, per shop and per day (China time). The lists ask only for numbers,
// statuses and times (no details, no decryption), with the platform's own request builders,
// window limits and page waits, so a reconciliation cannot be refused for flooding.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/shop_registry.h"
#include "download/download_context.h"
#include "download/paging.h"
#include "download/routines.h"

namespace ob::reconcile {

enum class Kind { kOrders, kRefunds };
const char* KindWord(Kind kind);  // "orders", "refunds"

// One record as a list names it.
struct Listed {
  std::string number;
  std::string status;
  std::string time;       // "yyyy-MM-dd HH:mm:ss", China time
  std::string listed_as;  // the status word of the list that named it
  kit::Window window;     // the list window that named it
};

// Where a platform's records of a kind are staged.
struct StagedTable {
  const char* table;
  const char* key;
  const char* status;
  const char* time;
  const char* shop = "shopno";
  // Whether the staged status holds the platform's own status word (else it is not compared).
  bool same_status = true;
};

// One page of a list: fills `out` and returns the total the platform reported, or nullopt when
// the list could not be read (the reconciliation of the shop is then incomplete).
using ListPage = std::function<std::optional<int64_t>(
    DownloadContext&, std::string_view status, const kit::Window&, std::vector<Listed>& out)>;

struct Lister {
  Kind kind;
  std::vector<db::PlatformSource> platforms;
  std::string routine;  // the download routine that fetches the records
  int64_t window_minutes;
  std::chrono::milliseconds page_wait;
  std::vector<std::string> statuses;  // the status words listed when none are asked for
  int page_size;                      // the size each list page asks for
  StagedTable staged;
  ListPage page;
};

// The lister of a kind for a platform; nullptr when the platform has none.
const Lister* ListerFor(Kind kind, std::optional<db::PlatformSource> source);
const std::vector<Lister>& AllListers();

// What the platform listed for a period: every record once, and whether every page came.
struct PlatformList {
  std::vector<Listed> records;
  bool complete = true;
  int requests = 0;
};
// The statuses of `statuses` (the lister's own when empty) over the period in windows of the
// platform's limit, page by page with its wait.
PlatformList ListPlatform(DownloadContext& ctx, const Lister& lister, const kit::Window& period,
                          const std::vector<std::string>& statuses);

// A staged row as the comparison sees it.
struct StagedRow {
  std::string number;
  std::string status;
  std::string time;
  int64_t shop_no = 0;
};

// Staged rows of `numbers` whichever shop they are under; nullopt when the look-up failed.
std::optional<std::vector<StagedRow>> StagedByNumber(db::Database& db, const StagedTable& table,
                                                     const std::vector<std::string>& numbers);
// Staged rows of the shop whose time falls within the period; nullopt when it failed.
std::optional<std::vector<StagedRow>> StagedInPeriod(db::Database& db, const StagedTable& table,
                                                     int64_t shop_no, const kit::Window& period);

enum class FindingKind {
  kMissing,        // on the platform, not staged at all
  kOtherShop,      // on the platform, staged under another shop only
  kNotOnPlatform,  // staged (with a status asked for), not on the platform's list
  kStatusDiffers,  // staged with another status than the platform's
};
const char* FindingWord(FindingKind kind);  // "missing", "other-shop", ...

struct Finding {
  FindingKind kind;
  std::string day;  // "yyyy-MM-dd"
  std::string number;
  std::string platform_status;
  std::string staged_status;
  std::string time;
  int64_t other_shop = 0;  // kOtherShop: the shop it is staged under
  kit::Window window;      // the list window that named it (platform findings)
  std::string listed_as;
};

struct DayFigures {
  std::string day;
  int on_platform = 0;
  int staged = 0;
  int missing = 0;
  int other_shop = 0;
  int not_on_platform = 0;
  int status_differs = 0;
  bool operator==(const DayFigures&) const = default;
};

struct ShopResult {
  int64_t shop_no = 0;
  std::string shop_name;
  std::string platform;
  Kind kind = Kind::kOrders;
  bool complete = true;  // every list page came and every look-up ran
  std::string note;      // why not, or why the shop was left out
  int requests = 0;
  std::vector<DayFigures> days;
  std::vector<Finding> findings;
  int Missing() const;  // missing and staged under another shop
};

// Compares a platform's list with the staged rows; the days of the period, in order, each with
// its figures (days without any record are left out). `statuses` are the words the list asked
// for; a staged row of the period counts as not on the platform only when its status is one of
// them (every status when they are empty or hold an empty word).
void Compare(const std::vector<Listed>& listed, const std::vector<StagedRow>& by_number,
             const std::vector<StagedRow>& in_period, int64_t shop_no, bool same_status,
             const std::vector<std::string>& statuses, ShopResult& out);

// "yyyy-MM-dd" of a time text.
std::string DayOf(std::string_view time);

struct Request {
  Kind kind = Kind::kOrders;
  kit::Window period;
  std::vector<std::string> statuses;  // empty: each lister's own
};

// Reconciles the context's shop (already set on it); the page counter is back at 1 after.
ShopResult ReconcileShop(DownloadContext& ctx, const Request& request);

// Runs the download routine over the windows that hold the shop's missing records, one call per
// window and status word. The number of calls.
int FetchMissing(DownloadContext& ctx, const RoutineTable& routines, const ShopResult& result,
                 const Request& request);

// Every shop of `shops` (only `only_shop` when given) that has a lister of the kind and a
// usable token, in order; shops left out come back with a note and complete = false.
std::vector<ShopResult> ReconcileShops(DownloadContext& ctx, db::ShopRegistry& registry,
                                       const db::ResultSet& shops, const Request& request,
                                       std::optional<int64_t> only_shop = std::nullopt,
                                       const RoutineTable* fetch_with = nullptr);

// The table of a shop's days and its findings, as the command prints it.
std::string ResultText(const ShopResult& result);
// The same as JSON (one object per shop).
std::string ResultsJson(const std::vector<ShopResult>& results);
// One line for the log panes: the shop, the period and its figures.
std::string SummaryLine(const ShopResult& result, const kit::Window& period);

}  // namespace ob::reconcile
