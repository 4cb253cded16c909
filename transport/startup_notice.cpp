/*
 * Turns a repeating QTimer into a single notice: the first tick stops it and sets fired_, which
 * also makes later setting changes return without restarting it.
 */
#include "transport/startup_notice.h"

namespace ob::transport {

StartupTimeoutNotice::StartupTimeoutNotice(Sink sink) : sink_(std::move(sink)) {
  timer_.setInterval(2000);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
    timer_.stop();
    if (fired_) return;
    fired_ = true;
    if (sink_) sink_(kStartupTimeoutNotice);
  });
  timer_.start();
}

void StartupTimeoutNotice::ApplyTimeoutSetting(int seconds) {
  if (fired_) return;
  if (seconds <= 0) {
    timer_.stop();
    return;
  }
  timer_.start(seconds * 1000);
}

}  // namespace ob::transport
