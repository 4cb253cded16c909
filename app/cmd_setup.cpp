// orderbridge setup deploy | db: write deploy.ini from checked values, and point the settings
// at the ERP's SQL Server after a test connection, the password enciphered.
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/connection_string.h"
#include "shops/shop_settings.h"

namespace ob::app {
namespace {

constexpr const char* kUsage =
    "orderbridge setup deploy [--config DIR] [--replace-storage-key]\n"
    "  writes deploy.ini (mode 0600) from KEY=VALUE lines on standard input and from the\n"
    "  environment (OB_RELAY_KEY, OB_STORAGE_KEY, OB_VENDOR_TAOBAO_APP_KEY, ... : the key's\n"
    "  name in capitals with underscores); every value is checked and nothing is written\n"
    "  when one is wrong. Keys already in the file stay unless given again. A new\n"
    "  installation gets a generated StorageKey; for an ERP whose shops were stored before,\n"
    "  give the StorageKey they were stored with. Changing an existing StorageKey needs\n"
    "  --replace-storage-key. Keys: RelayKey StorageKey VendorTaobaoAppKey VendorPddClientId\n"
    "  RiskAppKey RiskSecret RiskAccountUrl RiskEventUrl AddressEchoUrl CompanionBaseUrl\n"
    "  JdGatewayUrl JdRuntimeTag Sha256.FILE\n"
    "orderbridge setup db --server HOST[,PORT|\\INSTANCE] --database DB --user USER\n"
    "                     [--tds-version 7.4] [--encryption off|request|require] [--config DIR]\n"
    "orderbridge setup db --odbc CONNSTR [--config DIR]\n"
    "  tests the connection (the password from OB_DB_PASSWORD or standard input) and, when it\n"
    "  works, stores it as ADOConnection in orderbridge.ini with the password enciphered under\n"
    "  the StorageKey of deploy.ini. --odbc takes any ODBC connection string without its\n"
    "  password (a DSN or another driver).";

// Stricter than the usual meaning of printable: a space is refused too. An empty text passes, so
// callers must check for emptiness or length themselves.
bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// Letters, digits, '_' and '-' pass. An empty text is refused here, unlike in IsPrintableAscii.
bool IsAlnumWord(std::string_view text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty when the value is acceptable, else why not (never quoting a secret).
using Check = std::string (*)(const std::string& value);

// The message gives the length found but not the value, since the keys checked this way are
// secrets. Ten letters for a RelayKey yield "must be 12 ..." and "has 10 characters".
std::string FixedLength(const std::string& v, size_t n) {
  if (v.size() != n || !IsPrintableAscii(v)) {
    return "must be " + std::to_string(n) +
           " ASCII letters, digits or punctuation marks (no spaces); the value given has " +
           std::to_string(v.size()) + " characters" + (IsPrintableAscii(v) ? "" : " or others");
  }
  return "";
}
std::string CheckRelayKey(const std::string& v) { return FixedLength(v, 12); }
// The length must agree with the RandomKey(14) call in Deploy: a generated key is put into the map
// without passing this check, but would have to pass it when given again later.
std::string CheckStorageKey(const std::string& v) { return FixedLength(v, 14); }
std::string CheckAppKey(const std::string& v) {
  return IsAlnumWord(v, 64) ? "" : "must be letters and digits only (at most 64)";
}
std::string CheckSecret(const std::string& v) {
  return !v.empty() && v.size() <= 256 && IsPrintableAscii(v)
             ? ""
             : "must be ASCII letters, digits or punctuation marks (no spaces, at most 256)";
}
// StrictMode makes QUrl reject malformed input instead of repairing it. Unlike the other checks,
// this one quotes the value in its message, so it suits only keys whose value may be shown.
std::string CheckUrl(const std::string& v) {
  const QUrl url(QString::fromStdString(v), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!IsPrintableAscii(v) || !url.isValid() || (scheme != "http" && scheme != "https") ||
      url.host().isEmpty()) {
    return "must be an http:// or https:// address with a host, e.g. https://host/path; the "
           "value given is '" +
           v + "'";
  }
  return "";
}
// The limit counts bytes, not characters: a Chinese character takes three bytes in UTF-8, so at
// most 42 of them fit into 128.
std::string CheckTag(const std::string& v) {
  return !v.empty() && v.size() <= 128 && IsValidUtf8(v) ? "" : "must be a text of at most 128";
}
std::string CheckDigest(const std::string& v) {
  if (v.size() != 64) return "must be a SHA-256 digest: 64 hexadecimal digits";
  for (char c : v) {
    // The cast matters: std::isxdigit is undefined for a negative char, which a non-ASCII byte may
    // be. Upper and lower case digits are both accepted.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return "must be a SHA-256 digest: 64 hexadecimal digits";
    }
  }
  return "";
}

// Ties a key in its table spelling to its check. The pointer is null for digest keys, which have
// no fixed name, so it must be tested before use.
struct KeyRule {
  const char* key;
  Check check;
};
// Built once on first use and shared by RuleFor and the environment loop in Deploy. A key added
// here is therefore accepted on standard input and from its environment variable without further
// code.
const std::vector<KeyRule>& Rules() {
  static const std::vector<KeyRule> rules = [] {
    std::vector<KeyRule> r = {
        {deploy::kRelayKey, CheckRelayKey},         {deploy::kStorageKey, CheckStorageKey},
        {deploy::kVendorTaobaoAppKey, CheckAppKey}, {deploy::kVendorPddClientId, CheckAppKey},
        {deploy::kRiskAppKey, CheckAppKey},         {deploy::kRiskSecret, CheckSecret},
        {deploy::kRiskAccountUrl, CheckUrl},        {deploy::kRiskEventUrl, CheckUrl},
        {deploy::kAddressEchoUrl, CheckUrl},        {deploy::kCompanionBaseUrl, CheckUrl},
        {deploy::kJdGatewayUrl, CheckUrl},          {deploy::kJdRuntimeTag, CheckTag},
        {deploy::kPddAuthRelayUrl, CheckUrl},
    };
    // The shop endpoints, the vendor's credentials and the authorization addresses.
    for (const shops::DeployKey& k : shops::ShopDeployKeys()) {
      // Any kind other than a URL or an app key falls to CheckSecret, so a new kind that needs
      // another check has to be given its own branch here.
      r.push_back({k.key, k.kind == shops::DeployKeyKind::kUrl      ? CheckUrl
                          : k.kind == shops::DeployKeyKind::kAppKey ? CheckAppKey
                                                                    : CheckSecret});
    }
    return r;
  }();
  return rules;
}
constexpr std::string_view kDigestPrefix = "Sha256.";

// The rule of a key (spelt as the table spells it), or nullopt for an unknown key.
std::optional<KeyRule> RuleFor(const std::string& key) {
  // The first matching row wins, so the fixed rows above take precedence over a row of the same
  // name from ShopDeployKeys.
  for (const KeyRule& r : Rules()) {
    if (EqualsIgnoreCase(key, r.key)) return r;
  }
  // The length test demands something after the prefix: "Sha256." alone is an unknown key. The
  // prefix matches in any letter case.
  if (key.size() > kDigestPrefix.size() &&
      EqualsIgnoreCase(std::string_view(key).substr(0, kDigestPrefix.size()), kDigestPrefix)) {
    return KeyRule{nullptr, CheckDigest};
  }
  return std::nullopt;
}

// RelayKey -> OB_RELAY_KEY, VendorTaobaoAppKey -> OB_VENDOR_TAOBAO_APP_KEY.
std::string EnvironmentName(std::string_view key) {
  std::string name = "OB_";
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    // An underscore goes only between a small letter and a capital, so runs of capitals stay
    // together: "VendorPddClientId" gives OB_VENDOR_PDD_CLIENT_ID, while "APIKey" would give
    // OB_APIKEY. Digits and dots are copied and cause no break.
    if (i > 0 && c >= 'A' && c <= 'Z' && key[i - 1] >= 'a' && key[i - 1] <= 'z') name += '_';
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name;
}

// Who should own a file written into the configuration directory: its owner, so that root
// can set up the service user's folder and the service still reads deploy.ini.
void GiveToDirectoryOwner(const std::string& dir, const std::string& file) {
  struct stat st {};
  // Does nothing unless run as root on a directory that belongs to someone else: other users
  // cannot give files away, and a root-owned directory needs no change. A failing chown is a
  // warning, because the file has already been written.
  if (::geteuid() != 0 || ::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return;
  if (::chown(file.c_str(), st.st_uid, st.st_gid) != 0) {
    PrintError("warning: cannot give " + file + " to the owner of " + dir);
  }
}

// Works in two halves: first it gathers and checks the input, collecting the problems, then it
// writes. Nothing on disk is touched until the list of problems has been found empty.
int Deploy(const Args& args) {
  const std::string config_dir = ResolveConfigDir(args.Get("config"));
  const ConfigPaths paths = PathsIn(config_dir);
  // The file is loaded first so that Set changes just the given keys and Save keeps the others,
  // and so that an existing StorageKey can be compared.
  DeploySettings deploy(paths.deploy_file);
  if (Status s = deploy.Load(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  // Environment first, then standard input, which wins for a key given in both.
  std::map<std::string, std::string> given;  // table spelling -> value
  std::vector<std::string> problems;
  // Checks one key and value from either source. Problems are collected instead of ending the
  // command, so one run reports them together. Values are stored under the table's spelling, which
  // lets "relaykey" on standard input replace RelayKey from the environment.
  auto take = [&](const std::string& key, const std::string& value, const std::string& where) {
    auto rule = RuleFor(key);
    if (!rule) {
      problems.push_back(where + ": unknown key '" + key + "'");
      return;
    }
    // A digest key has no table spelling, so it keeps the one the user typed.
    const std::string name = rule->key ? rule->key : key;
    if (std::string why = rule->check(value); !why.empty()) {
      problems.push_back(name + " (" + where + ") " + why);
      return;
    }
    given[name] = value;
  };
  // Goes through the table, so digest keys, which are not in it, can be given on standard input
  // but not through the environment. Blank variables are skipped as if unset.
  for (const KeyRule& r : Rules()) {
    const std::string env_name = EnvironmentName(r.key);
    if (const char* v = std::getenv(env_name.c_str()); v != nullptr && !IsBlank(v)) {
      take(r.key, Trim(v), env_name);
    }
  }
  // The prompt appears only at a terminal and goes to standard error, which keeps it out of piped
  // output.
  if (::isatty(STDIN_FILENO) == 1) {
    std::fprintf(stderr, "KEY=VALUE lines (see --help), then Ctrl-D:\n");
  }
  int line_no = 0;
  // Reads to the end of input even when the environment has supplied everything, so a script must
  // close standard input or redirect it, or the command waits here.
  for (std::string line; std::getline(std::cin, line);) {
    ++line_no;
    const std::string t = Trim(line);
    // Skipping comments and section headers lets the text of an ini file be piped in as it is.
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') continue;
    const size_t eq = t.find('=');
    const std::string where = "standard input line " + std::to_string(line_no);
    if (eq == std::string::npos) {
      problems.push_back(where + ": not KEY=VALUE");
      continue;
    }
    const std::string value = Trim(t.substr(eq + 1));
    if (value.empty()) continue;  // a blank value keeps what the file has
    take(Trim(t.substr(0, eq)), value, where);
  }

  // The storage key enciphers every stored shop credential: it is generated once, and an
  // existing one is only replaced on request.
  const auto existing_storage = deploy.Get(deploy::kStorageKey);
  bool generated_storage = false;
  if (auto it = given.find(deploy::kStorageKey); it != given.end()) {
    // Giving the present key again is accepted without the switch; only a different one needs it.
    if (existing_storage && *existing_storage != it->second && !args.Has("replace-storage-key")) {
      problems.push_back("StorageKey differs from the one in " + paths.deploy_file +
                         "; shops stored under the present key could no longer be read. Give "
                         "--replace-storage-key to replace it anyway");
    }
  } else if (!existing_storage && !deploy.secrets_refused()) {
    given[deploy::kStorageKey] = RandomKey(14);
    generated_storage = true;
  }

  // All or nothing: one bad value stops the good ones too, and a key generated just above is
  // dropped along with them.
  if (!problems.empty()) {
    for (const auto& p : problems) PrintError(p);
    PrintError("nothing was written to " + paths.deploy_file);
    return kExitFailed;
  }
  if (Status s = EnsureDirectory(config_dir); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  for (const auto& [key, value] : given) deploy.Set(key, value);
  if (Status s = deploy.Save(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  // An existing file keeps its mode on Save; this one holds keys.
  ::chmod(paths.deploy_file.c_str(), 0600);
  GiveToDirectoryOwner(config_dir, paths.deploy_file);

  for (const auto& [key, value] : given) {
    // Secrets are confirmed by their length alone; other values are printed in full.
    if (DeploySettings::IsSecretKey(key)) {
      std::printf("%s set (%zu characters)%s\n", key.c_str(), value.size(),
                  key == deploy::kStorageKey && generated_storage ? ", generated" : "");
    } else {
      std::printf("%s = %s\n", key.c_str(), value.c_str());
    }
  }
  if (generated_storage) {
    std::printf(
        "A new StorageKey was generated: the shop credentials stored from now on can only be "
        "read with it. Keep a copy of %s in a safe place.\n",
        paths.deploy_file.c_str());
  } else if (given.count(deploy::kStorageKey)) {
    PrintError(
        "warning: the StorageKey must be the one the ERP's shop rows were stored with; "
        "shops stored under another key cannot be read (their credentials come out garbled)");
  }
  for (const char* needed : {deploy::kRelayKey, deploy::kStorageKey}) {
    if (!given.count(needed) && !deploy.Get(needed)) {
      PrintError(std::string("warning: ") + needed + " is still not set");
    }
  }
  std::printf("%s written (mode 0600)\n", paths.deploy_file.c_str());
  return kExitOk;
}

// The ODBC string for a SQL Server through FreeTDS, built by the same translation an OLE DB
// string of an older installation goes through (ports, named instances, TDS version).
Result<std::string> SqlServerConnection(const Args& args) {
  // Puts a value in double quotes and doubles those inside, so that a semicolon in it does not
  // start a new item: a"b becomes "a""b". The option values used below are dereferenced unchecked;
  // Db makes sure beforehand that all three are there.
  auto quoted = [](const std::string& v) { return "\"" + ReplaceAll(v, "\"", "\"\"") + "\""; };
  const std::string oledb = "Provider=SQLOLEDB.1;Data Source=" + quoted(*args.Get("server")) +
                            ";Initial Catalog=" + quoted(*args.Get("database")) +
                            ";User ID=" + quoted(*args.Get("user"));
  auto odbc = db::TranslateOleDb(oledb);
  if (!odbc) return Result<std::string>::Fail(odbc.message());
  std::vector<db::ConnectionItem> items = db::SplitConnectionString(odbc->odbc);
  // Replaces an item that the translation already produced, matching the key in any letter case,
  // and appends it otherwise, so that an option does not end up as a second item beside the first.
  auto set = [&](const std::string& key, const std::string& value) {
    for (auto& item : items) {
      if (EqualsIgnoreCase(item.key, key)) {
        item.value = value;
        return;
      }
    }
    items.push_back({key, value});
  };
  if (auto tds = args.Get("tds-version")) {
    // Checks the characters only, digits and dots; whether the driver knows the version shows in
    // the connection test.
    if (tds->empty() || tds->find_first_not_of("0123456789.") != std::string::npos) {
      return Result<std::string>::Fail("--tds-version takes a version such as 7.4");
    }
    set("TDS_Version", *tds);
  }
  if (auto enc = args.Get("encryption")) {
    const std::string e = ToLowerAscii(*enc);
    if (e != "off" && e != "request" && e != "require") {
      return Result<std::string>::Fail("--encryption takes off, request or require");
    }
    set("Encryption", e);
  }
  return Result<std::string>::Ok(db::JoinConnectionString(items));
}

int Db(const Args& args) {
  const bool odbc = args.Get("odbc").has_value();
  // True when both forms are given or neither is: --odbc with --server compares true with true, no
  // option at all false with false. An incomplete set such as --server alone gets past this and is
  // caught by the next check.
  if (odbc == (args.Has("server") || args.Has("database") || args.Has("user"))) {
    PrintError(std::string("give either --odbc or --server, --database and --user\nusage: ") +
               kUsage);
    return kExitUsage;
  }
  if (!odbc && !(args.Get("server") && args.Get("database") && args.Get("user"))) {
    PrintError(std::string("--server, --database and --user each need a value\nusage: ") + kUsage);
    return kExitUsage;
  }
  if (odbc && (db::HasPlainPassword(*args.Get("odbc")) || db::IsEmbedded(*args.Get("odbc")))) {
    PrintError(
        "--odbc takes an ODBC connection string without its password (the password comes "
        "from OB_DB_PASSWORD or standard input)");
    return kExitUsage;
  }
  const std::string config_dir = ResolveConfigDir(args.Get("config"));
  const ConfigPaths paths = PathsIn(config_dir);
  SettingsFile settings(paths.settings_file);
  if (Status s = settings.Load(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  DeploySettings deploy(paths.deploy_file);
  if (Status s = deploy.Load(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  if (!deploy.warning().empty()) PrintError("warning: " + deploy.warning());
  // Asked for before the password is read and the server contacted, because without this key the
  // result could not be stored anyway.
  const Result<std::string> storage_key = deploy.Require(deploy::kStorageKey);
  if (!storage_key) {
    PrintError(storage_key.message() +
               "; the password is stored enciphered under it: run orderbridge setup deploy first");
    return kExitFailed;
  }

  Result<std::string> built =
      odbc ? Result<std::string>::Ok(*args.Get("odbc")) : SqlServerConnection(args);
  // A failure here comes from the option values, hence the usage exit code and not the failed one.
  if (!built) {
    PrintError(built.message());
    return kExitUsage;
  }
  const std::string password = ReadSecret("OB_DB_PASSWORD", "database password");
  // An empty password leaves the string as built, for a connection that needs none.
  const std::string connection = password.empty() ? *built : db::WithPassword(*built, password);
  const std::string shown = db::MaskPassword(connection);

  try {
    auto conn = db::OpenConnection(connection);
    // A query is run because opening a connection alone does not show that statements can be
    // executed. Any exception from the three calls ends the command before the settings are
    // changed.
    conn->Query("SELECT 1");
    conn->Close();
  } catch (const std::exception& e) {
    std::string why = e.what();
    // The driver's message may repeat parts of the connection string, so the password is cut out
    // of it. The emptiness test avoids a replacement with an empty search text.
    if (!password.empty()) why = ReplaceAll(why, password, "***");
    PrintError("the connection " + shown + " does not work: " + why);
    PrintError("nothing was written to " + paths.settings_file);
    return kExitFailed;
  }
  auto stored = db::StoredConnectionString(connection, storage_key);
  if (!stored) {
    PrintError(stored.message());
    return kExitFailed;
  }
  // Comes after the connection test, so a failed attempt does not leave a new directory behind.
  if (Status s = EnsureDirectory(config_dir); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  // Stores the enciphered form, not the connection string that was tested. The rest of the
  // settings was loaded at the start and is saved along with it.
  settings.SetConnectionString(*stored);
  if (Status s = settings.Save(); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  GiveToDirectoryOwner(config_dir, paths.settings_file);
  std::printf("connected to %s\nADOConnection stored in %s (password enciphered)\n", shown.c_str(),
              paths.settings_file.c_str());
  std::printf("next: orderbridge db check --config %s\n", config_dir.c_str());
  return kExitOk;
}

int RunSetup(const std::vector<std::string>& words) {
  if (PrintHelpIfAsked(words, kUsage)) return kExitOk;
  // The emptiness test must come first, since words[0] does not exist in an empty list.
  if (words.empty() || (words[0] != "deploy" && words[0] != "db")) {
    PrintError(std::string("usage: ") + kUsage);
    return kExitUsage;
  }
  // Parsing starts after the subcommand, which would otherwise be taken as a positional word. The
  // switch is declared for both subcommands, but the option list for db below does not contain it,
  // so it is refused there.
  Args args = Args::Parse(std::vector<std::string>(words.begin() + 1, words.end()),
                          {"replace-storage-key"});
  if (words[0] == "deploy") {
    if (!CheckOptions(args, {"config", "replace-storage-key"}, kUsage)) return kExitUsage;
    return Deploy(args);
  }
  if (!CheckOptions(args,
                    {"config", "server", "database", "user", "tds-version", "encryption", "odbc"},
                    kUsage)) {
    return kExitUsage;
  }
  return Db(args);
}

}  // namespace

OB_REGISTER_COMMAND("setup",
                    "deploy | db: write deploy.ini from checked values; test and store the "
                    "ERP database connection",
                    RunSetup);

}  // namespace ob::app
