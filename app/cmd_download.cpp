// orderbridge download taobao-trades --shop N [--from T] [--to T] [--status S]: one run of the
// Taobao/Tmall incremental order download for one shop, with the activity log on standard
// output (and in the daily log file). Exit 0 when the download ran, whatever the platform
// answered; 1 with a message when it could not run.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/time.h"
#include "db/connection_string.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "download/waiter.h"
#include "risk/machine_id.h"
#include "risk/risk_report.h"
#include "risk/risk_request.h"
#include "taobao/trades_download.h"
#if OB_HAVE_TRANSPORT
#include <QCoreApplication>

#include "transport/qt_http_client.h"
#endif

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge download taobao-trades --shop N [--from \"yyyy-MM-dd HH:mm:ss\"]\n"
    "       [--to \"yyyy-MM-dd HH:mm:ss\"] [--status S] [--config DIR] [--db CONNSTR]\n"
    "  default window: now minus IncHour minutes to now; default status "
    "WAIT_SELLER_SEND_GOODS";

// Platform status words are upper-case letters and underscores.
bool IsStatusWord(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

#if OB_HAVE_TRANSPORT
// The daily log file keeps the panes; the operator at the console also wants the status
// label ("当前S条/共T条"), which the file leaves out.
class ConsoleActivityLog final : public ActivityLog {
 public:
  explicit ConsoleActivityLog(FileActivityLog& file) : file_(file) {}
  size_t ProgressLineCount() const override { return file_.ProgressLineCount(); }
  void ClearProgress() override { file_.ClearProgress(); }

 protected:
  void Emit(Pane pane, const std::string& text) override {
    switch (pane) {
      case Pane::kProgress:
        file_.Progress(text);
        break;
      case Pane::kError:
        file_.Error(text);
        break;
      case Pane::kStatus:
        std::fprintf(stdout, "[status] %s\n", text.c_str());
        std::fflush(stdout);
        break;
    }
  }

 private:
  FileActivityLog& file_;
};
#endif

std::optional<ChinaTime> TimeOption(const Args& args, const char* name) {
  auto text = args.Get(name);
  if (!text) return std::nullopt;
  auto t = ParseDateTime(*text);
  if (!t)
    PrintError(std::string("--") + name + " must read \"yyyy-MM-dd HH:mm:ss\", not '" + *text +
               "'");
  return t;
}

int TaobaoTrades(const std::vector<std::string>& words) {
  const Args args = Args::Parse(words);
  if (!CheckOptions(args, {"config", "db", "shop", "from", "to", "status"}, kUsage)) {
    return kExitUsage;
  }
  auto shop_text = args.Get("shop");
  if (!shop_text) {
    PrintError("--shop N is required (the shop's number in the ERP)\nusage: " +
               std::string(kUsage));
    return kExitUsage;
  }
  auto shop_no = db::ParseShopNo(*shop_text);
  if (!shop_no) {
    PrintError("--shop must be a whole number, not '" + *shop_text + "'");
    return kExitUsage;
  }
  const std::string status = args.GetOr("status", taobao::kDefaultTradeStatus);
  if (!IsStatusWord(status)) {
    PrintError("--status must be a platform status word such as WAIT_SELLER_SEND_GOODS, not '" +
               status + "'");
    return kExitUsage;
  }
  if ((args.Get("from") && !TimeOption(args, "from")) ||
      (args.Get("to") && !TimeOption(args, "to"))) {
    return kExitUsage;
  }

#if !OB_HAVE_TRANSPORT
  PrintError("this build has no HTTP transport (it was built without the Qt parts)");
  return kExitFailed;
#else
  auto env = OpenCommandEnv(args);
  if (!env) {
    PrintError(env.message());
    return kExitFailed;
  }
  auto relay_key = env->deploy.Require(deploy::kRelayKey);
  if (!relay_key) {
    PrintError(relay_key.message() +
               "\n(the relay key is agreed with the relay operator; requests cannot be sent "
               "without it)");
    return kExitFailed;
  }

  auto pool = OneShotPool(env->connection);
  db::PooledDatabase database(*pool);
  db::ShopRegistry registry(database, env->StorageKey());
  std::optional<db::ResultSet> shops;
  try {
    shops = registry.OpenAllShops();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  if (!shops) {
    PrintError("the shop table of " + db::MaskPassword(env->connection) +
               " cannot be read (is the database reachable, and was orderbridge db init run?)");
    return kExitFailed;
  }
  std::optional<size_t> row;
  for (size_t i = 0; i < shops->rows.size(); ++i) {
    if (db::ParseShopNo(shops->Get(i, "ShopNo").AsText()) == *shop_no) row = i;
  }
  if (!row) {
    PrintError("there is no shop " + std::to_string(*shop_no) +
               " (orderbridge shop list shows the shops)");
    return kExitFailed;
  }
  auto source = db::ParsePlatformSource(shops->Get(*row, "ShopSource").AsText());
  if (source != db::PlatformSource::kTaobao && source != db::PlatformSource::kTmall) {
    PrintError("shop " + std::to_string(*shop_no) + " is a " +
               shops->Get(*row, "ShopSource").AsText() + " shop, not a Taobao or Tmall one");
    return kExitFailed;
  }
  if (!db::IsAuthorised(*shops, *row)) {
    PrintError("shop " + std::to_string(*shop_no) +
               " is not authorised (it has no SessionKey; orderbridge shop token --no " +
               std::to_string(*shop_no) + " stores one)");
    return kExitFailed;
  }
  auto shop = registry.Load(*shops, *row);
  if (!shop) {
    PrintError(shop.message());
    return kExitFailed;
  }

  const bool embedded = db::IsEmbedded(env->connection);
  DownloadOptions options = ReadDownloadOptions(env->settings, embedded);
  options.store_encrypted = ReadStoreEncrypted(database);

  SystemClock clock;
  const ChinaTime now = clock.ChinaNow();
  const ChinaTime to = args.Get("to") ? *TimeOption(args, "to") : now;
  const ChinaTime from = args.Get("from")
                             ? *TimeOption(args, "from")
                             : AddSeconds(now, -static_cast<int64_t>(options.inc_hour) * 60);

  if (Status s = EnsureDirectory(env->paths.log_dir); !s) PrintError("warning: " + s.message());
  FileActivityLog file_log(env->paths.log_dir, clock);
  ConsoleActivityLog log(file_log);
  SleepWaiter waiter(options.wait_scale);

  int argc = 1;
  char name[] = "orderbridge";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> qt;
  if (QCoreApplication::instance() == nullptr) qt = std::make_unique<QCoreApplication>(argc, argv);
  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = env->deploy.GetOr(transport::kExtraCaFileKey, "");
  transport::QtHttpClient http(http_options);

  DownloadContext ctx(database, http, log, waiter, clock, *relay_key);
  ctx.ApplyOptions(options);
  ctx.SetShop(*shop);

  std::vector<std::string> missing;
  risk::RiskConfig risk_config = risk::RiskConfigFromDeploy(env->deploy, &missing);
  if (options.is_hc_log && !missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    PrintError("warning: order reports are on (IsHCLog) but deploy.ini lacks " + names);
  }
  risk::RiskService risk(risk_config, options.is_hc_log, risk::MachineId(),
                         risk::MakeReportSessionId(), http, database, log, clock,
                         [&waiter](std::chrono::milliseconds ms) { waiter.Wait(ms); });
  ctx.risk = &risk;

  taobao::DownloadTaobaoTrades(ctx, status, from, to);
  return kExitOk;
#endif
}

int Download(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fprintf(words.empty() ? stderr : stdout, "usage: %s\n", kUsage);
    return words.empty() ? kExitUsage : kExitOk;
  }
  if (words[0] == "taobao-trades") {
    return TaobaoTrades(std::vector<std::string>(words.begin() + 1, words.end()));
  }
  PrintError("unknown download '" + words[0] + "'\nusage: " + kUsage);
  return kExitUsage;
}

}  // namespace

OB_REGISTER_COMMAND("download", "download orders of one shop now (taobao-trades)", Download);

}  // namespace ob::app
