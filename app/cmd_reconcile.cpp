// orderbridge reconcile orders|refunds --shop N|--all --from T --to T [--status WORD]
// [--fetch-missing] [--json]: what each shop's platform lists for the period against what the
// staging tables hold, per shop and day, with the missing numbers. Exit 0 when nothing is
// missing, 5 when something is, 4 when a list or look-up did not come through (and nothing was
// found missing), 1 when it could not run, 2 for a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "app/download_session.h"
#include "core/time.h"
#include "db/shop_registry.h"
#include "reconcile/reconcile.h"
#include "shell/routine_table.h"

namespace ob::app {
namespace {

// Checks a reconciliation request, has ReconcileShops compare platform and staging records, and
// reduces the results per shop to one exit code. All usage errors are found before DownloadSession
// opens, and the session must be opened and started before its context is used. The results are
// printed as text or JSON, then two flags gathered over all shops choose the code.
constexpr int kExitMissing = 5;

constexpr const char* kUsage =
    "orderbridge reconcile orders|refunds --shop N|--all\n"
    "       --from \"yyyy-MM-dd HH:mm:ss\" --to \"yyyy-MM-dd HH:mm:ss\" [--status WORD]\n"
    "       [--fetch-missing] [--json] [--config DIR] [--db CONNSTR]\n"
    "  Lists the record numbers each shop's platform has for the period (lists only, within\n"
    "  the platform's window limits) and compares them with the staging tables, per shop and\n"
    "  day: on the platform, staged, missing, staged under another shop, staged but not on the\n"
    "  platform, differing status. --status asks for another status word than the download's\n"
    "  own (\"all\": every status the list gives); --fetch-missing runs the platform's download\n"
    "  over the windows that hold missing records and reconciles again; --json prints JSON\n"
    "  (the log then goes only to its file). Exit 0 when nothing is missing, 5 when something\n"
    "  is, 4 when a list did not come through.";

int Usage(const std::string& why) {
  PrintError(why + "\nusage: " + kUsage);
  return kExitUsage;
}

int Reconcile(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fprintf(words.empty() ? stderr : stdout, "usage: %s\n", kUsage);
    return words.empty() ? kExitUsage : kExitOk;
  }
  // The request is filled step by step from the words below; kind comes first, since the first
  // word is cut off before the options are parsed.
  reconcile::Request request;
  if (words[0] == "orders") {
    request.kind = reconcile::Kind::kOrders;
  } else if (words[0] == "refunds") {
    request.kind = reconcile::Kind::kRefunds;
  } else {
    return Usage("unknown reconciliation '" + words[0] + "'");
  }
  const Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()),
                                {"all", "fetch-missing", "json"});
  if (!CheckOptions(
          args, {"config", "db", "shop", "all", "from", "to", "status", "fetch-missing", "json"},
          kUsage)) {
    return kExitUsage;
  }
  const ShopOrAll choice = ReadShopOrAll(args);
  if (!choice.error.empty()) return Usage(choice.error);
  const std::optional<int64_t> shop_no = choice.shop_no;
  for (const char* name : {"from", "to"}) {
    const auto text = args.Get(name);
    const auto t = text ? ParseDateTime(*text) : std::nullopt;
    if (!t) return Usage(std::string("--") + name + " \"yyyy-MM-dd HH:mm:ss\" is required");
    (std::string(name) == "from" ? request.period.from : request.period.to) = *t;
  }
  // The China times are turned into Unix seconds so that they can be compared as numbers. Equal
  // ends pass; --to one second before --from is refused.
  if (UnixSeconds(FromChinaTime(request.period.to)) <
      UnixSeconds(FromChinaTime(request.period.from))) {
    return Usage("--to must not be before --from");
  }
  if (const auto status = args.Get("status")) {
    if (status->empty() || status->size() > 64) return Usage("--status needs a status word");
    // The word "all" becomes a list holding one empty word. That is not the same as leaving
    // --status out, which keeps the request's own default list.
    request.statuses = {*status == "all" ? std::string() : *status};
  }
  const bool json = args.Has("json");

  DownloadSession session;
  if (!session.Open(args)) return kExitFailed;
  // With --json the log is kept off the console, as its lines would otherwise mix with the JSON on
  // standard output.
  DownloadContext& ctx = session.Start(!json);
  // The routine table is handed over only for --fetch-missing; a null pointer leaves the run at
  // comparing.
  const auto results =
      reconcile::ReconcileShops(ctx, session.registry(), session.shops(), request, shop_no,
                                args.Has("fetch-missing") ? &ProductRoutines() : nullptr);
  // An empty result means an unknown shop only when a number was given. With --all it is simply a
  // run over zero shops.
  if (shop_no && results.empty()) {
    PrintError("there is no shop " + std::to_string(*shop_no) +
               " (orderbridge shop list shows the shops)");
    return kExitFailed;
  }
  // One shop is enough to raise either flag, and a later shop without trouble does not lower it
  // again.
  bool missing = false, incomplete = false;
  for (const auto& r : results) {
    missing = missing || r.Missing() > 0;
    incomplete = incomplete || !r.complete;
  }
  if (json) {
    std::printf("%s\n", reconcile::ResultsJson(results).c_str());
  } else {
    for (const auto& r : results) std::printf("%s", reconcile::ResultText(r).c_str());
    // Missing records outrank an incomplete list, here and in the exit code. If one shop lacks 3
    // records and another's list failed, the line ends in ", records missing" and the code is 5.
    std::printf(
        "%zu shop(s) reconciled%s\n", results.size(),
        missing ? ", records missing" : (incomplete ? ", incomplete" : ", nothing missing"));
  }
  std::fflush(stdout);
  if (missing) return kExitMissing;
  // Reached only when nothing was found missing, so 4 means that the answer is still open, not
  // that records are known to be absent.
  return incomplete ? kExitIncomplete : kExitOk;
}

}  // namespace

OB_REGISTER_COMMAND("reconcile",
                    "compare what the platforms list for a period with the staged records",
                    Reconcile);

}  // namespace ob::app
