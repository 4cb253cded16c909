// What a platform download routine works with: the database, the HTTP client, the activity
// log, the settings that steer it, the shop being processed, the shared page counters, the
// waiter and the clock. The window, the headless service and the command line each build one
// per pass; tests build one from fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "api/jd_keys.h"
#include "api/requests.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/database.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/erp_generation.h"
#include "download/paging.h"
#include "download/waiter.h"

namespace ob {

// Where download routines send their order reports (the risk service); the risk subsystem
// implements it. Answers are not examined by the download routines.
class RiskReporter {
 public:
  virtual ~RiskReporter() = default;
  virtual std::string ReportRiskEvent(std::string_view shop_no, std::string_view subject,
                                      std::string_view kind, std::string_view text) = 0;
};

// Settings keys this layer adds to section "Brindle" of the settings file.
// Their defaults and ranges are their rows of kSettingKeys.
inline constexpr const char* kErpGenerationKey = kErpGenerationSetting.key;  // 0/1
inline constexpr const char* kWaitScaleKey = kWaitScaleSetting.key;  // test-only; 0 = no waits
inline constexpr const char* kTimeoutRetriesKey = kTimeoutRetriesSetting.key;

// The values the download routines read, taken from the settings once per pass.
struct DownloadOptions {
  int page_size = 40;            // PageSize, 10 to 50
  int inc_hour = 1440;           // IncHour: window length in minutes, 1 to 1440
  bool is_hc_log = true;         // IsHCLog: send order reports
  bool is_inc_log = true;        // IsIncLog: report only newly staged trades
  std::string edition = "甲型";  // QXRCaption: which ERP table gets receiver corrections
  bool store_encrypted = false;  // StoreEncrypted: keep buyer data as the platform sent it
  int timeout_retries = 5;       // TimeoutRetries: repetitions after a platform time-out
  double wait_scale = 1.0;       // WaitScale
  bool erp_generation = false;   // ErpGeneration
  bool jj_refunds = false;       // JJRefundsTime: a refused refund applied for again
};

// ErpGeneration when set; otherwise on for an ODBC database, off for the embedded one (it has
// no ERP procedures behind it).
bool ErpGenerationEnabled(const SettingsFile& settings, bool embedded_database);

// Reads every option from the settings, each number within its key's range. StoreEncrypted
// is not a setting; it comes from the ERP database (ReadStoreEncrypted) and stays false here.
DownloadOptions ReadDownloadOptions(const SettingsFile& settings, bool embedded_database);

// StoreEncrypted: piece 35 (counting from 1) of the "|"-separated CtryName of the ERP's own
// company record, read as a boolean; false when missing, not a boolean, or unreadable.
bool ReadStoreEncrypted(db::Database& db);
inline constexpr const char* kStoreEncryptedQuery =
    "SELECT CtryName FROM cCtrSplr WITH(NOLOCK) WHERE comMode =120";

// What the exchanges and page batches of one shop came to, for its summary line and for the
// exit code of the download command. Records count as staged once their page committed.
struct ExchangeTally {
  int requests = 0;
  int failed_exchanges = 0;  // nothing usable came back
  int error_answers = 0;     // the platform answered with an error (or without its member)
  int staged_new = 0;
  int refreshed = 0;  // staged before, updated or left as they were
  int failed_batches = 0;
  int pending_new = 0;  // on the page in hand, not yet committed
  int pending_refreshed = 0;
  ExchangeTally& operator+=(const ExchangeTally& o);
  bool AnyFailure() const { return failed_exchanges > 0 || failed_batches > 0; }
};

// Deployment values JD's key reports carry (deploy.ini); blank when not set.
struct JdKeyServiceSettings {
  std::string server_url;        // JdGatewayUrl: the JD JSON router named in each report
  std::string runtime_tag;       // JdRuntimeTag: the fixed tag of the client environment text
  std::string address_echo_url;  // AddressEchoUrl: the report's host is asked there
};

struct DownloadContext {
  DownloadContext(db::Database& database, api::HttpClient& http_client, ActivityLog& activity,
                  Waiter& waiter_, const Clock& clock_, std::string relay_key_)
      : db(database),
        http(http_client),
        log(activity),
        waiter(waiter_),
        clock(clock_),
        relay_key(std::move(relay_key_)) {
    log.AddSecret(relay_key);
  }

  db::Database& db;
  api::HttpClient& http;
  ActivityLog& log;
  Waiter& waiter;
  const Clock& clock;
  std::string relay_key;  // RelayKey of deploy.ini
  DownloadOptions options;
  PageCounter page;                                // the trade page's shared pair
  PageCounter refund_page{40, kRefundPageBounds};  // the refund page's own pair
  // Takes the options and the page size they name.
  void ApplyOptions(DownloadOptions o) {
    options = std::move(o);
    page.set_size(options.page_size);
  }
  RiskReporter* risk = nullptr;  // none: no reports are sent
  // JD's data keys outlive a pass (the window owns them): the process-wide store unless a
  // caller gives its own.
  api::JdKeyStore* jd_keys = &api::ProcessJdKeyStore();
  JdKeyServiceSettings jd_key_service;
  ExchangeTally tally;  // of the shop in hand; the callers reset it per shop

  // The shop being processed. Its secrets are registered with the log, so even an answer
  // that echoes one cannot show it.
  const db::ShopRecord& shop() const { return shop_; }
  void SetShop(db::ShopRecord shop);
  // The shop's credentials as the request builders take them, built once per shop.
  const api::TAuth& auth() const { return auth_; }

  // What the request builders need besides the credentials.
  api::RequestEnv request_env() const { return api::RequestEnv{clock, relay_key, &called_method_}; }
  // The method the last relay request built named, for the failure line of its exchange.
  const std::string& called_method() const { return called_method_; }
  void ForgetCalledMethod() { called_method_.clear(); }

 private:
  db::ShopRecord shop_;
  api::TAuth auth_;
  mutable std::string called_method_;
};

// The pass's ERP generation when the ErpGeneration setting is on; otherwise one progress
// line that says generation is off.
void RunErpGenerationIfEnabled(bool enabled, ErpGenerationForm form, db::Database& db,
                               ActivityLog& log, const Clock& clock);
inline constexpr const char* kErpGenerationOffLine =
    "：ERP订单生成已关闭（设置 ErpGeneration=0），未执行ERP存储过程";

}  // namespace ob
