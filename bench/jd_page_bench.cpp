// One JD page in-process: the consignee fields of 50 orders (name, address, mobile) decrypted
// by the key id each carries, across two key versions and two granted services; and the
// whole page from the relay's GBK answer in hand, through the look-ups, the decryption, the
// remark queries and the statements, to the committed batch on a fresh embedded file. The
// network is not part of it: the answers come from memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/http_client.h"
#include "api/jd_keys.h"
#include "core/text.h"
#include "db/database.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "platforms/jd_orders.h"
#include "tests/platforms/jd_fake.h"

namespace {

using Json = ob::api::Json;

constexpr int kOrders = 50;
const char* const kShopNo = "12";

std::vector<ob::test::JdTestKey> Keys() {
  return {ob::test::MakeJdKey("svc-own", 2, 0), ob::test::MakeJdKey("svc-own", 1, 1),
          ob::test::MakeJdKey("svc-bill", 1, 0)};
}

void FillStore(ob::api::JdKeyStore& store) {
  for (const auto& k : Keys()) {
    store.Add({kShopNo, k.service, "VID", "VKEY", k.Id(), std::to_string(k.status), k.KeyString(),
               std::to_string(k.version)});
  }
}

std::string OrderId(int i) { return "3000000" + std::to_string(1000 + i); }

// The three encrypted consignee fields of order i, as the rotation leaves them: the name under
// the current key, the address under the retired one, the mobile under the other service.
Json Consignee(int i) {
  const auto k = Keys();
  return {{"fullname", ob::test::JdTestEncrypt(k[0], "張三豐 O'Neil " + std::to_string(i))},
          {"fullAddress",
           ob::test::JdTestEncrypt(k[1], "浙江省杭州市西湖区文三路 \"478号\" 华星时代广场 A座 " +
                                             std::to_string(i) + "楼")},
          {"telephone", ""},
          {"mobile", ob::test::JdTestEncrypt(k[2], "139" + std::to_string(10000000 + i))},
          {"province", "浙江"},
          {"city", "杭州市"},
          {"county", "西湖区"}};
}

void BM_JdDecryptPageOfFiftyOrders(benchmark::State& state) {
  ob::api::JdKeyStore store;
  FillStore(store);
  std::vector<std::string> fields;
  for (int i = 0; i < kOrders; ++i) {
    const Json c = Consignee(i);
    for (const char* m : {"fullname", "fullAddress", "mobile"}) fields.push_back(c[m]);
  }
  size_t decrypted = 0;
  for (auto _ : state) {
    for (const std::string& f : fields) {
      ob::api::JdField out = store.Decrypt(kShopNo, f);
      decrypted += out.outcome == ob::api::JdFieldOutcome::kDecrypted ? 1 : 0;
      benchmark::DoNotOptimize(out.text.data());
    }
  }
  if (decrypted != fields.size() * static_cast<size_t>(state.iterations())) {
    state.SkipWithError("a field did not decrypt");
  }
  state.counters["fields"] = static_cast<double>(fields.size());
}
BENCHMARK(BM_JdDecryptPageOfFiftyOrders)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->MinWarmUpTime(0.2);

// Base64 of the GBK text, as the relay returns JD's answers.
std::string JdWire(const Json& answer) {
  return ob::api::Base64Encode(ob::Utf8ToGbk(answer.dump()).value());
}

struct PageAnswers {
  std::string search;
  std::vector<std::string> remarks;
};

PageAnswers MakeAnswers() {
  PageAnswers a;
  Json list = Json::array();
  for (int i = 0; i < kOrders; ++i) {
    const std::string id = OrderId(i);
    Json items = Json::array();
    for (int k = 0; k < 2; ++k) {
      items.push_back({{"skuId", "S" + id + std::to_string(k)},
                       {"outerSkuId", "JD-" + std::to_string(k)},
                       {"skuName", "京东商品 \"特价\" O'Neil\\款 " + std::to_string(k)},
                       {"jdPrice", "50.00"},
                       {"giftPoint", "0"},
                       {"wareId", "700001"},
                       {"itemTotal", "1"},
                       {"productNo", "P" + std::to_string(k)}});
    }
    list.push_back(
        {{"orderId", id},
         {"venderId", "V1"},
         {"payType", "4-在线支付"},
         {"orderTotalPrice", "106.00"},
         {"orderPayment", "106.00"},
         {"orderSellerPrice", "100.00"},
         {"freightPrice", "6.00"},
         {"sellerDiscount", "0.00"},
         {"orderState", "WAIT_SELLER_STOCK_OUT"},
         {"orderStateRemark", "等待出库"},
         {"deliveryType", "任意时间"},
         {"invoiceInfo", "不需要开具发票"},
         {"orderRemark", "请尽快发货 'O'Neil' \\ 臺灣"},
         {"orderStartTime", "2026-03-05 09:00:00"},
         {"orderEndTime", ""},
         {"venderRemark", ""},
         {"pin", "jd_pin_" + std::to_string(i)},
         {"balanceUsed", "0.00"},
         {"modified", "2026-03-05 09:30:00"},
         {"paymentConfirmTime", "2026-03-05 09:01:00"},
         {"logisticsId", ""},
         {"waybill", ""},
         {"parentOrderId", "0"},
         {"orderType", "22"},
         {"consigneeInfo", Consignee(i)},
         {"itemInfoList", items},
         {"couponDetailList",
          {{{"skuId", "S" + id + "0"}, {"couponPrice", "5.00"}, {"couponType", "20-套装优惠"}}}}});
    Json result = {{"api_jos_result", {{"success", true}}}};
    if (i % 3 == 0) {
      result["vender_remark"] = {{"order_id", id},
                                 {"created", "1772672400"},
                                 {"modified", "1772672400000"},
                                 {"remark", "优先发货 'vip'"},
                                 {"flag", "1"}};
    }
    a.remarks.push_back(JdWire({{"jingdong_order_venderRemark_queryByOrderId_responce",
                                 {{"code", "0"}, {"venderRemarkQueryResult", result}}}}));
  }
  a.search =
      JdWire({{"jingdong_pop_order_search_responce",
               {{"code", "0"},
                {"searchorderinfo_result", {{"orderTotal", kOrders}, {"orderInfoList", list}}}}}});
  return a;
}

// Serves the search answer, then the remark answers in the order the page asks for them.
class PageRelay final : public ob::api::HttpClient {
 public:
  explicit PageRelay(const PageAnswers& a) : a_(a) {}
  void Reset() { search_ = true, remark_ = 0; }
  std::string FetchUrl(std::string_view) override {
    if (search_) {
      search_ = false;
      return a_.search;
    }
    return remark_ < a_.remarks.size() ? a_.remarks[remark_++] : "";
  }
  std::string PostJson(const ob::api::JsonPostRequest&) override { return {}; }

 private:
  const PageAnswers& a_;
  bool search_ = true;
  size_t remark_ = 0;
};

void BM_JdPageToCommittedBatch(benchmark::State& state) {
  ob::test::EmbeddedDb file;  // a fresh embedded file, removed afterwards
  ob::db::PooledDatabase& db = file.db();
  const PageAnswers answers = MakeAnswers();
  PageRelay relay(answers);
  ob::MemoryActivityLog log;
  ob::RecordingWaiter waiter;
  // Minute 20: no statistics report, which is one more exchange only in the first quarter.
  ob::FakeClock clock(ob::FromChinaTime({2026, 3, 5, 10, 20, 0}));
  ob::DownloadContext ctx(db, relay, log, waiter, clock, ob::test::kJdRelayKey);
  // The keys are fetched once for the running program; the page finds them in the store.
  ob::api::JdKeyStore store;
  FillStore(store);
  ctx.jd_keys = &store;
  ob::db::ShopRecord shop;
  shop.AppKey = "JDAPPKEY01";
  shop.AppSecret = ob::test::kJdAppSecret;
  shop.SessionKey = ob::test::kJdToken;
  shop.SessionUrl = "http://127.0.0.1:9/relay";
  shop.ShopNo = kShopNo;
  ctx.SetShop(shop);
  ob::DownloadOptions o;
  o.page_size = kOrders;
  o.wait_scale = 0;
  ctx.ApplyOptions(o);
  const ob::kit::Window window{{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}};

  for (auto _ : state) {
    state.PauseTiming();
    db.ExecBatch(
        "DELETE FROM sJD_Trades\rDELETE FROM sJD_ItemInfo\rDELETE FROM sJD_CouponDetail\rDELETE "
        "FROM sJD_VenderRemark");
    relay.Reset();
    log.ClearProgress();
    state.ResumeTiming();
    ob::platforms::DownloadJdOrders(ctx, "", window);
  }
  auto staged = db.QueryValue("SELECT COUNT(*) FROM sJD_Trades WHERE mobile LIKE '139%'");
  if (staged.IsNull() || staged.value().AsInteger() != kOrders) {
    state.SkipWithError("page not staged with decrypted consignees");
  }
  if (!log.errors().empty()) state.SkipWithError(log.errors().front().c_str());
  state.counters["orders"] = kOrders;
}
BENCHMARK(BM_JdPageToCommittedBatch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->MinWarmUpTime(0.2);

}  // namespace

BENCHMARK_MAIN();
