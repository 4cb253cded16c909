// The JD open platform as the relay reaches it (answers in GBK), its key service and its
// field encryption (the "weak" ciphertext format of JD's public client libraries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// Weak format: 0x00, 0x04, key id (16), IV (16), AES-128-CBC with PKCS#7; Base64.
std::string JdEncrypt(const Shop& shop, const std::string& plain);
std::optional<std::string> JdDecrypt(const Shop& shop, const std::string& cipher);

}  // namespace ob::sim
