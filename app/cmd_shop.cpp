// orderbridge shop list | add | token | delete | refresh-token | authorize: the shop registry
// from a server console. Secrets (AppSecret, SessionKey) come from OB_APP_SECRET /
// OB_SESSION_KEY or standard input, never from the command line; the list never shows them.
// authorize runs a platform's authorization without a browser on this machine: the seller
// opens the printed address anywhere and gives back the code (or the address it landed on).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/context_factory.h"
#include "download/waiter.h"
#include "platforms/pdd_token.h"
#include "shell/routine_table.h"
#include "shops/authorization.h"
#include "shops/shop_settings.h"
#if OB_HAVE_TRANSPORT
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "shops/qt_form_poster.h"
#include "transport/qt_http_client.h"
#endif

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge shop list|add|token|delete|refresh-token|authorize [--config DIR] [--db CONNSTR] "
    "...\n"
    "  list\n"
    "  add --no N --platform PLATFORM [--name NAME] [--app-key KEY [--callback-url URL]]\n"
    "      endpoints from deploy.ini; the vendor's AppKey and AppSecret unless --app-key is given\n"
    "      (then the AppSecret from OB_APP_SECRET or stdin); NAME defaults to the ERP shop's\n"
    "  add --no N --name NAME --source SOURCE --app-key KEY --session-url URL\n"
    "      [--api-url URL] [--callback-url URL]     AppSecret from OB_APP_SECRET or stdin\n"
    "  token --no N [--user-id ID]                  SessionKey from OB_SESSION_KEY or stdin\n"
    "  delete --no N\n"
    "  refresh-token --shop N|--all                 renews Pinduoduo access tokens\n"
    "  authorize --shop N                           prints the authorization address, reads the\n"
    "      code or the whole address the browser landed on from OB_AUTH_CODE or stdin, stores\n"
    "      the token\n"
    "PLATFORM: tmall, taobao, jd, suning, yhd, vipshop (or 天猫, 淘宝, 京东, 苏宁, 1号店, 唯品会)\n"
    "SOURCE: the platform text (淘宝, 天猫, 京东, ...) or taobao, tmall, jd, suning, pinduoduo,\n"
    "        vipshop, vipshop-mp, gome, webshop, yhd, 1688";

std::string SourceList() {
  std::string out;
  for (auto s : db::AllPlatformSources()) {
    if (!out.empty()) out += ", ";
    out += std::string(db::PlatformSourceText(s)) + " (" +
           std::string(db::PlatformSourceAsciiName(s)) + ")";
  }
  return out;
}

// --no as a whole number; prints why not.
std::optional<int64_t> ShopNoOption(const Args& args) {
  auto text = args.Get("no");
  if (!text) {
    PrintError("--no N is required (the shop's number in the ERP)");
    return std::nullopt;
  }
  auto no = db::ParseShopNo(*text);
  if (!no) PrintError("--no must be a whole number, not '" + *text + "'");
  return no;
}

struct Session {
  CommandEnv env;
  std::unique_ptr<db::TConnectionPools> pool;
  std::unique_ptr<db::PooledDatabase> database;
  std::unique_ptr<db::ShopRegistry> registry;
};

std::optional<Session> Connect(const Args& args) {
  auto env = OpenCommandEnv(args);
  if (!env) {
    PrintError(env.message());
    return std::nullopt;
  }
  Session s{std::move(env.value()), nullptr, nullptr, nullptr};
  s.pool = OneShotPool(s.env.connection);
  s.database = std::make_unique<db::PooledDatabase>(*s.pool);
  s.registry = std::make_unique<db::ShopRegistry>(*s.database, s.env.StorageKey());
  return s;
}

std::string CannotRead(const CommandEnv& env) { return ShopTableUnreadable(env.connection); }

int List(const Args& args) {
  if (!CheckOptions(args, {"config", "db"}, kUsage)) return kExitUsage;
  auto s = Connect(args);
  if (!s) return kExitFailed;
  std::optional<db::ResultSet> rows;
  try {
    rows = s->registry->OpenAllShops();
  } catch (const std::exception& e) {
    PrintError(std::string(e.what()));
  }
  if (!rows) {
    PrintError(CannotRead(s->env));
    return kExitFailed;
  }
  std::vector<size_t> order(rows->rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rows->Get(a, "ShopNo").AsInteger() < rows->Get(b, "ShopNo").AsInteger();
  });
  std::printf(
      "ShopNo\tShopName\tShopSource\tAppKey\tAppSecret\tSessionKey\tIsDownTrade\t"
      "SessionUrl\n");
  auto set = [&](size_t row, const char* column) {
    return IsBlank(rows->Get(row, column).AsText()) ? "not set" : "set";
  };
  for (size_t row : order) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", rows->Get(row, "ShopNo").AsText().c_str(),
                rows->Get(row, "ShopName").AsText().c_str(),
                rows->Get(row, "ShopSource").AsText().c_str(),
                rows->Get(row, "AppKey").AsText().c_str(), set(row, "AppSecret"),
                set(row, "SessionKey"), rows->Get(row, "IsDownTrade").AsText().c_str(),
                rows->Get(row, "SessionUrl").AsText().c_str());
  }
  std::printf("%zu shop(s)\n", order.size());
  return kExitOk;
}

// The registry answer for a shop number: exists, absent, or unreadable (printed).
std::optional<bool> Exists(Session& s, int64_t no) {
  Result<bool> exists = Result<bool>::Fail("");
  try {
    exists = s.registry->Exists(no);
  } catch (const std::exception& e) {
    exists = Result<bool>::Fail(e.what());
  }
  if (!exists) {
    PrintError(CannotRead(s.env));
    return std::nullopt;
  }
  return *exists;
}

// The storage key is needed before any secret is asked for.
bool HaveStorageKey(const Session& s) {
  auto key = s.env.StorageKey();
  if (key) return true;
  PrintError(key.message() +
             "\n(the key enciphers AppSecret and SessionKey in the database; put the same "
             "14-character key on every machine that uses this database)");
  return false;
}

// Warns when no download of this build serves the platform.
void WarnWhenNotServed(db::PlatformSource source) {
  bool served = false;
  for (const Routine& r : ProductRoutines().all())
    served = served || (r.built() && r.Serves(source));
  if (!served) {
    PrintError("warning: this version has no download for " +
               std::string(db::PlatformSourceText(source)) +
               " shops; the shop is stored, and every pass will say it skips it");
  }
}

// Writes the new shop and says how to go on; the exit code.
int WriteNewShop(Session& s, const db::NewShop& shop, const std::string& credentials) {
  std::string error;
  try {
    error = s.registry->Add(shop);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    PrintError("新增店铺失败！" + error);
    return kExitFailed;
  }
  std::printf(
      "新增店铺成功！ shop %lld (%s, %s%s); authorise it with orderbridge shop authorize --shop "
      "%lld\n",
      static_cast<long long>(shop.ShopNo), shop.ShopName.c_str(),
      std::string(db::PlatformSourceText(shop.ShopSource)).c_str(),
      credentials.empty() ? "" : (", " + credentials).c_str(), static_cast<long long>(shop.ShopNo));
  WarnWhenNotServed(shop.ShopSource);
  return kExitOk;
}

// A session that can read and store credentials; prints why not.
std::optional<Session> ConnectWithKey(const Args& args) {
  auto s = Connect(args);
  if (!s || !HaveStorageKey(*s)) return std::nullopt;
  return s;
}

int AddForPlatform(const Args& args);

int Add(const Args& args) {
  if (args.Has("platform")) return AddForPlatform(args);
  if (!CheckOptions(args,
                    {"config", "db", "no", "name", "source", "app-key", "session-url", "api-url",
                     "callback-url"},
                    kUsage)) {
    return kExitUsage;
  }
  auto no = ShopNoOption(args);
  if (!no) return kExitUsage;
  db::NewShop shop;
  shop.ShopNo = *no;
  for (const char* required : {"name", "source", "app-key", "session-url"}) {
    if (!args.Get(required)) {
      PrintError(std::string("--") + required + " is required\nusage: " + kUsage);
      return kExitUsage;
    }
  }
  auto source = db::PlatformSourceFromName(*args.Get("source"));
  if (!source) {
    PrintError("unknown --source '" + *args.Get("source") + "'; one of: " + SourceList());
    return kExitUsage;
  }
  shop.ShopSource = *source;
  shop.ShopName = *args.Get("name");
  shop.AppKey = *args.Get("app-key");
  shop.SessionUrl = *args.Get("session-url");
  shop.APIUrl = args.GetOr("api-url", "");
  shop.CallBackUrl = args.GetOr("callback-url", "");
  if (IsBlank(shop.AppKey)) {
    PrintError("AppKey不能为空！ (--app-key)");
    return kExitUsage;
  }

  auto s = Connect(args);
  if (!s || !HaveStorageKey(*s)) return kExitFailed;
  auto exists = Exists(*s, shop.ShopNo);
  if (!exists) return kExitFailed;
  if (*exists) {
    PrintError("a shop with ShopNo " + std::to_string(shop.ShopNo) +
               " is registered already (orderbridge shop delete --no " +
               std::to_string(shop.ShopNo) + " removes it)");
    return kExitFailed;
  }
  shop.AppSecret = ReadSecret("OB_APP_SECRET", "AppSecret");
  if (IsBlank(shop.AppSecret)) {
    PrintError("AppSecret不能为空！ (set OB_APP_SECRET or give it on standard input)");
    return kExitUsage;
  }
  return WriteNewShop(*s, shop, "");
}

// The ERP shop's name (cCtrSplr) for a RelCode; nullopt when the list has none.
std::optional<std::string> ErpShopName(Session& s, int64_t rel_code) {
  std::optional<db::ResultSet> rows;
  try {
    rows = s.database->OpenQuery(shops::kErpShopQuery);
  } catch (const std::exception&) {
  }
  for (size_t r = 0; rows && r < rows->rows.size(); ++r) {
    if (db::ParseShopNo(rows->Get(r, "RelCode").AsText()) == rel_code)
      return rows->Get(r, "Name").AsText();
  }
  return std::nullopt;
}

// A shop of the shop-settings window's platform table: the endpoints from deploy.ini, the
// vendor's credentials unless the shop's own AppKey is given.
int AddForPlatform(const Args& args) {
  if (!CheckOptions(args, {"config", "db", "no", "name", "platform", "app-key", "callback-url"},
                    kUsage)) {
    return kExitUsage;
  }
  auto no = ShopNoOption(args);
  if (!no) return kExitUsage;
  auto source = db::PlatformSourceFromName(*args.Get("platform"));
  if (!source || !shops::PlatformItemFor(*source)) {
    std::string names;
    for (const shops::PlatformItem& item : shops::PlatformItems()) {
      names += (names.empty() ? "" : ", ") + std::string(db::PlatformSourceAsciiName(item.source));
    }
    PrintError("unknown --platform '" + *args.Get("platform") + "'; one of: " + names +
               "\n(other platforms: --source with --session-url)");
    return kExitUsage;
  }
  shops::ShopChoice choice;
  choice.rel_code = *no;
  choice.source = *source;
  choice.vendor = !args.Get("app-key");
  choice.app_key = args.GetOr("app-key", "");
  auto s = ConnectWithKey(args);
  if (!s) return kExitFailed;
  choice.callback =
      args.GetOr("callback-url", s->env.deploy.GetOr(shops::keys::kVendorCallbackUrl, ""));
  const std::vector<std::string> missing =
      shops::MissingKeys(*source, choice.vendor, s->env.deploy);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    PrintError("deploy.ini (" + s->env.deploy.path() + ") lacks " + names);
    return kExitFailed;
  }
  if (auto name = args.Get("name")) {
    choice.shop_name = *name;
  } else if (auto erp = ErpShopName(*s, *no)) {
    choice.shop_name = *erp;
  } else {
    PrintError("--name is required: the ERP's shop list (cCtrSplr) has no shop " +
               std::to_string(*no));
    return kExitUsage;
  }
  auto exists = Exists(*s, *no);
  if (!exists) return kExitFailed;
  if (*exists) {
    PrintError("a shop with ShopNo " + std::to_string(*no) +
               " is registered already (orderbridge shop delete --no " + std::to_string(*no) +
               " removes it)");
    return kExitFailed;
  }
  const shops::PlatformEndpoints endpoints = shops::EndpointsFor(*source, s->env.deploy);
  if (!choice.vendor) choice.app_secret = ReadSecret("OB_APP_SECRET", "AppSecret");
  choice = shops::WithVendorCredentials(choice, endpoints);
  if (std::string invalid = shops::ValidateCredentials(choice); !invalid.empty()) {
    PrintError(invalid);
    return kExitUsage;
  }
  return WriteNewShop(*s, shops::NewShopFor(choice, endpoints),
                      choice.vendor ? "vendor AppKey" : "own AppKey");
}

int Token(const Args& args) {
  if (!CheckOptions(args, {"config", "db", "no", "user-id"}, kUsage)) return kExitUsage;
  auto no = ShopNoOption(args);
  if (!no) return kExitUsage;
  auto s = Connect(args);
  if (!s || !HaveStorageKey(*s)) return kExitFailed;
  auto exists = Exists(*s, *no);
  if (!exists) return kExitFailed;
  if (!*exists) {
    PrintError("no shop with ShopNo " + std::to_string(*no) + " (orderbridge shop list)");
    return kExitFailed;
  }
  const std::string token = ReadSecret("OB_SESSION_KEY", "SessionKey");
  if (IsBlank(token)) {
    PrintError("the SessionKey is blank; set OB_SESSION_KEY or give it on standard input");
    return kExitUsage;
  }
  std::string error;
  try {
    error = s->registry->SaveToken(*no, token, args.Get("user-id"));
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    PrintError("授权失败！" + error);
    return kExitFailed;
  }
  std::printf("授权成功！ shop %lld\n", static_cast<long long>(*no));
  return kExitOk;
}

int Delete(const Args& args) {
  if (!CheckOptions(args, {"config", "db", "no"}, kUsage)) return kExitUsage;
  auto no = ShopNoOption(args);
  if (!no) return kExitUsage;
  auto s = Connect(args);
  if (!s) return kExitFailed;
  auto exists = Exists(*s, *no);
  if (!exists) return kExitFailed;
  if (!*exists) {
    PrintError("no shop with ShopNo " + std::to_string(*no) + " (orderbridge shop list)");
    return kExitFailed;
  }
  std::string error;
  try {
    error = s->registry->Delete(*no);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    PrintError("deleting shop " + std::to_string(*no) + " failed: " + error);
    return kExitFailed;
  }
  std::printf("deleted shop %lld\n", static_cast<long long>(*no));
  return kExitOk;
}

// --shop N as a whole number; prints why not.
std::optional<int64_t> ShopNumber(const std::string& text) {
  auto no = db::ParseShopNo(text);
  if (!no) PrintError("--shop must be a whole number, not '" + text + "'");
  return no;
}

#if OB_HAVE_TRANSPORT
// The event loop the Qt transport waits in, unless the program runs one already.
std::unique_ptr<QCoreApplication> EnsureQtCore() {
  static int argc = 1;
  static char name[] = "orderbridge";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return nullptr;
  return std::make_unique<QCoreApplication>(argc, argv);
}
#endif

// Renews the Pinduoduo tokens of one shop or of every Pinduoduo shop with a refresh token.
// Exit 0 when every shop asked for was renewed, 1 when one failed or none could be tried.
int RefreshToken(const Args& args) {
  if (!CheckOptions(args, {"config", "db", "shop", "all"}, kUsage)) return kExitUsage;
  const bool all = args.Has("all");
  auto shop_text = args.Get("shop");
  if (all == static_cast<bool>(shop_text)) {
    PrintError("give --shop N or --all\nusage: " + std::string(kUsage));
    return kExitUsage;
  }
  std::optional<int64_t> shop_no;
  if (shop_text) {
    shop_no = ShopNumber(*shop_text);
    if (!shop_no) return kExitUsage;
  }
#if !OB_HAVE_TRANSPORT
  PrintError("this build has no HTTP transport (it was built without the Qt parts)");
  return kExitFailed;
#else
  auto s = Connect(args);
  if (!s || !HaveStorageKey(*s)) return kExitFailed;
  if (shop_no) {
    auto exists = Exists(*s, *shop_no);
    if (!exists) return kExitFailed;
    if (!*exists) {
      PrintError("no shop with ShopNo " + std::to_string(*shop_no) + " (orderbridge shop list)");
      return kExitFailed;
    }
  }
  auto relay_key = s->env.deploy.Require(deploy::kRelayKey);
  if (!relay_key) {
    PrintError(relay_key.message());
    return kExitFailed;
  }
  auto auth_relay = s->env.deploy.Require(deploy::kPddAuthRelayUrl);
  if (!auth_relay) {
    PrintError(auth_relay.message() + "\n(the Pinduoduo authorization relay renews the tokens)");
    return kExitFailed;
  }
  SystemClock clock;
  if (Status st = EnsureDirectory(s->env.paths.log_dir); !st)
    PrintError("warning: " + st.message());
  FileActivityLog log(s->env.paths.log_dir, clock);
  SleepWaiter waiter(
      ReadDownloadOptions(s->env.settings, db::IsEmbedded(s->env.connection)).wait_scale);
  const std::unique_ptr<QCoreApplication> qt = EnsureQtCore();
  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = s->env.deploy.GetOr(transport::kExtraCaFileKey, "");
  transport::QtHttpClient http(http_options);
  auto ctx =
      MakeDownloadContext(ContextParts{*s->database, http, log, waiter, clock, s->env.settings,
                                       *relay_key, db::IsEmbedded(s->env.connection)});
  const platforms::PddRefreshRun run =
      platforms::RefreshPddTokens(*ctx, *s->registry, *auth_relay, shop_no);
  std::printf("%d renewed, %d failed, %d skipped\n", run.renewed, run.failed, run.skipped);
  if (run.failed > 0 || run.renewed == 0) return kExitFailed;
  return kExitOk;
#endif
}

// The platform's authorization for one shop, with the seller's browser anywhere: the address
// goes to standard output, the code (or the address the browser landed on) comes from standard
// input, and the token is stored enciphered on the shop noted here, whatever else changes.
int Authorize(const Args& args) {
  if (!CheckOptions(args, {"config", "db", "shop"}, kUsage)) return kExitUsage;
  auto shop_text = args.Get("shop");
  if (!shop_text) {
    PrintError("--shop N is required\nusage: " + std::string(kUsage));
    return kExitUsage;
  }
  auto shop_no = ShopNumber(*shop_text);
  if (!shop_no) return kExitUsage;
#if !OB_HAVE_TRANSPORT
  PrintError("this build has no HTTP transport (it was built without the Qt parts)");
  return kExitFailed;
#else
  auto s = ConnectWithKey(args);
  if (!s) return kExitFailed;
  std::optional<db::ResultSet> rows;
  try {
    rows = s->registry->OpenAllShops();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  if (!rows) {
    PrintError(CannotRead(s->env));
    return kExitFailed;
  }
  std::optional<shops::AuthShop> shop;
  for (size_t r = 0; r < rows->rows.size() && !shop; ++r) {
    if (db::ParseShopNo(rows->Get(r, "ShopNo").AsText()) != shop_no) continue;
    auto record = s->registry->Load(*rows, r);
    if (!record) {
      PrintError(record.message());
      return kExitFailed;
    }
    shop = shops::AuthShopOf(*record);
  }
  if (!shop) {
    PrintError("no shop with ShopNo " + std::to_string(*shop_no) + " (orderbridge shop list)");
    return kExitFailed;
  }
  const shops::AuthSettings settings = shops::ReadAuthSettings(s->env.deploy);
  const std::string url = shops::AuthorizationUrl(*shop, settings);
  if (url.empty()) {
    PrintError("no authorization address for shop " + std::to_string(*shop_no) + " (" +
               shop->source +
               "): either the platform has no authorization flow here (store a token with "
               "orderbridge shop token --no " +
               std::to_string(*shop_no) + ") or its endpoint is not set (" +
               shops::keys::kTaobaoAuthorizeUrl +
               " in deploy.ini for Taobao and Tmall, the shop's APIUrl for the others)");
    return kExitFailed;
  }
  std::printf("店铺 %lld（%s，%s）：请在浏览器中打开以下地址并授权：\n%s\n",
              static_cast<long long>(*shop_no), shop->shop_name.c_str(), shop->source.c_str(),
              url.c_str());
  std::fflush(stdout);
  const std::string typed = ReadSecret("OB_AUTH_CODE", "输入授权码（或授权后浏览器的地址）");
  const shops::CapturedCode code = shops::CodeFromInput(typed, shop->source, settings);
  if (code.code.empty()) {
    PrintError(code.reason.empty() ? std::string("no authorization code given") : code.reason);
    return kExitUsage;
  }

  SystemClock clock;
  if (Status st = EnsureDirectory(s->env.paths.log_dir); !st)
    PrintError("warning: " + st.message());
  FileActivityLog log(s->env.paths.log_dir, clock, /*echo_stdout=*/false);
  for (const char* key : {deploy::kStorageKey, deploy::kRelayKey}) {
    if (auto v = s->env.deploy.Get(key)) log.AddSecret(*v);
  }
  const std::unique_ptr<QCoreApplication> qt = EnsureQtCore();
  const std::string extra_ca = s->env.deploy.GetOr(transport::kExtraCaFileKey, "");
  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = extra_ca;
  transport::QtHttpClient http(http_options);
  shops::QtFormPoster poster(extra_ca);
  shops::TokenExchange exchange(*shop, settings, poster, http, log, clock);
  std::optional<shops::TokenOutcome> outcome;
  QEventLoop loop;
  exchange.Start(code.code, [&](const shops::TokenOutcome& o) {
    outcome = o;
    loop.quit();
  });
  if (!outcome) loop.exec();
  switch (outcome->kind) {
    case shops::TokenOutcome::Kind::kToken:
      break;
    case shops::TokenOutcome::Kind::kNoRequest:
      PrintError("no token request for " + shop->source + " shops");
      return kExitFailed;
    case shops::TokenOutcome::Kind::kNothing:
      PrintError("the token endpoint gave an empty answer");
      return kExitFailed;
    default:
      PrintError(outcome->message);
      return kExitFailed;
  }
  const std::string error =
      shops::StoreAuthorization(*s->database, s->env.StorageKey(), *shop_no, *outcome);
  if (!error.empty()) {
    PrintError("授权失败！" + error);
    return kExitFailed;
  }
  std::printf("授权成功！ shop %lld%s\n", static_cast<long long>(*shop_no),
              outcome->refresh_token.empty() ? "" : " (with a refresh token)");
  return kExitOk;
#endif
}

int RunShop(const std::vector<std::string>& words) {
  if (PrintHelpIfAsked(words, kUsage)) return kExitOk;
  if (words.empty()) {
    PrintError(std::string("usage: ") + kUsage);
    return kExitUsage;
  }
  Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()));
  if (words[0] == "list") return List(args);
  if (words[0] == "add") return Add(args);
  if (words[0] == "token") return Token(args);
  if (words[0] == "delete") return Delete(args);
  if (words[0] == "authorize") return Authorize(args);
  if (words[0] == "refresh-token") {
    return RefreshToken(
        Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()), {"all"}));
  }
  PrintError("unknown shop command '" + words[0] + "'\nusage: " + kUsage);
  return kExitUsage;
}

}  // namespace

OB_REGISTER_COMMAND("shop",
                    "list | add | token | delete | refresh-token | authorize: the registered shops",
                    RunShop);

}  // namespace ob::app
