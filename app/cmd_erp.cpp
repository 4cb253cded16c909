// orderbridge erp generate: the manual ERP order generation ("手动生成订单"). Exit 0 when the
// batch committed, 1 when it failed or could not run, 3 when the ErpGeneration setting is off.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "db/connection_string.h"
#include "download/download_context.h"
#include "download/erp_generation.h"

namespace ob::app {
namespace {

// Runs a single ERP generation on the configured database and reports it as text and an exit code.
// Erp picks the subcommand, and Generate works in a fixed order: options, configuration, the
// setting that allows generation, then the pool and the call itself.
constexpr const char* kUsage = "orderbridge erp generate [--config DIR] [--db CONNSTR]";
// Kept apart from the general failure code so that a script can tell a switched-off setting from a
// batch that failed.
constexpr int kExitGenerationOff = 3;

int Generate(const std::vector<std::string>& words) {
  const Args args = Args::Parse(words);
  if (!CheckOptions(args, {"config", "db"}, kUsage)) return kExitUsage;
  auto env = OpenCommandEnv(args);
  if (!env) {
    PrintError(env.message());
    return kExitFailed;
  }
  // The kind of database is passed in because the setting's default depends on it. The test stands
  // before the pool is made, so a refusal runs no procedure.
  if (!ErpGenerationEnabled(env->settings, db::IsEmbedded(env->connection))) {
    PrintError("ERP generation is off (setting ErpGeneration in section Brindle of " +
               env->settings.path() +
               "; it is off by default on the embedded database, which has no ERP procedures); "
               "nothing was run");
    return kExitGenerationOff;
  }
  auto pool = OneShotPool(env->connection);
  db::PooledDatabase database(*pool);
  const ManualGenerationResult result = RunManualErpGenerationWithReason(database);
  if (result.ok) {
    std::printf("%s\n", kManualGenerationOk);
    return kExitOk;
  }
  // The fixed result line goes to standard output, as on success; the database's reason follows
  // separately through PrintError.
  std::printf("%s\n", kManualGenerationFailed);
  PrintError(Trim(result.error));
  return kExitFailed;
}

int Erp(const std::vector<std::string>& words) {
  if (!words.empty() && words[0] == "generate") {
    return Generate(std::vector<std::string>(words.begin() + 1, words.end()));
  }
  if (!words.empty() && (words[0] == "--help" || words[0] == "-h")) {
    std::printf("usage: %s\n", kUsage);
    return kExitOk;
  }
  // A bare command and an unknown word both end here with exit 2.
  PrintError(
      std::string(words.empty() ? "a subcommand is needed" : "unknown erp '" + words[0] + "'") +
      "\nusage: " + kUsage);
  return kExitUsage;
}

}  // namespace

OB_REGISTER_COMMAND("erp", "run the ERP order generation now (generate)", Erp);

}  // namespace ob::app
