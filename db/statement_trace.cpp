#include "db/statement_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/settings.h"

namespace ob::db {

namespace {

std::mutex g_mu;
std::string g_dir;  // guarded by g_mu
std::atomic<bool> g_on{false};
std::once_flag g_env_once;

bool NameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80;
}

void SetDirLocked(const std::string& dir) {
  g_dir = dir;
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  g_on = !dir.empty();
}

// The environment names a directory for every process of a test run, so programs started by
// a test trace into the same place as the test itself.
void ReadEnvironmentOnce() {
  std::call_once(g_env_once, [] {
    const char* dir = std::getenv("OB_SQL_TRACE_DIR");
    if (dir != nullptr && *dir != '\0') {
      std::lock_guard<std::mutex> lock(g_mu);
      SetDirLocked(dir);
    }
  });
}

bool EnvironmentWins() {
  const char* dir = std::getenv("OB_SQL_TRACE_DIR");
  return dir != nullptr && *dir != '\0';
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

// Carriage returns, line feeds and backslashes as \r, \n and \\: one statement, one line.
void AppendLineForm(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string StatementShape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\'') {
      // A quote inside is doubled; a backslash is an ordinary character in T-SQL.
      size_t j = i + 1;
      while (j < n) {
        if (text[j] == '\'') {
          if (j + 1 < n && text[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out += "'?'";
      i = j < n ? j + 1 : n;
      continue;
    }
    if (c == '[' || c == '"') {
      // A bracketed or quoted name: kept, in the line form.
      const size_t j = text.find(c == '[' ? ']' : '"', i + 1);
      const size_t end = j == std::string_view::npos ? n : j + 1;
      AppendLineForm(out, text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      // A comment could carry anything: only its mark stays.
      size_t j = i;
      while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
      out += "--";
      i = j;
      continue;
    }
    const bool starts_number =
        (std::isdigit(static_cast<unsigned char>(c)) ||
         (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) &&
        (i == 0 || !NameChar(text[i - 1]));
    if (starts_number) {
      size_t j = i;
      if (c == '0' && j + 1 < n && (text[j + 1] == 'x' || text[j + 1] == 'X')) j += 2;
      while (j < n && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
      // 1e-5: the sign belongs to the exponent.
      while (j < n && (text[j] == '-' || text[j] == '+') &&
             (text[j - 1] == 'e' || text[j - 1] == 'E') && j + 1 < n &&
             std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
        ++j;
        while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      }
      out += '?';
      i = j;
      continue;
    }
    if (NameChar(c)) {
      size_t j = i;
      while (j < n && NameChar(text[j])) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    AppendLineForm(out, text.substr(i, 1));
    ++i;
  }
  return out;
}

void SetStatementTraceDir(const std::string& dir) {
  ReadEnvironmentOnce();
  std::lock_guard<std::mutex> lock(g_mu);
  SetDirLocked(dir);
}

void ApplyStatementTraceSetting(const SettingsFile& settings, const std::string& log_dir) {
  ReadEnvironmentOnce();
  if (EnvironmentWins()) return;
  SetStatementTraceDir(settings.ReadBool(kSqlTraceSetting) ? log_dir : std::string());
}

bool StatementTraceOn() {
  ReadEnvironmentOnce();
  return g_on;
}

void TraceStatement(std::string_view kind, std::string_view text) {
  if (!StatementTraceOn()) return;
  std::string line(kind);
  line += '\t';
  line += StatementShape(text);
  line += '\n';
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_dir.empty()) return;
  const std::string path = g_dir + "/sql-trace-" + Today() + ".log";
  // One write per line on an append-only descriptor: the processes of a test run share the
  // file, and their lines must not interleave.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  ::close(fd);
}

}  // namespace ob::db
