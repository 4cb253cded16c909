// The Taobao/Tmall open platform as the relay reaches it: request checks, the methods the
// product calls, and the buyer-data decryption of the relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

// The outcome of checking a signed Taobao request.
struct TaobaoAuth {
  const Shop* shop = nullptr;  // shop of the session (nullptr for calls without one)
  std::string method;
  std::string error;    // the platform's error answer when the request is refused
  std::string verdict;  // "ok" or why it was refused, for the request log
};

// App key, method, system items, signature and session, in the platform's order of checks.
TaobaoAuth CheckTaobaoRequest(const World& world, int64_t now, const FormItems& items,
                              uint64_t request_no);

// The answer of an accepted call. May change the world (stock adjustments, AG notices).
std::string AnswerTaobao(World& world, int64_t now, const TaobaoAuth& auth, const FormItems& items,
                         uint64_t request_no);

// {"error_response":{...}} as the platform writes it; empty sub texts are left out.
std::string TaobaoError(int code, const std::string& msg, const std::string& sub_code,
                        const std::string& sub_msg, uint64_t request_no);
// The answer the platform gives when its back end times out.
std::string TaobaoTimeoutAnswer(uint64_t request_no);

// Buyer fields as the platform sends them: "~" + Base64(AES block cipher under a shop key)
// + "~1~~"; deterministic, so the same plain text gives the same cipher text.
std::string TaobaoEncrypt(const Shop& shop, const std::string& member, const std::string& plain);
std::optional<std::string> TaobaoDecrypt(const Shop& shop, const std::string& cipher);

// The relay's "taobaodec": `record` is the unwrapped JSON array of one buyer record (UTF-8
// or GBK), `session_key` the unwrapped key. Returns the answer JSON, or nullopt with
// `verdict` set when the request cannot be served (unknown session, unreadable record).
// `wrong_tid` answers with another trade's number (a fault).
std::optional<std::string> AnswerTaobaoDecrypt(const World& world, int64_t now,
                                               const std::string& record,
                                               const std::string& session_key, bool wrong_tid,
                                               std::string* verdict);

// Builds the look-ups the Taobao methods use, so the first list page of a large world does
// not pay for them.
void WarmTaobaoLookups(const World& world);

// A shop's token is refused from its expiry moment on.
bool TokenExpired(const Shop& shop, int64_t now);

}  // namespace ob::sim
