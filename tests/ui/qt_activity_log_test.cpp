// The window's activity log panes and the waiter that keeps the window alive.
#include "ui/qt_activity_log.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <thread>

#include "ui/gui_waiter.h"

namespace ob::ui {
namespace {

class QtActivityLogTest : public ::testing::Test {
 protected:
  QStringList Lines(QPlainTextEdit& pane) const {
    QString text = pane.toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  QPlainTextEdit progress_, error_;
  QLabel status_;
  QtActivityLog log_{&progress_, &error_, &status_};
};

TEST_F(QtActivityLogTest, EachPaneGetsItsOwnLines) {
  log_.Progress("2024/3/5 9:30:15：正在下载！");
  log_.Error("INSERT INTO a VALUES (1)\r INSERT INTO b VALUES (2)");
  log_.Error("2024-03-05 09:30:15Fail：违反约束");
  log_.Status("第2页");
  log_.Status("第3页");
  EXPECT_EQ(Lines(progress_), QStringList{"2024/3/5 9:30:15：正在下载！"});
  // A batch joined by carriage returns stays one entry, as in the log file, with its
  // separators shown: nothing inside an entry can start a line of its own.
  EXPECT_EQ(Lines(error_), (QStringList{"INSERT INTO a VALUES (1)\\r INSERT INTO b VALUES (2)",
                                        "2024-03-05 09:30:15Fail：违反约束"}));
  EXPECT_EQ(status_.text(), "第3页");
  EXPECT_EQ(log_.ProgressLineCount(), 1u);
}

TEST_F(QtActivityLogTest, ClearingEmptiesTheProgressPaneOnly) {
  for (int i = 0; i < 3000; ++i) log_.Progress("line " + std::to_string(i));
  log_.Progress("answer\nwith\nline breaks");  // one entry, one line
  for (int i = 0; i < 50; ++i) log_.Error("error " + std::to_string(i));
  EXPECT_EQ(log_.ProgressLineCount(), 3001u);
  EXPECT_GT(log_.ProgressLineCount(), ActivityLog::kProgressLineLimit);

  log_.ClearProgress();
  EXPECT_EQ(log_.ProgressLineCount(), 0u);
  EXPECT_TRUE(progress_.toPlainText().isEmpty());
  EXPECT_EQ(Lines(error_).size(), 50);
  log_.Progress("after");
  EXPECT_EQ(log_.ProgressLineCount(), 1u);
  EXPECT_EQ(Lines(progress_), QStringList{"after"});
}

TEST_F(QtActivityLogTest, SecretsNeverReachAPane) {
  log_.AddSecret("S3cretAppSecretValue");
  log_.Progress("answer {\"secret\":\"S3cretAppSecretValue\"}");
  log_.Error("Fail：S3cretAppSecretValue");
  EXPECT_FALSE(progress_.toPlainText().contains("S3cret"));
  EXPECT_FALSE(error_.toPlainText().contains("S3cret"));
}

TEST_F(QtActivityLogTest, LinesFromOtherThreadsArriveInOrderOnTheWindowThread) {
  MemoryActivityLog mirror;
  log_.SetMirror(&mirror);
  std::thread worker([this] {
    for (int i = 0; i < 200; ++i) log_.Progress("w" + std::to_string(i));
    log_.Error("worker error");
    log_.Status("worker status");
  });
  worker.join();
  // Nothing touched the widgets from the worker; the lines are queued for this thread.
  EXPECT_TRUE(progress_.toPlainText().isEmpty());
  QCoreApplication::processEvents();
  QStringList lines = Lines(progress_);
  ASSERT_EQ(lines.size(), 200);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(lines[i], QStringLiteral("w%1").arg(i));
  EXPECT_EQ(Lines(error_), QStringList{"worker error"});
  EXPECT_EQ(status_.text(), "worker status");
  // The daily-file mirror gets every entry as well.
  EXPECT_EQ(mirror.progress().size(), 200u);
  EXPECT_EQ(mirror.errors(), std::vector<std::string>{"worker error"});
}

TEST(GuiWaiter, KeepsServingEventsWhileItWaits) {
  GuiWaiter waiter;
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  waiter.Wait(std::chrono::milliseconds(200));
  EXPECT_TRUE(fired);
}

TEST(GuiWaiter, StopEndsARunningWaitAndEveryLaterOne) {
  GuiWaiter waiter;
  QTimer::singleShot(20, [&] { waiter.Stop(); });
  QElapsedTimer t;
  t.start();
  waiter.Wait(std::chrono::seconds(60));
  EXPECT_LT(t.elapsed(), 30000);
  EXPECT_TRUE(waiter.stopped());
  t.restart();
  waiter.Wait(std::chrono::seconds(60));
  EXPECT_LT(t.elapsed(), 30000);
}

TEST(GuiWaiter, ScaleZeroStillServesPendingEvents) {
  GuiWaiter waiter(0.0);
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  waiter.Wait(std::chrono::seconds(60));
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace ob::ui
