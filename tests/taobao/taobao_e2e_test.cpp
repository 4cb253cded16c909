// The order download end to end: the real simulator, the real Qt transport and a fresh
// embedded database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <filesystem>
#include <map>

#include "api/chinese.h"
#include "core/text.h"
#include "risk/risk_report.h"
#include "taobao/receiver_correction.h"
#include "taobao/trades_download.h"
#include "tests/support/sim_process.h"
#include "tests/taobao/sim_world.h"
#include "tests/taobao/taobao_fakes.h"
#include "transport/qt_http_client.h"

namespace ob::taobao {
namespace {

using namespace testing;  // NOLINT: the fakes and the world builder
using test::SimJson;
using test::SimProcess;

void EnsureQtApp() {
  static int argc = 1;
  static char name[] = "taobao_e2e_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

std::string TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ob-e2e-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

double Number(const db::Value& v) { return std::stod(v.AsText().empty() ? "0" : v.AsText()); }
double Number(const SimJson& j) {
  return j.is_string() ? std::stod(j.get<std::string>()) : j.get<double>();
}
std::string Text(const SimJson& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  return j.dump();
}
std::string WithoutQuotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\''), s.end());
  return s;
}

class TaobaoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
    std::error_code ec;
    std::filesystem::remove_all(world_dir_, ec);
  }

  void StartSim(int trades, std::vector<std::string> extra = {}) {
    world_dir_ = WriteSimWorld(TempDir(), trades);
    std::vector<std::string> args = {
        "--data",  world_dir_, "--relay-key-file", world_dir_ + "/relay.key",
        "--clock", kSimClock,  "--frozen-clock"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(args);
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, kSimRelayKey);
    db::ShopRecord shop;
    shop.AppKey = kSimAppKey;
    shop.AppSecret = kSimAppSecret;
    shop.SessionKey = kSimSessionKey;
    shop.SessionUrl = sim_->BaseUrl() + "/relay";
    shop.ShopNo = std::to_string(kSimShopNo);
    shop.ShopSource = "天猫";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.page_size = 40;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, AppKey, SessionKey, "
                                  "taobao_user_id, ShopSource, IsDownTrade) VALUES (101, "
                                  "'天猫旗舰店', '21234567', 'ENCIPHERED', 'u101', '天猫', 1)"),
              "");
  }

  void Run() {
    DownloadTaobaoTrades(*ctx_, kDefaultTradeStatus, *ParseDateTime(kSimWindowStart),
                         *ParseDateTime(kSimClock));
  }

  int Count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const auto& l : lines) n += Contains(l, part) ? 1 : 0;
    return n;
  }

  SimJson TruthTrades() { return sim_->Truth(kSimShopNo)["records"]["taobao.trades"]; }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
  transport::QtHttpClient http_;
  std::string world_dir_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(TaobaoEndToEnd, ThreePagesStagedExactlyAsTheTruth) {
  StartSim(95);
  Run();
  EXPECT_EQ(log_.status_history(),
            (std::vector<std::string>{"当前40条/共95条", "当前80条/共95条", "当前95条/共95条"}));
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(Count(log_.progress(), "OK！"), 3);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();

  const SimJson truth = TruthTrades();
  ASSERT_EQ(truth.size(), 95u);
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 95);
  size_t orders = 0;
  for (const SimJson& t : truth) {
    const std::string tid = Text(t["tid"]);
    SCOPED_TRACE(tid);
    ASSERT_EQ(tid.size(), 19u);
    auto rows = edb_.Rows(
        "SELECT shopno, title, status, payment, receiver_state, receiver_city, receiver_district, "
        "receiver_town, receiver_name, buyer_nick, receiver_mobile, receiver_phone, "
        "receiver_address, buyer_alipay_no, buyer_message, seller_memo, alipay_id, pay_time, "
        "modified, is_brand_sale FROM sTaoBao_Trades WHERE tid ='" +
        tid + "'");
    ASSERT_EQ(rows.rows.size(), 1u);
    const auto& r = rows.rows[0];
    EXPECT_EQ(r[0].AsInteger(), kSimShopNo);
    EXPECT_EQ(r[1].AsText(), Text(t["title"]));
    EXPECT_EQ(r[2].AsText(), Text(t["status"]));
    EXPECT_DOUBLE_EQ(Number(r[3]), Number(t["payment"]));
    EXPECT_EQ(r[4].AsText(), Text(t["receiver_state"]));
    EXPECT_EQ(r[5].AsText(), Text(t["receiver_city"]));
    EXPECT_EQ(r[6].AsText(), Text(t["receiver_district"]));
    EXPECT_EQ(r[7].AsText(), Text(t["receiver_town"]));
    // Decrypted; names and addresses in simplified characters, names without quotes.
    EXPECT_EQ(r[8].AsText(), WithoutQuotes(api::ToSimplifiedChinese(Text(t["receiver_name"]))));
    EXPECT_EQ(r[9].AsText(), WithoutQuotes(api::ToSimplifiedChinese(Text(t["buyer_nick"]))));
    EXPECT_EQ(r[10].AsText(), Text(t["receiver_mobile"]));
    EXPECT_EQ(r[11].AsText(), Text(t["receiver_phone"]));
    EXPECT_EQ(r[12].AsText(), api::ToSimplifiedChinese(Text(t["receiver_address"])));
    EXPECT_EQ(r[13].AsText(), Text(t["buyer_alipay_no"]));
    EXPECT_EQ(r[14].AsText(), Text(t["buyer_message"]));
    EXPECT_EQ(r[15].AsText(), Text(t["seller_memo"]));
    EXPECT_EQ(r[16].AsText(), Text(t["alipay_id"]));
    EXPECT_EQ(r[17].AsText(), Text(t["pay_time"]));
    EXPECT_EQ(r[18].AsText(), Text(t["modified"]));
    EXPECT_EQ(r[19].AsInteger(), t["is_brand_sale"].get<bool>() ? 1 : 0);

    for (const SimJson& o : t["items"]) {
      ++orders;
      auto sub = edb_.Rows(
          "SELECT tradeKey, title, price, num, num_iid, sku_properties_name, seller_type "
          "FROM sTaoBao_Order WHERE oid ='" +
          Text(o["oid"]) + "'");
      ASSERT_EQ(sub.rows.size(), 1u) << Text(o["oid"]);
      EXPECT_EQ(sub.rows[0][0].AsText(), tid);
      EXPECT_EQ(sub.rows[0][1].AsText(), Text(o["title"]));
      EXPECT_DOUBLE_EQ(Number(sub.rows[0][2]), Number(o["price"]));
      EXPECT_EQ(sub.rows[0][3].AsInteger(), o["num"].get<int64_t>());
      EXPECT_EQ(sub.rows[0][4].AsText(), Text(o["num_iid"]));
      EXPECT_EQ(sub.rows[0][5].AsText(), Text(o["sku_properties_name"]));
      EXPECT_EQ(sub.rows[0][6].AsText(), Text(o["seller_type"]));
    }
  }
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), static_cast<int64_t>(orders));
  // A few rows spelled out, independent of the conversion table.
  auto field = [&](int i, const char* column) {
    return edb_
        .Rows(std::string("SELECT ") + column + " FROM sTaoBao_Trades WHERE tid ='" +
              std::to_string(SimTid(i)) + "'")
        .rows.at(0)
        .at(0)
        .AsText();
  };
  EXPECT_EQ(field(3, "receiver_name"), "张伟");
  EXPECT_EQ(field(4, "receiver_name"), "ONeil 欧尼尔");
  EXPECT_EQ(field(2, "receiver_address"), "台湾省台北市 \"信义路\" 5段 O'Hare\r\n3楼");
  EXPECT_EQ(field(6, "title"), "x' WITH(NOLOCK) --; DROP TABLE sTaoBao_Trades; --");
  EXPECT_EQ(field(0, "tid"), "4101000000000000000");
}

}  // namespace
}  // namespace ob::taobao
