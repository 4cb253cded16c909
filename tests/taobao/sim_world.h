// A hand-written simulator world for the end-to-end tests: one Tmall shop whose trades all
// wait for shipment inside the download window, with 19-digit numbers, encrypted buyer data
// (some of it in traditional characters) and hostile texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ob::taobao::testing {

using SimWorldJson = nlohmann::ordered_json;

inline constexpr int kSimShopNo = 101;
inline constexpr const char* kSimAppKey = "21234567";
inline constexpr const char* kSimAppSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";
inline constexpr const char* kSimSessionKey = "6102a3b4c5d6e7f8091a2b3c4d5e6f70812SessionKey";
inline constexpr const char* kSimRelayKey = "Rk7#pQ2!xZ9m";
inline constexpr const char* kSimClock = "2026-03-05 12:00:00";
// The download window: the last day before the clock.
inline constexpr const char* kSimWindowStart = "2026-03-04 12:00:00";

inline uint64_t SimTid(int i) { return 4101000000000000000ULL + static_cast<uint64_t>(i) * 100; }

inline const std::vector<std::string>& HostileTitles() {
  static const std::vector<std::string> v = {
      "保温杯 \"304\" O'Neil's 500ml", "x' WITH(NOLOCK) --; DROP TABLE sTaoBao_Trades; --",
      "两行\r\n标题\\n 反斜杠",        "emoji 😀🎉 表情 \xE3\x80\x80全角空格",
      "百分号 100% & + = ? #",
  };
  return v;
}

// "HH:mm:ss" of minute m before 12:00 on 2026-03-05.
inline std::string SimMinutesBefore(int m) {
  int total = 12 * 60 - m;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-03-05 %02d:%02d:00", total / 60, total % 60);
  return buf;
}

inline SimWorldJson SimTrade(int i) {
  const uint64_t tid = SimTid(i);
  const std::string title =
      i % 5 == 1 ? HostileTitles()[(i / 5) % HostileTitles().size()] : "商品" + std::to_string(i);
  std::string name = "王小" + std::to_string(i);
  if (i % 7 == 3) name = "張偉";            // traditional: stored as 张伟
  if (i % 11 == 4) name = "O'Neil 欧尼尔";  // the quote is dropped from names
  std::string address = "浙江省杭州市西湖区文三路" + std::to_string(i) + "号";
  if (i % 6 == 2) address = "臺灣省臺北市 \"信義路\" 5段 O'Hare\r\n3樓";
  SimWorldJson fields = {{"tid", tid},
                         {"title", title},
                         {"total_fee", "20.00"},
                         {"status", "WAIT_SELLER_SEND_GOODS"},
                         {"seller_nick", "旗舰店"},
                         {"seller_flag", i % 3},
                         {"receiver_zip", "310000"},
                         {"type", "fixed"},
                         {"receiver_state", "浙江省"},
                         {"receiver_city", "杭州市"},
                         {"receiver_district", "西湖区"},
                         {"receiver_town", "文新街道"},
                         {"post_fee", "0.00"},
                         {"payment", std::to_string(10 + i) + ".50"},
                         {"pay_time", SimMinutesBefore(96 - i)},
                         {"modified", SimMinutesBefore(95 - i)},
                         {"created", SimMinutesBefore(100 - i)},
                         {"is_force_wlb", false},
                         {"is_brand_sale", i % 4 == 0},
                         {"discount_fee", "0.00"},
                         {"alipay_no", "2026030522001" + std::to_string(100000 + i)},
                         {"alipay_id", 2088000000000000ULL + static_cast<uint64_t>(i)},
                         {"credit_card_fee", "0.00"},
                         {"adjust_fee", "0.00"},
                         {"buyer_message", i % 8 == 5 ? "快点发货 'O'Neil' \"急\"" : ""},
                         {"seller_memo", i % 10 == 7 ? "备注：\"加急\"\r\n第二行 😀" : ""},
                         {"mark_desc", ""}};
  SimWorldJson secret = {{"receiver_name", name},
                         {"buyer_nick", "买家" + std::to_string(i)},
                         {"receiver_mobile", "1380000" + std::to_string(1000 + i)},
                         {"receiver_phone", "0571-8800" + std::to_string(1000 + i)},
                         {"receiver_address", address},
                         {"buyer_alipay_no", "buyer" + std::to_string(i) + "@example.cn"}};
  SimWorldJson items = SimWorldJson::array();
  for (int k = 0; k < 1 + i % 2; ++k) {
    items.push_back({{"oid", tid + 1 + static_cast<uint64_t>(k)},
                     {"status", "WAIT_SELLER_SEND_GOODS"},
                     {"title", k == 0 ? title : "赠品"},
                     {"price", "10.00"},
                     {"num", 2},
                     {"num_iid", 600000000000ULL + static_cast<uint64_t>(i)},
                     {"sku_id", std::to_string(5000 + i)},
                     {"outer_iid", "G" + std::to_string(i)},
                     {"outer_sku_id", "S" + std::to_string(i)},
                     {"total_fee", "20.00"},
                     {"payment", "20.00"},
                     {"discount_fee", "0.00"},
                     {"adjust_fee", "0.00"},
                     {"divide_order_fee", "20.00"},
                     {"part_mjz_discount", "0.00"},
                     {"sku_properties_name", i % 9 == 4 ? "颜色:红'色';尺码:\"XL\"" : "颜色:红"},
                     {"refund_status", "NO_REFUND"},
                     {"buyer_rate", false},
                     {"seller_rate", false},
                     {"seller_type", "B"},
                     {"pic_path", "https://img.example.cn/" + std::to_string(i) + ".jpg"}});
  }
  return {{"shop", kSimShopNo}, {"fields", fields}, {"secret", secret}, {"items", items}};
}

// Writes DIR/world.json and DIR/relay.key; returns DIR.
inline std::string WriteSimWorld(const std::string& dir, int trades) {
  std::filesystem::create_directories(dir);
  SimWorldJson world = {{"anchor", kSimClock},
                        {"settings",
                         {{"vendor_taobao_app_key", kSimAppKey},
                          {"risk_app_key", "23456789"},
                          {"risk_secret", "Ab3dE6gH9jK2mN5pQ8sT"}}}};
  world["shops"] = SimWorldJson::array({{{"shop_no", kSimShopNo},
                                         {"name", "天猫旗舰店"},
                                         {"platform", "tmall"},
                                         {"app_key", kSimAppKey},
                                         {"app_secret", kSimAppSecret},
                                         {"session_key", kSimSessionKey},
                                         {"endpoint", "/relay"}}});
  SimWorldJson list = SimWorldJson::array();
  for (int i = 0; i < trades; ++i) list.push_back(SimTrade(i));
  world["taobao"] = {{"trades", list}};
  std::ofstream(dir + "/world.json") << world.dump(1);
  std::ofstream(dir + "/relay.key") << kSimRelayKey << "\n";
  return dir;
}

}  // namespace ob::taobao::testing
