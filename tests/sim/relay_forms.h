// Request forms written for the tests straight from the relay and signing rules, sharing no
// code with the simulator's readers of them (nor with the product's builders): a request the
// simulator accepts was built by an independent reading of the same rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"

namespace ob::simtest {

inline std::string B64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned val = 0;
  int bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(a[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(a[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// Letters, digits and ! $ ' ( ) * , - . @ _ stay; a space becomes "+"; the rest %XX.
inline std::string UrlEncodeValue(const std::string& v) {
  static const std::string keep = "!$'()*,-.@_";
  std::string out;
  char buf[4];
  for (unsigned char c : v) {
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Start value, then a = ((a + b) mod 255) XOR k with the key cycling.
inline std::string Scramble(const std::string& text, const std::string& key, unsigned start) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", start);
  std::string out = buf;
  unsigned a = start;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned b = static_cast<unsigned char>(text[i]);
    unsigned k = static_cast<unsigned char>(key[i % key.size()]);
    a = ((a + b) % 255) ^ k;
    std::snprintf(buf, sizeof buf, "%02X", a);
    out += buf;
  }
  return out;
}

// 8-byte little-endian length, then AES-256-ECB blocks of the zero-padded text, in hex.
inline std::string AesEncryptHex(const std::string& text, const std::string& key,
                                 int64_t length_override = -1) {
  std::string head;
  uint64_t n = length_override >= 0 ? static_cast<uint64_t>(length_override) : text.size();
  for (int i = 0; i < 8; ++i) head += static_cast<char>((n >> (8 * i)) & 0xFF);
  std::string padded = text;
  while (padded.size() % 16) padded += '\0';
  std::string cipher;
  ob::Aes256EcbEncrypt(key, padded, &cipher);
  return ob::HexEncode(head + cipher, true);
}

inline std::string SessionKey() {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string k;
  for (int i = 0; i < 20; ++i) k += chars[ob::RandomBelow(62)];
  return ob::ToUpperAscii(k);
}

inline std::string Wrap(const std::string& text, const std::string& relay_key) {
  std::string k = SessionKey();
  return AesEncryptHex(B64(text), k) + Scramble(k, relay_key, ob::RandomBelow(256));
}

using Items = std::vector<std::pair<std::string, std::string>>;

// Sorted by the lowercased "k=v" texts, bytewise (or by the raw bytes for Pinduoduo).
inline Items Sorted(Items items, bool case_insensitive = true) {
  std::sort(items.begin(), items.end(), [&](const auto& x, const auto& y) {
    std::string a = x.first + "=" + x.second, b = y.first + "=" + y.second;
    if (case_insensitive) {
      a = ob::ToLowerAscii(a);
      b = ob::ToLowerAscii(b);
    }
    return a < b;  // std::string compares char by char; all keys here are ASCII
  });
  return items;
}

inline std::string Md5Sign(const Items& sorted, const std::string& secret) {
  std::string t = secret;
  for (const auto& [k, v] : sorted) t += k + v;
  return ob::HexEncode(ob::Md5(t + secret), true);
}

inline std::string Join(const Items& items, bool encode) {
  std::string q;
  for (const auto& [k, v] : items) {
    if (!q.empty()) q += "&";
    q += k + "=" + (encode ? UrlEncodeValue(v) : v);
  }
  return q;
}

// The signed Taobao query text. `tamper` changes the signature after signing.
inline std::string TaobaoQuery(const Items& business, const std::string& app_key,
                               const std::string& secret, const std::string& session,
                               const std::string& timestamp = "2024-03-10 12:00:00",
                               bool tamper = false) {
  Items list = {{"app_key", app_key},     {"format", "json"}, {"sign_method", "md5"},
                {"timestamp", timestamp}, {"v", "2.0"},       {"session", session}};
  list.insert(list.end(), business.begin(), business.end());
  list = Sorted(list);
  std::string sign = Md5Sign(list, secret);
  if (tamper) sign[0] = sign[0] == 'A' ? 'B' : 'A';
  list.emplace_back("sign", sign);
  return Join(list, true);
}

inline std::string TaobaoRelayBody(const std::string& query, const std::string& relay_key) {
  return "state=taobao&quorinfh=" + Wrap(query, relay_key) + "&shop=";
}

inline std::string TaobaoDecBody(const std::string& record, const std::string& session,
                                 const std::string& relay_key) {
  return "state=taobaodec&quorinfh=" + Wrap(record, relay_key) + "&key=" + Wrap(session, relay_key);
}

}  // namespace ob::simtest

namespace ob::simtest {

// JD: system items, sorted like Taobao's, signed over the raw values, joined unencoded.
inline std::string JdQuery(const std::string& method, const std::string& param_json,
                           const std::string& app_key, const std::string& secret,
                           const std::string& token, bool tamper = false,
                           const std::string& timestamp = "2024-03-10 12:00:00") {
  Items list = {{"app_key", app_key},
                {"timestamp", timestamp},
                {"format", "json"},
                {"v", "2.0"},
                {"access_token", token},
                {"method", method},
                {"360buy_param_json", param_json}};
  list = Sorted(list);
  std::string sign = Md5Sign(list, secret);
  if (tamper) sign[1] = sign[1] == '0' ? '1' : '0';
  list.emplace_back("sign", sign);
  return Join(list, false);
}

// Pinduoduo: ordinal order, encoded values; no access_token item when the token is blank.
inline std::string PddQuery(const Items& business, const std::string& client_id,
                            const std::string& secret, const std::string& token,
                            bool tamper = false, const std::string& timestamp = "1710043200") {
  Items list = {{"client_id", client_id}, {"data_type", "JSON"}, {"timestamp", timestamp}};
  if (!token.empty()) list.emplace_back("access_token", token);
  list.insert(list.end(), business.begin(), business.end());
  list = Sorted(list, /*case_insensitive=*/false);
  std::string sign = Md5Sign(list, secret);
  if (tamper) sign[2] = sign[2] == 'F' ? 'E' : 'F';
  list.emplace_back("sign", sign);
  return Join(list, true);
}

inline std::string RelayBody(const std::string& state, const std::string& query,
                             const std::string& relay_key) {
  return "state=" + state + "&quorinfh=" + Wrap(query, relay_key);
}

// The JSON post body: spaces "+", letters, digits and * - . _ kept, the rest %XX.
inline std::string JsonPostBody(const std::string& json) {
  std::string out;
  char buf[4];
  for (unsigned char c : json) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Vipshop: the sorted unencoded query; sign = HMAC-MD5(secret, pairs + body), uppercase.
inline std::string VipQuery(const std::string& app_key, const std::string& secret,
                            const std::string& token, const std::string& service,
                            const std::string& method, const std::string& json, bool tamper = false,
                            const std::string& timestamp = "1710043200") {
  Items list = {{"appKey", app_key}, {"format", "json"},       {"service", service},
                {"method", method},  {"timestamp", timestamp}, {"version", "1.0.0"}};
  if (token.size() > 10) list.emplace_back("accessToken", token);
  list = Sorted(list);
  std::string text;
  for (const auto& [k, v] : list) text += k + v;
  std::string sign = ob::ToUpperAscii(ob::HexEncode(ob::HmacMd5(secret, text + json), false));
  if (tamper) sign[0] = sign[0] == 'A' ? 'B' : 'A';
  list.emplace_back("sign", sign);
  return Join(list, false);
}

// Suning signInfo: lowercase MD5(secret + method + time + app key + "v1.2" + Base64(GBK body)).
inline std::string SuningSign(const std::string& secret, const std::string& method,
                              const std::string& time, const std::string& app_key,
                              const std::string& utf8_json) {
  std::string gbk = ob::Utf8ToGbk(utf8_json).value_or("");
  return ob::HexEncode(ob::Md5(secret + method + time + app_key + "v1.2" + B64(gbk)), false);
}

// Gome and the risk service: sorted, encoded, MD5(secret + pairs + secret), sign last.
inline std::string SignedForm(const Items& items, const std::string& secret, bool tamper = false) {
  Items list = Sorted(items);
  std::string sign = Md5Sign(list, secret);
  if (tamper) sign[3] = sign[3] == 'C' ? 'D' : 'C';
  list.emplace_back("sign", sign);
  return Join(list, true);
}

// 又一城: fixed item order, the token over the sorted, lowercased characters.
inline std::string WebShopBody(const std::string& app_key, const std::string& secret,
                               const std::string& status, const std::string& time_type,
                               const std::string& start, const std::string& end, int page,
                               bool tamper = false) {
  const std::string method = "IWQBOpenAPI.GetOnLineOrder";
  std::string pairs = "appKey" + app_key + "orderStatus" + status + "timeType" + time_type +
                      "pageIndex" + std::to_string(page) + "pageSize50" + "startTime" + start +
                      "endTime" + end;
  std::string text;
  for (char c : method + secret + pairs) {
    if (c != ' ') text += c;
  }
  text = ob::ToLowerAscii(ob::Trim(text));
  std::sort(text.begin(), text.end());
  std::string token = ob::HexEncode(ob::Md5(text), false);
  if (tamper) token[0] = token[0] == 'a' ? 'b' : 'a';
  Items list = {{"user", app_key},    {"method", method},      {"format", "json"},
                {"appKey", app_key},  {"orderStatus", status}, {"timeType", time_type},
                {"startTime", start}, {"endTime", end},        {"pageIndex", std::to_string(page)},
                {"pageSize", "50"},   {"token", token}};
  return Join(list, true);
}

}  // namespace ob::simtest
