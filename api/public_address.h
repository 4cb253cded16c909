// The machine's public IPv4 address as the address-echo service sees it, asked once per run.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "api/http_client.h"

namespace ob::api {

// Four dot-separated parts of digits only, each below 256.
bool IsDottedIpv4(std::string_view text);

class PublicAddressLookup {
 public:
  using WaitFn = std::function<void(std::chrono::milliseconds)>;

  // echo_address: the address-echo endpoint (deploy setting). wait: the blocking wait after
  // the request (the window's waiter keeps serving events); may be empty.
  PublicAddressLookup(std::string echo_address, WaitFn wait = {});

  // The cached address, or one FetchUrl of echo "?state=publicip&quorinfh=53996" followed by
  // a 100 ms wait; an answer that is not a dotted IPv4 address gives "" and is asked again
  // next time.
  std::string LookupPublicAddress(HttpClient& http);

  static constexpr std::chrono::milliseconds kWaitAfterLookup{100};

 private:
  std::string echo_address_;
  WaitFn wait_;
  std::mutex mu_;
  std::string known_;
};

}  // namespace ob::api
