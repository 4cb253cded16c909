#include "platforms/vip_orders.h"

#include <gtest/gtest.h>

#include <set>

#include "core/text.h"
#include "tests/support/fakes.h"

namespace ob::platforms {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

const char* kAppSecret = "VipSecret-1a2b3c4d5e6f7a8b";
const char* kToken = "VipToken-0f1e2d3c4b5a69788796";
const char* kVendor = "550123";

enum class Kind { kDelivery, kMarketplace };

std::string Id(Kind k, int i) {
  return (k == Kind::kDelivery ? "V" : "M") + std::to_string(9000 + i);
}

api::Json DeliveryOrder(int i, const std::string& status = kVipNewStatus) {
  return {{"order_id", Id(Kind::kDelivery, i)},
          {"order_status", status},
          {"buyer", "买家" + std::to_string(i)},
          {"address", "上海市 'O'Neil' 路"},
          {"mobile", "13900000000"},
          {"tel", ""},
          {"country_id", "CN"},
          {"province", "上海市"},
          {"city", "上海市"},
          {"country", "浦东新区"},
          {"postcode", "200000"},
          {"invoice", ""},
          {"carriage", "0.00"},
          {"remark", "送货前电话"},
          {"transport_day", "工作日"},
          {"vendor_id", kVendor},
          {"vendor_name", "唯品店"},
          {"promo_discount_amount", "0.00"},
          {"discount_amount", "1.50"},
          {"product_money", "99.00"},
          {"add_time", "2026-03-05 08:00:00"},
          {"po_no", "PO" + std::to_string(i)}};
}

api::Json MarketplaceOrder(int i, const std::string& status = kVipMpNewStatus) {
  return {{"order_id", Id(Kind::kMarketplace, i)},
          {"status", status},
          {"receiver_name", "收件人" + std::to_string(i)},
          {"receiver_address", "杭州市 \"西湖\" 路"},
          {"receiver_mobile", "13700000000"},
          {"receiver_phone", ""},
          {"country_id", "CN"},
          {"receiver_state", "浙江省"},
          {"receiver_city", "杭州市"},
          {"receiver_district", "西湖区"},
          {"receiver_zip", "310000"},
          {"invoice_title", ""},
          {"post_fee", "6.00"},
          {"remark", ""},
          {"transport_day", "1"},
          {"ex_discount_fee", "0.00"},
          {"discount_fee", "2.00"},
          {"total_fee", "88.00"},
          {"store_add_time", "2026-03-05 08:30:00"},
          {"old_order_id", ""}};
}

api::Json DeliveryItem(const std::string& id, int k) {
  return {{"order_id", id},
          {"brand_name", "品牌"},
          {"product_name", "商品" + std::to_string(k)},
          {"size", "M"},
          {"art_no", "ART" + std::to_string(k)},
          {"barcode", id + "-" + std::to_string(k)},
          {"amount", "1"},
          {"sell_price", "33.00"}};
}

api::Json MarketplaceProduct(const std::string& id, int k) {
  return {{"customization", "定制"},
          {"title", "标题" + std::to_string(k)},
          {"size", "L"},
          {"outer_spu_id", "SPU" + std::to_string(k)},
          {"outer_sku_id", id + "-" + std::to_string(k)},
          {"num", "2"},
          {"price", "44.00"}};
}

// A small Vipshop gateway for both services; a script may answer first.
class VipOrdersTest : public ::testing::Test {
 public:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, "RelayKey");
    UseShop(kVendor);
    DownloadOptions options;
    options.page_size = 40;
    ctx_->ApplyOptions(options);
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, SessionKey, "
                                  "taobao_user_id, ShopSource) VALUES (15, '唯品店', 'ENC', '" +
                                  std::string(kVendor) + "', '唯品会')"),
              "");
  }

  void UseShop(const std::string& user_id) {
    db::ShopRecord shop;
    shop.AppKey = "vip-app";
    shop.AppSecret = kAppSecret;
    shop.SessionKey = kToken;
    shop.SessionUrl = "http://vip.invalid/vip";
    shop.ShopNo = "15";
    shop.ShopName = "唯品店";
    shop.taobao_user_id = user_id;
    ctx_->SetShop(shop);
  }

  std::optional<std::string> Answer(const RelayRequest& r) {
    if (script_) {
      if (auto a = script_(r)) return a;
    }
    const api::Json b = api::Json::parse(r.body);
    if (r.method() == "getOrderList" || r.method() == "getOrders") {
      const bool mp = r.method() == "getOrders";
      const api::Json& q = mp ? b["request"] : b;
      const int page = std::stoi(q["page"].get<std::string>());
      const int limit = std::stoi(q["limit"].get<std::string>());
      api::Json list = api::Json::array();
      for (int i = (page - 1) * limit; i < page * limit && i < static_cast<int>(orders_.size());
           ++i) {
        list.push_back(orders_[i]);
      }
      return api::Json({{"returnCode", "0"},
                        {"result",
                         {{"total", orders_.size()}, {mp ? "orders" : "dvd_order_list", list}}}})
          .dump();
    }
    if (r.service() == kVipDeliveryService) {
      std::vector<api::Json> lines;
      std::string ids = b["order_id"];
      for (const std::string& id : Split(ids)) {
        for (const api::Json& item : items_[id]) lines.push_back(item);
      }
      const int page = b["page"], limit = b["limit"];
      api::Json list = api::Json::array();
      for (int i = (page - 1) * limit; i < page * limit && i < static_cast<int>(lines.size()); ++i)
        list.push_back(lines[i]);
      return api::Json({{"returnCode", "0"},
                        {"result", {{"total", lines.size()}, {"orderDetails", list}}}})
          .dump();
    }
    api::Json result = api::Json::array();
    for (const api::Json& id : b["order_ids"]) {
      result.push_back({{"order_id", id}, {"order_products", items_[id.get<std::string>()]}});
    }
    return api::Json({{"returnCode", "0"}, {"result", result}}).dump();
  }

  static std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t c = text.find(',', start);
      out.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
      if (c == std::string::npos) return out;
      start = c + 1;
    }
  }

  void Fill(Kind k, int orders, int items_each, const std::string& status = "") {
    orders_.clear();
    items_.clear();
    for (int i = 0; i < orders; ++i) {
      const std::string id = Id(k, i);
      if (k == Kind::kDelivery) {
        orders_.push_back(status.empty() ? DeliveryOrder(i) : DeliveryOrder(i, status));
        for (int n = 0; n < items_each; ++n) items_[id].push_back(DeliveryItem(id, n));
      } else {
        orders_.push_back(status.empty() ? MarketplaceOrder(i) : MarketplaceOrder(i, status));
        for (int n = 0; n < items_each; ++n) items_[id].push_back(MarketplaceProduct(id, n));
      }
    }
  }

  void Run(Kind k, const std::string& status) {
    const kit::Window w{{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}};
    if (k == Kind::kDelivery) {
      DownloadVipTrades(*ctx_, status, w);
    } else {
      DownloadVipMpTrades(*ctx_, status, w);
    }
  }

  void Clear() {
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sVip_Trades\rDELETE FROM sVip_Order"), "");
    relay_.requests.clear();
    log_.ClearProgress();
  }

  std::vector<api::Json> Bodies(const std::string& method) {
    std::vector<api::Json> out;
    for (const auto& r : relay_.Of(method)) out.push_back(api::Json::parse(r.body));
    return out;
  }

  std::string One(const std::string& query) {
    auto rows = edb_.Rows(query);
    if (rows.rows.empty()) return "<no row>";
    return rows.rows[0][0].IsNull() ? "<null>" : rows.rows[0][0].AsText();
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::vector<api::Json> orders_;
  std::map<std::string, std::vector<api::Json>> items_;
  FakeRelay::Handler script_;
  FakeRelay relay_{"RelayKey", [this](const RelayRequest& r) { return Answer(r); }};
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(VipOrdersTest, DeliveryOrdersWithItemsOverSeveralSubPagesOfFifty) {
  Fill(Kind::kDelivery, 45, 3);
  Run(Kind::kDelivery, kVipNewStatus);

  const auto lists = Bodies("getOrderList");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], api::Json::parse(R"({"st_add_time":"2026-03-04 10:00:00","et_add_time":)"
                                       R"("2026-03-05 10:00:00","order_status":"STATUS_10",)"
                                       R"("vendor_id":"550123","page":"1","limit":"40"})"));
  EXPECT_EQ(lists[1]["page"], "2");
  EXPECT_EQ(ctx_->page.number(), 1);

  // Page 1: 40 new orders, 120 items in three sub-pages; page 2: 5 orders, 15 items in one.
  const auto details = Bodies("getOrderDetail");
  ASSERT_EQ(details.size(), 4u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(details[p]["page"], p + 1);
    EXPECT_EQ(details[p]["limit"], 50);
    EXPECT_EQ(details[p]["vendor_id"], kVendor);
    EXPECT_EQ(Split(details[p]["order_id"]).size(), 40u);
  }
  EXPECT_EQ(details[3]["page"], 1);
  EXPECT_EQ(details[3]["order_id"], Id(Kind::kDelivery, 40) + "," + Id(Kind::kDelivery, 41) + "," +
                                        Id(Kind::kDelivery, 42) + "," + Id(Kind::kDelivery, 43) +
                                        "," + Id(Kind::kDelivery, 44));
  EXPECT_EQ(waiter_.count(), 1) << "no pause before the look-ups, one between the pages";

  EXPECT_EQ(edb_.Count("sVip_Trades"), 45);
  EXPECT_EQ(edb_.Count("sVip_Order"), 135);
  const std::string id = Id(Kind::kDelivery, 7);
  EXPECT_EQ(One("SELECT shopno || '|' || buyer || '|' || address || '|' || vendor_id || '|' || "
                "discount_amount || '|' || add_time || '|' || po_no FROM sVip_Trades WHERE "
                "order_id ='" +
                id + "'"),
            "15|买家7|上海市 'O'Neil' 路|550123|1.5|2026-03-05 08:00:00|PO7");
  EXPECT_EQ(One("SELECT group_concat(barcode) FROM sVip_Order WHERE order_id ='" + id + "'"),
            id + "-0," + id + "-1," + id + "-2");
}

TEST_F(VipOrdersTest, MarketplaceOrdersWithTheirProductsInOneRequestPerPage) {
  Fill(Kind::kMarketplace, 45, 3);
  Run(Kind::kMarketplace, kVipMpNewStatus);

  const auto lists = Bodies("getOrders");
  ASSERT_EQ(lists.size(), 2u);
  // New orders are asked for without a time window.
  EXPECT_EQ(lists[0], api::Json::parse(R"({"request":{"status":["10"],"page":"1","limit":"40"}})"));
  const auto details = Bodies("getOrderDetail");
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0]["order_ids"].size(), 40u);
  EXPECT_EQ(details[1]["order_ids"][0], Id(Kind::kMarketplace, 40));
  EXPECT_EQ(waiter_.count(), 45 + 1) << "a pause before each look-up, one between the pages";

  EXPECT_EQ(edb_.Count("sVip_Trades"), 45);
  EXPECT_EQ(edb_.Count("sVip_Order"), 135);
  const std::string id = Id(Kind::kMarketplace, 3);
  EXPECT_EQ(One("SELECT order_status || '|' || buyer || '|' || address || '|' || carriage || '|' "
                "|| product_money || '|' || add_time || '|' || ifnull(vendor_id, '<null>') FROM "
                "sVip_Trades WHERE order_id ='" +
                id + "'"),
            "10|收件人3|杭州市 \"西湖\" 路|6|88|2026-03-05 08:30:00|<null>");
  EXPECT_EQ(One("SELECT brand_name || '|' || product_name || '|' || art_no || '|' || barcode || "
                "'|' || amount || '|' || sell_price FROM sVip_Order WHERE barcode ='" +
                id + "-1'"),
            "定制|标题1|SPU1|" + id + "-1|2|44");
}

TEST_F(VipOrdersTest, TheTradeSuccessPassOnlyMovesStatusesThatChanged) {
  struct Case {
    Kind kind;
    const char* status;
  };
  for (const Case& c : {Case{Kind::kDelivery, kVipFinishedStatus},
                        Case{Kind::kMarketplace, kVipMpFinishedStatus}}) {
    SCOPED_TRACE(c.status);
    Clear();
    const std::string moved = Id(c.kind, 0), same = Id(c.kind, 1);
    ASSERT_EQ(edb_.db().ExecBatch(
                  "INSERT INTO sVip_Trades(shopno, order_id, order_status) VALUES (15,'" + moved +
                  "','old')\rINSERT INTO sVip_Trades(shopno, order_id, order_status) VALUES "
                  "(15,'" +
                  same + "','" + c.status + "')"),
              "");
    Fill(c.kind, 3, 1, c.status);  // the third was never staged
    Run(c.kind, c.status);

    EXPECT_TRUE(relay_.Of("getOrderDetail").empty());
    EXPECT_EQ(edb_.Count("sVip_Trades"), 2) << "an order never staged is not inserted";
    // Stamped with the database's own clock.
    EXPECT_EQ(One("SELECT order_status || '|' || (length(EndTime) = 19) FROM sVip_Trades WHERE "
                  "order_id ='" +
                  moved + "'"),
              std::string(c.status) + "|1");
    EXPECT_EQ(One("SELECT EndTime FROM sVip_Trades WHERE order_id ='" + same + "'"), "<null>");
    if (c.kind == Kind::kMarketplace) {
      const auto lists = Bodies("getOrders");
      ASSERT_EQ(lists.size(), 1u);
      EXPECT_EQ(lists[0]["request"]["query_start_time"], "2026-03-04 10:00:00");
      EXPECT_EQ(lists[0]["request"]["query_end_time"], "2026-03-05 10:00:00");
    }
  }
}

TEST_F(VipOrdersTest, TokenSignsCountOnlyInTheErrorMembers) {
  api::Json remark_order = DeliveryOrder(0);
  remark_order["remark"] = "Signature mismatch vipapis.api-invalidate-permission";
  const std::string listed =
      api::Json(
          {{"returnCode", "0"}, {"result", {{"total", 1}, {"dvd_order_list", {remark_order}}}}})
          .dump();
  struct Case {
    const char* name;
    std::string answer;
    bool marked;
  };
  const Case cases[] = {
      {"returnMessage",
       R"({"returnCode":"vipapis.sign-invalid","returnMessage":"Signature mismatch"})", true},
      {"returnCode",
       R"({"returnCode":"vipapis.api-invalidate-permission","returnMessage":"无权限"})", true},
      {"error_response", R"({"error_response":{"code":"1","msg":"Signature mismatch"}})", true},
      {"not JSON", "Signature mismatch", true},
      {"buyer remark", listed, false},
      {"other error", R"({"returnCode":"vipapis.param-invalid","returnMessage":"page"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    ASSERT_EQ(edb_.db().ExecBatch("UPDATE sTaoBao_Shop SET SessionKey ='ENC' WHERE ShopNo ='15'"),
              "");
    items_[Id(Kind::kDelivery, 0)] = {DeliveryItem(Id(Kind::kDelivery, 0), 0)};
    script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
      if (r.method() == "getOrderList") return c.answer;
      return std::nullopt;
    };
    Run(Kind::kDelivery, kVipNewStatus);
    EXPECT_EQ(One("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo ='15'"), c.marked ? "" : "ENC");
    EXPECT_EQ(edb_.Count("sVip_Trades"), c.name == std::string("buyer remark") ? 1 : 0);
  }
}

TEST_F(VipOrdersTest, TheTokenStandingInForTheVendorIdIsNeverLogged) {
  UseShop("");
  Fill(Kind::kDelivery, 2, 1);
  script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
    if (r.method() != "getOrderDetail") return std::nullopt;
    // An answer that echoes what it was sent still shows no token.
    return std::string(R"({"returnCode":"vipapis.vendor-invalid","returnMessage":"vendor_id )") +
           kToken + R"( 不属于该应用"})";
  };
  Run(Kind::kDelivery, kVipNewStatus);

  const auto lists = Bodies("getOrderList");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["vendor_id"], kToken) << "the request sent is unchanged";
  EXPECT_EQ(Bodies("getOrderDetail").at(0)["vendor_id"], kToken);
  EXPECT_EQ(relay_.requests[0].Item("accessToken"), kToken);
  bool masked_copy = false;
  for (const auto& lines : {log_.progress(), log_.errors()}) {
    for (const auto& l : lines) {
      EXPECT_FALSE(Contains(l, kToken)) << l;
      EXPECT_FALSE(Contains(l, kAppSecret)) << l;
      masked_copy = masked_copy || Contains(l, R"("vendor_id":"***")");
    }
  }
  EXPECT_TRUE(masked_copy);
}

TEST_F(VipOrdersTest, APageWithoutAllItsItemsOrMembersIsNotWritten) {
  struct Case {
    const char* name;
    std::function<void(VipOrdersTest&)> spoil;
  };
  const Case cases[] = {
      {"order without a member", [](VipOrdersTest& t) { t.orders_[1].erase("po_no"); }},
      {"item without a member",
       [](VipOrdersTest& t) { t.items_[Id(Kind::kDelivery, 1)][0].erase("barcode"); }},
      {"items refused",
       [](VipOrdersTest& t) {
         t.script_ = [](const RelayRequest& r) -> std::optional<std::string> {
           if (r.method() != "getOrderDetail") return std::nullopt;
           return R"({"returnCode":"vipapis.system-busy","returnMessage":"busy"})";
         };
       }},
      {"items not answered",
       [](VipOrdersTest& t) {
         t.script_ = [](const RelayRequest& r) -> std::optional<std::string> {
           if (r.method() != "getOrderDetail") return std::nullopt;
           return std::string();
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    script_ = nullptr;
    Fill(Kind::kDelivery, 3, 2);
    c.spoil(*this);
    Run(Kind::kDelivery, kVipNewStatus);
    EXPECT_EQ(edb_.Count("sVip_Trades"), 0);
    EXPECT_EQ(edb_.Count("sVip_Order"), 0);
  }
  // Mended, a later pass stages the whole page.
  Clear();
  script_ = nullptr;
  Fill(Kind::kDelivery, 3, 2);
  Run(Kind::kDelivery, kVipNewStatus);
  EXPECT_EQ(edb_.Count("sVip_Trades"), 3);
  EXPECT_EQ(edb_.Count("sVip_Order"), 6);
}

TEST_F(VipOrdersTest, AnOrderListedTwiceOnAPageIsStagedOnce) {
  for (Kind k : {Kind::kDelivery, Kind::kMarketplace}) {
    Clear();
    Fill(k, 2, 1);
    orders_.push_back(orders_[0]);
    Run(k, k == Kind::kDelivery ? kVipNewStatus : kVipMpNewStatus);
    EXPECT_EQ(edb_.Count("sVip_Trades"), 2);
    EXPECT_EQ(edb_.Count("sVip_Order"), 2);
    const auto details = Bodies("getOrderDetail");
    ASSERT_EQ(details.size(), 1u);
    if (k == Kind::kDelivery) {
      EXPECT_EQ(details[0]["order_id"], Id(k, 0) + "," + Id(k, 1));
    } else {
      EXPECT_EQ(details[0]["order_ids"].size(), 2u);
    }
  }
}

}  // namespace
}  // namespace ob::platforms
