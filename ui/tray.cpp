/*
 * Puts an icon with a two-command menu in the notification area and turns clicks on either into
 * signals, leaving the reaction to whoever connects. The icon stays hidden until Show() is called.
 */
#include "ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace ob::ui {

Tray::Tray(QObject* parent) : QObject(parent) {
  menu_ = new QMenu();
  show_action_ = menu_->addAction(QStringLiteral("显示主窗口"));
  exit_action_ = menu_->addAction(QStringLiteral("退出系统"));
  connect(show_action_, &QAction::triggered, this, &Tray::ShowRequested);
  connect(exit_action_, &QAction::triggered, this, &Tray::ExitRequested);

  icon_ = new QSystemTrayIcon(this);
  QIcon image = QApplication::windowIcon();
  // Without an image the tray entry would be blank.
  if (image.isNull()) image = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  icon_->setIcon(image);
  icon_->setContextMenu(menu_);
  // A click on the icon brings the window back, as the menu's first command does.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) emit ShowRequested();
  });
}

// The menu has no parent and setContextMenu() takes no ownership, so it is freed here; the icon is
// a child and goes with this object.
Tray::~Tray() { delete menu_; }

void Tray::Show() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

void Tray::SetHint(const QString& hint) { icon_->setToolTip(hint); }

QString Tray::hint() const { return icon_->toolTip(); }

}  // namespace ob::ui
