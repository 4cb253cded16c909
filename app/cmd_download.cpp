// orderbridge download ROUTINE --shop N|--all [--from T] [--to T] [--status S]: one run of a
// routine of the routine table for one shop or every shop it serves, with the activity log on
// standard output (and in the daily log file); --list shows the routines. Exit 0 when
// everything asked for arrived and was stored, 4 when the download ran but an exchange or a
// page batch failed, 1 with a message when it could not run, 2 for a wrong command line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "app/download_session.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/time.h"
#include "db/connection_string.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/context_factory.h"
#include "download/download_context.h"
#include "download/routines.h"
#include "download/waiter.h"
#include "risk/machine_id.h"
#include "risk/risk_report.h"
#include "risk/risk_request.h"
#include "shell/routine_table.h"
#if OB_HAVE_TRANSPORT
#include <QCoreApplication>

#include "transport/qt_http_client.h"
#endif

namespace ob::app {
namespace {

// Turns the command words into one run of one routine. Download answers help and --list itself;
// otherwise it looks the routine up and hands the remaining words to RunRoutineCommand. That
// function settles every command-line question first, then opens the configuration and the
// database, checks a single chosen shop, and only after that builds the logs, waiter, HTTP client
// and risk service that go into the download context. These are locals of that one function,
// declared so that what is used by a later object is destroyed after it. The totals of the run
// decide the exit code.
constexpr const char* kUsage =
    "orderbridge download ROUTINE --shop N|--all [--from \"yyyy-MM-dd HH:mm:ss\"]\n"
    "       [--to \"yyyy-MM-dd HH:mm:ss\"] [--status S] [--dry-run] [--config DIR] [--db CONNSTR]\n"
    "       orderbridge download --list\n"
    "  ROUTINE: a command name of --list (taobao-trades, ...); default window: now minus\n"
    "  IncHour minutes to now; default status: the routine's own (taobao-trades:\n"
    "  WAIT_SELLER_SEND_GOODS); --dry-run (taobao-refunds): log the shipment-cancel notices\n"
    "  it would send without sending them";

// The platforms' own status forms: TRADE_FINISHED, STATUS_10, orderLineStatus=10, and JD's
// list of two joined by a comma.
bool IsStatusWord(const std::string& s) {
  // An empty word or one above 200 characters is refused. orderLineStatus=10 passes; "A B" and
  // "A&B" fail, because a space and an ampersand are outside the set.
  if (s.empty() || s.size() > 200) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          c == '_' || c == '=' || c == ',')) {
      return false;
    }
  }
  return true;
}

// An absent option and an unreadable one both give nullopt, and only the unreadable one prints a
// message. Callers therefore ask args.Get first to tell the two apart.
std::optional<ChinaTime> TimeOption(const Args& args, const char* name) {
  auto text = args.Get(name);
  if (!text) return std::nullopt;
  auto t = ParseDateTime(*text);
  if (!t)
    PrintError(std::string("--") + name + " must read \"yyyy-MM-dd HH:mm:ss\", not '" + *text +
               "'");
  return t;
}

std::string PlatformList(const Routine& routine) {
  std::string out;
  for (auto p : routine.platforms) {
    // The comma goes in before each name but the first, so a routine with one platform shows no
    // comma.
    if (!out.empty()) out += ",";
    out += db::PlatformSourceText(p);
  }
  return out;
}

int ListRoutines() {
  // Routines that are not built are listed too, marked in the third column, so that a script can
  // see the difference before it tries to run one.
  for (const Routine& r : ProductRoutines().all()) {
    // Tab-separated so scripts can cut it; the platform names are wider than they count.
    std::printf("%s\t%s\t%s\n", r.command().c_str(), PlatformList(r).c_str(),
                r.built() ? "built" : "not built");
  }
  return kExitOk;
}

int RunRoutineCommand(const Routine& routine, const std::vector<std::string>& words) {
  // These two options stand without a value, so the parser has to be told of them; the others take
  // the word that follows.
  const Args args = Args::Parse(words, {"all", "dry-run"});
  if (!CheckOptions(args, {"config", "db", "shop", "all", "from", "to", "status", "dry-run"},
                    kUsage)) {
    return kExitUsage;
  }
  const bool all = args.Has("all");
  auto shop_text = args.Get("shop");
  if (!all && !shop_text) {
    PrintError(
        "--shop N is required (the shop's number in the ERP), or --all for every shop "
        "the routine serves\nusage: " +
        std::string(kUsage));
    return kExitUsage;
  }
  if (all && shop_text) {
    PrintError("give either --shop N or --all, not both\nusage: " + std::string(kUsage));
    return kExitUsage;
  }
  std::optional<int64_t> shop_no;
  // The number is parsed before anything is opened, so a mistyped shop ends as a usage error and
  // not as an unknown shop.
  if (shop_text) {
    shop_no = db::ParseShopNo(*shop_text);
    if (!shop_no) {
      PrintError("--shop must be a whole number, not '" + *shop_text + "'");
      return kExitUsage;
    }
  }
  // This ends with 1 and not 2: the command line was understood, but there is nothing to run.
  if (!routine.built()) {
    PrintError(routine.command() + " (" + routine.name +
               ") is not built in this version; orderbridge download --list shows what is");
    return kExitFailed;
  }
  // The routine's default fills in when --status is absent. The checks below ask args.Get again,
  // so they judge only a word the user typed and never the default.
  const std::string status = args.GetOr("status", routine.default_status);
  if (args.Get("status") && !routine.takes_status) {
    PrintError(routine.command() + " takes no --status");
    return kExitUsage;
  }
  if (args.Has("dry-run") && !routine.takes_dry_run) {
    PrintError(routine.command() + " takes no --dry-run (it sends nothing a dry run holds back)");
    return kExitUsage;
  }
  if (routine.takes_status && args.Get("status") && !IsStatusWord(status)) {
    PrintError("--status must be a platform status word such as WAIT_SELLER_SEND_GOODS, not '" +
               status + "'");
    return kExitUsage;
  }
  // The times are parsed here to refuse a bad one before any file or connection is opened. The
  // window further down parses them again and dereferences the results without a test, which
  // relies on this check.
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
  // A throw leaves shops empty: the exception's text is printed here, and the block below adds the
  // general message and ends the command.
  try {
    shops = registry.OpenAllShops();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  if (!shops) {
    PrintError(ShopTableUnreadable(env->connection));
    return kExitFailed;
  }
  // These checks run for a single shop only and go from existence to platform, authorisation and
  // loading, so the user gets the precise reason. With --all the run itself counts the shops it
  // leaves out.
  if (shop_no) {
    std::optional<size_t> row;
    for (size_t i = 0; i < shops->rows.size(); ++i) {
      // Numbers are compared and not their text. A row whose ShopNo does not parse gives nullopt,
      // which never equals the number asked for.
      if (db::ParseShopNo(shops->Get(i, "ShopNo").AsText()) == *shop_no) row = i;
    }
    if (!row) {
      PrintError("there is no shop " + std::to_string(*shop_no) +
                 " (orderbridge shop list shows the shops)");
      return kExitFailed;
    }
    const std::string source_text = shops->Get(*row, "ShopSource").AsText();
    if (!routine.Serves(db::ParsePlatformSource(source_text))) {
      PrintError("shop " + std::to_string(*shop_no) + " is a " + source_text + " shop; " +
                 routine.command() + " serves " + PlatformList(routine) + " shops");
      return kExitFailed;
    }
    if (!db::IsAuthorised(*shops, *row)) {
      PrintError("shop " + std::to_string(*shop_no) +
                 " is not authorised (it has no SessionKey; orderbridge shop token --no " +
                 std::to_string(*shop_no) + " stores one)");
      return kExitFailed;
    }
    // The loaded shop is dropped at once. Loading it here brings out the message for a row that
    // cannot be used; the run below gets the registry and the rows, not this object.
    if (auto shop = registry.Load(*shops, *row); !shop) {
      PrintError(shop.message());
      return kExitFailed;
    }
  }

  const bool embedded = db::IsEmbedded(env->connection);
  const DownloadOptions options = ReadDownloadOptions(env->settings, embedded);

  SystemClock clock;
  // The clock is read once, so both default ends of the window come from the same instant.
  const ChinaTime now = clock.ChinaNow();
  const ChinaTime to = args.Get("to") ? *TimeOption(args, "to") : now;
  // Despite its name inc_hour counts minutes. With 90, the default start is 90 * 60 = 5400 seconds
  // before now: at 12:00 the window opens at 10:30. The cast widens the value before the
  // multiplication.
  const ChinaTime from = args.Get("from")
                             ? *TimeOption(args, "from")
                             : AddSeconds(now, -static_cast<int64_t>(options.inc_hour) * 60);

  // A log directory that cannot be made is only a warning; the download goes on.
  if (Status s = EnsureDirectory(env->paths.log_dir); !s) PrintError("warning: " + s.message());
  FileActivityLog file_log(env->paths.log_dir, clock);
  ConsoleActivityLog log(file_log);
  SleepWaiter waiter(options.wait_scale);

  // Qt keeps using argc and argv for as long as the application object lives, so they are declared
  // before qt and destroyed after it. An application object that already exists is reused, since
  // Qt allows only one.
  int argc = 1;
  char name[] = "orderbridge";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> qt;
  if (QCoreApplication::instance() == nullptr) qt = std::make_unique<QCoreApplication>(argc, argv);
  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = env->deploy.GetOr(transport::kExtraCaFileKey, "");
  transport::QtHttpClient http(http_options);

  std::vector<std::string> missing;
  risk::RiskConfig risk_config = risk::RiskConfigFromDeploy(env->deploy, &missing);
  // The names of absent keys are collected in any case but reported only when order reports are
  // on. Even then the run continues.
  if (options.is_hc_log && !missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    PrintError("warning: order reports are on (IsHCLog) but deploy.ini lacks " + names);
  }
  // The switch is a function holding a copy of the setting. Pauses go through the same waiter as
  // the download's, captured by reference, so waiter must outlive this object.
  risk::RiskService risk(
      risk_config, [on = options.is_hc_log] { return on; }, risk::MachineId(),
      risk::MakeReportSessionId(), http, database, log, clock,
      [&waiter](std::chrono::milliseconds ms) { waiter.Wait(ms); });
  auto ctx = MakeDownloadContext(ContextParts{database, http, log, waiter, clock, env->settings,
                                              *relay_key, embedded, nullptr, &risk, &env->deploy});
  // This option is read from the database and not from the settings, and has to be in place before
  // the run starts.
  ctx->options.store_encrypted = ReadStoreEncrypted(database);

  RoutineRequest request{kit::Window{from, to}, status};
  request.dry_run = args.Has("dry-run");
  // With --all shop_no is empty, which leaves the choice of shops to the routine's platforms.
  const ShopsRun run = RunRoutineForShops(*ctx, registry, *shops, routine, request, shop_no);
  // With --all, shops left out are only counted. A single shop that was not downloaded is a
  // failure of the command, and exit 1 comes before the totals are looked at.
  if (all) {
    std::printf("%d shop(s) downloaded, %d left out\n", run.worked, run.skipped);
  } else if (run.worked == 0) {
    PrintError("shop " + std::to_string(*shop_no) + " was not downloaded (see the log above)");
    return kExitFailed;
  }
  // 0 only when everything asked for arrived and was stored.
  if (run.total.AnyFailure()) {
    std::printf(
        "incomplete: %d exchange(s) brought nothing usable, %d page batch(es) failed; "
        "run the download again for this period\n",
        run.total.failed_exchanges, run.total.failed_batches);
    return kExitIncomplete;
  }
  std::printf("complete: %d new, %d already staged, %d request(s)\n", run.total.staged_new,
              run.total.refreshed, run.total.requests);
  return kExitOk;
#endif
}

int Download(const std::vector<std::string>& words) {
  // Both cases print the usage, but a bare command is an error, on stderr with exit 2, while a
  // request for help goes to stdout with exit 0.
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fprintf(words.empty() ? stderr : stdout, "usage: %s\n", kUsage);
    return words.empty() ? kExitUsage : kExitOk;
  }
  if (words[0] == "--list") return ListRoutines();
  if (const Routine* routine = ProductRoutines().FindCommand(words[0])) {
    // The routine's own name is cut off here, so only its options reach the parser.
    return RunRoutineCommand(*routine, std::vector<std::string>(words.begin() + 1, words.end()));
  }
  PrintError("unknown download '" + words[0] +
             "' (orderbridge download --list shows them)\nusage: " + kUsage);
  return kExitUsage;
}

}  // namespace

OB_REGISTER_COMMAND("download", "run a download routine now for one shop or all (--list)",
                    Download);

}  // namespace ob::app
