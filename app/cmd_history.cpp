// orderbridge history orders|finished|closed --shop N|--all --from T --to T [--slice MINUTES]
// [--status KEY]: the trade page's three manual downloads of a period, with one progress line
// per slice and page (rewritten in place on a terminal) and Ctrl-C stopping after the page in
// hand. Exit 0 when the work ran to its end, 1 when it was refused, stopped or could not run,
// 2 for a wrong command line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "app/download_session.h"
#include "core/text.h"
#include "core/time.h"
#include "db/shop_registry.h"
#include "shell/routine_table.h"
#include "taobao/history_download.h"

namespace ob::app {
namespace {

// Runs a period download asked for by hand and turns the way it ended into an exit code. History
// checks the kind, options, shop choice and times before it opens the session, then cuts the shop
// rows down to one if a number was given. During RunHistoryDownload, progress comes back through
// ConsoleProgress, while Ctrl-C travels the other way, from the signal handler through a file-wide
// pointer to the HistoryControl the run was given.
constexpr const char* kUsage =
    "orderbridge history orders|finished|closed --shop N|--all\n"
    "       --from \"yyyy-MM-dd HH:mm:ss\" --to \"yyyy-MM-dd HH:mm:ss\" [--slice MINUTES]\n"
    "       [--status KEY] [--config DIR] [--db CONNSTR]\n"
    "  orders: open orders of at most a month (Taobao/Tmall in slices of --slice minutes,\n"
    "  20 to 900000, default 300, at most 1440); finished: finished and closed trades of at\n"
    "  most a month, a day at a time; closed: trades of --status KEY (default ALL_CLOSED)\n"
    "  created within at most three months. Ctrl-C stops after the page in hand.";

// A signal handler receives nothing but the signal number, so it has to find the control here. The
// pointer is null except around the run.
taobao::HistoryControl* g_control = nullptr;

// Asks for a stop and returns; the run ends by itself later and reports kStopped.
void OnInterrupt(int) {
  if (g_control != nullptr) g_control->RequestStop();
  // A second Ctrl-C ends the program at once.
  ::signal(SIGINT, SIG_DFL);
}

// On a terminal each report overwrites the last one; into a pipe or file each is a line of its
// own, without control codes.
class ConsoleProgress final : public taobao::HistoryObserver {
 public:
  explicit ConsoleProgress(bool terminal) : terminal_(terminal) {}
  ~ConsoleProgress() override {
    // The rewritten line has no line end, so without this the next message would be glued to it.
    // Nothing is printed if no progress was shown.
    if (terminal_ && shown_) std::fputc('\n', stdout);
  }
  void Progress(const taobao::HistoryProgress& p) override {
    std::string line =
        "[history] 店铺 " + std::to_string(p.shops_done) + "/" + std::to_string(p.shops_total);
    if (!p.shop_name.empty()) line += " 【" + p.shop_name + "】";
    // The slice and page part appears only once the number of slices is known. Shop 1 of 2 with no
    // name, slice 3 of 10, page 2 and 150 records reads "[history] 店铺 1/2 第3/10段 第2页 已处理150条".
    if (p.slices > 0) {
      line += " 第" + std::to_string(p.slice) + "/" + std::to_string(p.slices) + "段 第" +
              std::to_string(p.page) + "页";
    }
    line += " 已处理" + std::to_string(p.records) + "条";
    if (terminal_) {
      // The carriage return goes back to the first column and the escape sequence erases what is
      // left of a longer earlier line.
      std::fprintf(stdout, "\r%s\x1b[K", line.c_str());
      shown_ = true;
    } else {
      std::fprintf(stdout, "%s\n", line.c_str());
    }
    // Without a line end a terminal would not show the buffered text until later.
    std::fflush(stdout);
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

std::optional<taobao::HistoryKind> KindOf(const std::string& word) {
  if (word == "orders") return taobao::HistoryKind::kOrders;
  if (word == "finished") return taobao::HistoryKind::kFinished;
  if (word == "closed") return taobao::HistoryKind::kClosed;
  return std::nullopt;
}

// Narrower than the check of the download command: ALL_CLOSED passes, but lower case and digits do
// not.
bool IsStatusKey(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

int Usage(const std::string& why) {
  PrintError(why + "\nusage: " + kUsage);
  return kExitUsage;
}

int History(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fprintf(words.empty() ? stderr : stdout, "usage: %s\n", kUsage);
    return words.empty() ? kExitUsage : kExitOk;
  }
  const auto kind = KindOf(words[0]);
  if (!kind) return Usage("unknown history download '" + words[0] + "'");
  const Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()), {"all"});
  if (!CheckOptions(args, {"config", "db", "shop", "all", "from", "to", "slice", "status"},
                    kUsage)) {
    return kExitUsage;
  }
  const ShopOrAll choice = ReadShopOrAll(args);
  if (!choice.error.empty()) return Usage(choice.error);
  const std::optional<int64_t> shop_no = choice.shop_no;
  taobao::HistoryRequest request;
  request.kind = *kind;
  // Both ends are required here; an absent time and an unreadable one give the same message.
  for (const char* name : {"from", "to"}) {
    const auto text = args.Get(name);
    const auto t = text ? ParseDateTime(*text) : std::nullopt;
    if (!t) return Usage(std::string("--") + name + " \"yyyy-MM-dd HH:mm:ss\" is required");
    (std::string(name) == "from" ? request.window.from : request.window.to) = *t;
  }
  if (const auto slice = args.Get("slice")) {
    if (*kind != taobao::HistoryKind::kOrders) return Usage("--slice is for history orders only");
    // The shop number parser serves as a whole-number parser. Its 64-bit result is range-checked
    // before it is narrowed to int, so the cast cannot change the value.
    const auto minutes = db::ParseShopNo(*slice);
    if (!minutes || *minutes < taobao::kMinSliceMinutes || *minutes > taobao::kMaxSliceMinutes) {
      return Usage("--slice must be a whole number of minutes from 20 to 900000");
    }
    request.slice_minutes = static_cast<int>(*minutes);
  }
  if (const auto status = args.Get("status")) {
    if (*kind != taobao::HistoryKind::kClosed) return Usage("--status is for history closed only");
    if (!IsStatusKey(*status)) return Usage("--status must be a status key such as ALL_CLOSED");
    request.status = *status;
  }

  DownloadSession session;
  if (!session.Open(args)) return kExitFailed;
  db::ResultSet shops = session.shops();
  if (shop_no) {
    // The columns are copied along with the matching row, because fields are looked up by column
    // name.
    db::ResultSet one{shops.columns, {}};
    for (size_t i = 0; i < shops.rows.size(); ++i) {
      if (db::ParseShopNo(shops.Get(i, "ShopNo").AsText()) == *shop_no) {
        one.rows.push_back(shops.rows[i]);
      }
    }
    if (one.rows.empty()) {
      PrintError("there is no shop " + std::to_string(*shop_no) +
                 " (orderbridge shop list shows the shops)");
      return kExitFailed;
    }
    shops = std::move(one);
  }
  DownloadContext& ctx = session.Start();

  taobao::HistoryControl control;
  g_control = &control;
  // The braces zero sa_flags, so SA_RESTART is off and a blocking call interrupted by Ctrl-C may
  // return early with EINTR.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Holds the handling in force before the run. Putting it back afterwards also undoes the default
  // action that OnInterrupt sets after a first Ctrl-C.
  struct sigaction previous {};
  ::sigaction(SIGINT, &action, &previous);
  taobao::HistoryOutcome out;
  {
    // The inner block destroys the progress object right after the run, so its closing line end
    // comes before any message below.
    ConsoleProgress progress(::isatty(STDOUT_FILENO) == 1);
    out = taobao::RunHistoryDownload(ctx, session.registry(), shops, ProductRoutines(), request,
                                     &control, &progress);
  }
  ::sigaction(SIGINT, &previous, nullptr);
  // Cleared only after the old handling is back, and while control still exists, so OnInterrupt
  // cannot reach a dead object.
  g_control = nullptr;

  switch (out.end) {
    case taobao::HistoryEnd::kRefused:
      PrintError(out.warning);
      return kExitFailed;
    case taobao::HistoryEnd::kStopped:
      PrintError("stopped after the page in hand; no ERP generation ran");
      return kExitFailed;
    case taobao::HistoryEnd::kFailed:
      PrintError(out.error);
      return kExitFailed;
    // Only this end goes on to the summary; the others have already returned 1.
    case taobao::HistoryEnd::kDone:
      break;
  }
  std::printf("%d shop(s) downloaded, %d left out\n", out.shops_worked, out.shops_skipped);
  // One named shop that was left out counts as failure; with --all it shows only in the count
  // above.
  if (shop_no && out.shops_worked == 0) {
    PrintError("shop " + std::to_string(*shop_no) + " was not downloaded (see the log above)");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

OB_REGISTER_COMMAND("history",
                    "download a period by hand: orders, finished or closed trades (Ctrl-C stops)",
                    History);

}  // namespace ob::app
