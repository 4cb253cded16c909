// The service ("orderbridge", "orderbridge --headless", "orderbridge run"): creates or opens
// the settings and the database, logs its start and runs until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "core/time.h"
#include "db/connection.h"
#include "db/schema.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"

namespace ob::app {
namespace {

constexpr const char* kUsage = "orderbridge [run] [--headless] [--config DIR] [--db CONNSTR]";

// The stop signals are blocked in every thread (before any is started) and taken by
// sigwait, so no handler runs in signal context and no thread is interrupted mid-call.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Settings: created with every default when missing, so the file can be edited afterwards.
Status PrepareSettings(SettingsFile& settings, ActivityLog& log, const Clock& clock) {
  if (settings.exists_on_disk()) return Status::Ok();
  Settings defaults = settings.Read();
  settings.WriteServer(defaults.server);
  settings.WriteBrindle(defaults.brindle);
  settings.WriteTcpServer(defaults.tcp_server);
  if (Status s = settings.Save(); !s) return s;
  log.Progress(Stamped(clock, "created the settings file " + settings.path()));
  return Status::Ok();
}

// Opens the database (creating the embedded schema), hands it to the pool and opens the
// shop list. False after logging "连接数据库失败！" and the reason.
bool ConnectDatabase(CommandEnv& env, db::TConnectionPools& pool, ActivityLog& log,
                     const Clock& clock) {
  auto fail = [&](const std::string& why) {
    log.Error(StampedIso(clock, "连接数据库失败！" + why));
    return false;
  };
  if (db::IsEmbedded(env.connection)) {
    if (Status s = PrepareEmbeddedFile(env.connection); !s) return fail(s.message());
    try {
      auto conn = db::OpenConnection(env.connection);
      db::ApplyEmbeddedSchema(*conn);
      conn->Close();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  pool.SetConnectionString(env.connection);
  db::PooledDatabase database(pool);
  db::ShopRegistry registry(database, env.StorageKey());
  std::optional<db::ResultSet> shops;
  try {
    shops = registry.OpenShops();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!shops) return fail("the shop list cannot be opened");
  size_t authorised = 0;
  for (size_t i = 0; i < shops->rows.size(); ++i) authorised += db::IsAuthorised(*shops, i);
  log.Progress(Stamped(clock, std::to_string(shops->rows.size()) +
                                  " shop(s) take part in "
                                  "downloads, " +
                                  std::to_string(authorised) + " authorised"));

  // A stored string that worked is written back in its stored form (OLE DB translated,
  // password enciphered); a --db override is for this run only, and a blank setting stays
  // blank so the embedded default follows the configuration directory.
  if (!env.connection_from_option && !IsBlank(env.stored_connection)) {
    auto stored = db::StoredConnectionString(env.stored_connection, env.StorageKey());
    if (!stored) {
      log.Error(
          StampedIso(clock, "the connection string is not written back: " + stored.message()));
    } else if (*stored != env.stored_connection) {
      env.settings.SetConnectionString(*stored);
      if (Status s = env.settings.Save(); !s) log.Error(StampedIso(clock, s.message()));
    }
  }
  log.Progress(Stamped(clock, db::MaskPassword(env.connection)));
  return true;
}

// Defence in depth: whatever a later message quotes, these values never reach the log.
void KeepSecretsOutOfTheLog(const CommandEnv& env, ActivityLog& log) {
  for (const char* key : {deploy::kStorageKey, deploy::kRelayKey, deploy::kRiskSecret}) {
    if (auto v = env.deploy.Get(key)) log.AddSecret(*v);
  }
  for (const auto& item : db::SplitConnectionString(env.connection)) {
    const std::string k = ToLowerAscii(item.key);
    if (k == "pwd" || Contains(k, "password")) log.AddSecret(item.value);
  }
}

int RunService(const std::vector<std::string>& words) {
  Args args = Args::Parse(words, {"headless"});
  if (!CheckOptions(args, {"config", "db", "headless"}, kUsage)) return kExitUsage;

  const sigset_t stop = StopSignals();
  if (int rc = pthread_sigmask(SIG_BLOCK, &stop, nullptr); rc != 0) {
    PrintError(std::string("cannot block the stop signals: ") + std::strerror(rc));
    return kExitFailed;
  }

  const std::string config_dir = ResolveConfigDir(args.Get("config"));
  if (Status s = EnsureDirectory(config_dir); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  auto env = OpenEnv(args);
  SystemClock clock;
  FileActivityLog log(PathsIn(config_dir).log_dir, clock);
  if (env) KeepSecretsOutOfTheLog(*env, log);
  log.Status("启动时间：" + FormatDateTime(clock.ChinaNow()));
  log.Progress(Stamped(clock, "orderbridge started, configuration " + config_dir));

  // The pool lives as long as the service; its clean-up thread starts here, with the stop
  // signals already blocked.
  auto pool = std::make_unique<db::TConnectionPools>();
  if (!env) {
    log.Error(StampedIso(clock, env.message()));
  } else {
    if (!env->deploy.warning().empty()) log.Error(StampedIso(clock, env->deploy.warning()));
    if (auto key = env->StorageKey(); !key) log.Error(StampedIso(clock, key.message()));
    if (Status s = PrepareSettings(env.value().settings, log, clock); !s) {
      log.Error(StampedIso(clock, s.message()));
    }
    if (!env->connection_problem.empty()) {
      log.Error(StampedIso(clock, env->connection_problem));
      log.Error(StampedIso(clock, "数据库没连接，将不能操作！"));
    } else {
      ConnectDatabase(env.value(), *pool, log, clock);
    }
  }

  int signal_number = 0;
  while (sigwait(&stop, &signal_number) != 0) {
  }
  log.Progress(Stamped(clock, std::string("orderbridge stopping (") +
                                  (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") + ")"));
  pool.reset();
  log.Progress(Stamped(clock, "orderbridge stopped"));
  return kExitOk;
}

}  // namespace

OB_REGISTER_COMMAND("run", "the service: runs until SIGTERM or SIGINT (the default command)",
                    RunService);

}  // namespace ob::app
