// The platforms the product calls directly, without the relay: Suning and Vipshop (JSON
// posts with a form-encoded body), Gome and 又一城 (form posts). Plain UTF-8 JSON answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

struct DirectCall {
  std::string peer;    // suning vip gome webshop
  std::string method;  // for the request log and fault matching
  int shop = 0;
  std::string verdict;  // "ok" or why it was refused
  std::string answer;   // filled by the Answer functions
};

// Suning: `headers` are the request headers (names compared without case), `body` the raw
// form-encoded JSON.
DirectCall SuningCall(World& world, int64_t now,
                      const std::multimap<std::string, std::string>& headers,
                      const std::string& body);
// Vipshop: `query` is the raw query text after "?", `body` the raw form-encoded JSON.
DirectCall VipCall(World& world, int64_t now, const std::string& query, const std::string& body);
// Gome and 又一城: the form body.
DirectCall GomeCall(World& world, int64_t now, const std::string& body);
DirectCall WebShopCall(World& world, int64_t now, const std::string& body);

// The JSON text a JSON post carries: the form-decoded body with surrounding blanks dropped.
std::string DecodeJsonPostBody(const std::string& body);

}  // namespace ob::sim
