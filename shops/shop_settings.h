// Where a new shop's endpoints and the vendor's credentials come from, and what the
// shop-settings window (and orderbridge shop add --platform) writes for a platform item. Every
// address and key is a deployment setting (deploy.ini), never built into the code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "db/shop_registry.h"

namespace ob::shops {

// deploy.ini keys of the shop endpoints and the vendor's application credentials.
namespace keys {
inline constexpr const char* kTaobaoContainerUrl = "TaobaoContainerUrl";
inline constexpr const char* kTaobaoRelayUrl = "TaobaoRelayUrl";
inline constexpr const char* kJdAuthorizeUrl = "JdAuthorizeUrl";
inline constexpr const char* kJdRelayUrl = "JdRelayUrl";
inline constexpr const char* kSuningAuthorizeUrl = "SuningAuthorizeUrl";
inline constexpr const char* kSuningGatewayUrl = "SuningGatewayUrl";
inline constexpr const char* kYhdAuthorizeUrl = "YhdAuthorizeUrl";
inline constexpr const char* kYhdGatewayUrl = "YhdGatewayUrl";
inline constexpr const char* kVipGatewayUrl = "VipGatewayUrl";
inline constexpr const char* kVendorTaobaoAppSecret = "VendorTaobaoAppSecret";
inline constexpr const char* kVendorJdAppKey = "VendorJdAppKey";
inline constexpr const char* kVendorJdAppSecret = "VendorJdAppSecret";
inline constexpr const char* kVendorSuningAppKey = "VendorSuningAppKey";
inline constexpr const char* kVendorSuningAppSecret = "VendorSuningAppSecret";
inline constexpr const char* kVendorYhdAppKey = "VendorYhdAppKey";
inline constexpr const char* kVendorYhdAppSecret = "VendorYhdAppSecret";
inline constexpr const char* kVendorVipAppKey = "VendorVipAppKey";
inline constexpr const char* kVendorVipAppSecret = "VendorVipAppSecret";
// The callback address the window offers for own credentials.
inline constexpr const char* kVendorCallbackUrl = "VendorCallbackUrl";
}  // namespace keys

// Every deploy.ini key that adding and authorising shops read (those of authorization.h too),
// with what kind of value it holds, so that setup deploy can check them.
enum class DeployKeyKind { kUrl, kAppKey, kSecret };
struct DeployKey {
  const char* key;
  DeployKeyKind kind;
};
const std::vector<DeployKey>& ShopDeployKeys();

// One item of the window's platform list, in the list's order.
struct PlatformItem {
  const char* caption;  // "天猫接口"
  db::PlatformSource source;
};
const std::vector<PlatformItem>& PlatformItems();
// The item serving the platform; nullopt for platforms the window does not add (Pinduoduo,
// Gome, ...).
std::optional<PlatformItem> PlatformItemFor(db::PlatformSource source);

// What an item fixes: the endpoints the user cannot edit and the vendor's credentials.
struct PlatformEndpoints {
  std::string APIUrl;
  std::string SessionUrl;
  std::string vendor_app_key;
  std::string vendor_app_secret;
  std::string vendor_callback;
};
PlatformEndpoints EndpointsFor(db::PlatformSource source, const DeploySettings& deploy);

// The deploy.ini keys an item needs with vendor credentials (own: only the endpoints) that
// are not set, for a message that names them all at once.
std::vector<std::string> MissingKeys(db::PlatformSource source, bool vendor,
                                     const DeploySettings& deploy);

// What the user chose; AppKey, AppSecret and callback as the edits hold them.
struct ShopChoice {
  std::string shop_name;
  int64_t rel_code = 0;
  db::PlatformSource source = db::PlatformSource::kTmall;
  bool vendor = true;
  std::string app_key;
  std::string app_secret;
  std::string callback;
};

// With vendor credentials the vendor's values replace whatever the edits held.
ShopChoice WithVendorCredentials(ShopChoice choice, const PlatformEndpoints& endpoints);

// "AppKey不能为空！" or "AppSecret不能为空！" (in that order), empty when both are given.
std::string ValidateCredentials(const ShopChoice& choice);

db::NewShop NewShopFor(const ShopChoice& choice, const PlatformEndpoints& endpoints);

// The ERP shops a new shop can be registered for.
inline constexpr const char* kErpShopQuery =
    "Select RelCode, Name From cCtrSplr Where comMode =122 and dptKind IN (135, 143) and "
    "isUsed =1";

}  // namespace ob::shops
