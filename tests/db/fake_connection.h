// A scriptable in-memory connection for the pool and the helpers' control flow. What it was
// asked to do is recorded in a shared log that outlives the connection (the pool destroys
// broken ones).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/pool.h"

namespace ob::db::testing {

struct FakeLog {
  int opened = 0;
  int closed = 0;
  int destroyed = 0;
  // "begin", "commit", "rollback", "exec:TEXT", "query:TEXT", "ping"
  std::vector<std::string> calls;
};

// How a connection's rollback fails: the server's error, and what is left afterwards.
struct RollbackFailure {
  bool link_survives = true;
  bool transaction_survives = false;
};

class FakeConnection final : public Connection {
 public:
  // What Execute/Query do: may fill errors (the error list) and throw.
  using Script = std::function<ResultSet(const std::string& text, std::vector<Diagnostic>& errors)>;

  FakeConnection(std::shared_ptr<FakeLog> log, int id) : log_(std::move(log)), id_(id) {}
  ~FakeConnection() override { ++log_->destroyed; }

  int id() const { return id_; }
  void set_connected(bool connected) { connected_ = connected; }
  void set_script(Script script) { script_ = std::move(script); }
  void set_close_throws(bool value) { close_throws_ = value; }
  // The server dropped the link and the connection does not know yet: it still reports
  // itself connected until a statement or a ping finds out.
  void set_link_dead(bool dead) { link_dead_ = dead; }
  void set_rollback_failure(std::optional<RollbackFailure> failure) { rollback_failure_ = failure; }

  bool Connected() const override { return connected_; }
  bool InTransaction() const override { return in_transaction_; }
  void BeginTransaction() override {
    log_->calls.push_back("begin");
    in_transaction_ = true;
  }
  void Commit() override {
    log_->calls.push_back("commit");
    in_transaction_ = false;
  }
  void Rollback() override {
    log_->calls.push_back("rollback");
    if (rollback_failure_) {
      connected_ = rollback_failure_->link_survives;
      in_transaction_ = rollback_failure_->transaction_survives;
      throw DbError("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.",
                    "25000", 3903);
    }
    in_transaction_ = false;
  }
  void Execute(const std::string& text) override {
    log_->calls.push_back("exec:" + text);
    Run(text);
  }
  ResultSet Query(const std::string& text) override {
    log_->calls.push_back("query:" + text);
    return Run(text);
  }
  bool Ping() override {
    log_->calls.push_back("ping");
    if (link_dead_) connected_ = false;
    return connected_;
  }
  const std::vector<Diagnostic>& Errors() const override { return errors_; }
  void Close() override {
    ++log_->closed;
    if (close_throws_) throw DbError("close failed");
  }

  // Leaves the connection inside a transaction, as a caller that died half-way would.
  void LeaveTransactionOpen() { in_transaction_ = true; }

 private:
  ResultSet Run(const std::string& text) {
    errors_.clear();
    if (link_dead_) {
      connected_ = false;
      errors_.push_back({"08S01", 0, "server closed the connection unexpectedly", false});
      throw DbError("server closed the connection unexpectedly", "08S01");
    }
    return script_ ? script_(text, errors_) : ResultSet{};
  }

  std::shared_ptr<FakeLog> log_;
  int id_;
  bool connected_ = true;
  bool in_transaction_ = false;
  bool close_throws_ = false;
  bool link_dead_ = false;
  std::optional<RollbackFailure> rollback_failure_;
  Script script_;
  std::vector<Diagnostic> errors_;
};

// A monotonic clock the test moves by hand.
struct FakeSteadyClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  void Advance(std::chrono::milliseconds d) { now += d; }
};

// Pool options with a fake opener (connections numbered 1, 2, ... in opening order), the
// fake clock and no clean-up thread unless asked for. setup prepares each new connection.
inline PoolOptions FakePoolOptions(std::shared_ptr<FakeLog> log, FakeSteadyClock* clock,
                                   std::function<bool()> open_fails = nullptr,
                                   std::function<void(FakeConnection&)> setup = nullptr) {
  PoolOptions options;
  options.start_cleanup_thread = false;
  options.opener = [log, open_fails, setup](const std::string&) -> std::unique_ptr<Connection> {
    if (open_fails && open_fails()) throw DbError("cannot open", "08001");
    ++log->opened;
    auto connection = std::make_unique<FakeConnection>(log, log->opened);
    if (setup) setup(*connection);
    return connection;
  };
  if (clock != nullptr) options.now = [clock] { return clock->now; };
  return options;
}

inline FakeConnection& Fake(TPRemoteConnection* conn) {
  return static_cast<FakeConnection&>(*conn->connection);
}

}  // namespace ob::db::testing
