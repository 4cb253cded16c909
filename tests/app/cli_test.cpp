// Runs the built orderbridge binary against a fresh configuration directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using ob::test::FreePort;

namespace fs = std::filesystem;

const std::string kBinary = OB_BINARY_DIR "/app/orderbridge";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int rc = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { config_ = dir_ + "/config"; }

  void WriteDeploy(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(config_);
    const std::string path = config_ + "/deploy.ini";
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }

  // Starts the program with the words after --config DIR; the environment is this
  // process's without any OB_ secret, plus extra. Returns the child's pid.
  pid_t Start(std::vector<std::string> words, const std::map<std::string, std::string>& extra,
              const std::string& stdin_text) {
    words.insert(words.end(), {"--config", config_});
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("OB_APP_SECRET=", 0) == 0 || entry.rfind("OB_SESSION_KEY=", 0) == 0) continue;
      env.push_back(entry);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    { std::ofstream(dir_ + "/stdin") << stdin_text; }
    pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open((dir_ + "/stdin").c_str(), O_RDONLY);
      int out = ::open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(kBinary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  Outcome Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadFile(dir_ + "/stdout");
    o.err = ReadFile(dir_ + "/stderr");
    return o;
  }

  Outcome Run(std::vector<std::string> words, const std::map<std::string, std::string>& extra = {},
              const std::string& stdin_text = "") {
    return Finish(Start(std::move(words), extra, stdin_text));
  }

  std::vector<std::string> AddShop(const std::string& no, const std::string& name) {
    return {"shop",      "add",      "--no",          no,
            "--name",    name,       "--source",      "tmall",
            "--app-key", "12345678", "--session-url", "http://127.0.0.1:1/router"};
  }

  ob::test::TempDir temp_{"ob_cli"};
  std::string dir_ = temp_.path();
  std::string config_;
};

TEST_F(CliTest, DbInitThenCheckIsCleanAndAnEmptyDatabaseIsReported) {
  Outcome init = Run({"db", "init"});
  ASSERT_EQ(init.rc, 0) << init.err;
  EXPECT_TRUE(fs::exists(config_ + "/orderbridge.db"));
  Outcome check = Run({"db", "check"});
  EXPECT_EQ(check.rc, 0) << check.out << check.err;

  // A database without the tables: every gap listed, and a failing exit status.
  const std::string empty = "sqlite:" + dir_ + "/empty.db";
  Outcome gaps = Run({"db", "check", "--db", empty});
  EXPECT_EQ(gaps.rc, 1);
  EXPECT_NE(gaps.out.find("missing sTaoBao_Shop\n"), std::string::npos) << gaps.out;
  EXPECT_NE(gaps.out.find("missing sOprLogHis\n"), std::string::npos);
}

TEST_F(CliTest, ShopAddTokenListAndDeleteKeepSecretsOutOfSightAndStorage) {
  WriteDeploy("[Deployment]\nStorageKey=abcdefghijklmn\n");
  ASSERT_EQ(Run({"db", "init"}).rc, 0);

  const std::string secret = "app-secret-9f2c41";
  Outcome add = Run(AddShop("21", "O'Brien 旗舰店"), {{"OB_APP_SECRET", secret}});
  ASSERT_EQ(add.rc, 0) << add.err;
  // The SessionKey from standard input.
  const std::string token = "session-token-77ab";
  Outcome tok = Run({"shop", "token", "--no", "21"}, {}, token + "\n");
  ASSERT_EQ(tok.rc, 0) << tok.err;
  ASSERT_EQ(Run(AddShop("22", "second"), {{"OB_APP_SECRET", "other-secret-1"}}).rc, 0);

  Outcome list = Run({"shop", "list"});
  ASSERT_EQ(list.rc, 0) << list.err;
  EXPECT_NE(list.out.find("21\tO'Brien 旗舰店\t天猫\t12345678\tset\tset\t1\t"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("22\tsecond\t天猫\t12345678\tset\tnot set\t1\t"), std::string::npos);
  for (const Outcome* o : {&add, &tok, &list}) {
    EXPECT_EQ(o->out.find(secret), std::string::npos);
    EXPECT_EQ(o->out.find(token), std::string::npos);
    EXPECT_EQ(o->err.find(secret), std::string::npos);
  }
  // Nor is either stored in clear.
  std::string stored;
  for (const char* suffix : {"", "-wal"}) stored += ReadFile(config_ + "/orderbridge.db" + suffix);
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);

  EXPECT_EQ(Run(AddShop("21", "again"), {{"OB_APP_SECRET", "x"}}).rc, 1);  // number taken
  ASSERT_EQ(Run({"shop", "delete", "--no", "21"}).rc, 0);
  Outcome after = Run({"shop", "list"});
  EXPECT_EQ(after.out.find("O'Brien"), std::string::npos);
  EXPECT_NE(after.out.find("22\tsecond"), std::string::npos);
  EXPECT_EQ(Run({"shop", "delete", "--no", "21"}).rc, 1);  // gone
}

TEST_F(CliTest, SecretsOnTheCommandLineAndMissingKeysAreRefusedWithTheReason) {
  WriteDeploy("[Deployment]\nStorageKey=abcdefghijklmn\n");
  ASSERT_EQ(Run({"db", "init"}).rc, 0);
  for (const char* option : {"--app-secret", "--session-key", "--AppSecret"}) {
    SCOPED_TRACE(option);
    auto words = AddShop("30", "s");
    words.insert(words.end(), {option, "cmdline-secret-5"});
    Outcome o = Run(words);
    EXPECT_EQ(o.rc, 2);
    EXPECT_NE(o.err.find("refused"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("cmdline-secret-5"), std::string::npos);
  }
  EXPECT_EQ(Run({"shop", "list"}).out.find("\ts\t"), std::string::npos);
  // The database password is a secret too.
  Outcome db_pwd = Run({"db", "check", "--db", "Driver={FreeTDS};Server=h;PWD=dbpass-3"});
  EXPECT_EQ(db_pwd.rc, 2);
  EXPECT_NE(db_pwd.err.find("OB_DB_PASSWORD"), std::string::npos) << db_pwd.err;
  EXPECT_EQ(db_pwd.err.find("dbpass-3"), std::string::npos);

  // A blank secret is refused with the dialog's own words.
  Outcome blank = Run(AddShop("31", "s"), {}, "\n");
  EXPECT_EQ(blank.rc, 2);
  EXPECT_NE(blank.err.find("AppSecret不能为空！"), std::string::npos);

  // deploy.ini open to others: the key is not read, and the message says how to fix it.
  WriteDeploy("[Deployment]\nStorageKey=abcdefghijklmn\n", 0644);
  Outcome open_file = Run(AddShop("32", "s"), {{"OB_APP_SECRET", "x"}});
  EXPECT_EQ(open_file.rc, 1);
  EXPECT_NE(open_file.err.find("chmod 600"), std::string::npos) << open_file.err;
  EXPECT_EQ(open_file.err.find("abcdefghijklmn"), std::string::npos);

  WriteDeploy("[Deployment]\n");
  Outcome no_key = Run(AddShop("33", "s"), {{"OB_APP_SECRET", "x"}});
  EXPECT_EQ(no_key.rc, 1);
  EXPECT_NE(no_key.err.find("StorageKey is not set in deploy.ini"), std::string::npos)
      << no_key.err;
}

TEST_F(CliTest, ServiceCreatesItsFilesAndExitsCleanlyOnSigterm) {
  // Only the listening port is given; the service writes every other default itself.
  const int port = FreePort();
  fs::create_directories(config_);
  std::ofstream(config_ + "/orderbridge.ini") << "[TCPServer]\nListenPort=" << port << "\n";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = Start({"--headless"}, {}, "");
    // Wait (bounded) until the service has opened its database and said so.
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ready = ReadFile(dir_ + "/stdout").find("sqlite:" + config_ + "/orderbridge.db") !=
              std::string::npos;
    }
    ::kill(pid, sig);
    Outcome o = Finish(pid);
    ASSERT_TRUE(ready) << o.out << o.err;
    EXPECT_EQ(o.rc, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("已启动（无窗口）"), std::string::npos);
    EXPECT_NE(o.out.find("已停止"), std::string::npos);
  }
  // The settings file holds every default; the embedded database has its tables.
  const std::string ini = ReadFile(config_ + "/orderbridge.ini");
  EXPECT_NE(ini.find("[TCPServer]\nListenPort=" + std::to_string(port) + "\n"), std::string::npos)
      << ini;
  EXPECT_NE(ini.find("\nIdleSeconds=300\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("QXRCaption=甲型\n"), std::string::npos);
  EXPECT_EQ(Run({"db", "check"}).rc, 0);
}

}  // namespace
