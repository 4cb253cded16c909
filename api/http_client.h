// The HTTP port of the domain. The Qt transport implements it for the product; tests use
// fakes. Every failure is an empty answer: callers treat empty as "nothing received".
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ob::api {

// FetchUrl limits: connect, send, receive, and the whole exchange as the caller waits it.
inline constexpr std::chrono::milliseconds kFetchConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kFetchSendTimeout{3000};
inline constexpr std::chrono::milliseconds kFetchReceiveTimeout{5000};
inline constexpr std::chrono::milliseconds kFetchTotalTimeout{5000};
// The direct JSON POST (Vipshop, Suning): connect and read.
inline constexpr std::chrono::milliseconds kJsonPostConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kJsonPostReadTimeout{5000};

inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view kJsonContentType = "application/json;charset=UTF-8";

// A request URL is address "?" body; split at the first "?" (body empty without one).
struct SplitUrl {
  std::string address;
  std::string body;
};
SplitUrl SplitRequestUrl(std::string_view request_url);

// A direct JSON POST as it goes on the wire: the address with its query, the body already in
// its final (form-encoded) form, and the extra headers besides the content type.
struct JsonPostRequest {
  std::string address;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POST of the body with only the form content type added (GET when there is no body);
  // the answer body of a 200 or 206 answer, otherwise empty. Never throws.
  virtual std::string FetchUrl(std::string_view request_url) = 0;
  // POST with the JSON content type and the extra headers, connection closed afterwards;
  // the answer body of a 2xx answer, otherwise empty. Never throws.
  virtual std::string PostJson(const JsonPostRequest& request) = 0;
};

}  // namespace ob::api
