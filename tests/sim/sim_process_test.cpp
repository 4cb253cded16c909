// The real orderbridge-sim binary over HTTP: what the end-to-end tests rely on.
#include "tests/support/sim_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/sim/relay_forms.h"
#include "tools/sim/codec.h"

namespace ob::test {
namespace {

using simtest::Items;

const char kRelayKey[] = "Rk9!sim#Key2";

std::string KeyFile() {
  auto path = std::filesystem::temp_directory_path() / ("obsim-key-" + std::to_string(getpid()));
  std::ofstream(path) << kRelayKey << "\n";
  return path.string();
}

class SimBinary : public ::testing::Test {
 protected:
  static std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--data", OB_SIM_TEST_DATA "/small", "--frozen-clock",
                                  "--relay-key-file", KeyFile()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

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

  // One Taobao call through the relay: HTTP status and the decoded answer.
  static SimReply Taobao(const SimProcess& sim, const Items& business,
                         const std::string& session = "tok-1", bool tamper = false,
                         const std::string& relay_key = kRelayKey) {
    std::string q = simtest::TaobaoQuery(business, "12345678", "tbsecret", session,
                                         "2024-03-10 12:00:00", tamper);
    SimReply r = sim.Post("/relay", simtest::TaobaoRelayBody(q, relay_key));
    if (r.status == 200) r.body = sim::Base64DecodeLenient(r.body);
    return r;
  }
};

TEST_F(SimBinary, PrintsItsUrlServesAndStopsOnSigterm) {
  SimProcess sim(Args());
  EXPECT_GT(sim.Port(), 0);
  EXPECT_EQ(sim.GetJson("/_sim/clock")["now"], "2024-03-10 12:00:00");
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

  SimReply tampered = Taobao(sim, Increment(1, 40), "tok-1", /*tamper=*/true);
  ASSERT_EQ(tampered.status, 200);
  auto e = SimJson::parse(tampered.body)["error_response"];
  EXPECT_EQ(e["code"], 25);
  EXPECT_EQ(e["msg"], "Invalid signature");

  EXPECT_EQ(Taobao(sim, Increment(1, 40), "tok-1", false, "another-key!").status, 400);
  EXPECT_EQ(sim.Post("/relay", "state=nothing&quorinfh=00").status, 400);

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

TEST_F(SimBinary, PagesOverHttpCoverTheTruthOnce) {
  SimProcess sim(Args());
  std::set<std::string> paged;
  for (int page = 1; page <= 3; ++page) {
    SimReply r = Taobao(sim, Increment(page, 3));
    ASSERT_EQ(r.status, 200);
    auto resp = SimJson::parse(r.body)["trades_sold_increment_get_response"];
    EXPECT_EQ(resp["total_results"], 4);
    SimJson trades = resp.value("trades", SimJson::object()).value("trade", SimJson::array());
    for (const auto& t : trades) {
      EXPECT_TRUE(paged.insert(t["tid"].dump()).second);
    }
  }
  std::set<std::string> truth;
  SimJson records = sim.Truth(1)["records"]["taobao.trades"];
  for (const auto& t : records) {
    if (t["status"] == "WAIT_SELLER_SEND_GOODS") truth.insert(t["tid"].dump());
  }
  EXPECT_EQ(paged, truth);
}

TEST_F(SimBinary, FaultsSwitchOnAndOff) {
  SimProcess sim(Args(
      {"--fault", "timeout_answer,peer=taobao,method=taobao.trades.sold.increment.get,count=2"}));
  for (int i = 0; i < 2; ++i) {
    SimReply r = Taobao(sim, Increment(1, 40));
    EXPECT_NE(r.body.find("API调用服务超时"), std::string::npos) << i;
  }
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("total_results"), std::string::npos);

  sim.PostJson("/_sim/faults", {{"kind", "http500"}, {"peer", "taobao"}, {"body", "relay broke"}});
  SimReply broken = Taobao(sim, Increment(1, 40));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "relay broke");
  sim.ClearFaults();
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 200);

  sim.AddFault("truncated_json,count=1");
  SimReply cut = Taobao(sim, Increment(1, 40));
  EXPECT_TRUE(SimJson::parse(cut.body, nullptr, false).is_discarded());
  sim.AddFault("bad_base64,count=1");
  EXPECT_TRUE(SimJson::parse(Taobao(sim, Increment(1, 40)).body, nullptr, false).is_discarded());
  sim.AddFault("non_json,count=1");
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("<html>"), std::string::npos);
  sim.AddFault("drop,count=1");
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 0);
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 200);

  EXPECT_EQ(sim.Post("/_sim/faults", "explode").status, 400);
}

TEST_F(SimBinary, HeldAnswerDoesNotHoldUpOthers) {
  SimProcess sim(Args());
  sim.AddFault("no_answer,method=taobao.trade.fullinfo.get,ms=3000,count=1");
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
  EXPECT_EQ(Taobao(sim, Increment(1, 40)).status, 200);
  EXPECT_FALSE(held_done.load());
  held.join();
  EXPECT_EQ(held_status.load(), 200);  // answered, but only after the client's limit
}

TEST_F(SimBinary, TruthAndAnswersFollowTheClock) {
  SimProcess sim(Args());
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
  auto shipped = SimJson::parse(Taobao(sim, Increment(1, 40, "WAIT_BUYER_CONFIRM_GOODS",
                                                      "2024-03-10 12:00:00", "2024-03-10 15:00:00"))
                                    .body);
  EXPECT_EQ(shipped["trades_sold_increment_get_response"]["trades"]["trade"][0]["tid"].dump(),
            "4000010000000000101");
  sim.SetClock("2024-03-10 07:00:00");
  EXPECT_EQ(status_of("4000010000000000101"), "absent");
  sim.AdvanceClock(3600 + 5 * 60);
  EXPECT_EQ(sim.GetJson("/_sim/clock")["now"], "2024-03-10 08:05:00");
  EXPECT_EQ(status_of("4000010000000000101"), "WAIT_SELLER_SEND_GOODS");
}

TEST_F(SimBinary, TokenExpiresFromTheGivenMoment) {
  SimProcess sim(Args({"--fault", "expired_token,shop=1,from=2024-03-10 13:00:00"}));
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("total_results"), std::string::npos);
  EXPECT_EQ(sim.Truth(1)["shop"]["token_valid"], true);
  sim.SetClock("2024-03-10 13:00:00");
  EXPECT_NE(Taobao(sim, Increment(1, 40)).body.find("\"sub_code\":\"invalid-sessionkey\""),
            std::string::npos);
  EXPECT_EQ(sim.Truth(1)["shop"]["token_valid"], false);
  EXPECT_NE(Taobao(sim, Increment(1, 40), "tok-2").body.find("total_results"), std::string::npos);
}

TEST_F(SimBinary, FullInfoThenDecryptionGivesThePlainBuyer) {
  SimProcess sim(Args());
  auto full =
      SimJson::parse(Taobao(sim, {{"tid", "4000010000000000101"},
                                  {"method", "taobao.trade.fullinfo.get"},
                                  {"fields",
                                   "tid,receiver_name,buyer_nick,receiver_mobile,receiver_phone,"
                                   "receiver_address,buyer_alipay_no"}})
                         .body)["trade_fullinfo_get_response"]["trade"];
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
  for (const char* m :
       {"receiver_name", "buyer_nick", "receiver_mobile", "receiver_address", "buyer_alipay_no"}) {
    EXPECT_EQ(plain[m], truth[m]) << m;
  }
  EXPECT_EQ(plain["tid"], "4000010000000000101");

  sim.AddFault("wrong_dec_tid,peer=taobaodec,count=1");
  SimReply wrong = sim.Post("/relay", simtest::TaobaoDecBody(record.dump(), "tok-1", kRelayKey));
  EXPECT_NE(SimJson::parse(sim::Base64DecodeLenient(wrong.body))[0]["tid"], "4000010000000000101");
}

}  // namespace
}  // namespace ob::test
