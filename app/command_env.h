// What every command starts from: the configuration directory (--config), the settings
// file, the deployment settings and the database connection (--db overrides the setting
// for one command). Header-only so that each cmd_*.cpp stays self-contained.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/cli.h"
#include "core/crypto.h"
#include "core/result.h"
#include "core/settings.h"
#include "core/text.h"
#include "db/connection_string.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/shop_registry.h"
#include "db/statement_trace.h"

namespace ob::app {

// Exit codes of the one-shot commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;      // the command ran and failed, or found something
inline constexpr int kExitUsage = 2;       // the command line was wrong
inline constexpr int kExitIncomplete = 4;  // it ran, but something it asked for did not arrive

inline void PrintError(const std::string& text) {
  std::fprintf(stderr, "orderbridge: %s\n", text.c_str());
}

// Option names that would carry a secret. Secrets are never taken from the command line:
// every user of the machine can read it in the process list.
inline bool IsSecretOption(const std::string& name) {
  const std::string n = ToLowerAscii(name);
  for (const char* word : {"secret", "session-key", "sessionkey", "token", "password", "pwd"}) {
    if (Contains(n, word)) return true;
  }
  return false;
}

// "CMD --help" (the program passes any --help or -h after a command on as the first word):
// the command's usage on standard output. True when it was asked for.
inline bool PrintHelpIfAsked(const std::vector<std::string>& words, const char* usage) {
  if (words.empty() || (words[0] != "--help" && words[0] != "-h")) return false;
  std::printf("usage: %s\n", usage);
  return true;
}

// Refuses secret options, unknown options and stray words; prints why.
inline bool CheckOptions(const Args& args, std::initializer_list<const char*> allowed,
                         const char* usage) {
  auto known = [&](const std::string& name) {
    for (const char* a : allowed) {
      if (name == a) return true;
    }
    return false;
  };
  std::vector<std::string> names;
  for (const auto& [name, value] : args.options) names.push_back(name);
  for (const auto& name : args.switches) names.push_back(name);
  for (const auto& name : names) {
    if (IsSecretOption(name)) {
      PrintError("--" + name +
                 " refused: secrets are not taken from the command line, where other users can "
                 "read them; set OB_APP_SECRET / OB_SESSION_KEY or give the value on standard "
                 "input");
      return false;
    }
    if (!known(name)) {
      PrintError("unknown option --" + name + "\nusage: " + usage);
      return false;
    }
  }
  if (auto db = args.Get("db"); db && db::HasPlainPassword(*db)) {
    PrintError(
        "--db refused: it holds a plain password, which other users can read in the "
        "process list; leave the password out and set OB_DB_PASSWORD, or give it "
        "enciphered (PWD=enc:...) as the settings file stores it");
    return false;
  }
  if (!args.positional.empty()) {
    PrintError("unexpected '" + args.positional.front() + "'\nusage: " + usage);
    return false;
  }
  return true;
}

struct CommandEnv {
  std::string config_dir;
  ConfigPaths paths;
  SettingsFile settings{""};
  DeploySettings deploy;
  // The connection as stored (setting or --db) and as the backends open it.
  std::string stored_connection;
  bool connection_from_option = false;
  std::string connection;          // never printed without MaskPassword
  std::string connection_problem;  // why there is no usable connection (connection empty)

  Result<std::string> StorageKey() const { return deploy.Require(deploy::kStorageKey); }
};

// Reads the settings and deploy.ini of the configuration directory and resolves the
// connection (a connection that cannot be used is described in connection_problem). Fails
// only when a file exists but cannot be read.
// `--shop N` or `--all`, exactly one of them, as the commands over shops take it: the shop
// (nullopt for --all), or what is wrong with the choice.
struct ShopOrAll {
  std::optional<int64_t> shop_no;
  std::string error;  // empty when the choice is good
};
inline ShopOrAll ReadShopOrAll(const Args& args) {
  const auto text = args.Get("shop");
  if (args.Has("all") == text.has_value()) return {std::nullopt, "give either --shop N or --all"};
  if (!text) return {};
  const auto no = db::ParseShopNo(*text);
  if (!no) return {std::nullopt, "--shop must be a whole number, not '" + *text + "'"};
  return {no, ""};
}

inline Result<CommandEnv> OpenEnv(const Args& args) {
  CommandEnv env;
  env.config_dir = ResolveConfigDir(args.Get("config"));
  env.paths = PathsIn(env.config_dir);
  env.settings = SettingsFile(env.paths.settings_file);
  if (Status s = env.settings.Load(); !s) return Result<CommandEnv>::Fail(s.message());
  db::ApplyStatementTraceSetting(env.settings, env.paths.log_dir);
  env.deploy = DeploySettings(env.paths.deploy_file);
  if (Status s = env.deploy.Load(); !s) return Result<CommandEnv>::Fail(s.message());

  if (auto db = args.Get("db")) {
    env.stored_connection = *db;
    if (const char* pwd = std::getenv("OB_DB_PASSWORD"); pwd != nullptr && *pwd != '\0') {
      env.stored_connection = db::WithPassword(*db, pwd);
    }
    env.connection_from_option = true;
  } else {
    env.stored_connection = env.settings.ConnectionString();
  }
  auto openable = db::OpenableConnectionString(env.stored_connection, env.paths.database_file,
                                               env.StorageKey());
  if (openable) {
    env.connection = *openable;
  } else {
    env.connection_problem = "the database connection cannot be used: " + openable.message();
  }
  return Result<CommandEnv>::Ok(std::move(env));
}

// OpenEnv for the one-shot commands: prints the deploy.ini warning, and fails without a
// usable connection.
inline Result<CommandEnv> OpenCommandEnv(const Args& args) {
  auto env = OpenEnv(args);
  if (!env) return env;
  if (!env->deploy.warning().empty()) PrintError("warning: " + env->deploy.warning());
  if (!env->connection_problem.empty()) return Result<CommandEnv>::Fail(env->connection_problem);
  return env;
}

// The embedded database lives in the configuration directory, which may not exist yet.
inline Status PrepareEmbeddedFile(const std::string& connection) {
  if (!db::IsEmbedded(connection)) return Status::Ok();
  std::string path = connection.substr(db::kSqlitePrefix.size());
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return Status::Ok();
  return EnsureDirectory(path.substr(0, slash));
}

// A secret from the environment variable, else from standard input (one line; without
// echo when it is a terminal). Blank means "not given".
inline std::string ReadSecret(const char* env_name, const char* prompt) {
  if (const char* v = std::getenv(env_name); v != nullptr && !IsBlank(v)) return Trim(v);
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s: ", prompt);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  return Trim(line);
}

// A key for deploy.ini from the cryptographic source; letters and digits that cannot be
// mistaken for each other when read aloud or copied by hand.
inline std::string RandomKey(size_t length) {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  std::string key;
  for (size_t i = 0; i < length; ++i) key += kChars[RandomBelow(sizeof kChars - 1)];
  return key;
}

// Why the shop table of a connection could not be read, with what to check: `db init` only
// makes sense for the embedded file.
inline std::string ShopTableUnreadable(const std::string& connection) {
  return "the shop table of " + db::MaskPassword(connection) + " cannot be read " +
         (db::IsEmbedded(connection)
              ? std::string("(was orderbridge db init run?)")
              : std::string("(is the server reachable, and may this login read sTaoBao_Shop? "
                            "orderbridge db check shows what it lacks)"));
}

// A pool without the clean-up thread: one-shot commands end long before it would run.
inline std::unique_ptr<db::TConnectionPools> OneShotPool(const std::string& connection) {
  db::PoolOptions options;
  options.start_cleanup_thread = false;
  auto pool = std::make_unique<db::TConnectionPools>(options);
  pool->SetConnectionString(connection);
  return pool;
}

}  // namespace ob::app
