#include "tools/sim/world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "tests/support/temp_dir.h"
#include "tools/sim/generator.h"

namespace ob::sim {
namespace {

// "12.50", "-3.00": digits, a point, two digits.
bool IsMoney(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0 || s.size() != dot + 3) return false;
  for (size_t i = s[0] == '-' ? 1 : 0; i < s.size(); ++i) {
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

bool IsTime(const std::string& s) { return s.size() == 19 && TryParseSimTime(s).has_value(); }

GeneratorOptions Small(uint64_t seed) {
  GeneratorOptions o;
  o.seed = seed;
  o.days = 2;
  o.trades_per_day = 30;
  o.anchor = ParseSimTime("2024-03-10 12:00:00");
  return o;
}

TEST(SimGenerator, SameSeedSameWorldOtherSeedOtherWorld) {
  std::string a = Generate(Small(7)).ToJson().dump();
  EXPECT_TRUE(a == Generate(Small(7)).ToJson().dump());
  EXPECT_FALSE(a == Generate(Small(8)).ToJson().dump());
}

TEST(SimGenerator, ShopsOnEveryPlatformWithCredentials) {
  World w = Generate(Small(1));
  std::set<std::string> platforms;
  for (const Shop& s : w.shops) {
    platforms.insert(s.platform);
    EXPECT_FALSE(s.app_key.empty());
    EXPECT_FALSE(s.app_secret.empty());
    EXPECT_FALSE(s.session_key.empty());
    EXPECT_FALSE(s.endpoint.empty());
  }
  EXPECT_EQ(platforms, (std::set<std::string>{"taobao", "tmall", "jd", "pdd", "suning", "vip",
                                              "vipmp", "gome", "webshop"}));
}

// Value types as the platform sends them: 19-digit numbers, amounts as "12.50" strings,
// times as "yyyy-MM-dd HH:mm:ss" strings, booleans.
TEST(SimGenerator, TaobaoTradesHaveThePlatformsValueTypes) {
  World w = Generate(Small(3));
  size_t trades = 0;
  for (const Json& rec : w.Records("taobao", "trades")) {
    auto v = ViewAt(rec, w.anchor + 30 * 86400);
    ASSERT_TRUE(v);
    ++trades;
    ASSERT_TRUE((*v)["tid"].is_number_unsigned());
    EXPECT_EQ((*v)["tid"].dump().size(), 19u);
    for (const char* m : {"total_fee", "payment", "post_fee", "discount_fee", "adjust_fee"}) {
      EXPECT_TRUE(IsMoney((*v)[m].get<std::string>())) << m;
    }
    for (const char* m : {"created", "modified"}) {
      EXPECT_TRUE(IsTime((*v)[m].get<std::string>())) << m;
    }
    EXPECT_TRUE((*v)["is_force_wlb"].is_boolean());
    ASSERT_TRUE((*v)["_items"].is_array());
    for (const Json& o : (*v)["_items"]) {
      EXPECT_TRUE(o["oid"].is_number_unsigned());
      EXPECT_TRUE(IsMoney(o["price"].get<std::string>()));
    }
  }
  EXPECT_EQ(trades, 2u * 30u * 2u);  // two Taobao-family shops
}

TEST(SimGenerator, HostileTextsAndSignTextsWhereTheyBelong) {
  World w = Generate(Small(5));
  std::string titles, notes, names;
  size_t long_notes = 0;
  for (const Json& rec : w.Records("taobao", "trades")) {
    const Json& f = rec["fields"];
    titles += f["title"].get<std::string>();
    notes += f["buyer_message"].get<std::string>();
    names += rec["secret"]["receiver_name"].get<std::string>() +
             rec["secret"]["receiver_address"].get<std::string>();
    if (f["buyer_message"].get<std::string>() == LongText(2000)) ++long_notes;
    EXPECT_TRUE(IsValidUtf8(f["title"].get<std::string>()));
  }
  for (const char* s : {"'", "\"", "\\", "\r\n", "WITH(NOLOCK)", "😀", "張三豐"}) {
    EXPECT_NE((titles + notes + names).find(s), std::string::npos) << s;
  }
  EXPECT_GT(long_notes, 0u);
  EXPECT_NE(notes.find("invalid-sessionkey"), std::string::npos);
  // Order-list members never carry the sign texts (the order download tests the whole answer).
  EXPECT_EQ(titles.find("invalid-sessionkey"), std::string::npos);
  EXPECT_EQ(titles.find("API调用服务超时"), std::string::npos);

  GeneratorOptions quiet = Small(5);
  quiet.sign_texts = false;
  std::string all = Generate(quiet).ToJson().dump();
  EXPECT_EQ(all.find("invalid-sessionkey"), std::string::npos);
  EXPECT_EQ(all.find("access_token已过期"), std::string::npos);
}

TEST(SimWorld, ViewFollowsTheTimeline) {
  Json rec = Json::parse(R"({"shop":1,"fields":{"tid":1,"status":"A"},
    "items":[{"oid":2,"status":"A"}],
    "secret":{"receiver_name":"张三"},
    "events":[{"at":"2024-01-01 10:00:00","set":{"status":"B"}},
              {"at":"2024-01-01 09:00:00","set":{"status":"A","modified":"2024-01-01 09:00:00"}},
              {"at":"2024-01-02 00:00:00","set":{"status":"C"},"items_set":{"status":"C"}}]})");
  World w = World::FromJson(Json{{"taobao", {{"trades", Json::array({rec})}}}});
  const Json& r = w.Records("taobao", "trades")[0];
  EXPECT_FALSE(ViewAt(r, ParseSimTime("2024-01-01 08:59:59")));
  EXPECT_EQ((*ViewAt(r, ParseSimTime("2024-01-01 09:00:00")))["status"], "A");
  EXPECT_EQ((*ViewAt(r, ParseSimTime("2024-01-01 10:00:00")))["status"], "B");
  auto late = ViewAt(r, ParseSimTime("2024-01-03 00:00:00"));
  EXPECT_EQ((*late)["status"], "C");
  EXPECT_EQ((*late)["_items"][0]["status"], "C");
  EXPECT_EQ((*late)["receiver_name"], "张三");
  EXPECT_EQ((*late)["modified"], "2024-01-01 09:00:00");
}

TEST(SimWorld, FixtureFilesRoundTripAndBadOnesAreRefused) {
  World w = LoadWorld(OB_SIM_TEST_DATA "/small");
  EXPECT_EQ(w.shops.size(), 2u);
  EXPECT_EQ(w.Records("taobao", "trades")[4]["fields"]["tid"].get<uint64_t>(),
            9300000000000000001ULL);
  test::TempDir dir("obsim-world");
  SaveWorld(w, dir.path());
  World again = LoadWorld(dir.path());
  EXPECT_TRUE(again.ToJson().dump() == w.ToJson().dump());

  EXPECT_THROW(World::FromJson(Json::parse(R"({"taobao":{"trade":[]}})")), std::runtime_error);
  EXPECT_THROW(
      World::FromJson(Json::parse(R"({"taobao":{"trades":[{"events":[{"at":"yesterday"}]}]}})")),
      std::runtime_error);
  EXPECT_THROW(World::FromJson(Json::parse(
                   R"({"shops":[{"shop_no":1,"platform":"taobao","app_key":"k","app_secret":"a"},
                                {"shop_no":2,"platform":"tmall","app_key":"k","app_secret":"b"}]})")),
               std::runtime_error);
}

// The file reader builds the document itself; what it gives must be what the library's parser
// gives for the same text, repeated keys and every kind of value included.
TEST(SimWorld, ReadingTheFileGivesWhatTheParserGives) {
  const std::string text = R"({"anchor":"2024-03-10 12:00:00","settings":{"a":1,"a":2,"b":[]},
    "shops":[{"shop_no":1,"platform":"taobao","app_key":"k","app_secret":"s","name":"\u5c0f\"店"}],
    "taobao":{"refunds":[],"trades":[
      {"shop":1,"fields":{"tid":18446744073709551615,"fee":-1.5e2,"neg":-7,"on":true,"off":false,
                          "none":null,"nested":{"x":{"y":[1,[2,{}]]}},"tid":9300000000000000001},
       "secret":{"receiver_name":"张三"},"items":[{"oid":1},{"oid":2,"oid":3}],
       "events":[{"at":"2024-03-10 10:00:00","set":{"status":"B"}},
                 {"at":"2024-03-09 10:00:00","set":{"status":"A"}}]}]},
    "files":[]})";
  test::TempDir dir("obsim-reader");
  std::ofstream(dir.path() + "/world.json") << text;
  const World read = LoadWorld(dir.path());
  const World parsed = World::FromJson(Json::parse(text));
  EXPECT_EQ(read.ToJson().dump(), parsed.ToJson().dump());
  EXPECT_EQ(read.settings.dump(), R"({"a":2,"b":[]})");
  const Json& trade = read.Records("taobao", "trades")[0];
  EXPECT_EQ(trade["fields"].begin().key(), "tid");
  EXPECT_EQ(trade["fields"]["tid"].get<uint64_t>(), 9300000000000000001ULL);
  EXPECT_EQ(trade["events"][0]["set"]["status"], "A");

  std::ofstream(dir.path() + "/world.json") << R"({"taobao":{"trades":[{"shop":1,}]}})";
  try {
    LoadWorld(dir.path());
    ADD_FAILURE() << "a malformed file was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("world.json"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace ob::sim
