/*
 * Checks how fault lines are parsed and how a FaultSet applies them to requests. A line names a
 * kind, optionally followed by key=value filters and limits; Fire returns the faults matching a
 * request and uses up their counts. The seed given to the set decides the draws for faults with a
 * rate.
 */
#include "tools/sim/faults.h"

#include <gtest/gtest.h>

namespace ob::sim {
namespace {

TEST(SimFaults, FaultLines) {
  Fault f = ParseFaultLine(
      "http500,peer=taobao,method=taobao.trades.sold.increment.get,count=2,body=oops");
  EXPECT_EQ(f.kind, FaultKind::kHttp500);
  EXPECT_EQ(f.peer, "taobao");
  EXPECT_EQ(f.method, "taobao.trades.sold.increment.get");
  EXPECT_EQ(f.count, 2);
  EXPECT_EQ(f.body, "oops");
  EXPECT_EQ(f.status, 500);

  EXPECT_EQ(ParseFaultLine("no_answer").ms, 7000);
  EXPECT_EQ(ParseFaultLine("latency,ms=250,rate=0.5").rate, 0.5);
  EXPECT_EQ(ParseFaultLine("risky").method, "computeRisk");
  EXPECT_EQ(ParseFaultLine("expired_token,shop=3,from=2024-03-10 12:00:00").from,
            ParseSimTime("2024-03-10 12:00:00"));
  EXPECT_EQ(FaultFromJson(Json::parse(R"({"kind":"timeout_answer","count":3,"shop":2})")).count, 3);

  // Latency without ms and expired_token without from are refused too, as are a rate above 1 and
  // unknown names.
  for (const char* bad : {"", "explode", "latency", "http500,count=x", "http500,rate=2",
                          "expired_token", "drop,colour=red", "http500,count"}) {
    EXPECT_THROW(ParseFaultLine(bad), std::invalid_argument) << bad;
  }
}

TEST(SimFaults, FireForTheNextNMatchingRequests) {
  FaultSet set(1);
  set.Add(ParseFaultLine("timeout_answer,peer=taobao,method=m1,count=2"));
  set.Add(ParseFaultLine("latency,ms=10,shop=7"));
  RequestKind m1{"taobao", "m1", 7};
  RequestKind m2{"taobao", "m2", 1};
  // m2 differs in method from the first fault and in shop from the second.
  EXPECT_TRUE(set.Fire(m2).empty());
  EXPECT_EQ(set.Fire(m1).size(), 2u);  // both match
  EXPECT_EQ(set.Fire(m1).size(), 2u);
  ASSERT_EQ(set.Fire(m1).size(), 1u);  // the time-out answers are used up
  // This is a further Fire call; the latency fault has no count and keeps matching.
  EXPECT_EQ(set.Fire(m1)[0].kind, FaultKind::kLatency);
  EXPECT_EQ(set.ToJson()[0]["fired"], 2);
  set.Clear();
  EXPECT_TRUE(set.Fire(m1).empty());
}

TEST(SimFaults, RatesAreDrawnFromTheRunsSeed) {
  auto count = [](uint64_t seed, double rate) {
    FaultSet set(seed);
    Fault f = ParseFaultLine("http500");
    f.rate = rate;
    set.Add(f);
    int n = 0;
    for (int i = 0; i < 1000; ++i) n += set.Fire({"jd", "", 0}).empty() ? 0 : 1;
    return n;
  };
  EXPECT_EQ(count(1, 0.0), 0);
  EXPECT_EQ(count(1, 1.0), 1000);
  int half = count(9, 0.5);
  EXPECT_EQ(half, count(9, 0.5));
  // With 1000 draws at 0.5 the standard deviation is about 16, so 400 to 600 is a wide margin.
  EXPECT_GT(half, 400);
  EXPECT_LT(half, 600);
}

}  // namespace
}  // namespace ob::sim
