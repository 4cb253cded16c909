#include "tools/sim/oauth.h"

#include "core/crypto.h"

namespace ob::sim {

namespace {

bool InFamily(const Shop& s, const std::string& family) {
  if (family == "taobao") return s.platform == "taobao" || s.platform == "tmall";
  if (family == "vip") return s.platform == "vip" || s.platform == "vipmp";
  return s.platform == family;
}

std::string OauthError(const std::string& error, const std::string& description) {
  return Json({{"error", error}, {"error_description", description}}).dump();
}

}  // namespace

std::string IssueCode(World& world, int64_t now, int shop_no) {
  Json& grants = world.Records("oauth", "grants");
  std::string code = "C" + HexEncode(Md5("code|" + std::to_string(shop_no) + "|" +
                                         std::to_string(grants.size()) + "|" + std::to_string(now)),
                                     true)
                               .substr(0, 24);
  grants.push_back({{"shop", shop_no},
                    {"fields", {{"code", code}, {"issued", FormatSimTime(now)}, {"used", false}}}});
  return code;
}

std::optional<Grant> RedeemCode(World& world, int64_t now, const std::string& family,
                                const std::string& app_key, const std::string& code) {
  for (Json& g : world.Records("oauth", "grants")) {
    Json& f = g["fields"];
    if (f.value("code", "") != code) continue;
    if (f.value("used", false)) return std::nullopt;
    auto issued = TryParseSimTime(f.value("issued", ""));
    if (!issued || now - *issued > 600 || now < *issued) return std::nullopt;
    Shop* shop = world.FindShop(g.value("shop", 0));
    if (!shop || !InFamily(*shop, family) || shop->app_key != app_key) return std::nullopt;
    f["used"] = true;
    std::string seed = code + "|" + std::to_string(now);
    shop->session_key = (family == "taobao" ? "6100" : "") +
                        HexEncode(Sha256(seed), false).substr(0, family == "taobao" ? 36 : 32);
    shop->refresh_token = HexEncode(Sha256("refresh|" + seed), false).substr(0, 32);
    shop->token_expired_at.reset();
    f["token_issued"] = true;
    return Grant{shop->shop_no, shop->session_key, shop->refresh_token, shop->user_id, shop->name};
  }
  return std::nullopt;
}

std::optional<Grant> RefreshGrant(World& world, int64_t now, const std::string& family,
                                  const std::string& app_key, const std::string& refresh_token) {
  if (refresh_token.empty()) return std::nullopt;
  for (Shop& shop : world.shops) {
    if (!InFamily(shop, family) || shop.app_key != app_key) continue;
    if (shop.refresh_token != refresh_token) continue;
    std::string seed = "refresh|" + refresh_token + "|" + std::to_string(now);
    shop.session_key = HexEncode(Sha256(seed), false).substr(0, 32);
    shop.refresh_token = HexEncode(Sha256("next|" + seed), false).substr(0, 32);
    shop.token_expired_at.reset();
    return Grant{shop.shop_no, shop.session_key, shop.refresh_token, shop.user_id, shop.name};
  }
  return std::nullopt;
}

const Shop* ShopForAuthorize(const World& world, const std::string& family,
                             const std::string& app_key, int shop_no) {
  for (const Shop& s : world.shops) {
    if (!InFamily(s, family) || s.app_key != app_key) continue;
    if (shop_no && s.shop_no != shop_no) continue;
    return &s;
  }
  return nullptr;
}

TokenReply AnswerTokenRequest(World& world, int64_t now, const std::string& family,
                              const FormItems& items, const std::string& path_app_key) {
  TokenReply r;
  auto v = [&](const char* key) { return FormValue(items, key).value_or(""); };
  const bool jd = family == "jd";
  const std::string app_key = family == "1688" ? path_app_key : v(jd ? "app_key" : "client_id");
  const std::string secret = v(jd ? "app_secret" : "client_secret");
  if (v("grant_type") != "authorization_code") {
    r.status = 400;
    r.verdict = "bad grant_type";
    r.body = OauthError("unsupported_grant_type", "grant_type must be authorization_code");
    return r;
  }
  if (family == "1688" && v("client_id") != app_key) {
    r.status = 400;
    r.verdict = "client_id differs from the path";
    r.body = OauthError("invalid_request", "client_id does not match the path");
    return r;
  }
  if (family == "suning" && v("redirect_uri") != "urn:ietf:wg:oauth:2.0:oob") {
    r.status = 400;
    r.verdict = "bad redirect_uri";
    r.body = OauthError("invalid_request", "redirect_uri must be urn:ietf:wg:oauth:2.0:oob");
    return r;
  }
  const Shop* any = ShopForAuthorize(world, family, app_key, 0);
  if (!any || any->app_secret != secret) {
    r.status = 401;
    r.verdict = "unknown client or wrong secret";
    r.body = OauthError("invalid_client", "client authentication failed");
    return r;
  }
  auto grant = RedeemCode(world, now, family, app_key, v("code"));
  if (!grant) {
    r.status = 400;
    r.verdict = "bad code";
    r.body = OauthError("invalid_grant", "authorization code is invalid, used or expired");
    return r;
  }
  r.verdict = "ok";
  if (family == "taobao") {
    r.body = Json({{"access_token", grant->access_token},
                   {"token_type", "Bearer"},
                   {"expires_in", 2592000},
                   {"refresh_token", grant->refresh_token},
                   {"re_expires_in", 2592000},
                   {"taobao_user_id", grant->user_id},
                   {"taobao_user_nick", grant->shop_name}})
                 .dump();
  } else if (family == "jd") {
    r.body = Json({{"access_token", grant->access_token},
                   {"expires_in", 31536000},
                   {"refresh_token", grant->refresh_token},
                   {"scope", "snsapi_base"},
                   {"token_type", "bearer"},
                   {"uid", grant->user_id},
                   {"user_nick", grant->shop_name}})
                 .dump();
  } else if (family == "vip") {
    // Vipshop's answer uses the camel-case member names.
    r.body = Json({{"accessToken", grant->access_token},
                   {"refreshToken", grant->refresh_token},
                   {"expiresIn", 2592000},
                   {"vendorId", grant->user_id}})
                 .dump();
  } else if (family == "1688") {
    r.body = Json({{"access_token", grant->access_token},
                   {"aliId", grant->user_id},
                   {"refresh_token", grant->refresh_token},
                   {"resource_owner", grant->shop_name},
                   {"expires_in", "36000"},
                   {"memberId", "b2b-" + grant->user_id}})
                 .dump();
  } else {
    r.body = Json({{"access_token", grant->access_token},
                   {"refresh_token", grant->refresh_token},
                   {"expires_in", 2592000},
                   {"scope", "all"}})
                 .dump();
  }
  return r;
}

}  // namespace ob::sim
