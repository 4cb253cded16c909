/*
 * Lists what a platform holds for one shop, looks the same numbers up in the staging table and
 * reports where the two disagree. ReconcileShops walks the shop rows, sets each usable shop on the
 * context and calls ReconcileShop, which feeds ListPlatform's records and two staging reads into
 * Compare. A finding on a listed record keeps its list window and status word; FetchMissing turns
 * these into download calls, after which the shop is reconciled again. SummaryLine, ResultText and
 * ResultsJson only format a ShopResult.
 */
#include "reconcile/reconcile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "core/text.h"
#include "download/activity_log.h"

namespace ob::reconcile {

namespace {

// Numbers per look-up: the statement stays short on every server.
constexpr size_t kNumbersPerLookup = 200;

// Cuts to the 19 characters of "yyyy-MM-dd HH:mm:ss": "2024-03-05 10:20:30.123" becomes
// "2024-03-05 10:20:30". Shorter text is kept as it is.
std::string TimeText(const db::Value& v) {
  std::string t = v.AsText();
  // A server may add fractions of a second; the day and the second are what count.
  return t.size() > 19 ? t.substr(0, 19) : t;
}

// Expects the four columns in SelectList's order, since they are read by position. A query that
// throws and one that gives no result set both come back as nullopt, so callers can tell a failed
// read from an empty one.
std::optional<std::vector<StagedRow>> ReadRows(db::Database& db, const std::string& sql) {
  std::optional<db::ResultSet> rs;
  try {
    rs = db.OpenQuery(sql);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!rs) return std::nullopt;
  std::vector<StagedRow> rows;
  rows.reserve(rs->rows.size());
  for (const auto& row : rs->rows) {
    StagedRow r;
    r.number = Trim(row.at(0).AsText());
    r.status = Trim(row.at(1).AsText());
    r.time = TimeText(row.at(2));
    r.shop_no = row.at(3).AsInteger();
    rows.push_back(std::move(r));
  }
  return rows;
}

// Ends in "WHERE ", so each caller must append a condition. NOLOCK reads without waiting for
// writers and may therefore see rows that are not committed yet.
std::string SelectList(const StagedTable& t) {
  return std::string("SELECT ") + t.key + ", " + t.status + ", " + t.time + ", " + t.shop +
         " FROM " + t.table + " WITH(NOLOCK) WHERE ";
}

// An empty list, or an empty word reached before a match, accepts every status.
bool StatusAsked(const std::vector<std::string>& statuses, const std::string& status) {
  if (statuses.empty()) return true;
  for (const std::string& s : statuses) {
    if (s.empty()) return true;
    // A list may ask for several states at once ("A,B").
    size_t at = 0;
    // With "A,B" the pieces are "A" (0 to 1) and "B" (2 to 3); then at becomes 4, past the size of
    // 3, and the loop ends. Setting comma to the size lets the last piece be read without a comma
    // after it.
    while (at <= s.size()) {
      size_t comma = s.find(',', at);
      if (comma == std::string::npos) comma = s.size();
      if (Trim(s.substr(at, comma - at)) == status) return true;
      at = comma + 1;
    }
  }
  return false;
}

// Creates the day at zero on first use. The reference stays valid while other days are added,
// because map nodes do not move.
DayFigures& Day(std::map<std::string, DayFigures>& days, const std::string& day) {
  DayFigures& d = days[day];
  d.day = day;
  return d;
}

}  // namespace

const char* KindWord(Kind kind) { return kind == Kind::kOrders ? "orders" : "refunds"; }

const char* FindingWord(FindingKind kind) {
  switch (kind) {
    case FindingKind::kMissing:
      return "missing";
    case FindingKind::kOtherShop:
      return "other-shop";
    case FindingKind::kNotOnPlatform:
      return "not-on-platform";
    case FindingKind::kStatusDiffers:
      return "status-differs";
  }
  return "";
}

int ShopResult::Missing() const {
  int n = 0;
  for (const auto& f : findings) {
    n += f.kind == FindingKind::kMissing || f.kind == FindingKind::kOtherShop ? 1 : 0;
  }
  return n;
}

// Text shorter than ten characters comes back whole, so a record without a time is counted under
// an empty day.
std::string DayOf(std::string_view time) { return std::string(time.substr(0, 10)); }

PlatformList ListPlatform(DownloadContext& ctx, const Lister& lister, const kit::Window& period,
                          const std::vector<std::string>& statuses) {
  PlatformList out;
  const std::vector<std::string>& asked = statuses.empty() ? lister.statuses : statuses;
  // Shared by all statuses and slices: a number listed under two statuses stays with the first,
  // which also fixes the window and word a later download uses.
  std::set<std::string> seen;
  // The context's page size belongs to the caller, so it is put back once the lists are read.
  const int saved_size = ctx.page.size();
  ctx.page.set_size(lister.page_size);
  for (const std::string& status : asked) {
    for (const kit::Window& slice : kit::Slices(period, lister.window_minutes)) {
      // Each slice is a list of its own and has to start from the first page.
      ctx.page.Reset();
      std::vector<Listed> page;
      kit::PageThrough(ctx.page, ctx.waiter, lister.page_wait, [&]() -> std::optional<int64_t> {
        page.clear();
        ++out.requests;
        auto total = lister.page(ctx, status, slice, page);
        if (!total) {
          // One failed page marks the whole list incomplete, yet the remaining slices and statuses
          // are still asked and their records kept.
          out.complete = false;
          return std::nullopt;
        }
        for (Listed& r : page) {
          // Slices share their end points, so a record changed at one is listed twice.
          if (r.number.empty() || !seen.insert(r.number).second) continue;
          r.listed_as = status;
          r.window = slice;
          out.records.push_back(std::move(r));
        }
        // The platform's own total goes back to the paging, not the number kept, so dropped
        // duplicates do not change the count it works with.
        return total;
      });
    }
  }
  ctx.page.Reset();
  ctx.page.set_size(saved_size);
  return out;
}

// Asks in groups: 450 numbers take three statements of 200, 200 and 50. No numbers means no
// statement and an empty result. One failed group discards the rest, because a partial answer
// would make staged records look missing.
std::optional<std::vector<StagedRow>> StagedByNumber(db::Database& db, const StagedTable& table,
                                                     const std::vector<std::string>& numbers) {
  std::vector<StagedRow> all;
  for (size_t at = 0; at < numbers.size(); at += kNumbersPerLookup) {
    std::string in;
    for (size_t i = at; i < numbers.size() && i < at + kNumbersPerLookup; ++i) {
      in += (in.empty() ? "" : ",") + SqlLiteral(numbers[i]);
    }
    auto rows = ReadRows(db, SelectList(table) + table.key + " IN (" + in + ")");
    if (!rows) return std::nullopt;
    all.insert(all.end(), std::make_move_iterator(rows->begin()),
               std::make_move_iterator(rows->end()));
  }
  return all;
}

// Both ends of the period are included.
std::optional<std::vector<StagedRow>> StagedInPeriod(db::Database& db, const StagedTable& table,
                                                     int64_t shop_no, const kit::Window& period) {
  return ReadRows(db, SelectList(table) + table.shop + " =" + SqlLiteral(std::to_string(shop_no)) +
                          " AND " + table.time + " >=" + SqlLiteral(period.FromText()) + " AND " +
                          table.time + " <=" + SqlLiteral(period.ToText()));
}

// Appends to out without clearing it, so out must arrive without days or findings. For each day
// on_platform equals staged + missing + other_shop, and status_differs counts a part of staged: 10
// listed may split into 7, 2 and 1, with 3 of the 7 differing.
void Compare(const std::vector<Listed>& listed, const std::vector<StagedRow>& by_number,
             const std::vector<StagedRow>& in_period, int64_t shop_no, bool same_status,
             const std::vector<std::string>& statuses, ShopResult& out) {
  // Per number: the row of this shop when there is one, else the first of another shop.
  std::map<std::string, const StagedRow*> staged;
  // The map points into by_number, which must not change during the comparison. For shop 3, rows
  // of shops 7 and 3 under one number first store the row of 7, then replace it with that of 3; in
  // the reverse order the row of 3 stays.
  for (const StagedRow& r : by_number) {
    auto [it, added] = staged.emplace(r.number, &r);
    if (!added && it->second->shop_no != shop_no && r.shop_no == shop_no) it->second = &r;
  }
  std::map<std::string, DayFigures> days;
  std::set<std::string> on_platform;
  for (const Listed& l : listed) {
    on_platform.insert(l.number);
    const std::string day = DayOf(l.time);
    DayFigures& d = Day(days, day);
    ++d.on_platform;
    // Starts as missing, and the branches below change the kind once a staged row is found. The
    // window and status word are copied here because FetchMissing has only the findings to work
    // from.
    Finding f{FindingKind::kMissing, day, l.number, l.status, "", l.time, 0, l.window, l.listed_as};
    auto it = staged.find(l.number);
    if (it == staged.end()) {
      ++d.missing;
      out.findings.push_back(std::move(f));
      continue;
    }
    const StagedRow& row = *it->second;
    f.staged_status = row.status;
    if (row.shop_no != shop_no) {
      ++d.other_shop;
      f.kind = FindingKind::kOtherShop;
      f.other_shop = row.shop_no;
      out.findings.push_back(std::move(f));
      continue;
    }
    ++d.staged;
    if (same_status && row.status != l.status) {
      ++d.status_differs;
      f.kind = FindingKind::kStatusDiffers;
      out.findings.push_back(std::move(f));
    }
  }
  // Works on numbers alone, so a row listed under a different status is not reported here. If the
  // list was incomplete, rows from the pages that did not come land here too; the result's
  // complete flag is what tells them apart from a full comparison.
  for (const StagedRow& r : in_period) {
    if (r.shop_no != shop_no || on_platform.count(r.number) > 0) continue;
    // A row in a state nobody asked for could not have been listed, so its absence proves nothing.
    // When staged statuses use other words than the platform's, this test is impossible and every
    // unlisted row counts.
    if (same_status && !StatusAsked(statuses, r.status)) continue;
    const std::string day = DayOf(r.time);
    ++Day(days, day).not_on_platform;
    out.findings.push_back(
        Finding{FindingKind::kNotOnPlatform, day, r.number, "", r.status, r.time, 0, {}, ""});
  }
  // The map is keyed by "yyyy-MM-dd", so its text order is also date order.
  for (auto& [day, figures] : days) out.days.push_back(figures);
  std::stable_sort(out.findings.begin(), out.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     if (a.day != b.day) return a.day < b.day;
                     // Kinds sort by their position in FindingKind, so reordering that enum
                     // reorders the reports.
                     if (a.kind != b.kind) return a.kind < b.kind;
                     return a.number < b.number;
                   });
}

ShopResult ReconcileShop(DownloadContext& ctx, const Request& request) {
  ShopResult out;
  out.kind = request.kind;
  out.shop_name = ctx.shop().ShopName;
  out.platform = ctx.shop().ShopSource;
  const auto shop_no = db::ParseShopNo(ctx.shop().ShopNo);
  if (!shop_no) {
    out.complete = false;
    out.note = "店铺编码不是数字";
    return out;
  }
  out.shop_no = *shop_no;
  const Lister* lister = ListerFor(request.kind, db::ParsePlatformSource(ctx.shop().ShopSource));
  if (lister == nullptr) {
    out.complete = false;
    out.note = "该平台没有可对账的列表";
    return out;
  }
  const PlatformList list = ListPlatform(ctx, *lister, request.period, request.statuses);
  out.requests = list.requests;
  out.complete = list.complete;
  // The comparison still runs on an incomplete list, so the figures may be partial; ReconcileShops
  // downloads nothing for such a result.
  if (!list.complete) out.note = "平台列表未能完整获取";
  std::vector<std::string> numbers;
  numbers.reserve(list.records.size());
  for (const Listed& l : list.records) numbers.push_back(l.number);
  // The look-up by number finds rows under other shops or with times outside the period; the
  // look-up by period finds rows the platform did not list. Neither can replace the other.
  auto by_number = StagedByNumber(ctx.db, lister->staged, numbers);
  auto in_period = StagedInPeriod(ctx.db, lister->staged, *shop_no, request.period);
  if (!by_number || !in_period) {
    out.complete = false;
    out.note = "暂存表查询失败";
    return out;
  }
  // Must be the same choice ListPlatform makes, or rows would be judged by statuses that were not
  // listed.
  const std::vector<std::string>& statuses =
      request.statuses.empty() ? lister->statuses : request.statuses;
  Compare(list.records, *by_number, *in_period, *shop_no, lister->staged.same_status, statuses,
          out);
  return out;
}

int FetchMissing(DownloadContext& ctx, const RoutineTable& routines, const ShopResult& result,
                 const Request& request) {
  const Lister* lister = ListerFor(request.kind, db::ParsePlatformSource(ctx.shop().ShopSource));
  if (lister == nullptr) return 0;
  const Routine* routine = routines.Find(lister->routine);
  if (routine == nullptr || !routine->built()) {
    ctx.log.Progress(Stamped(ctx.clock, "：" + lister->routine + "尚未实现，不能补下载"));
    return 0;
  }
  // One call per list window and status word that named a missing record.
  std::set<std::tuple<std::string, std::string, std::string>> done;
  int calls = 0;
  for (const Finding& f : result.findings) {
    // Records staged under another shop are left alone, although ShopResult::Missing counts them.
    if (f.kind != FindingKind::kMissing) continue;
    // Five missing numbers from one window and status word cause a single call, as the routine
    // fetches by window and not by number.
    if (!done.insert({f.listed_as, f.window.FromText(), f.window.ToText()}).second) continue;
    RoutineRequest r;
    r.window = f.window;
    r.status = f.listed_as;
    ctx.log.Progress(Stamped(ctx.clock, "：补下载【" + ctx.shop().ShopName + "】" +
                                            f.window.FromText() + "至" + f.window.ToText()));
    // Both counters may stand at a later page after the previous routine, so each call starts them
    // afresh.
    ctx.page.Reset();
    ctx.refund_page.Reset();
    routine->run(ctx, r);
    ++calls;
  }
  ctx.page.Reset();
  ctx.refund_page.Reset();
  return calls;
}

std::vector<ShopResult> ReconcileShops(DownloadContext& ctx, db::ShopRegistry& registry,
                                       const db::ResultSet& shops, const Request& request,
                                       std::optional<int64_t> only_shop,
                                       const RoutineTable* fetch_with) {
  std::vector<ShopResult> out;
  for (size_t row = 0; row < shops.rows.size(); ++row) {
    const auto no = db::ParseShopNo(shops.Get(row, "ShopNo").AsText());
    // A shop number that does not parse is an empty optional, which differs from any number, so
    // such a row is skipped when one shop is asked for. Otherwise it goes on with number 0.
    if (only_shop && no != *only_shop) continue;
    ShopResult left_out;
    left_out.shop_no = no.value_or(0);
    left_out.shop_name = shops.Get(row, "ShopName").AsText();
    left_out.platform = shops.Get(row, "ShopSource").AsText();
    left_out.kind = request.kind;
    left_out.complete = false;
    if (ListerFor(request.kind, db::ParsePlatformSource(left_out.platform)) == nullptr) {
      // Shops without a lister are passed over silently in a full run; only a shop asked for by
      // number gets an explanation.
      if (only_shop) {
        left_out.note = "该平台没有可对账的列表";
        out.push_back(std::move(left_out));
      }
      continue;
    }
    if (!db::IsAuthorised(shops, row)) {
      left_out.note = "没有授权（SessionKey为空）";
      out.push_back(std::move(left_out));
      continue;
    }
    auto record = registry.Load(shops, row);
    if (!record) {
      left_out.note = "授权信息无法解密";
      out.push_back(std::move(left_out));
      continue;
    }
    ctx.SetShop(*record);
    // Keeps the counts of the previous shop out of this one.
    ctx.tally = {};
    ctx.log.Progress(Stamped(ctx.clock, "：正在对账【" + left_out.shop_name + "】" +
                                            request.period.FromText() + "至" +
                                            request.period.ToText()));
    ShopResult result = ReconcileShop(ctx, request);
    // Downloads only after a complete comparison.
    if (fetch_with != nullptr && result.complete &&
        std::any_of(result.findings.begin(), result.findings.end(),
                    [](const Finding& f) { return f.kind == FindingKind::kMissing; })) {
      FetchMissing(ctx, *fetch_with, result, request);
      // The second result replaces the first and shows what is still missing after the download,
      // so the first count is saved beforehand. Passes of 12 and 12 requests report 24; those made
      // by the download routine are not included.
      const int before = result.requests;
      result = ReconcileShop(ctx, request);
      result.requests += before;
    }
    ctx.log.Progress(Stamped(ctx.clock, SummaryLine(result, request.period)));
    out.push_back(std::move(result));
  }
  return out;
}

// Sums the days, so a result without days reads as zeros, and the closing note on incompleteness
// is what explains them.
std::string SummaryLine(const ShopResult& r, const kit::Window& period) {
  DayFigures t;
  for (const DayFigures& d : r.days) {
    t.on_platform += d.on_platform;
    t.staged += d.staged;
    t.missing += d.missing;
    t.other_shop += d.other_shop;
    t.not_on_platform += d.not_on_platform;
    t.status_differs += d.status_differs;
  }
  std::string line = "：对账【" + r.shop_name + "】" + period.FromText() + "至" + period.ToText() +
                     " 平台" + std::to_string(t.on_platform) + "条 已暂存" +
                     std::to_string(t.staged) + "条 缺失" + std::to_string(t.missing) + "条";
  if (t.other_shop > 0) line += " 在其他店铺" + std::to_string(t.other_shop) + "条";
  line += " 平台无" + std::to_string(t.not_on_platform) + "条 状态不同" +
          std::to_string(t.status_differs) + "条";
  if (!r.complete) line += "（不完整：" + r.note + "）";
  return line;
}

std::string ResultText(const ShopResult& r) {
  std::string out = "shop " + std::to_string(r.shop_no) + " " + r.shop_name + " (" + r.platform +
                    ") " + KindWord(r.kind);
  if (!r.complete) out += "  INCOMPLETE: " + r.note;
  out += "\n";
  // Holds only the fixed-width columns, 85 characters for the heading; names, numbers and notes of
  // any length are added to the string directly. The widths in both formats must stay equal for
  // the columns to line up.
  char line[200];
  std::snprintf(line, sizeof line, "  %-10s %11s %8s %8s %10s %15s %14s\n", "day", "on-platform",
                "staged", "missing", "other-shop", "not-on-platform", "status-differs");
  out += line;
  for (const DayFigures& d : r.days) {
    std::snprintf(line, sizeof line, "  %-10s %11d %8d %8d %10d %15d %14d\n", d.day.c_str(),
                  d.on_platform, d.staged, d.missing, d.other_shop, d.not_on_platform,
                  d.status_differs);
    out += line;
  }
  for (const Finding& f : r.findings) {
    out += "  " + std::string(FindingWord(f.kind)) + " " + f.day + " " + f.number;
    if (!f.platform_status.empty()) out += " platform=" + f.platform_status;
    if (!f.staged_status.empty()) out += " staged=" + f.staged_status;
    if (f.kind == FindingKind::kOtherShop) out += " shop=" + std::to_string(f.other_shop);
    out += "\n";
  }
  return out;
}

std::string ResultsJson(const std::vector<ShopResult>& results) {
  using J = nlohmann::ordered_json;
  // Made an array explicitly, so no shops gives [] and not null.
  J shops = J::array();
  for (const ShopResult& r : results) {
    J days = J::array();
    for (const DayFigures& d : r.days) {
      days.push_back({{"day", d.day},
                      {"on_platform", d.on_platform},
                      {"staged", d.staged},
                      {"missing", d.missing},
                      {"other_shop", d.other_shop},
                      {"not_on_platform", d.not_on_platform},
                      {"status_differs", d.status_differs}});
    }
    J findings = J::array();
    for (const Finding& f : r.findings) {
      J j = {{"kind", FindingWord(f.kind)},
             {"day", f.day},
             {"number", f.number},
             {"platform_status", f.platform_status},
             {"staged_status", f.staged_status},
             {"time", f.time}};
      // The key is present for this kind only; readers must not expect it elsewhere.
      if (f.kind == FindingKind::kOtherShop) j["other_shop"] = f.other_shop;
      findings.push_back(std::move(j));
    }
    shops.push_back({{"shop", r.shop_no},
                     {"name", r.shop_name},
                     {"platform", r.platform},
                     {"kind", KindWord(r.kind)},
                     {"complete", r.complete},
                     {"note", r.note},
                     {"requests", r.requests},
                     {"days", days},
                     {"findings", findings}});
  }
  // Writes one compact line. Bytes that are not valid UTF-8, which would make dump throw by
  // default, are replaced, so one bad name or note does not lose the whole report.
  return J{{"shops", shops}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ob::reconcile
