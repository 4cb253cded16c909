#include "download/activity_log.h"

#include <filesystem>
#include <system_error>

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

void ActivityLog::Write(Pane pane, std::string_view text) {
  std::string line(text);
  {
    std::lock_guard<std::mutex> lock(secrets_mutex_);
    for (const auto& secret : secrets_) {
      if (line.find(secret) != std::string::npos) line = ReplaceAll(line, secret, "***");
    }
  }
  Emit(pane, line);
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
  std::error_code ec;
  std::filesystem::create_directories(log_dir_, ec);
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
  file_ = std::fopen(path.c_str(), "a");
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

void FileActivityLog::Emit(Pane pane, const std::string& text) {
  if (pane == Pane::kProgress) ++progress_count_;
  if (pane == Pane::kStatus) return;  // the label is transient; progress lines carry the record
  const char* tag = pane == Pane::kError ? "error" : "info";
  std::lock_guard<std::mutex> lock(file_mutex_);
  Rotate(clock_.ChinaNow());
  // Multi-line entries (statement batches, answers) keep their line breaks readable.
  std::string flat = ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
  if (echo_stdout_) {
    std::fprintf(stdout, "[%s] %s\n", tag, flat.c_str());
    std::fflush(stdout);
  }
  if (file_) {
    std::fprintf(file_, "%s [%s] %s\n", FormatDateTime(clock_.ChinaNow()).c_str(), tag,
                 flat.c_str());
    std::fflush(file_);
  }
}

}  // namespace ob
