#include "db/pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <system_error>

namespace ob::db {

namespace {

void CloseQuietly(Connection* connection) {
  if (connection == nullptr) return;
  try {
    connection->Close();
  } catch (...) {
    // A connection that cannot even close cleanly is being thrown away anyway.
  }
}

// The clean-up thread only tidies up; it must never compete with the downloads.
void LowerThisThreadPriority() {
#ifdef __linux__
  // On Linux the nice value is per thread when addressed by thread id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

}  // namespace

TConnectionPools::TConnectionPools(PoolOptions options)
    : options_(std::move(options)), slots_(options_.max_size) {
  if (!options_.opener) options_.opener = OpenConnection;
  if (options_.start_cleanup_thread) cleanup_ = std::thread([this] { CleanupLoop(); });
}

TConnectionPools::~TConnectionPools() {
  {
    std::lock_guard<std::mutex> guard(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (cleanup_.joinable()) cleanup_.join();
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : connections_) CloseQuietly(entry->connection.get());
  connections_.clear();
}

std::chrono::steady_clock::time_point TConnectionPools::Now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void TConnectionPools::SetConnectionString(const std::string& connection_string) {
  std::lock_guard<std::mutex> guard(lock_);
  connection_string_ = connection_string;
}

std::string TConnectionPools::ConnectionString() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connection_string_;
}

bool TConnectionPools::AcquireSlot() {
  std::unique_lock<std::mutex> guard(slot_mutex_);
  if (!slot_cv_.wait_for(guard, options_.borrow_wait, [this] { return slots_ > 0; })) {
    return false;
  }
  --slots_;
  return true;
}

void TConnectionPools::ReleaseSlot() {
  {
    std::lock_guard<std::mutex> guard(slot_mutex_);
    if (slots_ >= options_.max_size) return;
    ++slots_;
  }
  slot_cv_.notify_one();
}

int TConnectionPools::FreeSlots() {
  std::lock_guard<std::mutex> guard(slot_mutex_);
  return slots_;
}

void TConnectionPools::Discard(TPRemoteConnection* entry) {
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].get() != entry) continue;
    CloseQuietly(entry->connection.get());
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

TPRemoteConnection* TConnectionPools::Borrow(LendCheck lend_check) {
  const bool check_all = lend_check == LendCheck::kAlways;
  // The slot counter only slows a borrow down while every connection is lent; a time-out
  // does not refuse it.
  bool have_slot = false;
  try {
    have_slot = AcquireSlot();
  } catch (const std::system_error&) {
    throw PoolError(kPoolBusy);
  }

  for (size_t i = 0;; ++i) {
    TPRemoteConnection* entry = nullptr;
    bool check = check_all;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (i >= connections_.size()) break;
      TPRemoteConnection* candidate = connections_[i].get();
      if (candidate->InUse || !candidate->connection->Connected()) continue;
      const auto now = Now();
      check = check || now - candidate->LastUsed > options_.validate_after_idle;
      // Marked lent before the round trip, so neither another borrow nor the clean-up pass
      // touches it while the lock is not held.
      candidate->InUse = true;
      candidate->LastUsed = now;
      entry = candidate;
    }
    if (!check || entry->connection->Ping()) return entry;
    Discard(entry);
    --i;  // the list moved up by one
  }

  std::string open_error;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (static_cast<int>(connections_.size()) < options_.max_size) {
      std::unique_ptr<Connection> opened;
      try {
        opened = options_.opener(connection_string_);
      } catch (const std::exception& e) {
        opened.reset();  // nothing is added; the borrow fails below
        open_error = e.what();
      } catch (...) {
        opened.reset();
      }
      if (opened) {
        auto entry = std::make_unique<TPRemoteConnection>();
        entry->connection = std::move(opened);
        entry->InUse = true;
        entry->Broken = false;
        entry->LastUsed = Now();
        connections_.push_back(std::move(entry));
        return connections_.back().get();
      }
    }
  }

  // Hand the place back: otherwise every failed borrow (database down) would cost a later
  // borrow the full wait, long after the database came back.
  if (have_slot) ReleaseSlot();
  // The driver's own words say why (server unreachable, login refused, ...).
  if (!open_error.empty()) throw PoolError(std::string(kPoolUnableToLock) + "：" + open_error);
  throw PoolError(kPoolUnableToLock);
}

void TConnectionPools::GiveBack(TPRemoteConnection*& conn, bool broken) {
  if (conn == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    size_t i = 0;
    while (i < connections_.size() && connections_[i].get() != conn) ++i;
    if (i == connections_.size()) return;  // not ours
    TPRemoteConnection* entry = connections_[i].get();
    entry->InUse = false;
    entry->LastUsed = Now();
    if (broken) {
      entry->Broken = true;
      CloseQuietly(entry->connection.get());
      connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      conn = nullptr;
    }
  }
  ReleaseSlot();
}

int TConnectionPools::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(connections_.size());
}

void TConnectionPools::CleanupPass() {
  int removed = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = Now();
    const auto idle_limit = std::chrono::seconds(options_.cleanup_interval);
    for (size_t i = connections_.size(); i-- > 0;) {
      TPRemoteConnection* entry = connections_[i].get();
      // The idle distance counts in whole seconds, rounded.
      const double idle_ms =
          std::chrono::duration<double, std::milli>(now - entry->LastUsed).count();
      const auto idle = std::chrono::seconds(std::llround(idle_ms / 1000.0));
      if (entry->Broken || (!entry->InUse && idle >= idle_limit)) {
        CloseQuietly(entry->connection.get());
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
      }
    }
  }
  for (int k = 0; k < removed; ++k) ReleaseSlot();
}

void TConnectionPools::CleanupLoop() {
  LowerThisThreadPriority();
  const auto interval = std::chrono::minutes(options_.cleanup_interval);
  for (;;) {
    std::unique_lock<std::mutex> guard(stop_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + interval;
    if (stop_cv_.wait_until(guard, deadline, [this] { return stop_; })) return;
    guard.unlock();
    CleanupPass();
  }
}

}  // namespace ob::db
