// Cost of one Taobao order-page request: system items, sort, MD5 signature, encoding, and the
// relay envelope (Base64, AES-256, scrambled session key from the system's random source).
#include <benchmark/benchmark.h>

#include "api/envelope.h"
#include "api/requests.h"
#include "core/time.h"

namespace {

// Times request building at two depths over one fixed order-page parameter list.
// BM_BuildTaobaoRequest goes from the list to the finished relay URL in each iteration, while
// BM_WrapEnvelopeOfQuery prepares the query once and times only the envelope put around it.
// Neither is given an HTTP client, so the relay address is only text here.
ob::api::ParamList OrderPageParams() {
  return {"method=taobao.trades.sold.increment.get",
          "fields=tid,title,total_fee,status,seller_nick,seller_flag,receiver_zip,receiver_phone,"
          "type,receiver_state,receiver_name,receiver_mobile,receiver_district,receiver_city,"
          "receiver_town,receiver_address,post_fee,payment,pay_time,modified,is_force_wlb,"
          "is_brand_sale,discount_fee,created,buyer_nick,alipay_no,alipay_id,alipay_id,"
          "credit_card_fee,adjust_fee,orders",
          "start_modified=2024-01-04 17:03:09",
          "end_modified=2024-01-05 17:03:09",
          "status=WAIT_SELLER_SEND_GOODS",
          "page_no=1",
          "page_size=40"};
}

void BM_BuildTaobaoRequest(benchmark::State& state) {
  ob::SystemClock clock;
  ob::api::RequestEnv env{clock, "Rk9#xQ2!mZ7$"};
  // Built before the loop, so that assembling the list is not counted in the iterations.
  ob::api::ParamList params = OrderPageParams();
  for (auto _ : state) {
    std::string url = ob::api::BuildTaobaoRequest(
        params, "12345678", "0123456789abcdef0123456789abcdef",
        "6100a1b2c3d4e5f60718293a4b5c6d7e8f90", "http://relay.example/api", env);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_BuildTaobaoRequest);

void BM_WrapEnvelopeOfQuery(benchmark::State& state) {
  ob::SystemClock clock;
  ob::api::RequestEnv env{clock, "Rk9#xQ2!mZ7$"};
  // Prepared once outside the timed loop, which leaves WrapEnvelope alone to be measured.
  std::string query =
      ob::api::PrepareTaobaoRequest(OrderPageParams(), "12345678", "secret", "session", "u", env)
          .query;
  // The size of the text going into WrapEnvelope, not of the envelope that comes out.
  state.counters["query_bytes"] = static_cast<double>(query.size());
  for (auto _ : state) {
    std::string e = ob::api::WrapEnvelope(query, env.relay_key);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_WrapEnvelopeOfQuery);

}  // namespace

BENCHMARK_MAIN();
