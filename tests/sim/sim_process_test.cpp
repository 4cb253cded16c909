// The real orderbridge-sim binary over HTTP: what the end-to-end tests rely on.
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/crypto.h"
#include "core/text.h"
#include "tests/sim/relay_forms.h"
#include "tests/support/temp_dir.h"
#include "tools/sim/codec.h"
#include "tools/sim/taobao.h"
#include "tools/sim/world.h"

namespace ob::test {
namespace {

using simtest::Items;

// The simulator reads this key from the file KeyFile() writes, and the tests build their relay
// bodies with it, so both sides agree. A body built with another key gets status 400.
const char kRelayKey[] = "Rk9!sim#Key2";

// One key file for the whole binary, removed when it exits.
std::string KeyFile() {
  // Static, so the directory outlives the simulators started with its path. A plain local would
  // take the key file away as soon as this function returned.
  static const TempDir dir("obsim-key");
  const std::string path = dir.File("relay.key");
  // The unnamed stream is closed at the end of this statement, so the key is on disk before the
  // path is handed out. Each call writes the same text again, which does no harm to a simulator
  // already running.
  std::ofstream(path) << kRelayKey << "\n";
  return path;
}

// Each test starts its own simulator, so a fault, setting or clock change made in one test cannot
// reach the next. The helpers are static and take the process as an argument, because one test
// starts several in turn.
class SimBinary : public ::testing::Test {
 protected:
  // The clock is frozen at the data set's moment, so the answers do not depend on how long a test
  // runs. Extra options go after the fixed ones.
  static std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--data", OB_SIM_TEST_DATA "/small", "--frozen-clock",
                                  "--relay-key-file", KeyFile()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // The default window is the twelve hours that end at the frozen clock. A test that moves the
  // clock and wants later changes has to pass its own start and end.
  static Items Increment(int page_no, int page_size,
                         const std::string& status = "WAIT_SELLER_SEND_GOODS",
                         const std::string& start = "2024-03-10 00:00:00",
                         const std::string& end = "2024-03-10 12:00:00") {
    return {{"start_modified", start},
            {"end_modified", end},
            {"status", status},
            {"page_no", std::to_string(page_no)},
            {"page_size", std::to_string(page_size)},
            {"method", "taobao.trades.sold.increment.get"},
            {"fields", "tid,status,modified,title,receiver_name,orders"}};
  }

  // One Taobao call through the relay: HTTP status and the decoded answer. It is signed with
  // the simulator's clock, as by a client whose clock agrees with the platform's.
  static SimReply Taobao(const SimProcess& sim, const Items& business,
                         const std::string& session = "tok-1", bool tamper = false,
                         const std::string& relay_key = kRelayKey,
                         const std::string& timestamp = "") {
    // The clock is read afresh for each call, so a test that has moved it still signs with a
    // current stamp. These reads do not show up in the request log:
    // RelayChecksEnvelopeAndSignature makes three calls here and one bare post, and finds four
    // entries.
    const std::string now =
        timestamp.empty() ? sim.GetJson("/_sim/clock")["now"].get<std::string>() : timestamp;
    std::string q = simtest::TaobaoQuery(business, "12345678", "tbsecret", session, now, tamper);
    SimReply r = sim.Post("/relay", simtest::TaobaoRelayBody(q, relay_key));
    // A 200 answer from the relay is Base64. Other bodies are left as they came, because an error
    // text such as "relay broke" is compared word for word.
    if (r.status == 200) r.body = sim::Base64DecodeLenient(r.body);
    return r;
  }
};

TEST_F(SimBinary, PrintsItsUrlServesAndStopsOnSigterm) {
  SimProcess sim(Args());
  EXPECT_GT(sim.Port(), 0);
  EXPECT_EQ(sim.GetJson("/_sim/clock")["now"], "2024-03-10 12:00:00");
  // The key file ends in a newline, so equality here also shows that the newline is not taken into
  // the key.
  EXPECT_EQ(sim.Settings()["relay_key"], kRelayKey);
  EXPECT_EQ(sim.Shops()[0]["session_url"], sim.BaseUrl() + "/relay");
  EXPECT_EQ(sim.Get("/nowhere").status, 404);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(SimBinary, RelayChecksEnvelopeAndSignature) {
  SimProcess sim(Args());
  SimReply good = Taobao(sim, Increment(1, 40));
  ASSERT_EQ(good.status, 200);
  EXPECT_NE(good.body.find("\"trades_sold_increment_get_response\""), std::string::npos);

  // A bad signature is the platform's error, not the relay's: the HTTP status stays 200 and the
  // refusal is in the decoded body. Status 200 alone therefore does not mean that a call
  // succeeded.
  SimReply tampered = Taobao(sim, Increment(1, 40), "tok-1", /*tamper=*/true);
  ASSERT_EQ(tampered.status, 200);
  auto e = SimJson::parse(tampered.body)["error_response"];
  EXPECT_EQ(e["code"], 25);
  EXPECT_EQ(e["msg"], "Invalid signature");

  // A body built with the wrong key cannot be opened, so it fails with 400 before there is a query
  // whose signature could be checked. The log calls it a bad envelope, not a bad signature.
  EXPECT_EQ(Taobao(sim, Increment(1, 40), "tok-1", false, "another-key!").status, 400);
  EXPECT_EQ(sim.Post("/relay", "state=nothing&quorinfh=00").status, 400);

  // Refused requests are logged too, in the order they came: 0 is the good call, 1 the tampered
  // one, 2 the one with the wrong key and 3 the malformed body. Adding a call above shifts these
  // indexes.
  SimJson log = sim.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["verdict"], "ok");
  EXPECT_EQ(log[0]["method"], "taobao.trades.sold.increment.get");
  EXPECT_EQ(log[0]["shop"], 1);
  EXPECT_EQ(log[0]["params"]["page_no"], "1");
  EXPECT_EQ(log[1]["verdict"], "bad-sign: signature mismatch");
  EXPECT_NE(log[2]["verdict"].get<std::string>().find("bad envelope"), std::string::npos);
  EXPECT_EQ(log.dump().find("tok-1"), std::string::npos);  // tokens never reach the log
}

// Four trades match and a page holds three, so page 1 brings three, page 2 one and page 3 none,
// while the total stays 4 on each page.
TEST_F(SimBinary, PagesOverHttpCoverTheTruthOnce) {
  SimProcess sim(Args());
  std::set<std::string> paged;
  for (int page = 1; page <= 3; ++page) {
    SimReply r = Taobao(sim, Increment(page, 3));
    ASSERT_EQ(r.status, 200);
    auto resp = SimJson::parse(r.body)["trades_sold_increment_get_response"];
    EXPECT_EQ(resp["total_results"], 4);
    // A page past the end has no "trades" member. The defaults turn that into an empty array, so
    // the third round checks the total and then loops over nothing.
    SimJson trades = resp.value("trades", SimJson::object()).value("trade", SimJson::array());
    for (const auto& t : trades) {
      // dump() gives the digits of the numeric tid as text. The second member of insert()'s result
      // is false for a tid already seen, so a trade listed on two pages fails here.
      EXPECT_TRUE(paged.insert(t["tid"].dump()).second);
    }
  }
  std::set<std::string> truth;
  // Kept in a named variable on purpose: operator[] returns a reference into the temporary that
  // Truth() gives back, and looping over that directly would leave the loop reading a destroyed
  // object.
  SimJson records = sim.Truth(1)["records"]["taobao.trades"];
  for (const auto& t : records) {
    if (t["status"] == "WAIT_SELLER_SEND_GOODS") truth.insert(t["tid"].dump());
  }
  // Comparing whole sets catches a missing trade as well as an extra one. The truth side is
  // filtered by status but not by time, so the waiting trades of shop 1 must have their last
  // change inside the default window.
  EXPECT_EQ(paged, truth);
}

TEST_F(SimBinary, FaultsSwitchOnAndOff) {
  // With count=2 the fault is used up after two matching calls, so the third call below gets the
  // normal answer without anything being switched off.
  SimProcess sim(Args(
      {"--fault", "timeout_answer,peer=taobao,method=taobao.trades.sold.increment.get,count=2"}));
  for (int i = 0; i < 2; ++i) {
    SimReply r = Taobao(sim, Increment(1, 40));
    EXPECT_NE(r.body.find("API调用服务超时"), std::string::npos) << i;
  }
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("total_results"), std::string::npos);

  // This fault has no count, and ClearFaults() takes it away before a 200 is expected again. Here
  // the damage is in the HTTP status itself, so Taobao() leaves the body undecoded.
  sim.PostJson("/_sim/faults", {{"kind", "http500"}, {"peer", "taobao"}, {"body", "relay broke"}});
  SimReply broken = Taobao(sim, Increment(1, 40));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "relay broke");
  sim.ClearFaults();
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 200);

  sim.AddFault("truncated_json,count=1");
  SimReply cut = Taobao(sim, Increment(1, 40));
  // With false as the last argument, parse() returns a discarded value instead of throwing, which
  // lets broken text be an expected result.
  EXPECT_TRUE(SimJson::parse(cut.body, nullptr, false).is_discarded());
  sim.AddFault("bad_base64,count=1");
  // The lenient decoder does not refuse the damaged Base64, so the fault becomes visible one step
  // later, as text that is not JSON.
  EXPECT_TRUE(SimJson::parse(Taobao(sim, Increment(1, 40)).body, nullptr, false).is_discarded());
  sim.AddFault("non_json,count=1");
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("<html>"), std::string::npos);
  sim.AddFault("drop,count=1");
  // Status 0 means that no HTTP answer arrived. The call after it shows that the simulator is
  // still serving and that the single drop has been used up.
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 0);
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 200);

  // A fault kind the simulator does not know is refused with 400, so a misspelt fault does not
  // pass as one that was set.
  EXPECT_EQ(sim.Post("/_sim/faults", "explode").status, 400);
}

// One request is held for 3000 ms while a second is sent. If the simulator served them one after
// the other, the second would return only after the first, and held_done would already be true.
TEST_F(SimBinary, HeldAnswerDoesNotHoldUpOthers) {
  SimProcess sim(Args());
  sim.AddFault("no_answer,method=taobao.trade.fullinfo.get,ms=3000,count=1");
  // Both values are written by the helper thread and read by this one, hence atomic. The start
  // value -1 differs from 0, which stands for a dropped connection.
  std::atomic<bool> held_done{false};
  std::atomic<int> held_status{-1};
  std::thread held([&] {
    SimReply r = Taobao(sim, {{"tid", "4000010000000000101"},
                              {"method", "taobao.trade.fullinfo.get"},
                              {"fields", "tid"}});
    held_status = r.status;
    held_done = true;
  });
  // Wait until the held request is in, then ask another question.
  for (int i = 0; i < 200 && sim.GetJson("/_sim/faults")["faults"][0]["fired"] == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // EXPECT and not ASSERT, because leaving the test before join() would destroy a running thread
  // object, and that ends the whole program.
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 200);
  EXPECT_FALSE(held_done.load());
  held.join();
  EXPECT_EQ(held_status.load(), 200);  // answered, but only after the client's limit
}

TEST_F(SimBinary, TruthAndAnswersFollowTheClock) {
  SimProcess sim(Args());
  // Asks for the truth again on each call, so the result follows the clock as it stands then. A
  // trade that does not exist yet at that moment gives "absent".
  auto status_of = [&](const std::string& tid) {
    SimJson records = sim.Truth(1)["records"].value("taobao.trades", SimJson::array());
    for (const auto& t : records) {
      if (t["tid"].dump() == tid) return t["status"].get<std::string>();
    }
    return std::string("absent");
  };
  EXPECT_EQ(status_of("4000010000000000101"), "WAIT_SELLER_SEND_GOODS");
  sim.SetClock("2024-03-10 15:00:00");
  EXPECT_EQ(status_of("4000010000000000101"), "WAIT_BUYER_CONFIRM_GOODS");
  // The window runs from the old clock to the new one. Shipping counts as a change, so the trade
  // now lies in this window under its new status.
  auto shipped = SimJson::parse(Taobao(sim, Increment(1, 40, "WAIT_BUYER_CONFIRM_GOODS",
                                                      "2024-03-10 12:00:00", "2024-03-10 15:00:00"))
                                    .body);
  EXPECT_EQ(shipped["trades_sold_increment_get_response"]["trades"]["trade"][0]["tid"].dump(),
            "4000010000000000101");
  // The clock may also be set back. At 07:00 the trade has not been created, so it vanishes from
  // the truth instead of showing an early status.
  sim.SetClock("2024-03-10 07:00:00");
  EXPECT_EQ(status_of("4000010000000000101"), "absent");
  // 3600 + 300 seconds after 07:00:00 is 08:05:00. The frozen clock moves by just the amount
  // given.
  sim.AdvanceClock(3600 + 5 * 60);
  EXPECT_EQ(sim.GetJson("/_sim/clock")["now"], "2024-03-10 08:05:00");
  EXPECT_EQ(status_of("4000010000000000101"), "WAIT_SELLER_SEND_GOODS");
}

TEST_F(SimBinary, TokenExpiresFromTheGivenMoment) {
  // The from time is read against the simulator's clock, not the real one. At 12:00 the fault is
  // set but not yet in force.
  SimProcess sim(Args({"--fault", "expired_token,shop=1,from=2024-03-10 13:00:00"}));
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("total_results"), std::string::npos);
  EXPECT_EQ(sim.Truth(1)["shop"]["token_valid"], true);
  // Exactly the from moment, so this also fixes the boundary: the token is already refused at
  // 13:00:00, not one second later.
  sim.SetClock("2024-03-10 13:00:00");
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("\"sub_code\":\"invalid-sessionkey\""),
            std::string::npos);
  EXPECT_EQ(sim.Truth(1)["shop"]["token_valid"], false);
  // The fault names shop 1, so the token of the other shop goes on working at the same moment.
  EXPECT_NE(Taobao(sim, Increment(1, 40), "tok-2").body.find("total_results"), std::string::npos);
}

// Follows the client's two steps: the full trade comes with encrypted buyer fields, these are
// posted back as a decryption record, and the plain result is compared with the simulator's own
// truth.
TEST_F(SimBinary, FullInfoThenDecryptionGivesThePlainBuyer) {
  SimProcess sim(Args());
  auto full =
      SimJson::parse(Taobao(sim, {{"tid", "4000010000000000101"},
                                  {"method", "taobao.trade.fullinfo.get"},
                                  {"fields",
                                   "tid,receiver_name,buyer_nick,receiver_mobile,receiver_phone,"
                                   "receiver_address,buyer_alipay_no"}})
                         .body)["trade_fullinfo_get_response"]["trade"];
  // The record is an array with one object. The tid is a number in the trade but goes out as text
  // here and comes back as text, which is why the check below compares it with a string.
  SimJson record = SimJson::array({{{"tid", full["tid"].dump()},
                                    {"receiver_name", full["receiver_name"]},
                                    {"buyer_nick", full["buyer_nick"]},
                                    {"receiver_mobile", full["receiver_mobile"]},
                                    {"receiver_phone", ""},
                                    {"receiver_address", full["receiver_address"]},
                                    {"buyer_alipay_no", full["buyer_alipay_no"]}}});
  SimReply r = sim.Post("/relay", simtest::TaobaoDecBody(record.dump(), "tok-1", kRelayKey));
  ASSERT_EQ(r.status, 200);
  SimJson plain = SimJson::parse(sim::Base64DecodeLenient(r.body))[0];
  SimJson truth;
  SimJson records = sim.Truth(1)["records"]["taobao.trades"];
  for (const auto& t : records) {
    if (t["tid"].dump() == "4000010000000000101") truth = t;
  }
  // receiver_phone is not compared because the record sends it empty. Each of the other buyer
  // fields was sent as the cipher just received.
  for (const char* m :
       {"receiver_name", "buyer_nick", "receiver_mobile", "receiver_address", "buyer_alipay_no"}) {
    EXPECT_EQ(plain[m], truth[m]) << m;
  }
  EXPECT_EQ(plain["tid"], "4000010000000000101");

  // The decryption calls share the /relay path with the others, so the fault picks them by peer.
  // The record is the same as before; just the tid in the answer changes.
  sim.AddFault("wrong_dec_tid,peer=taobaodec,count=1");
  SimReply wrong = sim.Post("/relay", simtest::TaobaoDecBody(record.dump(), "tok-1", kRelayKey));
  EXPECT_NE(SimJson::parse(sim::Base64DecodeLenient(wrong.body))[0]["tid"], "4000010000000000101");
}

TEST_F(SimBinary, AnswerFormsCanBeVariedWhileRunning) {
  SimProcess sim(Args());
  sim.PostJson("/_sim/settings", {{"base64_line_length", 76}, {"taobaodec_bare", true}});
  std::string q = simtest::TaobaoQuery(Increment(1, 40), "12345678", "tbsecret", "tok-1");
  // Posted directly and not through Taobao(), which would decode the body and so hide the line
  // breaks this test looks for.
  SimReply r = sim.Post("/relay", simtest::TaobaoRelayBody(q, kRelayKey));
  ASSERT_EQ(r.status, 200);
  // With a line length of 76 the Base64 text is broken by CRLF. The next check shows that the
  // lenient decoder reads across the breaks.
  EXPECT_NE(r.body.find("\r\n"), std::string::npos);
  EXPECT_TRUE(SimJson::parse(sim::Base64DecodeLenient(r.body))
                  .contains("trades_sold_increment_get_response"));
  SimJson record = SimJson::array({{{"tid", "4000010000000000101"},
                                    {"receiver_name", ""},
                                    {"buyer_nick", ""},
                                    {"receiver_mobile", ""},
                                    {"receiver_phone", ""},
                                    {"receiver_address", ""},
                                    {"buyer_alipay_no", ""}}});
  SimReply d = sim.Post("/relay", simtest::TaobaoDecBody(record.dump(), "tok-1", kRelayKey));
  // With taobaodec_bare the answer is the object itself. Without it the answer is an array of one,
  // as FullInfoThenDecryptionGivesThePlainBuyer reads it.
  EXPECT_TRUE(SimJson::parse(sim::Base64DecodeLenient(d.body)).is_object());
  // An unknown setting name is refused with 400 and not silently skipped.
  EXPECT_EQ(sim.Post("/_sim/settings", "{\"colour\":1}", "application/json").status, 400);
}

// The fixture holds the simulator's clock in March 2024 while a client signs with the real
// time: that passes, a stamp eleven minutes before the simulator's clock does not, unless the
// check is switched off by the option or the setting.
TEST_F(SimBinary, SignedTimestampsAgainstBothClocks) {
  const std::string real_now = sim::FormatSimTime(static_cast<int64_t>(std::time(nullptr)));
  // 660 seconds before noon is 11:49:00.
  const std::string stale = sim::FormatSimTime(sim::ParseSimTime("2024-03-10 12:00:00") - 660);
  // A null setting means that nothing is posted. In the last case a skew of 0 switches the check
  // off; it does not ask for an exact match.
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    SimJson setting;
    bool stale_passes;
  } cases[] = {
      {"default", {}, nullptr, false},
      {"option", {"--no-timestamp-check"}, nullptr, true},
      {"setting", {}, {{"timestamp_skew_seconds", 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new process for each case, so that neither the option nor the setting carries over to the
    // next one.
    SimProcess sim(Args(c.extra));
    if (!c.setting.is_null()) sim.PostJson("/_sim/settings", c.setting);
    // The real time is far from the simulator's frozen clock but passes in all three cases, so a
    // client that cannot move its own clock can still talk to the simulator.
    EXPECT_NE(Taobao(sim, Increment(1, 40), "tok-1", false, kRelayKey, real_now)
                  .body.find("total_results"),
              std::string::npos);
    std::string answer = Taobao(sim, Increment(1, 40), "tok-1", false, kRelayKey, stale).body;
    if (c.stale_passes) {
      EXPECT_NE(answer.find("total_results"), std::string::npos) << answer;
    } else {
      EXPECT_NE(answer.find("\"code\":31"), std::string::npos) << answer;
      EXPECT_EQ(sim.Requests().back()["verdict"], "stale-timestamp");
    }
  }
  SimProcess sim(Args());
  // A known setting with a value of the wrong type is refused as well.
  EXPECT_EQ(
      sim.Post("/_sim/settings", R"({"timestamp_skew_seconds":"ten"})", "application/json").status,
      400);
}

// Form bodies of a few MB are read whole: a decryption record with a 2000-character address
// is already past the 8 KB where a form reader might stop.
TEST_F(SimBinary, LargeFormBodiesAreServed) {
  SimProcess sim(Args());
  // Just the number and the secret are filled in, taken from the running simulator. That is enough
  // here to make a cipher the simulator can open.
  sim::Shop shop;
  shop.shop_no = 1;
  for (const auto& s : sim.Shops()) {
    if (s["shop_no"] == 1) shop.app_secret = s["app_secret"];
  }
  for (size_t chars : {size_t{2000}, size_t{200000}}) {
    SCOPED_TRACE(chars);
    std::string address;
    // The character takes three bytes in UTF-8, so the address is 6000 bytes in the first round
    // and 600000 in the second, before encryption and form encoding make it longer.
    for (size_t i = 0; i < chars; ++i) address += "路";
    SimJson record = SimJson::array(
        {{{"tid", "4000010000000000101"},
          {"receiver_name", ""},
          {"buyer_nick", ""},
          {"receiver_mobile", ""},
          {"receiver_phone", ""},
          {"receiver_address", sim::TaobaoEncrypt(shop, "receiver_address", address)},
          {"buyer_alipay_no", ""}}});
    std::string body = simtest::TaobaoDecBody(record.dump(), "tok-1", kRelayKey);
    // Guards the point of the test: a body under 8 KB would pass without showing anything about
    // large forms.
    ASSERT_GT(body.size(), 8192u);
    SimReply r = sim.Post("/relay", body, "application/x-www-form-urlencoded", 60000);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    // The whole address is compared, so a body cut short anywhere inside the cipher would fail.
    EXPECT_EQ(SimJson::parse(sim::Base64DecodeLenient(r.body))[0]["receiver_address"], address);
  }
  // Past the limit the server says so rather than dropping the connection.
  EXPECT_EQ(sim.Post("/relay", "state=taobao&quorinfh=" + std::string(9 << 20, 'A'),
                     "application/x-www-form-urlencoded", 60000)
                .status,
            413);
}

// A generated world with every platform, for the other peers.
class SimPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new SimProcess({"--seed", "3", "--shops", "1", "--days", "2", "--trades-per-day", "6",
                           "--anchor", "2024-03-10 12:00:00", "--frozen-clock", "--relay-key-file",
                           KeyFile()});
    // Keyed by platform name, so a later shop of the same platform would replace an earlier one.
    for (const auto& s : sim_->Shops()) shops_[s["platform"].get<std::string>()] = s;
    settings_ = sim_->Settings();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  static SimProcess* sim_;
  // Copies taken when the suite starts. They do not follow the simulator, so a token renewed there
  // must also be written here.
  static std::map<std::string, SimJson> shops_;
  static SimJson settings_;
};
SimProcess* SimPeers::sim_ = nullptr;
std::map<std::string, SimJson> SimPeers::shops_;
SimJson SimPeers::settings_;

TEST_F(SimPeers, JdAnswersComeInGbk) {
  const SimJson& jd = shops_["jd"];
  std::string q = simtest::JdQuery(
      "jingdong.pop.order.search",
      R"({"start_date":"2024-03-08 00:00:00","end_date":"2024-03-10 12:00:00","order_state":"WAIT_SELLER_STOCK_OUT","page":"1","page_size":"40"})",
      jd["app_key"], jd["app_secret"], jd["session_key"]);
  SimReply r = sim_->Post("/relay", simtest::RelayBody("jd", q, kRelayKey));
  ASSERT_EQ(r.status, 200);
  std::string gbk = sim::Base64DecodeLenient(r.body);
  // If the answer held nothing but ASCII it would also be valid UTF-8, so this shows both the
  // encoding and that Chinese text is present.
  EXPECT_FALSE(IsValidUtf8(gbk));  // Chinese text in the code page, not UTF-8
  auto utf8 = GbkToUtf8(gbk);
  ASSERT_TRUE(utf8);
  // The member is spelt "responce" in the answer and has to be looked up that way.
  EXPECT_TRUE(SimJson::parse(*utf8)["jingdong_pop_order_search_responce"]["searchorderinfo_result"]
                  .contains("orderTotal"));
}

TEST_F(SimPeers, PinduoduoTokenCreationThroughTheAuthorizationRelay) {
  const SimJson& pdd = shops_["pdd"];
  const int shop = pdd["shop_no"];
  // The times are in seconds since 1970. 1710043200 is noon of 2024-03-10 at UTC+8, the anchor of
  // this world, and 1709985600 lies 57600 seconds, or 16 hours, before it.
  simtest::Items list = {{"type", "pdd.order.list.get"},
                         {"order_status", "1"},
                         {"refund_status", "5"},
                         {"start_confirm_at", "1709985600"},
                         {"end_confirm_at", "1710043200"},
                         {"page_size", "20"},
                         {"page", "1"}};
  auto orders = [&](const std::string& token) {
    SimReply r = sim_->Post(
        "/relay",
        simtest::RelayBody(
            "PDDDD", simtest::PddQuery(list, pdd["app_key"], pdd["app_secret"], token), kRelayKey));
    return sim::Base64DecodeLenient(r.body);
  };
  EXPECT_NE(orders(pdd["session_key"]).find("order_list_get_response"), std::string::npos);

  std::string code = sim_->GetJson("/_sim/oauth/code?shop=" + std::to_string(shop))["code"];
  // The code must stay the second item, because create[1] is overwritten below with a newer one.
  simtest::Items create = {{"type", "pdd.pop.auth.token.create"}, {"code", code}};
  std::string body = simtest::RelayBody(
      "PDDDD", simtest::PddQuery(create, pdd["app_key"], pdd["app_secret"], ""), kRelayKey);
  // Token creation is refused on the ordinary relay path. The same form of request succeeds below
  // on /pdd-auth, with a code fetched anew so that the result does not hang on what the refused
  // call did to the first.
  EXPECT_NE(sim::Base64DecodeLenient(sim_->Post("/relay", body).body).find("error_response"),
            std::string::npos);
  code = sim_->GetJson("/_sim/oauth/code?shop=" + std::to_string(shop))["code"];
  create[1].second = code;
  body = simtest::RelayBody(
      "PDDDD", simtest::PddQuery(create, pdd["app_key"], pdd["app_secret"], ""), kRelayKey);
  SimJson token = SimJson::parse(sim::Base64DecodeLenient(
      sim_->Post("/pdd-auth", body).body))["pop_auth_token_create_response"];
  std::string fresh = token["access_token"];
  EXPECT_NE(fresh, pdd["session_key"]);
  EXPECT_NE(orders(fresh).find("order_list_get_response"), std::string::npos);
  // Creating a token ends the old one: the list call that worked at the start of the test is now
  // told that its token has expired.
  EXPECT_NE(orders(pdd["session_key"]).find("access_token已过期"), std::string::npos);
  // pdd refers to this same map entry, so the assignment must come after the last use of the old
  // key. Later tests then find a token that still works.
  shops_["pdd"]["session_key"] = fresh;
}

// These peers are called on their own paths, with no relay envelope and no Base64, so the bodies
// are parsed just as they arrive.
TEST_F(SimPeers, DirectGatewaysTakeTheirOwnForms) {
  const SimJson& vip = shops_["vipmp"];
  // The same text goes to the query builder and into the body, so the two cannot disagree.
  const std::string json = R"({"request":{"status":["10"],"page":"1","limit":"40"}})";
  std::string query =
      simtest::VipQuery(vip["app_key"], vip["app_secret"], vip["session_key"],
                        "vipapis.marketplace.delivery.SovDeliveryService", "getOrders", json);
  SimReply v =
      sim_->Post("/vip?" + query, simtest::JsonPostBody(json), "application/json;charset=UTF-8");
  ASSERT_EQ(v.status, 200);
  EXPECT_EQ(SimJson::parse(v.body)["returnCode"], "0");

  const SimJson& g = shops_["gome"];
  simtest::Items gome = {{"venderId", g["app_key"]},
                         {"timestamp", "2024-03-10 12:00:00"},
                         {"v", "2.0"},
                         {"signMethod", "md5"},
                         {"format", "json"},
                         {"method", "coo8.orders.get"},
                         {"startDate", "2024-03-08 00:00:00"},
                         {"endDate", "2024-03-10 12:00:00"},
                         {"status", "PR"},
                         {"pageNo", "1"},
                         {"pageSize", "40"}};
  SimReply gr = sim_->Post("/gome/api", simtest::SignedForm(gome, g["app_secret"]));
  EXPECT_TRUE(SimJson::parse(gr.body).contains("orders_get_response"));

  const SimJson& q = shops_["webshop"];
  SimReply qr = sim_->Post("/webshop/api",
                           simtest::WebShopBody(q["app_key"], q["app_secret"], "1", "0",
                                                "2024-03-08 00:00:00", "2024-03-10 12:00:00", 1));
  // The check is for the member and not for a number, so it does not depend on how many orders the
  // seed produces.
  EXPECT_TRUE(SimJson::parse(qr.body).contains("SumNum"));

  const SimJson& sn = shops_["suning"];
  const std::string sjson = R"({"sn_request":{"sn_body":{"orderNote":{"orderCode":"1"}}}})";
  // This peer takes its credentials and signature from headers. The method, time and app key
  // appear both here and in the signature, so a change to one has to be made in both places.
  auto cli_headers = httplib::Headers{
      {"appKey", sn["app_key"]},
      {"format", "json"},
      {"appMethod", "suning.custom.ordernote.get"},
      {"appRequestTime", "2024-03-10 12:00:00"},
      {"versionNo", "v1.2"},
      {"access_token", sn["session_key"]},
      {"signInfo", simtest::SuningSign(sn["app_secret"], "suning.custom.ordernote.get",
                                       "2024-03-10 12:00:00", sn["app_key"], sjson)}};
  httplib::Client cli("127.0.0.1", sim_->Port());
  auto sr = cli.Post("/suning/api/http/sopRequest", cli_headers, simtest::JsonPostBody(sjson),
                     "application/json;charset=UTF-8");
  ASSERT_TRUE(sr);
  EXPECT_NE(sr->body.find("no-result"), std::string::npos);  // that order has no note
  SimJson log = sim_->Requests();
  EXPECT_EQ(log.back()["peer"], "suning");
  EXPECT_EQ(log.back()["verdict"], "ok");
}

TEST_F(SimPeers, RiskEchoAndCompanionFiles) {
  EXPECT_EQ(sim_->Post("/echo", "state=publicip&quorinfh=53996").body, "203.0.113.7");
  // 256 is too large for a part of an IPv4 address, yet the setting is echoed as given, so a
  // client can be shown an impossible address.
  sim_->PostJson("/_sim/settings", {{"public_ip", "256.1.1.1"}});
  EXPECT_EQ(sim_->Post("/echo", "state=publicip&quorinfh=53996").body, "256.1.1.1");
  // Put back because the process is shared with the other tests.
  sim_->PostJson("/_sim/settings", {{"public_ip", "203.0.113.7"}});

  simtest::Items items = {{"time", "2024-03-10 12:00:00"},
                          {"appkey", settings_["risk_app_key"]},
                          {"userId", "123456"},
                          {"userIp", "203.0.113.7"},
                          {"ati", "M1"},
                          {"appName", "禾鸢软件"},
                          {"appId", settings_["vendor_taobao_app_key"]}};
  auto risk = [&] {
    return SimJson::parse(sim_->Post("/risk/account/computeRisk",
                                     simtest::SignedForm(items, settings_["risk_secret"]))
                              .body);
  };
  EXPECT_LT(risk()["risk"].get<double>(), 0.5);
  // The count of 1 makes just the next answer risky: it goes above 0.5, and the one after it is
  // low again.
  sim_->AddFault("risky,risk=0.9,count=1");
  EXPECT_GT(risk()["risk"].get<double>(), 0.5);
  EXPECT_LT(risk()["risk"].get<double>(), 0.5);
  // One report for each of the three risk() calls above. A further call, here or in another test
  // of this suite, would change the number.
  EXPECT_EQ(sim_->GetJson("/_sim/reports?kind=computeRisk")["reports"].size(), 3u);

  for (const char* name : {"JDfun.dll", "HchSafe.dll"}) {
    SimReply f = sim_->Get(std::string("/files/") + name);
    ASSERT_EQ(f.status, 200);
    // Both files are served, but the digest in the settings fits JDfun.dll alone. For HchSafe.dll
    // the mismatch is the expected result.
    bool matches = HexEncode(Sha256(f.body), false) == settings_["file_digests"][name];
    EXPECT_EQ(matches, std::string(name) == "JDfun.dll") << name;
  }
  EXPECT_EQ(sim_->Get("/files/nothing.dll").status, 404);
}

TEST_F(SimPeers, AuthorizePageRedirectsWithACodeTheTokenEndpointTakes) {
  const SimJson& tb = shops_["taobao"];
  httplib::Client cli("127.0.0.1", sim_->Port());
  std::string redirect = settings_["oauth_redirect_url"];
  // The client does not follow redirects unless told to, so the 302 and its Location header can be
  // read here.
  auto page = cli.Get(
      "/oauth/taobao/authorize?response_type=code&client_id=" + tb["app_key"].get<std::string>() +
      "&redirect_uri=" + redirect + "&state=1212&view=web");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 302);
  std::string location = page->get_header_value("Location");
  size_t at = location.find("code=");
  ASSERT_NE(at, std::string::npos);
  // Skips the five characters of "code=" and stops at the next '&'. With "code=" at 10 and '&' at
  // 18 the length is 18 - 10 - 5 = 3. If no '&' follows, the length becomes huge and substr()
  // stops at the end of the text.
  std::string code = location.substr(at + 5, location.find('&', at) - at - 5);
  std::string body = "grant_type=authorization_code&code=" + code +
                     "&client_id=" + tb["app_key"].get<std::string>() +
                     "&client_secret=" + tb["app_secret"].get<std::string>() +
                     "&redirect_uri=" + redirect;
  SimReply token = sim_->Post("/oauth/taobao/token", body);
  ASSERT_EQ(token.status, 200) << token.body;
  EXPECT_TRUE(SimJson::parse(token.body).contains("access_token"));
  // The same body again: a code can be exchanged once, and the second try gets invalid_grant.
  SimReply again = sim_->Post("/oauth/taobao/token", body);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(SimJson::parse(again.body)["error"], "invalid_grant");
}
}  // namespace
}  // namespace ob::test
