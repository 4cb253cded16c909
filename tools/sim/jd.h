// The JD open platform as the relay reaches it (answers in GBK), its key service and its
// field encryption (the "weak" ciphertext format of JD's public client libraries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

struct JdAuth {
  const Shop* shop = nullptr;
  std::string method;
  Json param;           // the parsed 360buy_param_json
  std::string error;    // the platform's error answer when refused
  std::string verdict;  // for the request log
};

// `items` are the raw (not decoded) items of the unwrapped query.
JdAuth CheckJdRequest(const World& world, int64_t now, const FormItems& items);
std::string AnswerJd(World& world, int64_t now, const JdAuth& auth);

std::string JdError(const std::string& code, const std::string& zh, const std::string& en);
// The request log's copy of a JD request: the token inside 360buy_param_json (the key
// service's voucher and report calls carry it there) replaced by "***".
void MaskJdParamJson(Json& logged_params);

// The shop's data key service and key as the key service hands them out.
struct JdKey {
  std::string service;
  std::string voucher_id;
  std::string voucher_key;  // Base64
  std::string key_id;       // Base64 of MD5(service + version)
  std::string key_string;   // Base64; the AES-128 key is its first 16 bytes
  int version = 1;
};
JdKey JdKeyOf(const Shop& shop);

// Every key the shop is granted, as the master-key call lists them by service: its own
// service's current key (version 1, active) and the retired one it replaced (version 0,
// status 1), and the current key of a second granted service.
struct JdGrantedKey {
  std::string service;
  int version = 1;
  int status = 0;
  std::string key_id;      // Base64 of MD5(service + version)
  std::string key_string;  // Base64
};
std::vector<JdGrantedKey> JdKeysOf(const Shop& shop);

// Weak format: 0x00, 0x04, key id (16), IV (16), AES-128-CBC with PKCS#7; Base64.
// JdEncrypt uses the shop's current key; a consignee field of an order answer is written
// under the key its member was given when JD rotated (see EncryptField in jd.cpp).
std::string JdEncrypt(const Shop& shop, const std::string& plain);
std::string JdEncryptWith(const JdGrantedKey& key, const std::string& plain);
// Decrypts with whichever granted key the value names.
std::optional<std::string> JdDecrypt(const Shop& shop, const std::string& cipher);

}  // namespace ob::sim
