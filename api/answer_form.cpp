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

std::optional<Platform> ParsePlatformWord(std::string_view word) {
  struct Entry {
    std::string_view word;
    Platform platform;
  };
  static constexpr Entry kWords[] = {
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
  for (const auto& e : kWords) {
    if (EqualsIgnoreCase(word, e.word)) return e.platform;
  }
  return std::nullopt;
}

std::string_view PlatformWord(Platform platform) {
  switch (platform) {
    case Platform::kTaobao:
      return "taobao";
    case Platform::kJd:
      return "jd";
    case Platform::kPdd:
      return "pdd";
    case Platform::kGome:
      return "gome";
    case Platform::kWebShop:
      return "webshop";
    case Platform::kVip:
      return "vip";
    case Platform::kSuning:
      return "suning";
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
