// Request parameters and the signing pieces every platform builder shares: the ParamList,
// its two sort orders, the MD5 parameter signature, the query joiner and its value encoder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace ob::api {

// Ordered "key=value" texts. The key is the text before the first "="; the value is the
// rest (it may hold further "="). Values are UTF-8 bytes as the caller put them.
using ParamList = std::vector<std::string>;

// The credentials of the shop being processed, as the request builders take them.
struct TAuth {
  std::string app_key;
  std::string app_secret;
  std::string session_key;  // the shop's access token
  std::string session_url;  // relay endpoint, or the platform gateway for direct platforms
  std::string api_url;      // authorization page
  std::string callback_url;
  std::string refresh_token;
  std::string user_id;  // taobao_user_id (Vipshop vendor id)
  std::string shop_no;
};

std::string_view ParamKey(std::string_view item);
std::string_view ParamValue(std::string_view item);

// Ascending by the whole item with letter case ignored (lowercased bytes compared), the
// order the platforms' gateways check.
void SortParamsCaseInsensitive(ParamList* items);
// Ascending by the raw bytes of the whole item (Pinduoduo only).
void SortParamsOrdinal(ParamList* items);

// Md5Hex(secret + k1 v1 + k2 v2 + ... + secret) over the items as they stand.
std::string ParamSignature(const ParamList& items, std::string_view secret);

// key=value pieces joined by "&"; values through UrlEncodeValue when encode_values is set.
std::string JoinParams(const ParamList& items, bool encode_values);

// Letters, digits and ! $ ' ( ) * , - . @ _ stay; a space becomes "+"; every other byte
// becomes %XX (uppercase). Stops at a zero byte.
std::string UrlEncodeValue(std::string_view value);

// MD5 as 32 uppercase hex digits.
std::string Md5Hex(std::string_view bytes);
// HMAC-MD5 as 32 lowercase hex digits.
std::string HmacMd5Hex(std::string_view key, std::string_view bytes);

// The signing timestamp "yyyy-MM-dd HH:mm:ss", China time.
std::string FormatTimestamp(const Clock& clock);

}  // namespace ob::api
