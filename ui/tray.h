// The notification-area icon and its menu "显示主窗口" / "退出系统".
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ob::ui {

class Tray final : public QObject {
  Q_OBJECT

 public:
  explicit Tray(QObject* parent = nullptr);
  ~Tray() override;

  // Shows the icon when the desktop has a notification area.
  void Show();
  void SetHint(const QString& hint);
  QString hint() const;

  QMenu* menu() const { return menu_; }
  QAction* show_action() const { return show_action_; }
  QAction* exit_action() const { return exit_action_; }
  QSystemTrayIcon* icon() const { return icon_; }

 signals:
  void ShowRequested();
  void ExitRequested();

 private:
  QMenu* menu_;
  QAction* show_action_;
  QAction* exit_action_;
  QSystemTrayIcon* icon_;
};

}  // namespace ob::ui
