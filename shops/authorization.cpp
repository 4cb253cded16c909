#include "shops/authorization.h"

#include "api/answer_form.h"
#include "api/json_read.h"
#include "api/params.h"
#include "api/requests.h"
#include "core/text.h"
#include "download/exchange.h"
#include "platforms/pdd_token.h"

namespace ob::shops {

namespace {

constexpr std::string_view kTaobao = "淘宝";
constexpr std::string_view kTmall = "天猫";
constexpr std::string_view kJd = "京东";
constexpr std::string_view kSuning = "苏宁";
constexpr std::string_view kPdd = "拼多多";
constexpr std::string_view kVip = "唯品会";
constexpr std::string_view kVipMp = "唯品会MP";
constexpr std::string_view k1688 = "阿里巴巴1688";

constexpr const char* kTaobaoState = "1212";
constexpr const char* kJdState = "2019520";

bool IsOneOf(std::string_view source, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (source == n) return true;
  }
  return false;
}

std::string Enc(std::string_view value) { return api::UrlEncodeValue(value); }

// The address part of a URL (before any query or fragment), without a trailing "/".
std::string_view AddressOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first item of the query named exactly `name`, decoded; nullopt when there is none.
std::optional<std::string> QueryItem(std::string_view url, std::string_view name) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    size_t eq = item.find('=');
    if (item.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : PercentDecode(item.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string FirstOf(const api::Json& object, std::string_view a, std::string_view b) {
  if (object.contains(a)) return Trim(api::ReadJsonText(object, a));
  if (object.contains(b)) return Trim(api::ReadJsonText(object, b));
  return {};
}

std::string Body(const api::ParamList& items) { return api::JoinParams(items, true); }

std::string Line(const AuthShop& shop, std::string_view text) {
  return "：【" + shop.shop_name + "】" + std::string(text);
}

}  // namespace

AuthSettings ReadAuthSettings(const DeploySettings& deploy) {
  AuthSettings s;
  s.redirect_url = deploy.GetOr(keys::kOAuthRedirectUrl, "");
  s.taobao_authorize_url = deploy.GetOr(keys::kTaobaoAuthorizeUrl, "");
  s.taobao_token_url = deploy.GetOr(keys::kTaobaoTokenUrl, "");
  s.jd_token_url = deploy.GetOr(keys::kJdTokenUrl, "");
  s.suning_token_url = deploy.GetOr(keys::kSuningTokenUrl, "");
  s.suning_oob_result_url = deploy.GetOr(keys::kSuningOobResultUrl, "");
  s.vip_token_url = deploy.GetOr(keys::kVipTokenUrl, "");
  s.alibaba_1688_gateway_url = deploy.GetOr(keys::kAlibaba1688GatewayUrl, "");
  s.pdd_auth_relay_url = deploy.GetOr(deploy::kPddAuthRelayUrl, "");
  s.relay_key = deploy.GetOr(deploy::kRelayKey, "");
  return s;
}

std::optional<AuthShop> AuthShopOf(const db::ShopRecord& record) {
  auto no = db::ParseShopNo(record.ShopNo);
  if (!no) return std::nullopt;
  return AuthShop{
      *no,           record.ShopName,  record.ShopSource, record.AppKey, record.AppSecret,
      record.APIUrl, record.SessionUrl};
}

std::string AuthorizationUrl(const AuthShop& shop, const AuthSettings& settings) {
  const std::string_view s = shop.source;
  const std::string key = Enc(shop.app_key);
  const std::string redirect = Enc(settings.redirect_url);
  // Without its endpoint there is no page to open.
  const std::string& base =
      IsOneOf(s, {kTmall, kTaobao}) ? settings.taobao_authorize_url : shop.api_url;
  if (IsBlank(base)) return {};
  if (IsOneOf(s, {kTmall, kTaobao})) {
    return settings.taobao_authorize_url + "?response_type=code&client_id=" + key +
           "&redirect_uri=" + redirect + "&state=" + kTaobaoState + "&view=web";
  }
  if (s == k1688) {
    return shop.api_url + "?client_id=" + key + "&site=1688&redirect_uri=" + redirect;
  }
  if (s == kJd) {
    return shop.api_url + "?response_type=code&app_key=" + key + "&redirect_uri=" + redirect +
           "&state=" + kJdState + "&scope=snsapi_base";
  }
  if (s == kSuning) {
    return shop.api_url + "?response_type=code&client_id=" + key +
           "&redirect_uri=" + Enc(kOutOfBand);
  }
  if (IsOneOf(s, {kPdd, kVip, kVipMp})) {
    return shop.api_url + "?response_type=code&client_id=" + key + "&redirect_uri=" + redirect;
  }
  return {};
}

std::string SentState(std::string_view source) {
  if (IsOneOf(source, {kTmall, kTaobao})) return kTaobaoState;
  if (source == kJd) return kJdState;
  return {};
}

bool OpensInDefaultBrowser(std::string_view source) {
  return IsOneOf(source, {kJd, kPdd, kTmall, kTaobao});
}

bool WatchesNavigation(std::string_view source) {
  return IsOneOf(source, {kVip, kVipMp, kJd, kSuning, kPdd});
}

CapturedCode CodeFromNavigation(std::string_view url, std::string_view source,
                                const AuthSettings& settings) {
  const std::string& page =
      source == kSuning ? settings.suning_oob_result_url : settings.redirect_url;
  if (IsBlank(page)) return {{}, "deploy.ini 中没有设置授权回调页面，无法从地址取授权码"};
  if (!EqualsIgnoreCase(AddressOf(Trim(url)), AddressOf(Trim(page)))) {
    return {{}, "该地址不是授权回调页面，其中的授权码已忽略"};
  }
  std::optional<std::string> code = QueryItem(url, "code");
  if (!code || IsBlank(*code)) return {};
  const std::string sent = SentState(source);
  if (!sent.empty() && QueryItem(url, "state") != sent) {
    return {{}, "授权回调的state与发出的不符，该授权码已忽略"};
  }
  return {Trim(*code), {}};
}

CapturedCode CodeFromInput(std::string_view text, std::string_view source,
                           const AuthSettings& settings) {
  const std::string t = Trim(text);
  const std::string lower = ToLowerAscii(t);
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://")) {
    return CodeFromNavigation(t, source, settings);
  }
  return {t, {}};
}

bool ExchangesThroughPddRelay(std::string_view source) { return source == kPdd; }

std::optional<TokenRequest> TokenRequestFor(const AuthShop& shop, std::string_view code_view,
                                            const AuthSettings& settings) {
  const std::string_view s = shop.source;
  const std::string code(code_view);
  const std::string grant = "grant_type=authorization_code";
  if (IsOneOf(s, {kTaobao, kTmall})) {
    return TokenRequest{
        settings.taobao_token_url,
        Body({grant, "code=" + code, "client_id=" + shop.app_key,
              "client_secret=" + shop.app_secret, "redirect_uri=" + settings.redirect_url})};
  }
  if (s == kJd) {
    return TokenRequest{
        settings.jd_token_url,
        Body({grant, "code=" + code, "app_key=" + shop.app_key, "app_secret=" + shop.app_secret})};
  }
  if (s == kSuning) {
    return TokenRequest{
        settings.suning_token_url,
        Body({grant, "client_id=" + shop.app_key, "client_secret=" + shop.app_secret,
              "code=" + code, std::string("redirect_uri=") + kOutOfBand})};
  }
  if (IsOneOf(s, {kVip, kVipMp})) {
    return TokenRequest{
        settings.vip_token_url,
        Body({grant, "client_id=" + shop.app_key, "client_secret=" + shop.app_secret,
              "code=" + code, "redirect_uri=" + settings.redirect_url,
              "request_client_ip=127.0.0.1"})};
  }
  if (s == k1688) {
    std::string gateway = settings.alibaba_1688_gateway_url;
    while (!gateway.empty() && gateway.back() == '/') gateway.pop_back();
    return TokenRequest{gateway + "/openapi/http/1/system.oauth2/getToken/" + shop.app_key,
                        Body({grant, "need_refresh_token=true", "client_id=" + shop.app_key,
                              "client_secret=" + shop.app_secret, "code=" + code,
                              "redirect_uri=" + settings.redirect_url})};
  }
  return std::nullopt;
}

TokenOutcome ReadTokenAnswer(std::string_view body) {
  TokenOutcome out;
  const std::string text = Trim(body);
  if (text.empty()) return out;
  const auto root = api::ParseJson(text);
  if (root && root->is_object()) {
    out.access_token = FirstOf(*root, "access_token", "accessToken");
    out.refresh_token = FirstOf(*root, "refresh_token", "refreshToken");
  }
  if (IsBlank(out.access_token)) {
    return TokenOutcome{TokenOutcome::Kind::kRefused, {}, {}, text};
  }
  out.kind = TokenOutcome::Kind::kToken;
  return out;
}

TokenOutcome ReadFormReply(const FormReply& reply) {
  if (reply.status >= 200 && reply.status < 300) return ReadTokenAnswer(reply.body);
  TokenOutcome out;
  out.kind = TokenOutcome::Kind::kHttpError;
  out.message = std::string(kTokenErrorPrefix) + std::to_string(reply.status) + "\n" +
                (reply.body.empty() ? reply.error : reply.body);
  return out;
}

TokenExchange::TokenExchange(AuthShop shop, AuthSettings settings, FormPoster& poster,
                             api::HttpClient& http, ActivityLog& log, const Clock& clock)
    : shop_(std::move(shop)),
      settings_(std::move(settings)),
      poster_(poster),
      http_(http),
      log_(log),
      clock_(clock) {
  log_.AddSecret(shop_.app_secret);
}

void TokenExchange::Start(const std::string& code, std::function<void(const TokenOutcome&)> done) {
  log_.AddSecret(code);
  log_.Progress(Stamped(clock_, Line(shop_, "正在获取令牌")));
  if (ExchangesThroughPddRelay(shop_.source)) {
    if (IsBlank(settings_.pdd_auth_relay_url)) {
      Finish({TokenOutcome::Kind::kRefused,
              {},
              {},
              std::string("deploy.ini 中没有设置 ") + deploy::kPddAuthRelayUrl},
             done);
      return;
    }
    const api::RequestEnv env{clock_, settings_.relay_key};
    const api::ParamList params = {std::string("type=") + kPddTokenCreateMethod, "code=" + code};
    const std::string answer = kit::Fetch(
        http_, log_, api::FormOf(api::Platform::kPdd),
        [&] {
          return api::BuildPddRequest(params, shop_.app_key, shop_.app_secret, "",
                                      settings_.pdd_auth_relay_url, env);
        },
        kit::OnFailure::kSilent);
    const platforms::PddRefreshAnswer tokens =
        platforms::ReadPddTokenAnswer(answer, kPddTokenCreateResponse);
    if (!tokens.error.empty()) {
      Finish({TokenOutcome::Kind::kRefused, {}, {}, tokens.error}, done);
    } else {
      Finish({TokenOutcome::Kind::kToken, tokens.access_token, tokens.refresh_token, {}}, done);
    }
    return;
  }
  std::optional<TokenRequest> request = TokenRequestFor(shop_, code, settings_);
  if (!request) {
    Finish({TokenOutcome::Kind::kNoRequest, {}, {}, {}}, done);
    return;
  }
  if (IsBlank(request->url)) {
    Finish({TokenOutcome::Kind::kRefused, {}, {}, "deploy.ini 中没有设置该平台的令牌地址"}, done);
    return;
  }
  poster_.Post(request->url, request->body,
               [this, done](FormReply reply) { Finish(ReadFormReply(reply), done); });
}

void TokenExchange::Finish(const TokenOutcome& outcome,
                           const std::function<void(const TokenOutcome&)>& done) {
  log_.AddSecret(outcome.access_token);
  log_.AddSecret(outcome.refresh_token);
  switch (outcome.kind) {
    case TokenOutcome::Kind::kToken:
      log_.Progress(Stamped(clock_, Line(shop_, "令牌已获取")));
      break;
    case TokenOutcome::Kind::kNoRequest:
      log_.Progress(Stamped(clock_, Line(shop_, "该平台没有令牌请求：" + shop_.source)));
      break;
    case TokenOutcome::Kind::kNothing:
      log_.Progress(Stamped(clock_, Line(shop_, "获取令牌没有回答")));
      break;
    default:
      log_.Progress(Stamped(clock_, Line(shop_, "获取令牌失败：" + outcome.message)));
      break;
  }
  if (done) done(outcome);
}

std::string AuthorizedShopStatement(int64_t shop_no, std::string_view access_token,
                                    std::string_view refresh_token, std::string_view storage_key) {
  const std::string refresh =
      IsBlank(refresh_token)
          ? std::string("''")
          : SqlLiteral(db::AppSecretCipher::Encipher(refresh_token, storage_key));
  return "UPDATE sTaoBao_Shop SET SessionKey =" +
         SqlLiteral(db::AppSecretCipher::Encipher(access_token, storage_key)) +
         ", taobao_user_id =CASE WHEN taobao_user_id =" + SqlLiteral(kExpiryNote) +
         " THEN '' ELSE taobao_user_id END, RefreshToken =" + refresh +
         " WHERE ShopNo =" + SqlLiteral(std::to_string(shop_no));
}

std::string StoreAuthorization(db::Database& db, const Result<std::string>& storage_key,
                               int64_t shop_no, const TokenOutcome& outcome) {
  if (outcome.kind != TokenOutcome::Kind::kToken || IsBlank(outcome.access_token)) {
    return "没有令牌可保存";
  }
  if (!storage_key) return storage_key.message();
  try {
    return db.ExecBatch(AuthorizedShopStatement(shop_no, outcome.access_token,
                                                outcome.refresh_token, *storage_key));
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace ob::shops
