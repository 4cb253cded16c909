// The Taobao refund download end to end: the real simulator, the real Qt transport and a fresh
// embedded database with the ERP tables, through the routine table as the command runs it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "refunds/taobao_refunds.h"
#include "shell/routine_table.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "transport/qt_http_client.h"

namespace ob::refunds {
namespace {

using test::EmbeddedDb;
using test::SimJson;
using test::SimProcess;

constexpr int kShopNo = 101;
const char* kAppKey = "21234567";
const char* kAppSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";
const char* kSessionKey = "6102a3b4c5d6e7f8091a2b3c4d5e6f70812SessionKey";
const char* kRelayKey = "Rk7#pQ2!xZ9m";
const char* kClock = "2026-03-05 12:00:00";

using ob::test::EnsureQtApp;

std::string RefundId(int i) { return std::to_string(150000000000000000ULL + i); }
std::string Tid(int i) { return std::to_string(4101000000000000000ULL + i * 100ULL); }

// Refund i asks for 10.00 when i is even (below the shop owner's limit) and 80.00 otherwise.
SimJson RefundRecord(int i) {
  char modified[32];
  std::snprintf(modified, sizeof modified, "2026-03-05 %02d:%02d:00", 10 + i / 60, i % 60);
  SimJson fields = {{"refund_id", std::stoull(RefundId(i))},
                    {"tid", std::stoull(Tid(i))},
                    {"oid", std::stoull(Tid(i)) + 1},
                    {"title", i % 3 == 0 ? "保温杯 \"304\" O'Neil's" : "水杯"},
                    {"seller_nick", "天猫旗舰店"},
                    {"total_fee", "90.00"},
                    {"status", "WAIT_SELLER_AGREE"},
                    {"created", modified},
                    {"refund_fee", i % 2 == 0 ? "10.00" : "80.00"},
                    {"good_status", "BUYER_NOT_RECEIVED"},
                    {"payment", "90.00"},
                    {"reason", i % 5 == 0 ? "invalid-sessionkey 拍错了" : "拍错了"},
                    {"desc", i % 4 == 0 ? "两行\r\n说明 😀" : ""},
                    {"has_good_return", false},
                    {"modified", modified},
                    {"order_status", "WAIT_SELLER_SEND_GOODS"},
                    {"cs_status", 1},
                    {"advance_status", 0},
                    {"refund_version", i == 7 ? 0 : 1741140000000 + i},
                    {"sku", "颜色:红"},
                    {"outer_id", "S" + std::to_string(i)}};
  return {{"shop", kShopNo},
          {"fields", fields},
          {"secret", {{"buyer_nick", "买家" + std::to_string(i)}}}};
}

class TaobaoRefundsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    const std::string dir = temp_.path();
    SimJson world = {{"anchor", kClock}, {"settings", {{"vendor_taobao_app_key", kAppKey}}}};
    world["shops"] = SimJson::array({{{"shop_no", kShopNo},
                                      {"name", "天猫旗舰店"},
                                      {"platform", "tmall"},
                                      {"app_key", kAppKey},
                                      {"app_secret", kAppSecret},
                                      {"session_key", kSessionKey},
                                      {"endpoint", "/relay"}}});
    SimJson refunds = SimJson::array();
    for (int i = 0; i < 45; ++i) refunds.push_back(RefundRecord(i));
    world["taobao"] = {{"refunds", refunds}};
    std::ofstream(dir + "/world.json") << world.dump(1);
    std::ofstream(dir + "/relay.key") << kRelayKey << "\n";
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--data", dir, "--relay-key-file",
                                                                 dir + "/relay.key", "--clock",
                                                                 kClock, "--frozen-clock"});

    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, kRelayKey);
    db::ShopRecord shop;
    shop.AppKey = kAppKey;
    shop.AppSecret = kAppSecret;
    shop.SessionKey = kSessionKey;
    shop.SessionUrl = sim_->BaseUrl() + "/relay";
    shop.ShopNo = std::to_string(kShopNo);
    shop.ShopName = "天猫旗舰店";
    shop.ShopSource = "天猫";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
    ASSERT_EQ(edb_.db().ExecBatch(
                  "INSERT INTO sTaoBao_Shop(ShopNo, ShopName, SessionKey, taobao_user_id, "
                  "ShopSource) VALUES (101, '天猫旗舰店', 'ENCIPHERED', 'u101', '天猫')\r"
                  "INSERT INTO sTaoBao_AG(RefundFee, reason, title) VALUES (50, '', '')\r"
                  // Refund 4's trade is checked in to the ERP already: no notice for it.
                  "INSERT INTO dTaoBaoPdtOdr(RelCode, IsChkIn) VALUES (40, 1)\r"
                  "INSERT INTO dTaobaoPdtOdrDtl(mRelCode, tid) VALUES (40, '" +
                  Tid(4) + "')"),
              "");
  }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }

  void Run(bool dry_run) {
    const Routine* routine = ProductRoutines().FindCommand("taobao-refunds");
    ASSERT_TRUE(routine != nullptr && routine->built());
    RoutineRequest request;
    request.window = kit::Window{*ParseDateTime("2026-03-05 00:00:00"), *ParseDateTime(kClock)};
    request.status = routine->default_status;
    request.dry_run = dry_run;
    routine->run(*ctx_, request);
  }
  size_t Sent(const std::string& method) {
    size_t n = 0;
    for (const auto& r : sim_->Requests()) n += r["method"] == method ? 1 : 0;
    return n;
  }
  SimJson Truth() { return sim_->Truth(kShopNo)["records"]["taobao.refunds"]; }

  test::TempDir temp_{"ob-refunds-e2e"};
  EmbeddedDb edb_;
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
  transport::QtHttpClient http_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

std::string Text(const SimJson& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  return j.dump();
}

TEST_F(TaobaoRefundsEndToEnd, RefundsStagedDecipheredAndQualifyingOnesCancelled) {
  Run(false);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  // The 19 refunds cancelled on page 1 left the waiting list at once, so page 2 of the
  // shorter list is empty: its 5 refunds wait for the next call, which starts at page 1.
  EXPECT_EQ(Sent("taobao.refunds.receive.get"), 2u);
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 40);
  EXPECT_EQ(Sent("taobao.rdc.aligenius.sendgoods.cancel"), 19u);
  Run(false);
  EXPECT_EQ(ctx_->refund_page.number(), 1);

  ASSERT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 45);
  for (int i = 0; i < 45; ++i) {
    SCOPED_TRACE(i);
    auto rows = edb_.Rows(
        "SELECT buyer_nick, tid, title, refund_fee, reason, Pdesc, refund_version, shopno FROM "
        "sTaoBao_RefundsOrder WHERE refund_id ='" +
        RefundId(i) + "'");
    ASSERT_EQ(rows.rows.size(), 1u);
    const auto& r = rows.rows[0];
    EXPECT_EQ(r[0].AsText(), "买家" + std::to_string(i));
    EXPECT_EQ(r[1].AsText(), Tid(i));
    EXPECT_EQ(r[2].AsText(), i % 3 == 0 ? "保温杯 \"304\" O'Neil's" : "水杯");
    EXPECT_EQ(r[4].AsText(), i % 5 == 0 ? "invalid-sessionkey 拍错了" : "拍错了");
    EXPECT_EQ(r[5].AsText(), i % 4 == 0 ? "两行\r\n说明 😀" : "");
    EXPECT_EQ(r[6].AsText(), i == 7 ? "0" : std::to_string(1741140000000 + i));
    EXPECT_EQ(r[7].AsInteger(), kShopNo);
  }
  // The reasons carrying the expiry words left the token alone.
  EXPECT_EQ(edb_.Rows("SELECT SessionKey FROM sTaoBao_Shop").rows[0][0].AsText(), "ENCIPHERED");

  // Even refunds are below the limit; refund 4's trade is checked in to the ERP.
  EXPECT_EQ(Sent("taobao.rdc.aligenius.sendgoods.cancel"), 22u);
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsAG"), 22);
  EXPECT_EQ(
      edb_.Rows("SELECT buyer_nick FROM sTaoBao_RefundsAG WHERE refund_id ='" + RefundId(2) + "'")
          .rows.at(0)
          .at(0)
          .AsText(),
      "买家2");
  EXPECT_EQ(
      edb_.Rows("SELECT COUNT(*) FROM sTaoBao_RefundsAG WHERE refund_id ='" + RefundId(4) + "'")
          .rows[0][0]
          .AsInteger(),
      0);
  // The platform refunded the cancelled ones at once.
  int refunded = 0;
  for (const SimJson& t : Truth()) refunded += Text(t["status"]) == "SUCCESS" ? 1 : 0;
  EXPECT_EQ(refunded, 22);

  // Another run lists only the refunds still waiting, all stored: no second notice.
  Run(false);
  EXPECT_EQ(Sent("taobao.rdc.aligenius.sendgoods.cancel"), 22u);
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsAG"), 22);
}

TEST_F(TaobaoRefundsEndToEnd, DryRunSendsNoNoticeAndSaysWhatItWouldSend) {
  Run(true);
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 45);
  EXPECT_EQ(Sent("taobao.rdc.aligenius.sendgoods.cancel"), 0u);
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsAG"), 0);
  int would = 0;
  for (const auto& l : log_.progress()) would += Contains(l, "试运行，未发送推AG：") ? 1 : 0;
  EXPECT_EQ(would, 22);
  for (const SimJson& t : Truth()) EXPECT_EQ(Text(t["status"]), "WAIT_SELLER_AGREE");
}

}  // namespace
}  // namespace ob::refunds
