// Shared pieces of the api tests: a fixed clock and an HttpClient fake that records what it
// was asked and plays back queued answers.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "core/time.h"

namespace ob::api::testing {

// 2024-01-05 17:03:09 China time (09:03:09 UTC, Unix 1704445389).
inline FakeClock FixedClock() {
  return FakeClock(FromChinaTime(ChinaTime{2024, 1, 5, 17, 3, 9, 0}));
}

inline constexpr const char* kRelayKey = "Rk9#xQ2!mZ7$";

class FakeHttp : public HttpClient {
 public:
  std::string FetchUrl(std::string_view request_url) override {
    fetched.emplace_back(request_url);
    return Next();
  }
  std::string PostJson(const JsonPostRequest& request) override {
    posted.push_back(request);
    return Next();
  }
  std::deque<std::string> answers;
  std::vector<std::string> fetched;
  std::vector<JsonPostRequest> posted;

 private:
  std::string Next() {
    if (answers.empty()) return {};
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace ob::api::testing
