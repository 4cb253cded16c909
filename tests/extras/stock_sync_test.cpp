// Pushing GoodsBagStore to the Tmall inventory, on a fake relay and a fresh embedded database.
#include <gtest/gtest.h>

#include <map>

#include "api/json_read.h"
#include "core/text.h"
#include "extras/stock_routines.h"
#include "tests/support/fakes.h"

namespace ob::extras {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

struct Holding {
  std::string store;
  int quantity, reserved, occupied;
};

class StockSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, "RelayKey");
    db::ShopRecord shop;
    shop.AppKey = "21234567";
    shop.AppSecret = "secret-0123456789";
    shop.SessionKey = "session-abcdef0123456789";
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "9";
    shop.ShopName = "天猫店";
    ctx_->SetShop(shop);
  }

  void Goods(const std::string& id, int num) {
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO GoodsBagStore(GoodsID, GoodsNum) VALUES ('" + id +
                                  "', " + std::to_string(num) + ")"),
              "");
  }

  std::optional<std::string> Answer(const RelayRequest& r) {
    if (r.method() == "taobao.inventory.query") {
      if (query_nothing_) return std::nullopt;
      if (query_answer_) return query_answer_;
      api::Json sums = api::Json::array();
      for (const std::string& id : Split(r.Item("sc_item_ids"), '^')) {
        for (const Holding& h : inventory_[id]) {
          sums.push_back({{"store_code", h.store},
                          {"sc_item_id", id},
                          {"quantity", h.quantity},
                          {"reserve_quantity", h.reserved},
                          {"occupy_quantity", h.occupied}});
        }
      }
      for (const auto& extra : extra_sums_) sums.push_back(extra);
      return api::Json(
                 {{"inventory_query_response", {{"item_inventorys", {{"inventory_sum", sums}}}}}})
          .dump();
    }
    if (r.method() == "taobao.inventory.merchant.adjust") {
      adjusts_.push_back(api::Json::parse(r.Item("inventory_check")));
      return std::string(R"({"inventory_merchant_adjust_response":{"result":{"success":true}}})");
    }
    return std::nullopt;
  }

  static std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t cut = text.find(sep, pos);
      if (cut == std::string::npos) cut = text.size();
      out.push_back(text.substr(pos, cut - pos));
      pos = cut + 1;
    }
    return out;
  }

  std::vector<RelayRequest> Queries() const { return relay_.Of("taobao.inventory.query"); }
  // item id -> change, of one adjustment's details.
  static std::map<std::string, int64_t> Changes(const api::Json& check) {
    std::map<std::string, int64_t> out;
    for (const auto& d : check["detail_list"])
      out[std::to_string(d["sc_item_id"].get<int64_t>())] = d["quantity"].get<int64_t>();
    return out;
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 14, 7, 9})};
  std::map<std::string, std::vector<Holding>> inventory_;
  std::vector<api::Json> extra_sums_;
  std::optional<std::string> query_answer_;
  bool query_nothing_ = false;
  std::vector<api::Json> adjusts_;
  FakeRelay relay_{"RelayKey", [this](const RelayRequest& r) { return Answer(r); }};
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(StockSyncTest, OneAdjustmentPerWarehouseEachWithItsOwnItems) {
  Goods("1001", 50);  // in both warehouses
  Goods("1002", 0);   // sold out in the ERP: only what is reserved or occupied stays
  Goods("1003", 7);
  inventory_["1001"] = {{"WH-A", 30, 2, 1}, {"WH-B", 60, 0, 0}};
  inventory_["1002"] = {{"WH-A", 9, 1, 2}};
  inventory_["1003"] = {{"WH-B", 7, 0, 0}};
  extra_sums_ = {{{"store_code", "WH-B"}, {"sc_item_id", "9999"}, {"quantity", 5}}};

  const StockOutcome out = SyncTmallStock(*ctx_, false);
  ASSERT_EQ(Queries().size(), 1u);
  EXPECT_EQ(Queries()[0].Item("sc_item_ids"), "1001^1002^1003");
  ASSERT_EQ(adjusts_.size(), 2u);
  EXPECT_EQ(out.adjust_requests, 2);
  EXPECT_EQ(out.rejected_adjusts, 0);

  // Answer order: 1001@A, 1001@B, 1002@A, 1003@B, 9999@B (not in the batch).
  EXPECT_EQ(adjusts_[0]["store_code"], "WH-A");
  EXPECT_EQ(Changes(adjusts_[0]),
            (std::map<std::string, int64_t>{{"1001", 50 + 3 - 30}, {"1002", 0 + 3 - 9}}));
  EXPECT_EQ(adjusts_[1]["store_code"], "WH-B");
  EXPECT_EQ(Changes(adjusts_[1]), (std::map<std::string, int64_t>{{"1001", 50 - 60}, {"1003", 0}}));
  for (const auto& check : adjusts_) {
    EXPECT_EQ(check["check_mode"], 2);
    EXPECT_EQ(check["inv_store_type"], 2);
    EXPECT_EQ(check["order_id"], "20260305140709");
    for (const auto& d : check["detail_list"]) EXPECT_EQ(d["inv_biz_code"], "ONLINE_INVENTORY");
  }
  // Positions count every element of the answer, matched or not.
  EXPECT_EQ(adjusts_[0]["detail_list"][1]["sub_order_id"], "20260305140709-3");
  EXPECT_EQ(adjusts_[1]["detail_list"][1]["sub_order_id"], "20260305140709-4");
  // Every change is on the log with item, warehouse, old and new quantity.
  const std::string all = log_.AllText();
  EXPECT_TRUE(Contains(all, "仓库【WH-A】 后台商品【1001】 原库存30 新库存53")) << all;
  EXPECT_TRUE(Contains(all, "仓库【WH-B】 后台商品【1001】 原库存60 新库存50")) << all;
}

TEST_F(StockSyncTest, WalksTheTableInBatchesOfTwenty) {
  struct Case {
    int rows;
    std::vector<size_t> batch_sizes;  // ids per inventory query
  };
  for (const Case& c : {Case{45, {20, 20, 5}}, Case{20, {20}}, Case{3, {3}}}) {
    SCOPED_TRACE(c.rows);
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM GoodsBagStore"), "");
    relay_.requests.clear();
    adjusts_.clear();
    std::vector<std::string> ids;
    for (int i = 0; i < c.rows; ++i) {
      ids.push_back(std::to_string(5000 + i));
      Goods(ids.back(), i);
      inventory_[ids.back()] = {{"WH-A", 0, 0, 0}};
    }
    const StockOutcome out = SyncTmallStock(*ctx_, false);
    std::vector<size_t> sizes;
    std::vector<std::string> asked;
    for (const auto& q : Queries()) {
      auto part = Split(q.Item("sc_item_ids"), '^');
      sizes.push_back(part.size());
      asked.insert(asked.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sizes, c.batch_sizes);
    EXPECT_EQ(asked, ids);  // SID order, each once
    EXPECT_EQ(adjusts_.size(), c.batch_sizes.size());
    EXPECT_FALSE(out.stopped_early);
  }
}

TEST_F(StockSyncTest, DryRunAsksButSendsNoAdjustment) {
  Goods("1001", 50);
  inventory_["1001"] = {{"WH-A", 30, 0, 0}, {"WH-B", 1, 0, 0}};
  const StockOutcome out = SyncTmallStock(*ctx_, true);
  EXPECT_EQ(Queries().size(), 1u);
  EXPECT_TRUE(relay_.Of("taobao.inventory.merchant.adjust").empty());
  EXPECT_TRUE(adjusts_.empty());
  ASSERT_EQ(out.adjustments.size(), 2u);
  EXPECT_EQ(out.adjustments[0].store_code, "WH-A");
  EXPECT_EQ(out.adjustments[0].new_quantity(), 50);
  EXPECT_EQ(out.adjustments[1].store_code, "WH-B");
  EXPECT_EQ(out.adjustments[1].change, 49);
  EXPECT_TRUE(Contains(log_.AllText(), "预演"));
}

TEST_F(StockSyncTest, AnUnusableInventoryAnswerEndsTheWalk) {
  for (int i = 0; i < 25; ++i) Goods(std::to_string(7000 + i), 1);
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"platform error", R"({"error_response":{"code":27,"msg":"Invalid session"}})"},
      {"no inventory member", R"({"other":{}})"},
      {"nothing received", std::nullopt},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    relay_.requests.clear();
    query_nothing_ = !answer;
    query_answer_ = answer;
    const StockOutcome out = SyncTmallStock(*ctx_, false);
    EXPECT_TRUE(out.stopped_early);
    EXPECT_EQ(out.batches, 1);
    EXPECT_EQ(Queries().size(), 1u);
    EXPECT_TRUE(adjusts_.empty());
  }
}

}  // namespace
}  // namespace ob::extras
