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
