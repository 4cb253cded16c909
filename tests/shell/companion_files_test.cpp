#include "shell/companion_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/crypto.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

class FileServer final : public api::HttpClient {
 public:
  std::string FetchUrl(std::string_view url) override {
    fetched.emplace_back(url);
    auto it = files.find(std::string(url));
    return it == files.end() ? std::string() : it->second;
  }
  std::string PostJson(const api::JsonPostRequest&) override { return {}; }
  std::map<std::string, std::string> files;
  std::vector<std::string> fetched;
};

class CompanionTest : public ::testing::Test {
 protected:
  CompanionTest() { deploy_.Set(deploy::kCompanionBaseUrl, "http://files.test/"); }
  void Publish(const std::string& name, const std::string& content, bool right_digest = true) {
    server_.files["http://files.test/" + name] = content;
    deploy_.Set(kCompanionDigestPrefix + name,
                HexEncode(Sha256(right_digest ? content : content + "x"), true));
  }
  void Put(const std::string& name, size_t size) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(size, 'z');
  }

  test::TempDir temp_{"ob-companion"};
  std::string dir_ = temp_.path();
  DeploySettings deploy_{""};
  FileServer server_;
  MemoryActivityLog log_;
  SystemClock clock_;
  CompanionFiles files_{dir_, deploy_, server_, log_, clock_};
};

TEST_F(CompanionTest, FetchedFileIsKeptOnlyWithItsConfiguredDigest) {
  Publish("good.dll", "good bytes");
  Publish("bad.dll", "bad bytes", false);
  server_.files["http://files.test/nodigest.dll"] = "no digest";

  EXPECT_TRUE(files_.EnsurePresent("good.dll"));
  EXPECT_EQ(files_.Verified("good.dll"), dir_ + "/good.dll");
  EXPECT_FALSE(files_.EnsurePresent("bad.dll"));
  EXPECT_FALSE(fs::exists(dir_ + "/bad.dll"));
  EXPECT_FALSE(files_.EnsurePresent("nodigest.dll"));
  EXPECT_FALSE(fs::exists(dir_ + "/nodigest.dll"));
  EXPECT_FALSE(files_.EnsurePresent("absent.dll"));  // the server has nothing
  EXPECT_EQ(log_.errors().size(), 2u);

  // A present file is not fetched again, but checked again before every use.
  server_.fetched.clear();
  EXPECT_TRUE(files_.EnsurePresent("good.dll"));
  EXPECT_TRUE(server_.fetched.empty());
  std::ofstream(dir_ + "/good.dll", std::ios::app) << "tampered";
  EXPECT_FALSE(files_.Verified("good.dll"));
  EXPECT_FALSE(fs::exists(dir_ + "/good.dll"));
}

TEST_F(CompanionTest, SmallTlsLibraryIsDroppedWithItsPartner) {
  Put("libeay32.dll", 819199);  // 799.999 KB
  Put("ssleay32.dll", 10);
  files_.DropOutdatedTlsLibraries();
  EXPECT_FALSE(fs::exists(dir_ + "/libeay32.dll"));
  EXPECT_FALSE(fs::exists(dir_ + "/ssleay32.dll"));

  Put("libeay32.dll", 819200);
  Put("ssleay32.dll", 10);
  files_.DropOutdatedTlsLibraries();
  EXPECT_TRUE(fs::exists(dir_ + "/libeay32.dll"));
  EXPECT_TRUE(fs::exists(dir_ + "/ssleay32.dll"));
}

TEST_F(CompanionTest, NothingIsFetchedAtStartOnThisSystem) {
  files_.FetchStartupFiles();
  EXPECT_TRUE(StartupCompanionFiles().empty());
  EXPECT_TRUE(server_.fetched.empty());
}

}  // namespace
}  // namespace ob
