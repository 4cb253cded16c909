#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "api/http_client.h"
#include "core/crypto.h"
#include "core/text.h"
#include "risk/machine_id.h"
#include "risk/risk_report.h"
#include "risk/risk_request.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace ob::risk {
namespace {

using test::EmbeddedDb;
using test::UrlDecode;

const FakeClock kClock(FromChinaTime({2026, 3, 5, 17, 3, 9}));

RiskConfig Config() {
  RiskConfig c;
  c.app_key = "23456789";
  c.secret = "Ab3dE6gH9jK2mN5pQ8sT";
  c.vendor_app_key = "12345678";
  c.account_url = "http://risk.invalid/";
  c.event_url = "http://risk.invalid/event/";
  c.address_echo_url = "http://echo.invalid/ip";
  return c;
}

struct ParsedUrl {
  std::string base;
  std::vector<std::pair<std::string, std::string>> items;  // in query order, decoded
  std::map<std::string, std::string> map;
};

ParsedUrl ParseUrl(const std::string& url) {
  ParsedUrl p;
  size_t q = url.find('?');
  p.base = url.substr(0, q);
  std::string query = url.substr(q + 1);
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string piece = query.substr(start, amp == std::string::npos ? query.npos : amp - start);
    size_t eq = piece.find('=');
    p.items.emplace_back(piece.substr(0, eq), UrlDecode(piece.substr(eq + 1)));
    p.map[p.items.back().first] = p.items.back().second;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return p;
}

TEST(BuildRiskRequestTest, EveryKindCarriesItsParametersSortedAndSigned) {
  const std::set<std::string> person = {"time", "appkey", "userId", "userIp", "ati", "appName"};
  struct Case {
    std::string kind;
    std::string base;
    std::set<std::string> keys;  // besides "sign"
  };
  auto with = [](std::set<std::string> a, std::initializer_list<std::string> b) {
    a.insert(b);
    return a;
  };
  const Case cases[] = {
      {"login", "http://risk.invalid/login",
       with(person, {"topAppKey", "tid", "loginResult", "loginMessage"})},
      {"computeRisk", "http://risk.invalid/computeRisk", with(person, {"appId"})},
      {"getVerifyToken", "http://risk.invalid/getVerifyToken",
       with(person, {"appId", "sessionId", "mobile"})},
      {"sendVerifyCode",
       "http://risk.invalid/sendVerifyCode",
       {"time", "appkey", "token", "topAppKey"}},
      {"checkVerifyCode",
       "http://risk.invalid/checkVerifyCode",
       {"time", "appkey", "token", "topAppKey", "captcha"}},
      {"isVerifyPassed",
       "http://risk.invalid/isVerifyPassed",
       {"time", "appkey", "token", "topAppKey"}},
      {"order", "http://risk.invalid/event/order",
       with(person, {"topAppKey", "url", "tradeIds", "operation"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string url =
        BuildRiskRequest(Config(), kClock, c.kind, "123456", "1.2.3.4", "3d1219c7", "SUBJ", "文本");
    ParsedUrl p = ParseUrl(url);
    EXPECT_EQ(p.base, c.base);
    std::set<std::string> keys;
    for (const auto& [k, v] : p.items) keys.insert(k);
    keys.erase("sign");
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(p.items.size(), c.keys.size() + 1);  // no key twice

    // Sorted without regard to case, sign last and computed over the sorted pairs.
    ASSERT_EQ(p.items.back().first, "sign");
    std::string signed_text = Config().secret;
    for (size_t i = 0; i + 1 < p.items.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(ToLowerAscii(p.items[i - 1].first + "=" + p.items[i - 1].second),
                  ToLowerAscii(p.items[i].first + "=" + p.items[i].second));
      }
      signed_text += p.items[i].first + p.items[i].second;
    }
    signed_text += Config().secret;
    EXPECT_EQ(p.items.back().second, HexEncode(Md5(signed_text), true));

    EXPECT_EQ(p.map["time"], "2026-03-05 17:03:09");
    EXPECT_EQ(p.map["appkey"], "23456789");
    if (keys.count("appName")) {
      EXPECT_EQ(p.map["appName"], "禾鸢软件");
      EXPECT_EQ(p.map["userId"], "123456");
      EXPECT_EQ(p.map["userIp"], "1.2.3.4");
      EXPECT_EQ(p.map["ati"], "3d1219c7");
      // "appkey" sorts before "appName" once letter case is ignored.
      auto pos = [&](const std::string& k) {
        for (size_t i = 0; i < p.items.size(); ++i)
          if (p.items[i].first == k) return i;
        return p.items.size();
      };
      EXPECT_LT(pos("appkey"), pos("appName"));
    }
    EXPECT_EQ(p.map.count("token") ? p.map["token"] : "SUBJ", "SUBJ");
    EXPECT_EQ(p.map.count("appId") ? p.map["appId"] : "12345678", "12345678");
    EXPECT_EQ(p.map.count("topAppKey") ? p.map["topAppKey"] : "12345678", "12345678");
    EXPECT_FALSE(Contains(url, Config().secret));
  }
  auto login = ParseUrl(
      BuildRiskRequest(Config(), kClock, "login", "1", "1.1.1.1", "abcdef", "店铺", "success"));
  EXPECT_EQ(login.map["tid"], "店铺");
  EXPECT_EQ(login.map["loginResult"], "success");
  EXPECT_EQ(login.map["loginMessage"], "登录成功");
  auto order = ParseUrl(
      BuildRiskRequest(Config(), kClock, "order", "1", "1.1.1.1", "abcdef", "2;1;", "下载订单"));
  EXPECT_EQ(order.map["tradeIds"], "2;1;");
  EXPECT_EQ(order.map["url"], "下载订单");
  EXPECT_EQ(order.map["operation"], "下载订单");
  auto token = ParseUrl(BuildRiskRequest(Config(), kClock, "getVerifyToken", "1", "1.1.1.1",
                                         "abcdef", "abcdef", "13800000000"));
  EXPECT_EQ(token.map["sessionId"], "abcdef");
  EXPECT_EQ(token.map["mobile"], "13800000000");
}

TEST(BuildRiskRequestTest, AddressesWithoutTrailingSlash) {
  RiskConfig c = Config();
  c.account_url = "http://risk.invalid";
  c.event_url = "http://risk.invalid/event";
  EXPECT_TRUE(StartsWith(BuildRiskRequest(c, kClock, "login", "", "", "", "s", ""),
                         "http://risk.invalid/login?"));
  EXPECT_TRUE(StartsWith(BuildRiskRequest(c, kClock, "order", "", "", "", "s", ""),
                         "http://risk.invalid/event/order?"));
}

TEST(ReportSessionIdTest, SixDigitsOneToNine) {
  for (int i = 0; i < 50; ++i) {
    std::string id = MakeReportSessionId();
    ASSERT_EQ(id.size(), 6u);
    for (char ch : id) EXPECT_TRUE(ch >= '1' && ch <= '9') << id;
  }
}

class ScriptedHttp final : public api::HttpClient {
 public:
  std::string FetchUrl(std::string_view url) override {
    urls.emplace_back(url);
    if (StartsWith(url, "http://echo.invalid/")) return echo;
    return answer;
  }
  std::string PostJson(const api::JsonPostRequest&) override { return {}; }
  std::vector<std::string> urls;
  std::string echo = "203.0.113.9";
  std::string answer = R"({"result":"success"})";
};

class ReportRiskEventTest : public ::testing::Test {
 protected:
  RiskService Service(bool is_hc_log, std::string machine_id = "3d1219c7c4c5404a") {
    return Service([is_hc_log] { return is_hc_log; }, std::move(machine_id));
  }
  RiskService Service(std::function<bool()> is_hc_log,
                      std::string machine_id = "3d1219c7c4c5404a") {
    return RiskService(Config(), std::move(is_hc_log), std::move(machine_id), "654321", http_,
                       edb_.db(), log_, kClock);
  }
  int64_t OprLogRows() { return edb_.Count("sOprLogHis"); }

  ScriptedHttp http_;
  EmbeddedDb edb_;
  MemoryActivityLog log_;
};

TEST_F(ReportRiskEventTest, SendsTheReportAndLogsUrlAndAnswer) {
  auto service = Service(true);
  EXPECT_EQ(service.ReportRiskEvent("7", "2;1;", "order", "下载订单"), R"({"result":"success"})");
  ASSERT_EQ(http_.urls.size(), 2u);
  EXPECT_EQ(http_.urls[0], "http://echo.invalid/ip?state=publicip&quorinfh=53996");
  auto p = ParseUrl(http_.urls[1]);
  EXPECT_EQ(p.base, "http://risk.invalid/event/order");
  EXPECT_EQ(p.map["tradeIds"], "2;1;");
  EXPECT_EQ(p.map["userId"], "654321");
  EXPECT_EQ(p.map["userIp"], "203.0.113.9");
  EXPECT_EQ(p.map["ati"], "3d1219c7c4c5404a");
  EXPECT_EQ(log_.progress(), (std::vector<std::string>{http_.urls[1], R"({"result":"success"})"}));
  EXPECT_FALSE(Contains(log_.AllText(), Config().secret));
  EXPECT_EQ(OprLogRows(), 0);
  // The address is asked once per run.
  service.ReportRiskEvent("7", "3;", "order", "下载订单");
  EXPECT_EQ(http_.urls.size(), 3u);
}

TEST_F(ReportRiskEventTest, NothingWithReportsOffOrABlankSubject) {
  auto off = Service(false);
  EXPECT_EQ(off.ReportRiskEvent("7", "1;", "order", "下载订单"), "");
  auto on = Service(true);
  EXPECT_EQ(on.ReportRiskEvent("7", " \r", "order", "下载订单"), "");
  EXPECT_TRUE(http_.urls.empty());
  EXPECT_EQ(OprLogRows(), 0);
}

// "回传订单日志" ticked or unticked while the program runs counts from the next report on.
TEST_F(ReportRiskEventTest, IsHCLogIsAskedAtEveryReport) {
  bool on = false;
  auto service = Service([&on] { return on; });
  const auto reports_sent = [&] {
    return std::count_if(http_.urls.begin(), http_.urls.end(), [](const std::string& u) {
      return StartsWith(u, "http://risk.invalid/event/order?");
    });
  };
  for (bool now_on : {false, true, false, true}) {
    SCOPED_TRACE(now_on);
    on = now_on;
    const auto before = reports_sent();
    const std::string answer = service.ReportRiskEvent("7", "1;", "order", "下载订单");
    EXPECT_EQ(answer.empty(), !now_on);
    EXPECT_EQ(reports_sent() - before, now_on ? 1 : 0);
  }
  EXPECT_EQ(OprLogRows(), 0);
}

TEST_F(ReportRiskEventTest, UnknownAddressOrMachineIdGoesToTheOperationLog) {
  struct Case {
    const char* echo;
    const char* machine_id;
    const char* address_in_row;
  };
  for (const Case c :
       {Case{"256.1.1.1", "3d1219c7c4c5404a", ""}, Case{"203.0.113.9", "", "203.0.113.9"}}) {
    SCOPED_TRACE(c.echo);
    edb_.db().ExecBatch("DELETE FROM sOprLogHis");
    http_.urls.clear();
    http_.echo = c.echo;
    auto service = Service(true, c.machine_id);
    EXPECT_EQ(service.ReportRiskEvent("7", "2;1;", "order", "下载订单"), "");
    for (const auto& u : http_.urls) EXPECT_FALSE(StartsWith(u, "http://risk.invalid/"));
    auto rows = edb_.Rows(
        "SELECT DptID, FilialeID, RelCode, FuncID, FuncName, OprType, OprID, OprName, "
        "OprComputer, OprComputerNO, ExecSQL FROM sOprLogHis");
    ASSERT_EQ(rows.rows.size(), 1u);
    const auto& r = rows.rows[0];
    EXPECT_EQ(r[0].AsInteger(), 9999);
    EXPECT_EQ(r[1].AsInteger(), 9999);
    EXPECT_EQ(r[2].AsText(), c.machine_id);
    EXPECT_EQ(r[3].AsInteger(), 9999);
    EXPECT_EQ(r[4].AsText(), "淘宝日志错误");
    EXPECT_EQ(r[5].AsText(), "order");
    EXPECT_EQ(r[6].AsInteger(), 9999);
    EXPECT_EQ(r[7].AsText(), "API");
    EXPECT_EQ(r[8].AsText(), c.machine_id);
    EXPECT_EQ(r[9].AsText(), c.machine_id);
    EXPECT_EQ(r[10].AsText(),
              std::string("IP:") + c.address_in_row + ";接口:order;操作:下载订单;tradeIds:2;1;");
  }
}

TEST(OprLogStatementTest, Text) {
  EXPECT_EQ(OprLogStatement("ab'c", "", "login", "店", "success"),
            "INSERT INTO sOprLogHis(DptID, FilialeID, RelCode, FuncID, FuncName,   OprType, "
            "OprID, OprName, OprComputer, OprComputerNO, ExecSQL)  VALUES "
            "(9999,9999,'ab''c',9999,'淘宝日志错误','login',9999,'API','ab''c','ab''c',"
            "'IP:;接口:login;操作:success;tradeIds:店')");
}

class MachineIdTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  test::TempDir temp_{"ob-mid"};
  std::string dir_ = temp_.path();
};

TEST_F(MachineIdTest, ReadsTheFirstUsableCandidate) {
  EXPECT_EQ(MachineId({dir_ + "/missing", File("a", "3d12-19c7-c4c5\n")}), "3d1219c7c4c5");
  EXPECT_EQ(MachineId({File("short", "ab-12\n"), File("b", "0123456789abcdef\n")}),
            "0123456789abcdef");
  EXPECT_EQ(MachineId({File("blank", "  \n")}), "");
  EXPECT_EQ(MachineId({dir_ + "/missing"}), "");
}

TEST_F(MachineIdTest, SameMachineSameId) {
  if (!std::filesystem::exists("/etc/machine-id") &&
      !std::filesystem::exists("/var/lib/dbus/machine-id")) {
    GTEST_SKIP() << "this machine has no machine id file";
  }
  const std::string id = MachineId();
  EXPECT_GE(id.size(), 6u);
  EXPECT_EQ(MachineId(), id);
}

}  // namespace
}  // namespace ob::risk
