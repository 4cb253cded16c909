// The process-wide connection pool: at most ten connections, an idle one lent when it can
// be, a fresh one opened when all are busy, broken ones destroyed at once, idle ones closed
// by a low-priority clean-up thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"

namespace ob::db {

// Raised by Borrow: "服务器忙，请稍候再试" or "Unable to lock Connection".
class PoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kPoolBusy = "服务器忙，请稍候再试";
inline constexpr const char* kPoolUnableToLock = "Unable to lock Connection";

struct TPRemoteConnection {
  std::unique_ptr<Connection> connection;
  bool InUse = false;
  bool Broken = false;
  std::chrono::steady_clock::time_point LastUsed;
};

struct PoolOptions {
  int max_size = 10;
  std::chrono::milliseconds borrow_wait{5000};
  int cleanup_interval = 5;  // minutes for the wait between passes, seconds for the idle limit
  bool start_cleanup_thread = true;
  // An idle connection unused for longer than this is asked for a round trip before it is
  // lent: a database restart leaves every idle connection dead without their knowing.
  std::chrono::milliseconds validate_after_idle{30000};
  // Opens one connection; defaults to OpenConnection. Tests inject fakes.
  std::function<std::unique_ptr<Connection>(const std::string&)> opener;
  // Monotonic clock for LastUsed; tests inject a fake.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Which idle connections Borrow checks with a round trip before lending them.
enum class LendCheck {
  kLongIdle,  // those idle for longer than validate_after_idle
  kAlways,    // every one (after another connection was just found dead)
};

class TConnectionPools {
 public:
  explicit TConnectionPools(PoolOptions options = {});
  ~TConnectionPools();  // shutdown: stops the clean-up thread, closes every connection
  TConnectionPools(const TConnectionPools&) = delete;
  TConnectionPools& operator=(const TConnectionPools&) = delete;

  // Connections opened later use it; open ones keep theirs.
  void SetConnectionString(const std::string& connection_string);
  std::string ConnectionString() const;

  // Never returns null; throws PoolError. An idle connection that fails its check is
  // destroyed and the next one (or a fresh one) is lent instead.
  TPRemoteConnection* Borrow(LendCheck check = LendCheck::kLongIdle);
  // Returns a connection; when broken it is destroyed and *conn is cleared. Unknown ones are
  // ignored.
  void GiveBack(TPRemoteConnection*& conn, bool broken);
  int Count() const;

  // One clean-up pass (the thread runs it every cleanup_interval minutes); public for tests.
  void CleanupPass();

  // Free places of the slot counter (diagnostics and tests).
  int FreeSlots();

 private:
  void CleanupLoop();
  // Destroys a connection this borrow had reserved for checking.
  void Discard(TPRemoteConnection* entry);
  std::chrono::steady_clock::time_point Now() const;
  // Slot counter: wait up to borrow_wait for a place; false on time-out.
  bool AcquireSlot();
  // Adds one place, never beyond max_size (a semaphore's maximum count).
  void ReleaseSlot();

  PoolOptions options_;
  mutable std::mutex lock_;
  std::string connection_string_;
  std::vector<std::unique_ptr<TPRemoteConnection>> connections_;
  // Slot counter (a counting semaphore of max_size).
  std::mutex slot_mutex_;
  std::condition_variable slot_cv_;
  int slots_;
  // Clean-up thread and its wake-up event.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread cleanup_;
};

}  // namespace ob::db
