#include "download/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/settings.h"
#include "core/text.h"

namespace ob {

void ActivityLog::AddSecret(std::string_view secret) {
  std::string s = Trim(secret);
  if (s.size() < 6) return;
  std::lock_guard<std::mutex> lock(secrets_mutex_);
  for (const auto& known : secrets_)
    if (known == s) return;
  secrets_.push_back(std::move(s));
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when its first byte does
// not start one (overlong forms, surrogates and values above U+10FFFF are not well formed).
size_t WellFormedLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendHexByte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string LogLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = WellFormedLength(text.substr(i));
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      AppendHexByte(out, c);
      ++i;
      continue;
    }
    const std::string_view seq = text.substr(i, n);
    i += n;
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      AppendHexByte(out, c);
    } else if (seq == "\u0085") {
      out += "\\u0085";
    } else if (seq == "\u2028") {
      out += "\\u2028";
    } else if (seq == "\u2029") {
      out += "\\u2029";
    } else {
      out += seq;
    }
  }
  return out;
}

void ActivityLog::Write(Pane pane, std::string_view text) {
  std::string line(text);
  {
    std::lock_guard<std::mutex> lock(secrets_mutex_);
    for (const auto& secret : secrets_) {
      if (line.find(secret) != std::string::npos) line = ReplaceAll(line, secret, "***");
    }
  }
  // After the secrets, which are matched on the text as it came.
  Emit(pane, LogLine(line));
}

std::string Stamped(const Clock& clock, std::string_view text) {
  return FormatLogStamp(clock.ChinaNow()) + std::string(text);
}

std::string StampedIso(const Clock& clock, std::string_view text) {
  return FormatDateTime(clock.ChinaNow()) + std::string(text);
}

size_t MemoryActivityLog::ProgressLineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_.size();
}

void MemoryActivityLog::ClearProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.clear();
}

std::vector<std::string> MemoryActivityLog::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

std::vector<std::string> MemoryActivityLog::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::string MemoryActivityLog::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_.empty() ? std::string() : status_.back();
}

std::vector<std::string> MemoryActivityLog::status_history() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string MemoryActivityLog::AllText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const auto* pane : {&progress_, &errors_, &status_})
    for (const auto& l : *pane) all += l + "\n";
  return all;
}

void MemoryActivityLog::Emit(Pane pane, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (pane) {
    case Pane::kProgress:
      progress_.push_back(text);
      break;
    case Pane::kError:
      errors_.push_back(text);
      break;
    case Pane::kStatus:
      status_.push_back(text);
      // The label only ever shows its last text; keep a short history for tests.
      if (status_.size() > 1000) status_.erase(status_.begin(), status_.begin() + 500);
      break;
  }
}

FileActivityLog::FileActivityLog(std::string log_dir, const Clock& clock, bool echo_stdout)
    : log_dir_(std::move(log_dir)), clock_(clock), echo_stdout_(echo_stdout) {
  // A folder that cannot be made shows up as a missing file; the panes still get every line.
  (void)EnsureDirectory(log_dir_);
}

FileActivityLog::~FileActivityLog() {
  if (file_) std::fclose(file_);
}

void FileActivityLog::Rotate(const ChinaTime& now) {
  char day[16];
  std::snprintf(day, sizeof day, "%04d%02d%02d", now.year, now.month, now.day);
  if (file_ && current_day_ == day) return;
  if (file_) std::fclose(file_);
  current_day_ = day;
  std::string path = log_dir_ + "/orderbridge-" + current_day_ + ".log";
  file_ = nullptr;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // A file an earlier run left readable by others is closed to them as well.
    (void)::fchmod(fd, 0600);
    file_ = ::fdopen(fd, "a");
    if (!file_) ::close(fd);
  }
  // Drop files whose day lies more than kKeepDays behind today.
  ChinaTime oldest = AddSeconds(now, -int64_t{kKeepDays} * 86400);
  char limit[16];
  std::snprintf(limit, sizeof limit, "%04d%02d%02d", oldest.year, oldest.month, oldest.day);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir_, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() == 24 && StartsWith(name, "orderbridge-") && name.substr(20) == ".log" &&
        name.substr(12, 8) < limit) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::string FileActivityLog::current_file() const {
  return log_dir_ + "/orderbridge-" + current_day_ + ".log";
}

namespace {

// Length of a leading progress-line stamp ("2026/3/5 9:07:03"), 0 when the text has none.
size_t LeadingStampLength(std::string_view text) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    size_t n = 0;
    while (i < text.size() && n < max && text[i] >= '0' && text[i] <= '9') ++i, ++n;
    return n >= min;
  };
  auto sep = [&](char c) {
    if (i < text.size() && text[i] == c) return ++i, true;
    return false;
  };
  if (digits(4, 4) && sep('/') && digits(1, 2) && sep('/') && digits(1, 2) && sep(' ') &&
      digits(1, 2) && sep(':') && digits(2, 2) && sep(':') && digits(2, 2)) {
    return i;
  }
  return 0;
}

}  // namespace

void FileActivityLog::Emit(Pane pane, const std::string& text) {
  if (pane == Pane::kProgress) ++progress_count_;
  // The page label ("当前S条/共T条") is written once per page, so the log shows how far a
  // download has got.
  const char* tag = pane == Pane::kError ? "error" : pane == Pane::kStatus ? "status" : "info";
  std::lock_guard<std::mutex> lock(file_mutex_);
  Rotate(clock_.ChinaNow());
  // The text is one line already (ActivityLog::Write).
  if (echo_stdout_) {
    std::fprintf(stdout, "[%s] %s\n", tag, text.c_str());
    std::fflush(stdout);
  }
  if (file_) {
    // The file's own stamp is the line's one time stamp.
    const char* body = text.c_str() + LeadingStampLength(text);
    std::fprintf(file_, "%s [%s] %s\n", FormatDateTime(clock_.ChinaNow()).c_str(), tag, body);
    std::fflush(file_);
  }
}

}  // namespace ob
