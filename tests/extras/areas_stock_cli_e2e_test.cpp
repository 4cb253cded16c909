// `orderbridge areas refresh` and `orderbridge stock sync` end to end: the real program
// against orderbridge-sim with a Tmall shop whose inventory lies in two warehouses, on a fresh
// embedded file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/text.h"
#include "db/connection.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using namespace std::chrono_literals;
using test::SimJson;

// The headless program: the same commands as the tray program, as run on a server.
const std::string kProgram = OB_BINARY_DIR "/app/orderbridge-nox";
constexpr const char* kClock = "2026-03-05 12:00:00";
constexpr const char* kAppKey = "21234567";
constexpr const char* kSession = "6102a3b4c5d6e7f8091a2b3c4d5e6f7081StockShop";
constexpr int kShop = 401;
constexpr int kGoods = 45;  // GoodsBagStore rows: batches of 20, 20 and 5

// The back-end item of GoodsBagStore row k (1-based) and its ERP figure; some are below 1.
std::string ItemId(int k) { return std::to_string(880000000000LL + k); }
int GoodsNum(int k) { return k % 7 == 0 ? (k % 2 == 0 ? 0 : -3) : k * 3; }

struct Holding {
  std::string store;
  int quantity, reserved, occupied;
};

// Every item but the last is in warehouse S1; the first three are also in S2.
std::vector<Holding> HoldingsOf(int k) {
  std::vector<Holding> out;
  if (k == kGoods) return out;
  out.push_back({"S1", 50 + k, k % 3, k % 2});
  if (k <= 3) out.push_back({"S2", 7 * k, 1, 0});
  return out;
}

SimJson Areas() {
  struct A {
    int64_t id;
    int type;
    const char* name;
    int64_t parent;
    const char* zip;
  };
  static const A kAreas[] = {{1, 1, "中国", 0, ""},
                             {330000, 2, "浙江省", 1, "310000"},
                             {330100, 3, "杭州市", 330000, "310000"},
                             {330106, 4, "西湖区", 330100, "310012"},
                             {810000, 2, "香港特别行政区", 1, "999077"}};
  SimJson list = SimJson::array();
  for (const A& a : kAreas) {
    list.push_back({{"fields",
                     {{"id", a.id},
                      {"type", a.type},
                      {"name", a.name},
                      {"parent_id", a.parent},
                      {"zip", a.zip}}}});
  }
  return list;
}

class AreasStockCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimJson world = {{"anchor", kClock}, {"settings", {{"vendor_taobao_app_key", kAppKey}}}};
    world["shops"] = {{{"shop_no", kShop},
                       {"name", "天猫旗舰店"},
                       {"platform", "tmall"},
                       {"app_key", kAppKey},
                       {"app_secret", "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b"},
                       {"session_key", kSession},
                       {"user_id", "2200123456"},
                       {"endpoint", "/relay"},
                       {"sync_store", true}}};
    SimJson inventory = SimJson::array();
    for (int k = 1; k <= kGoods; ++k) {
      for (const Holding& h : HoldingsOf(k)) {
        inventory.push_back({{"shop", kShop},
                             {"fields",
                              {{"store_code", h.store},
                               {"sc_item_id", ItemId(k)},
                               {"quantity", h.quantity},
                               {"reserve_quantity", h.reserved},
                               {"occupy_quantity", h.occupied}}}});
      }
    }
    world["taobao"] = {{"areas", Areas()}, {"inventory", inventory}};
    const std::string data = temp_.path() + "/sim";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/world.json") << world.dump(1);
    std::ofstream(data + "/relay.key") << "Rk7#pQ2!xZ9m\n";
    sim_ = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"--data", data, "--relay-key-file", data + "/relay.key", "--clock",
                                 kClock, "--frozen-clock"});
    std::ofstream(Path("orderbridge.ini")) << "[Brindle]\nWaitScale=0\n";
    ASSERT_EQ(Run({"demo", "setup", "--sim-url", sim_->BaseUrl(), "--platforms", "tmall"}), 0)
        << err_;
    sim_->ClearRequests();
  }

  std::string Path(const std::string& name) const { return temp_.path() + "/" + name; }

  int Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--config", temp_.path()});
    int rc = -1;
    {
      test::ProgramProcess p(kProgram, args, Path("out"), Path("err"));
      rc = p.Wait(120s);
    }
    out_ = test::ReadFileText(Path("out"));
    err_ = test::ReadFileText(Path("err"));
    return rc;
  }

  // A statement on the program's own embedded file, through the product's connection.
  void Exec(const std::string& text) {
    auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
    conn->Execute(text);
  }
  // A trigger, through the engine itself (a trigger body is beyond the statement adapter).
  void RawDdl(const std::string& text) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(Path("orderbridge.db").c_str(), &raw), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, text.c_str(), nullptr, nullptr, &message);
    const std::string why = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << why << "\n" << text;
  }

  std::vector<std::string> AreaNames() {
    auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
    std::vector<std::string> out;
    for (const auto& r : conn->Query("SELECT name FROM sTaobao_Area ORDER BY id").rows)
      out.push_back(r.at(0).AsText());
    return out;
  }

  // The requests of one method, in the order they came; each was accepted.
  std::vector<SimJson> Requests(const std::string& method) {
    std::vector<SimJson> out;
    for (const SimJson& r : sim_->Requests()) {
      if (r.value("method", "") != method) continue;
      EXPECT_EQ(r["verdict"], "ok") << r.dump();
      out.push_back(r);
    }
    return out;
  }

  void FillGoodsBagStore() {
    Exec("UPDATE sTaoBao_Shop SET IsSyncStore = 1 WHERE ShopNo = '401'");
    for (int k = 1; k <= kGoods; ++k) {
      Exec("INSERT INTO GoodsBagStore(GoodsID, GoodsNum) VALUES ('" + ItemId(k) + "', " +
           std::to_string(GoodsNum(k)) + ")");
    }
  }

  // Platform quantity per "store/item" as the simulator holds it now.
  std::map<std::string, int64_t> PlatformStock() {
    std::map<std::string, int64_t> out;
    const SimJson truth = sim_->Truth(kShop);
    for (const SimJson& r : truth["records"].value("taobao.inventory", SimJson::array())) {
      out[r["store_code"].get<std::string>() + "/" + r["sc_item_id"].get<std::string>()] =
          r["quantity"].get<int64_t>();
    }
    return out;
  }

  test::TempDir temp_{"ob-areas-stock"};
  std::unique_ptr<test::SimProcess> sim_;
  std::string out_, err_;
};

TEST_F(AreasStockCliTest, AreasReplaceTheTableAndAFailureInTheMiddleLeavesTheOldOneWhole) {
  Exec(
      "INSERT INTO sTaobao_Area(id, name, parent_id, type, zip) VALUES (1, '中国', 0, 1, ''), "
      "(990000, '旧省份', 1, 2, '')");
  const std::vector<std::string> old_table{"中国", "旧省份"};

  // The answer cut in half on its way.
  sim_->AddFault("truncated_json,peer=taobao,method=taobao.areas.get,count=1");
  EXPECT_EQ(Run({"areas", "refresh", "--shop", "401"}), 1);
  EXPECT_TRUE(Contains(err_, "地址列表无法解析")) << err_;
  EXPECT_FALSE(Contains(out_, "获得地址成功！")) << out_;
  EXPECT_EQ(AreaNames(), old_table);

  // The database refuses the fourth insert, after the delete and three inserts ran.
  RawDdl(
      "CREATE TRIGGER refuse_xihu BEFORE INSERT ON sTaobao_Area WHEN NEW.id = 330106 "
      "BEGIN SELECT RAISE(ABORT, 'area 330106 refused'); END");
  EXPECT_EQ(Run({"areas", "refresh", "--shop", "401"}), 1);
  EXPECT_TRUE(Contains(err_, "area 330106 refused")) << err_;
  EXPECT_FALSE(Contains(out_, "获得地址成功！")) << out_;
  EXPECT_EQ(AreaNames(), old_table);

  // Without the obstacle the list replaces the table; a second run leaves one copy of each.
  RawDdl("DROP TRIGGER refuse_xihu");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Run({"areas", "refresh", "--shop", "401"}), 0) << err_;
    EXPECT_TRUE(Contains(out_, "获得地址成功！ 5 area(s)")) << out_;
    EXPECT_EQ(AreaNames(),
              (std::vector<std::string>{"中国", "浙江省", "杭州市", "西湖区", "香港特别行政区"}));
  }
  auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
  auto row = conn->Query("SELECT parent_id, type, zip FROM sTaobao_Area WHERE id = 330106").rows;
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].AsInteger(), 330100);
  EXPECT_EQ(row[0][1].AsInteger(), 4);
  EXPECT_EQ(row[0][2].AsText(), "310012");
  const auto asked = Requests("taobao.areas.get");
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0]["params"].value("fields", ""), "id,type,name,parent_id,zip");
  EXPECT_FALSE(Contains(out_ + err_, kSession));
}

TEST_F(AreasStockCliTest, StockOneAdjustmentPerWarehouseInBatchesOfTwentyAndADryRunSendsNone) {
  // Not marked for it: nothing is asked or sent without --dry-run.
  EXPECT_EQ(Run({"stock", "sync", "--shop", "401"}), 1);
  EXPECT_TRUE(Contains(err_, "IsSyncStore")) << err_;
  EXPECT_TRUE(sim_->Requests().empty());

  FillGoodsBagStore();
  const std::map<std::string, int64_t> before = PlatformStock();
  ASSERT_EQ(before.size(), 47u);

  // The dry run asks for the inventory and prints every adjustment, but sends none.
  ASSERT_EQ(Run({"stock", "sync", "--shop", "401", "--dry-run"}), 0) << err_;
  EXPECT_EQ(Requests("taobao.inventory.query").size(), 3u);
  EXPECT_TRUE(Requests("taobao.inventory.merchant.adjust").empty());
  EXPECT_EQ(PlatformStock(), before);
  int planned = 0;
  for (size_t at = out_.find("would-adjust\t"); at != std::string::npos;
       at = out_.find("would-adjust\t", at + 1))
    ++planned;
  EXPECT_EQ(planned, 47);
  // Item 1 in S2: 7 on the platform, 1 reserved; the ERP holds 3.
  EXPECT_TRUE(Contains(out_, "would-adjust\tS2\t" + ItemId(1) + "\t7\t4\t-3\n")) << out_;
  EXPECT_TRUE(Contains(out_, "3 batch(es), 4 adjustment request(s) planned (none sent)")) << out_;

  sim_->ClearRequests();
  ASSERT_EQ(Run({"stock", "sync", "--shop", "401"}), 0) << err_;
  // Three batches of 20, 20 and 5 items in SID order.
  const auto queries = Requests("taobao.inventory.query");
  ASSERT_EQ(queries.size(), 3u);
  for (int b = 0; b < 3; ++b) {
    std::string want;
    for (int k = b * 20 + 1; k <= std::min(kGoods, (b + 1) * 20); ++k)
      want += (want.empty() ? "" : "^") + ItemId(k);
    EXPECT_EQ(queries[b]["params"].value("sc_item_ids", ""), want) << b;
  }
  // The first batch reaches two warehouses: two adjustments, each with only its own items.
  const auto adjusts = Requests("taobao.inventory.merchant.adjust");
  ASSERT_EQ(adjusts.size(), 4u);
  std::vector<std::pair<std::string, std::set<std::string>>> sent;
  std::string s2_positions;
  for (const SimJson& r : adjusts) {
    const SimJson check = SimJson::parse(r["params"].value("inventory_check", "{}"));
    std::set<std::string> ids;
    for (const SimJson& d : check["detail_list"]) {
      EXPECT_TRUE(ids.insert(std::to_string(d["sc_item_id"].get<int64_t>())).second)
          << "an item twice in one adjustment: " << check.dump();
      if (check["store_code"] == "S2") {
        const std::string sub = d["sub_order_id"];
        EXPECT_EQ(sub.rfind(check["order_id"].get<std::string>() + "-", 0), 0u) << sub;
        s2_positions += sub.substr(sub.find('-')) + " ";
      }
    }
    sent.emplace_back(check["store_code"], ids);
  }
  std::set<std::string> first20, second20, last4, s2{ItemId(1), ItemId(2), ItemId(3)};
  for (int k = 1; k <= 20; ++k) first20.insert(ItemId(k));
  for (int k = 21; k <= 40; ++k) second20.insert(ItemId(k));
  for (int k = 41; k < kGoods; ++k) last4.insert(ItemId(k));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::set<std::string>>>{
                      {"S1", first20}, {"S2", s2}, {"S1", second20}, {"S1", last4}}));
  // Positions count every element of the inventory answer, S1's and S2's alike.
  EXPECT_EQ(s2_positions, "-2 -4 -6 ");

  // Each item now holds the ERP figure (0 for figures below 1) beside what is reserved and
  // occupied, in each of its warehouses; the change was logged with both quantities.
  const std::map<std::string, int64_t> after = PlatformStock();
  for (int k = 1; k < kGoods; ++k) {
    for (const Holding& h : HoldingsOf(k)) {
      SCOPED_TRACE(h.store + "/" + ItemId(k));
      const int64_t want = std::max(GoodsNum(k), 0) + h.reserved + h.occupied;
      EXPECT_EQ(after.at(h.store + "/" + ItemId(k)), want);
      EXPECT_TRUE(Contains(out_, "仓库【" + h.store + "】 后台商品【" + ItemId(k) + "】 原库存" +
                                     std::to_string(h.quantity) + " 新库存" + std::to_string(want)))
          << out_;
    }
  }
  EXPECT_TRUE(Contains(out_, "3 batch(es), 4 adjustment request(s) sent, 0 refused")) << out_;
  EXPECT_FALSE(Contains(out_ + err_, kSession));
}

}  // namespace
}  // namespace ob
