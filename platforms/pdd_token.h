// Renewing the Pinduoduo access tokens: pdd.pop.auth.token.refresh sent through the
// Pinduoduo authorization relay for each Pinduoduo shop holding a refresh token, and the new
// access and refresh tokens stored enciphered in one statement. A failed refresh keeps both
// stored tokens. No token or secret reaches a line: the context's log masks them all.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/params.h"
#include "db/shop_registry.h"
#include "download/download_context.h"

namespace ob::platforms {

inline constexpr const char* kPddRefreshMethod = "pdd.pop.auth.token.refresh";
inline constexpr const char* kPddRefreshResponse = "pop_auth_token_refresh_response";
inline constexpr std::chrono::milliseconds kPddRefreshShopWait{500};
inline constexpr const char* kPddRefreshStartLine = "：拼多多令牌刷新开始";

api::ParamList PddRefreshParams(std::string_view refresh_token);

// What an answer gave: both tokens (the refresh token may stay the old one when the platform
// sends none), or the platform's error text.
struct PddRefreshAnswer {
  std::string access_token;
  std::string refresh_token;
  std::string error;  // empty when access_token is set
};
PddRefreshAnswer ReadPddRefreshAnswer(std::string_view answer);
// The same reading for any token answer of the authorization relay (the token creation of a
// new authorization too): the tokens inside the object `response_member`.
PddRefreshAnswer ReadPddTokenAnswer(std::string_view answer, std::string_view response_member);

struct PddRefreshRun {
  int renewed = 0;
  int failed = 0;
  int skipped = 0;  // no refresh token, or stored credentials that cannot be read
};

// Every Pinduoduo shop of the download list (only shop `only_shop` when given) that holds a
// refresh token. ctx supplies the database, HTTP, log, waits, clock and relay key; its shop
// is replaced by each shop in turn.
PddRefreshRun RefreshPddTokens(DownloadContext& ctx, db::ShopRegistry& registry,
                               std::string_view auth_relay_url,
                               std::optional<int64_t> only_shop = std::nullopt);

}  // namespace ob::platforms
