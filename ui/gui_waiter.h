// The window's Waiter: the fixed waits of the download routines keep the window serving
// its events (timer ticks, clicks, repaints) instead of freezing it.
#pragma once

#include <chrono>
#include <vector>

#include "download/waiter.h"

class QEventLoop;

namespace ob::ui {

class GuiWaiter final : public Waiter {
 public:
  // scale: the test-only setting WaitScale (0 returns at once, still serving pending events).
  explicit GuiWaiter(double scale = 1.0) : scale_(scale) {}
  ~GuiWaiter() override;
  void Wait(std::chrono::milliseconds duration) override;
  // Ends the running waits and makes every later one return at once (shutting down).
  void Stop();
  bool stopped() const { return stopped_; }

 private:
  double scale_;
  bool stopped_ = false;
  std::vector<QEventLoop*> loops_;  // nested waits, innermost last
};

}  // namespace ob::ui
