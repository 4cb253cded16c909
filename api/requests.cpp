#include "api/requests.h"

#include <algorithm>

#include "api/envelope.h"
#include "core/text.h"

namespace ob::api {

namespace {

std::string Item(std::string_view key, std::string_view value) {
  std::string item(key);
  item.push_back('=');
  item.append(value);
  return item;
}

void AppendAll(ParamList* to, const ParamList& from) {
  to->insert(to->end(), from.begin(), from.end());
}

void Sign(PreparedRequest* r, std::string_view secret) {
  r->signature = ParamSignature(r->items, secret);
  r->items.push_back(Item("sign", r->signature));
}

std::string RelayUrl(std::string_view session_url, std::string_view state, std::string_view query,
                     std::string_view relay_key) {
  std::string url(session_url);
  url.append("?state=");
  url.append(state);
  url.append("&quorinfh=");
  url.append(WrapEnvelope(query, relay_key));
  return url;
}

}  // namespace

std::string LegacyCodePageBytes(std::string_view utf8) {
  auto gbk = Utf8ToGbk(utf8);
  return gbk ? *gbk : std::string(utf8);
}

namespace {

// Taobao and JD name the call in "method", Pinduoduo in "type".
void NoteCalledMethod(const ParamList& items, const RequestEnv& env) {
  if (env.called_method == nullptr) return;
  env.called_method->clear();
  for (const std::string& item : items) {
    const std::string_view key = ParamKey(item);
    if (key == "method" || key == "type") {
      *env.called_method = item.substr(key.size() + 1);
      return;
    }
  }
}

}  // namespace

PreparedRequest PrepareTaobaoRequest(const ParamList& params, std::string_view app_key,
                                     std::string_view app_secret, std::string_view session_key,
                                     std::string_view session_url, const RequestEnv& env) {
  PreparedRequest r;
  r.items = {Item("app_key", app_key),
             "format=json",
             "sign_method=md5",
             Item("timestamp", FormatTimestamp(env.clock)),
             "v=2.0",
             Item("session", session_key)};
  AppendAll(&r.items, params);
  SortParamsCaseInsensitive(&r.items);
  Sign(&r, app_secret);
  r.query = JoinParams(r.items, true);
  NoteCalledMethod(r.items, env);
  r.url = RelayUrl(session_url, kRelayStateTaobao, r.query, env.relay_key);
  r.url.append("&shop=");
  return r;
}

std::string BuildTaobaoRequest(const ParamList& params, std::string_view app_key,
                               std::string_view app_secret, std::string_view session_key,
                               std::string_view session_url, const RequestEnv& env) {
  return PrepareTaobaoRequest(params, app_key, app_secret, session_key, session_url, env).url;
}

std::string BuildTaobaoRequest(const ParamList& params, const TAuth& auth, const RequestEnv& env) {
  return BuildTaobaoRequest(params, auth.app_key, auth.app_secret, auth.session_key,
                            auth.session_url, env);
}

std::string BuildJdRequest(const ParamList& params, const TAuth& auth, const RequestEnv& env) {
  return BuildJdRequest(params, auth.app_key, auth.app_secret, auth.session_key, auth.session_url,
                        env);
}

std::string BuildPddRequest(const ParamList& params, const TAuth& auth, const RequestEnv& env) {
  return BuildPddRequest(params, auth.app_key, auth.app_secret, auth.session_key, auth.session_url,
                         env);
}

PreparedRequest PrepareJdRequest(const ParamList& params, std::string_view app_key,
                                 std::string_view app_secret, std::string_view access_token,
                                 std::string_view session_url, const RequestEnv& env) {
  PreparedRequest r;
  r.items = {Item("app_key", app_key), Item("timestamp", FormatTimestamp(env.clock)), "format=json",
             "v=2.0", Item("access_token", access_token)};
  AppendAll(&r.items, params);
  SortParamsCaseInsensitive(&r.items);
  Sign(&r, app_secret);
  r.query = JoinParams(r.items, false);
  NoteCalledMethod(r.items, env);
  r.url = RelayUrl(session_url, kRelayStateJd, r.query, env.relay_key);
  return r;
}

std::string BuildJdRequest(const ParamList& params, std::string_view app_key,
                           std::string_view app_secret, std::string_view access_token,
                           std::string_view session_url, const RequestEnv& env) {
  return PrepareJdRequest(params, app_key, app_secret, access_token, session_url, env).url;
}

PreparedRequest PreparePddRequest(const ParamList& params, std::string_view client_id,
                                  std::string_view client_secret, std::string_view access_token,
                                  std::string_view session_url, const RequestEnv& env) {
  PreparedRequest r;
  r.items = {Item("client_id", client_id), "data_type=JSON",
             Item("timestamp", std::to_string(UnixSeconds(env.clock.Now())))};
  if (!IsBlank(Trim(access_token))) r.items.push_back(Item("access_token", access_token));
  AppendAll(&r.items, params);
  SortParamsOrdinal(&r.items);
  Sign(&r, client_secret);
  r.query = JoinParams(r.items, true);
  NoteCalledMethod(r.items, env);
  r.url = RelayUrl(session_url, kRelayStatePdd, r.query, env.relay_key);
  return r;
}

std::string BuildPddRequest(const ParamList& params, std::string_view client_id,
                            std::string_view client_secret, std::string_view access_token,
                            std::string_view session_url, const RequestEnv& env) {
  return PreparePddRequest(params, client_id, client_secret, access_token, session_url, env).url;
}

PreparedRequest PrepareGomeRequest(const ParamList& params, std::string_view vendor_id,
                                   std::string_view secret, std::string_view api_address,
                                   const Clock& clock) {
  PreparedRequest r;
  r.items = {Item("venderId", vendor_id), Item("timestamp", FormatTimestamp(clock)), "v=2.0",
             "signMethod=md5", "format=json"};
  AppendAll(&r.items, params);
  SortParamsCaseInsensitive(&r.items);
  Sign(&r, secret);
  r.query = JoinParams(r.items, true);
  r.url = std::string(api_address) + "?" + r.query;
  return r;
}

std::string BuildGomeRequest(const ParamList& params, std::string_view vendor_id,
                             std::string_view secret, std::string_view api_address,
                             const Clock& clock) {
  return PrepareGomeRequest(params, vendor_id, secret, api_address, clock).url;
}

std::string WebShopSigningText(std::string_view method, std::string_view app_secret,
                               std::string_view app_key, std::string_view order_status,
                               std::string_view time_type, std::string_view page_index,
                               std::string_view page_size, std::string_view start_time,
                               std::string_view end_time) {
  std::string pairs;
  for (auto [k, v] : {std::pair<std::string_view, std::string_view>{"appKey", app_key},
                      {"orderStatus", order_status},
                      {"timeType", time_type},
                      {"pageIndex", page_index},
                      {"pageSize", page_size},
                      {"startTime", start_time},
                      {"endTime", end_time}}) {
    pairs.append(k);
    pairs.append(v);
  }
  pairs.erase(std::remove(pairs.begin(), pairs.end(), ' '), pairs.end());
  std::string text = ToLowerAscii(Trim(std::string(method) + std::string(app_secret) + pairs));
  std::sort(text.begin(), text.end(), [](char a, char b) {
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
  });
  return text;
}

PreparedRequest PrepareWebShopRequest(std::string_view api_address, std::string_view app_key,
                                      std::string_view app_secret, std::string_view start_time,
                                      std::string_view end_time, std::string_view page_size,
                                      std::string_view page_index, std::string_view time_type,
                                      std::string_view order_status, std::string_view method) {
  PreparedRequest r;
  std::string text = WebShopSigningText(method, app_secret, app_key, order_status, time_type,
                                        page_index, page_size, start_time, end_time);
  r.signature = ToLowerAscii(Md5Hex(text));
  r.items = {Item("user", app_key),
             Item("method", method),
             "format=json",
             Item("appKey", app_key),
             Item("orderStatus", order_status),
             Item("timeType", time_type),
             Item("startTime", start_time),
             Item("endTime", end_time),
             Item("pageIndex", page_index),
             Item("pageSize", page_size),
             Item("token", r.signature)};
  r.query = JoinParams(r.items, true);
  r.url = std::string(api_address) + "?" + r.query;
  return r;
}

std::string BuildWebShopRequest(std::string_view api_address, std::string_view app_key,
                                std::string_view app_secret, std::string_view start_time,
                                std::string_view end_time, std::string_view page_size,
                                std::string_view page_index, std::string_view time_type,
                                std::string_view order_status, std::string_view method) {
  return PrepareWebShopRequest(api_address, app_key, app_secret, start_time, end_time, page_size,
                               page_index, time_type, order_status, method)
      .url;
}

std::string EncodeJsonPostBody(std::string_view json_line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line = Trim(json_line);
  std::string out;
  out.reserve(line.size() * 3);
  for (char ch : line) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

PreparedJsonPost BuildVipRequest(std::string_view app_key, std::string_view app_secret,
                                 std::string_view access_token, std::string_view service,
                                 std::string_view method, std::string_view json_body,
                                 std::string_view api_address, const Clock& clock) {
  PreparedJsonPost r;
  r.items = {Item("appKey", app_key),
             "format=json",
             Item("service", service),
             Item("method", method),
             Item("timestamp", std::to_string(UnixSeconds(clock.Now()))),
             "version=1.0.0"};
  if (access_token.size() >= kVipTokenMinLength) {
    r.items.push_back(Item("accessToken", access_token));
  }
  SortParamsCaseInsensitive(&r.items);
  std::string signing;
  for (const auto& item : r.items) {
    signing.append(ParamKey(item));
    signing.append(ParamValue(item));
  }
  signing.append(json_body);
  r.signature = ToUpperAscii(HmacMd5Hex(app_secret, signing));
  r.items.push_back(Item("sign", r.signature));
  r.post.address = std::string(api_address) + "?" + JoinParams(r.items, false);
  r.post.body = EncodeJsonPostBody(json_body);
  return r;
}

std::string PostVipRequest(std::string_view app_key, std::string_view app_secret,
                           std::string_view access_token, std::string_view service,
                           std::string_view method, std::string_view json_body,
                           std::string_view api_address, const Clock& clock, HttpClient& http) {
  return http.PostJson(BuildVipRequest(app_key, app_secret, access_token, service, method,
                                       json_body, api_address, clock)
                           .post);
}

PreparedJsonPost BuildSuningRequest(std::string_view app_key, std::string_view app_secret,
                                    std::string_view access_token, std::string_view method,
                                    std::string_view json_body, std::string_view api_address,
                                    const Clock& clock) {
  static constexpr std::string_view kVersion = "v1.2";
  PreparedJsonPost r;
  std::string request_time = FormatLogStamp(clock.ChinaNow());
  std::string text(app_secret);
  text.append(method);
  text.append(request_time);
  text.append(app_key);
  text.append(kVersion);
  // The gateway checks the Base64 of the body in the code page it was written in (GBK).
  text.append(Base64Encode(LegacyCodePageBytes(json_body)));
  r.signature = ToLowerAscii(Md5Hex(text));
  r.post.address = std::string(api_address);
  r.post.body = EncodeJsonPostBody(json_body);
  r.post.headers = {{"appKey", std::string(app_key)},           {"format", "json"},
                    {"appMethod", std::string(method)},         {"appRequestTime", request_time},
                    {"versionNo", std::string(kVersion)},       {"signInfo", r.signature},
                    {"access_token", std::string(access_token)}};
  return r;
}

std::string PostSuningRequest(std::string_view app_key, std::string_view app_secret,
                              std::string_view access_token, std::string_view method,
                              std::string_view json_body, std::string_view api_address,
                              const Clock& clock, HttpClient& http) {
  return http.PostJson(
      BuildSuningRequest(app_key, app_secret, access_token, method, json_body, api_address, clock)
          .post);
}

}  // namespace ob::api
