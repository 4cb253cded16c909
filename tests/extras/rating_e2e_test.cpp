// The rating download end to end: the real simulator, the real Qt transport and a fresh
// embedded database, for a Tmall shop (appended comments) and a Taobao shop (whose feed
// requests the platform refuses).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>

#include "core/text.h"
#include "extras/trade_rates.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "transport/qt_http_client.h"

namespace ob::extras {
namespace {

using test::EmbeddedDb;
using test::SimJson;
using test::SimProcess;

const char* kRelayKey = "Rk7#pQ2!xZ9m";
const char* kClock = "2026-03-05 12:00:00";

using ob::test::EnsureQtApp;

struct SimShop {
  int no;
  const char* platform;
  const char* app_key;
  const char* session;
};
const SimShop kTmall{101, "tmall", "21234567", "6102a3b4c5d6e7f8091a2b3c4d5e6f70812Tmall"};
const SimShop kTaobao{102, "taobao", "21234568", "6102a3b4c5d6e7f8091a2b3c4d5e6f70812Taobao"};
const char* kSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";

std::string Oid(int shop, int i) {
  return std::to_string(4101000000000000001ULL + shop * 100000ULL + i * 100ULL);
}

SimJson RateRecord(const SimShop& shop, int i) {
  const std::string tid = std::to_string(std::stoull(Oid(shop.no, i)) - 1);
  SimJson fields = {{"tid", std::stoull(tid)},
                    {"oid", std::stoull(Oid(shop.no, i))},
                    {"role", "buyer"},
                    {"result", "good"},
                    {"created", "2026-03-05 0" + std::to_string(i) + ":00:00"},
                    {"item_title", "保温杯 \"304\" O'Neil's"},
                    {"item_price", "19.90"},
                    {"content", i == 1 ? "好评 'x' 😀" : "宝贝很好"},
                    {"reply", ""},
                    {"num_iid", 600000000000ULL + i},
                    {"valid_score", i != 2}};
  SimJson events = SimJson::array({{{"at", fields["created"]}}});
  if (i == 0) {
    events.push_back({{"at", "2026-03-05 09:00:00"},
                      {"set",
                       {{"_append_content", "追评：用了几天 'O'Neil'"},
                        {"_append_time", "2026-03-05 09:00:00"}}}});
  }
  return {{"shop", shop.no},
          {"fields", fields},
          {"secret", {{"nick", "买家" + std::to_string(i)}, {"rated_nick", "旗舰店"}}},
          {"events", events}};
}

class RatingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    const std::string dir = temp_.path();
    SimJson world = {{"anchor", kClock}, {"settings", {{"vendor_taobao_app_key", kTmall.app_key}}}};
    world["shops"] = SimJson::array();
    SimJson rates = SimJson::array();
    for (const SimShop* s : {&kTmall, &kTaobao}) {
      world["shops"].push_back({{"shop_no", s->no},
                                {"name", std::string("店") + std::to_string(s->no)},
                                {"platform", s->platform},
                                {"app_key", s->app_key},
                                {"app_secret", kSecret},
                                {"session_key", s->session},
                                {"endpoint", "/relay"}});
      for (int i = 0; i < 3; ++i) rates.push_back(RateRecord(*s, i));
    }
    world["taobao"] = {{"rates", rates}};
    std::ofstream(dir + "/world.json") << world.dump(1);
    std::ofstream(dir + "/relay.key") << kRelayKey << "\n";
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--data", dir, "--relay-key-file",
                                                                 dir + "/relay.key", "--clock",
                                                                 kClock, "--frozen-clock"});
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, kRelayKey);
    DownloadOptions options;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
  }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }
  void Run(const SimShop& s) {
    db::ShopRecord shop;
    shop.AppKey = s.app_key;
    shop.AppSecret = kSecret;
    shop.SessionKey = s.session;
    shop.SessionUrl = sim_->BaseUrl() + "/relay";
    shop.ShopNo = std::to_string(s.no);
    shop.ShopSource = std::string(s.platform) == "tmall" ? "天猫" : "淘宝";
    ctx_->SetShop(shop);
    DownloadTradeRates(*ctx_,
                       kit::Window{*ParseDateTime("2026-03-04 12:00:00"), *ParseDateTime(kClock)});
  }

  test::TempDir temp_{"ob-rating-e2e"};
  EmbeddedDb edb_;
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
  transport::QtHttpClient http_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(RatingEndToEnd, RatingsStagedWithDecipheredNicksAndTmallsAppendedComment) {
  Run(kTmall);
  Run(kTaobao);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  ASSERT_EQ(edb_.Count("sTaoBao_TradeRate"), 6);
  for (const SimShop* s : {&kTmall, &kTaobao}) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(s->no) + "/" + std::to_string(i));
      auto rows = edb_.Rows(
          "SELECT nick, rated_nick, content, valid_score, append_content, append_time, shopno "
          "FROM sTaoBao_TradeRate WHERE oid ='" +
          Oid(s->no, i) + "'");
      ASSERT_EQ(rows.rows.size(), 1u);
      const auto& r = rows.rows[0];
      EXPECT_EQ(r[0].AsText(), "买家" + std::to_string(i));
      EXPECT_EQ(r[1].AsText(), "旗舰店");
      EXPECT_EQ(r[2].AsText(), i == 1 ? "好评 'x' 😀" : "宝贝很好");
      EXPECT_EQ(r[3].AsInteger(), i != 2 ? 1 : 0);
      EXPECT_EQ(r[6].AsInteger(), s->no);
      const bool appended = s == &kTmall && i == 0;
      EXPECT_EQ(r[4].AsText(), appended ? "追评：用了几天 'O'Neil'" : "");
      EXPECT_EQ(r[5].AsText(), appended ? "2026-03-05 09:00:00" : "");
    }
  }
  // The Taobao shop's feed requests were refused and the answers logged.
  EXPECT_TRUE(Contains(log_.AllText(), "Insufficient isv permissions"));

  // A second run refreshes content only: no decryption, no feed.
  sim_->ClearRequests();
  Run(kTmall);
  size_t others = 0;
  for (const auto& r : sim_->Requests()) others += r["method"] != "taobao.traderates.get" ? 1 : 0;
  EXPECT_EQ(others, 0u);
  EXPECT_EQ(edb_.Count("sTaoBao_TradeRate"), 6);
}

}  // namespace
}  // namespace ob::extras
