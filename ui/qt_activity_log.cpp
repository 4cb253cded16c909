#include "ui/qt_activity_log.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>

namespace ob::ui {
namespace {

// Statement batches are joined by lone carriage returns; one pane line per statement.
QString PaneText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

}  // namespace

QtActivityLog::QtActivityLog(QPlainTextEdit* progress, QPlainTextEdit* error, QLabel* status,
                             QObject* parent)
    : QObject(parent), progress_(progress), error_(error), status_(status) {}

void QtActivityLog::Emit(Pane pane, const std::string& text) {
  if (mirror_) {
    switch (pane) {
      case Pane::kProgress:
        mirror_->Progress(text);
        break;
      case Pane::kError:
        mirror_->Error(text);
        break;
      case Pane::kStatus:
        mirror_->Status(text);
        break;
    }
  }
  QString shown = PaneText(text);
  if (QThread::currentThread() == thread()) {
    Show(pane, shown);
  } else {
    QMetaObject::invokeMethod(
        this, [this, pane, shown] { Show(pane, shown); }, Qt::QueuedConnection);
  }
}

void QtActivityLog::Show(Pane pane, const QString& text) {
  switch (pane) {
    case Pane::kProgress: {
      // Follow the newest line only when the user has not scrolled up to read.
      QScrollBar* bar = progress_->verticalScrollBar();
      const bool at_end = bar->value() == bar->maximum();
      progress_->appendPlainText(text);
      progress_lines_ += 1 + static_cast<size_t>(text.count(QLatin1Char('\n')));
      if (at_end) bar->setValue(bar->maximum());
      break;
    }
    case Pane::kError:
      error_->appendPlainText(text);
      break;
    case Pane::kStatus:
      status_->setText(text);
      emit StatusShown(text);
      break;
  }
}

void QtActivityLog::ClearProgress() {
  if (QThread::currentThread() == thread()) {
    DoClearProgress();
  } else {
    QMetaObject::invokeMethod(
        this, [this] { DoClearProgress(); }, Qt::QueuedConnection);
  }
  if (mirror_) mirror_->ClearProgress();
}

void QtActivityLog::DoClearProgress() {
  progress_->clear();
  progress_lines_ = 0;
}

}  // namespace ob::ui
