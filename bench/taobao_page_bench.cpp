// One page of the Taobao order download on the embedded database: a 50-trade answer in hand
// (its full records and decryption answers too), through the look-ups, the statements, the
// full-info refresh and decryption, to the committed batch. The network is not part of it:
// the answers come from memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/http_client.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/activity_log.h"
#include "download/download_context.h"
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

void BM_TaobaoPageToCommittedBatch(benchmark::State& state) {
  const std::string path = "/tmp/ob-page-bench-" + std::to_string(getpid()) + ".db";
  std::remove(path.c_str());
  {
    auto conn = ob::db::OpenConnection("sqlite:" + path);
    ob::db::ApplyEmbeddedSchema(*conn);
  }
  ob::db::PoolOptions options;
  options.start_cleanup_thread = false;
  ob::db::TConnectionPools pool(options);
  pool.SetConnectionString("sqlite:" + path);
  ob::db::PooledDatabase db(pool);

  const PageAnswers answers = MakeAnswers();
  PageRelay relay(answers);
  NullLog log;
  ob::RecordingWaiter waiter;
  ob::SystemClock clock;
  ob::DownloadContext ctx(db, relay, log, waiter, clock, "RelayKey-bench");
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

  for (auto _ : state) {
    state.PauseTiming();
    db.ExecBatch("DELETE FROM sTaoBao_Trades\rDELETE FROM sTaoBao_Order");
    relay.Reset();
    state.ResumeTiming();
    ob::taobao::DownloadTaobaoTrades(ctx, "WAIT_SELLER_SEND_GOODS", {2026, 3, 4, 12, 0, 0},
                                     {2026, 3, 5, 12, 0, 0});
  }
  auto rows = db.QueryValue("SELECT COUNT(*) FROM sTaoBao_Trades");
  if (rows.IsNull() || rows.value().AsInteger() != kTrades) state.SkipWithError("page not staged");
  state.counters["trades"] = kTrades;
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
}
BENCHMARK(BM_TaobaoPageToCommittedBatch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->MinWarmUpTime(0.2);

}  // namespace

BENCHMARK_MAIN();
