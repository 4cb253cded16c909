// The Debian packages as an administrator gets them: built with CPack from this build tree,
// unpacked and installed with dpkg into a throw-away root, its maintainer scripts run there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Shell {
  int rc = -1;
  std::string out;  // standard output and error together
};

Shell Sh(const std::string& command) {
  Shell r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Mode {
  unsigned mode = 0;
  uid_t uid = 0;
  bool exists = false;
};
Mode ModeOf(const fs::path& p) {
  struct stat st {};
  Mode m;
  if (::lstat(p.c_str(), &st) != 0) return m;
  m.exists = true;
  m.mode = st.st_mode & 07777;
  m.uid = st.st_uid;
  return m;
}

// A passwd or group field of the user orderbridge in the root ("" when absent).
std::string Entry(const fs::path& file, int field) {
  std::istringstream lines(ob::test::ReadFileText(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("orderbridge:", 0) != 0) continue;
    std::istringstream parts(line);
    std::string part;
    for (int i = 0; i <= field && std::getline(parts, part, ':'); ++i) {
    }
    return part;
  }
  return "";
}

// Each test of a binary runs in a process of its own under ctest, so one test builds the
// packages and checks them, then installs them.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Sh("command -v dpkg-deb").rc != 0) GTEST_SKIP() << "dpkg-deb is not installed";
    Shell built = Sh("cd " + Q(OB_BINARY_DIR) + " && cpack -G DEB --config CPackConfig.cmake -B " +
                     Q(out_) + " -D CPACK_STRIP_FILES=ON");
    ASSERT_EQ(built.rc, 0) << built.out;
    built_ = built.out;
  }

  fs::path Deb(const std::string& name) const {
    for (const auto& e : fs::directory_iterator(out_)) {
      const std::string f = e.path().filename().string();
      if (f.rfind(name + "_", 0) == 0 && f.size() > 10 && f.substr(f.size() - 10) == "_amd64.deb") {
        return e.path();
      }
    }
    return {};
  }

  // The maintainer scripts in a root with an empty package database and the base system's
  // accounts only.
  void InstallIntoThrowAwayRoot(const fs::path& main);

  ob::test::TempDir work_{"ob_package"};
  fs::path out_ = fs::path(work_.path()) / "out";
  fs::path root_ = fs::path(work_.path()) / "root";
  std::string built_;
};

TEST_F(PackageTest, ThePackagesHoldTheProgramsAndTheUnitAndInstallTheServiceUserAndFolders) {
  const fs::path main = Deb("orderbridge");
  const fs::path sim = Deb("orderbridge-sim");
  ASSERT_FALSE(main.empty()) << built_;
  ASSERT_FALSE(sim.empty()) << built_;

  Shell control = Sh("dpkg-deb -f " + Q(main) + " Package Depends Recommends");
  ASSERT_EQ(control.rc, 0) << control.out;
  // Found by dpkg-shlibdeps, and the ones loaded by name at run time.
  for (const char* dep :
       {"Package: orderbridge\n", "libqt6core6", "libqt6network6", "libodbc", "libsqlite3",
        "libssl", "tdsodbc", "odbcinst", "libopencc-data", "qt6-translations-l10n"}) {
    EXPECT_TRUE(Has(control.out, dep)) << dep << " missing from\n" << control.out;
  }

  // The files with the modes and owners they arrive with.
  Shell listing = Sh("dpkg-deb -c " + Q(main));
  ASSERT_EQ(listing.rc, 0) << listing.out;
  struct Expect {
    std::string path;
    std::string mode;
  };
  for (const Expect& e : std::vector<Expect>{
           {"./usr/bin/orderbridge", "-rwxr-xr-x root/root"},
           {"./usr/bin/orderbridge-nox", "-rwxr-xr-x root/root"},
           {"./lib/systemd/system/orderbridge.service", "-rw-r--r-- root/root"},
           {"./usr/share/doc/orderbridge/operations.md", "-rw-r--r-- root/root"},
           {"./usr/share/doc/orderbridge/examples/deploy.ini", "-rw-r--r-- root/root"}}) {
    bool found = false;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() > e.path.size() && line.substr(line.size() - e.path.size()) == e.path) {
        found = true;
        EXPECT_EQ(line.rfind(e.mode, 0), 0u) << line;
      }
    }
    EXPECT_TRUE(found) << e.path << " not in\n" << listing.out;
  }
  // Nothing of the build tree: no libraries, tests or the simulator in the product's package.
  for (const char* absent : {".a\n", "_tests", "orderbridge-sim", "/include/"}) {
    EXPECT_FALSE(Has(listing.out, absent)) << absent;
  }
  Shell sim_listing = Sh("dpkg-deb -c " + Q(sim));
  EXPECT_TRUE(Has(sim_listing.out, "./usr/bin/orderbridge-sim")) << sim_listing.out;

  ASSERT_EQ(Sh("dpkg-deb -x " + Q(main) + " " + Q(root_)).rc, 0);
  const std::string unit = ob::test::ReadFileText(root_ / "lib/systemd/system/orderbridge.service");
  for (const char* line :
       {"\nUser=orderbridge\n",
        "\nExecStart=/usr/bin/orderbridge-nox --headless --config /etc/orderbridge\n",
        "\nRestart=on-failure\n", "\nRestartPreventExitStatus=3\n",
        "\nReadWritePaths=/etc/orderbridge\n", "\nLogsDirectory=orderbridge\n",
        "\nStateDirectory=orderbridge\n", "\nWantedBy=multi-user.target\n"}) {
    EXPECT_TRUE(Has(unit, line)) << line << " not in\n" << unit;
  }
  if (Sh("command -v systemd-analyze").rc == 0) {
    Shell verify = Sh("systemd-analyze verify --root=" + Q(root_) +
                      " /lib/systemd/system/orderbridge.service");
    EXPECT_FALSE(Has(verify.out, "Unknown key")) << verify.out;
  }

  if (::geteuid() == 0) {
    SCOPED_TRACE("dpkg --root");
    InstallIntoThrowAwayRoot(main);
  } else {
    std::printf(
        "dpkg --root needs root to give the files their owners: only the package "
        "contents were checked\n");
  }
}

void PackageTest::InstallIntoThrowAwayRoot(const fs::path& main) {
  fs::remove_all(root_);
  fs::create_directories(root_ / "var/lib/dpkg/info");
  fs::create_directories(root_ / "var/lib/dpkg/updates");
  fs::create_directories(root_ / "etc");
  std::ofstream(root_ / "var/lib/dpkg/status");
  std::ofstream(root_ / "var/lib/dpkg/available");
  std::ofstream(root_ / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
  std::ofstream(root_ / "etc/group") << "root:x:0:\n";
  const std::string dpkg = "dpkg --root=" + Q(root_) +
                           " --force-script-chrootless --force-depends --force-not-root"
                           " --log=/dev/null ";

  Shell installed = Sh(dpkg + "-i " + Q(main));
  ASSERT_EQ(installed.rc, 0) << installed.out;
  const std::string uid = Entry(root_ / "etc/passwd", 2);
  ASSERT_FALSE(uid.empty()) << ob::test::ReadFileText(root_ / "etc/passwd");
  EXPECT_NE(uid, "0");
  EXPECT_EQ(Entry(root_ / "etc/passwd", 5), "/var/lib/orderbridge");
  EXPECT_EQ(Entry(root_ / "etc/passwd", 6), "/usr/sbin/nologin");
  EXPECT_FALSE(Entry(root_ / "etc/group", 2).empty());

  struct Want {
    std::string path;
    unsigned mode;
  };
  for (const Want& w : std::vector<Want>{{"etc/orderbridge", 0700},
                                         {"etc/orderbridge/orderbridge.ini", 0600},
                                         {"var/lib/orderbridge", 0750},
                                         {"var/log/orderbridge", 0750}}) {
    const Mode m = ModeOf(root_ / w.path);
    ASSERT_TRUE(m.exists) << w.path;
    EXPECT_EQ(m.mode, w.mode) << w.path;
    EXPECT_EQ(std::to_string(m.uid), uid) << w.path;
  }
  EXPECT_EQ(fs::read_symlink(root_ / "etc/orderbridge/logs"), "/var/log/orderbridge");
  EXPECT_TRUE(Has(ob::test::ReadFileText(root_ / "etc/orderbridge/orderbridge.ini"),
                  "ADOConnection=sqlite:/var/lib/orderbridge/orderbridge.db"));
  EXPECT_EQ(ModeOf(root_ / "usr/bin/orderbridge-nox").mode, 0755u);

  // Installing again (an upgrade) keeps the user and what the administrator set.
  std::ofstream(root_ / "etc/orderbridge/orderbridge.ini") << "[Brindle]\nADOConnection=DSN=erp\n";
  std::ofstream(root_ / "etc/orderbridge/deploy.ini") << "[Deployment]\nStorageKey=x\n";
  Shell again = Sh(dpkg + "-i " + Q(main));
  ASSERT_EQ(again.rc, 0) << again.out;
  EXPECT_EQ(Entry(root_ / "etc/passwd", 2), uid);
  EXPECT_TRUE(Has(ob::test::ReadFileText(root_ / "etc/orderbridge/orderbridge.ini"), "DSN=erp"));

  Shell purged = Sh(dpkg + "--purge orderbridge");
  ASSERT_EQ(purged.rc, 0) << purged.out;
  EXPECT_FALSE(fs::exists(root_ / "usr/bin/orderbridge-nox"));
  EXPECT_FALSE(fs::exists(root_ / "var/log/orderbridge"));
  EXPECT_TRUE(fs::exists(root_ / "etc/orderbridge/deploy.ini"));
  EXPECT_TRUE(Has(purged.out, "deploy.ini")) << purged.out;
}

}  // namespace
