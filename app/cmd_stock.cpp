// orderbridge stock sync --shop N [--dry-run]: the ERP's stock (GoodsBagStore) pushed to the
// Tmall back-end inventory of shop N, one adjustment per warehouse and batch of 20 items.
// --dry-run asks the platform for the inventory and prints the adjustments it would send, per
// warehouse and item, and sends none. Exit 0 when every adjustment was taken, 4 when the walk
// stopped early or an adjustment was refused, 1 with a message when it could not run, 2 for
// a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "app/one_shop_command.h"
#include "extras/stock_routines.h"

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge stock sync --shop N [--dry-run] [--config DIR] [--db CONNSTR]\n"
    "  N: a Tmall shop marked IsSyncStore; --dry-run prints the adjustments and sends none";

int Stock(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fprintf(words.empty() ? stderr : stdout, "usage: %s\n", kUsage);
    return words.empty() ? kExitUsage : kExitOk;
  }
  if (words[0] != "sync") {
    PrintError("unknown stock command '" + words[0] + "'\nusage: " + kUsage);
    return kExitUsage;
  }
  const Args args =
      Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()), {"dry-run"});
  if (!CheckOptions(args, {"config", "db", "shop", "dry-run"}, kUsage)) return kExitUsage;
  const auto shop_no = ShopOption(args, kUsage);
  if (!shop_no) return kExitUsage;
  const bool dry_run = args.Has("dry-run");
  auto shop = OpenOneShop(args, *shop_no, {db::PlatformSource::kTmall});
  if (!shop) return kExitFailed;
  // Changing a seller's live stock needs the shop's own consent in the ERP; a dry run only reads.
  const bool marked = shop->shops.ColumnIndex("IsSyncStore") >= 0 &&
                      shop->shops.Get(shop->row, "IsSyncStore").AsBool();
  if (!marked && !dry_run) {
    PrintError("shop " + std::to_string(*shop_no) +
               " is not marked for stock synchronisation (IsSyncStore); --dry-run shows what "
               "would be sent");
    return kExitFailed;
  }

  const extras::StockOutcome outcome = extras::SyncTmallStock(*shop->ctx, dry_run);
  for (const extras::StockAdjustment& a : outcome.adjustments) {
    std::printf("%s\t%s\t%s\t%lld\t%lld\t%+lld\n", dry_run ? "would-adjust" : "adjusted",
                a.store_code.c_str(), a.sc_item_id.c_str(),
                static_cast<long long>(a.platform_quantity),
                static_cast<long long>(a.new_quantity()), static_cast<long long>(a.change));
  }
  std::printf("%d batch(es), %d adjustment request(s) %s, %d refused%s\n", outcome.batches,
              outcome.adjust_requests, dry_run ? "planned (none sent)" : "sent",
              outcome.rejected_adjusts, outcome.stopped_early ? ", stopped early" : "");
  if (outcome.stopped_early || outcome.rejected_adjusts > 0 ||
      shop->ctx->tally.failed_exchanges > 0) {
    return kExitIncomplete;
  }
  return kExitOk;
}

}  // namespace

OB_REGISTER_COMMAND("stock", "push the ERP's stock to a Tmall shop's inventory (sync)", Stock);

}  // namespace ob::app
