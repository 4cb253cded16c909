// The area list replacing sTaobao_Area, on a fake relay and a fresh embedded database.
#include "extras/areas_refresh.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api/json_read.h"
#include "core/text.h"
#include "tests/support/fakes.h"

namespace ob::extras {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

api::Json Areas(const std::vector<api::Json>& areas) {
  api::Json list = api::Json::array();
  for (const auto& a : areas) list.push_back(a);
  return {{"areas_get_response", {{"areas", {{"area", list}}}}}};
}

const api::Json kBeijing = {
    {"id", 110000}, {"type", 2}, {"name", "北京"}, {"parent_id", 1}, {"zip", "100000"}};
const api::Json kXihu = {
    {"id", 330106}, {"type", 4}, {"name", "西湖区"}, {"parent_id", 330100}, {"zip", nullptr}};

class AreasRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, "RelayKey");
    db::ShopRecord shop;
    shop.AppKey = "21234567";
    shop.AppSecret = "secret-0123456789";
    shop.SessionKey = "session-abcdef0123456789";
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "5";
    ctx_->SetShop(shop);
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaobao_Area(id, name, parent_id, type, zip) "
                                  "VALUES (1, '中国', 0, 1, ''), (440000, '广东省', 1, 2, "
                                  "'510000')"),
              "");
  }

  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& r : edb_.Rows("SELECT name FROM sTaobao_Area ORDER BY id").rows)
      out.push_back(r[0].AsText());
    return out;
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::optional<std::string> answer_;
  FakeRelay relay_{"RelayKey", [this](const RelayRequest&) { return answer_; }};
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(AreasRefreshTest, ReplacesTheTableAndTwiceLeavesOneCopy) {
  answer_ = Areas({kBeijing, kXihu}).dump();
  for (int run = 0; run < 2; ++run) {
    const AreasOutcome out = RefreshAreas(*ctx_);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.areas, 2u);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"北京", "西湖区"}));
  auto row = edb_.Rows("SELECT id, parent_id, type, zip FROM sTaobao_Area WHERE id =330106");
  EXPECT_EQ(row.rows[0][1].AsInteger(), 330100);
  EXPECT_EQ(row.rows[0][2].AsInteger(), 4);
  EXPECT_EQ(row.rows[0][3].AsText(), "");  // a JSON null is empty text
  ASSERT_EQ(relay_.requests.size(), 2u);
  EXPECT_EQ(relay_.requests[0].method(), "taobao.areas.get");
  EXPECT_EQ(relay_.requests[0].Item("fields"), "id,type,name,parent_id,zip");
}

TEST_F(AreasRefreshTest, AnEmptyListEmptiesTheTable) {
  answer_ = Areas({}).dump();
  const AreasOutcome out = RefreshAreas(*ctx_);
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_EQ(edb_.Count("sTaobao_Area"), 0);
}

TEST_F(AreasRefreshTest, AnyFailureLeavesThePreviousTableWhole) {
  const std::string whole = Areas({kBeijing, kXihu}).dump();
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    const char* error_part;
  };
  const Case cases[] = {
      {"nothing received", std::nullopt, "GET数据失败"},
      {"truncated answer", whole.substr(0, whole.size() / 2), "无法解析"},
      {"platform error",
       R"({"error_response":{"code":27,"msg":"Invalid session","sub_code":"invalid-sessionkey"}})",
       "invalid-sessionkey"},
      {"no area list", R"({"areas_get_response":{}})", "缺少"},
      {"an area that is no object", R"({"areas_get_response":{"areas":{"area":[1]}}})", "无法读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_ = c.answer;
    const AreasOutcome out = RefreshAreas(*ctx_);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(Contains(out.error, c.error_part)) << out.error;
    EXPECT_EQ(Names(), (std::vector<std::string>{"中国", "广东省"}));
  }
}

TEST_F(AreasRefreshTest, AnInsertFailingInTheMiddleRollsTheDeleteBack) {
  {
    // The database refuses the second area, after the delete and the first insert ran. The
    // trigger is the engine's own (the statement adapter does not take trigger bodies).
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(edb_.path().c_str(), &raw), SQLITE_OK);
    const int rc = sqlite3_exec(
        raw,
        "CREATE TRIGGER refuse_xihu BEFORE INSERT ON sTaobao_Area WHEN NEW.id = 330106 "
        "BEGIN SELECT RAISE(ABORT, 'area refused'); END",
        nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK);
  }
  answer_ = Areas({kBeijing, kXihu}).dump();
  const AreasOutcome out = RefreshAreas(*ctx_);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(Contains(out.error, "area refused")) << out.error;
  EXPECT_EQ(Names(), (std::vector<std::string>{"中国", "广东省"}));
}

}  // namespace
}  // namespace ob::extras
