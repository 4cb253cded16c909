// One page of the Taobao order download on the embedded database: a 50-trade answer in hand
// (its full records and decryption answers too), through the look-ups, the statements, the
// full-info refresh and decryption, to the committed batch. The network is not part of it:
// the answers come from memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/decrypt.h"
#include "api/envelope.h"
#include "api/http_client.h"
#include "api/json_read.h"
#include "api/requests.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "db/sqlite_backend.h"
#include "db/tsql.h"
#include "db/tsql_adapter.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "taobao/full_info.h"
#include "taobao/trades_download.h"
#include "tests/taobao/sim_world.h"

namespace {

using ob::taobao::testing::SimTid;
using ob::taobao::testing::SimTrade;
using Json = ob::taobao::testing::SimWorldJson;

constexpr int kTrades = 50;

std::string Cipher(const std::string& plain) { return "~" + ob::api::Base64Encode(plain) + "~1~~"; }

// The answers the relay would give for one page, already Base64-encoded: the list, then per
// trade its full record and its decryption.
struct PageAnswers {
  std::string list;
  std::vector<std::string> full;
  std::vector<std::string> decrypted;
};

PageAnswers MakeAnswers() {
  PageAnswers a;
  Json trades = Json::array();
  for (int i = 0; i < kTrades; ++i) {
    Json rec = SimTrade(i);
    Json t = rec["fields"];
    for (auto& [k, v] : rec["secret"].items()) t[k] = Cipher(v.get<std::string>());
    Json full = t;
    t.erase("buyer_message");
    t.erase("seller_memo");
    t["orders"] = {{"order", rec["items"]}};
    trades.push_back(t);
    a.full.push_back(
        ob::api::Base64Encode(Json({{"trade_fullinfo_get_response", {{"trade", full}}}}).dump()));
    Json plain = rec["secret"];
    plain["tid"] = std::to_string(SimTid(i));
    a.decrypted.push_back(ob::api::Base64Encode(Json::array({plain}).dump()));
  }
  a.list =
      ob::api::Base64Encode(Json({{"trades_sold_increment_get_response",
                                   {{"total_results", kTrades}, {"trades", {{"trade", trades}}}}}})
                                .dump());
  return a;
}

// Serves the answers in the order the download asks for them.
class PageRelay final : public ob::api::HttpClient {
 public:
  explicit PageRelay(const PageAnswers& a) : a_(a) {}
  void Reset() { list_ = true, full_ = dec_ = 0; }
  std::string FetchUrl(std::string_view url) override {
    if (list_) {
      list_ = false;
      return a_.list;
    }
    if (url.find("state=taobaodec") != std::string_view::npos)
      return dec_ < a_.decrypted.size() ? a_.decrypted[dec_++] : "";
    return full_ < a_.full.size() ? a_.full[full_++] : "";
  }
  std::string PostJson(const ob::api::JsonPostRequest&) override { return {}; }

 private:
  const PageAnswers& a_;
  bool list_ = true;
  size_t full_ = 0, dec_ = 0;
};

class NullLog final : public ob::ActivityLog {
 public:
  size_t ProgressLineCount() const override { return 0; }
  void ClearProgress() override {}

 protected:
  void Emit(Pane, const std::string&) override {}
};

// Keeps the texts the download hands to the database, in order, for the floor to run again.
class RecordingDb final : public ob::db::Database {
 public:
  explicit RecordingDb(ob::db::Database& inner) : inner_(inner) {}
  std::string ExecBatch(const std::string& text) override {
    if (recording) ops.push_back({true, text});
    return inner_.ExecBatch(text);
  }
  ob::db::QueryResult QueryValue(const std::string& text) override {
    if (recording) ops.push_back({false, text});
    return inner_.QueryValue(text);
  }
  std::optional<ob::db::ResultSet> OpenQuery(const std::string& text) override {
    return inner_.OpenQuery(text);
  }
  struct Op {
    bool batch;
    std::string text;
  };
  bool recording = false;
  std::vector<Op> ops;

 private:
  ob::db::Database& inner_;
};

// Every page benchmark: milliseconds, 15 repetitions, the aggregates only.
void PageRuns(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true)->MinWarmUpTime(0.2);
}

const char* const kTradeReset = "DELETE FROM sTaoBao_Trades\rDELETE FROM sTaoBao_Order";
// Staged trades whose receiver is blank again: the lookups find them, the refresh rewrites them
// and the receiver correction has rows of the ERP to fill in.
const char* const kRefreshReset =
    "UPDATE sTaoBao_Trades SET receiver_state = '', receiver_name = ''\r"
    "UPDATE dTaoBaoPdtOdr SET receiver_state = '', receiver_name = ''";

// One page's world: the embedded file, the answers, the relay and the download's context.
struct PageWorld {
  explicit PageWorld(ob::ActivityLog* log_override = nullptr)
      : path("/tmp/ob-page-bench-" + std::to_string(getpid()) + ".db"),
        pool([] {
          ob::db::PoolOptions o;
          o.start_cleanup_thread = false;
          return o;
        }()),
        pooled(pool),
        db(pooled),
        answers(MakeAnswers()),
        relay(answers),
        ctx(db, relay, log_override != nullptr ? *log_override : null_log, waiter, clock,
            "RelayKey-bench") {
    Remove();
    {
      auto conn = ob::db::OpenConnection("sqlite:" + path);
      ob::db::ApplyEmbeddedSchema(*conn);
    }
    pool.SetConnectionString("sqlite:" + path);
    ob::db::ShopRecord shop;
    shop.AppKey = "21234567";
    shop.AppSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";
    shop.SessionKey = "6102a3b4c5d6e7f8091a2b3c4d5e6f70812";
    shop.SessionUrl = "http://127.0.0.1:9/relay";
    shop.ShopNo = "101";
    ctx.SetShop(shop);
    ob::DownloadOptions o;
    o.page_size = kTrades;
    ctx.ApplyOptions(o);
  }
  ~PageWorld() { Remove(); }
  void Remove() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
  void Download() {
    relay.Reset();
    ob::taobao::DownloadTaobaoTrades(ctx, "WAIT_SELLER_SEND_GOODS", {2026, 3, 4, 12, 0, 0},
                                     {2026, 3, 5, 12, 0, 0});
  }
  // The page staged once, and one ERP order row per trade for the receiver correction.
  void StageForRefresh() {
    pooled.ExecBatch(kTradeReset);
    Download();
    std::string rows;
    for (int i = 0; i < kTrades; ++i) {
      rows += "\rINSERT INTO dTaoBaoPdtOdr (tid) VALUES ('" + std::to_string(SimTid(i)) + "')";
    }
    pooled.ExecBatch(rows);
  }
  bool Corrected() {
    auto rows = pooled.QueryValue(
        "SELECT COUNT(*) FROM dTaoBaoPdtOdr WHERE receiver_state <> '' AND receiver_name <> ''");
    return !rows.IsNull() && rows.value().AsInteger() == kTrades;
  }
  bool Staged() {
    auto rows = pooled.QueryValue("SELECT COUNT(*) FROM sTaoBao_Trades");
    return !rows.IsNull() && rows.value().AsInteger() == kTrades;
  }

  std::string path;
  ob::db::TConnectionPools pool;
  ob::db::PooledDatabase pooled;
  RecordingDb db;
  PageAnswers answers;
  PageRelay relay;
  NullLog null_log;
  ob::RecordingWaiter waiter;
  ob::SystemClock clock;
  ob::DownloadContext ctx;
};

// The product's download of the page, the reset before each run left out of the time.
void RunPage(benchmark::State& state, PageWorld& w, const char* reset) {
  for (auto _ : state) {
    state.PauseTiming();
    w.pooled.ExecBatch(reset);
    state.ResumeTiming();
    w.Download();
  }
  state.counters["trades"] = kTrades;
}

// A page's measure on the new-trade page, or on the refresh page (every trade staged already,
// its receiver blank), each with its reset and the check that the page did its work.
using PageMeasure = void (*)(benchmark::State&, PageWorld&, const char* reset);
void OnNewTrades(benchmark::State& state, PageMeasure measure) {
  PageWorld w;
  measure(state, w, kTradeReset);
  if (!w.Staged()) state.SkipWithError("page not staged");
}
void OnRefresh(benchmark::State& state, PageMeasure measure) {
  PageWorld w;
  w.StageForRefresh();
  measure(state, w, kRefreshReset);
  if (!w.Corrected()) state.SkipWithError("receivers not corrected");
}

// range(0): 0 with the log dropped, 1 with the service's file log (written, not echoed), so
// the difference is what logging costs a page.
void BM_TaobaoPageToCommittedBatch(benchmark::State& state) {
  const std::string log_dir = "/tmp/ob-page-bench-log-" + std::to_string(getpid());
  ob::SystemClock log_clock;
  std::unique_ptr<ob::FileActivityLog> file_log;
  if (state.range(0) == 1) {
    file_log = std::make_unique<ob::FileActivityLog>(log_dir, log_clock, false);
  }
  PageWorld w(file_log.get());
  RunPage(state, w, kTradeReset);
  if (!w.Staged()) state.SkipWithError("page not staged");
  file_log.reset();
  std::filesystem::remove_all(log_dir);
}
BENCHMARK(BM_TaobaoPageToCommittedBatch)->ArgName("file_log")->Arg(0)->Arg(1)->Apply(PageRuns);

// The same page when every trade is staged already but its receiver is blank: look-ups, the
// refresh and full-info updates and the receiver correction, the statements the adapter
// rewrites.
void BM_TaobaoPageRefresh(benchmark::State& state) { OnRefresh(state, RunPage); }
BENCHMARK(BM_TaobaoPageRefresh)->Apply(PageRuns);

// The physical floor of a page: the same signed requests and envelopes built, each answer
// decoded and parsed once, and the same statements run on the same file and rules as
// statements prepared once and bound, in one transaction per batch.
class Floor {
 public:
  // Records one download of the page through the product to learn its statements.
  Floor(PageWorld& w, const char* reset) : w_(w), reset_(reset) {
    w.pooled.ExecBatch(reset);
    w.db.recording = true;
    w.Download();
    w.db.recording = false;
    conn_ = ob::db::OpenConnection("sqlite:" + w.path);
    sqlite_ = ob::db::SqliteHandle(*conn_);
    for (const auto& op : w.db.ops) {
      std::string inner;
      const bool framed = ob::db::StripBatchFrame(op.text, &inner);
      if (op.batch) steps_.push_back({nullptr, {}, true});
      for (const auto& piece : ob::db::SplitStatements(framed ? inner : op.text)) {
        ob::db::ParameterisedSql p;
        ob::db::AdaptedStatement a = ob::db::AdaptStatement(piece, &p);
        if (a.kind != ob::db::AdaptedStatement::Kind::kSql) continue;
        const std::string& text = p.usable ? p.shape : a.sql;
        sqlite3_stmt*& st = prepared_[text];
        if (st == nullptr) sqlite3_prepare_v3(sqlite_, text.c_str(), -1, 1, &st, nullptr);
        Step s{st, {}, false};
        if (p.usable) {
          for (const auto& v : p.values) {
            s.values.push_back({v.text, std::string(p.TextOf(v)), v.number});
          }
        }
        steps_.push_back(std::move(s));
      }
      if (op.batch) steps_.push_back({nullptr, {}, false});
    }
  }
  ~Floor() {
    for (auto& [text, st] : prepared_) sqlite3_finalize(st);
  }
  void Reset() { w_.pooled.ExecBatch(reset_); }

  // One page; false when a statement failed.
  bool Run() {
    const auto& a = w_.answers;
    ob::DownloadContext& ctx = w_.ctx;
    size_t bytes = 0;
    ob::api::ParamList list{"start_modified=2026-03-04 12:00:00",
                            "end_modified=2026-03-05 12:00:00",
                            "status=WAIT_SELLER_SEND_GOODS",
                            "page_no=1",
                            "page_size=" + std::to_string(kTrades),
                            "method=taobao.trades.sold.increment.get",
                            std::string("fields=") + ob::taobao::kIncrementFields};
    bytes += ob::api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env()).size();
    auto page = ob::api::ParseJson(ob::api::Base64Decode(a.list));
    for (size_t i = 0; i < a.full.size(); ++i) {
      const std::string tid = std::to_string(SimTid(static_cast<int>(i)));
      ob::api::ParamList one{"tid=" + tid, "method=taobao.trade.fullinfo.get",
                             std::string("fields=") + ob::taobao::kFullInfoFields};
      bytes += ob::api::BuildTaobaoRequest(one, ctx.auth(), ctx.request_env()).size();
      auto full = ob::api::ParseJson(ob::api::Base64Decode(a.full[i]));
      const auto& t = (*full)["trade_fullinfo_get_response"]["trade"];
      auto text = [&](const char* m) { return ob::api::ReadJsonText(t, m); };
      bytes += ob::api::BuildTaobaoCryptRequest(
                   tid, text("receiver_name"), text("buyer_nick"), text("receiver_mobile"),
                   text("receiver_phone"), text("receiver_address"), text("buyer_alipay_no"),
                   ctx.auth().session_key, ctx.auth().session_url, ctx.request_env())
                   .size();
      auto plain = ob::api::ParseJson(ob::api::Base64Decode(a.decrypted[i]));
      bytes += plain->size();
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(page);
    for (const Step& s : steps_) {
      if (s.st == nullptr) {
        if (sqlite3_exec(sqlite_, s.begin ? "BEGIN IMMEDIATE" : "COMMIT", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
          return false;
        }
        continue;
      }
      for (size_t k = 0; k < s.values.size(); ++k) {
        const Value& v = s.values[k];
        if (v.text) {
          sqlite3_bind_text(s.st, static_cast<int>(k) + 1, v.bytes.data(),
                            static_cast<int>(v.bytes.size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_int64(s.st, static_cast<int>(k) + 1, v.number);
        }
      }
      int rc;
      while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s.st); ++c) {
          benchmark::DoNotOptimize(sqlite3_column_text(s.st, c));
        }
      }
      sqlite3_reset(s.st);
      if (rc != SQLITE_DONE) return false;
    }
    return true;
  }

 private:
  struct Value {
    bool text;
    std::string bytes;
    int64_t number;
  };
  struct Step {
    sqlite3_stmt* st;  // null: BEGIN (begin) or COMMIT
    std::vector<Value> values;
    bool begin;
  };
  PageWorld& w_;
  const char* reset_;
  std::unique_ptr<ob::db::Connection> conn_;
  sqlite3* sqlite_ = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared_;
  std::vector<Step> steps_;
};

void RunFloor(benchmark::State& state, PageWorld& w, const char* reset) {
  Floor floor(w, reset);
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    floor.Reset();
    state.ResumeTiming();
    ok = floor.Run() && ok;
  }
  if (!ok) state.SkipWithError("a statement of the floor failed");
  state.counters["trades"] = kTrades;
}

void BM_TaobaoPageFloor(benchmark::State& state) { OnNewTrades(state, RunFloor); }
BENCHMARK(BM_TaobaoPageFloor)->Apply(PageRuns);

void BM_TaobaoPageRefreshFloor(benchmark::State& state) { OnRefresh(state, RunFloor); }
BENCHMARK(BM_TaobaoPageRefreshFloor)->Apply(PageRuns);

// What the embedded database's reading of T-SQL costs a page: the page's statements, split
// from their batches, adapted and put in their parameter form, as the backend does for each.
void BM_TaobaoPageAdapterOnly(benchmark::State& state) {
  PageWorld w;
  w.db.recording = true;
  w.Download();
  std::vector<std::string> pieces;
  for (const auto& op : w.db.ops) {
    std::string inner;
    const bool framed = ob::db::StripBatchFrame(op.text, &inner);
    for (auto& piece : ob::db::SplitStatements(framed ? inner : op.text)) {
      pieces.push_back(std::move(piece));
    }
  }
  ob::db::ParameterisedSql p;
  size_t usable = 0;
  for (auto _ : state) {
    usable = 0;
    for (const auto& piece : pieces) {
      benchmark::DoNotOptimize(ob::db::AdaptStatement(piece, &p));
      usable += p.usable ? 1 : 0;
    }
  }
  state.counters["statements"] = static_cast<double>(pieces.size());
  state.counters["bound"] = static_cast<double>(usable);
}
BENCHMARK(BM_TaobaoPageAdapterOnly)->Unit(benchmark::kMicrosecond);

// The page and its floor taken in turns, so that both see the same machine: this one's speed
// drifts by tens of percent within a minute, which separate runs of the two turn into noise in
// their ratio. Each turn times both, in alternating order.
void RunSideBySide(benchmark::State& state, PageWorld& w, const char* reset) {
  Floor floor(w, reset);
  using Clock = std::chrono::steady_clock;
  Clock::duration product{}, physical{};
  bool ok = true;
  int64_t turn = 0;
  auto page = [&] {
    w.pooled.ExecBatch(reset);
    const auto start = Clock::now();
    w.Download();
    product += Clock::now() - start;
  };
  auto bare = [&] {
    floor.Reset();
    const auto start = Clock::now();
    ok = floor.Run() && ok;
    physical += Clock::now() - start;
  };
  for (auto _ : state) {
    if (turn++ % 2 == 0) {
      page();
      bare();
    } else {
      bare();
      page();
    }
  }
  if (!ok) state.SkipWithError("a statement of the floor failed");
  const double n = static_cast<double>(state.iterations());
  const double product_ms = std::chrono::duration<double, std::milli>(product).count() / n;
  const double floor_ms = std::chrono::duration<double, std::milli>(physical).count() / n;
  state.counters["product_ms"] = product_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["over_floor"] = product_ms / floor_ms;
}

void BM_TaobaoPageSideBySide(benchmark::State& state) { OnNewTrades(state, RunSideBySide); }
BENCHMARK(BM_TaobaoPageSideBySide)->Apply(PageRuns);

void BM_TaobaoPageRefreshSideBySide(benchmark::State& state) { OnRefresh(state, RunSideBySide); }
BENCHMARK(BM_TaobaoPageRefreshSideBySide)->Apply(PageRuns);

}  // namespace

BENCHMARK_MAIN();
