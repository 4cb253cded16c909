/*
 * Calls the simulator's Taobao functions directly, with no process or HTTP between. A query is
 * signed and parsed into form items, CheckTaobaoRequest() turns these into a TaobaoAuth, and
 * AnswerTaobao() is asked for the answer when that holds no error. SimTaobao works on a small
 * fixed data set whose trades are named in the tests, while SimTaobaoMethods generates a world and
 * compares the answers with the state of its records at a given time. Time is the plain member
 * now_, passed to each call, so a test moves the clock by assigning to it.
 */
#include "tools/sim/taobao.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/text.h"
#include "tests/sim/relay_forms.h"
#include "tools/sim/generator.h"

namespace ob::sim {
namespace {

// The world is loaded anew for each test, so a test may add trades or expire a token without
// disturbing the others.
class SimTaobao : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = LoadWorld(OB_SIM_TEST_DATA "/small");
    // Signed() stamps its queries with this same moment. If one is changed, the other has to
    // follow, or the stamp may be refused as stale.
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

  // For queries that should pass the check: anything but the verdict "ok" fails the test, so
  // refusals are tested through CheckTaobaoRequest() instead. Wrong arguments, such as a page size
  // too large, are found later by AnswerTaobao() and still come back through here as an
  // error_response.
  Json Call(const simtest::Items& business, const std::string& session = "tok-1") {
    FormItems items = Signed(business, session);
    TaobaoAuth auth = CheckTaobaoRequest(world_, now_, items, 1);
    EXPECT_EQ(auth.verdict, "ok");
    return Json::parse(auth.error.empty() ? AnswerTaobao(world_, now_, auth, items, 1)
                                          : auth.error);
  }

  // The field list must stay the last item, because one test swaps it through back().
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

TEST_F(SimTaobao, PagesReportTheSameTotalAndSliceNewestChangeFirst) {
  std::vector<std::string> seen;
  // Shop 1 has four paid trades waiting for shipment; pages of two, latest modified first.
  for (int page = 1; page <= 2; ++page) {
    Json r = Call(Increment(page, 2))["trades_sold_increment_get_response"];
    EXPECT_EQ(r["total_results"], 4) << page;
    ASSERT_EQ(r["trades"]["trade"].size(), 2u);
    for (const Json& t : r["trades"]["trade"]) seen.push_back(t["tid"].dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"9300000000000000001", "4000010000000000301",
                                            "4000010000000000201", "4000010000000000101"}));
  // Page 2 with three to a page holds what is left of the four trades: 4 - 3 = 1.
  Json last = Call(Increment(2, 3))["trades_sold_increment_get_response"];
  EXPECT_EQ(last["trades"]["trade"].size(), 1u);
  // Two pages of two use up the four trades. A page past them keeps the total but has no "trades"
  // member at all, so a reader must not expect an empty list.
  Json beyond = Call(Increment(3, 2))["trades_sold_increment_get_response"];
  EXPECT_EQ(beyond["total_results"], 4);
  EXPECT_FALSE(beyond.contains("trades"));
}

// Lists are ordered by the texts of their times: a time written short sorts before the same
// moment written in full, and only equal texts fall back to the key.
TEST_F(SimTaobao, ListOrderFollowsTheTimeTextsAsWritten) {
  // A reference, so that the trades pushed below land in the world itself and not in a copy.
  Json& trades = world_.Records("taobao", "trades");
  const auto add = [&](uint64_t tid, const char* modified) {
    trades.push_back({{"shop", 1},
                      {"fields",
                       {{"tid", tid},
                        {"status", "WAIT_SELLER_SEND_GOODS"},
                        {"type", "fixed"},
                        {"modified", modified}}}});
  };
  add(7100000000000000001ULL, "2024-03-10 11:30:00");
  add(7100000000000000002ULL, "2024-03-10 11:30");  // the same moment, written short
  add(7100000000000000003ULL, "2024-03-10 11:29:59");
  add(7100000000000000004ULL, "2024-03-10 11:30:00");
  // The trades were pushed straight into the list, so the world has to be told before the next
  // query.
  world_.RecordsChanged("taobao", "trades");
  // The window is two minutes wide, which keeps the trades of the data set out and leaves the four
  // added ones. They fit on one page.
  Json page = Call(
      Increment(1, 100, "WAIT_SELLER_SEND_GOODS", "2024-03-10 11:29:00", "2024-03-10 11:31:00"));
  std::vector<std::string> order;
  for (const Json& t : page["trades_sold_increment_get_response"]["trades"]["trade"]) {
    order.push_back(AsText(t["tid"]));
  }
  // "2024-03-10 11:30" is the beginning of "2024-03-10 11:30:00" and so sorts below it but above
  // "2024-03-10 11:29:59", which puts it third. The two trades with equal texts are ordered by
  // tid, the higher first.
  EXPECT_EQ(order, (std::vector<std::string>{"7100000000000000004", "7100000000000000001",
                                             "7100000000000000002", "7100000000000000003"}));
}

TEST_F(SimTaobao, FiltersByWindowStatusAndShop) {
  // Trade 3 was paid at 09:40, just after the window.
  Json r = Call(
      Increment(1, 40, "WAIT_SELLER_SEND_GOODS", "2024-03-10 08:00:00", "2024-03-10 09:39:59"));
  // Both trades were changed between 08:00:00 and 09:39:59, and the later change comes first.
  auto& list = r["trades_sold_increment_get_response"]["trades"]["trade"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["tid"].dump(), "4000010000000000201");
  EXPECT_EQ(list[1]["tid"].dump(), "4000010000000000101");
  Json unpaid = Call(Increment(1, 40, "WAIT_BUYER_PAY"));
  EXPECT_EQ(unpaid["trades_sold_increment_get_response"]["total_results"], 1);
  // Shop 2's trade is not in shop 1's answers, but in its own.
  Json other = Call(Increment(1, 40), "tok-2");
  EXPECT_EQ(other["trades_sold_increment_get_response"]["trades"]["trade"][0]["tid"].dump(),
            "4000020000000000101");
}

TEST_F(SimTaobao, AnswerHasTheAskedMembersEncryptedBuyerFieldsAndExactNumbers) {
  // Does the steps of Call() by hand, because the test needs the answer as text. Once it is
  // parsed, the way a number was written can no longer be seen.
  FormItems items = Signed(Increment(1, 40));
  TaobaoAuth auth = CheckTaobaoRequest(world_, now_, items, 1);
  std::string text = AnswerTaobao(world_, now_, auth, items, 1);
  // The big number keeps every digit in the answer text.
  EXPECT_NE(text.find("\"tid\":9300000000000000001"), std::string::npos);
  // The list runs from the newest change to the oldest, so back() is the trade changed first.
  Json t = Json::parse(text)["trades_sold_increment_get_response"]["trades"]["trade"].back();
  ASSERT_EQ(t["tid"].dump(), "4000010000000000101");
  EXPECT_FALSE(t.contains("total_fee"));  // not asked for
  EXPECT_TRUE(t.contains("orders"));
  std::string cipher = t["receiver_name"];
  EXPECT_NE(cipher, "張三");
  EXPECT_EQ(TaobaoDecrypt(*world_.FindShop(1), cipher), std::optional<std::string>("張三"));
  // A cipher is bound to its shop: with another shop's data the result is empty and not a wrong
  // name.
  EXPECT_FALSE(TaobaoDecrypt(*world_.FindShop(2), cipher));

  simtest::Items sub = Increment(1, 40);
  // A dotted name asks for one member of the nested orders. The trade then has two members, tid
  // and orders, and each order has just its oid.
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
  // The title is not a buyer field and comes in plain, with the SQL-like words unchanged. The
  // address has to be decrypted first.
  EXPECT_EQ(t["title"], "台灯 WITH(NOLOCK)");
  EXPECT_EQ(TaobaoDecrypt(*world_.FindShop(1), t["receiver_address"]),
            std::optional<std::string>("臺灣省臺北市信義路5段7號"));
  // The trade exists, but in the first shop. To the other session it is reported as not existing,
  // so the answer does not reveal that it belongs to someone else.
  Json missing = Call(q, "tok-2");
  EXPECT_EQ(missing["error_response"]["sub_code"], "isv.trade-not-exist");
}

TEST_F(SimTaobao, RefusesWithThePlatformsErrors) {
  struct Case {
    FormItems items;
    int code;
    std::string sub_code;
  };
  // A changed query and a wrong secret both give 25, since either way the signature does not
  // match. An unknown app key gives 29, an unknown token 27 and an empty one 26.
  std::vector<Case> cases = {
      {Signed(Increment(1, 40), "tok-1", /*tamper=*/true), 25, ""},
      {Signed(Increment(1, 40), "tok-1", false, "wrongsecret"), 25, ""},
      {Signed(Increment(1, 40), "tok-1", false, "tbsecret", "99999999"), 29, ""},
      {Signed(Increment(1, 40), "no-such-token"), 27, "invalid-sessionkey"},
      {Signed(Increment(1, 40), ""), 26, ""},
  };
  for (const Case& c : cases) {
    TaobaoAuth a = CheckTaobaoRequest(world_, now_, c.items, 1);
    // Stops here if there is no error, because parsing an empty text on the next line would throw.
    ASSERT_FALSE(a.error.empty());
    Json e = Json::parse(a.error)["error_response"];
    EXPECT_EQ(e["code"], c.code) << a.verdict;
    // Some of these errors carry no sub_code. The default makes them compare as empty text.
    EXPECT_EQ(e.value("sub_code", ""), c.sub_code);
  }
  EXPECT_EQ(Json::parse(CheckTaobaoRequest(world_, now_, Signed(Increment(1, 40), "tok-1", true), 1)
                            .error)["error_response"]["msg"],
            "Invalid signature");

  // The expiry is set to the very moment of the call, so a token counts as expired from that
  // second on. The client sees the same sub-code as for an unknown token, and only the verdict
  // tells the two apart.
  world_.FindShop(1)->token_expired_at = now_;
  TaobaoAuth expired = CheckTaobaoRequest(world_, now_, Signed(Increment(1, 40)), 1);
  EXPECT_NE(expired.error.find("invalid-sessionkey"), std::string::npos);
  EXPECT_EQ(expired.verdict, "expired-session");
}

TEST_F(SimTaobao, WindowAndPagingArgumentsAreChecked) {
  auto code = [&](const simtest::Items& q) { return Call(q)["error_response"].value("code", 0); };
  // 101 is one too many: the list order test above gets its answer with a page size of 100. Pages
  // are counted from 1, so page 0 is refused as well.
  EXPECT_EQ(code(Increment(1, 101)), 41);
  EXPECT_EQ(code(Increment(0, 40)), 41);
  // From 2024-03-08 00:00:00 to the default end at noon on 2024-03-10 is 60 hours.
  EXPECT_EQ(code(Increment(1, 40, "WAIT_SELLER_SEND_GOODS", "2024-03-08 00:00:00")),
            41);  // > 1 day
  // A time with something after the seconds is refused, not cut to the part that can be read.
  EXPECT_EQ(code(Increment(1, 40, "WAIT_SELLER_SEND_GOODS", "2024-03-10 05:00:00 PM")), 41);
}

TEST_F(SimTaobao, DecryptionAnswersTheRecordOfTheSession) {
  const Shop& shop = *world_.FindShop(1);
  // Two members are ciphers, one is readable text and three are empty, so one record shows how
  // each kind is treated.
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
  // A value that is not a cipher comes back unchanged and is not an error.
  EXPECT_EQ(a["receiver_address"], "plain text stays");
  // Members sent empty must still be present in the answer.
  for (const char* slot : {"receiver_mobile", "receiver_phone", "buyer_alipay_no"}) {
    EXPECT_TRUE(a.contains(slot));
  }

  // The record may come in the Chinese code page.
  auto gbk = Utf8ToGbk(record.dump());
  // The next line reads through gbk, so a failed conversion has to stop the test here.
  ASSERT_TRUE(gbk);
  EXPECT_EQ(Json::parse(*AnswerTaobaoDecrypt(world_, now_, *gbk, "tok-1", false,
                                             &verdict))[0]["receiver_name"],
            "張三");

  // A cipher is long even for a one-letter nick, as the platform's are: the product takes a
  // stored nick of more than 30 characters for one still to decipher.
  for (const std::string& plain :
       {std::string("a"), std::string("tb_zhang"), std::string(16, 'x')}) {
    // Even one letter must come out longer than 30 characters. The next line checks that the added
    // length does not disturb the way back.
    EXPECT_GT(TaobaoEncrypt(shop, "buyer_nick", plain).size(), 30u) << plain;
    EXPECT_EQ(TaobaoDecrypt(shop, TaobaoEncrypt(shop, "buyer_nick", plain)), plain);
  }

  // The call differs from the first one just in the flag set to true, which makes the answer carry
  // another tid.
  Json wrong =
      Json::parse(*AnswerTaobaoDecrypt(world_, now_, record.dump(), "tok-1", true, &verdict))[0];
  EXPECT_NE(wrong["tid"], "4000010000000000101");
  // An unknown session gives no answer at all, where the Taobao methods would give an
  // error_response.
  EXPECT_FALSE(AnswerTaobaoDecrypt(world_, now_, record.dump(), "unknown", false, &verdict));
}

}  // namespace
}  // namespace ob::sim

namespace ob::sim {
namespace {

// The other Taobao methods over a generated world, looked at three weeks after its anchor
// so that refunds, ratings and closed trades have happened.
class SimTaobaoMethods : public ::testing::Test {
 protected:
  // The order matters: shop_ points into world_, so the world must be in place first. Replacing
  // world_ or adding shops afterwards would leave the pointer hanging.
  void SetUp() override {
    GeneratorOptions o;
    o.seed = 4;
    o.days = 3;
    o.trades_per_day = 40;
    o.anchor = ParseSimTime("2024-03-10 12:00:00");
    o.platforms = {"tmall"};
    world_ = Generate(o);
    // 21 * 86400 seconds is three weeks. A test that needs an earlier moment sets now_ itself, and
    // Call() signs with the new value.
    now_ = o.anchor + 21 * 86400;
    shop_ = &world_.shops[0];
  }
  Json Call(const simtest::Items& business, const std::string& session) {
    // Signed with the simulator's clock, as a client whose clock agrees with the platform.
    FormItems items = ParseForm(simtest::TaobaoQuery(business, shop_->app_key, shop_->app_secret,
                                                     session, FormatSimTime(now_)),
                                true);
    TaobaoAuth auth = CheckTaobaoRequest(world_, now_, items, 1);
    EXPECT_EQ(auth.verdict, "ok");
    return Json::parse(auth.error.empty() ? AnswerTaobao(world_, now_, auth, items, 1)
                                          : auth.error);
  }
  Json Call(const simtest::Items& business) { return Call(business, shop_->session_key); }
  // Counts from the records themselves, without the code that builds answers. ViewAt() gives a
  // record's state at now_, or nothing if it does not exist then. There is no filter by shop, so
  // the count equals one session's total only if no other shop has such records.
  size_t TruthCount(const char* kind, const std::function<bool(const Json&)>& pred) {
    size_t n = 0;
    for (const Json& rec : world_.Records("taobao", kind)) {
      auto v = ViewAt(rec, now_);
      if (v && pred(*v)) ++n;
    }
    return n;
  }
  World world_;
  int64_t now_ = 0;
  Shop* shop_ = nullptr;
};

TEST_F(SimTaobaoMethods, RefundsByStatusWithSteadyTotals) {
  const char* fields = "refund_id,tid,oid,status,buyer_nick,modified,order_status, has_good_return";
  size_t expected = TruthCount("refunds", [](const Json& v) { return v["status"] == "SUCCESS"; });
  // With a single refund there would be no second page, and the test would say nothing about
  // steady totals.
  ASSERT_GT(expected, 1u);
  std::set<std::string> seen;
  // One refund to a page, so there are as many pages as refunds. Each page must report the same
  // total, and the set at the end has its full size only if no refund came twice.
  for (size_t page = 1; page <= expected; ++page) {
    Json r = Call({{"status", "SUCCESS"},
                   {"page_no", std::to_string(page)},
                   {"page_size", "1"},
                   {"method", "taobao.refunds.receive.get"},
                   {"fields", fields}})["refunds_receive_get_response"];
    EXPECT_EQ(r["total_results"], expected);
    Json refund = r["refunds"]["refund"][0];
    EXPECT_EQ(refund["status"], "SUCCESS");
    EXPECT_TRUE(refund["has_good_return"].is_boolean());  // the member after the blank in the list
    EXPECT_NE(refund["buyer_nick"].get<std::string>().substr(0, 1), "t");  // sent encrypted
    seen.insert(refund["refund_id"].get<std::string>());
  }
  EXPECT_EQ(seen.size(), expected);
}

// The increment list against the timeline read record by record: for windows at several
// moments, early windows looked at late too (their trades have moved on), every page together
// is exactly the trades whose state at that moment lies in the window, newest change first.
TEST_F(SimTaobaoMethods, IncrementListsFollowEveryTradesTimeline) {
  const int64_t anchor = now_ - 21 * 86400;
  struct Case {
    int64_t now, start;
  };
  // Filled in before the loop, while now_ still holds the fixture's moment. The loop then
  // overwrites now_ with that of each case. The last two look from three weeks on, one at a late
  // window and one at the day before the anchor.
  const std::vector<Case> cases = {{anchor, anchor - 86400},
                                   {anchor + 2 * 86400, anchor + 86400},
                                   {anchor + 2 * 86400, anchor - 2 * 86400},
                                   {now_, anchor + 3 * 86400},
                                   {now_, anchor - 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatSimTime(c.now) + " from " + FormatSimTime(c.start));
    now_ = c.now;
    std::vector<std::pair<std::string, std::string>> truth;  // (modified, tid)
    for (const Json& rec : world_.Records("taobao", "trades")) {
      auto v = ViewAt(rec, now_);
      if (!v) continue;
      const int64_t t = ParseSimTime((*v)["modified"].get<std::string>());
      // Both ends of the window count. 86400 seconds is exactly one day, which is still accepted.
      if (t >= c.start && t <= c.start + 86400)
        truth.emplace_back((*v)["modified"], AsText((*v)["tid"]));
    }
    // Sorting through reverse iterators leaves the largest pair first: the newest modified text,
    // and for equal texts the higher tid. That is the order the list itself must have, so the two
    // can be compared position by position.
    std::sort(truth.rbegin(), truth.rend());
    std::vector<std::pair<std::string, std::string>> listed;
    // Runs until a page comes without trades. With 15 matches and seven to a page these are 7, 7
    // and 1, and page 4 ends the loop. The total is checked on that last empty page too.
    for (int page = 1;; ++page) {
      Json r = Call({{"start_modified", FormatSimTime(c.start)},
                     {"end_modified", FormatSimTime(c.start + 86400)},
                     {"page_no", std::to_string(page)},
                     {"page_size", "7"},
                     {"method", "taobao.trades.sold.increment.get"},
                     {"fields", "tid,modified"}})["trades_sold_increment_get_response"];
      EXPECT_EQ(r["total_results"], truth.size());
      if (!r.contains("trades")) break;
      for (const Json& t : r["trades"]["trade"])
        listed.emplace_back(t["modified"], AsText(t["tid"]));
    }
    EXPECT_EQ(listed, truth);
  }
}

// A refund the platform settles on the seller's cancellation is listed under its new change
// time at once.
TEST_F(SimTaobaoMethods, ACancelledShipmentsRefundIsListedUnderItsNewChange) {
  const Json* waiting = nullptr;
  int64_t asked = 0;
  // Looks for a refund with a second event, one that changes again after it was asked for, and
  // stops at the first. If there is none, the last refund is used.
  for (const Json& rec : world_.Records("taobao", "refunds")) {
    asked = rec["events"][0]["_t"].get<int64_t>();
    waiting = &rec;
    if (rec["events"].size() > 1) break;
  }
  ASSERT_NE(waiting, nullptr);
  const std::string refund_id = AsText((*waiting)["fields"]["refund_id"]);
  now_ = asked + 60;  // asked, not yet settled
  auto listed = [&] {
    // The window covers the last ten seconds. now_ is 60 seconds after the refund was asked for,
    // so it begins 50 seconds after that change and the list starts out empty. Only a change made
    // at now_ can bring the refund in.
    Json r = Call({{"start_modified", FormatSimTime(now_ - 10)},
                   {"end_modified", FormatSimTime(now_)},
                   {"method", "taobao.refunds.receive.get"},
                   {"fields", "refund_id,status"}})["refunds_receive_get_response"];
    // An empty result has no "refunds" member, so it is turned into an empty array.
    return r.contains("refunds") ? r["refunds"]["refund"] : Json::array();
  };
  EXPECT_TRUE(listed().empty());
  // The refund id travels inside a JSON text in "param" and not as a form item of its own.
  Json cancel = Call({{"param", Json({{"refund_id", refund_id}}).dump()},
                      {"method", "taobao.rdc.aligenius.sendgoods.cancel"}});
  ASSERT_EQ(cancel["rdc_aligenius_sendgoods_cancel_response"]["result"]["success"], true)
      << cancel.dump();
  // now_ has not moved since the empty list, so the refund can be here only because the
  // cancellation gave it a new change time.
  Json now_listed = listed();
  ASSERT_EQ(now_listed.size(), 1u) << now_listed.dump();
  EXPECT_EQ(AsText(now_listed[0]["refund_id"]), refund_id);
  EXPECT_EQ(now_listed[0]["status"], "SUCCESS");
}

TEST_F(SimTaobaoMethods, RatesFeedsAreasAndPresale) {
  Json rates = Call({{"rate_type", "get"},
                     {"role", "buyer"},
                     {"start_date", "2024-03-01 00:00:00"},
                     {"end_date", "2024-04-10 00:00:00"},
                     {"page_no", "1"},
                     {"page_size", "150"},
                     {"method", "taobao.traderates.get"},
                     {"fields",
                      "tid,oid,role,nick,result,created,rated_nick,item_title,item_price,content,"
                      "reply,num_iid,valid_score"}});
  Json list = rates["traderates_get_response"]["trade_rates"]["trade_rate"];
  ASSERT_FALSE(list.empty());
  // Holds only while the ratings fit on one page of 150, because the total counts matches and the
  // list holds one page.
  EXPECT_EQ(rates["traderates_get_response"]["total_results"], list.size());
  size_t appended = 0;
  for (const Json& r : list) {
    // The ratings are matched to their feeds by the number of the order line, not of the trade. A
    // rating with nothing appended gives an answer without tmall_rate_info.
    Json f = Call({{"child_trade_id", r["oid"].dump()},
                   {"method", "tmall.traderate.feeds.get"}})["tmall_traderate_feeds_get_response"];
    appended += f.contains("tmall_rate_info") ? 1 : 0;
  }
  // Both kinds must occur, ratings with an appended comment and ratings without, or the difference
  // would not be tested.
  EXPECT_GT(appended, 0u);
  EXPECT_LT(appended, list.size());

  // The empty session is accepted for this method, whereas the trade list refuses one with code
  // 26.
  Json areas = Call({{"fields", "id,type,name,parent_id,zip"}, {"method", "taobao.areas.get"}}, "");
  Json beijing = areas["areas_get_response"]["areas"]["area"][1];
  EXPECT_EQ(beijing["id"], 110000);
  EXPECT_EQ(beijing["name"], "北京");

  // Back to the anchor, since three weeks later these trades would no longer be waiting for
  // payment. The window below is the day that ends at this moment.
  now_ = world_.anchor;
  // The field list has an empty name between two commas, and the answer must come all the same.
  Json step =
      Call({{"start_modified", "2024-03-09 12:00:00"},
            {"end_modified", "2024-03-10 12:00:00"},
            {"status", "WAIT_BUYER_PAY"},
            {"type", "step"},
            {"page_no", "1"},
            {"page_size", "40"},
            {"method", "taobao.trades.sold.increment.get"},
            {"fields", "tid,type,status,step_trade_status,step_paid_fee,receiver_phone,,orders"}});
  Json trades = step["trades_sold_increment_get_response"]["trades"]["trade"];
  ASSERT_FALSE(trades.empty());
  for (const Json& t : trades) {
    EXPECT_EQ(t["type"], "step");
    EXPECT_TRUE(t.contains("step_trade_status"));
  }
}

// The window is 84 hours long. This method accepts it, while the increment list refuses anything
// over a day.
TEST_F(SimTaobaoMethods, ClosedTradesByCreationTime) {
  Json r = Call({{"start_created", "2024-03-07 00:00:00"},
                 {"end_created", "2024-03-10 12:00:00"},
                 {"status", "ALL_CLOSED"},
                 {"page_no", "1"},
                 {"page_size", "50"},
                 {"method", "taobao.trades.sold.get"},
                 {"fields", "tid,status,created"}})["trades_sold_get_response"];
  // ALL_CLOSED covers two statuses, so both are counted. The count has no filter by creation time
  // and fits only because the window takes in the closed trades of this world.
  size_t expected = TruthCount("trades", [](const Json& v) {
    return v["status"] == "TRADE_CLOSED" || v["status"] == "TRADE_CLOSED_BY_TAOBAO";
  });
  EXPECT_EQ(r["total_results"], expected);
  for (const Json& t : r["trades"]["trade"])
    EXPECT_NE(t["status"].get<std::string>().find("CLOSED"), std::string::npos);
}

TEST_F(SimTaobaoMethods, StockQueryAndAdjustment) {
  const Json& inv = world_.Records("taobao", "inventory");
  ASSERT_GE(inv.size(), 2u);
  // Copied into strings, because the records they come from are changed by the adjustment below.
  std::string a = inv[0]["fields"]["sc_item_id"], b = inv[1]["fields"]["sc_item_id"];
  auto query = [&] {
    // Three ids are asked for, joined by '^'. The item 999 is unknown and is left out, so two rows
    // come back and no error.
    return Call({{"sc_item_ids", a + "^" + b + "^999"},
                 {"method", "taobao.inventory.query"}})["inventory_query_response"]
                                                       ["item_inventorys"]["inventory_sum"];
  };
  Json before = query();
  ASSERT_EQ(before.size(), 2u);
  int64_t q0 = before[0]["quantity"];
  // One line for the first item. The id is a string in the record but is sent as a number here.
  Json check = {{"check_mode", 2},
                {"inv_store_type", 2},
                {"store_code", "S1"},
                {"order_id", "20240310120000"},
                {"detail_list", Json::array({{{"inv_biz_code", "ONLINE_INVENTORY"},
                                              {"quantity", 7},
                                              {"sc_item_id", std::stoll(a)},
                                              {"sub_order_id", "20240310120000-1"}}})}};
  Json adj =
      Call({{"inventory_check", check.dump()}, {"method", "taobao.inventory.merchant.adjust"}});
  EXPECT_TRUE(adj.contains("inventory_merchant_adjust_response"));
  // The quantity is added to the stock and does not replace it: q0 becomes q0 + 7. The row is
  // found by its position, which follows the order of the ids in the query.
  EXPECT_EQ(query()[0]["quantity"], q0 + 7);
  EXPECT_EQ(world_.Records("taobao", "inventory_adjustments").size(), 1u);
}

}  // namespace
}  // namespace ob::sim
