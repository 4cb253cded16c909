#include "db/pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_connection.h"

namespace ob::db {
namespace {

using namespace std::chrono_literals;
using testing::Fake;
using testing::FakeLog;
using testing::FakePoolOptions;
using testing::FakeSteadyClock;

class PoolTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
  FakeSteadyClock clock_;
};

TEST_F(PoolTest, LendsAnIdleConnectedOneBeforeOpeningAnother) {
  TConnectionPools pool(FakePoolOptions(log_, &clock_));
  TPRemoteConnection* a = pool.Borrow();
  TPRemoteConnection* b = pool.Borrow();
  EXPECT_NE(a, b);
  EXPECT_NE(Fake(a).id(), Fake(b).id());
  EXPECT_TRUE(a->InUse);
  EXPECT_EQ(pool.Count(), 2);

  TPRemoteConnection* returned = a;
  pool.GiveBack(returned, false);
  EXPECT_EQ(returned, a);  // kept, not cleared
  EXPECT_FALSE(a->InUse);
  TPRemoteConnection* again = pool.Borrow();
  EXPECT_EQ(again, a);
  EXPECT_EQ(log_->opened, 2);

  // An idle connection that lost its link is passed over: a fresh one is opened instead.
  pool.GiveBack(again, false);
  Fake(a).set_connected(false);
  TPRemoteConnection* c = pool.Borrow();
  EXPECT_NE(c, a);
  EXPECT_EQ(Fake(c).id(), 3);
  EXPECT_EQ(pool.Count(), 3);
}

TEST_F(PoolTest, LongIdleConnectionsAnswerARoundTripBeforeTheyAreLent) {
  struct Case {
    std::chrono::milliseconds idle;
    LendCheck check;
    bool dead;    // the server dropped the link meanwhile
    bool pinged;  // asked for a round trip before lending
  } cases[] = {
      {10s, LendCheck::kLongIdle, false, false},
      {30s, LendCheck::kLongIdle, false, false},
      {31s, LendCheck::kLongIdle, false, true},
      {31s, LendCheck::kLongIdle, true, true},
      {10min, LendCheck::kLongIdle, true, true},
      {0s, LendCheck::kAlways, false, true},
      {0s, LendCheck::kAlways, true, true},
      // Not checked: lent as it is, and the caller finds out (reads are then repeated).
      {10s, LendCheck::kLongIdle, true, false},
  };
  for (const auto& c : cases) {
    const auto name = std::to_string(c.idle.count()) + " ms, check " +
                      std::to_string(static_cast<int>(c.check)) + (c.dead ? ", dead" : "");
    auto log = std::make_shared<FakeLog>();
    FakeSteadyClock clock;
    PoolOptions options = FakePoolOptions(log, &clock);
    ASSERT_EQ(options.validate_after_idle, 30s);
    TConnectionPools pool(std::move(options));
    TPRemoteConnection* idle = pool.Borrow();
    TPRemoteConnection* keep = idle;
    pool.GiveBack(keep, false);
    Fake(idle).set_link_dead(c.dead);
    clock.Advance(c.idle);

    TPRemoteConnection* lent = pool.Borrow(c.check);
    EXPECT_EQ(log->calls, c.pinged ? std::vector<std::string>{"ping"} : std::vector<std::string>{})
        << name;
    const bool replaced = c.pinged && c.dead;
    EXPECT_EQ(lent == idle, !replaced) << name;
    EXPECT_EQ(Fake(lent).id(), replaced ? 2 : 1) << name;
    EXPECT_EQ(log->destroyed, replaced ? 1 : 0) << name;
    EXPECT_EQ(pool.Count(), 1) << name;
    EXPECT_TRUE(lent->InUse) << name;
    EXPECT_EQ(pool.FreeSlots(), 9) << name;
  }
}

TEST_F(PoolTest, EveryDeadIdleConnectionIsDroppedOnTheWayToALiveOne) {
  TConnectionPools pool(FakePoolOptions(log_, &clock_));
  std::vector<TPRemoteConnection*> lent;
  for (int i = 0; i < 4; ++i) lent.push_back(pool.Borrow());
  TPRemoteConnection* live = lent[2];
  for (auto* conn : std::vector<TPRemoteConnection*>(lent)) {
    if (conn != live) Fake(conn).set_link_dead(true);
    pool.GiveBack(conn, false);
  }
  clock_.Advance(5min);  // a database restart while the office was at lunch
  EXPECT_EQ(pool.Borrow(), live);
  EXPECT_EQ(pool.Count(), 2);  // the two dead ones before it are gone, the one after waits
  EXPECT_EQ(log_->destroyed, 2);
  EXPECT_EQ(pool.FreeSlots(), 9);
}

TEST_F(PoolTest, EleventhSimultaneousBorrowRaisesUnableToLock) {
  // The real borrow wait: the eleventh borrow waits for the slot counter, then finds every
  // connection lent and the list full.
  PoolOptions options = FakePoolOptions(log_, &clock_);
  ASSERT_EQ(options.borrow_wait, 5000ms);
  ASSERT_EQ(options.max_size, 10);
  TConnectionPools pool(std::move(options));
  std::vector<TPRemoteConnection*> lent;
  for (int i = 0; i < 10; ++i) lent.push_back(pool.Borrow());
  EXPECT_EQ(pool.FreeSlots(), 0);
  try {
    pool.Borrow();
    FAIL() << "the eleventh borrow must raise";
  } catch (const PoolError& e) {
    EXPECT_STREQ(e.what(), "Unable to lock Connection");
  }
  EXPECT_EQ(pool.Count(), 10);
  EXPECT_EQ(log_->opened, 10);
}

TEST_F(PoolTest, WaitingBorrowGetsTheConnectionGivenBackMeanwhile) {
  TConnectionPools pool(FakePoolOptions(log_, &clock_));
  std::vector<TPRemoteConnection*> lent;
  for (int i = 0; i < 10; ++i) lent.push_back(pool.Borrow());
  TPRemoteConnection* first = lent[0];
  std::thread giver([&] {
    std::this_thread::sleep_for(100ms);
    pool.GiveBack(lent[0], false);
  });
  TPRemoteConnection* got = pool.Borrow();  // blocks on the slot counter until the give-back
  giver.join();
  EXPECT_EQ(got, first);
  EXPECT_EQ(log_->opened, 10);
}

TEST_F(PoolTest, BrokenConnectionIsGoneAtOnceAndUnknownOnesAreIgnored) {
  TConnectionPools pool(FakePoolOptions(log_, &clock_));
  TPRemoteConnection* a = pool.Borrow();
  TPRemoteConnection* b = pool.Borrow();
  EXPECT_EQ(pool.FreeSlots(), 8);

  pool.GiveBack(a, true);
  EXPECT_EQ(a, nullptr);  // the caller's reference is cleared
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(log_->closed, 1);
  EXPECT_EQ(log_->destroyed, 1);
  EXPECT_EQ(pool.FreeSlots(), 9);

  TPRemoteConnection stranger;
  TPRemoteConnection* unknown = &stranger;
  pool.GiveBack(unknown, true);
  EXPECT_EQ(unknown, &stranger);
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(pool.FreeSlots(), 9);

  // The next borrow opens a fresh connection rather than reviving the broken one.
  TPRemoteConnection* c = pool.Borrow();
  EXPECT_EQ(Fake(c).id(), 3);
  EXPECT_NE(c, b);
}

TEST_F(PoolTest, FailedOpeningAddsNothingAndKeepsTheSlot) {
  bool fail = true;
  TConnectionPools pool(FakePoolOptions(log_, &clock_, [&] { return fail; }));
  pool.SetConnectionString("Driver={FreeTDS};Server=10.0.0.1;");
  for (int i = 0; i < 12; ++i) {
    try {
      pool.Borrow();
      FAIL() << "opening fails, so the borrow must raise";
    } catch (const PoolError& e) {
      // The driver's own text follows, so an administrator sees why.
      EXPECT_STREQ(e.what(), "Unable to lock Connection：cannot open");
    }
  }
  EXPECT_EQ(pool.Count(), 0);
  // A database outage must not eat the slot counter: once it is back, borrows do not wait.
  EXPECT_EQ(pool.FreeSlots(), 10);
  fail = false;
  EXPECT_NE(pool.Borrow(), nullptr);
  EXPECT_EQ(pool.Count(), 1);
}

TEST_F(PoolTest, CleanupPassClosesIdleConnectionsByTheRoundedIdleTime) {
  struct Case {
    std::chrono::milliseconds idle;
    bool closed;
  } cases[] = {
      {0ms, false},   {4000ms, false}, {4499ms, false}, {4500ms, true},  // rounds to 5 s
      {5000ms, true}, {10min, true},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<FakeLog>();
    FakeSteadyClock clock;
    TConnectionPools pool(FakePoolOptions(log, &clock));
    TPRemoteConnection* idle = pool.Borrow();
    TPRemoteConnection* lent = pool.Borrow();
    pool.GiveBack(idle, false);
    clock.Advance(c.idle);
    pool.CleanupPass();
    EXPECT_EQ(pool.Count(), c.closed ? 1 : 2) << c.idle.count() << " ms";
    EXPECT_EQ(log->closed, c.closed ? 1 : 0) << c.idle.count() << " ms";
    EXPECT_TRUE(lent->InUse);
    // The slot counter never goes beyond its maximum, however many connections go.
    EXPECT_LE(pool.FreeSlots(), 10);
  }
}

TEST_F(PoolTest, CleanupPassNeverClosesALentConnectionAndIgnoresCloseErrors) {
  TConnectionPools pool(FakePoolOptions(log_, &clock_));
  TPRemoteConnection* lent = pool.Borrow();
  TPRemoteConnection* a = pool.Borrow();
  TPRemoteConnection* b = pool.Borrow();
  Fake(b).set_close_throws(true);  // walked first (last to first); the pass goes on
  pool.GiveBack(a, false);
  pool.GiveBack(b, false);
  clock_.Advance(10min);
  pool.CleanupPass();
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(log_->closed, 2);
  EXPECT_TRUE(lent->InUse);
  EXPECT_EQ(Fake(lent).id(), 1);
  // The survivor is still lent, so the next borrow has to open one.
  EXPECT_EQ(Fake(pool.Borrow()).id(), 4);
}

TEST_F(PoolTest, ShutdownClosesEveryConnectionAndStopsTheCleanupThread) {
  PoolOptions options = FakePoolOptions(log_, &clock_);
  options.start_cleanup_thread = true;  // waits five minutes; the destructor must wake it
  {
    TConnectionPools pool(std::move(options));
    TPRemoteConnection* a = pool.Borrow();
    pool.Borrow();
    pool.GiveBack(a, false);
  }
  EXPECT_EQ(log_->closed, 2);
  EXPECT_EQ(log_->destroyed, 2);
}

TEST_F(PoolTest, NewConnectionsUseTheCurrentConnectionString) {
  std::vector<std::string> seen;
  PoolOptions options = FakePoolOptions(log_, &clock_);
  auto open = options.opener;
  options.opener = [&seen, open](const std::string& cs) {
    seen.push_back(cs);
    return open(cs);
  };
  TConnectionPools pool(std::move(options));
  EXPECT_EQ(pool.ConnectionString(), "");
  pool.SetConnectionString("sqlite:/tmp/a.db");
  TPRemoteConnection* a = pool.Borrow();
  pool.SetConnectionString("sqlite:/tmp/b.db");
  pool.Borrow();
  pool.GiveBack(a, false);
  pool.Borrow();  // the open one keeps its string
  EXPECT_EQ(seen, (std::vector<std::string>{"sqlite:/tmp/a.db", "sqlite:/tmp/b.db"}));
}

}  // namespace
}  // namespace ob::db
