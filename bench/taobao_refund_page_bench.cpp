// One page of 50 Taobao refunds on the embedded database, from the answer in hand to the
// committed batch: the joined look-ups, the statements and the commit. "Stored" refreshes
// refunds staged before, with their open ERP refund orders (header and detail) updated too;
// "New" stages them, each with its nick deciphered. No notice qualifies (no sTaoBao_AG row).
// The network is not part of it: the answers come from memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/http_client.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "refunds/taobao_refunds.h"

namespace {

using Json = nlohmann::json;
constexpr int kRefunds = 50;

std::string RefundId(int i) { return std::to_string(150000000000000000ULL + i); }

Json RefundAt(int i, int version) {
  return {{"refund_id", RefundId(i)},
          {"tid", std::to_string(4101000000000000000ULL + i * 100ULL)},
          {"oid", std::to_string(4101000000000000001ULL + i * 100ULL)},
          {"title", "保温杯 \"304\" O'Neil's 500ml"},
          {"buyer_nick", "~" + ob::api::Base64Encode("买家" + std::to_string(i)) + "~1~~"},
          {"seller_nick", "天猫旗舰店"},
          {"total_fee", "90.00"},
          {"status", "WAIT_SELLER_AGREE"},
          {"created", "2026-03-05 10:00:00"},
          {"refund_fee", "80.00"},
          {"good_status", "BUYER_NOT_RECEIVED"},
          {"payment", "90.00"},
          {"reason", "拍错了"},
          {"desc", "不想要了"},
          {"has_good_return", false},
          {"modified", "2026-03-05 11:00:00"},
          {"order_status", "WAIT_SELLER_SEND_GOODS"},
          {"cs_status", 1},
          {"advance_status", 0},
          {"refund_version", 1741140000000LL + version},
          {"sku", "颜色:红"},
          {"outer_id", "S1"}};
}

class PageRelay final : public ob::api::HttpClient {
 public:
  explicit PageRelay(int version) {
    Json list = Json::array();
    for (int i = 0; i < kRefunds; ++i) {
      list.push_back(RefundAt(i, version));
      decrypted_.push_back(
          ob::api::Base64Encode(Json::array({{{"tid", RefundId(i)},
                                              {"receiver_name", ""},
                                              {"buyer_nick", "买家" + std::to_string(i)},
                                              {"receiver_mobile", ""},
                                              {"receiver_phone", ""},
                                              {"receiver_address", ""},
                                              {"buyer_alipay_no", ""}}})
                                    .dump()));
    }
    list_ = ob::api::Base64Encode(
        Json({{"refunds_receive_get_response",
               {{"total_results", kRefunds}, {"refunds", {{"refund", list}}}}}})
            .dump());
  }
  void Reset() { dec_ = 0; }
  std::string FetchUrl(std::string_view url) override {
    if (url.find("state=taobaodec") != std::string_view::npos)
      return dec_ < decrypted_.size() ? decrypted_[dec_++] : "";
    return list_;
  }
  std::string PostJson(const ob::api::JsonPostRequest&) override { return {}; }

 private:
  std::string list_;
  std::vector<std::string> decrypted_;
  size_t dec_ = 0;
};

class NullLog final : public ob::ActivityLog {
 public:
  size_t ProgressLineCount() const override { return 0; }
  void ClearProgress() override {}

 protected:
  void Emit(Pane, const std::string&) override {}
};

struct Bench {
  explicit Bench(int version) : relay(version) {
    std::remove(path.c_str());
    {
      auto conn = ob::db::OpenConnection("sqlite:" + path);
      ob::db::ApplyEmbeddedSchema(*conn);
    }
    options.start_cleanup_thread = false;
    pool = std::make_unique<ob::db::TConnectionPools>(options);
    pool->SetConnectionString("sqlite:" + path);
    db = std::make_unique<ob::db::PooledDatabase>(*pool);
    ctx = std::make_unique<ob::DownloadContext>(*db, relay, log, waiter, clock, "RelayKey-bench");
    ob::db::ShopRecord shop;
    shop.AppKey = "21234567";
    shop.AppSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";
    shop.SessionKey = "6102a3b4c5d6e7f8091a2b3c4d5e6f70812";
    shop.SessionUrl = "http://127.0.0.1:9/relay";
    shop.ShopNo = "101";
    ctx->SetShop(shop);
    ctx->refund_page.set_size(kRefunds);
  }
  ~Bench() {
    ctx.reset();
    db.reset();
    pool.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
  void Run() {
    relay.Reset();
    ob::refunds::RefundCall call;
    call.jj_refunds = true;
    ob::refunds::DownloadTaobaoRefunds(*ctx, call);
  }
  int64_t Count(const std::string& q) {
    auto r = db->QueryValue(q);
    return r.IsNull() ? -1 : r.value().AsInteger();
  }

  std::string path = "/tmp/ob-refund-bench-" + std::to_string(getpid()) + ".db";
  PageRelay relay;
  NullLog log;
  ob::RecordingWaiter waiter;
  ob::SystemClock clock;
  ob::db::PoolOptions options;
  std::unique_ptr<ob::db::TConnectionPools> pool;
  std::unique_ptr<ob::db::PooledDatabase> db;
  std::unique_ptr<ob::DownloadContext> ctx;
};

void BM_TaobaoRefundPageStored(benchmark::State& state) {
  Bench b(1);
  b.Run();  // staged once; every round refreshes them
  std::string erp;
  for (int i = 0; i < kRefunds; ++i) {
    erp += "INSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, IsChkIn, IsAccount) VALUES (" +
           std::to_string(i + 1) + ", '" + RefundId(i) +
           "', 0, 0)\rINSERT INTO dTaobaoRefundsOrderDtl(mRelCode, RefundId) VALUES (" +
           std::to_string(i + 1) + ", '" + RefundId(i) + "')\r";
  }
  if (!b.db->ExecBatch(erp).empty()) state.SkipWithError("ERP rows not written");
  for (auto _ : state) b.Run();
  if (b.Count("SELECT COUNT(*) FROM dTaobaoRefundsOrder WHERE Pdesc ='不想要了'") != kRefunds)
    state.SkipWithError("ERP rows not updated");
  state.counters["refunds"] = kRefunds;
}

void BM_TaobaoRefundPageNew(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) {
    state.PauseTiming();
    b.db->ExecBatch("DELETE FROM sTaoBao_RefundsOrder");
    state.ResumeTiming();
    b.Run();
  }
  if (b.Count("SELECT COUNT(*) FROM sTaoBao_RefundsOrder WHERE buyer_nick ='买家7'") != 1)
    state.SkipWithError("page not staged");
  state.counters["refunds"] = kRefunds;
}

BENCHMARK(BM_TaobaoRefundPageStored)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->MinWarmUpTime(0.2);
BENCHMARK(BM_TaobaoRefundPageNew)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->MinWarmUpTime(0.2);

}  // namespace

BENCHMARK_MAIN();
