#include "shell/startup.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "api/json_read.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/connection_string.h"
#include "db/schema.h"
#include "db/shop_registry.h"
#include "risk/risk_report.h"
#include "shell/companion_files.h"

namespace ob {

namespace {

// The "result" member of a risk-service answer; empty for anything that is not a JSON object.
std::optional<api::Json> AnswerObject(const std::string& answer) {
  auto parsed = api::ParseJson(answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool ResultIsSuccess(const std::optional<api::Json>& answer) {
  return answer && answer->contains("result") && (*answer)["result"].is_string() &&
         (*answer)["result"].get<std::string>() == "success";
}

std::unique_ptr<RiskReporter> ProductRisk(StartupDeps& d, db::Database& db,
                                          const std::string& session_id, bool is_hc_log,
                                          std::function<bool()> reports_on) {
  std::vector<std::string> missing;
  risk::RiskConfig config = risk::RiskConfigFromDeploy(d.deploy, &missing);
  if (!missing.empty()) {
    if (is_hc_log) {
      std::string names;
      for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
      d.log.Progress(
          Stamped(d.clock, "：deploy.ini 缺少风控服务设置（" + names + "），不回传登录和订单日志"));
    }
    return nullptr;
  }
  return std::make_unique<risk::RiskService>(std::move(config), std::move(reports_on), d.machine_id,
                                             session_id, d.http, db, d.log, d.clock);
}

}  // namespace

bool IsValidPhone(std::string_view text) {
  const std::string t = Trim(text);
  if (t.size() != 11 || t[0] != '1') return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

DatePresets MakeDatePresets(const ChinaTime& now) {
  const ChinaTime three_days_ago = AddSeconds(now, -3 * 86400);
  return DatePresets{three_days_ago, now, three_days_ago, now, AddSeconds(now, -30 * 86400), now};
}

Startup::Startup(StartupDeps deps) : d_(std::move(deps)) {}
Startup::~Startup() = default;

Result<std::string> Startup::StorageKey() const { return d_.deploy.Require(deploy::kStorageKey); }

StartupEnd Startup::Run() {
  // Whatever a later message quotes, these values never reach the log.
  for (const char* key : {deploy::kStorageKey, deploy::kRelayKey, deploy::kRiskSecret}) {
    if (auto v = d_.deploy.Get(key)) d_.log.AddSecret(*v);
  }
  if (!d_.deploy.warning().empty()) d_.log.Error(StampedIso(d_.clock, d_.deploy.warning()));

  d_.ui.ShowLogPage("启动时间：" + FormatDateTime(d_.clock.ChinaNow()));
  CompanionFiles(d_.paths.dir, d_.deploy, d_.http, d_.log, d_.clock).FetchStartupFiles();
  const Settings loaded = d_.settings.Read();
  d_.ui.LoadSettings(loaded);
  is_hc_log_at_start_ = loaded.brindle.IsHCLog;
  // Before any database work, so a second copy touches nothing.
  if (StartupEnd end = StartListener(); end != StartupEnd::kRunning) return end;
  // Without anybody to close a window, a service writes the keys at once when the
  // file lacks them, so it can be edited; the window writes them when it is closed.
  if (!d_.ui.interactive() &&
      (!d_.settings.Get(kSectionServer, "YSTime") || !d_.settings.Get(kSectionBrindle, "Minute"))) {
    const Settings defaults = d_.settings.Read();
    d_.settings.WriteServer(defaults.server);
    d_.settings.WriteBrindle(defaults.brindle);
    if (Status s = d_.settings.Save(); !s) d_.log.Error(StampedIso(d_.clock, s.message()));
  }
  ConnectDatabase();
  d_.ui.PresetDates(MakeDatePresets(d_.clock.ChinaNow()));
  if (shop_count_ && *shop_count_ == 0) d_.ui.OpenNewShopDialog();
  d_.ui.MinimiseToTray();
  return StartupEnd::kRunning;
}

StartupEnd Startup::StartListener() {
  const TcpServerSettings tcp = d_.settings.Read().tcp_server;
  ForwarderOptions options;
  options.bind_ip = Trim(d_.settings.GetString(kSectionTcpServer, kBindIpKey, kDefaultBindIp));
  if (options.bind_ip.empty()) options.bind_ip = kDefaultBindIp;
  options.listen_port = d_.listen_port.value_or(tcp.ListenPort);
  options.target_host = tcp.IP;
  options.target_port = tcp.Port;
  const int64_t idle =
      d_.settings.GetInteger(kSectionTcpServer, kIdleSecondsKey, kDefaultIdleSeconds);
  options.idle_seconds =
      idle >= 1 && idle <= kMaxIdleSeconds ? static_cast<int>(idle) : kDefaultIdleSeconds;
  if (Status s = d_.listener.Start(options); !s) {
    d_.log.Error(StampedIso(d_.clock, "：" + s.message()));
    // Only a port really held by someone else is the sign of a second copy.
    if (d_.listener.address_in_use()) {
      listener_problem_ = std::to_string(tcp.ListenPort) + kPortTakenSuffix;
      d_.ui.ShowMessage(MessageKind::kWarning, listener_problem_);
      return StartupEnd::kPortTaken;
    }
    listener_problem_ = std::string(kListenerInvalid) + s.message();
    d_.ui.ShowMessage(MessageKind::kError, listener_problem_);
    return StartupEnd::kListenerInvalid;
  }
  d_.settings.WriteTcpServer(tcp);
  d_.settings.Set(kSectionTcpServer, kBindIpKey, options.bind_ip);
  d_.settings.SetInteger(kSectionTcpServer, kIdleSecondsKey, options.idle_seconds);
  if (Status s = d_.settings.Save(); !s) d_.log.Error(StampedIso(d_.clock, s.message()));
  return StartupEnd::kRunning;
}

void Startup::ConnectDatabase() {
  const bool from_option = d_.connection_override.has_value();
  std::string stored = from_option ? *d_.connection_override : d_.settings.ConnectionString();
  if (IsBlank(stored) && d_.ui.interactive()) {
    if (auto built = d_.ui.AskConnection()) stored = *built;
    if (IsBlank(stored)) {
      d_.ui.ShowMessage(MessageKind::kError, kNoDatabase);
      return;
    }
  }
  // A blank string left here (the headless service) means the embedded default, which is
  // not written back so that it keeps following the configuration directory.

  try {
    auto openable = db::OpenableConnectionString(stored, d_.paths.database_file, StorageKey());
    if (!openable) throw std::runtime_error(openable.message());
    for (const auto& item : db::SplitConnectionString(*openable)) {
      const std::string k = ToLowerAscii(item.key);
      if (k == "pwd" || Contains(k, "password")) d_.log.AddSecret(item.value);
    }
    embedded_ = db::IsEmbedded(*openable);
    if (embedded_) {
      const auto file = std::filesystem::path(openable->substr(db::kSqlitePrefix.size()));
      if (file.has_parent_path()) {
        if (Status s = EnsureDirectory(file.parent_path().string()); !s) {
          throw std::runtime_error(s.message());
        }
      }
      auto conn = db::OpenConnection(*openable);
      db::ApplyEmbeddedSchema(*conn);
      conn->Close();
    }
    d_.pool.SetConnectionString(*openable);
    database_ = std::make_unique<db::PooledDatabase>(d_.pool);
    report_session_id_ = risk::MakeReportSessionId();
    phone_.clear();

    db::ShopRegistry registry(*database_, StorageKey());
    auto shops = registry.OpenShops();
    if (!shops) throw std::runtime_error("the shop list cannot be opened");
    shop_count_ = shops->rows.size();
    DetermineReportShop(*shops);
    risk_ = d_.make_risk ? d_.make_risk(*database_)
                         : ProductRisk(d_, *database_, report_session_id_, reports_on(),
                                       [this] { return reports_on(); });

    RiskStep();

    // Only a string that worked is written back, in its stored form (OLE DB translated,
    // password enciphered).
    if (!from_option && !IsBlank(stored)) {
      auto to_store = db::StoredConnectionString(stored, StorageKey());
      if (!to_store) {
        d_.log.Error(StampedIso(d_.clock, "连接串未写回设置文件：" + to_store.message()));
      } else {
        d_.settings.SetConnectionString(*to_store);
        if (Status s = d_.settings.Save(); !s) d_.log.Error(StampedIso(d_.clock, s.message()));
      }
    }

    db::QueryResult name = database_->QueryValue(kCaptionQuery);
    const std::string company = name.IsNull() ? "" : name.value().AsText();
    caption_ = (IsBlank(company) ? std::string(kDefaultCompanyName) : company) + kCaptionVersion;
    d_.ui.SetCaption(caption_);

    d_.log.Progress(db::MaskPassword(*openable));
    connected_ = true;
  } catch (const std::exception& e) {
    d_.log.Error(StampedIso(d_.clock, std::string("：") + kDatabaseFailed + e.what()));
    d_.ui.ShowMessage(MessageKind::kError, kDatabaseFailed);
  }
}

void Startup::DetermineReportShop(const db::ResultSet& shops) {
  report_shop_.reset();
  const auto vendor = d_.deploy.Get(deploy::kVendorTaobaoAppKey);
  if (!vendor) return;
  for (size_t row = 0; row < shops.rows.size(); ++row) {
    if (shops.Get(row, "AppKey").AsText() == *vendor && db::IsAuthorised(shops, row)) {
      report_shop_ =
          ReportShop{shops.Get(row, "ShopNo").AsText(), shops.Get(row, "ShopName").AsText()};
      return;
    }
  }
}

void Startup::RiskStep() {
  if (!report_shop_ || !reports_on()) return;
  SecurityReport("login");
  if (!risk_) return;
  const ReportShop& shop = *report_shop_;
  auto login = AnswerObject(risk_->ReportRiskEvent(shop.ShopNo, shop.ShopName, "login", "success"));
  if (!ResultIsSuccess(login)) return;
  auto rating = AnswerObject(risk_->ReportRiskEvent(shop.ShopNo, shop.ShopName, "computeRisk", ""));
  if (!ResultIsSuccess(rating) || !rating->contains("risk") || !(*rating)["risk"].is_number()) {
    return;
  }
  const double risk = (*rating)["risk"].get<double>();
  if (!(risk > 0.5)) return;

  if (!d_.ui.interactive()) {
    // Nobody can type a code into a service: say so and go on.
    d_.log.Error(
        StampedIso(d_.clock, "：风控服务认为本次登录有风险（risk=" + api::Json(risk).dump() +
                                 "），需要短信验证；无人值守运行不能验证，继续启动"));
    return;
  }
  if (phone_.empty()) {
    auto typed = d_.ui.AskPhone();
    if (!typed) {
      d_.ui.ShowMessage(MessageKind::kError, kPhoneRequired);
    } else if (!IsValidPhone(*typed)) {
      d_.ui.ShowMessage(MessageKind::kWarning, kBadPhone);
    } else {
      phone_ = Trim(*typed);
    }
  }
  if (!d_.ui.VerifySms(phone_, d_.machine_id, *risk_)) {
    d_.ui.ShowMessage(MessageKind::kWarning, kVerifyFailed);
  }
}

void Startup::SecurityReport(const std::string& action) {
  d_.log.Progress(Stamped(d_.clock, "：本系统没有淘宝安全组件，不做安全上报（" + action + "）"));
}

void Startup::ExitReport() {
  if (report_shop_ && reports_on()) SecurityReport("logout");
}

Status Startup::SaveOnClose(const ServerSettings& server, const BrindleSettings& brindle) {
  d_.settings.WriteServer(server);
  d_.settings.WriteBrindle(brindle);
  return d_.settings.Save();
}

}  // namespace ob
