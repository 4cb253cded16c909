#include "tools/sim/taobao.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "tests/sim/relay_forms.h"

namespace ob::sim {
namespace {

class SimTaobao : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = LoadWorld(OB_SIM_TEST_DATA "/small");
    now_ = ParseSimTime("2024-03-10 12:00:00");
  }

  // Signs and reads the query the way the relay passes it on (decoded items).
  FormItems Signed(const simtest::Items& business, const std::string& session = "tok-1",
                   bool tamper = false, const std::string& secret = "tbsecret",
                   const std::string& app_key = "12345678") {
    return ParseForm(
        simtest::TaobaoQuery(business, app_key, secret, session, "2024-03-10 12:00:00", tamper),
        true);
  }

  Json Call(const simtest::Items& business, const std::string& session = "tok-1") {
    FormItems items = Signed(business, session);
    TaobaoAuth auth = CheckTaobaoRequest(world_, now_, items, 1);
    EXPECT_EQ(auth.verdict, "ok");
    return Json::parse(auth.error.empty() ? AnswerTaobao(world_, now_, auth, items, 1)
                                          : auth.error);
  }

  simtest::Items Increment(int page_no, int page_size,
                           const std::string& status = "WAIT_SELLER_SEND_GOODS",
                           const std::string& start = "2024-03-10 00:00:00",
                           const std::string& end = "2024-03-10 12:00:00") {
    return {{"start_modified", start},
            {"end_modified", end},
            {"status", status},
            {"page_no", std::to_string(page_no)},
            {"page_size", std::to_string(page_size)},
            {"method", "taobao.trades.sold.increment.get"},
            {"fields", "tid,status,modified,receiver_name,title,orders"}};
  }

  World world_;
  int64_t now_ = 0;
};

TEST_F(SimTaobao, PagesReportTheSameTotalAndSliceInOrder) {
  std::vector<std::string> seen;
  // Shop 1 has four paid trades waiting for shipment; pages of two.
  for (int page = 1; page <= 2; ++page) {
    Json r = Call(Increment(page, 2))["trades_sold_increment_get_response"];
    EXPECT_EQ(r["total_results"], 4) << page;
    ASSERT_EQ(r["trades"]["trade"].size(), 2u);
    for (const Json& t : r["trades"]["trade"]) seen.push_back(t["tid"].dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"4000010000000000101", "4000010000000000201",
                                            "4000010000000000301", "9300000000000000001"}));
  Json last = Call(Increment(2, 3))["trades_sold_increment_get_response"];
  EXPECT_EQ(last["trades"]["trade"].size(), 1u);
  Json beyond = Call(Increment(3, 2))["trades_sold_increment_get_response"];
  EXPECT_EQ(beyond["total_results"], 4);
  EXPECT_FALSE(beyond.contains("trades"));
}

TEST_F(SimTaobao, FiltersByWindowStatusAndShop) {
  // Trade 3 was paid at 09:40, just after the window.
  Json r = Call(
      Increment(1, 40, "WAIT_SELLER_SEND_GOODS", "2024-03-10 08:00:00", "2024-03-10 09:39:59"));
  auto& list = r["trades_sold_increment_get_response"]["trades"]["trade"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["tid"].dump(), "4000010000000000101");
  EXPECT_EQ(list[1]["tid"].dump(), "4000010000000000201");
  Json unpaid = Call(Increment(1, 40, "WAIT_BUYER_PAY"));
  EXPECT_EQ(unpaid["trades_sold_increment_get_response"]["total_results"], 1);
  // Shop 2's trade is not in shop 1's answers, but in its own.
  Json other = Call(Increment(1, 40), "tok-2");
  EXPECT_EQ(other["trades_sold_increment_get_response"]["trades"]["trade"][0]["tid"].dump(),
            "4000020000000000101");
}

TEST_F(SimTaobao, AnswerHasTheAskedMembersEncryptedBuyerFieldsAndExactNumbers) {
  FormItems items = Signed(Increment(1, 40));
  TaobaoAuth auth = CheckTaobaoRequest(world_, now_, items, 1);
  std::string text = AnswerTaobao(world_, now_, auth, items, 1);
  // The big number keeps every digit in the answer text.
  EXPECT_NE(text.find("\"tid\":9300000000000000001"), std::string::npos);
  Json t = Json::parse(text)["trades_sold_increment_get_response"]["trades"]["trade"][0];
  EXPECT_FALSE(t.contains("total_fee"));  // not asked for
  EXPECT_TRUE(t.contains("orders"));
  std::string cipher = t["receiver_name"];
  EXPECT_NE(cipher, "張三");
  EXPECT_EQ(TaobaoDecrypt(*world_.FindShop(1), cipher), std::optional<std::string>("張三"));
  EXPECT_FALSE(TaobaoDecrypt(*world_.FindShop(2), cipher));

  simtest::Items sub = Increment(1, 40);
  sub.back().second = "tid,orders.oid";
  Json s = Call(sub)["trades_sold_increment_get_response"]["trades"]["trade"][0];
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s["orders"]["order"][0].size(), 1u);
}

TEST_F(SimTaobao, FullInfoOfOwnTradesOnly) {
  simtest::Items q = {
      {"tid", "4000010000000000301"},
      {"method", "taobao.trade.fullinfo.get"},
      {"fields", "tid,receiver_name,receiver_address,buyer_message,receiver_state,title"}};
  Json t = Call(q)["trade_fullinfo_get_response"]["trade"];
  EXPECT_EQ(t["title"], "台灯 WITH(NOLOCK)");
  EXPECT_EQ(TaobaoDecrypt(*world_.FindShop(1), t["receiver_address"]),
            std::optional<std::string>("臺灣省臺北市信義路5段7號"));
  Json missing = Call(q, "tok-2");
  EXPECT_EQ(missing["error_response"]["sub_code"], "isv.trade-not-exist");
}

TEST_F(SimTaobao, RefusesWithThePlatformsErrors) {
  struct Case {
    FormItems items;
    int code;
    std::string sub_code;
  };
  std::vector<Case> cases = {
      {Signed(Increment(1, 40), "tok-1", /*tamper=*/true), 25, ""},
      {Signed(Increment(1, 40), "tok-1", false, "wrongsecret"), 25, ""},
      {Signed(Increment(1, 40), "tok-1", false, "tbsecret", "99999999"), 29, ""},
      {Signed(Increment(1, 40), "no-such-token"), 27, "invalid-sessionkey"},
      {Signed(Increment(1, 40), ""), 26, ""},
  };
  for (const Case& c : cases) {
    TaobaoAuth a = CheckTaobaoRequest(world_, now_, c.items, 1);
    ASSERT_FALSE(a.error.empty());
    Json e = Json::parse(a.error)["error_response"];
    EXPECT_EQ(e["code"], c.code) << a.verdict;
    EXPECT_EQ(e.value("sub_code", ""), c.sub_code);
  }
  EXPECT_EQ(Json::parse(CheckTaobaoRequest(world_, now_, Signed(Increment(1, 40), "tok-1", true), 1)
                            .error)["error_response"]["msg"],
            "Invalid signature");

  world_.FindShop(1)->token_expired_at = now_;
  TaobaoAuth expired = CheckTaobaoRequest(world_, now_, Signed(Increment(1, 40)), 1);
  EXPECT_NE(expired.error.find("invalid-sessionkey"), std::string::npos);
  EXPECT_EQ(expired.verdict, "expired-session");
}

TEST_F(SimTaobao, WindowAndPagingArgumentsAreChecked) {
  auto code = [&](const simtest::Items& q) { return Call(q)["error_response"].value("code", 0); };
  EXPECT_EQ(code(Increment(1, 101)), 41);
  EXPECT_EQ(code(Increment(0, 40)), 41);
  EXPECT_EQ(code(Increment(1, 40, "WAIT_SELLER_SEND_GOODS", "2024-03-08 00:00:00")),
            41);  // > 1 day
  EXPECT_EQ(code(Increment(1, 40, "WAIT_SELLER_SEND_GOODS", "2024-03-10 05:00:00 PM")), 41);
}

TEST_F(SimTaobao, DecryptionAnswersTheRecordOfTheSession) {
  const Shop& shop = *world_.FindShop(1);
  Json record = Json::array({{{"tid", "4000010000000000101"},
                              {"receiver_name", TaobaoEncrypt(shop, "receiver_name", "張三")},
                              {"buyer_nick", TaobaoEncrypt(shop, "buyer_nick", "tb_zhang")},
                              {"receiver_mobile", ""},
                              {"receiver_phone", ""},
                              {"receiver_address", "plain text stays"},
                              {"buyer_alipay_no", ""}}});
  std::string verdict;
  auto answer = AnswerTaobaoDecrypt(world_, now_, record.dump(), "tok-1", false, &verdict);
  ASSERT_TRUE(answer);
  Json a = Json::parse(*answer)[0];
  EXPECT_EQ(a["tid"], "4000010000000000101");
  EXPECT_EQ(a["receiver_name"], "張三");
  EXPECT_EQ(a["buyer_nick"], "tb_zhang");
  EXPECT_EQ(a["receiver_address"], "plain text stays");
  for (const char* slot : {"receiver_mobile", "receiver_phone", "buyer_alipay_no"}) {
    EXPECT_TRUE(a.contains(slot));
  }

  // The record may come in the Chinese code page.
  auto gbk = Utf8ToGbk(record.dump());
  ASSERT_TRUE(gbk);
  EXPECT_EQ(Json::parse(*AnswerTaobaoDecrypt(world_, now_, *gbk, "tok-1", false,
                                             &verdict))[0]["receiver_name"],
            "張三");

  Json wrong =
      Json::parse(*AnswerTaobaoDecrypt(world_, now_, record.dump(), "tok-1", true, &verdict))[0];
  EXPECT_NE(wrong["tid"], "4000010000000000101");
  EXPECT_FALSE(AnswerTaobaoDecrypt(world_, now_, record.dump(), "unknown", false, &verdict));
}

}  // namespace
}  // namespace ob::sim
