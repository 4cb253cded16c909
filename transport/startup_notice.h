// The start-up time-out notice: one line in the progress pane the first time its timer
// fires after start-up, then never again.
#pragma once

#include <QTimer>
#include <functional>
#include <string>

namespace ob::transport {

inline constexpr const char* kStartupTimeoutNotice = "开始超时判断...";

class StartupTimeoutNotice {
 public:
  using Sink = std::function<void(const std::string&)>;

  // Starts at once with 2000 ms, the interval until the time-out setting is applied.
  explicit StartupTimeoutNotice(Sink sink);

  // Applies the time-out setting ("Cycles", seconds): interval = seconds × 1000 ms, the
  // timer restarting with it; 0 or less stops it. Nothing happens once it has fired.
  void ApplyTimeoutSetting(int seconds);

  bool fired() const { return fired_; }

 private:
  Sink sink_;
  QTimer timer_;
  bool fired_ = false;
};

}  // namespace ob::transport
