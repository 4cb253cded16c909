// The window's ActivityLog: the progress pane (memReturn), the error pane (memError) and the
// status label of the "操作日志" page. Lines written from another thread are handed to the
// window's thread; the panes are only ever touched there.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "download/activity_log.h"

class QLabel;
class QPlainTextEdit;

namespace ob::ui {

class QtActivityLog final : public QObject, public ActivityLog {
  Q_OBJECT

 public:
  // The widgets must outlive this object (they belong to the same page).
  QtActivityLog(QPlainTextEdit* progress, QPlainTextEdit* error, QLabel* status,
                QObject* parent = nullptr);

  // Lines appended to the progress pane since it was last emptied (a multi-line entry
  // counts each of its lines).
  size_t ProgressLineCount() const override { return progress_lines_.load(); }
  // Empties the progress pane only; the error pane keeps everything.
  void ClearProgress() override;

  // Every entry is also written here (the daily log file), so a tray run leaves the same
  // record as a headless one. Not owned; nullptr for none.
  void SetMirror(ActivityLog* mirror) { mirror_ = mirror; }

 signals:
  // Each status text as it is shown (on the window's thread), for pages with labels of
  // their own.
  void StatusShown(const QString& text);

 protected:
  void Emit(Pane pane, const std::string& text) override;

 private:
  void Show(Pane pane, const QString& text);
  void DoClearProgress();

  QPlainTextEdit* progress_;
  QPlainTextEdit* error_;
  QLabel* status_;
  std::atomic<size_t> progress_lines_{0};
  ActivityLog* mirror_ = nullptr;
};

}  // namespace ob::ui
