// The "对账" dialog: refused while a pass runs, and a reconciliation of a Tmall shop over a
// scripted relay shown per day with its missing number, which then may be fetched.
#include "ui/reconcile_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "db/shop_registry.h"
#include "tests/support/fakes.h"
#include "tests/ui/ui_fakes.h"
#include "ui/data_grid.h"
#include "ui/message_box.h"

namespace ob::ui {
namespace {

constexpr const char* kKey = "test-storage-key-0123456789abcdef";
constexpr const char* kRelayKey = "Rk7#pQ2!xZ9m";

class ScriptedActions final : public UserActions {
 public:
  ScriptedActions(db::Database& db, api::HttpClient& http) : db_(db), http_(http) {}
  const RoutineTable& routines() const override { return table_; }
  bool RunRoutine(std::string_view, const RoutineRequest&, std::optional<int64_t>) override {
    return false;
  }
  bool RunWithShops(const ShopsWork& work) override {
    if (busy) return false;
    DownloadContext ctx(db_, http_, log, waiter_, clock_, kRelayKey);
    db::ShopRegistry registry(db_, Result<std::string>::Ok(kKey));
    auto shops = registry.OpenShops();
    if (!shops) return false;
    work(ctx, registry, *shops);
    return true;
  }
  bool busy = false;
  MemoryActivityLog log;

 private:
  db::Database& db_;
  api::HttpClient& http_;
  RoutineTable table_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
};

class NullBusy final : public BusyGuard {
 public:
  bool TryBegin() override { return true; }
  void End() override {}
};

TEST(ReconcileDialogTest, RefusedWhileBusyThenShowsTheDaysAndTheMissingNumber) {
  test::EmbeddedDb edb;
  db::NewShop shop;
  shop.ShopNo = 101;
  shop.ShopName = "天猫旗舰店";
  shop.AppKey = "21234567";
  shop.AppSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";
  shop.SessionUrl = "http://relay.test/relay";
  shop.ShopSource = db::PlatformSource::kTmall;
  ASSERT_EQ(edb.db().ExecBatch(db::InsertShopStatement(shop, kKey)), "");
  ASSERT_EQ(edb.db().ExecBatch(db::SaveTokenStatement(101, "token", kKey, {})), "");
  ASSERT_EQ(edb.db().ExecBatch("INSERT INTO sTaoBao_Trades(shopno, tid, status, modified) VALUES "
                               "(101, '11', 'WAIT_SELLER_SEND_GOODS', '2026-03-04 23:00:00')"),
            "");
  test::FakeRelay relay(kRelayKey, [](const test::RelayRequest& r) -> std::optional<std::string> {
    if (r.method() != "taobao.trades.sold.increment.get") return std::nullopt;
    return R"({"trades_sold_increment_get_response":{"total_results":2,"trades":{"trade":[)"
           R"({"tid":22,"status":"WAIT_SELLER_SEND_GOODS","modified":"2026-03-05 00:10:00"},)"
           R"({"tid":11,"status":"WAIT_SELLER_SEND_GOODS","modified":"2026-03-04 23:00:00"}]}}})";
  });
  ScriptedActions actions(edb.db(), relay);
  SystemClock clock;
  RecordingMessenger messenger;
  NullBusy busy;
  ReconcileDialog dialog(
      PageServices{edb.db(), clock, messenger, busy, &actions},
      kit::Window{*ParseDateTime("2026-03-04 12:00:00"), *ParseDateTime("2026-03-05 12:00:00")});

  actions.busy = true;
  EXPECT_FALSE(dialog.Reconcile());
  EXPECT_TRUE(relay.requests.empty());
  EXPECT_FALSE(dialog.fetch_button()->isEnabled());

  actions.busy = false;
  ASSERT_TRUE(dialog.Reconcile());
  const db::ResultSet& days = dialog.figure_grid()->result();
  ASSERT_EQ(days.rows.size(), 2u);
  EXPECT_EQ(days.Get(0, "day").AsText(), "2026-03-04");
  EXPECT_EQ(days.Get(0, "staged").AsInteger(), 1);
  EXPECT_EQ(days.Get(1, "day").AsText(), "2026-03-05");
  EXPECT_EQ(days.Get(1, "missing").AsInteger(), 1);
  const db::ResultSet& found = dialog.finding_grid()->result();
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.Get(0, "number").AsText(), "22");
  EXPECT_EQ(found.Get(0, "kind").AsText(), "缺失");
  EXPECT_TRUE(dialog.fetch_button()->isEnabled());
  EXPECT_TRUE(dialog.summary_label()->text().contains(QStringLiteral("缺失1条")));
}

}  // namespace
}  // namespace ob::ui
