// The activity log port: the progress pane (memReturn), the error pane (memError) and the
// status label. Every routine writes through it; the window, the headless service and the
// tests each provide their own sink.
//
// Every entry reaches its sink as one line of valid UTF-8 (see LogLine), so an answer from
// outside can neither break a log file's encoding nor forge a line of its own.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace ob {

class ActivityLog {
 public:
  virtual ~ActivityLog() = default;

  void Progress(std::string_view line) { Write(Pane::kProgress, line); }
  void Error(std::string_view line) { Write(Pane::kError, line); }
  void Status(std::string_view text) { Write(Pane::kStatus, text); }

  // Values that must never be shown (AppSecret, tokens, keys): every later line has each
  // occurrence replaced by "***" before it reaches a sink. Short values are ignored so that
  // ordinary words are not blotted out.
  void AddSecret(std::string_view secret);

  // The progress pane is emptied at the start of a timed pass when it holds more lines.
  static constexpr size_t kProgressLineLimit = 3000;
  virtual size_t ProgressLineCount() const = 0;
  virtual void ClearProgress() = 0;

 protected:
  enum class Pane { kProgress, kError, kStatus };
  virtual void Emit(Pane pane, const std::string& text) = 0;

 private:
  void Write(Pane pane, std::string_view text);
  std::mutex secrets_mutex_;
  std::vector<std::string> secrets_;
};

// The one-line form of an entry: secrets are already out; invalid UTF-8 bytes become \xNN
// (one per byte, so the original bytes, GBK for instance, can still be read back), CR and
// LF become \r and \n, other control characters \xNN, and the Unicode line and paragraph
// separators \u0085, \u2028 and \u2029. Tabs stay. Applying it twice changes nothing.
std::string LogLine(std::string_view text);

// Time stamp in the progress-line form followed directly by the text.
std::string Stamped(const Clock& clock, std::string_view text);
// "yyyy-MM-dd HH:mm:ss" stamp followed directly by the text.
std::string StampedIso(const Clock& clock, std::string_view text);

// Keeps every line in memory; used by tests and by the window's panes as their model.
class MemoryActivityLog : public ActivityLog {
 public:
  size_t ProgressLineCount() const override;
  void ClearProgress() override;
  std::vector<std::string> progress() const;
  std::vector<std::string> errors() const;
  std::string status() const;
  std::vector<std::string> status_history() const;
  // Every line of every pane, for searching.
  std::string AllText() const;

 protected:
  void Emit(Pane pane, const std::string& text) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> progress_, errors_, status_;
};

// The headless sink: each line goes to standard output and to a daily file
// "orderbridge-yyyyMMdd.log" in the log directory; files older than 30 days are removed.
// Nothing is kept in memory, so a service running for months does not grow. Answers and
// statements may carry buyer data: the directory and the files are the owner's alone
// (0700 / 0600) whatever the umask of the process.
class FileActivityLog : public ActivityLog {
 public:
  FileActivityLog(std::string log_dir, const Clock& clock, bool echo_stdout = true);
  static constexpr int kKeepDays = 30;
  size_t ProgressLineCount() const override { return progress_count_; }
  void ClearProgress() override { progress_count_ = 0; }
  std::string current_file() const;

 protected:
  void Emit(Pane pane, const std::string& text) override;

 private:
  void Rotate(const ChinaTime& now);
  std::string log_dir_;
  const Clock& clock_;
  bool echo_stdout_;
  std::mutex file_mutex_;
  std::string current_day_;
  std::FILE* file_ = nullptr;
  size_t progress_count_ = 0;

 public:
  ~FileActivityLog() override;
};

}  // namespace ob
