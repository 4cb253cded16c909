#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/log_page.h"
#include "ui/message_box.h"
#include "ui/qt_activity_log.h"
#include "ui/tray.h"

namespace ob::ui {
namespace {

QWidget* Placeholder(const QString& caption) {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  auto* label = new QLabel(caption);
  label->setAlignment(Qt::AlignCenter);
  label->setEnabled(false);
  l->addWidget(label);
  return w;
}

}  // namespace

const std::vector<QString>& MainWindow::PageCaptions() {
  static const std::vector<QString> captions = {
      QStringLiteral("操作日志"), QStringLiteral("店铺设置"), QStringLiteral("淘宝交易"),
      QStringLiteral("退款列表"), QStringLiteral("淘宝评价")};
  return captions;
}

MainWindow::MainWindow(const Clock& clock, QWidget* parent) : QMainWindow(parent), clock_(clock) {
  // The window spends its life hidden; a message box closing then must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  setWindowTitle(QString::fromUtf8(kInitialCaption));
  resize(1024, 700);

  quit_ = [] { QApplication::quit(); };
  tray_available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 0);
  layout->setSpacing(2);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(1);
  page_buttons_ = new QButtonGroup(this);
  page_buttons_->setExclusive(true);
  pages_ = new QStackedWidget;
  log_page_ = new LogPage;
  const auto& captions = PageCaptions();
  for (int i = 0; i < static_cast<int>(captions.size()); ++i) {
    auto* b = new QPushButton(captions[i]);
    b->setFlat(true);
    b->setCheckable(true);
    b->setFixedSize(80, 20);
    page_buttons_->addButton(b, i);
    bar->addWidget(b);
    pages_->addWidget(i == kLogPage ? static_cast<QWidget*>(log_page_) : Placeholder(captions[i]));
  }
  bar->addStretch(1);
  layout->addLayout(bar);
  layout->addWidget(pages_, 1);
  setCentralWidget(central);
  connect(page_buttons_, &QButtonGroup::idClicked, this, &MainWindow::ShowPage);

  clock_pane_ = new QLabel;
  clock_pane_->setMinimumWidth(150);
  middle_pane_ = new QLabel;
  right_pane_ = new QLabel(QString::fromUtf8(kInitialRightPane));
  right_pane_->setMinimumWidth(220);
  statusBar()->addWidget(clock_pane_);
  statusBar()->addWidget(middle_pane_, 1);
  statusBar()->addPermanentWidget(right_pane_);

  clock_timer_ = new QTimer(this);
  clock_timer_->setInterval(1000);
  connect(clock_timer_, &QTimer::timeout, this, &MainWindow::UpdateClock);
  // Ticks only while the window is shown (see showEvent): hidden in the tray it costs nothing.
  UpdateClock();

  tray_ = new Tray(this);
  tray_->SetHint(windowTitle());
  connect(tray_, &Tray::ShowRequested, this, &MainWindow::RestoreFromTray);
  connect(tray_, &Tray::ExitRequested, this, &MainWindow::Exit);
  tray_->Show();

  ShowPage(kLogPage);
}

MainWindow::~MainWindow() {
  while (busy_depth_ > 0) EndBusy();
}

void MainWindow::BeginBusy() {
  // One override for the outermost call only, so nested passes cannot unbalance Qt's stack.
  if (busy_depth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void MainWindow::EndBusy() {
  if (busy_depth_ == 0) return;
  if (--busy_depth_ == 0) QApplication::restoreOverrideCursor();
}

QtActivityLog* MainWindow::activity_log() const { return log_page_->activity_log(); }

void MainWindow::LoadSettings() {
  if (!settings_) return;
  Settings s = settings_->Read();
  log_page_->Load(s.server, s.brindle);
}

Status MainWindow::SaveSettings() {
  if (!settings_) return Status::Ok();
  return log_page_->SaveTo(*settings_);
}

void MainWindow::SetCaption(const QString& caption) {
  setWindowTitle(caption);
  tray_->SetHint(caption);
}

void MainWindow::ShowStartTime(const ChinaTime& when) {
  right_pane_->setText(QStringLiteral("启动时间：") + Q(FormatDateTime(when)));
}

void MainWindow::SetRightPane(const QString& text) { right_pane_->setText(text); }

void MainWindow::SetMiddlePane(const QString& text) { middle_pane_->setText(text); }

void MainWindow::ShowPage(int index) {
  if (index < 0 || index >= pages_->count()) return;
  pages_->setCurrentIndex(index);
  if (auto* b = page_buttons_->button(index)) b->setChecked(true);
}

int MainWindow::current_page() const { return pages_->currentIndex(); }

void MainWindow::SetPage(int index, QWidget* page) {
  if (index <= kLogPage || index >= pages_->count() || !page) return;
  const bool current = pages_->currentIndex() == index;
  QWidget* old = pages_->widget(index);
  pages_->insertWidget(index, page);
  pages_->removeWidget(old);
  old->deleteLater();
  if (current) pages_->setCurrentIndex(index);
}

QWidget* MainWindow::page(int index) const { return pages_->widget(index); }

QAbstractButton* MainWindow::page_button(int index) const { return page_buttons_->button(index); }

void MainWindow::SetTrayAvailability(std::function<bool()> available) {
  tray_available_ = std::move(available);
}

void MainWindow::MinimiseToTray() {
  if (tray_available_()) {
    tray_->icon()->show();
    hide();
  } else {
    showMinimized();
  }
}

void MainWindow::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::Exit() {
  if (exit_handler_) exit_handler_();
  tray_->icon()->hide();
  if (quit_) quit_();
}

bool MainWindow::SaveSettingsOrLog() {
  Status saved = SaveSettings();
  if (!saved) activity_log()->Error(StampedIso(clock_, "保存设置失败：" + saved.message()));
  emit SettingsSaved(saved.ok());
  return saved.ok();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  SaveSettingsOrLog();
  MinimiseToTray();
}

void MainWindow::showEvent(QShowEvent* event) {
  UpdateClock();
  if (!isMinimized()) clock_timer_->start();
  QMainWindow::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event) {
  clock_timer_->stop();
  QMainWindow::hideEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // Minimised stands for hidden where the desktop has no tray.
  if (event->type() == QEvent::WindowStateChange && isVisible()) {
    if (isMinimized()) {
      clock_timer_->stop();
    } else if (!clock_timer_->isActive()) {
      UpdateClock();
      clock_timer_->start();
    }
  }
  QMainWindow::changeEvent(event);
}

bool MainWindow::clock_ticking() const { return clock_timer_->isActive(); }

void MainWindow::UpdateClock() { clock_pane_->setText(Q(FormatDateTime(clock_.ChinaNow()))); }

}  // namespace ob::ui
