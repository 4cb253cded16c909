// The request builders of every platform. Relay platforms (Taobao/Tmall, JD, Pinduoduo) get
// a signed query wrapped in a relay envelope; Gome and 又一城 get a direct request URL for
// FetchUrl; Vipshop and Suning get a signed JSON post that is built here and sent through
// the HttpClient port.
#pragma once

#include <string>
#include <string_view>

#include "api/http_client.h"
#include "api/params.h"
#include "core/time.h"

namespace ob::api {

// What a builder needs besides the shop's credentials: the clock (China time) and the relay
// key shared with the relay operator (deploy setting, never built in).
struct RequestEnv {
  const Clock& clock;
  std::string relay_key;
  // Where a relay builder notes the API method it signed: the envelope hides it, and a failed
  // exchange's line must still say which call it was.
  std::string* called_method = nullptr;
};

// Every step of a built request, so support tools can show what goes out.
struct PreparedRequest {
  ParamList items;        // the working list in sent order, "sign=..." (or token) last
  std::string signature;  // the sign (又一城: the token)
  std::string query;      // the signed query before any envelope
  std::string url;        // the request URL for FetchUrl
};

// The relay states.
inline constexpr std::string_view kRelayStateTaobao = "taobao";
inline constexpr std::string_view kRelayStateJd = "jd";
inline constexpr std::string_view kRelayStatePdd = "PDDDD";
inline constexpr std::string_view kRelayStateTaobaoDecrypt = "taobaodec";

// Taobao/Tmall, JSON answers: app_key, format, sign_method, timestamp, v, session and the
// caller's items, sorted (letter case ignored), MD5 signed, values encoded, wrapped;
// URL = session_url "?state=taobao&quorinfh=" envelope "&shop=".
PreparedRequest PrepareTaobaoRequest(const ParamList& params, std::string_view app_key,
                                     std::string_view app_secret, std::string_view session_key,
                                     std::string_view session_url, const RequestEnv& env);
std::string BuildTaobaoRequest(const ParamList& params, std::string_view app_key,
                               std::string_view app_secret, std::string_view session_key,
                               std::string_view session_url, const RequestEnv& env);
std::string BuildTaobaoRequest(const ParamList& params, const TAuth& auth, const RequestEnv& env);

// JD: app_key, timestamp, format, v, access_token and the caller's items, sorted, MD5
// signed, values NOT encoded; URL = session_url "?state=jd&quorinfh=" envelope.
PreparedRequest PrepareJdRequest(const ParamList& params, std::string_view app_key,
                                 std::string_view app_secret, std::string_view access_token,
                                 std::string_view session_url, const RequestEnv& env);
std::string BuildJdRequest(const ParamList& params, std::string_view app_key,
                           std::string_view app_secret, std::string_view access_token,
                           std::string_view session_url, const RequestEnv& env);
std::string BuildJdRequest(const ParamList& params, const TAuth& auth, const RequestEnv& env);

// Pinduoduo: client_id, data_type=JSON, timestamp (Unix seconds), access_token (left out
// when blank) and the caller's items, sorted by raw bytes, MD5 signed, values encoded;
// URL = session_url "?state=PDDDD&quorinfh=" envelope.
PreparedRequest PreparePddRequest(const ParamList& params, std::string_view client_id,
                                  std::string_view client_secret, std::string_view access_token,
                                  std::string_view session_url, const RequestEnv& env);
std::string BuildPddRequest(const ParamList& params, std::string_view client_id,
                            std::string_view client_secret, std::string_view access_token,
                            std::string_view session_url, const RequestEnv& env);
std::string BuildPddRequest(const ParamList& params, const TAuth& auth, const RequestEnv& env);

// Gome: venderId, timestamp, v, signMethod, format and the caller's items, sorted, MD5
// signed; URL = api_address "?" encoded query (no relay).
PreparedRequest PrepareGomeRequest(const ParamList& params, std::string_view vendor_id,
                                   std::string_view secret, std::string_view api_address,
                                   const Clock& clock);
std::string BuildGomeRequest(const ParamList& params, std::string_view vendor_id,
                             std::string_view secret, std::string_view api_address,
                             const Clock& clock);

// 又一城: the fixed, unsorted query with the token of the byte-sorted signing text.
// Times are "yyyy-MM-dd HH:mm:ss" texts.
PreparedRequest PrepareWebShopRequest(std::string_view api_address, std::string_view app_key,
                                      std::string_view app_secret, std::string_view start_time,
                                      std::string_view end_time, std::string_view page_size,
                                      std::string_view page_index, std::string_view time_type,
                                      std::string_view order_status, std::string_view method);
std::string BuildWebShopRequest(std::string_view api_address, std::string_view app_key,
                                std::string_view app_secret, std::string_view start_time,
                                std::string_view end_time, std::string_view page_size,
                                std::string_view page_index, std::string_view time_type,
                                std::string_view order_status, std::string_view method);
// The 又一城 signing text (method + secret + pairs without spaces, trimmed, lowercased, its
// bytes sorted); the token is the lowercase MD5 of it.
std::string WebShopSigningText(std::string_view method, std::string_view app_secret,
                               std::string_view app_key, std::string_view order_status,
                               std::string_view time_type, std::string_view page_index,
                               std::string_view page_size, std::string_view start_time,
                               std::string_view end_time);

// A signed direct JSON post ready for HttpClient::PostJson.
struct PreparedJsonPost {
  ParamList items;        // Vipshop: the sorted query items, "sign=" last; Suning: none
  std::string signature;  // Vipshop sign, Suning signInfo
  JsonPostRequest post;
};

// The body as the gateways read it: the JSON line with surrounding white space dropped,
// form-encoded (space "+", letters, digits and * - . _ kept, every other byte %XX).
std::string EncodeJsonPostBody(std::string_view json_line);

inline constexpr size_t kVipTokenMinLength = 11;  // shorter tokens are not sent

// Vipshop: appKey, format, service, method, timestamp (Unix seconds), version=1.0.0,
// accessToken (only when longer than 10 characters), sorted; sign = uppercase HMAC-MD5 under
// the secret of the pairs followed by the JSON body; address = api_address "?" query.
PreparedJsonPost BuildVipRequest(std::string_view app_key, std::string_view app_secret,
                                 std::string_view access_token, std::string_view service,
                                 std::string_view method, std::string_view json_body,
                                 std::string_view api_address, const Clock& clock);
std::string PostVipRequest(std::string_view app_key, std::string_view app_secret,
                           std::string_view access_token, std::string_view service,
                           std::string_view method, std::string_view json_body,
                           std::string_view api_address, const Clock& clock, HttpClient& http);

// Suning: signInfo = lowercase MD5(secret + method + request time + app key + "v1.2" +
// Base64(body in GBK)) and the seven headers; the body goes to api_address (no query).
// The request time is the Chinese default short date and long time ("yyyy/M/d H:mm:ss").
PreparedJsonPost BuildSuningRequest(std::string_view app_key, std::string_view app_secret,
                                    std::string_view access_token, std::string_view method,
                                    std::string_view json_body, std::string_view api_address,
                                    const Clock& clock);
std::string PostSuningRequest(std::string_view app_key, std::string_view app_secret,
                              std::string_view access_token, std::string_view method,
                              std::string_view json_body, std::string_view api_address,
                              const Clock& clock, HttpClient& http);

// The text in the code page the older peers read (GBK); text GBK cannot hold stays UTF-8.
std::string LegacyCodePageBytes(std::string_view utf8);

}  // namespace ob::api
