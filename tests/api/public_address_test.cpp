#include "api/public_address.h"

#include <gtest/gtest.h>

#include "api/http_client.h"
#include "tests/api/test_support.h"

namespace ob::api {
namespace {

using testing::FakeHttp;

TEST(PublicAddressTest, DottedIpv4Rule) {
  const std::pair<const char*, bool> cases[] = {
      {"203.0.113.7", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"1.2.3.256", false},
      {"1.2.3", false},      {"1.2.3.4.5", false}, {"1..3.4", false},         {"1.2.3.4\n", false},
      {"a.b.c.d", false},    {"", false},          {"-1.2.3.4", false},       {"001.2.3.4", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsDottedIpv4(text), ok) << text;
}

TEST(PublicAddressTest, RejectedAnswerIsAskedAgainAcceptedOneIsKept) {
  FakeHttp http;
  http.answers = {"1.2.3.256", "203.0.113.7", "9.9.9.9"};
  std::vector<std::chrono::milliseconds> waits;
  PublicAddressLookup lookup("http://echo/ip",
                             [&](std::chrono::milliseconds d) { waits.push_back(d); });
  EXPECT_EQ(lookup.LookupPublicAddress(http), "");
  EXPECT_EQ(lookup.LookupPublicAddress(http), "203.0.113.7");
  EXPECT_EQ(lookup.LookupPublicAddress(http), "203.0.113.7");
  ASSERT_EQ(http.fetched.size(), 2u);
  EXPECT_EQ(http.fetched[0], "http://echo/ip?state=publicip&quorinfh=53996");
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(100))));
}

TEST(SplitRequestUrlTest, SplitsAtTheFirstQuestionMark) {
  auto a = SplitRequestUrl("http://h/p?x=1?y=2&z=?");
  EXPECT_EQ(a.address, "http://h/p");
  EXPECT_EQ(a.body, "x=1?y=2&z=?");
  auto b = SplitRequestUrl("http://h/p");
  EXPECT_EQ(b.address, "http://h/p");
  EXPECT_EQ(b.body, "");
}

}  // namespace
}  // namespace ob::api
