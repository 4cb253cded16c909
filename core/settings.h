// The settings file (orderbridge.ini, sections "Server", "Brindle", "TCPServer") and the
// deployment settings (deploy.ini, section "Deployment"), plus where both live.
//
// The INI reader is compatible with settings files written by earlier installations: raw
// values (no quoting or escaping), section and key names matched without regard to case,
// CRLF or LF, GBK or UTF-8 content. Writing keeps the file's encoding and line ending, and every
// section, key, comment and line it does not know, in their order.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ob {

// ---------------------------------------------------------------------------------------
// Generic INI document.

enum class IniEncoding { kUtf8, kGbk };
enum class LineEnding { kCrLf, kLf };

class IniDocument {
 public:
  // A new, empty document: UTF-8, LF.
  IniDocument() = default;

  // Decodes the bytes of a file: valid UTF-8 (with or without a byte-order mark) is UTF-8,
  // anything else is read as GBK. The line ending is the first one found (LF when none).
  // Never fails: a GBK byte sequence that cannot be converted is kept byte for byte.
  static IniDocument Parse(std::string_view bytes);
  // The bytes to write back, in the document's encoding and line ending. Fails only when a
  // value set since cannot be written in GBK.
  Result<std::string> Serialize() const;

  // The first matching key of the first matching section (names without regard to ASCII
  // case); the value with spaces and tabs trimmed off both ends.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces the value of the first matching key (keeping its spelling), or adds the key at
  // the end of the section, or adds the section at the end of the document. Line breaks in
  // the value are replaced by spaces so a value can never add keys.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every line of the key in the first matching section; false when absent.
  bool Remove(std::string_view section, std::string_view key);

  // Section names in file order, and the keys of one section.
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  IniEncoding encoding() const { return encoding_; }
  LineEnding line_ending() const { return line_ending_; }
  bool has_bom() const { return bom_; }
  void set_encoding(IniEncoding e) { encoding_ = e; }
  void set_line_ending(LineEnding e) { line_ending_ = e; }

 private:
  struct Line {
    std::string text;  // UTF-8 (or raw bytes when a GBK line could not be converted)
    bool raw = false;  // text holds the original bytes; written back unchanged
  };
  int FindSection(std::string_view section) const;      // header line index or -1
  int SectionEnd(int header) const;                     // first line after the section
  int FindKey(int header, std::string_view key) const;  // line index or -1
  std::vector<Line> lines_;
  IniEncoding encoding_ = IniEncoding::kUtf8;
  LineEnding line_ending_ = LineEnding::kLf;
  bool bom_ = false;
  bool final_newline_ = true;
};

// ---------------------------------------------------------------------------------------
// Where the files live.

// What ResolveConfigDir looks at; the one-argument form fills it from the process.
struct ConfigEnvironment {
  std::string program_dir;      // directory of the running executable
  std::string xdg_config_home;  // $XDG_CONFIG_HOME, empty when unset
  std::string home;             // $HOME, empty when unset
};
ConfigEnvironment CurrentConfigEnvironment();

// --config DIR when given; else the program's directory when orderbridge.ini exists there
// (a portable installation, kept beside the program); else
// $XDG_CONFIG_HOME/orderbridge, falling back to ~/.config/orderbridge. The directory is not
// created here.
std::string ResolveConfigDir(const std::optional<std::string>& override_dir);
std::string ResolveConfigDir(const std::optional<std::string>& override_dir,
                             const ConfigEnvironment& env);

// Every file of one installation lives in its configuration directory, so that --config
// (and a portable folder) moves all of it at once.
struct ConfigPaths {
  std::string dir;
  std::string settings_file;  // dir/orderbridge.ini
  std::string deploy_file;    // dir/deploy.ini
  std::string database_file;  // dir/orderbridge.db (the embedded database)
  std::string log_dir;        // dir/logs
};
ConfigPaths PathsIn(const std::string& dir);

// Creates the directory (and its parents) when missing; owner-only when created.
Status EnsureDirectory(const std::string& dir);

// ---------------------------------------------------------------------------------------
// The settings file.

inline constexpr const char* kSectionServer = "Server";
inline constexpr const char* kSectionBrindle = "Brindle";
inline constexpr const char* kSectionTcpServer = "TCPServer";

// Whole numbers as settings files hold them: optional sign, then decimal, or hex written
// "$1F" or "0x1F"; spaces and tabs around are ignored. Anything else is not a number.
std::optional<int64_t> ParseInteger(std::string_view text);
// A finite decimal number ("0.25", "1e-3", "+2"; spaces and tabs around ignored),
// whatever the process's locale. Anything else is not a number.
std::optional<double> ParseFiniteNumber(std::string_view text);

// Every key of the three sections, field names being the key names. A default-constructed
// value holds each key's read default (from kSettingKeys below).
struct ServerSettings {
  ServerSettings();
  int TaoBaoDownMin{};
  int TaoBaoDownMinRefunds{};
  std::string OpenFile1;
  std::string OpenFile2;
  bool OpenRds{};
  bool IsUseQXR{};
  std::string QXRIni;
  std::string QXRCaption;
  std::string QXRExeCaption;
  std::string YSMonth;
  int YSTime{};
};

struct BrindleSettings {
  BrindleSettings();
  int Minute{};
  int MinuteRefunds{};
  int IncHour{};
  bool TradeRate{};
  int Cycles{};
  bool RefundsTime{};
  bool JJRefundsTime{};
  bool AutoDown{};
  bool NoDownTrade{};
  bool AutoFinish{};
  int HourFinish{};
  int MinuteFinish{};
  std::string AutoDownTime;
  int PageSize{};
  bool IsYSTrade{};
  bool IsHCLog{};
  bool IsIncLog{};
  std::string ADOConnection;  // stored form (see db/connection_string.h)
};

struct TcpServerSettings {
  TcpServerSettings();
  int ListenPort{};
  int Port{};
  std::string IP;
};

struct Settings {
  ServerSettings server;
  BrindleSettings brindle;
  TcpServerSettings tcp_server;
};

// ---------------------------------------------------------------------------------------
// The key table: one row per key the program reads from the settings file.

enum class SettingType {
  kText,     // the raw value
  kInteger,  // ParseInteger; not a number reads as the default
  kBool,     // a whole number, 0 = off, anything else = on; not a number reads as the default
  kScale,    // ParseFiniteNumber; not a number reads as the default
};

// What a number outside [min, max] reads as.
enum class OutOfRange { kDefault, kClamp };

// The struct field a key fills; none for the keys other layers read on their own.
using SettingField =
    std::variant<std::monostate, int ServerSettings::*, bool ServerSettings::*,
                 std::string ServerSettings::*, int BrindleSettings::*, bool BrindleSettings::*,
                 std::string BrindleSettings::*, int TcpServerSettings::*,
                 bool TcpServerSettings::*, std::string TcpServerSettings::*>;

inline constexpr int64_t kIntMin = INT_MIN;
inline constexpr int64_t kIntMax = INT_MAX;

struct SettingKey {
  const char* section;
  const char* key;  // spelled as it is written to new files
  SettingType type;
  // The value read when the key is missing, as the file would hold it. Empty for ErpGeneration,
  // whose default depends on the database (ErpGenerationEnabled).
  const char* read_default;
  SettingField field;
  int64_t min = kIntMin;  // numbers only
  int64_t max = kIntMax;
  OutOfRange out_of_range = OutOfRange::kDefault;
  // Written by the Write* function of its section; ADOConnection is written on its own
  // (SetConnectionString).
  bool written_with_section = true;

  constexpr bool has_field() const { return field.index() != 0; }
  // A number of the key as it reads: inside [min, max] as it is, outside clamped or the
  // default, as the key says.
  int64_t InRange(int64_t value) const;
  double InRange(double value) const;
  int64_t DefaultInteger() const;
  double DefaultScale() const;
  bool DefaultBool() const;
};

namespace setting_rows {
using enum SettingType;
using enum OutOfRange;
inline constexpr const char* S = kSectionServer;
inline constexpr const char* B = kSectionBrindle;
inline constexpr const char* T = kSectionTcpServer;
using SS = ServerSettings;
using BS = BrindleSettings;
using TS = TcpServerSettings;

// The struct and type of a field.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

// clang-format off
// Keys outside the three structs, read by the layers that add them. ErpGeneration: 0/1; when
// missing, on for an ODBC database and off for the embedded one.
inline constexpr SettingKey kErpGeneration{B, "ErpGeneration", kBool, "", {}};
// Test-only: multiplies every fixed wait (0 = none); a negative scale reads as 1.
inline constexpr SettingKey kWaitScale{B, "WaitScale", kScale, "1", {}, 0, INT64_MAX};
// Writes every statement's shape (literal values replaced) to logs/sql-trace-yyyyMMdd.log.
inline constexpr SettingKey kSqlTrace{B, "SqlTrace", kBool, "0", {}};
// Repetitions after a platform time-out answer.
inline constexpr SettingKey kTimeoutRetries{
    B, "TimeoutRetries", kInteger, "5", {}, 0, 1000, kClamp};
// Reconciles the previous day after the first pass past 07:00 (0/1).
inline constexpr SettingKey kDailyReconcile{B, "DailyReconcile", kBool, "1", {}};
// The address the listener binds (read and written by the start-up, which also takes a blank
// value for the default).
inline constexpr SettingKey kBindIp{T, "BindIP", kText, "127.0.0.1", {}};
// Seconds a relayed connection may stay silent before the listener closes it.
inline constexpr SettingKey kIdleSeconds{T, "IdleSeconds", kInteger, "300", {}, 1, 86400};

// The ranges are those of the window's spinners, so a hand-edited file cannot do what the
// window would not let through (Minute=0 would turn the order timer into a busy loop). The
// spinners' lower bound TaoBaoDownMin on Minute is a rule between two keys: the scheduler's.
// Cycles and the ports keep any whole number: Cycles <= 0 switches the time-out notice off,
// and the listener says what is wrong with a port it cannot take.
inline constexpr auto kAll = std::to_array<SettingKey>({
    {S, "TaoBaoDownMin", kInteger, "15", &SS::TaoBaoDownMin, 1, kIntMax, kClamp},
    {S, "TaoBaoDownMinRefunds", kInteger, "15", &SS::TaoBaoDownMinRefunds, 1, kIntMax, kClamp},
    {S, "OpenFile1", kText, "", &SS::OpenFile1},
    {S, "OpenFile2", kText, "", &SS::OpenFile2},
    {S, "OpenRds", kBool, "0", &SS::OpenRds},
    {S, "IsUseQXR", kBool, "0", &SS::IsUseQXR},
    {S, "QXRIni", kText, "", &SS::QXRIni},
    {S, "QXRCaption", kText, "甲型", &SS::QXRCaption},
    {S, "QXRExeCaption", kText, "", &SS::QXRExeCaption},
    {S, "YSMonth", kText, "5;6;8;9;10;11;12", &SS::YSMonth},
    {S, "YSTime", kInteger, "120", &SS::YSTime, 30, 500, kClamp},

    {B, "Minute", kInteger, "20", &BS::Minute, 1, kIntMax, kClamp},
    {B, "MinuteRefunds", kInteger, "20", &BS::MinuteRefunds, 1, kIntMax, kClamp},
    {B, "IncHour", kInteger, "1440", &BS::IncHour, 1, 1440, kClamp},
    {B, "TradeRate", kBool, "0", &BS::TradeRate},
    {B, "Cycles", kInteger, "1", &BS::Cycles},
    {B, "RefundsTime", kBool, "0", &BS::RefundsTime},
    {B, "JJRefundsTime", kBool, "0", &BS::JJRefundsTime},
    {B, "AutoDown", kBool, "1", &BS::AutoDown},
    {B, "NoDownTrade", kBool, "1", &BS::NoDownTrade},
    {B, "AutoFinish", kBool, "0", &BS::AutoFinish},
    {B, "HourFinish", kInteger, "0", &BS::HourFinish, 0, 24, kClamp},
    {B, "MinuteFinish", kInteger, "6", &BS::MinuteFinish, 0, 24, kClamp},
    {B, "AutoDownTime", kText, "00:00:00", &BS::AutoDownTime},
    {B, "PageSize", kInteger, "40", &BS::PageSize, 10, 50, kClamp},
    {B, "IsYSTrade", kBool, "1", &BS::IsYSTrade},
    {B, "IsHCLog", kBool, "1", &BS::IsHCLog},
    {B, "IsIncLog", kBool, "1", &BS::IsIncLog},
    {B, "ADOConnection", kText, "", &BS::ADOConnection, kIntMin, kIntMax, kDefault, false},
    kErpGeneration,
    kWaitScale,
    kTimeoutRetries,
    kSqlTrace,
    kDailyReconcile,

    {T, "ListenPort", kInteger, "65530", &TS::ListenPort},
    {T, "Port", kInteger, "80", &TS::Port},
    {T, "IP", kText, "127.0.0.1", &TS::IP},
    kBindIp,
    kIdleSeconds,
});
// clang-format on

// Every field is of its row's type.
consteval bool FieldsMatchTypes() {
  for (const SettingKey& k : kAll) {
    const bool ok = std::visit(
        [&]<class F>(F) {
          if constexpr (std::is_same_v<F, std::monostate>) {
            return true;
          } else {
            using T = typename MemberOf<F>::Type;
            return (std::is_same_v<T, int> && k.type == kInteger) ||
                   (std::is_same_v<T, bool> && k.type == kBool) ||
                   (std::is_same_v<T, std::string> && k.type == kText);
          }
        },
        k.field);
    if (!ok) return false;
  }
  return true;
}
static_assert(FieldsMatchTypes(), "a settings row whose type is not its field's");
}  // namespace setting_rows

inline constexpr const auto& kSettingKeys = setting_rows::kAll;
inline constexpr const SettingKey& kErpGenerationSetting = setting_rows::kErpGeneration;
inline constexpr const SettingKey& kWaitScaleSetting = setting_rows::kWaitScale;
inline constexpr const SettingKey& kTimeoutRetriesSetting = setting_rows::kTimeoutRetries;
inline constexpr const SettingKey& kSqlTraceSetting = setting_rows::kSqlTrace;
inline constexpr const SettingKey& kBindIpSetting = setting_rows::kBindIp;
inline constexpr const SettingKey& kDailyReconcileSetting = setting_rows::kDailyReconcile;
inline constexpr const SettingKey& kIdleSecondsSetting = setting_rows::kIdleSeconds;

// The row of a field, for ranges known when compiling.
consteval const SettingKey& SettingKeyFor(SettingField field) {
  for (const SettingKey& k : kSettingKeys) {
    if (k.has_field() && k.field == field) return k;
  }
  throw "a settings field without a row in kSettingKeys";
}

// The values with every number inside its key's range, as Read would give them: for values
// that come from elsewhere (the window's controls).
Settings InKeyRanges(Settings values);

class SettingsFile {
 public:
  static constexpr const char* kFileName = "orderbridge.ini";

  // Nothing is read yet: every key reads its default.
  explicit SettingsFile(std::string path);
  // dir/orderbridge.ini
  static SettingsFile InDir(const std::string& dir);

  // Reads the file. A missing file is not an error: every key keeps its default and the
  // file is created by the first Save. Fails when the file exists but cannot be read.
  Status Load();
  // Writes the whole document back (creating the directory and the file when missing), in
  // the encoding and line ending it was read with; a new file is UTF-8 with LF. The file is
  // replaced atomically so a crash never leaves half a settings file.
  Status Save() const;

  const std::string& path() const { return path_; }
  bool exists_on_disk() const { return existed_; }

  // Typed view of every key of the three structs, read as kSettingKeys says: a missing key
  // or one that is not of its type reads as its default, a number outside its range as
  // its row says.
  Settings Read() const;
  // One key of the table as Read reads it (for the keys outside the structs).
  std::string ReadText(const SettingKey& key) const;
  int ReadInteger(const SettingKey& key) const;
  bool ReadBool(const SettingKey& key) const;
  double ReadScale(const SettingKey& key) const;
  // Writes every key of the section that kSettingKeys gives a field and marks
  // written_with_section, from the values as they are. WriteBrindle leaves ADOConnection alone
  // (it is written at start-up, once a connection worked: SetConnectionString), the keys
  // other layers add and those of the authorization window.
  void WriteServer(const ServerSettings& values);
  void WriteBrindle(const BrindleSettings& values);
  void WriteTcpServer(const TcpServerSettings& values);

  std::string ConnectionString() const;  // Brindle/ADOConnection, stored form
  void SetConnectionString(std::string_view stored);

  // Generic access by name; GetInteger and GetBool parse as the table's numbers and booleans.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const;
  int64_t GetInteger(std::string_view section, std::string_view key, int64_t fallback) const;
  bool GetBool(std::string_view section, std::string_view key, bool fallback) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void SetInteger(std::string_view section, std::string_view key, int64_t value);
  void SetBool(std::string_view section, std::string_view key, bool value);  // 0/1

  const IniDocument& document() const { return doc_; }
  IniDocument& document() { return doc_; }

 private:
  std::string path_;
  IniDocument doc_;
  bool existed_ = false;
};

// WaitScale of the settings file in dir: 1 when the file is missing or cannot be read.
double ReadWaitScale(const std::string& dir);

// ---------------------------------------------------------------------------------------
// Deployment settings: values the product ships none of (keys, addresses). deploy.ini,
// section "Deployment", owner-only permissions.

namespace deploy {
inline constexpr const char* kSection = "Deployment";
inline constexpr const char* kRelayKey = "RelayKey";
inline constexpr const char* kStorageKey = "StorageKey";
inline constexpr const char* kVendorTaobaoAppKey = "VendorTaobaoAppKey";
inline constexpr const char* kVendorPddClientId = "VendorPddClientId";
// The Pinduoduo authorization relay: token creation and refresh go there, not to a shop's relay.
inline constexpr const char* kPddAuthRelayUrl = "PddAuthRelayUrl";
inline constexpr const char* kRiskAppKey = "RiskAppKey";
inline constexpr const char* kRiskSecret = "RiskSecret";
inline constexpr const char* kRiskAccountUrl = "RiskAccountUrl";
inline constexpr const char* kRiskEventUrl = "RiskEventUrl";
inline constexpr const char* kAddressEchoUrl = "AddressEchoUrl";
inline constexpr const char* kCompanionBaseUrl = "CompanionBaseUrl";
inline constexpr const char* kJdGatewayUrl = "JdGatewayUrl";
inline constexpr const char* kJdRuntimeTag = "JdRuntimeTag";
}  // namespace deploy

class DeploySettings {
 public:
  static constexpr const char* kFileName = "deploy.ini";

  // Nothing loaded: every key is unset.
  DeploySettings() = default;
  explicit DeploySettings(std::string path);
  static DeploySettings InDir(const std::string& dir);

  // Reads the file. A missing file is not an error (every key unset). When the file can be
  // read or written by group or others, warning() says so and secrets are not read from it.
  Status Load();
  // Writes the file; a new file is created 0600. An existing file keeps its mode.
  Status Save() const;

  // Secrets are the keys whose values must never be shown: RelayKey, StorageKey and any key
  // ending in "Secret", "Password" or "Token" (case-insensitive).
  static bool IsSecretKey(std::string_view key);

  // The value, or nullopt when missing, blank, or a secret refused because of the file's
  // permissions.
  std::optional<std::string> Get(std::string_view key) const;
  std::string GetOr(std::string_view key, std::string_view fallback) const;
  // The value, or a message for the user: "RelayKey is not set in deploy.ini (PATH)", or
  // why it is not read.
  Result<std::string> Require(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);

  const std::string& path() const { return path_; }
  // Non-empty when the file's permissions are too open (nothing secret is read then).
  const std::string& warning() const { return warning_; }
  bool secrets_refused() const { return secrets_refused_; }

 private:
  std::string path_;
  IniDocument doc_;
  std::string warning_;
  bool secrets_refused_ = false;
};

}  // namespace ob
