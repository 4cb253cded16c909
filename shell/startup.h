// The start-up sequence, from the moment the service is created until its timers are armed,
// and the pieces of shutdown: the logout report and saving the settings on close. The tray
// window and the headless service run the same sequence through their own StartupUi.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/database.h"
#include "db/pool.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "shell/port_forwarder.h"
#include "shell/startup_ui.h"

namespace ob {

// Captions and messages of start-up.
inline constexpr const char* kInitialCaption = "禾鸢科技API接口-V3.0";  // until the caption query
inline constexpr const char* kInitialStatusPane = "禾鸢科技API接口";    // until the start time
inline constexpr const char* kDefaultCompanyName = "禾鸢科技";
inline constexpr const char* kCaptionVersion = "V3.5";
inline constexpr const char* kCaptionQuery =
    "SELECT Name FROM cCtrSplr WITH(NOLOCK) WHERE comMode =120";
inline constexpr const char* kPortTakenSuffix = "端口已经占用，用端口重复判断该程序是否重复运行！";
// A BindIP or ListenPort the listener cannot use at all (not a port held by another copy):
// followed by the address and the system's reason.
inline constexpr const char* kListenerInvalid = "监听地址或端口无效，程序不能启动：";
// Seconds a relayed connection may stay silent in both directions before it is closed.
inline constexpr const char* kIdleSecondsKey = "IdleSeconds";
inline constexpr const char* kNoDatabase = "数据库没连接，将不能操作！";
inline constexpr const char* kDatabaseFailed = "连接数据库失败！";
inline constexpr const char* kBadPhone = "手机号格式不对，请重填！";
inline constexpr const char* kPhoneRequired = "必须输入验证手机号！";
inline constexpr const char* kVerifyFailed = "验证失败，请重试！";
inline constexpr const char* kBusyWarning = "正在自动下载，稍等...";

// A verification phone number: trimmed, exactly 11 ASCII digits, the first one "1".
bool IsValidPhone(std::string_view text);

struct ReportShop {
  std::string ShopNo;
  std::string ShopName;
};

// Makes the risk reporter once the database is open (the product: risk::RiskService over
// the deploy.ini settings; nullptr when they are incomplete). Tests put in a fake.
using RiskFactory = std::function<std::unique_ptr<RiskReporter>(db::Database& db)>;

struct StartupDeps {
  SettingsFile& settings;
  DeploySettings& deploy;
  ConfigPaths paths;
  ActivityLog& log;
  const Clock& clock;
  StartupUi& ui;
  db::TConnectionPools& pool;
  api::HttpClient& http;
  PortForwarder& listener;
  std::string machine_id;
  // --db: used for this run only, never written back.
  std::optional<std::string> connection_override;
  // Unset: the product's RiskService.
  RiskFactory make_risk;
  // Listens here instead of on ListenPort, which is still what is written back (tests that
  // run beside a real copy on the default port).
  std::optional<int> listen_port;
};

enum class StartupEnd {
  kRunning,          // go on: arm the timers
  kPortTaken,        // a second copy: the warning was shown, the program ends
  kListenerInvalid,  // BindIP or ListenPort unusable: the message was shown, the program ends
};

class Startup {
 public:
  explicit Startup(StartupDeps deps);
  ~Startup();

  // Everything up to the tray; the caller arms the timers on kRunning.
  StartupEnd Run();
  // The message shown when Run ended with kPortTaken or kListenerInvalid.
  const std::string& listener_problem() const { return listener_problem_; }

  // What start-up found, for the runtime and the window.
  bool database_ready() const { return database_ != nullptr; }  // the pool has a string
  bool database_connected() const { return connected_; }  // pool, shops, risk, caption: all worked
  bool embedded() const { return embedded_; }
  db::Database* database() { return database_.get(); }
  RiskReporter* risk() { return risk_.get(); }
  const std::optional<ReportShop>& report_shop() const { return report_shop_; }
  const std::string& report_session_id() const { return report_session_id_; }
  const std::string& phone() const { return phone_; }
  std::optional<size_t> shop_count() const { return shop_count_; }
  const std::string& caption() const { return caption_; }
  Result<std::string> StorageKey() const;

  // The security component's report. No such component exists on this system: one
  // progress line says so and nothing is reported.
  void SecurityReport(const std::string& action);
  // "退出系统": the logout report when ReportShop is known and IsHCLog is on. The settings
  // are not saved.
  void ExitReport();

  // Where the risk reporter and the exit report learn IsHCLog from now on: the running
  // service's settings, which follow the window's check box. Until then, and after an
  // empty function, the value the settings file had at start-up.
  void FollowReportFlag(std::function<bool()> is_hc_log) { report_flag_ = std::move(is_hc_log); }
  bool reports_on() const { return report_flag_ ? report_flag_() : is_hc_log_at_start_; }
  // Closing the window: every key of "Server" and "Brindle" from the controls, except
  // ADOConnection and the keys of the authorization window.
  Status SaveOnClose(const ServerSettings& server, const BrindleSettings& brindle);

 private:
  StartupEnd StartListener();
  void ConnectDatabase();
  void DetermineReportShop(const db::ResultSet& shops);
  void RiskStep();

  StartupDeps d_;
  bool connected_ = false;
  bool embedded_ = false;
  std::unique_ptr<db::PooledDatabase> database_;
  std::unique_ptr<RiskReporter> risk_;
  std::optional<ReportShop> report_shop_;
  std::string report_session_id_;
  std::string phone_;
  std::optional<size_t> shop_count_;
  std::string caption_ = kInitialCaption;
  std::string listener_problem_;
  bool is_hc_log_at_start_ = true;
  std::function<bool()> report_flag_;
};

}  // namespace ob
