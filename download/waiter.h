// The fixed blocking waits of the download routines (500 ms before a shop, 4 s between
// pages, 10 s after a platform time-out, ...). The window's implementation keeps serving
// events while it waits; the headless one sleeps; tests return at once.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace ob {

class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void Wait(std::chrono::milliseconds duration) = 0;
};

// Sleeps duration × scale (the test-only setting WaitScale: 0 returns at once). Stop() ends
// a running and every later wait early, so a service can shut down without sitting out a wait.
class SleepWaiter final : public Waiter {
 public:
  explicit SleepWaiter(double scale = 1.0) : scale_(scale) {}
  void Wait(std::chrono::milliseconds duration) override {
    auto total = std::chrono::duration_cast<std::chrono::milliseconds>(duration * scale_);
    auto end = std::chrono::steady_clock::now() + total;
    while (!stopped_ && std::chrono::steady_clock::now() < end) {
      auto left = end - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
  }
  void Stop() { stopped_ = true; }
  double scale() const { return scale_; }

 private:
  double scale_;
  std::atomic<bool> stopped_{false};
};

// Counts the waits it was asked for and returns at once.
class RecordingWaiter final : public Waiter {
 public:
  void Wait(std::chrono::milliseconds duration) override {
    ++count_;
    total_ += duration;
  }
  int count() const { return count_; }
  std::chrono::milliseconds total() const { return total_; }

 private:
  int count_ = 0;
  std::chrono::milliseconds total_{0};
};

}  // namespace ob
