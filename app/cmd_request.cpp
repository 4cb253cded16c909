// orderbridge request: builds one platform request exactly as the downloads do and shows
// every step (sorted items, signature, query before the envelope, final URL or post). Support
// staff use it to see what would go to a platform; nothing is sent without --send.
//
// The AppSecret and the token come from OB_APP_SECRET / OB_SESSION_KEY or standard input,
// never from the command line, and are never printed: the token is shown masked wherever it
// appears in the request.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/answer_form.h"
#include "api/envelope.h"
#include "api/params.h"
#include "api/requests.h"
#include "app/cli.h"
#include "app/command_env.h"
#include "core/text.h"
#include "core/time.h"

#if __has_include(<QtCore/QCoreApplication>)
#include <QtCore/QCoreApplication>

#include "transport/qt_http_client.h"
// Set at compile time when the Qt header is found. The sending half at the end of RunRequest
// depends on it; building and showing a request works without Qt, and --send then ends with an
// error.
#define OB_REQUEST_CAN_SEND 1
#endif

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge request --platform taobao|jd|pdd|gome|webshop|vip|suning --app-key KEY\n"
    "    [--session-url URL] [--api-url URL] [--timestamp \"yyyy-MM-dd HH:mm:ss\"|UNIXSECONDS]\n"
    "    [--method M] [--body JSON] [--send] [--config DIR] [key=value ...]\n"
    "  AppSecret from OB_APP_SECRET, token from OB_SESSION_KEY (or standard input, in that\n"
    "  order); the relay key from deploy.ini. key=value items are the request's own items,\n"
    "  in order (vip: service=NAME; webshop: startTime, endTime, pageSize, pageIndex, timeType,\n"
    "  orderStatus). --platform iwqb is an alias of webshop.";

using api::Platform;

// Decides whether RunRequest reads a token at all. For the two platforms named here the token
// stays empty, which also turns off the token branches of Masker.
bool NeedsToken(Platform p) { return p != Platform::kGome && p != Platform::kWebShop; }

// A moment given as China time text or as Unix seconds.
std::optional<TimePoint> ParseMoment(const std::string& text) {
  // The digit test comes first, so a bare number is read as Unix seconds and anything else as
  // China time. The limit of 12 digits keeps std::stoll within a 64-bit range; a longer run of
  // digits falls through to ParseDateTime.
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits && text.size() <= 12) return FromUnixSeconds(std::stoll(text));
  if (auto t = ParseDateTime(text)) return FromChinaTime(*t);
  return std::nullopt;
}

// Where the token goes out (as an item, a query piece or a header), it is shown as a
// placeholder; in answers every longer occurrence of a secret is.
class Masker {
 public:
  Masker(std::string token, std::string secret, std::string relay_key)
      : token_(std::move(token)), secret_(std::move(secret)), relay_key_(std::move(relay_key)) {}

  // The item names that carry the token. The comparison is case-sensitive, and Query keeps the
  // same three names in its own list, so a new spelling has to be added in both places.
  static bool IsTokenKey(std::string_view key) {
    return key == "session" || key == "access_token" || key == "accessToken";
  }
  // Gives the length in place of the value, so that a truncated or wrongly pasted token can still
  // be noticed. A token "abc" is shown as "<token, 3 chars>".
  std::string Shown() const { return "<token, " + std::to_string(token_.size()) + " chars>"; }

  // Goes by the key alone and does not compare the value, so an item under a token name is masked
  // whatever it holds, as long as a token was given.
  std::string Item(const std::string& item) const {
    if (token_.empty() || !IsTokenKey(api::ParamKey(item))) return item;
    return std::string(api::ParamKey(item)) + "=" + Shown();
  }
  std::string Header(const std::string& name, const std::string& value) const {
    return name == "access_token" && !token_.empty() ? Shown() : value;
  }
  // A query or an address: the value of each token piece ("key=value" after "?", "&" or at
  // the start) is replaced, in its plain or its percent-encoded form.
  std::string Query(std::string text) const {
    // Hidden runs first, so a token of six characters or more that stands in the text unencoded is
    // already "<hidden>" here. The loop below then deals with what is left: shorter tokens, and
    // tokens whose percent-encoded form differs from the plain one.
    text = Hidden(std::move(text));
    if (token_.empty()) return text;
    for (const char* key : {"session", "access_token", "accessToken"}) {
      for (const std::string& form : {token_, api::UrlEncodeValue(token_)}) {
        std::string piece = std::string(key) + "=" + form;
        size_t at = 0;
        while ((at = text.find(piece, at)) != std::string::npos) {
          // Both ends must be piece boundaries, or a short token would be replaced inside an
          // unrelated value. With token "abc", the text "session=abcd" matches at 0, but end is 11
          // and text[11] is 'd', so it stays as it is.
          bool starts = at == 0 || text[at - 1] == '&' || text[at - 1] == '?';
          size_t end = at + piece.size();
          bool ends = end == text.size() || text[end] == '&';
          if (starts && ends) {
            // Replaces just the value and keeps the key and "=": "?session=abc&v=2" becomes
            // "?session=<token, 3 chars>&v=2".
            text.replace(at + std::strlen(key) + 1, form.size(), Shown());
          }
          // Moves on after a rejected match as well as after a replacement; without it a match
          // that fails the boundary test would be found again forever.
          at += 1;
        }
      }
    }
    return text;
  }
  std::string Answer(std::string text) const { return Hidden(std::move(text)); }

 private:
  // Every longer occurrence of a secret, wherever it stands.
  std::string Hidden(std::string text) const {
    // The length limit leaves out empty strings and very short secrets; replacing a one-letter
    // secret wherever it occurs would make the shown text unreadable.
    for (const std::string* s : {&token_, &secret_, &relay_key_}) {
      if (s->size() >= 6) text = ReplaceAll(text, *s, "<hidden>");
    }
    return text;
  }

  std::string token_;
  std::string secret_;
  std::string relay_key_;
};

void PrintItems(const api::ParamList& items, const Masker& mask) {
  std::printf("items (in sent order):\n");
  for (const auto& item : items) std::printf("  %s\n", mask.Item(item).c_str());
}

// The value of a key=value item, or the fallback.
std::string ItemValue(const api::ParamList& items, std::string_view key,
                      std::string_view fallback) {
  // The first item with the key wins when it is given twice. An item with an empty value, such as
  // "pageSize=", counts as given and returns the empty text, not the fallback.
  for (const auto& item : items) {
    if (api::ParamKey(item) == key) return std::string(api::ParamValue(item));
  }
  return std::string(fallback);
}

int RunRequest(const std::vector<std::string>& words) {
  if (PrintHelpIfAsked(words, kUsage)) return kExitOk;
  Args args = Args::Parse(words, {"send"});
  const char* allowed[] = {"platform", "app-key", "session-url", "api-url", "timestamp",
                           "method",   "body",    "send",        "config"};
  auto known = [&](const std::string& name) {
    for (const char* a : allowed) {
      if (name == a) return true;
    }
    return false;
  };
  // Options with a value and bare switches are gathered into one list, so that both kinds pass the
  // same two checks below.
  std::vector<std::string> names;
  for (const auto& [name, value] : args.options) names.push_back(name);
  for (const auto& name : args.switches) names.push_back(name);
  for (const auto& name : names) {
    // Tested before the unknown-option check, so that someone who passes a secret as an option is
    // told where it belongs instead of merely that the option is unknown. The message repeats the
    // option's name but not its value.
    if (IsSecretOption(name)) {
      PrintError("--" + name +
                 " refused: secrets are not taken from the command line; set OB_APP_SECRET / "
                 "OB_SESSION_KEY or give them on standard input");
      return kExitUsage;
    }
    if (!known(name)) {
      PrintError("unknown option --" + name + "\nusage: " + kUsage);
      return kExitUsage;
    }
  }
  api::ParamList items;
  for (const auto& word : args.positional) {
    if (word.find('=') == std::string::npos) {
      PrintError("'" + word + "' is not a key=value item\nusage: " + kUsage);
      return kExitUsage;
    }
    std::string key(api::ParamKey(word));
    // The builder adds the token and the signature itself, so an item of that name would put a
    // second, conflicting one into the request. The message again leaves out the value.
    if (IsSecretOption(key) || EqualsIgnoreCase(key, "session") || EqualsIgnoreCase(key, "sign")) {
      PrintError("item '" + key +
                 "' refused: the builder adds it itself (tokens come from OB_SESSION_KEY)");
      return kExitUsage;
    }
    items.push_back(word);
  }

  auto platform_name = args.Get("platform");
  auto platform = platform_name ? api::ParsePlatformWord(*platform_name) : std::nullopt;
  if (!platform) {
    PrintError("--platform must be one of taobao, jd, pdd, gome, webshop, vip, suning\nusage: " +
               std::string(kUsage));
    return kExitUsage;
  }
  std::string app_key = args.GetOr("app-key", "");
  if (app_key.empty()) {
    PrintError(std::string("--app-key is required\nusage: ") + kUsage);
    return kExitUsage;
  }
  std::string session_url = args.GetOr("session-url", "");
  // Without --api-url the session URL serves for both. The Taobao, JD and PDD builders below take
  // session_url, the others api_url.
  std::string api_url = args.GetOr("api-url", session_url);
  std::string method = args.GetOr("method", "");
  std::string body = args.GetOr("body", "");
  bool send = args.Has("send");

  // One clock serves both the printed time line and the builders. With --timestamp it is a
  // FakeClock set to that moment, so the time that goes into a signature can be chosen, for
  // instance to compare with an earlier request.
  std::unique_ptr<Clock> clock;
  if (auto ts = args.Get("timestamp")) {
    auto moment = ParseMoment(*ts);
    if (!moment) {
      PrintError("--timestamp must be \"yyyy-MM-dd HH:mm:ss\" (China time) or Unix seconds");
      return kExitUsage;
    }
    clock = std::make_unique<FakeClock>(*moment);
  } else {
    clock = std::make_unique<SystemClock>();
  }

  auto env = OpenEnv(args);
  if (!env) {
    PrintError(env.message());
    return kExitFailed;
  }
  if (!env->deploy.warning().empty()) PrintError("warning: " + env->deploy.warning());
  std::string relay_key;
  std::string relay_problem;
  // A missing relay key is remembered here and does not end the command: the items, the signature
  // and the inner query can still be shown, and the switch below stops just before the URL.
  if (api::UsesRelay(*platform)) {
    auto key = env->deploy.Require(deploy::kRelayKey);
    if (key) {
      relay_key = *key;
    } else {
      relay_problem = key.message();
    }
  }

  // The secret must be read before the token, because on standard input they are expected in that
  // order. An empty secret is only warned about, so the request is still built and shown.
  std::string secret = ReadSecret("OB_APP_SECRET", "AppSecret");
  std::string token = NeedsToken(*platform) ? ReadSecret("OB_SESSION_KEY", "token") : "";
  if (secret.empty()) PrintError("warning: AppSecret is empty (OB_APP_SECRET not set)");
  // Made once all three secrets are known; the printing below goes through it for items, queries,
  // addresses, headers and answers.
  Masker mask(token, secret, relay_key);

  api::RequestEnv request_env{*clock, relay_key};
  std::printf("platform: %s\ntime: %s (China), unix %lld\n",
              std::string(api::PlatformWord(*platform)).c_str(),
              FormatDateTime(clock->ChinaNow()).c_str(),
              static_cast<long long>(UnixSeconds(clock->Now())));

  // The switch below fills either url or post. Whether post holds a value is what later selects
  // PostJson or FetchUrl, so a new platform case must set one of the two.
  std::string url;  // for FetchUrl
  std::optional<api::JsonPostRequest> post;
  const api::AnswerForm form = api::FormOf(*platform);
  switch (*platform) {
    case Platform::kTaobao:
    case Platform::kJd:
    case Platform::kPdd: {
      api::ParamList params;
      // The method goes in ahead of the user's items, under the key name this platform's
      // AnswerForm gives. Without --method no such item is added, which leaves room to pass it as
      // a key=value item.
      if (!method.empty()) {
        params.push_back(std::string(form.method_key) + "=" + method);
      }
      params.insert(params.end(), items.begin(), items.end());
      // Of these three platforms only JD takes --body, as one more item after the user's own.
      if (*platform == Platform::kJd && !body.empty())
        params.push_back("360buy_param_json=" + body);
      api::PreparedRequest r;
      if (*platform == Platform::kTaobao) {
        r = api::PrepareTaobaoRequest(params, app_key, secret, token, session_url, request_env);
      } else if (*platform == Platform::kJd) {
        r = api::PrepareJdRequest(params, app_key, secret, token, session_url, request_env);
      } else {
        r = api::PreparePddRequest(params, app_key, secret, token, session_url, request_env);
      }
      // Prints the items the builder returned, not params, so what is shown includes what the
      // builder did to them.
      PrintItems(r.items, mask);
      std::printf("signature: %s\nquery before the envelope:\n  %s\n", r.signature.c_str(),
                  mask.Query(r.query).c_str());
      if (!relay_problem.empty()) {
        std::printf("request URL: not built: %s\n", relay_problem.c_str());
        // With --send the missing relay key is a failure, because nothing could be sent; when the
        // request is just being shown, the partial output counts as success.
        if (send) return kExitFailed;
        return kExitOk;
      }
      url = r.url;
      std::printf("request URL:\n  %s\n", mask.Query(url).c_str());
      break;
    }
    case Platform::kGome: {
      api::ParamList params;
      if (!method.empty()) params.push_back("method=" + method);
      params.insert(params.end(), items.begin(), items.end());
      api::PreparedRequest r = api::PrepareGomeRequest(params, app_key, secret, api_url, *clock);
      PrintItems(r.items, mask);
      std::printf("signature: %s\nrequest URL:\n  %s\n", r.signature.c_str(),
                  mask.Query(r.url).c_str());
      url = r.url;
      break;
    }
    case Platform::kWebShop: {
      // This platform takes a fixed set of fields, so items are looked up by key and other keys
      // have no effect. With no items the request asks for page 1, page size 50, timeType 0 and
      // orderStatus 1, with empty start and end times.
      api::PreparedRequest r = api::PrepareWebShopRequest(
          api_url, app_key, secret, ItemValue(items, "startTime", ""),
          ItemValue(items, "endTime", ""), ItemValue(items, "pageSize", "50"),
          ItemValue(items, "pageIndex", "1"), ItemValue(items, "timeType", "0"),
          ItemValue(items, "orderStatus", "1"),
          method.empty() ? std::string("IWQBOpenAPI.GetOnLineOrder") : method);
      PrintItems(r.items, mask);
      std::printf("token: %s\nrequest URL:\n  %s\n", r.signature.c_str(),
                  mask.Query(r.url).c_str());
      url = r.url;
      break;
    }
    case Platform::kVip:
    case Platform::kSuning: {
      api::PreparedJsonPost r =
          *platform == Platform::kVip
              ? api::BuildVipRequest(app_key, secret, token, ItemValue(items, "service", ""),
                                     method, body, api_url, *clock)
              : api::BuildSuningRequest(app_key, secret, token, method, body, api_url, *clock);
      if (!r.items.empty()) PrintItems(r.items, mask);
      // kJsonContentType is printed with an explicit length, which "%.*s" expects as an int; this
      // way the view need not end in a null character.
      std::printf("signature: %s\naddress:\n  %s\nheaders:\n  Content-Type: %.*s\n",
                  r.signature.c_str(), mask.Query(r.post.address).c_str(),
                  static_cast<int>(api::kJsonContentType.size()), api::kJsonContentType.data());
      for (const auto& [name, value] : r.post.headers) {
        std::printf("  %s: %s\n", name.c_str(), mask.Header(name, value).c_str());
      }
      std::printf("body:\n  %s\n", r.post.body.c_str());
      post = r.post;
      break;
    }
  }

  if (!send) {
    std::printf("(not sent; add --send to send it)\n");
    return kExitOk;
  }
#ifdef OB_REQUEST_CAN_SEND
  // Qt's network classes need an application object. It is declared before the HTTP client so that
  // it is destroyed after it, and argc and argv are static because Qt requires them to stay valid
  // as long as the application object lives.
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "orderbridge";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  transport::QtHttpOptions options;
  options.extra_ca_file = env->deploy.GetOr(transport::kExtraCaFileKey, "");
  transport::QtHttpClient http(options);
  std::string answer = post ? http.PostJson(*post) : http.FetchUrl(url);
  // The client reports failure as an empty string, so an empty answer gives the failed exit code.
  if (answer.empty()) {
    std::printf("answer: (empty: nothing usable came back)\n");
    return kExitFailed;
  }
  std::printf("answer:\n%s\n", mask.Answer(answer).c_str());
  if (form.coding != api::AnswerCoding::kPlain) {
    std::string decoded;
    // The raw answer has been printed by now, so a decoding error costs just the second, readable
    // view. The error text takes the place of the decoded answer and the exit code stays kExitOk.
    try {
      decoded = api::DecodeAnswer(form, answer);
    } catch (const std::exception& e) {
      decoded = std::string("(cannot be decoded: ") + e.what() + ")";
    }
    std::printf("decoded answer:\n%s\n", mask.Answer(decoded).c_str());
  }
  return kExitOk;
#else
  PrintError("this build has no HTTP transport (built without Qt); nothing was sent");
  return kExitFailed;
#endif
}

}  // namespace

OB_REGISTER_COMMAND("request", "build (and with --send, send) one platform request", RunRequest);

}  // namespace ob::app
