#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <utility>

#include "core/text.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string Gbk(const std::string& utf8) { return *Utf8ToGbk(utf8); }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(SettingsFileTest, MissingFileGivesEveryDefaultAndIsCreatedOnSave) {
  TempDir dir;
  SettingsFile file = SettingsFile::InDir(dir.path() + "/sub");
  ASSERT_TRUE(file.Load());
  EXPECT_FALSE(file.exists_on_disk());

  Settings s = file.Read();
  EXPECT_EQ(s.server.TaoBaoDownMin, 15);
  EXPECT_EQ(s.server.TaoBaoDownMinRefunds, 15);
  EXPECT_EQ(s.server.QXRCaption, "甲型");
  EXPECT_EQ(s.server.YSMonth, "5;6;8;9;10;11;12");
  EXPECT_EQ(s.server.YSTime, 120);
  EXPECT_FALSE(s.server.OpenRds);
  EXPECT_FALSE(s.server.IsUseQXR);
  EXPECT_EQ(s.server.OpenFile1, "");
  EXPECT_EQ(s.brindle.Minute, 20);
  EXPECT_EQ(s.brindle.MinuteRefunds, 20);
  EXPECT_EQ(s.brindle.IncHour, 1440);
  EXPECT_EQ(s.brindle.Cycles, 1);
  EXPECT_TRUE(s.brindle.AutoDown);
  EXPECT_TRUE(s.brindle.NoDownTrade);
  EXPECT_FALSE(s.brindle.AutoFinish);
  EXPECT_FALSE(s.brindle.TradeRate);
  EXPECT_FALSE(s.brindle.RefundsTime);
  EXPECT_FALSE(s.brindle.JJRefundsTime);
  EXPECT_EQ(s.brindle.HourFinish, 0);
  EXPECT_EQ(s.brindle.MinuteFinish, 6);
  EXPECT_EQ(s.brindle.AutoDownTime, "00:00:00");
  EXPECT_EQ(s.brindle.PageSize, 40);
  EXPECT_TRUE(s.brindle.IsYSTrade);
  EXPECT_TRUE(s.brindle.IsHCLog);
  EXPECT_TRUE(s.brindle.IsIncLog);
  EXPECT_EQ(s.brindle.ADOConnection, "");
  EXPECT_EQ(s.tcp_server.ListenPort, 65530);
  EXPECT_EQ(s.tcp_server.Port, 80);
  EXPECT_EQ(s.tcp_server.IP, "127.0.0.1");

  file.WriteServer(s.server);
  file.WriteBrindle(s.brindle);
  ASSERT_TRUE(file.Save()) << file.Save().message();
  EXPECT_EQ(ModeOf(file.path()), 0600u);

  SettingsFile again(file.path());
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.exists_on_disk());
  EXPECT_EQ(again.Get("Server", "QXRCaption"), "甲型");
  EXPECT_EQ(again.Get("Brindle", "AutoDown"), "1");  // booleans as 0/1
  EXPECT_EQ(again.Get("Brindle", "TradeRate"), "0");
  EXPECT_FALSE(again.Get("Brindle", "ADOConnection"));  // written only at start-up
  const std::string bytes = ReadBytes(file.path());
  EXPECT_EQ(bytes.find('\r'), std::string::npos);  // a new file is UTF-8 with LF
  EXPECT_TRUE(IsValidUtf8(bytes));
}

// A file as earlier installations leave it: GBK, CRLF, keys in their own letter case, a
// comment, a section and a key this program does not know.
TEST(SettingsFileTest, WindowsGbkCrlfFileRoundTripsKeepingEverythingItDoesNotKnow) {
  TempDir dir;
  const std::string original = "; " + Gbk("配置") +
                               "\r\n"
                               "[SERVER]\r\n"
                               "qxrcaption=" +
                               Gbk("乙型") +
                               "\r\n"
                               "OpenFile1=C:\\" +
                               Gbk("软件") +
                               "\\erp.exe\r\n"
                               "UnknownKey=keep me\r\n"
                               "YSTime = 90 \r\n"
                               "\r\n"
                               "[Brindle]\r\n"
                               "minute=35\r\n"
                               "AutoDown=0\r\n"
                               "ADOConnection=Provider=SQLOLEDB.1;Password=x;Data Source=srv\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "Thing=" +
                               Gbk("东西") + "\r\n";
  WriteBytes(dir.File("orderbridge.ini"), original);

  SettingsFile file = SettingsFile::InDir(dir.path());
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(file.document().encoding(), IniEncoding::kGbk);
  EXPECT_EQ(file.document().line_ending(), LineEnding::kCrLf);
  Settings s = file.Read();
  EXPECT_EQ(s.server.QXRCaption, "乙型");
  EXPECT_EQ(s.server.OpenFile1, "C:\\软件\\erp.exe");
  EXPECT_EQ(s.server.YSTime, 90);
  EXPECT_EQ(s.brindle.Minute, 35);
  EXPECT_FALSE(s.brindle.AutoDown);
  // Raw value: everything after the first "=", no unquoting.
  EXPECT_EQ(s.brindle.ADOConnection, "Provider=SQLOLEDB.1;Password=x;Data Source=srv");

  s.server.QXRCaption = "丙型";
  s.brindle.Minute = 25;
  file.WriteServer(s.server);
  file.WriteBrindle(s.brindle);
  ASSERT_TRUE(file.Save());

  const std::string written = ReadBytes(file.path());
  EXPECT_FALSE(IsValidUtf8(written));  // still GBK
  auto text = GbkToUtf8(written);
  ASSERT_TRUE(text);
  // Every line ends in CRLF, nothing lost, known keys keep their spelling and place.
  EXPECT_EQ(ReplaceAll(*text, "\r\n", "").find('\n'), std::string::npos);
  EXPECT_NE(text->find("; 配置\r\n[SERVER]\r\nqxrcaption=丙型\r\nOpenFile1=C:\\软件\\erp.exe\r\n"
                       "UnknownKey=keep me\r\nYSTime=90\r\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("minute=25\r\n"), std::string::npos);
  EXPECT_NE(text->find("ADOConnection=Provider=SQLOLEDB.1;Password=x;Data Source=srv\r\n"),
            std::string::npos);
  EXPECT_NE(text->find("[Other]\r\nThing=东西\r\n"), std::string::npos);
  // Keys the file lacked join their section before the blank line, not after it.
  size_t server_end = text->find("\r\n\r\n[Brindle]");
  ASSERT_NE(server_end, std::string::npos);
  size_t added = text->find("TaoBaoDownMin=15");
  ASSERT_NE(added, std::string::npos);
  EXPECT_LT(added, server_end);

  SettingsFile reread(file.path());
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.Read().server.QXRCaption, "丙型");
  EXPECT_EQ(reread.Get("other", "THING"), "东西");
}

TEST(IniDocumentTest, LookupRules) {
  IniDocument doc = IniDocument::Parse(
      "[Brindle]\n"
      "PageSize=abc\n"
      "Cycles=$1F\n"
      "IsHCLog=yes\n"
      "Minute=\n"
      "Minute=99\n"  // the first of two wins
      "  ; Minute=77\n"
      "junk line\n"
      "[brindle]\n"
      "IncHour=5\n");
  SettingsFile f("unused");
  f.document() = doc;
  Settings s = f.Read();
  EXPECT_EQ(s.brindle.PageSize, 40);  // not a number: the default
  EXPECT_EQ(s.brindle.Cycles, 31);
  EXPECT_TRUE(s.brindle.IsHCLog);      // not a number: the default (1)
  EXPECT_EQ(s.brindle.Minute, 20);     // empty value is not a number
  EXPECT_EQ(s.brindle.IncHour, 1440);  // only the first section of a name is read
  EXPECT_EQ(doc.Get("BRINDLE", "minute"), "");
  EXPECT_EQ(doc.Keys("Brindle"),
            (std::vector<std::string>{"PageSize", "Cycles", "IsHCLog", "Minute", "Minute"}));
}

TEST(IniDocumentTest, ValuesCannotAddLinesAndFilesWithoutFinalNewlineStayValid) {
  IniDocument doc = IniDocument::Parse("[Server]\r\nOpenFile1=a");
  doc.Set("Server", "OpenFile2", "x\r\n[Brindle]\r\nAutoDown=0");
  doc.Set("TCPServer", "IP", "10.0.0.1");
  auto bytes = doc.Serialize();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "[Server]\r\nOpenFile1=a\r\nOpenFile2=x  [Brindle]  AutoDown=0\r\n\r\n"
            "[TCPServer]\r\nIP=10.0.0.1\r\n");
  IniDocument reread = IniDocument::Parse(*bytes);
  EXPECT_FALSE(reread.Get("Brindle", "AutoDown"));
}

TEST(IniDocumentTest, EncodingDetectionAndGbkLimits) {
  // UTF-8 with a byte-order mark keeps it.
  IniDocument bom = IniDocument::Parse("\xEF\xBB\xBF[Server]\nQXRCaption=乙型\n");
  EXPECT_EQ(bom.encoding(), IniEncoding::kUtf8);
  EXPECT_EQ(bom.Get("Server", "QXRCaption"), "乙型");
  EXPECT_EQ(*bom.Serialize(), "\xEF\xBB\xBF[Server]\nQXRCaption=乙型\n");

  // A GBK file cannot take a character GBK lacks: the save fails instead of writing '?'.
  IniDocument gbk = IniDocument::Parse("[Server]\r\nQXRCaption=" + Gbk("甲型") + "\r\n");
  ASSERT_EQ(gbk.encoding(), IniEncoding::kGbk);
  gbk.Set("Server", "OpenFile1", "\xF0\x9F\x98\x80");  // an emoji
  auto out = gbk.Serialize();
  EXPECT_FALSE(out);
  EXPECT_NE(out.message().find("OpenFile1"), std::string::npos);
}

TEST(ConfigDirTest, Resolution) {
  TempDir dir;
  fs::create_directories(dir.File("portable"));
  WriteBytes(dir.File("portable/orderbridge.ini"), "[Server]\n");
  fs::create_directories(dir.File("installed"));

  ConfigEnvironment env{dir.File("installed"), "/xdg", "/home/u"};
  EXPECT_EQ(ResolveConfigDir(std::nullopt, env), "/xdg/orderbridge");
  EXPECT_EQ(ResolveConfigDir(std::string(dir.File("given")), env), dir.File("given"));
  env.xdg_config_home = "relative/xdg";  // ignored, as the XDG rules say
  EXPECT_EQ(ResolveConfigDir(std::nullopt, env), "/home/u/.config/orderbridge");
  env.xdg_config_home.clear();
  EXPECT_EQ(ResolveConfigDir(std::nullopt, env), "/home/u/.config/orderbridge");
  env.program_dir = dir.File("portable");
  EXPECT_EQ(ResolveConfigDir(std::nullopt, env), dir.File("portable"));
  EXPECT_EQ(ResolveConfigDir(std::string("/elsewhere"), env), "/elsewhere");

  ConfigPaths p = PathsIn("/c");
  EXPECT_EQ(p.settings_file, "/c/orderbridge.ini");
  EXPECT_EQ(p.deploy_file, "/c/deploy.ini");
  EXPECT_EQ(p.database_file, "/c/orderbridge.db");
}

TEST(DeploySettingsTest, RequireNamesTheMissingKeyAndNewFilesAreOwnerOnly) {
  TempDir dir;
  DeploySettings deploy = DeploySettings::InDir(dir.path());
  ASSERT_TRUE(deploy.Load());
  auto relay = deploy.Require(deploy::kRelayKey);
  ASSERT_FALSE(relay);
  EXPECT_TRUE(StartsWith(relay.message(), "RelayKey is not set in deploy.ini")) << relay.message();

  deploy.Set(deploy::kRelayKey, "relay-secret-1");
  deploy.Set(deploy::kRiskAccountUrl, "http://127.0.0.1:1/risk");
  deploy.Set(deploy::kJdRuntimeTag, "   ");  // blank counts as unset
  ASSERT_TRUE(deploy.Save());
  EXPECT_EQ(ModeOf(deploy.path()), 0600u);

  DeploySettings loaded = DeploySettings::InDir(dir.path());
  ASSERT_TRUE(loaded.Load());
  EXPECT_TRUE(loaded.warning().empty());
  EXPECT_EQ(loaded.Require("relaykey").value_or(""), "relay-secret-1");
  EXPECT_EQ(loaded.Get(deploy::kRiskAccountUrl), "http://127.0.0.1:1/risk");
  EXPECT_FALSE(loaded.Require(deploy::kJdRuntimeTag));
}

TEST(DeploySettingsTest, FileOpenToOthersKeepsSecretsUnreadButAddressesUsable) {
  TempDir dir;
  const std::string path = dir.File("deploy.ini");
  for (mode_t mode : {0644, 0640, 0620, 0604}) {
    SCOPED_TRACE(mode);
    WriteBytes(path,
               "[Deployment]\r\nRelayKey=r1\r\nStorageKey=abcdefghijklmn\r\nRiskSecret=s\r\n"
               "VendorPddClientSecret=p\r\nRiskEventUrl=http://h/e\r\n",
               mode);
    DeploySettings deploy(path);
    ASSERT_TRUE(deploy.Load());
    EXPECT_TRUE(deploy.secrets_refused());
    EXPECT_NE(deploy.warning().find("chmod 600"), std::string::npos);
    for (const char* key : {"RelayKey", "StorageKey", "RiskSecret", "VendorPddClientSecret"}) {
      EXPECT_FALSE(deploy.Get(key)) << key;
      auto r = deploy.Require(key);
      ASSERT_FALSE(r);
      EXPECT_TRUE(StartsWith(r.message(), std::string(key) + " is not read from deploy.ini"));
      EXPECT_EQ(r.message().find("abcdefghijklmn"), std::string::npos);
    }
    EXPECT_EQ(deploy.Get(deploy::kRiskEventUrl), "http://h/e");
  }
  // Once the owner fixes the mode, the same file is read in full.
  ::chmod(path.c_str(), 0600);
  DeploySettings fixed(path);
  ASSERT_TRUE(fixed.Load());
  EXPECT_EQ(fixed.Get(deploy::kStorageKey), "abcdefghijklmn");
}

// ---------------------------------------------------------------------------------------
// The key table

const SettingKey& Row(std::string_view section, std::string_view key) {
  for (const SettingKey& k : kSettingKeys) {
    if (section == k.section && key == k.key) return k;
  }
  ADD_FAILURE() << "no row " << section << "/" << key;
  return kSettingKeys.front();
}

// The field of a row in s, as a pointer to its type (nullptr for the other types).
template <class T>
T* FieldIn(Settings& s, const SettingKey& k) {
  return std::visit(
      [&]<class F>(F field) -> T* {
        if constexpr (std::is_same_v<F, std::monostate>) {
          return nullptr;
        } else {
          using M = typename setting_rows::MemberOf<F>::Type;
          using C = typename setting_rows::MemberOf<F>::Class;
          if constexpr (!std::is_same_v<M, T>) {
            return nullptr;
          } else if constexpr (std::is_same_v<C, ServerSettings>) {
            return &(s.server.*field);
          } else if constexpr (std::is_same_v<C, BrindleSettings>) {
            return &(s.brindle.*field);
          } else {
            return &(s.tcp_server.*field);
          }
        }
      },
      k.field);
}

TEST(SettingKeysTest, EveryRowIsUniqueAndItsDefaultIsAValueOfItsOwnRange) {
  for (size_t i = 0; i < kSettingKeys.size(); ++i) {
    const SettingKey& k = kSettingKeys[i];
    SCOPED_TRACE(std::string(k.section) + "/" + k.key);
    for (size_t j = i + 1; j < kSettingKeys.size(); ++j) {
      EXPECT_FALSE(EqualsIgnoreCase(k.section, kSettingKeys[j].section) &&
                   EqualsIgnoreCase(k.key, kSettingKeys[j].key));
    }
    EXPECT_LE(k.min, k.max);
    switch (k.type) {
      case SettingType::kInteger: {
        auto d = ParseInteger(k.read_default);
        ASSERT_TRUE(d);
        EXPECT_EQ(k.InRange(*d), *d);
        EXPECT_GE(k.min, INT_MIN);
        EXPECT_LE(k.max, INT_MAX);
        break;
      }
      case SettingType::kBool:
        // ErpGeneration's default is its reader's (it depends on the database).
        if (std::string_view(k.key) != kErpGenerationSetting.key) {
          EXPECT_TRUE(ParseInteger(k.read_default));
        }
        break;
      case SettingType::kScale: {
        auto d = ParseFiniteNumber(k.read_default);
        ASSERT_TRUE(d);
        EXPECT_EQ(k.InRange(*d), *d);
        break;
      }
      case SettingType::kText:
        break;
    }
  }
}

// Exactly what a new installation's file holds after the window is closed and the listener
// has started: every key spelled and ordered as before, booleans as 0/1.
TEST(SettingKeysTest, WritingTheDefaultsIntoAnEmptyFile) {
  SettingsFile f("unused");
  const Settings s = f.Read();
  f.WriteServer(s.server);
  f.WriteBrindle(s.brindle);
  f.WriteTcpServer(s.tcp_server);
  EXPECT_EQ(*f.document().Serialize(),
            "[Server]\nTaoBaoDownMin=15\nTaoBaoDownMinRefunds=15\nOpenFile1=\nOpenFile2=\n"
            "OpenRds=0\nIsUseQXR=0\nQXRIni=\nQXRCaption=甲型\nQXRExeCaption=\n"
            "YSMonth=5;6;8;9;10;11;12\nYSTime=120\n"
            "\n[Brindle]\nMinute=20\nMinuteRefunds=20\nIncHour=1440\nTradeRate=0\nCycles=1\n"
            "RefundsTime=0\nJJRefundsTime=0\nAutoDown=1\nNoDownTrade=1\nAutoFinish=0\n"
            "HourFinish=0\nMinuteFinish=6\nAutoDownTime=00:00:00\nPageSize=40\nIsYSTrade=1\n"
            "IsHCLog=1\nIsIncLog=1\n"
            "\n[TCPServer]\nListenPort=65530\nPort=80\nIP=127.0.0.1\n");
}

// Every key the Write functions own, set to a value other than its default, comes back
// from the file through Read; the keys written elsewhere are left out.
TEST(SettingKeysTest, EveryWrittenKeyRoundTripsThroughTheFile) {
  TempDir dir;
  Settings wanted;
  for (const SettingKey& k : kSettingKeys) {
    if (int* v = FieldIn<int>(wanted, k)) *v = static_cast<int>(*v == k.max ? k.min : k.max);
    if (bool* v = FieldIn<bool>(wanted, k)) *v = !*v;
    if (std::string* v = FieldIn<std::string>(wanted, k)) *v = "值 " + std::string(k.key);
  }
  SettingsFile file = SettingsFile::InDir(dir.path());
  ASSERT_TRUE(file.Load());
  file.WriteServer(wanted.server);
  file.WriteBrindle(wanted.brindle);
  file.WriteTcpServer(wanted.tcp_server);
  ASSERT_TRUE(file.Save());

  SettingsFile reread = SettingsFile::InDir(dir.path());
  ASSERT_TRUE(reread.Load());
  Settings got = reread.Read();
  for (const SettingKey& k : kSettingKeys) {
    SCOPED_TRACE(k.key);
    const bool written = k.has_field() && k.written_with_section;
    EXPECT_EQ(reread.Get(k.section, k.key).has_value(), written);
    Settings expected = written ? wanted : Settings();
    if (int* v = FieldIn<int>(got, k)) {
      EXPECT_EQ(*v, *FieldIn<int>(expected, k));
    }
    if (bool* v = FieldIn<bool>(got, k)) {
      EXPECT_EQ(*v, *FieldIn<bool>(expected, k));
    }
    if (std::string* v = FieldIn<std::string>(got, k)) {
      EXPECT_EQ(*v, *FieldIn<std::string>(expected, k));
    }
  }
}

TEST(SettingKeysTest, NumbersOutsideTheirRangeAndValuesNotOfTheirType) {
  struct Case {
    const char* section;
    const char* key;
    const char* text;
    double expected;  // booleans 0/1
  };
  const Case cases[] = {
      // Clamped to the spinner's range.
      {"Server", "YSTime", "10", 30},
      {"Server", "YSTime", "900", 500},
      {"Server", "YSTime", "$64", 100},
      {"Server", "TaoBaoDownMin", "-1", 1},
      {"Brindle", "Minute", "0", 1},
      {"Brindle", "IncHour", "0", 1},
      {"Brindle", "IncHour", "2000", 1440},
      {"Brindle", "HourFinish", "-3", 0},
      {"Brindle", "MinuteFinish", "30", 24},
      {"Brindle", "PageSize", "5", 10},
      {"Brindle", "PageSize", "99999999999", 50},
      {"Brindle", "TimeoutRetries", "-3", 0},
      {"Brindle", "TimeoutRetries", "5000", 1000},
      {"Brindle", "TimeoutRetries", "x", 5},
      // Out of range reads as the default.
      {"TCPServer", "IdleSeconds", "0", 300},
      {"TCPServer", "IdleSeconds", "86401", 300},
      {"TCPServer", "IdleSeconds", "0x3C", 60},
      // Any whole number of int, else the default.
      {"Brindle", "Cycles", "0", 0},
      {"TCPServer", "ListenPort", "0", 0},
      {"TCPServer", "ListenPort", "99999999999", 65530},
      {"TCPServer", "Port", "1.5", 80},
      // Booleans: a number, 0 = off; anything else the default.
      {"Brindle", "AutoDown", "0", 0},
      {"Brindle", "AutoDown", "yes", 1},
      {"Brindle", "TradeRate", "yes", 0},
      {"Brindle", "TradeRate", "-1", 1},
      {"Server", "IsUseQXR", "$10", 1},
      // WaitScale: a finite number >= 0, else 1.
      {"Brindle", "WaitScale", "0.25", 0.25},
      {"Brindle", "WaitScale", " 2 ", 2},
      {"Brindle", "WaitScale", "+0.5", 0.5},
      {"Brindle", "WaitScale", "1e-3", 0.001},
      {"Brindle", "WaitScale", "-1", 1},
      {"Brindle", "WaitScale", "inf", 1},
      {"Brindle", "WaitScale", "nan", 1},
      {"Brindle", "WaitScale", "1e400", 1},
      {"Brindle", "WaitScale", "0.5x", 1},
      {"Brindle", "WaitScale", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    SettingsFile f("unused");
    f.Set(c.section, c.key, c.text);
    const SettingKey& k = Row(c.section, c.key);
    Settings s = f.Read();
    switch (k.type) {
      case SettingType::kInteger:
        EXPECT_EQ(f.ReadInteger(k), c.expected);
        if (int* v = FieldIn<int>(s, k)) {
          EXPECT_EQ(*v, c.expected);
        }
        break;
      case SettingType::kBool:
        EXPECT_EQ(f.ReadBool(k), c.expected != 0);
        if (bool* v = FieldIn<bool>(s, k)) {
          EXPECT_EQ(*v, c.expected != 0);
        }
        break;
      case SettingType::kScale:
        EXPECT_DOUBLE_EQ(f.ReadScale(k), c.expected);
        break;
      case SettingType::kText:
        ADD_FAILURE() << "not a number";
    }
  }
}

TEST(SettingKeysTest, ValuesFromElsewhereAreBroughtIntoRange) {
  Settings s;
  s.server.YSTime = 5;
  s.brindle.PageSize = 500;
  s.brindle.Cycles = -4;        // no range: kept
  s.brindle.HourFinish = 3;     // inside: kept
  s.tcp_server.ListenPort = 0;  // no range: kept
  const Settings r = InKeyRanges(s);
  EXPECT_EQ(r.server.YSTime, 30);
  EXPECT_EQ(r.brindle.PageSize, 50);
  EXPECT_EQ(r.brindle.Cycles, -4);
  EXPECT_EQ(r.brindle.HourFinish, 3);
  EXPECT_EQ(r.tcp_server.ListenPort, 0);
}

TEST(ParseIntegerTest, SignDecimalAndBothHexForms) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"12", 12},
      {" 12\t", 12},
      {"+7", 7},
      {"-0", 0},
      {"$1F", 31},
      {"0x1f", 31},
      {"-0X10", -16},
      {"-$10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"1.5", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseInteger(text), expected) << "\"" << text << "\"";
  }
}

TEST(ReadWaitScaleTest, FromTheFileInTheDirectoryOrOne) {
  TempDir dir;
  EXPECT_DOUBLE_EQ(ReadWaitScale(dir.File("missing")), 1.0);
  WriteBytes(dir.File("orderbridge.ini"), "[Brindle]\r\nWaitScale=0\r\n");
  EXPECT_DOUBLE_EQ(ReadWaitScale(dir.path()), 0.0);
}

}  // namespace
}  // namespace ob
