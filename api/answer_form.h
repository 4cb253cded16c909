// How each platform's answers come back and how its requests name the method: relay answers
// are Base64 (JD's in GBK, the others' in UTF-8), direct answers are plain UTF-8 JSON.
// Every sender and the request command read these instead of knowing the platforms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ob::api {

enum class AnswerCoding {
  kPlain,       // the body is the answer (direct gateways)
  kBase64Utf8,  // relay: Base64 of UTF-8 JSON
  kBase64Gbk,   // relay: Base64 of JSON in GBK (JD)
};

struct AnswerForm {
  std::string_view relay_state;  // empty for direct platforms
  AnswerCoding coding = AnswerCoding::kPlain;
  std::string_view method_key;  // "method", or "type" for Pinduoduo
};

enum class Platform { kTaobao, kJd, kPdd, kGome, kWebShop, kVip, kSuning };

AnswerForm FormOf(Platform platform);
// "taobao", "jd", "pdd", "gome", "webshop", "vip", "suning" (the request command's words);
// "iwqb" is taken as "webshop".
std::optional<Platform> ParsePlatformWord(std::string_view word);
// The word a platform is named by on the command line (never the alias).
std::string_view PlatformWord(Platform platform);
bool UsesRelay(Platform platform);

// The answer text as UTF-8: Base64 decoded and GBK converted as the form says. Throws
// std::runtime_error when a GBK answer cannot be converted (callers treat it like a failed
// fetch).
std::string DecodeAnswer(const AnswerForm& form, std::string_view received);

}  // namespace ob::api
