// Signed requests of the Taobao risk-control service: six account kinds (login, risk rating,
// SMS verification) and the "order" event. The URLs are direct, not relayed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "core/time.h"

namespace ob::risk {

// The service's deployment values; none is shipped with the product.
struct RiskConfig {
  std::string app_key;           // risk-service application key (8 digits)
  std::string secret;            // risk-service secret; only ever part of the signature
  std::string vendor_app_key;    // the vendor Taobao AppKey
  std::string account_url;       // account service; the kind is appended ("/login")
  std::string event_url;         // event service; the kind is appended ("/event/order")
  std::string address_echo_url;  // where the public address is looked up
};

inline constexpr const char* kAppName = "禾鸢软件";

// The values from deploy.ini (RiskAppKey, RiskSecret, VendorTaobaoAppKey, RiskAccountUrl,
// RiskEventUrl, AddressEchoUrl); `missing` gets the name of every key that is not set.
RiskConfig RiskConfigFromDeploy(const DeploySettings& deploy, std::vector<std::string>* missing);

// kind: "login", "computeRisk", "getVerifyToken", "sendVerifyCode", "checkVerifyCode",
// "isVerifyPassed" or "order". Texts are UTF-8 already.
std::string BuildRiskRequest(const RiskConfig& config, const Clock& clock, std::string_view kind,
                             std::string_view user_id, std::string_view user_address,
                             std::string_view machine_id, std::string_view subject,
                             std::string_view text);

// Six characters drawn from "123456789": the user id of every report of one run.
std::string MakeReportSessionId();

}  // namespace ob::risk
