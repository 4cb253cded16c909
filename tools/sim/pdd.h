// The Pinduoduo open platform as the relay reaches it (state PDDDD), its batch decryption and
// the token creation behind the authorization relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

struct PddAuth {
  const Shop* shop = nullptr;
  std::string type;  // the method
  std::string error;
  std::string verdict;
};

// `items` are the decoded items of the unwrapped query. Token creation needs no token.
PddAuth CheckPddRequest(const World& world, int64_t now, const FormItems& items);
// `wrong_tag` answers a decryption for another order (a fault). Token creation changes the
// shop's token (and ends its expiry).
std::string AnswerPdd(World& world, int64_t now, const PddAuth& auth, const FormItems& items,
                      bool wrong_tag);

std::string PddError(int code, const std::string& msg);

// Token creation and refresh: served by the authorization relay only, without a token.
bool PddTokenMethod(const std::string& type);

// "~" + Base64(AES block cipher under a shop key) + "~0~~".
std::string PddEncrypt(const Shop& shop, const std::string& member, const std::string& plain);
std::optional<std::string> PddDecrypt(const Shop& shop, const std::string& cipher);

}  // namespace ob::sim
