// The platforms' signature rules, as each platform checks them on its side. Kept apart from
// the product's request builders (see codec.h for why).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

enum class SortRule {
  kCaseInsensitive,  // Taobao, JD, Gome, Vipshop, risk service: lowercased "k=v", bytewise
  kOrdinal,          // Pinduoduo: raw "k=v" bytes
};

// Returns the items without any "sign" item, sorted by the rule.
FormItems SortedWithoutSign(const FormItems& items, SortRule rule);

// Uppercase hex MD5 of secret + k1v1 + k2v2 + ... + secret over the items as given.
std::string Md5PairSignature(const FormItems& sorted, std::string_view secret);

// Outcome of checking a signed item list.
struct SignCheck {
  bool ok = false;
  std::string reason;  // why it failed, for the request log (never holds a secret)
};

// Taobao, JD, Pinduoduo, Gome and the risk service: "sign" must be the last item and equal
// Md5PairSignature over the other items sorted by `rule`.
SignCheck CheckMd5PairSign(const FormItems& items, std::string_view secret, SortRule rule);

// Vipshop: HMAC-MD5 under the secret of the sorted k+v pairs (without sign) followed by the
// UTF-8 JSON body; uppercase hex.
std::string VipSignature(const FormItems& items_without_sign, std::string_view json_body,
                         std::string_view secret);

// Suning signInfo: lowercase MD5(secret + method + request time + app key + "v1.2" +
// Base64(JSON body in GBK)).
std::string SuningSignInfo(std::string_view secret, std::string_view method,
                           std::string_view request_time, std::string_view app_key,
                           std::string_view gbk_body);

// 又一城 token: method + secret + the seven pairs in fixed order with spaces removed, trimmed,
// lowercased, its bytes sorted ascending, lowercase hex MD5.
struct WebShopPairs {
  std::string app_key, order_status, time_type, page_index, page_size, start_time, end_time;
};
std::string WebShopToken(std::string_view method, std::string_view secret, const WebShopPairs& p);

// The gateways refuse a signed timestamp more than ten minutes from their clock (setting
// "timestamp_skew_seconds", 600 by default; 0 switches the check off). The product signs with
// its real clock while a test may hold the simulator's clock at a fixture's moment, so a
// stamp near either the simulator's `now` or the real time passes.
bool TimestampFresh(const World& world, int64_t now, int64_t stamp);

// A request time as the gateways read it: "yyyy-MM-dd HH:mm:ss" or the short forms
// "yyyy/M/d H:mm:ss" (China time); nullopt when it is neither.
std::optional<int64_t> ParseRequestTime(const std::string& text);

}  // namespace ob::sim
