#include "core/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/text.h"

namespace ob {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Windows trims spaces and tabs around section names, keys and values; a stray CR (a line
// ending that was neither LF nor CRLF) counts as blank too.
bool IsIniBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
std::string_view TrimIni(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsIniBlank(s[b])) ++b;
  while (e > b && IsIniBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// "[name]" (anything after the closing bracket ignored); nullopt for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = TrimIni(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimIni(t.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  std::string_view t = TrimIni(line);
  return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// Key of a "key=value" line; nullopt for comments, headers and lines without "=".
std::optional<std::string_view> KeyOf(std::string_view line) {
  if (IsComment(line) || SectionName(line)) return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = TrimIni(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return key;
}

std::string SanitizeValue(std::string_view value) {
  std::string v(value);
  for (char& c : v) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return v;
}

std::string ErrnoText() { return std::strerror(errno); }

Result<std::string> ReadWholeFile(const std::string& path, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return Result<std::string>::Ok("");
    }
    return Result<std::string>::Fail("cannot read " + path + ": " + ErrnoText());
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string msg = "cannot read " + path + ": " + ErrnoText();
      ::close(fd);
      return Result<std::string>::Fail(msg);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Result<std::string>::Ok(std::move(out));
}

// Writes through a temporary file in the same directory and renames it over the target, so
// a crash leaves either the old or the new file. A new file gets new_mode; an existing one
// keeps its mode.
Status WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t new_mode) {
  fs::path target(path);
  if (target.has_parent_path()) {
    Status dir = EnsureDirectory(target.parent_path().string());
    if (!dir) return dir;
  }
  mode_t mode = new_mode;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return Status::Fail("cannot write " + path + ": " + ErrnoText());
  auto fail = [&](const std::string& what) {
    std::string msg = "cannot write " + path + ": " + what;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status::Fail(msg);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrnoText());
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail(ErrnoText());
  if (::fsync(fd) != 0) return fail(ErrnoText());
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Status::Fail("cannot write " + path + ": " + ErrnoText());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string msg = "cannot write " + path + ": " + ErrnoText();
    ::unlink(tmp.c_str());
    return Status::Fail(msg);
  }
  return Status::Ok();
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Numbers

std::optional<int64_t> ParseInteger(std::string_view s) {
  s = TrimIni(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  if (negative && magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<double> ParseFiniteNumber(std::string_view s) {
  s = TrimIni(s);
  // from_chars takes no "+"; one is allowed before a digit or point.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// ---------------------------------------------------------------------------------------
// IniDocument

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  if (StartsWith(bytes, kBom)) {
    doc.bom_ = true;
    bytes.remove_prefix(kBom.size());
  }
  doc.encoding_ = (doc.bom_ || IsValidUtf8(bytes)) ? IniEncoding::kUtf8 : IniEncoding::kGbk;
  size_t first_lf = bytes.find('\n');
  doc.line_ending_ =
      (first_lf != std::string_view::npos && first_lf > 0 && bytes[first_lf - 1] == '\r')
          ? LineEnding::kCrLf
          : LineEnding::kLf;
  if (bytes.empty()) return doc;

  doc.final_newline_ = bytes.back() == '\n';
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    std::string_view piece = bytes.substr(pos, end - pos);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    Line line;
    if (doc.encoding_ == IniEncoding::kGbk) {
      // GBK trail bytes are never CR or LF, so splitting the raw bytes is safe.
      auto utf8 = GbkToUtf8(piece);
      if (utf8) {
        line.text = std::move(*utf8);
      } else {
        line.text = std::string(piece);
        line.raw = true;
      }
    } else {
      line.text = std::string(piece);
    }
    doc.lines_.push_back(std::move(line));
    pos = end + 1;
  }
  return doc;
}

Result<std::string> IniDocument::Serialize() const {
  const std::string_view eol = line_ending_ == LineEnding::kCrLf ? "\r\n" : "\n";
  std::string out;
  if (bom_) out += kBom;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (encoding_ == IniEncoding::kGbk && !line.raw) {
      auto gbk = Utf8ToGbk(line.text);
      if (!gbk) {
        auto key = KeyOf(line.text);
        return Result<std::string>::Fail(
            "the settings line " + std::to_string(i + 1) +
            (key ? " (" + std::string(*key) + ")" : std::string()) +
            " holds characters that the file's GBK encoding cannot store");
      }
      out += *gbk;
    } else {
      out += line.text;
    }
    if (i + 1 < lines_.size() || final_newline_) out += eol;
  }
  return Result<std::string>::Ok(std::move(out));
}

int IniDocument::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].raw) continue;
    auto name = SectionName(lines_[i].text);
    if (name && EqualsIgnoreCase(*name, TrimIni(section))) return static_cast<int>(i);
  }
  return -1;
}

int IniDocument::SectionEnd(int header) const {
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    if (!lines_[i].raw && SectionName(lines_[i].text)) return static_cast<int>(i);
  }
  return static_cast<int>(lines_.size());
}

int IniDocument::FindKey(int header, std::string_view key) const {
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (lines_[i].raw) continue;
    auto k = KeyOf(lines_[i].text);
    if (k && EqualsIgnoreCase(*k, TrimIni(key))) return i;
  }
  return -1;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  int header = FindSection(section);
  if (header < 0) return std::nullopt;
  int line = FindKey(header, key);
  if (line < 0) return std::nullopt;
  const std::string& text = lines_[line].text;
  return std::string(TrimIni(std::string_view(text).substr(text.find('=') + 1)));
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string clean = SanitizeValue(value);
  std::string key_name(TrimIni(key));
  int header = FindSection(section);
  if (header < 0) {
    if (!lines_.empty() && !TrimIni(lines_.back().text).empty()) lines_.push_back({"", false});
    lines_.push_back({"[" + std::string(TrimIni(section)) + "]", false});
    lines_.push_back({key_name + "=" + clean, false});
    final_newline_ = true;
    return;
  }
  int line = FindKey(header, key);
  if (line >= 0) {
    // Keep the key as the file spells it.
    const std::string& old = lines_[line].text;
    std::string spelled(TrimIni(std::string_view(old).substr(0, old.find('='))));
    lines_[line] = {spelled + "=" + clean, false};
    return;
  }
  // After the last non-blank line of the section, so the blank line before the next
  // section stays where it was.
  int end = SectionEnd(header);
  int at = header + 1;
  for (int i = end - 1; i > header; --i) {
    if (lines_[i].raw || !TrimIni(lines_[i].text).empty()) {
      at = i + 1;
      break;
    }
  }
  if (at == static_cast<int>(lines_.size())) final_newline_ = true;
  lines_.insert(lines_.begin() + at, Line{key_name + "=" + clean, false});
}

bool IniDocument::Remove(std::string_view section, std::string_view key) {
  int header = FindSection(section);
  if (header < 0) return false;
  bool removed = false;
  for (int line = FindKey(header, key); line >= 0; line = FindKey(header, key)) {
    lines_.erase(lines_.begin() + line);
    removed = true;
  }
  return removed;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    if (line.raw) continue;
    if (auto name = SectionName(line.text)) out.emplace_back(*name);
  }
  return out;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> out;
  int header = FindSection(section);
  if (header < 0) return out;
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (lines_[i].raw) continue;
    if (auto k = KeyOf(lines_[i].text)) out.emplace_back(*k);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Locations

ConfigEnvironment CurrentConfigEnvironment() {
  ConfigEnvironment env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) env.program_dir = exe.parent_path().string();
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) env.xdg_config_home = xdg;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (env.home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) env.home = pw->pw_dir;
  }
  return env;
}

std::string ResolveConfigDir(const std::optional<std::string>& override_dir) {
  return ResolveConfigDir(override_dir, CurrentConfigEnvironment());
}

std::string ResolveConfigDir(const std::optional<std::string>& override_dir,
                             const ConfigEnvironment& env) {
  std::error_code ec;
  auto absolute = [&](const fs::path& p) {
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
  };
  if (override_dir && !override_dir->empty()) return absolute(*override_dir);
  if (!env.program_dir.empty() &&
      fs::is_regular_file(fs::path(env.program_dir) / SettingsFile::kFileName, ec)) {
    return absolute(env.program_dir);
  }
  // The XDG rules ignore a relative $XDG_CONFIG_HOME.
  if (!env.xdg_config_home.empty() && env.xdg_config_home.front() == '/') {
    return absolute(fs::path(env.xdg_config_home) / "orderbridge");
  }
  return absolute(fs::path(env.home.empty() ? "." : env.home) / ".config" / "orderbridge");
}

ConfigPaths PathsIn(const std::string& dir) {
  fs::path d(dir);
  ConfigPaths p;
  p.dir = dir;
  p.settings_file = (d / SettingsFile::kFileName).string();
  p.deploy_file = (d / DeploySettings::kFileName).string();
  p.database_file = (d / "orderbridge.db").string();
  p.log_dir = (d / "logs").string();
  return p;
}

Status EnsureDirectory(const std::string& dir) {
  if (dir.empty()) return Status::Ok();
  fs::path partial;
  for (const fs::path& part : fs::path(dir)) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Status::Fail("cannot create the directory " + partial.string() + ": " + ErrnoText());
    }
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Status::Fail(dir + " is not a directory");
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------
// SettingsFile

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

SettingsFile SettingsFile::InDir(const std::string& dir) {
  return SettingsFile(PathsIn(dir).settings_file);
}

Status SettingsFile::Load() {
  bool missing = false;
  auto bytes = ReadWholeFile(path_, &missing);
  if (!bytes) return bytes.status();
  existed_ = !missing;
  doc_ = missing ? IniDocument() : IniDocument::Parse(*bytes);
  return Status::Ok();
}

Status SettingsFile::Save() const {
  auto bytes = doc_.Serialize();
  if (!bytes) return Status::Fail(path_ + ": " + bytes.message());
  // The connection string (user name, enciphered password) lives here: owner-only when new.
  return WriteFileAtomically(path_, *bytes, 0600);
}

std::optional<std::string> SettingsFile::Get(std::string_view section, std::string_view key) const {
  return doc_.Get(section, key);
}

std::string SettingsFile::GetString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
  auto v = doc_.Get(section, key);
  return v ? *v : std::string(fallback);
}

int64_t SettingsFile::GetInteger(std::string_view section, std::string_view key,
                                 int64_t fallback) const {
  auto v = doc_.Get(section, key);
  if (!v) return fallback;
  auto n = ParseInteger(*v);
  return n ? *n : fallback;
}

bool SettingsFile::GetBool(std::string_view section, std::string_view key, bool fallback) const {
  return GetInteger(section, key, fallback ? 1 : 0) != 0;
}

void SettingsFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  doc_.Set(section, key, value);
}

void SettingsFile::SetInteger(std::string_view section, std::string_view key, int64_t value) {
  doc_.Set(section, key, std::to_string(value));
}

void SettingsFile::SetBool(std::string_view section, std::string_view key, bool value) {
  doc_.Set(section, key, value ? "1" : "0");
}

// ---------------------------------------------------------------------------------------
// The key table

int64_t SettingKey::InRange(int64_t value) const {
  if (value >= min && value <= max) return value;
  if (out_of_range == OutOfRange::kClamp) return value < min ? min : max;
  return DefaultInteger();
}

double SettingKey::InRange(double value) const {
  if (value >= static_cast<double>(min) && value <= static_cast<double>(max)) return value;
  if (out_of_range == OutOfRange::kClamp) {
    return static_cast<double>(value < static_cast<double>(min) ? min : max);
  }
  return DefaultScale();
}

int64_t SettingKey::DefaultInteger() const { return ParseInteger(read_default).value_or(0); }
double SettingKey::DefaultScale() const { return ParseFiniteNumber(read_default).value_or(0); }
bool SettingKey::DefaultBool() const { return DefaultInteger() != 0; }

namespace {

// Calls fn(row, member) for every row whose field is a member of the struct of `values`.
template <class C, class Fn>
void ForEachFieldOf(C& values, Fn&& fn) {
  for (const SettingKey& k : kSettingKeys) {
    std::visit(
        [&]<class F>(F field) {
          if constexpr (!std::is_same_v<F, std::monostate>) {
            if constexpr (std::is_same_v<typename setting_rows::MemberOf<F>::Class,
                                         std::remove_const_t<C>>) {
              fn(k, values.*field);
            }
          }
        },
        k.field);
  }
}

// The value of a key from its text in the file (nullopt: the key is missing).
int IntegerFrom(const SettingKey& k, const std::optional<std::string>& raw) {
  auto n = raw ? ParseInteger(*raw) : std::nullopt;
  return static_cast<int>(n ? k.InRange(*n) : k.DefaultInteger());
}
bool BoolFrom(const SettingKey& k, const std::optional<std::string>& raw) {
  auto n = raw ? ParseInteger(*raw) : std::nullopt;
  return n ? *n != 0 : k.DefaultBool();
}
double ScaleFrom(const SettingKey& k, const std::optional<std::string>& raw) {
  auto v = raw ? ParseFiniteNumber(*raw) : std::nullopt;
  return v ? k.InRange(*v) : k.DefaultScale();
}
std::string TextFrom(const SettingKey& k, const std::optional<std::string>& raw) {
  return raw ? *raw : std::string(k.read_default);
}

void Fill(const SettingKey& k, const std::optional<std::string>& raw, int& out) {
  out = IntegerFrom(k, raw);
}
void Fill(const SettingKey& k, const std::optional<std::string>& raw, bool& out) {
  out = BoolFrom(k, raw);
}
void Fill(const SettingKey& k, const std::optional<std::string>& raw, std::string& out) {
  out = TextFrom(k, raw);
}

template <class C>
void FillDefaults(C& values) {
  ForEachFieldOf(values, [](const SettingKey& k, auto& member) { Fill(k, std::nullopt, member); });
}

template <class C>
void FillFrom(const SettingsFile& file, C& values) {
  ForEachFieldOf(values, [&](const SettingKey& k, auto& member) {
    Fill(k, file.Get(k.section, k.key), member);
  });
}

template <class C>
void WriteFields(SettingsFile& file, const C& values) {
  ForEachFieldOf(values, [&](const SettingKey& k, const auto& member) {
    if (!k.written_with_section) return;
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, bool>) {
      file.SetBool(k.section, k.key, member);
    } else if constexpr (std::is_same_v<T, int>) {
      file.SetInteger(k.section, k.key, member);
    } else {
      file.Set(k.section, k.key, member);
    }
  });
}

template <class C>
void KeepInRanges(C& values) {
  ForEachFieldOf(values, [](const SettingKey& k, auto& member) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, int>) {
      member = static_cast<int>(k.InRange(int64_t{member}));
    }
  });
}

}  // namespace

ServerSettings::ServerSettings() { FillDefaults(*this); }
BrindleSettings::BrindleSettings() { FillDefaults(*this); }
TcpServerSettings::TcpServerSettings() { FillDefaults(*this); }

Settings InKeyRanges(Settings values) {
  KeepInRanges(values.server);
  KeepInRanges(values.brindle);
  KeepInRanges(values.tcp_server);
  return values;
}

Settings SettingsFile::Read() const {
  Settings s;
  FillFrom(*this, s.server);
  FillFrom(*this, s.brindle);
  FillFrom(*this, s.tcp_server);
  return s;
}

std::string SettingsFile::ReadText(const SettingKey& k) const {
  return TextFrom(k, Get(k.section, k.key));
}
int SettingsFile::ReadInteger(const SettingKey& k) const {
  return IntegerFrom(k, Get(k.section, k.key));
}
bool SettingsFile::ReadBool(const SettingKey& k) const {
  return BoolFrom(k, Get(k.section, k.key));
}
double SettingsFile::ReadScale(const SettingKey& k) const {
  return ScaleFrom(k, Get(k.section, k.key));
}

void SettingsFile::WriteServer(const ServerSettings& v) { WriteFields(*this, v); }
void SettingsFile::WriteBrindle(const BrindleSettings& v) { WriteFields(*this, v); }
void SettingsFile::WriteTcpServer(const TcpServerSettings& v) { WriteFields(*this, v); }

double ReadWaitScale(const std::string& dir) {
  SettingsFile file = SettingsFile::InDir(dir);
  // A file that cannot be read leaves every key at its default.
  (void)file.Load();
  return file.ReadScale(kWaitScaleSetting);
}

std::string SettingsFile::ConnectionString() const {
  return ReadText(SettingKeyFor(&BrindleSettings::ADOConnection));
}

void SettingsFile::SetConnectionString(std::string_view stored) {
  const SettingKey& k = SettingKeyFor(&BrindleSettings::ADOConnection);
  Set(k.section, k.key, stored);
}

// ---------------------------------------------------------------------------------------
// DeploySettings

DeploySettings::DeploySettings(std::string path) : path_(std::move(path)) {}

DeploySettings DeploySettings::InDir(const std::string& dir) {
  return DeploySettings(PathsIn(dir).deploy_file);
}

bool DeploySettings::IsSecretKey(std::string_view key) {
  key = TrimIni(key);
  return EqualsIgnoreCase(key, deploy::kRelayKey) || EqualsIgnoreCase(key, deploy::kStorageKey) ||
         EndsWithIgnoreCase(key, "Secret") || EndsWithIgnoreCase(key, "Password") ||
         EndsWithIgnoreCase(key, "Token");
}

Status DeploySettings::Load() {
  warning_.clear();
  secrets_refused_ = false;
  bool missing = false;
  auto bytes = ReadWholeFile(path_, &missing);
  if (!bytes) return bytes.status();
  doc_ = missing ? IniDocument() : IniDocument::Parse(*bytes);
  if (missing) return Status::Ok();

  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    return Status::Fail("cannot read " + path_ + ": " + ErrnoText());
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if ((st.st_mode & 077) != 0) {
    secrets_refused_ = true;
    warning_ = std::string(kFileName) + " (" + path_ + ") can be read or written by other users " +
               "(mode " + mode +
               "); the keys and secrets in it are ignored until you run: " + "chmod 600 " + path_;
  } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    secrets_refused_ = true;
    warning_ = std::string(kFileName) + " (" + path_ + ") belongs to another user; the keys " +
               "and secrets in it are ignored until it belongs to the user running orderbridge";
  }
  return Status::Ok();
}

Status DeploySettings::Save() const {
  auto bytes = doc_.Serialize();
  if (!bytes) return Status::Fail(path_ + ": " + bytes.message());
  return WriteFileAtomically(path_, *bytes, 0600);
}

std::optional<std::string> DeploySettings::Get(std::string_view key) const {
  if (secrets_refused_ && IsSecretKey(key)) return std::nullopt;
  auto v = doc_.Get(deploy::kSection, key);
  if (!v || IsBlank(*v)) return std::nullopt;
  return v;
}

std::string DeploySettings::GetOr(std::string_view key, std::string_view fallback) const {
  auto v = Get(key);
  return v ? *v : std::string(fallback);
}

Result<std::string> DeploySettings::Require(std::string_view key) const {
  if (auto v = Get(key)) return Result<std::string>::Ok(*v);
  std::string name(TrimIni(key));
  std::string where = path_.empty() ? std::string() : " (" + path_ + ")";
  if (secrets_refused_ && IsSecretKey(key)) {
    return Result<std::string>::Fail(name + " is not read from " + kFileName + where +
                                     ": the file is open to other users; run chmod 600 " + path_);
  }
  return Result<std::string>::Fail(name + " is not set in " + kFileName + where +
                                   ": add the line " + name + "=... to its [" + deploy::kSection +
                                   "] section");
}

void DeploySettings::Set(std::string_view key, std::string_view value) {
  doc_.Set(deploy::kSection, key, value);
}

}  // namespace ob
