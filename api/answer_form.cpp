#include "api/answer_form.h"

#include <stdexcept>

#include "api/envelope.h"
#include "api/requests.h"
#include "core/text.h"

namespace ob::api {

AnswerForm FormOf(Platform platform) {
  switch (platform) {
    case Platform::kTaobao:
      return {kRelayStateTaobao, AnswerCoding::kBase64Utf8, "method"};
    case Platform::kJd:
      return {kRelayStateJd, AnswerCoding::kBase64Gbk, "method"};
    case Platform::kPdd:
      return {kRelayStatePdd, AnswerCoding::kBase64Utf8, "type"};
    case Platform::kGome:
    case Platform::kWebShop:
    case Platform::kVip:
    case Platform::kSuning:
      return {{}, AnswerCoding::kPlain, "method"};
  }
  return {};
}

namespace {

struct PlatformName {
  std::string_view word;
  Platform platform;
};
// Each platform's one word first; later entries are aliases that are read but never shown.
constexpr PlatformName kPlatformWords[] = {
    {"taobao", Platform::kTaobao},
    {"jd", Platform::kJd},
    {"pdd", Platform::kPdd},
    {"gome", Platform::kGome},
    {"webshop", Platform::kWebShop},
    {"vip", Platform::kVip},
    {"suning", Platform::kSuning},
    // The word the command took before the web shop had its one name; scripts still use it.
    {"iwqb", Platform::kWebShop},
};

}  // namespace

std::optional<Platform> ParsePlatformWord(std::string_view word) {
  for (const auto& e : kPlatformWords) {
    if (EqualsIgnoreCase(word, e.word)) return e.platform;
  }
  return std::nullopt;
}

std::string_view PlatformWord(Platform platform) {
  for (const auto& e : kPlatformWords) {
    if (e.platform == platform) return e.word;
  }
  return {};
}

bool UsesRelay(Platform platform) { return !FormOf(platform).relay_state.empty(); }

std::string DecodeAnswer(const AnswerForm& form, std::string_view received) {
  switch (form.coding) {
    case AnswerCoding::kPlain:
      return std::string(received);
    case AnswerCoding::kBase64Utf8:
      return Base64Decode(received);
    case AnswerCoding::kBase64Gbk: {
      const std::string decoded = Base64Decode(received);
      auto utf8 = GbkToUtf8(decoded);
      if (!utf8) throw std::runtime_error("the answer is not GBK text");
      return *utf8;
    }
  }
  return std::string(received);
}

}  // namespace ob::api
