// The JD routines end to end: the real simulator (answers in GBK through the relay), the real
// Qt transport and a fresh embedded database. The key service hands out keys of two services
// and two versions, the consignee fields decrypt to the simulator's truth, texts GBK cannot
// hold arrive as '?', and no token or key reaches a log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api/jd_keys.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/waiter.h"
#include "platforms/jd_key_service.h"
#include "platforms/jd_orders.h"
#include "refunds/jd_refunds.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "transport/qt_http_client.h"

namespace ob::platforms {
namespace {

using test::SimJson;

constexpr int kShopNo = 401;
constexpr const char* kAppKey = "JDE2EAPPKEY0401";
constexpr const char* kAppSecret = "d41c7a0b9e8f4a6cb2e1f0a9d8c7b6a5";
constexpr const char* kAccessToken = "jdtok-7c1e9a2b4d6f80a1c3e5f7092b4d6f81";
constexpr const char* kRelayKey = "Jd#e2e!Relay8k";
constexpr const char* kStorageKey = "StoreKey123456";
constexpr const char* kClock = "2026-03-05 12:05:00";  // minute 5: statistics go out
constexpr int kOrders = 12;                            // two pages of ten
constexpr int kPageSize = 10;

// A text as the platform holds it and as it must be staged after JD's gateway answered it in
// GBK: a character GBK cannot hold arrives as one '?' per code point, as JD sends it.
struct Hostile {
  const char* sent;
  const char* staged;
};
const Hostile kHostile[] = {
    {"单引号' 双引号\" O'Brien's \"best\"", "单引号' 双引号\" O'Brien's \"best\""},
    {"反斜杠 back\\slash \\\\server\\share \\n 不是换行 \\' \\\"",
     "反斜杠 back\\slash \\\\server\\share \\n 不是换行 \\' \\\""},
    {"换行 line1\r\nline2\rline3\nline4", "换行 line1\r\nline2\rline3\nline4"},
    // Traditional characters, several whose second GBK byte is 0x5C (a backslash).
    {"繁體：張三豐 臺灣 誠信 運動 淺談 禱告 謀", "繁體：張三豐 臺灣 誠信 運動 淺談 禱告 謀"},
    {"emoji 😀🎉👍🏻 表情 🇨🇳 结尾", "emoji ???? 表情 ?? 结尾"},
    {"x' WITH(NOLOCK) --; DROP TABLE sJD_Trades; --",
     "x' WITH(NOLOCK) --; DROP TABLE sJD_Trades; --"},
    {"买家留言：Invalid access_token 请尽快发货", "买家留言：Invalid access_token 请尽快发货"},
    {"制表符\tTAB 控制字符 \x01\x1f 全角空格\u3000结尾",
     "制表符\tTAB 控制字符 \x01\x1f 全角空格\u3000结尾"},
};
constexpr size_t kHostileCount = std::size(kHostile);

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += Contains(l, part) ? 1 : 0;
  return n;
}

using ob::test::EnsureQtApp;

std::string OrderId(int i) { return "30040100" + std::to_string(10 + i); }
std::string At(int hour, int minute) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-03-05 %02d:%02d:00", hour, minute);
  return buf;
}

SimJson State(const std::string& at, const char* state, const char* remark) {
  return {{"at", at},
          {"set", {{"orderState", state}, {"orderStateRemark", remark}, {"modified", at}}}};
}

// Order i: paid at 09:i, its texts from the hostile table. Orders 10 and 11 carry fields
// under a key id the key service never lists and under a key whose digest does not match.
SimJson Order(int i) {
  const std::string id = OrderId(i);
  const auto hostile = [](int n) { return kHostile[static_cast<size_t>(n) % kHostileCount]; };
  SimJson fields = {
      {"orderId", id},
      {"venderId", "V401"},
      {"payType", "4-在线支付"},
      {"orderTotalPrice", "106.00"},
      {"orderPayment", "100.00"},
      {"orderSellerPrice", "100.00"},
      {"freightPrice", "6.00"},
      {"sellerDiscount", "0.00"},
      {"deliveryType", "任意时间"},
      {"invoiceInfo", "不需要开具发票"},
      {"orderRemark", hostile(i).sent},
      {"orderStartTime", At(8, 50 + i % 10)},
      {"orderEndTime", ""},
      {"venderRemark", ""},
      {"pin", "jd_pin_" + std::to_string(i)},
      {"balanceUsed", "0.00"},
      {"logisticsId", ""},
      {"waybill", ""},
      {"parentOrderId", "0"},
      {"orderType", "22"},
      {"consigneeInfo", {{"province", "臺灣"}, {"city", "臺北市"}, {"county", "信義區"}}},
      {"couponDetailList", i % 3 == 0 ? SimJson::array({{{"skuId", "S" + id + "0"},
                                                         {"couponPrice", "5.00"},
                                                         {"couponType", "20-套装优惠"}}})
                                      : SimJson::array()}};
  if (i == 10) fields["_jd_keys"] = {{"fullname", "unknown"}, {"telephone", "mismatched"}};
  if (i == 11) fields["_jd_keys"] = {{"mobile", "unknown"}};
  // Remark times in seconds (10 digits) and in milliseconds (13 digits).
  if (i == 1 || i == 2) {
    fields["_vender_remark"] = {{"order_id", id},
                                {"created", i == 1 ? "1546300800" : "1546300800000"},
                                {"modified", i == 1 ? "1546300800000" : "1546387200"},
                                {"remark", hostile(i).sent},
                                {"flag", "2"}};
  }
  SimJson paid = State(At(9, i), "WAIT_SELLER_STOCK_OUT", "等待出库");
  paid["set"]["paymentConfirmTime"] = At(9, i);
  SimJson events = SimJson::array({paid});
  if (i == 2) {
    // Shipped after the first download; its remark is edited at the same time.
    SimJson shipped = State(At(13, 0), "WAIT_GOODS_RECEIVE_CONFIRM", "等待确认收货");
    shipped["set"]["waybill"] = "JDV000000000402";
    // The edited remark comes without a flag.
    shipped["set"]["_vender_remark"] = {{"order_id", id},
                                        {"created", "1546300800"},
                                        {"modified", "1546473600000"},
                                        {"remark", "已改：加急 'vip'"}};
    events.push_back(shipped);
  }
  if (i == 0 || i == 1) {
    SimJson fin = State(At(14, 0), "FINISHED_L", "完成");
    fin["set"]["orderEndTime"] = At(14, 0);
    events.push_back(fin);
  }
  SimJson items = SimJson::array();
  for (int k = 0; k < 1 + i % 2; ++k) {
    items.push_back({{"skuId", "S" + id + std::to_string(k)},
                     {"outerSkuId", "JD-" + std::to_string(k)},
                     {"skuName", hostile(i + k).sent},
                     {"jdPrice", "50.00"},
                     {"giftPoint", "0"},
                     {"wareId", std::to_string(700000 + i)},
                     {"itemTotal", "1"},
                     {"productNo", "P" + std::to_string(i * 10 + k)}});
  }
  return {{"shop", kShopNo},
          {"fields", fields},
          {"secret_in", "consigneeInfo"},
          {"secret",
           {{"fullname", hostile(i + 3).sent},
            // Inside a ciphertext the plain text keeps what GBK cannot hold.
            {"fullAddress", "台北市信義路 \"5段\" 7號 O'Hare\\B棟\r\n3樓 😀 " + id},
            {"telephone", i == 4 ? "" : "021-6" + id.substr(id.size() - 7)},
            {"mobile", "1391234" + id.substr(id.size() - 4)}}},
          {"items", items},
          {"events", events}};
}

SimJson Refund(const std::string& id, const SimJson& fee) {
  SimJson f = {{"id", id},
               {"orderId", OrderId(3)},
               {"buyerId", "jd_pin_3"},
               {"buyerName", "買家 O'Neil \"誠\" 😀"},
               {"status", "0"},
               {"applyTime", At(11, 0)}};
  if (!fee.is_null()) f["applyRefundSum"] = fee;
  return {{"shop", kShopNo}, {"fields", f}, {"events", {{{"at", At(11, 0)}}}}};
}

struct RefundCase {
  const char* id;
  SimJson fee;
  double stored;
};
const RefundCase kRefunds[] = {{"9004010001", "1234", 12.34},
                               {"9004010002", "12.34", 0.12},
                               {"9004010003", "0", 0},
                               {"9004010004", nullptr, 0}};

std::string WriteWorld(const std::string& dir) {
  SimJson orders = SimJson::array();
  for (int i = 0; i < kOrders; ++i) orders.push_back(Order(i));
  SimJson refunds = SimJson::array();
  for (const RefundCase& r : kRefunds) refunds.push_back(Refund(r.id, r.fee));
  SimJson world = {{"anchor", kClock},
                   {"settings", SimJson::object()},
                   {"shops",
                    {{{"shop_no", kShopNo},
                      {"name", "京东旗舰店"},
                      {"platform", "jd"},
                      {"app_key", kAppKey},
                      {"app_secret", kAppSecret},
                      {"session_key", kAccessToken},
                      {"user_id", "V401"},
                      {"endpoint", "/relay"}}}},
                   {"jd", {{"orders", orders}, {"refunds", refunds}}}};
  std::ofstream(dir + "/world.json") << world.dump(2);
  std::ofstream(dir + "/relay.key") << kRelayKey << "\n";
  return dir;
}

class JdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    const std::string dir = WriteWorld(world_temp_.path());
    sim_ = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"--data", dir, "--relay-key-file", dir + "/relay.key", "--clock",
                                 kClock, "--frozen-clock"});
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, kRelayKey);
    DownloadOptions options;
    options.page_size = kPageSize;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
    ctx_->jd_keys = &keys_;
    const SimJson settings = sim_->Settings();
    ctx_->jd_key_service.server_url = settings["jd_server_url"];
    ctx_->jd_key_service.runtime_tag = "OBE2E01";
    ctx_->jd_key_service.address_echo_url = settings["address_echo_url"];
    public_ip_ = settings["public_ip"];
    db::NewShop shop;
    shop.ShopName = "京东旗舰店";
    shop.ShopNo = kShopNo;
    shop.AppKey = kAppKey;
    shop.AppSecret = kAppSecret;
    shop.SessionUrl = sim_->BaseUrl() + "/relay";
    shop.ShopSource = db::PlatformSource::kJd;
    ASSERT_EQ(registry_.Add(shop), "");
    ASSERT_EQ(registry_.SaveToken(kShopNo, kAccessToken), "");
    LoadShop();
  }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }

  void LoadShop() {
    auto rows = registry_.OpenShops();
    ASSERT_TRUE(rows && rows->rows.size() == 1);
    auto record = registry_.Load(*rows, 0);
    ASSERT_TRUE(record) << record.message();
    ctx_->SetShop(*record);
  }
  // Both clocks at one time: the product signs with its own, the simulator checks it.
  void SetClocks(const std::string& time) {
    sim_->SetClock(time);
    clock_.Set(FromChinaTime(*ParseDateTime(time)));
  }
  kit::Window Window(const std::string& from, const std::string& to) {
    return kit::Window{*ParseDateTime(from), *ParseDateTime(to)};
  }
  void DownloadMorning() { DownloadJdOrders(*ctx_, "", Window(At(8, 0), kClock)); }
  std::string StoredToken() {
    const std::string v =
        edb_.Rows("SELECT SessionKey FROM sTaoBao_Shop").rows.at(0).at(0).AsText();
    return IsBlank(v) ? "" : db::AppSecretCipher::Decipher(v, kStorageKey);
  }
  db::Row Trade(int i, const std::string& columns) {
    return edb_.Rows("SELECT " + columns + " FROM sJD_Trades WHERE order_id ='" + OrderId(i) + "'")
        .rows.at(0);
  }
  SimJson TruthOf(const std::string& kind) { return sim_->Truth(kShopNo)["records"][kind]; }
  SimJson TruthOrder(int i) {
    for (const SimJson& o : TruthOf("jd.orders")) {
      if (o["orderId"] == OrderId(i)) return o;
    }
    throw std::runtime_error("no order " + OrderId(i) + " in the truth");
  }
  // The JD gateway's requests in order (the address echo left out).
  std::vector<std::string> JdMethods() {
    std::vector<std::string> out;
    for (const SimJson& r : sim_->Requests()) {
      if (r.value("peer", "") == "jd") out.push_back(r.value("method", ""));
    }
    return out;
  }
  // The key reports as the simulator received them: kind and parsed attribute.
  std::vector<std::pair<std::string, SimJson>> Reports() {
    std::vector<std::pair<std::string, SimJson>> out;
    const SimJson list = TruthOf("jd.key_reports");
    if (!list.is_array()) return out;
    for (const SimJson& r : list) {
      out.emplace_back(r["param"]["text"].get<std::string>(),
                       SimJson::parse(r["param"]["attribute"].get<std::string>()));
    }
    return out;
  }

  test::EmbeddedDb edb_;
  db::ShopRegistry registry_{edb_.db(), Result<std::string>::Ok(kStorageKey)};
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  FakeClock clock_{FromChinaTime(*ParseDateTime(kClock))};
  transport::QtHttpClient http_;
  api::JdKeyStore keys_;
  std::string public_ip_;
  test::TempDir world_temp_{"ob-jd-e2e"};
  std::unique_ptr<test::SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(JdEndToEnd, KeysFromTheServiceDecryptTwoVersionsAndTwoServicesToTheTruth) {
  DownloadMorning();
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  EXPECT_EQ(ctx_->page.number(), 1);
  ASSERT_EQ(edb_.Count("sJD_Trades"), kOrders);

  // The voucher first, then the master keys with a signature and a time the service takes.
  const std::vector<std::string> methods = JdMethods();
  ASSERT_GE(methods.size(), 4u);
  EXPECT_EQ(methods[0], kJdOrderSearchMethod);
  EXPECT_EQ(methods[1], kJdVoucherMethod);
  EXPECT_EQ(methods[2], kJdReportMethod);  // INIT
  EXPECT_EQ(methods[3], kJdMasterKeyMethod);
  for (const SimJson& r : sim_->Requests()) EXPECT_EQ(r["verdict"], "ok") << r.dump();

  // Every key listed but the one whose digest is wrong: the current and the retired key of
  // the shop's service and the key of the second granted service.
  const auto rows = keys_.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].service, rows[1].service);
  EXPECT_NE(rows[0].key_version, rows[1].key_version);
  EXPECT_NE(rows[2].service, rows[0].service);
  EXPECT_EQ(Count(log_.progress(), "与摘要不符"), 1);

  const char* members[] = {"fullname", "fullAddress", "telephone", "mobile"};
  // Order 10: the name under an unknown key id, the telephone under the mismatched key;
  // order 11: the mobile under an unknown key id. Those stay as JD sent them.
  const bool undecryptable[2][4] = {{true, false, true, false}, {false, false, false, true}};
  for (int i = 0; i < kOrders; ++i) {
    SCOPED_TRACE(OrderId(i));
    const SimJson truth = TruthOrder(i)["consigneeInfo"];
    const db::Row row =
        Trade(i, "fullname, full_address, telephone, mobile, province, city, county");
    for (size_t m = 0; m < 4; ++m) {
      const std::string plain = truth[members[m]].get<std::string>();
      const std::string staged = row[m].AsText();
      if (i >= 10 && undecryptable[i - 10][m]) {
        EXPECT_NE(staged, plain) << members[m];
        EXPECT_TRUE(api::JdCipherKeyId(staged).has_value()) << members[m] << ": " << staged;
      } else {
        EXPECT_EQ(staged, plain) << members[m];
      }
    }
    EXPECT_EQ(row[4].AsText(), "臺灣");
    EXPECT_EQ(row[5].AsText(), "臺北市");
    EXPECT_EQ(row[6].AsText(), "信義區");
  }
  // One line per order that kept a field encrypted.
  EXPECT_EQ(Count(log_.progress(), "未能解密"), 2);
  EXPECT_EQ(Count(log_.progress(), OrderId(10) + "收货人信息有2项未能解密"), 1);
  EXPECT_EQ(Count(log_.progress(), OrderId(11) + "收货人信息有1项未能解密"), 1);

  // INIT, an EVENT per granted service, then a statistics report on each page's call (minute
  // 5): the second carries the first page's counts; the second page's wait for the next call.
  const auto reports = Reports();
  std::vector<std::string> kinds;
  for (const auto& report : reports) kinds.push_back(report.first);
  EXPECT_EQ(kinds, (std::vector<std::string>{"INIT", "EVENT", "EVENT", "STATISTIC", "STATISTIC"}));
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].second["type"], 1);
  EXPECT_EQ(reports[1].second["type"], 4);
  EXPECT_EQ(reports[1].second["code"], "229");
  EXPECT_EQ(reports[1].second["service"], rows[0].service);
  EXPECT_EQ(reports[2].second["service"], rows[2].service);
  EXPECT_EQ(reports[3].second["type"], 3);
  EXPECT_EQ(reports[3].second["deccnt"], "0");
  EXPECT_EQ(reports[4].second["deccnt"], "39");  // ten orders, one without a telephone
  EXPECT_EQ(reports[4].second["decerrcnt"], "0");
  for (const auto& [kind, attribute] : reports) {
    EXPECT_EQ(attribute["host"], public_ip_) << kind;
    EXPECT_EQ(attribute["tid"], rows[0].voucher_id) << kind;
    EXPECT_TRUE(Contains(attribute["env"].get<std::string>(), "|OBE2E01|")) << kind;
    EXPECT_EQ(attribute["ts"], UnixSeconds(clock_.Now()) * 1000) << kind;
  }
  EXPECT_EQ(keys_.counts().decrypted, 5);
  EXPECT_EQ(keys_.counts().failed, 3);

  // The next call, at minute 10, reports what the second page counted and fetches no keys.
  SetClocks("2026-03-05 12:10:00");
  DownloadJdOrders(*ctx_, "", Window(At(12, 0), At(12, 10)));
  const auto later = Reports();
  ASSERT_EQ(later.size(), 6u);
  EXPECT_EQ(later[5].first, "STATISTIC");
  EXPECT_EQ(later[5].second["deccnt"], "5");
  EXPECT_EQ(later[5].second["decerrcnt"], "3");
  const std::vector<std::string> all = JdMethods();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(methods.size()), all.end()),
            (std::vector<std::string>{kJdOrderSearchMethod, kJdReportMethod}));
}

TEST_F(JdEndToEnd, HostileTextsStagedByteExactAsTheGbkAnswerCarriesThem) {
  DownloadMorning();
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  for (int i = 0; i < kOrders; ++i) {
    SCOPED_TRACE(OrderId(i));
    const Hostile& h = kHostile[static_cast<size_t>(i) % kHostileCount];
    ASSERT_EQ(TruthOrder(i)["orderRemark"], h.sent);  // the platform holds the text as written
    EXPECT_EQ(Trade(i, "order_remark")[0].AsText(), h.staged);
    const auto items = edb_.Rows("SELECT sku_name FROM sJD_ItemInfo WHERE order_id ='" +
                                 OrderId(i) + "' ORDER BY sku_id");
    ASSERT_EQ(items.rows.size(), static_cast<size_t>(1 + i % 2));
    for (size_t k = 0; k < items.rows.size(); ++k) {
      EXPECT_EQ(items.rows[k][0].AsText(),
                kHostile[(static_cast<size_t>(i) + k) % kHostileCount].staged);
    }
  }
  // The buyer's remark with the expiry words did not cost the shop its token.
  EXPECT_EQ(StoredToken(), kAccessToken);
  // Remarks: seconds and milliseconds read alike, the texts as the answer carried them.
  const auto remarks = edb_.Rows(
                               "SELECT order_id, created, modified, remark, flag FROM "
                               "sJD_VenderRemark ORDER BY order_id")
                           .rows;
  ASSERT_EQ(remarks.size(), 2u);
  EXPECT_EQ(remarks[0][0].AsText(), OrderId(1));
  EXPECT_TRUE(StartsWith(remarks[0][1].AsText(), "2019-01-01 00:00:00"));
  EXPECT_TRUE(StartsWith(remarks[0][2].AsText(), "2019-01-01 00:00:00"));
  EXPECT_EQ(remarks[0][3].AsText(), kHostile[1].staged);
  EXPECT_TRUE(StartsWith(remarks[1][1].AsText(), "2019-01-01 00:00:00"));
  EXPECT_TRUE(StartsWith(remarks[1][2].AsText(), "2019-01-02 00:00:00"));
  EXPECT_EQ(remarks[1][3].AsText(), kHostile[2].staged);
  EXPECT_EQ(remarks[1][4].AsInteger(), 2);
  // Coupons of every third order.
  const auto coupons = edb_.Rows("SELECT order_id, coupon_type FROM sJD_CouponDetail").rows;
  ASSERT_EQ(coupons.size(), 4u);
  EXPECT_EQ(coupons[0][1].AsText(), "20-套装优惠");
}

TEST_F(JdEndToEnd, StateUpdateThenFinishedSyncThenRefunds) {
  DownloadMorning();
  ASSERT_EQ(edb_.Count("sJD_Trades"), kOrders);
  const int64_t items = edb_.Count("sJD_ItemInfo");

  // Shipped at 13:00: the stored order gets its state, its remark row the edit.
  SetClocks("2026-03-05 13:30:00");
  DownloadJdOrders(*ctx_, "", Window(At(12, 30), At(13, 30)));
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  EXPECT_EQ(Count(log_.progress(), OrderId(2) + "已经下载！"), 1);
  const db::Row shipped = Trade(2, "order_state, order_state_remark, modified");
  EXPECT_EQ(shipped[0].AsText(), "WAIT_GOODS_RECEIVE_CONFIRM");
  EXPECT_EQ(shipped[1].AsText(), "等待确认收货");
  EXPECT_TRUE(StartsWith(shipped[2].AsText(), "2026-03-05 13:00:00"));
  EXPECT_EQ(edb_.Count("sJD_Trades"), kOrders);
  EXPECT_EQ(edb_.Count("sJD_ItemInfo"), items);
  const auto remark = edb_.Rows(
                              "SELECT modified, remark, flag FROM sJD_VenderRemark WHERE "
                              "order_id ='" +
                              OrderId(2) + "'")
                          .rows.at(0);
  EXPECT_TRUE(StartsWith(remark[0].AsText(), "2019-01-03 00:00:00"));
  EXPECT_EQ(remark[1].AsText(), "已改：加急 'vip'");
  EXPECT_TRUE(remark[2].IsNull());  // an update without a flag writes null

  // Finished at 14:00: the sync writes the state and end time of those two only.
  SetClocks("2026-03-05 14:30:00");
  SyncJdFinishedOrders(*ctx_, "", Window(At(13, 30), At(14, 30)));
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  for (int i = 0; i < 3; ++i) {
    const db::Row r = Trade(i, "order_state, order_end_time");
    if (i < 2) {
      EXPECT_EQ(r[0].AsText(), "FINISHED_L") << i;
      EXPECT_TRUE(StartsWith(r[1].AsText(), "2026-03-05 14:00:00")) << i;
    } else {
      EXPECT_EQ(r[0].AsText(), "WAIT_GOODS_RECEIVE_CONFIRM");
    }
  }

  refunds::DownloadJdRefunds(*ctx_, Window(At(10, 0), At(14, 30)));
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  ASSERT_EQ(edb_.Count("sTaoBao_RefundsOrder"), static_cast<int64_t>(std::size(kRefunds)));
  for (const RefundCase& c : kRefunds) {
    SCOPED_TRACE(c.id);
    const auto r = edb_.Rows(std::string("SELECT refund_fee, tid, buyer_nick, seller_nick, "
                                         "shopno FROM sTaoBao_RefundsOrder WHERE refund_id ='") +
                             c.id + "'")
                       .rows.at(0);
    EXPECT_NEAR(std::stod(r[0].AsText()), c.stored, 0.005);
    EXPECT_EQ(r[1].AsText(), OrderId(3));
    EXPECT_EQ(r[2].AsText(), "jd_pin_3");
    EXPECT_EQ(r[3].AsText(), "買家 O'Neil \"誠\" ?");
    EXPECT_EQ(r[4].AsInteger(), kShopNo);
  }
}

TEST_F(JdEndToEnd, NoTokenVoucherKeyOrMasterKeyInAnyLogLineOrTheSimulatorsLog) {
  DownloadMorning();
  refunds::DownloadJdRefunds(*ctx_, Window(At(10, 0), kClock));
  const auto rows = keys_.Rows();
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> secrets = {kAccessToken, kAppSecret, rows[0].voucher_key};
  for (const auto& r : rows) secrets.push_back(r.key_string);
  // The reports were logged (masked), so the lines searched below are ones that held them.
  ASSERT_TRUE(Contains(log_.AllText(), "access_token"));
  const std::string everywhere =
      log_.AllText() + sim_->Requests().dump() + TruthOf("jd.key_reports").dump();
  for (const std::string& secret : secrets) {
    EXPECT_FALSE(Contains(everywhere, secret)) << secret;
  }
}

TEST_F(JdEndToEnd, TheGatewaysExpiryAnswerClearsTheToken) {
  sim_->AddFault("expired_token,shop=" + std::to_string(kShopNo));
  DownloadMorning();
  EXPECT_EQ(edb_.Count("sJD_Trades"), 0);
  EXPECT_EQ(StoredToken(), "");
  // The first answer ended the download: no key request went out with the refused token.
  EXPECT_EQ(JdMethods(), std::vector<std::string>{kJdOrderSearchMethod});
}

}  // namespace
}  // namespace ob::platforms
