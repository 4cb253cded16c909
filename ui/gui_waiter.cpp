#include "ui/gui_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace ob::ui {

GuiWaiter::~GuiWaiter() { Stop(); }

void GuiWaiter::Wait(std::chrono::milliseconds duration) {
  if (stopped_) return;
  auto total = std::chrono::duration_cast<std::chrono::milliseconds>(duration * scale_);
  if (total.count() <= 0) {
    QCoreApplication::processEvents();
    return;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(static_cast<int>(std::min<long long>(total.count(), 0x7fffffff)));
  loops_.push_back(&loop);
  loop.exec();
  loops_.erase(std::remove(loops_.begin(), loops_.end(), &loop), loops_.end());
}

void GuiWaiter::Stop() {
  stopped_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}

}  // namespace ob::ui
