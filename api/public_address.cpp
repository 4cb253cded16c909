#include "api/public_address.h"

namespace ob::api {

bool IsDottedIpv4(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      if (value < 1000) value = value * 10 + (c - '0');  // leading zeros are allowed
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

PublicAddressLookup::PublicAddressLookup(std::string echo_address, WaitFn wait)
    : echo_address_(std::move(echo_address)), wait_(std::move(wait)) {}

std::string PublicAddressLookup::LookupPublicAddress(HttpClient& http) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!known_.empty()) return known_;
  }
  std::string answer = http.FetchUrl(echo_address_ + "?state=publicip&quorinfh=53996");
  if (wait_) wait_(kWaitAfterLookup);
  if (!IsDottedIpv4(answer)) return {};
  std::lock_guard<std::mutex> lock(mu_);
  known_ = answer;
  return known_;
}

}  // namespace ob::api
