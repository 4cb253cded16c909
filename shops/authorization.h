// Authorising a shop: the platform's authorization address, taking the code from where the
// platform sends it, the token request of each platform (the Pinduoduo one through the
// authorization relay) and the statement that stores the tokens on the shop the flow started
// for. Plain C++: the window, the command line and the tests drive it alike.
//
// No access token, refresh token, AppSecret or code reaches a log line: the exchange adds
// each to the log's secrets before anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/database.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"

namespace ob::shops {

// deploy.ini keys of the authorization flow.
namespace keys {
// The vendor's page the platforms send the code to.
inline constexpr const char* kOAuthRedirectUrl = "OAuthRedirectUrl";
inline constexpr const char* kTaobaoAuthorizeUrl = "TaobaoAuthorizeUrl";
inline constexpr const char* kTaobaoTokenUrl = "TaobaoTokenUrl";
inline constexpr const char* kJdTokenUrl = "JdTokenUrl";
inline constexpr const char* kSuningTokenUrl = "SuningTokenUrl";
// Where Suning shows the code of an out-of-band authorization.
inline constexpr const char* kSuningOobResultUrl = "SuningOobResultUrl";
inline constexpr const char* kVipTokenUrl = "VipTokenUrl";
inline constexpr const char* kAlibaba1688GatewayUrl = "Alibaba1688GatewayUrl";
// The service-market pages of the vendor's application.
inline constexpr const char* kTaobaoMarketUrl = "TaobaoMarketUrl";
inline constexpr const char* kJdMarketUrl = "JdMarketUrl";
inline constexpr const char* kPddMarketUrl = "PddMarketUrl";
inline constexpr const char* kSuningMarketUrl = "SuningMarketUrl";
inline constexpr const char* kVipConsoleUrl = "VipConsoleUrl";
}  // namespace keys

inline constexpr const char* kOutOfBand = "urn:ietf:wg:oauth:2.0:oob";
// What ExpiryMark leaves in taobao_user_id.
inline constexpr const char* kExpiryNote = "是否过期？请重新授权！";
inline constexpr const char* kTokenErrorPrefix = "获取令牌错误:";
inline constexpr const char* kPddTokenCreateMethod = "pdd.pop.auth.token.create";
inline constexpr const char* kPddTokenCreateResponse = "pop_auth_token_create_response";

struct AuthSettings {
  std::string redirect_url;
  std::string taobao_authorize_url;
  std::string taobao_token_url;
  std::string jd_token_url;
  std::string suning_token_url;
  std::string suning_oob_result_url;
  std::string vip_token_url;
  std::string alibaba_1688_gateway_url;
  std::string pdd_auth_relay_url;
  std::string relay_key;
};
AuthSettings ReadAuthSettings(const DeploySettings& deploy);

// The shop as the flow noted it when it started: the row's ShopNo and credentials. Whatever
// happens to the shop list meanwhile, the token is stored for this ShopNo.
struct AuthShop {
  int64_t shop_no = 0;
  std::string shop_name;
  std::string source;  // the ShopSource text
  std::string app_key;
  std::string app_secret;  // deciphered
  std::string api_url;
  std::string session_url;
};
// From a loaded ShopRecord; nullopt when its ShopNo is not a number.
std::optional<AuthShop> AuthShopOf(const db::ShopRecord& record);

// The address the seller opens to grant access; empty for platforms without a flow here and
// when the platform's endpoint is not configured.
std::string AuthorizationUrl(const AuthShop& shop, const AuthSettings& settings);
// The state the authorization address sends (Taobao, JD); empty when none is sent.
std::string SentState(std::string_view source);
// Whether the code window opens the default browser (Taobao, Tmall, JD, Pinduoduo) rather
// than a page inside the window.
bool OpensInDefaultBrowser(std::string_view source);
// Whether a page shown inside the window is watched for the code.
bool WatchesNavigation(std::string_view source);

// A code taken from an address, or why it was not taken.
struct CapturedCode {
  std::string code;    // empty when none was taken
  std::string reason;  // why not, for the user; empty when a code was taken or none was there
};
// Only a navigation to the page the platform sends codes to (the redirect page; for Suning
// its out-of-band result page) gives a code, and where a state was sent only with that state
// back. Any other page or link is ignored.
CapturedCode CodeFromNavigation(std::string_view url, std::string_view source,
                                const AuthSettings& settings);
// What the user pasted or typed: a whole address goes through CodeFromNavigation, anything
// else is the code itself (trimmed).
CapturedCode CodeFromInput(std::string_view text, std::string_view source,
                           const AuthSettings& settings);

// A token request sent as a form POST; nullopt for Pinduoduo (the relay) and for platforms
// without a token request.
struct TokenRequest {
  std::string url;
  std::string body;
};
std::optional<TokenRequest> TokenRequestFor(const AuthShop& shop, std::string_view code,
                                            const AuthSettings& settings);
bool ExchangesThroughPddRelay(std::string_view source);

struct TokenOutcome {
  enum class Kind {
    kToken,      // access_token (and maybe refresh_token) held
    kRefused,    // the platform answered without a token: `message` is its answer (warning)
    kHttpError,  // "获取令牌错误:" + status + CR + body (error)
    kNothing,    // a blank answer: nothing to say
    kNoRequest,  // the platform has no token request here
  };
  Kind kind = Kind::kNothing;
  std::string access_token;
  std::string refresh_token;
  std::string message;
};
// A token endpoint's JSON answer: access_token or accessToken, refresh_token or refreshToken.
TokenOutcome ReadTokenAnswer(std::string_view body);

// A form POST with its HTTP status (0 when no answer came) and body.
struct FormReply {
  int status = 0;
  std::string body;
  std::string error;  // the transport's reason when no answer came
};
class FormPoster {
 public:
  virtual ~FormPoster() = default;
  // Sends the body with the form content type; `done` runs once, on the caller's thread,
  // when the answer is in (it may run before Post returns).
  virtual void Post(const std::string& url, const std::string& body,
                    std::function<void(FormReply)> done) = 0;
};
TokenOutcome ReadFormReply(const FormReply& reply);

// The token exchange of one shop. The form requests run asynchronously through the poster;
// the Pinduoduo request goes through the relay with FetchUrl and is answered at once.
class TokenExchange {
 public:
  TokenExchange(AuthShop shop, AuthSettings settings, FormPoster& poster, api::HttpClient& http,
                ActivityLog& log, const Clock& clock);
  void Start(const std::string& code, std::function<void(const TokenOutcome&)> done);
  const AuthShop& shop() const { return shop_; }

 private:
  void Finish(const TokenOutcome& outcome, const std::function<void(const TokenOutcome&)>& done);

  AuthShop shop_;
  AuthSettings settings_;
  FormPoster& poster_;
  api::HttpClient& http_;
  ActivityLog& log_;
  const Clock& clock_;
};

// One statement for the shop the flow started for: both tokens enciphered (a missing refresh
// token stored blank, so no refresh is tried with one of an earlier grant) and the row's own
// taobao_user_id kept, blank when it holds the expiry note.
std::string AuthorizedShopStatement(int64_t shop_no, std::string_view access_token,
                                    std::string_view refresh_token, std::string_view storage_key);
// Empty text when stored, otherwise why not.
std::string StoreAuthorization(db::Database& db, const Result<std::string>& storage_key,
                               int64_t shop_no, const TokenOutcome& outcome);

}  // namespace ob::shops
