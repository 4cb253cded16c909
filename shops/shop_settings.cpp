/*
 * Maps each platform to its deploy.ini keys and assembles the record of a new shop from them.
 * KeysOf is the single mapping; EndpointsFor reads the values behind it and MissingKeys reports
 * which are blank. The user's choice passes through WithVendorCredentials first, because
 * ValidateCredentials and NewShopFor look only at the credentials held in the choice. Apart from
 * two constant lists built on first use, nothing is kept between calls.
 */
#include "shops/shop_settings.h"

#include "core/text.h"
#include "shops/authorization.h"

namespace ob::shops {

namespace {

using db::PlatformSource;

// The keys behind one item: APIUrl, SessionUrl, vendor AppKey, vendor AppSecret. Taobao and
// Tmall call back to their relay; the other platforms to their SessionUrl.
struct ItemKeys {
  const char* api_url;
  const char* session_url;
  const char* app_key;
  const char* app_secret;
};

ItemKeys KeysOf(PlatformSource source) {
  switch (source) {
    case PlatformSource::kTmall:
    case PlatformSource::kTaobao:
      // The Taobao AppKey name comes from the deploy namespace, unlike the other vendor keys, and
      // is not part of ShopDeployKeys.
      return {keys::kTaobaoContainerUrl, keys::kTaobaoRelayUrl, deploy::kVendorTaobaoAppKey,
              keys::kVendorTaobaoAppSecret};
    case PlatformSource::kJd:
      return {keys::kJdAuthorizeUrl, keys::kJdRelayUrl, keys::kVendorJdAppKey,
              keys::kVendorJdAppSecret};
    case PlatformSource::kSuning:
      return {keys::kSuningAuthorizeUrl, keys::kSuningGatewayUrl, keys::kVendorSuningAppKey,
              keys::kVendorSuningAppSecret};
    case PlatformSource::kYhd:
      return {keys::kYhdAuthorizeUrl, keys::kYhdGatewayUrl, keys::kVendorYhdAppKey,
              keys::kVendorYhdAppSecret};
    case PlatformSource::kVipshop:
      // One gateway key fills both address slots, so APIUrl and SessionUrl come out equal, and
      // MissingKeys meets the same key twice.
      return {keys::kVipGatewayUrl, keys::kVipGatewayUrl, keys::kVendorVipAppKey,
              keys::kVendorVipAppSecret};
    default:
      // Null keys mark a platform without an item. EndpointsFor then yields empty texts and
      // MissingKeys an empty list, so an empty list alone does not show that the platform can be
      // added; PlatformItemFor tells that.
      return {nullptr, nullptr, nullptr, nullptr};
  }
}

std::string Value(const DeploySettings& deploy, const char* key) {
  return key ? deploy.GetOr(key, "") : std::string();
}

}  // namespace

const std::vector<DeployKey>& ShopDeployKeys() {
  using enum DeployKeyKind;
  // Kept by hand: a key added to either header's keys namespace has to be entered here too, with
  // its kind, or checks based on this list will pass over it.
  static const std::vector<DeployKey> list = {
      {keys::kTaobaoContainerUrl, kUrl},
      {keys::kTaobaoRelayUrl, kUrl},
      {keys::kJdAuthorizeUrl, kUrl},
      {keys::kJdRelayUrl, kUrl},
      {keys::kSuningAuthorizeUrl, kUrl},
      {keys::kSuningGatewayUrl, kUrl},
      {keys::kYhdAuthorizeUrl, kUrl},
      {keys::kYhdGatewayUrl, kUrl},
      {keys::kVipGatewayUrl, kUrl},
      {keys::kVendorCallbackUrl, kUrl},
      {keys::kVendorTaobaoAppSecret, kSecret},
      {keys::kVendorJdAppKey, kAppKey},
      {keys::kVendorJdAppSecret, kSecret},
      {keys::kVendorSuningAppKey, kAppKey},
      {keys::kVendorSuningAppSecret, kSecret},
      {keys::kVendorYhdAppKey, kAppKey},
      {keys::kVendorYhdAppSecret, kSecret},
      {keys::kVendorVipAppKey, kAppKey},
      {keys::kVendorVipAppSecret, kSecret},
      {keys::kOAuthRedirectUrl, kUrl},
      {keys::kTaobaoAuthorizeUrl, kUrl},
      {keys::kTaobaoTokenUrl, kUrl},
      {keys::kJdTokenUrl, kUrl},
      {keys::kSuningTokenUrl, kUrl},
      {keys::kSuningOobResultUrl, kUrl},
      {keys::kVipTokenUrl, kUrl},
      {keys::kAlibaba1688GatewayUrl, kUrl},
      {keys::kTaobaoMarketUrl, kUrl},
      {keys::kJdMarketUrl, kUrl},
      {keys::kPddMarketUrl, kUrl},
      {keys::kSuningMarketUrl, kUrl},
      {keys::kVipConsoleUrl, kUrl},
  };
  return list;
}

const std::vector<PlatformItem>& PlatformItems() {
  // Each source here needs its own case in KeysOf, otherwise the item would be offered with empty
  // endpoints.
  static const std::vector<PlatformItem> items = {
      {"天猫接口", PlatformSource::kTmall}, {"淘宝接口", PlatformSource::kTaobao},
      {"京东接口", PlatformSource::kJd},    {"苏宁接口", PlatformSource::kSuning},
      {"1号店接口", PlatformSource::kYhd},  {"唯品会接口", PlatformSource::kVipshop},
  };
  return items;
}

std::optional<PlatformItem> PlatformItemFor(db::PlatformSource source) {
  for (const PlatformItem& item : PlatformItems()) {
    if (item.source == source) return item;
  }
  return std::nullopt;
}

PlatformEndpoints EndpointsFor(db::PlatformSource source, const DeploySettings& deploy) {
  const ItemKeys k = KeysOf(source);
  PlatformEndpoints e;
  e.APIUrl = Value(deploy, k.api_url);
  e.SessionUrl = Value(deploy, k.session_url);
  e.vendor_app_key = Value(deploy, k.app_key);
  e.vendor_app_secret = Value(deploy, k.app_secret);
  // The vendor's callback is the session address itself. For Taobao and Tmall, both hold the value
  // of TaobaoRelayUrl.
  e.vendor_callback = e.SessionUrl;
  return e;
}

std::vector<std::string> MissingKeys(db::PlatformSource source, bool vendor,
                                     const DeploySettings& deploy) {
  const ItemKeys k = KeysOf(source);
  std::vector<std::string> missing;
  // The order here is the order in which the missing keys are named: addresses first, then the
  // vendor's AppKey and AppSecret.
  std::vector<const char*> needed = {k.api_url, k.session_url};
  if (vendor) {
    needed.push_back(k.app_key);
    needed.push_back(k.app_secret);
  }
  for (const char* key : needed) {
    // A key that is present but blank counts as missing, just like an absent one.
    if (key && IsBlank(deploy.GetOr(key, ""))) {
      bool listed = false;
      // Compares the text, not the pointers. For Vipshop with vendor credentials and nothing set,
      // four slots give three names: VipGatewayUrl once, then VendorVipAppKey and
      // VendorVipAppSecret.
      for (const std::string& m : missing) listed = listed || m == key;
      if (!listed) missing.push_back(key);
    }
  }
  return missing;
}

ShopChoice WithVendorCredentials(ShopChoice choice, const PlatformEndpoints& endpoints) {
  if (!choice.vendor) return choice;
  // Copied even when the deployment value is empty, so a vendor credential that is not set is
  // caught by ValidateCredentials instead of being hidden by leftover input.
  choice.app_key = endpoints.vendor_app_key;
  choice.app_secret = endpoints.vendor_app_secret;
  choice.callback = endpoints.vendor_callback;
  return choice;
}

std::string ValidateCredentials(const ShopChoice& choice) {
  if (IsBlank(choice.app_key)) return "AppKey不能为空！";
  if (IsBlank(choice.app_secret)) return "AppSecret不能为空！";
  return {};
}

db::NewShop NewShopFor(const ShopChoice& choice, const PlatformEndpoints& endpoints) {
  db::NewShop shop;
  shop.ShopName = choice.shop_name;
  shop.ShopNo = choice.rel_code;
  shop.AppKey = choice.app_key;
  shop.AppSecret = choice.app_secret;
  // The callback follows the choice while SessionUrl follows the platform. They agree for vendor
  // credentials once WithVendorCredentials has run; with own credentials the user's callback is
  // kept.
  shop.CallBackUrl = choice.callback;
  shop.SessionUrl = endpoints.SessionUrl;
  shop.APIUrl = endpoints.APIUrl;
  shop.ShopSource = choice.source;
  return shop;
}

}  // namespace ob::shops
