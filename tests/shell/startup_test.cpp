#include "shell/startup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/text.h"
#include "db/connection.h"
#include "db/connection_string.h"
#include "db/schema.h"
#include "db/shop_registry.h"
#include "shell/headless_ui.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using test::FreePort;

namespace fs = std::filesystem;

constexpr const char* kStorageKey = "startup-test-storage-key";

class NoHttp final : public api::HttpClient {
 public:
  std::string FetchUrl(std::string_view url) override {
    urls.emplace_back(url);
    return {};
  }
  std::string PostJson(const api::JsonPostRequest&) override { return {}; }
  std::vector<std::string> urls;
};

// Records what start-up asked of the window and answers from a script.
class FakeUi final : public StartupUi {
 public:
  bool interactive() const override { return true; }
  void ShowMessage(MessageKind kind, const std::string& text) override {
    messages.push_back({kind, text});
  }
  void ShowLogPage(const std::string& text) override { steps.push_back("log page: " + text); }
  void LoadSettings(const Settings& s) override {
    loaded = s;
    steps.push_back("settings");
  }
  std::optional<std::string> AskConnection() override {
    steps.push_back("connection dialog");
    return connection_answer;
  }
  std::optional<std::string> AskPhone() override {
    steps.push_back("phone");
    return phone_answer;
  }
  bool VerifySms(const std::string& phone, const std::string&, RiskReporter&) override {
    steps.push_back("sms " + phone);
    return sms_answer;
  }
  void SetCaption(const std::string& c) override { caption = c; }
  void PresetDates(const DatePresets& p) override {
    presets = p;
    steps.push_back("dates");
  }
  void OpenNewShopDialog() override { steps.push_back("new shop"); }
  void MinimiseToTray() override { steps.push_back("tray"); }

  bool Has(const std::string& step) const {
    for (const auto& s : steps)
      if (s == step) return true;
    return false;
  }
  std::vector<std::string> Texts(MessageKind kind) const {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m.first == kind) out.push_back(m.second);
    return out;
  }

  std::vector<std::pair<MessageKind, std::string>> messages;
  std::vector<std::string> steps;
  std::optional<Settings> loaded;
  std::optional<std::string> connection_answer;
  std::optional<std::string> phone_answer;
  bool sms_answer = false;
  std::string caption;
  std::optional<DatePresets> presets;
};

// Answers the start-up reports from a script and records them.
class ScriptedRisk final : public RiskReporter {
 public:
  std::string ReportRiskEvent(std::string_view shop_no, std::string_view subject,
                              std::string_view kind, std::string_view text) override {
    calls.push_back(std::string(kind) + " " + std::string(shop_no) + " " + std::string(subject) +
                    " " + std::string(text));
    if (kind == "login") return R"({"result":"success"})";
    if (kind == "computeRisk") return compute_risk_answer;
    return {};
  }
  std::string compute_risk_answer = R"({"result":"success","risk":0.2})";
  std::vector<std::string> calls;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    paths_ = PathsIn(dir_);
    deploy_.Set(deploy::kStorageKey, kStorageKey);
    deploy_.Set(deploy::kVendorTaobaoAppKey, "12345678");
    pool_options_.start_cleanup_thread = false;
    pool_ = std::make_unique<db::TConnectionPools>(pool_options_);
  }
  ~StartupTest() override { pool_.reset(); }

  // Writes the settings file with the given lines plus a free listening port.
  void WriteSettings(const std::string& brindle_lines, int listen_port = 0) {
    std::ofstream out(paths_.settings_file);
    out << "[TCPServer]\nListenPort=" << (listen_port ? listen_port : FreePort()) << "\n";
    out << "[Brindle]\n" << brindle_lines;
  }

  // Runs start-up like the product: load the files, then the sequence.
  StartupEnd Run(StartupUi& ui) {
    settings_ = std::make_unique<SettingsFile>(paths_.settings_file);
    EXPECT_TRUE(settings_->Load().ok());
    startup_ = std::make_unique<Startup>(
        StartupDeps{*settings_, deploy_, paths_, log_, clock_, ui, *pool_, http_, listener_,
                    "machine-id-1", connection_override_,
                    [this](db::Database&) {
                      auto r = std::make_unique<ScriptedRisk>();
                      r->compute_risk_answer = compute_risk_answer_;
                      risk_ = r.get();
                      return r;
                    },
                    listen_port_});
    return startup_->Run();
  }

  void AddShop(int64_t no, const std::string& app_key, const std::string& session_key) {
    auto conn = db::OpenConnection(db::EmbeddedConnectionString(paths_.database_file));
    db::ApplyEmbeddedSchema(*conn);
    conn->Close();
    db::TConnectionPools pool(pool_options_);
    pool.SetConnectionString(db::EmbeddedConnectionString(paths_.database_file));
    db::PooledDatabase database(pool);
    db::NewShop shop;
    shop.ShopNo = no;
    shop.ShopName = "店铺" + std::to_string(no);
    shop.AppKey = app_key;
    shop.AppSecret = "app-secret";
    shop.ShopSource = db::PlatformSource::kTmall;
    ASSERT_EQ(database.ExecBatch(db::InsertShopStatement(shop, kStorageKey)), "");
    if (!session_key.empty()) {
      ASSERT_EQ(database.ExecBatch(db::SaveTokenStatement(no, session_key, kStorageKey, {})), "");
    }
  }

  test::TempDir temp_{"ob-startup"};
  std::string dir_ = temp_.path();
  ConfigPaths paths_;
  DeploySettings deploy_{""};
  db::PoolOptions pool_options_;
  std::unique_ptr<db::TConnectionPools> pool_;
  std::unique_ptr<SettingsFile> settings_;
  MemoryActivityLog log_;
  FakeClock clock_{FromChinaTime(ChinaTime{2026, 5, 12, 10, 30, 0})};
  NoHttp http_;
  PortForwarder listener_;
  std::optional<std::string> connection_override_;
  std::optional<int> listen_port_;
  std::string compute_risk_answer_ = R"({"result":"success","risk":0.2})";
  ScriptedRisk* risk_ = nullptr;
  std::unique_ptr<Startup> startup_;
};

TEST_F(StartupTest, PortHeldByAnotherProcessEndsBeforeAnyDatabaseWork) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const int port = FreePort();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char ok = (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0)
                  ? 'y'
                  : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n", port);
  FakeUi ui;
  EXPECT_EQ(Run(ui), StartupEnd::kPortTaken);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  EXPECT_EQ(ui.Texts(MessageKind::kWarning),
            std::vector<std::string>{std::to_string(port) + kPortTakenSuffix});
  EXPECT_EQ(pool_->ConnectionString(), "");
  EXPECT_FALSE(fs::exists(paths_.database_file));
  EXPECT_FALSE(ui.Has("connection dialog"));
  EXPECT_FALSE(ui.Has("tray"));
  EXPECT_FALSE(startup_->database_ready());
}

// Only a port held by someone else means a second copy; an address or port that cannot be
// used at all says so and also ends the program before any database work.
TEST_F(StartupTest, UnusableBindIpOrListenPortIsNotReportedAsASecondCopy) {
  struct Case {
    std::string bind_ip;
    std::string listen_port;  // empty: a free one
  };
  for (const Case& c : {Case{"localhost", ""}, Case{"127.0.0.300", ""},
                        Case{"192.0.2.1", ""},  // not an address of this machine
                        Case{"127.0.0.1", "70000"}, Case{"127.0.0.1", "-5"}}) {
    SCOPED_TRACE(c.bind_ip + " " + c.listen_port);
    {
      std::ofstream out(paths_.settings_file);
      out << "[TCPServer]\nBindIP=" << c.bind_ip
          << "\nListenPort=" << (c.listen_port.empty() ? std::to_string(FreePort()) : c.listen_port)
          << "\n";
      out << "[Brindle]\nADOConnection=" << db::EmbeddedConnectionString(paths_.database_file)
          << "\n";
    }
    FakeUi ui;
    EXPECT_EQ(Run(ui), StartupEnd::kListenerInvalid);
    EXPECT_TRUE(ui.Texts(MessageKind::kWarning).empty());
    const auto errors = ui.Texts(MessageKind::kError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], kListenerInvalid)) << errors[0];
    EXPECT_FALSE(Contains(errors[0], kPortTakenSuffix));
    EXPECT_EQ(startup_->listener_problem(), errors[0]);
    EXPECT_FALSE(fs::exists(paths_.database_file));
    EXPECT_FALSE(ui.Has("tray"));
  }
}

TEST_F(StartupTest, IdleSecondsOfTheListenerIsReadAndWrittenBack) {
  for (const auto& [stored, used] : std::vector<std::pair<std::string, std::string>>{
           {"", "300"}, {"7", "7"}, {"0", "300"}, {"x", "300"}, {"9999999", "300"}}) {
    SCOPED_TRACE(stored);
    {
      std::ofstream out(paths_.settings_file);
      out << "[TCPServer]\nListenPort=" << FreePort() << "\n";
      if (!stored.empty()) out << "IdleSeconds=" << stored << "\n";
    }
    HeadlessUi ui(log_, clock_);
    ASSERT_EQ(Run(ui), StartupEnd::kRunning);
    listener_.Stop();
    SettingsFile reread(paths_.settings_file);
    ASSERT_TRUE(reread.Load().ok());
    EXPECT_EQ(reread.Get(kSectionTcpServer, kIdleSecondsKey), used);
  }
}

TEST_F(StartupTest, MissingSettingsFileReadsDefaultsAndIsWrittenOnClose) {
  ASSERT_FALSE(fs::exists(paths_.settings_file));
  // The default port 65530 may be held by a real copy (or another test) on this machine.
  listen_port_ = FreePort();
  FakeUi ui;
  ui.connection_answer = db::EmbeddedConnectionString(paths_.database_file);
  EXPECT_EQ(Run(ui), StartupEnd::kRunning);
  ASSERT_TRUE(ui.loaded);
  const Settings defaults = SettingsFile("").Read();
  EXPECT_EQ(ui.loaded->brindle.Minute, 20);
  EXPECT_EQ(ui.loaded->tcp_server.ListenPort, 65530);
  EXPECT_EQ(ui.loaded->server.YSMonth, "5;6;8;9;10;11;12");
  EXPECT_TRUE(ui.Has("connection dialog"));
  // The data-link answer worked, so it is written back; nothing of "Server" yet.
  SettingsFile reread(paths_.settings_file);
  ASSERT_TRUE(reread.Load().ok());
  EXPECT_EQ(reread.ConnectionString(), *ui.connection_answer);
  EXPECT_FALSE(reread.Get(kSectionServer, "YSTime").has_value());

  ASSERT_TRUE(startup_->SaveOnClose(defaults.server, defaults.brindle).ok());
  ASSERT_TRUE(reread.Load().ok());
  EXPECT_EQ(reread.Get(kSectionServer, "YSTime"), "120");
  EXPECT_EQ(reread.Get(kSectionBrindle, "Minute"), "20");
  EXPECT_EQ(reread.Get(kSectionBrindle, "NoDownTrade"), "1");
  EXPECT_EQ(reread.Get(kSectionTcpServer, "BindIP"), "127.0.0.1");
  EXPECT_EQ(reread.Get(kSectionTcpServer, "ListenPort"), "65530");
  EXPECT_EQ(reread.ConnectionString(), *ui.connection_answer);  // close leaves it alone
  // Closing twice writes the same file twice.
  const std::string once = ReadFile(paths_.settings_file);
  ASSERT_TRUE(startup_->SaveOnClose(defaults.server, defaults.brindle).ok());
  EXPECT_EQ(ReadFile(paths_.settings_file), once);
}

TEST_F(StartupTest, HeadlessWritesDefaultsAtOnceAndUsesTheEmbeddedDatabase) {
  {
    std::ofstream out(paths_.settings_file);
    out << "[TCPServer]\nListenPort=" << FreePort() << "\n";
  }
  HeadlessUi ui(log_, clock_);
  EXPECT_EQ(Run(ui), StartupEnd::kRunning);
  EXPECT_TRUE(startup_->database_connected());
  EXPECT_TRUE(startup_->embedded());
  EXPECT_TRUE(fs::exists(paths_.database_file));
  SettingsFile reread(paths_.settings_file);
  ASSERT_TRUE(reread.Load().ok());
  EXPECT_EQ(reread.Get(kSectionBrindle, "IncHour"), "1440");
  EXPECT_EQ(reread.ConnectionString(), "");  // the default keeps following the directory
  EXPECT_TRUE(Contains(log_.AllText(), "还没有参与下载的店铺"));
  EXPECT_TRUE(Contains(log_.AllText(), "禾鸢科技V3.5"));
}

TEST_F(StartupTest, UnreachableServerShowsTheFailureAndKeepsTheStoredString) {
  const std::string stored =
      "Driver={FreeTDS};Server=127.0.0.1;Port=" + std::to_string(FreePort()) +
      ";Database=erp;UID=sa;PWD=Secret-Pass-12345;TDS_Version=7.4";
  WriteSettings("ADOConnection=" + stored + "\n");
  FakeUi ui;
  EXPECT_EQ(Run(ui), StartupEnd::kRunning);
  EXPECT_EQ(ui.Texts(MessageKind::kError), std::vector<std::string>{kDatabaseFailed});
  EXPECT_FALSE(startup_->database_connected());
  EXPECT_EQ(ui.caption, "");  // the caption query never ran
  SettingsFile reread(paths_.settings_file);
  ASSERT_TRUE(reread.Load().ok());
  EXPECT_EQ(reread.ConnectionString(), stored);  // not enciphered, not rewritten
  EXPECT_FALSE(Contains(log_.AllText(), "Secret-Pass-12345"));
  // Start-up went on with the dates and the tray; the shop list was never open, so no dialog.
  EXPECT_TRUE(ui.Has("dates"));
  EXPECT_TRUE(ui.Has("tray"));
  EXPECT_FALSE(ui.Has("new shop"));
}

TEST_F(StartupTest, BlankConnectionCancelledMeansNoDatabase) {
  WriteSettings("");
  FakeUi ui;  // the dialog is cancelled
  EXPECT_EQ(Run(ui), StartupEnd::kRunning);
  EXPECT_EQ(ui.Texts(MessageKind::kError), std::vector<std::string>{kNoDatabase});
  EXPECT_FALSE(startup_->database_ready());
  EXPECT_EQ(pool_->ConnectionString(), "");
  EXPECT_TRUE(ui.Has("tray"));
}

TEST_F(StartupTest, EmptyShopTableOpensTheNewShopDialog) {
  WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n");
  FakeUi empty;
  Run(empty);
  EXPECT_TRUE(empty.Has("new shop"));
  EXPECT_EQ(startup_->shop_count(), 0u);

  listener_.Stop();
  AddShop(1, "other-app", "");
  FakeUi with_shop;
  Run(with_shop);
  EXPECT_FALSE(with_shop.Has("new shop"));
  EXPECT_EQ(with_shop.caption, "禾鸢科技V3.5");
  // The step order of the window.
  std::vector<std::string> expected = {"log page: 启动时间：2026-05-12 10:30:00", "settings",
                                       "dates", "tray"};
  EXPECT_EQ(with_shop.steps, expected);
  EXPECT_TRUE(Contains(log_.AllText(), "sqlite:" + paths_.database_file));
}

TEST_F(StartupTest, CaptionFromTheCompanyRecord) {
  WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n");
  AddShop(1, "other-app", "");
  {
    auto conn = db::OpenConnection(db::EmbeddedConnectionString(paths_.database_file));
    conn->Execute("INSERT INTO cCtrSplr(Name, comMode) VALUES('某某商贸', 120)");
  }
  FakeUi ui;
  Run(ui);
  EXPECT_EQ(ui.caption, "某某商贸V3.5");
  EXPECT_EQ(startup_->caption(), "某某商贸V3.5");
}

TEST_F(StartupTest, RiskStepOnlyForTheVendorShopAndAsksForThePhoneWhenRisky) {
  WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n");
  AddShop(1, "12345678", "");        // vendor key but not authorised
  AddShop(2, "other-app", "token");  // authorised, other key
  AddShop(3, "12345678", "token-3");
  compute_risk_answer_ = R"({"result":"success","risk":0.8})";
  FakeUi ui;
  ui.phone_answer = "13800138000";
  ui.sms_answer = true;
  Run(ui);
  ASSERT_TRUE(startup_->report_shop());
  EXPECT_EQ(startup_->report_shop()->ShopNo, "3");
  ASSERT_NE(risk_, nullptr);
  EXPECT_EQ(risk_->calls,
            (std::vector<std::string>{"login 3 店铺3 success", "computeRisk 3 店铺3 "}));
  EXPECT_TRUE(ui.Has("sms 13800138000"));
  EXPECT_EQ(startup_->phone(), "13800138000");
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(Contains(log_.AllText(), "本系统没有淘宝安全组件，不做安全上报（login）"));
  EXPECT_EQ(startup_->report_session_id().size(), 6u);
}

TEST_F(StartupTest, RiskStepMessages) {
  AddShop(3, "12345678", "token-3");
  struct Case {
    std::string risk_answer;
    std::optional<std::string> phone;
    bool sms;
    std::vector<std::string> steps;  // phone / sms steps in order
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {R"({"result":"success","risk":0.5})", "13800138000", true, {}, {}},
      {R"({"result":"fail","risk":0.9})", "13800138000", true, {}, {}},
      {R"({"result":"success","risk":"0.9"})", "13800138000", true, {}, {}},
      {R"({"result":"success","risk":0.51})", "23800138000", true, {"phone", "sms "}, {kBadPhone}},
      {R"({"result":"success","risk":0.9})",
       std::nullopt,
       false,
       {"phone", "sms "},
       {kPhoneRequired, kVerifyFailed}},
      {R"({"result":"success","risk":0.9})",
       "13800138000",
       false,
       {"phone", "sms 13800138000"},
       {kVerifyFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.risk_answer + " " + c.phone.value_or("(cancel)"));
    listener_.Stop();
    WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n");
    compute_risk_answer_ = c.risk_answer;
    FakeUi ui;
    ui.phone_answer = c.phone;
    ui.sms_answer = c.sms;
    EXPECT_EQ(Run(ui), StartupEnd::kRunning);
    std::vector<std::string> steps;
    for (const auto& s : ui.steps)
      if (StartsWith(s, "phone") || StartsWith(s, "sms")) steps.push_back(s);
    EXPECT_EQ(steps, c.steps);
    std::vector<std::string> texts;
    for (const auto& m : ui.messages) texts.push_back(m.second);
    EXPECT_EQ(texts, c.messages);
    EXPECT_TRUE(startup_->database_connected());  // start-up goes on in every case
  }
}

TEST_F(StartupTest, HeadlessRiskyLoginIsLoggedAndStartupGoesOn) {
  WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n");
  AddShop(3, "12345678", "token-3");
  compute_risk_answer_ = R"({"result":"success","risk":0.9})";
  HeadlessUi ui(log_, clock_);
  EXPECT_EQ(Run(ui), StartupEnd::kRunning);
  EXPECT_TRUE(startup_->database_connected());
  EXPECT_EQ(log_.errors().size(), 1u);
  EXPECT_TRUE(Contains(log_.errors().at(0), "需要短信验证"));
}

TEST_F(StartupTest, NoReportsWhenReportingIsOffOrNoShopHasTheVendorKey) {
  AddShop(3, "12345678", "token-3");
  WriteSettings("IsHCLog=0\nADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) +
                "\n");
  FakeUi off;
  Run(off);
  EXPECT_TRUE(risk_->calls.empty());
  startup_->ExitReport();
  EXPECT_FALSE(Contains(log_.AllText(), "安全上报"));

  listener_.Stop();
  deploy_.Set(deploy::kVendorTaobaoAppKey, "87654321");
  WriteSettings("ADOConnection=" + db::EmbeddedConnectionString(paths_.database_file) + "\n");
  FakeUi other;
  Run(other);
  EXPECT_FALSE(startup_->report_shop());
  EXPECT_TRUE(risk_->calls.empty());
  startup_->ExitReport();
  EXPECT_FALSE(Contains(log_.AllText(), "安全上报"));

  listener_.Stop();
  deploy_.Set(deploy::kVendorTaobaoAppKey, "12345678");
  FakeUi on;
  Run(on);
  startup_->ExitReport();
  EXPECT_TRUE(Contains(log_.AllText(), "不做安全上报（logout）"));
}

TEST(PhoneTest, ElevenAsciiDigitsStartingWithOne) {
  const std::pair<const char*, bool> cases[] = {
      {"13800138000", true},   {" 13800138000 ", true}, {"23800138000", false},
      {"1380013800", false},   {"138001380001", false}, {"1380013800x", false},
      {"1 3800138000", false}, {"１3800138000", false}, {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsValidPhone(text), ok) << text;
}

TEST(DatePresetTest, ThreeAndThirtyDaysBack) {
  const DatePresets p = MakeDatePresets(ChinaTime{2026, 3, 2, 9, 15, 7});
  EXPECT_EQ(FormatDateTime(p.trade_from), "2026-02-27 09:15:07");
  EXPECT_EQ(FormatDateTime(p.refund_from), "2026-02-27 09:15:07");
  EXPECT_EQ(FormatDateTime(p.rating_from), "2026-01-31 09:15:07");
  EXPECT_EQ(FormatDateTime(p.trade_to), "2026-03-02 09:15:07");
}

}  // namespace
}  // namespace ob
