// orderbridge db init | check: create the embedded schema, or list what a configured
// database lacks or has too narrow.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "db/connection.h"
#include "db/schema.h"

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge db init|check [--config DIR] [--db CONNSTR]\n"
    "  init   creates the tables of the embedded database (sqlite:PATH; default: orderbridge.db\n"
    "         in the configuration directory); for SQL Server run db/schema_sqlserver.sql\n"
    "  check  lists the tables and columns the configured database lacks and the text columns\n"
    "         too narrow for what orderbridge writes, with the ALTER TABLE statements that\n"
    "         would widen them; changes nothing (exit 1 when any)";

std::unique_ptr<db::Connection> Open(const CommandEnv& env) {
  try {
    return db::OpenConnection(env.connection);
  } catch (const std::exception& e) {
    PrintError("cannot open the database " + db::MaskPassword(env.connection) + ": " + e.what());
    return nullptr;
  }
}

int Init(const CommandEnv& env) {
  if (!db::IsEmbedded(env.connection)) {
    PrintError("db init creates the embedded database only; the configured database is " +
               db::MaskPassword(env.connection) +
               ". Set up SQL Server with the script db/schema_sqlserver.sql, then run "
               "orderbridge db check");
    return kExitFailed;
  }
  if (Status s = PrepareEmbeddedFile(env.connection); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  auto conn = Open(env);
  if (!conn) return kExitFailed;
  try {
    db::ApplyEmbeddedSchema(*conn);
  } catch (const std::exception& e) {
    PrintError(std::string("creating the tables failed: ") + e.what());
    return kExitFailed;
  }
  conn->Close();
  std::printf("embedded database ready: %s\n", db::MaskPassword(env.connection).c_str());
  return kExitOk;
}

int Check(const CommandEnv& env) {
  auto conn = Open(env);
  if (!conn) return kExitFailed;
  std::vector<std::string> missing;
  std::vector<db::NarrowColumn> narrow;
  try {
    missing = db::CheckSchema(*conn);
    narrow = db::CheckColumnWidths(*conn);
  } catch (const std::exception& e) {
    PrintError(std::string("the database catalogue cannot be read: ") + e.what());
    return kExitFailed;
  }
  conn->Close();
  const std::string name = db::MaskPassword(env.connection);
  if (missing.empty() && narrow.empty()) {
    std::printf("%s has every table and column orderbridge uses\n", name.c_str());
    return kExitOk;
  }
  if (!missing.empty()) {
    std::printf("%s lacks %zu table(s) or column(s):\n", name.c_str(), missing.size());
    for (const auto& gap : missing) std::printf("  missing %s\n", gap.c_str());
    if (db::IsEmbedded(env.connection)) std::printf("run orderbridge db init to create them\n");
  }
  if (!narrow.empty()) {
    std::printf(
        "%s has %zu column(s) too narrow for the values orderbridge writes; nothing was "
        "changed, these statements would widen them:\n",
        name.c_str(), narrow.size());
    for (const auto& n : narrow) {
      std::printf("  %s.%s holds %d, needs %d:\n    %s\n", n.table.c_str(), n.column.c_str(),
                  n.length, n.needed, n.alter.c_str());
    }
  }
  return kExitFailed;
}

int RunDb(const std::vector<std::string>& words) {
  if (PrintHelpIfAsked(words, kUsage)) return kExitOk;
  if (words.empty() || (words[0] != "init" && words[0] != "check")) {
    PrintError(std::string("usage: ") + kUsage);
    return kExitUsage;
  }
  Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()));
  if (!CheckOptions(args, {"config", "db"}, kUsage)) return kExitUsage;
  auto env = OpenCommandEnv(args);
  if (!env) {
    PrintError(env.message());
    return kExitFailed;
  }
  return words[0] == "init" ? Init(*env) : Check(*env);
}

}  // namespace

OB_REGISTER_COMMAND("db", "init | check: create the embedded tables, or list what a database lacks",
                    RunDb);

}  // namespace ob::app
