// Authorization codes and the platforms' token endpoints. A redeemed code gives the shop a
// fresh token (and ends a simulated expiry), so a test can re-authorise an expired shop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

struct Grant {
  int shop_no = 0;
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string shop_name;
};

// A one-time code for the shop, valid for ten minutes of the simulator's clock.
std::string IssueCode(World& world, int64_t now, int shop_no);

// `family`: taobao (Taobao and Tmall shops), jd, suning, vip (both Vipshop services), pdd,
// 1688. The code must belong to a shop of that family with this app key.
std::optional<Grant> RedeemCode(World& world, int64_t now, const std::string& family,
                                const std::string& app_key, const std::string& code);

// A refresh token of a shop of the family with this app key: the shop gets a fresh access
// and refresh token (the old ones are refused from now on) and its expiry ends.
std::optional<Grant> RefreshGrant(World& world, int64_t now, const std::string& family,
                                  const std::string& app_key, const std::string& refresh_token);

// A token request of the family's endpoint: HTTP status and body. `path_app_key` is the app
// key at the end of the 1688 path.
struct TokenReply {
  int status = 200;
  std::string body;
  std::string verdict;
};
TokenReply AnswerTokenRequest(World& world, int64_t now, const std::string& family,
                              const FormItems& items, const std::string& path_app_key);

// The shop an authorization page is for: the `shop` item when given, else the first shop of
// the family with the app key.
const Shop* ShopForAuthorize(const World& world, const std::string& family,
                             const std::string& app_key, int shop_no);

}  // namespace ob::sim
