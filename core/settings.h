// The settings file (orderbridge.ini, sections "Server", "Brindle", "TCPServer") and the
// deployment settings (deploy.ini, section "Deployment"), plus where both live.
//
// The INI reader is compatible with files the older Windows program wrote: raw values (no
// quoting or escaping), section and key names matched without regard to case, CRLF or LF,
// GBK or UTF-8 content. Writing keeps the file's encoding and line ending, and every
// section, key, comment and line it does not know, in their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // case); the value with spaces and tabs trimmed off both ends, as Windows reads it.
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
// (a portable installation, as the Windows program kept it); else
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

// Every key of the three sections with its read default. Field names are the key names.
struct ServerSettings {
  int TaoBaoDownMin = 15;
  int TaoBaoDownMinRefunds = 15;
  std::string OpenFile1;
  std::string OpenFile2;
  bool OpenRds = false;
  bool IsUseQXR = false;
  std::string QXRIni;
  std::string QXRCaption = "甲型";
  std::string QXRExeCaption;
  std::string YSMonth = "5;6;8;9;10;11;12";
  int YSTime = 120;
};

struct BrindleSettings {
  int Minute = 20;
  int MinuteRefunds = 20;
  int IncHour = 1440;
  bool TradeRate = false;
  int Cycles = 1;
  bool RefundsTime = false;
  bool JJRefundsTime = false;
  bool AutoDown = true;
  bool NoDownTrade = true;
  bool AutoFinish = false;
  int HourFinish = 0;
  int MinuteFinish = 6;
  std::string AutoDownTime = "00:00:00";
  int PageSize = 40;
  bool IsYSTrade = true;
  bool IsHCLog = true;
  bool IsIncLog = true;
  std::string ADOConnection;  // stored form (see db/connection_string.h)
};

struct TcpServerSettings {
  int ListenPort = 65530;
  int Port = 80;
  std::string IP = "127.0.0.1";
};

struct Settings {
  ServerSettings server;
  BrindleSettings brindle;
  TcpServerSettings tcp_server;
};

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

  // Typed view of every key, each with its read default. Numbers that do not parse read as
  // the default; booleans are numbers, 0 = off, anything else = on (as Windows reads them).
  Settings Read() const;
  // Writes every key of the section from the values. WriteBrindle leaves ADOConnection
  // alone (it is written at start-up, once a connection worked: SetConnectionString), and
  // the keys of the authorization window.
  void WriteServer(const ServerSettings& values);
  void WriteBrindle(const BrindleSettings& values);
  void WriteTcpServer(const TcpServerSettings& values);

  std::string ConnectionString() const;  // Brindle/ADOConnection, stored form
  void SetConnectionString(std::string_view stored);

  // Generic access for keys other parts add ("ErpGeneration", "WaitScale", ...).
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

// ---------------------------------------------------------------------------------------
// Deployment settings: values the product ships none of (keys, addresses). deploy.ini,
// section "Deployment", owner-only permissions.

namespace deploy {
inline constexpr const char* kSection = "Deployment";
inline constexpr const char* kRelayKey = "RelayKey";
inline constexpr const char* kStorageKey = "StorageKey";
inline constexpr const char* kVendorTaobaoAppKey = "VendorTaobaoAppKey";
inline constexpr const char* kVendorPddClientId = "VendorPddClientId";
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
