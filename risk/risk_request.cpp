#include "risk/risk_request.h"

#include "api/params.h"
#include "core/crypto.h"

namespace ob::risk {

namespace {

std::string Item(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + std::string(value);
}

// The address the kind is appended to, ending in "/" so "http://host/event" and
// "http://host/event/" both work.
std::string BaseOf(const std::string& address) {
  if (address.empty() || address.back() == '/') return address;
  return address + "/";
}

}  // namespace

std::string BuildRiskRequest(const RiskConfig& config, const Clock& clock, std::string_view kind,
                             std::string_view user_id, std::string_view user_address,
                             std::string_view machine_id, std::string_view subject,
                             std::string_view text) {
  const bool by_token =
      kind == "sendVerifyCode" || kind == "checkVerifyCode" || kind == "isVerifyPassed";
  api::ParamList list;
  list.push_back(Item("time", api::FormatTimestamp(clock)));
  list.push_back(Item("appkey", config.app_key));
  if (by_token) {
    list.push_back(Item("token", subject));
  } else {
    list.push_back(Item("userId", user_id));
    list.push_back(Item("userIp", user_address));
    list.push_back(Item("ati", machine_id));
    list.push_back(Item("appName", kAppName));
  }
  if (kind == "computeRisk" || kind == "getVerifyToken") {
    list.push_back(Item("appId", config.vendor_app_key));
  } else {
    list.push_back(Item("topAppKey", config.vendor_app_key));
  }
  if (kind == "login") {
    list.push_back(Item("tid", subject));
    list.push_back(Item("loginResult", text));
    list.push_back(Item("loginMessage", "登录成功"));
  } else if (kind == "getVerifyToken") {
    list.push_back(Item("sessionId", subject));
    list.push_back(Item("mobile", text));
  } else if (kind == "checkVerifyCode") {
    list.push_back(Item("captcha", text));
  } else if (kind == "order") {
    list.push_back(Item("url", text));
    list.push_back(Item("tradeIds", subject));
    list.push_back(Item("operation", text));
  }
  api::SortParamsCaseInsensitive(&list);
  // The sign item is never sorted: it goes last, over the sorted items without itself.
  const std::string sign = api::ParamSignature(list, config.secret);
  list.push_back(Item("sign", sign));
  const std::string query = api::JoinParams(list, true);
  const std::string& base = kind == "order" ? config.event_url : config.account_url;
  return BaseOf(base) + std::string(kind) + "?" + query;
}

RiskConfig RiskConfigFromDeploy(const DeploySettings& deploy, std::vector<std::string>* missing) {
  RiskConfig c;
  auto take = [&](const char* key, std::string* field) {
    auto v = deploy.Get(key);
    if (v) {
      *field = *v;
    } else if (missing != nullptr) {
      missing->push_back(key);
    }
  };
  take(deploy::kRiskAppKey, &c.app_key);
  take(deploy::kRiskSecret, &c.secret);
  take(deploy::kVendorTaobaoAppKey, &c.vendor_app_key);
  take(deploy::kRiskAccountUrl, &c.account_url);
  take(deploy::kRiskEventUrl, &c.event_url);
  take(deploy::kAddressEchoUrl, &c.address_echo_url);
  return c;
}

std::string MakeReportSessionId() {
  static constexpr char kDigits[] = "123456789";
  std::string id;
  for (int i = 0; i < 6; ++i) id += kDigits[RandomBelow(9)];
  return id;
}

}  // namespace ob::risk
