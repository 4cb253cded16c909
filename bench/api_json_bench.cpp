// Cost of reading one page of the Taobao order download: a 50-trade answer (two sub-orders
// each), Base64-decoded, parsed, and every trade and order member the download reads taken
// through the JSON readers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/json_read.h"

namespace {

const std::vector<std::string> kTradeMembers = {"tid",
                                                "title",
                                                "total_fee",
                                                "status",
                                                "seller_nick",
                                                "seller_flag",
                                                "receiver_zip",
                                                "receiver_phone",
                                                "type",
                                                "receiver_state",
                                                "receiver_name",
                                                "receiver_mobile",
                                                "receiver_district",
                                                "receiver_city",
                                                "receiver_town",
                                                "receiver_address",
                                                "post_fee",
                                                "payment",
                                                "pay_time",
                                                "modified",
                                                "is_force_wlb",
                                                "is_brand_sale",
                                                "discount_fee",
                                                "created",
                                                "buyer_nick",
                                                "alipay_no",
                                                "alipay_id",
                                                "credit_card_fee",
                                                "adjust_fee"};
const std::vector<std::string> kOrderMembers = {"oid",
                                                "status",
                                                "title",
                                                "price",
                                                "num",
                                                "num_iid",
                                                "sku_id",
                                                "outer_iid",
                                                "outer_sku_id",
                                                "total_fee",
                                                "payment",
                                                "discount_fee",
                                                "adjust_fee",
                                                "divide_order_fee",
                                                "part_mjz_discount",
                                                "sku_properties_name",
                                                "refund_status",
                                                "buyer_rate",
                                                "seller_rate",
                                                "seller_type",
                                                "pic_path"};

std::string FiftyTradeAnswer() {
  ob::api::Json trades = ob::api::Json::array();
  for (int i = 0; i < 50; ++i) {
    ob::api::Json orders = ob::api::Json::array();
    for (int k = 0; k < 2; ++k) {
      orders.push_back({{"oid", 3900000000000000000LL + i * 10 + k},
                        {"status", "WAIT_SELLER_SEND_GOODS"},
                        {"title", "夏季新款纯棉短袖T恤 男士宽松 O'Neil 款"},
                        {"price", "59.00"},
                        {"num", 2},
                        {"num_iid", 612345678901LL},
                        {"sku_id", "4567890123456"},
                        {"outer_iid", "TX-2024-001"},
                        {"outer_sku_id", "TX-2024-001-XL"},
                        {"total_fee", "118.00"},
                        {"payment", "108.00"},
                        {"discount_fee", "10.00"},
                        {"adjust_fee", "0.00"},
                        {"divide_order_fee", "108.00"},
                        {"part_mjz_discount", "0.00"},
                        {"sku_properties_name", "颜色分类:白色;尺码:XL"},
                        {"refund_status", "NO_REFUND"},
                        {"buyer_rate", false},
                        {"seller_rate", false},
                        {"seller_type", "B"},
                        {"pic_path", "https://img.example/i1/abc.jpg"}});
    }
    trades.push_back({{"tid", 3900000000000000000LL + i},
                      {"title", "某某旗舰店"},
                      {"total_fee", "236.00"},
                      {"status", "WAIT_SELLER_SEND_GOODS"},
                      {"seller_nick", "某某旗舰店"},
                      {"seller_flag", 0},
                      {"receiver_zip", "310000"},
                      {"receiver_phone", "~enc~phone~"},
                      {"type", "fixed"},
                      {"receiver_state", "浙江省"},
                      {"receiver_name", "~enc~name~"},
                      {"receiver_mobile", "~enc~mobile~"},
                      {"receiver_district", "西湖区"},
                      {"receiver_city", "杭州市"},
                      {"receiver_town", "文新街道"},
                      {"receiver_address", "~enc~address~"},
                      {"post_fee", "0.00"},
                      {"payment", "216.00"},
                      {"pay_time", "2024-01-05 10:00:00"},
                      {"modified", "2024-01-05 10:05:00"},
                      {"is_force_wlb", false},
                      {"is_brand_sale", false},
                      {"discount_fee", "20.00"},
                      {"created", "2024-01-05 09:59:00"},
                      {"buyer_nick", "~enc~nick~"},
                      {"alipay_no", "2024010522001100000000000000"},
                      {"alipay_id", 2088000000000000LL},
                      {"credit_card_fee", "0.00"},
                      {"adjust_fee", "0.00"},
                      {"orders", {{"order", orders}}}});
  }
  ob::api::Json answer = {{"trades_sold_increment_get_response",
                           {{"total_results", 500}, {"trades", {{"trade", trades}}}}}};
  return answer.dump();
}

size_t ReadPage(const std::string& text) {
  size_t bytes = 0;
  auto root = ob::api::ParseJson(text);
  const auto& trades = (*root)["trades_sold_increment_get_response"]["trades"]["trade"];
  for (const auto& trade : trades) {
    bytes += ob::api::ReadJsonText(trade, "tid").size();
    for (const auto& m : kTradeMembers) bytes += ob::api::ReadJsonLiteral(trade, m, "").size();
    for (const auto& order : trade["orders"]["order"]) {
      for (const auto& m : kOrderMembers) bytes += ob::api::ReadJsonLiteral(order, m, "0").size();
      bytes += ob::api::ReadJsonInteger(order, "num", 0).size();
    }
  }
  return bytes;
}

void BM_ParseAndRead50Trades(benchmark::State& state) {
  std::string text = FiftyTradeAnswer();
  state.counters["answer_bytes"] = static_cast<double>(text.size());
  for (auto _ : state) benchmark::DoNotOptimize(ReadPage(text));
}
BENCHMARK(BM_ParseAndRead50Trades)->Unit(benchmark::kMicrosecond);

void BM_DecodeParseAndRead50Trades(benchmark::State& state) {
  std::string relay_answer = ob::api::Base64Encode(FiftyTradeAnswer());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadPage(ob::api::Base64Decode(relay_answer)));
  }
}
BENCHMARK(BM_DecodeParseAndRead50Trades)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
