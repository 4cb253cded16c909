// The demo set-up of the run command: with orderbridge-sim running on loopback, registers one
// shop of the simulator per listed platform in the embedded database and writes a demo
// deploy.ini (the simulator's relay key, a generated storage key, the simulator's risk and
// echo addresses), so a first start shows orders arriving within a minute.
//
//   orderbridge demo check [--config DIR]              exit 0: the demo may run (no shop, or
//                                                       only the demo's own); 1: a shop is set up
//   orderbridge demo setup --sim-url URL [--platforms LIST|all] [--config DIR]
//       LIST: the simulator's platform codes (tmall,jd,pdd,...); all: every platform with a
//       built routine; default tmall
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "app/cli.h"
#include "app/command_env.h"
#include "core/crypto.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/schema.h"
#include "db/shop_registry.h"
#include "shell/routine_table.h"

#ifdef OB_HAVE_TRANSPORT
#include <QCoreApplication>

#include "transport/qt_http_client.h"
#endif

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge demo check [--config DIR]\n"
    "       orderbridge demo setup --sim-url URL [--platforms LIST|all] [--config DIR]\n"
    "  LIST: simulator platform codes separated by commas (tmall,taobao,jd,pdd,suning,vip,\n"
    "  vipmp,gome,webshop); all: every platform with a built routine; default tmall";
// deploy.ini: the ShopNo of the demo's shops (joined by ","), so a later start knows them.
constexpr const char* kDemoShopKey = "DemoShopNo";

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    std::string piece =
        Trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) out.push_back(ToLowerAscii(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Whether some routine of the table serves the platform and is built.
bool HasBuiltRoutine(std::optional<db::PlatformSource> source) {
  for (const Routine& r : ProductRoutines().all()) {
    if (r.built() && r.Serves(source)) return true;
  }
  return false;
}

struct Demo {
  CommandEnv env;
  std::unique_ptr<db::TConnectionPools> pool;
  std::unique_ptr<db::PooledDatabase> db;
};

// The embedded database of the configuration directory, with its schema.
std::optional<Demo> OpenDemo(const Args& args) {
  auto env = OpenEnv(args);
  if (!env) {
    PrintError(env.message());
    return std::nullopt;
  }
  if (!env->connection_problem.empty() && !IsBlank(env->stored_connection)) {
    PrintError(env->connection_problem);
    return std::nullopt;
  }
  const std::string connection = db::EmbeddedConnectionString(env->paths.database_file);
  if (!IsBlank(env->stored_connection) && env->connection != connection) {
    PrintError("the demo only runs on the embedded database; this installation uses another");
    return std::nullopt;
  }
  try {
    if (Status s = PrepareEmbeddedFile(connection); !s) throw std::runtime_error(s.message());
    auto conn = db::OpenConnection(connection);
    db::ApplyEmbeddedSchema(*conn);
    conn->Close();
  } catch (const std::exception& e) {
    PrintError(e.what());
    return std::nullopt;
  }
  Demo d{std::move(env.value()), OneShotPool(connection), nullptr};
  d.db = std::make_unique<db::PooledDatabase>(*d.pool);
  return d;
}

// True when no shop is set up, or only the demo's own.
std::optional<bool> OnlyDemoShops(Demo& d) {
  std::optional<db::ResultSet> rows;
  try {
    rows = d.db->OpenQuery(db::kAllShopsQuery);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return std::nullopt;
  }
  if (!rows) {
    PrintError("the shop table cannot be read");
    return std::nullopt;
  }
  const std::vector<std::string> demo_nos = SplitList(d.env.deploy.GetOr(kDemoShopKey, ""));
  for (size_t i = 0; i < rows->rows.size(); ++i) {
    const std::string no = Trim(rows->Get(i, "ShopNo").AsText());
    if (std::find(demo_nos.begin(), demo_nos.end(), no) == demo_nos.end()) return false;
  }
  return true;
}

int Check(const Args& args) {
  if (!CheckOptions(args, {"config"}, kUsage)) return kExitUsage;
  auto d = OpenDemo(args);
  if (!d) return kExitFailed;
  auto only_demo = OnlyDemoShops(*d);
  if (!only_demo) return kExitFailed;
  return *only_demo ? kExitOk : kExitFailed;
}

#ifdef OB_HAVE_TRANSPORT
std::optional<api::Json> GetSimJson(api::HttpClient& http, const std::string& url) {
  auto parsed = api::ParseJson(http.FetchUrl(url));
  if (!parsed || !parsed->is_object()) {
    PrintError("no answer from the simulator at " + url);
    return std::nullopt;
  }
  return parsed;
}

std::string Text(const api::Json& o, const char* member) {
  return o.contains(member) ? api::ReadJsonText(o, member) : std::string();
}

int Setup(const Args& args) {
  if (!CheckOptions(args, {"config", "sim-url", "platforms"}, kUsage)) return kExitUsage;
  auto base = args.Get("sim-url");
  if (!base || IsBlank(*base)) {
    PrintError("--sim-url is required\nusage: " + std::string(kUsage));
    return kExitUsage;
  }
  std::string sim = Trim(*base);
  while (!sim.empty() && sim.back() == '/') sim.pop_back();

  auto d = OpenDemo(args);
  if (!d) return kExitFailed;
  auto only_demo = OnlyDemoShops(*d);
  if (!only_demo) return kExitFailed;
  if (!*only_demo) {
    std::printf("a shop is set up already: no demo shop is registered\n");
    return kExitFailed;
  }

  static int argc = 1;
  static char name[] = "orderbridge";
  static char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);
  transport::QtHttpClient http;
  auto settings = GetSimJson(http, sim + "/_sim/settings");
  auto shops_answer = GetSimJson(http, sim + "/_sim/shops");
  if (!settings || !shops_answer) return kExitFailed;
  const std::string wanted = args.GetOr("platforms", "tmall");
  const bool all = EqualsIgnoreCase(Trim(wanted), "all");
  const std::vector<std::string> listed = SplitList(wanted);
  if (!all && listed.empty()) {
    PrintError("--platforms needs a list such as tmall,jd or the word all\nusage: " +
               std::string(kUsage));
    return kExitUsage;
  }
  // One shop per platform, the simulator's first of each.
  std::vector<const api::Json*> chosen;
  std::vector<std::string> taken;
  static const api::Json kNoShops = api::Json::array();
  const api::Json& list = shops_answer->contains("shops") && (*shops_answer)["shops"].is_array()
                              ? (*shops_answer)["shops"]
                              : kNoShops;
  for (const api::Json& s : list) {
    if (!s.is_object()) continue;
    const std::string platform = ToLowerAscii(Text(s, "platform"));
    if (std::find(taken.begin(), taken.end(), platform) != taken.end()) continue;
    const bool asked = all ? HasBuiltRoutine(db::ParsePlatformSource(Text(s, "source")))
                           : std::find(listed.begin(), listed.end(), platform) != listed.end();
    if (!asked) continue;
    taken.push_back(platform);
    chosen.push_back(&s);
  }
  for (const std::string& p : listed) {
    if (all || std::find(taken.begin(), taken.end(), p) != taken.end()) continue;
    PrintError("the simulator has no " + p + " shop (start it with --platforms " + p + ")");
    return kExitFailed;
  }
  if (chosen.empty()) {
    PrintError("the simulator has no shop of a platform whose routines are built");
    return kExitFailed;
  }

  // deploy.ini: a storage key is made once and kept, since it enciphers what is stored.
  DeploySettings& deploy = d->env.deploy;
  if (!deploy.Get(deploy::kStorageKey)) deploy.Set(deploy::kStorageKey, RandomKey(14));
  deploy.Set(deploy::kRelayKey, Text(*settings, "relay_key"));
  deploy.Set(deploy::kVendorTaobaoAppKey, Text(*settings, "vendor_taobao_app_key"));
  deploy.Set(deploy::kRiskAppKey, Text(*settings, "risk_app_key"));
  deploy.Set(deploy::kRiskSecret, Text(*settings, "risk_secret"));
  deploy.Set(deploy::kRiskAccountUrl, Text(*settings, "risk_account_url"));
  deploy.Set(deploy::kRiskEventUrl, Text(*settings, "risk_event_url"));
  deploy.Set(deploy::kAddressEchoUrl, Text(*settings, "address_echo_url"));
  deploy.Set(deploy::kPddAuthRelayUrl, Text(*settings, "pdd_auth_relay_url"));
  if (auto jd = Text(*settings, "jd_server_url"); !jd.empty()) {
    deploy.Set(deploy::kJdGatewayUrl, jd);
  }
  // The shops of an earlier demo go, so the demo's shops are exactly the ones asked for now.
  const std::vector<std::string> earlier = SplitList(deploy.GetOr(kDemoShopKey, ""));
  std::string demo_nos;
  for (const api::Json* shop : chosen) {
    const std::string no = Text(*shop, "shop_no");
    if (!db::ParseShopNo(no)) {
      PrintError("the simulator's shop " + Text(*shop, "name") + " has no usable number");
      return kExitFailed;
    }
    demo_nos += (demo_nos.empty() ? "" : ",") + Trim(no);
  }
  deploy.Set(kDemoShopKey, demo_nos);
  if (Status s = deploy.Save(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }

  // The shops: registered afresh each time, since the simulator's address changes per start.
  db::ShopRegistry registry(*d->db, deploy.Require(deploy::kStorageKey));
  for (const std::string& no : earlier) {
    if (auto n = db::ParseShopNo(no)) {
      if (std::string error = registry.Delete(*n); !error.empty()) {
        PrintError("the earlier demo shop " + no + " cannot be removed: " + error);
        return kExitFailed;
      }
    }
  }
  for (const api::Json* s : chosen) {
    const auto source = db::ParsePlatformSource(Text(*s, "source"));
    if (!source) {
      PrintError("the simulator's shop " + Text(*s, "name") + " names no known platform");
      return kExitFailed;
    }
    db::NewShop shop;
    shop.ShopNo = *db::ParseShopNo(Text(*s, "shop_no"));
    shop.ShopName = Text(*s, "name");
    shop.AppKey = Text(*s, "app_key");
    shop.AppSecret = Text(*s, "app_secret");
    shop.SessionUrl = Text(*s, "session_url");
    shop.ShopSource = *source;
    std::string error = registry.Delete(shop.ShopNo);
    if (error.empty()) error = registry.Add(shop);
    if (error.empty() && !IsBlank(Text(*s, "session_key"))) {
      error = registry.SaveToken(shop.ShopNo, Text(*s, "session_key"), Text(*s, "user_id"));
    }
    if (!error.empty()) {
      PrintError("the demo shop " + shop.ShopName + " cannot be registered: " + error);
      return kExitFailed;
    }
    std::printf("demo shop %lld (%s, %s) registered against %s%s\n",
                static_cast<long long>(shop.ShopNo), shop.ShopName.c_str(),
                std::string(db::PlatformSourceText(*source)).c_str(), sim.c_str(),
                HasBuiltRoutine(source) ? "" : " (its routines are not built yet)");
  }

  // Quiet hours would hide the demo at night; the demo's own installation does without.
  d->env.settings.SetBool(kSectionBrindle, "NoDownTrade", false);
  // A blank connection would make the tray window ask for one at start; the demo names the
  // embedded file it just filled, so the newcomer sees orders without a dialog.
  if (IsBlank(d->env.settings.ConnectionString()) && db::IsEmbedded(d->env.connection)) {
    d->env.settings.SetConnectionString(d->env.connection);
  }
  if (Status s = d->env.settings.Save(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  std::printf("deploy.ini written (%s)\n", deploy.path().c_str());
  return kExitOk;
}
#else
int Setup(const Args&) {
  PrintError("this build has no HTTP transport; the demo needs it");
  return kExitFailed;
}
#endif

int RunDemo(const std::vector<std::string>& words) {
  if (PrintHelpIfAsked(words, kUsage)) return kExitOk;
  if (words.empty()) {
    PrintError(std::string("usage: ") + kUsage);
    return kExitUsage;
  }
  Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()));
  if (words[0] == "check") return Check(args);
  if (words[0] == "setup") return Setup(args);
  PrintError("unknown demo command '" + words[0] + "'\nusage: " + kUsage);
  return kExitUsage;
}

}  // namespace

OB_REGISTER_COMMAND("demo", "check | setup: the simulator demo of the run command", RunDemo);

}  // namespace ob::app
