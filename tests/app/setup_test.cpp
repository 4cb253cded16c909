// orderbridge setup deploy and setup db, run as an administrator runs them: a fresh
// configuration directory, values on standard input or in the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/support/loopback.h"
#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kNox = OB_BINARY_DIR "/app/orderbridge-nox";

using ob::test::ReadFileText;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using Outcome = ob::test::ProgramOutcome;

// Values a relay operator and the vendor accounts would hand over.
const char* const kRelayKey = "r3lay-Key.12";
const char* const kStorageKey = "St0rage-Key.14";
const char* const kRiskSecret = "risk-secret-9f8e7d";

class SetupTest : public ::testing::Test {
 protected:
  Outcome Run(std::vector<std::string> words, const std::string& stdin_text = "",
              std::vector<std::string> env = {}) {
    words.insert(words.end(), {"--config", config_});
    { std::ofstream(dir_ + "/in") << stdin_text; }
    return ob::test::RunProgram(kNox, words, dir_, {"DISPLAY=", "WAYLAND_DISPLAY=", "OB_"}, env,
                                dir_ + "/in");
  }

  std::string DeployFile() const { return config_ + "/deploy.ini"; }

  ob::DeploySettings LoadDeploy() const {
    ob::DeploySettings d(DeployFile());
    EXPECT_TRUE(d.Load());
    return d;
  }

  ob::test::TempDir temp_{"ob_setup"};
  std::string dir_ = temp_.path();
  std::string config_ = dir_ + "/config";
};

TEST_F(SetupTest, DeployWritesCheckedKeysOwnerOnlyAndNeverShowsASecret) {
  const std::string input = std::string("; from the relay operator\nRelayKey=") + kRelayKey +
                            "\nvendortaobaoappkey = 12345678\nRiskSecret=" + kRiskSecret +
                            "\nRiskAccountUrl=https://risk.example.test/account\n";
  Outcome o = Run({"setup", "deploy"}, input,
                  {"OB_RISK_APP_KEY=77001", "OB_ADDRESS_ECHO_URL=http://127.0.0.1:8080/ip"});
  ASSERT_EQ(o.rc, 0) << o.err;

  struct stat st {};
  ASSERT_EQ(::stat(DeployFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ob::DeploySettings d = LoadDeploy();
  EXPECT_EQ(d.warning(), "");
  EXPECT_EQ(d.GetOr("RelayKey", ""), kRelayKey);
  EXPECT_EQ(d.GetOr("VendorTaobaoAppKey", ""), "12345678");
  EXPECT_EQ(d.GetOr("RiskAppKey", ""), "77001");
  EXPECT_EQ(d.GetOr("AddressEchoUrl", ""), "http://127.0.0.1:8080/ip");
  EXPECT_EQ(d.GetOr("RiskAccountUrl", ""), "https://risk.example.test/account");
  // A new installation gets its storage key, of the length the credential cipher takes.
  const std::string storage = d.GetOr("StorageKey", "");
  EXPECT_EQ(storage.size(), 14u);
  EXPECT_TRUE(Has(o.out, "generated")) << o.out;

  for (const std::string& secret : {std::string(kRelayKey), std::string(kRiskSecret), storage}) {
    EXPECT_FALSE(Has(o.out + o.err, secret)) << "secret shown: " << o.out << o.err;
  }
  EXPECT_TRUE(Has(o.out, "VendorTaobaoAppKey = 12345678")) << o.out;

  // A second run keeps what it is not given, the generated storage key included.
  Outcome again = Run({"setup", "deploy"}, "RiskEventUrl=https://risk.example.test/event\n");
  ASSERT_EQ(again.rc, 0) << again.err;
  ob::DeploySettings d2 = LoadDeploy();
  EXPECT_EQ(d2.GetOr("StorageKey", ""), storage);
  EXPECT_EQ(d2.GetOr("RelayKey", ""), kRelayKey);
  EXPECT_EQ(d2.GetOr("RiskEventUrl", ""), "https://risk.example.test/event");
}

TEST_F(SetupTest, DeployRefusesAWrongValueAndWritesNothing) {
  struct Case {
    std::string input;
    std::vector<std::string> env;
    std::string named;  // the key (or place) the message must name
  };
  const std::vector<Case> cases = {
      {"RelayKey=short-key11\n", {}, "RelayKey"},          // 11 characters
      {"RelayKey=with space12\n", {}, "RelayKey"},         // 12, one a space
      {"StorageKey=fifteen-chars15\n", {}, "StorageKey"},  // 15 characters
      {"", {"OB_STORAGE_KEY=only13chars.."}, "OB_STORAGE_KEY"},
      {"RiskEventUrl=ftp://risk.example.test/e\n", {}, "RiskEventUrl"},
      {"AddressEchoUrl=not an address\n", {}, "AddressEchoUrl"},
      {"CompanionBaseUrl=https:///nohost\n", {}, "CompanionBaseUrl"},
      {"VendorTaobaoAppKey=12 34\n", {}, "VendorTaobaoAppKey"},
      {"Sha256.HchSafe.dll=abc\n", {}, "Sha256.HchSafe.dll"},
      {"RelayKeys=r3lay-Key.12\n", {}, "RelayKeys"},  // a misspelt key is not dropped silently
      {"RelayKey\n", {}, "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named + ": " + c.input);
    Outcome o =
        Run({"setup", "deploy"}, std::string("RelayKey=") + kRelayKey + "\n" + c.input, c.env);
    EXPECT_EQ(o.rc, 1);
    EXPECT_TRUE(Has(o.err, c.named)) << o.err;
    EXPECT_TRUE(Has(o.err, "nothing was written")) << o.err;
    EXPECT_FALSE(fs::exists(DeployFile()));
    EXPECT_FALSE(Has(o.err, kRelayKey)) << o.err;
  }
}

TEST_F(SetupTest, AnExistingStorageKeyIsKeptEnteredWithAWarningAndReplacedOnlyOnRequest) {
  // Entered for an ERP whose shops were stored before: taken, with the warning.
  Outcome entered = Run({"setup", "deploy"}, std::string("StorageKey=") + kStorageKey + "\n");
  ASSERT_EQ(entered.rc, 0) << entered.err;
  EXPECT_TRUE(Has(entered.err, "must be the one the ERP's shop rows were stored with"))
      << entered.err;
  EXPECT_EQ(LoadDeploy().GetOr("StorageKey", ""), kStorageKey);

  const std::string other = "0ther-Key.1414";
  Outcome refused = Run({"setup", "deploy"}, "StorageKey=" + other + "\n");
  EXPECT_EQ(refused.rc, 1);
  EXPECT_TRUE(Has(refused.err, "--replace-storage-key")) << refused.err;
  EXPECT_EQ(LoadDeploy().GetOr("StorageKey", ""), kStorageKey);

  Outcome same = Run({"setup", "deploy"}, std::string("StorageKey=") + kStorageKey + "\n");
  EXPECT_EQ(same.rc, 0) << same.err;

  Outcome replaced =
      Run({"setup", "deploy", "--replace-storage-key"}, "", {"OB_STORAGE_KEY=" + other});
  ASSERT_EQ(replaced.rc, 0) << replaced.err;
  EXPECT_EQ(LoadDeploy().GetOr("StorageKey", ""), other);
}

TEST_F(SetupTest, DeployPutsAnOpenFileRight) {
  fs::create_directories(config_);
  std::ofstream(DeployFile()) << "[Deployment]\nRelayKey=" << kRelayKey
                              << "\nStorageKey=" << kStorageKey << "\n";
  ::chmod(DeployFile().c_str(), 0644);
  Outcome o = Run({"setup", "deploy"}, "VendorPddClientId=abc123\n");
  ASSERT_EQ(o.rc, 0) << o.err;
  struct stat st {};
  ASSERT_EQ(::stat(DeployFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ob::DeploySettings d = LoadDeploy();
  EXPECT_EQ(d.GetOr("StorageKey", ""), kStorageKey);  // not replaced by a generated one
  EXPECT_EQ(d.GetOr("VendorPddClientId", ""), "abc123");
}

TEST_F(SetupTest, DbNeedsTheStorageKeyAndAWorkingServerBeforeItStoresAnything) {
  const std::string password = "Pa55;word}";
  const std::string settings = config_ + "/orderbridge.ini";
  const std::string port = std::to_string(ob::test::FreePort());
  const std::vector<std::string> sqlserver = {"setup",      "db",  "--server", "127.0.0.1," + port,
                                              "--database", "erp", "--user",   "sa"};

  Outcome no_key = Run(sqlserver, password + "\n");
  EXPECT_EQ(no_key.rc, 1);
  EXPECT_TRUE(Has(no_key.err, "StorageKey")) << no_key.err;
  EXPECT_TRUE(Has(no_key.err, "setup deploy")) << no_key.err;

  ASSERT_EQ(Run({"setup", "deploy"}, std::string("StorageKey=") + kStorageKey + "\n").rc, 0);
  // Nothing listens there: the driver's own words, no password, nothing stored.
  Outcome refused = Run(sqlserver, "", {"OB_DB_PASSWORD=" + password});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_TRUE(Has(refused.err, "does not work: ")) << refused.err;
  EXPECT_TRUE(Has(refused.err, "Port=" + port)) << refused.err;
  const std::string after = refused.err.substr(refused.err.find("does not work: ") + 15);
  EXPECT_GT(after.find('\n'), 10u) << "no reason given: " << refused.err;
  EXPECT_FALSE(Has(refused.out + refused.err, password));
  EXPECT_FALSE(Has(ReadFileText(settings), "ADOConnection=Driver"));

  struct Usage {
    std::vector<std::string> words;
    std::string named;
  };
  const std::vector<Usage> usage = {
      {{"setup", "db", "--server", "h", "--database", "d"}, "--user"},
      {{"setup", "db", "--odbc", "Driver={X};PWD=plain", "--user", "u"}, "either"},
      {{"setup", "db", "--odbc", "Driver={X};PWD=plain"}, "without its password"},
      {{"setup", "db", "--server", "h", "--database", "d", "--user", "u", "--encryption", "yes"},
       "--encryption"},
      {{"setup", "db", "--server", "h", "--database", "d", "--user", "u", "--password", "p"},
       "refused"},
  };
  for (const Usage& u : usage) {
    Outcome o = Run(u.words, "");
    EXPECT_EQ(o.rc, 2) << u.named;
    EXPECT_TRUE(Has(o.err, u.named)) << o.err;
  }
}

TEST_F(SetupTest, DbStoresAWorkingConnectionWithThePasswordEnciphered) {
  const char* pg = std::getenv("OB_TEST_PG");
  if (pg == nullptr || *pg == '\0') {
    GTEST_SKIP() << "OB_TEST_PG is not set: this test needs the PostgreSQL server of "
                    "scripts/start-postgres.sh";
  }
  // The test server's string with its password taken out, as an administrator gives it.
  std::string without, password;
  std::stringstream items(pg);
  for (std::string item; std::getline(items, item, ';');) {
    if (item.rfind("Pwd=", 0) == 0 || item.rfind("PWD=", 0) == 0) {
      password = item.substr(4);
    } else if (!item.empty()) {
      without += item + ";";
    }
  }
  ASSERT_FALSE(password.empty());
  ASSERT_EQ(Run({"setup", "deploy"}, std::string("StorageKey=") + kStorageKey + "\n").rc, 0);

  Outcome o = Run({"setup", "db", "--odbc", without}, password + "\n");
  ASSERT_EQ(o.rc, 0) << o.err;
  const std::string ini = ReadFileText(config_ + "/orderbridge.ini");
  EXPECT_TRUE(Has(ini, "PWD=enc:")) << ini;
  EXPECT_FALSE(Has(ini, "PWD=" + password + ";")) << ini;
  // The stored string is the one the commands now use.
  Outcome check = Run({"db", "check"});
  EXPECT_FALSE(Has(check.err, "cannot open the database")) << check.err;
}

}  // namespace
