// orderbridge areas refresh --shop N: the Chinese areas from the Taobao platform with shop
// N's credentials, replacing sTaobao_Area in one transaction. Exit 0 when the table was
// replaced, 1 with the reason when it was left as it was, 2 for a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "app/one_shop_command.h"
#include "extras/areas_refresh.h"

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge areas refresh --shop N [--config DIR] [--db CONNSTR]\n"
    "  N: a Taobao or Tmall shop whose credentials ask for the list";

int Areas(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fprintf(words.empty() ? stderr : stdout, "usage: %s\n", kUsage);
    return words.empty() ? kExitUsage : kExitOk;
  }
  if (words[0] != "refresh") {
    PrintError("unknown areas command '" + words[0] + "'\nusage: " + kUsage);
    return kExitUsage;
  }
  const Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()));
  if (!CheckOptions(args, {"config", "db", "shop"}, kUsage)) return kExitUsage;
  const auto shop_no = ShopOption(args, kUsage);
  if (!shop_no) return kExitUsage;
  // The list is the same for every shop of the platform family.
  auto shop =
      OpenOneShop(args, *shop_no, {db::PlatformSource::kTmall, db::PlatformSource::kTaobao});
  if (!shop) return kExitFailed;
  const extras::AreasOutcome outcome = extras::RefreshAreas(*shop->ctx);
  if (!outcome.ok) {
    PrintError(outcome.error);
    return kExitFailed;
  }
  std::printf("%s %zu area(s) in sTaobao_Area\n", extras::kAreasDoneMessage, outcome.areas);
  return kExitOk;
}

}  // namespace

OB_REGISTER_COMMAND("areas", "replace sTaobao_Area with the platform's area list (refresh)", Areas);

}  // namespace ob::app
