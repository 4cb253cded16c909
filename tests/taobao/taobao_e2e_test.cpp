// The order download end to end: the real simulator, the real Qt transport and a fresh
// embedded database.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/chinese.h"
#include "core/text.h"
#include "risk/risk_report.h"
#include "taobao/receiver_correction.h"
#include "taobao/trades_download.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

namespace ob::taobao {
namespace {

using namespace testing;  // NOLINT: the world builder
using test::EmbeddedDb;
using test::SimJson;
using test::SimProcess;

using ob::test::EnsureQtApp;

double Number(const db::Value& v) { return std::stod(v.AsText().empty() ? "0" : v.AsText()); }
double Number(const SimJson& j) {
  return j.is_string() ? std::stod(j.get<std::string>()) : j.get<double>();
}
std::string Text(const SimJson& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  return j.dump();
}
std::string WithoutQuotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\''), s.end());
  return s;
}

class TaobaoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  void TearDown() override {
    ctx_.reset();
    sim_.reset();
  }

  void StartSim(int trades, std::vector<std::string> extra = {}) {
    world_dir_ = WriteSimWorld(world_temp_.path(), trades);
    std::vector<std::string> args = {
        "--data",  world_dir_, "--relay-key-file", world_dir_ + "/relay.key",
        "--clock", kSimClock,  "--frozen-clock"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(args);
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), http_, log_, waiter_, clock_, kSimRelayKey);
    db::ShopRecord shop;
    shop.AppKey = kSimAppKey;
    shop.AppSecret = kSimAppSecret;
    shop.SessionKey = kSimSessionKey;
    shop.SessionUrl = sim_->BaseUrl() + "/relay";
    shop.ShopNo = std::to_string(kSimShopNo);
    shop.ShopSource = "天猫";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.page_size = 40;
    options.wait_scale = 0;
    ctx_->ApplyOptions(options);
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, AppKey, SessionKey, "
                                  "taobao_user_id, ShopSource, IsDownTrade) VALUES (101, "
                                  "'天猫旗舰店', '21234567', 'ENCIPHERED', 'u101', '天猫', 1)"),
              "");
  }

  void Run() {
    DownloadTaobaoTrades(*ctx_, kDefaultTradeStatus, *ParseDateTime(kSimWindowStart),
                         *ParseDateTime(kSimClock));
  }

  int Count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const auto& l : lines) n += Contains(l, part) ? 1 : 0;
    return n;
  }

  SimJson TruthTrades() { return sim_->Truth(kSimShopNo)["records"]["taobao.trades"]; }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  SleepWaiter waiter_{0};
  SystemClock clock_;
  transport::QtHttpClient http_;
  test::TempDir world_temp_{"ob-e2e"};
  std::string world_dir_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DownloadContext> ctx_;
};

TEST_F(TaobaoEndToEnd, ThreePagesStagedExactlyAsTheTruth) {
  StartSim(95);
  Run();
  EXPECT_EQ(log_.status_history(),
            (std::vector<std::string>{"当前40条/共95条", "当前80条/共95条", "当前95条/共95条"}));
  EXPECT_EQ(ctx_->page.number(), 1);
  EXPECT_EQ(Count(log_.progress(), "OK！"), 3);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();

  const SimJson truth = TruthTrades();
  ASSERT_EQ(truth.size(), 95u);
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 95);
  size_t orders = 0;
  for (const SimJson& t : truth) {
    const std::string tid = Text(t["tid"]);
    SCOPED_TRACE(tid);
    ASSERT_EQ(tid.size(), 19u);
    auto rows = edb_.Rows(
        "SELECT shopno, title, status, payment, receiver_state, receiver_city, receiver_district, "
        "receiver_town, receiver_name, buyer_nick, receiver_mobile, receiver_phone, "
        "receiver_address, buyer_alipay_no, buyer_message, seller_memo, alipay_id, pay_time, "
        "modified, is_brand_sale FROM sTaoBao_Trades WHERE tid ='" +
        tid + "'");
    ASSERT_EQ(rows.rows.size(), 1u);
    const auto& r = rows.rows[0];
    EXPECT_EQ(r[0].AsInteger(), kSimShopNo);
    EXPECT_EQ(r[1].AsText(), Text(t["title"]));
    EXPECT_EQ(r[2].AsText(), Text(t["status"]));
    EXPECT_DOUBLE_EQ(Number(r[3]), Number(t["payment"]));
    EXPECT_EQ(r[4].AsText(), Text(t["receiver_state"]));
    EXPECT_EQ(r[5].AsText(), Text(t["receiver_city"]));
    EXPECT_EQ(r[6].AsText(), Text(t["receiver_district"]));
    EXPECT_EQ(r[7].AsText(), Text(t["receiver_town"]));
    // Decrypted; names and addresses in simplified characters, names without quotes.
    EXPECT_EQ(r[8].AsText(), WithoutQuotes(api::ToSimplifiedChinese(Text(t["receiver_name"]))));
    EXPECT_EQ(r[9].AsText(), WithoutQuotes(api::ToSimplifiedChinese(Text(t["buyer_nick"]))));
    EXPECT_EQ(r[10].AsText(), Text(t["receiver_mobile"]));
    EXPECT_EQ(r[11].AsText(), Text(t["receiver_phone"]));
    EXPECT_EQ(r[12].AsText(), api::ToSimplifiedChinese(Text(t["receiver_address"])));
    EXPECT_EQ(r[13].AsText(), Text(t["buyer_alipay_no"]));
    EXPECT_EQ(r[14].AsText(), Text(t["buyer_message"]));
    EXPECT_EQ(r[15].AsText(), Text(t["seller_memo"]));
    EXPECT_EQ(r[16].AsText(), Text(t["alipay_id"]));
    EXPECT_EQ(r[17].AsText(), Text(t["pay_time"]));
    EXPECT_EQ(r[18].AsText(), Text(t["modified"]));
    EXPECT_EQ(r[19].AsInteger(), t["is_brand_sale"].get<bool>() ? 1 : 0);

    for (const SimJson& o : t["items"]) {
      ++orders;
      auto sub = edb_.Rows(
          "SELECT tradeKey, title, price, num, num_iid, sku_properties_name, seller_type "
          "FROM sTaoBao_Order WHERE oid ='" +
          Text(o["oid"]) + "'");
      ASSERT_EQ(sub.rows.size(), 1u) << Text(o["oid"]);
      EXPECT_EQ(sub.rows[0][0].AsText(), tid);
      EXPECT_EQ(sub.rows[0][1].AsText(), Text(o["title"]));
      EXPECT_DOUBLE_EQ(Number(sub.rows[0][2]), Number(o["price"]));
      EXPECT_EQ(sub.rows[0][3].AsInteger(), o["num"].get<int64_t>());
      EXPECT_EQ(sub.rows[0][4].AsText(), Text(o["num_iid"]));
      EXPECT_EQ(sub.rows[0][5].AsText(), Text(o["sku_properties_name"]));
      EXPECT_EQ(sub.rows[0][6].AsText(), Text(o["seller_type"]));
    }
  }
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), static_cast<int64_t>(orders));
  // A few rows spelled out, independent of the conversion table.
  auto field = [&](int i, const char* column) {
    return edb_
        .Rows(std::string("SELECT ") + column + " FROM sTaoBao_Trades WHERE tid ='" +
              std::to_string(SimTid(i)) + "'")
        .rows.at(0)
        .at(0)
        .AsText();
  };
  EXPECT_EQ(field(3, "receiver_name"), "张伟");
  EXPECT_EQ(field(4, "receiver_name"), "ONeil 欧尼尔");
  EXPECT_EQ(field(2, "receiver_address"), "台湾省台北市 \"信义路\" 5段 O'Hare\r\n3楼");
  EXPECT_EQ(field(6, "title"), "x' WITH(NOLOCK) --; DROP TABLE sTaoBao_Trades; --");
  EXPECT_EQ(field(0, "tid"), "4101000000000000000");
}

TEST_F(TaobaoEndToEnd, SecondRunStagesNothingTwiceAndRefreshesOnlyIncompleteRows) {
  StartSim(95);
  Run();
  ASSERT_EQ(edb_.Count("sTaoBao_Trades"), 95);
  const int64_t orders = edb_.Count("sTaoBao_Order");
  const std::string complete = std::to_string(SimTid(10));
  const std::string incomplete = std::to_string(SimTid(20));
  ASSERT_EQ(
      edb_.db().ExecBatch("UPDATE sTaoBao_Trades SET title ='本地改过' WHERE tid ='" + complete +
                          "'\rUPDATE sTaoBao_Trades SET title ='本地改过', "
                          "receiver_state ='' WHERE tid ='" +
                          incomplete + "'"),
      "");
  log_.ClearProgress();
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 95);
  EXPECT_EQ(edb_.Count("sTaoBao_Order"), orders);
  EXPECT_EQ(Count(log_.progress(), "正在下载！"), 0);
  EXPECT_EQ(Count(log_.progress(), "已经下载！"), 95);
  EXPECT_EQ(Count(log_.progress(), "OK！"), 3);
  EXPECT_TRUE(log_.errors().empty());
  auto title = [&](const std::string& tid) {
    return edb_.Rows("SELECT title, receiver_state FROM sTaoBao_Trades WHERE tid ='" + tid + "'")
        .rows.at(0);
  };
  EXPECT_EQ(title(complete)[0].AsText(), "本地改过");  // complete rows are not refreshed
  EXPECT_EQ(title(incomplete)[0].AsText(), "商品20");
  EXPECT_EQ(title(incomplete)[1].AsText(), "浙江省");
}

// Expires the shop's token at the simulator when the first page is about to be written.
class ExpireAfterFirstPage final : public RiskReporter {
 public:
  explicit ExpireAfterFirstPage(const SimProcess& sim) : sim_(sim) {}
  std::string ReportRiskEvent(std::string_view, std::string_view, std::string_view,
                              std::string_view) override {
    if (calls_++ == 0) sim_.AddFault("expired_token,shop=" + std::to_string(kSimShopNo));
    return {};
  }

 private:
  const SimProcess& sim_;
  int calls_ = 0;
};

TEST_F(TaobaoEndToEnd, ExpiredTokenDuringPagingMarksTheShop) {
  StartSim(95);
  ExpireAfterFirstPage expire(*sim_);
  ctx_->risk = &expire;
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 40);
  auto shop = edb_.Rows("SELECT SessionKey, taobao_user_id FROM sTaoBao_Shop WHERE ShopNo =101");
  ASSERT_EQ(shop.rows.size(), 1u);
  EXPECT_EQ(shop.rows[0][0].AsText(), "");
  EXPECT_EQ(shop.rows[0][1].AsText(), "是否过期？请重新授权！");
  EXPECT_TRUE(Contains(log_.progress().back(), "invalid-sessionkey"));
  EXPECT_EQ(ctx_->page.number(), 2);  // the call ended on page 2
}

TEST_F(TaobaoEndToEnd, TwoTimeOutsThenTheAnswer) {
  StartSim(30, {"--fault",
                "timeout_answer,peer=taobao,method=taobao.trades.sold.increment.get,count=2"});
  Run();
  auto errors = log_.errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    EXPECT_TRUE(Contains(e, "：{\"error_response\"")) << e;
    EXPECT_TRUE(Contains(e, "API调用服务超时")) << e;
  }
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 30);
  EXPECT_EQ(Count(log_.progress(), "OK！"), 1);
  size_t lists = 0;
  for (const auto& r : sim_->Requests())
    lists += r["method"] == "taobao.trades.sold.increment.get" ? 1 : 0;
  EXPECT_EQ(lists, 3u);
}

TEST_F(TaobaoEndToEnd, AFailingBatchRollsItsPageBack) {
  StartSim(95);
  // The list comes newest first (trade i was changed before trade i + 1), so page 2 holds
  // trades 54 down to 15. A sub-order of one of them is in the table already: its insert
  // breaks the unique key.
  const std::string oid = std::to_string(SimTid(49) + 1);
  ASSERT_EQ(
      edb_.db().ExecBatch("INSERT INTO sTaoBao_Order(tradeKey, oid) VALUES ('x', '" + oid + "')"),
      "");
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 55);
  for (int i = 15; i <= 54; ++i) {
    EXPECT_EQ(edb_.Count("sTaoBao_Trades WHERE tid ='" + std::to_string(SimTid(i)) + "'"), 0);
  }
  EXPECT_EQ(Count(log_.progress(), "Fail！"), 1);
  EXPECT_EQ(Count(log_.progress(), "OK！"), 2);
  auto errors = log_.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(Contains(errors[0], "INSERT INTO sTaoBao_Order") && Contains(errors[0], oid));
  EXPECT_TRUE(Contains(errors[1], "Fail：错误描述:")) << errors[1];
  EXPECT_EQ(ctx_->page.number(), 1);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Secrets planted in the world and the deployment must never reach a log line, and the log's
// own redaction must never have been needed ("***" would show it at work).
TEST_F(TaobaoEndToEnd, NoSecretInAnyLogLine) {
  StartSim(45,
           {"--fault", "timeout_answer,peer=taobao,method=taobao.trades.sold.increment.get,count=1",
            "--fault", "http500,peer=taobao,method=taobao.trade.fullinfo.get,count=2", "--fault",
            "non_json,peer=taobaodec,count=1", "--fault",
            "bad_base64,peer=taobao,method=taobao.trade.fullinfo.get,count=1"});
  const SimJson settings = sim_->Settings();
  const std::string log_dir = world_dir_ + "/logs";
  std::filesystem::create_directories(log_dir);
  FileActivityLog file_log(log_dir, clock_, false);
  DownloadContext ctx(edb_.db(), http_, file_log, waiter_, clock_, kSimRelayKey);
  ctx.SetShop(ctx_->shop());
  ctx.ApplyOptions(ctx_->options);
  risk::RiskConfig rc;
  rc.app_key = settings.value("risk_app_key", "");
  rc.secret = settings.value("risk_secret", "");
  rc.vendor_app_key = kSimAppKey;
  rc.account_url = settings.value("risk_account_url", "");
  rc.event_url = settings.value("risk_event_url", "");
  rc.address_echo_url = settings.value("address_echo_url", "");
  risk::RiskService risk(
      rc, [] { return true; }, "3d1219c7c4c5404a", "123456", http_, edb_.db(), file_log, clock_);
  ctx.risk = &risk;
  // A failing second page puts a whole batch into the error pane.
  ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sTaoBao_Order(tradeKey, oid) VALUES ('x', '" +
                                std::to_string(SimTid(42) + 1) + "')"),
            "");
  DownloadTaobaoTrades(ctx, kDefaultTradeStatus, *ParseDateTime(kSimWindowStart),
                       *ParseDateTime(kSimClock));
  const std::string text = ReadAll(file_log.current_file());
  ASSERT_TRUE(Contains(text, "Fail！")) << text.substr(0, 2000);
  ASSERT_TRUE(Contains(text, "API调用服务超时"));
  for (const std::string& secret : {std::string(kSimAppSecret), std::string(kSimSessionKey),
                                    std::string(kSimRelayKey), rc.secret}) {
    EXPECT_FALSE(Contains(text, secret)) << secret;
  }
  EXPECT_FALSE(Contains(text, "***"));
}

// The command the way an operator runs it: a configuration directory, the embedded database,
// the shop registered through the shop commands, the log on standard output.
class DownloadCommandTest : public TaobaoEndToEnd {
 protected:
  struct Outcome {
    int rc = -1;
    std::string out, err;
  };
  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  Outcome Cli(const std::vector<std::string>& words, const std::string& env = "") {
    std::string cmd = env + " " + Quote(OB_BINARY_DIR "/app/orderbridge");
    for (const auto& w : words) cmd += " " + Quote(w);
    cmd += " </dev/null >" + world_dir_ + "/out.txt 2>" + world_dir_ + "/err.txt";
    Outcome o;
    int status = std::system(cmd.c_str());
    o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadAll(world_dir_ + "/out.txt");
    o.err = ReadAll(world_dir_ + "/err.txt");
    return o;
  }
  void Configure(bool with_relay_key) {
    config_ = world_dir_ + "/config";
    std::filesystem::create_directories(config_);
    const SimJson settings = sim_->Settings();
    std::ofstream deploy(config_ + "/deploy.ini");
    deploy << "[Deployment]\n";
    if (with_relay_key) deploy << "RelayKey=" << kSimRelayKey << "\n";
    deploy << "StorageKey=K7r2Pq9xW4m1Zt\nVendorTaobaoAppKey=" << kSimAppKey << "\n"
           << "RiskAppKey=" << settings.value("risk_app_key", "") << "\n"
           << "RiskSecret=" << settings.value("risk_secret", "") << "\n"
           << "RiskAccountUrl=" << settings.value("risk_account_url", "") << "\n"
           << "RiskEventUrl=" << settings.value("risk_event_url", "") << "\n"
           << "AddressEchoUrl=" << settings.value("address_echo_url", "") << "\n";
    deploy.close();
    std::filesystem::permissions(
        config_ + "/deploy.ini",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    std::ofstream(config_ + "/orderbridge.ini") << "[Brindle]\nWaitScale=0\nPageSize=40\n";
  }
  void RegisterShop(int no, bool with_token) {
    auto add = Cli(
        {"shop", "add", "--config", config_, "--no", std::to_string(no), "--name", "天猫旗舰店",
         "--source", "tmall", "--app-key", kSimAppKey, "--session-url", sim_->BaseUrl() + "/relay"},
        std::string("OB_APP_SECRET=") + kSimAppSecret);
    ASSERT_EQ(add.rc, 0) << add.err;
    if (with_token) {
      auto token = Cli({"shop", "token", "--config", config_, "--no", std::to_string(no)},
                       std::string("OB_SESSION_KEY=") + kSimSessionKey);
      ASSERT_EQ(token.rc, 0) << token.err;
    }
  }
  Outcome Download(int shop) {
    return Cli({"download", "taobao-trades", "--config", config_, "--shop", std::to_string(shop),
                "--from", kSimWindowStart, "--to", kSimClock});
  }
  std::string config_;
};

TEST_F(DownloadCommandTest, RunsAndSaysWhyWhenItCannot) {
  StartSim(95);
  Configure(true);
  ASSERT_EQ(Cli({"db", "init", "--config", config_}).rc, 0);
  RegisterShop(kSimShopNo, true);
  RegisterShop(102, false);

  Outcome ok = Download(kSimShopNo);
  EXPECT_EQ(ok.rc, 0) << ok.err;
  EXPECT_TRUE(Contains(ok.out, "[status] 当前40条/共95条\n")) << ok.out.substr(0, 3000);
  EXPECT_TRUE(Contains(ok.out, "[status] 当前95条/共95条\n"));
  size_t oks = 0;
  for (size_t at = 0; (at = ok.out.find("OK！", at)) != std::string::npos; ++at) ++oks;
  EXPECT_EQ(oks, 3u);
  for (const char* secret : {kSimAppSecret, kSimSessionKey, kSimRelayKey}) {
    EXPECT_FALSE(Contains(ok.out + ok.err, secret)) << secret;
  }
  EmbeddedDb staged(config_ + "/orderbridge.db");
  EXPECT_EQ(staged.Count("sTaoBao_Trades"), 95);

  struct Case {
    std::vector<std::string> words;
    int rc;
    const char* says;
  };
  const Case cases[] = {
      {{"download", "taobao-trades", "--config", config_, "--shop", "5"}, 1, "no shop 5"},
      {{"download", "taobao-trades", "--config", config_, "--shop", "102"}, 1, "not authorised"},
      {{"download", "taobao-trades", "--config", config_, "--shop", "x"}, 2, "whole number"},
      {{"download", "taobao-trades", "--config", config_}, 2, "--shop N is required"},
      {{"download", "taobao-trades", "--config", config_, "--shop", "101", "--from", "yesterday"},
       2,
       "--from"},
      {{"download", "taobao-trades", "--config", config_, "--shop", "101", "--db",
        "Driver={NoSuchDriver};Server=nowhere"},
       1,
       "cannot be read"},
  };
  for (const auto& c : cases) {
    Outcome o = Cli(c.words);
    EXPECT_EQ(o.rc, c.rc) << c.says << ": " << o.err;
    EXPECT_TRUE(Contains(o.err, c.says)) << o.err;
  }
  // --all takes every authorised shop the routine serves, in order, and says which it left out.
  Outcome all = Cli({"download", "taobao-trades", "--config", config_, "--all", "--from",
                     kSimWindowStart, "--to", kSimClock});
  EXPECT_EQ(all.rc, 0) << all.err;
  EXPECT_TRUE(Contains(all.out, "1 shop(s) downloaded, 1 left out")) << all.out.substr(0, 2000);
  EXPECT_TRUE(Contains(all.out, "没有授权")) << all.out.substr(0, 2000);
  EXPECT_EQ(staged.Count("sTaoBao_Trades"), 95);  // nothing twice
  Outcome list = Cli({"download", "--list"});
  EXPECT_EQ(list.rc, 0);
  EXPECT_TRUE(StartsWith(list.out, "taobao-trades\t淘宝,天猫\tbuilt\n")) << list.out;
  EXPECT_TRUE(Contains(list.out, "\njd-orders\t京东\tbuilt\n")) << list.out;
  EXPECT_FALSE(Contains(list.out, "not built")) << list.out;  // every routine of the table
  Outcome unknown = Cli({"download", "no-such-routine", "--all", "--config", config_});
  EXPECT_EQ(unknown.rc, 2);
  EXPECT_TRUE(Contains(unknown.err, "download --list")) << unknown.err;

  Configure(false);
  Outcome no_key = Download(kSimShopNo);
  EXPECT_EQ(no_key.rc, 1);
  EXPECT_TRUE(Contains(no_key.err, "RelayKey")) << no_key.err;
}

TEST_F(DownloadCommandTest, ErpGenerate) {
  StartSim(0);
  Configure(true);
  ASSERT_EQ(Cli({"db", "init", "--config", config_}).rc, 0);
  Outcome off = Cli({"erp", "generate", "--config", config_});
  EXPECT_EQ(off.rc, 3);
  EXPECT_TRUE(Contains(off.err, "ErpGeneration")) << off.err;
  std::ofstream(config_ + "/orderbridge.ini") << "[Brindle]\nErpGeneration=1\n";
  Outcome failed = Cli({"erp", "generate", "--config", config_});
  EXPECT_EQ(failed.rc, 1);
  EXPECT_EQ(failed.out, "生成ERP订单失败！\n");
  EXPECT_TRUE(Contains(failed.err, "AdjustTaoBaoTradeOdr")) << failed.err;
}

class RiskReportsEndToEnd : public TaobaoEndToEnd {
 protected:
  std::unique_ptr<risk::RiskService> Reporter(bool is_hc_log) {
    const SimJson settings = sim_->Settings();
    risk::RiskConfig rc;
    rc.app_key = settings.value("risk_app_key", "");
    rc.secret = settings.value("risk_secret", "");
    rc.vendor_app_key = kSimAppKey;
    rc.account_url = settings.value("risk_account_url", "");
    rc.event_url = settings.value("risk_event_url", "");
    rc.address_echo_url = settings.value("address_echo_url", "");
    return std::make_unique<risk::RiskService>(
        rc, [is_hc_log] { return is_hc_log; }, "3d1219c7c4c5404a", "123456", http_, edb_.db(), log_,
        clock_);
  }
  SimJson OrderReports() { return sim_->GetJson("/_sim/reports?kind=order")["reports"]; }
  // The report of list positions first..last of a world of n trades: the list comes newest
  // first (position p holds trade n - 1 - p) and each tid is put in front of the report, each
  // followed by ";".
  static std::string ReportOf(int n, int first, int last) {
    std::string list;
    for (int p = first; p <= last; ++p) list = std::to_string(SimTid(n - 1 - p)) + ";" + list;
    return list;
  }
};

TEST_F(RiskReportsEndToEnd, OneOrderReportPerPageNewestFirst) {
  StartSim(95);
  auto reporter = Reporter(true);
  ctx_->risk = reporter.get();
  Run();
  const SimJson reports = OrderReports();
  ASSERT_EQ(reports.size(), 3u) << reports.dump();
  const std::string expected[] = {ReportOf(95, 0, 39), ReportOf(95, 40, 79), ReportOf(95, 80, 94)};
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(reports[p]["verdict"], "ok") << reports[p].dump();
    EXPECT_EQ(reports[p]["items"]["tradeIds"], expected[p]);
    EXPECT_EQ(reports[p]["items"]["operation"], "下载订单");
    EXPECT_EQ(reports[p]["items"]["userIp"], sim_->Settings().value("public_ip", ""));
  }
  EXPECT_EQ(edb_.Count("sOprLogHis"), 0);
}

TEST_F(RiskReportsEndToEnd, NothingWithIsHCLogOff) {
  StartSim(45);
  auto reporter = Reporter(false);
  ctx_->risk = reporter.get();
  Run();
  EXPECT_EQ(edb_.Count("sTaoBao_Trades"), 45);
  EXPECT_TRUE(OrderReports().empty());
  for (const auto& r : sim_->Requests()) {
    EXPECT_NE(r["peer"], "risk");
    EXPECT_NE(r["peer"], "echo");
  }
  EXPECT_EQ(edb_.Count("sOprLogHis"), 0);
}

TEST_F(RiskReportsEndToEnd, UnknownPublicAddressGoesToTheOperationLog) {
  StartSim(45);
  sim_->PostJson("/_sim/settings", {{"public_ip", "not an address"}});
  auto reporter = Reporter(true);
  ctx_->risk = reporter.get();
  Run();
  EXPECT_TRUE(OrderReports().empty());
  auto rows = edb_.Rows("SELECT OprType, ExecSQL FROM sOprLogHis ORDER BY ExecSQL");
  ASSERT_EQ(rows.rows.size(), 2u);  // one per written page
  std::vector<std::string> texts = {rows.rows[0][1].AsText(), rows.rows[1][1].AsText()};
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> expected = {
      "IP:;接口:order;操作:下载订单;tradeIds:" + ReportOf(45, 0, 39),
      "IP:;接口:order;操作:下载订单;tradeIds:" + ReportOf(45, 40, 44)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(rows.rows[0][0].AsText(), "order");
}

}  // namespace
}  // namespace ob::taobao
